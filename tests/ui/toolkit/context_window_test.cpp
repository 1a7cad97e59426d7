// A toolkit context driven by a real window: a pointer click through the X server reaches a
// context button, and the wheel scrolls a scroll area, at two zoom levels.
#include "support/gui/gui_harness.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/gui_fixture.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace ui::toolkit;
using namespace velmora::testing::gui;

struct Scene {
  int clicks = 0;
  Response button;
  ScrollAreaOutput scroll;
  void operator()(Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(), ctx.screen_rect());
    ui.add_space(4);
    button = ui.button("Press");
    if (button.clicked) ++clicks;
    scroll = ScrollArea::vertical().max_height(60).show(ui, [](Ui &inner) {
      for (int i = 0; i < 20; ++i)
        inner.allocate_space({100, 20});
    });
  }
};

TEST(ContextWindow, ClicksAndTheWheelReachTheContext) {
  for (const float zoom : {1.0f, 2.0f}) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    auto options = small_window(160, 120);
    options.zoom = zoom;
    auto window = make_window(*loop, options);
    ASSERT_TRUE(window);
    Context ctx;
    Scene scene;
    serve_passes_until_quiet(*loop, ctx, scene);
    ASSERT_EQ(scene.clicks, 0);
    EXPECT_FLOAT_EQ(ctx.pixels_per_point(), zoom);

    const auto at = window->position();
    const auto screen_of = [&](Vec2 p) {
      return std::pair{at[0] + static_cast<int>(p.x * zoom), at[1] + static_cast<int>(p.y * zoom)};
    };
    const auto [bx, by] = screen_of(scene.button.rect.center());
    click(bx, by);
    EXPECT_TRUE(serve_passes_until(*loop, ctx, scene, [&] { return scene.clicks == 1; }))
        << "zoom " << zoom;

    const auto [sx, sy] = screen_of(scene.scroll.inner_rect.center());
    move_pointer(sx, sy);
    click(sx, sy, 5); // the wheel turned towards the user
    EXPECT_TRUE(serve_passes_until(*loop, ctx, scene,
                                   [&] { return scene.scroll.offset.y == kScrollPointsPerLine; }))
        << "zoom " << zoom << ": offset " << scene.scroll.offset.y;
    EXPECT_EQ(scene.clicks, 1);
  }
}

} // namespace
