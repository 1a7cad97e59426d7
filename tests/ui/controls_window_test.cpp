// The dropdown, the slider and a switch in a real window driven through XTest, and the gallery's
// controls section as its executable draws it, light and dark.
#include "support/gui/gui_harness.hpp"
#include "ui/color_picker.hpp"
#include "ui/dropdown.hpp"
#include "ui/slider.hpp"
#include "ui/switch_widget.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;

constexpr ui::switch_widget::SwitchPalette kPalette{
    Color32::from_rgb(0xB7, 0xC3, 0xCF), Color32::from_rgb(0x2A, 0x8B, 0xE0), kWhite,
    Color32::from_rgba_premultiplied(150, 150, 150, 150), Color32::from_rgb(0x70, 0xC6, 0xFF)};

// Works as the pass function: the harness calls it for each pass, and the values the controls edit
// live here so that they outlast a pass. The three responses are overwritten on every call, so
// they describe the latest pass.
struct ControlsScene {
  std::vector<std::pair<int, std::string>> options{{10, "Ten"}, {20, "Twenty"}, {30, "Thirty"}};
  int choice = 10;
  float level = 0.25f;
  bool on = false;
  Response dropdown, slider, toggle;
  // Latched, because several passes may run before the loop goes quiet: a change reported in one
  // pass would be gone from the response by the next. A test that needs a second answer has to
  // reset the flag itself.
  bool chosen_changed = false;
  bool slider_changed = false;
  void operator()(Context &ctx) {
    ctx.layer_painter(LayerId::background()).rect_filled(ctx.screen_rect(), {}, kWhite);
    Ui ui(ctx, LayerId::background(), Id::from_text("controls"), ctx.screen_rect().shrunk(20),
          ctx.screen_rect());
    dropdown = ui::dropdown::animated_dropdown(ui, "choice", choice, "Choice", options, 160);
    chosen_changed = chosen_changed || dropdown.changed;
    ui.add_space(10);
    slider = ui::slider::accent_slider(ui, level, {0, 1}, std::nullopt, 300);
    slider_changed = slider_changed || slider.changed;
    ui.add_space(10);
    toggle = ui::switch_widget::switch_with_inherited_hover(ui, on, kPalette, false);
  }
};

class ControlsOnScreen : public ::testing::Test {
protected:
  // Passes are served before a test starts, so the responses already hold the rectangles that the
  // tests aim at. A failed assertion here keeps the test body from running.
  void SetUp() override {
    loop = make_loop();
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(480, 320));
    ASSERT_TRUE(window);
    serve_passes_until_quiet(*loop, ctx, scene);
    origin = window->position();
  }
  // Turns a position in the window into a screen position by adding the window's origin. The
  // fraction is cut off, so 30.9 lands on pixel 30, and checks on dragged values need a tolerance.
  int sx(float x) const { return origin[0] + static_cast<int>(x); }
  int sy(float y) const { return origin[1] + static_cast<int>(y); }
  // Each motion is served to the end before the next one is sent, so the steps of a drag are not
  // merged into a single jump.
  void pointer_to(float x, float y) {
    move_pointer(sx(x), sy(y));
    serve_passes_until_quiet(*loop, ctx, scene);
  }
  void press() {
    press_button();
    serve_passes_until_quiet(*loop, ctx, scene);
  }
  void release() {
    release_button();
    serve_passes_until_quiet(*loop, ctx, scene);
  }

  // Declared before the window, so it is destroyed after it: members go in reverse order.
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  ControlsScene scene;
  std::array<int, 2> origin{};
};

TEST_F(ControlsOnScreen, DraggingTheSliderPastItsEndGivesTheEnd) {
  // Copied, since the response it comes from is replaced in each pass of the drag.
  const Rect r = scene.slider.rect;
  const float left = r.min.x + ui::slider::kEdgeInset;
  // The track is inset at both ends, so a fraction f of the range lies at left + f * span, not at
  // f of the full width.
  const float span = r.width() - 2 * ui::slider::kEdgeInset;
  pointer_to(left + 0.25f * span, r.center().y);
  press();
  // The pointer goes from 0.25 to 0.25 + 6 * 0.15 = 1.15 of the span: step 5 reaches the end and
  // step 6 passes it.
  for (int step = 1; step <= 6; ++step)
    pointer_to(left + (0.25f + 0.15f * static_cast<float>(step)) * span, r.center().y + 3);
  // Exact on purpose: the overshoot of 1.15 has to be cut to the end of the range, not merely come
  // near it.
  EXPECT_EQ(scene.level, 1.0f);
  // Back to the middle while still held.
  pointer_to(left + 0.5f * span, r.center().y + 40);
  // The pointer is 40 below the track's centre by now, and the held drag still follows its
  // horizontal position. The tolerance covers the cut to whole pixels.
  EXPECT_NEAR(scene.level, 0.5f, 0.01f);
  release();
  EXPECT_NEAR(scene.level, 0.5f, 0.01f);
  EXPECT_TRUE(scene.slider_changed);
  EXPECT_TRUE(scene.slider.has_focus) << "a click gives the slider focus";
}

TEST_F(ControlsOnScreen, ChoosingARowOfTheDropdown) {
  const Rect button = scene.dropdown.rect;
  pointer_to(button.center().x, button.center().y);
  press();
  release();
  const Rect content = ctx.screen_rect();
  // The place of the fully unfolded panel is computed, not read from the screen. The 8-point
  // margin and the number of options have to match what the dropdown itself uses, or the clicks
  // below miss their rows.
  const auto full = ui::dropdown::popup_bounds(button, content.shrunk(8), scene.options.size());
  ASSERT_FALSE(full.upward);
  // A margin of 6, two rows of 36 and half a row: 6 + 72 + 18 = 96 below the panel's top, the
  // middle of the third row, whose value is 30.
  const float row_y = full.rect.min.y + 6 + 36 * 2 + 18;
  pointer_to(full.rect.center().x, row_y);
  // Open, with the pointer on the last row: its hover outline over the unfolded panel.
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "dropdown_open",
                                {.per_channel = 24, .differing_pixels = 200}));
  press();
  release();
  EXPECT_EQ(scene.choice, 30);
  EXPECT_TRUE(scene.chosen_changed);
  // The panel folds away; a click where it was reaches what lies below.
  scene.chosen_changed = false;
  // 24 below the panel's top is the middle of the first row. If the folded panel still took
  // clicks, the choice would go back to 10 and the flag just cleared would be set again.
  pointer_to(full.rect.center().x, full.rect.min.y + 6 + 18);
  press();
  release();
  EXPECT_EQ(scene.choice, 30);
  EXPECT_FALSE(scene.chosen_changed);
}

TEST_F(ControlsOnScreen, TheWindowShowsThePointerShapeTheSwitchAsksFor) {
  EXPECT_EQ(window->cursor_icon(), CursorIcon::default_arrow);
  const Rect r = scene.toggle.rect;
  pointer_to(r.center().x, r.center().y);
  EXPECT_EQ(window->cursor_icon(), CursorIcon::pointing_hand);
  press();
  release();
  EXPECT_TRUE(scene.on);
  // 100 to the right of the switch, so the pointer is off it and the shape has to fall back to the
  // arrow.
  pointer_to(r.max.x + 100, r.center().y);
  EXPECT_EQ(window->cursor_icon(), CursorIcon::default_arrow);
}

// The colour-picker button of the appearance editors: a click opens its popup, a drag across the
// square moves the colour with the pointer, and the open popup is compared with a reference.
struct PickerScene {
  Color32 colour = Color32::from_rgb(0x2A, 0x8B, 0xE0);
  Response swatch;
  bool changed = false;
  void operator()(Context &ctx) {
    ctx.layer_painter(LayerId::background()).rect_filled(ctx.screen_rect(), {}, kWhite);
    Ui ui(ctx, LayerId::background(), Id::from_text("picker"), ctx.screen_rect().shrunk(20),
          ctx.screen_rect());
    swatch = ui::color_picker::color_picker_button(ui, colour);
    // Latched like the flags of the controls scene, as a drag is spread over many passes.
    changed = changed || swatch.changed;
  }
};

TEST(ColorPickerOnScreen, ClickOpensItAndADragAcrossTheSquarePicks) {
  auto loop = make_loop();
  ASSERT_TRUE(loop);
  auto window = make_window(*loop, small_window(320, 260));
  ASSERT_TRUE(window);
  Context ctx;
  PickerScene scene;
  serve_passes_until_quiet(*loop, ctx, scene);
  const auto origin = window->position();
  // Moves the pointer to a point of the window and serves the passes that follow, as the fixture's
  // helper does for the tests above.
  const auto at = [&](Vec2 p) {
    move_pointer(origin[0] + static_cast<int>(p.x), origin[1] + static_cast<int>(p.y));
    serve_passes_until_quiet(*loop, ctx, scene);
  };
  at(scene.swatch.rect.center());
  press_button();
  serve_passes_until_quiet(*loop, ctx, scene);
  release_button();
  serve_passes_until_quiet(*loop, ctx, scene);
  // Opening the popup must not count as picking a colour.
  EXPECT_FALSE(scene.changed);
  // The square lies under the swatch, inside the popup's frame.
  const Rect below{{scene.swatch.rect.min.x, scene.swatch.rect.max.y},
                   {scene.swatch.rect.min.x + ui::color_picker::kSquareSize.x,
                    scene.swatch.rect.max.y + ui::color_picker::kSquareSize.y}};
  // The estimate above leaves out the popup's frame, so the drag starts 40 inside the corner, well
  // away from the edge.
  at({below.min.x + 40, below.min.y + 40});
  press_button();
  serve_passes_until_quiet(*loop, ctx, scene);
  // The steps end 40 + 4 * 25 = 140 from the left and 30 from the top, which is why high
  // saturation and brightness are expected below.
  for (int step = 1; step <= 4; ++step)
    at({below.min.x + 40 + 25.0f * static_cast<float>(step), below.min.y + 30});
  release_button();
  serve_passes_until_quiet(*loop, ctx, scene);
  EXPECT_TRUE(scene.changed);
  EXPECT_EQ(scene.colour.a, 255);
  const auto hsv = ui::color_picker::hsv_of(scene.colour);
  EXPECT_GT(hsv.s, 0.5f) << "dragged to the right: more saturated";
  EXPECT_GT(hsv.v, 0.6f) << "near the top: bright";
  // The hue is worked out again from 8-bit channels, so rounding may shift it a little although
  // the drag leaves it alone.
  EXPECT_NEAR(hsv.h, ui::color_picker::hsv_of(Color32::from_rgb(0x2A, 0x8B, 0xE0)).h, 0.02f)
      << "the hue stays";
  // Parks the pointer near the corner of the 320 by 260 window before the capture, so the picture
  // does not depend on where the drag ended.
  at({300, 250});
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "color_picker_open",
                                {.per_channel = 24, .differing_pixels = 200}));
}

TEST(GalleryScreenshot, ControlsLightAndDark) {
  for (const bool dark : {false, true}) {
    const std::string name = dark ? "gallery_controls_dark" : "gallery_controls_light";
    // The picture comes from the gallery executable at a path set by the build, not from a scene
    // in this process. Without one the test ends there, so a failure in light skips dark.
    const auto image = gallery_screenshot(VELMORA_GALLERY_PATH, "controls", dark);
    ASSERT_TRUE(image.has_value()) << name;
    EXPECT_TRUE(matches_reference(*image, name, {.per_channel = 24, .differing_pixels = 400}));
  }
}

} // namespace
