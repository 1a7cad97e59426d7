// Small animated decorations: the presence dot of an online user with its breathing ring. The
// caller drives the phase; nothing is kept between frames.
#pragma once

#include "ui/toolkit/color.hpp"

namespace ui::toolkit {
class Painter;
}

namespace ui::particles {

// A ring of radius r + 3 + sin(phase) (so r + 2 .. r + 4) and the dot of radius r, both in the
// colour's red, green and blue; one swing of the ring takes 2π of phase.
void paint_online_glow(toolkit::Painter &painter, toolkit::Color32 colour, float center_x,
                       float center_y, float radius, float phase);

} // namespace ui::particles
