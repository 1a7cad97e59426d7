/*
 * Draws two concentric circles, a one-point outline and then a filled disc, straight into the
 * caller's painter.
 */
#include "ui/particles.hpp"

#include "ui/toolkit/context.hpp"

#include <cmath>

namespace ui::particles {

namespace {
constexpr std::uint8_t kRingAlpha = 64;
constexpr std::uint8_t kDotAlpha = 210;
} // namespace

void paint_online_glow(toolkit::Painter &painter, toolkit::Color32 colour, float center_x,
                       float center_y, float radius, float phase) {
  using toolkit::Color32;
  // The given colour's own alpha is dropped. With radius 5 and phase π/2 the ring's radius is 9.
  const toolkit::Vec2 center{center_x, center_y};
  painter.circle_stroke(
      center, radius + 3.0f + std::sin(phase),
      {1.0f, Color32::from_rgba_unmultiplied(colour.r, colour.g, colour.b, kRingAlpha)});
  painter.circle_filled(center, radius,
                        Color32::from_rgba_unmultiplied(colour.r, colour.g, colour.b, kDotAlpha));
}

} // namespace ui::particles
