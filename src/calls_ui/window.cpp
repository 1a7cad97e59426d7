#include "calls_ui/window.hpp"

#include <algorithm>

#include "calls_ui/voice_widget.hpp"
#include "recording_ui/recording_ui.hpp"

namespace calls_ui::window {

float call_area_offset(bool recording_widget_shown,
                       const std::optional<std::array<int, 4>> &main_inner_rect,
                       std::optional<float> monitor_width) {
  if (!recording_widget_shown || !main_inner_rect) return call_area_offset_y;
  const auto [left, top, width, height] = *main_inner_rect;
  (void)height;
  const float centre = static_cast<float>(left) + static_cast<float>(width) / 2;
  const float window_top = static_cast<float>(top);
  const std::array<float, 2> widget = recording_ui::recording_widget_position(monitor_width);
  const float area_x0 = centre - call_area_half_width;
  const float area_x1 = centre + call_area_half_width;
  const float area_y0 = window_top + call_area_top;
  const float area_y1 = window_top + call_area_bottom;
  const float widget_x1 = widget[0] + recording_ui::widget_width;
  const float widget_y1 = widget[1] + recording_ui::widget_height;
  // Touching counts as overlapping.
  const bool across = area_x0 <= widget_x1 && widget[0] <= area_x1;
  const bool down = area_y0 <= widget_y1 && widget[1] <= area_y1;
  if (!(across && down)) return call_area_offset_y;
  return call_area_offset_y + std::max(widget_y1 - 6.0f - window_top, 0.0f);
}

float overlay_row_width(float text_width, float monitor_width) {
  return std::min(text_width + overlay_row_extra,
                  std::max(monitor_width - 32.0f - overlay_padding, 80.0f));
}

OverlayGeometry overlay_geometry(std::span<const float> row_widths,
                                 std::optional<std::array<float, 2>> monitor) {
  const auto [monitor_width, monitor_height] = monitor.value_or(fallback_monitor);
  (void)monitor_width;
  const float n = static_cast<float>(row_widths.size());
  OverlayGeometry g;
  float widest = 0;
  for (const float w : row_widths)
    widest = std::max(widest, w);
  g.width = widest + overlay_padding;
  g.height =
      std::min(n * overlay_row_height + overlay_padding, std::max(monitor_height - 32.0f, 32.0f));
  g.x = overlay_margin_x;
  g.y = std::max((monitor_height - g.height) / 2, 0.0f);
  g.row_height = (g.height - overlay_padding) / std::max(n, 1.0f);
  return g;
}

app::NativeWindowSpec overlay_window_builder(float width, float height, float x, float y) {
  app::NativeWindowSpec spec;
  spec.id = std::string(overlay_window_id);
  spec.title = std::string(overlay_window_title);
  spec.inner_size = {width, height};
  spec.position = std::array<float, 2>{x, y};
  spec.resizable = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.takes_focus = false;
  spec.taskbar = false;
  spec.mouse_passthrough = true;
  spec.override_redirect = true;
  spec.always_on_top = true;
  return spec;
}

} // namespace calls_ui::window
