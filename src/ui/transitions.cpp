/*
 * Eases the elapsed share of kDuration, clamped to 0..1: 0.11 s enters the curve as 0.5.
 */
#include "ui/transitions.hpp"

#include "ui/animation.hpp"

namespace ui::transitions {

float eased_progress(double now, double start) {
  const float p = animation::clamp01(static_cast<float>((now - start) / kDuration));
  return animation::ease_out_cubic(p);
}

} // namespace ui::transitions
