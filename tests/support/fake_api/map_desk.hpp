// The public map services as the fake API plays them: a Photon-style geocoder at GET "/api/"
// and an OSRM-style router at GET "/route/v1/driving/{lon},{lat};{lon},{lat}". The answers are
// written by hand in the services' answer formats.
//
// Unscripted, the geocoder knows a few cafés (a query holding "cafe" or "кафе") and answers an
// empty list otherwise, and the router answers a simplified line from the start through one bend
// to the destination. A test scripts either answer; the fake's request log shows what was asked.
#pragma once

#include <memory>
#include <optional>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

class MapDesk {
public:
  explicit MapDesk(FakeApi &api);

  // Every later geocoder (router) request gets this reply; none returns to the built-in one.
  void answer_places(std::optional<Reply> reply);
  void answer_route(std::optional<Reply> reply);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
