// System surfaces: the one frame, palette and content style of every secondary window, modal,
// popup and menu of the program.
#pragma once

#include "ui/toolkit/containers.hpp"

namespace ui::system_windows {

// The system frame in the mode of the context's global style.
toolkit::Frame frame(const toolkit::Context &ctx);
// Writes the program's palette into style, in the mode of that style; other entries stay.
void apply_style(toolkit::Style &style);
// The wanted content size reduced to what fits on the screen inside the system frame.
toolkit::Vec2 bounded_content_size(const toolkit::Context &ctx, float width, float height);

} // namespace ui::system_windows
