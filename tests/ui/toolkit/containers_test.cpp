// Areas, windows, popups, modals and scroll areas driven by scripted input without a window.
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

namespace containers_test {
namespace {

using namespace ui::toolkit;

Ui root(Context &ctx) {
  return Ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(),
            ctx.screen_rect());
}

// Counts what a scene's widgets saw over several passes.
struct Seen {
  int base_clicks = 0;
  int item_clicks = 0;
  int modal_closes = 0;
  int other_modal_closes = 0;
  Response item;
  Response sub_button;
  Response base;
};

TEST(Containers, AClickOnAPopupOverAModalReachesThePopupOnly) {
  Headless h;
  Seen seen;
  const Id menu = Id::from_text("menu");
  bool open_menu = true;
  const auto scene = [&](Context &ctx) {
    Ui ui = root(ctx);
    Ui under = ui.child_ui({{300, 300}, {800, 600}}, Layout::top_down());
    seen.base = under.button("Underneath");
    if (seen.base.clicked) ++seen.base_clicks;
    const ModalResponse modal = Modal(Id::from_text("modal")).show(ctx, [&](Ui &m) {
      m.label("A dialog");
      if (open_menu) {
        ctx.open_popup(menu);
        open_menu = false;
      }
      Popup(menu).at({300, 300}).show(ctx, [&](Ui &p) {
        seen.item = p.button("Item in the menu");
        if (seen.item.clicked) ++seen.item_clicks;
      });
    });
    if (modal.should_close) ++seen.modal_closes;
  };
  h.run(scene);
  h.run(scene);
  ASSERT_TRUE(seen.item.rect.contains(seen.base.rect.min + Vec2{8, 8}))
      << "the popup's button lies over the one underneath";
  h.click(seen.base.rect.min + Vec2{8, 8}, scene);
  h.run(scene);
  EXPECT_EQ(seen.item_clicks, 1);
  EXPECT_EQ(seen.base_clicks, 0);
  EXPECT_EQ(seen.modal_closes, 0);
  EXPECT_TRUE(h.ctx().is_popup_open(menu));

  // A click outside both closes the popup; the modal stays for that click.
  h.click({5, 5}, scene);
  EXPECT_FALSE(h.ctx().is_popup_open(menu));
  EXPECT_EQ(seen.modal_closes, 0);
  EXPECT_EQ(seen.base_clicks, 0);
  // The next one on the backdrop asks the modal to close.
  h.click({5, 5}, scene);
  EXPECT_EQ(seen.modal_closes, 1);
  EXPECT_EQ(seen.base_clicks, 0);
}

TEST(Containers, EscapeClosesTheTopPopupOnly) {
  Headless h;
  Seen seen;
  const Id menu = Id::from_text("menu");
  const Id sub = Id::from_text("sub");
  const auto scene = [&](Context &ctx) {
    const ModalResponse modal =
        Modal(Id::from_text("modal")).show(ctx, [&](Ui &m) { m.label("Under the menus"); });
    if (modal.should_close) ++seen.modal_closes;
    Popup(menu).at({100, 100}).show(ctx, [&](Ui &p) {
      seen.sub_button = p.button("More");
      if (seen.sub_button.clicked) ctx.open_popup(sub);
      Popup(sub).beside(seen.sub_button).show(ctx, [&](Ui &s) { s.button("Deeper"); });
    });
  };
  h.ctx().open_popup(menu);
  h.run(scene);
  h.run(scene);
  h.click(seen.sub_button.rect.center(), scene);
  h.run(scene);
  ASSERT_TRUE(h.ctx().is_popup_open(menu));
  ASSERT_TRUE(h.ctx().is_popup_open(sub)) << "the sub-menu opened without closing its parent";
  EXPECT_EQ(h.ctx().top_popup(), sub);

  h.press_key(Key::escape);
  h.run(scene);
  EXPECT_TRUE(h.ctx().is_popup_open(menu));
  EXPECT_FALSE(h.ctx().is_popup_open(sub));
  EXPECT_EQ(seen.modal_closes, 0);
  h.press_key(Key::escape);
  h.run(scene);
  EXPECT_FALSE(h.ctx().is_popup_open(menu));
  EXPECT_EQ(seen.modal_closes, 0);
  h.press_key(Key::escape);
  h.run(scene);
  EXPECT_EQ(seen.modal_closes, 1);
}

TEST(Containers, PopupCloseRules) {
  struct Case {
    PopupCloseBehavior behavior;
    bool open_after_inside;
    bool open_after_outside;
  };
  const Case cases[] = {
      {PopupCloseBehavior::close_on_click, false, false},
      {PopupCloseBehavior::close_on_click_outside, true, false},
      {PopupCloseBehavior::ignore_clicks, true, true},
  };
  const Id id = Id::from_text("popup");
  for (const auto &c : cases) {
    for (const bool inside : {true, false}) {
      Headless h;
      Response item;
      const auto scene = [&](Context &ctx) {
        Popup(id).at({50, 50}).close_behavior(c.behavior).show(ctx, [&](Ui &p) {
          item = p.button("Choice");
        });
      };
      h.ctx().open_popup(id);
      h.run(scene);
      h.run(scene);
      h.click(inside ? item.rect.center() : Vec2{700, 500}, scene);
      EXPECT_EQ(h.ctx().is_popup_open(id), inside ? c.open_after_inside : c.open_after_outside)
          << static_cast<int>(c.behavior) << (inside ? " inside" : " outside");
    }
  }
}

TEST(Containers, ClicksInASubMenuCountAsInsideItsParent) {
  Headless h;
  const Id menu = Id::from_text("menu");
  const Id sub = Id::from_text("sub");
  Response more, deep;
  int deep_clicks = 0;
  const auto scene = [&](Context &ctx) {
    Popup(menu).at({100, 100}).show(ctx, [&](Ui &p) {
      more = p.button("More");
      if (more.clicked) ctx.open_popup(sub);
      Popup(sub).beside(more).show(ctx, [&](Ui &s) {
        deep = s.button("Deep item");
        if (deep.clicked) ++deep_clicks;
      });
    });
  };
  h.ctx().open_popup(menu);
  h.run(scene);
  h.run(scene);
  h.click(more.rect.center(), scene);
  h.run(scene);
  h.click(deep.rect.center(), scene);
  EXPECT_EQ(deep_clicks, 1);
  EXPECT_TRUE(h.ctx().is_popup_open(menu));
  EXPECT_TRUE(h.ctx().is_popup_open(sub));
  // Opening another top-level popup closes the whole chain.
  h.run([&](Context &ctx) { ctx.open_popup(Id::from_text("elsewhere")); });
  EXPECT_FALSE(h.ctx().is_popup_open(menu));
  EXPECT_FALSE(h.ctx().is_popup_open(sub));
}

TEST(Containers, PopupOpenStateInABoolOrFixed) {
  Headless h;
  bool open = true;
  const Id flag_id = Id::from_text("flag");
  const Id fixed_id = Id::from_text("fixed");
  bool fixed_shown = false;
  const auto scene = [&](Context &ctx) {
    Popup(flag_id).open_bool(open).at({10, 10}).show(ctx, [](Ui &p) { p.label("flag"); });
    fixed_shown = Popup(fixed_id)
                      .open_fixed(true)
                      .at({300, 10})
                      .show(ctx, [](Ui &p) { p.label("fixed"); })
                      .has_value();
  };
  h.run(scene);
  h.run(scene);
  EXPECT_TRUE(fixed_shown);
  h.click({700, 500}, scene); // outside both
  EXPECT_FALSE(open) << "the close rule clears the caller's bool";
  EXPECT_TRUE(fixed_shown) << "a fixed popup shows while its caller says so";
  h.run(scene);
  EXPECT_FALSE(h.ctx().is_popup_open(flag_id));
}

TEST(Containers, OnlyTheTopModalAnswersTheBackdropAndEscape) {
  Headless h;
  Seen seen;
  bool second = false;
  const auto scene = [&](Context &ctx) {
    const ModalResponse a = Modal(Id::from_text("first")).show(ctx, [](Ui &m) { m.label("one"); });
    if (a.should_close) ++seen.other_modal_closes;
    if (second) {
      const ModalResponse b =
          Modal(Id::from_text("second")).show(ctx, [](Ui &m) { m.label("two"); });
      if (b.should_close) ++seen.modal_closes;
    }
  };
  h.run(scene);
  second = true;
  h.run(scene);
  h.run(scene);
  EXPECT_EQ(h.ctx().top_modal_layer(), Modal(Id::from_text("second")).layer());
  h.click({5, 5}, scene);
  EXPECT_EQ(seen.modal_closes, 1);
  EXPECT_EQ(seen.other_modal_closes, 0);
  h.press_key(Key::escape);
  h.run(scene);
  EXPECT_EQ(seen.modal_closes, 2);
  EXPECT_EQ(seen.other_modal_closes, 0);
}

struct ScrollScene {
  int rows = 50;
  ScrollAreaOutput out;
  void operator()(Context &ctx) {
    Ui ui = root(ctx);
    ui.add_space(40);
    out = ScrollArea::vertical().max_height(200).show(ui, [&](Ui &c) {
      for (int i = 0; i < rows; ++i)
        c.allocate_space({100, 20});
    });
  }
};

TEST(Containers, AScrollAreaScrollsSmoothlyAndClamps) {
  Headless h;
  ScrollScene scene;
  const auto run = [&]() -> const PassOutput & { return h.run([&](Context &ctx) { scene(ctx); }); };
  run();
  run(); // the viewport fits the content it measured in the pass before
  const float content = 50 * 20 + 49 * h.ctx().style().spacing.item_spacing.y;
  EXPECT_FLOAT_EQ(scene.out.content_size.y, content);
  EXPECT_FLOAT_EQ(scene.out.inner_rect.height(), 200);
  EXPECT_FLOAT_EQ(scene.out.max_offset.y, content - 200);

  h.move_pointer(scene.out.inner_rect.center());
  run();
  h.scroll({0, -100}); // the wheel towards the user: content moves up
  const PassOutput &moving = run();
  EXPECT_GT(scene.out.offset.y, 0.0f);
  EXPECT_LT(scene.out.offset.y, 100.0f) << "scrolling is smooth, not a jump";
  EXPECT_TRUE(moving.repaint_after.has_value());
  std::vector<float> offsets{scene.out.offset.y};
  for (int i = 0; i < 30; ++i) {
    run();
    offsets.push_back(scene.out.offset.y);
  }
  for (std::size_t i = 1; i < offsets.size(); ++i)
    EXPECT_GE(offsets[i], offsets[i - 1]);
  EXPECT_FLOAT_EQ(offsets.back(), 100.0f);

  // A second wheel step while moving adds to the target.
  h.scroll({0, -50});
  run();
  h.scroll({0, -50});
  h.settle([&](Context &ctx) { scene(ctx); });
  EXPECT_FLOAT_EQ(scene.out.offset.y, 200.0f);

  h.scroll({0, -100000});
  h.settle([&](Context &ctx) { scene(ctx); });
  EXPECT_FLOAT_EQ(scene.out.offset.y, content - 200);
  h.scroll({0, 100000});
  h.settle([&](Context &ctx) { scene(ctx); });
  EXPECT_FLOAT_EQ(scene.out.offset.y, 0.0f);

  // Content that shrinks pulls the offset back inside it.
  h.scroll({0, -100000});
  h.settle([&](Context &ctx) { scene(ctx); });
  scene.rows = 12;
  run();
  run();
  EXPECT_FLOAT_EQ(scene.out.max_offset.y,
                  12 * 20 + 11 * h.ctx().style().spacing.item_spacing.y - 200);
  EXPECT_FLOAT_EQ(scene.out.offset.y, scene.out.max_offset.y);
}

TEST(Containers, AShrunkScrollAreaAsksForTheFrameThatShowsItsNewContentSize) {
  Headless h;
  ScrollScene scene;
  scene.rows = 3;
  const auto run = [&]() -> const PassOutput & { return h.run([&](Context &ctx) { scene(ctx); }); };
  const PassOutput &first = run();
  EXPECT_FLOAT_EQ(scene.out.inner_rect.height(), 0.0f) << "nothing measured yet";
  ASSERT_TRUE(first.repaint_after.has_value());
  EXPECT_EQ(*first.repaint_after, 0.0);
  const PassOutput &second = run();
  EXPECT_FLOAT_EQ(scene.out.inner_rect.height(), scene.out.content_size.y);
  EXPECT_FALSE(second.repaint_after.has_value()) << "nothing changed: no further frame";
  scene.rows = 4;
  EXPECT_TRUE(run().repaint_after.has_value());
}

TEST(Containers, AScrollAreaLeavesTheWheelAloneWhenThePointerIsElsewhere) {
  Headless h;
  ScrollScene scene;
  h.run([&](Context &ctx) { scene(ctx); });
  h.move_pointer({600, 500});
  h.scroll({0, -100});
  h.settle([&](Context &ctx) { scene(ctx); });
  EXPECT_EQ(scene.out.offset.y, 0.0f);
}

TEST(Containers, ScrollBarsFloatAndEdgesFade) {
  Headless h;
  ScrollScene scene;
  const auto paint = [&](Context &ctx) { scene(ctx); };
  h.run(paint);
  h.move_pointer(scene.out.inner_rect.center());
  h.settle(paint);
  const auto count = [&](auto pred) {
    int n = 0;
    for (const ClippedShape &s : h.shapes(LayerId::background()))
      if (pred(s)) ++n;
    return n;
  };
  const auto is_fade = [](const ClippedShape &s) {
    return std::holds_alternative<MeshShape>(s.shape);
  };
  const Rect viewport = scene.out.inner_rect;
  const auto is_bar = [&](const ClippedShape &s) {
    const auto *r = std::get_if<RectShape>(&s.shape);
    return r != nullptr && r->rect.max.x <= viewport.max.x && r->rect.min.x > viewport.max.x - 12;
  };
  EXPECT_EQ(count(is_fade), 1) << "at the top only the bottom edge fades";
  ASSERT_EQ(count(is_bar), 1);
  float thin_width = 0;
  for (const ClippedShape &s : h.shapes(LayerId::background()))
    if (is_bar(s)) thin_width = std::get<RectShape>(s.shape).rect.width();
  EXPECT_FLOAT_EQ(thin_width, h.ctx().style().spacing.floating_scroll_bar_width);

  h.scroll({0, -300});
  h.settle(paint);
  EXPECT_EQ(count(is_fade), 2) << "content above and below";
  // Under the pointer the bar widens.
  h.move_pointer({viewport.max.x - 3, viewport.min.y + 100});
  h.settle(paint);
  float wide_width = 0;
  for (const ClippedShape &s : h.shapes(LayerId::background()))
    if (is_bar(s)) wide_width = std::get<RectShape>(s.shape).rect.width();
  EXPECT_FLOAT_EQ(wide_width, h.ctx().style().spacing.scroll_bar_width);
  // Every shape of the content is clipped to the viewport.
  for (const ClippedShape &s : h.shapes(LayerId::background()))
    EXPECT_TRUE(viewport.contains_rect(s.clip_rect) || s.clip_rect == viewport);
}

TEST(Containers, WindowsComeToTheTopWhenPressedAndMoveWhenDragged) {
  Headless h;
  const auto scene = [&](Context &ctx) {
    FloatingWindow("Back").default_pos({50, 50}).default_width(200).show(
        ctx, [](Ui &ui) { ui.label("back"); });
    FloatingWindow("Front").default_pos({100, 60}).default_width(200).show(
        ctx, [](Ui &ui) { ui.label("front"); });
  };
  const LayerId back{Order::middle, Id::from_text("window").with("Back")};
  const LayerId front{Order::middle, Id::from_text("window").with("Front")};
  h.run(scene);
  h.run(scene);
  EXPECT_EQ(h.ctx().layers_in_paint_order().back(), front);
  h.click({60, 60}, scene); // only the back window is there
  EXPECT_EQ(h.ctx().layers_in_paint_order().back(), back);
  const Vec2 before = h.ctx().area_state(back.id)->pos;
  h.move_pointer({60, 60});
  h.run(scene);
  h.set_button(PointerButton::primary, true);
  h.run(scene);
  h.move_pointer({90, 100});
  h.run(scene);
  h.set_button(PointerButton::primary, false);
  h.run(scene);
  EXPECT_EQ(h.ctx().area_state(back.id)->pos, before + Vec2(30, 40));
}

TEST(Containers, AnAreaThatIsNotInteractableLetsClicksThrough) {
  Headless h;
  int clicks = 0;
  const auto scene = [&](Context &ctx) {
    Ui ui = root(ctx);
    if (ui.button("Below").clicked) ++clicks;
    Area(Id::from_text("overlay"))
        .order(Order::foreground)
        .fixed_pos({0, 0})
        .interactable(false)
        .show(ctx, [](Ui &o) {
          o.allocate_space({200, 200});
        });
  };
  h.run(scene);
  h.click({10, 5}, scene);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(h.ctx().layer_at({10, 5}), LayerId::background());
}

TEST(Containers, FramesPaintBehindTheirContent) {
  Headless h;
  h.run([](Context &ctx) {
    Ui ui = root(ctx);
    Frame f = Frame::window(ctx.style());
    f.corner_radius = {1, 2, 3, 4};
    const auto r = f.show(ui, [](Ui &inner) { inner.label("inside"); });
    const auto &shapes = ctx.layer_shapes(LayerId::background());
    ASSERT_GE(shapes.size(), 3u);
    const auto &shadow = std::get<RectShape>(shapes[0].shape);
    const auto &frame = std::get<RectShape>(shapes[1].shape);
    EXPECT_GT(shadow.blur_width, 0.0f);
    EXPECT_EQ(frame.corner_radius, (CornerRadius{1, 2, 3, 4}));
    EXPECT_EQ(frame.rect, r.response.rect);
    EXPECT_TRUE(std::holds_alternative<TextShape>(shapes[2].shape));
    EXPECT_EQ(frame.stroke_kind, StrokeKind::inside);
  });
}

} // namespace
} // namespace containers_test
