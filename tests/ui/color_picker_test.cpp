// The colour-picker button and the appearance editors' colour row, on a headless context with
// scripted pointer input: the popup opens from the swatch, the square sets saturation and
// brightness and the bar the hue, the colour stays opaque and the hue of a grey is kept.
#include "ui/color_picker.hpp"
#include "ui/theme_painting.hpp"

#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace color_picker_test {

using namespace ui::toolkit;
namespace cp = ui::color_picker;

TEST(ColorPicker, HsvRoundTripsEveryCorner) {
  struct Case {
    Color32 colour;
    cp::Hsv hsv;
  };
  const Case cases[] = {
      {Color32::from_rgb(255, 0, 0), {0.0f, 1.0f, 1.0f}},
      {Color32::from_rgb(0, 255, 0), {1.0f / 3.0f, 1.0f, 1.0f}},
      {Color32::from_rgb(0, 0, 255), {2.0f / 3.0f, 1.0f, 1.0f}},
      {Color32::from_rgb(255, 0, 255), {5.0f / 6.0f, 1.0f, 1.0f}},
      {Color32::from_rgb(0, 0, 0), {0.0f, 0.0f, 0.0f}},
      {Color32::from_rgb(255, 255, 255), {0.0f, 0.0f, 1.0f}},
      {Color32::from_rgb(128, 64, 64), {0.0f, 0.5f, 128.0f / 255.0f}},
  };
  for (const Case &c : cases) {
    const cp::Hsv got = cp::hsv_of(c.colour);
    EXPECT_NEAR(got.h, c.hsv.h, 1e-5f);
    EXPECT_NEAR(got.s, c.hsv.s, 1e-5f);
    EXPECT_NEAR(got.v, c.hsv.v, 1e-5f);
    EXPECT_EQ(cp::from_hsv(c.hsv), c.colour);
  }
  // Every byte colour comes back from its own hue, saturation and value.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 51) {
        const Color32 c =
            Color32::from_rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                              static_cast<std::uint8_t>(b));
        ASSERT_EQ(cp::from_hsv(cp::hsv_of(c)), c) << r << " " << g << " " << b;
      }
  EXPECT_EQ(cp::from_hsv({1.0f, 1.0f, 1.0f}), Color32::from_rgb(255, 0, 0)) << "a whole turn";
  EXPECT_EQ(cp::from_hsv({NAN, 2.0f, -1.0f}), Color32::from_rgb(0, 0, 0));
}

struct Picker {
  Headless h;
  Color32 colour = Color32::from_rgb(128, 128, 128);
  int changes = 0;
  Rect swatch;
  Id id = Id::from_value(0);
  Headless::Content frame = [this](Context &ctx) {
    const Rect screen{{0, 0}, {800, 600}};
    Ui ui(ctx, LayerId::background(), Id::from_text("editor"), screen, screen);
    const Response r = cp::color_picker_button(ui, colour);
    swatch = r.rect;
    id = r.id;
    if (r.changed) ++changes;
  };
  // The meshes of the popup's layer: the square's two and the bar's six pieces while open.
  std::vector<const MeshShape *> popup_meshes() const {
    std::vector<const MeshShape *> out;
    for (const auto &s : h.shapes({Order::foreground, id.with("color-picker")}))
      if (const auto *m = std::get_if<MeshShape>(&s.shape)) out.push_back(m);
    return out;
  }
};

TEST(ColorPicker, TheSquareAndTheBarEditTheColourInPlace) {
  Picker p;
  p.h.run(p.frame);
  EXPECT_EQ(p.swatch.size(), cp::kSwatchSize);
  EXPECT_TRUE(p.popup_meshes().empty());
  p.h.click(p.swatch.center(), p.frame);
  p.h.run(p.frame);
  const auto meshes = p.popup_meshes();
  ASSERT_EQ(meshes.size(), 8u) << "the popup is open";
  const Rect square{meshes[0]->vertices[0].pos, meshes[0]->vertices[2].pos};
  EXPECT_EQ(square.size(), cp::kSquareSize);
  const Rect bar{meshes[2]->vertices[0].pos, meshes[7]->vertices[2].pos};
  EXPECT_EQ(bar.height(), cp::kHueHeight);
  EXPECT_EQ(p.changes, 0) << "opening changes nothing";

  // A grey has no hue: a click at the square's top-right corner gives pure red (hue 0).
  p.h.click(square.max - Vec2{0.0f, square.height()}, p.frame);
  EXPECT_EQ(p.colour, Color32::from_rgb(255, 0, 0));
  EXPECT_GE(p.changes, 1);
  // Half way along the bar: cyan, with the square's saturation and brightness kept.
  p.h.click({bar.min.x + bar.width() / 2.0f, bar.center().y}, p.frame);
  EXPECT_EQ(p.colour, Color32::from_rgb(0, 255, 255));
  // The bottom edge is black; the hue stays cyan while the popup is open.
  p.h.click({square.max.x, square.max.y}, p.frame);
  EXPECT_EQ(p.colour, Color32::from_rgb(0, 0, 0));
  p.h.click({square.max.x, square.min.y}, p.frame);
  EXPECT_EQ(p.colour, Color32::from_rgb(0, 255, 255));
  EXPECT_EQ(p.colour.a, 255);

  // A click outside closes it; the colour is what was picked.
  p.h.click({700, 580}, p.frame);
  p.h.run(p.frame);
  EXPECT_TRUE(p.popup_meshes().empty());
  EXPECT_EQ(p.colour, Color32::from_rgb(0, 255, 255));
}

TEST(UsernameColorChip, CaptionSwatchAndValue) {
  Headless h;
  // A translucent colour is shown as its stored bytes at full alpha, as the value writes them,
  // and left alone until the user picks.
  const Color32 held = Color32::from_rgba_premultiplied(171, 205, 239, 40);
  Color32 colour = held;
  h.run([&](Context &ctx) {
    const Rect area{{10, 10}, {400, 100}};
    Ui ui(ctx, LayerId::background(), Id::from_text("chip"), area, area);
    username_color_chip(ui, "Start colour", colour);
  });
  EXPECT_EQ(colour, held);
  std::vector<std::pair<std::string, Color32>> texts;
  const RectShape *swatch = nullptr;
  for (const auto &s : h.shapes(LayerId::background())) {
    if (const auto *t = std::get_if<TextShape>(&s.shape))
      texts.emplace_back(t->galley->job->text, t->galley->job->sections.at(0).format.color);
    if (const auto *r = std::get_if<RectShape>(&s.shape); r && !swatch) swatch = r;
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            (std::pair<std::string, Color32>{"Start colour", Color32::from_rgb(108, 119, 132)}));
  EXPECT_EQ(texts[1], (std::pair<std::string, Color32>{"#ABCDEF", Color32::from_rgb(16, 22, 31)}));
  ASSERT_NE(swatch, nullptr);
  EXPECT_EQ(swatch->fill, Color32::from_rgb(171, 205, 239));
  EXPECT_EQ(swatch->rect.size(), cp::kSwatchSize);
}

} // namespace color_picker_test
