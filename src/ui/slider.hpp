// The program's horizontal slider for a 32-bit float, drawn in the accent colour. It follows the
// pointer (click and drag) and, with keyboard focus, Home, End and the arrow keys. It paints no
// text. Every value it writes lies in the range; a value it is given outside the range (or one
// that is not a number) is shown at the nearest end (at the start for a non-number) and left as
// it is until the user moves the slider.
#pragma once

#include "ui/toolkit/ui.hpp"

#include <optional>
#include <utility>

namespace ui::slider {

inline constexpr float kMinWidth = 72.0f;
inline constexpr float kHeight = 26.0f;
inline constexpr float kEdgeInset = 9.0f; // from each end of the rectangle to the track's ends

// Where the knob stands, 0..1 from the range's start; 0 for a value that is not a number or an
// empty range.
float fraction(float value, std::pair<float, float> range);
// The value under the pointer at u (0..1 along the track), snapped to the step when it has one.
float value_at(float u, std::pair<float, float> range, std::optional<float> step);

// `range` is (start, end), finite; start may be above end. A step that is absent, zero or
// negative means none. Marked changed when the slider wrote a new value.
toolkit::Response accent_slider(toolkit::Ui &ui, float &value, std::pair<float, float> range,
                                std::optional<float> step, float width);

} // namespace ui::slider
