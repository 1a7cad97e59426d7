/*
 * Returns early until the window has a measured height, then moves it once to the middle of the
 * screen and sets a temporary flag that stops later calls from moving it again.
 */
#include "screens/window_placement.hpp"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/context.hpp"

namespace screens::window_placement {

void centre_once_measured(ui::toolkit::Context &ctx, std::string_view key) {
  const ui::toolkit::Id id = ui::toolkit::Id::from_text(key);
  const ui::toolkit::Id centred = id.with("window-centred");
  if (ctx.get_temp<bool>(centred) != nullptr) return;
  ui::toolkit::AreaState &area = ctx.area_state_or_insert(id, {});
  if (area.size.y <= 0.0f) return; // not measured yet
  const ui::toolkit::Rect screen = ctx.screen_rect();
  // A window larger than the screen starts at the screen's top-left edge.
  area.pos = {std::max(screen.min.x, std::round(screen.center().x - area.size.x / 2)),
              std::max(screen.min.y, std::round(screen.center().y - area.size.y / 2))};
  ctx.insert_temp(centred, true);
  ctx.request_repaint();
}

} // namespace screens::window_placement
