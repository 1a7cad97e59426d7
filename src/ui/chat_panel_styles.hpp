// The chat panel's glass styles, as far as the buttons drawn inside the chat area need them: the
// current button surface (set by a button scope around a styled panel), the current control
// group (buttons inside it share one capsule and show only a flat highlight), and the painter
// of a generic icon button's background that picks between the two and the plain glass button.
//
// Both scopes live in the context's temporary data under fixed ids of this module; a guard sets
// its value when made and puts back the previous one (or removes the entry) when dropped, so
// scopes nest like a stack. Interface thread only.
#pragma once

#include "ui/toolkit/image.hpp"
#include "ui/toolkit/ui.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace chat_panel_styles {

// A styled glass surface of the chat panel, as buttons see it (the stored style record is
// `Surface`, in chat_panel_styles_profile.hpp).
class ButtonSurface {
public:
  virtual ~ButtonSurface() = default;
  // The text and icon colour chosen for this surface, if any (painted opaque).
  virtual std::optional<ui::toolkit::Color32> foreground() const = 0;
  // One glass button background on this surface; hover is 0..1.
  virtual void paint_button(ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                            ui::toolkit::CornerRadius corner_radius, bool selected,
                            float hover) const = 0;
};

// The surface of the innermost button scope; none outside every scope.
const ButtonSurface *button_style(ui::toolkit::Context &ctx);
// The rectangle of the innermost control group; none outside every group.
std::optional<ui::toolkit::Rect> grouped(ui::toolkit::Context &ctx);

class [[nodiscard]] ButtonScope {
public:
  ButtonScope(ui::toolkit::Context &ctx, std::shared_ptr<const ButtonSurface> surface);
  ~ButtonScope();
  ButtonScope(const ButtonScope &) = delete;
  ButtonScope &operator=(const ButtonScope &) = delete;

private:
  ui::toolkit::Context *ctx_;
  std::shared_ptr<const ButtonSurface> previous_;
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

// A small copy of the wallpaper that the glass surfaces sample their tint from.
struct WallpaperSample {
  ui::toolkit::TextureId texture = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba; // straight alpha, rows top to bottom
};
inline constexpr int kWallpaperSampleWidth = 48;
inline constexpr int kWallpaperSampleMaxRows = 128;

// Keeps, with the texture, a nearest-neighbour copy of the image 48 pixels wide and
// round(48 x height / width) rows high (1 to 128) under "glass-wallpaper-sample" in the
// context's memory; an empty image changes nothing.
void register_wallpaper_sample(ui::toolkit::Context &ctx, ui::toolkit::TextureId texture,
                               const ui::toolkit::RgbaImage &image);
// The last one kept; none before the first.
const WallpaperSample *wallpaper_sample(ui::toolkit::Context &ctx);

} // namespace chat_panel_styles
