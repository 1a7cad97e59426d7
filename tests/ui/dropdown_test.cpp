/*
 * Runs the animated dropdown in a headless context and checks its size, its panel's placement, the
 * ways to open and close it, the choice of a row and its colours. A callable scene draws the
 * button in each pass and keeps its response, whose rectangle tells the tests where to click.
 * Whether the panel is open is read back from the shapes painted on foreground layers, after the
 * animation has settled. Tests that start from an open panel share a helper that draws once,
 * clicks and settles. The placement test needs no context and calls the bounds function directly.
 */
#include "ui/dropdown.hpp"

#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace dropdown_test {
namespace {

using namespace ui::toolkit;
namespace dd = ui::dropdown;

// Handed over by std::ref, so the chosen value and the response land in the test's own object and
// not in a copy. Fields changed between passes, such as enabled or dark, take effect in the next
// one.
struct Scene {
  int value = 1;
  std::vector<std::pair<int, std::string>> options{
      {1, "One"}, {2, "Two"}, {3, "Three"}, {4, "Four"}};
  Rect region = Rect::from_min_size({20, 20}, {500, 400});
  bool enabled = true;
  bool dark = true;
  float width = 150;
  Response response;
  void operator()(Context &ctx) {
    ctx.set_visuals(dark ? Visuals::dark() : Visuals::light());
    Ui ui(ctx, LayerId::background(), Id::from_text("view"), region, ctx.screen_rect());
    ui.set_enabled(enabled);
    response = dd::animated_dropdown(ui, "pick", value, "current", options, width);
  }
};

// The panel's body as painted in the last pass (shadow, body, border), if a panel was drawn.
std::optional<Rect> panel_body(Headless &h) {
  for (const LayerId &layer : h.ctx().layers_in_paint_order()) {
    if (layer.order != Order::foreground) continue;
    const auto &shapes = h.shapes(layer);
    // The body is the second shape, after the shadow. A foreground layer with fewer shapes, or
    // with something else in that place, is passed over.
    if (shapes.size() > 1)
      if (const auto *body = std::get_if<RectShape>(&shapes[1].shape)) return body->rect;
  }
  return std::nullopt;
}

// Settles first, because a panel that is folding away is still painted for some passes. Those
// passes replace the response, so a test has to read its changed flag before calling this.
bool is_open(Headless &h, Scene &scene) {
  h.settle(std::ref(scene));
  return panel_body(h).has_value();
}

void open(Headless &h, Scene &scene) {
  // The button has no rectangle until it has been drawn once, so a pass has to come before the
  // click.
  h.run(std::ref(scene));
  h.click(scene.response.rect.center(), std::ref(scene));
  ASSERT_TRUE(is_open(h, scene));
}

TEST(Dropdown, ButtonWidthFollowsWhatIsAvailable) {
  struct Case {
    float available;
    float width;
    float expected;
  };
  // The wish is raised to at least 132, then cut to the room there is, but never below 1: 100
  // becomes 132 in 500, 90 in 90 and 1 in 0, while 200 stays 200.
  for (const Case c :
       {Case{500, 100, 132}, Case{90, 100, 90}, Case{0, 100, 1}, Case{500, 200, 200}}) {
    Headless h;
    Scene scene;
    scene.region = Rect::from_min_size({10, 10}, {c.available, 300});
    scene.width = c.width;
    h.run(std::ref(scene));
    EXPECT_EQ(scene.response.rect.width(), c.expected) << c.available;
    EXPECT_EQ(scene.response.rect.height(), 40.0f);
  }
}

TEST(Dropdown, PopupBoundsPicksTheSideWithRoom) {
  const Rect anchor{{10, 300}, {150, 340}};
  // Fits below.
  auto b = dd::popup_bounds(anchor, Rect{{0, 0}, {800, 600}}, 4);
  EXPECT_FALSE(b.upward);
  // The top is 6 below the button, 340 + 6 = 346, and four rows of 36 with a margin of 6 at both
  // ends make 156, which gives 502. The width is 168 though the button has 140.
  EXPECT_EQ(b.rect, (Rect{{10, 346}, {178, 502}}));
  // 100 below and 294 above: upward, its bottom 6 above the button.
  b = dd::popup_bounds(anchor, Rect{{0, 0}, {800, 446}}, 4);
  EXPECT_TRUE(b.upward);
  EXPECT_EQ(b.rect.max.y, anchor.min.y - 6);
  EXPECT_EQ(b.rect.height(), 156.0f);
  // A tie opens downward, cut to the room there.
  b = dd::popup_bounds(Rect{{10, 52}, {150, 80}}, Rect{{0, 0}, {800, 132}}, 4);
  // Below there are 132 - 80 - 6 = 46 points and above 52 - 6 = 46, both short of the 156 wanted,
  // so the height is cut to 46.
  EXPECT_FALSE(b.upward);
  EXPECT_EQ(b.rect, (Rect{{10, 86}, {178, 132}}));
  // Near the right edge it moves left to stay inside; never wider than the screen.
  b = dd::popup_bounds(Rect{{700, 10}, {832, 50}}, Rect{{0, 0}, {800, 600}}, 2);
  // From 700 a panel of 168 would reach 868, so its left edge moves back to 800 - 168 = 632.
  EXPECT_EQ(b.rect.min.x, 632.0f);
  b = dd::popup_bounds(Rect{{0, 10}, {132, 50}}, Rect{{0, 0}, {100, 600}}, 2);
  EXPECT_EQ(b.rect.width(), 100.0f);
}

TEST(Dropdown, ClicksInsideThePanelKeepItOpenOthersClose) {
  Headless h;
  Scene scene;
  open(h, scene);
  const Rect panel = *panel_body(h);
  // Inside the panel's margin, on no row.
  h.click({panel.center().x, panel.min.y + 2}, std::ref(scene));
  // The click was 2 below the panel's top, within the margin of 6 above the first row, so it may
  // neither choose nor close.
  EXPECT_TRUE(is_open(h, scene));
  EXPECT_EQ(scene.value, 1);
  // Elsewhere.
  h.click({700, 580}, std::ref(scene));
  EXPECT_FALSE(is_open(h, scene));

  open(h, scene);
  h.click(scene.response.rect.center(), std::ref(scene), PointerButton::secondary);
  EXPECT_FALSE(is_open(h, scene)) << "a secondary click on the button closes";

  open(h, scene);
  // The button lies outside the panel as well. If one click both closed the panel as a click
  // elsewhere and toggled the button, the panel would end up open again.
  h.click(scene.response.rect.center(), std::ref(scene));
  EXPECT_FALSE(is_open(h, scene)) << "the button closes what it opened";

  open(h, scene);
  // No scene is passed here, so the dropdown gets the key in the passes that the next check runs.
  h.press_key(Key::escape);
  EXPECT_FALSE(is_open(h, scene));
}

TEST(Dropdown, AChosenRowReplacesTheValueInThatPass) {
  for (const int row : {2, 0}) { // row 0 holds the current value
    Headless h;
    Scene scene;
    open(h, scene);
    const Rect panel = *panel_body(h);
    const Vec2 at{panel.center().x, panel.min.y + 6 + 36 * static_cast<float>(row) + 18};
    h.click(at, std::ref(scene));
    // Choosing the row that already holds the value counts as a change too, which is what row 0 is
    // there for.
    EXPECT_TRUE(scene.response.changed) << row;
    EXPECT_EQ(scene.value, scene.options[static_cast<std::size_t>(row)].first);
    EXPECT_FALSE(is_open(h, scene));
    // The flag lasts for the pass of the choice alone.
    h.run(std::ref(scene));
    EXPECT_FALSE(scene.response.changed);
  }
}

TEST(Dropdown, RowsOfAnUnfoldingPanelCannotBeChosen) {
  Headless h;
  Scene scene;
  h.run(std::ref(scene));
  h.time_step = 0.0005; // the spring barely moves between the passes of a click
  h.click(scene.response.rect.center(), std::ref(scene));
  // Passes run until the body has at least half its full height, 78 of 156; the limit of 200 keeps
  // a stuck animation from looping forever.
  for (int i = 0; i < 200; ++i) {
    h.run(std::ref(scene));
    const auto body = panel_body(h);
    if (body && body->height() >= 0.5f * 156) break;
  }
  const Rect panel = *panel_body(h);
  ASSERT_LT(panel.height(), 0.6f * 156);
  // 33 below the top is the middle of the second row if rows were squeezed to half height, 6 + 18
  // * 1.5, and still within the first row at full height. That row holds the current value, so the
  // changed flag is what would give a choice away.
  h.click({panel.center().x, panel.min.y + 6 + 36 * 0.5f * 1.5f}, std::ref(scene));
  EXPECT_FALSE(scene.response.changed);
  EXPECT_EQ(scene.value, 1);
}

TEST(Dropdown, TheFocusedButtonOpensAndClosesWithTheKeyboard) {
  Headless h;
  Scene scene;
  open(h, scene); // the click also gave the button focus
  ASSERT_TRUE(scene.response.has_focus);
  h.press_key(Key::enter);
  EXPECT_FALSE(is_open(h, scene));
  // Space can reopen the panel only because the button keeps its focus when Enter closes it.
  h.press_key(Key::space);
  EXPECT_TRUE(is_open(h, scene));
}

TEST(Dropdown, DisabledClosesAndStaysClosed) {
  Headless h;
  Scene scene;
  open(h, scene);
  scene.enabled = false;
  EXPECT_FALSE(is_open(h, scene));
  h.click(scene.response.rect.center(), std::ref(scene));
  EXPECT_FALSE(is_open(h, scene));
}

TEST(Dropdown, WithNoOptionsTheButtonTogglesButNoPanelIsDrawn) {
  Headless h;
  Scene scene;
  scene.options.clear();
  h.run(std::ref(scene));
  h.click(scene.response.rect.center(), std::ref(scene));
  EXPECT_FALSE(is_open(h, scene));
  // The chevron turned: its first segment now runs downward.
  const auto &shapes = h.shapes(LayerId::background());
  // The chevron is painted last as two segments, so the one before the last shape is its first.
  // The check above has settled the scene, so the turn is finished.
  const auto *chevron = std::get_if<SegmentShape>(&shapes[shapes.size() - 2].shape);
  ASSERT_NE(chevron, nullptr);
  // The y axis points down, so a larger y at the far end means that the segment descends.
  EXPECT_GT(chevron->b.y, chevron->a.y);
  EXPECT_EQ(chevron->stroke.color, dd::kAmber);
}

TEST(Dropdown, ButtonColoursAtRest) {
  Headless h;
  Scene scene;
  h.run(std::ref(scene));
  const auto &shapes = h.shapes(LayerId::background());
  ASSERT_GE(shapes.size(), 4u);
  EXPECT_EQ(std::get<RectShape>(shapes[0].shape).fill, Color32::from_black_alpha(42));
  EXPECT_EQ(std::get<RectShape>(shapes[1].shape).fill,
            Color32::from_rgba_premultiplied(28, 39, 52, 214));
  EXPECT_EQ(std::get<RectShape>(shapes[2].shape).stroke.color,
            Color32::from_rgba_unmultiplied(218, 135, 11, 108));
  EXPECT_EQ(std::get<RectShape>(shapes[3].shape).fill,
            Color32::from_rgba_unmultiplied(218, 135, 11, 128));
  // The scene sets the visuals at the start of each pass, so the new theme shows after a single
  // run.
  scene.dark = false;
  h.run(std::ref(scene));
  EXPECT_EQ(std::get<RectShape>(h.shapes(LayerId::background())[1].shape).fill,
            Color32::from_rgba_premultiplied(246, 251, 255, 194));
}

} // namespace
} // namespace dropdown_test
