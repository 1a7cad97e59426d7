/*
 * Exercises the styled windows, popups, menus and modals headlessly, pass by pass, and compares
 * palette, geometry, motion and fades with exact numbers. Content is painted into a layer and the
 * layer is tracked; the tests then look at the recorded shapes and at the surface found for that
 * layer. Surfaces outlive their content for a short fade, so several tests run passes with empty
 * content to watch them close. Times assume 60 passes per second unless a test changes the step.
 * Shapes are addressed by index, which makes paint order part of what is checked.
 */
#include "ui/system_windows.hpp"

#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace system_windows_test {
namespace {

using namespace ui::toolkit;
namespace sw = ui::system_windows;

// The first two are the light-mode text colours that dark mode replaces, and the last two are
// their replacements, in the same order.
constexpr Color32 kText = Color32::from_rgb(0x10, 0x16, 0x1F);
constexpr Color32 kWeakText = Color32::from_rgb(0x6C, 0x77, 0x84);
constexpr Color32 kDarkText = Color32::from_rgb(0xE8, 0xF0, 0xF8);
constexpr Color32 kDarkWeakText = Color32::from_rgb(0xA4, 0xB4, 0xC6);

void set_dark(Headless &h, bool dark) {
  h.ctx().set_visuals(dark ? Visuals::dark() : Visuals::light());
}

// Gives null both for an index past the end and for a shape that is not a rectangle, so one null
// check covers both.
const RectShape *rect_at(const std::vector<ClippedShape> &shapes, std::size_t i) {
  return i < shapes.size() ? std::get_if<RectShape>(&shapes[i].shape) : nullptr;
}

// The first glyph vertex colour of the first text shape of a list.
std::optional<Color32> first_text_colour(const std::vector<ClippedShape> &shapes) {
  // Reads the colour from the laid-out mesh, not from the colour handed to the painter, because
  // recolouring has to show in the vertices. Rows without vertices are skipped.
  for (const ClippedShape &s : shapes)
    if (const auto *t = std::get_if<TextShape>(&s.shape))
      for (const Row &row : t->galley->rows)
        if (!row.mesh.vertices.empty()) return row.mesh.vertices.front().color;
  // An empty optional compares unequal to any colour, so a list without drawn text fails the
  // comparison.
  return std::nullopt;
}

// A layer can own a draw list that is not part of the output, so finding the list is not enough:
// the same pointer must also be among the lists to be drawn.
bool draws_layer(const Context &ctx, LayerId layer) {
  const ImDrawList *list = ctx.draw_list(layer);
  if (list == nullptr) return false;
  for (ImDrawList *drawn : ctx.draw_lists())
    if (drawn == list) return true;
  return false;
}

// -----------------------------------------------------------------------------------------------
// Frame and palette

TEST(SystemFrame, BoundedContentSizeFitsTheScreenInsideTheFrame) {
  struct Case {
    Vec2 screen;
    Vec2 wanted;
    Vec2 expected;
  };
  // On 1180 by 760 the frame and its surroundings take 48 points of width and 78 of height,
  // leaving 1132 by 682. A smaller request passes unchanged, and a screen too small for the frame
  // yields 1 by 1 instead of a negative size.
  const Case cases[] = {
      {{1180, 760}, {410, 620}, {410, 620}},
      {{1180, 760}, {2000, 2000}, {1132, 682}},
      {{10, 10}, {410, 620}, {1, 1}},
  };
  for (const Case &c : cases) {
    Headless h(c.screen);
    h.run([](Context &) {});
    // Pins the row height under which the expected sizes hold, so that a changed default style
    // stops the test here and not with a puzzling size mismatch.
    ASSERT_EQ(h.ctx().style().spacing.interact_size.y, 18.0f);
    const Vec2 got = sw::bounded_content_size(h.ctx(), c.wanted.x, c.wanted.y);
    EXPECT_EQ(got.x, c.expected.x) << c.screen.x << "x" << c.screen.y;
    EXPECT_EQ(got.y, c.expected.y) << c.screen.x << "x" << c.screen.y;
  }
}

TEST(SystemFrame, FrameAndPaletteFollowTheMode) {
  Headless h;
  set_dark(h, false);
  Frame f = sw::frame(h.ctx());
  EXPECT_EQ(f.fill, Color32::from_rgb(0xF8, 0xFC, 0xFF));
  EXPECT_EQ(f.stroke, (Stroke{1.0f, Color32::from_rgb(0xCA, 0xD9, 0xEA)}));
  EXPECT_EQ(f.shadow.color, Color32::from_black_alpha(34));
  EXPECT_EQ(f.inner_margin, (Margin{16, 16, 14, 14}));
  EXPECT_EQ(f.corner_radius, CornerRadius::same(std::uint8_t{18}));

  set_dark(h, true);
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
  EXPECT_EQ(style.visuals.widgets.noninteractive.fg_stroke.color, kDarkText);
  EXPECT_EQ(style.spacing.menu_margin, Margin::same(4));
  EXPECT_EQ(style.spacing.button_padding, (Vec2{12, 8}));
  EXPECT_EQ(style.visuals.selection_stroke, (Stroke{1.0f, Color32::from_rgb(0x2A, 0x8B, 0xE0)}));
  EXPECT_EQ(style.visuals.weak_text(), kDarkWeakText);
  EXPECT_EQ(style.visuals.widgets.hovered.corner_radius, CornerRadius::same(std::uint8_t{10}));
  // The noninteractive rounding keeps its default, while the hovered widget above gets a radius of
  // 10.
  EXPECT_EQ(style.visuals.widgets.noninteractive.corner_radius,
            Visuals::dark().widgets.noninteractive.corner_radius);

  // The context is still dark here. Only the visuals inside this copy are light, so the light
  // results below show that apply_style picks the mode from the style it is given.
  Style light = h.ctx().style();
  light.visuals = Visuals::light();
  const Color32 light_text = light.visuals.widgets.noninteractive.fg_stroke.color;
  sw::apply_style(light);
  EXPECT_EQ(light.visuals.weak_text(), Color32::from_rgb(0x45, 0x56, 0x6A));
  // In light mode the normal text colour is left as it was, unlike in dark mode, where it is
  // replaced.
  EXPECT_EQ(light.visuals.widgets.noninteractive.fg_stroke.color, light_text);
  EXPECT_EQ(light.visuals.widgets.inactive.bg_fill, Color32::from_rgb(0xEB, 0xF3, 0xFB));
}

TEST(SystemFrame, DarkForegroundMapsOnlyTheTwoOpaqueTextColours) {
  EXPECT_EQ(sw::dark_foreground(kText), kDarkText);
  EXPECT_EQ(sw::dark_foreground(kWeakText), kDarkWeakText);
  // The match includes alpha, so the text colour at alpha 200 stays. The dark text colour maps to
  // itself, so applying the mapping twice gives the same result as once.
  const Color32 unchanged[] = {Color32::from_rgba_unmultiplied(0x10, 0x16, 0x1F, 200), kDarkText,
                               kWhite, kTransparent};
  for (Color32 c : unchanged)
    EXPECT_EQ(sw::dark_foreground(c), c);
}

// -----------------------------------------------------------------------------------------------
// Windows

TEST(SystemWindow, OutlineIsPaintedAfterTheContentAndTheFrameIsUnstroked) {
  Headless h;
  set_dark(h, false);
  bool tagged = false;
  const auto content = [&](Context &ctx) {
    sw::show_window(sw::window(ctx, "Notes").default_pos({40, 40}), ctx, [&](Ui &ui) {
      tagged = ui.has_tag(sw::kContentTag);
      ui.label("Inside");
      // A child Ui must inherit the tag, so that code deep inside a window can still tell that it
      // is in one.
      Ui nested = ui.child_ui(ui.cursor(), Layout::top_down());
      tagged = tagged && nested.has_tag(sw::kContentTag);
    });
  };
  h.settle(content);
  EXPECT_TRUE(tagged);
  // Building the window again with the same title gives the same layer, which is how the test
  // finds the shapes after the pass.
  const LayerId layer = sw::window(h.ctx(), "Notes").layer();
  const auto &shapes = h.shapes(layer);
  ASSERT_GE(shapes.size(), 3u);
  const RectShape *frame_shape = rect_at(shapes, 1); // after the shadow
  ASSERT_NE(frame_shape, nullptr);
  EXPECT_EQ(frame_shape->fill, Color32::from_rgb(0xF8, 0xFC, 0xFF));
  // The frame carries no stroke of its own; the border is the last shape of the layer, so content
  // reaching the edge cannot paint over it.
  EXPECT_TRUE(frame_shape->stroke.is_empty());
  const RectShape *outline = rect_at(shapes, shapes.size() - 1);
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->stroke, (Stroke{1.0f, Color32::from_rgb(0xCA, 0xD9, 0xEA)}));
  EXPECT_EQ(outline->stroke_kind, StrokeKind::inside);
  EXPECT_EQ(outline->fill, kTransparent);
  EXPECT_EQ(outline->rect, frame_shape->rect);
  EXPECT_EQ(outline->corner_radius, CornerRadius::same(std::uint8_t{18}));
  EXPECT_TRUE(sw::find_surface(h.ctx(), layer).has_value());
}

TEST(SystemWindow, ContentOutsideASystemWindowCarriesNoTag) {
  Headless h;
  // Starts as true, so the test passes only if the content ran and found no tag.
  bool tagged = true;
  h.run([&](Context &ctx) {
    Area(Id::from_text("plain")).show(ctx, [&](Ui &ui) { tagged = ui.has_tag(sw::kContentTag); });
  });
  EXPECT_FALSE(tagged);
}

// A movable window with its own harness. A pass has to run before throw_by, which reads the last
// response, and before motion, which dereferences the surface found for the window's layer.
struct Thrown {
  Headless h{{800, 600}};
  Id id = Id::from_text("card");
  Vec2 start{100, 100};
  std::optional<InnerResponse<void>> last;

  void pass() {
    h.run([&](Context &ctx) {
      last = sw::show_moving_window(ctx, id,
                                    sw::window(ctx, "Card").default_pos(start).default_width(120),
                                    [](Ui &ui) { ui.label("card"); });
    });
  }
  sw::SurfaceView motion() { return *sw::find_surface(h.ctx(), {Order::middle, id}); }
  // Presses on the frame and drags by step per pass, then lets go.
  void throw_by(Vec2 step, int passes) {
    // Eight points in from the corner lies within the frame's margin of 16 by 14, so the press
    // lands on the frame and not on the label.
    Vec2 p = last->response.rect.min + Vec2{8, 8};
    h.move_pointer(p);
    // The pointer rests on the frame for one pass before the button goes down.
    pass();
    h.set_button(PointerButton::primary, true);
    pass();
    for (int i = 0; i < passes; ++i) {
      p += step;
      h.move_pointer(p);
      pass();
    }
    // The release comes without a further move, so the speed seen afterwards is the one gathered
    // during the drag.
    h.set_button(PointerButton::primary, false);
    pass();
  }
};

TEST(MovingWindow, AThrowGlidesAtMostAt1800PointsPerSecond) {
  Thrown t;
  t.pass();
  t.pass();
  t.throw_by({50, 0}, 6); // 3000 points per second at 60 passes per second
  EXPECT_TRUE(t.motion().has_motion);
  EXPECT_NEAR(t.motion().velocity.x, 1800.0f, 0.5f);
  EXPECT_EQ(t.motion().velocity.y, 0.0f);
  const float before = t.last->response.rect.min.x;
  // With the button up, the pointer jumps far away; the window must follow its velocity and not
  // the pointer.
  t.h.move_pointer({700, 550});
  t.pass();
  // The pass moves the window by the full speed, 1800 / 60 = 30 points, and the velocity has
  // decayed by the end of it: 1800 * exp(-8.5 / 60) is about 1562.
  EXPECT_NEAR(t.last->response.rect.min.x - before, 1800.0f / 60.0f, 0.5f);
  EXPECT_NEAR(t.motion().velocity.x, 1800.0f * std::exp(-8.5f / 60.0f), 1.0f);
}

TEST(MovingWindow, AnEdgeStopsOneAxisAndAPressStopsTheGlide) {
  Thrown t;
  t.start = {560, 100};
  t.pass();
  t.pass();
  t.throw_by({20, 10}, 8);
  t.h.move_pointer({10, 590});
  // Ten passes of decay alone would still leave about a quarter of the speed, so reaching exactly
  // zero means that the screen edge stopped the window. The vertical speed is checked separately
  // because the axes stop independently.
  for (int i = 0; i < 10 && t.motion().velocity.x != 0.0f; ++i)
    t.pass();
  EXPECT_EQ(t.motion().velocity.x, 0.0f);
  EXPECT_GT(t.motion().velocity.y, 0.0f);
  const float y = t.last->response.rect.min.y;
  t.pass();
  EXPECT_GT(t.last->response.rect.min.y, y);

  // The pointer is near the bottom left corner, away from the window, so a press need not hit the
  // window to end its glide.
  t.h.set_button(PointerButton::primary, true); // anywhere
  t.pass();
  EXPECT_EQ(t.motion().velocity.y, 0.0f);
}

TEST(MovingWindow, ClosingDropsTheMotion) {
  Thrown t;
  t.pass();
  t.pass();
  t.throw_by({30, 0}, 6);
  ASSERT_NE(t.motion().velocity.x, 0.0f);
  // A pass that does not show the window closes it. The surface remains for its fade, but its
  // motion is dropped at once.
  t.h.run([](Context &) {});
  const auto gone = sw::find_surface(t.h.ctx(), {Order::middle, t.id});
  ASSERT_TRUE(gone.has_value()); // still fading out
  EXPECT_FALSE(gone->has_motion);
  EXPECT_EQ(gone->velocity.x, 0.0f);
}

// -----------------------------------------------------------------------------------------------
// Fades

struct Painted {
  // A foreground layer holding one rectangle and one text, in that order. Tracking comes after
  // painting, when the layer already has its shapes.
  LayerId layer{Order::foreground, Id::from_text("painted")};
  Color32 fill = kText;
  bool tracked = true;

  void operator()(Context &ctx) {
    Painter p = ctx.layer_painter(layer);
    p.rect_filled(Rect::from_min_size({10, 10}, {50, 20}), {}, fill);
    p.text({10, 40}, {0, 0}, "Hello", FontId{14.0f, FontFamily::proportional()}, kText);
    if (tracked) sw::track(ctx, layer);
  }
};

TEST(SurfaceFade, TheFirstPassDrawsAtAQuarterAndAGapStepsAtMostAFiftieth) {
  Headless h;
  set_dark(h, false);
  Painted painted;
  h.run([&](Context &ctx) { painted(ctx); });
  // The first pass already counts as one step of 1/60 s out of 0.18 s, about 0.0926 open. The
  // cubic ease turns this into 1 - 0.9074^3 = 0.2529, so the surface never starts fully invisible.
  const float a = 1.0f - std::pow(1.0f - (1.0f / 60.0f) / 0.18f, 3.0f);
  EXPECT_NEAR(a, 0.2529f, 1e-4f);
  const RectShape *r = rect_at(h.shapes(painted.layer), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(r->fill.a, 255.0f * a, 1.0f);
  const auto *text = std::get_if<TextShape>(&h.shapes(painted.layer)[1].shape);
  ASSERT_NE(text, nullptr);
  // The rectangle fades through its fill colour, while the text keeps its colour and fades through
  // its opacity.
  EXPECT_NEAR(text->opacity, a, 1e-4f);

  // The new step takes effect one pass late: the next pass still comes 1/60 s after the first.
  h.time_step = 5.0;
  h.run([&](Context &ctx) { painted(ctx); }); // 1/60 s after the first
  h.run([&](Context &ctx) { painted(ctx); }); // 5 s later
  // Openness is the linear progress before easing. The five-second gap counts as 0.05 s only, so
  // the sum is 1/60 + 1/60 + 0.05 = 0.0833 s, or about 0.463 of 0.18 s.
  EXPECT_NEAR(sw::find_surface(h.ctx(), painted.layer)->openness, (2.0f / 60.0f + 0.05f) / 0.18f,
              1e-4f);
}

TEST(SurfaceFade, AClosedSurfaceShowsItsLastShapesForEightPasses) {
  Headless h;
  set_dark(h, false);
  Painted painted;
  h.settle([&](Context &ctx) { painted(ctx); });
  ASSERT_EQ(sw::find_surface(h.ctx(), painted.layer)->openness, 1.0f);
  int ghost_passes = 0;
  for (int i = 0; i < 12; ++i) {
    h.run([](Context &) {});
    if (h.shapes(painted.layer).empty()) break;
    ++ghost_passes;
    EXPECT_TRUE(draws_layer(h.ctx(), painted.layer));
    EXPECT_EQ(h.shapes(painted.layer).size(), 2u);
  }
  // Closing takes 0.14 s, which is 8.4 passes. After eight the openness is still about 0.048, and
  // the ninth brings it to zero and removes the surface.
  EXPECT_EQ(ghost_passes, 8);
  EXPECT_FALSE(sw::find_surface(h.ctx(), painted.layer).has_value());
  EXPECT_FALSE(draws_layer(h.ctx(), painted.layer));
}

TEST(SurfaceFade, ASurfaceWithoutShapesOrAfterAScaleChangeVanishesAtOnce) {
  Headless h;
  const LayerId empty{Order::foreground, Id::from_text("empty")};
  h.run([&](Context &ctx) { sw::track(ctx, empty); });
  ASSERT_TRUE(sw::find_surface(h.ctx(), empty).has_value());
  // With nothing painted there are no last shapes to fade, so the surface goes in the first pass
  // without it.
  h.run([](Context &) {});
  EXPECT_FALSE(sw::find_surface(h.ctx(), empty).has_value());

  Painted painted;
  h.settle([&](Context &ctx) { painted(ctx); });
  // The kept shapes belong to the old scale, so a change of pixels per point drops them instead of
  // drawing a fade.
  h.input().pixels_per_point = 2.0f;
  h.run([](Context &) {});
  EXPECT_FALSE(sw::find_surface(h.ctx(), painted.layer).has_value());
  EXPECT_TRUE(h.shapes(painted.layer).empty());
}

TEST(SurfaceFade, AReopenedSurfaceContinuesFromItsOpenness) {
  Headless h;
  Painted painted;
  h.settle([&](Context &ctx) { painted(ctx); });
  h.run([](Context &) {});
  h.run([](Context &) {});
  const float closing = sw::find_surface(h.ctx(), painted.layer)->openness;
  // Two closing passes take 2/60 of 0.14 s, leaving about 0.762.
  EXPECT_NEAR(closing, 1.0f - 2.0f / 60.0f / 0.14f, 1e-4f);
  h.run([&](Context &ctx) { painted(ctx); });
  // Reopening adds one opening step to that value, about 0.855, and does not restart from zero,
  // which would make the surface flicker.
  EXPECT_NEAR(sw::find_surface(h.ctx(), painted.layer)->openness, closing + 1.0f / 60.0f / 0.18f,
              1e-4f);
}

// -----------------------------------------------------------------------------------------------
// Dark-mode colours

TEST(DarkColours, TrackedTextIsRecolouredUnlessPreserved) {
  struct Case {
    const char *name;
    bool dark;
    bool tracked;
    bool guarded;
    Color32 fill;
    Color32 expected_fill;
    Color32 expected_text;
  };
  // The same channels as the light-mode text colour but not opaque, so as a fill it must come
  // through dark mode unchanged.
  const Color32 translucent = Color32::from_rgba_unmultiplied(0x10, 0x16, 0x1F, 200);
  const Case cases[] = {
      {"dark, tracked", true, true, false, kWeakText, kDarkWeakText, kDarkText},
      {"inside a guard", true, true, true, kText, kText, kText},
      {"alpha 200", true, true, false, translucent, translucent, kDarkText},
      {"untracked layer", true, false, false, kText, kText, kText},
      {"light mode", false, true, false, kText, kText, kText},
  };
  for (const Case &c : cases) {
    Headless h;
    set_dark(h, c.dark);
    const LayerId layer{Order::foreground, Id::from_text("dark")};
    h.settle([&](Context &ctx) {
      Painter p = ctx.layer_painter(layer);
      // The optional lets a case go without a guard, and lets the guard end before the layer is
      // tracked. It is taken before the first shape and dropped after the last, so both shapes
      // fall within its range.
      std::optional<sw::PreserveColors> guard;
      if (c.guarded) guard.emplace(sw::preserve_colors(p));
      p.rect_filled(Rect::from_min_size({10, 10}, {50, 20}), {}, c.fill);
      p.text({10, 40}, {0, 0}, "Hello", FontId{14.0f, FontFamily::proportional()}, kText);
      guard.reset();
      if (c.tracked) sw::track(ctx, layer);
    });
    const auto &shapes = h.shapes(layer);
    ASSERT_EQ(shapes.size(), 2u) << c.name;
    EXPECT_EQ(rect_at(shapes, 0)->fill, c.expected_fill) << c.name;
    EXPECT_EQ(first_text_colour(shapes), c.expected_text) << c.name;
    // The recoloured text is drawn fully open.
    EXPECT_EQ(std::get<TextShape>(shapes[1].shape).opacity, 1.0f) << c.name;
  }
}

TEST(DarkColours, AGuardOnTheBackgroundOrInLightModeIsEmpty) {
  Headless h;
  set_dark(h, true);
  // In dark mode a guard on the background layer has nothing to preserve and is empty, while one
  // on a middle layer is not. In light mode even the middle layer gives an empty guard.
  h.run([](Context &ctx) {
    EXPECT_TRUE(sw::preserve_colors(ctx.layer_painter(LayerId::background())).is_empty());
    EXPECT_FALSE(
        sw::preserve_colors(ctx.layer_painter({Order::middle, Id::from_text("m")})).is_empty());
  });
  set_dark(h, false);
  h.run([](Context &ctx) {
    EXPECT_TRUE(
        sw::preserve_colors(ctx.layer_painter({Order::middle, Id::from_text("m")})).is_empty());
  });
}

TEST(DarkColours, APreservedRangeLastsOnePass) {
  Headless h;
  set_dark(h, true);
  const LayerId layer{Order::foreground, Id::from_text("once")};
  bool guarded = true;
  const auto content = [&](Context &ctx) {
    Painter p = ctx.layer_painter(layer);
    std::optional<sw::PreserveColors> guard;
    if (guarded) guard.emplace(sw::preserve_colors(p));
    p.rect_filled(Rect::from_min_size({10, 10}, {50, 20}), {}, kText);
    guard.reset();
    sw::track(ctx, layer);
  };
  h.settle(content);
  EXPECT_EQ(rect_at(h.shapes(layer), 0)->fill, kText);
  // The layer settled with its colour preserved. One pass without the guard is enough for
  // recolouring to return, so a caller has to take the guard again in each pass that needs it.
  guarded = false;
  h.run(content);
  EXPECT_EQ(rect_at(h.shapes(layer), 0)->fill, kDarkText);
}

// -----------------------------------------------------------------------------------------------
// Popups and menus

TEST(SystemPopup, AClosedPopupGivesNothingAndTracksNothing) {
  Headless h;
  const Id id = Id::from_text("closed");
  // Starts out filled, so an empty result can only come from show_system itself.
  std::optional<InnerResponse<void>> shown{InnerResponse<void>{}};
  h.run([&](Context &ctx) {
    shown = sw::show_system(Popup(id).open_memory(), ctx, [](Ui &ui) { ui.label("x"); });
  });
  EXPECT_FALSE(shown.has_value());
  EXPECT_FALSE(sw::find_surface(h.ctx(), Popup(id).layer()).has_value());
}

TEST(SystemPopup, CloseRulesAndTheNarrowFrame) {
  struct Case {
    PopupCloseBehavior rule;
    bool open_after_row_click;
  };
  // Both rules see the same click on a row inside the popup. The first closes the popup, the
  // second keeps it open because the click was not outside.
  const Case cases[] = {{PopupCloseBehavior::close_on_click, false},
                        {PopupCloseBehavior::close_on_click_outside, true}};
  for (const Case &c : cases) {
    Headless h;
    const Id id = Id::from_text("menu");
    Rect row;
    Rect content_rect;
    bool clicked = false;
    const auto content = [&](Context &ctx) {
      sw::show_system(Popup(id).open_memory().at({100, 100}).close_behavior(c.rule), ctx,
                      [&](Ui &ui) {
                        content_rect = ui.max_rect();
                        const Response r = ui.button("Row");
                        row = r.rect;
                        // Once set, the flag stays set, so a later pass without a click cannot
                        // hide that the row received it.
                        clicked = clicked || r.clicked;
                      });
    };
    // The popup is opened in a pass of its own, before the content first asks whether it is open.
    h.run([&](Context &ctx) { ctx.open_popup(id); });
    h.run(content);
    // Content starts 4 points inside the frame at 100, 100, which is the narrow menu margin and
    // not the wider one of windows.
    EXPECT_EQ(content_rect.min, (Vec2{104, 104}));
    const auto *frame_shape = rect_at(h.shapes(Popup(id).layer()), 1);
    ASSERT_NE(frame_shape, nullptr);
    EXPECT_EQ(frame_shape->rect.min, (Vec2{100, 100}));
    h.click(row.center(), content);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(h.ctx().is_popup_open(id), c.open_after_row_click);
    // Holds for both rules: a popup just closed by the click still has its surface at this point.
    EXPECT_TRUE(sw::find_surface(h.ctx(), Popup(id).layer()).has_value());
  }
}

TEST(SystemPopup, EscapeClosesMemoryAndBoolPopupsButNotFixedOnes) {
  Headless h;
  const Id memory = Id::from_text("memory");
  const Id flag = Id::from_text("flag");
  const Id fixed = Id::from_text("fixed");
  bool flag_open = true;
  bool memory_shown = false, flag_shown = false, fixed_shown = false;
  const auto content = [&](Context &ctx) {
    memory_shown = sw::show_system(Popup(memory).open_memory().at({10, 10}), ctx, [](Ui &ui) {
                     ui.label("m");
                   }).has_value();
    flag_shown = sw::show_system(Popup(flag).open_bool(flag_open).at({200, 10}), ctx, [](Ui &ui) {
                   ui.label("b");
                 }).has_value();
    fixed_shown = sw::show_system(Popup(fixed).open_fixed(true).at({400, 10}), ctx, [](Ui &ui) {
                    ui.label("f");
                  }).has_value();
  };
  // Three ways of holding the open state run side by side: in the context's memory, in the
  // caller's bool and as a fixed value.
  h.run([&](Context &ctx) { ctx.open_popup(memory, false); });
  h.run(content);
  ASSERT_TRUE(memory_shown && flag_shown && fixed_shown);
  h.press_key(Key::escape);
  h.run(content);
  // A second pass without new input shows that the closed popups do not come back.
  h.run(content);
  EXPECT_FALSE(memory_shown);
  EXPECT_FALSE(h.ctx().is_popup_open(memory));
  EXPECT_FALSE(flag_shown);
  // Closing writes false into the caller's own variable; otherwise the next pass would open the
  // popup again.
  EXPECT_FALSE(flag_open);
  EXPECT_TRUE(fixed_shown);
}

TEST(ToolkitPopup, ABoolPopupClosedByEscapeStaysClosed) {
  Headless h;
  const Id id = Id::from_text("plain");
  bool open = true;
  bool shown = false;
  const auto content = [&](Context &ctx) {
    // Shown directly through the toolkit, without show_system, so the rule is checked where the
    // popup itself applies it.
    shown = Popup(id).open_bool(open).show(ctx, [](Ui &ui) { ui.label("p"); }).has_value();
  };
  h.run(content);
  ASSERT_TRUE(shown);
  h.press_key(Key::escape);
  h.run(content);
  EXPECT_FALSE(shown);
  EXPECT_FALSE(open);
}

TEST(ToolkitPopup, SubMenuContentIsMarkedAsAMenu) {
  Headless h;
  const Id parent = Id::from_text("parent");
  const Id child = Id::from_text("child");
  // Each flag starts opposite to its expected value, so content that never ran would fail the
  // test.
  bool parent_menu = true, child_menu = false, nested_menu = false;
  const auto content = [&](Context &ctx) {
    Popup(parent).at({10, 10}).show(ctx, [&](Ui &ui) {
      parent_menu = ui.is_menu();
      // Opened from inside the parent's content, which makes it a sub-menu, and only while closed,
      // so later passes do not open it again.
      if (!ctx.is_popup_open(child)) ctx.open_popup(child);
      Popup(child).at({100, 10}).show(ctx, [&](Ui &inner) {
        child_menu = inner.is_menu();
        nested_menu = inner.child_ui(inner.cursor(), Layout::top_down()).is_menu();
      });
    });
  };
  h.run([&](Context &ctx) { ctx.open_popup(parent); });
  h.run(content);
  h.run(content);
  EXPECT_FALSE(parent_menu);
  EXPECT_TRUE(child_menu);
  EXPECT_TRUE(nested_menu);
}

TEST(MenuArea, ContentWidthAndTracking) {
  struct Case {
    float width;
    float content_width;
  };
  // The frame takes 4 points on each side: 274 - 8 = 266. Widths of 8 and 4 leave nothing, so the
  // content is held at 1 point.
  const Case cases[] = {{8, 1}, {4, 1}, {274, 266}};
  for (const Case &c : cases) {
    Headless h;
    const Id id = Id::from_text("attach");
    float width = -1;
    bool menu = false;
    InnerResponse<void> shown;
    h.run([&](Context &ctx) {
      shown = sw::menu_area(ctx, id, 40, 50, c.width, [&](Ui &ui) {
        width = ui.max_rect().width();
        menu = ui.is_menu();
      });
    });
    EXPECT_EQ(width, c.content_width) << c.width;
    EXPECT_TRUE(menu);
    EXPECT_EQ(shown.response.rect.min, (Vec2{40, 50}));
    // With the content held at 1 point the menu is at least 1 + 8 = 9 points wide, even if less
    // was asked for.
    EXPECT_EQ(shown.response.rect.width(), std::max(c.width, 9.0f)) << c.width;
    EXPECT_TRUE(sw::find_surface(h.ctx(), {Order::foreground, id}).has_value());
  }
}

TEST(SystemModal, FramedAndTracked) {
  Headless h;
  set_dark(h, true);
  const Id id = Id::from_text("dialog");
  bool dark_content = false;
  h.run([&](Context &ctx) {
    sw::show_system(Modal(id), ctx, [&](Ui &ui) {
      // A modal gets the dark text colour but not the content tag, which show_window gives to its
      // content.
      dark_content = ui.visuals().widgets.noninteractive.fg_stroke.color == kDarkText &&
                     !ui.has_tag(sw::kContentTag);
      ui.label("Delete?");
    });
  });
  EXPECT_TRUE(dark_content);
  EXPECT_TRUE(sw::find_surface(h.ctx(), Modal(id).layer()).has_value());
}

} // namespace
} // namespace system_windows_test
