/*
 * Keeps a realtime connection going by running one session after another on a detached thread. The
 * spawn function moves everything the loop needs into a shared block and hands back the command
 * sender; the loop fills in a default sleep and session where the environment has none, then
 * repeats session, signal and pause. The backoff base lives in the loop, sets the pause and grows
 * after it. When the command senders are gone, the default pause stops early and the check at the
 * top of the loop ends the worker.
 */
#include "client_core/realtime/worker.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace client_core::realtime {

std::chrono::milliseconds reconnect_pause(uint64_t base_secs, std::chrono::seconds retry_after,
                                          uint64_t random) {
  const uint64_t b = base_secs * 1000;
  // Base 1 gives b = 1000, l = 500 and s = 500, so 500 to 1000 ms; base 0 gives l = 250 and s = 0.
  // The s + 1 below includes the upper end and keeps the modulus from being zero.
  const uint64_t l = std::max<uint64_t>(b / 2, 250);
  const uint64_t s = b > l ? b - l : 0;
  const uint64_t jitter = random % (s + 1);
  return std::chrono::duration_cast<std::chrono::milliseconds>(retry_after) +
         std::chrono::milliseconds(l + jitter);
}

uint64_t next_backoff_base(uint64_t base_secs) {
  // A base of 16 goes to 30, not to 32.
  return base_secs < 15 ? base_secs * 2 : max_backoff_base_secs;
}

uint64_t os_random() {
  uint64_t value = 0;
  auto *bytes = reinterpret_cast<unsigned char *>(&value);
  size_t filled = 0;
  while (filled < sizeof value) {
    // getrandom may fill only part of the buffer, so the loop goes on behind the bytes it has.
    const ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return value; // no randomness: the shortest pause of the range
    }
    filled += static_cast<size_t>(got);
  }
  return value;
}

void run_realtime_worker(protocol::server_endpoint::ServerEndpoint endpoint, std::string token,
                         uint64_t generation, SignalSender signals, CommandReceiver commands,
                         WorkerEnvironment environment) {
  // The pause looks at the command side a few times a second: a worker whose commands ended
  // must not connect again with its token.
  if (!environment.sleep)
    environment.sleep = [&commands](std::chrono::milliseconds pause) {
      const auto until = std::chrono::steady_clock::now() + pause;
      while (!commands.senders_gone()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(250)));
      }
    };
  // The references hold because environment, which stores this lambda, is itself local to this
  // call.
  if (!environment.run_session)
    environment.run_session = [&](uint64_t session_number, std::chrono::seconds &retry_after) {
      return run_realtime_session(endpoint, token, generation, session_number, signals, commands,
                                  retry_after, environment.session);
    };

  uint64_t session_number = 1;
  uint64_t base_secs = 1;
  for (;; ++session_number) {
    if (commands.senders_gone()) return;
    const auto started = environment.now();
    // Starts at zero each round, so a server's wait lengthens one pause only.
    std::chrono::seconds retry_after{0};
    const auto ended = environment.run_session(session_number, retry_after);
    const std::string error = ended ? std::string("session ended") : ended.error();
    if (error == receiver_dropped) return;
    if (!send_signal(signals, {generation, RealtimeSignal::Disconnected{error}})) return;
    // Done before the pause, so a long session is followed by the shortest range, 0.5-1 s, and the
    // base is 2 after it.
    if (environment.now() - started >= long_session) base_secs = 1;
    environment.sleep(reconnect_pause(base_secs, retry_after, environment.random()));
    base_secs = next_backoff_base(base_secs);
  }
}

CommandSender spawn_realtime_worker(protocol::server_endpoint::ServerEndpoint endpoint,
                                    std::string token, uint64_t generation, SignalSender signals,
                                    WorkerEnvironment environment) {
  auto [commands, receiver] = common::channel::Channel<RealtimeCommand>::unbounded();
  // Taken out before environment moves into the Worker below.
  auto start = std::move(environment.start_thread);
  if (!start) start = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  const SignalSender report = signals; // the thread's copy goes with it when it cannot start
  struct Worker {
    protocol::server_endpoint::ServerEndpoint endpoint;
    std::string token;
    SignalSender signals;
    CommandReceiver commands;
    WorkerEnvironment environment;
  };
  // Shared, so the thread's body stays copyable while it owns the receiver.
  auto worker =
      std::make_shared<Worker>(Worker{std::move(endpoint), std::move(token), std::move(signals),
                                      std::move(receiver), std::move(environment)});
  try {
    start([worker = std::move(worker), generation]() mutable {
      // Empties the body's pointer; the receiver then passes into the loop's parameters and goes
      // away when the loop returns, even if the body object lives on.
      auto owned = std::move(worker);
      run_realtime_worker(std::move(owned->endpoint), std::move(owned->token), generation,
                          std::move(owned->signals), std::move(owned->commands),
                          std::move(owned->environment));
    });
  } catch (const std::system_error &error) {
    // An exception here would end the program; the application sees the worker end instead.
    (void)send_signal(
        report, {generation, RealtimeSignal::Disconnected{
                                 std::string("realtime worker could not start: ") + error.what()}});
  }
  return commands;
}

} // namespace client_core::realtime
