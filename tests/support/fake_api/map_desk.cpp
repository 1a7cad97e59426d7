/*
 * Answers place searches, routes and map tiles from data built in the process, so no outside map
 * service is needed. Each handler first looks, under the State's mutex, for a reply scripted by
 * the test and returns a copy of it. Without one it builds its default answer after the lock is
 * released, from the request alone, so equal requests get equal answers.
 */
#include "support/fake_api/map_desk.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Private to this file: the tests that link the fake may bring their own copy.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace velmora::testing::fake_api {
namespace {

// The write callback for stb: context is the std::string given to stbi_write_png_to_func, and each
// block of bytes is added to its end.
void append_bytes(void *context, void *data, int size) {
  auto *out = static_cast<std::string *>(context);
  out->append(static_cast<const char *>(data), static_cast<std::size_t>(size));
}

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

// Locale-free both ways: the fake runs in the test's process, whatever its locale.
std::string number(double value) {
  char text[64];
  // Seven decimals are always written, so 37.6208 becomes "37.6208000". to_chars adds no
  // terminating null, which is why the string is built up to written.ptr.
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 7);
  return std::string(text, written.ptr);
}

// "lon,lat;lon,lat" as the router's path carries it.
bool read_pair(const std::string &text, double &lon1, double &lat1, double &lon2, double &lat2) {
  const char *at = text.data();
  const char *const end = text.data() + text.size();
  double *const into[] = {&lon1, &lat1, &lon2, &lat2};
  const char separators[] = {',', ';', ','};
  // Each number must be followed at once by its separator, so "1,2;3,4" is read and "1,2,3,4"
  // fails at the second separator. Spaces before a number fail too, as from_chars does not skip
  // them. Text after the fourth number is not looked at.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto read = std::from_chars(at, end, *into[i]);
    if (read.ec != std::errc()) return false;
    at = read.ptr;
    if (i < 3) {
      if (at == end || *at != separators[i]) return false;
      ++at;
    }
  }
  return true;
}

std::string route_answer(const std::string &points) {
  double lon1 = 0, lat1 = 0, lon2 = 0, lat2 = 0;
  if (!read_pair(points, lon1, lat1, lon2, lat2))
    return R"({"code":"InvalidQuery","message":"Query string malformed"})";
  // A bend halfway, off the straight line, so the drawn route is visibly not a chord.
  const double bend_lon = lon1 + (lon2 - lon1) / 2 + (lat2 - lat1) / 4;
  // The quarter terms shift the midpoint at right angles to the line, in degrees. From longitude
  // 0, latitude 0 to longitude 4, latitude 0, the bend lies at longitude 2, latitude -1.
  const double bend_lat = lat1 + (lat2 - lat1) / 2 - (lon2 - lon1) / 4;
  const double metres_per_degree = 111'195.0;
  // A degree of longitude shrinks with the cosine of the latitude; at a mean latitude of 60 it
  // counts for half a degree of latitude.
  const double dx = (lon2 - lon1) * std::cos((lat1 + lat2) / 2 * M_PI / 180);
  // The straight distance is lengthened by 1.3 and does not follow the bend. Two points 0.01
  // degrees of latitude apart give about 1445.5 metres, and dividing by 8.3 gives a duration of
  // about 174 seconds.
  const double distance = std::hypot(dx, lat2 - lat1) * metres_per_degree * 1.3;
  return R"({"code":"Ok","routes":[{"geometry":{"type":"LineString","coordinates":[[)" +
         number(lon1) + "," + number(lat1) + "],[" + number(bend_lon) + "," + number(bend_lat) +
         "],[" + number(lon2) + "," + number(lat2) + "]]},\"distance\":" + number(distance) +
         ",\"duration\":" + number(distance / 8.3) + R"(,"weight":1,"legs":[]}],"waypoints":[]})";
}

} // namespace

// An empty reply means the built-in answer. The lock guards all three, since handlers read them
// while a test may be setting them.
struct MapDesk::State {
  std::mutex lock;
  std::optional<Reply> places;
  std::optional<Reply> route;
  std::optional<Reply> tiles;
};

std::string MapDesk::tile_png(unsigned z, int x, int y) {
  constexpr int side = 256;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * 3);
  // World coordinates of the tile's pixels at zoom 18, so streets line up across tiles.
  const double scale = z >= 18 ? 1.0 : static_cast<double>(1u << (18 - z));
  for (int py = 0; py < side; ++py)
    for (int px = 0; px < side; ++px) {
      // At zoom 17 the scale is 2, so the left edge of tile 1 is (1 * 256 + 0) * 2 = 512, the same
      // place as the left edge of tile 2 at zoom 18.
      const double wx = (x * side + px) * scale, wy = (y * side + py) * scale;
      unsigned char r = 242, g = 239, b = 233; // land
      const double street = 256.0 * 6;         // a street every 6 tiles at zoom 18
      // The width grows with the scale, so a street stays three pixels wide at every zoom.
      const double width = std::max(3.0 * scale, 1.0);
      if (std::fmod(wx, street) < width || std::fmod(wy, street * 1.5) < width) r = g = b = 255;
      // The centre line swings 8 tiles either way around 20, so between 12 and 28, inside a
      // pattern that repeats every 60 tiles downwards.
      const double river = std::sin(wx / (256.0 * 40)) * 256.0 * 8 + 256.0 * 20;
      if (std::fabs(std::fmod(wy, 256.0 * 60) - river) < std::max(40.0 * scale, 2.0)) {
        r = 170;
        g = 211;
        b = 223;
      }
      // Red still at 242 means that neither street nor river was drawn here, so a park never
      // covers them. Changing the land colour means changing this test too.
      if (((x + y) & 1) == 0 && (r == 242)) { // parks on every other tile, lightly
        if (std::hypot(px - 128.0, py - 128.0) < 40.0) {
          r = 200;
          g = 230;
          b = 190;
        }
      }
      // Rows follow one another with three bytes a pixel: px 2, py 1 starts at (256 + 2) * 3 =
      // 774. The stride given to the PNG writer relies on there being no padding.
      unsigned char *at = &pixels[(static_cast<std::size_t>(py) * side + px) * 3];
      at[0] = r;
      at[1] = g;
      at[2] = b;
    }
  std::string out;
  stbi_write_png_to_func(append_bytes, &out, side, side, 3, pixels.data(), side * 3);
  return out;
}

MapDesk::MapDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  auto state = state_;
  api.route("GET", "/api/", [state](const Request &request) {
    {
      const std::lock_guard guard(state->lock);
      if (state->places) return *state->places;
    }
    // The match is case-sensitive, so a query with "Cafe" gets the empty list.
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
    // A client may send the semicolon percent-encoded, while read_pair accepts only the plain
    // character.
    for (size_t at = points.find("%3B"); at != std::string::npos; at = points.find("%3B"))
      points.replace(at, 3, ";");
    return Reply::json(200, route_answer(points));
  });
  api.route_matching("GET", std::string(tile_prefix) + "/*/*/*", [state](const Request &request) {
    {
      const std::lock_guard guard(state->lock);
      if (state->tiles) return *state->tiles;
    }
    unsigned z = 0;
    int x = 0, y = 0;
    char tail[8] = {};
    // All four conversions must succeed: "3/4/5.png" gives zoom 3, x 4, y 5 and "png". Reading up
    // to four letters of the ending lets a longer one such as "pngx" be told apart and refused,
    // and the buffer of eight has room for them and the null.
    if (request.wildcards.size() != 3 ||
        std::sscanf((request.wildcards[0] + "/" + request.wildcards[1] + "/" + request.wildcards[2])
                        .c_str(),
                    "%u/%d/%d.%4s", &z, &x, &y, tail) != 4 ||
        std::string(tail) != "png" || z < 1 || z > 18)
      return Reply::status_only(404);
    return Reply::text(200, tile_png(z, x, y), "image/png");
  });
}

void MapDesk::answer_tiles(std::optional<Reply> reply) {
  // The handlers read the reply under this same lock, so a request sees either the old reply or
  // the new one, never a half-replaced one.
  const std::lock_guard guard(state_->lock);
  state_->tiles = std::move(reply);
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
