// One realtime session: the websocket to the realtime server from open to end.
//
// Phases: connecting (URL, token, TCP, TLS and the upgrade; no signal yet), open (from
// `RealtimeSignal::Connected` on), ended (the function returns). Every session ends with an
// error text; "realtime receiver dropped" means the application side is gone, anything else a
// lost connection. While open, the loop sends every pending command before each read, a ping
// every 30 s, and waits at most one read timeout (250 ms) for a frame, so a dropped command
// sender is noticed within about a quarter of a second; while connecting too, where it drops
// the connection under way and ends the session with "realtime receiver dropped".
//
// Safe forms kept here: a plain ws:// URL is used only for loopback hosts (the token would
// otherwise travel in clear); a redirect is followed only within the same origin (scheme, host
// and port), so the token never reaches another server and wss never falls back to ws; a
// message over 2 MiB ends the session with an error before its payload is read.
//
// Bound: the signal channel the program makes (`signal_channel`) holds at most
// `signal_queue_capacity` signals, so an interface that stops reading holds at most that many
// events of at most 2 MiB each (64 MiB), where an interface that reads every frame never has more
// than a few waiting. When it is full, typing, presence and game activity are dropped
// (the next one says the same); any other event ends the session with `signals_backed_up`
// instead, since losing it would lose a message or a sync: the worker reports the end once there
// is room, reconnects, and the sync after `Connected` catches up on what the server sent since.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/realtime/realtime_types.hpp"
#include "common/channel.hpp"

namespace client_core::realtime {

using SignalSender = common::channel::Sender<RealtimeSignal>;
using SignalReceiver = common::channel::Receiver<RealtimeSignal>;
using CommandSender = common::channel::Sender<RealtimeCommand>;
using CommandReceiver = common::channel::Receiver<RealtimeCommand>;

inline constexpr std::string_view receiver_dropped = "realtime receiver dropped";
inline constexpr std::string_view signals_backed_up = "realtime signals are not being read";
// A frame could not be written within the connect timeout.
inline constexpr std::string_view write_timed_out = "websocket write timed out";
inline constexpr std::size_t signal_queue_capacity = 32;

// The channel from a worker's sessions to the interface, bounded as the header note says.
std::pair<SignalSender, SignalReceiver> signal_channel();
inline constexpr int max_redirects = 3;

// Monotonic time as the session and the worker see it.
using MonotonicClock = std::function<std::chrono::milliseconds()>;
std::chrono::milliseconds steady_now();

struct SessionSettings {
  MonotonicClock now = steady_now; // the ping timer's clock
  std::chrono::milliseconds read_timeout{250};
  std::chrono::milliseconds ping_interval{30'000};
  // Name resolution aside, the TCP connect, TLS and upgrade of one attempt together.
  std::chrono::milliseconds connect_timeout{30'000};
  // Trust roots in one PEM file in place of the system's (a local test server's own CA).
  std::optional<std::string> extra_ca_file;
};

// Runs one session; see the header note. `retry_after` is set when the server refused the
// upgrade with a "retry-after" header (at most 300 s) and is left alone otherwise.
std::expected<void, std::string>
run_realtime_session(const protocol::server_endpoint::ServerEndpoint &endpoint,
                     std::string_view token, uint64_t generation, uint64_t session_number,
                     const SignalSender &signals, CommandReceiver &commands,
                     std::chrono::seconds &retry_after, const SessionSettings &settings = {});

// Sends one signal, waiting for room; "realtime receiver dropped" when the receiving side is gone.
std::expected<void, std::string> send_signal(const SignalSender &signals, RealtimeSignal signal);
// Passes on a signal read from the server without waiting: on a full channel, one that may be
// dropped is, and any other gives `signals_backed_up`.
std::expected<void, std::string> pass_on_event(const SignalSender &signals, RealtimeSignal signal);

} // namespace client_core::realtime
