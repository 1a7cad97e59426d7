#include "ui/system_windows.hpp"

#include <algorithm>

namespace ui::system_windows {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Margin;
using toolkit::Shadow;
using toolkit::Stroke;

namespace {

constexpr Color32 kAccent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr Margin kWindowMargin{16, 16, 14, 14};
constexpr CornerRadius kSurfaceRadius = CornerRadius::same(std::uint8_t{18});
constexpr CornerRadius kWidgetRadius = CornerRadius::same(std::uint8_t{10});

struct Palette {
  Color32 fill;
  Color32 outline;
  Color32 shadow;
  Color32 widget_fill;
  Color32 widget_outline;
};

constexpr Palette kLight{Color32::from_rgb(0xF8, 0xFC, 0xFF), Color32::from_rgb(0xCA, 0xD9, 0xEA),
                         Color32::from_black_alpha(34), Color32::from_rgb(0xEB, 0xF3, 0xFB),
                         Color32::from_rgb(0xC1, 0xD3, 0xE5)};
constexpr Palette kDark{Color32::from_rgb(0x14, 0x1B, 0x24),
                        Color32::from_rgba_unmultiplied(0xDE, 0xEA, 0xFA, 132),
                        Color32::from_black_alpha(86), Color32::from_rgb(0x1F, 0x2A, 0x37),
                        Color32::from_rgb(0x3F, 0x51, 0x67)};

const Palette &palette(bool dark) { return dark ? kDark : kLight; }

Shadow surface_shadow(const Palette &p) { return Shadow{{0, 16}, 40, 0, p.shadow}; }

} // namespace

toolkit::Frame frame(const toolkit::Context &ctx) {
  const Palette &p = palette(ctx.style().visuals.dark_mode);
  toolkit::Frame f;
  f.fill = p.fill;
  f.stroke = Stroke{1.0f, p.outline};
  f.shadow = surface_shadow(p);
  f.corner_radius = kSurfaceRadius;
  f.inner_margin = kWindowMargin;
  return f;
}

void apply_style(toolkit::Style &style) {
  toolkit::Visuals &v = style.visuals;
  const bool dark = v.dark_mode;
  const Palette &p = palette(dark);
  v.window_fill = p.fill;
  v.window_stroke = Stroke{1.0f, p.outline};
  v.window_shadow = surface_shadow(p);
  v.popup_shadow = surface_shadow(p);
  v.window_corner_radius = kSurfaceRadius;
  v.menu_corner_radius = kSurfaceRadius;
  style.spacing.menu_margin = Margin::same(4);
  style.spacing.button_padding = {12, 8};
  v.selection_bg = Color32::from_rgba_unmultiplied(0x2A, 0x8B, 0xE0, 72);
  for (toolkit::WidgetVisuals *w :
       {&v.widgets.inactive, &v.widgets.hovered, &v.widgets.active, &v.widgets.open})
    w->corner_radius = kWidgetRadius;
  v.widgets.inactive.bg_fill = p.widget_fill;
  v.widgets.inactive.weak_bg_fill = p.widget_fill;
  v.widgets.inactive.bg_stroke = Stroke{1.0f, p.widget_outline};
  v.widgets.hovered.bg_stroke = Stroke{1.0f, kAccent};
  v.widgets.active.bg_stroke = Stroke{1.0f, Color32::from_rgb(0xDA, 0x87, 0x0B)};
  if (dark) {
    v.widgets.noninteractive.fg_stroke.color = Color32::from_rgb(0xE8, 0xF0, 0xF8);
    v.widgets.inactive.fg_stroke.color = Color32::from_rgb(0xD8, 0xE4, 0xF0);
  }
}

toolkit::Vec2 bounded_content_size(const toolkit::Context &ctx, float width, float height) {
  const toolkit::Rect screen = ctx.screen_rect();
  const float interact_height = ctx.style().spacing.interact_size.y;
  const float available_w = std::max(screen.width() - kWindowMargin.sum().x - 16.0f, 1.0f);
  const float available_h =
      std::max(screen.height() - kWindowMargin.sum().y - (interact_height + 32.0f), 1.0f);
  return {std::min(width, available_w), std::min(height, available_h)};
}

} // namespace ui::system_windows
