// The chat panel's chrome glass on the CPU.
//
// Where the GPU renderer cannot supply the real backdrop (it is not ready, or a local-backdrop
// scope is active, as in the chat style previews), the chrome painter draws the wallpaper nine
// times as translucent, slightly offset, lens-distorted meshes shaped like the glass's rounded
// rectangle; stacked they read as a soft blur with a refracting rim. It always asks for the live
// glass shape too (the renderer supplies it only when it can) and paints the same decoration on
// top, so the two paths differ only in what lies under the decoration.
//
// A mesh is a centre vertex, an inner ring at 0.64 of the rectangle and an outer ring on its
// edge, at most 99 vertices and 147 triangles. The lens does not depend on time, so the glass is
// still while the scene is. Interface thread only; nothing is kept between frames.
#pragma once

#include "ui/materials.hpp"
#include "ui/toolkit/shapes.hpp"

#include <optional>
#include <vector>

namespace ui::toolkit {
class Painter;
}

namespace ui::glass {

// A texture with its size in texels.
struct Wallpaper {
  toolkit::TextureId texture = 0;
  toolkit::Vec2 size;
};

// The chrome with the dark tint (#2B3239 at 88, fill at 8) and the plain appearance.
void paint_glass_backdrop_blur(toolkit::Painter &painter, toolkit::Rect rect,
                               toolkit::Rect backdrop_area, toolkit::CornerRadius corner_radius,
                               const std::optional<Wallpaper> &wallpaper, double time);
// The older pale look: tint #F2F8FF at 8, fill #F8FCFF at 4.
void paint_legacy_glass_backdrop_blur(toolkit::Painter &painter, toolkit::Rect rect,
                                      toolkit::Rect backdrop_area,
                                      toolkit::CornerRadius corner_radius,
                                      const std::optional<Wallpaper> &wallpaper, double time);
// A styled chat panel surface: the dark tint recoloured by the appearance. Nothing at all when
// the appearance's lens and opacity are both 0 or less.
void paint_chat_panel_with_appearance(toolkit::Painter &painter, toolkit::Rect rect,
                                      toolkit::Rect backdrop_area,
                                      toolkit::CornerRadius corner_radius,
                                      const std::optional<Wallpaper> &wallpaper,
                                      const materials::GlassAppearance &appearance, double time);
// The chrome painter: shadow, the CPU backdrop when live glass is unavailable (the wallpaper's
// nine copies, or a flat fill without one), the live glass shape, then fill and decoration.
void paint_glass_backdrop_blur_with_palette(toolkit::Painter &painter, toolkit::Rect rect,
                                            toolkit::Rect backdrop_area,
                                            toolkit::CornerRadius corner_radius,
                                            const std::optional<Wallpaper> &wallpaper,
                                            toolkit::Color32 glass_tint,
                                            toolkit::Color32 fill_colour, double time,
                                            const materials::GlassAppearance &appearance);

// The nine lens copies of the wallpaper, with spread sigma, lens strength and alpha (0..1).
void paint_configurable_wallpaper(toolkit::Painter &painter, toolkit::Rect rect,
                                  toolkit::Rect backdrop_area, toolkit::CornerRadius corner_radius,
                                  const Wallpaper &wallpaper, double time, float spread,
                                  float lens_strength, float alpha);

// The texture coordinates that cover backdrop_area with the texture cut to its aspect: sides cut
// equally, or 48 % of the excess height at the top and 52 % at the bottom.
toolkit::Rect wallpaper_uv(toolkit::Vec2 texture_size, toolkit::Rect backdrop_area);

// One copy: a mesh on the texture added to the painter; nothing for an empty rectangle. uv is the
// texture rectangle that backdrop_area shows; offset moves what each vertex samples.
void paint_liquid_backdrop_mesh_with_lens(toolkit::Painter &painter, toolkit::Rect rect,
                                          toolkit::TextureId texture, toolkit::Rect backdrop_area,
                                          toolkit::Rect uv, float radius, toolkit::Vec2 offset,
                                          double time, float lens_strength, toolkit::Color32 tint);

// The outline of a rounded rectangle, clockwise on screen from the top-right corner's start: 49
// points (four 12-step arcs) when the radius, clamped to half the shorter side, is above 0.5,
// else the four corners.
std::vector<toolkit::Vec2> rounded_rect_points(toolkit::Rect rect, float radius);

// A vertex's colour: the tint's bytes as unmultiplied red, green and blue at an alpha that grows
// from 0.36 × the tint's alpha deep inside to 1.16 × at the rim of a far-offset copy.
toolkit::Color32 backdrop_vertex_tint(toolkit::Rect rect, toolkit::Color32 tint,
                                      toolkit::Vec2 point, toolkit::Vec2 offset);

// Where a copy offset by `offset` samples the wallpaper for the vertex at point (screen points).
toolkit::Vec2 lens_sample(toolkit::Rect rect, toolkit::Vec2 point, toolkit::Vec2 offset,
                          float lens_strength);

// A plain glass panel: the Panel decoration with no tint and no emphasis; time changes nothing.
void paint_glass_panel(toolkit::Painter &painter, toolkit::Rect rect,
                       toolkit::CornerRadius corner_radius, double time);

} // namespace ui::glass
