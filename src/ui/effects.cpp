#include "ui/effects.hpp"

#include "ui/toolkit/context.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace effects {

namespace {
const ui::toolkit::Id kBudgetId = ui::toolkit::Id::from_text("effects::budget");
} // namespace

std::uint64_t take_from_budget(ui::toolkit::Context &ctx, std::uint64_t wanted) {
  Budget &b = ctx.get_temp_or_default<Budget>(kBudgetId);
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
  if (!(ctx.style().animation_time > 0.0f)) return;
  const ui::toolkit::Rect square = ui::toolkit::Rect::from_center_size(center, {50.0f, 50.0f});
  if (const std::uint64_t n = budget(painter, square, 16); n > 0) {
    if (!(level >= 0.0f)) level = 0.0f; // NaN reads as silence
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
      const float a = static_cast<float>(i) * 0.0625f * 2.0f * std::numbers::pi_v<float> + phase;
      const float r = (std::abs(std::sin(3.0f * a)) * 5.0f + 8.0f) * root + 8.0f;
      painter.circle_filled(center + Vec2{std::cos(a) * r, std::sin(a) * r}, dot, pink);
    }
  }
  ctx.request_repaint_after(0.033);
}

} // namespace effects
