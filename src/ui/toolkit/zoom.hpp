// The interface scale a pass asks of the shell: a context cannot change its pixels per point in
// the middle of a pass (everything of the pass is laid out in it), so the pass leaves the wanted
// value in the context's temporary data and the window applies it as its zoom after the pass;
// the next pass is laid out at the new scale.
#pragma once

#include "ui/toolkit/context.hpp"

#include <optional>

namespace ui::toolkit {

struct PixelsPerPointRequest {
  float value = 1.0f;
};

inline Id pixels_per_point_request_id() { return Id::from_text("pixels-per-point-request"); }

// Asks for `value` pixels per point (over the window system's own scale) from the next pass on.
inline void set_pixels_per_point(Context &ctx, float value) {
  ctx.insert_temp(pixels_per_point_request_id(), PixelsPerPointRequest{value});
  ctx.request_repaint();
}

// The value asked for since the last take, once.
inline std::optional<float> take_pixels_per_point_request(Context &ctx) {
  const PixelsPerPointRequest *found =
      ctx.get_temp<PixelsPerPointRequest>(pixels_per_point_request_id());
  if (found == nullptr) return std::nullopt;
  const float value = found->value;
  ctx.remove_temp<PixelsPerPointRequest>(pixels_per_point_request_id());
  return value;
}

} // namespace ui::toolkit
