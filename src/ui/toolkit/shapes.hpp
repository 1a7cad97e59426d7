// What the painter records: shapes in points, kept per layer until the end of the pass and only
// then tessellated into the toolkit's draw lists, so passes that run after the content (fading,
// recolouring, colour preservation by shape index) can still change them.
#pragma once

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/paint_callback.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace ui::toolkit {

class Galley;
using TextureId = std::uint64_t; // 0 is no texture

// Corner radii in points: north-west, north-east, south-west, south-east.
struct CornerRadius {
  std::uint8_t nw = 0;
  std::uint8_t ne = 0;
  std::uint8_t sw = 0;
  std::uint8_t se = 0;
  static constexpr CornerRadius same(std::uint8_t r) { return {r, r, r, r}; }
  // From a float: clamped to 0..255 and rounded.
  static CornerRadius same(float r);
  friend bool operator==(const CornerRadius &, const CornerRadius &) = default;
};

// Where a rectangle's stroke lies relative to its edge.
enum class StrokeKind : std::uint8_t { inside, middle, outside };

struct RectShape {
  Rect rect;
  CornerRadius corner_radius;
  Color32 fill;
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::inside;
  // Width over which the edges fade out, centred on the edge (soft shadows and glows).
  float blur_width = 0.0f;
  // A texture for the fill, spread over the rectangle with uv; 0 is a plain fill.
  TextureId fill_texture = 0;
  Rect uv{{0, 0}, {1, 1}};

  static RectShape filled(Rect rect, CornerRadius radius, Color32 fill) {
    RectShape s;
    s.rect = rect;
    s.corner_radius = radius;
    s.fill = fill;
    return s;
  }
  static RectShape stroked(Rect rect, CornerRadius radius, Stroke stroke,
                           StrokeKind kind = StrokeKind::inside) {
    RectShape s;
    s.rect = rect;
    s.corner_radius = radius;
    s.stroke = stroke;
    s.stroke_kind = kind;
    return s;
  }
  // What the shape paints, blur and outer strokes included.
  Rect visual_bounds() const;
};

struct CircleShape {
  Vec2 center;
  float radius = 0.0f;
  Color32 fill;
  Stroke stroke; // centred on the circle
  Rect visual_bounds() const;
};

struct SegmentShape {
  Vec2 a;
  Vec2 b;
  Stroke stroke;
  Rect visual_bounds() const;
};

// A polyline, or a closed convex polygon that may be filled.
struct PathShape {
  std::vector<Vec2> points;
  bool closed = false;
  Color32 fill; // only for closed paths
  Stroke stroke;
  Rect visual_bounds() const;
};

struct Vertex {
  Vec2 pos;
  Vec2 uv; // 0..1 over the texture
  Color32 color;
};

// Triangles with a texture of the renderer (0: the solid white texel, no texture needed).
struct MeshShape {
  TextureId texture = 0;
  std::vector<std::uint32_t> indices;
  std::vector<Vertex> vertices;
  // Set by a painter that knows where its vertices lie, so culling need not walk them all.
  Rect known_bounds = Rect::nothing();
  Rect visual_bounds() const;
};

// A laid-out galley with its top-left corner at pos. Glyphs in the placeholder colour take
// fallback_color; opacity fades the whole text.
struct TextShape {
  Vec2 pos;
  std::shared_ptr<const Galley> galley;
  Color32 fallback_color = kBlack;
  float opacity = 1.0f;
  Rect visual_bounds() const;
};

// Code that paints with its own GL programs over rect (see paint_callback.hpp).
struct CallbackShape {
  Rect rect;
  std::shared_ptr<PaintCallback> callback;
  Rect visual_bounds() const { return rect; }
};

struct Shape;

struct ShapeList {
  std::vector<Shape> shapes;
  Rect visual_bounds() const;
};

// Nothing: a place kept for a shape set later (a frame painted behind its content).
struct NoShape {
  Rect visual_bounds() const { return Rect::nothing(); }
};

struct Shape : std::variant<NoShape, RectShape, CircleShape, SegmentShape, PathShape, MeshShape,
                            TextShape, CallbackShape, ShapeList> {
  using variant::variant;
  Rect visual_bounds() const;
};

struct ClippedShape {
  Rect clip_rect;
  Shape shape;
};

} // namespace ui::toolkit
