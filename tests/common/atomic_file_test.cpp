/*
 * Exercises the ways of replacing a file and the size-limited read against a real folder. The
 * write tests look at the disk as well as at the return value, because a replacement must leave
 * either the old or the new contents and no stray temporary. In these tests write reports failure
 * as text and read as an errno number.
 */
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string, so an empty result alone does not prove that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(AtomicFile, ReplacesContentsAndLeavesNoTemporaryFiles) {
  const fs::path folder = velmora::testing::test_folder() / "settings";
  fs::create_directories(folder);
  const fs::path file = folder / "prefs.json";

  ASSERT_TRUE(common::atomic_file::write(file, "{\"a\":1}\n").has_value());
  EXPECT_EQ(read_file(file), "{\"a\":1}\n");
  ASSERT_TRUE(common::atomic_file::write(file, "second").has_value());
  EXPECT_EQ(read_file(file), "second");
  ASSERT_TRUE(common::atomic_file::write(file, "").has_value());
  EXPECT_EQ(read_file(file), "");

  // The folder must hold one entry after three writes, which a leftover temporary would break.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, WritesThroughTheCallersTemporaryName) {
  const fs::path folder = velmora::testing::test_folder() / "data";
  fs::create_directories(folder);
  const fs::path file = folder / "selection.json";
  ASSERT_TRUE(common::atomic_file::write_via(folder / "selection-1.tmp", file, "one"));
  EXPECT_EQ(read_file(file), "one");
  EXPECT_FALSE(fs::exists(folder / "selection-1.tmp"));

  // An existing temporary is not taken over, and one elsewhere is refused.
  std::ofstream(folder / "taken.tmp") << "someone else's";
  EXPECT_FALSE(common::atomic_file::write_via(folder / "taken.tmp", file, "two"));
  EXPECT_EQ(read_file(folder / "taken.tmp"), "someone else's");
  // The temporary lies one folder above the target here; both must share a folder.
  EXPECT_FALSE(common::atomic_file::write_via(velmora::testing::test_folder() / "x.tmp", file, "two"));
  EXPECT_EQ(read_file(file), "one");

  // A failed rename removes the temporary.
  fs::create_directories(folder / "blocked.json" / "inside");
  // blocked.json is a non-empty folder, so a file cannot be renamed over it, and the failure comes
  // after the temporary has been made.
  EXPECT_FALSE(common::atomic_file::write_via(folder / "selection-2.tmp", folder / "blocked.json", "x"));
  EXPECT_FALSE(fs::exists(folder / "selection-2.tmp"));
}

TEST(AtomicFile, AppliesTheRequestedModeDespiteUmask) {
  const fs::path file = velmora::testing::test_folder() / "secret.json";
  // A umask of 0077 would cut a requested 0644 down to 0600 at creation, so finding 0644 on disk
  // proves that the mode is set in spite of it.
  const mode_t old_mask = ::umask(0077);
  ASSERT_TRUE(common::atomic_file::write(file, "x", 0644).has_value());
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Without a mode the result is 0600, even though the file being replaced has 0644.
  ASSERT_TRUE(common::atomic_file::write(file, "y").has_value());
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, MissingFolderIsAnErrorAndTouchesNothing) {
  const fs::path file = velmora::testing::test_folder() / "absent" / "prefs.json";
  const auto result = common::atomic_file::write(file, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("cannot create"), std::string::npos);
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(AtomicFile, ReplacesASymlinkInsteadOfWritingThroughIt) {
  const fs::path folder = velmora::testing::test_folder();
  const fs::path target = folder / "elsewhere.txt";
  const fs::path link = folder / "prefs.json";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, link);
  // A rename replaces the directory entry, here the link itself, and does not touch what the link
  // points to.
  ASSERT_TRUE(common::atomic_file::write(link, "new").has_value());
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "new");
}

} // namespace

namespace {

TEST(AtomicFile, ReadsAWholeFileUpToItsLimit) {
  const fs::path folder = velmora::testing::test_folder() / "read";
  fs::create_directories(folder);
  const fs::path file = folder / "words.json";
  ASSERT_TRUE(common::atomic_file::write(file, std::string(20000, 'x')).has_value());
  // An empty error means that the read must succeed. The limit is inclusive: 20000 bytes pass with
  // a limit of 20000 and give EFBIG with 19999.
  struct Case {
    fs::path path;
    std::size_t limit;
    std::optional<int> error;
  };
  const Case cases[] = {
      {file, 20000, std::nullopt}, // larger than one read, exactly at the limit
      {file, 19999, EFBIG},
      {folder / "missing.json", 100, ENOENT},
      {folder, 100, EISDIR},
  };
  for (const Case& c : cases) {
    const auto got = common::atomic_file::read(c.path, c.limit);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.path << " " << c.limit;
      EXPECT_EQ(got.error(), *c.error) << c.path;
    } else {
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(*got, std::string(20000, 'x'));
    }
  }
}

} // namespace
