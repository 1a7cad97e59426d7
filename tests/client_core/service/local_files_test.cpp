/*
 * Pins what the local file helpers return for cache names, MIME types, digests and temporary
 * folders. The name, type and digest checks compare plain inputs with exact results and share no
 * state. The folder check works on a real directory and changes TMPDIR and the umask, which belong
 * to the whole process, so it keeps the old values and puts them back in a fixed order.
 */
#include "client_core/service/local_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "support/temp_home.hpp"

namespace {

using client_core::service::local_files::sanitize_cache_name;

struct NameCase {
  std::string input;
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the input string for a
// failing case; without it the struct would be shown as raw bytes.
void PrintTo(const NameCase &c, std::ostream *out) { *out << '"' << c.input << '"'; }

class SanitizeCacheName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeCacheName, GivesOneSafeName) {
  EXPECT_EQ(sanitize_cache_name(GetParam().input), GetParam().expected);
}

// Replacement comes first, then "_" and "." are trimmed from both ends, and a name with nothing
// left becomes "media". So "../../etc" turns into "____etc" and then "etc", while "-keep-" shows
// that dashes are not trimmed. Names are cut to 96 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeCacheName,
    ::testing::Values(NameCase{"Report 2024.pdf", "Report_2024.pdf"}, NameCase{"a/b", "a_b"},
                      NameCase{"..", "media"}, NameCase{".", "media"}, NameCase{"", "media"},
                      NameCase{"___", "media"}, NameCase{"a..b", "a_b"},
                      NameCase{"...x", "x"}, // "_.x" after the ".." step, then trimmed
                      NameCase{".x.", "x"}, NameCase{"../../etc", "etc"},
                      // four Cyrillic letters: one "_" each
                      NameCase{"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "txt"},
                      NameCase{"a\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"
                               "b.txt",
                               "a____b.txt"},
                      // an ill-formed byte is one character, a 4-byte emoji one too
                      NameCase{"a\xFF"
                               "b\xF0\x9F\x98\x80"
                               "c",
                               "a_b_c"},
                      NameCase{std::string(200, 'k'), std::string(96, 'k')},
                      NameCase{"-keep-", "-keep-"}));

// Trimming the two leading underscores leaves 97 characters, and the cut to 96 drops the "b". The
// final dot stays because trimming is not repeated; cutting first would have left 94 letters.
TEST(SanitizeCacheNameCut, CutsAfterTrimming) {
  const std::string name = "__" + std::string(95, 'a') + ".b";
  EXPECT_EQ(sanitize_cache_name(name), std::string(95, 'a') + ".");
}

} // namespace

namespace {

TEST(MimeFromPath, ByLastExtension) {
  using client_core::service::local_files::mime_from_path;
  struct Case {
    const char *path;
    const char *type;
  };
  // The extension is read from the last path component, after its last dot, and matched without
  // regard to case. Unknown, empty or ill-formed extensions fall back to application/octet-stream.
  const Case cases[] = {
      {"photo.png", "image/png"},
      {"/home/u/Photo.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"clip.tar.WebM", "video/webm"},
      {"song.mp3", "audio/mpeg"},
      {"voice.ogg", "audio/ogg"},
      {"doc.pdf", "application/pdf"},
      {"notes.txt", "text/plain"},
      {"pack.zip", "application/zip"},
      {"film.m\xe2\x84\xaav", "video/x-matroska"}, // KELVIN SIGN lower-cases to "k"
      {"film.mKv", "video/x-matroska"},
      {"clip.M4V", "video/x-m4v"},
      {".png", "application/octet-stream"}, // only a leading dot: no extension
      {"dir.png/file", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"x.docx", "application/octet-stream"},
      {"x.p\xffng", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mime_from_path(c.path), c.type) << c.path;
}

TEST(HexSha256, KnownDigests) {
  using client_core::service::local_files::hex_sha256;
  EXPECT_EQ(hex_sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(hex_sha256({reinterpret_cast<const uint8_t *>(abc.data()), abc.size()}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PrivateTempDir, FreshPrivateFoldersInTheTemporaryFolder) {
  namespace fs = std::filesystem;
  using client_core::service::local_files::create_private_temp_dir;
  const fs::path base = velmora::testing::test_folder() / "tmp";
  fs::create_directories(base);
  const char *saved = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards `saved` serves
  // just to tell whether the variable was set.
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  // 0077 ^ 0777 is 0700, which masks the owner's own bits: a mkdir with mode 0700 would end up
  // with mode 0 under it, so the mode expected below cannot come from the creation mode alone.
  const mode_t mask = ::umask(0077 ^ 0777); // even a wide-open umask gives 0700
  auto first = create_private_temp_dir("orvane-upload");
  auto second = create_private_temp_dir("orvane-hls");
  ::umask(mask);
  // The umask is already back by now, since a failing ASSERT returns from the test at once.
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(first->parent_path(), base);
  EXPECT_TRUE(
      std::regex_match(first->filename().string(), std::regex("orvane-upload-[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(second->filename().string(), std::regex("orvane-hls-[0-9a-f]{32}")));
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  // 07777 also covers the setuid, setgid and sticky bits, so none of them may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A temporary folder that is not there is an error of its own, not a retry.
  ::setenv("TMPDIR", (base / "missing").c_str(), 1);
  auto missing = create_private_temp_dir("orvane-upload");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  if (saved != nullptr)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

} // namespace
