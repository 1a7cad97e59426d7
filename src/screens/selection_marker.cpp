/*
 * Computes and paints the selection box of one message row. `message_selection_marker` first
 * places the hit square and takes its response, then feeds the checked, hover and pressed states
 * through timed animations kept in the context under ids made from the message id. The resulting
 * values go to `marker_look`, which holds no state and turns them into sizes, colours and stroke
 * lengths. The painting then goes from back to front: glow, fill, border, check mark.
 */
#include "screens/selection_marker.hpp"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::selection_marker {
namespace {

using ui::toolkit::Color32;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

// The clamp comes first because converting a float outside the byte range is undefined. The cast
// drops the fraction: 139.9 gives 139.
std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }
float mix(float from, float to, float t) { return from + (to - from) * t; }

} // namespace

MarkerLook marker_look(float appear, float o, float h, float p) {
  MarkerLook look;
  const float a = std::clamp(appear, 0.0f, 1.0f);
  // Fast at first, slow at the end: an `appear` of 0.5 already gives 0.875, which leaves a shift
  // of 2.5 points.
  const float m = 1.0f - (1.0f - a) * (1.0f - a) * (1.0f - a);
  look.eased = m;
  look.x_shift = (1.0f - m) * 20.0f;
  // Zero at both ends and 1 at `o` = 0.5, which makes the pop: fully shown and without hover or
  // press, the side goes from 20 to 22.2 and back to 20.
  const float u = 4.0f * o * (1.0f - o);
  look.side = (20.0f + 1.8f * h + 2.2f * u - 1.4f * p) * m;
  if (o > 0.01f) {
    look.glow_alpha = std::clamp(82.0f * o * m, 0.0f, 255.0f);
    look.glow_grow = 2.0f + u;
    look.glow_radius = byte(8.0f + u);
  }
  look.fill_radius = byte(6.0f + 1.5f * o);
  const float t = std::clamp(o, 0.0f, 1.0f);
  const float d = std::clamp(0.55f * h, 0.0f, 1.0f);
  const float a0 = std::floor(std::clamp((184.0f + 40.0f * h) * m, 0.0f, 255.0f));
  // Each channel runs from the unchecked to the checked colour by `t`. Halfway, fully shown and
  // not hovered, red is 145 and alpha 219, the cut value of 219.5.
  look.fill = Color32::from_rgba_premultiplied(
      byte(mix(248.0f, 42.0f + 19.0f * d, t)), byte(mix(252.0f, 139.0f + 19.0f * d, t)),
      byte(mix(255.0f, 224.0f + 14.0f * d, t)), byte(mix(a0, 255.0f, t)));
  const float s = std::floor(std::clamp(210.0f * m, 0.0f, 255.0f));
  const float w = std::floor(std::clamp(232.0f * m, 0.0f, 255.0f));
  look.border = Color32::from_rgba_premultiplied(byte(mix(78.0f, w, t)), byte(mix(139.0f, w, t)),
                                                 byte(mix(184.0f, w, t)), byte(mix(s, w, t)));
  look.border_width = 1.35f + 0.35f * h;
  // The check mark waits until `o` has passed 0.16, then the short stroke takes the first 42 % of
  // the rest and the long one what remains. At `o` = 0.58, `x` is 0.5: the short stroke is
  // complete and the long one about 14 % drawn.
  const float x = (o - 0.16f) / 0.84f;
  if (x > 0.01f) {
    look.check_first = std::min(1.0f, x / 0.42f);
    look.check_second = std::clamp((x - 0.42f) / 0.58f, 0.0f, 1.0f);
    look.check_alpha = std::clamp(255.0f * m * o, 0.0f, 255.0f);
  }
  return look;
}

ui::toolkit::Response message_selection_marker(ui::toolkit::Ui &ui, Rect row, Rect bubble,
                                               int64_t message_id, bool selected, float appear) {
  ui::toolkit::Context &ctx = ui.ctx();
  const auto key = [&](std::string_view text) {
    return ui::toolkit::Id::from_text(text).with(static_cast<std::uint64_t>(message_id));
  };
  // The easing of `marker_look` is repeated because the hit square must be placed before hover and
  // press are known. Change both together, or the marker's place and its look drift apart.
  const float a = std::clamp(appear, 0.0f, 1.0f);
  const float m = 1.0f - (1.0f - a) * (1.0f - a) * (1.0f - a);
  const Vec2 c{row.max.x - 25.0f + (1.0f - m) * 20.0f, bubble.center().y};
  const Rect hit = Rect::from_center_size(c, {30.0f, 30.0f});
  const ui::toolkit::Response response =
      ui.interact(hit, key("message-selection-marker"), ui::toolkit::Sense::click_only());
  const float o =
      ctx.animate_bool_with_time(key("message-selection-marker-checked"), selected, 0.18f);
  const float h =
      ctx.animate_bool_with_time(key("message-selection-marker-hover"), response.hovered, 0.12f);
  const float p = ctx.animate_bool_with_time(key("message-selection-marker-pressed"),
                                             response.is_pointer_button_down_on, 0.08f);
  const MarkerLook look = marker_look(appear, o, h, p);
  // Tested only after the interaction and the animations, so these keep running for a marker too
  // faint to paint.
  if (look.eased <= 0.01f) return response;
  auto &painter = ui.painter();
  const float half = std::max(look.side, 1.0f) / 2.0f;
  const Rect square = Rect::from_center_size(c, {2.0f * half, 2.0f * half});
  if (look.glow_alpha > 0.0f)
    painter.rect_stroke(
        square.expanded(look.glow_grow), ui::toolkit::CornerRadius::same(look.glow_radius),
        ui::toolkit::Stroke{1.2f,
                            Color32::from_rgba_unmultiplied(151, 193, 241, byte(look.glow_alpha))});
  painter.rect_filled(square, ui::toolkit::CornerRadius::same(look.fill_radius), look.fill);
  painter.rect_stroke(square.shrunk(0.5f), ui::toolkit::CornerRadius::same(look.fill_radius),
                      ui::toolkit::Stroke{look.border_width, look.border});
  // The points are fixed distances from the centre and do not scale with the square. Both strokes
  // share the elbow `a1`, so the long one continues where the short one ends.
  if (look.check_first > 0.0f) {
    const Color32 ink = Color32::from_white_alpha(byte(look.check_alpha));
    const Vec2 a0 = c + Vec2{-5.0f, -0.2f}, a1 = c + Vec2{-1.4f, 3.5f}, a2 = c + Vec2{5.7f, -4.3f};
    painter.line_segment(a0, a0 + (a1 - a0) * look.check_first, ui::toolkit::Stroke{2.2f, ink});
    if (look.check_second > 0.0f)
      painter.line_segment(a1, a1 + (a2 - a1) * look.check_second, ui::toolkit::Stroke{2.2f, ink});
  }
  if (response.hovered) ctx.set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
  return response;
}

} // namespace screens::selection_marker
