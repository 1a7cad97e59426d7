/*
 * Turns the clipboard and dropped files into local paths, text or RGBA pixels, and stores pasted
 * pixels as PNG files. An X11 read opens its own connection, asks the selection's owner for one
 * target and collects the answer from events under a time limit; without a display the toolkit's
 * text is used. What must last between calls in the window (clipboard, dropped paths, hover count)
 * sits in the context's temporary storage. The gate functions decide about a paste from input that
 * `handle_attachment_input` later strips, so they have to see it first.
 */
#include "screens/clipboard_paste.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/private_folder.hpp"
#include "common/utf8.hpp"
#include "screens/qr_export.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/event_loop.hpp"

// Xlib and stb last: Xlib's macros (None, Status, ...) would reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stb_image.h>

namespace screens::clipboard_paste {
namespace {

struct DisplayClose {
  void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct XFreeData {
  void operator()(unsigned char *data) const { XFree(data); }
};
using XData = std::unique_ptr<unsigned char, XFreeData>;

using Clock = std::chrono::steady_clock;

// The next event of `type` for `window`, waiting until the deadline.
bool wait_for(Display *d, Window window, int type, Clock::time_point deadline, XEvent &out) {
  for (;;) {
    // Queued events are drained before polling: Xlib may already have read them off the socket,
    // and `poll` would then report nothing. Events that do not match are discarded.
    while (XPending(d) > 0) {
      XNextEvent(d, &out);
      if (out.type == type && out.xany.window == window) return true;
    }
    // The remaining time is computed anew each round, so neither a signal (EINTR) nor unrelated
    // events prolong the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
}

// One property read and deleted: its type and bytes; false when it is larger than `limit`.
bool take_property(Display *d, Window window, Atom property, std::size_t limit, Atom &type,
                   std::string &out) {
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char *raw = nullptr;
  // The length is asked for in 4-byte units and rounded up past the limit: a limit of 10 gives 3
  // units, or 12 bytes. Unread bytes therefore prove the value too large, while one that fits the
  // request may still exceed the limit, hence the second check on return.
  const long units = static_cast<long>(limit / 4 + 1);
  // With True the server deletes the property once it has been read to its end. In an incremental
  // transfer that deletion is the owner's signal to send the next piece.
  if (XGetWindowProperty(d, window, property, 0, units, True, AnyPropertyType, &type, &format,
                         &items, &after, &raw) != Success)
    return false;
  const XData data(raw);
  if (after > 0) return false;
  // Xlib hands out format 32 items as `long`, which can be wider than 4 bytes, so the size comes
  // from the type. A property that does not exist has format 0 and leaves `out` as it was, which
  // is why callers pass an empty string.
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  if (data && unit > 0) out.assign(reinterpret_cast<const char *>(data.get()), items * unit);
  return out.size() <= limit;
}

// Keeps no connection between calls; each of the three reads is a separate request with its own
// window and deadline.
class X11Clipboard final : public Clipboard {
public:
  std::expected<std::vector<std::string>, ReadError> files() override {
    auto body = read("text/uri-list", max_uri_list_bytes);
    if (!body) return std::unexpected(std::move(body.error()));
    return paths_of_uri_list(*body);
  }

  std::expected<ClipboardImage, ReadError> image() override {
    auto png = read("image/png", max_image_bytes);
    if (!png) return std::unexpected(std::move(png.error()));
    int width = 0, height = 0, channels = 0;
    // The final 4 makes stb deliver four bytes per pixel whatever the PNG holds, so the copy below
    // can rely on width * height * 4 bytes: 2 by 3 pixels give 24.
    stbi_uc *pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(png->data()),
                              static_cast<int>(png->size()), &width, &height, &channels, 4);
    if (pixels == nullptr)
      return std::unexpected(ReadError{true, "the image/png data cannot be decoded"});
    ClipboardImage image;
    image.width = static_cast<uint64_t>(width);
    image.height = static_cast<uint64_t>(height);
    image.rgba.assign(pixels, pixels + image.width * image.height * 4);
    stbi_image_free(pixels);
    return image;
  }

  std::expected<std::string, ReadError> text() override {
    return read("UTF8_STRING", max_text_bytes);
  }

private:
  // The CLIPBOARD selection converted to `target`, whole (the incremental transfer too).
  static std::expected<std::string, ReadError> read(const char *target_name, std::size_t limit) {
    // Closing the connection also destroys the window made on it, so the early returns below need
    // no cleanup of their own.
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return std::unexpected(ReadError{false, "cannot open the X display"});
    Display *d = display.get();
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    if (XGetSelectionOwner(d, clipboard) == None)
      return std::unexpected(ReadError{true, "the clipboard is empty"});
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // Property events must be selected before the request goes out, or the pieces of a large
    // transfer would arrive unannounced. SelectionNotify needs no mask.
    XSelectInput(d, window, PropertyChangeMask);
    const Atom target = XInternAtom(d, target_name, False);
    const Atom property = XInternAtom(d, "VELMORA_PASTE", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    XConvertSelection(d, clipboard, target, property, window, CurrentTime);
    XFlush(d);
    const auto deadline = Clock::now() + owner_timeout;
    XEvent event;
    if (!wait_for(d, window, SelectionNotify, deadline, event))
      return std::unexpected(ReadError{true, "the clipboard's owner did not answer"});
    const std::string missing = std::string("no ") + target_name + " data";
    // An answer without a property means that the owner cannot supply this target.
    if (event.xselection.property == None) return std::unexpected(ReadError{true, missing});
    Atom type = None;
    std::string body;
    const std::string too_large = std::string(target_name) + " data is too large";
    if (!take_property(d, window, property, limit, type, body))
      return std::unexpected(ReadError{true, too_large});
    // Type INCR marks the value as an announcement, not data. Reading it above has deleted it,
    // which starts the transfer.
    if (type != incr) return body;
    // Large data comes in pieces, each announced by a new value of the property; an empty one
    // ends it.
    body.clear();
    for (;;) {
      XEvent change;
      do {
        // All pieces share one end time, twice `owner_timeout` after the request (1600 ms), rather
        // than getting a fresh wait each.
        if (!wait_for(d, window, PropertyNotify, deadline + owner_timeout, change))
          return std::unexpected(ReadError{true, "the clipboard's owner stopped answering"});
      } while (change.xproperty.atom != property || change.xproperty.state != PropertyNewValue);
      std::string piece;
      // Each piece may use just what is left of the limit: with a limit of 10 and 7 bytes held,
      // the next may bring 3. The body thus never exceeds the limit and the subtraction cannot
      // wrap.
      if (!take_property(d, window, property, limit - body.size(), type, piece))
        return std::unexpected(ReadError{true, too_large});
      if (piece.empty()) return body;
      body += piece;
    }
  }
};

class TextOnlyClipboard final : public Clipboard {
public:
  std::expected<std::vector<std::string>, ReadError> files() override {
    // Success with an empty list, not an error: a text clipboard simply has no files.
    return std::vector<std::string>{};
  }
  std::expected<ClipboardImage, ReadError> image() override {
    return std::unexpected(ReadError{true, "this clipboard holds text only"});
  }
  std::expected<std::string, ReadError> text() override {
    return ui::toolkit::EventLoop::clipboard_text();
  }
};

// The value 0 to 15 of a hex digit in either case, or -1, which the caller takes as a bad escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded path of a "file:" URI; none for another scheme or host, or a bad escape.
std::optional<std::string> file_uri_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return std::nullopt;
  // The scheme matches in any case, while the host below must be exactly "localhost" or empty. The
  // cast is needed because `tolower` is undefined for negative values.
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return std::nullopt;
  uri.remove_prefix(scheme.size());
  const auto slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    // Both digits must exist: in "/a%4" the percent sign is at 2 and the size is 4, so 2 + 2
    // reaches the end and the URI is refused.
    if (i + 2 >= uri.size()) return std::nullopt;
    const int hi = hex_digit(uri[i + 1]), lo = hex_digit(uri[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space. The bytes are joined undecoded, so a multi-byte UTF-8
    // name comes out right from its separate escapes.
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // "%00" would otherwise cut the path short in system calls that take C strings.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

} // namespace

std::shared_ptr<Clipboard> x11_clipboard() { return std::make_shared<X11Clipboard>(); }
std::shared_ptr<Clipboard> text_only_clipboard() { return std::make_shared<TextOnlyClipboard>(); }

// Checks the variable only; a server that cannot be reached shows up at the first read, as an
// error with `opened` false.
std::shared_ptr<Clipboard> system_clipboard() {
  const char *display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') return x11_clipboard();
  return text_only_clipboard();
}

std::vector<std::string> paths_of_uri_list(std::string_view body) {
  std::vector<std::string> paths;
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // Consumes the line with its newline, or everything when the last line has none, so the loop
    // always ends.
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    // Lines of a URI list end in CRLF, so the '\r' left by the split is trimmed before the line is
    // judged.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = file_uri_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

// The order matters: once both sides fit 32 bits their product cannot overflow 64, and once the
// product is at most a quarter of the largest size, neither can the byte count. A 2 by 3 image
// must hold exactly 24 bytes.
std::optional<std::string> image_error(const ClipboardImage &image) {
  constexpr uint64_t max32 = std::numeric_limits<uint32_t>::max();
  if (image.width > max32) return "Clipboard image is too wide.";
  if (image.height > max32) return "Clipboard image is too tall.";
  const uint64_t pixels = image.width * image.height;
  if (pixels > std::numeric_limits<std::size_t>::max() / 4)
    return "Clipboard image dimensions are invalid.";
  if (image.rgba.size() != pixels * 4) return "Clipboard image data is invalid.";
  return std::nullopt;
}

// The "clipboard-" prefix is also what `OwnedFile::claim` and `remove_saved_images` look for, so
// the three must change together.
std::string image_file_name(int64_t pid, int64_t unix_ms, int n) {
  std::string name = "clipboard-" + std::to_string(pid) + "-" + std::to_string(unix_ms);
  if (n > 0) name += "-" + std::to_string(n);
  return name + ".png";
}

std::expected<std::filesystem::path, std::string> save_image(const std::filesystem::path &folder,
                                                             const ClipboardImage &image,
                                                             int64_t pid, int64_t unix_ms) {
  auto made = common::private_folder::create(folder);
  std::error_code kind;
  // A path that exists but is no folder is turned into the same kind of error as a failed
  // creation, to be reported once below.
  if (made && !std::filesystem::is_directory(folder, kind))
    made = std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (!made)
    return std::unexpected("Could not create the clipboard image folder: " +
                           made.error().message());
  // Encoding comes before a name is taken, so a failure here leaves no placeholder behind.
  auto png = qr_export::png_bytes(static_cast<int>(image.width), static_cast<int>(image.height),
                                  image.rgba);
  if (!png) return std::unexpected("Could not save the clipboard image: " + png.error());
  // The name is taken exclusively first, so two pastes in one millisecond never share a file; the
  // image then replaces the empty placeholder whole. A placeholder a kill left behind goes with the
  // earlier run's images at the next start.
  std::filesystem::path path;
  for (int n = 0;; ++n) {
    path = folder / image_file_name(pid, unix_ms, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    // Only a name already in use leads to another try, with n from 0 to 999; other errors, such as
    // a full disk, end the paste at once.
    if (errno != EEXIST || n >= 999)
      return std::unexpected("Could not save the clipboard image: " +
                             std::error_code(errno, std::generic_category()).message());
  }
  if (auto written = common::atomic_file::write(path, *png, 0600); !written) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected("Could not save the clipboard image: " + written.error());
  }
  return path;
}

namespace {

struct DroppedFiles {
  std::vector<std::string> paths;
};
const ui::toolkit::Id dropped_files_id = ui::toolkit::Id::from_text("dropped-files");
struct HoveredFiles {
  std::size_t count = 0;
};
const ui::toolkit::Id hovered_files_id = ui::toolkit::Id::from_text("hovered-files");

} // namespace

// The context stores a shared pointer, so callers get the same object on each call while the slot
// is kept.
PasteState &state(ui::toolkit::Context &ctx) {
  auto &held = ctx.get_temp_or_default<std::shared_ptr<PasteState>>(
      ui::toolkit::Id::from_text("clipboard-paste-state"));
  if (!held) held = std::make_shared<PasteState>();
  return *held;
}

// Appends to what has not been taken yet, so two drops before one take arrive together and in
// order.
void put_dropped_files(ui::toolkit::Context &ctx, std::vector<std::string> paths) {
  if (paths.empty()) return;
  auto &held = ctx.get_temp_or_default<DroppedFiles>(dropped_files_id);
  std::ranges::move(paths, std::back_inserter(held.paths));
}

std::vector<std::string> take_dropped_files(ui::toolkit::Context &ctx) {
  DroppedFiles *held = ctx.get_temp<DroppedFiles>(dropped_files_id);
  if (held == nullptr) return {};
  // Moved out before the slot is removed, because `held` points into it. A second take then
  // returns an empty list.
  std::vector<std::string> paths = std::move(held->paths);
  ctx.remove_temp<DroppedFiles>(dropped_files_id);
  return paths;
}

void put_hovered_files(ui::toolkit::Context &ctx, std::size_t count) {
  // Zero removes the slot, so a finished drag reads the same as one that never began.
  if (count == 0) {
    ctx.remove_temp<HoveredFiles>(hovered_files_id);
    return;
  }
  ctx.insert_temp(hovered_files_id, HoveredFiles{count});
}

std::size_t hovered_files(ui::toolkit::Context &ctx) {
  const HoveredFiles *held = ctx.get_temp<HoveredFiles>(hovered_files_id);
  return held == nullptr ? 0 : held->count;
}

// Only looks at the input; call it before `handle_attachment_input`, which removes the paste
// events it searches for.
bool attachment_paste_requested(const ui::toolkit::InputState &input, bool window_shown) {
  if (!window_shown || !input.focused) return false;
  const bool paste_event = std::ranges::any_of(input.events(), [](const ui::toolkit::Event &e) {
    return e.kind == ui::toolkit::EventKind::paste;
  });
  return paste_event || (input.key_pressed(ui::toolkit::Key::v) && input.modifiers.ctrl);
}

void handle_attachment_input(ui::toolkit::Context &ctx) {
  // The V key press stays in the input; just the paste events go.
  std::erase_if(ctx.input_mut().events_mut(), [](const ui::toolkit::Event &e) {
    return e.kind == ui::toolkit::EventKind::paste;
  });
}

bool paste_handled(const PasteGate &g) {
  if (!g.window_shown || !g.paste_requested) return false;
  // Focus in the composer outweighs the other two flags: an open text window blocks the paste only
  // when the composer lacks the keyboard.
  if (!g.composer_focused && (g.text_field_focused || g.text_window_open)) return false;
  return g.chat_selected && !g.draft_open;
}

SortedDrop sort_dropped(std::span<const DroppedEntry> entries) {
  SortedDrop out;
  for (const DroppedEntry &entry : entries) {
    if (!entry.path) {
      out.rejected.push_back(entry.name.empty() ? "unknown" : entry.name);
      continue;
    }
    std::error_code error;
    // Follows links, so a link to a regular file is accepted. A path that cannot be examined
    // yields false and is listed as rejected.
    if (std::filesystem::is_regular_file(*entry.path, error)) {
      out.accepted.push_back(entry.path->string());
      continue;
    }
    // A folder dropped as "…/name/" is still named by its last component.
    std::string text = entry.path->string();
    // `filename` is empty after a trailing slash, so "/a/pics/" is cut to "/a/pics" and named
    // "pics". The root keeps its one slash, has no name and becomes "unknown".
    while (text.size() > 1 && text.back() == '/')
      text.pop_back();
    const std::string name = std::filesystem::path(text).filename().string();
    out.rejected.push_back(name.empty() || !common::utf8::valid(name) ? "unknown" : name);
  }
  return out;
}

// Goes by file name alone and does not ask whether an `OwnedFile` still holds the image, so it
// belongs before the first paste of a run. A folder that cannot be opened ends the loop before it
// starts.
void remove_saved_images(const std::filesystem::path &folder) {
  std::error_code error;
  // `increment` resets `error` before the condition tests it, so one file that cannot be removed
  // does not stop the rest.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // A write cut short leaves its temporary (".clipboard-….png.tmp-…") beside the images.
    const bool saved = name.starts_with("clipboard-") && name.ends_with(".png");
    const bool temporary = name.starts_with(".clipboard-") && name.find(".png.tmp-") != name.npos;
    if ((saved || temporary) && it->is_regular_file(error))
      std::filesystem::remove(it->path(), error);
  }
}

} // namespace screens::clipboard_paste
