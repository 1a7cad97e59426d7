/*
 * Turns RGBA pixels into PNG bytes and hands them to a file or to the X11 clipboard. A save runs
 * from the dialog's answer through the file name rule to one atomic write. A clipboard copy opens
 * its own X connection, takes the selection and passes both the connection and the PNG to a
 * detached thread. That thread answers paste requests after the copy has returned, so it owns all
 * it uses and shares no state with the caller.
 */
#include "screens/qr_export.hpp"

#include <system_error>
#include <thread>

#include "common/atomic_file.hpp"

// Xlib last: its macros (None, Status, ...) would reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stb_image_write.h>

namespace screens::qr_export {
namespace {

// Output callback for stb_image_write: the context must be the std::string that png_bytes passes,
// and appending keeps the data right however many pieces the encoder sends.
void append_bytes(void *context, void *data, int size) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                              static_cast<std::size_t>(size));
}

// Ties the X connection to its owner, so that the early error returns of set_png and the end of
// serve both close it.
struct DisplayClose {
  void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// Serves the selection until another client owns it; then the connection goes.
void serve(DisplayPtr display, Atom clipboard, Atom targets, Atom png_type, std::string png) {
  Display *d = display.get();
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    // Returning destroys the display pointer, which closes the connection and with it the owner
    // window.
    if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) return;
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent &request = event.xselectionrequest;
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.display = request.display;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    // Old clients name no property: the target is then the property.
    const Atom property = request.property == None ? request.target : request.property;
    // None tells the requestor that the conversion was refused. It stays for a target other than
    // the two offered, and is replaced once the data has been stored on the requestor's window.
    answer.property = None;
    if (request.selection == clipboard && request.target == targets) {
      // Format 32 items are passed to Xlib as longs, which is what Atom is, so the array goes in
      // as it stands; the last argument counts items, not bytes.
      const Atom offered[] = {targets, png_type};
      XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(offered), 2);
      answer.property = property;
    } else if (request.selection == clipboard && request.target == png_type) {
      XChangeProperty(d, request.requestor, property, png_type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(png.data()),
                      static_cast<int>(png.size()));
      answer.property = property;
    }
    // The notification is sent for refusals too, since the requestor waits for it; it follows the
    // property change, so the data is there when the event arrives.
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&answer));
    XFlush(d);
  }
}

class X11ImageClipboard final : public ImageClipboard {
public:
  std::expected<void, ClipboardError> set_png(std::string png) override {
    DisplayPtr display(XOpenDisplay(nullptr));
    // The flag false marks a missing clipboard, as opposed to a refused image; copy_qr_code picks
    // its message prefix by it.
    if (!display) return std::unexpected(ClipboardError{false, "no X display"});
    Display *d = display.get();
    // One request carries the whole image; larger ones would need the incremental protocol.
    const long max_request =
        XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    // The limit counts units of 4 bytes, and 1024 bytes are kept back for the request's own
    // fields. A limit of 65535 units is 262140 bytes, so a PNG of up to 261116 bytes passes.
    if (png.size() + 1024 > static_cast<std::size_t>(max_request) * 4)
      return std::unexpected(ClipboardError{true, "the image is too large for the clipboard"});
    // Never mapped: the window exists because a selection needs an owner window.
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom png_type = XInternAtom(d, "image/png", False);
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    // Setting the owner reports no result, so the server is asked who owns the selection now.
    if (XGetSelectionOwner(d, clipboard) != window)
      return std::unexpected(ClipboardError{true, "the X server refused the selection"});
    XFlush(d);
    try {
      // The connection moves into the thread, so `d` must not be used from here on. If the thread
      // cannot start, the connection is closed on the way out and the selection is given up with
      // it.
      std::thread(serve, std::move(display), clipboard, targets, png_type, std::move(png)).detach();
    } catch (const std::system_error &error) {
      return std::unexpected(ClipboardError{true, error.code().message()});
    }
    return {};
  }
};

} // namespace

std::expected<std::string, std::string> png_bytes(int width, int height,
                                                  std::span<const std::uint8_t> rgba) {
  // The side limit keeps the row stride below within int (16384 x 4 = 65536), and the exact length
  // check keeps the encoder from reading past the buffer.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::unexpected(std::string("the image has no valid size"));
  std::string out;
  if (stbi_write_png_to_func(append_bytes, &out, width, height, 4, rgba.data(), width * 4) == 0)
    return std::unexpected(std::string("the PNG encoder failed"));
  return out;
}

std::filesystem::path with_png_extension(const std::filesystem::path &chosen) {
  // "card" becomes "card.png", while "card.jpg" stays. So does "my.card", whose ".card" counts as
  // an extension.
  if (chosen.has_extension()) return chosen;
  std::filesystem::path out = chosen;
  out += ".png";
  return out;
}

std::expected<void, std::string> write_png(const std::filesystem::path &path,
                                           const std::string &png) {
  return common::atomic_file::write(path, png, 0644);
}

SaveOutcome save_with_dialog(file_dialog::SaveDialog &dialog, const std::string &title,
                             const std::string &png) {
  file_dialog::SaveFileRequest request;
  request.title = title;
  request.filter = file_dialog::FileFilter{"PNG image", {"png"}};
  request.current_name = std::string(default_file_name);
  std::filesystem::path target;
  // Two rounds at most. If "card" is typed and "card.png" exists, the second round proposes
  // "card.png"; choosing that makes target equal to path and ends the loop.
  for (int attempt = 0;; ++attempt) {
    auto chosen = dialog.save_file(request);
    if (!chosen) return {std::nullopt, std::move(chosen.error())};
    // Cancelled: both fields stay empty, and the caller shows nothing for it.
    if (!*chosen) return {};
    const std::filesystem::path path(**chosen);
    target = with_png_extension(path);
    std::error_code error;
    if (target == path || !std::filesystem::exists(target, error)) break;
    // The dialog asked about the name it returned, not about the one with ".png".
    if (attempt > 0) return {std::nullopt, target.string() + " already exists"};
    request.current_name = target.filename().string();
    request.current_folder = target.parent_path().string();
  }
  // Reached with a name the dialog itself returned, or with an extended name that was not found on
  // disk.
  if (auto written = write_png(target, png); !written)
    return {std::nullopt, std::move(written.error())};
  return {target.string(), std::nullopt};
}

std::shared_ptr<ImageClipboard> x11_image_clipboard() {
  return std::make_shared<X11ImageClipboard>();
}

} // namespace screens::qr_export
