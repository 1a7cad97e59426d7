// Small value types shared by the toolkit's layers: points, rectangles and strokes (colours:
// color.hpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/toolkit/color.hpp"

namespace ui::toolkit {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(Vec2, Vec2) = default;
  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2 operator-(Vec2 a) { return {-a.x, -a.y}; }
  friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
  friend constexpr Vec2 operator*(float s, Vec2 a) { return {a.x * s, a.y * s}; }
  friend constexpr Vec2 operator/(Vec2 a, float s) { return {a.x / s, a.y / s}; }
  constexpr Vec2 &operator+=(Vec2 o) { return *this = *this + o; }
  constexpr Vec2 &operator-=(Vec2 o) { return *this = *this - o; }
  float length() const { return std::hypot(x, y); }
  static constexpr Vec2 splat(float v) { return {v, v}; }
};

struct Rect {
  Vec2 min;
  Vec2 max;
  static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
  static constexpr Rect from_center_size(Vec2 center, Vec2 size) {
    return {center - size * 0.5f, center + size * 0.5f};
  }
  // Everything: the clip rectangle that clips nothing.
  static constexpr Rect everything() { return {{-INFINITY, -INFINITY}, {INFINITY, INFINITY}}; }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Vec2 size() const { return {width(), height()}; }
  Vec2 center() const { return (min + max) * 0.5f; }
  bool contains(Vec2 p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
  }
  bool contains_rect(const Rect &o) const { return contains(o.min) && contains(o.max); }
  bool intersects(const Rect &o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
  // The empty rectangle that any union replaces.
  static constexpr Rect nothing() { return {{INFINITY, INFINITY}, {-INFINITY, -INFINITY}}; }
  bool is_nothing() const { return min.x > max.x || min.y > max.y; }
  bool is_positive() const { return min.x < max.x && min.y < max.y; }
  Rect united(const Rect &o) const {
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)},
            {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
  }
  Rect intersected(const Rect &o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
            {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  Rect expanded(float amount) const { return expanded2({amount, amount}); }
  Rect expanded2(Vec2 amount) const { return {min - amount, max + amount}; }
  Rect shrunk(float amount) const { return expanded(-amount); }
  Rect translated(Vec2 delta) const { return {min + delta, max + delta}; }
  friend bool operator==(const Rect &, const Rect &) = default;
};

struct Stroke {
  float width = 0.0f;
  Color32 color;
  bool is_empty() const { return !(width > 0.0f) || color == kTransparent; }
  friend bool operator==(const Stroke &, const Stroke &) = default;
};

// The pointer's shape over a window: a pass asks for one and the window shows it.
enum class CursorIcon : std::uint8_t {
  default_arrow,
  pointing_hand,
  not_allowed,
  text,
  resize_horizontal,
  resize_vertical,
  resize_nw_se,
  resize_ne_sw,
};
inline constexpr std::size_t kCursorIconCount = 8;

// The colour the toolkit paints where a real colour has yet to be chosen; text in it is passed on
// unchanged, also for colour glyphs.
inline constexpr Color32 kPlaceholder{64, 254, 0, 128};

} // namespace ui::toolkit
