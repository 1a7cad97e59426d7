// Whole frames of the application state on a headless frame host, for the screens' tests: the
// clock is set per frame, widgets are found through the probe registry and clicked with a press
// and a release over their centre, and the texts a frame painted can be searched.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/messenger_app.hpp"
#include "support/headless_frame_host.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"

namespace velmora::testing {

class StateFrames : public ::testing::Test {
protected:
  // Jobs a signed-in frame started (the first sync) end before the test's folder and server go.
  void TearDown() override {
    if (!app_) return;
    const app::LiveThreads live = app().live_threads;
    app_.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (live.running() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // The state over the default store (which `prepare` sees first), English, with no realtime
  // channel (a signed-in frame would start one), past the splash and the card's entry.
  void start(std::vector<std::string> args = {"/usr/bin/Velmora"},
             const std::function<void(client_core::storage::SqliteStore &)> &prepare = {}) {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    if (prepare) prepare(*store);
    client_core::service::ClientCore core(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    app_.emplace(
        app::MessengerApp::new_with_core(host_, args, std::nullopt, std::nullopt, std::move(core)));
    app().language = client_core::localization::AppLanguage::English;
    app().realtime_spawner = [](auto, std::string, uint64_t, auto) {
      auto [sender, receiver] =
          common::channel::Channel<client_core::realtime::RealtimeCommand>::unbounded();
      return std::move(sender);
    };
    ui::probe::set_recording(host_.ctx(), true);
    at(0.0); // the splash
    at(3.0);
    at(3.5); // the card's entry is over
  }

  app::MessengerApp &app() { return app_->app(); }
  void at(double now) {
    now_ = now;
    host_.headless().input().time = now;
    host_.run_frame([this](app::FrameHost &h) { app_->frame(h); });
  }
  void frame() { at(now_ + 0.05); }
  const ui::probe::Record *widget(std::string_view id) { return ui::probe::find(host_.ctx(), id); }
  // Lets the card's blends settle, then presses and releases over the element's centre (the
  // card leans a little towards the pointer, so the centre is taken again once it is there).
  void click(std::string_view id) {
    for (int i = 0; i < 8; ++i)
      frame();
    auto &h = host_.headless();
    for (int i = 0; i < 2; ++i) {
      const auto *w = widget(id);
      ASSERT_NE(w, nullptr) << id;
      h.move_pointer(w->rect.center());
      frame();
    }
    h.set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    h.set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  }
  // Frames until the worker's message has been applied (the frame polls without waiting).
  void until_idle() {
    for (int i = 0; i < 4000 && app().security_job.running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
    ASSERT_FALSE(app().security_job.running());
    frame();
  }
  // Whether a text shape of the last frame in one of `text_layers_` holds `text`.
  bool painted(std::string_view text) {
    for (const auto layer : text_layers_) {
      const auto &all = host_.headless().shapes(layer);
      const std::size_t n = std::min(all.size(), host_.ctx().layer_shape_count(layer));
      for (std::size_t i = 0; i < n; ++i) {
        const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
        if (t && t->galley && t->galley->job &&
            t->galley->job->text.find(text) != std::string::npos)
          return true;
      }
    }
    return false;
  }

  HeadlessFrameHost host_;
  std::optional<app::LinuxMessengerApp> app_;
  std::vector<ui::toolkit::LayerId> text_layers_{ui::toolkit::LayerId::background()};
  double now_ = 0;
};

// Frames of one settings page drawn alone (`draw_page`, at `now_`), for the page tests.
class PageFrames : public StateFrames {
protected:
  virtual void draw_page() = 0;
  void page_at(double now) {
    now_ = now;
    draw_page();
  }
  void page_frame() { page_at(now_ + 0.05); }
  void page_until_idle() {
    for (int i = 0; i < 4000 && app().security_job.running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      page_frame();
    }
    ASSERT_FALSE(app().security_job.running());
    page_frame();
  }
  // The same with the frame clock standing still while the job runs.
  void page_until_idle_now() {
    for (int i = 0; i < 4000 && app().security_job.running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      draw_page();
    }
    ASSERT_FALSE(app().security_job.running());
  }
};

} // namespace velmora::testing
