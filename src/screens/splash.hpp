// The startup splash: the animated scene (a dark field, a blue haze, twinkling stars, three tilted
// orbits whose beads gather onto a rectangle around the logo card, the product name and three
// bouncing dots) and the version badge under it. Both painters keep no state: every shape is a
// function of the seconds since the first frame and an opacity, so the numbers below are what a
// test checks and what the painters draw with.
#pragma once

#include "screens/version_line.hpp"
#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/shapes.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace ui::toolkit {
class Ui;
} // namespace ui::toolkit

namespace screens::splash {

using ui::toolkit::Rect;
using ui::toolkit::Vec2;

inline constexpr int ring_count = 3;
inline constexpr int beads_per_ring = 16;
inline constexpr int star_count = 48;
inline constexpr double input_claim_from = 2.42; // the real screen starts under the fade here

// The values every layer of the scene derives from the rectangle and t.
struct Scene {
  float w = 0;
  float h = 0;
  float s = 1; // scale of every length
  Vec2 centre;
  double k = 0;     // opening: 0 → 1 from 0.55 s to 1.75 s
  double intro = 0; // fade-in over the first 0.6 s
  double exit = 0;  // closing from 2.42 s to 3.0 s
  double T = 0;     // t, never negative
};
Scene scene(Rect rect, double t);

// The orbit radius R of ring i (0..2).
float ring_radius(const Scene &scene, int ring);
// The orbit point of ring i at angle θ (rotated and moved onto the centre).
Vec2 orbit_point(const Scene &scene, int ring, double theta);
// Bead n (0..15) of ring i on the rectangle around the centre (Q) and where it is drawn (B).
Vec2 bead_rectangle_point(const Scene &scene, int ring, int bead);
Vec2 bead_position(const Scene &scene, int ring, int bead);

// An optional picture on the logo card: its texture and size.
struct Logo {
  ui::toolkit::TextureId texture = 0;
  Vec2 size;
};

// The scene over `rect` at t seconds with opacity o (0..1). From 2.42 s it also claims the
// rectangle for clicks and drags, so nothing under the fading splash reacts.
void paint_scene(ui::toolkit::Ui &ui, Rect rect, std::optional<Logo> logo, double t, float o);

// The badge's pill in `area` and how many characters of the version line fit in it.
struct Badge {
  Rect pill;
  std::size_t max_chars = 0;
};
Badge badge_layout(Rect area);


void paint_badge(ui::toolkit::Ui &ui, Rect area, float o);

} // namespace screens::splash
