// The flow grid that places a run of media side by side: shared by the document view, which
// reserves the cells of received media, and the article editor's visual text, which gives each
// attached medium the same room while it is edited. Plain arithmetic, no toolkit state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ui/toolkit/basic_types.hpp"

namespace document_view {

// Rectangles of a flow grid from (0, 0); `widths` are the sizes written in the source. A medium
// without a width is shown at most 320 wide and about 360 high; rows are 8 apart.
inline std::vector<ui::toolkit::Rect>
media_grid_sized(std::span<const ui::toolkit::Vec2> sizes,
                 std::span<const std::optional<float>> widths, float available_width) {
  using ui::toolkit::Rect;
  const float limit = std::max(available_width, 1.0f);
  std::vector<Rect> out;
  out.reserve(sizes.size());
  float x = 0.0f;
  float row_top = 0.0f;
  float row_bottom = 0.0f;
  bool row_used = false;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const float nw = std::max(sizes[i].x, 1.0f);
    const float nh = std::max(sizes[i].y, 1.0f);
    float dw = i < widths.size() && widths[i] ? *widths[i]
                                              : std::min(nw * 360.0f / nh, std::min(nw, 320.0f));
    dw = std::clamp(dw, 1.0f, limit);
    if (row_used && x + dw > limit) {
      row_top = row_bottom + 8.0f;
      x = 0.0f;
      row_used = false;
    }
    const float dh = dw * nh / nw;
    out.push_back(Rect::from_min_size({x, row_top}, {dw, dh}));
    row_bottom = std::max(row_used ? row_bottom : row_top, row_top + dh);
    row_used = true;
    x += dw + 8.0f;
  }
  return out;
}

} // namespace document_view
