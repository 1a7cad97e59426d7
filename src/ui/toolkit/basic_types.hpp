// Small value types shared by the toolkit's layers: points, rectangles and premultiplied colours.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// 8-bit sRGB colour with premultiplied alpha: the stored bytes, as the renderer blends them.
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  static constexpr Color32 from_rgba_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                   std::uint8_t a) {
    return {r, g, b, a};
  }
  // Premultiplies with rounding; alpha 0 gives the transparent colour, 255 keeps the components.
  static constexpr Color32 from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                  std::uint8_t a) {
    if (a == 0) return {};
    if (a == 255) return {r, g, b, 255};
    auto mul = [a](std::uint8_t c) {
      return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127) / 255);
    };
    return {mul(r), mul(g), mul(b), a};
  }
  static constexpr Color32 white_alpha(std::uint8_t a) { return {a, a, a, a}; }
  friend bool operator==(Color32, Color32) = default;
};

inline constexpr Color32 kWhite{255, 255, 255, 255};
inline constexpr Color32 kBlack{0, 0, 0, 255};
inline constexpr Color32 kTransparent{};
// The colour the toolkit paints where a real colour has yet to be chosen; text in it is passed on
// unchanged, also for colour glyphs.
inline constexpr Color32 kPlaceholder{64, 254, 0, 128};

} // namespace ui::toolkit
