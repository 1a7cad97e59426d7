// Files of the attachment screens that other screens use: choosing files through the native
// dialog, what a file is (image, video, audio or other; direct media, archive, dangerous), and the
// chips of the message editing panel (one per
// file of the edited message, or per newly chosen file) with the file list that replaces a
// message's attachments when one is removed. Pure except `chips_from_paths` (reads file sizes),
// the archive and danger tests (read a file's first 512 bytes once) and `pick_message_files` (shows
// the dialog and waits for it: off the interface thread). None of them fails: what cannot be told
// gets the cautious answer (a file, not media, not an archive).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screens/file_dialog.hpp"
#include "screens/message_payloads.hpp"

namespace client_core::models {
struct Attachment;
}
namespace ui::toolkit {
class Ui;
}

namespace screens::attachment_files {

using message_payloads::AttachmentKind;

// The extension of a name or path's last component, trimmed and with A-Z lower-cased; none when
// there is none (".bashrc" has none), it is not UTF-8, or it is blank ("photo." has a blank one).
std::optional<std::string> attachment_extension_from_name(std::string_view name);

// By the MIME type, then the file name's extension, family by family (image, video, audio), so a
// "clip.png" sent as "video/mp4" is an image; anything unknown is a file.
AttachmentKind attachment_kind(const client_core::models::Attachment &attachment);
// Image, video, audio or other file by the lower-cased extension of the path.
AttachmentKind attachment_kind_from_path(std::string_view path);
// Whether the file may be sent as media without packing, by its lower-cased extension.
bool is_direct_media_path(std::string_view path);
// Whether the file's first bytes (at most 512, one read) show a ZIP, GZip, RAR, 7z, XZ, BZip2 or
// TAR archive; a missing or unreadable file is none.
bool file_has_supported_archive_format(const std::filesystem::path &path);
// Whether opening the file directly could run code: a dangerous extension (of the name, else of
// the local path), a dangerous MIME type, or a local file that starts like a program ("\x7f" "ELF",
// "#!", "MZ") or holds "[Desktop Entry]" in its first 512 bytes, whatever its name says.
bool is_dangerous_attachment(const client_core::models::Attachment &attachment);

// The paths that name regular files (links followed), in order; one ending in "\r" that does not
// is taken without it when that names one.
std::vector<std::string> accepted_clipboard_files(std::span<const std::string> paths);

// Copies `source` to `destination` (replacing it) through a temporary beside the destination that
// is renamed over it, so a failed copy never leaves half a file. A destination that is the source
// itself is refused, since replacing it would lose the only copy.
std::expected<void, std::string> copy_attachment_file(const std::filesystem::path &source,
                                                      const std::filesystem::path &destination);

// "{} B" below 1024 bytes, else "{:.1} KB" below 1 MiB, else "{:.1} MB"; negative as 0 B.
std::string size_text(int64_t bytes);

// Whether a resolved file is a picture this program saved and may replace: "{kind}_{id}.png" or
// "draft_{hash}.png" directly in the avatar folder, "draft_bg_{hash}_{time}.jpg" directly in the
// background folder.
bool own_replaceable_media(const std::filesystem::path &canonical_file);
// Removes the stored file `old_value` (a path, relative ones under the application data folder)
// once `new_value` replaced it: only one of the program's own pictures (`own_replaceable_media`),
// never the new one itself.
void delete_replaced_local_media(const std::optional<std::string> &old_value,
                                 std::string_view new_value);

struct EditAttachmentChip {
  std::string name;
  std::string subtitle; // the size, or the "files" word when a local size cannot be read
  AttachmentKind kind = AttachmentKind::file;
};

// One chip per path, in order; `unreadable` is the subtitle of a file whose size cannot be read.
std::vector<EditAttachmentChip> chips_from_paths(std::span<const std::string> paths,
                                                 std::string_view unreadable);
std::vector<EditAttachmentChip>
chips_from_attachments(std::span<const client_core::models::Attachment> attachments);

// The local paths of all attachments but the one at `leave_out`, trimmed, empty ones skipped.
std::vector<std::string>
remaining_attachment_paths(std::span<const client_core::models::Attachment> attachments,
                           std::size_t leave_out);

// The label over an edit's own file list: `text` at 12 points in (16, 22, 31) when `show`, else
// nothing at all.
void edit_files_header(ui::toolkit::Ui &ui, std::string_view text, bool show);

// The native multi-file dialog; with `media` only images and videos are offered. None when the
// user cancelled or chose nothing, or when no dialog could be shown (`error` then holds why).
std::optional<std::vector<std::string>>
pick_message_files(file_dialog::FileDialog &dialog, bool media, std::string *error = nullptr);
// The same as a pick's answer: the chosen paths (empty: cancelled) or why no dialog could be shown.
std::expected<std::vector<std::string>, std::string>
pick_message_files_answer(file_dialog::FileDialog &dialog, bool media);
// "Send as QR code"'s pick of one picture ("QR code image": png, jpg, jpeg, webp), answered alike.
std::expected<std::vector<std::string>, std::string>
pick_qr_picture_answer(file_dialog::FileDialog &dialog);

} // namespace screens::attachment_files
