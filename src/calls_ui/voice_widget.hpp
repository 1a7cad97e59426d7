// The voice-call overlay's content: who is in the call, who speaks, and how each name is coloured,
// as the desktop widget child receives it; and its painter.
//
// Values are plain records compared field by field (an opacity that is not a number equals
// nothing, so such a content is always sent again). The name effect is carried as an opaque JSON
// object: the overlay keeps and compares its compact text, and its meaning belongs to the name
// effect painters. The reader skips unknown keys and refuses missing keys and wrong types.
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

#include "ui/avatars.hpp"
#include "ui/chat_panel_styles_profile.hpp"

namespace ui::toolkit {
class Context;
class Ui;
struct Rect;
} // namespace ui::toolkit

namespace calls_ui {

using chat_panel_styles::VoiceWidgetStyle;
using Rgba = std::array<std::uint8_t, 4>; // straight alpha

struct VoiceWidgetRow {
  std::string name;
  std::optional<std::string> avatar;
  bool speaking = false;
  bool muted = false;
  bool deafened = false;
  bool live = false;
  Rgba start{255, 255, 255, 255};
  std::optional<Rgba> end;
  std::string effect = "{}"; // a compact JSON object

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

  // Draws the rows in order into `area`, faded by the opacity, over the style's fill and border.
  static void paint(const VoiceWidget &voice, ui::toolkit::Ui &ui, const ui::toolkit::Rect &area,
                    AvatarTextures &avatars);
};

// Overlay geometry shared by the painter and the worker's placement.
inline constexpr float overlay_row_height = 58.0f * 0.9f;
inline constexpr float overlay_padding = 7.2f;
inline constexpr float overlay_row_extra = 100.8f; // avatar, gaps and marks beside the name
inline constexpr float overlay_name_size = 11.7f;

// Shared by the voice widget style and the rows: four integers 0-255.
void append_rgba(std::string &out, const Rgba &colour);
std::expected<Rgba, std::string> rgba_from_json(const nlohmann::json &value, std::string_view name);

namespace window {
// The width in points of `text` on one line in the proportional font at 11.7 points.
float overlay_text_width(ui::toolkit::Context &ctx, std::string_view text);
} // namespace window

} // namespace calls_ui
