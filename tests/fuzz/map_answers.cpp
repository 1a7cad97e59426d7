// The geocoder's and the router's answers: any text gives places or a route within their limits,
// or an error value.
#include <cstddef>
#include <cstdint>

#include "common/utf8.hpp"
#include "fuzz_support.hpp"
#include "screens/location_search.hpp"

using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  // The time is a constant rather than the clock, so an input that stops the run does so again
  // when replayed.
  if (const auto places = location_search::places_from_answer(text, 1'700'000'000)) {
    check(places->size() <= location_search::max_places, "at most 8 places");
    for (const location_search::Place &place : *places) {
      check(place.coordinates.validate().has_value(), "a place lies on the globe");
      // The limits count characters, not bytes: a name of 160 two-byte letters takes 320 bytes and
      // still passes.
      check(common::utf8::char_count(place.name) <= 160, "a name of at most 160 characters");
      check(common::utf8::char_count(place.address) <= 500,
            "an address of at most 500 characters");
    }
  }
  // One point serves as both start and end, and its timestamp is what each route point is compared
  // with below, so the two uses must stay the same value.
  const location_search::Coordinates origin{55.75, 37.62, 10.0, 1'700'000'000};
  if (const auto route = location_search::route_from_answer(text, origin, origin)) {
    check(route->distance >= 0 && route->duration >= 0, "a route's figures are not negative");
    for (const location_search::Coordinates &point : route->points)
      check(point.validate().has_value() && point.timestamp == origin.timestamp,
            "a route point lies on the globe at the start's time");
  }
  return 0;
}
