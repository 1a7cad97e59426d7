// The frame host of a real window: the reports come from the window system through the toolkit's
// window, the commands go to it. A close request the logic neither cancels nor turns into hiding
// ends the window; so does the program's own close command.
//
// With the event loop given, the program's other native windows are windows of the same loop,
// each with a toolkit context of its own: a window asked for in a frame is made (or moved and
// resized to its description) and drawn by `end_frame`, right after the main window's pass; one
// not asked for is closed there. Their reports are read while they draw and answer the next
// frame. A loop's wake-up for one of them is the main window's frame, run at once (`frame_due`).
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>

#include "ui/frame_host.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/window.hpp"

namespace app {

class WindowFrameHost final : public FrameHost {
public:
  // `waker` (and its copies made before) wakes this window from now on.
  WindowFrameHost(ui::toolkit::Window &window, ui::toolkit::Context &ctx, Waker waker = {},
                  ui::toolkit::EventLoop *loop = nullptr);
  ~WindowFrameHost() override;

  // Before the frame's logic: reads what the window system reported since the last frame.
  void begin_frame();
  // After the frame: draws the other windows asked for; true when the main window is to close.
  bool end_frame();
  // Whether `window` is one of the other windows (its frames are the main window's).
  bool is_secondary(const ui::toolkit::Window *window) const;
  // Whether the main window's frame is to run now: it or one of the other windows is due.
  bool frame_due(const ui::toolkit::Window &main, std::span<ui::toolkit::Window *const> due) const;

  ui::toolkit::Context &ctx() override { return ctx_; }
  double now() const override;
  ViewportInfo viewport() const override { return viewport_; }
  DisplayKind display_kind() const override { return display_kind_; }
  bool can_open_native_windows() const override { return loop_ != nullptr; }
  std::optional<bool> window_minimized(std::string_view window_id) const override;
  WindowReport show_native_window(const NativeWindowSpec &spec, WindowContent content) override;
  bool any_window_focused_except(std::string_view except_id) const override;
  bool native_window() const override { return true; }
  // None on a software rasterizer (the live glass costs there several times the CPU glass),
  // unless VELMORA_LIVE_GLASS is "1".
  ui::toolkit::Renderer *gpu_renderer() override;
  void send(ViewportCommand command) override;
  void send_to_window(std::string_view window_id, ViewportCommand command) override;
  void request_repaint_after(std::chrono::milliseconds delay) override;

protected:
  std::shared_ptr<TextureStore> texture_store() override { return textures_; }

private:
  struct Secondary;
  void draw_secondary_windows();

  ui::toolkit::EventLoop *loop_ = nullptr;
  std::map<std::string, std::unique_ptr<Secondary>, std::less<>> secondary_;
  ui::toolkit::Window &window_;
  ui::toolkit::Context &ctx_;
  ViewportInfo viewport_;
  DisplayKind display_kind_;
  std::optional<bool> focused_;
  bool close_cancelled_ = false;
  bool close_commanded_ = false;
  // Goes with the host, so textures dropped after the window was taken down free nothing.
  std::shared_ptr<TextureStore> textures_;
};

} // namespace app
