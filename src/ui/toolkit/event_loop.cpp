#include "ui/toolkit/event_loop.hpp"

#include "ui/toolkit/loop_internal.hpp"

#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace ui::toolkit {
namespace detail {

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// RepaintSignal

void RepaintSignal::request() const { request_after(std::chrono::milliseconds(0)); }

void RepaintSignal::request_after(std::chrono::milliseconds delay) const {
  if (!state_) return;
  // Longer than a day means "not soon"; the clamp keeps the deadline from overflowing.
  const auto bounded = std::clamp(delay, std::chrono::milliseconds(0),
                                  std::chrono::milliseconds(24LL * 3600 * 1000));
  const std::int64_t target = detail::steady_now_ns() +
                              std::chrono::duration_cast<std::chrono::nanoseconds>(bounded).count();
  std::int64_t current = state_->deadline_ns.load();
  while (target < current && !state_->deadline_ns.compare_exchange_weak(current, target)) {
  }
  // The loop thread recomputes its wait after every frame; others must wake it.
  const auto &loop = state_->loop;
  if (std::this_thread::get_id() == loop->loop_thread) return;
  const std::lock_guard lock(loop->mutex);
  if (!loop->alive) return;
  SDL_Event event{};
  event.type = loop->wake_event;
  event.user.windowID = state_->window_id;
  SDL_PushEvent(&event);
}

// ---------------------------------------------------------------------------------------------
// EventLoop

EventLoop::EventLoop() : state_(std::make_unique<State>()) {}

std::expected<std::unique_ptr<EventLoop>, std::string> EventLoop::create(EventLoopOptions options) {
  if (!options.app_id.empty()) {
    // Read by SDL's video drivers when they start.
    setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str(), 0);
    SDL_SetHint(SDL_HINT_APP_NAME, options.app_id.c_str());
  }
  // A click on an unfocused window reaches the toolkit as well as focusing it.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // A close request is the program's to decide (it may hide the window instead); only a signal
  // or request_quit ends the loop.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return std::unexpected(std::string("could not start the video system: ") + SDL_GetError());
  // The window system's own events carry the drags that hover over a window.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  const Uint32 wake = SDL_RegisterEvents(1);
  if (wake == static_cast<Uint32>(-1)) {
    SDL_Quit();
    return std::unexpected(std::string("no SDL user event is left"));
  }
  std::unique_ptr<EventLoop> loop(new EventLoop());
  loop->state_->shared = std::make_shared<detail::LoopShared>();
  loop->state_->shared->wake_event = wake;
  loop->state_->shared->loop_thread = std::this_thread::get_id();
  loop->state_->clock = std::move(options.clock);
  loop->state_->origin_ns = detail::steady_now_ns();
  return loop;
}

EventLoop::~EventLoop() {
  {
    const std::lock_guard lock(state_->shared->mutex);
    state_->shared->alive = false;
  }
  SDL_Quit();
}

Window *EventLoop::State::find(std::uint32_t id) const {
  for (Window *w : windows)
    if (w->state_->repaint->window_id == id) return w;
  return nullptr;
}

namespace {

std::uint32_t window_of(const SDL_Event &e) {
  switch (e.type) {
  case SDL_WINDOWEVENT:
    return e.window.windowID;
  case SDL_KEYDOWN:
  case SDL_KEYUP:
    return e.key.windowID;
  case SDL_TEXTEDITING:
    return e.edit.windowID;
  case SDL_TEXTINPUT:
    return e.text.windowID;
  case SDL_MOUSEMOTION:
    return e.motion.windowID;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    return e.button.windowID;
  case SDL_MOUSEWHEEL:
    return e.wheel.windowID;
  case SDL_DROPFILE:
  case SDL_DROPTEXT:
  case SDL_DROPBEGIN:
  case SDL_DROPCOMPLETE:
    return e.drop.windowID;
  default:
    return 0;
  }
}

std::optional<Key> key_of(SDL_Keycode code) {
  switch (code) {
  case SDLK_ESCAPE:
    return Key::escape;
  case SDLK_RETURN:
  case SDLK_KP_ENTER:
    return Key::enter;
  case SDLK_TAB:
    return Key::tab;
  case SDLK_SPACE:
    return Key::space;
  case SDLK_BACKSPACE:
    return Key::backspace;
  case SDLK_DELETE:
    return Key::delete_key;
  case SDLK_INSERT:
    return Key::insert;
  case SDLK_UP:
    return Key::arrow_up;
  case SDLK_DOWN:
    return Key::arrow_down;
  case SDLK_LEFT:
    return Key::arrow_left;
  case SDLK_RIGHT:
    return Key::arrow_right;
  case SDLK_HOME:
    return Key::home;
  case SDLK_END:
    return Key::end;
  case SDLK_PAGEUP:
    return Key::page_up;
  case SDLK_PAGEDOWN:
    return Key::page_down;
  case SDLK_a:
    return Key::a;
  case SDLK_c:
    return Key::c;
  case SDLK_v:
    return Key::v;
  case SDLK_x:
    return Key::x;
  case SDLK_y:
    return Key::y;
  case SDLK_z:
    return Key::z;
  case SDLK_F10:
    return Key::f10;
  case SDLK_F11:
    return Key::f11;
  case SDLK_PLUS:
  case SDLK_KP_PLUS:
    return Key::plus;
  case SDLK_EQUALS:
  case SDLK_KP_EQUALS:
    return Key::equals;
  case SDLK_MINUS:
  case SDLK_KP_MINUS:
    return Key::minus;
  case SDLK_0:
  case SDLK_KP_0:
    return Key::num0;
  case SDLK_b:
    return Key::b;
  case SDLK_d:
    return Key::d;
  case SDLK_e:
    return Key::e;
  case SDLK_f:
    return Key::f;
  case SDLK_g:
    return Key::g;
  case SDLK_h:
    return Key::h;
  case SDLK_i:
    return Key::i;
  case SDLK_j:
    return Key::j;
  case SDLK_k:
    return Key::k;
  case SDLK_l:
    return Key::l;
  case SDLK_m:
    return Key::m;
  case SDLK_n:
    return Key::n;
  case SDLK_o:
    return Key::o;
  case SDLK_p:
    return Key::p;
  case SDLK_q:
    return Key::q;
  case SDLK_r:
    return Key::r;
  case SDLK_s:
    return Key::s;
  case SDLK_t:
    return Key::t;
  case SDLK_u:
    return Key::u;
  case SDLK_w:
    return Key::w;
  case SDLK_1:
  case SDLK_KP_1:
    return Key::num1;
  case SDLK_2:
  case SDLK_KP_2:
    return Key::num2;
  case SDLK_3:
  case SDLK_KP_3:
    return Key::num3;
  case SDLK_4:
  case SDLK_KP_4:
    return Key::num4;
  case SDLK_5:
  case SDLK_KP_5:
    return Key::num5;
  case SDLK_6:
  case SDLK_KP_6:
    return Key::num6;
  case SDLK_7:
  case SDLK_KP_7:
    return Key::num7;
  case SDLK_8:
  case SDLK_KP_8:
    return Key::num8;
  case SDLK_9:
  case SDLK_KP_9:
    return Key::num9;
  case SDLK_F1:
    return Key::f1;
  case SDLK_F2:
    return Key::f2;
  case SDLK_F3:
    return Key::f3;
  case SDLK_F4:
    return Key::f4;
  case SDLK_F5:
    return Key::f5;
  case SDLK_F6:
    return Key::f6;
  case SDLK_F7:
    return Key::f7;
  case SDLK_F8:
    return Key::f8;
  case SDLK_F9:
    return Key::f9;
  case SDLK_F12:
    return Key::f12;
  case SDLK_F13:
    return Key::f13;
  case SDLK_F14:
    return Key::f14;
  case SDLK_F15:
    return Key::f15;
  case SDLK_F16:
    return Key::f16;
  case SDLK_F17:
    return Key::f17;
  case SDLK_F18:
    return Key::f18;
  case SDLK_F19:
    return Key::f19;
  case SDLK_F20:
    return Key::f20;
  case SDLK_F21:
    return Key::f21;
  case SDLK_F22:
    return Key::f22;
  case SDLK_F23:
    return Key::f23;
  case SDLK_F24:
    return Key::f24;
  default:
    return std::nullopt;
  }
}

Modifiers modifiers_of(Uint16 mod) {
  return {(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0};
}

// The toolkit's index of an SDL pointer button: left, right, middle.
std::optional<std::size_t> button_index(Uint8 button) {
  switch (button) {
  case SDL_BUTTON_LEFT:
    return 0;
  case SDL_BUTTON_RIGHT:
    return 1;
  case SDL_BUTTON_MIDDLE:
    return 2;
  default:
    return std::nullopt;
  }
}

bool is_button(const SDL_Event &e) {
  return e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
}

bool is_typing(const SDL_Event &e) {
  return e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT ||
         e.type == SDL_TEXTEDITING;
}

} // namespace

bool EventLoop::State::dispatch(SDL_Event &event) {
  if (event.type == SDL_QUIT) {
    quit = true;
    return false;
  }
  if (event.type == shared->wake_event) return false; // the deadline it carries is already stored
  if (event.type == SDL_SYSWMEVENT) {
    // Only a drag's messages matter here; SDL answers the drag itself.
    const auto message = detail::xdnd_message(event);
    if (!message) return false;
    for (Window *w : windows) {
      Window::State &ws = *w->state_;
      if (!ws.xdnd || ws.x11_window != message->window) continue;
      const bool changed =
          message->kind == detail::XdndMessage::Kind::enter ? ws.xdnd->entered() : ws.xdnd->ended();
      ws.pending_input = ws.pending_input || changed;
    }
    return false;
  }
  if (event.type == SDL_MULTIGESTURE) {
    // A touch device's gesture names no window: it goes to the one under the pointer.
    SDL_Window *focus = SDL_GetMouseFocus();
    Window *target = focus != nullptr ? find(SDL_GetWindowID(focus)) : nullptr;
    if (target == nullptr || event.mgesture.numFingers < 2) return false;
    Window::State &w = *target->state_;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(w.window, &width, &height);
    const Vec2 center{event.mgesture.x * static_cast<float>(width),
                      event.mgesture.y * static_cast<float>(height)};
    const Vec2 moved = w.gesture_center ? center - *w.gesture_center : Vec2{};
    w.gesture_center = center;
    // The spread's change comes as a fraction of the device's diagonal.
    const float zoom = std::clamp(1.0f + 2.0f * event.mgesture.dDist, 0.5f, 2.0f);
    w.events.emplace_back(GestureEvent{center, zoom, moved});
    w.pending_input = true;
    return false;
  }
  if (event.type == SDL_FINGERUP) {
    for (Window *w : windows)
      w->state_->gesture_center.reset();
    return false;
  }
  bool button = false;
  char *dropped =
      (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) ? event.drop.file : nullptr;
  Window *target = find(window_of(event));
  if (target != nullptr) {
    Window::State &w = *target->state_;
    ImGuiContext *previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(w.imgui);
    ImGui_ImplSDL2_ProcessEvent(&event);
    ImGui::SetCurrentContext(previous);
    switch (event.type) {
    case SDL_MOUSEMOTION:
      w.pointer = {static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
      if (w.moving) {
        int x = 0;
        int y = 0;
        if ((SDL_GetGlobalMouseState(&x, &y) & SDL_BUTTON_LMASK) == 0)
          w.moving = false;
        else
          SDL_SetWindowPosition(w.window, x - w.press_point[0], y - w.press_point[1]);
      }
      // A drag holds the pointer: one that moves over the window on its own drags nothing (the
      // drag's source ended without a word).
      if (w.xdnd) w.xdnd->ended();
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      w.pointer = {static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
      if (const auto index = button_index(event.button.button)) {
        w.buttons[*index] = event.type == SDL_MOUSEBUTTONDOWN;
        button = true;
        if (*index == 0) {
          if (event.type == SDL_MOUSEBUTTONDOWN)
            w.press_point = {event.button.x, event.button.y};
          else
            w.moving = false;
        }
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (const auto key = key_of(event.key.keysym.sym))
        w.events.emplace_back(
            KeyboardEvent{{*key, event.type == SDL_KEYDOWN, modifiers_of(event.key.keysym.mod),
                           event.type == SDL_KEYDOWN && event.key.repeat != 0}});
      break;
    case SDL_TEXTINPUT:
      w.events.emplace_back(TextInputEvent{event.text.text});
      break;
    case SDL_TEXTEDITING:
      w.events.emplace_back(TextEditingEvent{event.edit.text, event.edit.start, event.edit.length});
      break;
    case SDL_DROPFILE:
      if (dropped != nullptr) w.events.emplace_back(FileDropEvent{dropped});
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) w.events.emplace_back(CloseRequestEvent{});
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
        w.events.emplace_back(FocusEvent{true});
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
        w.events.emplace_back(FocusEvent{false});
      // A held button keeps the pointer, which the capture follows outside the window.
      if (event.window.event == SDL_WINDOWEVENT_LEAVE &&
          std::none_of(w.buttons.begin(), w.buttons.end(), [](bool down) { return down; }))
        w.pointer.reset();
      break;
    default:
      break;
    }
    w.pending_input = true;
  }
  if (dropped != nullptr) SDL_free(dropped);
  return button;
}

std::vector<Window *> EventLoop::wait(std::optional<std::chrono::milliseconds> max_wait) {
  State &s = *state_;
  constexpr std::int64_t kDay = 24LL * 3600 * 1000;
  const std::int64_t give_up =
      max_wait ? detail::steady_now_ns() +
                     std::clamp<std::int64_t>(max_wait->count(), 0, kDay) * 1'000'000
               : detail::kNoDeadline;
  std::vector<Window *> due;
  for (;;) {
    const std::int64_t now = detail::steady_now_ns();
    bool work_now = false;
    std::int64_t earliest = give_up;
    for (Window *w : s.windows) {
      work_now = work_now || w->state_->pending_input || w->state_->extra_frame;
      earliest = std::min(earliest, w->state_->repaint->deadline_ns.load());
    }
    int timeout_ms = -1; // until an event arrives
    if (work_now || earliest <= now || s.held) {
      timeout_ms = 0;
    } else if (earliest != detail::kNoDeadline) {
      timeout_ms = static_cast<int>(std::min((earliest - now + 999'999) / 1'000'000, kDay));
    }

    SDL_Event event;
    int got = 0;
    if (s.held) {
      event = *std::exchange(s.held, std::nullopt);
      got = 1;
    } else if (timeout_ms == 0) {
      got = SDL_PollEvent(&event);
    } else {
      got = SDL_WaitEventTimeout(&event, timeout_ms);
      ++s.wakeups;
    }
    // A frame sees at most one press or release: the toolkit reads the buttons' state once a
    // frame, so a release and the next press read together would make two clicks one drag (as on
    // a loaded machine, where a frame outlasts the gap between clicks). The events after it stay
    // queued for the next frame, which they make due at once. A press moves the focus before the
    // frame's keys are read, so keys typed before a click keep a frame of their own too.
    bool typed = false;
    while (got != 0) {
      if (typed && is_button(event)) {
        s.held = event;
        break;
      }
      typed = typed || is_typing(event);
      if (s.dispatch(event)) break;
      got = SDL_PollEvent(&event);
    }

    const std::int64_t after = detail::steady_now_ns();
    for (Window *w : s.windows) {
      Window::State &ws = *w->state_;
      auto &deadline = ws.repaint->deadline_ns;
      std::int64_t d = deadline.load();
      bool fire = false;
      while (d <= after && !fire)
        fire = deadline.compare_exchange_weak(d, detail::kNoDeadline);
      if (fire || ws.pending_input || ws.extra_frame) {
        ws.input_frame = ws.pending_input;
        ws.pending_input = false;
        ws.extra_frame = false;
        due.push_back(w);
      }
    }
    // A wake-up with nothing due (a request for later, an event of no window) waits again.
    if (!due.empty() || s.quit || after >= give_up) return due;
  }
}

void EventLoop::run(const std::function<void(Window &)> &draw) {
  while (!state_->quit) {
    for (Window *w : wait()) {
      // A window closed by an earlier window's frame is gone from the list.
      if (std::find(state_->windows.begin(), state_->windows.end(), w) == state_->windows.end())
        continue;
      w->begin_frame();
      draw(*w);
      w->end_frame();
    }
  }
}

bool EventLoop::quit_requested() const { return state_->quit; }

void EventLoop::request_quit() { state_->quit = true; }

double EventLoop::input_time() const {
  if (state_->clock) return state_->clock();
  return static_cast<double>(detail::steady_now_ns() - state_->origin_ns) / 1e9;
}

std::uint64_t EventLoop::wakeups() const { return state_->wakeups; }

std::string EventLoop::clipboard_text() {
  char *text = SDL_GetClipboardText();
  if (text == nullptr) return {};
  // Another program's clipboard can hold anything; a paste takes at most the limit, cut back to
  // the start of the character that crosses it.
  std::size_t size = strnlen(text, max_clipboard_bytes + 1);
  if (size > max_clipboard_bytes) {
    size = max_clipboard_bytes;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
      --size;
  }
  std::string result(text, size);
  SDL_free(text);
  return result;
}

bool EventLoop::set_clipboard_text(const std::string &text) {
  return SDL_SetClipboardText(text.c_str()) == 0;
}

} // namespace ui::toolkit
