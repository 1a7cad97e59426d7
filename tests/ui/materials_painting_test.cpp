// The bubble, button and panel painters on shape lists: with and without live glass, what an
// appearance that switches glass off paints, the glow bands, the shadows and the arrival ripples.
#include "ui/glass_shader.hpp"
#include "ui/materials.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace materials_painting_test {
namespace {

using namespace ui::toolkit;
namespace materials = ui::materials;
using materials::GlassAppearance;
using materials::GlassLayer;

// Spans x 40 to 240 and y 40 to 120, so it is 200 wide, 80 high and centred on (140, 80). The
// worked numbers below rest on these, and it fits inside the fixture's 300 by 200 screen.
constexpr Rect kRect{{40, 40}, {240, 120}};
// Four different radii, so a painter that swaps corners or flattens them to one value fails the
// equality checks.
constexpr CornerRadius kRadius{18, 12, 6, 3};

class Painting : public ::testing::Test {
protected:
  // The ready flag lives outside the fixture and would outlast a test that turned it on. Later
  // bubbles would then gain a live glass shape, and tests that pick shapes by index would read the
  // wrong one.
  void TearDown() override { ui::glass_shader::set_renderer_ready_for_testing(false); }

  // Runs the headless context with draw on the background layer, then hands back what that layer
  // holds. Tests call this repeatedly on the same context and expect exact counts, so shapes from
  // an earlier call must not linger.
  std::vector<ClippedShape> paint(const std::function<void(Painter &)> &draw) {
    h.run([&](Context &ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      draw(p);
    });
    return h.shapes(LayerId::background());
  }

  // The bubble's list shape, painted in light or dark mode.
  ShapeList bubble(bool dark, bool outgoing, float arrival = 1.0f, float opacity = 1.0f,
                   float hover = 0.0f) {
    // The mode reaches the painter through the context's visuals, not through an argument, so it
    // has to be set before the frame runs.
    h.ctx().set_visuals(dark ? Visuals::dark() : Visuals::light());
    const auto shapes = paint([&](Painter &p) {
      p.add(materials::message_material_shape(p, kRect, kRadius, outgoing, hover, arrival, 0.5f,
                                              opacity, 10.0f, 0.0f));
    });
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. With no shape at all,
    // at(0) below throws, which also fails the test.
    EXPECT_EQ(shapes.size(), 1u);
    return std::get<ShapeList>(shapes.at(0).shape);
  }

  Headless h{{300, 200}};
};

// Throws when the index is out of range or the shape is not a rectangle, so a wrong paint order
// fails the test. The reference points into the caller's vector, which must outlive it.
const RectShape &rect_at(const std::vector<ClippedShape> &shapes, std::size_t i) {
  return std::get<RectShape>(shapes.at(i).shape);
}

TEST_F(Painting, AnAppearanceWithoutLensOrOpacityPaintsNothing) {
  // With live glass available, an empty result can only come from the appearance; with the flag
  // off, missing glass would prove nothing.
  ui::glass_shader::set_renderer_ready_for_testing(true);
  GlassAppearance off;
  off.lens = 0.0f;
  off.opacity = 0.0f;
  const auto shapes = paint([&](Painter &p) {
    // Both painters share one frame, so the single emptiness check below covers the panel and the
    // button.
    materials::paint_glass_material_with_appearance(p, kRect, kRadius, GlassLayer::Panel, off, 1.0,
                                                    0.0f);
    materials::paint_button_material_with_appearance(p, kRect, kRadius, true, off, 0.0f);
  });
  EXPECT_TRUE(shapes.empty());
  // Either one alone still paints.
  off.lens = 0.5f;
  const auto some = paint([&](Painter &p) {
    materials::paint_button_material_with_appearance(p, kRect, kRadius, true, off, 0.0f);
  });
  // Opacity 0 does not shorten the decoration: its four shapes are still added once the lens is
  // on.
  EXPECT_EQ(some.size(), 1u + 4u) << "the live glass, then the decoration at opacity 0";
  EXPECT_TRUE(std::holds_alternative<CallbackShape>(some.at(0).shape));
}

TEST_F(Painting, EdgeGlowBands) {
  const auto bands = [&](float strength) {
    return paint(
        [&](Painter &p) { materials::paint_edge_glow_bands(p, kRect, kRadius, strength); });
  };
  const auto full = bands(1.0f);
  ASSERT_EQ(full.size(), 4u);
  // The bands step inwards while getting thinner and fainter. The last one, inset by 4.6, runs
  // from (44.6, 44.6) to (235.4, 115.4).
  const float insets[] = {0.5f, 1.7f, 3.0f, 4.6f};
  const float widths[] = {0.9f, 0.85f, 0.8f, 0.7f};
  const std::uint8_t alphas[] = {14, 9, 5, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    const RectShape &band = rect_at(full, i);
    EXPECT_EQ(band.rect, kRect.shrunk(insets[i]));
    // The corner radii stay those of the outer rectangle; they are not reduced along with the
    // inset.
    EXPECT_EQ(band.corner_radius, kRadius);
    EXPECT_EQ(band.stroke, (Stroke{widths[i], Color32::from_white_alpha(alphas[i])}));
    EXPECT_EQ(band.stroke_kind, StrokeKind::inside);
    EXPECT_EQ(band.fill, kTransparent);
  }
  const auto strokes = [](const std::vector<ClippedShape> &shapes) {
    std::vector<Stroke> out;
    for (const auto &s : shapes)
      out.push_back(std::get<RectShape>(s.shape).stroke);
    return out;
  };
  // Strength stops mattering by 1.3 at the latest, so a larger value cannot brighten the glow
  // further.
  EXPECT_EQ(strokes(bands(2.0f)), strokes(bands(1.3f)));
  // Zero, negative and NaN strengths keep the four shapes but make them transparent, so shape
  // counts do not depend on strength. NaN needs its own handling in the painter: it passes through
  // std::clamp unchanged, and converting it to an integer alpha is undefined.
  for (const float off : {0.0f, -1.0f, NAN}) {
    const auto none = bands(off);
    ASSERT_EQ(none.size(), 4u);
    for (const auto &s : none)
      EXPECT_EQ(std::get<RectShape>(s.shape).stroke.color, kTransparent);
  }
}

TEST_F(Painting, PanelDecorationOfBaseStillCastsItsShadow) {
  const auto shapes = paint([&](Painter &p) {
    materials::paint_glass_material_decoration(p, kRect, kRadius, GlassLayer::Base, std::nullopt,
                                               0.0f);
  });
  // The shadow, the body, four shapes between, and the highlight last. The body keeps its slot
  // even when it is transparent, so index 1 means the same thing for both layers tested here.
  ASSERT_EQ(shapes.size(), 1u + 1u + 4u + 1u);
  const RectShape &shadow = rect_at(shapes, 0);
  // The offset is trunc(18 × depth + 8). Base has depth 0, which leaves 8; the Panel below has
  // depth 0.75, which gives 21.5 and so 21.
  EXPECT_EQ(shadow.rect, kRect.translated({0, 8}));
  EXPECT_EQ(shadow.blur_width, 18.0f);
  EXPECT_EQ(shadow.fill, Color32::from_black_alpha(18));
  EXPECT_EQ(shadow.corner_radius, kRadius);
  EXPECT_EQ(rect_at(shapes, 1).fill, kTransparent) << "Base has no body fill";
  // Only the highlight reads the north-west corner: a = max(4, 0.65 × 18) = 11.7.
  const auto &highlight = std::get<SegmentShape>(shapes.back().shape);
  // The highlight runs from 40 + 11.7 = 51.7 to 40 + 0.48 × 200 = 136.
  EXPECT_FLOAT_EQ(highlight.a.x, kRect.min.x + 11.7f);
  EXPECT_FLOAT_EQ(highlight.b.x, kRect.min.x + 0.48f * kRect.width());
  EXPECT_EQ(highlight.stroke.color, Color32::from_white_alpha(28));

  // A tinted Panel: the tint's colour at the fill alpha 14, a deeper shadow.
  const Color32 tint = Color32::from_rgb(200, 40, 10);
  const auto panel = paint([&](Painter &p) {
    materials::paint_glass_material_decoration(p, kRect, kRadius, GlassLayer::Panel, tint, 0.0f);
  });
  // The tint is opaque, yet its own alpha is not used: the layer's fill alpha decides how strongly
  // it shows.
  EXPECT_EQ(rect_at(panel, 1).fill, Color32::from_rgba_unmultiplied(200, 40, 10, 14));
  EXPECT_EQ(rect_at(panel, 0).rect, kRect.translated({0, 21})) << "trunc(18 × 0.75 + 8)";
  EXPECT_EQ(rect_at(panel, 0).blur_width, 43.0f);
}

TEST_F(Painting, ButtonFillFromAccentBlueToItsHoverBlue) {
  struct Case {
    bool accent;
    float hover;
    Color32 fill;
  };
  // The accent button changes both colour and alpha on hover, while the plain one keeps its colour
  // and only rises from alpha 24 to 42.
  const Case cases[] = {
      {true, 0.0f, Color32::from_rgba_unmultiplied(42, 139, 224, 190)},
      {true, 1.0f, Color32::from_rgba_unmultiplied(0x4B, 0xAB, 0xF6, 218)},
      {false, 0.0f, Color32::from_rgba_unmultiplied(0xFA, 0xFC, 0xFF, 24)},
      {false, 1.0f, Color32::from_rgba_unmultiplied(0xFA, 0xFC, 0xFF, 42)},
  };
  for (const Case &c : cases) {
    const auto shapes = paint([&](Painter &p) {
      materials::paint_button_decoration(p, kRect, kRadius, c.accent, std::nullopt, c.hover);
    });
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(rect_at(shapes, 1).fill, c.fill) << c.accent << " " << c.hover;
    EXPECT_EQ(rect_at(shapes, 0).rect, kRect.translated({0, 3}));
    // The rim brightens on hover alike for accent and plain buttons. Testing for hover above 0 is
    // enough because the cases hold just the end points 0 and 1.
    EXPECT_EQ(rect_at(shapes, 3).stroke.color, Color32::from_white_alpha(c.hover > 0 ? 116 : 74));
  }
}

TEST_F(Painting, ArrivalRipples) {
  struct Case {
    float arrival;
    float opacity;
    std::vector<Vec2> centres; // which of the three ripples show
  };
  const Vec2 c = kRect.center();
  // The offsets put the centres at (131, 76), (140, 80) and (149, 84). The last case repeats
  // arrival 0.3 at opacity 0.02, where the ripple is left out instead of being painted very
  // faintly.
  const Case cases[] = {
      {0.0f, 1.0f, {}},  {0.2f, 1.0f, {c + Vec2{-9, -4}}},
      {0.3f, 1.0f, {c}}, {0.6f, 1.0f, {c + Vec2{9, 4}}},
      {0.82f, 1.0f, {}}, {0.3f, 0.02f, {}},
  };
  for (const Case &k : cases) {
    std::vector<Vec2> found;
    // Looping over the data member keeps the whole temporary list alive for the loop. Before
    // C++23, an accessor returning a reference would not.
    for (const Shape &s : bubble(false, false, k.arrival, k.opacity).shapes)
      if (const auto *circle = std::get_if<CircleShape>(&s)) {
        found.push_back(circle->center);
        EXPECT_EQ(circle->fill, kTransparent);
        EXPECT_EQ(circle->stroke.width, 1.2f);
      }
    EXPECT_EQ(found, k.centres) << "arrival " << k.arrival << " opacity " << k.opacity;
  }
  // At arrival 0.2 the first ripple is at t = 0.2/0.82/0.34: radius 5 + 0.18 t × 80.
  const auto shapes = bubble(false, true, 0.2f).shapes;
  // The ripple comes straight after the shadow. The index relies on live glass being off, as
  // TearDown leaves it.
  const auto &ripple = std::get<CircleShape>(shapes.at(1));
  const float t = 0.2f / 0.82f / 0.34f;
  // Here t is about 0.717, so the radius is about 15.33. The stroke fades as t grows: 0.283 × 120
  // + 0.5 is 34.4, which the cast cuts to 34, so adding 0.5 rounds to nearest.
  EXPECT_NEAR(ripple.radius, 5.0f + 0.18f * t * 80.0f, 1e-4f);
  EXPECT_EQ(ripple.stroke.color,
            Color32::from_rgba_unmultiplied(0x58, 0xC1, 0x77,
                                            static_cast<std::uint8_t>((1 - t) * 120 + 0.5f)));
}

TEST_F(Painting, BubbleBodyIsBrighterWithoutLiveGlass) {
  struct Case {
    bool dark;
    bool outgoing;
    std::uint8_t live;
    std::uint8_t plain;
    Color32 colour;
  };
  // Live glass already carries the tint beneath the body, so the body's alpha is lower with it,
  // for example 24 against 80 for a light incoming bubble.
  const Case cases[] = {
      {false, false, 24, 80, Color32::from_rgb(0xFA, 0xFC, 0xFF)},
      {true, false, 34, 90, Color32::from_rgb(0x1F, 0x2E, 0x3E)},
      {false, true, 64, 104, Color32::from_rgb(0x73, 0xE4, 0x93)},
      {true, true, 72, 104, Color32::from_rgb(0x24, 0x7E, 0x4E)},
  };
  for (const Case &c : cases) {
    for (const bool ready : {true, false}) {
      ui::glass_shader::set_renderer_ready_for_testing(ready);
      const auto shapes = bubble(c.dark, c.outgoing).shapes;
      // Shadow, [live glass,] body, sheen, highlight, rim, glint.
      ASSERT_EQ(shapes.size(), ready ? 7u : 6u);
      const auto *live = ready ? std::get_if<CallbackShape>(&shapes[1]) : nullptr;
      EXPECT_EQ(live != nullptr, ready);
      // The live glass takes index 1 when it is there and pushes the body to index 2.
      const auto &body = std::get<RectShape>(shapes[ready ? 2 : 1]);
      EXPECT_EQ(body.fill, Color32::from_rgba_unmultiplied(c.colour.r, c.colour.g, c.colour.b,
                                                           ready ? c.live : c.plain))
          << c.dark << c.outgoing << ready;
      EXPECT_EQ(body.rect, kRect);
      for (const Shape &s : shapes)
        if (const auto *r = std::get_if<RectShape>(&s)) {
          EXPECT_EQ(r->corner_radius, kRadius);
        }
      if (live) {
        // A callback of another type makes this reference cast throw, so the test fails without
        // reading a wrong record.
        const auto &record =
            dynamic_cast<const ui::glass_shader::LiquidGlassCallback &>(*live->callback);
        EXPECT_EQ(record.layer, GlassLayer::Bubble);
        EXPECT_FLOAT_EQ(record.material.opacity, 0.75f);
        // The glass takes the body's colour but has its own alpha, which depends on the direction
        // of the message and not on light or dark mode.
        EXPECT_EQ(record.tint, Color32::from_rgba_unmultiplied(c.colour.r, c.colour.g, c.colour.b,
                                                               c.outgoing ? 160 : 40));
      }
    }
  }
}

TEST_F(Painting, BubbleShadowAndFade) {
  // Arrival 1 leaves no ripples, so the body directly follows the shadow. Opacity is 0.5 and hover
  // is 1.
  const auto shapes = bubble(false, false, 1.0f, 0.5f, 1.0f).shapes;
  const auto &shadow = std::get<RectShape>(shapes.at(0));
  EXPECT_EQ(shadow.rect, kRect.translated({0, 8})) << "trunc(0.22 × 10 + 6)";
  EXPECT_EQ(shadow.blur_width, 10.0f);
  // The sum is 46.5, half of it 23.25, hence 23. Opacity scales the alpha but not the shadow's
  // offset.
  EXPECT_EQ(shadow.fill, Color32::from_black_alpha(23)) << "(12 + 12.5 + 22) × 0.5, truncated";
  const auto &body = std::get<RectShape>(shapes.at(1));
  // 80 is the light incoming body without live glass, and hover adds 8 before the opacity halves
  // the sum.
  EXPECT_EQ(body.fill.a, 44) << "(8 + 80) × 0.5";
}

} // namespace
} // namespace materials_painting_test
