// The window layer in a real window on the test's X server, for the loose screenshots of its
// windows: the state over a store in the test's folder, drawn on a plain light background by the
// layer alone, with a clock that moves only when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/gui_fixture.hpp"
#include "ui/toolkit/ui.hpp"

namespace velmora::testing::gui {

class LayerScreen : public ::testing::Test {
protected:
  // A window of `width` x `height` with the state over the store, after `prepare` has run on it;
  // the endpoint is a closed loopback port.
  void open_screen(int width = 900, int height = 620,
                   const std::function<void(client_core::storage::SqliteStore &)> &prepare = {}) {
    ui::toolkit::EventLoopOptions options;
    options.clock = [] { return fixed_time; };
    loop = make_loop(std::move(options));
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(width, height));
    ASSERT_TRUE(window);
    ui::icons::use_renderer(ctx, window->renderer());
    host = std::make_unique<TestFrameHost>(ctx);
    auto store =
        client_core::storage::SqliteStore::open(test_folder() / "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    if (prepare) prepare(*store);
    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(
        *host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
    app->language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(ctx, true);
  }

  void draw(ui::toolkit::Context &c) {
    using namespace ui::toolkit;
    ui::probe::begin_pass(c);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(236, 241, 247));
    Ui ui(c, LayerId::background(), Id::from_text("root"), screen, screen);
    app->app_windows(ui, screen, false, c.input().time);
    if (extra_content) extra_content(ui);
  }
  // Frames with the clock moving on by `step` until three waits in a row bring none.
  void settle(double step = 0.25) {
    int quiet = 0;
    for (int round = 0; round < 80 && quiet < 3; ++round) {
      fixed_time += step;
      const auto due = loop->wait(std::chrono::milliseconds(40));
      quiet = due.empty() ? quiet + 1 : 0;
      for (auto *w : due)
        ui::toolkit::run_pass(*w, ctx, [this](ui::toolkit::Context &c) { draw(c); });
    }
  }
  // The pointer into the window's bottom-right corner, off every window of the layer.
  void away() {
    const auto origin = window->position();
    const auto size = window->size_points();
    move_pointer(origin[0] + size[0] - 10, origin[1] + size[1] - 10);
  }
  // What the window shows once settled with the pointer away, at half size (the state may have
  // changed outside a frame, so one is asked for).
  ui::toolkit::RgbaImage shot() {
    window->request_repaint();
    away();
    settle();
    return shrink(capture_window(window->native_handle()), 2);
  }

  inline static double fixed_time = 40.0;
  // Drawn after the windows when set: a widget shown on its own in the window.
  std::function<void(ui::toolkit::Ui &)> extra_content;
  std::shared_ptr<MemoryKeyring> keyring = MemoryKeyring::install();
  std::unique_ptr<ui::toolkit::EventLoop> loop;
  std::unique_ptr<ui::toolkit::Window> window;
  ui::toolkit::Context ctx;
  std::unique_ptr<TestFrameHost> host;
  std::unique_ptr<app::MessengerApp> app;
};

} // namespace velmora::testing::gui
