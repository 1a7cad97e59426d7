#pragma once
// Shared between the event loop and its windows; never included by other modules.

#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/xdnd_hover.hpp"

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace ui::toolkit {
namespace detail {

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

std::int64_t steady_now_ns();

struct LoopShared {
  std::mutex mutex; // guards alive against the loop's destruction while another thread pushes
  bool alive = true;
  std::uint32_t wake_event = 0;
  std::thread::id loop_thread;
};

struct RepaintState {
  std::shared_ptr<LoopShared> loop;
  std::uint32_t window_id = 0;
  std::atomic<std::int64_t> deadline_ns{kNoDeadline};
};

} // namespace detail

struct EventLoop::State {
  std::shared_ptr<detail::LoopShared> shared;
  InputClock clock;
  std::int64_t origin_ns = 0;
  std::vector<Window *> windows; // creation order
  bool quit = false;
  std::uint64_t wakeups = 0;
  // A press or release read after keys in the same batch: the next frame's first event.
  std::optional<SDL_Event> held;

  Window *find(std::uint32_t id) const;
  // Whether the event pressed or released a pointer button of a window.
  bool dispatch(SDL_Event &event);
};

struct Window::State {
  EventLoop *loop = nullptr;
  SDL_Window *window = nullptr;
  SDL_GLContext gl = nullptr;
  ImGuiContext *imgui = nullptr;
  std::unique_ptr<Renderer> renderer;
  std::shared_ptr<detail::RepaintState> repaint;
  float zoom = 1;
  std::array<float, 4> clear_color{0, 0, 0, 1};
  std::vector<RawEvent> events;
  std::array<int, 4> text_input_rect{-1, -1, -1, -1}; // last told to the input method
  std::vector<ImDrawList *> lists; // the frame's draw lists when a context adds its own
  bool pending_input = true;       // a new window draws its first frame at once
  bool activates = true;           // showing it gives it the keyboard focus
  // The toolkit answers some input (a click is a press and a release) only on the frame after it
  // saw the input, so a frame that consumed input is followed by one more.
  bool input_frame = false;
  bool extra_frame = false;
  bool in_frame = false;
  // The pointer as the dispatched events leave it, in window units; the window system's own
  // state runs ahead of them, as it already holds every event read from the display.
  std::optional<std::array<float, 2>> pointer;
  std::array<bool, kPointerButtonCount> buttons{};
  // Where the left button went down, in window units; while `moving`, the window is placed so that
  // this point stays under the pointer.
  std::array<int, 2> press_point{0, 0};
  bool moving = false;
  std::optional<Vec2> gesture_center; // of the touch gesture under way, for its movement
  std::uint64_t frames = 0;
  double last_time = 0;
  // The pointer shapes, made when first shown, and the one asked for last.
  std::array<SDL_Cursor *, kCursorIconCount> cursors{};
  CursorIcon cursor_icon = CursorIcon::default_arrow;
  // Files dragged over the window (X11 only).
  std::unique_ptr<detail::XdndHover> xdnd;
  std::uint64_t x11_window = 0;
};

} // namespace ui::toolkit
