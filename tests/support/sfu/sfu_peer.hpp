// The tests' handle on the stand-in SFU (pion/main.go beside this file): a pion peer in a child
// process that offers VP8 video and forwards the RTP sent to its loopback port. Each call sends one
// command and waits for its one answer.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "client_core/child_process.hpp"
#include "common/json.hpp"

namespace velmora::testing {

// The key the stand-in room server checks its tokens with.
inline const std::string room_secret = "velmora-test-secret";
// An HS256 token that lets `identity` join `room`, signed with `key`.
std::string room_token(const std::string &identity, const std::string &key = room_secret,
                       const std::string &room = "call-1");

class SfuPeer {
public:
  using Json = common::json_instances::Json;

  // None when the program does not start or names no port.
  static std::expected<SfuPeer, std::string> start();
  // The stand-in media server of the room tests: the /rtc websocket on 127.0.0.1 (`port`),
  // checking HS256 tokens signed with `secret`, its ICE in lite mode when asked.
  static std::expected<SfuPeer, std::string> start_room(const std::string &secret,
                                                        bool ice_lite = false);

  // The answer to the command, or what went wrong: the peer's own error text, a closed pipe or
  // no answer within the deadline.
  std::expected<Json, std::string> call(const Json &command,
                                        std::chrono::seconds deadline = std::chrono::seconds(60));

  // The UDP port on 127.0.0.1 whose RTP goes into the track published now.
  int rtp_port() const { return rtp_port_; }
  int port() const { return port_; }

private:
  explicit SfuPeer(client_core::child_process::Child child) : child_(std::move(child)) {}
  std::expected<std::string, std::string> read_line(std::chrono::steady_clock::time_point until);

  std::optional<client_core::child_process::Child> child_;
  std::string buffered_;
  int rtp_port_ = 0;
  int port_ = 0;
};

} // namespace velmora::testing
