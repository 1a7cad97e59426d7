/*
 * Draws spoiler covers and the recording ring from small circles whose places are computed afresh
 * from an index, a seed and the clock, so no dot is stored between passes. What persists is in the
 * context's temporary data: the shared allowance, each spoiler's open flag and its click point.
 * For a spoiler, set_spoiler_open records flag and point, spoiler_progress turns the flag into a
 * progress, and spoiler paints from that; its seed must be the same id's value, or the click point
 * is not found.
 */
#include "ui/effects.hpp"

#include "ui/root_window.hpp"
#include "ui/toolkit/context.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace effects {

namespace {
const ui::toolkit::Id kBudgetId = ui::toolkit::Id::from_text("effects::budget");
constexpr float kSpoilerRevealSeconds = 0.3f;

ui::toolkit::Id origin_id(std::uint64_t seed) {
  return ui::toolkit::Id::from_value(seed).with("origin");
}

// fmod(a, m) moved into 0..m.
float wrap(float a, float m) {
  // std::fmod keeps the sign of a, so a negative remainder is moved up by m: wrap(-0.25, 1) gives
  // 0.75.
  const float r = std::fmod(a, m);
  return r < 0.0f ? r + m : r;
}

std::uint8_t channel(float c) {
  return static_cast<std::uint8_t>(std::clamp(std::round(c), 0.0f, 255.0f));
}
} // namespace

bool animations_enabled(ui::toolkit::Context &ctx) {
  return ctx.style().animation_time > 0.0f && !root_window_minimized(ctx);
}

std::uint64_t spoiler_particles(ui::toolkit::Rect rect) {
  // Sides are floored at 0 first, or two negative sides would multiply to a positive area. A 60 x
  // 18 cover asks for 60 dots, an empty one still for 12.
  const float area = std::max(rect.width(), 0.0f) * std::max(rect.height(), 0.0f) / 18.0f;
  return static_cast<std::uint64_t>(std::clamp(area, 12.0f, 100.0f));
}

float spoiler_progress(ui::toolkit::Context &ctx, ui::toolkit::Id id, bool open) {
  return ctx.animate_bool_with_time(id.with("spoiler-progress"), open,
                                    animations_enabled(ctx) ? kSpoilerRevealSeconds : 0.0f);
}

void set_spoiler_open(ui::toolkit::Context &ctx, ui::toolkit::Id id, bool open,
                      std::optional<ui::toolkit::Vec2> origin) {
  ctx.insert_temp<bool>(id, open);
  if (origin)
    ctx.insert_temp<ui::toolkit::Vec2>(origin_id(id.value()), *origin);
  else
    ctx.remove_temp<ui::toolkit::Vec2>(origin_id(id.value()));
}

bool spoiler_open(ui::toolkit::Context &ctx, ui::toolkit::Id id) {
  const bool *open = ctx.get_temp<bool>(id);
  return open != nullptr && *open;
}

void spoiler(ui::toolkit::Painter &painter, ui::toolkit::Rect rect, std::uint64_t seed,
             bool revealing, float progress) {
  using ui::toolkit::Vec2;
  ui::toolkit::Context &ctx = painter.ctx();
  if (!rect.intersects(painter.clip_rect())) return;
  if (revealing && progress >= 1.0f) return;
  const bool animated = animations_enabled(ctx);
  progress = revealing ? (animated ? std::clamp(progress, 0.0f, 1.0f) : 1.0f) : 0.0f;
  if (progress >= 1.0f) return; // revealed at once: nothing is left of the cover
  const Vec2 *stored = ctx.get_temp<Vec2>(origin_id(seed));
  const Vec2 origin = stored ? *stored : rect.center();
  // Only two corners are measured; the added diagonal makes the circle reach the others too when
  // the origin lies inside. For a 30 x 40 cover cleared from its centre this is 25 + 50 = 75, so
  // the last dots go at a third of the progress.
  const float reach =
      std::max((origin - rect.min).length(), (origin - rect.max).length()) + rect.size().length();
  const float cleared = progress * reach;
  const auto time = animated ? static_cast<float>(ctx.input().time) : 0.0f;
  // Asked for after the early returns, so a cover that is clipped away or fully revealed takes
  // nothing from the allowance.
  const std::uint64_t n = take_from_budget(ctx, spoiler_particles(rect));

  ui::toolkit::Painter clipped = painter.with_clip_rect(painter.clip_rect().intersected(rect));
  clipped.rect_filled(rect, ui::toolkit::CornerRadius::same(3.0f),
                      ui::toolkit::Color32::from_rgba_unmultiplied(
                          85, 103, 130, channel((1.0f - progress) * 100.0f)));
  // The remainder keeps the angle small: added to a huge 64-bit seed, the step per dot would be
  // lost in float rounding and the dots would fall on one spot.
  const auto s = static_cast<float>(seed % 997);
  const float w = std::max(rect.width(), 1.0f);
  const float h = std::max(rect.height(), 1.0f);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float angle = static_cast<float>(i) * 2.399963f + s;
    const float sn = std::sin(angle);
    const float cs = std::cos(angle);
    const float u = wrap(sn * 437.13f, 1.0f);
    const float v = wrap(cs * 731.37f, 1.0f);
    const Vec2 at{rect.min.x + wrap((v * 3.0f + 2.0f) * time + u * rect.width(), w),
                  rect.min.y + wrap(2.0f * std::sin(time + angle) + v * rect.height(), h)};
    if ((at - origin).length() < cleared) continue;
    const std::uint8_t b = channel((std::abs(std::sin(angle + 2.2f * time)) * 0.55f + 0.45f) *
                                   210.0f * (1.0f - progress));
    clipped.circle_filled(at, 0.65f * v + 0.65f, ui::toolkit::Color32::from_white_alpha(b));
  }
  if (animated) ctx.request_repaint_after(0.033);
}

std::uint64_t take_from_budget(ui::toolkit::Context &ctx, std::uint64_t wanted) {
  Budget &b = ctx.get_temp_or_default<Budget>(kBudgetId);
  // A differing pass number means the allowance is stale and is refilled. Within a pass requests
  // are served in call order: after six grants of 100 the seventh gets 0.
  if (b.pass != ctx.cumulative_pass_nr()) {
    b.pass = ctx.cumulative_pass_nr();
    b.remaining = kParticlesPerPass;
  }
  const std::uint64_t granted = std::min(b.remaining, wanted);
  b.remaining -= granted;
  return granted;
}

std::uint64_t budget(const ui::toolkit::Painter &painter, ui::toolkit::Rect rect,
                     std::uint64_t wanted) {
  if (!rect.intersects(painter.clip_rect())) return 0;
  return take_from_budget(painter.ctx(), wanted);
}

void audio(ui::toolkit::Painter &painter, ui::toolkit::Vec2 center, float level, double time) {
  using ui::toolkit::Vec2;
  ui::toolkit::Context &ctx = painter.ctx();
  if (!animations_enabled(ctx)) return;
  const ui::toolkit::Rect square = ui::toolkit::Rect::from_center_size(center, {50.0f, 50.0f});
  if (const std::uint64_t n = budget(painter, square, 16); n > 0) {
    // NaN would pass through std::min and std::clamp here and make the casts to bytes below
    // undefined.
    if (std::isnan(level)) level = 0.0f; // reads as silence
    const auto phase = static_cast<float>(time * 0.7);
    const float m = std::min(level, 1.0f);
    const float root = std::sqrt(std::clamp(level, 0.0f, 1.0f));
    const float dot = 0.7f + m;
    const float k = 0.6f * m + 0.4f;
    const auto channel = [k](float c) {
      return static_cast<std::uint8_t>(std::clamp(std::round(c * k), 0.0f, 255.0f));
    };
    const ui::toolkit::Color32 pink = ui::toolkit::Color32::from_rgba_premultiplied(
        channel(255), channel(125), channel(145), channel(255));
    for (std::uint64_t i = 0; i < n; ++i) {
      // Each dot owns a fixed sixteenth of the turn, so a grant of 8 draws half a ring. The radius
      // is 8 in silence and 16 to 21 at full level, which fits the 50-point square tested above.
      const float a = static_cast<float>(i) * 0.0625f * 2.0f * std::numbers::pi_v<float> + phase;
      const float r = (std::abs(std::sin(3.0f * a)) * 5.0f + 8.0f) * root + 8.0f;
      painter.circle_filled(center + Vec2{std::cos(a) * r, std::sin(a) * r}, dot, pink);
    }
  }
  ctx.request_repaint_after(0.033);
}

} // namespace effects
