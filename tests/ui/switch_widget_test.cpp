/*
 * Checks the switch widget by running it in a headless context and reading back its value, its
 * response and the shapes it painted. Scene keeps the switch state between passes, and the tests
 * feed it clicks, keys and an inherited hover flag. Painted shapes are read by position in the
 * background layer: track, border, a dark circle, then the knob, so a change in paint order breaks
 * these tests.
 */
#include "ui/switch_widget.hpp"

#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

namespace switch_widget_test {
namespace {

using namespace ui::toolkit;
namespace sw = ui::switch_widget;

constexpr sw::SwitchPalette kPalette{
    Color32::from_rgb(0xB7, 0xC3, 0xCF), Color32::from_rgb(0x2A, 0x8B, 0xE0), kWhite,
    Color32::from_rgba_premultiplied(150, 150, 150, 150), Color32::from_rgb(0x70, 0xC6, 0xFF)};

TEST(SwitchLerp, EndsOpaqueAndTransparentResults) {
  // The factor is clamped to 0..1, and halfway between 10 and 200 is 105. The half-transparent
  // case averages to 100, 50, 25 with alpha 100, and multiplying by 100/255 gives 39, 20, 10.
  const Color32 a = Color32::from_rgb(10, 20, 30);
  const Color32 b = Color32::from_rgb(200, 100, 50);
  EXPECT_EQ(sw::lerp(a, b, -3.0f), a);
  EXPECT_EQ(sw::lerp(a, b, 7.0f), b);
  EXPECT_EQ(sw::lerp(a, b, 0.5f), Color32::from_rgb(105, 60, 40));
  // A result with zero alpha collapses to kTransparent, although the colour channels would average
  // to 150.
  EXPECT_EQ(sw::lerp(Color32{100, 100, 100, 0}, Color32{200, 200, 200, 0}, 0.5f), kTransparent);
  // A half-transparent result is premultiplied by plain rounding.
  EXPECT_EQ(sw::lerp(kTransparent, Color32{200, 100, 50, 200}, 0.5f), (Color32{39, 20, 10, 100}));
  // Fading scales alpha: 0.48 of 255 is 122.4, which becomes 122.
  EXPECT_EQ(sw::fade(kWhite, 0.48f), Color32::from_rgba_unmultiplied(255, 255, 255, 122));
  EXPECT_EQ(sw::fade(kWhite, 1.0f), kWhite);
}

// Passed through std::ref so that a toggle and the last response survive from one pass to the
// next.
struct Scene {
  bool value = false;
  bool inherited = false;
  bool enabled = true;
  Response response;
  void operator()(Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("view"),
          Rect::from_min_size({20, 20}, {300, 100}), ctx.screen_rect());
    ui.set_enabled(enabled);
    response = sw::switch_with_inherited_hover(ui, value, kPalette, inherited);
  }
};

TEST(Switch, AClickAndSpaceOnTheFocusedSwitchToggleOnceEach) {
  Headless h;
  Scene scene;
  h.run(std::ref(scene));
  EXPECT_EQ(scene.response.rect.size(), (Vec2{48, 26}));
  const PassOutput &out = h.click(scene.response.rect.center(), std::ref(scene));
  EXPECT_TRUE(scene.value);
  EXPECT_TRUE(scene.response.changed);
  EXPECT_EQ(out.cursor_icon, CursorIcon::pointing_hand);
  h.run(std::ref(scene));
  EXPECT_TRUE(scene.value);
  EXPECT_TRUE(scene.response.has_focus);
  h.press_key(Key::space);
  h.run(std::ref(scene));
  EXPECT_FALSE(scene.value);
  // A further pass without input shows that one key press is not counted twice.
  h.run(std::ref(scene));
  EXPECT_FALSE(scene.value);
}

TEST(Switch, KnobTravelsTwelvePointsFromEitherEnd) {
  Headless h;
  Scene scene;
  for (const bool on : {false, true}) {
    scene.value = on;
    h.settle(std::ref(scene));
    const auto &shapes = h.shapes(LayerId::background());
    const Rect track = std::get<RectShape>(shapes[0].shape).rect;
    const auto &knob = std::get<CircleShape>(shapes[3].shape);
    EXPECT_EQ(track.size(), (Vec2{46, 24}));
    // The distance is measured from the end where the knob rests, so on a 46-point track its
    // centre moves 22 points.
    EXPECT_FLOAT_EQ(on ? track.max.x - knob.center.x : knob.center.x - track.min.x, 12.0f);
    EXPECT_EQ(knob.radius, 9.5f);
    EXPECT_EQ(std::get<RectShape>(shapes[0].shape).fill,
              on ? kPalette.on_track : kPalette.off_track);
  }
}

TEST(Switch, InheritedHoverLiftsThickensAndGrows) {
  Headless h;
  Scene scene;
  scene.inherited = true;
  h.run(std::ref(scene)); // first sighting: already at its target
  const auto &shapes = h.shapes(LayerId::background());
  const auto &border = std::get<RectShape>(shapes[1].shape);
  // The track starts 1 point inside the response, and hover lifts it by 1.5 points, so its top
  // ends half a point above the response.
  EXPECT_FLOAT_EQ(border.rect.min.y, scene.response.rect.min.y - 1.5f + 1.0f);
  EXPECT_FLOAT_EQ(border.stroke.width, 1.45f);
  EXPECT_EQ(border.stroke.color, kPalette.border_hover);
  EXPECT_FLOAT_EQ(std::get<CircleShape>(shapes[3].shape).radius, 9.85f);
}

TEST(Switch, DisabledIgnoresClicksAndFades) {
  Headless h;
  Scene scene;
  scene.enabled = false;
  scene.inherited = true;
  h.run(std::ref(scene));
  const PassOutput &out = h.click(scene.response.rect.center(), std::ref(scene));
  EXPECT_FALSE(scene.value);
  EXPECT_EQ(out.cursor_icon, CursorIcon::not_allowed);
  const auto &shapes = h.shapes(LayerId::background());
  EXPECT_EQ(std::get<RectShape>(shapes[0].shape).fill, sw::fade(kPalette.off_track, 0.48f));
  EXPECT_EQ(std::get<RectShape>(shapes[1].shape).stroke.width, 1.0f) << "no hover when disabled";
  EXPECT_EQ(std::get<CircleShape>(shapes[2].shape).fill, Color32::from_black_alpha(13));
}

} // namespace
} // namespace switch_widget_test
