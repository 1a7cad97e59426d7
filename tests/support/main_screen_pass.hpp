// The main screen drawn without the root view, for the tests and benchmarks of its parts: the
// sidebar and the chat area in the rectangles the root view gives them, and a frame host over a
// context whose clock is the context's input time.
#pragma once

#include <algorithm>
#include <chrono>

#include "app/messenger_app.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/frame_host.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace velmora::testing {

// The sidebar's right edge in a screen of this width.
inline float sidebar_edge(const ui::toolkit::Rect &screen) {
  return screen.min.x + std::clamp(0.31f * screen.width(), 310.0f, 390.0f);
}

inline void draw_main_screen(app::MessengerApp &app, ui::toolkit::Context &ctx, double now) {
  using ui::toolkit::Id;
  using ui::toolkit::LayerId;
  const ui::toolkit::Rect screen = ctx.screen_rect();
  const float s = sidebar_edge(screen);
  ui::toolkit::Ui side(ctx, LayerId::background(), Id::from_text("side"),
                       {screen.min, {s, screen.max.y}}, {screen.min, {s, screen.max.y}});
  app.sidebar(side, now, 0);
  ui::toolkit::Ui area(ctx, LayerId::background(), Id::from_text("area"),
                       {{s, screen.min.y}, screen.max}, {{s, screen.min.y}, screen.max});
  app.chat_template(area, now, 0);
}

// The test's context and clock as the frame host.
using ContextFrameHost = gui::TestFrameHost;

} // namespace velmora::testing
