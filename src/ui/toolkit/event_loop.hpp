#pragma once
// The event loop of the interface thread.
//
// It sleeps in SDL_WaitEventTimeout until an event arrives or the earliest repaint that some window
// asked for falls due, routes each event to its window by window id, and tells the caller which
// windows to draw. An idle window draws nothing, and the loop uses no CPU while it waits.
// RepaintSignal is the one part that other threads may use: request() and request_after() wake the
// loop through SDL's thread-safe event queue.
//
// Life cycle: one EventLoop per process, created and used on the interface thread; every Window is
// destroyed before its loop. After the loop is gone, signals do nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui::toolkit {

class Window;

namespace detail {
struct LoopShared;
struct RepaintState;
} // namespace detail

// A copyable handle that asks for a window's next frame; safe from any thread.
class RepaintSignal {
public:
  RepaintSignal() = default;
  void request() const;
  void request_after(std::chrono::milliseconds delay) const;

private:
  friend class Window;
  explicit RepaintSignal(std::shared_ptr<detail::RepaintState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::RepaintState> state_;
};

// The input clock gives the toolkit's input time in seconds; tests pass their own.
using InputClock = std::function<double()>;

struct EventLoopOptions {
  InputClock clock;   // seconds since the loop started when empty
  std::string app_id; // the WM class and Wayland app id of every window; the executable's name
                      // when empty
};

class EventLoop {
public:
  static std::expected<std::unique_ptr<EventLoop>, std::string>
  create(EventLoopOptions options = {});
  ~EventLoop();
  EventLoop(const EventLoop &) = delete;
  EventLoop &operator=(const EventLoop &) = delete;

  // Waits for events or a due repaint, at most max_wait when given, routes what arrived, and
  // returns the windows that should draw a frame now (each once, in creation order).
  std::vector<Window *> wait(std::optional<std::chrono::milliseconds> max_wait = std::nullopt);

  // Runs until quit is requested: each due window gets begin_frame, draw(window), end_frame.
  void run(const std::function<void(Window &)> &draw);

  bool quit_requested() const;
  void request_quit();

  double input_time() const;
  std::uint64_t wakeups() const; // returns from the blocking wait, for tests

  // The system clipboard's text ("" when empty or unavailable), at most `max_clipboard_bytes` of
  // it, cut at a character start.
  static constexpr std::size_t max_clipboard_bytes = 4 * 1024 * 1024;
  static std::string clipboard_text();
  static bool set_clipboard_text(const std::string &text);

private:
  friend class Window;
  EventLoop();
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace ui::toolkit
