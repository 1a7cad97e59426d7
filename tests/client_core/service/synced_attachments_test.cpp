// Attachments of synced messages between two devices with stores of their own: Ann's core uploads
// files as its sending code does, Bob's core imports the message's server records, prepares the
// files for viewing and playing, and lists what a player can play, all against the loopback API
// server's file and variant routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/media_player.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/file_sending.hpp"
#include "client_core/service/hls_variants.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/media_playback.hpp"
#include "client_core/service/remote_attachments.hpp"
#include "client_core/service/video_variants.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/media_variant_store.hpp"
#include "support/file_bytes.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "support/test_clip.hpp"

namespace synced_attachments_test {
namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace models = client_core::models;
namespace mr = client_core::protocol::message_records;
namespace cache = client_core::service::media_cache;
namespace playback = client_core::service::media_playback;
namespace service = client_core::service;
using client_core::protocol::server_endpoint::ServerEndpoint;
using client_core::service::ClientCore;
using velmora::testing::read_all;
using velmora::testing::write_all;

// Both devices sign in with this one token, and Ann's uploads pass it too. The playback test
// expects it back as "Bearer synced-token".
constexpr std::string_view token = "synced-token";

// The i / 4099 term keeps the bytes from repeating every 256. Without it, indexes 0 and 4352 would
// both give 5; with it, index 4352 gives 6. File pieces joined in the wrong order therefore show
// up in a comparison of contents.
std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 13 + 5 + i / 4099) & 0xFF);
  return out;
}

// A fresh 32-byte key that neither device holds. Metadata encrypted under it stands for metadata
// the importing device cannot open.
std::string random_key() {
  std::array<uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  return client_core::crypto::base64_encode(bytes);
}

// One device: its own database under accounts/{id}, signed in, with the shared group chat.
struct Device {
  // The cache folder is derived from this path: a database at accounts/8/messenger.sqlite3 has its
  // cache root at accounts/8/files.
  fs::path database;
  std::unique_ptr<ClientCore> core;

  fs::path root() const { return database.parent_path() / "files"; }
  // Lists the cache root without descending, so files under media-stream and media-hls are not
  // counted. A root that does not exist yet gives an empty list, because the error goes to the
  // error code and is dropped.
  std::vector<fs::path> root_files() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(root(), error))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }
};

// Joins the two devices through one chat key and one API server. A test usually calls send or
// listed to get a server entry, import to store it on Bob's side, and then Bob's core to open or
// play the row. Both devices use the same local ids, so message 1 of chat 1 is the shared message
// on either side.
class SyncedAttachments : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    ann = device("7", "ann");
    bob = device("8", "bob");
    // Ann's store makes the key of chat 1 and Bob's store is given the same one. Without this step
    // Bob could not read the metadata Ann encrypts. Chat 3 gets no key on either device.
    auto key = ann.core->store().ensure_chat_key(1);
    ASSERT_TRUE(key);
    chat_key = key->str();
    ASSERT_TRUE(bob.core->store().set_chat_key(1, chat_key));
    // The flag is shared by the whole process and the preload test turns it off, so each test
    // starts by turning it on again.
    service::MEDIA_PREVIEWS_ENABLED.store(true);
  }
  // The encoder is set through a free function and outlives the fixture. Clearing it keeps the
  // real encoder of the video test out of the tests that run after it.
  void TearDown() override { service::file_sending::set_video_variant_encoder({}); }

  // Builds a store with three chats: 1 is shared and has a remote id, 2 is local only with a key
  // of its own, and 3 has a remote id but no key. Message n belongs to chat n. The checks here are
  // EXPECT because the ASSERT macros only work in functions that return void.
  Device device(const std::string &id, const std::string &name) {
    Device d;
    d.database = velmora::testing::test_folder() / "accounts" / id / "messenger.sqlite3";
    auto store = client_core::storage::SqliteStore::open(d.database);
    EXPECT_TRUE(store) << store.error().message();
    // The id is pasted in twice: id "7" gives server user id 70, with the "0" appended as text,
    // and public user id 7. The session below must name the same server user, hence the
    // multiplication by 10.
    EXPECT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, '" +
        name + "', '" + name + "', 1, " + id + "0, " + id +
        ");"
        "INSERT INTO chats (id, remote_id, title, kind, role, updated_at) "
        "VALUES (1, 'chat-1', 'shared', 'group', 'member', 1);"
        "INSERT INTO chats (id, title, kind, role, updated_at) "
        "VALUES (2, 'notes', 'group', 'owner', 1);"
        "INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status) "
        "VALUES (1, 1, 'ann', '', 1, 'incoming', 'synced');"
        "INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status) "
        "VALUES (2, 2, 'ann', '', 1, 'outgoing', 'synced');"
        "INSERT INTO chats (id, remote_id, title, kind, role, updated_at) "
        "VALUES (3, 'chat-3', 'keyless', 'group', 'member', 1);"
        "INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status) "
        "VALUES (3, 3, 'cara', '', 1, 'incoming', 'synced');"));
    EXPECT_TRUE(store->ensure_chat_key(2));
    EXPECT_TRUE(store->set_auth_session(
        {std::stoll(id) * 10, std::string(token), "refresh-" + name, 4'000'000'000, std::nullopt}));
    // The core takes the store over by move, so the local variable must not be used after this;
    // tests reach the store through core->store().
    d.core = std::make_unique<ClientCore>(std::move(*store), endpoint);
    return d;
  }

  // Ann's sending code uploads the file; the entry the server then lists in the message.
  mr::RemoteAttachment
  send(const std::string &name, const std::string &bytes, const std::string &mime,
       bool spoiler = false,
       service::VideoSendQuality quality = service::VideoSendQuality::NoVariants) {
    // The file is written outside both cache roots, as a file the user picked would be. A second
    // send with the same name in one test reuses the same path.
    const fs::path source = velmora::testing::test_folder() / "picked" / name;
    write_all(source, bytes);
    return send_file(source, mime, spoiler, quality);
  }

  // Inserts a row for the file in Ann's message 1, uploads it under the shared chat key, and turns
  // the result into the payload a message would carry. Bob's store is not touched, so the returned
  // entry is the only link to him.
  mr::RemoteAttachment send_file(const fs::path &source, const std::string &mime, bool spoiler,
                                 service::VideoSendQuality quality) {
    models::NewAttachment row;
    row.message_id = 1;
    row.file_name = source.filename().string();
    row.mime_type = mime;
    row.local_path = source.string();
    row.size_bytes = static_cast<int64_t>(fs::file_size(source));
    row.spoiler = spoiler;
    auto stored = ann.core->store().insert_attachment(row);
    EXPECT_TRUE(stored) << stored.error().message();
    auto uploaded = ann.core->upload_attachment_file(token, chat_key, *stored, quality);
    EXPECT_TRUE(uploaded) << uploaded.error().to_string();
    auto payloads = service::remote_attachments::attachment_payloads(chat_key, {*uploaded});
    EXPECT_TRUE(payloads) << payloads.error();
    const mr::AttachmentPayload &p = payloads->front();
    // The server lists the entry without the names the metadata keeps private.
    mr::RemoteAttachment entry;
    // These generic values differ from what the tests send. When an imported row says "photo.png",
    // the name can only have come from the decrypted metadata. The spoiler mark is not copied here
    // either, so it too has to travel in the metadata.
    entry.file_name = "attachment";
    entry.mime_type = "application/octet-stream";
    entry.size_bytes = p.size_bytes;
    entry.compressed_size_bytes = p.compressed_size_bytes;
    entry.encrypted_size_bytes = p.encrypted_size_bytes;
    entry.compression = p.compression;
    entry.upload_status = p.upload_status;
    entry.upload_progress = p.upload_progress;
    entry.storage_key = p.storage_key;
    entry.sha256 = p.sha256;
    entry.encrypted_metadata = p.encrypted_metadata;
    return entry;
  }

  // An entry the server lists for a file it may not hold, with the sender's metadata.
  mr::RemoteAttachment listed(const std::string &key, const std::string &name,
                              const std::string &mime, int64_t size,
                              std::string_view metadata_key) const {
    // Nothing is uploaded here, so a fetch of this key finds no file. The name differs between the
    // two sources: "doc" inside the metadata, "server-doc" in the entry, which shows whether an
    // import could read the metadata. Pass chat_key to make it readable for Bob and random_key()
    // to make it unreadable.
    service::remote_attachments::UploadedRemoteAttachment upload;
    upload.file_name = name;
    upload.mime_type = mime;
    upload.size_bytes = upload.compressed_size_bytes = size;
    mr::RemoteAttachment entry;
    entry.file_name = "server-" + name;
    entry.mime_type = mime;
    entry.size_bytes = size;
    entry.compressed_size_bytes = size;
    entry.compression = "none";
    entry.storage_key = key;
    entry.encrypted_metadata =
        service::remote_attachments::encrypt_attachment_metadata(metadata_key, upload).value();
    return entry;
  }

  // Runs one import of the full list of entries against the rows the message holds now, then reads
  // the rows back from the store. Entries left out of the list count as removed from the message,
  // so passing {} empties it.
  std::vector<models::Attachment> import(Device &d, std::vector<mr::RemoteAttachment> entries,
                                         int64_t message_id = 1) {
    auto held = d.core->store().attachments(message_id).value();
    auto imported = d.core->import_remote_attachments(1, message_id, held, entries);
    EXPECT_TRUE(imported) << imported.error().to_string();
    const auto stored = d.core->store().attachments(message_id).value();
    // The import also updates the list it was handed. On a first import that list starts empty and
    // must end as long as the stored one.
    EXPECT_EQ(held.size(), stored.size());
    return stored;
  }

  // Puts a row in the store directly, bypassing the import, and returns it as stored, with its id.
  models::Attachment row_of(Device &d, const models::NewAttachment &row) {
    auto stored = d.core->store().insert_attachment(row);
    EXPECT_TRUE(stored) << stored.error().message();
    return *stored;
  }

  // Used as the message of failed checks, to show which requests were made.
  std::string paths() const {
    std::string out;
    for (const auto &request : api.requests())
      out += request.method + " " + request.path + "\n";
    return out;
  }

  // Requests whose path holds `part`, each counted at the first of the URLs a call tries (a
  // missing file is asked for at the second one too).
  size_t requests_with(std::string_view part) const {
    // Paths under /messenger-api/ are the second tries and are skipped, so a failed fetch counts
    // once instead of twice. An empty part matches the rest, which makes requests_with("") the
    // count of first tries.
    size_t n = 0;
    for (const auto &request : api.requests())
      if (!request.path.starts_with("/messenger-api/") &&
          request.path.find(part) != std::string::npos)
        ++n;
    return n;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  // The order of the members matters. The file and variant routes attach to the server, the
  // endpoint reads its address, and the devices are built from the endpoint. Members are destroyed
  // in reverse, so the cores go before the server they talk to.
  fake::FakeApi api;
  fake::FileStore files{api};
  fake::MediaVariantStore variants{api};
  const ServerEndpoint endpoint{api.base_url(), ""};
  Device ann, bob;
  std::string chat_key;
};

// ---- import -----------------------------------------------------------------------------------

TEST_F(SyncedAttachments, ImportReadsThePrivateMetadataAndFetchesSmallFilesOnly) {
  // The bytes start with the PNG signature, so the content agrees with the MIME type the file is
  // sent as.
  const std::string png = "\x89PNG\r\n\x1a\n" + pattern(40'000);
  // Twenty nearly equal lines compress well, which the check for "zstd" below relies on. Adding 10
  // keeps the seconds at two digits, from 11 to 30.
  std::string log;
  for (int line = 1; line <= 20; ++line)
    log += "2026-12-19 10:00:" + std::to_string(10 + line) + " worker " + std::to_string(line) +
           " finished\n";
  const auto photo = send("photo.png", png, "image/png");
  const auto secret = send("secret.jpg", "\xFF\xD8\xFF" + pattern(5'000), "image/jpeg", true);
  const auto notes = send("build.log", log, "text/plain");
  // Larger than what an import fetches: kept for when it is opened.
  const auto big = listed("file-big", "dump.pdf", "application/pdf", 20 * 1'048'576, chat_key);

  const auto rows = import(bob, {photo, secret, notes, big});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].file_name, "photo.png");
  EXPECT_EQ(rows[0].mime_type, "image/png");
  EXPECT_FALSE(rows[0].spoiler);
  EXPECT_TRUE(rows[1].spoiler);
  EXPECT_EQ(rows[2].file_name, "build.log");
  EXPECT_EQ(rows[2].compression, "zstd");
  // The stored size is that of the original text, not of the compressed upload; reading the local
  // file back below shows that the import also unpacked it.
  EXPECT_EQ(rows[2].size_bytes, static_cast<int64_t>(log.size()));
  EXPECT_EQ(read_all(rows[0].local_path), png);
  EXPECT_EQ(read_all(rows[2].local_path), log);
  EXPECT_EQ(fs::path(rows[1].local_path).parent_path(), bob.root());
  EXPECT_EQ(rows[3].file_name, "dump.pdf");
  EXPECT_EQ(rows[3].storage_key, "file-big");
  // The empty path marks a file that is known but not fetched, while the storage key stays in the
  // row so that it can be fetched later.
  EXPECT_EQ(rows[3].local_path, "");
  EXPECT_EQ(requests_with("file-big"), 0u);
  // Photo, secret and log make three; the 20 MiB entry leaves no file behind, not even a partial
  // one.
  EXPECT_EQ(bob.root_files().size(), 3u);

  // Opening the large one later fetches it: here the server lacks it, and says so.
  auto opened = bob.core->prepare_attachment_file(rows[3]);
  ASSERT_FALSE(opened);
  EXPECT_EQ(requests_with("file-big"), 1u) << paths();
}

TEST_F(SyncedAttachments, ReimportKeepsTheCachedCopyAndTheSpoilerMark) {
  auto secret = send("secret.jpg", "\xFF\xD8\xFF" + pattern(3'000), "image/jpeg", true);
  const auto first = import(bob, {secret});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].spoiler);
  ASSERT_FALSE(first[0].local_path.empty());
  // Ann's upload is already finished here, so any later growth of this count would be a new
  // download by Bob.
  const size_t fetched = requests_with("/chunks/");

  // The same entry whose metadata no longer reads (a key this device lacks).
  secret.encrypted_metadata = listed("x", "x", "x", 1, random_key()).encrypted_metadata;
  // The storage key is unchanged, so the entry meets the row already held. What only this device
  // knows, the path and the spoiler mark, must survive, while the name falls back to the entry's
  // own "attachment".
  const auto again = import(bob, {secret});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].local_path, first[0].local_path);
  // Losing the mark because the metadata is unreadable would show a picture the sender wanted
  // covered.
  EXPECT_TRUE(again[0].spoiler);
  EXPECT_EQ(again[0].file_name, "attachment");
  EXPECT_EQ(requests_with("/chunks/"), fetched);
  EXPECT_EQ(bob.root_files().size(), 1u);

  // The message lost its files on the server: so does the device, cached copy included.
  EXPECT_TRUE(import(bob, {}).empty());
  EXPECT_TRUE(bob.root_files().empty());
}

TEST_F(SyncedAttachments, EntriesThatCannotBeReadKeepTheServerValuesAndNoRemotePath) {
  // The device's own file outside its cache, which a row of the same key points at.
  const fs::path outside = velmora::testing::test_folder() / "home" / "private.txt";
  write_all(outside, "not for the server");
  // This row shares its key with the fourth case below. An import that trusted the held path would
  // keep pointing at the private file, and one that cleaned up after the row could delete it.
  // Designated initialisers must follow the order in which the fields are declared.
  row_of(bob, {.message_id = 1,
               .file_name = "x",
               .local_path = outside.string(),
               .storage_key = "file-gone"});

  struct Case {
    std::string key;
    std::string compression;
    std::string mime;
  };
  // The keys are, in turn, an absolute path, a URL with a streamable type, the path of a file that
  // really exists, the key of the row above, and blanks only. Just the fourth is usable as a
  // remote file key.
  const std::vector<Case> cases = {
      {"/x/secret", "none", "text/plain"},
      {"https://h/x", "none", "video/mp4"},
      {outside.string(), "none", "text/plain"},
      {"file-gone", "none", "text/plain"},
      {"  ", "none", "text/plain"},
  };
  std::vector<mr::RemoteAttachment> entries;
  for (const Case &c : cases) {
    // The random key makes the metadata unreadable, so the rows have to be filled from the entry
    // itself.
    mr::RemoteAttachment entry = listed(c.key, "doc", c.mime, 500, random_key());
    entry.compression = c.compression;
    entry.compressed_size_bytes = 10; // smaller than the size: stored as the size
    entries.push_back(std::move(entry));
  }
  const auto rows = import(bob, entries);
  // Five entries give five rows although one row was there before: the held row does not remain as
  // a sixth.
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].key);
    EXPECT_EQ(rows[i].file_name, "server-doc");
    EXPECT_EQ(rows[i].size_bytes, 500);
    EXPECT_EQ(rows[i].compressed_size_bytes, 500);
    EXPECT_EQ(rows[i].local_path, "");
  }
  EXPECT_EQ(rows[0].storage_key, "/x/secret");
  // A key of blanks is stored as no key at all, yet the entry still gets its row.
  EXPECT_FALSE(rows[4].storage_key);
  // Only the remote file key was asked for, once; nothing else was read or removed.
  EXPECT_EQ(requests_with("/manifest"), 1u) << paths();
  EXPECT_EQ(read_all(outside), "not for the server");
  // The key looks like a path, but preparation must not open it as one; with no local copy and no
  // usable remote key it reports the file as missing.
  auto opened = bob.core->prepare_attachment_file(rows[0]);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "attachment file was not found on this device");
}

TEST_F(SyncedAttachments, StreamableMediaPointsAtItsStreamingCacheFile) {
  // Two and a half million bytes span several pieces, so the first fetch for the player and the
  // fetch of the complete file are different steps.
  const std::string song = pattern(2'500'000);
  const auto ogg = send("tone.ogg", song, "audio/ogg");
  ASSERT_EQ(ogg.compression, "none");
  // Ann's uploads went to the same server, so the count is taken after them and compared instead
  // of expecting zero.
  const size_t before = api.request_count();
  const auto rows = import(bob, {ogg});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(api.request_count(), before); // nothing fetched
  const fs::path stream(rows[0].local_path);
  EXPECT_EQ(stream, cache::remote_media_cache_path(bob.database, *ogg.storage_key, "tone.ogg"));
  EXPECT_TRUE(cache::in_stream_folder(stream));
  // The row names a file that does not exist yet. For streamable media a non-empty local_path
  // therefore says where the data will go, not that it is there.
  EXPECT_FALSE(fs::exists(stream));

  // Not cached yet: nothing plays, and asking does not download.
  auto cached = bob.core->cached_media_attachment_for_playback(rows[0]);
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().text(), "media file is not ready in local cache");
  EXPECT_EQ(api.request_count(), before);
  auto progress = playback::media_download_progress_for_attachment(rows[0]);
  ASSERT_TRUE(progress);
  // The values are bytes downloaded, total bytes, percent and ready. A missing stream file counts
  // as zero bytes, not as an error.
  EXPECT_EQ(*progress, (playback::MediaDownloadProgress{0, 2'500'000, 0, false}));

  // The player's preparation fetches the first MiB, the complete file the rest.
  auto playable = bob.core->prepare_media_attachment_once(rows[0], false);
  ASSERT_TRUE(playable) << playable.error().to_string();
  EXPECT_EQ(*playable, stream);
  // Only a lower bound is checked, since the download works in pieces and may end past the
  // playable amount.
  EXPECT_GE(fs::file_size(stream), playback::playable_bytes);
  auto whole = bob.core->prepare_complete_media_attachment_for_playback(rows[0]);
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(read_all(*whole), song);
  EXPECT_TRUE(bob.core->cached_media_attachment_for_playback(rows[0]));

  // A re-import keeps the streaming path, and the whole file downloads into the cache root.
  const auto again = import(bob, {ogg});
  EXPECT_EQ(again[0].local_path, rows[0].local_path);
  auto file = bob.core->prepare_attachment_file(again[0]);
  ASSERT_TRUE(file) << file.error().to_string();
  // The complete stream file is already on disk, yet the prepared file is a separate one directly
  // in the cache root.
  EXPECT_EQ(file->parent_path(), bob.root());
  EXPECT_EQ(read_all(*file), song);
}

// ---- preparation ------------------------------------------------------------------------------

TEST_F(SyncedAttachments, AnOutsideFileIsCopiedIntoTheCacheOnce) {
  const fs::path picked = velmora::testing::test_folder() / "Pictures" / "cat.png";
  write_all(picked, "cat bytes");
  const models::Attachment attachment = row_of(bob, {.message_id = 2,
                                                     .file_name = "cat.png",
                                                     .mime_type = "image/png",
                                                     .local_path = picked.string(),
                                                     .size_bytes = 9});
  auto first = bob.core->prepare_attachment_file(attachment);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->parent_path(), bob.root());
  EXPECT_EQ(bob.core->store().attachment(attachment.id).value()->local_path, first->string());
  // The record passed in is the old one, whose local_path still names the picked file. The answer
  // must come from the path the first call stored; copying from the record again would leave a
  // second file in the root.
  auto second = bob.core->prepare_attachment_file(attachment);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(bob.root_files().size(), 1u);
  // The user's own file is copied, not moved.
  EXPECT_EQ(read_all(picked), "cat bytes");
}

TEST_F(SyncedAttachments, ReadinessOfStreamingAndOtherFiles) {
  constexpr int64_t size = 50 * 1'048'576;
  // Writes a file of the given length but claims 50 MiB for it, so the record describes a partly
  // downloaded file. The record does not go through the store, and the server has no file for its
  // key.
  const auto at = [&](const std::string &mime, const fs::path &path, uint64_t length) {
    write_all(path, std::string(length, 'v'));
    models::Attachment a;
    a.message_id = 2;
    a.file_name = path.filename().string();
    a.mime_type = mime;
    a.size_bytes = size;
    a.storage_key = "file-remote-" + a.file_name;
    a.local_path = path.string();
    return a;
  };
  const fs::path stream = bob.root() / "media-stream";
  const auto video = at("video/mp4", stream / "v.mp4", 10 * 1'048'576);
  const auto audio = at("audio/ogg", stream / "a.ogg", 1'048'576);
  const auto own = at("video/mp4", velmora::testing::test_folder() / "Videos" / "o.mp4", 1'048'576);
  // The same amount means different things by type and place. The video has 10 of 50 MiB, 20
  // percent, and is not ready; the audio is ready with 1 MiB. The video outside the stream folder
  // also has only 1 MiB, but it is no partial download and so counts as ready.
  EXPECT_FALSE(playback::media_download_progress_for_attachment(video)->ready);
  EXPECT_EQ(playback::media_download_progress_for_attachment(video)->percent, 20u);
  EXPECT_TRUE(playback::media_download_progress_for_attachment(audio)->ready);
  EXPECT_TRUE(playback::media_download_progress_for_attachment(own)->ready);

  // Ready files answer without a request; the video goes to the server for the rest.
  EXPECT_EQ(bob.core->prepare_media_attachment_once(audio, false).value(), stream / "a.ogg");
  EXPECT_TRUE(bob.core->prepare_media_attachment_once(own, false));
  EXPECT_EQ(api.request_count(), 0u) << paths();
  // The 10 MiB on disk do not suffice, so the core asks for more, and the file missing on the
  // server turns into a failure.
  EXPECT_FALSE(bob.core->prepare_media_attachment_once(video, false));
  EXPECT_EQ(requests_with("file-remote-v.mp4/manifest"), 1u);
}

TEST_F(SyncedAttachments, MediaOfALocalOnlyChatIsTriedAgainWithoutSync) {
  models::NewAttachment row{.message_id = 2,
                            .file_name = "gone.mp4",
                            .mime_type = "video/mp4",
                            .storage_key = "file-gone",
                            .size_bytes = 4'000};
  // Message 2 belongs to chat 2, which has no remote id, so there is no server chat to sync before
  // the second attempt.
  const models::Attachment attachment = row_of(bob, row);
  auto prepared = bob.core->prepare_media_attachment(attachment, true);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(requests_with("file-gone/manifest"), 2u) << paths();
  // The total equals the two manifest requests, so nothing else was asked for between the
  // attempts.
  EXPECT_EQ(requests_with(""), 2u);

  // Without a remote file key there is no second attempt.
  row.storage_key = "local-only";
  auto local = bob.core->prepare_media_attachment(row_of(bob, row), true);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().text(), "media file was not found on this device");
  EXPECT_EQ(requests_with(""), 2u);
}

TEST_F(SyncedAttachments, TextPreviews) {
  // A case with an error text expects a failure and its other expectations are not read; an empty
  // error text selects the success checks.
  struct Case {
    std::string bytes;
    std::string text; // empty with an error
    bool truncated;
    std::string error;
  };
  // The preview holds at most 262,144 bytes, so 300,000 bytes are cut. In the next text the two
  // bytes of "é" sit at offsets 262,143 and 262,144, one on each side of the cut, and 262,143
  // bytes remain.
  const std::string long_ascii(300'000, 'a');
  // A cut that falls inside "é": the preview ends before it.
  const std::string cut = std::string(262'143, 'b') + "\xC3\xA9" + "tail";
  // Cuts that fall inside a cluster of characters ("e" and its accent, a thumb and its skin
  // tone): the preview ends before the cluster.
  const std::string accent = std::string(262'143, 'b') + "e\xCC\x81" + "tail";
  // The thumb fills offsets 262,140 to 262,143 and would fit exactly, but its skin tone starts at
  // 262,144. Keeping the thumb alone would show a different picture, so the preview has 262,140
  // bytes.
  const std::string thumb = std::string(262'140, 'c') + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" + "tail";
  // Past the preview a file may hold anything.
  std::string binary_tail = long_ascii;
  // The invalid byte lies six past the cut. Checking the whole file as UTF-8 would reject a text
  // whose visible part is fine.
  binary_tail[262'150] = '\xFF';
  // The last case also ends inside a character, but at the true end of the file. There it is an
  // error, whereas the same thing at the cut only shortens the preview.
  const std::vector<Case> cases = {
      {long_ascii, long_ascii.substr(0, 262'144), true, ""},
      {cut, cut.substr(0, 262'143), true, ""},
      {accent, accent.substr(0, 262'143), true, ""},
      {thumb, thumb.substr(0, 262'140), true, ""},
      {binary_tail, long_ascii.substr(0, 262'144), true, ""},
      {"", "", false, ""},
      {"caf\xC3\xA9 au lait\n", "caf\xC3\xA9 au lait\n", false, ""},
      {"\xFF\xFE binary", "", false, "attachment preview is not valid UTF-8 text"},
      {"ends in half \xC3", "", false, "attachment preview is not valid UTF-8 text"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const fs::path file =
        velmora::testing::test_folder() / "texts" / (std::to_string(++n) + ".txt");
    // The counter gives each case a file of its own and names the case in failure messages.
    write_all(file, c.bytes);
    const models::NewAttachment row{.message_id = 2,
                                    .file_name = file.filename().string(),
                                    .mime_type = "text/plain",
                                    .local_path = file.string(),
                                    .size_bytes = static_cast<int64_t>(c.bytes.size())};
    auto preview = bob.core->prepare_attachment_for_preview(row_of(bob, row));
    if (!c.error.empty()) {
      ASSERT_FALSE(preview) << n;
      EXPECT_EQ(preview.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(preview) << n << ": " << preview.error().to_string();
    EXPECT_EQ(preview->file_name, row.file_name);
    EXPECT_EQ(preview->text, c.text) << n;
    // The size is that of the whole file, so a cut preview reports 300,000 bytes beside 262,144
    // bytes of text.
    EXPECT_EQ(preview->size_bytes, c.bytes.size());
    EXPECT_EQ(preview->truncated, c.truncated) << n;
  }
}

// ---- progress and preload ---------------------------------------------------------------------

TEST_F(SyncedAttachments, ProgressCountsStagedChunksThatContinueTheFile) {
  const fs::path stream = bob.root() / "media-stream" / "file-p-clip.mp4";
  write_all(stream, std::string(cache::piece_bytes, 'p'));
  const fs::path chunks = cache::media_cache_chunks_dir(stream);
  // Staged chunks are kept sealed and are longer on disk than the bytes they yield. Progress must
  // count only the piece without its seal.
  const std::string sealed(cache::piece_bytes + cache::seal_bytes, 's');
  ASSERT_TRUE(cache::write_staged_media_chunk(chunks, 1, client_core::crypto::bytes_of(sealed)));
  models::Attachment a;
  a.mime_type = "video/mp4";
  a.size_bytes = 3'000'000;
  a.storage_key = "file-p";
  a.local_path = stream.string();
  // The stream file holds piece 0 and the staged chunk is number 1, so they join up: 2 × 1,048,516
  // = 2,097,032 bytes. Of 3,000,000 that is 69.9 percent, which is rounded down to 69.
  EXPECT_EQ(*playback::media_download_progress_for_attachment(a),
            (playback::MediaDownloadProgress{2'097'032, 3'000'000, 69, false}));
  // A gap ends the count; a file of unknown size has no progress.
  ASSERT_TRUE(cache::write_staged_media_chunk(chunks, 3, client_core::crypto::bytes_of(sealed)));
  // Chunk 3 is on disk but chunk 2 is not, so the bytes that can be joined to the file stay the
  // same.
  EXPECT_EQ(playback::media_download_progress_for_attachment(a)->downloaded_bytes, 2'097'032u);
  a.size_bytes = 0;
  EXPECT_FALSE(playback::media_download_progress_for_attachment(a));
  // A known size is set again, so that the missing path and the key that is not remote are what
  // leaves the progress empty.
  a.size_bytes = 10;
  a.local_path.clear();
  a.storage_key = "local";
  EXPECT_FALSE(playback::media_download_progress_for_attachment(a));
}

TEST_F(SyncedAttachments, PreloadStopsOnceMediaPreviewsArePaused) {
  const fs::path own = velmora::testing::test_folder() / "Videos" / "ready.mp4";
  write_all(own, std::string(2'000, 'r'));
  std::vector<models::Attachment> list;
  for (const std::string name : {"ready.mp4", "notes.txt", "first.mp4", "second.mp4"}) {
    // Only ready.mp4 has a local file. The other two videos have just a remote key, so preloading
    // them needs the server.
    list.push_back(row_of(bob, {.message_id = 2,
                                .file_name = name,
                                .mime_type = name.ends_with(".txt") ? "text/plain" : "video/mp4",
                                .local_path = name == "ready.mp4" ? own.string() : "",
                                .storage_key = "file-" + name,
                                .size_bytes = 2'000}));
  }
  // The first two entries are the ready video and the text file. The result is 1 because the text
  // file is not counted.
  EXPECT_EQ(bob.core->preload_video_attachments(std::span(list).first(2)).value(), 1u);

  // The window is minimised while the first download is asked for.
  api.wrap([](const fake::Request &request, const fake::Handler &next) {
    // Clearing the flag from inside the request fixes the moment of the pause: the first download
    // has begun and the second video has not been reached. The request is still passed on and
    // answered.
    if (request.path.find("file-first.mp4") != std::string::npos)
      service::MEDIA_PREVIEWS_ENABLED.store(false);
    return next(request);
  });
  auto paused = bob.core->preload_video_attachments(list);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().text(), "Video preload paused");
  // The number of requests for the first video is left open; what matters is that it was reached
  // and that the second was not.
  EXPECT_GT(requests_with("file-first.mp4"), 0u);
  EXPECT_EQ(requests_with("file-second.mp4"), 0u);
}

// ---- playback sources -------------------------------------------------------------------------

TEST_F(SyncedAttachments, SourcesOfPlainAndEncryptedVariants) {
  models::NewAttachment row{
      .message_id = 1, .file_name = "clip.mp4", .mime_type = "video/mp4", .storage_key = "store-7"};
  // The key "store-7" is not a remote file key, so the answer is an empty list, not an error, and
  // the server is not asked.
  auto none = bob.core->media_playback_sources(row_of(bob, row));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(api.request_count(), 0u);

  const auto plain = [](std::string label, std::string url) {
    fake::StoredMediaVariant v;
    v.variant = std::move(label);
    v.playlist_url = std::move(url);
    return v;
  };
  variants.put("file-7", plain("720p", "/streams/720p.m3u8"));
  // Once trimmed, this label equals the one before it. The first variant with a label wins, so the
  // "-again" address must not appear in the result.
  variants.put("file-7", plain(" 720p ", "/streams/720p-again.m3u8"));
  variants.put("file-7", plain("480p", "https://cdn.example/480p.m3u8"));
  // The address is a loopback one like the server's, but the port differs, so it must not receive
  // the token.
  variants.put("file-7", plain("360p", "http://127.0.0.1:1/360p.m3u8"));
  fake::StoredMediaVariant sealed;
  sealed.variant = "1080p";
  sealed.encryption = "secretstream-xchacha20poly1305-hls:v1";
  sealed.playlist = "sealed";
  variants.put("file-7", sealed);
  // The blanks around the key are trimmed before the lookup; the variants are stored under
  // "file-7".
  row.storage_key = " file-7 ";
  row.message_id = 3; // a chat without a key here
  // The variant that cannot be opened for lack of a key is to be left out quietly, without a line
  // on stderr.
  testing::internal::CaptureStderr();
  auto sources = bob.core->media_playback_sources(row_of(bob, row));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(sources) << sources.error().to_string();
  // Five variants were stored; the repeated 720p and the encrypted 1080p drop out, and the other
  // three keep their order.
  ASSERT_EQ(sources->size(), 3u);
  EXPECT_EQ((*sources)[0].label, "720p");
  // The server listed only a path, which is completed with the API's base address. That makes it
  // the API's own origin, and the one source here that carries the token.
  EXPECT_EQ((*sources)[0].location, api.base_url() + "/streams/720p.m3u8");
  EXPECT_EQ((*sources)[0].authorization, "Bearer synced-token");
  EXPECT_EQ((*sources)[1].label, "480p");
  EXPECT_FALSE((*sources)[1].authorization);
  EXPECT_EQ((*sources)[2].label, "360p");
  EXPECT_FALSE((*sources)[2].authorization);
  EXPECT_EQ(requests_with("/media/"), 0u);
}

// Checks the comparison that decides whether a playlist address gets the bearer token. Scheme,
// host and port must agree; the path does not matter, so /streams counts although the base ends in
// /messenger-api.
TEST(SameOrigin, OnlyTheApiBaseGetsTheBearer) {
  struct Case {
    std::string_view location;
    bool same;
  };
  const std::string_view base = "https://api.example:8443/messenger-api";
  // The host is compared without regard to case. A missing port means 443 for https, which is not
  // 8443. The longer host shows that a shared beginning is not enough, an address with a user name
  // is refused even on the right host, and text that does not parse gives false.
  const std::vector<Case> cases = {
      {"https://api.example:8443/streams/a.m3u8", true},
      {"https://API.example:8443/x", true},
      {"https://api.example/x", false},
      {"http://api.example:8443/x", false},
      {"https://api.example.evil:8443/x", false},
      {"https://user@api.example:8443/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(playback::same_origin(base, c.location), c.same) << c.location;
}

// A real encode travels as an encrypted variant and plays from Bob's cache as a playlist of
// plain names only.
TEST_F(SyncedAttachments, AnEncodedVideoIsImportedWithoutDownloadAndPlaysFromItsVariant) {
  const fs::path clip = velmora::testing::test_folder() / "picked" / "clip.mp4";
  // The clip maker is handed only a path, so the folder is created first.
  fs::create_directories(clip.parent_path());
  const auto made = velmora::testing::make_test_clip(clip, "320x180", 15, 2);
  ASSERT_TRUE(made) << made.error();
  // The encoder must be set before sending, because the variants are made during the upload.
  // TearDown clears it again.
  service::file_sending::set_video_variant_encoder(service::video_variants::encode_variant);
  const auto video = send_file(clip, "video/mp4", false, service::VideoSendQuality::Range480To1080);
  ASSERT_TRUE(video.storage_key);

  const size_t before = api.request_count();
  const auto rows = import(bob, {video});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(api.request_count(), before);
  EXPECT_TRUE(cache::in_stream_folder(rows[0].local_path));

  // This is the step that brings the variant to Bob: it is decrypted into files under media-hls,
  // and the source names a local playlist. A local file needs no token, hence the empty
  // authorization below.
  auto sources = bob.core->media_playback_sources(rows[0]);
  ASSERT_TRUE(sources) << sources.error().to_string();
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].label, "480p");
  EXPECT_FALSE((*sources)[0].authorization);
  const fs::path playlist((*sources)[0].location);
  ASSERT_TRUE(fs::is_regular_file(playlist));
  EXPECT_TRUE(playlist.string().starts_with((bob.root() / "media-hls").string()));
  const std::string text = read_all(playlist);
  EXPECT_TRUE(text.starts_with("#EXTM3U\n")) << text;
  EXPECT_NE(text.find("#EXT-X-MAP:URI=\"init.mp4\"\n"), std::string::npos) << text;
  size_t at = 0;
  // Lines starting with # are playlist tags; each other line names a media segment. A name without
  // a slash keeps the player inside the playlist's own folder, and the segment must lie there with
  // content.
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with('#')) continue;
    EXPECT_TRUE(line.find('/') == std::string::npos &&
                fs::file_size(playlist.parent_path() / line) > 0)
        << line;
  }

  // The decrypted variant plays to its end: a change of the system's HLS plugins shows here.
  auto player = media_player::MediaPlayer::open_location_with_quality_sources(
      playlist.string(), {{"480p", playlist.string(), std::nullopt}}, true);
  ASSERT_TRUE(player) << player.error();
  // The limit keeps a player that stalls from hanging the test. A steady clock is used so that a
  // change of the system time cannot shorten or stretch the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  media_player::MediaSnapshot state = player->poll();
  while (!state.finished && !state.error && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state = player->poll();
  }
  // The loop can also end by error or by running out of time; in the latter case finished is still
  // false and error is empty, which tells the two apart.
  EXPECT_TRUE(state.finished);
  EXPECT_EQ(state.error, std::nullopt);
}

} // namespace
} // namespace synced_attachments_test
