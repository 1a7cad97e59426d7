// The attachment viewer's arithmetic, apart from its drawing: the fade of opening and closing,
// the step through the chat's attachments, and the zoom and pan of the image view. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/input.hpp"

namespace screens::attachment_viewer {

inline constexpr double kFadeIn = 0.22;
inline constexpr double kFadeOut = 0.16;
inline constexpr float kMinZoom = 1.0f;
inline constexpr float kMaxZoom = 12.0f;
inline constexpr float kZoomStep = 1.25f;

struct Fade {
  float progress = 1.0f; // 0..1; falls back to 0 while closing
  float eased = 1.0f;    // 1 - (1 - p)^3
  float alpha = 1.0f;    // the backdrop's: opaque after a step unless closing
};
Fade viewer_fade(double now, double opened_at, double closing_started_at, bool closing,
                 float slide_direction);

// The list index after a step of `step` from `current`, wrapping; none below two entries or
// when the current one has left the list.
std::optional<std::size_t> step_index(std::size_t count, std::optional<std::size_t> current,
                                      int step);

struct ZoomState {
  float zoom = 1.0f;
  ui::toolkit::Vec2 pan; // the image centre's offset from the view's centre
};
// Zooms to `working` (clamped to 1..12) about `anchor`, given from the view's centre: the image
// point under the anchor stays there.
ZoomState zoom_about(ZoomState state, float working, ui::toolkit::Vec2 anchor);
// The image's size at the zoom, fitted whole into `view` at 1x.
ui::toolkit::Vec2 zoomed_size(ui::toolkit::Vec2 texture, ui::toolkit::Vec2 view, float zoom);
// The pan kept within what the zoomed image has beyond the view on each axis (0 at 1x).
ui::toolkit::Vec2 clamp_pan(ui::toolkit::Vec2 pan, ui::toolkit::Vec2 size, ui::toolkit::Vec2 view);

// The zoom bar's middle label: the stored zoom in per cent, in the shortest exact form ("100%",
// "156.25%").
std::string zoom_label(float stored_zoom);

// The image view's reads of the frame's input.
// A touch gesture under way whose centre lies in `rect` (bounds inclusive).
bool pinch_over_image(const ui::toolkit::InputState &input, ui::toolkit::Rect rect);
struct ZoomInput {
  float scroll = 0.0f;      // vertical wheel, points
  float zoom_factor = 1.0f; // the gesture's, else the platform's
  std::optional<ui::toolkit::Vec2> anchor;
};
ZoomInput image_zoom_input(const ui::toolkit::InputState &input);
bool zoom_in_key_pressed(const ui::toolkit::InputState &input);

} // namespace screens::attachment_viewer
