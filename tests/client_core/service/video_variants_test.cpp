/*
 * Checks how a video becomes an encrypted HLS variant on the server: which size is chosen, how
 * ffmpeg is found and run, and what is uploaded afterwards. The first tests take the choice of
 * size and program alone. The fixture then uploads a small sealed file, whose storage key every
 * variant is attached to, and its send() encodes a clip in a work folder and uploads the result.
 * Real ffmpeg runs prove that the output can be opened and played, while scripts in its place pin
 * down the exact arguments and the failures. The work folders are made under TMPDIR, so each
 * encoding test points that at the fixture's empty folder before sending.
 */
#include "client_core/service/video_variants.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include "client_core/child_process.hpp"
#include "client_core/crypto.hpp"
#include "client_core/media_chunk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/media_variant_store.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace ft = client_core::protocol::file_transfer;
namespace mv = client_core::protocol::media_variants;
namespace fake = velmora::testing::fake_api;
namespace hls = client_core::service::hls_variants;
using client_core::protocol::server_endpoint::ServerEndpoint;
using client_core::service::VideoSendQuality;
using namespace client_core::service::video_variants;

// The file upload in the fixture and the variant uploads in the tests use the same token.
constexpr std::string_view token = "variant-token";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, which then shows
// up as a difference in the comparison.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_script(const fs::path &path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is closed at the end of this statement. That matters
  // because Linux refuses to run a program that is still open for writing. The permissions below
  // then add the execute bit the script needs.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// A clip made by ffmpeg's own test sources.
fs::path make_clip(const std::string &name, const std::vector<std::string> &inputs) {
  // The caller's arguments go between the fixed flags and the output path, so they can hold
  // encoder options as well as inputs. The -y flag lets the same clip be made again under its
  // name.
  const fs::path clip = velmora::testing::test_folder() / "clips" / name;
  fs::create_directories(clip.parent_path());
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  argv.push_back(clip.string());
  auto ran = client_core::child_process::run_captured(argv, {}, 0, 4096);
  // Two ways to fail: the program did not start, or it ran and ended with an error; each has its
  // own text.
  EXPECT_TRUE(ran && ran->exit.success()) << (ran ? ran->error : ran.error());
  return clip;
}

// The pixel format is yuv444p because the heights include 481, and libx264 does not take an odd
// height with yuv420p.
fs::path clip_of_height(int height) {
  return make_clip("h" + std::to_string(height) + ".mp4",
                   {"-f", "lavfi", "-i",
                    "testsrc=size=64x" + std::to_string(height) + ":duration=0.2", "-pix_fmt",
                    "yuv444p", "-c:v", "libx264", "-preset", "ultrafast"});
}

// Splits at line feeds and keeps empty lines in the middle, but a final line feed adds no empty
// line: "a\nb" and "a\nb\n" both give two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Without a further line feed, end is npos and the length is far too large; substr cuts it at
    // the end of the text.
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Makes 32 random bytes and returns them as base64, the text form in which the chunk functions
// take a key.
std::string random_key() {
  std::array<uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  return client_core::crypto::base64_encode(bytes);
}

// Gives nothing when the chunk does not open under this key and number. The tests use that both
// ways: the right number has to open a file and its neighbours must not.
std::optional<std::string> opened(std::string_view key, uint64_t number, std::string_view sealed) {
  auto plain = client_core::media_chunk::decrypt_secretstream_chunk(
      key, number, client_core::crypto::bytes_of(sealed));
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

TEST(VideoVariants, RungsOfTheQualities) {
  struct Case {
    VideoSendQuality quality;
    std::optional<int> height; // of a real clip; none: no ffprobe to ask
    std::string_view label;
  };
  // In the range the lowest rung that reaches the clip's height is taken: 481 is above 480, so it
  // goes to 720p, while 360 still gets the lowest, 480p. An unknown height gets 1080p. The cast
  // value 9 behaves like the range, and the fixed qualities ignore the height.
  const std::vector<Case> cases{
      {VideoSendQuality::Range480To1080, 1080, "1080p"},
      {VideoSendQuality::Range480To1080, 720, "720p"},
      {VideoSendQuality::Range480To1080, 481, "720p"},
      {VideoSendQuality::Range480To1080, 480, "480p"},
      {VideoSendQuality::Range480To1080, 360, "480p"},
      {VideoSendQuality::Range480To1080, std::nullopt, "1080p"},
      {static_cast<VideoSendQuality>(9), 360, "480p"},
      {VideoSendQuality::P1080, 360, "1080p"},
      {VideoSendQuality::P1440, 360, "1440p"},
  };
  // An empty folder that serves twice: as the place where ffmpeg is said to be, and as the whole
  // PATH.
  const fs::path lonely = velmora::testing::test_folder() / "lonely";
  fs::create_directories(lonely);
  for (const Case &c : cases) {
    std::optional<uint32_t> height;
    if (c.height) {
      height = probe_height(ffprobe_beside("/usr/bin/ffmpeg"), clip_of_height(*c.height));
      // Checks the probing on its own first, so a wrong label below points to the choice of rung.
      ASSERT_EQ(height, static_cast<uint32_t>(*c.height));
    } else {
      // ffmpeg in a folder without ffprobe, and no ffprobe on the PATH either.
      const fs::path clip = clip_of_height(720);
      // The clip has to be made before this line, since make_clip itself finds ffmpeg through the
      // PATH.
      velmora::testing::ScopedEnv path("PATH", lonely.string());
      const std::string ffprobe = ffprobe_beside((lonely / "ffmpeg").string());
      // With no ffprobe next to ffmpeg the bare name is returned, to be looked up on the PATH.
      // There it is missing too, so the probe gives no height.
      EXPECT_EQ(ffprobe, "ffprobe");
      height = probe_height(ffprobe, clip);
      EXPECT_FALSE(height);
    }
    EXPECT_EQ(rung_for(c.quality, height).label, c.label) << static_cast<int>(c.quality);
  }
}

TEST(VideoVariants, TheFfmpegToRun) {
  {
    // The blanks and the tab around the path are trimmed. The program itself does not have to
    // exist for its path to be returned.
    velmora::testing::ScopedEnv set(ffmpeg_path_variable.data(), "  /no/such/dir/ffmpeg \t");
    EXPECT_EQ(ffmpeg_executable(), "/no/such/dir/ffmpeg");
    EXPECT_EQ(ffprobe_beside(ffmpeg_executable()), "ffprobe");
  }
  // An empty or blank value counts as not set, so the plain name is used.
  for (const char *blank : {"", "   "}) {
    velmora::testing::ScopedEnv set(ffmpeg_path_variable.data(), blank);
    EXPECT_EQ(ffmpeg_executable(), "ffmpeg");
  }
  velmora::testing::ScopedEnv unset(ffmpeg_path_variable.data(), std::nullopt);
  EXPECT_EQ(ffmpeg_executable(), "ffmpeg");
  EXPECT_EQ(ffprobe_beside("ffmpeg"), "ffprobe");
  // This needs a real ffprobe in /usr/bin, because the path beside ffmpeg is only used when the
  // program is there.
  EXPECT_EQ(ffprobe_beside("/usr/bin/ffmpeg"), "/usr/bin/ffprobe");
}

// Prepares what a variant needs before it can be sent: a signed client token, an uploaded file to
// attach it to, and the key that seals both.
class Encoding : public ::testing::Test {
protected:
  void SetUp() override {
    // Created empty, so whatever is found in it after a call was left behind by that call.
    temp = velmora::testing::test_folder() / "tmp";
    fs::create_directories(temp);
    const fs::path chunk = velmora::testing::test_folder() / "chunk-0";
    auto sealed = client_core::media_chunk::encrypt_secretstream_chunk(
        key, 0, client_core::crypto::bytes_of(std::string_view("the video")));
    ASSERT_TRUE(sealed);
    std::ofstream(chunk, std::ios::binary)
        .write(reinterpret_cast<const char *>(sealed->data()),
               static_cast<std::streamsize>(sealed->size()));
    // The 9 is the length of "the video". Nothing is compressed, so both sizes and both hashes are
    // the same. They describe the clear bytes, whereas the chunk's size and hash are taken from
    // the sealed ones.
    ft::UploadPackage package;
    package.original_size_bytes = package.compressed_size_bytes = 9;
    package.sha256 = package.compressed_sha256 = fake::FileStore::sha256_hex("the video");
    package.chunks.push_back(
        {chunk, int64_t(sealed->size()),
         fake::FileStore::sha256_hex(
             std::string_view(reinterpret_cast<const char *>(sealed->data()), sealed->size()))});
    auto uploaded =
        ft::upload_package(endpoint, token, {"clip.mp4", "video/mp4", std::nullopt}, package);
    ASSERT_TRUE(uploaded) << uploaded.error();
    // Every variant is uploaded under this key, so no test can send before the set-up has
    // succeeded.
    storage_key = *uploaded;
  }

  // The upload makes the work folder and hands it to the callback, which encodes into it. The
  // quality is captured because the callback only receives the video and the folder.
  std::expected<void, std::string> send(const fs::path &source, VideoSendQuality quality) {
    return hls::upload_variant(endpoint, token, storage_key, source, key,
                               [&](const fs::path &video, const fs::path &workspace) {
                                 return encode_variant(video, quality, workspace);
                               });
  }

  // Every work folder is gone once a call returns.
  void expect_no_work_folder() const {
    // The message reads the folder's first entry only when the check fails, and then there is one
    // to read.
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
  }

  // Comes first because the stores and the endpoint below are built from it.
  fake::FakeApi api;
  fake::FileStore files{api};
  fake::MediaVariantStore variants{api};
  const ServerEndpoint endpoint{api.base_url(), ""};
  // A new key for every test; it seals the uploaded file as well as the playlist and segments of
  // the variants.
  const std::string key = random_key();
  std::string storage_key;
  fs::path temp;
};

TEST_F(Encoding, RealEncodesAreSealedFilePerChunkNumber) {
  velmora::testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  // Removes a path set outside the test, so the real ffmpeg from the PATH is used.
  velmora::testing::ScopedEnv unset(ffmpeg_path_variable.data(), std::nullopt);
  const fs::path with_audio =
      make_clip("av.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15:duration=2", "-f",
                           "lavfi", "-i", "sine=f=440:d=2", "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  // The clip without sound makes sure that the audio track is optional when encoding.
  const fs::path silent =
      make_clip("silent.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15:duration=2",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  for (const fs::path &clip : {with_audio, silent}) {
    // Drops the variant of the clip before, so the single one found below belongs to this round.
    variants.edit(storage_key, [](auto &held) { held.clear(); });
    auto sent = send(clip, VideoSendQuality::P1080);
    ASSERT_TRUE(sent) << clip << ": " << sent.error();
    expect_no_work_folder();
    const auto held = variants.variants(storage_key);
    ASSERT_EQ(held.size(), 1u);
    const fake::StoredMediaVariant &variant = held[0];
    EXPECT_EQ(variant.variant, "1080p");
    EXPECT_EQ(variant.encryption, "secretstream-xchacha20poly1305-hls:v1");
    EXPECT_EQ(variant.media_key_ref, "chat-key:v1");

    // The playlist is sealed as chunk 0. That it does not open as chunk 1 shows the number is
    // bound into the encryption.
    const auto playlist = opened(key, 0, variant.playlist);
    ASSERT_TRUE(playlist);
    EXPECT_FALSE(opened(key, 1, variant.playlist));
    EXPECT_TRUE(playlist->starts_with("#EXTM3U")) << *playlist;
    auto names = hls::playlist_media_names(*playlist);
    ASSERT_TRUE(names) << names.error();
    // At least the init file and one media segment, or the loop below would have no segment to
    // check.
    ASSERT_GE(names->size(), 2u);
    EXPECT_EQ((*names)[0], "init.mp4");
    ASSERT_EQ(variant.segments.size(), names->size());
    for (size_t k = 0; k < names->size(); ++k) {
      if (k > 0) {
        char expected[32];
        // The init file takes place 0 in the list, so the segments are one behind it: place 1 is
        // segment_00000.m4s.
        std::snprintf(expected, sizeof expected, "segment_%05zu.m4s", k - 1);
        EXPECT_EQ((*names)[k], expected);
      }
      EXPECT_EQ(variant.segments[k].name, (*names)[k]);
      const std::string &sealed = variant.segments[k].bytes;
      EXPECT_TRUE(opened(key, k, sealed)) << k;
      // A file must open only at its own place. The two numbers after it are tried here and the
      // one before it below, so swapped or shifted segments would be noticed.
      for (uint64_t other : {k + 1, k + 2})
        EXPECT_FALSE(opened(key, other, sealed)) << k << " as " << other;
      // Place 0 has no predecessor; the subtraction would wrap around to a huge number.
      if (k > 0) EXPECT_FALSE(opened(key, k - 1, sealed)) << k;
    }
    // The clear files make a stream ffprobe reads at the rung's size.
    const fs::path back = velmora::testing::test_folder() / "back" / clip.stem();
    fs::create_directories(back);
    // The files go back under the names the playlist uses, so ffprobe can follow its entries
    // within this folder.
    std::ofstream(back / "playlist.m3u8") << *playlist;
    for (size_t k = 0; k < names->size(); ++k)
      std::ofstream(back / (*names)[k], std::ios::binary)
          << *opened(key, k, variant.segments[k].bytes);
    auto probed = client_core::child_process::run_captured(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
         "-of", "csv=p=0", (back / "playlist.m3u8").string()},
        {}, 4096, 4096);
    ASSERT_TRUE(probed && probed->exit.success()) << (probed ? probed->error : probed.error());
    // The source is 320x180 and six times that is exactly 1920x1080, so the picture fills the box.
    // Only the start of the output is compared, so more lines may follow.
    EXPECT_TRUE(probed->output.starts_with("1920,1080\n")) << probed->output;
  }
}

// The fake logs its arguments, working folder and open descriptors, then writes what ffmpeg
// would; the fake ffprobe beside it prints the height it is told.
TEST_F(Encoding, ExactArgumentsPerRungAndOnlyThreeDescriptors) {
  velmora::testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  // The blank in the folder name shows that the program's path is passed on whole and not split at
  // spaces.
  const fs::path bin = velmora::testing::test_folder() / "fake bin";
  const fs::path log = velmora::testing::test_folder() / "ffmpeg.log";
  // The log has one argument per line, then the working folder, then the open descriptors except 1
  // and 2. Listing the descriptors opens one itself, which is closed again by the time its link is
  // read; the script skips it.
  write_script(
      bin / "ffmpeg",
      "#!/usr/bin/python3 -I\n"
      "import os, sys\n"
      "fds = []\n"
      "for fd in sorted(os.listdir('/proc/self/fd'), key=int):\n"
      "    try: fds.append(fd + '=' + os.readlink('/proc/self/fd/' + fd))\n"
      "    except OSError: pass\n"
      "with open('" +
          log.string() +
          "', 'w') as out:\n"
          "    out.write('\\n'.join(sys.argv[1:]) + '\\n')\n"
          "    out.write('cwd=' + os.getcwd() + '\\n')\n"
          "    out.write('\\n'.join(f for f in fds if not f.startswith(('1=', '2='))) + '\\n')\n"
          "open('playlist.m3u8', 'w').write('#EXTM3U\\n#EXT-X-MAP:URI=\"init.mp4\"\\n"
          "#EXTINF:4,\\nsegment_00000.m4s\\n#EXT-X-ENDLIST\\n')\n"
          "open('init.mp4', 'w').write('init')\n"
          "open('segment_00000.m4s', 'w').write('media')\n");
  // The fake ffprobe prints this file on every run, so a case changes the height by rewriting it.
  const fs::path height_file = velmora::testing::test_folder() / "height";
  write_script(bin / "ffprobe", "#!/bin/sh\ncat '" + height_file.string() + "'\n");
  velmora::testing::ScopedEnv path(ffmpeg_path_variable.data(),
                                   "  " + (bin / "ffmpeg").string() + " ");
  const fs::path source = velmora::testing::test_folder() / "in" / "my clip.mp4";
  fs::create_directories(source.parent_path());
  std::ofstream(source) << "not really a video";
  // Reached through a relative spelling with a link in it: ffmpeg gets the canonical path.
  fs::create_directory_symlink(source.parent_path(), velmora::testing::test_folder() / "link");
  const fs::path spelled = velmora::testing::test_folder() / "link" / "." / "my clip.mp4";

  struct Case {
    VideoSendQuality quality;
    std::string probed;
    std::string label, box, video, audio;
  };
  // The boxes and rates belong to the chosen rung. A sign and blanks around the probed number are
  // accepted, so "  +481\n" is 481 and gives 720p. The values -5 and 4294967296, one more than 32
  // bits can hold, count as unknown and give 1080p.
  const std::vector<Case> cases{
      {VideoSendQuality::P1440, "720", "1440p", "w=2560:h=1440", "8000k", "192k"},
      {VideoSendQuality::P1080, "720", "1080p", "w=1920:h=1080", "3500k", "160k"},
      {VideoSendQuality::Range480To1080, "  +481\n", "720p", "w=1280:h=720", "2500k", "128k"},
      {VideoSendQuality::Range480To1080, "360", "480p", "w=854:h=480", "1200k", "96k"},
      {VideoSendQuality::Range480To1080, "-5", "1080p", "w=1920:h=1080", "3500k", "160k"},
      {VideoSendQuality::Range480To1080, "4294967296", "1080p", "w=1920:h=1080", "3500k", "160k"},
  };
  for (const Case &c : cases) {
    std::ofstream(height_file) << c.probed;
    fs::path workspace;
    auto made = encode_variant(spelled, c.quality, velmora::testing::test_folder() / "ws");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->label, c.label);
    // The output goes into a folder named after the rung within the workspace, which is also where
    // ffmpeg has to run, as the file names it is given have no folder.
    const fs::path dir = velmora::testing::test_folder() / "ws" / c.label / "clear";
    EXPECT_EQ(made->folder, dir);
    // The whole log in order. Both rate limits repeat the video bitrate, and the question mark in
    // 0:a? lets a clip without sound pass. The last line says that standard input is /dev/null and
    // that no descriptor above 2 was inherited.
    const std::vector<std::string> expected{
        "-hide_banner",
        "-y",
        "-i",
        source.string(),
        "-map",
        "0:v:0",
        "-map",
        "0:a?",
        "-sn",
        "-vf",
        "scale=" + c.box + ":force_original_aspect_ratio=decrease:force_divisible_by=2",
        "-c:v",
        "libx264",
        "-preset",
        "veryfast",
        "-b:v",
        c.video,
        "-maxrate",
        c.video,
        "-bufsize",
        c.video,
        "-pix_fmt",
        "yuv420p",
        "-c:a",
        "aac",
        "-b:a",
        c.audio,
        "-f",
        "hls",
        "-hls_time",
        "4",
        "-hls_playlist_type",
        "vod",
        "-hls_segment_type",
        "fmp4",
        "-hls_fmp4_init_filename",
        "init.mp4",
        "-hls_segment_filename",
        "segment_%05d.m4s",
        "playlist.m3u8",
        "cwd=" + dir.string(),
        "0=/dev/null"};
    EXPECT_EQ(lines_of(read_file(log)), expected) << c.label;
  }
  // Through the whole upload the work folder goes away.
  auto sent = send(spelled, VideoSendQuality::P1080);
  ASSERT_TRUE(sent) << sent.error();
  expect_no_work_folder();
  // The two files the fake ffmpeg wrote besides the playlist: init.mp4 and one segment.
  EXPECT_EQ(variants.variants(storage_key).at(0).segments.size(), 2u);
}

TEST_F(Encoding, FailuresOfFfmpegAreTheirTextsAndSendNothing) {
  velmora::testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  const fs::path source = velmora::testing::test_folder() / "clip.mp4";
  std::ofstream(source) << "video";
  const fs::path bin = velmora::testing::test_folder() / "bin";
  // Builds a script that ends well but whose playlist names the given entry. It also writes x.m4s,
  // so there is a media file in the folder and the name alone is the reason for the refusal.
  const auto playlist_naming = [](std::string_view name) {
    return "#!/bin/sh\nprintf '#EXTM3U\\n#EXTINF:4,\\n" + std::string(name) +
           "\\n' > playlist.m3u8\necho media > x.m4s\n";
  };
  struct Case {
    std::string name;
    std::string script; // empty: no such program
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix = false;
  };
  // The first script writes 204800 bytes to its error output, more than a Linux pipe holds by
  // default, so the output has to be read while the program runs. The backslash entry is unescaped
  // by C++ and then by printf, which leaves a single backslash in the playlist. The last case has
  // no script and so no program to start.
  const std::vector<Case> cases{
      {"chatty",
       "#!/bin/sh\nhead -c 204800 /dev/zero | tr '\\0' 'e' >&2\nprintf 'the real reason\\n' >&2\n"
       "exit 1\n",
       "ffmpeg failed while preparing 1080p HLS: ", true},
      {"silent", "#!/bin/sh\nexit 0\n", "ffmpeg did not create 1080p HLS playlist"},
      {"parent", playlist_naming("x.m4s/.."), "HLS segment name is invalid"},
      {"dots", playlist_naming("a..x.m4s"), "HLS segment name is unsafe"},
      {"web", playlist_naming("http://h/x"), "HLS segment URI is not supported"},
      {"backslash", playlist_naming("a\\\\b.m4s"), "HLS segment name is unsafe"},
      {"missing", "", "could not start ffmpeg for client-side HLS variants: ", true},
  };
  for (const Case &c : cases) {
    const fs::path program = bin / c.name;
    if (!c.script.empty()) write_script(program, c.script);
    // The path is set with blanks around it again, so these runs also depend on the trimming.
    velmora::testing::ScopedEnv path(ffmpeg_path_variable.data(), " " + program.string() + " ");
    auto sent = send(source, VideoSendQuality::P1080);
    ASSERT_FALSE(sent) << c.name;
    if (c.prefix)
      EXPECT_TRUE(sent.error().starts_with(c.error)) << c.name << ": " << sent.error();
    else
      EXPECT_EQ(sent.error(), c.error) << c.name;
    if (c.name == "chatty") {
      // Only the end of a long error output is kept.
      EXPECT_TRUE(sent.error().ends_with("eeethe real reason")) << sent.error().substr(0, 80);
      // The limit applies to the part taken from ffmpeg's output; the fixed opening words come on
      // top of it.
      EXPECT_LE(sent.error().size(), c.error.size() + kept_error_bytes);
    }
    // The fixture's own file went to the file store, so this count covers variants only and stays
    // at zero when encoding or the playlist check fails.
    EXPECT_EQ(variants.upload_count(), 0u) << c.name;
    expect_no_work_folder();
  }
}

} // namespace
