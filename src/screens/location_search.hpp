// The answers of the place search and the route request: what the location window stores and the
// frame checks. The clients that make them live with the location window's jobs.
#pragma once

#include <string>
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

} // namespace location_search
