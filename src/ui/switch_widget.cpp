/*
 * Allocates the click area, flips the caller's value, then paints from two animations, one for
 * on/off and one for hover. The value flips before the animations are read, so the knob starts
 * moving in the same pass as the click. Track and border colours are blended by lerp and then
 * dimmed by fade, which gives a disabled switch its paler look.
 */
#include "ui/switch_widget.hpp"

#include <algorithm>

namespace ui::switch_widget {

using namespace toolkit;

namespace {

std::uint8_t channel(std::uint8_t a, std::uint8_t b, float t) {
  return Color32::alpha_from_float(static_cast<float>(b) * t + static_cast<float>(a) * (1.0f - t));
}

} // namespace

Color32 lerp(Color32 a, Color32 b, float t) {
  // std::clamp lets NaN through, because its comparisons are false, so NaN becomes 0 first and
  // gives a.
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  return Color32::from_rgba_unmultiplied(channel(a.r, b.r, t), channel(a.g, b.g, t),
                                         channel(a.b, b.b, t), channel(a.a, b.a, t));
}

Color32 lerp_stored(Color32 a, Color32 b, float t) {
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  return {channel(a.r, b.r, t), channel(a.g, b.g, t), channel(a.b, b.b, t), channel(a.a, b.a, t)};
}

Color32 fade(Color32 c, float k) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b,
                                         Color32::alpha_from_float(static_cast<float>(c.a) * k));
}

Response switch_with_inherited_hover(Ui &ui, bool &value, const SwitchPalette &palette,
                                     bool inherited_hover) {
  Context &ctx = ui.ctx();
  const bool enabled = ui.enabled();
  const float k = enabled ? 1.0f : 0.48f;
  Response response = ui.allocate_response(kSize, Sense::click_only());
  if (enabled && response.clicked) {
    value = !value;
    response.mark_changed();
    response.request_focus();
  }
  const float t = ctx.animate_bool(response.id.with("active"), value);
  // Focus counts as hover, so keyboard use gets the same look; a disabled switch animates back to
  // rest.
  const float h =
      ctx.animate_bool(response.id.with("hover"),
                       enabled && (inherited_hover || response.hovered || response.has_focus));

  const Rect track = response.rect.translated({0, -1.5f * h}).shrunk(1.0f);
  const CornerRadius radius = CornerRadius::same(std::uint8_t{13});
  Painter &p = ui.painter();
  p.rect_filled(track, radius, fade(lerp(palette.off_track, palette.on_track, t), k));
  p.rect_stroke(track, radius,
                Stroke{1.0f + 0.45f * h, fade(lerp(palette.border, palette.border_hover, h), k)});
  // The knob centre runs between points 12 in from each end: on a 46 wide track it travels 22
  // points, and t = 0.5 puts it in the middle.
  const Vec2 knob{(1.0f - t) * (track.min.x + 12) + t * (track.max.x - 12), track.center().y};
  const float r = 9.5f + 0.35f * h;
  p.circle_filled(knob + Vec2{0, 1}, r + 0.7f,
                  Color32::from_black_alpha(Color32::alpha_from_float(28.0f * k)));
  p.circle_filled(knob, r, fade(palette.knob, k));
  if (response.hovered)
    ctx.set_cursor_icon(enabled ? CursorIcon::pointing_hand : CursorIcon::not_allowed);
  return response;
}

} // namespace ui::switch_widget
