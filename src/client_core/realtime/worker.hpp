// The realtime worker: one background thread that keeps the realtime channel of one signed-in
// account alive, one session after another.
//
// States: connecting and open (inside a session), waiting (the pause between sessions), ended.
// It ends when a session reports "realtime receiver dropped" (the application dropped the
// command sender or the signal receiver), when a `RealtimeSignal::Disconnected` cannot be sent,
// and when its command sender is gone, whatever it is doing: connecting, open or pausing. Every other end of a session is reported as `Disconnected` with its error text and
// followed by a randomised, growing pause: 0.5-1 s, 1-2 s, 2-4 s, 4-8 s, 8-16 s, then 15-30 s,
// each plus the server's retry-after; a session that lasted a minute brings it back to the
// start. Its signals keep its generation, so those of a replaced worker can be told apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/realtime/session.hpp"

namespace client_core::realtime {

inline constexpr std::chrono::seconds long_session{60};
inline constexpr uint64_t max_backoff_base_secs = 30;

// The pause after a session: retry_after + l + (random mod (b - l + 1)) ms, where b is the base
// in milliseconds and l the larger of b / 2 and 250.
std::chrono::milliseconds reconnect_pause(uint64_t base_secs, std::chrono::seconds retry_after,
                                          uint64_t random);
// 1, 2, 4, 8, 16, then 30.
uint64_t next_backoff_base(uint64_t base_secs);

// A random 64-bit number from the operating system.
uint64_t os_random();

// What the worker runs its sessions with; tests replace the clock, the pause, the random
// source and even the session itself.
struct WorkerEnvironment {
  MonotonicClock now = steady_now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<uint64_t()> random = os_random;
  SessionSettings session;
  // Runs one session; empty for `run_realtime_session` with the settings above.
  std::function<std::expected<void, std::string>(uint64_t session_number,
                                                 std::chrono::seconds &retry_after)>
      run_session;
  // Starts the worker's thread detached, throwing std::system_error as std::thread does when the
  // process is out of threads; empty for a plain std::thread.
  std::function<void(std::function<void()>)> start_thread;
};

// The worker's loop on the calling thread; returns when the worker ends.
void run_realtime_worker(protocol::server_endpoint::ServerEndpoint endpoint, std::string token,
                         uint64_t generation, SignalSender signals, CommandReceiver commands,
                         WorkerEnvironment environment = {});

// Starts a detached worker thread and returns the sending side of its command channel; dropping
// every copy of it stops the worker (noticed by an open session within one read timeout). When no
// thread can be started, the signals get one `Disconnected` with the reason and then close, as if
// the worker had ended.
CommandSender spawn_realtime_worker(protocol::server_endpoint::ServerEndpoint endpoint,
                                    std::string token, uint64_t generation, SignalSender signals,
                                    WorkerEnvironment environment = {});

} // namespace client_core::realtime
