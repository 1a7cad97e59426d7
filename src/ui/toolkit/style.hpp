// The look of the toolkit's own containers and widgets: spacing, colours per widget state, text
// styles and the animation time. One Style belongs to a context; a Ui may carry a changed copy.
#pragma once

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/font_data.hpp"
#include "ui/toolkit/shapes.hpp"

#include <array>

namespace ui::toolkit {

enum class TextStyle : std::uint8_t { small, body, button, heading, monospace };
inline constexpr std::size_t kTextStyleCount = 5;

struct Margin {
  float left = 0, right = 0, top = 0, bottom = 0;
  static constexpr Margin same(float v) { return {v, v, v, v}; }
  static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
  Vec2 sum() const { return {left + right, top + bottom}; }
  Vec2 left_top() const { return {left, top}; }
  Vec2 right_bottom() const { return {right, bottom}; }
  friend bool operator==(const Margin &, const Margin &) = default;
};

// A soft shadow: an offset rectangle blurred over blur points, grown by spread.
struct Shadow {
  Vec2 offset;
  float blur = 0;
  float spread = 0;
  Color32 color;
  bool is_none() const { return color == kTransparent; }
  RectShape as_shape(const Rect &rect, CornerRadius radius) const;
  friend bool operator==(const Shadow &, const Shadow &) = default;
};

struct Spacing {
  Vec2 item_spacing{8, 3};
  Margin window_margin = Margin::same(6);
  Margin menu_margin = Margin::same(6);
  Vec2 button_padding{4, 1};
  float indent = 18;
  Vec2 interact_size{40, 18}; // smallest size of a widget that can be clicked
  float scroll_bar_width = 8;
  float floating_scroll_bar_width = 2; // a floating bar while the pointer is elsewhere
  float scroll_bar_margin = 2;         // between a floating bar and the edge
  float scroll_fade = 12;              // height of the edge fade of a scroll area
  float tooltip_width = 300;
  friend bool operator==(const Spacing &, const Spacing &) = default;
};

// How a widget looks in one state.
struct WidgetVisuals {
  Color32 bg_fill;
  Color32 weak_bg_fill;
  Stroke bg_stroke;
  CornerRadius corner_radius = CornerRadius::same(std::uint8_t{2});
  Stroke fg_stroke; // the text and icon colour
  float expansion = 0;
  friend bool operator==(const WidgetVisuals &, const WidgetVisuals &) = default;
};

struct Widgets {
  WidgetVisuals noninteractive;
  WidgetVisuals inactive;
  WidgetVisuals hovered;
  WidgetVisuals active;
  WidgetVisuals open;
  friend bool operator==(const Widgets &, const Widgets &) = default;
};

struct Visuals {
  bool dark_mode = true;
  Widgets widgets;
  Color32 selection_bg;
  Stroke selection_stroke;
  Color32 hyperlink_color;
  Color32 faint_bg_color;
  Color32 extreme_bg_color;
  Color32 window_fill;
  Stroke window_stroke;
  CornerRadius window_corner_radius = CornerRadius::same(std::uint8_t{6});
  Shadow window_shadow;
  Color32 panel_fill;
  CornerRadius menu_corner_radius = CornerRadius::same(std::uint8_t{6});
  Shadow popup_shadow;
  Color32 modal_backdrop;
  Color32 scroll_bar_color;
  std::optional<Color32> override_text_color;
  std::optional<Color32> weak_text_color; // none: derived from the text colour

  static Visuals dark();
  static Visuals light();
  Color32 text_color() const {
    return override_text_color.value_or(widgets.noninteractive.fg_stroke.color);
  }
  // Secondary text: hints, captions.
  Color32 weak_text() const { return weak_text_color.value_or(text_color().gamma_multiply(0.6f)); }
  friend bool operator==(const Visuals &, const Visuals &) = default;
};

struct Style {
  Spacing spacing;
  Visuals visuals = Visuals::dark();
  std::array<FontId, kTextStyleCount> text_styles{
      FontId{10.0f, FontFamily::proportional()}, FontId{14.0f, FontFamily::proportional()},
      FontId{14.0f, FontFamily::proportional()}, FontId{20.0f, FontFamily::proportional()},
      FontId{12.0f, FontFamily::monospace()}};
  float animation_time = 1.0f / 12.0f; // seconds of a boolean animation
  // Scrolling: points per second of a smooth scroll, and its shortest and longest duration.
  float scroll_points_per_second = 1000.0f;
  float scroll_min_duration = 0.1f;
  float scroll_max_duration = 0.3f;

  const FontId &font(TextStyle s) const { return text_styles[static_cast<std::size_t>(s)]; }
  friend bool operator==(const Style &, const Style &) = default;
};

} // namespace ui::toolkit
