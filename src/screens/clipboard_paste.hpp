// What a paste or a drop onto the main window can turn into an attachment draft: the system
// clipboard read as a file list, an image or text (X11: the CLIPBOARD selection's "text/uri-list",
// "image/png" and UTF-8 text; elsewhere the toolkit's text only), the checks of a pasted image,
// and its PNG file in the "clipboard" folder of the application data folder.
//
// Saved images are private (folder 0700, files 0600) and do not outlive their draft: the draft, its
// copies and the jobs sending it own them (`clipboard_draft::OwnedFile`), and the first frame
// removes what an earlier run left. Reading the clipboard waits for its owner
// (at most `owner_timeout`), so it happens only when a paste is to be handled.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class MessengerApp;
}
namespace ui::toolkit {
class Context;
class InputState;
} // namespace ui::toolkit

namespace screens::clipboard_paste {

inline constexpr std::chrono::milliseconds owner_timeout{800};
// What is read of each target at most: a file list, an encoded image, a text.
inline constexpr std::size_t max_uri_list_bytes = 1 << 20;
inline constexpr std::size_t max_image_bytes = 64 << 20;
inline constexpr std::size_t max_text_bytes = 4 << 20;

// Width and height as the clipboard gave them, so that sizes no image can have are still told.
struct ClipboardImage {
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<uint8_t> rgba;
};

struct ReadError {
  bool opened = false; // false: the clipboard could not be opened at all
  std::string text;
};

class Clipboard {
public:
  virtual ~Clipboard() = default;
  // The paths of the files the clipboard holds (none is not an error).
  virtual std::expected<std::vector<std::string>, ReadError> files() = 0;
  virtual std::expected<ClipboardImage, ReadError> image() = 0;
  virtual std::expected<std::string, ReadError> text() = 0;
};

// The X server's CLIPBOARD selection on $DISPLAY.
std::shared_ptr<Clipboard> x11_clipboard();
// The toolkit's clipboard: text only (no files, no image).
std::shared_ptr<Clipboard> text_only_clipboard();
// X11 when the session has an X display, else the toolkit's.
std::shared_ptr<Clipboard> system_clipboard();

// The local paths of a "text/uri-list" body: "file:" URIs with an empty or "localhost" host,
// percent-decoded; comments, other schemes and ill-formed lines are skipped.
std::vector<std::string> paths_of_uri_list(std::string_view body);

// The paste error of an image the clipboard gave, or none when it can be saved.
std::optional<std::string> image_error(const ClipboardImage &image);

// "clipboard-{pid}-{ms}.png", and "clipboard-{pid}-{ms}-{n}.png" for the n-th other paste of the
// same millisecond.
std::string image_file_name(int64_t pid, int64_t unix_ms, int n = 0);

// Writes the image as 8-bit RGBA PNG into `folder` (made 0700) as a new 0600 file, never over an
// existing one; the path, or the paste's error text.
std::expected<std::filesystem::path, std::string> save_image(const std::filesystem::path &folder,
                                                             const ClipboardImage &image,
                                                             int64_t pid, int64_t unix_ms);

// Removes the saved images ("clipboard-*.png") in `folder`; other files stay.
void remove_saved_images(const std::filesystem::path &folder);

// When a paste is handled: the window is shown, a paste was asked for, the composer has the
// keyboard or nothing else may want the paste (no text field, none of the windows that take
// text), and a chat is open without a draft.
struct PasteGate {
  bool window_shown = true;
  bool paste_requested = false;
  bool composer_focused = false;
  bool text_field_focused = false;
  bool text_window_open = false; // Settings, My profile, New chat, Get QR code, the crop editor
  bool chat_selected = false;
  bool draft_open = false;
};
bool paste_handled(const PasteGate &gate);

// Whether this frame asks for a paste: never in a window without the keyboard's focus or not shown
// (minimised, in the tray); else a paste event of the shell, or V pressed with Ctrl.
bool attachment_paste_requested(const ui::toolkit::InputState &input, bool window_shown);
// Takes this frame's paste events out of the input, so no text field pastes them as well.
void handle_attachment_input(ui::toolkit::Context &ctx);

// One entry of a drop: its path, or only a name when the system gave no path.
struct DroppedEntry {
  std::optional<std::filesystem::path> path;
  std::string name;
};
struct SortedDrop {
  std::vector<std::string> accepted; // the paths of regular files
  std::vector<std::string> rejected; // the names of the others ("unknown" without a usable one)
};
SortedDrop sort_dropped(std::span<const DroppedEntry> entries);

// The clipboard state of the application, kept once per toolkit context.
struct PasteState {
  std::shared_ptr<Clipboard> clipboard; // none until the first paste: then `system_clipboard`
  bool leftovers_removed = false;
};
PasteState &state(ui::toolkit::Context &ctx);

// The files dropped onto the window: the window's host puts each frame's in the context, the root
// view takes them (and drops them unread on a screen other than the main one).
void put_dropped_files(ui::toolkit::Context &ctx, std::vector<std::string> paths);
std::vector<std::string> take_dropped_files(ui::toolkit::Context &ctx);
// The number of files dragged over the window in this frame (0: none), as the host tells it.
void put_hovered_files(ui::toolkit::Context &ctx, std::size_t count);
std::size_t hovered_files(ui::toolkit::Context &ctx);

// The clipboard image folder: "clipboard" in the application data folder.
std::filesystem::path image_folder();

// The files open the open chat's attachment draft, or join the open one; the clipboard images
// among them are claimed for it. Nothing is taken while a preparation runs or where the chat's
// discussion forbids files; a file over 2 GiB is left out and named in the status text.
void open_attachment_draft(app::MessengerApp &app, std::vector<std::string> paths);

} // namespace screens::clipboard_paste
