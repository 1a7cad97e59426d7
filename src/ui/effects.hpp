// Particle effects of the program share one allowance per pass: spoilers, reaction bursts and
// name effects together draw at most `kParticlesPerPass` particles, so a crowded frame gets
// fewer particles rather than a slower one. Names painted later in a pass may get none.
//
// The allowance lives in the context's temporary data under one fixed id and is renewed the
// first time it is asked for in a new pass. Interface thread only.
#pragma once

#include "ui/toolkit/basic_types.hpp"

#include <cstdint>

namespace ui::toolkit {
class Painter;
class Context;
} // namespace ui::toolkit

namespace effects {

inline constexpr std::uint64_t kParticlesPerPass = 600;

struct Budget {
  std::uint64_t pass = 0;                      // the pass `remaining` belongs to
  std::uint64_t remaining = kParticlesPerPass; // particles still allowed in that pass
};

// Grants min(wanted, what is left of this pass) and takes it from the allowance; 0 when `rect`
// does not meet the painter's clip rectangle (touching edges meet).
std::uint64_t budget(const ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                     std::uint64_t wanted);
// The same grant without the clip test, for painters that cull by their own margin.
std::uint64_t take_from_budget(ui::toolkit::Context &ctx, std::uint64_t wanted);

// The live waveform around the recording dot: up to 16 pink dots on a ring that swells with the
// input level (0..1) and turns with `time` (seconds). Nothing while animations are off; otherwise
// a repaint after 33 ms, also when the ring lies outside the clip.
void audio(ui::toolkit::Painter &painter, ui::toolkit::Vec2 center, float level, double time);

} // namespace effects
