// The signalling websocket of one room: a Boost.Beast client on a thread of its own that sends
// `SignalRequest`s and hands every `SignalResponse` to a callback, in order.
//
// Rules it keeps: "wss" is always verified against the system's trust roots and the URL's host;
// plain "ws" is accepted only for a loopback host; the access token travels only in the join
// request's query and never in an error text; every message read is at most
// `proto::max_signal_message` bytes; the connection and the join wait at most their timeouts;
// once pings are started, a server that leaves one unanswered past the ping timeout ends the
// connection. Callbacks run on the client's thread and must not block for long.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "room/signal_proto.hpp"

namespace room {

class JoinCancel;

struct SignalUrl {
  bool tls = false;
  std::string host; // without brackets
  std::string port;
  std::string path; // without a trailing "/"
};

// "ws://" or "wss://", a host, an optional port and path; no user part, query or fragment.
// "ws://" only for localhost, 127.0.0.0/8 and [::1].
std::expected<SignalUrl, std::string> parse_signal_url(std::string_view text);

// The join request's target: the path, "/rtc" and the query with the access token.
std::string join_target(const SignalUrl &url, std::string_view token, bool reconnect,
                        std::string_view participant_sid);

struct SignalEvents {
  std::function<void(proto::SignalResponse)> on_message;
  // Once, when the connection ends for any reason but `close`.
  std::function<void(std::string reason)> on_closed;
};

class SignalClient {
public:
  // A cancel ends the connection's wait at once with `join_cancelled_text` (room.hpp).
  static std::expected<std::unique_ptr<SignalClient>, std::string>
  connect(const SignalUrl &url, std::string_view token, bool reconnect,
          std::string_view participant_sid, std::chrono::milliseconds timeout, SignalEvents events,
          const std::shared_ptr<JoinCancel> &cancel = nullptr);
  ~SignalClient();
  SignalClient(const SignalClient &) = delete;
  SignalClient &operator=(const SignalClient &) = delete;

  // Queued; written in order. A description with `answer` set goes as field 2.
  void send(const proto::SignalRequest &request, bool answer = false);
  // Sends a ping every interval; no pong within `timeout` of a ping ends the connection.
  void start_pings(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);
  // Ends the connection without calling `on_closed`.
  void close();

  struct Impl;

private:
  explicit SignalClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

} // namespace room
