// Profile and chat backgrounds as their values describe them: "{mode}:{shape}:{colours}" with the
// mode "solid", "gradient2" or "gradient4", the shape "parallel", "cone" or "circle" (it may be
// left out) and one, two or four "#RRGGBB" colours joined by "|", optionally followed by a
// ";fx1=" name effect, which the background ignores. Every part that does not read falls back to
// its default on its own, so any value paints something. Interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/avatars.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/color.hpp"

namespace ui::toolkit {
class Painter;
}

namespace ui::profile_background {

struct ProfileBackground {
  enum class Mode : std::uint8_t { solid, gradient2, gradient4 };
  enum class Shape : std::uint8_t { parallel, cone, circle };
  Mode mode = Mode::solid;
  Shape shape = Shape::parallel;
  std::array<toolkit::Color32, 4> colours{
      toolkit::Color32::from_rgb(0x2A, 0x8B, 0xE0), toolkit::Color32::from_rgb(0x5B, 0xB8, 0xF5),
      toolkit::Color32::from_rgb(0x8E, 0x2D, 0xE2), toolkit::Color32::from_rgb(0x00, 0xD2, 0xFF)};
  friend bool operator==(const ProfileBackground &, const ProfileBackground &) = default;
};

ProfileBackground profile_background_from_value(std::string_view value);

// The colour of the background at (u, v), both 0..1 across the rectangle.
toolkit::Color32 colour_at(const ProfileBackground &background, float u, float v);

// The background in the rounded rectangle: the photo covering it when given, else its colours.
void paint_profile_background(toolkit::Painter &painter, toolkit::Rect rect,
                              const ProfileBackground &background,
                              std::optional<screens::avatars::SizedTexture> photo, float radius);

} // namespace ui::profile_background
