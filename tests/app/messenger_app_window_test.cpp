// The application state built on a real window: on the GL 3.3 renderer its construction installs
// the live glass renderer once; on the GL 3.0 path of safe graphics it does not, and all glass
// stays the CPU glass. Each test runs in its own process, so the ready flag starts clear.
#include <gtest/gtest.h>

#include "app/messenger_app.hpp"
#include "app/window_frame_host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "ui/glass_renderer.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/window.hpp"

namespace {

using ui::glass_shader::LiquidGlassRenderer;

// Opens a real window with the requested kind of GL, wraps it in a WindowFrameHost and builds the
// app on it without a store. The outcome is read in two places: the process-wide renderer_ready()
// flag and the LiquidGlassRenderer record among the renderer's callback resources. The environment
// variable has to be in place before the app is built, since it takes part in that choice.
const std::vector<std::string> args{"/usr/bin/Velmora"};

// The loop is declared first, so the window made from it is destroyed before it.
struct Built {
  std::unique_ptr<ui::toolkit::EventLoop> loop;
  std::unique_ptr<ui::toolkit::Window> window;
};

// Failures are recorded with EXPECT because ASSERT needs a function that returns void. The caller
// gets an empty window pointer then and has to assert on it before use.
Built window_with(ui::toolkit::GlRequest gl) {
  Built b;
  auto loop = ui::toolkit::EventLoop::create();
  EXPECT_TRUE(loop) << loop.error();
  if (!loop) return b;
  b.loop = std::move(*loop);
  ui::toolkit::WindowOptions options;
  options.width = 320;
  options.height = 200;
  options.gl = gl;
  auto window = ui::toolkit::Window::create(*b.loop, options);
  EXPECT_TRUE(window) << window.error();
  if (window) b.window = std::move(*window);
  return b;
}

std::unique_ptr<app::MessengerApp> build(app::FrameHost &host) {
  return app::MessengerApp::new_with_core(
      host, args, std::nullopt, std::nullopt,
      std::unexpected(client_core::service::CoreError::message("no store in this test")));
}

TEST(MessengerAppWindow, TheGpuRendererGetsTheLiveGlassOnce) {
  velmora::testing::TempHome home;
  // The test's X server draws with llvmpipe, which counts as a GPU only when asked.
  velmora::testing::ScopedEnv live("VELMORA_LIVE_GLASS", "1");
  Built b = window_with(ui::toolkit::GlRequest::best);
  ASSERT_TRUE(b.window);
  // Stops the test where only the older GL path is available, as the glass is not expected there.
  ASSERT_EQ(b.window->renderer().path(), ui::toolkit::GlPath::core33);
  ui::toolkit::Context ctx;
  app::WindowFrameHost host(*b.window, ctx);
  auto first = build(host);
  EXPECT_TRUE(ui::glass_shader::renderer_ready());
  const auto *record = b.window->renderer().callback_resources().get<LiquidGlassRenderer>();
  ASSERT_NE(record, nullptr);
  auto second = build(host);
  // The same address means that the second construction kept the existing record instead of
  // putting a new one in its place.
  EXPECT_EQ(b.window->renderer().callback_resources().get<LiquidGlassRenderer>(), record);
}

TEST(MessengerAppWindow, ASoftwareRasterizerKeepsTheCpuGlass) {
  velmora::testing::TempHome home;
  // Same window request as in the test above. With the variable unset, the software rasterizer is
  // what keeps the live glass off.
  velmora::testing::ScopedEnv live("VELMORA_LIVE_GLASS", std::nullopt);
  Built b = window_with(ui::toolkit::GlRequest::best);
  ASSERT_TRUE(b.window);
  ASSERT_TRUE(b.window->renderer().software_rasterizer()) << "the tests run on llvmpipe";
  ui::toolkit::Context ctx;
  app::WindowFrameHost host(*b.window, ctx);
  auto built = build(host);
  EXPECT_FALSE(ui::glass_shader::renderer_ready());
  EXPECT_EQ(b.window->renderer().callback_resources().get<LiquidGlassRenderer>(), nullptr);
}

TEST(MessengerAppWindow, RendererNamesOfSoftwareRasterizers) {
  // The known word may stand anywhere in the name, with a version or a vendor around it.
  for (const char *name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa X11 swrast",
                           "Google SwiftShader", "Software Rasterizer"})
    EXPECT_TRUE(ui::toolkit::is_software_renderer_name(name)) << name;
  // The empty name belongs here too: a driver that reports nothing counts as hardware.
  for (const char *name : {"AMD Radeon RX 6600 (radeonsi, navi23)", "Mesa Intel(R) UHD Graphics 620",
                           "NVIDIA GeForce GTX 1060/PCIe/SSE2", ""})
    EXPECT_FALSE(ui::toolkit::is_software_renderer_name(name)) << name;
}

TEST(MessengerAppWindow, SafeGraphicsKeepsTheCpuGlass) {
  velmora::testing::TempHome home;
  Built b = window_with(ui::toolkit::GlRequest::legacy_only);
  ASSERT_TRUE(b.window);
  ui::toolkit::Context ctx;
  app::WindowFrameHost host(*b.window, ctx);
  auto built = build(host);
  // The flag and the record are checked separately, as one could be set without the other.
  EXPECT_FALSE(ui::glass_shader::renderer_ready());
  EXPECT_EQ(b.window->renderer().callback_resources().get<LiquidGlassRenderer>(), nullptr);
}

} // namespace
