// The signed-out card in a real window on the test's X server with a fixed frame clock: loose
// screenshots of the credentials stage and of the code stage.
#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/memory_keyring.hpp"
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
    c.layer_painter(LayerId::background()).rect_filled(screen, {}, Color32::from_rgb(236, 242, 250));
    Ui ui(c, LayerId::background(), Id::from_text("root"), screen, screen);
    app->auth_screen(ui, c.input().time);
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
    for (int round = 0; round < 3; ++round)
      for (auto *w : loop->wait(std::chrono::milliseconds(40)))
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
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
};

TEST_F(SignInOnScreen, TheSignedOutCard) {
  app->login_identifier = "ann@example.com";
  settle();
  EXPECT_TRUE(matches_reference(shot("sign_in_card"), "sign_in_card",
                                {.per_channel = 24, .differing_pixels = 800}));
}

TEST_F(SignInOnScreen, TheCodeStage) {
  app->login_challenge = client_core::models::LoginChallenge{"c-1", "a***@example.com", 600, 5,
                                                             "email", std::nullopt};
  app->login_code = "K7Q2M";
  app->sign_in_notice = "Code sent.";
  settle();
  EXPECT_TRUE(matches_reference(shot("sign_in_code_stage"), "sign_in_code_stage",
                                {.per_channel = 24, .differing_pixels = 800}));
}

} // namespace
