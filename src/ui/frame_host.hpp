// What the per-frame logic and the drawing pass of the main window see of their window: its
// toolkit context, the frame's input time, what the window system reports about the window, the
// commands the logic sends it, and a repaint request other threads may use.
//
// `WindowFrameHost` (window_frame_host.hpp) serves a real window; tests use a headless host that
// records the commands and plays scripted reports. One host lives as long as its window; a frame
// is `begin_frame` (the reports of this frame are read), the logic and the drawing, then the
// window applies the commands.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ui/toolkit/window.hpp"

namespace ui::toolkit {
class Context;
class Ui;
} // namespace ui::toolkit

namespace app {

using ui::toolkit::DisplayKind;

// What the window system says about the main window this frame; a value it does not report is
// none.
struct ViewportInfo {
  bool close_requested = false;
  std::optional<bool> minimized;
  std::optional<bool> focused;
  std::optional<bool> occluded;
  bool visible = true;
  // x, y, width, height of the monitor the window is on.
  std::optional<std::array<int, 4>> monitor;
  // The window's outer width and height.
  std::optional<std::array<int, 2>> outer_size;
  // x, y, width, height of the drawing area on the desktop.
  std::optional<std::array<int, 4>> inner_rect;
};

// ---- the window facet: the program's other windows ---------------------------------------------

// A native window of the program beside the main one. It exists while some frame asks for it and
// goes in the first frame that does not; a changed position or size is applied to the window that
// exists. Sizes and positions are in points; a position is the outer top-left corner on the
// desktop (no monitor origin added).
struct NativeWindowSpec {
  std::string id;
  std::string title;
  std::array<float, 2> inner_size{0, 0};
  std::optional<std::array<float, 2>> min_inner_size;
  std::optional<std::array<float, 2>> position;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool mouse_passthrough = false; // clicks reach the windows below
  bool override_redirect = false; // X11: the window manager leaves it alone
  bool taskbar = true;
  bool takes_focus = true;

  bool operator==(const NativeWindowSpec &) const = default;
};

// What the window system said about one of the program's windows since the last frame; a value
// it does not report is none.
struct WindowReport {
  bool close_requested = false;
  std::optional<bool> minimized;
  std::optional<bool> focused;
  std::optional<bool> fullscreen;
  std::optional<std::array<int, 4>> inner_rect; // x, y, width, height on the desktop
  std::optional<std::array<int, 4>> monitor;    // x, y, width, height
};

// Draws a window's content; called within the frame that shows the window, or not at all when
// the host cannot show it.
using WindowContent = std::function<void(ui::toolkit::Ui &)>;

namespace command {
struct Close {};       // the program itself ends the window
struct CancelClose {}; // a close request of this frame is not followed
struct Visible {
  bool visible = true;
};
struct Minimized {
  bool minimized = false; // false: restore
};
struct Focus {};
struct SetTheme {
  bool dark = false;
};
struct OuterPosition { // the outer top-left corner on the screen
  int x = 0;
  int y = 0;
};
struct InnerSize { // the drawing area's size in points
  int width = 0;
  int height = 0;
};
// Asks the window system to draw the user's eye to the window (an incoming call); informational:
// the window is marked until it gets the focus, it does not take it.
struct RequestAttention {};
// Fills the monitor without decorations, or gives the window back its own size and place.
struct Fullscreen {
  bool fullscreen = false;
};
// A drag begun on the window's own title: the window follows the pointer while the button that
// began it is held (the window manager moves it where it can).
struct StartDrag {};
// A resize by this edge or corner begun on the window's own border, carried out by the window
// manager while the button that began it is held.
struct StartResize {
  ui::toolkit::ResizeEdge edge = ui::toolkit::ResizeEdge::bottom_right;
  bool operator==(const StartResize &) const = default;
};
} // namespace command

using ViewportCommand =
    std::variant<command::Close, command::CancelClose, command::Visible, command::Minimized,
                 command::Focus, command::SetTheme, command::OuterPosition, command::InnerSize,
                 command::RequestAttention, command::Fullscreen, command::StartDrag,
                 command::StartResize>;

// The window renderer's textures as a host makes them: straight-alpha RGBA, linear filtering,
// clamped edges, no mipmaps.
class TextureStore {
public:
  virtual ~TextureStore() = default;
  // None when the texture cannot be made.
  virtual std::optional<std::uint64_t> upload(std::string_view name, int width, int height,
                                              std::span<const std::uint8_t> rgba) = 0;
  // Replaces the whole image (the size may change); false when it cannot.
  virtual bool update(std::uint64_t id, int width, int height,
                      std::span<const std::uint8_t> rgba) = 0;
  virtual void free(std::uint64_t id) = 0;
};

// One texture, freed when the handle goes. A handle that outlives its host frees nothing: the
// renderer took its textures with it.
class TextureHandle {
public:
  TextureHandle(std::weak_ptr<TextureStore> store, std::uint64_t id, int width, int height)
      : store_(std::move(store)), id_(id), width_(width), height_(height) {}
  TextureHandle(TextureHandle &&other) noexcept
      : store_(std::move(other.store_)), id_(std::exchange(other.id_, 0)), width_(other.width_),
        height_(other.height_) {}
  TextureHandle &operator=(TextureHandle &&other) noexcept {
    if (this != &other) {
      release();
      store_ = std::move(other.store_);
      id_ = std::exchange(other.id_, 0);
      width_ = other.width_;
      height_ = other.height_;
    }
    return *this;
  }
  TextureHandle(const TextureHandle &) = delete;
  TextureHandle &operator=(const TextureHandle &) = delete;
  ~TextureHandle() { release(); }

  std::uint64_t id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // New pixels for the same texture; false (the old image kept) when the store refuses.
  bool update(int width, int height, std::span<const std::uint8_t> rgba) {
    auto store = store_.lock();
    if (!store || id_ == 0 || !store->update(id_, width, height, rgba)) return false;
    width_ = width;
    height_ = height;
    return true;
  }

private:
  void release() {
    if (id_ == 0) return;
    if (auto store = store_.lock()) store->free(id_);
    id_ = 0;
  }

  std::weak_ptr<TextureStore> store_;
  std::uint64_t id_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// A repaint request that any thread may make. It starts without a target: requests made before
// the window exists are dropped, which costs nothing since the first frame drains every queue.
class Waker {
public:
  Waker() : shared_(std::make_shared<Shared>()) {}
  // Copies share one target.
  void set_target(std::function<void()> wake) const {
    const std::lock_guard guard(shared_->lock);
    shared_->wake = std::move(wake);
  }
  void request() const {
    const std::lock_guard guard(shared_->lock);
    if (shared_->wake) shared_->wake();
  }

private:
  struct Shared {
    std::mutex lock;
    std::function<void()> wake;
  };
  std::shared_ptr<Shared> shared_;
};

class FrameHost {
public:
  virtual ~FrameHost() = default;

  virtual ui::toolkit::Context &ctx() = 0;
  // The frame's input time in seconds.
  virtual double now() const = 0;
  virtual ViewportInfo viewport() const = 0;
  // Whether the program's window of this id is minimised; none when it is not shown or the window
  // system does not say.
  virtual std::optional<bool> window_minimized(std::string_view window_id) const {
    (void)window_id;
    return std::nullopt;
  }
  virtual DisplayKind display_kind() const = 0;
  // Whether secondary windows open as native windows of their own.
  virtual bool can_open_native_windows() const = 0;
  // Whether a real window of the desktop stands behind this host (the tray and the native theme
  // need one).
  virtual bool native_window() const { return false; }
  // The window's renderer when it is a GPU renderer the live glass can use; none by default.
  virtual ui::toolkit::Renderer *gpu_renderer() { return nullptr; }
  virtual void send(ViewportCommand command) = 0;
  // The same for one of the program's own native windows, by its id; nothing while that window
  // is not shown, or where the host shows no native windows.
  virtual void send_to_window(std::string_view window_id, ViewportCommand command) {
    (void)window_id;
    (void)command;
  }
  // A texture of this window's renderer; none without one.
  std::optional<TextureHandle> upload_texture(std::string_view name, int width, int height,
                                              std::span<const std::uint8_t> rgba) {
    const std::shared_ptr<TextureStore> store = texture_store();
    if (!store || width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
      return std::nullopt;
    const auto id = store->upload(name, width, height, rgba);
    if (!id || *id == 0) return std::nullopt;
    return TextureHandle(store, *id, width, height);
  }
  // The next frame after `delay` at the latest (an earlier request wins).
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }
  // The thread-safe request for workers.
  const Waker &waker() const { return waker_; }

  // ---- the window facet (frame_host.cpp) ----------------------------------------------------
  // Asks for the native window of `spec.id` this frame; the answer is the window's report of
  // the last frame (none of its values before the window first showed). The content is drawn
  // within this frame.
  virtual WindowReport show_native_window(const NativeWindowSpec &spec, WindowContent content);
  // A toolkit window of the main window with the program's system frame and a close button;
  // false once the close button was pressed (the caller then stops asking for it).
  virtual bool show_system_window(std::string_view id, std::string_view title, float width,
                                  const WindowContent &content);
  // A fixed area of the main window `width` wide, its top centre `offset_y` below the window's
  // top centre.
  virtual void show_area(std::string_view id, float offset_y, float width,
                         const WindowContent &content);
  // Whether a window of the program other than `except_id` has the keyboard focus (the main
  // window counts); a window that reports nothing counts as not focused.
  virtual bool any_window_focused_except(std::string_view except_id) const;

protected:
  // Where this host's textures are made; none by default.
  virtual std::shared_ptr<TextureStore> texture_store() { return nullptr; }

  Waker waker_;
};

} // namespace app
