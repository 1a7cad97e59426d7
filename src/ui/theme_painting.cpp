/*
 * Builds gradients, rings and name text out of the painter's basic shapes. The app background and
 * the two-colour rectangle both go through one four-corner mesh helper, which applies the
 * painter's opacity itself. Names go through `paint_gradient_text`, which picks the effect,
 * gradient or plain path and shields the result from recolouring; the preview card uses it for its
 * name, too. Shapes are added back to front, so the order of the calls decides what covers what.
 */
#include "ui/theme_painting.hpp"

#include "ui/color_picker.hpp"
#include "ui/system_windows.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

using ui::toolkit::Color32;
using ui::toolkit::Vec2;

// Clamps first, because converting an out-of-range float to a byte is undefined, then drops the
// fraction.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// This and the next corner stay fixed; only the other diagonal changes with time.
constexpr Color32 kTopRight = Color32::from_rgb(0xF3, 0xF8, 0xFC);
constexpr Color32 kBottomLeft = Color32::from_rgb(0xCD, 0xE0, 0xF1);
constexpr float kBackgroundRate = 0.18f; // radians of the drift per second

constexpr int kRingSegments = 36;

// From the accent blue to amber over the first half of the ring, then on to a pale blue.
Color32 ring_colour(int segment) {
  // The halves meet without a step: at segment 18 the second formula starts from (218, 135, 11),
  // which is where the first one arrives at h = 1. Change an end value in one and the other must
  // follow.
  const float u = static_cast<float>(segment) / kRingSegments;
  if (u < 0.5f) {
    const float h = std::min(2.0f * u, 1.0f);
    return Color32::from_rgb(channel(42 + 176 * h), channel(139 - 4 * h), channel(224 - 213 * h));
  }
  const float h = std::clamp(2.0f * (u - 0.5f), 0.0f, 1.0f);
  return Color32::from_rgb(channel(218 - 67 * h), channel(135 + 58 * h), channel(11 + 230 * h));
}

// Corners in the order top-left, top-right, bottom-right, bottom-left; triangles (0, 1, 2) and
// (0, 2, 3). add_mesh leaves the painter's opacity to us.
void add_corner_mesh(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                     const std::array<Color32, 4> &corners) {
  // Leaves before `add_mesh`, so an invisible painter receives no shape.
  if (!painter.is_visible()) return;
  const float opacity = painter.opacity();
  const std::array<Vec2, 4> positions = {
      {rect.min, {rect.max.x, rect.min.y}, rect.max, {rect.min.x, rect.max.y}}};
  ui::toolkit::MeshShape &mesh = painter.add_mesh();
  for (std::size_t i = 0; i < 4; ++i)
    mesh.vertices.push_back(
        {positions[i], {}, opacity < 1.0f ? corners[i].gamma_multiply(opacity) : corners[i]});
  // These indices count from 0, so they fit only a mesh that held no vertices before the loop
  // above.
  mesh.indices.insert(mesh.indices.end(), {0, 1, 2, 0, 2, 3});
}

} // namespace

void paint_app_background(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, double time) {
  // The sine is taken in double and narrowed afterwards, so the drift stays smooth when `time` is
  // large. It maps -1..1 to 0..1; time 0 gives c = 0.5.
  const float c =
      std::clamp(0.5f + 0.5f * static_cast<float>(std::sin(kBackgroundRate * time)), 0.0f, 1.0f);
  // The two moving corners swap roles: at c = 0 this one is pale blue (224, 240, 252) and the
  // opposite one apricot (252, 241, 226), at c = 1 it is the reverse. At c = 0.5 this corner is
  // (239, 238, 233).
  const Color32 top_left =
      Color32::from_rgb(channel(224 + 31 * c), channel(240 - 3 * c), channel(252 - 38 * c));
  const Color32 bottom_right =
      Color32::from_rgb(channel(252 - 36 * c), channel(241 - 8 * c), channel(226 + 24 * c));
  add_corner_mesh(ui.painter(), rect, {top_left, kTopRight, bottom_right, kBottomLeft});
}

void paint_avatar_glass_ring(ui::toolkit::Painter &painter, float center_x, float center_y,
                             float radius) {
  const Vec2 centre{center_x, center_y};
  painter.circle_filled(centre + Vec2{0.0f, 2.0f}, radius + 3.6f, Color32::from_black_alpha(24));
  painter.circle_filled(centre, radius + 3.0f,
                        Color32::from_rgba_unmultiplied(0xFA, 0xFC, 0xFF, 72));
  // With a 1.6-point line the ring covers about radius + 1.2 to radius + 2.8, so it lies on the
  // glass disc and clear of an avatar of `radius` painted later.
  const float ring = radius + 2.0f;
  // Angle 0 is at the right and y grows downwards, so segments run clockwise in steps of 10
  // degrees, reaching amber at the left. `point(36)` falls on `point(0)` again, which closes the
  // ring.
  const auto point = [&](int i) {
    const double angle = 2.0 * std::numbers::pi * i / kRingSegments;
    return centre + Vec2{ring * static_cast<float>(std::cos(angle)),
                         ring * static_cast<float>(std::sin(angle))};
  };
  for (int i = 0; i < kRingSegments; ++i)
    painter.line_segment(point(i), point(i + 1), {1.6f, ring_colour(i)});
  painter.circle_stroke(centre, radius + 3.0f, {1.0f, Color32::from_white_alpha(170)});
}

void paint_gradient_text(ui::toolkit::Painter &painter, std::string_view text,
                         const ui::toolkit::FontId &font,
                         const name_effect_ui::UsernamePaint &paint, float x, float y) {
  // Must stay a named local: it protects the shapes added while it lives, so it has to outlast
  // every branch below, early returns included.
  const auto keep_colours = ui::system_windows::preserve_colors(painter);
  if (paint.effect.active()) {
    name_effect_ui::paint_name_impl(painter, text, font, paint, name_effect_ui::Shadow::none(), x,
                                    y);
    return;
  }
  // Reached only without an active effect, which takes precedence over the gradient. A name of one
  // cluster shows the start colour alone; with two, they get exactly the start and the end.
  if (paint.end) {
    const auto end = *paint.end;
    ui::theme::paint_text_by_cluster(
        painter, text, font,
        [&paint, end](std::size_t i, std::size_t n) {
          return ui::theme::gradient_step(paint.start, end, i, n);
        },
        x, y);
    return;
  }
  if (text.empty()) return;
  auto galley = painter.ctx().fonts().layout_text(text, font, paint.start);
  painter.galley({x, y}, std::move(galley), paint.start);
}

void paint_linear_gradient_rect(ui::toolkit::Painter &painter, ui::toolkit::Rect rect, Color32 left,
                                Color32 right) {
  // In the mesh's corner order, top-left and bottom-left take `left`, the other two `right`.
  add_corner_mesh(painter, rect, {left, right, right, left});
}

void username_color_preview(ui::toolkit::Ui &ui, std::string_view name,
                            const name_effect_ui::UsernamePaint &paint) {
  using ui::toolkit::Rect;
  // Shrinking by a point on each side leaves a card 40 points tall and keeps its outline inside
  // the allocated space.
  const Rect card = ui.allocate_space({ui.available_size().x, 42.0f}).shrunk(1.0f);
  ui::toolkit::Painter &painter = ui.painter();
  painter.rect_filled(card, ui::toolkit::CornerRadius::same(9.0f),
                      Color32::from_rgba_unmultiplied(255, 255, 255, 228));
  const auto strip_colour = [](Color32 c) {
    return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, 210);
  };
  // Without an end colour both sides get the start colour, so the strip is flat.
  paint_linear_gradient_rect(painter, Rect{{card.min.x, card.max.y - 4.0f}, card.max},
                             strip_colour(paint.start),
                             strip_colour(paint.end.value_or(paint.start)));
  painter.rect_stroke(card, ui::toolkit::CornerRadius::same(9.0f),
                      {1.0f, Color32::from_rgba_unmultiplied(190, 200, 212, 70)});
  // Only ASCII white space is trimmed here. For "  Ann " the first kept index is 2 and the last 4,
  // giving a length of 3; an empty or blank name finds no first index and takes the placeholder.
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = name.find_first_not_of(space);
  const std::string_view shown = first == std::string_view::npos
                                     ? std::string_view("@username")
                                     : name.substr(first, name.find_last_not_of(space) - first + 1);
  paint_gradient_text(painter, shown, {14.0f, ui::toolkit::FontFamily::proportional()}, paint,
                      card.min.x + 13.0f, card.min.y + 11.0f);
}

void username_color_chip(ui::toolkit::Ui &ui, std::string_view caption, Color32 &colour) {
  const ui::toolkit::FontId font{12.0f, ui::toolkit::FontFamily::proportional()};
  const auto text = [&font](ui::toolkit::Ui &row, std::string_view t, Color32 ink) {
    auto galley = row.ctx().fonts().layout_text(t, font, ink);
    // As tall as the swatch, the text centred on it.
    const Vec2 size = galley->size();
    const ui::toolkit::Rect at =
        row.allocate_space({size.x, std::max(size.y, ui::color_picker::kSwatchSize.y)});
    row.painter().galley({at.min.x, at.center().y - size.y / 2.0f}, std::move(galley), ink);
  };
  ui.horizontal([&](ui::toolkit::Ui &row) {
    text(row, caption, Color32::from_rgb(108, 119, 132));
    (void)ui::color_picker::color_picker_button(row, colour);
    // Formatted after the picker button has run, so a colour it writes during that call already
    // shows in this pass.
    text(row, name_effect_ui::username_color_value(colour, std::nullopt),
         Color32::from_rgb(16, 22, 31));
  });
}
