// The frame host a screen test builds the application state with on the test's X server: the
// test's context and its fixed clock, an X11 display, no native windows, commands dropped.
#pragma once

#include "ui/frame_host.hpp"
#include "ui/toolkit/context.hpp"

namespace velmora::testing::gui {

class TestFrameHost final : public app::FrameHost {
public:
  explicit TestFrameHost(ui::toolkit::Context &ctx) : ctx_(ctx) {}
  ui::toolkit::Context &ctx() override { return ctx_; }
  double now() const override { return ctx_.input().time; }
  app::ViewportInfo viewport() const override { return {}; }
  app::DisplayKind display_kind() const override { return app::DisplayKind::x11; }
  bool can_open_native_windows() const override { return false; }
  void send(app::ViewportCommand) override {}
  void request_repaint_after(std::chrono::milliseconds) override {}

private:
  ui::toolkit::Context &ctx_;
};

} // namespace velmora::testing::gui
