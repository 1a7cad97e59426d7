// Turns shapes into triangles in one of the toolkit's draw lists.
//
// Edges are anti-aliased with a one-pixel feather; a rectangle's blur widens that feather to the
// blur width, centred on the edge. Solid shapes and text share the text atlas (its white texel),
// so consecutive shapes with one clip rectangle end up in one draw command. A Tessellator keeps
// its scratch buffers, so an unchanged frame allocates nothing after the first.
#pragma once

#include "ui/toolkit/shapes.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct ImDrawList;

namespace ui::toolkit {

struct TessellationOptions {
  float pixels_per_point = 1.0f;
  TextureId atlas_texture = 0; // the text atlas, which also holds the white texel
  Vec2 atlas_size{1, 1};       // texels
  Vec2 white_uv{0, 0};         // texel centre of the white patch, in texels
  bool anti_alias = true;
};

// Hands a paint callback to the renderer that will draw the list.
using CallbackSink =
    std::function<void(ImDrawList &, const Rect &, const std::shared_ptr<PaintCallback> &)>;

class Tessellator {
public:
  Tessellator();
  ~Tessellator();
  Tessellator(const Tessellator &) = delete;
  Tessellator &operator=(const Tessellator &) = delete;

  // Starts writing to list, which the caller has reset for the frame.
  void begin(ImDrawList &list, const TessellationOptions &options,
             const CallbackSink *sink = nullptr);
  void add(const ClippedShape &shape);
  void add(const Rect &clip, const Shape &shape);
  void end();

  std::uint64_t culled() const { return culled_; } // shapes outside their clip, since begin

  // Outline points of a rectangle with four radii, grown by offset (negative: shrunk), clockwise
  // from the north-west corner, with the outward normal of each point. segments[i] is the arc
  // segment count of corner i (nw, ne, se, sw).
  static void rounded_rect_outline(const Rect &rect, const float radii[4], float offset,
                                   const int segments[4], std::vector<Vec2> &points,
                                   std::vector<Vec2> &normals);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t culled_ = 0;
};

// One-shot form: begins, adds every shape, ends.
void tessellate(std::span<const ClippedShape> shapes, const TessellationOptions &options,
                ImDrawList &list, const CallbackSink *sink = nullptr);

} // namespace ui::toolkit
