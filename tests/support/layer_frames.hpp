// The window layer's frames over the application state on a headless frame host, for the window
// tests: the clock moves per frame, widgets are found through the probe registry and clicked or
// dragged over their centre, and the texts a window's layer painted can be searched.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace velmora::testing {

class LayerFrames : public ::testing::Test {
protected:
  // Jobs the windows started end, and the state goes, before the test's folder and server.
  void TearDown() override {
    for (int i = 0; i < 2000 && app && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app.reset();
  }

  // The state over `core` on a screen of `screen`, English, with the probe recording.
  void start_app(client_core::service::ClientCore core, ui::toolkit::Vec2 screen = {1000, 700}) {
    host.headless().input().screen_rect = {{0, 0}, screen};
    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt, std::move(core));
    app->language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(host.ctx(), true);
  }

  // One frame of the layer alone at `time` + dt.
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
    });
  }
  // The frame that turns a window's flag on starts its animation; the next shows it opened.
  void open_frames() {
    frame(1.0);
    frame(1.0);
  }

  const ui::probe::Record *widget(std::string_view id) { return ui::probe::find(host.ctx(), id); }
  ui::toolkit::Rect probe(std::string_view id) {
    const auto *found = widget(id);
    EXPECT_NE(found, nullptr) << id;
    return found ? found->rect : ui::toolkit::Rect::nothing();
  }
  bool enabled(std::string_view id) {
    const auto *found = widget(id);
    EXPECT_NE(found, nullptr) << id;
    return found != nullptr && found->enabled;
  }
  void click_at(ui::toolkit::Vec2 at) {
    auto &h = host.headless();
    h.move_pointer(at);
    frame();
    h.set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    h.set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  }
  // A frame first, so the widget stands where the current state draws it.
  void click(std::string_view id) {
    frame();
    const auto *found = widget(id);
    ASSERT_NE(found, nullptr) << id;
    click_at(found->rect.center());
  }
  void drag(std::string_view id, ui::toolkit::Vec2 by) {
    const ui::toolkit::Rect r = probe(id);
    auto &h = host.headless();
    h.move_pointer(r.center());
    frame();
    h.set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    for (int i = 1; i <= 4; ++i) {
      h.move_pointer(r.center() + by * (static_cast<float>(i) / 4.0f));
      frame();
    }
    h.set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  }

  // The texts the last frame painted in the layer of the window with this key.
  std::vector<std::string> texts(std::string_view window) {
    const ui::toolkit::LayerId layer{ui::toolkit::Order::middle,
                                     ui::toolkit::Id::from_text(window)};
    const auto &all = host.headless().shapes(layer);
    const std::size_t n = std::min(all.size(), host.ctx().layer_shape_count(layer));
    std::vector<std::string> found;
    for (std::size_t i = 0; i < n; ++i) {
      const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
      if (t && t->galley && t->galley->job) found.push_back(t->galley->job->text);
    }
    return found;
  }
  // How many of them are exactly `text`, and whether one holds it.
  int painted_exactly(std::string_view window, std::string_view text) {
    const auto all = texts(window);
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }
  bool painted(std::string_view window, std::string_view text) {
    const auto all = texts(window);
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string &t) { return t.find(text) != std::string::npos; });
  }
  std::string toast() const { return app->toast ? app->toast->text : std::string(); }

  std::shared_ptr<MemoryKeyring> keyring = MemoryKeyring::install();
  HeadlessFrameHost host;
  std::unique_ptr<app::MessengerApp> app;
  double time = 10.0;
};

} // namespace velmora::testing
