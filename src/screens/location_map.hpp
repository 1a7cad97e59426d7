// The map's view state that the frame logic moves: the centre, the zoom, the route line and the
// view identity every programmatic re-centring takes from one process-wide counter, so that a new
// view starts at its target zoom instead of animating from the old one. Drawing lives elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/location_types.hpp"

namespace location_ui {

using location_types::Coordinates;

struct Map {
  // The next `view_id`; every re-centring takes one with a single fetch-and-add.
  static inline std::atomic<std::uint64_t> NEXT_CENTER{0};

  std::optional<double> zoom; // none is shown as 2
  std::vector<Coordinates> route;
  std::vector<std::pair<std::string, Coordinates>> markers;
  double center_latitude = 0;
  double center_longitude = 0;
  std::uint64_t view_id = 0;

  // Moves the view and takes a new view id; the caller sets the zoom with it.
  void center(double latitude, double longitude);
  // Centres and zooms so that the route fits a view of `width` × `height` points (Web Mercator
  // at zoom 0, longitudes unwrapped round the first point); an empty route changes nothing.
  void fit_route(double width, double height);
  // Where a point lies from the view's centre, in points at the shown zoom (2 when none), taking
  // the nearest copy of the world horizontally.
  std::pair<double, double> offset_from_center(const Coordinates &point) const;
  // The same over any points (the info panels' markers).
  void fit_points(const std::vector<Coordinates> &points, double width, double height);
};

} // namespace location_ui
