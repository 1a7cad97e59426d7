/*
 * Drives the accent slider through a headless context and checks its value, its response and the
 * shapes it paints. A scene holds the value and its settings between frames; input is queued on
 * the context and takes effect in the next run. The knob and track are found by their place in the
 * shape list, so a change in the painting order also affects these cases.
 */
#include "ui/slider.hpp"

#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace slider_test {
namespace {

using namespace ui::toolkit;
namespace sl = ui::slider;

// Passed with std::ref everywhere, because a copy would lose the value and the response after the
// frame.
struct Scene {
  float value = 0.5f;
  std::pair<float, float> range{0, 1};
  std::optional<float> step;
  float width = 200;
  float available = 400;
  Response response;
  void operator()(Context &ctx) {
    Ui ui(ctx, LayerId::background(), Id::from_text("view"),
          Rect::from_min_size({20, 20}, {available, 100}), ctx.screen_rect());
    response = sl::accent_slider(ui, value, range, step, width);
  }
};

// The knob's centre as painted in the last pass.
float knob_x(Headless &h) {
  // The knob is the last shape but one.
  const auto &shapes = h.shapes(LayerId::background());
  return std::get<RectShape>(shapes[shapes.size() - 2].shape).rect.center().x;
}

// Gives the slider focus by clicking its centre, which may also move the value, so the old one is
// put back. The first run is needed to know the rectangle to click.
void focus(Headless &h, Scene &scene) {
  h.run(std::ref(scene));
  const float kept = scene.value;
  h.click(scene.response.rect.center(), std::ref(scene));
  h.run(std::ref(scene));
  ASSERT_TRUE(scene.response.has_focus);
  scene.value = kept;
}

TEST(AccentSlider, KeysMoveByAHundredthOrTheStepAndJumpToTheEnds) {
  struct Case {
    std::optional<float> step;
    Key key;
    float expected;
  };
  // Without a step a key moves by a hundredth of the range, here 0.01. With one it moves by the
  // step: 0.5 + 0.25 = 0.75.
  const Case cases[] = {{std::nullopt, Key::arrow_right, 0.51f}, {0.25f, Key::arrow_right, 0.75f},
                        {std::nullopt, Key::arrow_down, 0.49f},  {0.25f, Key::arrow_left, 0.25f},
                        {std::nullopt, Key::end, 1.0f},          {std::nullopt, Key::home, 0.0f}};
  for (const Case &c : cases) {
    Headless h;
    Scene scene;
    scene.step = c.step;
    focus(h, scene);
    h.press_key(c.key);
    h.run(std::ref(scene));
    EXPECT_FLOAT_EQ(scene.value, c.expected) << static_cast<int>(c.key);
    EXPECT_TRUE(scene.response.changed);
  }
}

TEST(AccentSlider, DragsPastEitherEndGiveTheEndExactly) {
  for (const bool reversed : {false, true}) {
    for (const float beyond : {-500.0f, 900.0f}) {
      Headless h;
      Scene scene;
      scene.range = reversed ? std::pair{10.0f, -3.0f} : std::pair{-3.0f, 10.0f};
      scene.value = 2;
      h.run(std::ref(scene));
      const Rect rect = scene.response.rect;
      h.move_pointer(rect.center());
      h.run(std::ref(scene));
      h.set_button(PointerButton::primary, true);
      h.run(std::ref(scene));
      // A short move first turns the press into a drag. The next one leaves the widget sideways
      // and downwards, and the drag has to hold on.
      h.move_pointer({rect.center().x + (beyond > 0 ? 20.0f : -20.0f), rect.center().y});
      h.run(std::ref(scene));
      h.move_pointer({beyond, rect.center().y + 80});
      h.run(std::ref(scene));
      EXPECT_TRUE(scene.response.dragged);
      const float left_end = scene.range.first;
      const float right_end = scene.range.second;
      // The left end is the first number of the range even when it is the larger one. The
      // comparison is exact: no rounding error may remain at an end.
      EXPECT_EQ(scene.value, beyond > 0 ? right_end : left_end) << reversed << beyond;
      h.set_button(PointerButton::primary, false);
      h.run(std::ref(scene));
    }
  }
}

TEST(AccentSlider, StepsRoundHalvesAwayFromZero) {
  EXPECT_FLOAT_EQ(sl::value_at(0.55f, {0, 10}, 2.0f), 6.0f);
  EXPECT_FLOAT_EQ(sl::value_at(0.5f, {0, 10}, 2.0f), 6.0f);
  EXPECT_FLOAT_EQ(sl::value_at(0.5f, {0, 10}, 0.0f), 5.0f);
  EXPECT_FLOAT_EQ(sl::value_at(0.5f, {0, 10}, -1.0f), 5.0f);

  Headless h;
  Scene scene;
  scene.range = {0, 10};
  scene.step = 2.0f;
  h.run(std::ref(scene));
  const Rect rect = scene.response.rect;
  const float left = rect.min.x + sl::kEdgeInset;
  const float u = 0.55f;
  // The knob travels between two insets, so the fraction is applied to the width without them.
  h.click({left + u * (rect.width() - 2 * sl::kEdgeInset), rect.center().y}, std::ref(scene));
  EXPECT_FLOAT_EQ(scene.value, 6.0f);
  EXPECT_TRUE(scene.response.changed);
}

TEST(AccentSlider, AValueOutsideTheRangeIsShownAtTheEndAndNotRewritten) {
  Headless h;
  Scene scene;
  scene.range = {0, 10};
  scene.value = 12;
  h.run(std::ref(scene));
  h.move_pointer(scene.response.rect.center()); // hovering changes nothing
  for (int i = 0; i < 10; ++i)
    h.run(std::ref(scene));
  EXPECT_EQ(scene.value, 12.0f);
  EXPECT_FALSE(scene.response.changed);
  EXPECT_FLOAT_EQ(knob_x(h), scene.response.rect.max.x - sl::kEdgeInset);
}

// Looks at rectangles only; other shapes are passed over.
bool all_finite(const std::vector<ClippedShape> &shapes) {
  for (const ClippedShape &s : shapes)
    if (const auto *r = std::get_if<RectShape>(&s.shape))
      if (!std::isfinite(r->rect.min.x) || !std::isfinite(r->rect.max.x) ||
          !std::isfinite(r->stroke.width))
        return false;
  return true;
}

TEST(AccentSlider, ANonNumberIsShownAtTheStartAndKeptUntilMoved) {
  Headless h;
  Scene scene;
  scene.range = {0, 10};
  scene.value = std::numeric_limits<float>::quiet_NaN();
  h.run(std::ref(scene));
  h.run(std::ref(scene));
  EXPECT_TRUE(std::isnan(scene.value));
  EXPECT_FALSE(scene.response.changed);
  EXPECT_TRUE(all_finite(h.shapes(LayerId::background())));
  EXPECT_FLOAT_EQ(knob_x(h), scene.response.rect.min.x + sl::kEdgeInset);
  // Infinity is treated like a non-number and shown at the start, not at the upper end.
  EXPECT_EQ(sl::fraction(std::numeric_limits<float>::infinity(), {0, 10}), 0.0f);

  // The keys move from where the knob is shown.
  focus(h, scene);
  scene.value = std::numeric_limits<float>::quiet_NaN();
  h.press_key(Key::arrow_right);
  h.run(std::ref(scene));
  // The knob is shown at 0, and a hundredth of the range of 10 is 0.1.
  EXPECT_FLOAT_EQ(scene.value, 0.1f);
}

TEST(AccentSlider, NeverNarrowerThan72AndAnEmptyRangeShowsTheStart) {
  Headless h;
  Scene scene;
  // The minimum of 72 wins over both the width asked for and the space available. An empty range
  // has no length to divide by, so the knob stays at the start.
  scene.width = 10;
  scene.available = 5;
  scene.range = {3, 3};
  scene.value = 3;
  h.run(std::ref(scene));
  EXPECT_EQ(scene.response.rect.width(), 72.0f);
  EXPECT_EQ(scene.response.rect.height(), 26.0f);
  EXPECT_FLOAT_EQ(knob_x(h), scene.response.rect.min.x + sl::kEdgeInset);
}

TEST(AccentSlider, HoverThickensTheTrackAndGrowsTheKnob) {
  Headless h;
  Scene scene;
  h.run(std::ref(scene));
  const auto sizes = [&] {
    const auto &shapes = h.shapes(LayerId::background());
    return std::pair{std::get<RectShape>(shapes[0].shape).rect.height(),
                     std::get<RectShape>(shapes[shapes.size() - 2].shape).rect.size()};
  };
  EXPECT_EQ(sizes().first, 3.0f);
  EXPECT_EQ(sizes().second, (Vec2{12, 16}));
  h.move_pointer(scene.response.rect.center());
  // The hover change is animated, so the sizes are read only once it has settled.
  h.settle(std::ref(scene));
  EXPECT_EQ(sizes().first, 5.0f);
  EXPECT_EQ(sizes().second, (Vec2{16, 20}));
}

} // namespace
} // namespace slider_test
