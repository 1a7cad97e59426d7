#include "ui/effects.hpp"

#include "ui/toolkit/context.hpp"

#include <algorithm>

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

} // namespace effects
