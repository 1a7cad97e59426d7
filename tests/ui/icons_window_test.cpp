// Every interface icon drawn by the real renderer on a real X server, against a small reference:
// the built-in art, the files shipped beside this executable, tinted masks at 24 points.
#include "support/gui/gui_harness.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
namespace icons = ui::icons;

constexpr int kColumns = 15;
constexpr float kCell = 28;

TEST(IconsOnScreen, AllSeventyFiveKinds) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(kColumns * 28, 5 * 28));
  ASSERT_TRUE(window);
  Context ctx;
  ASSERT_EQ(window->pixels_per_point(), 1.0f);
  EXPECT_EQ(icons::warm_app_icons(ctx, window->renderer(), icons::icon_pixel_size(24, 1)), 75U);
  const auto draw = [&](Context &c) {
    auto painter = c.layer_painter(LayerId::background());
    painter.rect_filled(c.screen_rect(), {}, Color32::from_rgb(0x10, 0x16, 0x1F));
    int i = 0;
    for (const icons::AppIcon kind : icons::all_app_icons()) {
      const Vec2 at{(i % kColumns) * kCell + 2, (i / kColumns) * kCell + 2};
      // Every other row in the accent, to see the tint.
      const Color32 tint = (i / kColumns) % 2 == 0 ? Color32::from_rgb(0xE8, 0xF0, 0xF8)
                                                   : Color32::from_rgb(0x2A, 0x8B, 0xE0);
      icons::paint_app_icon(painter, Rect::from_min_size(at, {24, 24}), kind, tint);
      ++i;
    }
  };
  serve_passes_until_quiet(*loop, ctx, draw);
  EXPECT_EQ(icons::app_icon_texture_cache().size(), 75U) << "no other size was asked for";
  const RgbaImage frame = window->renderer().read_frame();
  EXPECT_EQ(window->renderer().counters().skipped_meshes, 0U);
  EXPECT_TRUE(matches_reference(frame, "icons_all", {.per_channel = 8, .differing_pixels = 40}));
}

} // namespace
