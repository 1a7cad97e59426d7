// The call engine that `Tembrix` runs: joins the call's media room, publishes the microphone and
// carries the call until it ends (engine/startup.hpp runs it and writes the last events).
//
// The session is one task on the runtime: it owns every field of the call and takes one input at
// a time (a 100 ms tick, a command, a room event, the end of one of its own tasks, an event of its
// background tasks through a queue of two). The room client's calls block, so the connection and
// the microphone publications run on threads of their own and report only through their results.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "engine/startup.hpp"

namespace engine {

inline constexpr std::string_view connection_timed_out_text = "voice connection timed out";
inline constexpr std::string_view publication_timed_out_text = "microphone publication timed out";
inline constexpr std::string_view platform_audio_failed_text =
    "Could not open the platform audio devices";

struct Timeouts {
  std::chrono::milliseconds connection{20000};
  // How much longer the room client's own join wait runs; a cancel ends it sooner.
  std::chrono::milliseconds join_grace{5000};
  std::chrono::milliseconds publication{15000};
  std::chrono::milliseconds republication_pause{2000};
  std::chrono::milliseconds room_close{5000};
  std::chrono::milliseconds camera_publication{10000};
  std::chrono::milliseconds camera_unpublication{5000};
  std::chrono::milliseconds tick{100};
};

// When the microphone may be published again: only while it is allowed, unpublished and no
// attempt runs, and never sooner than the pause after the last attempt ended, so a publication
// that keeps failing gives one error per attempt, spaced by at least the pause.
class RepublishSchedule {
public:
  using Clock = std::chrono::steady_clock;
  RepublishSchedule(std::chrono::milliseconds pause, Clock::time_point connected)
      : pause_(pause), next_(connected) {}
  bool may_start(Clock::time_point now, bool allowed, bool published) const {
    return allowed && !running_ && !published && now >= next_;
  }
  void started() { running_ = true; }
  void ended(Clock::time_point now) {
    running_ = false;
    next_ = now + pause_;
  }
  bool running() const { return running_; }

private:
  std::chrono::milliseconds pause_;
  Clock::time_point next_;
  bool running_ = false;
};

std::expected<void, std::string> run(startup::Runtime &runtime, startup::EngineArgs args);
// The same with other waits (the tests shorten them).
std::expected<void, std::string> run_with(startup::Runtime &runtime, startup::EngineArgs args,
                                          const Timeouts &timeouts);

} // namespace engine
