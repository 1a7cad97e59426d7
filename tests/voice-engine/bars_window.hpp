// A small X11 client for the capture tests: a window painting four vertical colour bars,
// announced in the root window's `_NET_CLIENT_LIST` as a window manager would.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bars_window {

// Blue, green, red as they lie in a grabbed pixel.
inline constexpr std::array<std::array<uint8_t, 3>, 4> colours{
    {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}}};

// A client painting four vertical colour bars, announced as a managed window.
class BarsWindow {
public:
  // When no display can be opened the object stays without a window. Callers must check ok()
  // before paint() or list(), since both use the connection.
  BarsWindow(int x, int y, int width, int height, const std::string &title) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      return;
    }
    const Window root = DefaultRootWindow(display_);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from moving, resizing or framing the window, so it
    // stays at the given place and size.
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, root, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(display_, window_);
    width_ = width;
    height_ = height;
    // The size fields must be set and the window mapped by now: paint() reads the fields, and
    // drawing into an unmapped window is lost.
    paint();
    list({window_});
  }
  ~BarsWindow() {
    if (display_ != nullptr) {
      // The window goes while the connection is still open.
      close();
      XCloseDisplay(display_);
    }
  }
  BarsWindow(const BarsWindow &) = delete;
  BarsWindow &operator=(const BarsWindow &) = delete;

  bool ok() const { return display_ != nullptr; }
  Window id() const { return window_; }
  Display *display() const { return display_; }

  void paint() {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    for (int i = 0; i < 4; ++i) {
      const auto &c = colours[static_cast<size_t>(i)];
      // Packs the bytes as 0xRRGGBB, so the first colour, {0, 0, 255}, becomes 0xFF0000, red. This
      // expects a 24-bit true-colour visual.
      XSetForeground(display_, gc,
                     (static_cast<unsigned long>(c[2]) << 16) |
                         (static_cast<unsigned long>(c[1]) << 8) | c[0]);
      // A width of 400 puts the bars at 0, 100, 200 and 300.
      XFillRectangle(display_, window_, gc, i * width_ / 4, 0, static_cast<unsigned>(width_ / 4),
                     static_cast<unsigned>(height_));
    }
    XFreeGC(display_, gc);
    // Waits until the server has drawn, so a capture started afterwards sees the bars.
    XSync(display_, False);
  }

  void list(const std::vector<Window> &windows) {
    // Replaces the whole list. Xlib takes 32-bit items as longs, which is what Window is, so the
    // vector can be passed as it lies.
    XChangeProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(windows.data()),
                    static_cast<int>(windows.size()));
    XSync(display_, False);
  }

  void close() {
    if (window_ != 0) {
      XDestroyWindow(display_, window_);
      XSync(display_, False);
      // Cleared so that a second close(), such as the destructor's, does nothing.
      window_ = 0;
    }
  }

private:
  Display *display_ = nullptr;
  Window window_ = 0;
  int width_ = 0;
  int height_ = 0;
};

} // namespace bars_window
