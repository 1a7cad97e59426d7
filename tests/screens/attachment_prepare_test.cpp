// The attachment preparation: the table of selections (nothing, a folder, a GIF alone and second
// of two, an upper-case extension, everything in one ZIP, the pack flag of one file, a flags list
// shorter than the paths) with Debian's ffmpeg; a fake ffmpeg that fails, writes nothing or
// outlasts a shortened limit; the private working folder and what releasing the result removes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <gif_lib.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "screens/attachment_prepare.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace ap = screens::attachment_prepare;
using namespace std::chrono_literals;

fs::path write_file(const fs::path &path, const std::string &contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// A file that cannot be opened reads as an empty string, so a missing log shows up in the later
// comparisons and not here.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A small animated GIF made by ffmpeg from its test pattern.
fs::path make_gif(const fs::path &path) {
  fs::create_directories(path.parent_path());
  // The single quotes carry spaces through the shell and the file: prefix keeps FFmpeg from
  // reading a protocol out of the name. A path with a single quote in it would break the command,
  // so test names must not hold one. At 5 frames a second, 0.6 s gives 3 frames.
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                              "testsrc=size=24x18:rate=5 -t 0.6 'file:" +
                              path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// A GIF of `frames` frames of width × height, each shown `delay` centiseconds, written with
// giflib; `cut` bytes are left off its end.
fs::path write_gif(const fs::path &path, int width, int height, int frames, int delay,
                   std::size_t cut = 0) {
  fs::create_directories(path.parent_path());
  int error = 0;
  // The false lets giflib overwrite a file that is already there.
  GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
  EXPECT_NE(gif, nullptr);
  GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject *map = GifMakeMapObject(2, colours);
  // Set before the screen descriptor, because the version is written out with it; the delays below
  // are an extension that belongs to GIF89.
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 1, 0, map), GIF_OK);
  std::vector<GifPixelType> line(static_cast<std::size_t>(width));
  for (int f = 0; f < frames; ++f) {
    // A graphics control extension applies to the image that follows it, so one is written ahead
    // of each frame to carry its delay.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, delay, NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
    for (int y = 0; y < height; ++y) {
      // Rows alternate between the two colours and the pattern shifts by one row per frame: row 0
      // is red in frame 0 and blue in frame 1, so neighbouring frames differ.
      std::fill(line.begin(), line.end(), static_cast<GifPixelType>((y + f) % 2));
      EGifPutLine(gif, line.data(), width);
    }
  }
  // Closing writes the trailer, so the file has its full length only from here on and can be cut
  // afterwards. With no frames it holds just the header, the colours and the trailer.
  EGifCloseFile(gif, &error);
  // giflib made its own copy of the colour map for the file, so this one is still ours to free.
  GifFreeMapObject(map);
  if (cut > 0) fs::resize_file(path, fs::file_size(path) - cut);
  return path;
}

// What gst-discoverer-1.0 tells of a video file.
std::string discovered(const fs::path &video) {
  const std::string command = "gst-discoverer-1.0 -v '" + video.string() + "' 2>&1";
  // The deleter closes the pipe and waits for the program on every way out. If popen fails, the
  // loop is skipped and an empty text returned, in which the callers' searches find nothing.
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
    out += buffer;
  return out;
}

std::vector<std::string> zip_names(const fs::path &archive) {
  int code = 0;
  zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  // An archive that cannot be opened looks like one without entries; the callers compare with
  // lists that are not empty, so both fail there.
  if (za == nullptr) return {};
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  // Discarding closes the archive without writing to it, which is enough after reading names.
  zip_discard(za);
  return names;
}

// The working folders in the temporary folder.
std::vector<fs::path> work_folders(const fs::path &tmp) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code a missing temporary folder counts as one holding no working folders
  // instead of throwing. The checks for leftovers depend on the prefix below: a folder named
  // otherwise would go unseen.
  for (const auto &entry : fs::directory_iterator(tmp, ec))
    if (entry.path().filename().string().starts_with("qiv-attachments-"))
      out.push_back(entry.path());
  return out;
}

// Members are initialised in the order they are declared, so `dir` has to stay ahead of those
// built from it. TMPDIR points into the test's own folder, so leftovers can be counted without
// meeting those of other programs.
class Preparation : public ::testing::Test {
protected:
  fs::path dir = velmora::testing::test_folder();
  fs::path tmp = dir / "tmp";
  fs::path files = dir / "files";
  velmora::testing::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};
  void SetUp() override { fs::create_directories(tmp); }
};

TEST_F(Preparation, TheTableOfSelections) {
  const std::string a = write_file(files / "a.txt", "alpha").string();
  const std::string b = write_file(files / "b.pdf", "%PDF-1.4").string();
  const std::string c = write_file(files / "c.log", "gamma").string();
  const std::string gif = make_gif(files / "cat.gif").string();
  const std::string upper = make_gif(files / "LOUD.GIF").string();

  // Refused before anything is made.
  const auto none = ap::prepare_files({}, {}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Choose at least one file");
  const auto folder = ap::prepare_files({a, files.string()}, {}, false);
  // One good path does not save the selection: the folder is refused by name and the text file
  // before it is not prepared either.
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Choose a regular file: " + files.string());
  EXPECT_TRUE(work_folders(tmp).empty());

  struct Case {
    std::string what;
    std::vector<std::string> paths;
    std::vector<bool> flags;
    bool zip_all;
    std::vector<std::string> sent; // names; "=" keeps the user's own path
    bool animation;
  };
  // The number in a made name is the file's place in the selection, counted from 0: the GIF that
  // comes second becomes cat-1.mp4, the second of three becomes b-1.zip. Paths beyond the end of
  // the flags list count as not to be packed. The animation flag needs a GIF that is alone and
  // converted, not zipped.
  const std::vector<Case> cases{
      {"one GIF", {gif}, {false}, false, {"cat-0.mp4"}, true},
      {"the GIF second of two", {a, gif}, {}, false, {"=", "cat-1.mp4"}, false},
      {"an upper-case extension", {upper}, {}, false, {"LOUD-0.mp4"}, true},
      {"everything in one ZIP", {a, b, c}, {}, true, {"Attachments.zip"}, false},
      {"the second of three packed",
       {a, b, c},
       {false, true, false},
       false,
       {"=", "b-1.zip", "="},
       false},
      {"a flags list shorter than the paths", {b, a}, {true}, false, {"b-0.zip", "="}, false},
      {"a GIF packed is no animation", {gif}, {true}, false, {"cat-0.zip"}, false},
  };
  for (const Case &t : cases) {
    auto prepared = ap::prepare_files(t.paths, t.flags, t.zip_all);
    ASSERT_TRUE(prepared) << t.what << ": " << prepared.error();
    ASSERT_EQ(prepared->paths.size(), t.sent.size()) << t.what;
    // Copied out now, because `prepared` is overwritten below and the folder's name is still
    // needed to see that it is gone.
    const fs::path work = prepared->folder();
    EXPECT_EQ(work.parent_path(), tmp) << t.what;
    // Owner only: others on the machine must not be able to look at files being prepared.
    EXPECT_EQ(fs::status(work).permissions(), fs::perms::owner_all) << t.what;
    for (std::size_t i = 0; i < t.sent.size(); ++i) {
      if (t.sent[i] == "=") {
        EXPECT_EQ(prepared->paths[i], t.paths[i]) << t.what;
        continue;
      }
      EXPECT_EQ(prepared->paths[i], (work / t.sent[i]).string()) << t.what;
      EXPECT_GT(fs::file_size(prepared->paths[i]), 0u) << t.what;
    }
    EXPECT_EQ(prepared->animation, t.animation) << t.what;
    // The entries carry bare file names without their folders, in the order of the selection.
    if (t.zip_all) {
      EXPECT_EQ(zip_names(prepared->paths[0]),
                (std::vector<std::string>{"a.txt", "b.pdf", "c.log"}));
    }
    // Released, the folder goes with what was made in it; the user's files stay.
    prepared = std::unexpected(std::string("released"));
    // Assigning an error to `prepared` destroyed the value it held, and that is what removes the
    // folder. The user's files are checked next because some of them were sent by their own path.
    EXPECT_FALSE(fs::exists(work)) << t.what;
    for (const std::string &own : t.paths)
      EXPECT_TRUE(fs::exists(own)) << t.what;
  }
  EXPECT_TRUE(work_folders(tmp).empty());
}

TEST_F(Preparation, AFileOfTheLongestNameIsPackedUnderAShortenedOne) {
  // 125 times two bytes plus the five of x.pdf make 255, the longest file name common Linux file
  // systems take. The stem alone has 251, so adding -0.zip would make 257.
  std::string long_name;
  for (int i = 0; i < 125; ++i)
    long_name += "\xc3\xa9"; // é, two bytes
  const std::string a = write_file(files / "a.txt", "alpha").string();
  const std::string longest = write_file(files / (long_name + "x.pdf"), "%PDF-1.4").string();
  // The archive's stem is cut to 240 bytes, a whole number of two-byte characters, and reaches 246
  // with its ending.
  std::string cut;
  for (int i = 0; i < 120; ++i)
    cut += "\xc3\xa9";
  struct Case {
    std::vector<std::string> paths;
    std::string archive;
  };
  const std::vector<Case> cases{{{longest}, cut + "-0.zip"}, {{a, longest}, cut + "-1.zip"}};
  for (const Case &t : cases) {
    const auto prepared =
        ap::prepare_files(t.paths, std::vector<bool>(t.paths.size(), true), false);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(fs::path(prepared->paths.back()).filename().string(), t.archive);
    // Just the archive's own name is shortened; inside it the file keeps its full name for the
    // receiver.
    EXPECT_EQ(zip_names(prepared->paths.back()), (std::vector<std::string>{long_name + "x.pdf"}));
  }
}

TEST_F(Preparation, AGifNamedLikeAnOptionOrAProtocolIsReadAsAFile) {
  const std::string odd = make_gif(files / "-i concat:x.gif").string();
  auto prepared = ap::prepare_files({odd}, {}, false);
  ASSERT_TRUE(prepared) << prepared.error();
  // The stem runs up to the last dot and is kept with its dash, space and colon.
  EXPECT_EQ(fs::path(prepared->paths[0]).filename(), "-i concat:x-0.mp4");
  EXPECT_GT(fs::file_size(prepared->paths[0]), 0u);
}

// A fake ffmpeg that fails, writes nothing or outlasts a shortened limit: each run is told in the
// first line (the GIF here is one GStreamer cannot read either), no child and no folder is left;
// a GIF it can read goes as WebM after the failed run.
TEST_F(Preparation, AFailingFfmpegLeavesNoFolderAndNoChild) {
  const std::string gif = write_file(files / "cat.gif", "GIF89a, and nothing more").string();
  const fs::path log = dir / "ffmpeg.log";
  velmora::testing::ScopedEnv path{"ORVANE_FFMPEG_PATH", FAKE_FFMPEG_PATH};
  velmora::testing::ScopedEnv logged{"FAKE_FFMPEG_LOG", log.string()};
  // A failed conversion reports two lines, FFmpeg's trouble first and the WebM attempt's after
  // this mark.
  const std::string webm = "\nWebM: ";
  struct Case {
    const char *mode;
    std::chrono::milliseconds limit;
    std::string first_line;
  };
  // The first two modes run under the normal limit and end by themselves; only the hanging one is
  // given 300 ms, so the test does not sit out the full limit.
  const std::vector<Case> cases{
      {"fail", ap::conversion_limit,
       "Could not convert GIF to MP4. Check the file and FFmpeg codecs."},
      {"nothing", ap::conversion_limit,
       "Could not convert GIF to MP4. Check the file and FFmpeg codecs."},
      {"hang", 300ms, "GIF conversion timed out or failed: Ok(None)"},
  };
  for (const Case &c : cases) {
    velmora::testing::ScopedEnv mode{"FAKE_FFMPEG_MODE", c.mode};
    const auto failed = ap::prepare_files({gif}, {}, false, c.limit);
    ASSERT_FALSE(failed) << c.mode;
    EXPECT_TRUE(failed.error().starts_with(c.first_line + webm))
        << c.mode << ": " << failed.error();
  }
  EXPECT_TRUE(work_folders(tmp).empty());
  // Each run was named the GIF as a file, and none is left running.
  const std::string runs = read_file(log);
  // The fake logs its arguments one to a line, so this match shows the path arriving as a single
  // argument, prefixed and right after -i.
  EXPECT_NE(runs.find("-i\nfile:" + gif + "\n"), std::string::npos) << runs;
  std::istringstream lines(runs);
  int started = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("pid ")) {
      ++started;
      const pid_t pid = std::stoi(line.substr(4));
      // Signal 0 sends nothing and only asks whether the process exists. A child that has ended
      // but was not waited for still exists in this sense, so the check covers reaping as well as
      // killing.
      EXPECT_NE(::kill(pid, 0), 0) << "ffmpeg " << pid << " is still running";
    }
  // One run for each case; without this count an empty log would let the check above pass unused.
  EXPECT_EQ(started, 3);
  {
    // This path names no program, so FFmpeg cannot even be started. That has its own first line,
    // and the WebM attempt is still made and reported after it.
    velmora::testing::ScopedEnv gone{"ORVANE_FFMPEG_PATH", (dir / "no-ffmpeg").string()};
    const auto missing = ap::prepare_files({gif}, {}, false);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("GIF conversion requires FFmpeg: ")) << missing.error();
    EXPECT_NE(missing.error().find(webm), std::string::npos) << missing.error();
  }
  {
    velmora::testing::ScopedEnv mode{"FAKE_FFMPEG_MODE", "fail"};
    const std::string real = write_gif(files / "real.gif", 8, 8, 2, 10).string();
    auto prepared = ap::prepare_files({real}, {}, false);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(fs::path(prepared->paths[0]).filename(), "real-0.webm");
  }
  // The last result went out of scope with its block, so the folder of a successful preparation
  // has to be gone here too.
  EXPECT_TRUE(work_folders(tmp).empty());
}

TEST_F(Preparation, WorkFoldersArePrivateAndNeverShared) {
  const auto one = ap::make_work_folder(tmp);
  const auto two = ap::make_work_folder(tmp);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(fs::status(*one).permissions(), fs::perms::owner_all);
  // The prefix is followed by 32 characters that differ from folder to folder.
  EXPECT_EQ(one->filename().string().size(), std::string("qiv-attachments-").size() + 32);
  // The parent does not exist, and it is reported as an error rather than created on the way.
  const auto refused = ap::make_work_folder(dir / "no" / "such");
  EXPECT_FALSE(refused);
}

// Without a working ffmpeg the GIF becomes a WebM video through GStreamer: sides of at least 16,
// even, and a frame of delay 0 shown 10 ms.
TEST_F(Preparation, WithoutFfmpegGStreamerMakesAWebm) {
  velmora::testing::ScopedEnv path{"ORVANE_FFMPEG_PATH", (dir / "no-ffmpeg").string()};
  struct Case {
    int width, height, frames, delay;
    std::string size;     // as the discoverer prints it
    std::string duration; // its start
  };
  // A 9 by 3 GIF is enlarged by 16/3 so that its height reaches 16, which makes it 48 wide; 20 by
  // 20 is large enough and even, so it stays. Durations are frames times delay: 3 at 100 ms give
  // 0.3 s, 2 at 50 ms give 0.1 s, and 4 of delay 0 at 10 ms each give 0.04 s.
  const std::vector<Case> cases{
      {1, 1, 3, 10, "Width: 16\n", "0:00:00.3"},
      {9, 3, 2, 5, "Width: 48\n", "0:00:00.1"},
      {20, 20, 4, 0, "Width: 20\n", "0:00:00.04"},
  };
  for (const Case &c : cases) {
    const std::string gif = write_gif(files / ("cat-" + std::to_string(c.width) + ".gif"), c.width,
                                      c.height, c.frames, c.delay)
                                .string();
    auto prepared = ap::prepare_files({gif}, {}, false);
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_EQ(prepared->paths.size(), 1u);
    EXPECT_EQ(fs::path(prepared->paths[0]).filename(),
              "cat-" + std::to_string(c.width) + "-0.webm");
    EXPECT_TRUE(prepared->animation);
    // The video lies in the working folder, so it has to be examined while `prepared` is still
    // alive.
    const std::string seen = discovered(prepared->paths[0]);
    EXPECT_NE(seen.find("video/x-vp8"), std::string::npos) << seen;
    EXPECT_NE(seen.find(c.size), std::string::npos) << c.width << "x" << c.height << ": " << seen;
    EXPECT_NE(seen.find("Duration: " + c.duration), std::string::npos) << seen;
  }
  // The result is a temporary that lives to the end of this whole statement, so the discoverer
  // reads the video before its folder is removed.
  EXPECT_NE(
      discovered(ap::prepare_files({write_gif(files / "tall.gif", 9, 3, 1, 10).string()}, {}, false)
                     ->paths[0])
          .find("Height: 16\n"),
      std::string::npos);
}

// A GIF neither converter can read: the two failures in two lines, and no folder left.
TEST_F(Preparation, BadGifsAreToldByBothConvertersAndLeaveNothing) {
  velmora::testing::ScopedEnv path{"ORVANE_FFMPEG_PATH", FAKE_FFMPEG_PATH};
  velmora::testing::ScopedEnv mode{"FAKE_FFMPEG_MODE", "fail"};
  const std::string mp4 = "Could not convert GIF to MP4. Check the file and FFmpeg codecs.\nWebM: ";
  struct Case {
    std::string what;
    fs::path gif;
    std::string webm; // the start of the second line's text
  };
  const std::vector<Case> cases{
      {"truncated", write_gif(files / "cut.gif", 8, 8, 2, 10, 12), ""},
      {"5000 wide", write_gif(files / "wide.gif", 5000, 10, 1, 10),
       "GIF image exceeds the decoder's limits"},
      {"no frames", write_gif(files / "empty.gif", 8, 8, 0, 10), "GIF has no frames"},
      {"not a GIF", write_file(files / "text.gif", "plain text, not a picture"), ""},
  };
  for (const Case &c : cases) {
    const auto failed = ap::prepare_files({c.gif.string()}, {}, false);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_TRUE(failed.error().starts_with(mp4 + c.webm)) << c.what << ": " << failed.error();
    // The common beginning is not enough: the second converter's line has to carry some text of
    // its own.
    EXPECT_GT(failed.error().size(), mp4.size()) << c.what;
  }
  // The path is checked before either converter is tried, so a file that is gone gives the
  // one-line refusal and not the pair of failures.
  const auto vanished = ap::prepare_files({(files / "vanished.gif").string()}, {}, false);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error(), "Choose a regular file: " + (files / "vanished.gif").string());
  EXPECT_TRUE(work_folders(tmp).empty());
}

} // namespace
