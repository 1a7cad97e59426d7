// The call server's side of the call routes, as the fake API plays it.
//
// Mounted on a `FakeApi`, it answers GET "/calls" with the current calls state, POST "/calls"
// with the state after an action, and POST "/calls/{id}/session" with a media session for the
// call. Every action body is checked against the action table (the "action" tag first, then the
// variant's fields in order, each of its JSON kind); a misfit is 400 {"error":"fake: …"}. A
// request without a bearer token is 401 {"error":"invalid token"}. The state is a JSON text the
// test sets, typed from the call record tables; actions do not change it. A test may script
// refusals (per action tag, or for the state and session routes) and the media endpoint, and wait
// until the desk has answered a number of requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

// What is wrong with a POST "/calls" body by the action table; none when it fits.
std::optional<std::string> call_action_error(const Request &request);

class CallDesk {
public:
  explicit CallDesk(FakeApi &api);

  // The answer of every call route that reads or changes the state.
  void set_snapshot(std::string json);
  std::string snapshot() const;
  // Every accepted action body, in arrival order.
  std::vector<std::string> actions() const;
  // The call ids for which a session was opened.
  std::vector<std::string> sessions() const;

  // The next `times` actions tagged `action` ("heartbeat", "join", …) are answered
  // `status` {"error": text} and not recorded as accepted.
  void refuse_action(std::string action, int status, std::string text, std::size_t times = 1);
  // The next `times` GET "/calls" are answered `status` {"error": text}.
  void refuse_state(int status, std::string text, std::size_t times = 1);
  // The next `times` media session requests are answered `status` {"error": text}.
  void refuse_sessions(int status, std::string text, std::size_t times = 1);
  // The media endpoint of later sessions ("wss://media.test/rooms/{id}" when unset).
  void set_media_endpoint(std::string endpoint);
  // Requests answered by the desk's routes so far, refused ones included.
  std::size_t answered() const;
  // Waits until `count` requests were answered; false when `timeout` passes first.
  bool wait_answered(std::size_t count, std::chrono::milliseconds timeout) const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
