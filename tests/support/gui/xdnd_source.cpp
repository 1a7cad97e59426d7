/*
 * Plays the source side of an XDND file drag against another window, over an X connection of its
 * own. The constructor connects, claims the drag selection and starts a thread; hover, leave and
 * drop only queue orders, which that thread turns into client messages. The same thread answers
 * the target's requests for the file list and notes its status and finished replies, for which
 * accepted and finished wait. The mutex guards the orders and results shared between the threads,
 * while the display belongs to the thread from its start until the destructor has joined it.
 */
#include "support/gui/xdnd_source.hpp"

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora::testing::gui {

std::string file_uri(const std::string &path) {
  std::string uri = "file://";
  for (const char c : path) {
    // Where char is signed, a byte such as 0xC3 would be negative and print as more than two hex
    // digits.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '/' ||
        b == '-' || b == '_' || b == '.' || b == '~') {
      uri += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", b);
      uri += escaped;
    }
  }
  return uri;
}

struct XdndSource::State {
  enum class Command { hover, leave, drop };
  struct Order {
    Command command;
    ::Window target;
    int x;
    int y;
  };

  Display *display = nullptr;
  ::Window window = 0;
  std::string list;
  Atom selection = 0, uri_list = 0, targets = 0, enter = 0, position = 0, status = 0, leave = 0,
       drop = 0, finished = 0, copy = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  // Guards orders, accepted, finished_seen and requests.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Order> orders;
  bool accepted = false;
  bool finished_seen = false;
  int requests = 0;
  ::Window last_target = 0; // the thread's own

  // With an empty event mask the X server delivers the event to the client that created the target
  // window. The first data word names the source window, so the target knows where to reply.
  void send(::Window target, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = display;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(window);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &e);
    XFlush(display);
  }

  void carry_out(const Order &o) {
    // Leave and drop orders carry no target and go to the window hovered last.
    if (o.command == Command::hover) last_target = o.target;
    switch (o.command) {
    case Command::hover:
      // Version 5, the one type in the message itself.
      send(o.target, enter, 5L << 24, static_cast<long>(uri_list), 0, 0);
      // The root coordinates share one word, x in the upper 16 bits: (300, 40) gives 300 * 65536 +
      // 40 = 19660840.
      send(o.target, position, 0, (static_cast<long>(o.x) << 16) | (o.y & 0xffff), CurrentTime,
           static_cast<long>(copy));
      break;
    case Command::leave:
      send(last_target, leave, 0, 0, 0, 0);
      break;
    case Command::drop:
      send(last_target, drop, 0, CurrentTime, 0, 0);
      break;
    }
  }

  void answer(const XSelectionRequestEvent &r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    // None tells the requestor that the conversion was refused; it stays so for any target other
    // than the two handled below.
    reply.xselection.property = None;
    // Older clients may name no property; the convention is then to use the target atom as its
    // name.
    const Atom property = r.property != None ? r.property : r.target;
    if (r.target == uri_list) {
      XChangeProperty(display, r.requestor, property, uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(list.data()),
                      static_cast<int>(list.size()));
      reply.xselection.property = property;
      const std::lock_guard lock(mutex);
      ++requests;
    } else if (r.target == targets) {
      // Xlib takes format 32 data as an array of longs, which is what Atom is, even where a long
      // has 64 bits.
      const Atom offered[] = {targets, uri_list};
      XChangeProperty(display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(offered), 2);
      reply.xselection.property = property;
    }
    XSendEvent(display, r.requestor, False, NoEventMask, &reply);
    XFlush(display);
  }

  void serve() {
    while (!stop.load()) {
      std::deque<Order> due;
      {
        const std::lock_guard lock(mutex);
        // Taking the whole queue at once keeps the lock free during the X calls, so callers can
        // queue further orders meanwhile.
        due.swap(orders);
      }
      for (const Order &o : due)
        carry_out(o);
      // Drained before the poll, since Xlib may already have read events into its own queue, where
      // the socket no longer shows them.
      while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == SelectionRequest) {
          answer(e.xselectionrequest);
        } else if (e.type == ClientMessage) {
          const std::lock_guard lock(mutex);
          // Bit 0 of the second word is the target's consent to a drop; a status without it leaves
          // an earlier consent standing.
          if (e.xclient.message_type == status && (e.xclient.data.l[1] & 1) != 0) accepted = true;
          if (e.xclient.message_type == finished) finished_seen = true;
          changed.notify_all();
        }
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }
};

XdndSource::XdndSource(const std::string &display, const std::vector<std::string> &paths)
    : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (s.display == nullptr) return;
  for (const std::string &path : paths)
    s.list += file_uri(path) + "\r\n";
  Display *d = s.display;
  s.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  s.selection = XInternAtom(d, "XdndSelection", False);
  s.uri_list = XInternAtom(d, "text/uri-list", False);
  s.targets = XInternAtom(d, "TARGETS", False);
  s.enter = XInternAtom(d, "XdndEnter", False);
  s.position = XInternAtom(d, "XdndPosition", False);
  s.status = XInternAtom(d, "XdndStatus", False);
  s.leave = XInternAtom(d, "XdndLeave", False);
  s.drop = XInternAtom(d, "XdndDrop", False);
  s.finished = XInternAtom(d, "XdndFinished", False);
  s.copy = XInternAtom(d, "XdndActionCopy", False);
  // Ownership comes before any hover, because the target fetches the file list from the owner of
  // this selection.
  XSetSelectionOwner(d, s.selection, s.window, CurrentTime);
  XFlush(d);
  s.thread = std::thread([&s] { s.serve(); });
}

XdndSource::~XdndSource() {
  State &s = *state_;
  if (s.display == nullptr) return;
  s.stop.store(true);
  // The thread must have ended before its window and connection go away; it notices stop within
  // about one 20 ms poll.
  if (s.thread.joinable()) s.thread.join();
  XDestroyWindow(s.display, s.window);
  XCloseDisplay(s.display);
}

bool XdndSource::connected() const { return state_->display != nullptr; }

void XdndSource::hover(std::uint64_t target, int x, int y) {
  const std::lock_guard lock(state_->mutex);
  state_->orders.push_back({State::Command::hover, static_cast<::Window>(target), x, y});
}

void XdndSource::leave() {
  const std::lock_guard lock(state_->mutex);
  state_->orders.push_back({State::Command::leave, 0, 0, 0});
}

void XdndSource::drop() {
  const std::lock_guard lock(state_->mutex);
  state_->orders.push_back({State::Command::drop, 0, 0, 0});
}

bool XdndSource::accepted(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The flag is tested before waiting, so a status that came earlier returns true at once; false
  // means none came within the limit.
  return state_->changed.wait_for(lock, limit, [&] { return state_->accepted; });
}

bool XdndSource::finished(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->finished_seen; });
}

// Counts deliveries of the file list alone, not questions about the offered types.
int XdndSource::requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->requests;
}

} // namespace velmora::testing::gui
