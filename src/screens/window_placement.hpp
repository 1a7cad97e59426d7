// Where a window of the window layer that is as tall as its content first appears. The layer
// places a new window on a guessed height, so a tall one would open pushed against the bottom edge
// (or past it on a small screen); once its first pass has measured it, it is centred on its real
// size. Later openings keep wherever the window was left. Interface thread only.
#pragma once

#include <string_view>

namespace ui::toolkit {
class Context;
}

namespace screens::window_placement {

// Call right after showing the window `key` (the layer window's key and toolkit id).
void centre_once_measured(ui::toolkit::Context &ctx, std::string_view key);

} // namespace screens::window_placement
