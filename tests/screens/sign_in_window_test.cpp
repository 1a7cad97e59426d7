// The signed-out card in a real window on the test's X server with a fixed frame clock: loose
// screenshots of the credentials stage and of the code stage; and the other screens before the
// main screen drawn by the root view: the splash at 1.75 s, the registration card, the PIN card
// and the first-run setup card.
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

class SignInOnScreen : public ::testing::Test {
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
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(
        *host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
    app->language = client_core::localization::AppLanguage::English;
    // The pointer in a corner, off every button, so no tip shows and the lean is the same each run.
    move_pointer(window->position()[0] + 20, window->position()[1] + 620);
  }
  void draw(Context &c) {
    const Rect screen = c.screen_rect();
    Ui ui(c, LayerId::background(), Id::from_text("root"), screen, screen);
    if (root_view) {
      // The first frame `elapsed` seconds before the frame clock.
      app->first_frame_time = c.input().time - elapsed;
      app->show(*host, ui);
      return;
    }
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(236, 242, 250));
    app->auth_screen(ui, c.input().time);
  }
  // The state built again over `core`, drawn by the root view.
  void rebuild(client_core::service::ClientCore core, std::vector<std::string> args = {"Velmora"}) {
    app.reset();
    app =
        app::MessengerApp::new_with_core(*host, args, std::nullopt, std::nullopt, std::move(core));
    app->language = client_core::localization::AppLanguage::English;
    root_view = true;
  }
  static client_core::service::ClientCore empty_core() {
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    EXPECT_TRUE(store);
    return client_core::service::ClientCore(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
  }
  // Frames with the clock moving on, until the card's entry and blends have ended; then the
  // clock stands still so the glows hold their place.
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
      // The setup card finds its centre from its size in the pass before.
      if (root_view) window->request_repaint();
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
  bool root_view = false;
  double elapsed = 20.0;
};

TEST_F(SignInOnScreen, TheSignedOutCard) {
  app->login_identifier = "ann@example.com";
  settle();
  EXPECT_TRUE(matches_reference(shot("sign_in_card"), "sign_in_card",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(SignInOnScreen, TheCodeStage) {
  app->login_challenge =
      client_core::models::LoginChallenge{"c-1", "a***@example.com", 600, 5, "email", std::nullopt};
  app->login_code = "K7Q2M";
  app->sign_in_notice = "Code sent.";
  settle();
  EXPECT_TRUE(matches_reference(shot("sign_in_code_stage"), "sign_in_code_stage",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(SignInOnScreen, TheSplashWithTheBeadsOnTheRectangle) {
  rebuild(empty_core());
  elapsed = 1.75;
  settle();
  EXPECT_TRUE(matches_reference(shot("splash_at_1_75"), "splash_at_1_75",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(SignInOnScreen, TheRegistrationCard) {
  rebuild(empty_core());
  app->auth_mode = app::MessengerApp::AuthMode::registration;
  app->registration_draft = {"Mira",       "Stone", "mira", "mira@example.com", "+1 (234) 567-8901",
                             "long enough"};
  app->sign_in_error = "Enter a valid phone number";
  settle();
  EXPECT_TRUE(matches_reference(shot("registration_card"), "registration_card",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(SignInOnScreen, ThePinCard) {
  app.reset(); // its store is the one the signed-in account goes into
  rebuild(velmora::testing::signed_in_core(true));
  ASSERT_FALSE(app->unlocked);
  app->pin_lock.text = "24";
  app->security_page_error = "Attempts remaining: 2";
  settle();
  EXPECT_TRUE(matches_reference(shot("pin_card"), "pin_card",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(SignInOnScreen, TheFirstRunSetupCard) {
  rebuild(empty_core(), {"Velmora", "--first-run-setup"});
  ASSERT_TRUE(app->first_run_setup);
  app->first_run_setup->language = client_core::localization::AppLanguage::English;
  app->first_run_setup->auto_updates = true;
  app->first_run_setup->error = "Could not create the autostart directory: Not a directory";
  settle();
  EXPECT_TRUE(matches_reference(shot("first_run_setup_card"), "first_run_setup_card",
                                {.per_channel = 24, .differing_pixels = 800}));
}

} // namespace
