// The driver's lookup beside a test executable that has no engine next to it.
#include "client_core/call_media.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace {

namespace cm = client_core::call_media;
namespace mp = media_protocol;
namespace me = media_protocol::media_event;

// Looks at the same failure twice: first directly through run_process, which returns the error
// text, then through CallMedia::start, which reports it as events.
TEST(CallMediaWithoutEngine, TheMissingEngineIsReportedAndNothingStarts) {
  // The search begins beside the running executable, so the test has meaning only while no engine
  // file lies in that directory.
  ASSERT_FALSE(std::filesystem::exists(
      std::filesystem::read_symlink("/proc/self/exe").replace_filename("Tembrix")));
  auto [command_sender, commands] =
      common::channel::Channel<mp::MediaCommand>::bounded(cm::command_queue_capacity);
  auto [events, event_receiver] = common::channel::Channel<mp::MediaEvent>::unbounded();
  mp::MediaFrames frames;
  std::atomic<bool> worker_stop{false};
  std::atomic<bool> stopped{false};
  const auto start = cm::start_message({"fake:echo", "t"}, {}, false, false);
  const auto result = cm::run_process(start, commands, frames, events, {}, worker_stop, stopped);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), cm::missing_engine_text);

  // Each event is followed by a repaint request; two of them mean both events are queued.
  struct Repaints {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  // The callback holds its own share of the counter, so the mutex stays valid for as long as the
  // callback exists.
  auto repaints = std::make_shared<Repaints>();
  auto media = cm::CallMedia::start(
      {"fake:echo", "t"}, {}, false, false,
      [repaints] {
        {
          const std::lock_guard lock(repaints->mutex);
          ++repaints->count;
        }
        repaints->changed.notify_all();
      },
      nullptr);
  {
    std::unique_lock lock(repaints->mutex);
    // The count is checked under the lock, so a repaint that came before the wait is not missed.
    // After 60 seconds the test goes on and the comparison below fails instead of hanging.
    repaints->changed.wait_for(lock, std::chrono::seconds(60),
                               [&] { return repaints->count >= 2; });
  }
  std::vector<mp::MediaEvent> seen;
  while (auto event = media.try_recv())
    seen.push_back(std::move(*event));
  // The order matters: the reason has to arrive before the event that closes the call.
  const std::vector<mp::MediaEvent> expected = {{me::Error{std::string(cm::missing_engine_text)}},
                                                {me::Closed{}}};
  EXPECT_EQ(seen, expected);
}

} // namespace
