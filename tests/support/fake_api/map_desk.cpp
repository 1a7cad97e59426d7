#include "support/fake_api/map_desk.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace velmora::testing::fake_api {
namespace {

// Three cafés in central Moscow, as a Photon answer gives them.
constexpr const char *cafes = R"({"type":"FeatureCollection","features":[
{"type":"Feature","geometry":{"type":"Point","coordinates":[37.6208,55.7539]},
 "properties":{"osm_id":1,"name":"Cafe Pushkin","street":"Tverskoy Boulevard","housenumber":"26A",
  "city":"Moscow","country":"Russia","osm_key":"amenity","osm_value":"cafe"}},
{"type":"Feature","geometry":{"type":"Point","coordinates":[37.6015,55.7601]},
 "properties":{"osm_id":2,"name":"Coffee Bean","street":"Pokrovka Street","housenumber":"18",
  "city":"Moscow","country":"Russia","osm_key":"amenity","osm_value":"cafe"}},
{"type":"Feature","geometry":{"type":"Point","coordinates":[37.6386,55.7475]},
 "properties":{"osm_id":3,"name":"Zaryadye Cafe","street":"Varvarka Street","city":"Moscow",
  "country":"Russia","osm_key":"amenity","osm_value":"cafe"}}
]})";

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7f", value);
  return text;
}

// "lon,lat;lon,lat" as the router's path carries it.
bool read_pair(const std::string &text, double &lon1, double &lat1, double &lon2, double &lat2) {
  return std::sscanf(text.c_str(), "%lf,%lf;%lf,%lf", &lon1, &lat1, &lon2, &lat2) == 4;
}

std::string route_answer(const std::string &points) {
  double lon1 = 0, lat1 = 0, lon2 = 0, lat2 = 0;
  if (!read_pair(points, lon1, lat1, lon2, lat2))
    return R"({"code":"InvalidQuery","message":"Query string malformed"})";
  // A bend halfway, off the straight line, so the drawn route is visibly not a chord.
  const double bend_lon = lon1 + (lon2 - lon1) / 2 + (lat2 - lat1) / 4;
  const double bend_lat = lat1 + (lat2 - lat1) / 2 - (lon2 - lon1) / 4;
  const double metres_per_degree = 111'195.0;
  const double dx = (lon2 - lon1) * std::cos((lat1 + lat2) / 2 * M_PI / 180);
  const double distance = std::hypot(dx, lat2 - lat1) * metres_per_degree * 1.3;
  return R"({"code":"Ok","routes":[{"geometry":{"type":"LineString","coordinates":[[)" +
         number(lon1) + "," + number(lat1) + "],[" + number(bend_lon) + "," + number(bend_lat) +
         "],[" + number(lon2) + "," + number(lat2) + "]]},\"distance\":" + number(distance) +
         ",\"duration\":" + number(distance / 8.3) + R"(,"weight":1,"legs":[]}],"waypoints":[]})";
}

} // namespace

struct MapDesk::State {
  std::mutex lock;
  std::optional<Reply> places;
  std::optional<Reply> route;
};

MapDesk::MapDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  auto state = state_;
  api.route("GET", "/api/", [state](const Request &request) {
    {
      const std::lock_guard guard(state->lock);
      if (state->places) return *state->places;
    }
    const bool cafe = request.query.find("cafe") != std::string::npos ||
                      request.query.find("%D0%BA%D0%B0%D1%84%D0%B5") != std::string::npos;
    return Reply::json(200, cafe ? cafes : R"({"type":"FeatureCollection","features":[]})");
  });
  api.route_matching("GET", "/route/v1/driving/*", [state](const Request &request) {
    {
      const std::lock_guard guard(state->lock);
      if (state->route) return *state->route;
    }
    std::string points = request.wildcards.empty() ? "" : request.wildcards[0];
    for (size_t at = points.find("%3B"); at != std::string::npos; at = points.find("%3B"))
      points.replace(at, 3, ";");
    return Reply::json(200, route_answer(points));
  });
}

void MapDesk::answer_places(std::optional<Reply> reply) {
  const std::lock_guard guard(state_->lock);
  state_->places = std::move(reply);
}

void MapDesk::answer_route(std::optional<Reply> reply) {
  const std::lock_guard guard(state_->lock);
  state_->route = std::move(reply);
}

} // namespace velmora::testing::fake_api
