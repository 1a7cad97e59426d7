// Place search against a Photon-compatible geocoder and driving routes against an
// OSRM-compatible router, with the answers the location window stores and the frame checks.
//
// Both clients block (job threads only) and answer a value or a text for the user. The base URLs
// come from QIV_GEOCODER_URL and QIV_ROUTER_URL or the built-in services: https only, plain http
// only to loopback hosts, redirects never followed, answers cut at 2,000,000 bytes. Searches share
// one process-wide cache of at most 64 answers and go to the network at most once every 2 s; a
// search holds that state's lock to its end, so searches run one after another. Queries and
// positions are never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/location_types.hpp"

namespace location_search {

using location_ui::location_types::Coordinates;

struct Place {
  Coordinates coordinates;
  std::string name;    // at most 160 characters
  std::string address; // at most 500 characters
  bool operator==(const Place &) const = default;
};

struct Route {
  Coordinates origin;
  Coordinates destination;
  std::vector<Coordinates> points; // the line in the router's order
  double distance = 0;             // metres
  double duration = 0;             // seconds
  bool operator==(const Route &) const = default;
};

inline constexpr size_t max_places = 8;
inline constexpr size_t max_cached_searches = 64;
inline constexpr size_t max_answer_bytes = 2'000'000;

using Clock = std::chrono::steady_clock;

// What the clients take from their surroundings; the defaults are the program's own.
struct Settings {
  std::chrono::milliseconds timeout{20'000};
  std::chrono::milliseconds spacing{2'000}; // between two network searches
  std::function<Clock::time_point()> clock; // none: the steady clock
  // The route's start; none: the device position (`location_provider::current`).
  std::function<std::expected<Coordinates, std::string>()> position;
  std::optional<std::string> extra_ca_file; // trust roots of a local test server
};

// Up to 8 places for the query in the interface language ("ru" or "en"), or a text.
std::expected<std::vector<Place>, std::string>
search(std::string_view query, std::string_view language, const Settings &settings = {});

// A driving route from the device position to the destination, or a text.
std::expected<Route, std::string> route(const Coordinates &destination,
                                        const Settings &settings = {});

// A geocoder answer's body read as its first 8 features that make places (stamped `parsed_at`),
// or the reader's text; one malformed feature fails the whole answer.
std::expected<std::vector<Place>, std::string> places_from_answer(std::string_view body,
                                                                  int64_t parsed_at);
// A router answer's body read as the route between the two points, or a text.
std::expected<Route, std::string>
route_from_answer(std::string_view body, const Coordinates &origin, const Coordinates &destination);

// The base URL from the environment variable (or the default), checked, trailing "/" removed.
std::expected<std::string, std::string> endpoint(const char *variable, std::string_view fallback);

// Forgets the cached answers and the last request's time (tests).
void reset_searches();

} // namespace location_search
