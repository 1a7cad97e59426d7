// Live glass shapes without a window: the refusals, the local-backdrop scopes, the stable draw
// ids and what the callback record carries.
#include "ui/glass_shader.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace glass_shape_test {
namespace {

using namespace ui::toolkit;
using ui::glass_shader::LiquidGlassCallback;
using ui::glass_shader::LocalBackdropScope;
using ui::materials::GlassLayer;
using ui::materials::GlassMaterialSpec;

// The ready flag is set through a free function that takes no context, so it is shared state.
// SetUp turns it on because live glass is refused without it, and TearDown turns it off again even
// after a failed ASSERT or a test that changed it halfway.
class GlassShape : public ::testing::Test {
protected:
  void SetUp() override { ui::glass_shader::set_renderer_ready_for_testing(true); }
  void TearDown() override { ui::glass_shader::set_renderer_ready_for_testing(false); }

  // A glass rectangle painted on the background layer with a given clip.
  static std::optional<CallbackShape> glass(Context &ctx, Rect rect, Rect clip = Rect::everything(),
                                            GlassLayer layer = GlassLayer::Bubble,
                                            LayerId painter_layer = LayerId::background()) {
    // The clip is handed to the painter and not to the shape call, so the refusals for rectangles
    // outside the clip depend on what this painter carries.
    Painter painter(ctx, painter_layer, clip);
    return ui::glass_shader::live_backdrop_shape(painter, rect, CornerRadius::same(std::uint8_t{8}),
                                                 layer, GlassMaterialSpec::for_layer(layer),
                                                 ctx.input().time, 0.0f, 0.0f, kTransparent);
  }

  // The returned reference points into the callback that the shape holds, so the shape has to
  // outlive it. Callers keep the optional in a local while they read the record.
  static const LiquidGlassCallback &record(const CallbackShape &shape) {
    const auto *callback = dynamic_cast<const LiquidGlassCallback *>(shape.callback.get());
    EXPECT_NE(callback, nullptr);
    return *callback;
  }

  Headless h{{200, 200}};
};

TEST_F(GlassShape, RefusalsAndTheGrownShape) {
  const Rect clip{{10, 10}, {100, 100}};
  struct Case {
    const char *name;
    Rect rect;
    bool shaped;
  };
  // Rectangles are given as min and max corners, so the clip ends at 100 on both axes. Touching
  // counts as visible: a right edge at 10 is shaped, one at 9.5 is not. Grown by 3 points that
  // second one would reach 12.5 and overlap the clip, so the test has to use the rectangle before
  // it is grown.
  const Case cases[] = {
      {"inside", {{20, 20}, {60, 50}}, true},
      {"zero width", {{20, 20}, {20, 50}}, false},
      {"zero height", {{20, 20}, {60, 20}}, false},
      {"inverted", {{60, 20}, {20, 50}}, false},
      {"NaN side", {{20, 20}, {NAN, 50}}, false},
      {"left of the clip", {{0, 20}, {9.5f, 50}}, false},
      {"below the clip", {{20, 100.5f}, {60, 120}}, false},
      {"touching the left edge", {{0, 20}, {10, 50}}, true},
      {"touching the bottom edge", {{20, 100}, {60, 130}}, true},
      {"around the clip", {{0, 0}, {150, 150}}, true},
  };
  h.run([&](Context &ctx) {
    for (const auto &c : cases) {
      const auto shape = glass(ctx, c.rect, clip);
      ASSERT_EQ(shape.has_value(), c.shaped) << c.name;
      if (!shape) continue;
      // The shape covers 3 points more on each side than the glass, while the record keeps the
      // rectangle as given. For "inside" that is {17, 17} to {63, 53} around {20, 20} to {60, 50}.
      EXPECT_EQ(shape->rect, c.rect.expanded(3.0f)) << c.name;
      EXPECT_EQ(record(*shape).rect, c.rect) << c.name;
    }
  });

  // The same rectangle and clip were shaped in the pass above, so the flag alone accounts for the
  // refusal.
  ui::glass_shader::set_renderer_ready_for_testing(false);
  h.run(
      [&](Context &ctx) { EXPECT_FALSE(glass(ctx, cases[0].rect, clip)) << "renderer not ready"; });
}

TEST_F(GlassShape, LocalBackdropScopesNestAndRestore) {
  h.run([&](Context &ctx) {
    const Rect rect{{20, 20}, {60, 60}};
    EXPECT_FALSE(ui::glass_shader::uses_local_backdrop(ctx));
    {
      LocalBackdropScope outer(ctx);
      EXPECT_TRUE(ui::glass_shader::uses_local_backdrop(ctx));
      EXPECT_FALSE(glass(ctx, rect));
      {
        LocalBackdropScope inner(ctx);
        EXPECT_TRUE(ui::glass_shader::uses_local_backdrop(ctx));
        EXPECT_FALSE(glass(ctx, rect));
      }
      EXPECT_TRUE(ui::glass_shader::uses_local_backdrop(ctx)) << "the outer scope still holds";
      // A scope that simply cleared the flag on exit would let live glass through here, while the
      // outer scope is still open.
      EXPECT_FALSE(glass(ctx, rect));
    }
    EXPECT_FALSE(ui::glass_shader::uses_local_backdrop(ctx));
    EXPECT_TRUE(glass(ctx, rect));
    const std::size_t entries = ctx.temp_count();
    { LocalBackdropScope again(ctx); }
    EXPECT_EQ(ctx.temp_count(), entries) << "the flag is unset again, not left false";
  });
}

TEST_F(GlassShape, DrawIdsAreStableAcrossPasses) {
  const LayerId window{Order::middle, Id::from_text("a window")};
  // One frame draws four shapes. The first two share both glass layer and painter layer and differ
  // only in their occurrence, the third changes the glass layer, and the fourth changes the
  // painter layer.
  const auto frame = [&](Context &ctx) {
    std::vector<std::uint64_t> ids;
    for (const auto &[layer, painter_layer] : {std::pair{GlassLayer::Bubble, LayerId::background()},
                                               std::pair{GlassLayer::Bubble, LayerId::background()},
                                               std::pair{GlassLayer::Panel, LayerId::background()},
                                               std::pair{GlassLayer::Bubble, window}}) {
      const auto shape = glass(ctx, {{20, 20}, {60, 60}}, Rect::everything(), layer, painter_layer);
      EXPECT_TRUE(shape);
      // A refused shape is entered as 0, which the non-zero check further down then catches.
      ids.push_back(shape ? record(*shape).draw_id : 0);
    }
    return ids;
  };
  std::vector<std::uint64_t> first;
  std::vector<std::uint64_t> second;
  std::uint64_t bubble_indices[3] = {};
  h.run([&](Context &ctx) {
    first = frame(ctx);
    Painter painter(ctx, LayerId::background(), Rect::everything());
    // The pair's next occurrences in this pass.
    for (auto &index : bubble_indices)
      index = ui::glass_shader::live_backdrop_id(ctx, ctx.cumulative_pass_nr(), painter,
                                                 GlassLayer::Bubble);
  });
  EXPECT_EQ(bubble_indices[0], 2u);
  EXPECT_EQ(bubble_indices[1], 3u);
  EXPECT_EQ(bubble_indices[2], 4u);
  h.run([&](Context &ctx) { second = frame(ctx); });
  // The first pass took three extra indices after its frame. The ids still match, because they
  // follow from the pair and its occurrence within the pass.
  EXPECT_EQ(first, second);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(first[i], 0u);
    for (std::size_t j = i + 1; j < first.size(); ++j)
      EXPECT_NE(first[i], first[j]) << i << " and " << j;
  }
  h.run([&](Context &ctx) {
    Painter painter(ctx, LayerId::background(), Rect::everything());
    EXPECT_EQ(ui::glass_shader::live_backdrop_id(ctx, ctx.cumulative_pass_nr(), painter,
                                                 GlassLayer::Bubble),
              0u)
        << "counts restart with the pass";
  });
}

TEST_F(GlassShape, PointerVelocityOnlyFromNearby) {
  const Rect rect{{100, 50}, {160, 90}};
  struct Case {
    float distance_left; // of the rectangle's left edge
    bool adds_velocity;
  };
  // The limit lies between 24 and 30 points from the left edge. A distance of -10 puts the pointer
  // at x = 110, inside the rectangle.
  for (const Case c : {Case{30, false}, Case{20, true}, Case{24, true}, Case{-10, true}}) {
    // A fresh instance per case keeps the pointer movement of one case out of the velocity of the
    // next.
    Headless local({200, 200});
    std::optional<CallbackShape> shape;
    const auto content = [&](Context &ctx) { shape = glass(ctx, rect); };
    // Moving down along a line at that distance: the velocity points down.
    for (int i = 0; i < 4; ++i) {
      // The four steps go through y = 55, 60, 65 and 70, all within the rectangle's 50 to 90, so
      // only the horizontal distance decides. Each step gets its own pass, and the shape left at
      // the end is that of the last one, with the pointer at y = 70.
      local.move_pointer({rect.min.x - c.distance_left, 55.0f + 5.0f * i});
      local.run(content);
    }
    ASSERT_TRUE(shape);
    const LiquidGlassCallback &r = record(*shape);
    // The pointer is recorded at 30 points too; being far away only withholds its velocity.
    EXPECT_TRUE(r.pointer_present);
    EXPECT_EQ(r.pointer, (Vec2{rect.min.x - c.distance_left, 70.0f}));
    if (c.adds_velocity) {
      EXPECT_GT(r.velocity.y, 100.0f) << c.distance_left;
    } else {
      EXPECT_EQ(r.velocity, (Vec2{0, 0})) << c.distance_left;
    }
  }

  Headless away({200, 200});
  away.remove_pointer();
  away.run([&](Context &ctx) {
    Painter painter(ctx, LayerId::background(), Rect::everything());
    const auto shape = ui::glass_shader::live_backdrop_shape(
        painter, rect, CornerRadius::same(std::uint8_t{0}), GlassLayer::Panel,
        GlassMaterialSpec::for_layer(GlassLayer::Panel), 1.5, 7.0f, -2.0f, kTransparent);
    ASSERT_TRUE(shape);
    EXPECT_FALSE(record(*shape).pointer_present);
    EXPECT_EQ(record(*shape).velocity, (Vec2{7.0f, -2.0f})) << "the caller's own velocity stays";
  });
}

TEST_F(GlassShape, RecordCarriesWhatThePainterGave) {
  h.run([&](Context &ctx) {
    Painter painter(ctx, LayerId::background(), Rect::everything());
    auto material = GlassMaterialSpec::for_layer(GlassLayer::Control);
    material.readability = 1.0f;
    const Color32 tint{80, 40, 20, 128};
    // The four corner radii differ so that the check below shows which one is recorded: the
    // largest, 17.
    const auto shape = ui::glass_shader::live_backdrop_shape(
        painter, {{10, 10}, {50, 30}}, CornerRadius{3, 17, 5, 9}, GlassLayer::Control, material,
        2.25, 0.0f, 0.0f, tint);
    ASSERT_TRUE(shape);
    const LiquidGlassCallback &r = record(*shape);
    EXPECT_EQ(r.radius, 17.0f);
    EXPECT_EQ(r.material, material);
    EXPECT_EQ(r.tint, tint);
    EXPECT_EQ(r.layer, GlassLayer::Control);
    EXPECT_EQ(r.time, 2.25);
    EXPECT_EQ(r.pass_nr, ctx.cumulative_pass_nr());
    // Only the pass number differs between the two records, so the stamp can't be built from the
    // time alone.
    LiquidGlassCallback same_time_next_pass = r;
    ++same_time_next_pass.pass_nr;
    EXPECT_NE(r.frame_stamp(), same_time_next_pass.frame_stamp())
        << "a fixed clock still gives every frame its own stamp";
    EXPECT_TRUE(r.needs_break());
  });
  // The bit pattern of 0.0 is 0, which would collide with the no-capture stamp, so the stamp
  // becomes 1 instead.
  LiquidGlassCallback at_zero;
  at_zero.time = 0.0;
  EXPECT_EQ(at_zero.frame_stamp(), 1u) << "0 is the no-capture stamp";
  LiquidGlassCallback first_pass;
  first_pass.time = 2.25;
  // With the pass number at its default, the stamp is exactly the bits of the time.
  EXPECT_EQ(first_pass.frame_stamp(), std::bit_cast<std::uint64_t>(2.25));
}

} // namespace
} // namespace glass_shape_test
