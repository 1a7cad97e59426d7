/*
 * Drives the switch row, the checkbox and the radio rows through headless passes and checks how
 * they answer pointer and keyboard and what they paint. The scenes build a fresh Ui from a Region
 * in every pass and keep the Response, so a test runs one pass to learn where a row lies before it
 * aims at it. The values live in the scene and the widgets change them in place, which is why
 * scenes are passed with std::ref: a copy would hide the change from the test. Shapes are picked
 * by position, so those checks depend on the paint order.
 */
#include "ui/toggle_rows.hpp"

#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ui::toolkit;
using namespace toggle_rows;

// Must name the very layer the hover texts are painted on; with another id the checks for an empty
// layer would pass without proving anything.
const LayerId kHoverText{Order::tooltip, Id::from_text("hover-text")};

// Takes the first vertex of the first row that has glyphs, so it sees the colour as painted. Other
// shapes and texts without glyphs give nullopt, which compares unequal to every colour.
std::optional<Color32> text_colour(const Shape &shape) {
  if (const auto *t = std::get_if<TextShape>(&shape))
    for (const Row &row : t->galley->rows)
      if (!row.mesh.vertices.empty()) return row.mesh.vertices.front().color;
  return std::nullopt;
}

// The rectangle comes first so that a test can write Region{rect} and keep the light, enabled
// defaults.
struct Region {
  Rect rect = Rect::from_min_size({20, 20}, {600, 400});
  bool dark = false;
  bool enabled = true;
  Ui make(Context &ctx) const {
    // Set in every pass before the Ui is built, so a test can change the mode between passes.
    ctx.set_visuals(dark ? Visuals::dark() : Visuals::light());
    Ui ui(ctx, LayerId::background(), Id::from_text("view"), rect, ctx.screen_rect());
    ui.set_enabled(enabled);
    return ui;
  }
};

// -----------------------------------------------------------------------------------------------
// Switch row

struct ToggleScene {
  Region region;
  std::string label = "Notifications";
  bool value = false;
  Response row;
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    row = labeled_toggle_styled(ui, label, "Disabled", "Enabled", value, false);
  }
};

TEST(LabeledToggle, EachWayOfTogglingTogglesOnce) {
  Headless h;
  ToggleScene scene;
  h.run(std::ref(scene));
  const Rect r = scene.row.rect;
  // Points are measured from the row's left edge. In a 600-point row the column is 220, which puts
  // the switch at 248 and the caption point at 220 + 28 + 23 + 12 + 20 = 303.
  const float column = label_column_width(r.width());
  const Vec2 on_switch{r.min.x + column + 28, r.center().y};
  const Vec2 on_label{r.min.x + 20, r.center().y};
  const Vec2 on_caption{r.min.x + column + 28 + 23 + 12 + 20, r.center().y};
  bool expected = false;
  // Four clicks bring the value back to false. The switch comes last because the keyboard check
  // below needs the focus on it.
  for (const Vec2 at : {on_switch, on_label, on_caption, on_switch}) {
    h.click(at, std::ref(scene));
    expected = !expected;
    EXPECT_EQ(scene.value, expected) << at.x;
    EXPECT_TRUE(scene.row.changed) << at.x;
    // A pass without input: a click handled by both the switch and the row, or handled again a
    // pass later, would show here or just above.
    h.run(std::ref(scene));
    EXPECT_EQ(scene.value, expected) << at.x;
  }
  // The switch was clicked last and holds the focus: Space toggles it once.
  h.press_key(Key::space);
  h.run(std::ref(scene));
  EXPECT_EQ(scene.value, !expected);
  h.run(std::ref(scene));
  EXPECT_EQ(scene.value, !expected);
}

TEST(LabeledToggle, SpaceOnTheFocusedRowTogglesWhereverThePointerRests) {
  Headless h;
  ToggleScene scene;
  h.run(std::ref(scene));
  const Rect r = scene.row.rect;
  h.click({r.min.x + 20, r.center().y}, std::ref(scene)); // focuses the row
  ASSERT_TRUE(scene.value);
  // The pointer only rests on the switch and does not click, so the focus stays with the row.
  // Space must still toggle once, not once for the row and once for the hovered switch.
  h.move_pointer({r.min.x + label_column_width(r.width()) + 28, r.center().y});
  h.run(std::ref(scene));
  ASSERT_TRUE(scene.row.has_focus);
  h.press_key(Key::space);
  h.run(std::ref(scene));
  EXPECT_FALSE(scene.value);
  EXPECT_TRUE(scene.row.changed);
}

TEST(LabeledToggle, LabelColumnIsBetween118And220) {
  EXPECT_EQ(label_column_width(200), 118.0f);
  EXPECT_EQ(label_column_width(600), 220.0f);
  // 168 is 0.42 of 400. The same share of 200 and 600 would be 84 and 252, which the limits turn
  // into 118 and 220.
  EXPECT_FLOAT_EQ(label_column_width(400), 168.0f);
}

TEST(LabeledToggle, ALabelOneOverTheLimitIsCutWithAHoverText) {
  // 600 points: a 220-point column holds floor(212 / 6.8) = 31 characters.
  for (const std::size_t length : {31u, 32u}) {
    Headless h;
    ToggleScene scene;
    scene.label = std::string(length, 'a');
    h.run(std::ref(scene));
    h.move_pointer({scene.row.rect.min.x + 10, scene.row.rect.center().y});
    h.run(std::ref(scene));
    h.run(std::ref(scene));
    // 31 characters just fit. With 32 the label keeps one less than the limit, 30, and gets three
    // dots, and only then is there a hover text.
    const bool cut = length == 32;
    const auto &shapes = h.shapes(LayerId::background());
    const auto &label = std::get<TextShape>(shapes[0].shape);
    EXPECT_EQ(label.galley->job->text, cut ? std::string(30, 'a') + "..." : scene.label);
    EXPECT_EQ(h.shapes(kHoverText).empty(), !cut) << length;
  }
}

// -----------------------------------------------------------------------------------------------
// Checkbox

struct CheckScene {
  Region region;
  std::string label;
  bool value = false;
  Response response;
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    response = glass_checkbox(ui, value, label);
  }
};

TEST(GlassCheckbox, AnEmptyLabelTakes34ByAtLeast30) {
  Headless h;
  CheckScene scene;
  h.run(std::ref(scene));
  EXPECT_EQ(scene.response.rect.width(), 34.0f);
  EXPECT_GE(scene.response.rect.height(), 30.0f);
  for (const ClippedShape &s : h.shapes(LayerId::background()))
    EXPECT_FALSE(std::holds_alternative<TextShape>(s.shape));
  // A region narrower than the 34 points caps the width at what is available.
  scene.region.rect = Rect::from_min_size({20, 20}, {20, 100});
  h.run(std::ref(scene));
  EXPECT_EQ(scene.response.rect.width(), 20.0f);
}

TEST(GlassCheckbox, ALongLabelWrapsAndTheRowGrows) {
  Headless h;
  CheckScene scene;
  scene.region.rect = Rect::from_min_size({20, 20}, {200, 400});
  scene.label = "Send a read receipt to everyone who writes to me in a group chat";
  h.run(std::ref(scene));
  const auto &label = std::get<TextShape>(h.shapes(LayerId::background()).back().shape);
  EXPECT_GT(label.galley->rows.size(), 1u);
  EXPECT_EQ(scene.response.rect.width(), 200.0f);
  // The row is as tall as the wrapped text plus 10 points.
  EXPECT_FLOAT_EQ(scene.response.rect.height(), label.galley->size().y + 10);
}

TEST(GlassCheckbox, TheClickEventCarriesTheStateBeforeTheClick) {
  Headless h;
  CheckScene scene;
  scene.label = "Remember me";
  h.run(std::ref(scene));
  for (const bool before : {false, true}) {
    // One idle pass of half a second separates the two clicks; the step then returns to a normal
    // frame so that the click itself is quick.
    h.time_step = 0.5; // two clicks, not a double click
    h.run(std::ref(scene));
    h.time_step = 1.0 / 60;
    const PassOutput &out = h.click(scene.response.rect.center(), std::ref(scene));
    EXPECT_EQ(scene.value, !before);
    EXPECT_TRUE(scene.response.changed);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].kind, WidgetEventKind::clicked);
    EXPECT_EQ(out.events[0].info.type, WidgetType::checkbox);
    EXPECT_EQ(out.events[0].info.label, "Remember me");
    // The event reports the old state although scene.value has already flipped by the time it is
    // read.
    EXPECT_EQ(out.events[0].info.selected, before);
  }
}

TEST(GlassCheckbox, DisabledIgnoresClicksAndShowsNotAllowed) {
  Headless h;
  CheckScene scene;
  scene.label = "Off limits";
  scene.region.enabled = false;
  h.run(std::ref(scene));
  const PassOutput &out = h.click(scene.response.rect.center(), std::ref(scene));
  EXPECT_FALSE(scene.value);
  EXPECT_EQ(out.cursor_icon, CursorIcon::not_allowed);
  // The label is the last shape painted, and a disabled row draws it in the weak text colour.
  EXPECT_EQ(text_colour(h.shapes(LayerId::background()).back().shape),
            Visuals::light().weak_text());
}

// -----------------------------------------------------------------------------------------------
// Radio rows

enum class Choice { everybody, contacts, nobody };

// Both rows share one current value, so choosing one deselects the other.
struct RadioScene {
  Region region;
  Choice current = Choice::everybody;
  Response rows[2];
  void operator()(Context &ctx) {
    Ui ui = region.make(ctx);
    rows[0] = glass_radio_value(ui, current, Choice::everybody, "Everybody");
    rows[1] = glass_radio_value(ui, current, Choice::nobody, "Nobody");
  }
};

TEST(GlassRadio, OnlyAnUnselectedRowChangesTheValue) {
  Headless h;
  RadioScene scene;
  h.run(std::ref(scene));
  // "Everybody" has 9 characters: 42 + 7.15 * 9 = 106.35 points.
  EXPECT_FLOAT_EQ(scene.rows[0].rect.width(), 42 + 7.15f * 9);
  EXPECT_EQ(scene.rows[0].rect.height(), 30.0f);
  // Clicking the row that is already selected must neither report a change nor clear the choice.
  h.click(scene.rows[0].rect.center(), std::ref(scene));
  EXPECT_FALSE(scene.rows[0].changed);
  EXPECT_EQ(scene.current, Choice::everybody);
  h.click(scene.rows[1].rect.center(), std::ref(scene));
  EXPECT_TRUE(scene.rows[1].changed);
  EXPECT_EQ(scene.current, Choice::nobody);
}

TEST(GlassRadio, DarkColours) {
  Headless h;
  RadioScene scene;
  scene.region.dark = true;
  h.settle(std::ref(scene));
  const auto &shapes = h.shapes(LayerId::background());
  // Selected row: tint, circle, ring, dot, label; then the unselected row: tint, circle, ring,
  // label.
  ASSERT_EQ(shapes.size(), 9u);
  EXPECT_EQ(std::get<RectShape>(shapes[0].shape).fill,
            Color32::from_rgba_unmultiplied(0x2D, 0x41, 0x54, 88));
  EXPECT_EQ(std::get<CircleShape>(shapes[1].shape).fill, Color32::from_rgb(0x2A, 0x8B, 0xE0));
  EXPECT_EQ(text_colour(shapes[4].shape), Color32::from_rgb(0xE8, 0xF0, 0xF8));
  // The selected row takes five shapes because of its dot, so the second row starts at index 5.
  // Its tint has the same colour at alpha 30 in place of 88.
  EXPECT_EQ(std::get<RectShape>(shapes[5].shape).fill,
            Color32::from_rgba_unmultiplied(0x2D, 0x41, 0x54, 30));
  EXPECT_EQ(std::get<CircleShape>(shapes[6].shape).fill, Color32::from_rgb(0x1E, 0x2A, 0x37));
}

TEST(GlassRadio, ALongLabelIsCutWithoutAHoverText) {
  Headless h;
  // The row offers another choice than the current one, so it is painted unselected.
  Choice current = Choice::nobody;
  Response row;
  const std::string label(60, 'x');
  const auto scene = [&](Context &ctx) {
    Ui ui = Region{Rect::from_min_size({20, 20}, {142, 100})}.make(ctx);
    row = glass_radio_value(ui, current, Choice::contacts, label);
  };
  h.run(scene);
  h.move_pointer(row.rect.center());
  h.run(scene);
  h.run(scene);
  const auto &text = std::get<TextShape>(h.shapes(LayerId::background()).back().shape);
  // 15 characters would fit, so one less is kept before the dots. Unlike the switch row, the cut
  // label brings no hover text.
  EXPECT_EQ(text.galley->job->text, std::string(14, 'x') + "..."); // floor(110 / 7) = 15
  EXPECT_TRUE(h.shapes(kHoverText).empty());
}

} // namespace
