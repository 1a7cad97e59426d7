// The security page over the device list in a real window on the test's X server with a fixed
// frame clock, as the settings window will host them: a loose screenshot.
#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include "app/messenger_app.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;

// Draws the security page and the device sessions section one above the other on a single
// background layer and compares the capture, shrunk by 2, with a stored picture. The event loop's
// clock reads this variable, and the test alone advances it, by 0.1 a round, so twenty rounds
// carry it from 40.0 to 42.0 however fast the machine is. The address, the language and the
// sessions are written into the app before the first pass, and the capture comes after the last
// one.
double fixed_time = 40.0;

client_core::protocol::device_sessions::ActiveSession
session(std::string id, std::string name, std::string os, std::string last, bool current) {
  client_core::protocol::device_sessions::ActiveSession s;
  s.id = std::move(id);
  s.device_name = std::move(name);
  s.device_os = std::move(os);
  s.last_active_at = std::move(last);
  s.current = current;
  return s;
}

TEST(SecurityPageOnScreen, ThePageAndTheDeviceList) {
  const auto keyring = velmora::testing::MemoryKeyring::install();
  EventLoopOptions options;
  options.clock = [] { return fixed_time; };
  auto loop = make_loop(std::move(options));
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(620, 760));
  ASSERT_TRUE(window);
  Context ctx;
  ui::icons::use_renderer(ctx, window->renderer());
  TestFrameHost host(ctx);
  const std::vector<std::string> args{"Velmora"};
  auto app = app::MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt,
                                              velmora::testing::signed_in_core(false));
  app->language = client_core::localization::AppLanguage::English;
  ASSERT_TRUE(app->signed_in());
  app->active_profile->email = "annabel.lee@example.com";
  app->active_sessions = {
      session("s1", "Velmora on ann-laptop", "Linux", "2026-03-01T10:00:00Z", true),
      session("s2", "Velmora on office-pc", "Linux", "2026-02-27T18:12:40Z", false),
      session("s3", "Phone", "Android 14", "2026-02-20T08:03:11Z", false)};
  app->active_sessions_loaded = true; // nothing to load: the picture shows a loaded list
  // Parks the pointer 20 short of the right and bottom edges of the 620 by 760 window, so the
  // picture doesn't depend on where the pointer was before.
  move_pointer(window->position()[0] + 600, window->position()[1] + 740);

  const auto draw = [&](Context &c) {
    app::configure_style_for_theme(c, false);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(236, 242, 250));
    Ui ui(c, LayerId::background(), Id::from_text("settings-content"), screen.shrunk(16), screen);
    app->settings_security_page(ui, c.input().time);
    ui.add_space(24);
    ui.separator();
    ui.add_space(12);
    app->device_sessions_section(ui, c.input().time);
  };
  for (int round = 0; round < 20; ++round) {
    // The clock moves before the wait, so a pass run in this round already sees the new time; the
    // repaint request after it gives the next wait a reason to hand the window back.
    fixed_time += 0.1;
    for (auto *w : loop->wait(std::chrono::milliseconds(20)))
      run_pass(*w, ctx, draw);
    window->request_repaint();
  }
  // A job still running here could change the page between two runs, so the picture counts only
  // when none is.
  EXPECT_FALSE(app->security_job.running());
  RgbaImage image = settled_capture(window->native_handle());
  // Written at full size and before the comparison, so the picture is there to look at when the
  // comparison fails; without the variable no file is written.
  if (const char *dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
    write_png(std::string(dir) + "/security_page.png", image);
  EXPECT_TRUE(matches_reference(shrink(image, 2), "security_page",
                                {.per_channel = 24, .differing_pixels = 800}));
}

} // namespace
