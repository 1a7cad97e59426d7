// The program's windows drawn headless, frame by frame, over a real signed-in store, with each
// frame's probes recorded: the base the settings pages' tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "screens/read_receipts.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace velmora::testing {

class AppWindowsTest : public ::testing::Test {
protected:
  // Signs the program in, in English, on a screen of `size` points; read receipts count as
  // flushed, so no receipt job runs beside the windows.
  void start_app(ui::toolkit::Vec2 size) {
    keyring = MemoryKeyring::install();
    host.headless().input().screen_rect = {{0, 0}, size};
    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt,
                                           signed_in_core(false));
    ASSERT_TRUE(app->signed_in());
    app->language = client_core::localization::AppLanguage::English;
    auto &receipts = screens::read_receipts::state(host.ctx());
    receipts.bound = true;
    receipts.account_id = app->active_profile->id;
    receipts.flushed = true;
    ui::probe::set_recording(host.ctx(), true);
  }
  void TearDown() override {
    if (!app) return;
    for (int i = 0; i < 500 && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  void frame(double dt = 1.0 / 60.0) {
    time += dt;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      const ui::toolkit::Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      app->app_windows(ui, screen, false, h.now());
      draw_more(h);
    });
  }
  // What a test draws after the windows in each frame.
  virtual void draw_more(app::FrameHost &) {}
  // Frames far enough apart that every fade and transition has ended.
  void settle() {
    frame(1.0);
    frame(1.0);
  }
  void press_at(ui::toolkit::Vec2 at) {
    auto &h = host.headless();
    h.move_pointer(at);
    frame();
    h.set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    h.set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  }
  const ui::probe::Record *find(std::string_view id) { return ui::probe::find(host.ctx(), id); }

  std::shared_ptr<MemoryKeyring> keyring;
  HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;
  double time = 10.0;
};

} // namespace velmora::testing
