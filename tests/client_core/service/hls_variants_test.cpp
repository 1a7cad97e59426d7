/*
 * Checks two ways through HLS renditions: an encoded folder is sealed chunk by chunk and uploaded
 * as a variant of a stored file, and listed variants are turned into playable sources, with
 * encrypted ones decrypted into a local cache. Two table tests cover the playlist text functions
 * on their own; the rest share a fixture holding a fake API, its file and variant stores, one chat
 * key and a scratch folder. A test either uploads a rendition through the real code or seeds one
 * in the fake store, then asks for playback sources. Results are judged by cached files, request
 * counts, and text on standard error.
 */
#include "client_core/service/hls_variants.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "client_core/storage/attachment_files.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/media_variant_store.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace ft = client_core::protocol::file_transfer;
namespace mv = client_core::protocol::media_variants;
namespace fake = velmora::testing::fake_api;
using client_core::protocol::server_endpoint::ServerEndpoint;
using namespace client_core::service::hls_variants;

// Sent with each upload and listing; a plain variant hands it on to the player as "Bearer
// variant-token".
constexpr std::string_view variant_token = "variant-token";

// The key is 32 random bytes in base64 text, the form in which the chunk functions and both
// service calls take it here.
std::string random_variant_key() {
  std::array<uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  return client_core::crypto::base64_encode(bytes);
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_variant_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Missing parent folders are made first and an existing file is truncated, so writing "" leaves an
// empty file. The temporary stream closes at the end of the statement, so the bytes can be read
// back at once.
void write(const fs::path &path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// `number` is the chunk's position, and opening it uses the same one. Numbering starts at 0 for
// the playlist and again at 0 for the segments, so the playlist and the init segment are both
// chunk 0.
std::string sealed(std::string_view key, uint64_t number, std::string_view plain) {
  auto chunk = client_core::media_chunk::encrypt_secretstream_chunk(
      key, number, client_core::crypto::bytes_of(plain));
  EXPECT_TRUE(chunk);
  return {chunk->begin(), chunk->end()};
}

// What ffmpeg writes for one rung.
const std::string playlist_text = "#EXTM3U\r\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n"
                                  "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                                  "#EXTINF:4.000000,\nsegment_00000.m4s\n#EXTINF:1.5,\n"
                                  "segment_00001.m4s\n#EXT-X-ENDLIST\n";
// The same as the cache keeps it.
const std::string cached_text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n"
                                "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                                "#EXTINF:4.000000,\nsegment_00000.m4s\n#EXTINF:1.5,\n"
                                "segment_00001.m4s\n#EXT-X-ENDLIST\n";
// The order is part of the data: it follows the names in the playlist, and the index of an entry
// is the chunk number it is sealed under. Tests also pick entry 1 by index as the large segment.
const std::vector<std::pair<std::string, std::string>> segment_files = {
    {"init.mp4", "init bytes"},
    {"segment_00000.m4s", std::string(70'000, 's')},
    {"segment_00001.m4s", "last"}};

// Each playlist yields its media names in reading order, or one error for the whole text. A good
// name before a bad one does not save the list: "ok.m4s" followed by ".." gives the error and no
// names.
TEST(PlaylistMediaNames, OnlyPlainNamesPass) {
  struct Case {
    std::string playlist;
    std::vector<std::string> names;
    std::string error; // empty: reads
  };
  const std::string unsafe = "HLS segment name is unsafe";
  const std::string invalid = "HLS segment name is invalid";
  const std::string unsupported = "HLS segment URI is not supported";
  // The refusals differ by what is left after the path is cut. "dir/.." leaves "..", which is no
  // name at all, so it is invalid; "dir/seg.." leaves "seg..", a name containing two dots, so it
  // is unsafe. A map tag without a URI adds no name, while an empty URI is an error. The NUL case
  // passes its length of 8 because a plain literal would end at the NUL byte.
  const std::vector<Case> cases = {
      {playlist_text, {"init.mp4", "segment_00000.m4s", "segment_00001.m4s"}, ""},
      {"#EXT-X-MAP:BYTERANGE=\"10@0\"\n  a.b.m4s  \n\n#x\n", {"a.b.m4s"}, ""},
      {"", {}, ""},
      // Only the last component of a path is kept.
      {"../escape.m4s\n", {"escape.m4s"}, ""},
      {"dir/seg.m4s\n", {"seg.m4s"}, ""},
      {"/etc/passwd\n", {"passwd"}, ""},
      {"dir/seg.m4s/\n./x.m4s\ndir/./y.m4s\n", {"seg.m4s", "x.m4s", "y.m4s"}, ""},
      {"#EXT-X-MAP:URI=\"../init.mp4\"\n", {"init.mp4"}, ""},
      {"ok.m4s\n../late.m4s\n", {"ok.m4s", "late.m4s"}, ""},
      {"a..b.m4s\n", {}, unsafe},
      {"dir/seg..\n", {}, unsafe},
      {"a\\b.m4s\n", {}, unsafe},
      {std::string("a\0b.m4s\n", 8), {}, unsafe},
      {"..\n", {}, invalid},
      {".\n", {}, invalid},
      {"/\n", {}, invalid},
      {"dir/..\n", {}, invalid},
      {"#EXT-X-MAP:URI=\"\"\n", {}, invalid},
      {"#EXT-X-MAP:URI=\" \"\n", {}, unsafe},
      {"seg\xff.m4s\n", {}, invalid},
      {"#EXT-X-MAP:URI=\"init.mp4\n", {}, "HLS init segment URI is invalid"},
      {"https://cdn.example/seg.m4s\n", {}, unsupported},
      {"seg.m4s?x=1\n", {}, unsupported},
      {"ok.m4s\n..\n", {}, invalid},
  };
  for (const Case &c : cases) {
    auto names = playlist_media_names(c.playlist);
    // An empty expected error marks a case that has to succeed, even when its list of names is
    // empty, as for the empty playlist.
    if (c.error.empty()) {
      ASSERT_TRUE(names) << c.playlist << ": " << names.error();
      EXPECT_EQ(*names, c.names);
    } else {
      ASSERT_FALSE(names) << c.playlist;
      EXPECT_EQ(names.error(), c.error) << c.playlist;
    }
  }
}

// The cached playlist is rebuilt from what was understood rather than copied. Names go through the
// same reduction and refusals as above, so the text on disk refers to files beside it.
TEST(CachedPlaylistText, OnlyKnownTagsAndCheckedNamesAreWritten) {
  struct Case {
    std::string playlist;
    std::string cached; // empty with an error
    std::string error;
  };
  const std::string tag_refused = "HLS playlist tag is not supported";
  // Tags fall into three groups. Known ones are written again, with the map tag cut down to its
  // URI, so BYTERANGE disappears. A date tag and a comment are dropped without an error. Key and
  // media tags, which point to further resources, refuse the whole playlist. Line ends become a
  // single newline, and spaces around a name are removed.
  const std::vector<Case> cases = {
      {playlist_text, cached_text, ""},
      {"#EXTM3U\n#EXT-X-MAP:BYTERANGE=\"5@0\",URI=\"init.mp4\"\n#EXT-X-PROGRAM-DATE-TIME:x\n"
       "# a comment\n#EXTINF:2,\n  seg.m4s  \r\n",
       "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\nseg.m4s\n", ""},
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k\"\nseg.m4s\n", "",
       tag_refused},
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"audio.m3u8\"\nseg.m4s\n", "", tag_refused},
      {"#EXTM3U\n/var/media/seg.m4s\n", "#EXTM3U\nseg.m4s\n", ""},
      {"#EXTM3U\nmedia/a..b.m4s\n", "", "HLS segment name is unsafe"},
      {"#EXTM3U\nhttps://cdn.example/seg.m4s\n", "", "HLS segment URI is not supported"},
  };
  for (const Case &c : cases) {
    auto cached = cached_playlist_text(c.playlist);
    if (c.error.empty()) {
      ASSERT_TRUE(cached) << c.playlist << ": " << cached.error();
      EXPECT_EQ(*cached, c.cached);
    } else {
      ASSERT_FALSE(cached) << c.playlist;
      EXPECT_EQ(cached.error(), c.error);
    }
  }
  // Labels are trimmed, and one that is blank after trimming gets a name that can be shown.
  EXPECT_EQ(media_variant_label("  "), "Auto");
  EXPECT_EQ(media_variant_label(" 720p "), "720p");
}

// Fixture with a rendition on disk, an empty cache root, a file that has to stay untouched and a
// one-chunk package to upload. Google Test builds a new fixture for each test, so the key and the
// server's state are not shared between tests.
class Variants : public ::testing::Test {
protected:
  void SetUp() override {
    rung = velmora::testing::test_folder() / "work" / "720p" / "clear";
    write(rung / "playlist.m3u8", playlist_text);
    for (const auto &[name, bytes] : segment_files)
      write(rung / name, bytes);
    cache_root = velmora::testing::test_folder() / "files";
    fs::create_directories(cache_root);
    // Lies beside the cache root, not in it. It serves as the video source and as the target of a
    // planted link, and its text shows whether anything wrote through.
    outside = velmora::testing::test_folder() / "outside.txt";
    write(outside, "keep me");
    const fs::path chunk = velmora::testing::test_folder() / "chunk-0";
    // The package describes the 9 plain bytes of "the video", the same before and after
    // compression, while its chunk entry carries the size and hash of the sealed bytes that are in
    // the file.
    const std::string bytes = sealed(key, 0, "the video");
    write(chunk, bytes);
    package.original_size_bytes = package.compressed_size_bytes = 9;
    package.sha256 = package.compressed_sha256 = fake::FileStore::sha256_hex("the video");
    package.chunks.push_back({chunk, int64_t(bytes.size()), fake::FileStore::sha256_hex(bytes)});
  }

  // Keeps the two uploads apart, so a test can see the file succeed while its variant fails.
  struct Uploaded {
    std::string storage_key;
    std::expected<void, std::string> variant;
    fs::path workspace; // the work folder the encoder was given
  };

  // Uploads the file, then (when given) the rendition as its variant, made by an encoder that
  // copies `variant`'s folder into the work folder it is handed.
  Uploaded upload(const std::optional<EncodedVariant> &variant) {
    auto key_of_file = ft::upload_package(endpoint, variant_token,
                                          {"clip.mp4", "video/mp4", std::nullopt}, package);
    EXPECT_TRUE(key_of_file) << key_of_file.error();
    Uploaded out{key_of_file.value_or(""), {}, {}};
    // Without a rendition the result keeps its defaults: `variant` counts as a success and
    // `workspace` is empty.
    if (!variant) return out;
    // `outside` stands for the video: it only has to exist, since the encoder here copies a ready
    // folder and does not read it.
    out.variant = upload_variant(endpoint, variant_token, out.storage_key, outside, key,
                                 [&](const fs::path &source, const fs::path &workspace)
                                     -> std::expected<EncodedVariant, std::string> {
                                   EXPECT_EQ(source, outside);
                                   // Noted before any copying, so a test can check that the folder
                                   // is gone whatever happens afterwards.
                                   out.workspace = workspace;
                                   const fs::path copy = workspace / variant->label / "clear";
                                   fs::create_directories(copy);
                                   fs::copy(variant->folder, copy, fs::copy_options::recursive);
                                   // The folder handed back lies inside the work folder, so the
                                   // upload has to read it before the work folder is removed.
                                   return EncodedVariant{variant->label, copy};
                                 });
    return out;
  }

  // Repeats the cache layout: a folder name derived from the storage key, then the label. The
  // label is used as given, so pass it already trimmed.
  fs::path variant_folder(std::string_view storage_key, std::string_view label) const {
    return cache_root / "media-hls" /
           client_core::storage::attachment_files::variant_folder_name(storage_key) / label;
  }

  // Seeds an encrypted variant whose playlist is `text`, with the files it should name.
  void seed(const std::string &file_id, const std::string &label, std::string_view text,
            const std::vector<std::pair<std::string, std::string>> &files) {
    // Scheme and key reference are the values a real upload leaves in the store, so seeded and
    // uploaded variants take the same way through playback.
    fake::StoredMediaVariant v;
    v.variant = label;
    v.encryption = std::string(mv::encrypted_scheme);
    v.media_key_ref = "chat-key:v1";
    v.playlist = sealed(key, 0, text);
    // The text and the files are not compared, so a test can store a segment under another name
    // than the playlist gives. The order of `files` still matters, because the index is the chunk
    // number.
    for (size_t k = 0; k < files.size(); ++k)
      v.segments.push_back({files[k].first, sealed(key, k, files[k].second)});
    variants.put(file_id, std::move(v));
  }

  // Declared before the stores and the endpoint, which are initialised from it; members are built
  // in this order and destroyed in reverse, so the API outlives both stores.
  fake::FakeApi api;
  fake::FileStore files{api};
  fake::MediaVariantStore variants{api};
  const ServerEndpoint endpoint{api.base_url(), ""};
  const std::string key = random_variant_key();
  ft::UploadPackage package;
  fs::path rung, cache_root, outside;
};

// The full round trip: upload, inspect what the server holds, play, then play again from the
// cache.
TEST_F(Variants, UploadedVariantPlaysFromTheCache) {
  auto uploaded = upload(EncodedVariant{"720p", rung});
  ASSERT_TRUE(uploaded.variant) << uploaded.variant.error();
  EXPECT_FALSE(uploaded.workspace.empty());
  EXPECT_TRUE(uploaded.workspace.filename().string().starts_with("orvane-hls-"));
  // The work folder goes away after a success too, so nothing may refer to it once the call
  // returns.
  EXPECT_FALSE(fs::exists(uploaded.workspace));
  EXPECT_TRUE(files.file(uploaded.storage_key)->completed);
  const auto held = variants.variants(uploaded.storage_key);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].encryption, mv::encrypted_scheme);
  EXPECT_EQ(held[0].media_key_ref, "chat-key:v1");
  ASSERT_EQ(held[0].segments.size(), 3u);
  // Sealed under the chat key, the playlist as chunk 0 and the k-th name as chunk k.
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(held[0].segments[k].name, segment_files[k].first);
    const auto &bytes = held[0].segments[k].bytes;
    auto plain = client_core::media_chunk::decrypt_secretstream_chunk(
        key, k, client_core::crypto::bytes_of(bytes));
    ASSERT_TRUE(plain) << k;
    EXPECT_EQ(std::string(plain->begin(), plain->end()), segment_files[k].second);
  }

  auto sources = playback_sources(endpoint, variant_token, cache_root, uploaded.storage_key, key);
  ASSERT_TRUE(sources) << sources.error();
  ASSERT_EQ(sources->size(), 1u);
  const fs::path folder = variant_folder(uploaded.storage_key, "720p");
  EXPECT_EQ((*sources)[0].label, "720p");
  // A decrypted variant plays from a local path, which is why it carries no authorization.
  EXPECT_EQ((*sources)[0].location, (folder / "playlist.m3u8").string());
  EXPECT_FALSE((*sources)[0].authorization);
  // The uploaded playlist has a carriage return after its first line and the cached one does not,
  // so this also shows that the text was rewritten.
  EXPECT_EQ(read_variant_file(folder / "playlist.m3u8"), cached_text);
  for (const auto &[name, bytes] : segment_files)
    EXPECT_EQ(read_variant_file(folder / name), bytes) << name;

  // A whole cached copy is used as it is: only the list is asked for.
  const size_t before = api.request_count();
  auto again = playback_sources(endpoint, variant_token, cache_root, uploaded.storage_key, key);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1u);
  EXPECT_EQ(api.request_count() - before, 1u);
}

// Four failures in turn: the server refuses, a segment cannot be read, the encoder fails, and the
// source is missing. Each has its own error text, and none leaves a variant behind.
TEST_F(Variants, AVariantThatCannotBeSentIsTheErrorAndItsWorkFolderIsGone) {
  variants.fail_next_upload(fake::Reply::json(503, R"({"error":"variant storage is busy"})"));
  auto busy = upload(EncodedVariant{"720p", rung});
  ASSERT_FALSE(busy.variant);
  // The text comes from the "error" field of the server's JSON reply, not from the status code.
  EXPECT_EQ(busy.variant.error(), "variant storage is busy");
  // The file itself was completed before its variant was tried, and the failed variant does not
  // undo it.
  EXPECT_TRUE(files.file(busy.storage_key)->completed);
  EXPECT_TRUE(variants.variants(busy.storage_key).empty());
  EXPECT_FALSE(fs::exists(busy.workspace));

  // A rendition that cannot be read is no upload at all.
  fs::remove(rung / "segment_00001.m4s");
  const size_t uploads = variants.upload_count();
  auto unreadable = upload(EncodedVariant{"720p", rung});
  ASSERT_FALSE(unreadable.variant);
  EXPECT_TRUE(unreadable.variant.error().starts_with("could not read HLS segment: "))
      << unreadable.variant.error();
  EXPECT_EQ(variants.variants(unreadable.storage_key).size(), 0u);
  // The init segment and the first media segment were still readable, so an unchanged count shows
  // that the whole rendition is read before anything is sent.
  EXPECT_EQ(variants.upload_count(), uploads);
  EXPECT_FALSE(fs::exists(unreadable.workspace));

  // An encoder that fails, and a source that is not there.
  fs::path given;
  auto refused =
      upload_variant(endpoint, variant_token, busy.storage_key, outside, key,
                     [&](const fs::path &,
                         const fs::path &workspace) -> std::expected<EncodedVariant, std::string> {
                       given = workspace;
                       // Leaves a file behind so that the removal has to cope with a folder that
                       // is not empty.
                       std::ofstream(workspace / "partial.m4s") << "half";
                       return std::unexpected(std::string("encoder broke"));
                     });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "encoder broke");
  EXPECT_FALSE(given.empty());
  EXPECT_FALSE(fs::exists(given));
  // Shows that the source is looked for before the encoder is started.
  bool called = false;
  auto missing = upload_variant(
      endpoint, variant_token, busy.storage_key, velmora::testing::test_folder() / "gone.mp4", key,
      [&](const fs::path &, const fs::path &) -> std::expected<EncodedVariant, std::string> {
        called = true;
        return std::unexpected(std::string("unreachable"));
      });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "video source was not found for HLS preparation");
  EXPECT_FALSE(called);
  EXPECT_EQ(variants.upload_count(), uploads);
}

// A refused name drops its own variant and is reported on standard error, while the call as a
// whole still succeeds with the others.
TEST_F(Variants, UnsafePlaylistNamesWriteNothing) {
  struct Refused {
    std::string name;
    std::string error;
  };
  const std::string unsafe = "HLS segment name is unsafe";
  const std::vector<Refused> refused = {{"..", "HLS segment name is invalid"},
                                        {"seg/..", "HLS segment name is invalid"},
                                        {"a..b.m4s", unsafe},
                                        {"a\\b.m4s", unsafe},
                                        {std::string("n\0ul", 4), unsafe}};
  for (const Refused &c : refused) {
    const std::string file_id = "file-evil";
    // The file id is the same in each round, so the variants of the round before are cleared
    // first.
    variants.edit(file_id, [](auto &held) { held.clear(); });
    // The valid init segment comes first on purpose: if names were checked one at a time while
    // downloading, it would already have been requested and written when the bad name turned up.
    seed(file_id, "720p", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n" + c.name + "\n",
         {{"init.mp4", "init"}, {c.name, "overwrite"}});
    seed(file_id, "480p", "#EXTM3U\nok.m4s\n", {{"ok.m4s", "fine"}});

    // Capturing ends before the first assertion, because an ASSERT that fails leaves the test at
    // once.
    testing::internal::CaptureStderr();
    auto sources = playback_sources(endpoint, variant_token, cache_root, file_id, key);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sources) << sources.error();
    // Only the broken variant is left out.
    ASSERT_EQ(sources->size(), 1u) << c.name;
    EXPECT_EQ((*sources)[0].label, "480p");
    EXPECT_NE(diagnostics.find("media variant 720p is unavailable for file-evil: " + c.error),
              std::string::npos)
        << diagnostics;
    // No segment request was made for the refused playlist, and nothing is in its folder.
    for (const auto &request : api.requests())
      EXPECT_FALSE(request.path.starts_with("/messenger/files/file-evil/media/720p/") &&
                   !request.path.ends_with("/playlist"))
          << request.path;
    const fs::path folder = variant_folder(file_id, "720p");
    // Either outcome is accepted: the folder was not created, or it was created and left empty.
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << c.name;
  }
  EXPECT_EQ(read_variant_file(outside), "keep me");
}

// Names with folders in them are usable once cut down, and the request, the cached file and the
// rewritten playlist line all use the cut name. For "a/b.m4s" that is "b.m4s" in all three.
TEST_F(Variants, PlaylistPathsAreReducedToTheirLastComponent) {
  struct Reduced {
    std::string name;
    std::string component;
  };
  const std::vector<Reduced> reduced = {
      {"../escape.m4s", "escape.m4s"}, {"a/b.m4s", "b.m4s"}, {"/tmp/abs.m4s", "abs.m4s"}};
  for (const Reduced &c : reduced) {
    const std::string file_id = "file-paths";
    variants.edit(file_id, [](auto &held) { held.clear(); });
    // The server holds the segment under the name the uploader kept: the last component.
    seed(file_id, "720p", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n" + c.name + "\n",
         {{"init.mp4", "init"}, {c.component, "segment"}});
    auto sources = playback_sources(endpoint, variant_token, cache_root, file_id, key);
    ASSERT_TRUE(sources) << sources.error();
    ASSERT_EQ(sources->size(), 1u) << c.name;
    const fs::path folder = variant_folder(file_id, "720p");
    EXPECT_EQ(read_variant_file(folder / c.component), "segment") << c.name;
    EXPECT_EQ(read_variant_file(folder / "playlist.m3u8"),
              "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n" + c.component + "\n");
    EXPECT_FALSE(fs::exists(cache_root / "media-hls" / c.component)) << c.name;
    // Joined uncut, "../escape.m4s" would land here, one level above the variant's own folder.
    EXPECT_FALSE(fs::exists(folder.parent_path() / c.component)) << c.name;
    // File id and label repeat, so a copy left from the last round would still lie in the folder
    // that the next name is to be fetched into.
    fs::remove_all(folder);
  }
  // Joining an absolute path to a folder with `/` discards the folder, so an uncut "/tmp/abs.m4s"
  // would have been written right there.
  EXPECT_FALSE(fs::exists("/tmp/abs.m4s"));
  EXPECT_EQ(read_variant_file(outside), "keep me");
}

TEST_F(Variants, LinksPlantedInTheCacheAreNeverFollowed) {
  const std::string file_id = "file-links";
  seed(file_id, "720p", playlist_text, segment_files);
  const fs::path folder = variant_folder(file_id, "720p");
  fs::create_directories(folder);
  // The link sits where the first segment is to be written; opening that path for writing would
  // overwrite `outside`.
  fs::create_symlink(outside, folder / "init.mp4");
  auto first = playback_sources(endpoint, variant_token, cache_root, file_id, key);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  // `is_symlink` looks at the entry itself and not at its target, so this shows that the link was
  // replaced by a regular copy.
  EXPECT_FALSE(fs::is_symlink(folder / "init.mp4"));
  EXPECT_EQ(read_variant_file(folder / "init.mp4"), "init bytes");
  EXPECT_EQ(read_variant_file(folder / "segment_00000.m4s"), segment_files[1].second);

  // A link in place of the variant folder is replaced by a real folder.
  const fs::path elsewhere = velmora::testing::test_folder() / "elsewhere";
  fs::create_directories(elsewhere);
  // The real folder has to go first, since a link cannot be created over an existing entry.
  fs::remove_all(folder);
  fs::create_directory_symlink(elsewhere, folder);
  auto second = playback_sources(endpoint, variant_token, cache_root, file_id, key);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->size(), 1u);
  EXPECT_FALSE(fs::is_symlink(folder));
  // Nothing was written through the folder link before it was replaced.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(read_variant_file(outside), "keep me");
}

// Mixes four variants under one file: a plain one, one with a blank label, a good encrypted one
// and a damaged one. Which of them become sources depends on the key.
TEST_F(Variants, SourcesForPlainAndUnusableVariants) {
  const std::string file_id = "file-mixed";
  fake::StoredMediaVariant plain;
  plain.variant = " 1080p ";
  plain.encryption = "";
  plain.playlist_url = "/streams/file-mixed/1080p.m3u8";
  variants.put(file_id, plain);
  fake::StoredMediaVariant blank = plain;
  // A blank label leaves the variant out of the sources, although the label function alone would
  // turn it into "Auto".
  blank.variant = "  ";
  variants.put(file_id, blank);
  seed(file_id, "720p", playlist_text, segment_files);
  seed(file_id, "480p", playlist_text, segment_files);
  // Relies on 480p having been stored last. The replaced playlist is not a sealed chunk, so it
  // cannot be opened with the key.
  variants.edit(file_id, [](auto &held) { held.back().playlist = "tampered"; });

  // Without the chat key, encrypted variants are left out silently.
  auto without_key = playback_sources(endpoint, variant_token, cache_root, file_id, std::nullopt);
  ASSERT_TRUE(without_key) << without_key.error();
  ASSERT_EQ(without_key->size(), 1u);
  EXPECT_EQ((*without_key)[0].label, "1080p");
  // A plain variant is not cached: its relative address is joined to the server's base URL, and
  // the player needs the token to fetch it.
  EXPECT_EQ((*without_key)[0].location, api.base_url() + "/streams/file-mixed/1080p.m3u8");
  EXPECT_EQ((*without_key)[0].authorization, "Bearer variant-token");

  testing::internal::CaptureStderr();
  auto with_key = playback_sources(endpoint, variant_token, cache_root, file_id, key);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(with_key) << with_key.error();
  // 1080p and 720p remain, in the order in which they were stored.
  ASSERT_EQ(with_key->size(), 2u);
  EXPECT_EQ((*with_key)[1].label, "720p");
  EXPECT_NE(diagnostics.find("media variant 480p is unavailable for file-mixed: "),
            std::string::npos)
      << diagnostics;

  // An empty list with the server's reason says so once on standard error.
  variants.set_list_status("processing", "no variants yet");
  testing::internal::CaptureStderr();
  auto none = playback_sources(endpoint, variant_token, cache_root, "file-none", key);
  // Compared as a whole rather than searched, so a second line or a repeat would fail. The call
  // still succeeds, with an empty list.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "media variants are unavailable for file-none: no variants yet (processing)\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The cached playlist marks a copy as complete. If it is there but a segment is missing or empty,
// the copy is fetched anew; if it is missing, the segments already present are kept. Request
// counts tell the two apart, 5 against 2.
TEST_F(Variants, CachedCopyThatNoLongerFitsIsFetchedAgain) {
  const std::string file_id = "file-recount";
  seed(file_id, "720p", playlist_text, segment_files);
  // Fills the cache, so that each later step damages a complete copy.
  ASSERT_TRUE(playback_sources(endpoint, variant_token, cache_root, file_id, key));
  const fs::path folder = variant_folder(file_id, "720p");

  // A segment lost from a whole copy: the variant starts over.
  fs::remove(folder / "segment_00001.m4s");
  size_t before = api.request_count();
  ASSERT_TRUE(playback_sources(endpoint, variant_token, cache_root, file_id, key));
  EXPECT_EQ(api.request_count() - before, 5u); // list, playlist, three segments
  EXPECT_EQ(read_variant_file(folder / "segment_00001.m4s"), "last");

  // A segment left empty: the whole variant again.
  write(folder / "segment_00000.m4s", "");
  before = api.request_count();
  ASSERT_TRUE(playback_sources(endpoint, variant_token, cache_root, file_id, key));
  EXPECT_EQ(api.request_count() - before, 5u);
  EXPECT_EQ(read_variant_file(folder / "segment_00000.m4s"), segment_files[1].second);

  // A playlist tag that names another file refuses the variant; nothing is cached for it.
  seed("file-keyed", "720p",
       "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k\"\nseg.m4s\n",
       {{"seg.m4s", "bytes"}});
  testing::internal::CaptureStderr();
  auto keyed = playback_sources(endpoint, variant_token, cache_root, "file-keyed", key);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("HLS playlist tag is not supported"),
            std::string::npos);
  ASSERT_TRUE(keyed);
  EXPECT_TRUE(keyed->empty());
  // The refusal comes before the playlist is written, so no later call can take this folder for a
  // complete copy.
  EXPECT_FALSE(fs::exists(variant_folder("file-keyed", "720p") / "playlist.m3u8"));

  // An interrupted download (segments, no playlist) keeps what it has.
  fs::remove(folder / "playlist.m3u8");
  before = api.request_count();
  ASSERT_TRUE(playback_sources(endpoint, variant_token, cache_root, file_id, key));
  // No segment is requested again: all three are still in the folder, and fetching the playlist
  // completes the copy.
  EXPECT_EQ(api.request_count() - before, 2u); // list, playlist
  EXPECT_EQ(read_variant_file(folder / "playlist.m3u8"), cached_text);
}

} // namespace
