// The helpers every screen with a context menu shares. So far the placement of a popup of a given
// size at an anchor, inside the screen, sliding down into place while it opens.
#pragma once

#include <algorithm>

#include "ui/toolkit/basic_types.hpp"

namespace screens::context_menu {

// Clamped per axis into the screen with 8 points to spare; on a screen too small for that the
// popup keeps to the top-left margin.
inline ui::toolkit::Rect popup_rect(ui::toolkit::Rect screen, ui::toolkit::Vec2 anchor, float width,
                                    float height, float progress) {
  const float t = 1.0f - std::clamp(progress, 0.0f, 1.0f);
  const float lift = -8.0f * t * t * t;
  const auto fit = [](float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); };
  const ui::toolkit::Vec2 corner{fit(anchor.x, screen.min.x + 8, screen.max.x - width - 8),
                                 fit(anchor.y + lift, screen.min.y + 8, screen.max.y - height - 8)};
  return ui::toolkit::Rect::from_min_size(corner, {width, height});
}

} // namespace screens::context_menu
