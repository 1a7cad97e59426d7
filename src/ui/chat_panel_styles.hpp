// The chat panel's glass styles as they are painted: the wallpaper samples that adaptation reads,
// the button scope (the surface and the wallpaper that buttons inside a styled panel paint on),
// the control group (buttons inside it share one capsule and show only a flat highlight), the
// painter of a generic icon button's background, and the style preview of the settings. The
// stored records and the surface painters are in chat_panel_styles_profile.hpp.
//
// Samples are kept per wallpaper texture for as long as the context keeps temporary data. Both
// scopes live in the context's temporary data under fixed ids of this module; a guard sets its
// value when made and puts back the previous one (or removes the entry) when dropped, so scopes
// nest like a stack. Interface thread only.
#pragma once

#include "ui/chat_panel_styles_profile.hpp"
#include "ui/glass.hpp"
#include "ui/toolkit/image.hpp"
#include "ui/toolkit/ui.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace chat_panel_styles {

// The wallpaper a scope's surfaces refract and adapt to, and where it is drawn on screen.
struct CurrentWallpaper {
  ui::glass::Wallpaper wallpaper;
  ui::toolkit::Rect rect;
};

// The surface of the innermost button scope; none outside every scope.
const Surface *button_style(ui::toolkit::Context &ctx);
// The wallpaper of the innermost button scope; none outside every scope or when it gave none.
const CurrentWallpaper *current_wallpaper(ui::toolkit::Context &ctx);
// The rectangle of the innermost control group; none outside every group.
std::optional<ui::toolkit::Rect> grouped(ui::toolkit::Context &ctx);

class [[nodiscard]] ButtonScope {
public:
  // Without a wallpaper the scope's surfaces see none (the theme's brightness, no refraction).
  ButtonScope(ui::toolkit::Context &ctx, const Surface &surface,
              std::optional<ui::glass::Wallpaper> wallpaper, ui::toolkit::Rect wallpaper_rect);
  ~ButtonScope();
  ButtonScope(const ButtonScope &) = delete;
  ButtonScope &operator=(const ButtonScope &) = delete;

private:
  ui::toolkit::Context *ctx_;
  std::optional<Surface> previous_surface_;
  std::optional<CurrentWallpaper> previous_wallpaper_;
};

class [[nodiscard]] ControlGroup {
public:
  ControlGroup(ui::toolkit::Context &ctx, ui::toolkit::Rect rect);
  ~ControlGroup();
  ControlGroup(const ControlGroup &) = delete;
  ControlGroup &operator=(const ControlGroup &) = delete;

private:
  ui::toolkit::Context *ctx_;
  std::optional<ui::toolkit::Rect> previous_;
};

// The background of a generic icon button: inside a control group that holds the whole button a
// flat highlight 2 points in (selected blue, or white at 28 x hover); else the scope's surface's
// glass button; else the plain glass button decoration. Corner radius 10.
void paint_button(ui::toolkit::Ui &ui, ui::toolkit::Rect rect, bool selected, float hover);

// A small copy of a wallpaper that adaptation reads instead of the full image.
struct WallpaperSample {
  ui::toolkit::TextureId texture = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba; // straight alpha, rows top to bottom
};
inline constexpr int kWallpaperSampleWidth = 48;
inline constexpr int kWallpaperSampleMaxRows = 128;

// Keeps, for the texture, a nearest-neighbour copy of the image 48 pixels wide and
// round(48 x height / width) rows high (1 to 128), replacing the texture's earlier one; an empty
// or short image changes nothing.
void register_wallpaper_sample(ui::toolkit::Context &ctx, ui::toolkit::TextureId texture,
                               const ui::toolkit::RgbaImage &image);
// The sample kept for the texture; none when it has none.
const WallpaperSample *wallpaper_sample(ui::toolkit::Context &ctx, ui::toolkit::TextureId texture);

// ---- style preview ------------------------------------------------------------------------------

inline constexpr int kPreviewBackdropWidth = 480;
inline constexpr int kPreviewBackdropHeight = 160;
inline constexpr float kPreviewHeight = 134.0f;

// The colourful backdrop of the preview of one theme, opaque, 480 x 160.
ui::toolkit::RgbaImage preview_background(bool dark);
// The title and a mock-up of the chat panel painted with the profile over the theme's backdrop
// (made into a texture on first use and kept), always on the software glass. Takes no input.
void preview(ui::toolkit::Ui &ui, const Profile &profile, bool english, bool dark);

} // namespace chat_panel_styles
