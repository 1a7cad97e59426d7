// The toolkit context without a window: temporary data, animation memory, passes and time,
// pointer state, end-of-pass hooks, interaction, focus, hover texts and widget-info events.
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>

namespace context_test {
namespace {

using namespace ui::toolkit;

// A region over the whole background layer.
Ui root(Context &ctx) {
  return Ui(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(),
            ctx.screen_rect());
}

TEST(ContextMemory, TemporaryDataIsKeyedByIdAndType) {
  Context ctx;
  const Id a = Id::from_text("a");
  const Id b = Id::from_text("b");
  ctx.insert_temp<int>(a, 7);
  ctx.insert_temp<std::string>(a, "seven");
  EXPECT_EQ(*ctx.get_temp<int>(a), 7);
  EXPECT_EQ(*ctx.get_temp<std::string>(a), "seven");
  EXPECT_EQ(ctx.get_temp<int>(b), nullptr);
  EXPECT_EQ(ctx.get_temp<float>(a), nullptr);
  ctx.get_temp_or_default<int>(b) += 3;
  ctx.get_temp_or_default<int>(b) += 3;
  EXPECT_EQ(*ctx.get_temp<int>(b), 6);
  ctx.remove_temp<int>(a);
  EXPECT_EQ(ctx.get_temp<int>(a), nullptr);
  EXPECT_EQ(*ctx.get_temp<std::string>(a), "seven");
}

TEST(ContextAnimation, FirstSightingReturnsTheTargetThenMovesLinearly) {
  Headless h;
  h.time_step = 0.01;
  const Id id = Id::from_text("anim");
  float value = -1;
  bool target = true;
  const auto frame = [&](Context &ctx) { value = ctx.animate_bool_with_time(id, target, 0.1f); };
  h.run(frame);
  EXPECT_EQ(value, 1.0f); // first sighting: no animation from 0
  target = false;
  const PassOutput &out = h.run(frame);
  // On the toggling pass half a predicted frame has passed already.
  EXPECT_NEAR(value, 1.0f - (1.0f / 60.0f * 0.5f) / 0.1f, 1e-4f);
  EXPECT_TRUE(out.repaint_after.has_value());
  std::vector<float> seen{value};
  for (int i = 0; i < 12; ++i) {
    h.run(frame);
    seen.push_back(value);
  }
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_LE(seen[i], seen[i - 1]);
  // Linear: 0.01 s per pass over 0.1 s is 0.1 per pass.
  EXPECT_NEAR(seen[0] - seen[1], 0.1f, 1e-4f);
  EXPECT_EQ(seen.back(), 0.0f);
  EXPECT_FALSE(h.run(frame).repaint_after.has_value()) << "settled animations stop asking";

  // A fresh id that starts false returns 0 at once.
  h.run([&](Context &ctx) { value = ctx.animate_bool(Id::from_text("other"), false); });
  EXPECT_EQ(value, 0.0f);
}

TEST(ContextTime, StableFrameTimeIgnoresIdleGaps) {
  Headless h;
  h.run([](Context &) {});
  h.time_step = 5.0; // an idle window woken after five seconds
  h.run([](Context &) {});
  h.run([&h](Context &ctx) {
    EXPECT_NEAR(ctx.input().unstable_dt, 5.0f, 1e-4f);
    EXPECT_NEAR(ctx.input().stable_dt, 1.0f / 60.0f, 1e-6f);
    ctx.request_repaint(); // an animation runs: the next gap is real frame time
    h.time_step = 0.02;
  });
  h.run([](Context &ctx) { EXPECT_NEAR(ctx.input().stable_dt, 0.02f, 1e-5f); });
  h.run([](Context &ctx) { EXPECT_NEAR(ctx.input().stable_dt, 1.0f / 60.0f, 1e-6f); });
}

TEST(ContextTime, PassNumberCountsEveryPass) {
  Headless h;
  std::uint64_t first = 0;
  h.run([&](Context &ctx) { first = ctx.cumulative_pass_nr(); });
  h.run([](Context &) {});
  h.run([&](Context &ctx) { EXPECT_EQ(ctx.cumulative_pass_nr(), first + 2); });
}

TEST(ContextInput, PointerVelocityButtonsAndKeys) {
  Headless h;
  h.time_step = 0.01;
  h.move_pointer({300, 50});
  h.run([](Context &) {});
  h.move_pointer({306, 50});
  h.run([](Context &ctx) {
    EXPECT_EQ(ctx.input().pointer_delta, (Vec2{6, 0}));
    EXPECT_GT(ctx.input().pointer_velocity.x, 0.0f);
  });
  h.set_button(PointerButton::secondary, true);
  h.press_key(Key::escape);
  h.run([](Context &ctx) {
    EXPECT_TRUE(ctx.input().button_pressed(PointerButton::secondary));
    EXPECT_TRUE(ctx.input().button_down(PointerButton::secondary));
    EXPECT_TRUE(ctx.input().key_pressed(Key::escape));
    EXPECT_FALSE(ctx.input().key_down(Key::escape));
  });
  h.set_button(PointerButton::secondary, false);
  h.run([](Context &ctx) {
    EXPECT_TRUE(ctx.input().button_clicked(PointerButton::secondary));
    EXPECT_FALSE(ctx.input().key_pressed(Key::escape));
  });
}

TEST(ContextInput, VelocityFollowsASteadyMove) {
  Headless h;
  h.time_step = 0.01;
  float vx = 0;
  for (int i = 0; i <= 20; ++i) {
    h.move_pointer({100.0f + 6.0f * static_cast<float>(i), 50});
    h.run([&](Context &ctx) { vx = ctx.input().pointer_velocity.x; });
  }
  EXPECT_NEAR(vx, 600.0f, 1.0f);
}

TEST(ContextHooks, RunAfterTheContentAndMayChangeShapesBeforeTessellation) {
  Headless h;
  std::vector<std::string> calls;
  h.ctx().set_end_pass_hook("recolour", [&](Context &ctx) {
    calls.push_back("recolour");
    for (const LayerId &layer : ctx.layers_in_paint_order())
      for (ClippedShape &s : ctx.layer_shapes(layer))
        if (auto *r = std::get_if<RectShape>(&s.shape)) r->fill = Color32::from_rgb(1, 2, 3);
  });
  h.ctx().set_end_pass_hook("second", [&](Context &) { calls.push_back("second"); });
  h.ctx().set_end_pass_hook("recolour", [&](Context &ctx) { // replaces, keeps its place
    calls.push_back("recolour-2");
    for (ClippedShape &s : ctx.layer_shapes(LayerId::background()))
      if (auto *r = std::get_if<RectShape>(&s.shape)) r->fill = Color32::from_rgb(1, 2, 3);
  });
  h.run([&](Context &ctx) {
    calls.push_back("content");
    ctx.layer_painter(LayerId::background()).rect_filled({{0, 0}, {10, 10}}, {}, kWhite);
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"content", "recolour-2", "second"}));
  const ImDrawList *list = h.ctx().draw_list(LayerId::background());
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->VtxBuffer.Size, 0);
  EXPECT_EQ(list->VtxBuffer[0].col, Color32::from_rgb(1, 2, 3).packed());
  h.ctx().remove_end_pass_hook("second");
  calls.clear();
  h.run([](Context &) {});
  EXPECT_EQ(calls, (std::vector<std::string>{"recolour-2"}));
}

TEST(ContextHooks, ALayerAHookPaintsOnIsDrawnInItsPlace) {
  Headless h;
  const LayerId below{Order::middle, Id::from_text("below")};
  const LayerId closing{Order::middle, Id::from_text("closing")};
  const LayerId above{Order::foreground, Id::from_text("above")};
  bool paint_closing = true;
  bool in_order_for_hooks = true;
  h.ctx().set_end_pass_hook("ghost", [&](Context &ctx) {
    const auto order = ctx.layers_in_paint_order();
    in_order_for_hooks = std::find(order.begin(), order.end(), closing) != order.end();
    if (!paint_closing)
      ctx.layer_shapes(closing).push_back(
          {Rect::everything(), RectShape::filled({{0, 0}, {5, 5}}, {}, kWhite)});
  });
  const auto paint = [&](Context &ctx) {
    for (const LayerId &l : {below, closing, above})
      if (l != closing || paint_closing)
        ctx.layer_painter(l).rect_filled({{0, 0}, {5, 5}}, {}, kWhite);
  };
  h.run(paint);
  paint_closing = false;
  for (int pass = 0; pass < 3; ++pass) {
    h.run(paint);
    EXPECT_FALSE(in_order_for_hooks); // the order the hooks see is this pass's painting
    const auto lists = h.ctx().draw_lists();
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0], h.ctx().draw_list(below));
    EXPECT_EQ(lists[1], h.ctx().draw_list(closing));
    EXPECT_EQ(lists[2], h.ctx().draw_list(above));
  }
}

TEST(UiTags, ChildRegionsInheritTagsMadeBeforeThem) {
  Headless h;
  h.run([](Context &ctx) {
    Ui root(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(),
            ctx.screen_rect());
    Ui before = root.child_ui(root.cursor(), Layout::top_down());
    root.add_tag("content");
    root.mark_menu();
    Ui after = root.child_ui(root.cursor(), Layout::top_down());
    Ui grandchild = after.child_ui(after.cursor(), Layout::top_down());
    EXPECT_TRUE(root.has_tag("content"));
    EXPECT_FALSE(before.has_tag("content"));
    EXPECT_TRUE(grandchild.has_tag("content"));
    EXPECT_TRUE(grandchild.is_menu());
    EXPECT_FALSE(grandchild.has_tag("other"));
    for (const char *extra : {"a", "b", "c", "d"})
      root.add_tag(extra); // past the few a region holds: dropped, the first ones kept
    EXPECT_TRUE(root.has_tag("content"));
    EXPECT_TRUE(root.has_tag("b"));
    EXPECT_FALSE(root.has_tag("c"));
  });
}

TEST(ContextLayers, PaintOrderFollowsOrdersThenStacking) {
  Headless h;
  const LayerId a{Order::middle, Id::from_text("a")};
  const LayerId b{Order::middle, Id::from_text("b")};
  const LayerId tip{Order::tooltip, Id::from_text("tip")};
  const LayerId fg{Order::foreground, Id::from_text("fg")};
  const auto paint = [&](Context &ctx) {
    for (const LayerId &l : {tip, b, fg, a})
      ctx.layer_painter(l).rect_filled({{0, 0}, {5, 5}}, {}, kWhite);
  };
  h.run(paint);
  EXPECT_EQ(std::vector<LayerId>(h.ctx().layers_in_paint_order().begin(),
                                 h.ctx().layers_in_paint_order().end()),
            (std::vector<LayerId>{LayerId::background(), b, a, fg, tip}));
  h.ctx().move_to_top(b);
  h.run(paint);
  EXPECT_EQ(h.ctx().layers_in_paint_order()[2], b);
  EXPECT_EQ(h.ctx().draw_lists().size(), 4u); // the background painted nothing
}

TEST(ContextPainter, OpacityAndPlaceholdersKeepShapeIndices) {
  Headless h;
  h.run([](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    const ShapeIdx behind = p.add_placeholder();
    p.rect_filled({{0, 0}, {10, 10}}, {}, kWhite);
    p.set(behind, RectShape::filled({{0, 0}, {20, 20}}, {}, kBlack));
    Painter faded = p;
    faded.set_opacity(0.5f);
    faded.circle_filled({5, 5}, 3, Color32::from_rgb(200, 100, 0));
    const auto &shapes = ctx.layer_shapes(LayerId::background());
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(std::get<RectShape>(shapes[0].shape).fill, kBlack);
    EXPECT_EQ(std::get<CircleShape>(shapes[2].shape).fill, (Color32{100, 50, 0, 128}));
    EXPECT_EQ(shapes[1].clip_rect, Rect::everything());
  });
}

TEST(ContextPainter, ShapeSlotsAndMeshesKeepTheirBuffersFromPassToPass) {
  Headless h;
  const Shape path = PathShape{{{0, 0}, {10, 0}, {10, 10}}, true, kWhite, {}};
  const Vec2 *path_buffer = nullptr;
  const Vertex *mesh_buffer = nullptr;
  for (int pass = 0; pass < 3; ++pass) {
    h.run([&](Context &ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      p.add(path);
      MeshShape &m = p.add_mesh();
      EXPECT_TRUE(m.vertices.empty()) << "a reused mesh starts empty";
      for (int i = 0; i < 3; ++i)
        m.vertices.push_back({{float(i), 0}, {}, kWhite});
      m.indices = {0, 1, 2};
    });
    const auto &shapes = h.shapes(LayerId::background());
    ASSERT_EQ(shapes.size(), 2u);
    const auto &drawn_path = std::get<PathShape>(shapes[0].shape);
    const auto &drawn_mesh = std::get<MeshShape>(shapes[1].shape);
    EXPECT_EQ(drawn_path.points.size(), 3u);
    EXPECT_EQ(drawn_mesh.vertices.size(), 3u);
    if (pass > 0) {
      EXPECT_EQ(drawn_path.points.data(), path_buffer);
      EXPECT_EQ(drawn_mesh.vertices.data(), mesh_buffer);
    }
    path_buffer = drawn_path.points.data();
    mesh_buffer = drawn_mesh.vertices.data();
  }
  // Fewer shapes the next pass: only this pass's are seen.
  h.run([](Context &ctx) {
    ctx.layer_painter(LayerId::background()).rect_filled({{0, 0}, {1, 1}}, {}, kWhite);
  });
  EXPECT_EQ(h.shapes(LayerId::background()).size(), 1u);
}

TEST(ContextText, TextLaidOutFromAViewFindsTheCachedGalley) {
  Context ctx;
  const FontId font{14.0f, FontFamily::proportional()};
  auto first =
      ctx.fonts().layout("A label long enough to leave the small-string buffer", font, kBlack);
  auto again =
      ctx.fonts().layout_text("A label long enough to leave the small-string buffer", font, kBlack);
  EXPECT_EQ(first, again);
  EXPECT_NE(
      ctx.fonts().layout_text("A label long enough to leave the small-string buffer", font, kWhite),
      first);
  EXPECT_NE(ctx.fonts().layout_text("A label long enough to leave the small-string buffer", font,
                                    kBlack, 40.0f),
            first);
}

TEST(ContextInteraction, AButtonIsHoveredThenClickedOnRelease) {
  Headless h;
  Response seen;
  const auto frame = [&](Context &ctx) {
    Ui ui = root(ctx);
    ui.add_space(20);
    seen = ui.button("Press");
  };
  h.run(frame);
  const Vec2 centre = seen.rect.center();
  h.move_pointer(centre);
  h.run(frame);
  EXPECT_TRUE(seen.hovered);
  EXPECT_FALSE(seen.clicked);
  h.set_button(PointerButton::primary, true);
  h.run(frame);
  EXPECT_TRUE(seen.is_pointer_button_down_on);
  EXPECT_FALSE(seen.clicked);
  h.set_button(PointerButton::primary, false);
  const PassOutput &out = h.run(frame);
  EXPECT_TRUE(seen.clicked);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0].kind, WidgetEventKind::clicked);
  EXPECT_EQ(out.events[0].info.type, WidgetType::button);
  EXPECT_EQ(out.events[0].info.label, "Press");
  h.run(frame);
  EXPECT_FALSE(seen.clicked) << "a click is reported once";
}

TEST(ContextInteraction, PressAndDragAwayIsNoClick) {
  Headless h;
  Response seen;
  const auto frame = [&](Context &ctx) {
    Ui ui = root(ctx);
    seen = ui.button("Press");
  };
  h.run(frame);
  h.move_pointer(seen.rect.center());
  h.run(frame);
  h.set_button(PointerButton::primary, true);
  h.run(frame);
  h.move_pointer(seen.rect.center() + Vec2{0, 100});
  h.run(frame);
  EXPECT_FALSE(seen.hovered);
  h.set_button(PointerButton::primary, false);
  h.run(frame);
  EXPECT_FALSE(seen.clicked);
}

TEST(ContextInteraction, DragSensingReportsStartDeltaAndStop) {
  Headless h;
  Response seen;
  const auto frame = [&](Context &ctx) {
    seen = ctx.interact(LayerId::background(), ctx.screen_rect(), {{10, 10}, {60, 60}},
                        Id::from_text("handle"), Sense::drag_only());
  };
  h.run(frame);
  h.move_pointer({20, 20});
  h.run(frame);
  h.set_button(PointerButton::primary, true);
  h.run(frame);
  EXPECT_FALSE(seen.dragged) << "not yet moved far enough";
  h.move_pointer({40, 20});
  h.run(frame);
  EXPECT_TRUE(seen.drag_started);
  EXPECT_TRUE(seen.dragged);
  EXPECT_EQ(seen.drag_delta, (Vec2{20, 0}));
  h.move_pointer({100, 20}); // outside: still dragged
  h.run(frame);
  EXPECT_TRUE(seen.dragged);
  EXPECT_FALSE(seen.drag_started);
  h.set_button(PointerButton::primary, false);
  h.run(frame);
  EXPECT_TRUE(seen.drag_stopped);
}

TEST(ContextFocus, TabMovesFocusAndEnterActivates) {
  Headless h;
  Response first, second;
  const auto frame = [&](Context &ctx) {
    Ui ui = root(ctx);
    first = ui.button("One");
    second = ui.button("Two");
  };
  h.run(frame);
  h.press_key(Key::tab);
  h.run(frame);
  EXPECT_TRUE(first.has_focus);
  EXPECT_TRUE(first.gained_focus);
  h.press_key(Key::tab);
  const PassOutput &out = h.run(frame);
  EXPECT_TRUE(second.has_focus);
  ASSERT_FALSE(out.events.empty());
  EXPECT_EQ(out.events[0].kind, WidgetEventKind::focus_gained);
  h.press_key(Key::enter);
  h.run(frame);
  EXPECT_TRUE(second.clicked);
  EXPECT_FALSE(first.clicked);
  h.press_key(Key::tab, Modifiers{false, true, false});
  h.run(frame);
  EXPECT_TRUE(first.has_focus);
  // A press on nothing takes the focus away.
  h.click({700, 500}, frame);
  EXPECT_FALSE(first.has_focus);
  EXPECT_FALSE(second.has_focus);
}

TEST(ContextHoverText, AppearsInTheTooltipLayerWhileHovered) {
  Headless h;
  Response seen;
  const auto frame = [&](Context &ctx) {
    Ui ui = root(ctx);
    seen = ui.button("Info");
    seen.on_hover_text("Shows more");
  };
  const LayerId tooltip{Order::tooltip, Id::from_text("hover-text")};
  h.run(frame);
  EXPECT_TRUE(h.shapes(tooltip).empty());
  h.move_pointer(seen.rect.center());
  h.run(frame);
  const auto &shapes = h.shapes(tooltip);
  ASSERT_FALSE(shapes.empty());
  const auto *text = std::get_if<TextShape>(&shapes.back().shape);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->galley->job->text, "Shows more");
  EXPECT_GT(text->pos.x, seen.rect.center().x);
  h.move_pointer({700, 500});
  h.run(frame);
  EXPECT_TRUE(h.shapes(tooltip).empty());
}

TEST(ContextLayout, WidgetsFollowTheirLayouts) {
  Headless h;
  h.run([](Context &ctx) {
    Ui ui = root(ctx);
    const Response a = ui.label("first");
    const Response b = ui.label("second");
    EXPECT_EQ(a.rect.min, (Vec2{0, 0}));
    EXPECT_FLOAT_EQ(b.rect.min.y, a.rect.max.y + ui.spacing().item_spacing.y);
    Response left, right;
    ui.horizontal([&](Ui &row) {
      left = row.button("L");
      right = row.button("R");
    });
    EXPECT_FLOAT_EQ(right.rect.min.x, left.rect.max.x + ui.spacing().item_spacing.x);
    EXPECT_FLOAT_EQ(left.rect.min.y, right.rect.min.y);
    const Response sep = ui.separator();
    EXPECT_GE(sep.rect.min.y, left.rect.max.y);
    EXPECT_FLOAT_EQ(sep.rect.width(), ctx.screen_rect().width());
    Ui right_aligned = ui.child_ui(ui.cursor(), Layout::right_to_left());
    const Response r = right_aligned.button("end");
    EXPECT_FLOAT_EQ(r.rect.max.x, ctx.screen_rect().max.x);
  });
}

} // namespace
} // namespace context_test
