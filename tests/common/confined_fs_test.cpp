/*
 * Tests file access that stays below one opened folder and does not follow symbolic links found
 * there. The fixture tests build a tree with ordinary file calls, open root through Folder, act
 * through its methods and then inspect the results. Links planted in the tree lead to a folder
 * beside root, whose secret file must survive. Separate tests cover the path and name checks,
 * which need no files.
 */
#include "common/confined_fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using common::confined_fs::EntryKind;
using common::confined_fs::Folder;
using common::confined_fs::relative_below;

// Sets up files with ordinary calls, creating missing parents and replacing old contents.
void write_file(const fs::path &path, const std::string &text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Gives the tests a root to open and a sibling folder outside it. The sibling really exists, so a
// link to it is refused for being a link and not for pointing nowhere.
class ConfinedFs : public ::testing::Test {
protected:
  void SetUp() override {
    root = velmora::testing::test_folder() / "root";
    outside = velmora::testing::test_folder() / "outside";
    fs::create_directories(root);
    write_file(outside / "secret.txt", "keep me");
  }
  fs::path root, outside;
};

TEST_F(ConfinedFs, RemovesATreeButOnlyTheLinksInIt) {
  write_file(root / "tree" / "a.txt");
  write_file(root / "tree" / "deep" / "b.txt");
  fs::create_directory_symlink(outside, root / "tree" / "link-to-folder");
  fs::create_symlink(outside / "secret.txt", root / "tree" / "deep" / "link-to-file");
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->remove("tree"));
  // symlink_status looks at the entry itself, so even a link left under this name would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tree")));
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

TEST_F(ConfinedFs, ALinkInPlaceOfAFolderIsRemovedAsALink) {
  fs::create_directory_symlink(outside, root / "files");
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->entry("files"), EntryKind::link);
  EXPECT_FALSE(folder->child("files")); // never entered
  ASSERT_TRUE(folder->remove("files"));
  EXPECT_EQ(folder->entry("files"), EntryKind::missing);
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

TEST_F(ConfinedFs, DescendRefusesALinkOnTheWay) {
  write_file(root / "a" / "b" / "c.txt");
  fs::create_directory_symlink(outside, root / "a" / "via");
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->descend("a/b"));
  // a/via leads to a real folder, so descend fails because of the link. The next check shows that
  // open refuses a link as its last component too.
  EXPECT_FALSE(folder->descend("a/via"));
  EXPECT_FALSE(Folder::open(root / "a" / "via"));
}

TEST_F(ConfinedFs, MissingEntriesCountAsRemovedAndBadNamesAreRefused) {
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  // remove treats a missing entry as success, whereas remove_file reports
  // no_such_file_or_directory.
  EXPECT_TRUE(folder->remove("nothing-here"));
  // These names would mean the folder itself, its parent or something more than one level down, so
  // neither method takes them.
  for (const char *name : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(folder->remove(name)) << name;
    EXPECT_FALSE(folder->child(name)) << name;
  }
  EXPECT_TRUE(fs::exists(root));
}

TEST_F(ConfinedFs, TouchSetsOnlyTheAccessTimeWithoutOpening) {
  write_file(root / "f.bin");
  const fs::path fifo = root / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // utimensat takes the access time first and the modification time second. After touch the access
  // time must be recent and the modification time still 2000.
  const timespec old_times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "f.bin").c_str(), old_times, 0), 0);
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->touch("f.bin"));
  struct stat info {};
  ASSERT_EQ(::stat((root / "f.bin").c_str(), &info), 0);
  EXPECT_GT(info.st_atim.tv_sec, 1'700'000'000);
  EXPECT_EQ(info.st_mtim.tv_sec, 2000);
  EXPECT_TRUE(folder->touch("pipe")); // a FIFO would block an open for writing
}

TEST_F(ConfinedFs, ListsAndDescribesEntriesWithoutFollowingLinks) {
  write_file(root / "a.bin", "12345");
  write_file(root / "sub" / "b.bin");
  fs::create_symlink(outside / "secret.txt", root / "link");
  const timespec times[2] = {{3000, 0}, {4000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.bin").c_str(), times, 0), 0);
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  auto names = folder->names();
  ASSERT_TRUE(names);
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.bin", "link", "sub"}));
  // A second listing that went on from where the first stopped would come back empty.
  auto again = folder->names(); // a listing of its own each time
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 3u);

  auto file = folder->info("a.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, EntryKind::file);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->accessed, std::chrono::system_clock::from_time_t(3000));
  EXPECT_EQ(file->modified, std::chrono::system_clock::from_time_t(4000));
  auto link = folder->info("link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, EntryKind::link);
  EXPECT_EQ(folder->info("sub")->kind, EntryKind::folder);
  EXPECT_FALSE(folder->info("missing"));
  EXPECT_FALSE(folder->info(".."));
}

TEST_F(ConfinedFs, RemoveFileNeverEmptiesAFolder) {
  write_file(root / "sub" / "b.bin");
  fs::create_symlink(outside / "secret.txt", root / "link");
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->remove_file("sub"));
  EXPECT_TRUE(fs::exists(root / "sub" / "b.bin"));
  ASSERT_TRUE(folder->remove_file("link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
  auto missing = folder->remove_file("link");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(ConfinedFs, OpenFileReadsOnlyRegularFiles) {
  write_file(root / "a.bin", "hello");
  write_file(root / "sub" / "b.bin");
  fs::create_symlink(outside / "secret.txt", root / "link");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  auto file = folder->open_file("a.bin");
  ASSERT_TRUE(file);
  std::array<uint8_t, 16> buffer{};
  auto count = file->read(buffer);
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + *count), "hello");
  // The first read returned all 5 bytes, so this one returns 0 for the end. A failed read turns
  // into 99 and cannot pass for it.
  EXPECT_EQ(file->read(buffer).value_or(99), 0u);
  for (const char *name : {"link", "pipe", "sub", "missing", ".."})
    EXPECT_FALSE(folder->open_file(name)) << name; // the pipe must not block either
}

// The comparison goes by whole components: /c/files2/a shares the characters of /c/files but is
// not inside it. A path that climbs out through .. is refused, as /c/files/../x leads to /c/x, and
// a folder does not count as below itself.
TEST(RelativeBelow, OnlyStrictlyInside) {
  EXPECT_EQ(relative_below("/c/files", "/c/files/a/b.txt"), fs::path("a/b.txt"));
  EXPECT_EQ(relative_below("/c/files", "/c/files"), std::nullopt);
  EXPECT_EQ(relative_below("/c/files", "/c/files2/a"), std::nullopt);
  EXPECT_EQ(relative_below("/c/files", "/c/other"), std::nullopt);
  EXPECT_EQ(relative_below("/c/files", "/c"), std::nullopt);
  EXPECT_EQ(relative_below("/c/files", "/c/files/../x"), std::nullopt);
}

} // namespace

namespace {

TEST(ConfinedNames, PlainNamesAreSingleComponentsWithoutBackslash) {
  for (const std::string_view name : {"a", "init.mp4", "a..b.m4s", "...", " spaced "})
    EXPECT_TRUE(common::confined_fs::is_plain_name(name)) << name;
  // The explicit length 3 keeps the embedded zero byte; taken as a C string the name would end
  // there and be the accepted "a".
  const std::string_view refused[] = {"",     ".",    "..", "a/b",
                                      "/abs", "a\\b", "\\", std::string_view("a\0b", 3)};
  for (const std::string_view name : refused)
    EXPECT_FALSE(common::confined_fs::is_plain_name(name)) << name;
}

TEST_F(ConfinedFs, WritesAndReadsFilesWithoutFollowingLinks) {
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  auto made = folder->make_child("cache");
  ASSERT_TRUE(made);
  ASSERT_TRUE(folder->make_child("cache")); // already there
  // Permissions must be exactly 0700, with nothing for group or others.
  EXPECT_EQ(fs::status(root / "cache").permissions() & fs::perms::all, fs::perms::owner_all);

  const std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(made->write_file("a.bin", bytes));
  // The limit is inclusive: 3 bytes fit a limit of 3 and fail with 2.
  EXPECT_EQ(made->read_file("a.bin", 3), bytes);
  EXPECT_EQ(made->read_file("a.bin", 2).error(), std::errc::file_too_large);
  EXPECT_EQ(made->file_size("a.bin"), 3);
  for (const auto &entry : fs::directory_iterator(root / "cache")) // no temporary left
    EXPECT_EQ(entry.path().filename(), "a.bin");

  // A link under the name is replaced by the written file; its target is untouched.
  fs::create_symlink(outside / "secret.txt", root / "cache" / "b.bin");
  // Asking the size, reading and creating all refuse a link, while write_file below takes over its
  // name.
  EXPECT_FALSE(made->file_size("b.bin"));
  EXPECT_FALSE(made->read_file("b.bin", 100));
  EXPECT_FALSE(made->create_file("b.bin"));
  ASSERT_TRUE(made->write_file("b.bin", bytes));
  EXPECT_FALSE(fs::is_symlink(root / "cache" / "b.bin"));
  std::ifstream secret(outside / "secret.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "keep me");

  // A link in place of a folder is not entered, and names with a slash are refused.
  fs::create_directory_symlink(outside, root / "cache" / "sub");
  EXPECT_FALSE(made->make_child("sub"));
  // Followed as a path, this name would put the file in root, one level above the cache folder.
  EXPECT_FALSE(made->write_file("../escape", bytes));
  EXPECT_FALSE(fs::exists(root / "escape"));

  ASSERT_TRUE(made->rename("a.bin", "c.bin"));
  EXPECT_EQ(made->entry("a.bin"), EntryKind::missing);
  EXPECT_EQ(made->file_size("c.bin"), 3);
}

} // namespace
