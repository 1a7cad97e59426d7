// The glass styles of the chat panel: one style per theme, each with the surfaces of the header,
// the panels above the composer and the button groups, an optional text colour, and the colours
// of the group call strip. The chat area adapts the surfaces to the backdrop it draws (the
// wallpaper texture and the area it covers) and leaves the adapted button surface in the frame's
// button scope (`chat_panel_styles::ButtonScope`), so buttons drawn inside paint matching glass.
// Interface thread only.
#pragma once

#include "ui/chat_panel_styles.hpp"
#include "ui/glass.hpp"
#include "ui/materials.hpp"
#include "ui/toolkit/color.hpp"
#include "ui/toolkit/shapes.hpp"

#include <optional>

namespace ui::toolkit {
class Context;
class Painter;
} // namespace ui::toolkit

namespace screens::chat_panel_paint {

struct Surface {
  ui::materials::GlassAppearance appearance;
  std::optional<ui::toolkit::Color32> text_color; // a foreground for text on this surface
  // Laid over the glass: at night the pale wallpaper it reads would leave it light under white
  // text.
  std::optional<ui::toolkit::Color32> veil;
  // What the glass blurs; set by `adapted`.
  std::optional<ui::glass::Wallpaper> backdrop;
  ui::toolkit::Rect backdrop_area;

  // The surface over this backdrop: a picture makes the glass read it, none leaves the tint.
  Surface adapted(ui::toolkit::Rect clip, ui::toolkit::Rect area,
                  std::optional<ui::glass::Wallpaper> backdrop_texture) const;
  // The glass over rect; `emphasised` strengthens the edge (a hovered bar).
  void paint(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
             ui::toolkit::CornerRadius radius, bool emphasised, double now) const;
  void paint_button(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                    ui::toolkit::CornerRadius radius) const;
  // The composer's input on this surface, lighter as glow (0..1) rises (hover, the panel's
  // entrance).
  void paint_input(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                   ui::toolkit::CornerRadius radius, float glow) const;
};

struct VoiceWidgetStyle {
  ui::toolkit::Color32 fill_color;
  ui::toolkit::Stroke outline;
  ui::toolkit::Color32 fill() const { return fill_color; }
  ui::toolkit::Stroke stroke() const { return outline; }
};

// The night veil over the chat's wallpaper and over the glass that reads it (as the settings'
// wallpaper preview shows it at night).
inline constexpr ui::toolkit::Color32 night_veil =
    ui::toolkit::Color32::from_rgba_unmultiplied(4, 8, 13, 142);

struct ChatPanelStyle {
  Surface header;
  Surface panel;
  Surface button;
  std::optional<ui::toolkit::Color32> text_color;
  VoiceWidgetStyle voice;

  static const ChatPanelStyle &for_theme(bool dark);
};

// An adapted surface as the buttons drawn over it see it.
class ButtonSurfaceOf final : public ::chat_panel_styles::ButtonSurface {
public:
  explicit ButtonSurfaceOf(Surface surface) : surface_(std::move(surface)) {}
  std::optional<ui::toolkit::Color32> foreground() const override { return surface_.text_color; }
  void paint_button(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                    ui::toolkit::CornerRadius radius, bool selected, float hover) const override;

private:
  Surface surface_;
};

} // namespace screens::chat_panel_paint
