// A titled secondary window that the user can throw around (the user card, the floating chat
// info): the system frame, a title row with a close control, and a content region of a fixed
// size, first placed at a given point. Interface thread only.
#pragma once

#include <string_view>

#include "ui/toolkit/containers.hpp"

namespace screens::window_layer {

struct MovingWindow {
  ui::toolkit::Id id;
  std::string_view probe_key; // with "-close", its close control's probe id
  std::string_view title;
  ui::toolkit::Vec2 size;        // the content's width and height
  ui::toolkit::Vec2 default_pos; // where it opens
};

// Shows the window; false when its close control was pressed in this pass.
bool show_moving_layer_window(ui::toolkit::Context &ctx, const MovingWindow &window,
                              ui::toolkit::AddContents content);

} // namespace screens::window_layer
