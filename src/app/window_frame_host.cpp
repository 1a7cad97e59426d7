/*
 * Runs the main window's frames and the program's extra windows on the same event loop.
 * `begin_frame` turns the window's events into the report the frame's logic reads; the logic
 * answers with commands and with requests for other windows; `end_frame` draws those windows and
 * says whether the main one is to close. The requests live in `secondary_`, where a flag is set by
 * `show_native_window` and spent by `draw_secondary_windows`, so a window stays open as long as
 * each frame asks for it. What is read of such a window comes from its last drawing.
 */
#include "app/window_frame_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <variant>

#include "screens/clipboard_paste.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/toolkit/window_pass.hpp"

namespace app {
namespace {

// Passes texture calls on to the renderer. It holds a plain reference, so it must not be called
// once the window that owns the renderer is gone.
class RendererTextures final : public TextureStore {
public:
  explicit RendererTextures(ui::toolkit::Renderer &renderer) : renderer_(renderer) {}
  std::optional<std::uint64_t> upload(std::string_view, int width, int height,
                                      std::span<const std::uint8_t> rgba) override {
    auto id = renderer_.upload_texture(width, height, rgba, {.linear = true, .premultiply = true});
    if (!id) return std::nullopt;
    return *id;
  }
  bool update(std::uint64_t id, int width, int height,
              std::span<const std::uint8_t> rgba) override {
    return renderer_.update_texture(id, width, height, rgba);
  }
  void free(std::uint64_t id) override { renderer_.free_texture(id); }

private:
  ui::toolkit::Renderer &renderer_;
};

namespace tk = ui::toolkit;

// Translates a description into the toolkit's options, which are used when the window is made.
// Sizes and places are rounded to the nearest whole number, so 300.5 becomes 301; an absent
// minimum size or position leaves the toolkit's default.
tk::WindowOptions window_options(const NativeWindowSpec &spec) {
  tk::WindowOptions o;
  o.title = spec.title;
  o.width = static_cast<int>(std::lround(spec.inner_size[0]));
  o.height = static_cast<int>(std::lround(spec.inner_size[1]));
  if (spec.min_inner_size) {
    o.min_width = static_cast<int>(std::lround((*spec.min_inner_size)[0]));
    o.min_height = static_cast<int>(std::lround((*spec.min_inner_size)[1]));
  }
  if (spec.position) {
    o.x = static_cast<int>(std::lround((*spec.position)[0]));
    o.y = static_cast<int>(std::lround((*spec.position)[1]));
  }
  o.resizable = spec.resizable;
  o.decorated = spec.decorations;
  o.always_on_top = spec.always_on_top;
  o.skip_taskbar = !spec.taskbar;
  o.activate_when_shown = spec.takes_focus;
  o.override_redirect = spec.override_redirect;
  o.mouse_passthrough = spec.mouse_passthrough;
  o.clear_color =
      spec.transparent ? std::array<float, 4>{0, 0, 0, 0} : std::array<float, 4>{0, 0, 0, 1};
  return o;
}

std::array<int, 4> inner_rect(const tk::Window &window) {
  const auto [x, y] = window.position();
  const auto [width, height] = window.size_points();
  return {x, y, width, height};
}

} // namespace

namespace {

// A test's probe file for one more window: "probe.jsonl" becomes "probe.{id}.jsonl", so the main
// window's passes stay alone in theirs.
ui::probe::FileWriter window_probe(std::string_view id) {
  const char *path = std::getenv("VELMORA_PROBE_FILE");
  if (path == nullptr || *path == '\0') return ui::probe::FileWriter(std::string());
  // `stem` drops just the last extension, so "a.b.jsonl" with the id "call" gives "a.b.call.jsonl"
  // in the same directory.
  const std::filesystem::path main(path);
  return ui::probe::FileWriter((main.parent_path() / (main.stem().string() + "." + std::string(id) +
                                                      main.extension().string()))
                                   .string());
}

} // namespace

// One extra window with what it needs between frames. `ctx` is declared after `window` and so is
// destroyed before it; the destructor's body runs before either goes, while the renderer is still
// there.
struct WindowFrameHost::Secondary {
  explicit Secondary(std::string_view id) : probe(window_probe(id)) {}
  // Its icons and pictures are its own renderer's, which goes with the window.
  ~Secondary() {
    if (window) ui::icons::release_renderer(ctx);
  }
  Secondary(const Secondary &) = delete;
  Secondary &operator=(const Secondary &) = delete;
  NativeWindowSpec spec;
  std::unique_ptr<tk::Window> window;
  tk::Context ctx;
  WindowContent content;
  WindowReport report;
  ui::probe::FileWriter probe;
  bool asked = false;
  bool failed = false; // could not be made: not tried again while it is asked for
};

WindowFrameHost::WindowFrameHost(ui::toolkit::Window &window, ui::toolkit::Context &ctx,
                                 Waker waker, ui::toolkit::EventLoop *loop)
    : loop_(loop), window_(window), ctx_(ctx), display_kind_(window.display_kind()),
      textures_(std::make_shared<RendererTextures>(window.renderer())) {
  waker_ = std::move(waker);
  // The signal is captured by value, so a wake from a copy of the waker does not go through this
  // host.
  const auto signal = window.repaint_signal();
  waker_.set_target([signal] { signal.request(); });
  // Unbound, every icon would paint its rough fallback drawing instead of its art.
  ui::icons::use_renderer(ctx_, window.renderer());
}

// Must run before the frame's logic, which reads the result through `viewport()`. The report is
// rebuilt from nothing each frame; the focus is carried over, since events tell of it when it
// changes.
void WindowFrameHost::begin_frame() {
  viewport_ = {};
  for (const ui::toolkit::RawEvent &event : window_.raw_events()) {
    if (std::holds_alternative<ui::toolkit::CloseRequestEvent>(event))
      viewport_.close_requested = true;
    if (const auto *focus = std::get_if<ui::toolkit::FocusEvent>(&event)) focused_ = focus->focused;
    if (const auto *drop = std::get_if<ui::toolkit::FileDropEvent>(&event))
      screens::clipboard_paste::put_dropped_files(ctx_, {drop->path});
  }
  screens::clipboard_paste::put_hovered_files(ctx_, window_.hovered_files());
  // This asks whether the focus is known at all, not whether it is held: the window is queried
  // until a first value is stored, and later changes come from events.
  if (!focused_) focused_ = window_.has_focus();
  viewport_.focused = focused_;
  viewport_.minimized = window_.minimized();
  viewport_.visible = window_.visible();
  viewport_.monitor = window_.monitor_bounds();
  viewport_.outer_size = window_.outer_size();
  viewport_.inner_rect = inner_rect(window_);
  // A cancel counts for one frame, so a later close request has to be answered anew.
  // `close_commanded_` is not reset here and keeps holding.
  close_cancelled_ = false;
}

// The icon textures go with the renderer's GL context, which the window takes down after us.
WindowFrameHost::~WindowFrameHost() { ui::icons::release_renderer(ctx_); }

// The other windows are drawn even in the frame that ends the main one. A close request answered
// with `CancelClose` gives false; with `Close` sent as well it gives true, since a cancel does not
// touch the program's own command.
bool WindowFrameHost::end_frame() {
  draw_secondary_windows();
  return close_commanded_ || (viewport_.close_requested && !close_cancelled_);
}

bool WindowFrameHost::is_secondary(const tk::Window *window) const {
  for (const auto &[id, s] : secondary_)
    if (s->window.get() == window) return true;
  return false;
}

bool WindowFrameHost::frame_due(const tk::Window &main, std::span<tk::Window *const> due) const {
  return std::ranges::any_of(due,
                             [&](const tk::Window *w) { return w == &main || is_secondary(w); });
}

// Empty for an id without an entry; otherwise the value from the window's last drawing, not a
// fresh query.
std::optional<bool> WindowFrameHost::window_minimized(std::string_view window_id) const {
  const auto found = secondary_.find(window_id);
  if (found == secondary_.end()) return std::nullopt;
  return found->second->report.minimized;
}

// The main window has no id here, so its focus counts whatever `except_id` is. An unknown focus
// counts as none.
bool WindowFrameHost::any_window_focused_except(std::string_view except_id) const {
  if (focused_.value_or(false)) return true;
  for (const auto &[id, s] : secondary_)
    if (id != except_id && s->report.focused.value_or(false)) return true;
  return false;
}

// Records the request; the window itself is made and drawn in `end_frame`. The returned report is
// therefore one frame old, and a default one on the first request or without an event loop.
WindowReport WindowFrameHost::show_native_window(const NativeWindowSpec &spec,
                                                 WindowContent content) {
  if (loop_ == nullptr) return {};
  auto &slot = secondary_[spec.id];
  if (!slot) slot = std::make_unique<Secondary>(spec.id);
  Secondary &s = *slot;
  s.asked = true;
  s.content = std::move(content);
  // An open window takes over changes of position, inner size and title. Each is compared with the
  // previous description rather than with the window, so a window the user has moved stays there
  // until the description itself changes.
  if (s.window && !(s.spec == spec)) {
    if (spec.position && spec.position != s.spec.position)
      s.window->set_position(static_cast<int>(std::lround((*spec.position)[0])),
                             static_cast<int>(std::lround((*spec.position)[1])));
    if (spec.inner_size != s.spec.inner_size)
      s.window->set_size_points(static_cast<int>(std::lround(spec.inner_size[0])),
                                static_cast<int>(std::lround(spec.inner_size[1])));
    if (spec.title != s.spec.title) s.window->set_title(spec.title);
  }
  s.spec = spec;
  return s.report;
}

void WindowFrameHost::draw_secondary_windows() {
  // Destroying the entry closes the window. It also forgets a failed attempt, so a window left out
  // for one frame and then asked for again is tried anew.
  std::erase_if(secondary_, [](const auto &entry) { return !entry.second->asked; });
  for (auto &[id, slot] : secondary_) {
    Secondary &s = *slot;
    s.asked = false;
    if (!s.window && !s.failed) {
      auto made = tk::Window::create(*loop_, window_options(s.spec));
      if (made) {
        s.window = std::move(*made);
        // Its textures are made by its own renderer; the thread's icon cache keeps them apart.
        ui::icons::use_renderer(s.ctx, s.window->renderer());
        ui::emoji_fonts::install(s.ctx);
      } else {
        s.failed = true;
        std::cerr << "Could not open the window \"" << s.spec.title << "\": " << made.error()
                  << '\n';
      }
    }
    // A failed window keeps its entry, so `failed` holds back another attempt and another message
    // on the following frames.
    if (!s.window) continue;
    tk::Window &w = *s.window;
    // Nothing but the window itself keeps an unmanaged window above the others.
    if (s.spec.always_on_top && s.spec.override_redirect) w.raise_above_others();
    WindowReport report;
    tk::run_pass(w, s.ctx, [&](tk::Context &context) {
      for (const tk::RawEvent &event : w.raw_events())
        if (std::holds_alternative<tk::CloseRequestEvent>(event)) report.close_requested = true;
      s.probe.start_pass(context);
      ui::probe::begin_pass(context);
      const tk::Rect area = context.screen_rect();
      tk::Ui ui(context, tk::LayerId::background(), tk::Id::from_text(id), area, area);
      if (s.content) s.content(ui);
      s.probe.finish_pass(context);
    });
    report.focused = w.has_focus();
    report.minimized = w.minimized();
    report.fullscreen = w.fullscreen();
    report.inner_rect = inner_rect(w);
    report.monitor = w.monitor_bounds();
    s.report = report;
    // Whatever the closure captured is let go now rather than kept until the next request.
    s.content = nullptr;
  }
}

double WindowFrameHost::now() const { return window_.input_time(); }

ui::toolkit::Renderer *WindowFrameHost::gpu_renderer() {
  ui::toolkit::Renderer &renderer = window_.renderer();
  if (renderer.software_rasterizer()) {
    const char *forced = std::getenv("VELMORA_LIVE_GLASS");
    if (forced == nullptr || std::string_view(forced) != "1") return nullptr;
  }
  return &renderer;
}

// Commands act on the window at once, except the two about closing, which set flags for
// `end_frame`. A command type without a branch compiles to nothing.
void WindowFrameHost::send(ViewportCommand command) {
  std::visit(
      [this](const auto &c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Close>) {
          close_commanded_ = true;
        } else if constexpr (std::is_same_v<C, command::CancelClose>) {
          close_cancelled_ = true;
        } else if constexpr (std::is_same_v<C, command::Visible>) {
          if (c.visible)
            window_.show();
          else
            window_.hide();
        } else if constexpr (std::is_same_v<C, command::Minimized>) {
          // `restore` is called just for a minimized window, so a false value leaves any other
          // window as it is.
          if (c.minimized)
            window_.minimize();
          else if (window_.minimized())
            window_.restore();
        } else if constexpr (std::is_same_v<C, command::Focus>) {
          window_.focus();
        } else if constexpr (std::is_same_v<C, command::SetTheme>) {
          window_.set_theme_variant(c.dark);
        } else if constexpr (std::is_same_v<C, command::OuterPosition>) {
          window_.set_position(c.x, c.y);
        } else if constexpr (std::is_same_v<C, command::InnerSize>) {
          window_.set_size_points(c.width, c.height);
        } else if constexpr (std::is_same_v<C, command::RequestAttention>) {
          window_.request_attention();
        } else if constexpr (std::is_same_v<C, command::Fullscreen>) {
          window_.set_fullscreen(c.fullscreen);
        } else if constexpr (std::is_same_v<C, command::StartDrag>) {
          window_.begin_move();
        } else if constexpr (std::is_same_v<C, command::StartResize>) {
          window_.begin_resize(c.edge);
        }
      },
      command);
}

void WindowFrameHost::send_to_window(std::string_view window_id, ViewportCommand command) {
  const auto found = secondary_.find(std::string(window_id));
  // A window asked for the first time is made in `end_frame`, so a command sent to it earlier in
  // that frame is dropped.
  if (found == secondary_.end() || !found->second || !found->second->window) return;
  tk::Window &window = *found->second->window;
  std::visit(
      [&window](const auto &c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Minimized>) {
          if (c.minimized)
            window.minimize();
          else if (window.minimized())
            window.restore();
        } else if constexpr (std::is_same_v<C, command::Focus>) {
          window.focus();
        } else if constexpr (std::is_same_v<C, command::Visible>) {
          if (c.visible)
            window.show();
          else
            window.hide();
        } else if constexpr (std::is_same_v<C, command::RequestAttention>) {
          window.request_attention();
        } else if constexpr (std::is_same_v<C, command::Fullscreen>) {
          window.set_fullscreen(c.fullscreen);
        } else if constexpr (std::is_same_v<C, command::StartDrag>) {
          window.begin_move();
        } else if constexpr (std::is_same_v<C, command::StartResize>) {
          window.begin_resize(c.edge);
        }
        // The others belong to the main window only.
      },
      command);
}

void WindowFrameHost::request_repaint_after(std::chrono::milliseconds delay) {
  // Dividing as a double keeps parts of a second: 250 ms becomes 0.25.
  ctx_.request_repaint_after(static_cast<double>(delay.count()) / 1000.0);
}

} // namespace app
