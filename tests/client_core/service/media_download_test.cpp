// Downloads into the media cache against the loopback API server, of files the client's own
// upload made: whole files (one copy kept), streaming files filled by parallel ranged chunk
// fetches, the waits of a second caller on a clock of the test's own, and the background
// completion threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/media_streaming.hpp"
#include "client_core/service/upload_package.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/file_bytes.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace media_download_test {
namespace {

namespace fs = std::filesystem;
namespace ft = client_core::protocol::file_transfer;
namespace fake = velmora::testing::fake_api;
namespace cache = client_core::service::media_cache;
namespace streaming = client_core::service::media_streaming;
using client_core::protocol::server_endpoint::ServerEndpoint;
using client_core::service::ClientCore;
using namespace std::chrono_literals;

// The same token goes into the stored session in SetUp and into the direct upload call, so the
// client under test and the upload helper speak to the server as one user.
constexpr std::string_view token = "media-token";
// Plain bytes that one full chunk adds to a streaming cache file. File sizes in these tests are
// built from it, while RangeLog counts chunks by their offsets in the encrypted content.
constexpr uint64_t piece = cache::piece_bytes;

// Repeatable test bytes. The i * 7 term alone repeats every 256 bytes, so i / 65537 shifts the
// sequence slowly and stretches far apart differ: with seed 9, bytes 0 and 256 are both 9, but
// byte 65537 is 17. A chunk written at the wrong place therefore shows up in a comparison.
std::string pattern(size_t size, uint8_t seed = 9) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 7 + seed + i / 65537) & 0xFF);
  return out;
}

using velmora::testing::read_all;
using velmora::testing::write_all;

// A missing or unreadable file counts as length 0, so a test can compare lengths without first
// asking whether the download created the file.
uint64_t length_of(const fs::path &path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Waits for a state, however long a loaded machine takes (up to a minute).
template <class Ready> bool eventually(Ready ready) {
  // The steady clock keeps the limit right if the system time is changed. The state is tested
  // before the deadline, so a condition that already holds returns at once without sleeping.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// What the content route saw: requests at once, and each chunk's number of requests.
struct RangeLog {
  // Guards the counters and the map, which the server's request threads change while the test
  // thread reads them. A test that resets them between rounds takes it too.
  std::mutex lock;
  std::condition_variable changed;
  size_t in_flight = 0;
  size_t most_in_flight = 0;
  size_t hold_until = 0;      // requests wait until this many were in flight at once (or 10 s pass)
  bool empty_answers = false; // 206 with no bytes
  std::chrono::milliseconds delay{0};
  std::map<uint64_t, int> by_chunk;
  std::function<void(const fake::Request &)> on_request;

  // Wraps the server's handler. Paths that do not end in /content go straight through and are not
  // counted, so requests to the chunk route never appear in by_chunk.
  fake::Reply serve(const fake::Request &request, const fake::Handler &next) {
    if (!request.path.ends_with("/content")) return next(request);
    // Called before the lock is taken, so a hook may block for a long time without stopping other
    // requests from being logged or a test from reading the counters.
    if (on_request) on_request(request);
    {
      std::unique_lock guard(lock);
      uint64_t start = 0;
      if (const auto range = request.header("range"))
        std::sscanf(range->c_str(), "bytes=%lu-", &start);
      // The range start is an offset into the encrypted file, so dividing by 1 MiB gives the chunk
      // index: "bytes=2097152-" counts for chunk 2. A request without a range header counts for
      // chunk 0.
      ++by_chunk[start / 1'048'576];
      // The peak is raised before the wait below, so the request that completes the group finds
      // the condition met and its notification lets the others go.
      most_in_flight = std::max(most_in_flight, ++in_flight);
      changed.notify_all();
      // Tests the peak and not the current number, so once the target was reached no later request
      // is held, even when fewer are left. With the default of 0 nothing waits. The ten seconds
      // turn a client with too few workers into a failed count instead of a hang.
      changed.wait_for(guard, 10s, [&] { return most_in_flight >= hold_until; });
    }
    // Slept without the lock, so delayed requests really overlap and in_flight shows how many the
    // client has open.
    if (delay.count() > 0) std::this_thread::sleep_for(delay); // the server's own slowness
    fake::Reply reply =
        empty_answers ? fake::Reply{206, {{"Content-Range", "bytes 0-0/1"}}, ""} : next(request);
    // Taken again only after the reply is built, so a request counts as in flight for the whole
    // time the server works on it.
    std::lock_guard guard(lock);
    --in_flight;
    return reply;
  }
  size_t most() {
    std::lock_guard guard(lock);
    return most_in_flight;
  }
  std::map<uint64_t, int> chunks() {
    std::lock_guard guard(lock);
    return by_chunk;
  }
};

class MediaDownload : public ::testing::Test {
protected:
  void SetUp() override {
    // Installed before the store is opened and the chat key is made, so the key handling below
    // finds the in-memory keyring already in place.
    keyring = velmora::testing::MemoryKeyring::install();
    database = velmora::testing::test_folder() / "accounts" / "7" / "messenger.sqlite3";
    auto store = client_core::storage::SqliteStore::open(database);
    ASSERT_TRUE(store) << store.error().message();
    // The smallest set of rows the downloads need: a local user whose server id 70 matches the
    // session below, one chat, and message 1 in it, to which attachment() ties its rows.
    ASSERT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, 'ann', 'ann', 1, 70, 7);"
        "INSERT INTO chats (id, remote_id, title, kind, role, updated_at) "
        "VALUES (1, 'chat-1', 'shared', 'group', 'member', 1);"
        "INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status) "
        "VALUES (1, 1, 'ann', '', 1, 'incoming', 'synced');"));
    ASSERT_TRUE(store->set_auth_session(
        {70, std::string(token), "refresh-ann", 4'000'000'000, std::nullopt}));
    // The key is read while the store is still here, because the store is moved into the core
    // below. upload() seals with this copy, so the core can open the chunks with the key it finds
    // for chat 1.
    auto key = store->ensure_chat_key(1);
    ASSERT_TRUE(key);
    chat_key = key->str();
    core = std::make_unique<ClientCore>(std::move(*store), endpoint);
    api.wrap([this](const fake::Request &request, const fake::Handler &next) {
      return ranges.serve(request, next);
    });
    // This switch is global to the process and one test turns it off, so it is set again for each
    // test.
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
  }

  // The file packaged (compressed, sealed) by the client's own upload code and uploaded through
  // the server's routes; its storage key. Large files are placed in the server's store directly,
  // as the upload would leave them, to spare the test the upload's time.
  std::string upload(const std::string &name, const std::string &bytes,
                     const std::string &mime = "video/mp4") {
    const fs::path source = velmora::testing::test_folder() / "picked" / name;
    write_all(source, bytes);
    const std::string digest = ft::sha256_hex(client_core::crypto::bytes_of(bytes));
    // A fresh number for each upload gives each package its own workspace, so the chunk files of
    // two uploads with the same name cannot mix. placed() uses the same number for its storage
    // key.
    const fs::path workspace = velmora::testing::test_folder() / "ws" / std::to_string(++serial);
    fs::create_directories(workspace);
    auto package = client_core::service::upload_package::prepare_upload_package(
        source, mime, digest, workspace, chat_key);
    EXPECT_TRUE(package) << package.error();
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded by
    // EXPECT and an empty key is returned.
    if (!package) return "";
    // Measured on the plain bytes: a file of exactly three pieces still goes through the upload
    // routes, one of four pieces is placed directly.
    if (bytes.size() > 3 * piece) return placed(name, mime, *package);
    auto key = ft::upload_package(endpoint, token, {name, mime, std::nullopt}, *package);
    EXPECT_TRUE(key) << key.error();
    return key.value_or("");
  }

  // Builds the stored record from the package's own sizes, digests and sealed chunk files, so a
  // download goes through the same checks as for a file uploaded through the routes. A field left
  // out here would make the manifest disagree with the chunks.
  std::string placed(const std::string &name, const std::string &mime,
                     const ft::UploadPackage &package) {
    fake::StoredFile file;
    file.storage_key = "file-placed-" + std::to_string(serial);
    file.file_name = name;
    file.mime_type = mime;
    file.original_size_bytes = package.original_size_bytes;
    file.compressed_size_bytes = package.compressed_size_bytes;
    file.encrypted_size_bytes = package.encrypted_size_bytes();
    file.chunk_size = ft::chunk_wire_size;
    file.chunk_count = static_cast<int32_t>(package.chunks.size());
    file.compression = package.compression;
    file.encryption = std::string(ft::encryption_scheme);
    file.sha256 = package.sha256;
    file.compressed_sha256 = package.compressed_sha256;
    for (size_t i = 0; i < package.chunks.size(); ++i)
      file.chunks[static_cast<int32_t>(i)] = {read_all(package.chunks[i].path),
                                              package.chunks[i].sha256};
    file.completed = true;
    // Copied first, because the record is moved into the store on the next line.
    const std::string key = file.storage_key;
    files.put(std::move(file));
    return key;
  }

  // The sender's record as the message row would hold it. The MIME type is the same for all names,
  // and compression is "none" whatever the server's manifest says; tests that need a disagreement
  // change the fields afterwards. No digest is set, so a test that wants the sender's own digest
  // checked must fill in sha256.
  client_core::models::Attachment attachment(const std::string &name, const std::string &key,
                                             size_t size) const {
    client_core::models::Attachment a;
    a.message_id = 1;
    a.file_name = name;
    a.mime_type = "audio/ogg";
    a.storage_key = key;
    a.size_bytes = static_cast<int64_t>(size);
    a.compression = "none";
    return a;
  }

  // The path comes from the storage key and the file name, so the attachment must have a key. A
  // refused name throws here and fails the test at once.
  fs::path stream_path(const client_core::models::Attachment &a) const {
    return cache::remote_media_cache_path(database, *a.storage_key, a.file_name).value();
  }

  // A core of its own, for another thread.
  std::unique_ptr<ClientCore> second_core() const {
    // Opens the same database file again, since the first store was moved into the fixture's core.
    // The cores then share the session, the chat key and the cache folder but no store object,
    // which is how the tests let several callers meet on one cache file.
    auto store = client_core::storage::SqliteStore::open(database);
    EXPECT_TRUE(store) << store.error().message();
    return std::make_unique<ClientCore>(std::move(*store), endpoint);
  }

  // Counts paths that contain the text anywhere, not just at the end, so "/chunks/" matches
  // although more of the path follows it. The count runs over the whole test, so callers compare
  // it with an earlier value.
  size_t requests_ending(std::string_view suffix) const {
    size_t n = 0;
    for (const auto &request : api.requests())
      if (request.path.find(suffix) != std::string::npos) ++n;
    return n;
  }

  // Regular files directly in the cache root.
  std::vector<fs::path> root_files() const {
    std::vector<fs::path> files;
    // The folder does not exist before the first download, and iterating a missing folder would
    // throw.
    if (!fs::exists(database.parent_path() / "files")) return files;
    for (const auto &entry : fs::directory_iterator(database.parent_path() / "files"))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  // Declared before the file store and the endpoint, which are both initialised from it. Members
  // are built in the order of declaration, so moving it below them would use a server that does
  // not exist yet.
  fake::FakeApi api;
  fake::FileStore files{api};
  RangeLog ranges;
  const ServerEndpoint endpoint{api.base_url(), ""};
  fs::path database;
  std::string chat_key;
  std::unique_ptr<ClientCore> core;
  int serial = 0;
};

// ---- whole files ------------------------------------------------------------------------------

TEST_F(MediaDownload, WholeFileIsDownloadedOnceAndThenFoundInTheCache) {
  std::string notes;
  while (notes.size() < 2'500'000)
    notes += "line " + std::to_string(notes.size()) + " of the notes\n";
  const std::string key = upload("notes.txt", notes, "text/plain");
  auto first = core->download_remote_attachment_to_cache(1, "notes.txt", key);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(read_all(*first), notes);
  EXPECT_EQ(first->parent_path(), database.parent_path() / "files");
  // Taken after the first download, so the comparison below shows what the second call alone
  // requested.
  const size_t chunk_requests = requests_ending("/chunks/");

  // The manifest names the digest: the cached file answers without a chunk request.
  auto again = core->download_remote_attachment_to_cache(1, "notes.txt", key);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(requests_ending("/chunks/"), chunk_requests);
  EXPECT_EQ(root_files().size(), 1u);
}

// A server that points a file at another cached file of the same name by its size and digest
// still has to agree with the sender's record of the size.
TEST_F(MediaDownload, ACachedFileIsReturnedOnlyWhenTheSenderRecordAgrees) {
  const std::string first = pattern(1'500'000, 21);
  const std::string second = pattern(1'200'000, 22);
  const std::string first_key = upload("same.bin", first, "application/octet-stream");
  const std::string second_key = upload("same.bin", second, "application/octet-stream");
  auto cached = core->download_remote_attachment_to_cache(1, "same.bin", first_key,
                                                          static_cast<int64_t>(first.size()));
  ASSERT_TRUE(cached) << cached.error().to_string();
  const fake::StoredFile claimed = *files.file(first_key);
  // Makes the server's manifest for the second file describe the first one, which is already
  // cached under the same name. A lookup by name, size and digest alone would hand out the wrong
  // file.
  files.edit(second_key, [&](fake::StoredFile &f) {
    f.original_size_bytes = claimed.original_size_bytes;
    f.compressed_size_bytes = claimed.compressed_size_bytes;
    f.encrypted_size_bytes = claimed.encrypted_size_bytes;
    f.sha256 = claimed.sha256;
    f.compressed_sha256 = claimed.compressed_sha256;
  });
  const size_t chunk_requests = requests_ending("/chunks/");
  // The caller passes 1,200,000 bytes as the sender's size while the manifest now says 1,500,000.
  // The refusal has to come before the cache answers and before a chunk is fetched, as the
  // unchanged request count shows.
  auto swapped = core->download_remote_attachment_to_cache(1, "same.bin", second_key,
                                                           static_cast<int64_t>(second.size()));
  ASSERT_FALSE(swapped) << *swapped;
  EXPECT_EQ(swapped.error().to_string(), "attachment manifest does not match the sender's record");
  EXPECT_EQ(requests_ending("/chunks/"), chunk_requests);
  EXPECT_EQ(root_files(), std::vector<fs::path>{*cached});

  // Of the same size, pointed at the cached file's digest: the sender's own digest decides.
  const std::string third = pattern(first.size(), 23);
  const std::string third_key = upload("same.bin", third, "application/octet-stream");
  // Here the sizes agree, both 1,500,000 bytes, so the size check cannot tell the files apart and
  // just the digest in the sender's row is left to do so.
  files.edit(third_key, [&](fake::StoredFile &f) { f.sha256 = claimed.sha256; });
  client_core::models::Attachment row = attachment("same.bin", third_key, third.size());
  row.sha256 = ft::sha256_hex(client_core::crypto::bytes_of(third));
  auto opened = core->prepare_attachment_file(row);
  ASSERT_FALSE(opened) << *opened;
  EXPECT_EQ(opened.error().to_string(), "restored file hash mismatch");
  // The refused file must not take the good cached copy with it: that copy belongs to another
  // attachment and stays valid.
  EXPECT_EQ(root_files(), std::vector<fs::path>{*cached});
}

TEST_F(MediaDownload, TwoConcurrentDownloadsLeaveOneCopy) {
  const std::string bytes = pattern(3'000'000);
  const std::string key = upload("photo.png", bytes, "image/png");
  // A result has to hold either a path or an error, so both start as errors. Each thread writes
  // its own slot and the slots are read after the joins, so no lock is needed.
  std::array<client_core::service::CoreResult<fs::path>, 2> results{
      std::unexpected(client_core::service::CoreError::file("")),
      std::unexpected(client_core::service::CoreError::file(""))};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Each thread opens its own core, so what keeps them from leaving two copies has to work
      // outside a single core object.
      auto own = second_core();
      results[i] = own->download_remote_attachment_to_cache(1, "photo.png", key);
    });
  for (auto &thread : threads)
    thread.join();
  ASSERT_TRUE(results[0]) << results[0].error().to_string();
  ASSERT_TRUE(results[1]) << results[1].error().to_string();
  EXPECT_EQ(*results[0], *results[1]);
  ASSERT_EQ(root_files().size(), 1u);
  EXPECT_EQ(read_all(*results[0]), bytes);
}

TEST_F(MediaDownload, BadFilesGiveClearErrorsAndLeaveNothing) {
  struct Case {
    std::string name;
    std::function<void(fake::StoredFile &)> spoil;
    std::string error; // empty: the download succeeds
  };
  const std::vector<Case> cases{
      {"over the limits", [](fake::StoredFile &f) { f.chunk_count = 20'001; },
       "attachment manifest contains unsafe limits or unsupported formats"},
      {"flipped bit", [](fake::StoredFile &f) { f.chunks.at(1).bytes[100] ^= 0x01; },
       "downloaded chunk hash mismatch"},
      {"upper-case digest",
       [](fake::StoredFile &f) {
         // A digest in capitals names the same bytes, so the comparison must ignore the case of
         // the hex letters and this download succeeds.
         std::string &digest = f.chunks.at(0).sha256;
         std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The upload counter as seed gives each case different bytes, so one case cannot be answered
    // with content from another.
    const std::string bytes = pattern(2'200'000, static_cast<uint8_t>(serial));
    const std::string key = upload("clip.bin", bytes, "application/octet-stream");
    files.edit(key, c.spoil);
    auto result = core->download_remote_attachment_to_cache(1, "clip.bin", key);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(read_all(*result), bytes);
      // Removed so that the check below, that the cache root is empty, holds for the successful
      // case as well and the next case starts clean.
      fs::remove(*result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), c.error);
    }
    EXPECT_TRUE(root_files().empty());
  }
}

TEST_F(MediaDownload, ZstdStreamLongerThanItsManifestLeavesNoTemporaries) {
  std::string text;
  while (text.size() < 1'500'000)
    text += "a compressible line " + std::to_string(text.size() % 977) + "\n";
  const std::string key = upload("log.txt", text, "text/plain");
  // Makes sure the upload really compressed the text. Stored plain, the file would never reach the
  // decompression this test is about.
  ASSERT_EQ(files.file(key)->compression, "zstd");
  // The stream now unpacks to one byte more than announced. The chunks and their digests are
  // untouched, so the fault can be noticed no earlier than during decompression.
  files.edit(key, [](fake::StoredFile &f) { f.original_size_bytes -= 1; });
  auto result = core->download_remote_attachment_to_cache(1, "log.txt", key);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "decompressed attachment size does not match its manifest");
  EXPECT_TRUE(root_files().empty());
}

// Names the sender chose that end like the download's own temporaries.
TEST_F(MediaDownload, NamesEndingLikeTheTemporariesAreStillPlaced) {
  std::string text;
  while (text.size() < 1'200'000)
    text += "a line of the log " + std::to_string(text.size() % 991) + "\n";
  struct Case {
    std::string name;
    std::string mime;
    std::string compression;
  };
  // One name goes through the plain path and one through the zstd path, and the compression is
  // asserted below so that a change in the upload's choice cannot quietly drop one of them.
  for (const Case &c : {Case{"x.encoded-download-part", "application/octet-stream", "none"},
                        Case{"y.download-part", "text/plain", "zstd"}}) {
    SCOPED_TRACE(c.name);
    const std::string key = upload(c.name, text, c.mime);
    ASSERT_EQ(files.file(key)->compression, c.compression);
    auto result = core->download_remote_attachment_to_cache(1, c.name, key);
    ASSERT_TRUE(result) << result.error().to_string();
    // Exactly one file, the returned one: this fails both if a temporary stays behind and if
    // cleaning up temporaries removes the finished file because of its name.
    ASSERT_EQ(root_files(), std::vector<fs::path>{*result});
    EXPECT_EQ(read_all(*result), text);
    fs::remove(*result);
  }
}

// ---- streaming files ------------------------------------------------------------------------

TEST_F(MediaDownload, StreamingStartsAsManyWorkersAsChunksUpToSix) {
  for (const size_t chunks : {size_t(3), size_t(40)}) {
    SCOPED_TRACE(chunks);
    // All chunks but the last are full and the last has 1000 bytes, so the file has exactly the
    // wanted number of chunks and also covers a short tail.
    const size_t size = (chunks - 1) * piece + 1000;
    const std::string bytes = pattern(size, static_cast<uint8_t>(chunks));
    const auto a =
        attachment("clip" + std::to_string(chunks) + ".mp4", upload("clip.mp4", bytes), size);
    {
      std::lock_guard guard(ranges.lock);
      // Requests are held until 3 or 6 of them overlap, so the peak does not depend on how fast
      // the machine is. A client with fewer workers runs into the time limit and shows a lower
      // peak, one with more than six a higher one.
      ranges.hold_until = std::min<size_t>(chunks, 6);
      // The peak also releases held requests, so the value of the previous round must not carry
      // over.
      ranges.most_in_flight = 0;
      ranges.by_chunk.clear();
    }
    const fs::path path = stream_path(a);
    auto done = core->download_media_cache_until(a, path, UINT64_MAX);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(ranges.most(), std::min<size_t>(chunks, 6));
    EXPECT_EQ(read_all(path), bytes);
    EXPECT_FALSE(fs::exists(cache::media_cache_chunks_dir(path)));
    const auto fetched = ranges.chunks();
    EXPECT_EQ(fetched.size(), chunks);
    for (const auto &[index, count] : fetched)
      EXPECT_EQ(count, 1) << index;
  }
}

TEST_F(MediaDownload, WantedBytesNeedAtLeastOneAndOnlyTheirChunks) {
  const size_t size = 5 * piece;
  const std::string bytes = pattern(size);
  const auto a = attachment("song.ogg", upload("song.ogg", bytes), size);
  const fs::path path = stream_path(a);
  // Asking for 0 bytes still fetches the first piece, so a caller that does not know yet how much
  // it needs gets a start.
  ASSERT_TRUE(core->download_media_cache_until(a, path, 0));
  EXPECT_EQ(length_of(path), piece);
  // One byte beyond the first piece needs the second one as a whole, because a chunk can be opened
  // only complete. The file thus grows from one piece to two, and chunks 2 to 4 are not requested.
  ASSERT_TRUE(core->download_media_cache_until(a, path, piece + 1));
  EXPECT_EQ(length_of(path), 2 * piece);
  EXPECT_EQ(ranges.chunks().size(), 2u);
  EXPECT_TRUE(fs::is_directory(cache::media_cache_chunks_dir(path))); // not complete yet

  // A record with size 0 gives nothing to reach, so the request for the whole file ends in an
  // error and not in an empty success.
  auto empty = attachment("none.ogg", *a.storage_key, 0);
  auto never = core->download_media_cache_until(empty, stream_path(empty), UINT64_MAX);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().to_string(), "media is still buffering");
}

TEST_F(MediaDownload, StreamingRefusesWhatItCannotStream) {
  std::string text;
  while (text.size() < 200'000)
    text += "words and more words\n";
  const std::string zstd_key = upload("talk.txt", text, "text/plain");
  // The sender's row says "none" while the server's manifest says zstd, so this refusal comes from
  // the manifest. The next call has the row say zstd as well, and both must end in the same
  // message.
  auto claimed = attachment("talk.txt", zstd_key, text.size());
  auto refused = core->download_media_cache_until(claimed, stream_path(claimed), UINT64_MAX);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "streaming compressed media is not supported yet");
  claimed.compression = "zstd";
  refused = core->download_media_cache_until(claimed, stream_path(claimed), UINT64_MAX);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "streaming compressed media is not supported yet");
  claimed.storage_key.reset();
  // Without a key stream_path() cannot be used, so any path serves. The missing key is reported
  // before that path matters.
  refused = core->download_media_cache_until(claimed, "/nowhere/x", UINT64_MAX);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "remote media storage key is missing");
}

// The range route answers exactly or not at all: anything else sends the chunk to the chunk route
// at once, and the cache file never takes more than its pieces.
TEST_F(MediaDownload, UnusableRangeAnswersFallBackToTheChunkRouteWithoutPauses) {
  const size_t size = 3 * piece - 5;
  const std::string bytes = pattern(size, 3);
  const auto a = attachment("v.mp4", upload("v.mp4", bytes), size);
  // Atomic because the sleep hook may be called from several download workers at once.
  std::atomic<int> retry_pauses{0};
  streaming::MediaWaits waits;
  // Counts the pauses between range retries apart from other waits. It still sleeps up to 5 ms, so
  // that loops waiting for a worker do not spin.
  waits.sleep = [&](std::chrono::milliseconds span) {
    if (span == streaming::range_retry_pause) ++retry_pauses;
    std::this_thread::sleep_for(std::min(span, 5ms));
  };
  core->set_media_waits(waits);
  struct Case {
    const char *name;
    fake::RangeMode mode;
    bool empty;
  };
  for (const Case &c : {Case{"404", fake::RangeMode::no_route, false},
                        Case{"whole file", fake::RangeMode::ignore, false},
                        Case{"short", fake::RangeMode::short_by_one, false}}) {
    SCOPED_TRACE(c.name);
    files.set_range_mode(c.mode);
    ranges.empty_answers = c.empty;
    const size_t before = requests_ending("/chunks/");
    const fs::path path = stream_path(a);
    // Each round has to start without a cache file. The complete one from the round before would
    // answer without a request and the fallback would go untested.
    fs::remove(path);
    ASSERT_TRUE(core->download_media_cache_until(a, path, UINT64_MAX));
    EXPECT_EQ(read_all(path), bytes);
    // Three chunks, three requests: each chunk goes to the chunk route once, with no second try on
    // either side.
    EXPECT_EQ(requests_ending("/chunks/") - before, 3u);
  }
  EXPECT_EQ(retry_pauses.load(), 0);
}

// A failing or empty range answer is the server's trouble, not a missing route: tried three times
// with a pause after each, and its text is the error.
TEST_F(MediaDownload, FailingRangeAnswersAreTriedThreeTimes) {
  const size_t size = 1000;
  const auto a = attachment("v.mp4", upload("v.mp4", pattern(size)), size);
  std::atomic<int> retry_pauses{0};
  streaming::MediaWaits waits;
  // Returns at once, so the retry pauses are counted but cost the test no time.
  waits.sleep = [&](std::chrono::milliseconds span) {
    if (span == streaming::range_retry_pause) ++retry_pauses;
  };
  core->set_media_waits(waits);
  struct Case {
    const char *name;
    bool empty;
    std::string error;
  };
  for (const Case &c :
       {Case{"busy", false, "storage is busy"}, Case{"empty", true, "downloaded chunk is empty"}}) {
    SCOPED_TRACE(c.name);
    retry_pauses = 0;
    ranges.empty_answers = c.empty;
    api.wrap([&](const fake::Request &request, const fake::Handler &next) {
      if (!c.empty && request.path.ends_with("/content"))
        return fake::Reply::json(503, R"({"error":"storage is busy"})");
      return ranges.serve(request, next);
    });
    const size_t before = requests_ending("/content");
    const size_t chunk_requests = requests_ending("/chunks/");
    const fs::path path = stream_path(a);
    auto failed = core->download_media_cache_until(a, path, UINT64_MAX);
    ASSERT_FALSE(failed);
    // Searched for as a part of the message, since the client may put its own words around the
    // server's text.
    EXPECT_NE(failed.error().to_string().find(c.error), std::string::npos)
        << failed.error().to_string();
    EXPECT_EQ(retry_pauses.load(), 3);
    EXPECT_EQ(requests_ending("/content") - before, 3u);
    // Unchanged, because a server in trouble must not be met with a second load of requests on the
    // chunk route. That route is for servers whose range answers cannot be used.
    EXPECT_EQ(requests_ending("/chunks/"), chunk_requests);
    EXPECT_EQ(length_of(path), 0u);
  }
}

TEST_F(MediaDownload, SpoiledAndFailedChunksAreFetchedAgainNextTime) {
  const size_t size = 4 * piece;
  const std::string bytes = pattern(size, 4);
  const std::string key = upload("s.mp4", bytes);
  const auto a = attachment("s.mp4", key, size);
  const fs::path path = stream_path(a);
  // Kept before the damage, so the server can be repaired below and the second call can finish
  // from what the first one left.
  const std::string good = files.file(key)->chunks.at(1).bytes;
  // The range route carries no digest: a changed byte shows only when the chunk is opened.
  files.edit(key, [](fake::StoredFile &f) { f.chunks.at(1).bytes[200] ^= 0x40; });
  auto spoiled = core->download_media_cache_until(a, path, UINT64_MAX);
  ASSERT_FALSE(spoiled);
  EXPECT_EQ(length_of(path), piece); // chunk 0 only, never past its size
  // The staged copy that failed to open must be gone. If it stayed, the next call would take it as
  // already fetched and fail on it again.
  EXPECT_FALSE(fs::exists(cache::media_cache_chunks_dir(path) / "1.encrypted"));
  // Chunks staged by then are kept; chunk 1 is fetched again.
  files.edit(key, [&](fake::StoredFile &f) { f.chunks.at(1).bytes = good; });
  auto before = ranges.chunks();
  // Chunks 2 and 3 are fetched in parallel with the spoiled one, so whether they were staged
  // before the stop depends on timing. What is on disk is noted here and decides the expected
  // counts.
  std::map<uint64_t, bool> staged;
  for (const uint64_t n : {2, 3})
    staged[n] =
        fs::exists(cache::media_cache_chunks_dir(path) / (std::to_string(n) + ".encrypted"));
  ASSERT_TRUE(core->download_media_cache_until(a, path, UINT64_MAX));
  EXPECT_EQ(read_all(path), bytes);
  auto after = ranges.chunks();
  EXPECT_EQ(after[1], before[1] + 1);
  // A staged chunk keeps its count, one that was not staged goes up by one. For a chunk never
  // requested, before[n] gives 0, so exactly one request is expected.
  for (const uint64_t n : {2, 3})
    EXPECT_EQ(after[n], before[n] + (staged[n] ? 0 : 1)) << n;
}

TEST_F(MediaDownload, AFileThatFailsItsDigestIsRemovedAndFetchedAgain) {
  const size_t size = 2 * piece;
  const std::string bytes = pattern(size, 6);
  const std::string key = upload("d.mp4", bytes);
  const auto a = attachment("d.mp4", key, size);
  const fs::path path = stream_path(a);
  // Of the right length and all hex digits, so the manifest is well formed and just the comparison
  // with the finished file can fail.
  files.edit(key, [](fake::StoredFile &f) { f.sha256 = std::string(64, 'a'); });
  auto wrong = core->download_media_cache_until(a, path, UINT64_MAX);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "cached media hash mismatch");
  // File and chunk folder both go, so the next call starts from nothing. A full-length file left
  // behind could be taken for a complete one.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(cache::media_cache_chunks_dir(path)));
  files.edit(key, [&](fake::StoredFile &f) {
    f.sha256 = ft::sha256_hex(client_core::crypto::bytes_of(bytes));
  });
  ASSERT_TRUE(core->download_media_cache_until(a, path, UINT64_MAX));
  EXPECT_EQ(read_all(path), bytes);
}

// A process killed after the last append and before the digest check leaves the file at its full
// length beside its staged-chunk folder: it is checked before anything takes it as complete.
TEST_F(MediaDownload, AFullFileWhoseDigestWasNotCheckedYetIsCheckedFirst) {
  const size_t size = 2 * piece;
  const std::string bytes = pattern(size, 15);
  enum class Road { download, in_background, for_playback };
  struct Case {
    std::string name;
    bool right_digest;
    Road road;
  };
  for (const Case &c :
       {Case{"v1.mp4", true, Road::download}, Case{"v2.mp4", false, Road::download},
        Case{"v3.mp4", true, Road::in_background}, Case{"v4.mp4", false, Road::in_background},
        Case{"v5.mp4", true, Road::for_playback}, Case{"v6.mp4", false, Road::for_playback}}) {
    SCOPED_TRACE(c.name);
    auto a = attachment(c.name, upload(c.name, bytes), size);
    const fs::path path = stream_path(a);
    write_all(path, bytes);
    // The folder is what marks the file as unchecked: its length is already full, so without the
    // folder it would look like a finished download.
    fs::create_directories(cache::media_cache_chunks_dir(path));
    // The row points at the cache file, as it would after an earlier session, so playback and
    // background completion find the local copy.
    a.local_path = path.native();
    if (!c.right_digest)
      files.edit(*a.storage_key, [](fake::StoredFile &f) { f.sha256 = std::string(64, 'a'); });
    const std::string expected = c.right_digest ? "" : "cached media hash mismatch";
    if (c.road == Road::in_background) {
      core->spawn_media_cache_completion(a);
      // A background thread returns no result, so the test waits for it to end and then judges by
      // the files left on disk.
      ASSERT_TRUE(eventually([] { return streaming::running_media_cache_completions() == 0; }));
    } else if (c.road == Road::for_playback) {
      auto played = core->prepare_complete_media_attachment_for_playback(a);
      EXPECT_EQ(played ? "" : played.error().to_string(), expected);
    } else {
      auto done = core->download_media_cache_until(a, path, UINT64_MAX);
      EXPECT_EQ(done ? "" : done.error().to_string(), expected);
    }
    EXPECT_FALSE(fs::exists(cache::media_cache_chunks_dir(path)));
    // A right digest keeps the file and a wrong one removes it, on all three roads.
    EXPECT_EQ(fs::exists(path), c.right_digest);
  }
  // No case fetched content: a full file is checked as it lies on disk, and a wrong one is removed
  // without being downloaded again in the same call.
  EXPECT_TRUE(ranges.chunks().empty());
}

TEST_F(MediaDownload, ATornTailIsRepairedBeforeTheFileGrows) {
  const size_t size = 3 * piece;
  const std::string bytes = pattern(size, 8);
  const auto a = attachment("t.mp4", upload("t.mp4", bytes), size);
  const fs::path path = stream_path(a);
  // One whole piece and one stray byte, as an interrupted append could leave. Appending chunk 1
  // behind that byte would shift the rest of the file, so it has to be cut back to one piece
  // first. Chunk 0 is kept and not requested again.
  write_all(path, std::string_view(bytes).substr(0, piece + 1));
  ASSERT_TRUE(core->download_media_cache_until(a, path, UINT64_MAX));
  EXPECT_EQ(read_all(path), bytes);
  EXPECT_EQ(ranges.chunks().size(), 2u); // chunks 1 and 2
}

// ---- a second caller ------------------------------------------------------------------------

// A clock that moves only when the waiter sleeps.
struct TestClock {
  std::atomic<int64_t> ms{0};
  std::function<void()> on_sleep;
  streaming::MediaWaits waits() {
    streaming::MediaWaits w;
    // Both hooks hold a pointer to this clock, so it must stay alive and in place while a call can
    // still use these waits.
    w.now = [this] { return streaming::Clock::time_point(std::chrono::milliseconds(ms.load())); };
    w.sleep = [this](std::chrono::milliseconds span) {
      // Time moves before the hook runs, so on_sleep sees the moment at which the waiter wakes up.
      ms += span.count();
      if (on_sleep) on_sleep();
    };
    return w;
  }
};

TEST_F(MediaDownload, ASecondCallerWaitsEightSecondsForTheFirstPieceElseFiveMinutes) {
  const size_t size = 4 * piece;
  const auto a = attachment("w.mp4", upload("w.mp4", pattern(size)), size);
  const fs::path path = stream_path(a);
  // The test holds the download guard itself, which makes the core the second caller: it may just
  // watch the file and must not even ask for the manifest, as the request count below confirms.
  auto holder = cache::MediaCacheDownloadGuard::try_acquire(path);
  ASSERT_TRUE(holder);
  struct Case {
    uint64_t wanted;
    int64_t limit_ms;
  };
  // The two sides of the limit: up to 1 MiB wanted counts as the start of playback and waits 8
  // seconds, one byte more waits 300 seconds.
  for (const Case &c : {Case{1'048'576, 8'000}, Case{1'048'577, 300'000}}) {
    TestClock clock;
    core->set_media_waits(clock.waits());
    auto waited = core->download_media_cache_until(a, path, c.wanted);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().to_string(), "media is still buffering");
    EXPECT_GE(clock.ms.load(), c.limit_ms);
    // The clock moves by whole sleeps, so the wait may overshoot its limit by part of one. The
    // bound of 200 ms also fails if a single sleep grows too long.
    EXPECT_LT(clock.ms.load(), c.limit_ms + 200);
  }
  EXPECT_EQ(requests_ending("/manifest"), 0u);

  // It succeeds as soon as the holder has appended enough.
  TestClock clock;
  // Plays the holder: the piece appears at 1,200 ms of test time, and the waiter, which wants 10
  // bytes, must notice it before 1,500 ms and not sit out its 8 seconds.
  clock.on_sleep = [&] {
    if (clock.ms.load() >= 1'200) write_all(path, pattern(piece));
  };
  core->set_media_waits(clock.waits());
  ASSERT_TRUE(core->download_media_cache_until(a, path, 10));
  EXPECT_LT(clock.ms.load(), 1'500);
}

TEST_F(MediaDownload, FourCallersOfOneFileFetchEachChunkOnce) {
  const size_t size = 40 * piece - 77;
  const std::string bytes = pattern(size, 11);
  const auto a = attachment("big.mp4", upload("big.mp4", bytes), size);
  const fs::path path = stream_path(a);
  // Slows the server so that the first download is still running when the other three callers
  // arrive.
  ranges.delay = 10ms;
  std::array<std::string, 4> errors;
  std::atomic<int> ready{0};
  std::vector<std::thread> callers;
  for (size_t i = 0; i < errors.size(); ++i)
    callers.emplace_back([&, i] {
      auto own = second_core();
      // A starting line: each thread opens its core first and then spins until all four are ready,
      // so the time taken to open a store does not spread the calls out.
      ready.fetch_add(1);
      while (ready.load() < 4)
        std::this_thread::yield();
      auto done = own->download_media_cache_until(a, path, UINT64_MAX);
      if (!done) errors[i] = done.error().to_string();
    });
  for (auto &caller : callers)
    caller.join();
  for (const std::string &error : errors)
    EXPECT_EQ(error, "");
  EXPECT_EQ(read_all(path), bytes);
  const auto fetched = ranges.chunks();
  EXPECT_EQ(fetched.size(), 40u);
  for (const auto &[index, count] : fetched)
    EXPECT_EQ(count, 1) << index;
  // The limit of six holds for the file and not per caller: four callers with workers of their own
  // could reach 24.
  EXPECT_LE(ranges.most(), 6u);
  EXPECT_FALSE(fs::exists(cache::media_cache_chunks_dir(path)));
  EXPECT_EQ(cache::MediaCacheDownloadGuard::held(path), false);
}

// ---- background completion --------------------------------------------------------------------

TEST_F(MediaDownload, CompletionStopsAfterItsStepWhenPreviewsAreOff) {
  const size_t size = 20 * piece;
  const std::string bytes = pattern(size, 12);
  auto a = attachment("bg.mp4", upload("bg.mp4", bytes), size);
  const fs::path path = stream_path(a);
  // The first range request turns previews off while a step is under way. The step is still
  // finished, and the switch is looked at again before the next one.
  ranges.on_request = [](const fake::Request &) {
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(false);
  };
  core->spawn_media_cache_completion(a);
  ASSERT_TRUE(eventually([] { return streaming::running_media_cache_completions() == 0; }));
  // One step of 6 MiB: the pieces that reach it.
  EXPECT_EQ(length_of(path), 7 * piece);
  EXPECT_EQ(read_all(path), std::string_view(bytes).substr(0, 7 * piece));

  // With previews on it runs to the end.
  ranges.on_request = nullptr;
  client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
  core->spawn_media_cache_completion(a);
  ASSERT_TRUE(eventually([] { return streaming::running_media_cache_completions() == 0; }));
  EXPECT_EQ(read_all(path), bytes);

  // A complete streaming file starts no thread.
  a.local_path = path.native();
  const size_t before = api.request_count();
  core->spawn_media_cache_completion(a);
  // Checked at once and without waiting: a thread started by mistake would be counted here or
  // leave a request in the count below.
  EXPECT_EQ(streaming::running_media_cache_completions(), 0u);
  EXPECT_EQ(api.request_count(), before);
}

TEST_F(MediaDownload, OneCompletionThreadPerCacheFile) {
  const size_t size = 3 * piece;
  const std::string bytes = pattern(size, 13);
  const auto a = attachment("one.mp4", upload("one.mp4", bytes), size);
  std::mutex gate_lock;
  std::condition_variable gate_changed;
  bool open = false;
  // Holds range requests at a gate, so the first completion is certain to be still running when
  // the second and third are asked for. The 30 seconds let the test end if the gate is never
  // opened.
  ranges.on_request = [&](const fake::Request &) {
    std::unique_lock guard(gate_lock);
    gate_changed.wait_for(guard, 30s, [&] { return open; });
  };
  core->spawn_media_cache_completion(a);
  core->spawn_media_cache_completion(a);
  // A second core asks for the same file, so the rule of one thread per file has to hold for the
  // whole process and not per core.
  auto other = second_core();
  other->spawn_media_cache_completion(a);
  EXPECT_EQ(streaming::running_media_cache_completions(), 1u);
  {
    // Set under the lock the waiting requests use, so none can check the flag, miss the
    // notification and then sleep until its limit.
    std::lock_guard guard(gate_lock);
    open = true;
  }
  gate_changed.notify_all();
  ASSERT_TRUE(eventually([] { return streaming::running_media_cache_completions() == 0; }));
  EXPECT_EQ(read_all(stream_path(a)), bytes);
  for (const auto &[index, count] : ranges.chunks())
    EXPECT_EQ(count, 1) << index;
}

// Runs in a process of its own: nothing starts after the exit.
TEST_F(MediaDownload, ExitStopsAndJoinsTheCompletionThreads) {
  const size_t size = 30 * piece;
  const auto a = attachment("exit.mp4", upload("exit.mp4", pattern(size, 14)), size);
  const fs::path path = stream_path(a);
  // Thirty chunks at 20 ms or more each, at most six at a time, leave the stop below time to
  // arrive in mid-download.
  ranges.delay = 20ms;
  std::atomic<bool> started{false};
  ranges.on_request = [&](const fake::Request &) { started = true; };
  core->spawn_media_cache_completion(a);
  // Waits for the first request, so the stop meets a thread that is at work and not one that has
  // yet to begin.
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  streaming::stop_media_cache_completions();
  // Zero as soon as the stop returns: it waits for the threads to end, and the file length read
  // next can no longer change.
  EXPECT_EQ(streaming::running_media_cache_completions(), 0u);
  const uint64_t stopped_at = length_of(path);
  EXPECT_LT(stopped_at, size);
  const size_t requests = api.request_count();
  // The stop is final for the process: a later call starts no thread, sends no request and leaves
  // the partial file at the length it had.
  core->spawn_media_cache_completion(a);
  EXPECT_EQ(streaming::running_media_cache_completions(), 0u);
  EXPECT_EQ(api.request_count(), requests);
  EXPECT_EQ(length_of(path), stopped_at);
}

} // namespace
} // namespace media_download_test
