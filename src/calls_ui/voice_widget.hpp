// The voice-call overlay's content: who is in the call, who speaks, and how each name is coloured,
// as the desktop widget child receives it; and its painter.
//
// Values are plain records compared field by field (an opacity that is not a number equals
// nothing, so such a content is always sent again). The reader takes the object form or the
// array form of each record, skips unknown keys and refuses repeated or missing keys, arrays of
// the wrong length, colours outside 0..255 and wrong types.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shared/name_effects.hpp"
#include "ui/avatars.hpp"
#include "ui/chat_panel_styles_profile.hpp"

namespace ui::toolkit {
class Context;
class Ui;
struct Rect;
} // namespace ui::toolkit
namespace name_effect_ui {
struct UsernamePaint;
}

namespace calls_ui {

using chat_panel_styles::VoiceWidgetStyle;
using Rgba = std::array<std::uint8_t, 4>;

struct VoiceWidgetRow {
  std::string name;
  std::optional<std::string> avatar;
  bool speaking = false;
  bool muted = false;
  bool deafened = false;
  bool live = false;
  // The name's paint taken apart: its colour (or the gradient's first), the gradient's second
  // colour, both premultiplied, and its effect.
  Rgba start{255, 255, 255, 255};
  std::optional<Rgba> end;
  shared::name_effects::NameEffect effect;

  bool operator==(const VoiceWidgetRow &) const = default;
};

// The avatars' texture cache: a value that gave no picture is tried again after a rest.
using AvatarTextures = screens::avatars::TextureCache;

struct VoiceWidget {
  VoiceWidgetStyle style;
  float opacity = 1.0f;
  std::vector<VoiceWidgetRow> rows;

  bool operator==(const VoiceWidget &) const = default;

  void append_json(std::string &out) const;
  static std::expected<VoiceWidget, std::string> from_json(const nlohmann::json &value);

  // Draws the rows into `area`, faded by the opacity and slid in from the left as it fades in;
  // a row is no wider than its name needs, the monitor (1280 points when unreported) and `area`.
  static void paint(const VoiceWidget &voice, ui::toolkit::Ui &ui, const ui::toolkit::Rect &area,
                    AvatarTextures &avatars, std::optional<float> monitor_width = std::nullopt);
};

// Overlay geometry shared by the painter and the worker's placement.
inline constexpr float overlay_row_height = 58.0f * 0.9f;
inline constexpr float overlay_padding = 7.2f;
inline constexpr float overlay_row_extra = 100.8f; // avatar, gaps and marks beside the name
inline constexpr float overlay_name_size = 11.7f;

// Shared by the voice widget style and the rows: four integers 0-255.
void append_rgba(std::string &out, const Rgba &colour);

namespace window {
// The width in points of `text` on one line in the proportional font at 11.7 points.
float overlay_text_width(ui::toolkit::Context &ctx, std::string_view text);

// One participant row of the call overlay in `rect`: the style's rounded background and border,
// the avatar (initials without a texture) with a green ring while speaking, the name in its
// paint cut before the two icon places, and the live and muted or deafened icons.
void paint_overlay_row(ui::toolkit::Ui &ui, const ui::toolkit::Rect &rect, std::string_view name,
                       std::optional<std::uint64_t> avatar, bool speaking, bool muted,
                       bool deafened, bool live, VoiceWidgetStyle style,
                       const name_effect_ui::UsernamePaint &paint);
} // namespace window

} // namespace calls_ui
