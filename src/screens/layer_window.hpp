// The window conventions of the window layer's secondary windows, in one place, for every window
// step to follow:
//
// - Open animation: a window with an open flag fades with the toolkit's per-id bool animation,
//   0.18 s opening and 0.14 s closing (`open_progress`); the content receives the value. While the
//   flag is off the system layer fades out what the window last showed, so the step draws only
//   while the flag is on (`shown`).
// - Frame: the system frame, a title row with a close control (probe id key + "-close"), and a
//   body of the window's size, first placed in the middle of the screen. Each window has a fixed
//   key of its own, which is also its toolkit id.
// - Close control: `show_layer_window` returns false in the pass it was pressed; the step then
//   clears the window's state as its owner says and asks for another frame.
// - Sizes in points: `default_size` is what the window opens with; a resizable axis can be
//   dragged between `min_size` and `max_size` with the grip at the bottom-right corner (probe id
//   key + "-resize"); a fixed window keeps its default. `window_bounds` gives the usual
//   "available minus a margin" bounds. The screen is the context's content rectangle.
// - Titles: translated every frame by the caller (`MessengerApp::tr`, built-in pair fallback).
//
// Interface thread only.
#pragma once

#include <optional>
#include <string_view>

#include "ui/toolkit/containers.hpp"

namespace screens::window_layer {

inline constexpr float window_open_seconds = 0.18f;
inline constexpr float window_close_seconds = 0.14f;
// Below this a closing window counts as gone.
inline constexpr float window_gone_below = 0.001f;

struct LayerWindow {
  std::string_view key; // the window's id and, with "-close", its close control's probe id
  std::string_view title;
  float width = 420;
  std::optional<float> height; // none: as tall as the content
  float max_width = 1e9f;
  // Resizing: either axis may be dragged within [min_size, max_size]; the size then stays for
  // the window's key until the window is shown at a default that no longer fits.
  bool resizable_width = false;
  bool resizable_height = false;
  ui::toolkit::Vec2 min_size{1.0f, 1.0f};
  ui::toolkit::Vec2 max_size{1e9f, 1e9f};
};

// The open animation value of the window `key` this pass (0.18 s up, 0.14 s down).
float open_progress(ui::toolkit::Context &ctx, std::string_view key, bool open);
// Whether the step draws the window this pass.
inline bool shown(bool open, float progress) { return open && progress > window_gone_below; }

// A window's size rule on a screen (content rectangle) of `available`.
struct WindowBounds {
  ui::toolkit::Vec2 default_size;
  ui::toolkit::Vec2 min_size;
  ui::toolkit::Vec2 max_size;
};
// Maximum `available` - `margin` (at least 1 each way), default the smaller of that and
// `wanted`, minimum `min_size` (never above the maximum).
WindowBounds window_bounds(ui::toolkit::Vec2 available, ui::toolkit::Vec2 margin,
                           ui::toolkit::Vec2 wanted, ui::toolkit::Vec2 min_size);
// `size` kept within the bounds, on each axis.
ui::toolkit::Vec2 clamp_size(ui::toolkit::Vec2 size, const WindowBounds &bounds);

// The size the window `key` has now (its default until it was resized); none before it was shown.
std::optional<ui::toolkit::Vec2> current_size(ui::toolkit::Context &ctx, std::string_view key);

// The title and close control a window of the layer draws first; true when the control was
// clicked. The control's id is `id` with "close", its probe id `probe_key` with "-close".
bool title_row(ui::toolkit::Ui &ui, float width, std::string_view title, ui::toolkit::Id id,
               std::string_view probe_key);

// Shows the window; false when its close control was pressed in this pass.
bool show_layer_window(ui::toolkit::Context &ctx, const LayerWindow &window,
                       ui::toolkit::AddContents content);

} // namespace screens::window_layer
