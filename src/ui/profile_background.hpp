// Profile and chat backgrounds: one colour, a two-colour or four-colour gradient in one of three
// shapes, and optionally a photo on top (the photo is a separate path, never in the value).
//
// The value is "{mode}:{shape}:{colours}": the mode "solid", "gradient2" or "gradient4", the
// shape "parallel", "cone" or "circle" and the first 1, 2 or 4 colours as "#RRGGBB" joined by "|",
// optionally followed by a ";fx1=" name effect, which the background ignores. The reader never
// fails: every piece that does not read takes its default on its own, so any value paints
// something. The store's short form "solid:#RRGGBB" reads too.
//
// The painter draws the base fill, the colours (a fill, or a coloured mesh of about one cell per
// 2 points, at most 361 x 181 vertices), the photo and a black veil, all kept out of the dark-mode
// recolouring of system windows. The mesh depends only on the background, the size and the radii,
// so the last few are kept in the context's memory and only moved to where they are painted.
// Interface thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/avatars.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/color.hpp"
#include "ui/toolkit/shapes.hpp"

namespace ui::toolkit {
class Painter;
class Ui;
} // namespace ui::toolkit

namespace ui::profile_background {

enum class ProfileBackgroundMode : std::uint8_t { solid, gradient2, gradient4 };
enum class ProfileBackgroundShape : std::uint8_t { parallel, cone, circle };

std::string_view to_text(ProfileBackgroundMode mode);
std::string_view to_text(ProfileBackgroundShape shape);
// 1, 2 or 4.
std::size_t color_count(ProfileBackgroundMode mode);

inline constexpr std::array<toolkit::Color32, 4> kDefaultColors{
    toolkit::Color32::from_rgb(0xC4, 0x7A, 0x38), toolkit::Color32::from_rgb(0xDA, 0x87, 0x0B),
    toolkit::Color32::from_rgb(0xDA, 0x5B, 0x54), toolkit::Color32::from_rgb(0x3E, 0xAB, 0xC6)};

struct ProfileBackground {
  using Mode = ProfileBackgroundMode;
  using Shape = ProfileBackgroundShape;
  Mode mode = Mode::solid;
  Shape shape = Shape::parallel;
  std::array<toolkit::Color32, 4> colors = kDefaultColors; // only the first color_count(mode) used
  friend bool operator==(const ProfileBackground &, const ProfileBackground &) = default;
};

// Always three fields: mode, shape (written for solid too) and the used colours, upper case, alpha
// never written (a translucent colour is written with its stored bytes).
std::string profile_background_value(ProfileBackgroundMode mode, ProfileBackgroundShape shape,
                                     const std::array<toolkit::Color32, 4> &colors);
inline std::string profile_background_value(const ProfileBackground &background) {
  return profile_background_value(background.mode, background.shape, background.colors);
}
ProfileBackground profile_background_from_value(std::string_view value);

// The gradient's colour at `point` of the inner area `inner` (the shape rule, before coverage).
toolkit::Color32 gradient_color(const ProfileBackground &background, toolkit::Rect inner,
                                toolkit::Vec2 point);
// How much of the mesh shows at `point`: 1 inside, fading over 1.5 points across the rounded
// edge of radius r (clamped to half the shorter side); 1 everywhere for r at most 0.5.
float corner_coverage(toolkit::Rect inner, float radius, toolkit::Vec2 point);

// The mesh's grid for an inner area of this size: ceil(w / 2) columns within 48..360 and
// ceil(h / 2) rows within 32..180.
struct MeshGrid {
  int columns = 0;
  int rows = 0;
};
MeshGrid mesh_grid(toolkit::Vec2 inner_size);

// Paints into `rect` with the corner radii (top-left, top-right, bottom-left, bottom-right), the
// photo covering the inner area at about 85 % when given.
void paint_profile_background(toolkit::Painter &painter, toolkit::Rect rect,
                              const ProfileBackground &background,
                              std::optional<screens::avatars::SizedTexture> photo,
                              toolkit::CornerRadius radii);

// ---- the editing widget ------------------------------------------------------------------------

// The four presets' captions and what a click sets; the first ("Warm") is the default background.
struct BackgroundPreset {
  std::string_view english;
  std::string_view russian;
  ProfileBackgroundMode mode;
  std::optional<ProfileBackgroundShape> shape; // none: the shape is left as it is
  std::array<std::optional<toolkit::Color32>, 4> colors;
};
extern const std::array<BackgroundPreset, 4> kBackgroundPresets;
void apply_preset(const BackgroundPreset &preset, ProfileBackgroundMode &mode,
                  ProfileBackgroundShape &shape, std::array<toolkit::Color32, 4> &colors);

// Rows, top to bottom: the number of colours, the shape (not for solid), the presets and one
// colour chip per used colour, counted after this frame's clicks. Edits the values in place;
// colours that the mode hides keep their values. Captions are built in: English or Russian.
void profile_background_controls(toolkit::Ui &ui, ProfileBackgroundMode &mode,
                                 ProfileBackgroundShape &shape,
                                 std::array<toolkit::Color32, 4> &colors, bool english);

} // namespace ui::profile_background
