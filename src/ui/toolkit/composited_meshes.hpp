#pragma once
// Meshes that a window's renderer draws once into a texture of their own and then puts into the
// frame as one quad, for as long as they stay the same: the same vertices, indices, textures
// (and those textures' pixels) and pixel scale. Blending with the frame's premultiplied "over"
// is associative, so the quad gives the pixels the meshes would, within a step of rounding.
// Worth it for overdraw: many full-size layers over a region that stays while the frame around
// it changes (the CPU glass's wallpaper copies while a list scrolls beside them).
//
// Painted as a callback shape over the meshes' bounds; only a window renderer draws it, so a
// painter makes one only where `composites_meshes` says so, and paints the meshes themselves
// elsewhere.

#include "ui/toolkit/paint_callback.hpp"
#include "ui/toolkit/shapes.hpp"

#include <vector>

namespace ui::toolkit {

class CompositedMeshes final : public PaintCallback {
public:
  std::vector<MeshShape> meshes; // each with a texture of the renderer's (not 0)

  // The renderer draws the meshes itself; a callback store of another kind paints nothing.
  void paint(const PaintCallbackInfo &, const CallbackResources &) override {}
};

} // namespace ui::toolkit
