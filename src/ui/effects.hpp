// Particle effects of the program share one allowance per pass: spoilers, reaction bursts and
// name effects together draw at most `kParticlesPerPass` particles, so a crowded frame gets
// fewer particles rather than a slower one. Names painted later in a pass may get none.
//
// The allowance lives in the context's temporary data under one fixed id and is renewed the
// first time it is asked for in a new pass. Interface thread only.
#pragma once

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/id.hpp"

#include <cstdint>
#include <optional>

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

// The toolkit style animates (its animation time is above 0) and the main window is not
// minimised: otherwise durations are 0, particles are not drawn and spoilers open at once.
bool animations_enabled(ui::toolkit::Context &ctx);

// Particles a spoiler cover of that size asks for: clamp(w × h / 18, 12, 100).
std::uint64_t spoiler_particles(ui::toolkit::Rect rect);

// The drifting dots of a hidden spoiler, cleared by a circle that grows from where it was clicked
// (its centre when no point was stored) as `progress` goes to 1. `seed` is the spoiler's id value.
// A spoiler fully revealed draws nothing; with the allowance spent only the cover is drawn.
void spoiler(ui::toolkit::Painter &painter, ui::toolkit::Rect rect, std::uint64_t seed,
             bool revealing, float progress);
// The opening of the spoiler `id`, 0..1 over 0.3 s (at once while animations are off).
float spoiler_progress(ui::toolkit::Context &ctx, ui::toolkit::Id id, bool open);
// Whether the spoiler `id` is open, kept in the temporary data; with the click point the reveal
// grows from.
void set_spoiler_open(ui::toolkit::Context &ctx, ui::toolkit::Id id, bool open,
                      std::optional<ui::toolkit::Vec2> origin);
bool spoiler_open(ui::toolkit::Context &ctx, ui::toolkit::Id id);

// The live waveform around the recording dot: up to 16 pink dots on a ring that swells with the
// input level (0..1) and turns with `time` (seconds). Nothing while animations are off; otherwise
// a repaint after 33 ms, also when the ring lies outside the clip.
void audio(ui::toolkit::Painter &painter, ui::toolkit::Vec2 center, float level, double time);

} // namespace effects
