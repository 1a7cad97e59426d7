// Shapes and containers of the context drawn by the real renderer on llvmpipe: rounded rectangles
// with four radii, strokes inside the edge, soft shadows and text, as the window shows them.
#include "support/gui/gui_harness.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/gui_fixture.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using Pixel = std::array<std::uint8_t, 4>;

constexpr Color32 kPaper = Color32::from_rgb(236, 240, 244);
constexpr Color32 kInk = Color32::from_rgb(16, 22, 31);
constexpr Color32 kAccent = Color32::from_rgb(42, 139, 224);

Pixel px(Color32 c) { return {c.r, c.g, c.b, 255}; }

void paint_sheet(Context &ctx) {
  Painter p = ctx.layer_painter(LayerId::background());
  p.rect_filled(ctx.screen_rect(), {}, kPaper);
  // Four different corners.
  p.rect_filled({{10, 10}, {110, 70}}, CornerRadius{0, 12, 24, 40}, kAccent);
  // A card with a stroke inside its edge over a white fill.
  RectShape card =
      RectShape::filled({{130, 10}, {230, 70}}, CornerRadius::same(std::uint8_t{10}), kWhite);
  card.stroke = {3, kInk};
  card.stroke_kind = StrokeKind::inside;
  p.add(card);
  // A card floating on a soft shadow.
  const Rect floating{{20, 95}, {110, 145}};
  p.add(Shadow{{0, 6}, 18, 0, Color32::from_black_alpha(110)}.as_shape(
      floating, CornerRadius::same(std::uint8_t{8})));
  p.rect_filled(floating, CornerRadius::same(std::uint8_t{8}), kWhite);
  // Half-transparent strokes on either side of the edge, and text.
  p.rect_stroke({{140, 95}, {220, 120}}, CornerRadius::same(std::uint8_t{6}),
                {4, Color32::from_rgba_unmultiplied(42, 139, 224, 128)}, StrokeKind::outside);
  p.text({180, 135}, {0.5f, 0.5f}, "Velmora", FontId{16.0f, FontFamily::proportional()}, kInk);
}

TEST(ShapesScreenshot, RoundedCornersInnerStrokesAndSoftShadows) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(240, 160));
  ASSERT_TRUE(window);
  Context ctx;
  for (int i = 0; i < 2; ++i) // the second frame draws with the text atlas uploaded
    run_pass(*window, ctx, paint_sheet);
  const RgbaImage frame = window->renderer().read_frame();
  ASSERT_EQ(frame.width, 240);

  // Corners: the sharp one is filled to its tip; the round ones leave their tips empty.
  EXPECT_EQ(frame.at(10, 10), px(kAccent));
  EXPECT_EQ(frame.at(108, 12), px(kPaper)) << "north-east, radius 12";
  EXPECT_EQ(frame.at(105, 20), px(kAccent));
  EXPECT_EQ(frame.at(13, 67), px(kPaper)) << "south-west, radius 24";
  EXPECT_EQ(frame.at(107, 67), px(kPaper)) << "south-east, radius 40 (30 on this height)";
  EXPECT_EQ(frame.at(80, 60), px(kAccent));
  // The inner stroke: ink from the edge inwards for its width, then the white fill; nothing of
  // it outside the card.
  EXPECT_EQ(frame.at(130, 40), px(kInk));
  EXPECT_EQ(frame.at(132, 40), px(kInk));
  EXPECT_EQ(frame.at(134, 40), px(kWhite));
  EXPECT_EQ(frame.at(129, 40), px(kPaper));
  // The shadow darkens below the card and fades out with distance.
  const auto below = [&](int y) { return frame.at(65, y)[0]; };
  EXPECT_LT(below(148), below(154));
  EXPECT_LT(below(154), below(159));
  EXPECT_LT(below(148), kPaper.r - 20);
  EXPECT_EQ(frame.at(65, 120), px(kWhite));
  // Some ink of the text.
  int dark = 0;
  for (int y = 125; y < 146; ++y)
    for (int x = 140; x < 220; ++x)
      if (frame.at(x, y)[0] < 100) ++dark;
  EXPECT_GT(dark, 40);
  EXPECT_TRUE(matches_reference(frame, "shapes_sheet", Tolerance{2, 40}));
}

TEST(ShapesScreenshot, APopupOverAModalOverAWindow) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(240, 160));
  ASSERT_TRUE(window);
  Context ctx;
  Style style = ctx.style();
  style.visuals = Visuals::light();
  ctx.set_style(style);
  const Id menu = Id::from_text("menu");
  ctx.open_popup(menu);
  const auto scene = [&](Context &c) {
    c.layer_painter(LayerId::background()).rect_filled(c.screen_rect(), {}, kPaper);
    FloatingWindow("Notes").fixed_pos({8, 8}).default_width(120).show(
        c, [](Ui &ui) { ui.label("Behind the dialog"); });
    Modal(Id::from_text("modal")).show(c, [&](Ui &m) {
      m.label("Delete?");
      m.button("Delete");
    });
    Popup(menu).at({150, 20}).show(c, [](Ui &p) {
      p.button("Copy");
      p.button("Paste");
    });
  };
  for (int i = 0; i < 4; ++i)
    run_pass(*window, ctx, scene);
  const RgbaImage frame = window->renderer().read_frame();
  // The backdrop dims the window behind the modal by its alpha of 100.
  const auto dimmed = [](std::uint8_t c) {
    return static_cast<std::uint8_t>((c * 155 + 127) / 255);
  };
  EXPECT_NEAR(frame.at(236, 156)[0], dimmed(kPaper.r), 1);
  EXPECT_TRUE(matches_reference(frame, "popup_over_modal", Tolerance{2, 40}));
}

} // namespace
