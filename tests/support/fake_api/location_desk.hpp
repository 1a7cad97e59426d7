// The server's side of live locations, as the fake API plays it.
//
// A live location message, opened by the test, answers GET "/messenger/messages/{id}/location"
// with its state and POST there with the state after a live action ("stop" stops it). POST
// "/messenger/chats/{id}/locations" publishes the caller's position in a chat ("start" gives it
// an expiry from the duration, "update" replaces the payload, "stop" removes it), and GET on the
// chat's or on "/messenger/users/{id}/locations" answers the positions as an array. Every action
// body must be exactly {"action","duration_seconds","source","encrypted_payload"} in this order;
// a misfit is 400 {"error":"fake: …"}. Unknown messages are 404 {"error":"location not found"}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

class LocationDesk {
public:
  explicit LocationDesk(FakeApi &api);

  void open_live_message(std::string message_id, int64_t expires_at, std::string payload);
  // The fake's clock for "updated_at" and expiries.
  void set_now(int64_t now);
  // Every accepted action body, in arrival order.
  std::vector<std::string> actions() const;
  // Who a bearer token is (public id and username), for the positions' answers; without it a
  // token stands for itself (its byte sum as the id, the token as the name).
  using Identify =
      std::function<std::optional<std::pair<int64_t, std::string>>(const std::string &)>;
  void identify(Identify who);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
