/*
 * Captures a screen, a monitor or a window one frame at a time and hands each result to a
 * callback. The factory at the end picks a backend by source type, and DesktopCapturer forwards
 * its calls to it. Both X11 backends own a display connection and a Grabber: on each grab they
 * work out the drawable and rectangle anew, and the Grabber copies the pixels through shared
 * memory or over the connection. X errors are caught by nested traps and become temporary or
 * permanent results. A window must be selected before it can be grabbed, while the screen backend
 * falls back to the whole screen.
 */
#include "native/desktop_capturer.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

// Xlib's status macro would shadow the result enum's member.
constexpr int x_success = Success;
#undef Success

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace livekit_ffi {

DesktopFrame::DesktopFrame(int32_t width, int32_t height, int32_t stride,
                           std::vector<uint8_t> pixels)
    : width_(width), height_(height), stride_(stride), pixels_(std::move(pixels)) {}

DesktopCapturer::DesktopCapturer(std::unique_ptr<DesktopCaptureBackend> backend)
    : backend_(std::move(backend)) {}

// The callback goes first, so OnCaptureResult finds none while the backend is torn down.
DesktopCapturer::~DesktopCapturer() {
  callback_.reset();
  backend_.reset();
}

void DesktopCapturer::start(std::unique_ptr<DesktopCapturerCallbackWrapper> callback) {
  // Stored before the backend starts, so the callback is in place for the first result.
  callback_ = std::move(callback);
  backend_->start();
}

// Grabs and reports on the caller's thread. Failures reach the callback too, and the X11 backends
// leave the frame null for them.
void DesktopCapturer::capture_frame() {
  std::unique_ptr<DesktopFrame> frame;
  const CaptureResult result = backend_->grab(frame);
  OnCaptureResult(result, std::move(frame));
}

void DesktopCapturer::set_max_frame_rate(uint32_t fps) { backend_->set_max_frame_rate(fps); }

bool DesktopCapturer::select_source(uint64_t id) { return backend_->select(id); }

std::vector<Source> DesktopCapturer::get_source_list() {
  std::vector<Source> out;
  // A backend may fail after adding some entries; the list is then emptied, so callers see either
  // a full list or none.
  if (!backend_->sources(out)) {
    out.clear();
  }
  return out;
}

void DesktopCapturer::OnCaptureResult(CaptureResult result, std::unique_ptr<DesktopFrame> frame) {
  if (callback_) {
    callback_->on_capture_result(result, std::move(frame));
  }
}

namespace {

// Xlib reports protocol errors through one process-wide handler; a grab that races a closing
// window must see its error instead of the default handler ending the process.
thread_local int *trapped_error = nullptr;
XErrorHandler previous_handler = nullptr;

// The pointer is per thread, so an error lands in the innermost trap of the thread on which Xlib
// calls this handler. Outside a trap it goes to the handler that was installed before.
int trap_handler(Display *display, XErrorEvent *event) {
  if (trapped_error != nullptr) {
    *trapped_error = event->error_code;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void install_trap() {
  static std::once_flag once;
  // Must run once only: a second XSetErrorHandler would return trap_handler itself as the previous
  // handler, and an untrapped error would then recurse without end.
  std::call_once(once, [] { previous_handler = XSetErrorHandler(trap_handler); });
}

// Collects the errors of the requests made while it lives (synchronised at its end).
class ErrorTrap {
public:
  // Remembers the trap around it, so traps can nest: prepare() opens one inside the trap of
  // grab(), which takes over again when the inner one ends. They must end in reverse order, as
  // scopes do.
  explicit ErrorTrap(Display *display) : display_(display), outer_(trapped_error) {
    trapped_error = &code_;
  }
  ~ErrorTrap() { trapped_error = outer_; }
  ErrorTrap(const ErrorTrap &) = delete;
  ErrorTrap &operator=(const ErrorTrap &) = delete;
  // Many X requests have no reply, and their errors arrive later. XSync waits until the server has
  // handled them all, so the code is complete when read; without this call a late error would
  // reach the outer trap or the previous handler.
  int finish() {
    XSync(display_, False);
    return code_;
  }

private:
  Display *display_;
  int *outer_;
  // Stays 0 when nothing failed; of several errors the last one is kept.
  int code_ = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The grab path: XShm into a segment kept while the size stays, plain XGetImage without it.
class Grabber {
public:
  // This only tells whether the server knows the extension. Whether it can really share memory
  // with this process shows when prepare() attaches a segment.
  explicit Grabber(Display *display) : display_(display) {
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
  }
  ~Grabber() { release(); }
  Grabber(const Grabber &) = delete;
  Grabber &operator=(const Grabber &) = delete;

  // Permanent when the drawable is gone, temporary when it cannot be read just now.
  CaptureResult grab(Drawable drawable, Visual *visual, int depth, Rect rect,
                     std::unique_ptr<DesktopFrame> &frame) {
    // Happens, for example, when a monitor's rectangle lies wholly outside the screen and was
    // clipped to nothing.
    if (rect.width <= 0 || rect.height <= 0) {
      return CaptureResult::ErrorTemporary;
    }
    XImage *image = nullptr;
    ErrorTrap trap(display_);
    bool owned = false;
    if (use_shm_ && prepare(visual, depth, rect.width, rect.height)) {
      if (XShmGetImage(display_, drawable, shm_image_, rect.x, rect.y, AllPlanes) != 0) {
        // This image belongs to the Grabber and is reused by later grabs, so owned stays false and
        // it is not destroyed below.
        image = shm_image_;
      }
    }
    // Reached without shared memory, and also when the shared read itself failed.
    if (image == nullptr) {
      image = XGetImage(display_, drawable, rect.x, rect.y, static_cast<unsigned>(rect.width),
                        static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
      owned = image != nullptr;
    }
    // Synchronise before judging the image: a non-null image alone does not prove that every
    // request went through.
    const int error = trap.finish();
    CaptureResult result = CaptureResult::ErrorTemporary;
    // Only images with 32 bits per pixel are accepted, so a 16-bit screen gives a temporary error.
    if (error == 0 && image != nullptr && image->bits_per_pixel == 32 &&
        image->width == rect.width && image->height == rect.height && image->bytes_per_line > 0) {
      // The stride is the server's and is passed on unchanged, so rows may carry padding. At 1920
      // by 1080 with a stride of 7680 this is 8,294,400 bytes.
      const size_t bytes =
          static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height);
      const auto *start = reinterpret_cast<const uint8_t *>(image->data);
      // The pixels are copied because the next grab overwrites the shared segment and an owned
      // image is destroyed below.
      frame = std::make_unique<DesktopFrame>(image->width, image->height, image->bytes_per_line,
                                             std::vector<uint8_t>(start, start + bytes));
      result = CaptureResult::Success;
    } else if (error == BadWindow || error == BadDrawable) {
      // Only these two errors mean that the drawable itself is gone. Others, such as BadMatch for
      // a window partly off the screen, may pass, so they stay temporary.
      result = CaptureResult::ErrorPermanent;
    }
    if (owned) {
      XDestroyImage(image);
    }
    return result;
  }

private:
  // Returns true with an image and attached segment that fit the request. A change of size, depth
  // or visual rebuilds both; on false everything is released and the caller reads with XGetImage.
  bool prepare(Visual *visual, int depth, int width, int height) {
    if (shm_image_ != nullptr && shm_image_->width == width && shm_image_->height == height &&
        shm_depth_ == depth && shm_visual_ == visual) {
      return true;
    }
    release();
    // With null data this creates only the image header. Its bytes_per_line, which Xlib works out,
    // then sets the size of the segment.
    shm_image_ =
        XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_,
                        static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (shm_image_ == nullptr) {
      return false;
    }
    const size_t bytes =
        static_cast<size_t>(shm_image_->bytes_per_line) * static_cast<size_t>(height);
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    // No segment could be had just now; use_shm_ stays set, so the next grab tries again.
    if (shm_.shmid < 0) {
      release();
      return false;
    }
    shm_.shmaddr = static_cast<char *>(shmat(shm_.shmid, nullptr, 0));
    shm_image_->data = shm_.shmaddr;
    shm_.readOnly = False;
    int error = 0;
    // shmat reports failure as address -1, not null. The attach is then skipped and attached_
    // stays false, which leads to the fallback below.
    if (shm_.shmaddr != reinterpret_cast<char *>(-1)) {
      ErrorTrap trap(display_);
      // A non-zero return only means that the request was sent; a refusal comes back as an X
      // error. The sync in finish() brings it in, and makes sure the server has dealt with the
      // attach before the segment is marked for removal.
      attached_ = XShmAttach(display_, &shm_) != 0;
      error = trap.finish();
    }
    // Marked for removal at once: the segment goes with the last detach, even if we are killed.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached_ || error != 0) {
      // A server on another machine cannot share memory with us; read over the wire instead.
      use_shm_ = false;
      release();
      return false;
    }
    shm_depth_ = depth;
    shm_visual_ = visual;
    return true;
  }

  // Undoes prepare() from whatever point it reached, so it also serves its failure paths. A null
  // shm_image_ means that nothing is held.
  void release() {
    if (shm_image_ == nullptr) {
      return;
    }
    if (attached_) {
      XShmDetach(display_, &shm_);
      // Waits until the server has let go of the segment before it is unmapped here.
      XSync(display_, False);
      attached_ = false;
    }
    if (shm_.shmaddr != nullptr && shm_.shmaddr != reinterpret_cast<char *>(-1)) {
      shmdt(shm_.shmaddr);
    }
    // The segment is unmapped by now, so the image must not keep an address into it.
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
    // Clears the old id and address, so a prepare() that fails early does not make the next
    // release() unmap a stale address.
    shm_ = {};
  }

  Display *display_;
  bool use_shm_ = false;
  XShmSegmentInfo shm_{};
  XImage *shm_image_ = nullptr;
  // Tells release() whether a detach has to be sent.
  bool attached_ = false;
  int shm_depth_ = 0;
  Visual *shm_visual_ = nullptr;
};

class X11Connection {
public:
  static std::unique_ptr<X11Connection> open() {
    // The handler goes in before the connection opens, so no request on it runs without the
    // handler in place.
    install_trap();
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display));
  }
  ~X11Connection() { XCloseDisplay(display_); }
  X11Connection(const X11Connection &) = delete;
  X11Connection &operator=(const X11Connection &) = delete;
  Display *display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

private:
  explicit X11Connection(Display *display) : display_(display) {}
  Display *display_;
};

struct Monitor {
  uint64_t id = 0;
  Rect rect;
};

class ScreenBackend final : public DesktopCaptureBackend {
public:
  explicit ScreenBackend(std::unique_ptr<X11Connection> x)
      : x_(std::move(x)), grabber_(x_->display()) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // XRRGetMonitors came with XRandR 1.5: versions 1.5 and 2.0 pass, 1.4 does not.
    randr_ = XRRQueryExtension(x_->display(), &event_base, &error_base) == True &&
             XRRQueryVersion(x_->display(), &major, &minor) != 0 &&
             (major > 1 || (major == 1 && minor >= 5));
  }

  bool sources(std::vector<Source> &out) override {
    for (const Monitor &monitor : monitors()) {
      out.push_back(Source{monitor.id, {}, static_cast<int64_t>(monitor.id)});
    }
    return true;
  }

  // Accepts only a monitor present at this moment; an unknown id leaves the earlier selection as
  // it was.
  bool select(uint64_t id) override {
    for (const Monitor &monitor : monitors()) {
      if (monitor.id == id) {
        selected_ = id;
        return true;
      }
    }
    return false;
  }

  CaptureResult grab(std::unique_ptr<DesktopFrame> &frame) override {
    Display *display = x_->display();
    // With nothing selected, the whole screen with all its monitors is captured.
    Rect rect = whole_screen();
    if (selected_) {
      // Looked up on every grab: a monitor that went away ends the capture instead of another
      // monitor being captured in its place.
      std::optional<Rect> found;
      for (const Monitor &monitor : monitors()) {
        if (monitor.id == *selected_) {
          found = monitor.rect;
        }
      }
      if (!found) {
        return CaptureResult::ErrorPermanent;
      }
      // Reading the root window outside its bounds is a BadMatch error, so the part beyond the
      // edge is cut off.
      rect = clip(*found, whole_screen());
    }
    const int screen = DefaultScreen(display);
    return grabber_.grab(x_->root(), DefaultVisual(display, screen), DefaultDepth(display, screen),
                         rect, frame);
  }

private:
  Rect whole_screen() const {
    const int screen = DefaultScreen(x_->display());
    return Rect{0, 0, DisplayWidth(x_->display(), screen), DisplayHeight(x_->display(), screen)};
  }

  // The overlap of both rectangles, never of negative size. In a screen 3000 wide, a monitor at x
  // 1920 with width 1920 keeps 3000 - 1920 = 1080 columns; one starting at 3200 gets width 0,
  // which the Grabber answers with a temporary error.
  static Rect clip(Rect r, Rect bounds) {
    const int x0 = std::max(r.x, bounds.x);
    const int y0 = std::max(r.y, bounds.y);
    const int x1 = std::min(r.x + r.width, bounds.x + bounds.width);
    const int y1 = std::min(r.y + r.height, bounds.y + bounds.height);
    return Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  }

  // Without XRandR 1.5 the whole screen is the one source, id 0.
  std::vector<Monitor> monitors() const {
    std::vector<Monitor> out;
    if (randr_) {
      int count = 0;
      // True asks for active monitors only.
      XRRMonitorInfo *info = XRRGetMonitors(x_->display(), x_->root(), True, &count);
      for (int i = 0; info != nullptr && i < count; ++i) {
        out.push_back(Monitor{static_cast<uint64_t>(info[i].name),
                              Rect{info[i].x, info[i].y, info[i].width, info[i].height}});
      }
      if (info != nullptr) {
        XRRFreeMonitors(info);
      }
    }
    // Also covers a server that has XRandR but reports no monitor, so the list is never empty.
    if (out.empty()) {
      out.push_back(Monitor{0, whole_screen()});
    }
    return out;
  }

  // Must stay declared before grabber_: the Grabber is built from this display, and since members
  // are destroyed in reverse order, it detaches its segment while the connection is still open.
  std::unique_ptr<X11Connection> x_;
  Grabber grabber_;
  bool randr_ = false;
  std::optional<uint64_t> selected_;
};

class WindowBackend final : public DesktopCaptureBackend {
public:
  explicit WindowBackend(std::unique_ptr<X11Connection> x)
      : x_(std::move(x)), grabber_(x_->display()) {}

  // Lists the windows that the window manager publishes on the root window. If that property is
  // absent the list is empty, but the call still succeeds; false means that the request failed.
  bool sources(std::vector<Source> &out) override {
    Display *display = x_->display();
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    std::vector<Window> windows;
    if (!read_windows(x_->root(), list, windows)) {
      return false;
    }
    for (Window window : windows) {
      out.push_back(Source{static_cast<uint64_t>(window), title_of(window), 0});
    }
    return true;
  }

  // Goes by a fresh list, so only a window the manager lists now can be chosen; a failure keeps
  // the earlier selection.
  bool select(uint64_t id) override {
    std::vector<Source> list;
    if (!sources(list)) {
      return false;
    }
    for (const Source &source : list) {
      if (source.id == id) {
        selected_ = static_cast<Window>(id);
        return true;
      }
    }
    return false;
  }

  CaptureResult grab(std::unique_ptr<DesktopFrame> &frame) override {
    // Zero is no valid window id and stands for no selection.
    if (selected_ == 0) {
      return CaptureResult::ErrorPermanent;
    }
    Display *display = x_->display();
    XWindowAttributes attributes{};
    Status status = 0;
    {
      ErrorTrap trap(display);
      status = XGetWindowAttributes(display, selected_, &attributes);
      if (trap.finish() != 0 || status == 0) {
        // The window closed: the share ends rather than showing something else.
        return CaptureResult::ErrorPermanent;
      }
    }
    // An unmapped window, for example a minimised one, has no pixels to read. The error is
    // temporary, so capture can resume when it is shown again.
    if (attributes.map_state != IsViewable) {
      return CaptureResult::ErrorTemporary;
    }
    // A window may have another visual and depth than the root, so its own are used. The rectangle
    // is relative to the window, and its size is fresh on each grab, so a resize makes prepare()
    // build a new segment.
    return grabber_.grab(selected_, attributes.visual, attributes.depth,
                         Rect{0, 0, attributes.width, attributes.height}, frame);
  }

private:
  bool read_windows(Window root, Atom property, std::vector<Window> &out) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    // At most 4096 windows: the reply's length is bounded however many the manager lists.
    if (XGetWindowProperty(x_->display(), root, property, 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != x_success) {
      return false;
    }
    if (type == XA_WINDOW && format == 32 && data != nullptr) {
      // Xlib returns items of format 32 as unsigned long, which takes 8 bytes on 64-bit Linux, so
      // they must not be read as 32-bit integers.
      const auto *ids = reinterpret_cast<const unsigned long *>(data);
      out.assign(ids, ids + count);
    }
    if (data != nullptr) {
      XFree(data);
    }
    return true;
  }

  // The window may close between listing and reading. The trap absorbs that error and the title
  // comes back empty, so one lost window does not fail the whole list.
  std::string title_of(Window window) const {
    Display *display = x_->display();
    ErrorTrap trap(display);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    std::string title = text_property(window, net_name, utf8);
    if (title.empty()) {
      // Older clients set only WM_NAME, whose type varies, so any type is accepted.
      title = text_property(window, XA_WM_NAME, AnyPropertyType);
    }
    trap.finish();
    return title;
  }

  std::string text_property(Window window, Atom property, Atom wanted) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::string out;
    // A title is cut at 4 KiB.
    if (XGetWindowProperty(x_->display(), window, property, 0, 1024, False, wanted, &type, &format,
                           &count, &after, &data) == x_success &&
        data != nullptr && format == 8) {
      // The request's length counts 32-bit units, so 1024 of them are 4096 bytes. With format 8,
      // count is in bytes and sets the length, with no need for a terminating zero.
      out.assign(reinterpret_cast<const char *>(data), count);
    }
    if (data != nullptr) {
      XFree(data);
    }
    return out;
  }

  // Declared before grabber_ for the same reason as in ScreenBackend: the connection must outlive
  // the segment attached through it.
  std::unique_ptr<X11Connection> x_;
  Grabber grabber_;
  Window selected_ = 0;
};

} // namespace

// Type 0 captures screens, 1 windows and 2 goes through the portal. The result is null for any
// other type, without an X display, or when no portal backend could be made, so callers must check
// it. include_cursor reaches only the portal backend.
std::unique_ptr<DesktopCapturer> new_desktop_capturer(DesktopCapturerOptions options) {
  std::unique_ptr<DesktopCaptureBackend> backend;
  switch (options.source_type) {
  case 0:
  case 1: {
    auto x = X11Connection::open();
    if (!x) {
      return nullptr;
    }
    if (options.source_type == 0) {
      backend = std::make_unique<ScreenBackend>(std::move(x));
    } else {
      backend = std::make_unique<WindowBackend>(std::move(x));
    }
    break;
  }
  case 2:
    backend = make_portal_backend(options.include_cursor);
    break;
  default:
    break;
  }
  if (!backend) {
    return nullptr;
  }
  return std::make_unique<DesktopCapturer>(std::move(backend));
}

} // namespace livekit_ffi
