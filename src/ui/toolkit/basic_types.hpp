// Small value types shared by the toolkit's layers: points and rectangles (colours: color.hpp).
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
};

struct Rect {
  Vec2 min;
  Vec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool contains(Vec2 p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
  }
  // The empty rectangle that any union replaces.
  static constexpr Rect nothing() { return {{INFINITY, INFINITY}, {-INFINITY, -INFINITY}}; }
  bool is_nothing() const { return min.x > max.x || min.y > max.y; }
  Rect united(const Rect &o) const {
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)},
            {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
  }
  friend bool operator==(const Rect &, const Rect &) = default;
};

// The colour the toolkit paints where a real colour has yet to be chosen; text in it is passed on
// unchanged, also for colour glyphs.
inline constexpr Color32 kPlaceholder{64, 254, 0, 128};

} // namespace ui::toolkit
