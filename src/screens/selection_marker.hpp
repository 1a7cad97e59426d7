// The round-cornered check box at the right end of a message row in selection mode: it slides in
// with the mode, grows on hover, pops while it turns checked and draws its check mark stroke by
// stroke. Interface thread only.
#pragma once

#include <cstdint>

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/color.hpp"

namespace ui::toolkit {
class Ui;
struct Response;
} // namespace ui::toolkit

namespace screens::selection_marker {

// What the marker paints for its animation values: appear `a`, checked `o`, hover `h`,
// pressed `p` (each 0..1).
struct MarkerLook {
  float eased = 0;              // m = 1 − (1 − a)³; nothing is painted at 0.01 or less
  float x_shift = 0;            // (1 − m) × 20 to the right of the resting place
  float side = 0;               // the square's side
  std::uint8_t fill_radius = 0; // corner radius of fill and border
  ui::toolkit::Color32 fill;    // premultiplied
  ui::toolkit::Color32 border;  // premultiplied
  float border_width = 0;
  float glow_alpha = 0; // 0: no glow ring
  float glow_grow = 0;  // the ring lies this much outside the square
  std::uint8_t glow_radius = 0;
  float check_first = 0;  // how much of the short stroke is drawn (0..1)
  float check_second = 0; // and of the long one
  float check_alpha = 0;
};
MarkerLook marker_look(float appear, float checked, float hover, float pressed);

// Draws the marker of a message's row and returns the response of its 30-point hit square.
ui::toolkit::Response message_selection_marker(ui::toolkit::Ui &ui, ui::toolkit::Rect row,
                                               ui::toolkit::Rect bubble, int64_t message_id,
                                               bool selected, float appear);

} // namespace screens::selection_marker
