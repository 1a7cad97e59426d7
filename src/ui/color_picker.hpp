// The colour-picker button of the appearance editors: a swatch of an opaque colour held by the
// caller that opens a popup below it, with a saturation and brightness square and a hue bar.
// The colour is edited in place and written opaque (a translucent one is shown and edited as
// its stored red, green and blue at full alpha, and left as it is until the user picks); the popup
// closes on a click outside it or Escape. The hue is kept while the popup is open, so a grey
// dragged back to a colour keeps it.
#pragma once

#include "ui/toolkit/ui.hpp"

namespace ui::color_picker {

struct Hsv {
  float h = 0; // 0..1, a whole turn
  float s = 0; // 0..1
  float v = 0; // 0..1
};

Hsv hsv_of(toolkit::Color32 colour);
// Opaque; hue, saturation and value clamped (a hue of 1 is red again).
toolkit::Color32 from_hsv(Hsv hsv);

inline constexpr toolkit::Vec2 kSwatchSize{36.0f, 20.0f};
inline constexpr toolkit::Vec2 kSquareSize{180.0f, 120.0f};
inline constexpr float kHueHeight = 14.0f;

// The swatch's response, marked changed in a pass in which the popup changed the colour.
toolkit::Response color_picker_button(toolkit::Ui &ui, toolkit::Color32 &colour);

} // namespace ui::color_picker
