// The call window module's geometry: where the in-window call area goes so that it clears the
// desktop recording widget, how large the in-process desktop call overlay is and where it sits,
// and the native window description of that overlay. Pure functions of what the window system
// reports; sizes in points.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "ui/frame_host.hpp"

namespace calls_ui::window {

// The call area's usual distance below the main window's top, and its expected box relative to
// the window's top centre.
inline constexpr float call_area_offset_y = 14.0f;
inline constexpr float call_area_half_width = 85.0f;
inline constexpr float call_area_top = 13.0f;
inline constexpr float call_area_bottom = 47.0f;

// Without a report the overlay and the clearance assume this monitor.
inline constexpr std::array<float, 2> fallback_monitor{1280.0f, 720.0f};

inline constexpr float overlay_margin_x = 12.0f;
inline constexpr float overlay_inner_margin = 3.6f;

// The call area's offset below the main window's top. With the recording widget shown and the
// main window's drawing area known on the desktop (x, y, width, height), an area that would
// touch or overlap the widget goes 8 points below the widget's bottom edge.
float call_area_offset(bool recording_widget_shown,
                       const std::optional<std::array<int, 4>> &main_inner_rect,
                       std::optional<float> monitor_width);

// One overlay row's width: its name's width plus the avatar and the marks, capped by the monitor.
float overlay_row_width(float text_width, float monitor_width);

struct OverlayGeometry {
  float width = 0;
  float height = 0;
  float x = 0;
  float y = 0;
  float row_height = 0; // the pitch of the rows

  bool operator==(const OverlayGeometry &) const = default;
};

// The overlay for rows of these widths on a monitor of (width, height).
OverlayGeometry overlay_geometry(std::span<const float> row_widths,
                                 std::optional<std::array<float, 2>> monitor);

inline constexpr std::string_view overlay_window_id = "velmora-call-overlay";
inline constexpr std::string_view overlay_window_title = "Velmora · Call overlay";

// The overlay's native window: transparent, undecorated, always on top, click-through, not in
// the task bar, never taking the focus.
app::NativeWindowSpec overlay_window_builder(float width, float height, float x, float y);

} // namespace calls_ui::window
