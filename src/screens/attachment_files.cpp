/*
 * Sorts files into image, video, audio or other, recognises archives and programs, and does the
 * file work behind picking, listing, copying and replacing attachments. The name-based tests all
 * rest on `path_extension`, while the archive and program tests share `read_head`, which looks at
 * no more than a file's first 512 bytes. Deleting a replaced picture goes through path resolution
 * first, then a check of folder and name, and only then the removal. Copying builds the whole file
 * out of sight in the destination's folder and renames it into place last. Apart from a per-thread
 * random generator no state is kept between calls, and failures come back as values, empty results
 * or error texts.
 */
#include "screens/attachment_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client_core/models.hpp"
#include "common/services.hpp"
#include "common/step_hook.hpp"
#include "common/utf8.hpp"
#include "screens/avatar_crop.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::attachment_files {
namespace {

namespace fs = std::filesystem;

// Only the bytes A-Z change, whatever the locale, so multi-byte UTF-8 sequences pass through
// intact and the length stays the same.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::ranges::find(set, value) != set.end();
}

// The extension as a file-system path names it: after the last dot of the last component, none
// for a hidden name without another dot, empty for a name that ends in a dot.
std::optional<std::string_view> path_extension(std::string_view path) {
  // Trailing slashes are dropped first, so "dir/a.png/" still yields "png". A path of slashes
  // alone ends up empty and has no extension.
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // ".." needs its own test: its last dot is at index 1, so the check below would let it through
  // with an empty extension. "." is caught there, since its dot is at 0.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // The result is a view into the caller's text, which must outlive it. "a.tar.gz" gives "gz" and
  // ".a.png" gives "png", while "photo." gives an empty extension, which is not the same as none.
  return name.substr(dot + 1);
}

constexpr std::array<std::string_view, 6> image_extensions = {"jpeg", "webp", "png",
                                                              "jpg",  "svg",  "gif"};
constexpr std::array<std::string_view, 8> video_extensions = {"webm", "m3u8", "mp4", "mov",
                                                              "m4v",  "mkv",  "avi", "mpd"};
constexpr std::array<std::string_view, 5> audio_extensions = {"flac", "mp3", "m4a", "ogg", "wav"};

bool one_of(std::string_view value, std::span<const std::string_view> set) {
  return std::ranges::find(set, value) != set.end();
}

// The lower-cased extension of a local path; none when it has none or it is not UTF-8.
std::optional<std::string> lower_path_extension(std::string_view path) {
  // Only the extension has to be valid UTF-8; broken bytes earlier in the path do not hide it.
  const auto extension = path_extension(path);
  if (!extension || !common::utf8::valid(*extension)) return std::nullopt;
  return lower_ascii(*extension);
}

// The first bytes of a regular file, read once. A FIFO or device is never opened for reading,
// so a strange path cannot stall the frame that asks.
struct Head {
  // Long enough for the farthest signature tested, the TAR mark that ends at byte 262. Bytes past
  // `n` stay zero and are not file content.
  std::array<unsigned char, 512> bytes{};
  std::size_t n = 0;

  bool starts(std::initializer_list<unsigned char> signature, std::size_t at = 0) const {
    // The length test keeps the zero padding from counting as content: a file of just the six
    // bytes "Rar!", 0x1A, 7 would otherwise match the seven-byte RAR signature, whose last byte is
    // 0.
    return n >= at + signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin() + at);
  }
  bool holds(std::string_view text) const {
    // The view is built with an explicit length, so a NUL byte in the file does not end the
    // search. A text that runs past the last byte read is not found.
    const std::string_view read(reinterpret_cast<const char *>(bytes.data()), n);
    return read.find(text) != std::string_view::npos;
  }
};

std::optional<Head> read_head(const fs::path &path) {
  // O_NONBLOCK makes the open return at once on a FIFO that has no writer. The type is then asked
  // of the open descriptor, not of the path, so the file checked is the very one read even if the
  // name is changed meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  Head head;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    // One read is enough for the callers, and a short one is taken as it is. An empty file
    // succeeds with `n` 0 and matches no signature; a failed read gives no head at all.
    const ssize_t n = ::read(fd, head.bytes.data(), head.bytes.size());
    ok = n >= 0;
    head.n = ok ? static_cast<std::size_t>(n) : 0;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return head;
}

} // namespace

std::optional<std::string> attachment_extension_from_name(std::string_view name) {
  const auto extension = path_extension(name);
  if (!extension || !common::utf8::valid(*extension)) return std::nullopt;
  // Trimming comes after the cut, so "photo.PNG " gives "png". A blank rest counts as none, which
  // lets `is_dangerous_attachment` go on to the local path.
  const std::string_view trimmed = common::utf8::trim(*extension);
  if (trimmed.empty()) return std::nullopt;
  return lower_ascii(trimmed);
}

AttachmentKind attachment_kind(const client_core::models::Attachment &attachment) {
  const std::string mime = lower_ascii(attachment.mime_type);
  // The lowered name is kept in a variable because `extension` below is a view into it.
  const std::string name = lower_ascii(attachment.file_name);
  const std::string_view extension = path_extension(name).value_or(std::string_view());
  // The order of the three tests decides mixed cases: both the MIME type and the extension of one
  // family are tried before the next family. "audio/ogg" with the name "a.mp4" is therefore a
  // video. A missing extension is an empty text, which none of the sets holds.
  if (mime.starts_with("image/") || one_of(extension, image_extensions))
    return AttachmentKind::image;
  // Streaming playlists carry "application/" types, so the "video/" prefix alone would miss them.
  if (mime.starts_with("video/") ||
      one_of(mime,
             {"application/dash+xml", "application/x-mpegurl", "application/vnd.apple.mpegurl"}) ||
      one_of(extension, video_extensions))
    return AttachmentKind::video;
  if (mime.starts_with("audio/") || one_of(extension, audio_extensions))
    return AttachmentKind::audio;
  return AttachmentKind::file;
}

AttachmentKind attachment_kind_from_path(std::string_view path) {
  // Goes by the name alone; the file is not opened and need not exist.
  const std::string extension = lower_path_extension(path).value_or(std::string());
  if (one_of(extension, image_extensions)) return AttachmentKind::image;
  if (one_of(extension, video_extensions)) return AttachmentKind::video;
  if (one_of(extension, audio_extensions)) return AttachmentKind::audio;
  return AttachmentKind::file;
}

bool is_direct_media_path(std::string_view path) {
  // This set is separate from the kind sets above and differs from them: avif, bmp, opus and aac
  // are here only, m3u8 and mpd are there only. "a.bmp" is thus direct media although
  // `attachment_kind_from_path` calls it a plain file. A new format may need adding in both
  // places.
  return one_of(lower_path_extension(path).value_or(std::string()),
                {"jpeg", "webp", "avif", "webm", "opus", "flac", "png", "jpg", "gif", "svg", "bmp",
                 "mp4",  "mov",  "m4v",  "mkv",  "avi",  "mp3",  "m4a", "aac", "ogg", "wav"});
}

bool file_has_supported_archive_format(const fs::path &path) {
  const auto head = read_head(path);
  if (!head) return false;
  // The three ZIP marks are those of an ordinary archive, of an empty one and of a spanned one.
  const bool zip = head->starts({'P', 'K', 3, 4}) || head->starts({'P', 'K', 5, 6}) ||
                   head->starts({'P', 'K', 7, 8});
  // "BZh" is followed by the block size digit, 1 to 9, so a text that merely begins with "BZh" is
  // not taken unless such a digit comes next.
  const bool bzip2 = head->starts({'B', 'Z', 'h'}) && head->n >= 4 && head->bytes[3] >= '1' &&
                     head->bytes[3] <= '9';
  // The TAR mark sits inside the first header block: "ustar" fills bytes 257 to 261 and byte 262
  // is NUL or a space, depending on the TAR flavour. `starts` vouches for 262 bytes only, hence
  // the further test for 263 before byte 262 is trusted as read.
  const bool tar = head->starts({'u', 's', 't', 'a', 'r'}, 257) && head->n >= 263 &&
                   (head->bytes[262] == 0 || head->bytes[262] == ' ');
  return zip || head->starts({0x1F, 0x8B}) || bzip2 ||
         head->starts({'R', 'a', 'r', '!', 0x1A, 7, 0}) ||
         head->starts({'R', 'a', 'r', '!', 0x1A, 7, 1, 0}) ||
         head->starts({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}) ||
         head->starts({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}) || tar;
}

bool is_dangerous_attachment(const client_core::models::Attachment &attachment) {
  const std::string_view local_path = common::utf8::trim(attachment.local_path);
  auto extension = attachment_extension_from_name(attachment.file_name);
  // The local path's extension counts only when the file name has none, or a blank one as in
  // "photo.".
  if (!extension) extension = attachment_extension_from_name(local_path);
  if (extension &&
      one_of(*extension,
             {"sh",   "exe",  "bat",  "cmd",     "com",     "msi",      "scr",       "ps1",
              "jar",  "zsh",  "run",  "bin",     "deb",     "rpm",      "app",       "pkg",
              "bash", "fish", "snap", "desktop", "command", "appimage", "flatpakref"}))
    return true;
  // The name and MIME tests come before the content test because they need no disk access.
  if (one_of(lower_ascii(common::utf8::trim(attachment.mime_type)),
             {"application/x-rpm", "text/x-shellscript", "application/x-desktop",
              "application/x-sharedlib", "application/x-executable", "application/x-msdownload",
              "application/java-archive", "application/vnd.appimage", "application/x-shellscript",
              "application/x-pie-executable", "application/x-newton-compatible-pkg",
              "application/vnd.debian.binary-package"}))
    return true;
  // The system opener sniffs content, so a program under a harmless name would still run.
  if (local_path.empty()) return false;
  // A local file that cannot be opened or is not a regular file adds nothing here, and the answer
  // is then no.
  const auto head = read_head(fs::path(local_path));
  return head && (head->starts({0x7F, 'E', 'L', 'F'}) || head->starts({'#', '!'}) ||
                  head->starts({'M', 'Z'}) || head->holds("[Desktop Entry]"));
}

namespace {

bool all_digits(std::string_view text) {
  // The emptiness test matters: `all_of` holds for an empty text, so "user_.png" would otherwise
  // pass as an avatar name.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "{kind}_{id}.png" and "draft_{hash}.png": the avatars the crop editor saves.
bool own_avatar_name(std::string_view name) {
  if (!name.ends_with(".png")) return false;
  name.remove_suffix(4);
  // Cutting at the last underscore and allowing only a-z before it admits exactly one underscore:
  // "user_42.png" passes, "my_user_42.png" does not. A cut at 0 is refused because an empty kind
  // would satisfy `all_of`.
  const auto cut = name.rfind('_');
  if (cut == std::string_view::npos || cut == 0) return false;
  const std::string_view kind = name.substr(0, cut);
  return std::ranges::all_of(kind, [](char c) { return c >= 'a' && c <= 'z'; }) &&
         all_digits(name.substr(cut + 1));
}

// "draft_bg_{hash}_{time}.jpg": the backgrounds the customisation window saves.
bool own_background_name(std::string_view name) {
  if (!name.starts_with("draft_bg_") || !name.ends_with(".jpg")) return false;
  // 9 is the length of "draft_bg_" and 4 that of ".jpg": "draft_bg_12_34.jpg" leaves "12_34". A
  // third number fails, as its underscore is not a digit.
  name.remove_prefix(9);
  name.remove_suffix(4);
  const auto cut = name.find('_');
  return cut != std::string_view::npos && all_digits(name.substr(0, cut)) &&
         all_digits(name.substr(cut + 1));
}

bool same_folder(const fs::path &file, const fs::path &folder) {
  std::error_code error;
  // The folder is resolved like the file was, so a link on the way to it does not spoil the
  // comparison. Only the direct parent counts, so files in subfolders are refused, and a folder
  // that cannot be resolved matches nothing.
  const fs::path canonical = fs::canonical(folder, error);
  return !error && file.parent_path() == canonical;
}

} // namespace

// The caller must pass a path with its links already resolved, as `delete_replaced_local_media`
// does. Folder and name pattern go in pairs: an avatar name in the background folder does not
// qualify.
bool own_replaceable_media(const std::filesystem::path &canonical_file) {
  const std::string name = canonical_file.filename().string();
  return (same_folder(canonical_file, screens::avatar_crop::avatar_directory()) &&
          own_avatar_name(name)) ||
         (same_folder(canonical_file, ui::backgrounds::background_directory()) &&
          own_background_name(name));
}

void delete_replaced_local_media(const std::optional<std::string> &old_value,
                                 std::string_view new_value) {
  if (!old_value || common::utf8::trim(*old_value).empty()) return;
  std::error_code error;
  // Resolving follows links, so the checks below judge the real file, and that is also what gets
  // removed. It fails for a file that does not exist, which ends the matter.
  const fs::path old_path =
      fs::canonical(screens::avatars::resolve_avatar_path(common::utf8::trim(*old_value)), error);
  if (error || !fs::is_regular_file(old_path, error)) return;
  // The weak form is used because the new value need not name an existing file. Both sides are
  // resolved so that two spellings of one path are seen as the same file and the picture still in
  // use is kept.
  const fs::path new_path = fs::weakly_canonical(
      screens::avatars::resolve_avatar_path(common::utf8::trim(new_value)), error);
  if (!error && new_path == old_path) return;
  // The value may come from the server or another device: only a picture this program saved
  // under its own name is ever removed, never the store or any other file of the data folder.
  if (!own_replaceable_media(old_path)) return;
  // The result is ignored: a picture that cannot be removed simply stays on the disk.
  fs::remove(old_path, error);
}

std::vector<std::string> accepted_clipboard_files(std::span<const std::string> paths) {
  std::vector<std::string> files;
  for (const std::string &path : paths) {
    std::error_code error;
    // The path is tried exactly as given first, so a file whose name really ends in "\r" is found
    // under that name. Folders and unreachable paths are skipped without an exception, and
    // duplicates are kept.
    if (fs::is_regular_file(path, error)) {
      files.push_back(path);
      continue;
    }
    // Text URI lists end their lines with "\r\n"; a list split at "\n" leaves the "\r".
    if (path.ends_with('\r') && common::utf8::valid(path)) {
      std::string shortened = path.substr(0, path.size() - 1);
      if (fs::is_regular_file(shortened, error)) files.push_back(std::move(shortened));
    }
  }
  return files;
}

std::string size_text(int64_t bytes) {
  // The unit is picked before rounding: 1536 gives "1.5 KB", while 1048575, one byte short of a
  // MiB, gives "1024.0 KB". There is no larger unit than MB, so 1 GiB reads "1024.0 MB".
  const int64_t n = std::max<int64_t>(bytes, 0);
  char text[48];
  if (n < 1024)
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(n));
  else if (n < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(n) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
  return text;
}

std::vector<EditAttachmentChip> chips_from_paths(std::span<const std::string> paths,
                                                 std::string_view unreadable) {
  std::vector<EditAttachmentChip> chips;
  chips.reserve(paths.size());
  for (const std::string &path : paths) {
    EditAttachmentChip chip;
    const std::string name = fs::path(path).filename().string();
    // "file" stands in for a path that ends in a slash, whose last component is empty, and for a
    // name that cannot be drawn as UTF-8.
    chip.name = name.empty() || !common::utf8::valid(name) ? "file" : name;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // The size is capped before the cast; an unsigned value above INT64_MAX would turn negative
    // and `size_text` would show it as 0 B.
    chip.subtitle = error ? std::string(unreadable)
                          : size_text(static_cast<int64_t>(std::min<std::uintmax_t>(
                                size, static_cast<std::uintmax_t>(INT64_MAX))));
    chip.kind = attachment_kind_from_path(path);
    chips.push_back(std::move(chip));
  }
  return chips;
}

std::vector<EditAttachmentChip>
chips_from_attachments(std::span<const client_core::models::Attachment> attachments) {
  std::vector<EditAttachmentChip> chips;
  chips.reserve(attachments.size());
  // Name and size come from the message's own record, so no local copy is needed. The braces fill
  // `EditAttachmentChip` by position and depend on the order of its fields.
  for (const auto &attachment : attachments)
    chips.push_back(
        {attachment.file_name, size_text(attachment.size_bytes), attachment_kind(attachment)});
  return chips;
}

void edit_files_header(ui::toolkit::Ui &ui, std::string_view text, bool show) {
  if (!show) return;
  const ui::toolkit::Color32 ink = ui::toolkit::Color32::from_rgb(16, 22, 31);
  // The text is laid out first because its size decides how much room to allocate. With `show`
  // false the function has already returned, so not even an empty line is taken up.
  auto galley = ui.ctx().fonts().layout_text(
      text, ui::toolkit::FontId{12.0f, ui::toolkit::FontFamily::proportional()}, ink);
  const ui::toolkit::Rect at = ui.allocate_space(galley->size());
  ui.painter().galley(at.min, std::move(galley), ink);
}

std::vector<std::string>
remaining_attachment_paths(std::span<const client_core::models::Attachment> attachments,
                           std::size_t leave_out) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    // A `leave_out` at or past the end removes nothing.
    if (i == leave_out) continue;
    const std::string_view path = common::utf8::trim(attachments[i].local_path);
    // Attachments without a local path drop out, so the positions in the result need not match
    // those in `attachments`.
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

std::optional<std::vector<std::string>> pick_message_files(file_dialog::FileDialog &dialog,
                                                           bool media, std::string *error) {
  file_dialog::OpenFilesRequest request;
  request.multiple = true;
  if (media)
    request.filter = file_dialog::FileFilter{
        "Media",
        {"png", "jpg", "jpeg", "gif", "webp", "svg", "mp4", "mov", "m4v", "webm", "mkv", "avi"}};
  auto chosen = dialog.open_files(request);
  // Both outcomes return none; only a failure writes to `error`, and a cancelled dialog leaves it
  // as it was.
  if (!chosen) {
    if (error != nullptr) *error = chosen.error();
    return std::nullopt;
  }
  if (chosen->empty()) return std::nullopt;
  return std::move(*chosen);
}

std::expected<std::vector<std::string>, std::string>
pick_message_files_answer(file_dialog::FileDialog &dialog, bool media) {
  std::string error;
  if (auto chosen = pick_message_files(dialog, media, &error)) return std::move(*chosen);
  // An error text tells a failure from a cancelled dialog, so a failure with an empty text would
  // be answered as cancelled.
  if (!error.empty()) return std::unexpected(std::move(error));
  return std::vector<std::string>{}; // cancelled
}

std::expected<std::vector<std::string>, std::string>
pick_qr_picture_answer(file_dialog::FileDialog &dialog) {
  file_dialog::OpenFilesRequest request;
  request.multiple = false;
  request.filter = file_dialog::FileFilter{"QR code image", {"png", "jpg", "jpeg", "webp"}};
  auto chosen = dialog.open_files(request);
  // Guarantees at most one path, whatever the dialog returned. An error or an empty, cancelled
  // pick passes through unchanged.
  if (chosen && chosen->size() > 1) chosen->resize(1);
  return chosen;
}

} // namespace screens::attachment_files

namespace screens::attachment_files {

namespace {

std::string system_error_text(int error) { return std::string(std::strerror(error)); }

// Copies from the current offsets until the end of `in`. On false, errno still holds the reason,
// so the caller must read it before any other call.
bool copy_bytes(int in, int out) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    // A write may take fewer bytes than asked: if 4096 of 65536 go out, the next round starts at
    // offset 4096. An interrupted call is simply repeated.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
  }
}

// A hidden name beside `destination` that nothing has: ".{name}.XXXXXX".
fs::path hidden_name(const fs::path &folder, const fs::path &destination) {
  // One generator per thread, so copies on several threads need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char digits[7];
  // The low 24 bits are padded to exactly six hex digits; `copy_attachment_file` relies on that
  // length when it swaps the last six characters. The name is not checked here: the calls that
  // create it report whether it is taken.
  std::snprintf(digits, sizeof digits, "%06llx",
                static_cast<unsigned long long>(random() & 0xffffffULL));
  return folder / ("." + destination.filename().string() + "." + digits);
}

} // namespace

std::expected<void, std::string> copy_attachment_file(const fs::path &source,
                                                      const fs::path &destination) {
  std::error_code error;
  // Compares the files themselves, not the spelling of the paths, so a link to the source is
  // caught too. A destination that does not exist yet gives false and the copy goes on.
  if (fs::equivalent(source, destination, error))
    return std::unexpected("the destination is the attachment's own file");
  // A bare name such as "a.png" has an empty parent, which cannot be opened as a folder; "."
  // stands for it.
  const fs::path folder =
      destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(system_error_text(errno));
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    // errno is saved first because `close` may overwrite it.
    const int failed = errno;
    ::close(in);
    return std::unexpected(system_error_text(failed));
  }
  // The copy has no name until it is whole and on the disk, so a copy killed part-way leaves
  // nothing in the user's folder; where the file system cannot, a hidden name is the fallback.
  fs::path temporary;
  // The unnamed file is made in the destination's own folder because neither a link nor a rename
  // can cross file systems. It is private to the user until `fchmod` below.
  int out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // The listed errors mean that the folder is missing, is no folder or cannot be written, where a
  // named temporary would fail as well. Others, such as a file system without O_TMPFILE, lead to
  // the fallback.
  if (out < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != EROFS) {
    std::string pattern = hidden_name(folder, destination).string();
    // `mkstemp` wants the name to end in six X and writes the characters it chose back into
    // `pattern`, so `temporary` must be set afterwards.
    pattern.replace(pattern.size() - 6, 6, "XXXXXX");
    out = ::mkstemp(pattern.data());
    if (out >= 0) temporary = pattern;
  }
  if (out < 0) {
    const int failed = errno;
    ::close(in);
    return std::unexpected(system_error_text(failed));
  }
  // For failures while both descriptors are open. The error number is passed by value, so the
  // closing calls cannot change it; once the descriptors are closed, the later steps clean up on
  // their own.
  const auto fail = [&](int failed) -> std::expected<void, std::string> {
    ::close(in);
    ::close(out);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return std::unexpected(system_error_text(failed));
  };
  // The copy keeps the source's permissions, as a file manager's copy does.
  if (::fchmod(out, info.st_mode & 07777) != 0) return fail(errno);
  // The flush must come before the rename: otherwise a power loss could leave the new name in
  // place with its content not yet written, and the old file gone.
  if (!copy_bytes(in, out) || ::fsync(out) != 0) return fail(errno);
  common::step_hook::reached("attachment copied");
  if (temporary.empty()) {
    // A name only now, for the rename that replaces the destination in one step.
    const std::string descriptor = "/proc/self/fd/" + std::to_string(out);
    // `linkat` does not replace an existing name, so the copy first gets a hidden one. A name
    // already taken is answered with EEXIST and another is drawn, up to 16 times; any other error
    // ends the copy.
    for (int attempt = 0; attempt < 16 && temporary.empty(); ++attempt) {
      const fs::path name = hidden_name(folder, destination);
      if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        temporary = name;
      else if (errno != EEXIST)
        return fail(errno);
    }
    if (temporary.empty()) return fail(EEXIST);
  }
  ::close(in);
  // Some file systems report a write error only on closing, so the result is checked before the
  // destination is touched. The descriptor is not closed again, and only the temporary is removed.
  if (::close(out) != 0) {
    const int failed = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error_text(failed));
  }
  // Up to this call an existing destination is untouched, and if it fails, for instance because
  // the destination is a folder, the temporary is removed.
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int failed = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error_text(failed));
  }
  // The rename itself survives a power loss once the folder is flushed.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  // Also reached when the folder could not be opened or flushed: the copy is already in place, so
  // that is not reported as a failure.
  return {};
}

} // namespace screens::attachment_files
