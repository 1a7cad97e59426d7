#include "screens/location_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace location_ui {
namespace {

constexpr double world = 256.0;
constexpr double max_latitude = 85.05112878;
constexpr double pi = 3.14159265358979323846;

double project_x(double longitude) { return (longitude + 180.0) / 360.0 * world; }

double project_y(double latitude) {
  const double r = std::clamp(latitude, -max_latitude, max_latitude) * 0.017453292519943295;
  return (1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / pi) / 2.0 * world;
}

double euclid_mod(double value, double modulus) {
  const double m = std::fmod(value, modulus);
  return m < 0 ? m + modulus : m;
}

} // namespace

void Map::center(double latitude, double longitude) {
  center_latitude = latitude;
  center_longitude = longitude;
  view_id = NEXT_CENTER.fetch_add(1);
}

std::pair<double, double> Map::offset_from_center(const Coordinates &point) const {
  const double scale = std::exp2(zoom.value_or(2.0));
  const double size = world * scale;
  const double dx = (project_x(point.longitude) - project_x(center_longitude)) * scale;
  const double dy = (project_y(point.latitude) - project_y(center_latitude)) * scale;
  return {euclid_mod(dx + size / 2.0, size) - size / 2.0, dy};
}

void Map::fit_route(double width, double height) { fit_points(route, width, height); }

void Map::fit_points(const std::vector<Coordinates> &points, double width, double height) {
  if (points.empty()) return;
  const double x0 = project_x(points.front().longitude);
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  for (const Coordinates &point : points) {
    if (std::isnan(point.latitude) || std::isnan(point.longitude)) continue;
    const double x = euclid_mod(project_x(point.longitude) - x0 + 128.0, world) + x0 - 128.0;
    const double y = project_y(point.latitude);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  if (!(min_x <= max_x) || !(min_y <= max_y)) return; // every point was not a number
  const double cy = std::clamp((min_y + max_y) / 2.0, 0.0, world);
  const double cx = (min_x + max_x) / 2.0;
  const double latitude = std::atan(std::sinh((1.0 - 2.0 * cy / world) * pi)) * 57.29577951308232;
  const double longitude = euclid_mod(cx / world * 360.0, 360.0) - 180.0;
  center(latitude, longitude);
  const double span_x = std::max(max_x - min_x, 0.001);
  const double span_y = std::max(max_y - min_y, 0.001);
  const double fit =
      std::min((std::max(width, 64.0) - 32.0) / span_x, (std::max(height, 64.0) - 32.0) / span_y);
  zoom = std::clamp(std::log2(fit), 1.0, 16.0);
}

} // namespace location_ui
