/*
 * Finds places for a typed query and a driving route to a destination by asking two HTTP services
 * that answer in JSON. `search` and `route` follow the same path: `endpoint` yields the base URL,
 * `get` sends one request, `json` rejects an unusable answer, and a parser reads the whole body
 * into plain records before they become `Place` or `Route` values. Only `search` keeps state
 * between calls, a cache and the time of the last request, both under one lock. Failures come back
 * as text in `std::expected`.
 */
#include "screens/location_search.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "client_core/protocol/http_client.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/url.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "screens/location_provider.hpp"

namespace location_search {
namespace {

namespace http = client_core::protocol::http_client;
namespace sj = common::strict_json;
using Json = nlohmann::json;
using location_ui::location_types::max_address_chars;
using location_ui::location_types::max_name_chars;

constexpr std::string_view default_geocoder = "https://photon.komoot.io";
constexpr std::string_view default_router = "https://router.project-osrm.org";
constexpr std::string_view user_agent = "Velmora/" VELMORA_VERSION " (+https://velmora.app)";
constexpr size_t min_query_chars = 2;
constexpr size_t max_query_chars = 200;
constexpr std::string_view invalid_coordinates = "Invalid geographic coordinates";

// The process-wide search state; its lock is held for a whole search.
struct Searches {
  // Guards both fields below. A second identical query waits here while the first is on the
  // network, then finds its answer in the cache.
  std::mutex lock;
  // Keyed by base URL, language and trimmed query. It holds successful answers only, an empty list
  // among them.
  std::map<std::string, std::vector<Place>, std::less<>> cache;
  std::optional<Clock::time_point> last_request;
};

Searches &searches() {
  // Built on first use, which C++ makes safe when several threads arrive together.
  static Searches state;
  return state;
}

// The first `count` characters of the text.
std::string first_chars(std::string_view text, size_t count) {
  // A byte offset that moves one whole character at a time, so the cut never splits a UTF-8
  // sequence: two characters of "Köln" are 1 + 2 bytes, giving "Kö".
  size_t end = 0;
  for (size_t seen = 0; end < text.size() && seen < count; ++seen)
    end += common::utf8::char_length(text, end);
  return std::string(text.substr(0, end));
}

// The limits themselves are valid, so latitude 90 and longitude −180 pass; NaN and infinity do
// not.
bool in_range(double latitude, double longitude) {
  return std::isfinite(latitude) && std::fabs(latitude) <= 90 && std::isfinite(longitude) &&
         std::fabs(longitude) <= 180;
}

std::expected<http::Client, std::string> client(const Settings &settings) {
  http::ClientConfig config;
  config.timeouts = {settings.timeout, settings.timeout};
  config.extra_ca_file = settings.extra_ca_file;
  return http::Client::build(std::move(config));
}

// One GET; the answer whatever its status, or the HTTP client's text.
std::expected<http::Response, std::string> get(const Settings &settings, std::string url,
                                               http::Headers headers) {
  // Built anew for each request, so the time-outs and the extra CA file are those of this call's
  // settings.
  auto built = client(settings);
  if (!built) return std::unexpected(std::move(built.error()));
  http::Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.headers.emplace_back("User-Agent", std::string(user_agent));
  // `endpoint` has checked only the configured base; a followed redirect could lead to another
  // host or to plain HTTP.
  request.follow_redirects = false;
  auto response = built->send(request, max_answer_bytes);
  if (!response)
    return std::unexpected(client_core::protocol::server_endpoint::describe_request_error(
        std::move(response.error())));
  return std::move(*response);
}

// The body of a received answer, or a text.
std::expected<std::string_view, std::string> json(const http::Response &answer) {
  // A redirect is not followed: its status is the answer.
  if (answer.status >= 300) return std::unexpected(http::status_text(answer.status));
  // Looked at after the status, so an oversized or broken error page is still reported by its
  // status.
  if (answer.body_over_limit)
    return std::unexpected(std::string("Map service response is too large"));
  if (answer.body_error)
    return std::unexpected(
        client_core::protocol::server_endpoint::describe_request_error(*answer.body_error));
  // A view into the answer, not a copy: the caller must keep the response alive until parsing is
  // done, as `search` and `route` do with their local `answer`.
  return answer.body;
}

// ---- the answer records ---------------------------------------------------------------------

std::expected<const Json *, std::string> required_list(sj::ObjectReader &reader,
                                                       std::string_view key) {
  // The pointer refers into the parsed document and is valid only as long as that document.
  const Json *value = reader.raw(key);
  if (value == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!value->is_array()) return std::unexpected(sj::detail::type_error(*value, "a sequence", key));
  return value;
}

// Fails on the first element that is not a number. The length is not checked here, because the
// callers differ: a place needs at least two numbers, a route point exactly two.
std::expected<std::vector<double>, std::string> numbers(const Json &list, std::string_view key) {
  if (!list.is_array()) return std::unexpected(sj::detail::type_error(list, "a sequence", key));
  std::vector<double> out;
  out.reserve(list.size());
  for (const Json &item : list) {
    auto number = sj::as<double>(item, key);
    if (!number) return std::unexpected(std::move(number.error()));
    out.push_back(*number);
  }
  return out;
}

// One geocoder hit, checked for shape but not for values: the coordinates may be too few or out of
// range until `parse_places` looks at them.
struct Feature {
  std::vector<double> coordinates;
  Json properties; // an object
};

std::expected<Feature, std::string> feature_of(const Json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  const Json *geometry = reader->raw("geometry");
  if (geometry == nullptr) return std::unexpected(std::string("missing field `geometry`"));
  auto geometry_reader = sj::ObjectReader::of(*geometry);
  if (!geometry_reader) return std::unexpected(std::move(geometry_reader.error()));
  auto list = required_list(*geometry_reader, "coordinates");
  if (!list) return std::unexpected(std::move(list.error()));
  auto coordinates = numbers(**list, "coordinates");
  if (!coordinates) return std::unexpected(std::move(coordinates.error()));
  const Json *properties = reader->raw("properties");
  if (properties == nullptr) return std::unexpected(std::string("missing field `properties`"));
  if (!properties->is_object())
    return std::unexpected(sj::detail::type_error(*properties, "a map", "properties"));
  // The properties are copied because the parsed document is gone once `read_photon` returns.
  return Feature{std::move(*coordinates), *properties};
}

// A property that is absent or not a string counts as empty instead of failing the answer, so a
// house number sent as a JSON number is just left out of the address.
std::string text_property(const Json &properties, const char *key) {
  const auto found = properties.find(key);
  if (found == properties.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// One feature to a place, or none.
std::optional<Place> parse_places(const Feature &feature, int64_t now) {
  if (feature.coordinates.size() < 2) return std::nullopt;
  // GeoJSON puts longitude first. Further numbers, such as an altitude, are ignored.
  const double longitude = feature.coordinates[0];
  const double latitude = feature.coordinates[1];
  // Drops this one feature and leaves the others in the list, unlike a malformed feature, which
  // has already failed the whole answer in `read_photon`.
  if (!in_range(latitude, longitude) || now < 0) return std::nullopt;
  std::string address;
  // The array fixes the order of the address, and empty parts leave no stray comma: street "Main
  // St", no number, city "Bonn" gives "Main St, Bonn".
  for (const char *key : {"street", "housenumber", "city", "state", "country"}) {
    const std::string part = first_chars(text_property(feature.properties, key), max_name_chars);
    if (part.empty()) continue;
    if (!address.empty()) address += ", ";
    address += part;
  }
  std::string name = first_chars(text_property(feature.properties, "name"), max_name_chars);
  // A nameless feature is listed under its address, cut to the shorter name limit. With no address
  // parts either, both texts stay empty.
  if (name.empty()) name = first_chars(address, max_name_chars);
  return Place{Coordinates{latitude, longitude, std::nullopt, now}, std::move(name),
               first_chars(address, max_address_chars)};
}

// The geocoder's answer, every feature read: one malformed feature fails all of it.
std::expected<std::vector<Feature>, std::string> read_photon(std::string_view body) {
  auto answer = sj::parse(body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto reader = sj::ObjectReader::of(*answer);
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto features = required_list(*reader, "features");
  if (!features) return std::unexpected(std::move(features.error()));
  std::vector<Feature> read;
  read.reserve((*features)->size());
  for (const Json &value : **features) {
    auto feature = feature_of(value);
    if (!feature) return std::unexpected(std::move(feature.error()));
    read.push_back(std::move(*feature));
  }
  return read;
}

// One route as the router sent it: `line` holds longitude and latitude pairs of unchecked length,
// and distance and duration are unchecked until `parse_route`.
struct RouteData {
  std::vector<std::vector<double>> line;
  double distance = 0;
  double duration = 0;
};

struct Routes {
  std::string code;
  std::vector<RouteData> routes; // empty when the answer has none
};

// The router's answer, every route read before any is used.
std::expected<Routes, std::string> read_routes(std::string_view body) {
  auto answer = sj::parse(body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto reader = sj::ObjectReader::of(*answer);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // The code is required but the list of routes is not, so an answer that carries only a failure
  // code reaches `parse_route` and is reported as no route, not as a missing field.
  auto code = reader->required<std::string>("code");
  if (!code) return std::unexpected(std::move(code.error()));
  const Json *routes = reader->raw("routes");
  if (routes != nullptr && !routes->is_array())
    return std::unexpected(sj::detail::type_error(*routes, "a sequence", "routes"));
  Routes read{std::move(*code), {}};
  // The conditional yields a temporary, either a copy of the list or an empty array, which the
  // range-for keeps alive for the whole loop.
  for (const Json &value : routes != nullptr ? *routes : Json::array()) {
    auto route_reader = sj::ObjectReader::of(value);
    if (!route_reader) return std::unexpected(std::move(route_reader.error()));
    const Json *geometry = route_reader->raw("geometry");
    if (geometry == nullptr) return std::unexpected(std::string("missing field `geometry`"));
    auto line_reader = sj::ObjectReader::of(*geometry);
    if (!line_reader) return std::unexpected(std::move(line_reader.error()));
    auto list = required_list(*line_reader, "coordinates");
    if (!list) return std::unexpected(std::move(list.error()));
    RouteData data;
    for (const Json &point : **list) {
      auto pair = numbers(point, "coordinates");
      if (!pair) return std::unexpected(std::move(pair.error()));
      data.line.push_back(std::move(*pair));
    }
    auto distance = route_reader->required<double>("distance");
    if (!distance) return std::unexpected(std::move(distance.error()));
    auto duration = route_reader->required<double>("duration");
    if (!duration) return std::unexpected(std::move(duration.error()));
    data.distance = *distance;
    data.duration = *duration;
    read.routes.push_back(std::move(data));
  }
  return read;
}

std::expected<Route, std::string> parse_route(const Routes &answer, const Coordinates &origin,
                                              const Coordinates &destination) {
  // The code is judged before the list, so routes that come with any code but "Ok" are not used.
  if (answer.code != "Ok")
    return std::unexpected(std::string("Маршрут не найден / No route found"));
  if (answer.routes.empty()) return std::unexpected(std::string("No route found"));
  const RouteData &first = answer.routes.front();
  // The finiteness test is needed beside the sign test, since NaN < 0 is false and would slip
  // through.
  if (!std::isfinite(first.distance) || first.distance < 0 || !std::isfinite(first.duration) ||
      first.duration < 0)
    return std::unexpected(std::string("Invalid route"));
  Route out{origin, destination, {}, first.distance, first.duration};
  out.points.reserve(first.line.size());
  // The pair [13.4, 52.5] becomes latitude 52.5 and longitude 13.4. One bad point fails the whole
  // route, because a line drawn without it would take a different course. A route with no points
  // is returned as it is.
  for (const std::vector<double> &point : first.line) {
    if (point.size() != 2) return std::unexpected(std::string("Invalid route point"));
    if (!in_range(point[1], point[0]) || origin.timestamp < 0)
      return std::unexpected(std::string(invalid_coordinates));
    // Points have no accuracy and take the origin's timestamp, so the whole route carries the
    // moment of the position it starts from.
    out.points.push_back(Coordinates{point[1], point[0], std::nullopt, origin.timestamp});
  }
  return out;
}

// Not printf: once the tray's GTK start has set the user's locale, a Russian one writes "37,5".
std::string seven_decimals(double value) {
  // Ample for a coordinate: the longest, "-180.0000000", takes 12 characters. 37.5 becomes
  // "37.5000000" in every locale.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 7);
  return std::string(text, written.ptr);
}

} // namespace

std::expected<std::string, std::string> endpoint(const char *variable, std::string_view fallback) {
  // The environment variable wins over the built-in service; unset or not valid UTF-8, it gives
  // way to the fallback. A set value that does not parse as a URL is an error, not a reason to
  // fall back.
  const char *set = std::getenv(variable);
  std::string base =
      set != nullptr && common::utf8::valid(set) ? std::string(set) : std::string(fallback);
  const auto url = client_core::url::parse_absolute(base);
  if (!url) return std::unexpected("invalid map service URL: " + base);
  // Plain HTTP is accepted for these three exact host names only, which allows a service running
  // on the same machine.
  const bool loopback =
      url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]";
  if (url->scheme != "https" && !(url->scheme == "http" && loopback))
    return std::unexpected(std::string("Map service must use HTTPS"));
  // The callers append paths that begin with a slash, so a base ending in one or more would
  // otherwise produce doubled slashes. It also makes both spellings share cache entries.
  while (base.ends_with('/'))
    base.pop_back();
  return base;
}

std::expected<std::vector<Place>, std::string>
search(std::string_view query, std::string_view language, const Settings &settings) {
  // Trimmed before counting, so spaces cannot make up the minimum: " a " is one character and is
  // refused. Characters are counted, not bytes, so two Cyrillic letters are enough.
  const std::string_view trimmed = common::utf8::trim(query);
  const size_t chars = common::utf8::char_count(trimmed);
  if (chars < min_query_chars || chars > max_query_chars)
    return std::unexpected(std::string("Enter 2–200 characters"));
  auto base = endpoint("QIV_GEOCODER_URL", default_geocoder);
  if (!base) return std::unexpected(std::move(base.error()));
  // The base is part of the key, so places from one geocoder are not returned after the variable
  // has been pointed at another. Letter case is kept: "Bonn" and "bonn" are separate entries.
  std::string key = *base + "/" + std::string(language) + "/" + std::string(trimmed);

  Searches &state = searches();
  const std::lock_guard guard(state.lock);
  // Looked up before the spacing test, so repeating a known query is answered at once and does not
  // delay the next request.
  if (const auto found = state.cache.find(key); found != state.cache.end()) return found->second;
  // A supplied clock runs with the lock held, so it must not call `search` or `reset_searches`,
  // which take the same non-recursive mutex.
  const Clock::time_point now = settings.clock ? settings.clock() : Clock::now();
  // A refused search leaves `last_request` alone, so trying again too early does not prolong the
  // wait. With a spacing of 2 s after a request at 0 s, a search at 1.5 s is refused and one at 2
  // s goes out.
  if (state.last_request && now - *state.last_request < settings.spacing)
    return std::unexpected(std::string("Подождите две секунды перед следующим поиском / Wait two "
                                       "seconds before searching again"));
  // Before the request: a failed one counts too.
  state.last_request = now;
  namespace se = client_core::protocol::server_endpoint;
  auto answer =
      get(settings,
          *base + "/api/?q=" + se::encode_query(trimmed) + "&limit=" + std::to_string(max_places),
          {{"Accept-Language", std::string(language)}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto body = json(*answer);
  if (!body) return std::unexpected(std::move(body.error()));
  auto places = places_from_answer(*body, location_provider::now());
  if (!places) return std::unexpected(std::move(places.error()));
  // A full cache is emptied as a whole instead of dropping single entries; the answer just
  // received then becomes its first entry.
  if (state.cache.size() >= max_cached_searches) state.cache.clear();
  // Stores a copy, since the list itself is returned next. The error returns above come earlier,
  // so a failed search can be tried again after the spacing.
  state.cache.emplace(std::move(key), *places);
  return places;
}

std::expected<Route, std::string> route(const Coordinates &destination, const Settings &settings) {
  // Checked before the position is asked for, as that can block for the provider's whole wait.
  if (!destination.validate()) return std::unexpected(std::string(invalid_coordinates));
  // A position function in the settings replaces the device's location service altogether.
  auto origin = settings.position ? settings.position() : location_provider::current();
  if (!origin) return std::unexpected(std::move(origin.error()));
  auto base = endpoint("QIV_ROUTER_URL", default_router);
  if (!base) return std::unexpected(std::move(base.error()));
  // The router expects longitude before latitude in each pair and a semicolon between the points:
  // an origin at latitude 52.5, longitude 13.4 starts the list as "13.4000000,52.5000000;".
  const std::string url =
      *base + "/route/v1/driving/" + seven_decimals(origin->longitude) + "," +
      seven_decimals(origin->latitude) + ";" + seven_decimals(destination.longitude) + "," +
      seven_decimals(destination.latitude) + "?overview=simplified&geometries=geojson&steps=false";
  auto answer = get(settings, url, {});
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto body = json(*answer);
  if (!body) return std::unexpected(std::move(body.error()));
  return route_from_answer(*body, *origin, destination);
}

std::expected<std::vector<Place>, std::string> places_from_answer(std::string_view body,
                                                                  int64_t parsed_at) {
  auto features = read_photon(body);
  if (!features) return std::unexpected(std::move(features.error()));
  std::vector<Place> places;
  // The limit counts features looked at, not places kept: if two of the first `max_places` are
  // unusable, the result is two shorter and later features do not fill the gap.
  for (size_t i = 0; i < features->size() && i < max_places; ++i)
    if (auto place = parse_places((*features)[i], parsed_at)) places.push_back(std::move(*place));
  return places;
}

std::expected<Route, std::string> route_from_answer(std::string_view body,
                                                    const Coordinates &origin,
                                                    const Coordinates &destination) {
  auto routes = read_routes(body);
  if (!routes) return std::unexpected(std::move(routes.error()));
  return parse_route(*routes, origin, destination);
}

void reset_searches() {
  Searches &state = searches();
  // Waits for a running search to finish, whose answer is then cleared as well. With the request
  // time gone too, the next search is not held back by the spacing.
  const std::lock_guard guard(state.lock);
  state.cache.clear();
  state.last_request.reset();
}

} // namespace location_search
