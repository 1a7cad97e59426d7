/*
 * Lays out one menu row, animates it and paints it in a single immediate-mode pass, so nothing
 * outlives the call except the toolkit's animation values. The row is allocated first, because its
 * response supplies the id that keys those values and the hover that drives them. The resulting
 * strength then sets the highlight's alpha and pulls the icon, label and chevron towards the
 * accent. The switch row is built on the plain row, with the switch laid over its right end.
 */
#include "ui/menu_rows.hpp"

#include "common/utf8.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/materials.hpp"
#include "ui/switch_widget.hpp"

#include <algorithm>
#include <cmath>

namespace menu_rows {

using namespace ui::toolkit;
using screens::chat_rows::trim_for_row;
namespace sw = ui::switch_widget;

namespace {

constexpr float kRowHeight = 42.0f;
// A row in a region without a finite width (a measuring pass) takes this.
constexpr float kFallbackWidth = 240.0f;
const CornerRadius kRadius = CornerRadius::same(std::uint8_t{11});

// Colours at the two ends of a row's fade: icon, label and chevron hold the resting values and
// accent is what they move towards. highlight is a base colour whose alpha is worked out while
// painting.
struct Look {
  Color32 accent;
  Color32 icon;
  Color32 label;
  Color32 chevron;
  Color32 highlight;
};

// danger changes accent and highlight alone; the resting icon, label and chevron colours are the
// same for both kinds of row.
Look look(const Ui &ui, bool in_menu, bool danger) {
  if (in_menu) {
    const bool dark = ui.visuals().dark_mode;
    const Color32 accent =
        danger ? (dark ? Color32::from_rgb(0xFF, 0x97, 0x9B) : Color32::from_rgb(0xC2, 0x22, 0x22))
               : (dark ? Color32::from_rgb(0x97, 0xC1, 0xF1) : Color32::from_rgb(0x2A, 0x8B, 0xE0));
    return {accent, ui.visuals().weak_text(), ui.visuals().text_color(), ui.visuals().weak_text(),
            danger ? Color32::from_rgb(0xE8, 0x49, 0x49) : Color32::from_rgb(0x2A, 0x8B, 0xE0)};
  }
  return {danger ? Color32::from_rgb(0xC2, 0x22, 0x22) : Color32::from_rgb(0x2A, 0x8B, 0xE0),
          Color32::from_rgb(0x84, 0x91, 0x9E), Color32::from_rgb(0x10, 0x16, 0x1F),
          Color32::from_rgb(0x6C, 0x77, 0x84),
          danger ? Color32::from_rgb(0xFF, 0xDA, 0xDA) : Color32::from_rgb(0xCE, 0xE7, 0xFF)};
}

// The glass highlight's tint: the base premultiplied by an alpha that grows with h, or for a
// selected row between its premultiplications by 90 and 206.
Color32 glass_tint(Color32 base, float h, bool selected) {
  const auto channel = [&](std::uint8_t c) -> std::uint8_t {
    if (!selected) return Color32::premultiply(c, Color32::alpha_from_float(190.0f * h));
    const float p90 = Color32::premultiply(c, 90);
    const float p206 = Color32::premultiply(c, 206);
    return Color32::alpha_from_float(p90 + (p206 - p90) * std::min(h, 1.0f));
  };
  return {channel(base.r), channel(base.g), channel(base.b), 255};
}

void paint_highlight(Painter &p, Rect row, const Look &colours, float h, bool in_menu, bool danger,
                     bool selected) {
  const Rect band{{row.min.x, row.min.y + 2}, {row.max.x, row.max.y - 2}};
  const Color32 base = colours.highlight;
  if (in_menu) {
    const std::uint8_t a = Color32::alpha_from_float((danger ? 42.0f : 52.0f) * h);
    p.rect_filled(band, kRadius, Color32::from_rgba_unmultiplied(base.r, base.g, base.b, a));
    return;
  }
  const Color32 tint = glass_tint(base, h, selected);
  // The decoration goes first because the translucent fill and the rim are drawn over it. It gets
  // no tint; the row's colour comes from the fill, whose alpha runs from 118 near h = 0 to 184 at
  // h = 1.
  ui::materials::paint_glass_material_decoration(
      p, band, kRadius, ui::materials::GlassLayer::Control, std::nullopt, h);
  p.rect_filled(band, kRadius,
                Color32::from_rgba_unmultiplied(tint.r, tint.g, tint.b,
                                                Color32::alpha_from_float(118.0f + 66.0f * h)));
  p.rect_stroke(Rect{{row.min.x + 0.5f, row.min.y + 2.5f}, {row.max.x - 0.5f, row.max.y - 2.5f}},
                kRadius,
                Stroke{1.0f, Color32::from_white_alpha(Color32::alpha_from_float(135.0f * h))},
                StrokeKind::inside);
}

} // namespace

Response menu_action_ex(Ui &ui, AppIcon icon, std::string_view label, bool selected, bool danger,
                        bool submenu) {
  Context &ctx = ui.ctx();
  const float available = ui.available_size().x;
  const Response response = ui.allocate_response(
      {std::isfinite(available) ? available : kFallbackWidth, kRowHeight}, Sense::click_only());
  // Hover and selection have separate animation ids, so each fades on its own. The stronger one
  // sets the highlight: a selected row stays lit when the pointer leaves.
  const float v = ctx.animate_bool(response.id.with("menu-action-hover"), response.hovered);
  const float w = ctx.animate_bool(response.id.with("menu-action-selected"), selected);
  const float h = std::max(v, w);
  const float k = std::clamp(h, 0.0f, 1.0f);

  const Rect allocated = response.rect;
  // Hover alone moves the row; a selected one stays in place. Drawing uses the lifted rectangle,
  // while the allocated one stays the layout slot.
  const Rect row = buttons::lifted(allocated, 1.0f + 0.014f * v, 2.4f * v);
  const float cy = row.center().y;

  const bool in_menu = ui.is_menu();
  const Look colours = look(ui, in_menu, danger);
  Painter &p = ui.painter();
  if (h > 0.0f) paint_highlight(p, row, colours, h, in_menu, danger, selected);

  ui::icons::paint_app_icon(p, Rect::from_center_size({row.min.x + 30, cy}, {24, 24}), icon,
                            sw::lerp_stored(colours.icon, colours.accent, k));
  const Color32 label_colour =
      danger ? colours.accent : sw::lerp_stored(colours.label, colours.accent, 0.35f * h);
  const float reserved = submenu ? 92.0f : 76.0f;
  // Width budget at 7.6 points per character: a 240-point row at rest without a submenu gives 240
  // - 76 = 164, so 21 characters. Narrow rows are held at 48 points, which would give 6, and the
  // outer maximum raises that to 8.
  const auto limit = static_cast<std::size_t>(
      std::max(8.0f, std::floor(std::max(48.0f, row.width() - reserved) / 7.6f)));
  p.text({row.min.x + 64, cy}, {0.0f, 0.5f}, trim_for_row(label, limit),
         FontId{15.5f, FontFamily::proportional()}, label_colour);

  if (submenu) {
    const Stroke chevron{1.6f, sw::lerp_stored(colours.chevron, colours.accent, k)};
    p.line_segment({row.max.x - 18, cy - 5}, {row.max.x - 12, cy}, chevron);
    p.line_segment({row.max.x - 12, cy}, {row.max.x - 18, cy + 5}, chevron);
  }
  Response out = response;
  // The full label is offered as a tooltip just when it has more characters than the limit passed
  // to the trimming.
  if (common::utf8::char_count(label) > limit) out.on_hover_text(label);
  return out;
}

Response menu_toggle_action_with_icon(Ui &ui, AppIcon icon, std::string_view label, bool value) {
  const Response row = menu_action_ex(ui, icon, label, value, false, false);
  sw::SwitchPalette palette{
      Color32::from_rgb(0xB7, 0xC3, 0xCF), Color32::from_rgb(0x2A, 0x8B, 0xE0), kWhite,
      Color32::from_rgba_premultiplied(150, 150, 150, 150), Color32::from_rgb(0x70, 0xC6, 0xFF)};
  if (ui.visuals().dark_mode && ui.is_menu()) {
    palette.off_track = Color32::from_rgb(0x3D, 0x4D, 0x61);
    palette.border = ui.visuals().widgets.inactive.bg_stroke.color;
    palette.border_hover = Color32::from_rgb(0x97, 0xC1, 0xF1);
  }
  // Measured from the allocated rectangle, so the switch does not move when the row lifts.
  const Rect area = Rect::from_center_size({row.rect.max.x - 34, row.rect.center().y}, sw::kSize);
  Ui child = ui.child_ui(area, ui.layout());
  bool shown = value; // only displayed: the caller flips its own setting on the click
  const Response toggle = sw::switch_with_inherited_hover(child, shown, palette, row.hovered);
  return row.united(toggle);
}

} // namespace menu_rows
