// What the main screen's window tests share: a real window on the test's X server whose frames
// run on a fixed clock, the program's state over a store in the test's folder, and the main
// screen with the window layer over it. A test seeds its store, then starts the program in it.
#pragma once

#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace velmora::testing::gui {

class MainScreenWindow : public ::testing::Test {
protected:
  // UTC, the memory keyring, and a window of `width` × `height` points whose clock is `clock`.
  void open_window(int width, int height) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    keyring = MemoryKeyring::install();
    ui::toolkit::EventLoopOptions options;
    options.clock = [this] { return clock; };
    loop = make_loop(std::move(options));
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(width, height));
    ASSERT_TRUE(window);
    ui::icons::use_renderer(ctx, window->renderer());
  }

  // The account's store in the test's folder, for the test to seed.
  static std::optional<client_core::storage::SqliteStore> open_store() {
    auto store =
        client_core::storage::SqliteStore::open(test_folder() / "account" / "messenger.sqlite3");
    if (!store) return std::nullopt;
    return std::move(*store);
  }

  // The program over `store` in English, through `frame_host` (the test's plain host when none),
  // with `chat` open and the probes on; then frames until it is still.
  void start(client_core::storage::SqliteStore store, std::optional<int64_t> chat,
             std::unique_ptr<app::FrameHost> frame_host = nullptr) {
    host = frame_host ? std::move(frame_host) : std::make_unique<TestFrameHost>(ctx);
    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(
        *host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
    app->language = client_core::localization::AppLanguage::English;
    if (chat) app->select_chat(*chat);
    ui::probe::set_recording(ctx, true);
    settle();
    origin = window->position();
  }

  // The sidebar and the chat area in the root view's rectangles, the window layer over them
  // unless a test turned it off.
  virtual void draw(ui::toolkit::Context &c) {
    using namespace ui::toolkit;
    ui::probe::begin_pass(c);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(250, 252, 255));
    draw_main_screen(*app, c, c.input().time);
    if (!window_layer) return;
    Ui root(c, LayerId::background(), Id::from_text("window-layer"), screen, screen);
    app->app_windows(root, screen, false, c.input().time);
  }

  // Frames until the window has nothing more to draw (three quiet rounds, at most
  // `settle_rounds`); the clock moves on between them, so fades and hover animations end.
  void settle(double step = 0.25) {
    int quiet = 0;
    for (int round = 0; round < settle_rounds && quiet < 3; ++round) {
      clock += step;
      const auto due = loop->wait(std::chrono::milliseconds(40));
      quiet = due.empty() ? quiet + 1 : 0;
      for (auto *w : due)
        ui::toolkit::run_pass(*w, ctx, [this](ui::toolkit::Context &c) { draw(c); });
    }
  }

  void click_at(float x, float y, unsigned button = 1) {
    move_pointer(sx(x), sy(y));
    settle();
    // A press held longer than a click lasts becomes a drag: the clock barely moves.
    press_button(button);
    settle(0.01);
    release_button(button);
    settle(0.01);
    settle();
  }

  // A click in the middle of the widget the probe names.
  void click_on(const std::string &id) {
    const auto *found = ui::probe::find(ctx, id);
    ASSERT_NE(found, nullptr) << id;
    click_at(found->rect.center().x, found->rect.center().y);
  }

  const ui::probe::Record &widget(const std::string &id) {
    const auto *found = ui::probe::find(ctx, id);
    EXPECT_NE(found, nullptr) << id;
    static const ui::probe::Record none;
    return found ? *found : none;
  }
  int sx(float x) const { return origin[0] + static_cast<int>(x); }
  int sy(float y) const { return origin[1] + static_cast<int>(y); }

  double clock = 40.0;
  bool window_layer = true;
  int settle_rounds = 80;
  std::shared_ptr<MemoryKeyring> keyring;
  std::unique_ptr<ui::toolkit::EventLoop> loop;
  std::unique_ptr<ui::toolkit::Window> window;
  ui::toolkit::Context ctx;
  std::unique_ptr<app::FrameHost> host;
  std::unique_ptr<app::MessengerApp> app;
  std::array<int, 2> origin{};
};

} // namespace velmora::testing::gui
