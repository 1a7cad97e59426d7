/*
 * Computes animation values from ages and input-clock times. message_arrival maps an age straight
 * to its values, while spring_openness loads a Spring from the context's temporary data, lets
 * step_spring advance it, stores it back and asks for a repaint until it has settled.
 */
#include "ui/animation.hpp"

#include <algorithm>
#include <cmath>

namespace ui::animation {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float ease_out_cubic(float x) {
  const float u = 1.0f - x;
  return 1.0f - u * u * u;
}

float ease_out_back(float x) {
  constexpr float kOvershoot = 1.70158f;
  const float u = x - 1.0f;
  return 1.0f + (kOvershoot + 1.0f) * u * u * u + kOvershoot * u * u;
}

MessageArrival message_arrival(bool outgoing, double age_seconds) {
  // An infinite age becomes 1e9, a finished arrival; NaN and minus infinity become 0, its start.
  const float age = std::isfinite(age_seconds) ? static_cast<float>(std::max(age_seconds, 0.0))
                                               : (age_seconds > 0 ? 1e9f : 0.0f);
  const float main_duration = outgoing ? 0.24f : 0.26f;
  const auto curve = outgoing ? ease_out_back : ease_out_cubic;
  const float material_duration = outgoing ? 0.18f : 0.22f;
  const float flash_decay = outgoing ? 0.12f : 0.15f;

  const float p = clamp01(age / main_duration);
  const float m = curve(p);
  MessageArrival a;
  // Grows from 0.94 to 1.02 at p = 0.66, then falls back to 1. The clamp stops the outgoing
  // curve's overshoot from passing 1.02.
  a.scale = p < 0.66f ? 0.94f + 0.08f * clamp01(curve(clamp01(p / 0.66f)))
                      : 1.02f - 0.02f * ease_out_cubic(clamp01((p - 0.66f) / 0.34f));
  a.lift = 14.0f * (1.0f - clamp01(m));
  a.opacity = ease_out_cubic(clamp01(age / 0.16f));
  a.material_size = p < 0.58f ? 12.0f + 14.0f * ease_out_cubic(clamp01(p / 0.58f))
                              : 26.0f - 8.0f * ease_out_cubic(clamp01((p - 0.58f) / 0.42f));
  a.material_progress = clamp01(age / material_duration);
  a.afterglow = age <= 0.22f ? 1.0f - clamp01((age - 0.12f) / 0.1f) : 0.0f;
  // Both decays end by 0.15 s, so the cut-off below causes no jump.
  const float f = 1.0f - clamp01(age / flash_decay);
  a.flash = age <= 0.15f ? f * f : 0.0f;
  return a;
}

float birth_t(toolkit::Context &ctx, std::string_view key) {
  const float t = ctx.animate_bool(toolkit::Id::from_text(key), true);
  return ease_out_back(clamp01(t));
}

bool step_spring(Spring &s, double now, float target) {
  constexpr float kStiffness = 320.0f;
  constexpr float kDamping = 32.0f;
  constexpr int kSubSteps = 4;
  float dt = static_cast<float>(now - s.time);
  // After a long pause the spring moves by at most 0.05 s; a clock that went back does not move
  // it.
  dt = std::isfinite(dt) ? std::clamp(dt, 0.0f, 0.05f) : 0.0f;
  const float h = dt / kSubSteps;
  for (int i = 0; i < kSubSteps; ++i) {
    // The value moves with the velocity just updated, in steps of at most 0.0125 s, which keeps
    // this stiff spring stable.
    s.velocity += ((target - s.value) * kStiffness - s.velocity * kDamping) * h;
    s.value += s.velocity * h;
  }
  s.time = now;
  const bool settled = std::abs(s.value - target) < 0.001f && std::abs(s.velocity) < 0.01f;
  if (settled) {
    s.value = target;
    s.velocity = 0.0f;
  }
  return settled;
}

float spring_openness(toolkit::Context &ctx, toolkit::Id id, bool open) {
  const double now = ctx.input().time;
  Spring s;
  if (const Spring *stored = ctx.get_temp<Spring>(id))
    s = *stored;
  else
    s.time = now - 1.0 / 60.0; // a first call steps one sixtieth of a second from closed
  if (!step_spring(s, now, open ? 1.0f : 0.0f)) ctx.request_repaint();
  ctx.insert_temp(id, s);
  return clamp01(s.value);
}

} // namespace ui::animation
