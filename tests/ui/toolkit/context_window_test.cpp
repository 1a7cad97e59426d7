// A toolkit context driven by a real window: a pointer click through the X server reaches a
// context button, and the wheel scrolls a scroll area, at two zoom levels; two clicks read by one
// frame stay two clicks.
#include "support/gui/gui_harness.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/gui_fixture.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <gtest/gtest.h>

#include <thread>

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

// Two buttons side by side, with their clicks counted.
struct TwoButtons {
  int first_clicks = 0;
  int second_clicks = 0;
  Response first;
  Response second;
  void operator()(Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(), ctx.screen_rect());
    ui.horizontal([&](Ui &row) {
      first = row.button("First");
      row.add_space(30);
      second = row.button("Second");
    });
    if (first.clicked) ++first_clicks;
    if (second.clicked) ++second_clicks;
  }
};

// A slow frame: the release of one click, the move and the next click all wait for the same
// frame. Read together from the window system's state they would be one drag from the first
// button to the second, which clicks neither.
TEST(ContextWindow, AReleaseAndTheNextClickReadByOneFrameAreTwoClicks) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(220, 80));
  ASSERT_TRUE(window);
  Context ctx;
  TwoButtons scene;
  serve_passes_until_quiet(*loop, ctx, scene);
  const auto at = window->position();
  const auto screen_of = [&](Vec2 p) {
    return std::pair{at[0] + static_cast<int>(p.x), at[1] + static_cast<int>(p.y)};
  };
  const auto [fx, fy] = screen_of(scene.first.rect.center());
  const auto [sx, sy] = screen_of(scene.second.rect.center());
  ASSERT_FALSE(scene.second.rect.contains(scene.first.rect.center()));

  move_pointer(fx, fy);
  ASSERT_TRUE(serve_passes_until(*loop, ctx, scene, [&] { return scene.first.hovered; }));
  press_button(1);
  ASSERT_TRUE(
      serve_passes_until(*loop, ctx, scene, [&] { return scene.first.is_pointer_button_down_on; }));
  // No frame runs while the rest arrives.
  release_button(1);
  move_pointer(sx, sy);
  press_button(1);
  release_button(1);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(serve_passes_until(*loop, ctx, scene, [&] {
    return scene.first_clicks == 1 && scene.second_clicks == 1;
  })) << "first " << scene.first_clicks << ", second " << scene.second_clicks;
  serve_passes_until_quiet(*loop, ctx, scene);
  EXPECT_EQ(scene.first_clicks, 1);
  EXPECT_EQ(scene.second_clicks, 1);
}

} // namespace
