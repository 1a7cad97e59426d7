// The PIN code and passkey page with a new set of recovery codes, in a real window on the test's X
// server with a fixed frame clock, as the settings window will host it: a loose screenshot.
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

// The event loop's clock reads this variable, so time moves only when the test adds to it and the
// picture does not depend on the machine's speed.
double fixed_time = 40.0;

TEST(PinPageOnScreen, ThePageWithNewRecoveryCodes) {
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
  // Nothing to load: the picture shows a loaded page just after a generation.
  app->active_sessions_loaded = true;
  app->recovery_codes_remaining = 10;
  // The codes follow from the index, from rc-1037-6909 to rc-1370-6090, so each run draws the same
  // text.
  for (int i = 1; i <= 10; ++i)
    app->new_recovery_codes.emplace_back(std::string_view("rc-" + std::to_string(1000 + i * 37) +
                                                          "-" + std::to_string(7000 - i * 91)));
  app->security_page_notice = "The passkey was created and stored on the FIDO2 USB key. You can "
                              "now sign in without a password.";
  app->pin_length_choice = 6;
  // The pointer is parked near the window's lower right corner, so that no widget is drawn
  // hovered.
  move_pointer(window->position()[0] + 600, window->position()[1] + 740);

  const auto draw = [&](Context &c) {
    app::configure_style_for_theme(c, false);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(236, 242, 250));
    Ui ui(c, LayerId::background(), Id::from_text("settings-content"), screen.shrunk(16), screen);
    app->settings_pin_page(ui, c.input().time);
  };
  // Twenty rounds move the clock by two seconds, which gives layout and animations time to settle.
  // Each round asks for another repaint, so the next wait has a window to draw.
  for (int round = 0; round < 20; ++round) {
    fixed_time += 0.1;
    for (auto *w : loop->wait(std::chrono::milliseconds(20)))
      run_pass(*w, ctx, draw);
    window->request_repaint();
  }
  // A job would have painted the waiting row into the picture; the values planted above keep the
  // page from starting one.
  EXPECT_FALSE(app->security_job.running());
  RgbaImage image = settled_capture(window->native_handle());
  // Written before the comparison, so the full-size picture is there to look at even when the
  // check below fails.
  if (const char *dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
    write_png(std::string(dir) + "/pin_page_codes.png", image);
  // The tolerance lets small differences in rendering pass while a moved or missing row still
  // fails.
  EXPECT_TRUE(matches_reference(shrink(image, 2), "pin_page_codes",
                                {.per_channel = 24, .differing_pixels = 800}));
}

} // namespace
