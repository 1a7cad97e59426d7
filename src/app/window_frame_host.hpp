// The frame host of a real window: the reports come from the window system through the toolkit's
// window, the commands go to it. A close request the logic neither cancels nor turns into hiding
// ends the window; so does the program's own close command.
#pragma once

#include "app/frame_host.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/window.hpp"

namespace app {

class WindowFrameHost final : public FrameHost {
public:
  // `waker` (and its copies made before) wakes this window from now on.
  WindowFrameHost(ui::toolkit::Window &window, ui::toolkit::Context &ctx, Waker waker = {});

  // Before the frame's logic: reads what the window system reported since the last frame.
  void begin_frame();
  // After the frame: true when the window is to close.
  bool end_frame();

  ui::toolkit::Context &ctx() override { return ctx_; }
  double now() const override;
  ViewportInfo viewport() const override { return viewport_; }
  DisplayKind display_kind() const override { return display_kind_; }
  bool can_open_native_windows() const override { return true; }
  bool native_window() const override { return true; }
  // None on a software rasterizer (the live glass costs there several times the CPU glass),
  // unless VELMORA_LIVE_GLASS is "1".
  ui::toolkit::Renderer *gpu_renderer() override;
  void send(ViewportCommand command) override;
  void request_repaint_after(std::chrono::milliseconds delay) override;

protected:
  std::shared_ptr<TextureStore> texture_store() override { return textures_; }

private:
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
