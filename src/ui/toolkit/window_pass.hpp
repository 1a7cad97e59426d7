// One pass of a toolkit context drawn into a window: the window's input becomes the context's
// raw input, the context's draw lists go to the window's renderer after the toolkit's own, and
// the text atlas is kept uploaded as a texture of that renderer.
#pragma once

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/window.hpp"

#include <functional>

namespace ui::toolkit {

// Points the wheel scrolls per step.
inline constexpr float kScrollPointsPerLine = 50.0f;

const PassOutput &run_pass(Window &window, Context &ctx,
                           const std::function<void(Context &)> &content);

// The repaint signal of the window the context was last drawn into, for work on other threads
// that must bring a new frame; a signal that does nothing before the first pass.
RepaintSignal repaint_signal(Context &ctx);

} // namespace ui::toolkit
