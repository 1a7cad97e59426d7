/*
 * Runs attachment downloads against an in-process file server and checks both the restored bytes
 * and what a failure leaves on disk. A file is optionally compressed, cut into pieces, encrypted
 * and uploaded; the download then reads the manifest, fetches the chunks, decrypts them and
 * restores the target. Failure tests alter the stored file between upload and download, so each
 * one sets off a particular check. The fixture's key seals and opens the chunks, and its folder
 * holds nothing but the target, so leftover temporaries show up.
 */
#include "client_core/service/attachment_download.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>
#include <functional>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace ft = client_core::protocol::file_transfer;
namespace fake = velmora::testing::fake_api;
using client_core::protocol::server_endpoint::ServerEndpoint;
using namespace client_core::service::attachment_download;
using namespace std::chrono_literals;

constexpr std::string_view token = "download-token";

// Gives a fresh 32-byte key as base64. Two calls give different keys, which is how a test gets one
// that does not fit.
std::string random_key() {
  std::array<uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  return client_core::crypto::base64_encode(bytes);
}

// Deterministic content in which position matters. The `i / 997` term shifts the 256-byte cycle by
// one every 997 bytes: with seed 7, byte 997 is 195 where the plain cycle would give 194. The
// whole repeats after 255,232 bytes, which does not divide the piece size, so chunk 0 and chunk 1
// hold different bytes.
std::string pattern(size_t size, uint8_t seed = 7) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 31 + seed + i / 997) & 0xFF);
  return out;
}

// The buffer starts at the worst-case size, so one call has room for the whole frame, and is then
// cut to the length written. Empty input still gives a frame that is not empty.
std::string zstd(std::string_view plain) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
  out.resize(n);
  return out;
}

std::string read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file sealed as the uploader does: 1,048,516-byte pieces, piece n as chunk n.
ft::UploadPackage seal(std::string_view original, std::string_view compression,
                       std::string_view key, const std::string &name) {
  // The pieces are cut from these bytes, so for zstd the chunk count follows the compressed size.
  // `sha256` covers the original and `compressed_sha256` covers this stream; with "none" the two
  // digests are equal.
  const std::string sealed_over = compression == "zstd" ? zstd(original) : std::string(original);
  ft::UploadPackage package;
  package.original_size_bytes = static_cast<int64_t>(original.size());
  package.sha256 = fake::FileStore::sha256_hex(original);
  package.compression = std::string(compression);
  package.compressed_size_bytes = static_cast<int64_t>(sealed_over.size());
  package.compressed_sha256 = fake::FileStore::sha256_hex(sealed_over);
  // A folder for each package keeps the numbered chunk files of one upload from overwriting those
  // of another.
  const fs::path folder = velmora::testing::test_folder() / ("chunks-" + name);
  fs::create_directories(folder);
  size_t at = 0;
  uint64_t index = 0;
  // The body runs once even for an empty stream, so an empty file still has one chunk. 2,500,000
  // bytes give pieces of 1,048,516, 1,048,516 and 402,968.
  do {
    const size_t n = std::min<size_t>(ft::chunk_plaintext_size, sealed_over.size() - at);
    const auto piece = client_core::crypto::bytes_of(std::string_view(sealed_over).substr(at, n));
    // The index is part of the sealing: a chunk opened under another index fails to decrypt, which
    // the swapped-chunks case relies on.
    auto chunk = client_core::media_chunk::encrypt_secretstream_chunk(key, index, piece);
    EXPECT_TRUE(chunk);
    const fs::path path = folder / std::to_string(index);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the package is used.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(chunk->data()), std::streamsize(chunk->size()));
    package.chunks.push_back({path, static_cast<int64_t>(chunk->size()), ft::sha256_hex(*chunk)});
    at += n;
    ++index;
  } while (at < sealed_over.size());
  return package;
}

class AttachmentDownload : public ::testing::Test {
protected:
  void SetUp() override {
    // Kept apart from the "chunks-" folders of the uploads, so that a listing shows only what a
    // download left behind. The target itself is not created here.
    folder = velmora::testing::test_folder() / "files";
    fs::create_directories(folder);
    target = folder / "clip.bin";
  }

  // Uploads `original` and gives its storage key.
  std::string stored(std::string_view original, std::string_view compression = "none") {
    // The serial number gives each upload of a test its own chunk folder.
    const auto package = seal(original, compression, key, std::to_string(++serial));
    auto uploaded =
        ft::upload_package(endpoint, token, {"clip.bin", "video/mp4", std::nullopt}, package);
    EXPECT_TRUE(uploaded) << uploaded.error();
    // A failed upload has been reported by now; the empty key lets the test go on without reading
    // a missing value.
    return uploaded.value_or("");
  }

  // Nothing but the target (when there is one) is left in the folder.
  void expect_no_temporaries() {
    for (const auto &entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path(), target) << entry.path();
  }

  // Declared before the store and the endpoint, which are both built from it; members are
  // initialised in this order.
  fake::FakeApi api;
  fake::FileStore store{api};
  const ServerEndpoint endpoint{api.base_url(), ""};
  const std::string key = random_key();
  fs::path folder, target;
  int serial = 0;
};

TEST_F(AttachmentDownload, RestoresPlainAndCompressedFilesChunkByChunk) {
  struct Case {
    size_t size;
    std::string compression;
  };
  for (const Case &c : {Case{0, "none"}, Case{5'000, "none"}, Case{2'500'000, "none"},
                        Case{3'000'000, "zstd"}, Case{0, "zstd"}}) {
    const std::string original = pattern(c.size);
    const std::string storage_key = stored(original, c.compression);
    // Taken after the upload, so the difference below counts the download's requests alone.
    const size_t before = api.request_count();
    // The middle field is the compressed size. It stays empty because for zstd it is not the
    // original size.
    const SenderRecord sender{static_cast<int64_t>(original.size()), std::nullopt,
                              fake::FileStore::sha256_hex(original)};
    auto done = download_attachment(endpoint, token, storage_key, key, target, sender);
    ASSERT_TRUE(done) << c.size << " " << c.compression << ": " << done.error();
    EXPECT_EQ(read_all(target), original);
    expect_no_temporaries();
    // The manifest, then every chunk in order through the chunk route.
    const auto requests = api.requests();
    const auto chunks = store.file(storage_key)->chunk_count;
    // One manifest request plus one for each chunk: the 2,500,000-byte file takes four, the empty
    // ones two.
    ASSERT_EQ(requests.size() - before, static_cast<size_t>(chunks) + 1);
    EXPECT_TRUE(requests[before].path.ends_with("/manifest"));
    for (int32_t i = 0; i < chunks; ++i)
      EXPECT_TRUE(requests[before + 1 + size_t(i)].path.ends_with("/chunks/" + std::to_string(i)));
  }
}

// Each chunk must open to the same bytes whether the server honours the range, ignores it or has
// no such route. 2,200,000 bytes make three chunks, the last holding only 102,968, so a short
// final range is covered too.
TEST_F(AttachmentDownload, EveryChunkFetchedByRangeOpensToTheFile) {
  const std::string original = pattern(2'200'000, 3);
  const std::string storage_key = stored(original);
  auto manifest = endpoint.file_manifest(token, storage_key);
  ASSERT_TRUE(manifest);
  ASSERT_TRUE(ft::check_manifest(*manifest, storage_key));
  for (const fake::RangeMode mode :
       {fake::RangeMode::honour, fake::RangeMode::ignore, fake::RangeMode::no_route}) {
    store.set_range_mode(mode);
    std::string rebuilt;
    for (int32_t i = 0; i < manifest->chunk_count; ++i) {
      auto sealed = ft::fetch_media_chunk(endpoint, token, *manifest, uint64_t(i), 1ms);
      ASSERT_TRUE(sealed) << sealed.error();
      auto plain = client_core::media_chunk::decrypt_secretstream_chunk(key, uint64_t(i), *sealed);
      ASSERT_TRUE(plain) << plain.error();
      rebuilt.append(plain->begin(), plain->end());
    }
    EXPECT_EQ(rebuilt, original);
  }
}

// A download that fails keeps a good file already at the target and leaves nothing else.
TEST_F(AttachmentDownload, FailuresLeaveTheTargetAsItWas) {
  const std::string original = pattern(1'100'000, 9); // two chunks
  // `server` alters the stored file, and an empty one leaves it alone. `error` is the beginning of
  // the expected message. `request_chunks` tells whether the failure comes after chunks were
  // requested or on the manifest alone.
  struct Case {
    std::string name;
    std::function<void(fake::StoredFile &)> server;
    SenderRecord sender;
    std::string error;
    bool request_chunks = true;
  };
  const auto size = static_cast<int64_t>(original.size());
  const std::string digest = fake::FileStore::sha256_hex(original);
  const std::vector<Case> cases = {
      {"sender size differs",
       {},
       {size + 1, std::nullopt, std::nullopt},
       "attachment manifest does not match the sender's record",
       false},
      {"sender compressed size differs",
       {},
       {std::nullopt, size - 1, std::nullopt},
       "attachment manifest does not match the sender's record",
       false},
      {"sender digest differs",
       {},
       {size, size, std::string(64, 'a')},
       "restored file hash mismatch"},
      {"manifest digest differs",
       [](fake::StoredFile &f) { f.sha256 = std::string(64, 'b'); },
       {},
       "restored file hash mismatch"},
      {"stream digest differs",
       [](fake::StoredFile &f) { f.compressed_sha256 = std::string(64, 'c'); },
       {},
       "downloaded file hash mismatch"},
      // The server drops the last chunk and shrinks its manifest to match, digests withheld: only
      // the sender's record still knows the size.
      {"trailing chunk dropped",
       [](fake::StoredFile &f) {
         const auto last = std::prev(f.chunks.end());
         f.encrypted_size_bytes -= int64_t(last->second.bytes.size());
         f.chunks.erase(last);
         f.chunk_count -= 1;
         // Needs the lowered chunk count. Sealing adds 60 bytes to a chunk: 1,100,120 less the
         // last chunk's 51,544 leaves 1,048,576, and less 60 for the one remaining chunk gives
         // 1,048,516, a manifest that agrees with itself.
         f.compressed_size_bytes = f.original_size_bytes =
             f.encrypted_size_bytes - 60 * f.chunk_count;
         f.sha256.reset();
         f.compressed_sha256.reset();
       },
       {size, size, std::nullopt},
       "attachment manifest does not match the sender's record",
       false},
      {"a byte of chunk 1 flipped, digest recomputed",
       [](fake::StoredFile &f) {
         f.chunks[1].bytes[100] ^= 1;
         // With the digest renewed the chunk passes its hash check, so it is decryption that must
         // notice the flipped byte. In the next case the digest stays old and the hash check fails
         // first.
         f.chunks[1].sha256 = fake::FileStore::sha256_hex(f.chunks[1].bytes);
       },
       {},
       "decryption failed"},
      {"a byte of chunk 0 flipped",
       [](fake::StoredFile &f) { f.chunks[0].bytes[70] ^= 1; },
       {},
       "downloaded chunk hash mismatch"},
      {"chunks 0 and 1 swapped",
       [](fake::StoredFile &f) { std::swap(f.chunks[0], f.chunks[1]); },
       {},
       "decryption failed"},
      {"manifest claims a smaller stream",
       [](fake::StoredFile &f) {
         // The manifest now promises 1,099,996 bytes. After chunk 0 that leaves 51,480, but chunk
         // 1 opens to 51,484.
         f.compressed_size_bytes -= 4;
         f.original_size_bytes -= 4;
       },
       {},
       "downloaded attachment exceeds its manifest"},
      {"manifest claims another compression",
       [](fake::StoredFile &f) { f.compression = "zstd"; },
       {},
       "could not decompress attachment: "},
  };
  for (const Case &c : cases) {
    // A new upload for each case, so one case's edit cannot reach the next.
    const std::string storage_key = stored(original);
    // Calling an empty std::function throws, so cases without a server edit skip this.
    if (c.server) store.edit(storage_key, c.server);
    std::ofstream(target, std::ios::binary) << "the good copy";
    const size_t before = api.request_count();
    auto done = download_attachment(endpoint, token, storage_key, key, target, c.sender);
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.name << ": " << done.error();
    EXPECT_EQ(read_all(target), "the good copy") << c.name;
    expect_no_temporaries();
    // A difference of one means only the manifest was read.
    EXPECT_EQ(api.request_count() - before > 1, c.request_chunks) << c.name;
  }
}

TEST_F(AttachmentDownload, AnotherKeyOrAnUnsafeManifestGetsNothingWritten) {
  const std::string storage_key = stored(pattern(4'000));
  auto wrong = download_attachment(endpoint, token, storage_key, random_key(), target);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "decryption failed");
  EXPECT_FALSE(fs::exists(target));
  expect_no_temporaries();

  // The count alone must stop the download: the manifest is the single request, and no chunk is
  // asked for.
  store.edit(storage_key, [](fake::StoredFile &f) { f.chunk_count = 20'001; });
  const size_t before = api.request_count();
  auto unsafe = download_attachment(endpoint, token, storage_key, key, target);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), "attachment manifest contains unsafe limits or unsupported formats");
  EXPECT_EQ(api.request_count() - before, 1u);
}

TEST_F(AttachmentDownload, ZstdStreamThatDecodesLongerIsRefused) {
  // A stream sealed as it was sent, but the declared original one byte short.
  const std::string original = pattern(70'000, 5);
  const std::string storage_key = stored(original, "zstd");
  // With the original's digest removed and no sender record passed, the length is what gives the
  // stream away: it decodes to 70,000 bytes against a declared 69,999.
  store.edit(storage_key, [](fake::StoredFile &f) {
    f.original_size_bytes -= 1;
    f.sha256.reset();
  });
  auto done = download_attachment(endpoint, token, storage_key, key, target);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "decompressed attachment size does not match its manifest");
  EXPECT_FALSE(fs::exists(target));
  expect_no_temporaries();
}

// The target name must end up as a regular file with the download in it. Writing through the link
// would have changed the file outside the folder.
TEST_F(AttachmentDownload, ALinkAtTheTargetIsReplacedNotFollowed) {
  const fs::path outside = velmora::testing::test_folder() / "outside.txt";
  std::ofstream(outside) << "keep me";
  fs::create_symlink(outside, target);
  const std::string original = pattern(3'000);
  ASSERT_TRUE(download_attachment(endpoint, token, stored(original), key, target));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_all(target), original);
  EXPECT_EQ(read_all(outside), "keep me");
}

} // namespace
