// Time functions that make things appear, arrive and open smoothly. They keep no state of their
// own beyond the context's temporary data and boolean animations, and read time only from the
// input clock (the same value for the whole pass).
#pragma once

#include "ui/toolkit/context.hpp"

#include <string_view>

namespace ui::animation {

float ease_out_cubic(float x);
// Passes 1 on the way up (by about 10 %) before settling.
float ease_out_back(float x);
float clamp01(float v);

// How a new message, poll or location card arrives, from its age.
struct MessageArrival {
  float scale = 1;             // size factor about the centre
  float lift = 0;              // points below its place
  float opacity = 1;           // of the content
  float material_size = 18;    // points, for the message material
  float material_progress = 1; // 0..1, for the message material
  float afterglow = 0;
  float flash = 0;
  friend bool operator==(const MessageArrival &, const MessageArrival &) = default;
};

// A pure function of the age in seconds; a negative age counts as 0.
MessageArrival message_arrival(bool outgoing, double age);

// The appearance curve of an element keyed by a text (an id of its own, not under any parent).
// May exceed 1 on the way up; callers clamp it.
float birth_t(toolkit::Context &ctx, std::string_view key);

// The openness spring's state, kept in the temporary data under the caller's id.
struct Spring {
  double time = 0;    // input clock at the last step
  float value = 0;    // openness, not clamped
  float velocity = 0; // openness per second
};

// One step of the spring towards target at `now`; true when it has settled there.
bool step_spring(Spring &spring, double now, float target);

// Moves an openness towards 0 or 1 by real elapsed time (at most 0.05 s a step) and asks for
// repaints until it settles. Call once per pass per id while the element is drawn.
float spring_openness(toolkit::Context &ctx, toolkit::Id id, bool open);

} // namespace ui::animation
