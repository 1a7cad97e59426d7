/*
 * Shows the edit inside a filled rounded frame and strokes the border afterwards, because the
 * stroke's colour and width follow the hover and focus state that the two responses give only once
 * the edit is shown.
 */
#include "ui/input_frame.hpp"

#include "ui/toolkit/containers.hpp"

namespace screens::input_frame {

using namespace ui::toolkit;

namespace {
constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr float kBorderSeconds = 0.14f;
} // namespace

Response unified_text_edit(Ui &ui, TextEdit &edit) {
  const bool dark = ui.visuals().dark_mode;
  const CornerRadius radius = CornerRadius::same(std::uint8_t{9});
  Frame frame;
  frame.inner_margin = Margin::symmetric(kMarginX, kMarginY);
  frame.corner_radius = radius;
  frame.fill = dark ? Color32::from_rgba_premultiplied(28, 38, 49, 220)
                    : Color32::from_rgba_premultiplied(255, 255, 255, 226);
  Response field;
  const Response outer =
      frame.show(ui, [&](Ui &inner) { field = edit.frame(false).show(inner).response; }).response;

  const bool active = outer.hovered || field.hovered || field.has_focus;
  const float t =
      ui.ctx().animate_bool_with_time(field.id.with("unified-blue-border"), active, kBorderSeconds);
  const float base = dark ? 76.0f : 62.0f;
  // Focus aims for a stronger border than hover: in dark mode the alpha runs from 76 to 174 when
  // hovered and to 214 when focused, so a focused field at t = 0.5 gets 145.
  const float top = field.has_focus ? 214.0f : 174.0f;
  const std::uint8_t alpha = Color32::alpha_from_float(base + (top - base) * t);
  ui.painter().rect_stroke(outer.rect.shrunk(0.5f), radius,
                           Stroke{0.7f + 0.9f * t, Color32::from_rgba_unmultiplied(
                                                       kAccent.r, kAccent.g, kAccent.b, alpha)},
                           StrokeKind::inside);
  return field;
}

} // namespace screens::input_frame
