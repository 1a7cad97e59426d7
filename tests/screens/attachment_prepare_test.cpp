// The attachment preparation: the table of selections (nothing, a folder, a GIF alone and second
// of two, an upper-case extension, everything in one ZIP, the pack flag of one file, a flags list
// shorter than the paths) with Debian's ffmpeg; a fake ffmpeg that fails, writes nothing or
// outlasts a shortened limit; the private working folder and what releasing the result removes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <zip.h>

#include <cstdlib>
#include <fstream>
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

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A small animated GIF made by ffmpeg from its test pattern.
fs::path make_gif(const fs::path &path) {
  fs::create_directories(path.parent_path());
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                              "testsrc=size=24x18:rate=5 -t 0.6 'file:" +
                              path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

std::vector<std::string> zip_names(const fs::path &archive) {
  int code = 0;
  zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return {};
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_discard(za);
  return names;
}

// The working folders in the temporary folder.
std::vector<fs::path> work_folders(const fs::path &tmp) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(tmp, ec))
    if (entry.path().filename().string().starts_with("qiv-attachments-"))
      out.push_back(entry.path());
  return out;
}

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
    const fs::path work = prepared->folder();
    EXPECT_EQ(work.parent_path(), tmp) << t.what;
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
    if (t.zip_all) {
      EXPECT_EQ(zip_names(prepared->paths[0]),
                (std::vector<std::string>{"a.txt", "b.pdf", "c.log"}));
    }
    // Released, the folder goes with what was made in it; the user's files stay.
    prepared = std::unexpected(std::string("released"));
    EXPECT_FALSE(fs::exists(work)) << t.what;
    for (const std::string &own : t.paths)
      EXPECT_TRUE(fs::exists(own)) << t.what;
  }
  EXPECT_TRUE(work_folders(tmp).empty());
}

TEST_F(Preparation, AGifNamedLikeAnOptionOrAProtocolIsReadAsAFile) {
  const std::string odd = make_gif(files / "-i concat:x.gif").string();
  auto prepared = ap::prepare_files({odd}, {}, false);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(fs::path(prepared->paths[0]).filename(), "-i concat:x-0.mp4");
  EXPECT_GT(fs::file_size(prepared->paths[0]), 0u);
}

TEST_F(Preparation, AFailingFfmpegLeavesNoFolderAndNoChild) {
  const std::string gif = make_gif(files / "cat.gif").string();
  const fs::path log = dir / "ffmpeg.log";
  velmora::testing::ScopedEnv path{"ORVANE_FFMPEG_PATH", FAKE_FFMPEG_PATH};
  velmora::testing::ScopedEnv logged{"FAKE_FFMPEG_LOG", log.string()};
  const std::string webm = "\nWebM: ";
  {
    velmora::testing::ScopedEnv mode{"FAKE_FFMPEG_MODE", "fail"};
    const auto failed = ap::prepare_files({gif}, {}, false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(
        "Could not convert GIF to MP4. Check the file and FFmpeg codecs." + webm))
        << failed.error();
  }
  {
    velmora::testing::ScopedEnv mode{"FAKE_FFMPEG_MODE", "nothing"};
    const auto empty = ap::prepare_files({gif}, {}, false);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("Could not convert GIF to MP4.")) << empty.error();
  }
  {
    velmora::testing::ScopedEnv mode{"FAKE_FFMPEG_MODE", "hang"};
    const auto hung = ap::prepare_files({gif}, {}, false, 300ms);
    ASSERT_FALSE(hung);
    EXPECT_TRUE(hung.error().starts_with("GIF conversion timed out or failed: Ok(None)" + webm))
        << hung.error();
  }
  EXPECT_TRUE(work_folders(tmp).empty());
  // Each run was named the GIF as a file, and none is left running.
  const std::string runs = read_file(log);
  EXPECT_NE(runs.find("-i\nfile:" + gif + "\n"), std::string::npos) << runs;
  std::istringstream lines(runs);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("pid ")) {
      const pid_t pid = std::stoi(line.substr(4));
      EXPECT_NE(::kill(pid, 0), 0) << "ffmpeg " << pid << " is still running";
    }
  {
    velmora::testing::ScopedEnv gone{"ORVANE_FFMPEG_PATH", (dir / "no-ffmpeg").string()};
    const auto missing = ap::prepare_files({gif}, {}, false);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("GIF conversion requires FFmpeg: ")) << missing.error();
  }
  EXPECT_TRUE(work_folders(tmp).empty());
}

TEST_F(Preparation, WorkFoldersArePrivateAndNeverShared) {
  const auto one = ap::make_work_folder(tmp);
  const auto two = ap::make_work_folder(tmp);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(fs::status(*one).permissions(), fs::perms::owner_all);
  EXPECT_EQ(one->filename().string().size(), std::string("qiv-attachments-").size() + 32);
  const auto refused = ap::make_work_folder(dir / "no" / "such");
  EXPECT_FALSE(refused);
}

} // namespace
