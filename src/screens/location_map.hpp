// The program's slippy map: its view state (the centre, the zoom, the route line and the view
// identity every programmatic re-centring takes from one process-wide counter, so that a new view
// starts at its target zoom instead of animating from the old one), its tiles (textures, running
// loads and failures, per map; the loads themselves are in map_tiles), and `Map::show`, which
// draws the zoom row and the map every frame. Interface thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "records/location_types.hpp"

namespace ui::toolkit {
class Ui;
class InputState;
struct Response;
} // namespace ui::toolkit

namespace location_ui {

using location_types::Coordinates;

// A tile of the standard slippy-map grid: zoom 1..18, column and row in 0..2^z − 1.
struct TileKey {
  std::uint32_t z = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const TileKey &) const = default;
};
struct TileKeyHash {
  std::size_t operator()(const TileKey &k) const noexcept {
    return (static_cast<std::size_t>(k.z) * 0x9E3779B97F4A7C15ULL) ^
           (static_cast<std::size_t>(static_cast<std::uint32_t>(k.x)) << 20) ^
           static_cast<std::size_t>(static_cast<std::uint32_t>(k.y));
  }
};

// A tile's bytes as the server sent them, or a text (never shown).
using TileResult = std::expected<std::vector<std::uint8_t>, std::string>;

// One tile texture, freed through the renderer when it goes; a renderer gone by then frees
// nothing (it took its textures with it).
class TileTexture {
public:
  TileTexture() = default;
  TileTexture(std::uint64_t id, std::weak_ptr<const std::function<void(std::uint64_t)>> release)
      : id_(id), release_(std::move(release)) {}
  TileTexture(TileTexture &&other) noexcept
      : id_(std::exchange(other.id_, 0)), release_(std::move(other.release_)) {}
  TileTexture &operator=(TileTexture &&other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
      release_ = std::move(other.release_);
    }
    return *this;
  }
  TileTexture(const TileTexture &) = delete;
  TileTexture &operator=(const TileTexture &) = delete;
  ~TileTexture() { reset(); }
  std::uint64_t id() const { return id_; }

private:
  void reset() {
    if (id_ == 0) return;
    if (auto release = release_.lock(); release && *release) (*release)(id_);
    id_ = 0;
  }
  std::uint64_t id_ = 0;
  std::weak_ptr<const std::function<void(std::uint64_t)>> release_;
};

struct Map {
  // The next `view_id`; every re-centring takes one with a single fetch-and-add.
  static inline std::atomic<std::uint64_t> NEXT_CENTER{0};

  std::optional<double> zoom; // none is shown as 2
  std::vector<Coordinates> route;
  std::vector<std::pair<std::string, Coordinates>> markers;
  std::unordered_map<TileKey, TileTexture, TileKeyHash> tiles;
  std::unordered_map<TileKey, common::channel::Receiver<TileResult>, TileKeyHash> pending_tiles;
  std::unordered_map<TileKey, std::chrono::steady_clock::time_point, TileKeyHash> failed_tiles;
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

  // Draws the zoom row and a map `height` points high over the available width: tiles, the route,
  // `selected` as a pin with its accuracy circle, the markers and the status text. Only in pick
  // mode is a point returned: the centre while dragged, or the clicked point.
  std::optional<Coordinates> show(ui::toolkit::Ui &ui, const std::optional<Coordinates> &selected,
                                  bool pick, float height);
};

// A 30 × 30 zoom button, its id the parent's combined with `id_text`, disabled when not
// `enabled`.
ui::toolkit::Response map_zoom_button(ui::toolkit::Ui &ui, std::string_view label,
                                      std::string_view id_text, bool enabled);

// ---- Web Mercator geometry, shared by the map and its tests -------------------------------------

inline constexpr double kMaxLatitude = 85.05112878;
// World points at world size `world` of a point.
double project_x(double longitude, double world);
double project_y(double latitude, double world);
// The inverse; y is clamped into the world first, the longitude wrapped into −180..180.
double unproject_latitude(double y, double world);
double unproject_longitude(double x, double world);

// The wheel's zoom change: 1/180 level per point of pixel scrolling, 1/3 per line, 1 per page.
enum class WheelUnit : std::uint8_t { point, line, page };
double wheel_zoom(double delta, WheelUnit unit);
// A pinch's zoom change in levels this frame: log2 of the touch gesture's spread factor, else of
// the platform's zoom gesture; 0 without one.
double pinch_zoom(const ui::toolkit::InputState &input);

// The centre that keeps the world point under `anchor` (offset from the map's centre, points)
// fixed while the shown zoom goes from `last` to `shown`; (cx, cy) in world points at `last`.
std::pair<double, double> anchored_center(double cx, double cy, double anchor_dx, double anchor_dy,
                                          double last, double shown);

} // namespace location_ui
