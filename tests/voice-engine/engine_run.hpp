// The engine in one process against the stand-in media server on 127.0.0.1, for the engine's
// test files: a run on its own thread with the test holding its commands and events, the fixture
// with the server and a PulseAudio server of the test's own, a plain room client as the other
// participant, and a sink recording the frames a far client receives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "native/call_audio.hpp"
#include "native/peer_connection.hpp"
#include "room/room.hpp"
#include "support/pulse_server.hpp"
#include "support/sfu/sfu_peer.hpp"
#include "support/temp_home.hpp"

namespace engine_run {

namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using namespace std::chrono_literals;

// Whether `done` comes true within a minute, looked at every 20 ms.
inline bool eventually(const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The server and the default tokens use this same key, which is why the tokens are accepted.
inline const std::string &secret = velmora::testing::room_secret;

// Pass another key to get a token that is not signed with the server's secret.
inline std::string token_for(const std::string &identity, const std::string &key = secret) {
  return velmora::testing::room_token(identity, key);
}

// One engine run on its own thread with the test holding its command queue and its events.
class EngineRun {
public:
  // The run starts at once, before the constructor returns. With stop_first the stop flag is
  // already set when the engine first sees it.
  EngineRun(const std::string &url, const std::string &token, engine::Timeouts timeouts = {},
            bool stop_first = false) {
    auto runtime = engine::startup::Runtime::build();
    EXPECT_TRUE(runtime.has_value());
    runtime_ = std::move(*runtime);
    auto [sender, receiver] = common::channel::Channel<mp::MediaCommand>::unbounded();
    commands_.emplace(std::move(sender));
    stop_ = std::make_shared<std::atomic<bool>>(stop_first);
    engine::startup::EngineArgs args{.session = {url, token},
                                     .config = {},
                                     .muted = false,
                                     .deafened = false,
                                     .commands = std::move(receiver),
                                     .events =
                                         [this](mp::MediaEvent event) {
                                           // Called from the engine's side while the test thread
                                           // reads, hence the lock. The callback holds a plain
                                           // this pointer, so the object must outlive the run; the
                                           // destructor sees to that by waiting.
                                           std::lock_guard lock(mutex_);
                                           events_.push_back(std::move(event));
                                           changed_.notify_all();
                                         },
                                     .stop = stop_};
    // The async policy forces a separate thread; a deferred run would not start until its result
    // was asked for. The lambda is mutable so that the arguments can be moved on into the engine.
    result_ = std::async(std::launch::async, [this, args = std::move(args), timeouts]() mutable {
      return engine::run_with(*runtime_, std::move(args), timeouts);
    });
  }
  // The order is fixed: dropping the sender closes the command queue, which lets a run still going
  // end, then the wait, and only then is the runtime shut down. The future is no longer valid if
  // result() already took the outcome, so the wait is skipped.
  ~EngineRun() {
    commands_.reset();
    if (result_.valid()) {
      result_.wait();
    }
    runtime_->shutdown();
  }

  void command(mc::State state) { (void)commands_->send({state}); }
  // Must not be called after close_commands(), since commands_ is empty from then on. The outcome
  // of the send is ignored.
  void command(mp::MediaCommand command) { (void)commands_->send(std::move(command)); }
  void close_commands() { commands_.reset(); }

  // Can be called once, because get() empties the future. The 60 s check only records a failure;
  // get() still blocks until the run ends.
  std::expected<void, std::string> result() {
    EXPECT_EQ(result_.wait_for(60s), std::future_status::ready);
    return result_.get();
  }

  // Waits until `done` holds for the events so far.
  bool until(const std::function<bool(const std::vector<mp::MediaEvent> &)> &done,
             std::chrono::seconds patience = 60s) {
    std::unique_lock lock(mutex_);
    // The condition sees each event since the start, so one that came before this call counts and
    // the wait returns at once. It runs with mutex_ held and must not call events() or count(),
    // which would lock it again.
    return changed_.wait_for(lock, patience, [&] { return done(events_); });
  }
  // Without a filter, one event of type T is enough, even an old one; waiting for a second of the
  // same kind needs count() or a filter.
  template <class T> bool until_event(const std::function<bool(const T &)> &wanted = nullptr) {
    return until([&](const std::vector<mp::MediaEvent> &events) {
      return std::ranges::any_of(events, [&](const mp::MediaEvent &event) {
        const T *found = std::get_if<T>(&event.value);
        return found != nullptr && (!wanted || wanted(*found));
      });
    });
  }
  // Returns a copy, so callers can iterate while the engine goes on adding events.
  std::vector<mp::MediaEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  template <class T> std::size_t count() {
    const auto all = events();
    return static_cast<std::size_t>(
        std::ranges::count_if(all, [](const mp::MediaEvent &event) { return event.is<T>(); }));
  }

private:
  std::unique_ptr<engine::startup::Runtime> runtime_;
  // Empty once the command queue has been closed.
  std::optional<common::channel::Sender<mp::MediaCommand>> commands_;
  engine::output::StopFlag stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<mp::MediaEvent> events_;
  std::future<std::expected<void, std::string>> result_;
};

class Engine : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready());
    // Done before the server or a client opens a connection, so that ICE offers only the loopback
    // address.
    livekit_ffi::pin_ice_local_addresses({"127.0.0.1"});
    auto server = velmora::testing::SfuPeer::start_room(secret);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_.emplace(std::move(*server));
    url_ = "ws://127.0.0.1:" + std::to_string(server_->port());
  }

  velmora::testing::PulseServer pulse_{velmora::testing::test_folder() / "pulse"};
  // Optional because the server can only be started, and its failure reported, in SetUp.
  std::optional<velmora::testing::SfuPeer> server_;
  std::string url_;
};

// The room is declared after the factory and so destroyed before it. The test fills it in after
// connecting.
struct Other {
  std::shared_ptr<livekit_ffi::PeerConnectionFactory> factory =
      livekit_ffi::create_peer_connection_factory_with_options(false, false);
  std::unique_ptr<room::Room> room;

  // Events that do not match are consumed and lost to later calls, so a condition interested in
  // other events must note them as they pass. The 200 ms slices let the deadline be checked while
  // the room is quiet.
  std::optional<room::RoomEvent> wait(const std::function<bool(const room::RoomEvent &)> &wanted) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto event = room->next_event(200ms); event && wanted(*event)) {
        return event;
      }
    }
    return std::nullopt;
  }
};

class FarFrames : public livekit_ffi::VideoSinkWrapper {
public:
  struct Seen {
    int width = 0;
    int height = 0;
    int luma = 0;
  };
  // The track owns the sink, so the frames and their mutex are shared with the test, which must
  // hold the mutex while reading.
  explicit FarFrames(std::shared_ptr<std::vector<Seen>> seen, std::shared_ptr<std::mutex> mutex)
      : seen_(std::move(seen)), mutex_(std::move(mutex)) {}
  void on_frame(std::unique_ptr<livekit_ffi::VideoFrame> frame) override {
    std::lock_guard lock(*mutex_);
    // In a packed I420 buffer luma fills the first two thirds, so a third of the size lands
    // halfway down the picture. For 320x240 that is 115200 / 3 = 38400, the first pixel of row
    // 120. An empty buffer is recorded as 0.
    const int centre = frame->i420.empty() ? 0 : frame->i420[frame->i420.size() / 3];
    seen_->push_back({frame->width, frame->height, centre});
  }

private:
  std::shared_ptr<std::vector<Seen>> seen_;
  std::shared_ptr<std::mutex> mutex_;
};

} // namespace engine_run
