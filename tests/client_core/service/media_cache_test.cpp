// The media cache's layout and its staged chunks on a real folder: the protected root, the
// streaming cache names, staged chunks written and appended in order, torn tails repaired, the
// download set, and the copy of one file by many threads at once.
#include "client_core/service/media_cache.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace media_cache_test {
namespace {

namespace fs = std::filesystem;
using namespace client_core::service::media_cache;
using client_core::service::media_cache::MediaCacheDownloadGuard;

// Keys are passed around as base64 text of 32 random bytes, the form the sealing and appending
// calls take.
std::string random_key() {
  std::array<uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  return client_core::crypto::base64_encode(bytes);
}

// Deterministic content, so it can be built again for comparison. i * 13 repeats every 256 bytes;
// adding i / 4099 shifts the values as the offset grows: byte 0 is 5, while byte 4352, at the same
// point of the cycle, is 6.
std::string pattern(size_t size, uint8_t seed = 5) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 13 + seed + i / 4099) & 0xFF);
  return out;
}

using velmora::testing::read_all;
using velmora::testing::write_all;

// The mask 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type
// that st_mode also holds.
unsigned mode_of(const fs::path &path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// The index is part of the sealing: a piece sealed under one index does not open under another, so
// tests must pass the number the piece will be staged as.
std::vector<uint8_t> sealed_piece(std::string_view key, uint64_t index, std::string_view plain) {
  auto sealed = client_core::media_chunk::encrypt_secretstream_chunk(
      key, index, client_core::crypto::bytes_of(plain));
  EXPECT_TRUE(sealed);
  return sealed.value_or(std::vector<uint8_t>{});
}

std::vector<std::string> entries(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().native());
  // Directory iteration has no defined order, so the names are sorted to compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Prepares paths for one test. The parent folders are created, but neither the database, the cache
// file nor the chunk folder exists at first, so tests start from a cache without any data.
class MediaCache : public ::testing::Test {
protected:
  void SetUp() override {
    database = velmora::testing::test_folder() / "accounts" / "a.db";
    fs::create_directories(database.parent_path());
    cache_file = velmora::testing::test_folder() / "stream" / "clip.mp4";
    fs::create_directories(cache_file.parent_path());
    chunks = media_cache_chunks_dir(cache_file);
  }

  fs::path database, cache_file, chunks;
  // Made anew for each test, because GoogleTest builds a fresh fixture object every time.
  const std::string key = random_key();
};

TEST_F(MediaCache, RootIsPrivateAndStreamingNamesAreSanitized) {
  const fs::path root = database.parent_path() / "files";
  fs::create_directories(root);
  // Opened up to 0755 on purpose, to show that a root which already exists is tightened to 0700
  // and not just created that way.
  fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
  auto made = attachment_cache_dir(database);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, root);
  EXPECT_EQ(mode_of(root), 0700u);

  auto stream = remote_media_cache_path(database, " file-7/../x ", "My clip.mp4");
  ASSERT_TRUE(stream) << stream.error();
  // Outer spaces are trimmed, then "/", ".." and "/" each become one "_", giving "file-7___x". A
  // dash joins it to the sanitized file name.
  EXPECT_EQ(*stream, root / "media-stream" / "file-7___x-My_clip.mp4");
  EXPECT_TRUE(fs::is_directory(root / "media-stream"));
  // The call creates the folder but not the file, whose absence means that nothing is cached yet.
  EXPECT_FALSE(fs::exists(*stream));
  EXPECT_TRUE(in_stream_folder(*stream));
  EXPECT_FALSE(in_stream_folder(root / "clip.mp4"));

  EXPECT_EQ(media_cache_chunks_dir("/c/media-stream/clip.mp4"), "/c/media-stream/clip.mp4.chunks");
  // A name that is blank or not valid UTF-8 falls back to "media", so the chunk folder always has
  // a usable name.
  EXPECT_EQ(media_cache_chunks_dir("/c/media-stream/   "), "/c/media-stream/media.chunks");
  EXPECT_EQ(media_cache_chunks_dir("/c/media-stream/\xff\xfe"), "/c/media-stream/media.chunks");
}

TEST_F(MediaCache, StagedChunkLengthsAndPieceLengths) {
  // Two full pieces of 1'048'516 bytes make 2'097'032, which leaves 10 for the third. An index
  // past the last piece has length 0.
  EXPECT_EQ(expected_piece_length(0, 3, 2'097'042), piece_bytes);
  EXPECT_EQ(expected_piece_length(2, 3, 2'097'042), 10u);
  EXPECT_EQ(expected_piece_length(5, 3, 2'097'042), 0u);

  EXPECT_FALSE(valid_staged_media_chunk(chunks, 2, 10));
  // Sealing adds 60 bytes, so 10 plain bytes are staged as 70 and a full piece as 1'048'576. The
  // filler here could never be decrypted; validity at this stage is a matter of length.
  ASSERT_TRUE(write_staged_media_chunk(chunks, 2, std::vector<uint8_t>(70, 1)));
  EXPECT_TRUE(valid_staged_media_chunk(chunks, 2, 10));
  EXPECT_FALSE(valid_staged_media_chunk(chunks, 2, 11));
  ASSERT_TRUE(write_staged_media_chunk(chunks, 0, std::vector<uint8_t>(1'048'576, 2)));
  EXPECT_TRUE(valid_staged_media_chunk(chunks, 0, piece_bytes));
  // Only the committed names remain: every writer's temporary was renamed.
  EXPECT_EQ(entries(chunks), (std::vector<std::string>{"0.encrypted", "2.encrypted"}));

  // A link in a chunk's place is no staged chunk.
  fs::remove(chunks / "2.encrypted");
  // The target has exactly the 70 bytes that would be right, so the link itself is what makes the
  // check fail.
  write_all(velmora::testing::test_folder() / "elsewhere", std::string(70, 'x'));
  fs::create_symlink(velmora::testing::test_folder() / "elsewhere", chunks / "2.encrypted");
  EXPECT_FALSE(valid_staged_media_chunk(chunks, 2, 10));
}

// Staged chunks may arrive in any order but are appended strictly by index. The result is the
// length of the cache file after the call, whether or not anything was added.
TEST_F(MediaCache, AppendStopsAtTheFirstGapAndDropsWrongLengths) {
  const uint64_t total = 2 * piece_bytes + 100;
  const std::string plain = pattern(total);
  // Slices the plain text as the cache does: two full pieces, then the last one of 100 bytes.
  const auto piece = [&](uint64_t n) {
    return std::string_view(plain).substr(n * piece_bytes, expected_piece_length(n, 3, total));
  };
  ASSERT_TRUE(write_staged_media_chunk(chunks, 0, sealed_piece(key, 0, piece(0))));
  ASSERT_TRUE(write_staged_media_chunk(chunks, 2, sealed_piece(key, 2, piece(2))));
  auto have = append_ready_media_chunks(cache_file, chunks, key, total, 3);
  ASSERT_TRUE(have) << have.error();
  EXPECT_EQ(*have, piece_bytes);
  EXPECT_EQ(read_all(cache_file), piece(0));
  EXPECT_FALSE(fs::exists(chunks / "0.encrypted"));
  EXPECT_TRUE(fs::exists(chunks / "2.encrypted")); // waits for chunk 1

  // A chunk 1 of the wrong length is deleted without an error, and nothing is appended.
  ASSERT_TRUE(write_staged_media_chunk(chunks, 1, std::vector<uint8_t>(500, 3)));
  have = append_ready_media_chunks(cache_file, chunks, key, total, 3);
  ASSERT_TRUE(have) << have.error();
  EXPECT_EQ(*have, piece_bytes);
  EXPECT_FALSE(fs::exists(chunks / "1.encrypted"));

  // Filling the gap lets one call append both chunk 1 and chunk 2, which had been waiting since
  // the start.
  ASSERT_TRUE(write_staged_media_chunk(chunks, 1, sealed_piece(key, 1, piece(1))));
  have = append_ready_media_chunks(cache_file, chunks, key, total, 3);
  ASSERT_TRUE(have) << have.error();
  EXPECT_EQ(*have, total);
  EXPECT_EQ(read_all(cache_file), plain);
  EXPECT_TRUE(entries(chunks).empty());
}

TEST_F(MediaCache, ChunksThatDoNotOpenAreDeletedBeforeTheError) {
  const std::string plain = pattern(1000);
  // Sealed as chunk 1, staged as chunk 0: the right length, but it does not open as chunk 0.
  ASSERT_TRUE(write_staged_media_chunk(chunks, 0, sealed_piece(key, 1, plain)));
  auto have = append_ready_media_chunks(cache_file, chunks, key, 1000, 1);
  ASSERT_FALSE(have);
  EXPECT_FALSE(have.error().empty());
  EXPECT_FALSE(fs::exists(chunks / "0.encrypted"));
  // The chunk is decrypted before the cache file is created, so a failure leaves no empty file
  // behind.
  EXPECT_FALSE(fs::exists(cache_file));

  // Staged again as it should be, it opens and is appended.
  ASSERT_TRUE(write_staged_media_chunk(chunks, 0, sealed_piece(key, 0, plain)));
  have = append_ready_media_chunks(cache_file, chunks, key, 1000, 1);
  ASSERT_TRUE(have) << have.error();
  EXPECT_EQ(*have, 1000u);
  EXPECT_EQ(read_all(cache_file), plain);
}

// A partial file must end on a multiple of 1'048'516 bytes, because appending continues with whole
// pieces. Anything past the last multiple is cut off.
TEST_F(MediaCache, TornTailsAreCutBackToAPieceBoundary) {
  struct Case {
    uint64_t length;
    uint64_t total;
    uint64_t after;
  };
  // One byte past a piece is cut, exactly two pieces stay, and less than one piece goes down to 0.
  // 5'000'000 is no multiple but equals the total, so the finished file is left whole.
  for (const Case &c : {Case{1'048'517, 5'000'000, 1'048'516},
                        Case{2'097'032, 5'000'000, 2'097'032}, Case{0, 5'000'000, 0},
                        Case{5'000'000, 5'000'000, 5'000'000}, Case{1'048'000, 5'000'000, 0}}) {
    write_all(cache_file, std::string(c.length, 'a'));
    ASSERT_TRUE(normalize_partial_media_cache(cache_file, c.total));
    EXPECT_EQ(fs::file_size(cache_file), c.after) << c.length;
  }
  // A file that does not exist yet has nothing to repair and counts as success.
  EXPECT_TRUE(normalize_partial_media_cache(cache_file.parent_path() / "missing", 10));
}

TEST_F(MediaCache, LinksInPlaceOfCacheFilesAreNeverFollowed) {
  const fs::path outside = velmora::testing::test_folder() / "outside.bin";
  // One byte longer than a piece: if the link were followed, the repair would cut this file to
  // 1'048'516 bytes and the size check below would notice.
  write_all(outside, std::string(1'048'517, 'o'));
  fs::create_symlink(outside, cache_file);
  ASSERT_TRUE(normalize_partial_media_cache(cache_file, 5'000'000));
  EXPECT_EQ(fs::file_size(outside), 1'048'517u);

  // A valid chunk for a file of five bytes, so the append gets as far as opening the cache file
  // and is refused there.
  ASSERT_TRUE(write_staged_media_chunk(chunks, 0, sealed_piece(key, 0, "plain")));
  auto appended = append_ready_media_chunks(cache_file, chunks, key, 5, 1);
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().starts_with("could not open media cache: ")) << appended.error();
  EXPECT_EQ(fs::file_size(outside), 1'048'517u);
}

TEST_F(MediaCache, CachedHashIsCheckedInAnyCase) {
  write_all(cache_file, "hello");
  const std::string digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // With no expected hash, or a blank one, there is nothing to compare and the check passes.
  EXPECT_TRUE(verify_cached_media_hash(cache_file, std::nullopt));
  EXPECT_TRUE(verify_cached_media_hash(cache_file, std::string("  ")));
  // Surrounding white space is trimmed and upper-case digits match too, so the digest may be
  // written either way.
  EXPECT_TRUE(verify_cached_media_hash(cache_file, " " + upper + "\n"));
  auto wrong = verify_cached_media_hash(cache_file, std::string(64, '0'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "cached media hash mismatch");
  // A mismatch is reported, but the file is left in place; removing it is up to the caller.
  EXPECT_TRUE(fs::exists(cache_file));
}

// The guard holds a file's place in the set of running downloads for as long as it lives. A second
// attempt gets nothing back at once instead of waiting.
TEST_F(MediaCache, OneDownloadPerCacheFile) {
  auto first = MediaCacheDownloadGuard::try_acquire(cache_file);
  ASSERT_TRUE(first);
  // Another spelling of the same file is the same download.
  const fs::path other = cache_file.parent_path() / "." / cache_file.filename();
  EXPECT_FALSE(MediaCacheDownloadGuard::try_acquire(other));
  EXPECT_EQ(MediaCacheDownloadGuard::held(cache_file), true);
  // Destroying the guard gives the file free again, and after that either spelling can acquire it.
  first.reset();
  EXPECT_EQ(MediaCacheDownloadGuard::held(cache_file), false);
  EXPECT_TRUE(MediaCacheDownloadGuard::try_acquire(other));
}

// Threads that cache the same content at once must all get the same path, with no error and no
// leftover temporary.
TEST_F(MediaCache, EightThreadsCopyingOneFileLeaveOneCopy) {
  const fs::path source = velmora::testing::test_folder() / "picked" / "report.pdf";
  write_all(source, pattern(300'000));
  // Each thread writes just its own slot, and the vectors are not resized while the threads run,
  // so no lock is needed.
  std::vector<fs::path> results(8);
  std::vector<std::string> errors(8);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      // Every thread waits here until all eight have started, so the copies overlap instead of
      // running one after another.
      ready.fetch_add(1);
      while (ready.load() < 8)
        std::this_thread::yield();
      auto copied = copy_file_to_cache(database, source, "report.pdf");
      if (copied)
        results[i] = *copied;
      else
        errors[i] = copied.error();
    });
  // Joining comes before the checks: it makes the threads' writes to the slots visible here.
  for (auto &thread : threads)
    thread.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(results[i], results[0]);
  }
  const auto names = entries(database.parent_path() / "files");
  // A single entry means that no second copy and no temporary file of a slower thread was left
  // behind.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_all(results[0]), pattern(300'000));
}

} // namespace
} // namespace media_cache_test
