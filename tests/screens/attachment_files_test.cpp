// What an attachment is: its kind, whether it goes as media, is an archive, or could run code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_core/models.hpp"
#include "screens/attachment_files.hpp"
#include "support/temp_home.hpp"

namespace attachment_files_test {
namespace {

namespace af = screens::attachment_files;
namespace fs = std::filesystem;
using af::AttachmentKind;
using client_core::models::Attachment;

// Sets just the three fields the checks under test are given here; the rest of the Attachment
// keeps its defaults.
Attachment attachment(std::string name, std::string mime, std::string local_path = {}) {
  Attachment a;
  a.file_name = std::move(name);
  a.mime_type = std::move(mime);
  a.local_path = std::move(local_path);
  return a;
}

// The stream is a temporary that dies at the end of its statement, so the bytes are flushed and
// the file closed before the path is returned and read by the code under test.
fs::path write_bytes(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The cases fix an order of families, with MIME type and name both asked before the next family:
// clip.png sent as video/mp4 is an image because the image family comes first, and a.mp3 sent as
// video/webm is a video because video comes before audio.
TEST(AttachmentFiles, KindsComeFromTheMimeTypeThenTheNameFamilyByFamily) {
  struct Case {
    std::string name, mime;
    AttachmentKind kind;
  } cases[] = {
      {"a.bin", "IMAGE/PNG", AttachmentKind::image},
      {"clip.png", "video/mp4", AttachmentKind::image},
      {"song.MP3", "", AttachmentKind::audio},
      {"movie.M3U8", "", AttachmentKind::video},
      {"photo.avif", "", AttachmentKind::file},
      {"talk.opus", "", AttachmentKind::file},
      {"list", "APPLICATION/DASH+XML", AttachmentKind::video},
      {"a.mp3", "video/webm", AttachmentKind::video},
      {"a.txt", "audio/ogg", AttachmentKind::audio},
      {".png", "", AttachmentKind::file},
      {"dir.mp4/notes", "", AttachmentKind::file},
      {"photo.", "", AttachmentKind::file},
      {"", "", AttachmentKind::file},
  };
  for (const Case &c : cases)
    EXPECT_EQ(af::attachment_kind(attachment(c.name, c.mime)), c.kind) << c.name << " " << c.mime;
}

TEST(AttachmentFiles, PathsAreTakenByExtensionAlone) {
  EXPECT_EQ(af::attachment_kind_from_path("/x/Movie.M3U8"), AttachmentKind::video);
  EXPECT_EQ(af::attachment_kind_from_path("/x/live.mpd"), AttachmentKind::video);
  EXPECT_EQ(af::attachment_kind_from_path("/x/a.JPEG"), AttachmentKind::image);
  EXPECT_EQ(af::attachment_kind_from_path("/x/a.wav"), AttachmentKind::audio);
  EXPECT_EQ(af::attachment_kind_from_path("/x/photo.avif"), AttachmentKind::file);
  // The dot of a folder's name gives no extension; only the last component of the path counts.
  EXPECT_EQ(af::attachment_kind_from_path("/x.png/README"), AttachmentKind::file);
  EXPECT_EQ(af::attachment_kind_from_path("/x/.gif"), AttachmentKind::file);
  // The byte FF cannot occur in UTF-8, so this extension is no valid text and the kind falls back
  // to file. The escape ends before the g, which is no hexadecimal digit.
  EXPECT_EQ(af::attachment_kind_from_path(std::string("/x/a.p\xFFg")), AttachmentKind::file);
  // Kind and direct media are separate questions with separate answers: photo.avif is a plain file
  // by kind but goes as media, while movie.m3u8 is a video by kind but does not.
  EXPECT_TRUE(af::is_direct_media_path("/x/photo.avif"));
  EXPECT_FALSE(af::is_direct_media_path("/x/movie.m3u8"));
  EXPECT_FALSE(af::is_direct_media_path("/x/.mp4"));
}

TEST(AttachmentFiles, ExtensionsOfNamesAreTrimmedAndLowerCased) {
  EXPECT_EQ(af::attachment_extension_from_name("Setup.EXE"), "exe");
  EXPECT_EQ(af::attachment_extension_from_name("notes. TxT "), "txt");
  EXPECT_EQ(af::attachment_extension_from_name("archive.tar.gz"), "gz");
  EXPECT_EQ(af::attachment_extension_from_name("/home/u/run.sh"), "sh");
  EXPECT_EQ(af::attachment_extension_from_name("photo."), std::nullopt);
  // What remains after trimming is blank, and that counts as no extension at all rather than an
  // empty one.
  EXPECT_EQ(af::attachment_extension_from_name("photo. "), std::nullopt);
  EXPECT_EQ(af::attachment_extension_from_name(".bashrc"), std::nullopt);
  EXPECT_EQ(af::attachment_extension_from_name("README"), std::nullopt);
  // C3 opens a two-byte UTF-8 character whose second byte is not there, so the extension is
  // refused as invalid text.
  EXPECT_EQ(af::attachment_extension_from_name(std::string("a.\xC3")), std::nullopt);
  // Only A to Z fold.
  EXPECT_EQ(af::attachment_extension_from_name("a.\xC3\x89XE"), "\xC3\x89xe");
}

TEST(AttachmentFiles, ArchivesAreToldByTheirFirstBytesNotTheirName) {
  const fs::path dir = velmora::testing::test_folder() / "archive-heads";
  // The word ustar fills bytes 257 to 261 and one zero byte follows, 263 in all. Cut to 262 bytes
  // the word is still whole, yet the short case must fail, so the check needs that last byte as
  // well.
  std::string tar(263, '\0');
  tar.replace(257, 5, "ustar");
  struct Case {
    std::string name, bytes;
    bool archive;
  } cases[] = {
      {"short.bz2", "BZh", false},
      {"full.bz2", "BZh5", true},
      {"short.tar", tar.substr(0, 262), false},
      {"whole.tar", tar, true},
      {"archive.tar.gz", "\x1F\x8B", true},
      {"named.tar.gz", "plain text", false},
  };
  // The bzip2 pair works the same way: the three letters BZh are too little, and the digit after
  // them completes the mark.
  for (const Case &c : cases) {
    EXPECT_EQ(af::file_has_supported_archive_format(write_bytes(dir / c.name, c.bytes)), c.archive)
        << c.name;
    EXPECT_FALSE(af::is_direct_media_path((dir / c.name).string())) << c.name;
  }
  // Not a regular file: never opened for reading, so a FIFO cannot stall the frame.
  const fs::path fifo = dir / "pipe.zip";
  // Nothing writes to this pipe, so a blocking open for reading would hang the test here instead
  // of failing it. mkfifo also fails on an existing path, so the folder has to start without the
  // pipe.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(af::file_has_supported_archive_format(fifo));
  EXPECT_FALSE(af::file_has_supported_archive_format(dir));
}

TEST(AttachmentFiles, DangerousFilesByExtensionMimeTypeOrContent) {
  const fs::path dir = velmora::testing::test_folder() / "dangerous";
  const std::string script = write_bytes(dir / "photo.jpg", "#!/bin/sh\nrm -rf ~\n").string();
  // The literal is split because E is a hexadecimal digit and would be drawn into the escape
  // before it. The length 6 covers 7F, the three letters and the two bytes after them.
  const std::string elf = write_bytes(dir / "song.mp3", std::string("\x7F"
                                                                    "ELF\x02\x01",
                                                                    6))
                              .string();
  const std::string exe = write_bytes(dir / "report.pdf", "MZ\x90").string();
  // Blank lines stand before the group header, so the search for it has to look past them and not
  // just at the first byte.
  const std::string entry =
      write_bytes(dir / "notes.txt", "\n\n[Desktop Entry]\nExec=sh -c evil\n").string();
  // Fifteen bytes replace fifteen, so the file stays 600 long and the marker starts at byte 550,
  // behind the 512 that are looked at.
  std::string late(600, 'x');
  late.replace(550, 15, "[Desktop Entry]");
  const std::string late_entry = write_bytes(dir / "late.txt", late).string();
  const std::string text = write_bytes(dir / "plain.txt", "just words #! MZ").string();
  // The content has no #! line, so the .sh extension is the one thing that can give this file
  // away. It does so for the name tool, which has no extension, and not for tool.txt, which has
  // its own.
  const std::string bare_sh = write_bytes(dir / "tool.sh", "echo hi").string();

  struct Case {
    Attachment attachment;
    bool dangerous;
    const char *why;
  } cases[] = {
      {attachment("setup.EXE", ""), true, "extension, any case"},
      {attachment("tool", " Application/X-Executable "), true, "MIME type trimmed and lowered"},
      {attachment("tool", "text/plain"), false, "no extension, harmless MIME type"},
      {attachment("tool", "", " " + bare_sh + " "), true, "the local path's extension"},
      {attachment("tool.txt", "", bare_sh), false, "the name's extension wins"},
      {attachment("installer.AppImage", ""), true, "long extension"},
      {attachment("photo.jpg", "image/jpeg", script), true, "a script under a photo's name"},
      {attachment("song.mp3", "audio/mpeg", elf), true, "an ELF program"},
      {attachment("report.pdf", "application/pdf", exe), true, "a Windows program"},
      {attachment("notes.txt", "text/plain", entry), true, "a desktop entry"},
      {attachment("late.txt", "text/plain", late_entry), false, "past the first 512 bytes"},
      {attachment("plain.txt", "text/plain", text), false, "markers not at the start"},
      {attachment("photo.jpg", "image/jpeg", (dir / "missing.jpg").string()), false, "missing"},
      {attachment("photo.", "", ""), false, "a blank extension"},
  };
  // The script, ELF, Windows and desktop entry cases carry harmless names and MIME types, so a
  // true result there can come from the file's content alone.
  for (const Case &c : cases)
    EXPECT_EQ(af::is_dangerous_attachment(c.attachment), c.dangerous) << c.why;
}

} // namespace
} // namespace attachment_files_test
