/*
 * Converts between degrees and points of a square Mercator world, and draws the interactive map
 * built on that. The world is 256 points wide at zoom 0 and doubles with each step; fitting,
 * anchored zooming, dragging and picking are done in those points and turned back into the
 * centre's latitude and longitude. Within a frame, Map::show first settles the target zoom from
 * the controls, the wheel or a pinch, then takes the animated zoom from the context, corrects the
 * centre, and only then places tiles, route, pin and markers. The state between frames lies partly
 * in the Map and partly in the context under ids containing view_id, which center renews.
 */
#include "screens/location_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "screens/location_provider.hpp"
#include "screens/map_tiles.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/slider.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

namespace location_ui {
namespace {

constexpr double world = 256.0;
constexpr double pi = 3.14159265358979323846;

// Shorthand for zoom 0. The qualified name is needed because this one-argument function hides the
// two-argument one inside the unnamed namespace.
double project_x(double longitude) { return location_ui::project_x(longitude, world); }
double project_y(double latitude) { return location_ui::project_y(latitude, world); }

// Like std::fmod, but for a positive modulus the result is never negative: -10 modulo 360 gives
// 350, where fmod gives -10. The wrapping of longitudes relies on this.
double euclid_mod(double value, double modulus) {
  const double m = std::fmod(value, modulus);
  return m < 0 ? m + modulus : m;
}

} // namespace

// Longitude -180 lands on 0, 0 on the middle and 180 on size. Nothing is wrapped here, so callers
// do that where they need it.
double project_x(double longitude, double size) { return (longitude + 180.0) / 360.0 * size; }

// The projection runs to infinity at the poles, hence the clamp before the tangent. The equator
// gives log(1) = 0 and so half of size; y grows towards the south.
double project_y(double latitude, double size) {
  const double r = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * 0.017453292519943295;
  return (1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / pi) / 2.0 * size;
}

// Undoes project_y. Positions above or below the world are first pulled to its edge: y = size / 2
// gives 0 degrees and y = 0 gives about 85.05.
double unproject_latitude(double y, double size) {
  const double c = std::clamp(y, 0.0, size);
  return std::atan(std::sinh((1.0 - 2.0 * c / size) * pi)) * 57.29577951308232;
}

// Accepts a position any number of worlds to the left or right and returns a longitude from -180
// up to, but not including, 180. With size 256, x = -64 is -90 degrees, wrapped to 270, which
// gives 90.
double unproject_longitude(double x, double size) {
  return euclid_mod(x / size * 360.0, 360.0) - 180.0;
}

// One zoom step is 180 points, 3 lines or 1 page of wheel travel.
double wheel_zoom(double delta, WheelUnit unit) {
  switch (unit) {
  case WheelUnit::point:
    return delta / 180.0;
  case WheelUnit::line:
    return delta / 3.0;
  case WheelUnit::page:
    return delta;
  }
  return 0.0;
}

double pinch_zoom(const ui::toolkit::InputState &input) {
  // A touch gesture's own spread wins over a zoom the platform reported as such.
  const float factor = input.multi_touch ? input.multi_touch->zoom_factor : input.zoom_factor;
  // Written as a negated comparison so that a NaN factor is refused together with zero and
  // negative ones, for which the logarithm has no usable value.
  if (!(factor > 0.0f) || !std::isfinite(factor)) return 0.0;
  // Doubling the distance between the fingers is one zoom step in, halving it one step out, and a
  // factor of 1 gives 0.
  return std::log2(static_cast<double>(factor));
}

// The place under the anchor is the centre plus the offset. Scaling both by k and taking the
// unscaled offset off again leaves that place at the same spot on screen. From zoom 3 to 4 with cx
// = 100 and dx = 20, k is 2 and the new centre is 240 - 20 = 220; the anchor is then at 240, twice
// the old 120.
std::pair<double, double> anchored_center(double cx, double cy, double dx, double dy, double last,
                                          double shown) {
  const double k = std::exp2(shown - last);
  return {(cx + dx) * k - dx, (cy + dy) * k - dy};
}

void Map::center(double latitude, double longitude) {
  center_latitude = latitude;
  center_longitude = longitude;
  // A new id separates this view from the earlier one in the context's memory, so show neither
  // animates from the old zoom nor uses its anchor. The zoom itself is left unchanged.
  view_id = NEXT_CENTER.fetch_add(1);
}

std::pair<double, double> Map::offset_from_center(const Coordinates &point) const {
  const double scale = std::exp2(zoom.value_or(2.0));
  const double size = world * scale;
  const double dx = (project_x(point.longitude) - project_x(center_longitude)) * scale;
  const double dy = (project_y(point.latitude) - project_y(center_latitude)) * scale;
  // Takes the shorter way round the world. At zoom 0, with the centre at 170 degrees and the point
  // at -170, the plain difference is -241.8, which wraps to 14.2 points to the right. There is no
  // such wrap from north to south.
  return {euclid_mod(dx + size / 2.0, size) - size / 2.0, dy};
}

void Map::fit_route(double width, double height) { fit_points(route, width, height); }

// Leaves the view unchanged for an empty list. Otherwise it sets both centre and zoom so that the
// points fit with a margin of 16 on each side.
void Map::fit_points(const std::vector<Coordinates> &points, double width, double height) {
  if (points.empty()) return;
  const double x0 = project_x(points.front().longitude);
  // The limits start reversed at infinity, so the first usable point sets both ends, and ends
  // still reversed after the loop show that no point was usable.
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  for (const Coordinates &point : points) {
    if (std::isnan(point.latitude) || std::isnan(point.longitude)) continue;
    // Moves each point to the copy of the world nearest to the first one, so a route across the
    // 180th meridian stays short. For 170 and -170 degrees the positions are 248.9 and 7.1; the
    // second becomes 263.1, a span of 14.2 instead of 241.8.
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
  // cx can lie outside the world after that shift; unproject_longitude wraps it back into range.
  center(unproject_latitude(cy, world), unproject_longitude(cx, world));
  // The floor keeps a single point, or points on one line, from dividing by zero.
  const double span_x = std::max(max_x - min_x, 0.001);
  const double span_y = std::max(max_y - min_y, 0.001);
  // Gives the screen points available per world unit, using the tighter direction. Sizes below 64
  // count as 64, so the room left after the margins stays positive and the logarithm is defined.
  const double fit =
      std::min((std::max(width, 64.0) - 32.0) / span_x, (std::max(height, 64.0) - 32.0) / span_y);
  // The scale doubles with each zoom step, so its logarithm is the zoom. A single point in 300 by
  // 170 gives log2(138 / 0.001), about 17, which is cut to 16.
  zoom = std::clamp(std::log2(fit), 1.0, 16.0);
}

// ---- the widget ---------------------------------------------------------------------------------

namespace {

namespace tk = ui::toolkit;

constexpr tk::Color32 kMapAccent = tk::Color32::from_rgb(42, 139, 224);
constexpr double kZoomSeconds = 0.16;
constexpr float kTileFadeSeconds = 0.22f;
// While a tile loads, the map looks again this often (the load thread cannot reach the frame).
constexpr double kLoadPoll = 0.05;

tk::Color32 accent(std::uint8_t alpha) {
  return tk::Color32::from_rgba_unmultiplied(42, 139, 224, alpha);
}

tk::FontId map_font(float size) { return tk::FontId{size, tk::FontFamily::proportional()}; }

// Removes each leading "@", so that the one added to a marker's label is the only one: "ana" and
// "@@ana" both end up as "@ana". The result points into the caller's text.
std::string_view without_at(std::string_view text) {
  while (text.starts_with('@'))
    text.remove_prefix(1);
  return text;
}

} // namespace

tk::Response map_zoom_button(tk::Ui &ui, std::string_view label, std::string_view id_text,
                             bool enabled) {
  tk::Response out;
  // The enabled state is set on a scope of its own, so a disabled button does not disable the
  // widgets after it.
  ui.scope([&](tk::Ui &scope) {
    scope.set_enabled(enabled);
    const tk::Rect rect = scope.allocate_space({30.0f, 30.0f});
    const tk::Id id = scope.id().with(id_text);
    // A disabled button still senses hovering but no clicks, and its clicked flag is cleared as
    // well, so the caller can act on the flag without checking the range again.
    out = scope.interact(rect, id, enabled ? tk::Sense::click_only() : tk::Sense::hover());
    if (!enabled) out.clicked = false;
    out = buttons::paint_text_button_response(scope, rect, out, label, enabled, id);
    if (ui::probe::recording(scope.ctx())) ui::probe::record(scope.ctx(), id_text, out);
  });
  return out;
}

// Draws the controls and the map and, with pick set, returns the point the user chose in this
// frame by dragging or clicking. Expects the caller to hold whatever lock guards this Map, since
// it changes the centre, the zoom and the tiles on the way.
std::optional<Coordinates> Map::show(tk::Ui &ui, const std::optional<Coordinates> &selected,
                                     bool pick, float height) {
  tk::Context &ctx = ui.ctx();
  const tk::Id base = ui.id().with("location-map");
  const double previous = zoom.value_or(2.0);
  double z = previous;

  // 2. The zoom row.
  ui.horizontal([&](tk::Ui &row) {
    // z collects the changes of this frame on top of the stored zoom; a click near the end of the
    // range may overshoot, which the clamp below corrects.
    if (map_zoom_button(row, "\xE2\x88\x92", "map-zoom-out", z > 1.0).clicked) z -= 1.0;
    if (map_zoom_button(row, "+", "map-zoom-in", z < 18.0).clicked) z += 1.0;
    float value = static_cast<float>(z);
    // Leaves 38 points for the zoom label, but keeps the slider at least 72 wide in a narrow card.
    const float width = std::max(row.available_size().x - 38.0f, 72.0f);
    // The slider works on a float copy, and z takes it only after a change, so an untouched slider
    // does not round the zoom.
    if (ui::slider::accent_slider(row, value, {1.0f, 18.0f}, std::nullopt, width).changed)
      z = value;
    char label[16];
    std::snprintf(label, sizeof label, "%d\xC3\x97", static_cast<int>(std::lround(z)));
    row.colored_label(row.visuals().weak_text(), label);
  });

  // 3. The map's rectangle.
  const float w = std::max(ui.available_size().x, 1.0f);
  const float h = std::max(height, 1.0f);
  const tk::Rect r = ui.allocate_space({w, h});
  const tk::Response response = ui.interact(r, base.with("area"), tk::Sense::click_and_drag());
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "location-map", response);

  // 4. The wheel, or a pinch, zooms around the pointer; the wheel is kept from the scroll areas
  // around the map.
  std::optional<tk::Vec2> anchor;
  if (response.hovered) {
    tk::Vec2 &scroll = ctx.input_mut().scroll_delta;
    // The shell hands the wheel over in lines of 50 points.
    const double wheel = wheel_zoom(scroll.y / 50.0, WheelUnit::line);
    // Clears the shared input through the reference, so it must come after the wheel has been
    // read. Without it, the chat would scroll while the map zooms.
    scroll = {};
    const double pinch = pinch_zoom(ctx.input());
    // A pinch takes precedence, so a gesture that also arrives as scrolling is not counted twice.
    // The small threshold ignores noise around zero.
    const double delta = std::fabs(pinch) > 0.0001 ? pinch : wheel;
    if (std::fabs(delta) > 0.0001) {
      if (ctx.input().pointer) anchor = *ctx.input().pointer;
      z += delta;
    }
  }

  // 5.
  z = std::clamp(z, 1.0, 18.0);
  const tk::Id anchor_id = base.with("zoom-anchor").with(view_id);
  // A change by button or slider has no pointer to zoom around, so a leftover anchor is dropped
  // and the map zooms about its centre.
  if (z != previous && !anchor) ctx.remove_temp<tk::Vec2>(anchor_id);
  // Stores the target, not the animated value, so the next frame's controls continue from where
  // the zoom is heading.
  zoom = z;

  // 6.
  const double shown = ctx.animate_value_with_time(base.with("zoom").with(view_id),
                                                   static_cast<float>(z), kZoomSeconds);
  // Rounds up, so tiles are drawn at or below their own size and not stretched. At 13.4 the tiles
  // of zoom 14 appear at 256 * 2^-0.6, about 169 points. The tiny subtraction keeps a whole zoom
  // with a rounding error from asking for the next level.
  const auto tile_zoom = static_cast<std::uint32_t>(std::clamp(std::ceil(shown - 1e-9), 1.0, 18.0));
  const double size = 256.0 * std::exp2(shown);
  const double s = 256.0 * std::exp2(shown - static_cast<double>(tile_zoom));

  // 7. The point under the zoom's anchor stays there while the shown zoom moves.
  const tk::Id last_id = base.with("last-zoom").with(view_id);
  // In a view's first frame there is no earlier value; taking the current one makes the correction
  // below do nothing.
  const double last = ctx.get_temp<double>(last_id) ? *ctx.get_temp<double>(last_id) : shown;
  // Kept in the context because the zoom animation goes on for several frames after the wheel
  // event that started it.
  if (anchor) ctx.insert_temp(anchor_id, *anchor);
  if (const tk::Vec2 *held = ctx.get_temp<tk::Vec2>(anchor_id); held && last != shown) {
    // The size of the world in the previous frame: the centre has to be projected at the old zoom
    // before it is scaled to the new one.
    const double before = size / std::exp2(shown - last);
    const double px = project_x(center_longitude, before);
    const double py = project_y(center_latitude, before);
    auto [ncx, ncy] =
        anchored_center(px, py, held->x - r.center().x, held->y - r.center().y, last, shown);
    ncy = std::clamp(ncy, 0.0, size);
    center_latitude = unproject_latitude(ncy, size);
    center_longitude = unproject_longitude(ncx, size);
  }
  // Written only after the comparison above; storing it earlier would make last equal to shown and
  // the anchor would never hold.
  ctx.insert_temp(last_id, shown);

  // 8.
  tk::Painter painter = ui.painter().with_clip_rect(r.intersected(ui.clip_rect()));
  const tk::Visuals &visuals = ui.visuals();
  painter.rect_filled(r, tk::CornerRadius::same(std::uint8_t{12}), visuals.extreme_bg_color);

  // 9, 10.
  double cx = project_x(center_longitude, size);
  double cy = project_y(center_latitude, size);
  const bool dragged = response.dragged;
  if (dragged) {
    // The map follows the pointer, so the centre moves the opposite way. It stops at the northern
    // and southern edge but may run past the eastern and western ones.
    const tk::Vec2 d = ctx.input().pointer_delta;
    cy = std::clamp(cy - d.y, 0.0, size);
    cx -= d.x;
    center_latitude = unproject_latitude(cy, size);
    center_longitude = unproject_longitude(cx, size);
    // Projected again from the stored degrees, which brings a centre dragged over the 180th
    // meridian back inside the world before the tiles are worked out.
    cx = project_x(center_longitude, size);
    cy = project_y(center_latitude, size);
  }
  // The world position of the rectangle's upper left corner; tiles and clicks are both measured
  // from it.
  const double left = cx - w / 2.0;
  const double top = cy - h / 2.0;

  // 11, 12. Tiles in reading order; missing ones are asked for two at a time.
  collect_tiles(*this, ctx);
  const auto now = std::chrono::steady_clock::now();
  const std::int64_t side = std::int64_t{1} << tile_zoom;
  const float opacity = painter.opacity();
  bool complete = true; // every tile of the view is drawn
  for (auto y = static_cast<std::int64_t>(std::floor(top / s));
       y <= static_cast<std::int64_t>(std::floor((top + h) / s)); ++y) {
    // There are no tiles beyond the northern and southern edge, whereas columns repeat around the
    // world.
    if (y < 0 || y >= side) continue;
    for (auto x = static_cast<std::int64_t>(std::floor(left / s));
         x <= static_cast<std::int64_t>(std::floor((left + w) / s)); ++x) {
      // The remainder keeps the sign of x in C++, so side is added before the second one: with 4
      // tiles a side, column -1 is tile 3. The rectangle below uses the unwrapped x, so each copy
      // appears at its own place.
      const TileKey key{tile_zoom, static_cast<std::int32_t>(((x % side) + side) % side),
                        static_cast<std::int32_t>(y)};
      // Each tile is half a point larger than its cell, so that it overlaps the next one and
      // rounding leaves no gap between them.
      const tk::Rect rect =
          tk::Rect::from_min_size({r.min.x + static_cast<float>(static_cast<double>(x) * s - left),
                                   r.min.y + static_cast<float>(static_cast<double>(y) * s - top)},
                                  {static_cast<float>(s) + 0.5f, static_cast<float>(s) + 0.5f});
      const auto found = tiles.find(key);
      // Also runs for a missing tile, with a target of 0, so that the tile fades in from nothing
      // once it arrives.
      const float fade =
          ctx.animate_bool_with_time(base.with("tile-fade").with(TileKeyHash{}(key)).with(key.z),
                                     found != tiles.end(), kTileFadeSeconds);
      if (found == tiles.end()) {
        complete = false;
        request_tile(*this, key, {}, now);
        continue;
      }
      const auto a = static_cast<std::uint8_t>(std::clamp(fade * opacity * 255.0f, 0.0f, 255.0f));
      // The same value in all four channels is premultiplied white: it scales the tile's opacity
      // without tinting it.
      const tk::Color32 tint = tk::Color32::from_rgba_premultiplied(a, a, a, a);
      auto &mesh = painter.add_mesh(found->second.id());
      mesh.vertices.clear();
      mesh.indices.clear();
      mesh.vertices.push_back({rect.min, {0.0f, 0.0f}, tint});
      mesh.vertices.push_back({{rect.max.x, rect.min.y}, {1.0f, 0.0f}, tint});
      mesh.vertices.push_back({rect.max, {1.0f, 1.0f}, tint});
      mesh.vertices.push_back({{rect.min.x, rect.max.y}, {0.0f, 1.0f}, tint});
      // Two triangles sharing the diagonal from the upper left to the lower right corner.
      for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        mesh.indices.push_back(i);
      mesh.known_bounds = rect;
    }
  }
  if (!pending_tiles.empty()) ctx.request_repaint_after(kLoadPoll);
  if (complete && ui::probe::recording(ctx)) ui::probe::record(ctx, "location-map-tiles", response);

  // Places a point on the copy of the world nearest to the centre, so a route or marker just
  // across the 180th meridian appears next to it and not a whole world away.
  auto screen = [&](const Coordinates &p) {
    const double px = project_x(p.longitude, size), py = project_y(p.latitude, size);
    return tk::Vec2{r.center().x +
                        static_cast<float>(euclid_mod(px - cx + size / 2.0, size) - size / 2.0),
                    r.center().y + static_cast<float>(py - cy)};
  };

  // 13. The route.
  if (route.size() >= 2) {
    tk::PathShape line;
    line.points.reserve(route.size());
    for (const Coordinates &p : route)
      line.points.push_back(screen(p));
    line.stroke = tk::Stroke{4.0f, kMapAccent};
    painter.add(std::move(line));
  }

  // 14. The pin.
  std::optional<tk::Vec2> pin;
  // While the user drags to pick, the pin stays in the middle, since the centre is what gets
  // returned. Otherwise it marks the selected point. Without a selection, it shows in the middle
  // when picking and not at all when not.
  if (selected && !(pick && dragged))
    pin = screen(*selected);
  else if (pick && (!selected || dragged))
    pin = r.center();
  if (pin) {
    if (selected && selected->accuracy) {
      // Metres per screen point: the length of the equator over the world's width, shortened by
      // the cosine of the latitude. At the equator and zoom 16 that is about 2.39, so an accuracy
      // of 100 m has a radius of about 42 points. The floor of 0.01 avoids a division by almost
      // zero near the poles.
      const double m = std::max(std::fabs(std::cos(center_latitude * 0.017453292519943295)), 0.01) *
                       40'075'016.686 / size;
      const auto radius = static_cast<float>(std::clamp(*selected->accuracy / m, 8.0, 400.0));
      painter.circle_filled(*pin, radius, accent(31));
      painter.circle_stroke(*pin, radius, tk::Stroke{1.0f, accent(102)});
    }
    const float hover = ctx.animate_bool(base.with("pin-hover"), response.hovered);
    painter.circle_filled(*pin, 12.0f + 3.0f * hover, accent(41));
    painter.circle_filled(*pin, 6.0f + hover, kMapAccent);
    painter.circle_stroke(*pin, 7.0f + hover, tk::Stroke{2.0f, tk::kWhite});
  }

  // 15. Markers inside the rectangle, each with its "@name" above it.
  for (const auto &[label, point] : markers) {
    const tk::Vec2 at = screen(point);
    // Tests the dot's centre, so a marker just outside loses its label too.
    if (at.x < r.min.x || at.x > r.max.x || at.y < r.min.y || at.y > r.max.y) continue;
    painter.circle_filled(at, 6.0f, kMapAccent);
    painter.circle_stroke(at, 6.0f, tk::Stroke{1.5f, tk::kWhite});
    // A name from the server may be any length: the label stays one short line.
    auto galley = ctx.fonts().layout_text(
        screens::chat_rows::one_line_text("@" + std::string(without_at(label)), 32),
        map_font(12.0f), visuals.text_color());
    const tk::Vec2 text = galley->size();
    tk::Vec2 top_left{at.x - text.x / 2.0f, at.y - text.y - 9.0f};
    // A marker at the top edge has its label under the dot rather than out of the map.
    if (top_left.y - 1.0f < r.min.y) top_left.y = at.y + 9.0f;
    painter.rect_filled(tk::Rect::from_min_size(top_left, text).expanded2({4.0f, 1.0f}),
                        tk::CornerRadius::same(std::uint8_t{4}), visuals.window_fill);
    painter.galley(top_left, galley, visuals.text_color());
  }

  // 16. The status while no tile is shown.
  if (tiles.empty())
    painter.text({r.min.x + 10.0f, r.max.y - 10.0f}, {0.0f, 1.0f},
                 failed_tiles.empty() ? "\xE2\x80\xA6" : "OpenStreetMap \xC2\xB7 offline",
                 map_font(12.0f), visuals.text_color());

  // 17.
  prune_tiles(*this,
              TileView{tile_zoom, s, size, cx, cy, static_cast<double>(w), static_cast<double>(h)},
              now);

  // 18.
  if (!pick) return std::nullopt;
  const std::int64_t stamp = location_provider::now();
  // Returned in each frame of a drag, so the caller can follow the choice as it moves. It has no
  // accuracy, because the user chose it and no device measured it.
  if (dragged) return Coordinates{center_latitude, center_longitude, std::nullopt, stamp};
  if (response.clicked) {
    // The pointer may already be gone when the click is reported, as after lifting a finger; then
    // the place where the press began is used.
    const auto at = ctx.input().pointer ? ctx.input().pointer : ctx.input().press_origin;
    if (!at) return std::nullopt;
    // Adds the offset inside the rectangle to the world position of its corner. Only the vertical
    // one is clamped; unproject_longitude wraps the horizontal one.
    const double py = std::clamp(top + (at->y - r.min.y), 0.0, size);
    const double px = left + (at->x - r.min.x);
    // Moves the centre to the chosen point directly and not through center, so the view id, and
    // with it a running zoom animation, is kept.
    center_latitude = unproject_latitude(py, size);
    center_longitude = unproject_longitude(px, size);
    return Coordinates{center_latitude, center_longitude, std::nullopt, stamp};
  }
  return std::nullopt;
}

} // namespace location_ui
