// The screens before the main screen in a real window on the test's X server, drawn by the root
// view with a fixed frame clock: loose screenshots of the splash at 1.75 s, the registration
// card, the PIN card and the first-run setup card.
#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;

double fixed_time = 40.0;

class PreMainOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    EventLoopOptions options;
    options.clock = [] { return fixed_time; };
    loop = make_loop(std::move(options));
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(900, 640));
    ASSERT_TRUE(window);
    ui::icons::use_renderer(ctx, window->renderer());
    host = std::make_unique<TestFrameHost>(ctx);
    // The pointer in a corner, off every button, so no tip shows and the lean is the same each run.
    move_pointer(window->position()[0] + 20, window->position()[1] + 620);
  }
  void build(client_core::service::ClientCore core, std::vector<std::string> args = {"Velmora"}) {
    app =
        app::MessengerApp::new_with_core(*host, args, std::nullopt, std::nullopt, std::move(core));
    app->language = client_core::localization::AppLanguage::English;
  }
  static client_core::service::ClientCore empty_core() {
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    EXPECT_TRUE(store);
    return client_core::service::ClientCore(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
  }
  // The root view with the first frame `elapsed` seconds before the frame clock.
  void draw(Context &c) {
    app->first_frame_time = c.input().time - elapsed;
    const Rect screen = c.screen_rect();
    Ui ui(c, LayerId::background(), Id::from_text("root"), screen, screen);
    app->show(*host, ui);
  }
  // Frames with the clock moving on until the entries and blends have ended; then the clock stands
  // still so the glows hold their place.
  void settle() {
    for (int round = 0; round < 30; ++round) {
      fixed_time += 0.1;
      for (auto *w : loop->wait(std::chrono::milliseconds(20)))
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
      window->request_repaint();
    }
    for (int round = 0; round < 3; ++round) {
      for (auto *w : loop->wait(std::chrono::milliseconds(40)))
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
      window->request_repaint();
    }
  }
  RgbaImage shot(const std::string &name) {
    RgbaImage image = settled_capture(window->native_handle());
    if (const char *dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
      write_png(std::string(dir) + "/" + name + ".png", image);
    return shrink(image, 2);
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  std::unique_ptr<TestFrameHost> host;
  std::unique_ptr<app::MessengerApp> app;
  double elapsed = 20.0;
};

TEST_F(PreMainOnScreen, TheSplashWithTheBeadsOnTheRectangle) {
  build(empty_core());
  elapsed = 1.75;
  settle();
  EXPECT_TRUE(matches_reference(shot("splash_at_1_75"), "splash_at_1_75",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(PreMainOnScreen, TheRegistrationCard) {
  build(empty_core());
  app->auth_mode = app::MessengerApp::AuthMode::registration;
  app->registration_draft = {"Mira",       "Stone", "mira", "mira@example.com", "+1 (234) 567-8901",
                             "long enough"};
  app->sign_in_error = "Enter a valid phone number";
  settle();
  EXPECT_TRUE(matches_reference(shot("registration_card"), "registration_card",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(PreMainOnScreen, ThePinCard) {
  build(velmora::testing::signed_in_core(true));
  ASSERT_FALSE(app->unlocked);
  app->pin_lock.text = "24";
  app->security_page_error = "Attempts remaining: 2";
  settle();
  EXPECT_TRUE(matches_reference(shot("pin_card"), "pin_card",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(PreMainOnScreen, TheFirstRunSetupCard) {
  build(empty_core(), {"Velmora", "--first-run-setup"});
  ASSERT_TRUE(app->first_run_setup);
  app->first_run_setup->language = client_core::localization::AppLanguage::English;
  app->first_run_setup->auto_updates = true;
  app->first_run_setup->error = "Could not create the autostart directory: Not a directory";
  settle();
  EXPECT_TRUE(matches_reference(shot("first_run_setup_card"), "first_run_setup_card",
                                {.per_channel = 24, .differing_pixels = 800}));
}

} // namespace
