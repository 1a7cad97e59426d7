// Whether the program's main window is minimised, as the frame logic last heard it from the
// window; painters that animate read it to stop their clock while nobody sees them.
#pragma once

#include "ui/toolkit/context.hpp"

namespace root_window {
inline const ui::toolkit::Id kMinimizedId = ui::toolkit::Id::from_text("root_window::minimized");
} // namespace root_window

// False when the platform never said.
inline bool root_window_minimized(ui::toolkit::Context &ctx) {
  const bool *flag = ctx.get_temp<bool>(root_window::kMinimizedId);
  return flag != nullptr && *flag;
}

inline void set_root_window_minimized(ui::toolkit::Context &ctx, bool minimized) {
  ctx.insert_temp<bool>(root_window::kMinimizedId, minimized);
}
