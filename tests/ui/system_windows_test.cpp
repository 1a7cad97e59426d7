#include "ui/system_windows.hpp"

#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ui::toolkit;
namespace sw = ui::system_windows;

TEST(SystemFrame, BoundedContentSizeFitsTheScreenInsideTheFrame) {
  struct Case {
    Vec2 screen;
    Vec2 wanted;
    Vec2 expected;
  };
  const Case cases[] = {
      {{1180, 760}, {410, 620}, {410, 620}},
      {{1180, 760}, {2000, 2000}, {1132, 682}},
      {{10, 10}, {410, 620}, {1, 1}},
  };
  for (const Case &c : cases) {
    Headless h(c.screen);
    h.run([](Context &) {});
    ASSERT_EQ(h.ctx().style().spacing.interact_size.y, 18.0f);
    const Vec2 got = sw::bounded_content_size(h.ctx(), c.wanted.x, c.wanted.y);
    EXPECT_EQ(got.x, c.expected.x) << c.screen.x << "x" << c.screen.y;
    EXPECT_EQ(got.y, c.expected.y) << c.screen.x << "x" << c.screen.y;
  }
}

TEST(SystemFrame, FrameAndPaletteFollowTheMode) {
  Headless h;
  Style light = h.ctx().style();
  light.visuals = Visuals::light();
  h.ctx().set_style(light);
  Frame f = sw::frame(h.ctx());
  EXPECT_EQ(f.fill, Color32::from_rgb(0xF8, 0xFC, 0xFF));
  EXPECT_EQ(f.stroke, (Stroke{1.0f, Color32::from_rgb(0xCA, 0xD9, 0xEA)}));
  EXPECT_EQ(f.shadow.color, Color32::from_black_alpha(34));
  EXPECT_EQ(f.inner_margin, (Margin{16, 16, 14, 14}));
  EXPECT_EQ(f.corner_radius, CornerRadius::same(std::uint8_t{18}));

  h.ctx().set_visuals(Visuals::dark());
  f = sw::frame(h.ctx());
  EXPECT_EQ(f.fill, Color32::from_rgb(0x14, 0x1B, 0x24));
  EXPECT_EQ(f.stroke, (Stroke{1.0f, Color32::from_rgba_premultiplied(115, 121, 129, 132)}));
  EXPECT_EQ(f.shadow.offset, (Vec2{0, 16}));
  EXPECT_EQ(f.shadow.blur, 40.0f);
  EXPECT_EQ(f.shadow.color, Color32::from_black_alpha(86));

  Style style = h.ctx().style();
  sw::apply_style(style);
  EXPECT_EQ(style.visuals.window_fill, f.fill);
  EXPECT_EQ(style.visuals.window_stroke, f.stroke);
  EXPECT_EQ(style.visuals.selection_bg, Color32::from_rgba_premultiplied(12, 39, 63, 72));
  EXPECT_EQ(style.visuals.widgets.inactive.bg_stroke.color, Color32::from_rgb(0x3F, 0x51, 0x67));
  EXPECT_EQ(style.visuals.widgets.noninteractive.fg_stroke.color,
            Color32::from_rgb(0xE8, 0xF0, 0xF8));
  EXPECT_EQ(style.spacing.menu_margin, Margin::same(4));
}

} // namespace
