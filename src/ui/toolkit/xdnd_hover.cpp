#include "ui/toolkit/xdnd_hover.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
// Xlib last: its macros (None, Status, ...) would reach the headers above.
#include <X11/Xlib.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace ui::toolkit::detail {
namespace {

struct DisplayClose {
  void operator()(Display *display) const { XCloseDisplay(display); }
};

} // namespace

std::optional<XdndMessage> xdnd_message(const SDL_Event &event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  const XEvent &x = event.syswm.msg->msg.x11.event;
  if (x.type != ClientMessage || x.xclient.format != 32) return std::nullopt;
  // Atoms are the server's: the names are looked up once, on the connection that read them.
  static Display *interned_on = nullptr;
  static Atom enter = 0, leave = 0, drop = 0;
  if (interned_on != x.xclient.display) {
    interned_on = x.xclient.display;
    enter = XInternAtom(interned_on, "XdndEnter", False);
    leave = XInternAtom(interned_on, "XdndLeave", False);
    drop = XInternAtom(interned_on, "XdndDrop", False);
  }
  const Atom type = x.xclient.message_type;
  XdndMessage message;
  message.window = static_cast<std::uint64_t>(x.xclient.window);
  if (type == enter)
    message.kind = XdndMessage::Kind::enter;
  else if (type == leave)
    message.kind = XdndMessage::Kind::leave;
  else if (type == drop)
    message.kind = XdndMessage::Kind::drop;
  else
    return std::nullopt;
  return message;
}

std::size_t uri_list_entries(std::string_view body) {
  std::size_t count = 0;
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') ++count;
  }
  return count;
}

XdndHover::XdndHover(std::string display, RepaintSignal repaint)
    : display_(std::move(display)), repaint_(std::move(repaint)) {}

XdndHover::~XdndHover() { stop_reader(); }

void XdndHover::stop_reader() {
  if (stop_) stop_->store(true);
  if (reader_.joinable()) reader_.join();
  stop_.reset();
}

bool XdndHover::entered() {
  stop_reader();
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    generation = ++generation_;
    hovering_ = true;
    files_ = 0;
  }
  stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    reader_ = std::thread([this, generation, stop = stop_] { read_files(generation, stop); });
  } catch (const std::system_error &) {
    // No thread: the overlay stays away, and a drop still works.
  }
  return true;
}

bool XdndHover::ended() {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    changed = hovering_;
    hovering_ = false;
    files_ = 0;
    ++generation_;
  }
  // The reader sees the stop within one poll slice; it is joined at the next drag or the end.
  if (stop_) stop_->store(true);
  return changed;
}

std::size_t XdndHover::files() const {
  const std::lock_guard lock(mutex_);
  return hovering_ ? files_ : 0;
}

void XdndHover::read_files(std::uint64_t generation, std::shared_ptr<std::atomic<bool>> stop) {
  const std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(display_.c_str()));
  if (!display) return;
  Display *d = display.get();
  const Atom selection = XInternAtom(d, "XdndSelection", False);
  const Atom uri_list = XInternAtom(d, "text/uri-list", False);
  const Atom property = XInternAtom(d, "VELMORA_XDND_HOVER", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  // The source answers any window; a source that does not offer a file list answers none. The
  // source's own windows are never read here: one that is gone would be an X error.
  const ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(d, selection, uri_list, property, window, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + answer_timeout;
  std::optional<std::size_t> count;
  bool answered = false;
  while (!answered && !stop->load() && std::chrono::steady_clock::now() < deadline) {
    while (XPending(d) > 0 && !answered) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != SelectionNotify || event.xselection.requestor != window) continue;
      answered = true;
      if (event.xselection.property == None) break;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char *raw = nullptr;
      constexpr long units = static_cast<long>(max_list_bytes / 4);
      if (XGetWindowProperty(d, window, property, 0, units, True, AnyPropertyType, &type, &format,
                             &items, &after, &raw) != Success)
        break;
      // A list too long for one property (sent in pieces) is not counted.
      if (raw != nullptr && type != incr && format == 8 && after == 0)
        count = uri_list_entries(
            std::string_view(reinterpret_cast<const char *>(raw), static_cast<std::size_t>(items)));
      if (raw != nullptr) XFree(raw);
    }
    if (answered) break;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    if (::poll(&fd, 1, 50) < 0 && errno != EINTR) break;
  }
  XDestroyWindow(d, window);
  if (!count || *count == 0) return;
  {
    const std::lock_guard lock(mutex_);
    if (generation != generation_ || !hovering_) return;
    files_ = *count;
  }
  repaint_.request();
}

} // namespace ui::toolkit::detail
