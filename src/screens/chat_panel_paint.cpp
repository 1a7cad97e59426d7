/*
 * Builds one glass style per theme and paints it for the chat panel. The night style starts as a
 * copy of the day style and overrides parts of it, and both are built once and shared as
 * constants. The caller picks one with for_theme, makes a copy bound to its backdrop with adapted,
 * and then paints through that copy.
 */
#include "screens/chat_panel_paint.hpp"

#include "ui/toolkit/context.hpp"

#include <algorithm>

namespace screens::chat_panel_paint {
namespace {

using ui::toolkit::Color32;


// Also the base of dark_style, so a field set here reaches the night theme unless it is reset
// there. The voice outline is one that carries over.
ChatPanelStyle light_style() {
  ChatPanelStyle style;
  // The light glass is pale: its text is dark.
  for (Surface *s : {&style.header, &style.panel, &style.button})
    s->text_color = Color32::from_rgb(16, 22, 31);
  style.text_color = Color32::from_rgb(16, 22, 31);
  style.header.appearance.readability = 1.0f;
  style.panel.appearance.readability = 1.0f;
  style.button.appearance.readability = 1.0f;
  style.voice.fill_color = Color32::from_rgba_unmultiplied(38, 120, 84, 214);
  style.voice.outline = {1.0f, Color32::from_rgba_unmultiplied(120, 230, 170, 150)};
  return style;
}

ChatPanelStyle dark_style() {
  ChatPanelStyle style = light_style();
  const Color32 night = Color32::from_rgb(18, 24, 32);
  // Drops the dark text inherited from light_style. The loop below does the same for each surface.
  style.text_color.reset();
  for (Surface *s : {&style.header, &style.panel, &style.button}) {
    s->text_color.reset();
    s->appearance.readability = -1.0f;
    s->appearance.tint = night;
    s->appearance.opacity = 1.15f;
  }
  style.header.veil = night_veil;
  style.panel.veil = night_veil;
  style.voice.fill_color = Color32::from_rgba_unmultiplied(24, 86, 60, 224);
  return style;
}

} // namespace

Surface Surface::adapted(ui::toolkit::Rect clip, ui::toolkit::Rect area,
                         std::optional<ui::glass::Wallpaper> backdrop_texture) const {
  // Works on a copy because the styles from for_theme are shared and constant.
  Surface out = *this;
  out.backdrop = backdrop_texture;
  out.backdrop_area = area.intersected(clip);
  return out;
}

void Surface::paint(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                    ui::toolkit::CornerRadius radius, bool emphasised, double now) const {
  // The order matters: the veil darkens the glass, and the glow comes last so that the veil does
  // not dim it.
  ui::glass::paint_chat_panel_with_appearance(painter, rect, backdrop_area, radius, backdrop,
                                              appearance, now);
  if (veil) painter.rect_filled(rect, radius, *veil);
  if (emphasised) ui::materials::paint_edge_glow_bands(painter, rect, radius, 0.6f);
}

void Surface::paint_button(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                           ui::toolkit::CornerRadius radius) const {
  ui::materials::paint_button_material_with_appearance(painter, rect, radius, false, appearance,
                                                       0.0f);
}

void Surface::paint_input(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                          ui::toolkit::CornerRadius radius, float glow) const {
  // Equal premultiplied channels give translucent white. Glow 0 gives 30, 0.5 gives 47 and 1 gives
  // 64; values outside 0..1 are clamped first.
  const auto fill = static_cast<std::uint8_t>(
      std::clamp(30.0f + 34.0f * std::clamp(glow, 0.0f, 1.0f), 0.0f, 255.0f));
  painter.rect_filled(rect, radius, Color32::from_rgba_premultiplied(fill, fill, fill, fill));
}

void ButtonSurfaceOf::paint_button(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                                   ui::toolkit::CornerRadius radius, bool selected,
                                   float hover) const {
  ui::materials::paint_button_material_with_appearance(painter, rect, radius, selected,
                                                       surface_.appearance, hover);
}

// Both styles are built on the first call and live until the program ends, so callers may keep the
// reference.
const ChatPanelStyle &ChatPanelStyle::for_theme(bool dark) {
  static const ChatPanelStyle light = light_style();
  static const ChatPanelStyle night = dark_style();
  return dark ? night : light;
}


} // namespace screens::chat_panel_paint
