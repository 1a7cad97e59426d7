// The program's on/off switch: a painted 48 x 26 widget with an animated track and knob, in the
// caller's colours, that can take its hover look from an enclosing row. Also the colour
// interpolation and alpha fading the switch, checkbox, radio and menu rows share.
//
// The module is the switch of the interface layer; "switch" is a C++ keyword, so its file and
// namespace are switch_widget.
#pragma once

#include "ui/toolkit/ui.hpp"

namespace ui::switch_widget {

// The switch's colours; the caller builds them for each call.
struct SwitchPalette {
  toolkit::Color32 off_track;
  toolkit::Color32 on_track;
  toolkit::Color32 knob;
  toolkit::Color32 border;
  toolkit::Color32 border_hover;
};

inline constexpr toolkit::Vec2 kSize{48, 26};
inline constexpr toolkit::Vec2 kTrackSize{46, 24};

// Channel by channel from a to b (t clamped to 0..1), truncated; the result's alpha 0 gives the
// transparent colour, 255 the opaque one, anything else premultiplies the bytes as unmultiplied
// components.
toolkit::Color32 lerp(toolkit::Color32 a, toolkit::Color32 b, float t);

// The same steps with the bytes stored as they come out, not premultiplied again (for colours
// already premultiplied, or opaque ones).
toolkit::Color32 lerp_stored(toolkit::Color32 a, toolkit::Color32 b, float t);

// c at its alpha times k (clamped, truncated), its stored bytes taken as unmultiplied components.
toolkit::Color32 fade(toolkit::Color32 c, float k);

// Toggles the value on a click or Space/Enter while focused (once each); marked changed then.
// With inherited_hover the switch looks hovered although the pointer is elsewhere on its row.
toolkit::Response switch_with_inherited_hover(toolkit::Ui &ui, bool &value,
                                              const SwitchPalette &palette, bool inherited_hover);

} // namespace ui::switch_widget
