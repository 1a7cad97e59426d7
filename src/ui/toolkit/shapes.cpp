/*
 * Turns recorded shapes into the rectangles they may paint into. Shape forwards to the alternative
 * it holds, and ShapeList calls back into Shape for its children, so nested lists recurse. Unions
 * start from Rect::nothing(), which is also the result for text without a galley.
 */
#include "ui/toolkit/shapes.hpp"

#include "ui/toolkit/galley.hpp"

#include <cmath>

namespace ui::toolkit {
namespace {

Rect bounds_of(std::span<const Vec2> points) {
  Rect r = Rect::nothing();
  for (const Vec2 p : points)
    r = r.united(Rect{p, p});
  return r;
}

// Strokes and feathers reach a little past the geometry.
constexpr float kFeatherMargin = 1.0f;

} // namespace

CornerRadius CornerRadius::same(float r) {
  // Clamped before rounding so the result fits a byte: 300 gives 255, 2.5 gives 3; NaN and
  // infinities give 0.
  const float clamped = std::isfinite(r) ? std::clamp(r, 0.0f, 255.0f) : 0.0f;
  const auto v = static_cast<std::uint8_t>(std::lround(clamped));
  return {v, v, v, v};
}

Rect RectShape::visual_bounds() const {
  // Only half the blur lies outside the edge: blur 8 with a middle stroke of 2 grows by 4 + 1 + 1
  // = 6.
  float grow = blur_width * 0.5f + kFeatherMargin;
  if (!stroke.is_empty()) {
    if (stroke_kind == StrokeKind::outside) grow += stroke.width;
    if (stroke_kind == StrokeKind::middle) grow += stroke.width * 0.5f;
  }
  return rect.expanded(grow);
}

Rect CircleShape::visual_bounds() const {
  const float r = radius + stroke.width * 0.5f + kFeatherMargin;
  return Rect::from_center_size(center, Vec2::splat(2 * r));
}

Rect SegmentShape::visual_bounds() const {
  const Vec2 pts[2] = {a, b};
  return bounds_of(pts).expanded(stroke.width * 0.5f + kFeatherMargin);
}

Rect PathShape::visual_bounds() const {
  // A full stroke width, where a segment takes half: a mitred corner reaches further out than
  // half.
  return bounds_of(points).expanded(stroke.width + kFeatherMargin);
}

Rect MeshShape::visual_bounds() const {
  // Used without a look at the vertices, so code that moves them must update or reset
  // known_bounds.
  if (!known_bounds.is_nothing()) return known_bounds;
  Rect r = Rect::nothing();
  for (const Vertex &v : vertices)
    r = r.united(Rect{v.pos, v.pos});
  return r;
}

Rect TextShape::visual_bounds() const {
  if (!galley || galley->mesh_bounds.is_nothing()) return Rect::nothing();
  return galley->mesh_bounds.translated(pos);
}

Rect ShapeList::visual_bounds() const {
  Rect r = Rect::nothing();
  for (const Shape &s : shapes)
    r = r.united(s.visual_bounds());
  return r;
}

Rect Shape::visual_bounds() const {
  return std::visit([](const auto &s) { return s.visual_bounds(); },
                    static_cast<const Shape::variant &>(*this));
}

} // namespace ui::toolkit
