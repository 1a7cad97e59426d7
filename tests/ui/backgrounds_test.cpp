// Background JPEG drafts, on real files under the test's own
// XDG_DATA_HOME; permission failures as another user through setpriv.

#include "support/as_another_user.hpp"
#include "support/temp_home.hpp"
#include "ui/backgrounds.hpp"

#include "common/json.hpp"
#include <gtest/gtest.h>
#include <stb_image.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace backgrounds_test {
namespace {

namespace fs = std::filesystem;
namespace bg = ui::backgrounds;
using ui::toolkit::RgbaImage;

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty string.
std::string read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Red and green vary with the position and wrap at 256 (x = 37 gives 259, stored as 3), blue is
// 200 throughout, and each pixel gets the same alpha.
RgbaImage image(int width, int height, std::uint8_t alpha) {
  RgbaImage out{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out.pixels.insert(out.pixels.end(), {static_cast<std::uint8_t>(x * 7),
                                           static_cast<std::uint8_t>(y * 5), 200, alpha});
  return out;
}

// The first value of the first quantisation table: with the encoder's (and IJG's) scaling of the
// standard luminance table, 4 at quality 86 (3 at 90, 5 at 80).
int first_quantiser(const std::string &jpeg) {
  // After the two marker bytes come a two-byte length and one byte for precision and table number,
  // so the first table value is at offset 5.
  const std::size_t dqt = jpeg.find("\xff\xdb");
  // -1 stands for a missing or cut-off table and equals no quantiser.
  return dqt == std::string::npos || dqt + 5 >= jpeg.size()
             ? -1
             : static_cast<unsigned char>(jpeg[dqt + 5]);
}

TEST(Backgrounds, JpegOfTheColourChannelsAtQuality86) {
  const fs::path path = velmora::testing::test_folder() / "bg.jpg";
  // Alpha 0 throughout: the colours must be written as they are, neither multiplied by alpha nor
  // blended with a background.
  ASSERT_TRUE(bg::save_background_jpeg(image(40, 30, 0), path));
  const std::string jpeg = read_all(path);
  int w = 0, h = 0, channels = 0;
  ASSERT_EQ(stbi_info_from_memory(reinterpret_cast<const stbi_uc *>(jpeg.data()),
                                  static_cast<int>(jpeg.size()), &w, &h, &channels),
            1);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(channels, 3);
  EXPECT_EQ(first_quantiser(jpeg), 4);
  // Transparent pixels keep their colour: the blue channel stays near 200.
  auto *decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(jpeg.data()),
                                        static_cast<int>(jpeg.size()), &w, &h, &channels, 3);
  // Must stop the test here, since the next line reads through the pointer.
  ASSERT_NE(decoded, nullptr);
  // The blue byte of the pixel at x = 20, y = 15, three bytes to a pixel. The margin of 8 allows
  // for the loss in JPEG coding.
  EXPECT_NEAR(decoded[(15 * 40 + 20) * 3 + 2], 200, 8);
  stbi_image_free(decoded);
}

TEST(Backgrounds, JpegErrors) {
  const fs::path folder = velmora::testing::test_folder();
  const auto missing_parent = bg::save_background_jpeg(image(4, 4, 255), folder / "no" / "x.jpg");
  ASSERT_FALSE(missing_parent);
  EXPECT_TRUE(missing_parent.error().starts_with("Could not save the background: "))
      << missing_parent.error();
  EXPECT_NE(missing_parent.error().find("No such file or directory"), std::string::npos);
  // Saving reports the missing parent and does not create it.
  EXPECT_FALSE(fs::exists(folder / "no"));

  const auto empty = bg::save_background_jpeg(RgbaImage{}, folder / "x.jpg");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("Could not save the background: "));
  RgbaImage short_buffer = image(4, 4, 255);
  // 4 x 4 pixels need 64 bytes. With 10 the image has to be refused rather than read past its end.
  short_buffer.pixels.resize(10);
  EXPECT_FALSE(bg::save_background_jpeg(short_buffer, folder / "x.jpg"));
  EXPECT_FALSE(fs::exists(folder / "x.jpg"));
}

// The write fails part-way (the file size limit stands for a full disk) in a child process: the
// old image must stay whole and no temporary file may remain.
TEST(Backgrounds, AFailedWriteKeepsTheOldImage) {
  // A folder of its own, so that the count at the end sees just the image and anything left beside
  // it.
  const fs::path folder = velmora::testing::test_folder() / "backgrounds";
  fs::create_directories(folder);
  const fs::path path = folder / "chat.jpg";
  ASSERT_TRUE(bg::save_background_jpeg(image(16, 16, 255), path));
  const std::string old = read_all(path);
  // The old file has to be longer than the 200-byte limit below, so a new file cut off at the
  // limit could not be mistaken for it.
  ASSERT_GT(old.size(), 200U);

  // The lowered limit holds for the whole process, so it is set in a child and the other tests
  // keep theirs.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills the process at the limit. Ignored, it lets the write fail with
    // an error that the code can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200, 200};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto saved = bg::save_background_jpeg(image(300, 300, 255), path);
    // The child cannot report through the parent's test run, so its verdict travels in the exit
    // status: 0 when the error was the expected one.
    const bool expected = !saved && saved.error().starts_with("Could not save the background: ") &&
                          saved.error().find("too large") != std::string::npos;
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only after a normal exit; a child killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failed with the system's text";
  EXPECT_EQ(read_all(path), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(Backgrounds, Fnv1a64) {
  EXPECT_EQ(bg::fnv1a_64(""), 14695981039346656037ULL);
  EXPECT_EQ(bg::fnv1a_64("a"), 12638187200555641996ULL);
  // The name is the decimal hash of the key, then the number. A negative number is written as 0,
  // as the -5 below shows.
  EXPECT_EQ(bg::draft_background_file_name("a", 17), "draft_bg_12638187200555641996_17.jpg");
  EXPECT_EQ(bg::draft_background_file_name("", -5), "draft_bg_14695981039346656037_0.jpg");
}

TEST(Backgrounds, DraftsOfOneKeyDifferInNameNotInHash) {
  const auto first = bg::save_draft_background_image(image(8, 8, 255), "chat-bg-42");
  // Saved straight after the first with the same key, so the number after the hash has to differ
  // even for two saves in quick succession.
  const auto second = bg::save_draft_background_image(image(8, 8, 255), "chat-bg-42");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  // Needs XDG_DATA_HOME to be set, as a path cannot be built from a null pointer.
  const fs::path folder =
      fs::path(std::getenv("XDG_DATA_HOME")) / "orvane" / "velmora" / "avatar" / "background";
  const std::string prefix = "draft_bg_" + std::to_string(bg::fnv1a_64("chat-bg-42")) + "_";
  for (const std::string &path : {*first, *second}) {
    EXPECT_EQ(fs::path(path).parent_path(), folder);
    EXPECT_TRUE(fs::path(path).filename().string().starts_with(prefix)) << path;
    EXPECT_TRUE(fs::path(path).filename().string().ends_with(".jpg")) << path;
    EXPECT_TRUE(fs::is_regular_file(path));
  }
}

// Runs inside this executable as another user, started by the test below.
constexpr const char *kChildData = "VELMORA_TEST_BACKGROUND_DATA";

// The DISABLED_ prefix keeps this out of ordinary runs; the test below starts it by its full name,
// so the two must be renamed together.
TEST(BackgroundsAsAnotherUser, DISABLED_ChildCannotCreateTheFolder) {
  const char *data = std::getenv(kChildData);
  ASSERT_NE(data, nullptr) << "runs only as the child of UncreatableFolder";
  ::setenv("XDG_DATA_HOME", data, 1);
  // The data folder has to be set before this call, which creates the background folder beneath
  // it.
  const auto saved = bg::save_draft_background_image(image(4, 4, 255), "profile-background");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not create the background folder: Permission denied");
}

TEST(BackgroundsAsAnotherUser, UncreatableFolder) {
  // Only root can switch the child to another user; elsewhere the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // A folder the other user can reach but not write to.
  const fs::path shared = fs::path("/tmp") / ("velmora-bg-" + std::to_string(::getpid()));
  // The process id in the name keeps runs at the same time apart. Mode 0755 lets others enter but
  // not create "data" inside.
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  const auto child = velmora::testing::run_test_as_nobody(
      "BackgroundsAsAnotherUser.DISABLED_ChildCannotCreateTheFolder", kChildData, shared / "data",
      shared / "child.log");
  EXPECT_TRUE(child.passed) << child.log;
  EXPECT_FALSE(fs::exists(shared / "data"));
  // Reached even when the checks above fail, because EXPECT does not leave the test.
  fs::remove_all(shared);
}

} // namespace
} // namespace backgrounds_test
