// What the frame-job tests share: the application state over a signed-in core (the test makes
// it), with the sync jobs answering at once and a scripted realtime worker, frames on a headless
// host, and one-result channels already answered, still waiting or ended.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/service/media_cache.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"

namespace velmora::testing {

// Runs the app's logic frame by frame on a scripted host. A test passes its core to start(), then
// calls frame() or settle() so the app can launch jobs and collect their results. start() replaces
// the sync jobs with immediate zero results but keeps the real logout. Its realtime spawner keeps
// the far channel ends in commands_ and signals_, so the test plays the worker. TearDown drops the
// app before those ends, then waits for its threads.
class FrameJobsFixture : public ::testing::Test {
public:
  static constexpr auto settle_limit = std::chrono::seconds(20);

protected:
  void SetUp() override {
    keyring_ = MemoryKeyring::install();
    // These two flags outlive a single test, so each test sets them afresh rather than inheriting
    // what an earlier one left.
    account_ui::RESTART.store(false);
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
    host_.viewport_script.focused = true;
  }
  void TearDown() override {
    if (!app_) return;
    // Taken before the reset because the count is still read once the app is gone.
    const app::LiveThreads live = app_->live_threads;
    app_.reset();
    // The realtime relays end with their workers' channels.
    commands_.clear();
    signals_.clear();
    const auto until = std::chrono::steady_clock::now() + settle_limit;
    // The wait is bounded: after 20 seconds teardown goes on without failing the test.
    while (live.running() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  void start(client_core::service::ClientCore core) {
    app_ = app::MessengerApp::new_with_core(host_, {{"/usr/bin/Velmora"}}, std::nullopt,
                                            std::nullopt, std::move(core));
    app::JobCalls calls;
    calls.full_sync = [this](client_core::service::ClientCore &, bool deep) -> app::SyncResult {
      (deep ? deep_syncs_ : quick_syncs_)++;
      return 0;
    };
    calls.chat_sync = [](client_core::service::ClientCore &, const std::string &,
                         const auto &) -> app::SyncResult { return 0; };
    calls.incoming_sync = [](client_core::service::ClientCore &, const std::string &, const auto &,
                             bool) -> app::SyncResult { return 0; };
    calls.logout = app::JobCalls::real().logout;
    app_->job_calls = calls;
    // Each spawn appends once to both vectors, so equal indexes belong to the same worker.
    app_->realtime_spawner = [this](auto, std::string, uint64_t, auto signals) {
      auto [sender, receiver] =
          common::channel::Channel<client_core::realtime::RealtimeCommand>::unbounded();
      commands_.push_back(std::move(receiver));
      signals_.push_back(std::move(signals));
      // A structured binding is not moved implicitly on return, so std::move is what avoids asking
      // for a copy.
      return std::move(sender);
    };
  }
  void frame() {
    host_.run_frame([this](app::FrameHost &h) { app_->logic(h); });
  }
  // Frames until `done` holds (or the limit passes); whether it did.
  bool settle(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + settle_limit;
    while (std::chrono::steady_clock::now() < until) {
      // The frame comes before the check, so at least one runs even when the condition already
      // holds.
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The sender dies on return, leaving this value as the only one the receiver can get.
  template <class T> static common::channel::Receiver<T> answered_with(T value) {
    auto [sender, receiver] = common::channel::Channel<T>::unbounded();
    EXPECT_TRUE(sender.send(std::move(value)));
    return std::move(receiver);
  }
  // The channel stays open only while the caller holds `keep`.
  template <class T> static common::channel::Receiver<T> waiting(common::channel::Sender<T> &keep) {
    auto [sender, receiver] = common::channel::Channel<T>::unbounded();
    keep = std::move(sender);
    return std::move(receiver);
  }
  template <class T> static common::channel::Receiver<T> gone() {
    auto [sender, receiver] = common::channel::Channel<T>::unbounded();
    return std::move(receiver);
  }

  std::shared_ptr<MemoryKeyring> keyring_;
  HeadlessFrameHost host_;
  std::unique_ptr<app::MessengerApp> app_;
  std::atomic<int> deep_syncs_{0};
  std::atomic<int> quick_syncs_{0};
  std::vector<common::channel::Receiver<client_core::realtime::RealtimeCommand>> commands_;
  std::vector<client_core::realtime::SignalSender> signals_;
};

} // namespace velmora::testing
