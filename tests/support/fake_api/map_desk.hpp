// The public map services as the fake API plays them: a Photon-style geocoder at GET "/api/",
// an OSRM-style router at GET "/route/v1/driving/{lon},{lat};{lon},{lat}" and a slippy-map tile
// server at GET "/tiles/{z}/{x}/{y}.png". The answers are written by hand in the services' answer
// formats; the tiles are real 256 × 256 PNG pictures made here (land, a few streets and a river,
// different for every tile).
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
  // The same for tiles (a 404, a delay, a body that is no picture, an over-long one).
  void answer_tiles(std::optional<Reply> reply);

  // Where the tiles are served, for QIV_TILE_URL under the server's base URL.
  static constexpr const char *tile_prefix = "/tiles";
  // The picture served for a tile.
  static std::string tile_png(unsigned z, int x, int y);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
