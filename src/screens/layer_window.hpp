// The frame the window layer gives a titled secondary window: the system frame, a title row with
// a close control, and a content region of a fixed width (and, when given, height), first placed
// in the middle of the screen. Interface thread only.
#pragma once

#include <optional>
#include <string_view>

#include "ui/toolkit/containers.hpp"

namespace screens::window_layer {

struct LayerWindow {
  std::string_view key; // the window's id and, with "-close", its close control's probe id
  std::string_view title;
  float width = 420;
  std::optional<float> height; // none: as tall as the content
  float max_width = 1e9f;
};

// Shows the window; false when its close control was pressed in this pass.
bool show_layer_window(ui::toolkit::Context &ctx, const LayerWindow &window,
                       ui::toolkit::AddContents content);

} // namespace screens::window_layer
