/*
 * Sizes, senses and paints the text and icon buttons. The two text button calls differ in their
 * size only: both go through text_button_sized, which allocates the space, paints with
 * paint_text_button_response and reports the element to the probe. The paint functions also serve
 * callers that allocated a rectangle themselves. Hover values live in the context under ids
 * derived from the response, so an id has to stay the same from frame to frame for the animation
 * to run.
 */
#include "ui/buttons.hpp"

#include "common/utf8.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/materials.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"

#include <algorithm>
#include <cmath>

namespace buttons {

using namespace ui::toolkit;

namespace {

constexpr float kCharWidth = 8.7f;
constexpr float kLabelPadding = 42.0f;
const CornerRadius kTextButtonRadius = CornerRadius::same(std::uint8_t{11});

float label_width(std::string_view label) {
  return kCharWidth * static_cast<float>(common::utf8::char_count(label)) + kLabelPadding;
}

std::uint8_t channel(float value) { return Color32::alpha_from_float(value); }

Response text_button_sized(Ui &ui, std::string_view label, bool enabled, std::string_view id_text,
                           Vec2 size) {
  // A disabled button senses hovering only, so it cannot report a click, yet it still takes up its
  // space and is recorded by the probe.
  Response response = ui.allocate_response(size, enabled ? Sense::click_only() : Sense::hover());
  const Id button_id = response.id.with(id_text);
  paint_text_button_response(ui, response.rect, response, label, enabled, button_id);
  ui::probe::record(ui.ctx(), id_text, response.id, response.rect, enabled && ui.enabled(),
                    response.hovered);
  return response;
}

} // namespace

// Four characters give 8.7 * 4 + 42 = 76.8 points; two would give 59.4 and are raised to 74, and
// twenty would give 216 and are cut to 210.
float text_button_width(std::string_view label) {
  return std::clamp(label_width(label), 74.0f, 210.0f);
}

Rect lifted(Rect rect, float scale, float lift) {
  // A 100 x 34 rectangle at scale 1.015 becomes 101.5 x 34.51. The floor of 0.01 keeps a zero or
  // negative scale from collapsing or inverting it.
  const Vec2 half = rect.size() * (0.5f * std::max(scale, 0.01f));
  const Vec2 centre = rect.center() - Vec2{0, lift};
  return {centre - half, centre + half};
}

// ---------------------------------------------------------------------------------------------
// Text buttons

Response text_button(Ui &ui, std::string_view label, bool enabled, std::string_view id_text) {
  return text_button_sized(ui, label, enabled, id_text, {text_button_width(label), 34.0f});
}

Response wide_text_button(Ui &ui, std::string_view label, bool enabled, std::string_view id_text) {
  const float available = ui.available_size().x;
  float width = std::max(label_width(label), 120.0f);
  // Applied after the minimum of 120, so a narrow row wins: with 90 points available the button is
  // 90 wide. An unbounded row has no finite width and leaves the label's own width in force.
  if (std::isfinite(available)) width = std::min(width, std::max(available, 1.0f));
  return text_button_sized(ui, label, enabled, id_text, {width, 36.0f});
}

Response paint_text_button_response(Ui &ui, Rect rect, const Response &response,
                                    std::string_view label, bool enabled, Id button_id) {
  const float t =
      ui.ctx().animate_bool(button_id.with("text-button-hover"), response.hovered && enabled);
  // The clamped copy keeps the fill colours between their two end points, while the geometry and
  // the edge follow t itself.
  const float c = std::clamp(t, 0.0f, 1.0f);
  const Rect painted = lifted(rect, 1.0f + 0.015f * t, 1.8f * t);
  Painter &p = ui.painter();
  ui::materials::paint_button_decoration(p, painted, kTextButtonRadius, enabled, std::nullopt, t);
  Color32 edge = Color32::from_rgba_premultiplied(180, 188, 196, 110);
  Color32 text = Color32::from_rgb(0x5F, 0x5F, 0x5F);
  if (enabled) {
    // Laid over the glass decoration, so it must come after it. The blue runs from (42, 139, 224)
    // at rest to (75, 171, 246) at full hover; a disabled button shows the bare decoration with a
    // grey label.
    p.rect_filled(painted, kTextButtonRadius,
                  Color32::from_rgba_unmultiplied(channel(42 + 33 * c), channel(139 + 32 * c),
                                                  channel(224 + 22 * c), 205));
    edge = Color32::from_rgba_premultiplied(255, 255, 255, channel(85 + 95 * t));
    text = kWhite;
  }
  p.rect_stroke(painted.shrunk(0.5f), kTextButtonRadius, Stroke{1.0f, edge}, StrokeKind::inside);
  p.text(painted.center(), {0.5f, 0.5f}, label, FontId{14.0f, FontFamily::proportional()}, text);
  return response;
}

// ---------------------------------------------------------------------------------------------
// Icon buttons

WidgetVisuals selectable_visuals(const Ui &ui, const Response &response, bool selected) {
  WidgetVisuals v = ui.widget_visuals(response);
  if (selected) {
    v.bg_fill = ui.visuals().selection_bg;
    v.weak_bg_fill = ui.visuals().selection_bg;
    v.fg_stroke = ui.visuals().selection_stroke;
  }
  return v;
}

Response paint_icon_button_response(Ui &ui, Rect rect, const Response &response, AppIcon icon,
                                    std::string_view tooltip, bool selected) {
  Context &ctx = ui.ctx();
  const float side = icon == AppIcon::emoji ? 21.0f : 18.0f;
  Painter &p = ui.painter();
  // Content tagged as a system window takes the toolkit's flat look, with no hover animation and
  // no lift.
  if (ui.has_tag(ui::system_windows::kContentTag)) {
    const WidgetVisuals v = ui.enabled() ? selectable_visuals(ui, response, selected)
                                         : ui.visuals().widgets.noninteractive;
    RectShape background = RectShape::filled(rect, v.corner_radius, v.weak_bg_fill);
    background.stroke = v.bg_stroke;
    p.add(background);
    ui::icons::paint_app_icon(p, Rect::from_center_size(rect.center(), {side, side}), icon,
                              selected ? ui.visuals().text_color() : v.fg_stroke.color);
  } else {
    // The icon and tooltip are part of the id, so a button that switches its icon animates the new
    // one from its own value.
    const Id hover_id =
        response.id.with("icon-button-hover").with(static_cast<std::uint64_t>(icon)).with(tooltip);
    const float t = ctx.animate_bool(hover_id, response.hovered);
    const chat_panel_styles::Surface *surface = chat_panel_styles::button_style(ctx);
    // With a chat panel surface in force the button stays in place on hover; without one it grows
    // and rises slightly.
    const Rect painted = surface ? rect : lifted(rect, 1.0f + 0.006f * t, 0.6f * t);
    chat_panel_styles::paint_button(ui, painted, selected, t);
    Color32 tint = kWhite;
    if (!selected) {
      // The tint covers at most 35% of the way to blue: full hover gives (25, 62, 98), from (16,
      // 22, 31) at rest. A surface's own foreground replaces this tint, but a selected icon stays
      // white.
      const float u = std::clamp(0.35f * t, 0.0f, 1.0f);
      tint = Color32::from_rgb(channel(16 + 26 * u), channel(22 + 117 * u), channel(31 + 193 * u));
      if (surface)
        if (const auto &fg = surface->foreground) tint = chat_panel_styles::opaque(*fg);
    }
    ui::icons::paint_app_icon(
        p, Rect::from_center_size(painted.center() - Vec2{0, 1}, {side, side}), icon, tint);
  }
  // The tooltip is attached to a copy because the caller's response is const.
  Response out = response;
  out.on_hover_text(tooltip);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Colours

Color32 rgba(Color32 colour, float alpha) {
  const std::uint8_t a = Color32::alpha_from_float(alpha);
  return Color32::from_rgba_unmultiplied(colour.r, colour.g, colour.b, a);
}

} // namespace buttons
