// The chat panel's glass styles as stored: one profile per theme (light, dark), each with the five
// panel surfaces and the two voice-widget colour pairs, and the setting that holds both.
//
// Values are plain records. The reader takes every key as optional (a missing member gets its
// default), skips unknown keys, refuses repeated keys, wrong types and bad colours, and migrates
// older versions to the current one; it checks no ranges: `Profile::valid` is the gate that
// saving and applying loaded preferences pass through. The writer is compact, keys in
// declaration order, floats as their shortest 32-bit form.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ui/materials.hpp"

namespace ui::toolkit {
class Context;
class Painter;
} // namespace ui::toolkit

namespace chat_panel_styles {

using GlassVariant = ui::materials::GlassVariant;
using Rgb = std::array<std::uint8_t, 3>;
using Rgba = std::array<std::uint8_t, 4>; // alpha not premultiplied

inline constexpr std::uint32_t current_version = 3;

// A stored colour as the painters take it.
constexpr ui::toolkit::Color32 opaque(const Rgb &c) {
  return ui::toolkit::Color32::from_rgb(c[0], c[1], c[2]);
}

struct Surface {
  GlassVariant variant = GlassVariant::Regular;
  float lens = 1.0F;
  float blur = 1.0F;
  float transparency = 0.06F;
  std::optional<Rgb> background;
  std::optional<Rgb> foreground;
  // Set by `adapted`, never stored: the contrast veil of the software glass (premultiplied) and
  // the text side (0 not adapted, +1 dark text on a lightened backdrop, -1 light text).
  std::optional<ui::toolkit::Color32> veil;
  float tone = 0.0F;

  bool operator==(const Surface &) const = default;

  // A copy with the text side chosen against what lies behind `rect`: the wallpaper's sample
  // (drawn over `wallpaper_rect`, cropped to cover) when one is kept for the texture, else the
  // theme's brightness. Sets `tone`, `veil` and, when none is fixed, `foreground`.
  Surface adapted(ui::toolkit::Context &ctx, ui::toolkit::Rect rect,
                  ui::toolkit::Rect wallpaper_rect,
                  std::optional<ui::toolkit::TextureId> wallpaper) const;
  // The glass of this surface at a layer's stock opacity.
  ui::materials::GlassAppearance appearance(float stock_opacity) const;

  // One styled area: layer Chrome a panel bar, Control a button, any other the input field. An
  // unadapted surface is adapted first against the current wallpaper of the button scope.
  void paint(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
             ui::toolkit::CornerRadius corner_radius, ui::materials::GlassLayer layer,
             double time) const;
  // The input field's glass; emphasis (0..1) brightens its decoration.
  void paint_input(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                   ui::toolkit::CornerRadius corner_radius, double time, float emphasis) const;
  void paint_button(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                    ui::toolkit::CornerRadius corner_radius, bool selected, float hover) const;
  // The current wallpaper through lens meshes under the glass, only where the GPU glass does not
  // show the real backdrop.
  void paint_fallback(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                      ui::toolkit::CornerRadius corner_radius, double time, float lens,
                      float opacity_factor) const;
};

struct VoiceWidgetStyle {
  Rgba border{160, 185, 215, 140};
  Rgba background{20, 27, 39, 160};

  bool operator==(const VoiceWidgetStyle &) const = default;

  ui::toolkit::Color32 fill() const;  // the background, premultiplied
  ui::toolkit::Stroke stroke() const; // 1 point of the border, premultiplied
};

// Default transparencies: one minus the stock opacity of the layer each surface sits on.
inline constexpr float panel_transparency = 0.06F;
inline constexpr float button_transparency = 0.08F;
inline constexpr float input_transparency = 0.09F;

constexpr Surface surface_with(float transparency) {
  Surface s;
  s.transparency = transparency;
  return s;
}

struct Profile {
  VoiceWidgetStyle voice_widgets;
  VoiceWidgetStyle system_voice_widgets;
  Surface top;
  Surface bottom;
  Surface top_buttons = surface_with(button_transparency);
  Surface bottom_buttons = surface_with(button_transparency);
  Surface input = surface_with(input_transparency);

  bool operator==(const Profile &) const = default;

  // Every surface: finite lens and blur in 0..2, finite transparency in 0..1, bounds included.
  static bool valid(const Profile &profile);
};

struct ChatPanelStyles {
  std::uint32_t version = current_version;
  Profile dark;
  Profile light;

  bool operator==(const ChatPanelStyles &) const = default;

  // Appends the compact object to `out`.
  void append_json(std::string &out) const;
  std::string to_json() const;
  // A whole document; the result always carries the current version.
  static std::expected<ChatPanelStyles, std::string> from_json(std::string_view text);
};

// The text the preferences give when either profile fails `Profile::valid`.
inline constexpr std::string_view invalid_styles_text = "Invalid chat panel styles";

} // namespace chat_panel_styles

namespace common::json_cursor {
class Cursor;
}

namespace chat_panel_styles {
// Reads a `ChatPanelStyles` value at the cursor (the preferences file nests it).
std::expected<ChatPanelStyles, std::string> read_styles(common::json_cursor::Cursor &cursor);
// One voice widget style as its compact object, and read at the cursor: the desktop widget's
// content carries it as its "style".
void append_voice_widget_style(std::string &out, const VoiceWidgetStyle &style);
std::expected<VoiceWidgetStyle, std::string>
read_voice_widget_style(common::json_cursor::Cursor &cursor);
} // namespace chat_panel_styles
