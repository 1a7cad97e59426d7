// ZIP packing of attachments: the flat, unique entry names, and archives read back with libzip and
// listed by unzip: Deflate, the fixed 1980 date, mode 0600, the contents, an empty file and one
// over 4 GiB (sparse, so nothing of it is on the disk).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "screens/attachment_zip.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace az = screens::attachment_zip;

// The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
// the file is closed before the path is returned.
fs::path write_file(const fs::path &path, const std::string &contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// One entry as libzip reports it. An entry of 1 MiB or more keeps empty contents, so a test of a
// large file has to check size instead.
struct Entry {
  std::string name;
  zip_uint64_t size = 0;
  std::uint16_t method = 0;
  std::time_t mtime = 0;
  std::uint8_t system = 0;
  std::uint32_t mode = 0;
  std::string contents; // read for small entries only
};

// ZIP_CHECKCONS makes the open fail on an archive whose headers disagree. A failed open records a
// test failure and returns an empty list, so callers assert the entry count before they index.
std::vector<Entry> read_back(const fs::path &archive) {
  int code = 0;
  zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(za, nullptr) << "libzip cannot open " << archive << ": " << code;
  if (za == nullptr) return {};
  std::vector<Entry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    EXPECT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
    // The values follow the order of Entry's fields; the two zeros are the system and mode, filled
    // in below.
    Entry e{st.name, st.size, st.comp_method, st.mtime, 0, 0, {}};
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &e.system, &attributes);
    // For entries made on Unix the high 16 bits hold the file type and permissions: 0x81800000
    // gives 0x8180, which is octal 0100600, a regular file with mode 0600.
    e.mode = attributes >> 16;
    // The limit keeps the entry of over 4 GiB from being inflated into memory.
    if (st.size < (1 << 20)) {
      zip_file_t *f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      e.contents.resize(st.size);
      EXPECT_EQ(zip_fread(f, e.contents.data(), st.size), static_cast<zip_int64_t>(st.size));
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_discard(za);
  return out;
}

// Collects the command's standard output only. fgets returns long lines in pieces, which are
// joined here; pclose runs as the pointer's deleter and waits for the command to end.
std::string command_output(const std::string &command) {
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  std::array<char, 4096> buffer{};
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
    out += buffer.data();
  return out;
}

TEST(AttachmentZipNames, FlatAndUniqueIgnoringCase) {
  struct Case {
    std::vector<fs::path> paths;
    std::vector<std::string> names;
  };
  // Earlier paths get their names first, and the number goes before the extension. In the fourth
  // case "x (2).txt" is already taken and "x.txt" is free, so the last x.txt skips 2 and becomes
  // "x (3).txt".
  const std::vector<Case> cases{
      {{"a/Report.pdf", "b/report.PDF"}, {"Report.pdf", "report (2).PDF"}},
      {{"a/x.txt", "b/x.txt", "c/x.txt"}, {"x.txt", "x (2).txt", "x (3).txt"}},
      {{"a/notes", "b/notes"}, {"notes", "notes (2)"}},
      {{"a/x (2).txt", "b/x.txt", "c/x.txt"}, {"x (2).txt", "x.txt", "x (3).txt"}},
      // Full Unicode case: Ä and ä are one name.
      {{"a/Ärger.txt", "b/ärger.txt"}, {"Ärger.txt", "ärger (2).txt"}},
      // A backslash is no folder in an archive either.
      {{"a/left\\right.txt", "b/..", "c/."}, {"left_right.txt", "__", "_"}},
      // Invalid UTF-8 goes under its lossy name.
      {{"a/caf\xff.txt"}, {"caf\xef\xbf\xbd.txt"}},
  };
  for (const Case &c : cases) {
    const auto names = az::entry_names(c.paths);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, c.names);
  }
  // A path ending in a slash has an empty filename, and one such path fails the whole call, though
  // the first has a name.
  const auto none = az::entry_names({"a/b.txt", "folder/"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "File has no name");
}

TEST(AttachmentZip, EntriesAreDeflatedDatedIn1980AndPrivate) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const fs::path dir = velmora::testing::test_folder();
  const fs::path report = write_file(dir / "a" / "Report.pdf", "%PDF-1.4 first report");
  const fs::path other = write_file(dir / "b" / "report.PDF", "%PDF-1.4 second report");
  const fs::path empty = write_file(dir / "empty.log", "");
  // The source gets mode 0777, so the 0600 expected below cannot have been copied from it.
  fs::permissions(report, fs::perms::all);
  const fs::path archive = dir / "out" / "Attachments.zip";
  // The packing does not create the target's folder; the test of unreadable files expects an error
  // when it is absent.
  fs::create_directories(archive.parent_path());
  const auto packed = az::pack_zip({report, other, empty}, archive);
  ASSERT_TRUE(packed) << packed.error();

  const auto entries = read_back(archive);
  ASSERT_EQ(entries.size(), 3u);
  const std::array<std::string, 3> names{"Report.pdf", "report (2).PDF", "empty.log"};
  const std::array<std::string, 3> contents{"%PDF-1.4 first report", "%PDF-1.4 second report", ""};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_EQ(entries[i].contents, contents[i]);
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << names[i];
    // Ten years with two leap days are 3652 days, times 86400 seconds. ZIP dates carry no zone and
    // libzip reads them as local time, hence the UTC setting above.
    EXPECT_EQ(entries[i].mtime, std::time_t{315532800}) << "1980-01-01 00:00 UTC";
    EXPECT_EQ(entries[i].system, ZIP_OPSYS_UNIX);
    EXPECT_EQ(entries[i].mode, static_cast<std::uint32_t>(S_IFREG | 0600)) << names[i];
  }
  const std::string listed = command_output("unzip -l '" + archive.string() + "'");
  EXPECT_NE(listed.find("1980-01-01 00:00   Report.pdf"), std::string::npos) << listed;
  EXPECT_NE(listed.find("report (2).PDF"), std::string::npos) << listed;
  EXPECT_NE(listed.find("3 files"), std::string::npos) << listed;
  // The archive itself is an ordinary file of the umask's mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this expects 0644.
  EXPECT_EQ(static_cast<mode_t>(fs::status(archive).permissions()), 0666 & ~mask);
}

TEST(AttachmentZip, AFileThatCannotBeReadStopsThePacking) {
  const fs::path dir = velmora::testing::test_folder();
  const fs::path here = write_file(dir / "here.txt", "here");
  // The first file is readable, so the error must come from the second.
  const auto missing = az::pack_zip({here, dir / "gone.txt"}, dir / "out.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto folder = az::pack_zip({dir}, dir / "out.zip");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Invalid argument");
  // Here the input is readable and the error comes from the output path.
  const auto nowhere = az::pack_zip({here}, dir / "no" / "such" / "folder.zip");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

TEST(AttachmentZip, MoreFilesThanOpenDescriptorsArePacked) {
  const fs::path dir = velmora::testing::test_folder();
  std::vector<fs::path> files;
  for (int i = 0; i < 200; ++i)
    files.push_back(write_file(dir / ("f" + std::to_string(i) + ".txt"), std::to_string(i)));
  // Far fewer descriptors than files: each file is open only while its entry is written.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit drops; the hard one stays, so the saved value can be restored without
  // privileges. That happens before the result is asserted, since a failed ASSERT returns at once
  // and would leave the limit low for later tests.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto packed = az::pack_zip(files, dir / "many.zip");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(packed) << packed.error();
  const auto entries = read_back(dir / "many.zip");
  ASSERT_EQ(entries.size(), files.size());
  EXPECT_EQ(entries[199].name, "f199.txt");
  EXPECT_EQ(entries[199].contents, "199");
}

TEST(AttachmentZip, AFileOver4GiBIsPacked) {
  const fs::path dir = velmora::testing::test_folder();
  const fs::path big = dir / "disk.img";
  // 4294971392 bytes, more than a 32-bit size field can hold. The cast comes before the shift
  // because shifting a 32-bit int by 32 is undefined.
  constexpr off_t size = (off_t{1} << 32) + 4096;
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way leaves a hole that reads as zeros.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  const auto packed = az::pack_zip({big}, dir / "big.zip");
  ASSERT_TRUE(packed) << packed.error();
  const auto entries = read_back(dir / "big.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "disk.img");
  EXPECT_EQ(entries[0].size, static_cast<zip_uint64_t>(size));
  // unzip serves as a second reader of the 64-bit size, independent of libzip.
  const std::string listed = command_output("unzip -l '" + (dir / "big.zip").string() + "'");
  EXPECT_NE(listed.find(std::to_string(size)), std::string::npos) << listed;
}

} // namespace
