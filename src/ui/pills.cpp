/*
 * Each button follows one sequence: reserve a fixed-size, click-only area, paint inside the
 * rectangle that came back, and return the response so the caller can read the click. The pill
 * takes its look from the response and the selected flag, while the two swatches paint the same in
 * every state. Nothing is shared between calls except the constant corner radius.
 */
#include "ui/pills.hpp"

#include "common/utf8.hpp"
#include "ui/buttons.hpp"
#include "ui/theme_painting.hpp"

#include <algorithm>

namespace pills {

using namespace ui::toolkit;

namespace {
FontId proportional(float size) { return FontId{size, FontFamily::proportional()}; }
const CornerRadius kSwatchRadius = CornerRadius::same(std::uint8_t{7});
} // namespace

// Counts characters, not bytes, so Cyrillic text is not widened twice. Six characters give 69,
// raised to 72; seven give 76.5.
float pill_width(std::string_view text) {
  return std::max(72.0f, 24.0f + 7.5f * static_cast<float>(common::utf8::char_count(text)));
}

Response pill(Ui &ui, std::string_view text, bool selected) {
  return pill_with_width(ui, text, selected, pill_width(text));
}

Response pill_with_width(Ui &ui, std::string_view text, bool selected, float width) {
  Response response = ui.allocate_response({width, 28.0f}, Sense::click_only());
  // Needs the response, so the area must be allocated first.
  const WidgetVisuals v = buttons::selectable_visuals(ui, response, selected);
  Painter &p = ui.painter();
  RectShape background = RectShape::filled(response.rect, v.corner_radius, v.weak_bg_fill);
  background.stroke = v.bg_stroke;
  p.add(background);
  p.text(response.rect.center(), {0.5f, 0.5f}, text, proportional(12.5f),
         selected ? ui.visuals().text_color() : v.fg_stroke.color);
  return response;
}

Response preset_button(Ui &ui, std::string_view caption, Color32 colour) {
  Response response = ui.allocate_response({70.0f, 28.0f}, Sense::click_only());
  const Rect r = response.rect;
  const float cy = r.center().y;
  Painter &p = ui.painter();
  p.rect_filled(r, kSwatchRadius, kWhite);
  // The swatch spans 7 to 21 points from the left edge; the caption starts at 28.
  p.circle_filled({r.min.x + 14, cy}, 7.0f, colour);
  if (!caption.empty())
    p.text({r.min.x + 28, cy}, {0.0f, 0.5f}, caption, proportional(12.0f),
           Color32::from_rgb(0x10, 0x16, 0x1F));
  return response;
}

Response gradient_preset_button(Ui &ui, std::string_view caption, Color32 first, Color32 second) {
  Response response = ui.allocate_response({82.0f, 28.0f}, Sense::click_only());
  const Rect r = response.rect;
  Painter &p = ui.painter();
  paint_linear_gradient_rect(p, r, first, second);
  // Drawn after the gradient, which would otherwise cover the border.
  p.rect_stroke(r, kSwatchRadius,
                Stroke{1.0f, Color32::from_rgba_premultiplied(150, 150, 150, 150)},
                StrokeKind::inside);
  if (!caption.empty()) p.text(r.center(), {0.5f, 0.5f}, caption, proportional(12.0f), kWhite);
  return response;
}

} // namespace pills
