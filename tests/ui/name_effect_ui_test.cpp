// Username colour values and the name effect painter, on recorded shape lists of a headless
// context: one exact frame per case, the clock set by the test.
#include "ui/name_effect_ui.hpp"

#include "client_core/models.hpp"
#include "ui/effects.hpp"
#include "ui/root_window.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// Named, not anonymous: the suite's files share one unity source.
namespace name_effect_ui_test {

using namespace ui::toolkit;
using name_effect_ui::Shadow;
using name_effect_ui::UsernamePaint;
using shared::name_effects::NameStyle;

const FontId kFont{14.0f, FontFamily::proportional()};
// The colour a start or end gets when its piece can't be read. Written back as hex it is #2A8BE0,
// which the empty-value case below relies on.
constexpr Color32 kFallback = Color32::from_rgb(42, 139, 224);
constexpr Color32 kRed = Color32::from_rgb(255, 0, 0);
constexpr Color32 kBlue = Color32::from_rgb(0, 0, 255);
// The clip of the cases that test leaving the screen. Its edges decide their numbers: x = 800
// still touches it and x = 900 does not, while in y a name may start up to 16 points below 600.
constexpr Rect kScreen{{0, 0}, {800, 600}};

// ---- values ------------------------------------------------------------------------------------

TEST(UsernameColourValues, ReadsColoursPieceByPiece) {
  // An empty end means the value names one colour only. That differs from an end equal to
  // kFallback, which means a second piece was there but could not be read.
  struct Case {
    std::string value;
    Color32 start;
    std::optional<Color32> end;
  };
  const Color32 orange = Color32::from_rgb(255, 136, 0);
  // A piece counts only if exactly six ASCII hex digits follow any number of leading # signs, so
  // five digits, seven digits or a full-width digit all give the fallback. Each side of a
  // separator is read on its own: "#FF0000..#XYZ" keeps its red start, and "..#0000FF" keeps its
  // blue end. In the row with two separators the piece after ".." is "#00FF00->#0000FF", which is
  // not six digits, so the end falls back instead of turning green or blue.
  const Case cases[] = {
      {"#ff8800", orange, {}},
      {"ff8800", orange, {}},
      {"##FF8800", orange, {}},
      {"#FF880", kFallback, {}},
      {"#FF88001", kFallback, {}},
      {"#FF880\xEF\xBC\x90", kFallback, {}}, // a full-width zero
      {"\xEF\xBC\x91\xEF\xBC\x92", kFallback, {}},
      {"#FF0000..#0000FF", kRed, kBlue},
      {"#FF0000->#0000FF", kRed, kBlue},
      {"#FF0000 | #0000FF", kRed, kBlue},
      {"#FF0000..#XYZ", kRed, kFallback},
      {"#FF0000..#00FF00->#0000FF", kRed, kFallback}, // cut at "..", tried first
      {"..#0000FF", kFallback, kBlue},
      {"", kFallback, {}},
      {"   ", kFallback, {}},
      {"#FF0000;fx1={\"intensity\":1e39,\"style\":\"fire\"}", kRed, {}},
      {"#FF0000;fx1=;fx1={\"style\":\"fire\"}", kRed, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const UsernamePaint p = name_effect_ui::username_paint_from_value(c.value);
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.end, c.end);
    // This holds for the two rows with an fx1 suffix as well. 1e39 is beyond the largest float,
    // about 3.4e38, so that effect is dropped whole, its readable style included, while the red in
    // front of it survives.
    EXPECT_EQ(p.effect, shared::name_effects::NameEffect{});
  }
}

TEST(UsernameColourValues, TheSuffixIsSplitOffBeforeTrimming) {
  // The blanks between the colour and the semicolon are the point here. Trimming the whole value
  // first would clear only the two in front, and "#112233  " would still carry two at its end when
  // the colour is read.
  const UsernamePaint p = name_effect_ui::username_paint_from_value(
      "  #112233  ;fx1={\"style\":\"fire\",\"particles\":true}");
  EXPECT_EQ(p.start, Color32::from_rgb(0x11, 0x22, 0x33));
  EXPECT_FALSE(p.end);
  EXPECT_EQ(p.effect.style, NameStyle::fire);
  EXPECT_TRUE(p.effect.particles);
  // A bad suffix loses only the effect; a bad colour only the colour.
  const UsernamePaint q =
      name_effect_ui::username_paint_from_value("#XYZ;fx1={\"style\":\"frost\"}");
  EXPECT_EQ(q.start, kFallback);
  EXPECT_EQ(q.effect.style, NameStyle::frost);
}

TEST(UsernameColourValues, WritesUpperCaseColoursWithoutAlpha) {
  using name_effect_ui::username_color_value;
  EXPECT_EQ(username_color_value(Color32::from_rgb(1, 2, 3), std::nullopt), "#010203");
  EXPECT_EQ(username_color_value(Color32::from_rgb(1, 2, 3), Color32::from_rgb(171, 205, 239)),
            "#010203..#ABCDEF");
  // Writing turns the fallback into an explicit colour: 42, 139, 224 is 2A, 8B, E0. An empty value
  // therefore does not come back as an empty string.
  const UsernamePaint empty = name_effect_ui::username_paint_from_value("");
  EXPECT_EQ(username_color_value(empty.start, empty.end), "#2A8BE0");
  EXPECT_EQ(username_color_value(Color32::from_rgba_unmultiplied(255, 0, 0, 0), std::nullopt),
            "#000000")
      << "the stored bytes of a transparent colour are zero";
  // Read back, a written gradient with its suffix gives the same paint.
  UsernamePaint fire;
  fire.start = kRed;
  fire.end = kBlue;
  fire.effect.style = NameStyle::fire;
  const std::string value =
      shared::name_effects::attach(username_color_value(fire.start, fire.end), fire.effect);
  // The comparison covers start, end and effect at once, so a field that is written but not read
  // back, or the reverse, fails here.
  EXPECT_EQ(name_effect_ui::username_paint_from_value(value), fire);
}

TEST(UsernameColourValues, FadeRebuildsEachColourAtTheOpacity) {
  UsernamePaint p;
  p.start = Color32::from_rgb(200, 100, 50);
  p.end = Color32::from_rgb(10, 20, 30);
  p.effect.style = NameStyle::star_dust;
  // The opacity is clamped to 0..1 before use: 1.5 acts as 1 and gives the colours back unchanged,
  // and -1 acts as 0.
  const UsernamePaint full = name_effect_ui::fade_username_paint(p, 1.5f);
  EXPECT_EQ(full.start, p.start);
  EXPECT_EQ(full.end, p.end);
  EXPECT_EQ(full.effect, p.effect);
  const UsernamePaint none = name_effect_ui::fade_username_paint(p, -1.0f);
  EXPECT_EQ(none.start, kTransparent);
  // A gradient faded to nothing still has an end. It becomes transparent but not absent, so the
  // paint does not turn into a single-colour one.
  EXPECT_EQ(none.end, kTransparent);
  EXPECT_EQ(none.effect, p.effect);
  const UsernamePaint half = name_effect_ui::fade_username_paint(p, 0.5f);
  // 0.5 × 255 is 127.5 and is cut to 127, not rounded to 128. The colour bytes are then multiplied
  // by that alpha, as from_rgba_unmultiplied does.
  EXPECT_EQ(half.start, Color32::from_rgba_unmultiplied(200, 100, 50, 127));
  EXPECT_EQ(half.start.a, 127);
  // The former alpha is not consulted: a faded paint faded again starts from its stored bytes.
  UsernamePaint solid;
  solid.start = Color32::from_rgb(9, 9, 9);
  // Fading must not invent a second colour: a paint without an end stays without one.
  EXPECT_FALSE(name_effect_ui::fade_username_paint(solid, 0.3f).end);
  // NAN counts as opacity 0. It compares false with everything, so an ordinary clamp could let it
  // through to the conversion into a byte.
  EXPECT_EQ(name_effect_ui::fade_username_paint(solid, NAN).start, kTransparent);
}

TEST(UsernameColourValues, AMemberThatHidesItsColourHasNoPaint) {
  client_core::models::ChatMember m;
  m.username_color = "#FF0000";
  // The colour is set but the flag still has its default, so there is no paint. Both are needed:
  // the last check keeps the flag and removes the colour, and the paint is gone again.
  EXPECT_FALSE(name_effect_ui::member_username_paint(m));
  m.show_username_color = true;
  ASSERT_TRUE(name_effect_ui::member_username_paint(m));
  EXPECT_EQ(name_effect_ui::member_username_paint(m)->start, kRed);
  m.username_color.reset();
  EXPECT_FALSE(name_effect_ui::member_username_paint(m));
}

// ---- the particle budget -----------------------------------------------------------------------

TEST(EffectsBudget, SharesSixHundredParticlesPerPass) {
  Headless h;
  std::vector<std::uint64_t> grants;
  h.run([&](Context &ctx) {
    // The clip is part of the input, because the budget compares each rectangle with the painter's
    // clip before it grants anything.
    const Painter p = ctx.layer_painter(LayerId::background()).with_clip_rect(kScreen);
    grants.push_back(effects::budget(p, {{900, 0}, {950, 10}}, 80));  // outside: nothing taken
    grants.push_back(effects::budget(p, {{800, 0}, {850, 10}}, 500)); // touching the clip
    grants.push_back(effects::budget(p, {{0, 0}, {10, 10}}, 80));
    grants.push_back(effects::budget(p, {{0, 0}, {10, 10}}, 80));
    grants.push_back(effects::budget(p, {{0, 0}, {10, 10}}, 80));
  });
  // A second run is a new pass and starts with the full allowance again, although the first one
  // ended with nothing left.
  h.run([&](Context &ctx) {
    grants.push_back(
        effects::budget(ctx.layer_painter(LayerId::background()), {{0, 0}, {1, 1}}, 80));
  });
  // The first request lies outside the clip and gets 0 without using anything. Then 500 and 80
  // leave 600 - 580 = 20, so the next request for 80 gets 20 and the one after it 0. The last 80
  // belongs to the new pass.
  EXPECT_EQ(grants, (std::vector<std::uint64_t>{0, 500, 80, 20, 0, 80}));
}

// ---- the painter -------------------------------------------------------------------------------

LayerId layer_of(int i) {
  // Each index has its own layer, so the shapes of one name can be counted apart from those of its
  // neighbours.
  return {Order::middle, Id::from_text("name").with(static_cast<std::uint64_t>(i))};
}

// Picks the shapes of one kind and keeps their painting order, which the index checks below depend
// on. The pointers lead into the list passed in, so they have to be collected again after another
// run.
template <class T> std::vector<const T *> all(const std::vector<ClippedShape> &shapes) {
  std::vector<const T *> out;
  for (const auto &s : shapes)
    if (const auto *t = std::get_if<T>(&s.shape)) out.push_back(t);
  return out;
}

// A paint that differs from the default only in its particles. The density is the number asked
// for; how many are drawn also depends on what is left of the pass's allowance.
UsernamePaint with_particles(std::uint8_t density) {
  UsernamePaint p;
  p.effect.particles = true;
  p.effect.density = density;
  return p;
}

// The recording ring: 16 dots from the shared allowance on a ring that swells with the level,
// nothing at all while animations are off.
TEST(EffectsAudio, SixteenPinkDotsOnARingThatGrowsWithTheLevel) {
  Headless h;
  const auto &out = h.run([&](Context &ctx) {
    Painter p = ctx.layer_painter(LayerId::background()).with_clip_rect(kScreen);
    effects::audio(p, {100, 100}, 1.0f, 0.0);
  });
  // The ring moves, so it has to ask for the next frame itself: 0.033 seconds is about 30 frames a
  // second.
  EXPECT_EQ(out.repaint_after, 0.033);
  auto dots = all<CircleShape>(h.shapes(LayerId::background()));
  ASSERT_EQ(dots.size(), 16u);
  // At angle 0 a full level puts the dot 8 + 8 out; its radius is 1.7, its pink opaque.
  EXPECT_NEAR(dots[0]->center.x, 116.0f, 1e-4f);
  EXPECT_NEAR(dots[0]->center.y, 100.0f, 1e-4f);
  EXPECT_NEAR(dots[0]->radius, 1.7f, 1e-6f);
  EXPECT_EQ(dots[0]->fill, Color32::from_rgba_premultiplied(255, 125, 145, 255));

  // Silence: the ring sits at 8 in a fainter pink; a nearly spent allowance gives fewer dots.
  h.run([&](Context &ctx) {
    // Uses up 595 of the 600 before the ring is painted, so 5 of its 16 dots are left. The order
    // matters: taken afterwards, it would change nothing.
    effects::take_from_budget(ctx, 595);
    Painter p = ctx.layer_painter(LayerId::background()).with_clip_rect(kScreen);
    effects::audio(p, {100, 100}, 0.0f, 0.0);
  });
  dots = all<CircleShape>(h.shapes(LayerId::background()));
  ASSERT_EQ(dots.size(), 5u);
  EXPECT_NEAR(dots[0]->center.x, 108.0f, 1e-4f);
  // This is the opaque pink times 0.4, in premultiplied bytes: 255 × 0.4 = 102, 125 × 0.4 = 50 and
  // 145 × 0.4 = 58.
  EXPECT_EQ(dots[0]->fill, Color32::from_rgba_premultiplied(102, 50, 58, 102));

  const auto &off = h.run([&](Context &ctx) {
    Style still = ctx.style();
    // An animation time of zero is how animations are switched off. The style is set before the
    // ring is painted, in the same pass, and the ring must then neither draw nor ask for another
    // frame.
    still.animation_time = 0.0f;
    ctx.set_style(still);
    Painter p = ctx.layer_painter(LayerId::background()).with_clip_rect(kScreen);
    effects::audio(p, {100, 100}, 1.0f, 0.0);
  });
  EXPECT_TRUE(all<CircleShape>(h.shapes(LayerId::background())).empty());
  EXPECT_FALSE(off.repaint_after);
}

TEST(NameEffectPainter, NineDenseNamesShareTheBudgetInPaintingOrder) {
  Headless h;
  // The names are painted in index order, and that order alone decides who gets particles. Layers
  // are used only to count them.
  const auto frame = [](Context &ctx) {
    for (int i = 0; i < 9; ++i) {
      Painter p = ctx.layer_painter(layer_of(i));
      name_effect_ui::paint_name_impl(p, "Particle", kFont, with_particles(80), Shadow::none(), 20,
                                      20.0f + 40.0f * static_cast<float>(i));
    }
  };
  for (int pass = 0; pass < 2; ++pass) { // each pass starts with a fresh allowance
    h.run(frame);
    std::vector<std::size_t> dots;
    for (int i = 0; i < 9; ++i)
      dots.push_back(all<CircleShape>(h.shapes(layer_of(i))).size());
    // Nine names ask for 9 × 80 = 720 out of 600. Seven get their full 80, which makes 560, the
    // eighth gets the remaining 40 and the ninth none. The same result in the second pass shows
    // that nothing carries over.
    EXPECT_EQ(dots, (std::vector<std::size_t>{80, 80, 80, 80, 80, 80, 80, 40, 0}));
  }
}

TEST(NameEffectPainter, ANameOutsideTheClipCostsNothing) {
  Headless h;
  // Style, shadow and particles are all on, so any layer that skipped the clip test would show up
  // as a shape or as a repaint request.
  UsernamePaint p = with_particles(80);
  p.effect.style = NameStyle::neon_glow;
  // Paints one frame at the given height and returns how many shapes it left and the repaint it
  // asked for. Both matter: an invisible name that still asked for frames would keep the window
  // redrawing.
  const auto painted_at = [&](float y, const std::string &text) {
    const PassOutput &out = h.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background()).with_clip_rect(kScreen);
      name_effect_ui::paint_name_impl(painter, text, kFont, p, Shadow::fixed(), 10, y);
    });
    return std::pair{h.shapes(LayerId::background()).size(), out.repaint_after};
  };
  // The clip ends at y = 600 and the margin adds 16, so a name starting at 617 is past 616 and one
  // at 615 is still inside.
  const auto [below, below_repaint] = painted_at(617, "Off screen");
  EXPECT_EQ(below, 0u);
  EXPECT_FALSE(below_repaint);
  const auto [edge, edge_repaint] = painted_at(615, "Off screen");
  EXPECT_GT(edge, 0u) << "within the 16-point margin";
  EXPECT_EQ(edge_repaint, 0.033);

  std::string long_name;
  for (int i = 0; i < 10000; ++i)
    long_name += "e\xCC\x81"; // 10,000 graphemes of a letter and its accent
  // The other side of the screen: one line of 14-point text at y = -900 ends far above the top
  // edge, and its length makes no difference to that.
  const auto [far, far_repaint] = painted_at(-900, long_name);
  EXPECT_EQ(far, 0u);
  EXPECT_FALSE(far_repaint);
}

TEST(NameEffectPainter, ConstellationWithOneParticleDrawsNoLine) {
  Headless h;
  UsernamePaint p;
  p.effect.style = NameStyle::constellation;
  h.run([&](Context &ctx) {
    // Leaves one particle of the 600. A line needs two dots, so the painter must not reach for a
    // neighbour that was never granted.
    effects::take_from_budget(ctx, 599);
    Painter painter = ctx.layer_painter(LayerId::background());
    name_effect_ui::paint_name_impl(painter, "Stars", kFont, p, Shadow::none(), 10, 10);
  });
  EXPECT_EQ(all<CircleShape>(h.shapes(LayerId::background())).size(), 1u);
  EXPECT_TRUE(all<SegmentShape>(h.shapes(LayerId::background())).empty());
  h.run([&](Context &ctx) {
    effects::take_from_budget(ctx, 597);
    Painter painter = ctx.layer_painter(LayerId::background());
    name_effect_ui::paint_name_impl(painter, "Stars", kFont, p, Shadow::none(), 10, 10);
  });
  EXPECT_EQ(all<CircleShape>(h.shapes(LayerId::background())).size(), 3u);
  const auto lines = all<SegmentShape>(h.shapes(LayerId::background()));
  // Lines follow from the dots that were granted, not from the number asked for: 600 - 597 = 3
  // dots give 2 lines. The first line runs from dot 0 to dot 1 in painting order.
  ASSERT_EQ(lines.size(), 2u);
  const auto dots = all<CircleShape>(h.shapes(LayerId::background()));
  EXPECT_EQ(lines[0]->a, dots[0]->center);
  EXPECT_EQ(lines[0]->b, dots[1]->center);
  EXPECT_EQ(lines[0]->stroke.width, 0.5f);
}

// Paints one frame at the time the caller has set and returns the centres in painting order. Its
// 30 particles are far below the allowance, so two results differ only through seed, style or
// time.
std::vector<Vec2> particle_centres(Headless &h, std::uint32_t seed, NameStyle style) {
  UsernamePaint p = with_particles(30);
  p.effect.style = style;
  p.effect.seed = seed;
  h.run([&](Context &ctx) {
    Painter painter = ctx.layer_painter(LayerId::background());
    name_effect_ui::paint_name_impl(painter, "Seeded", kFont, p, Shadow::none(), 10, 10);
  });
  std::vector<Vec2> out;
  for (const CircleShape *c : all<CircleShape>(h.shapes(LayerId::background())))
    out.push_back(c->center);
  return out;
}

TEST(NameEffectPainter, SeedsAreTakenModulo65521) {
  for (const NameStyle style : {NameStyle::classic, NameStyle::fire, NameStyle::star_dust}) {
    Headless h;
    // The time is set again before each frame. Particle places depend on it, and only the seed may
    // differ between the three lists.
    h.input().time = 1.25;
    const auto five = particle_centres(h, 5, style);
    h.input().time = 1.25;
    // 65526 = 65521 + 5, so this seed has to act exactly like 5.
    const auto same = particle_centres(h, 65526, style);
    h.input().time = 1.25;
    const auto other = particle_centres(h, 6, style);
    // Without this check two empty lists would compare equal and the seeds would seem to match.
    ASSERT_EQ(five.size(), 30u);
    EXPECT_EQ(five, same);
    EXPECT_NE(five, other);
  }
}

TEST(NameEffectPainter, ParticlesOfAClassicNameAtTimeZero) {
  Headless h;
  UsernamePaint p = with_particles(2);
  p.start = Color32::from_rgb(10, 20, 30);
  // With seed 0 and time 0 nothing shifts the first particle's angle or phase, so its place can be
  // worked out by hand.
  p.effect.seed = 0;
  p.effect.intensity = 1.0f;
  // Deliberately unlike the name's own colour above: the fills checked below must come from this
  // one.
  p.effect.particle_color = {100, 200, 50};
  h.input().time = 0.0;
  h.run([&](Context &ctx) {
    Painter painter = ctx.layer_painter(LayerId::background());
    name_effect_ui::paint_name_impl(painter, "Ab", kFont, p, Shadow::none(), 10, 10);
  });
  const auto texts = all<TextShape>(h.shapes(LayerId::background()));
  ASSERT_EQ(texts.size(), 1u) << "a classic name only gains its particles";
  // The expected places are taken from the size of the text as laid out, so the case doesn't
  // depend on the font's measurements.
  const Rect rect = Rect::from_min_size({10, 10}, texts[0]->galley->size());
  const auto dots = all<CircleShape>(h.shapes(LayerId::background()));
  ASSERT_EQ(dots.size(), 2u);
  // Particle 0: α = 0, f = 0: the left edge's centre plus (3, 0), radius 1.7, full colour.
  EXPECT_NEAR(dots[0]->center.x, rect.min.x + rect.width() / 2.0f + 3.0f, 1e-4f);
  EXPECT_NEAR(dots[0]->center.y, rect.center().y, 1e-4f);
  EXPECT_FLOAT_EQ(dots[0]->radius, 1.7f);
  EXPECT_EQ(dots[0]->fill, Color32::from_rgb(100, 200, 50));
  // Particle 1: α = 2.399963, f = 0.618034.
  const float a = 2.399963f;
  const float f = 0.618034f;
  // The base point swings across the width with (sin a + 1) / 2, and the particle stands 3 + 16f
  // points from it in the direction a. For a = 0 the base is the middle and the offset is (3, 0).
  // Here the base is at about 0.84 of the width, and the distance of 12.89 moves the dot about 9.5
  // left and 8.7 down.
  EXPECT_NEAR(dots[1]->center.x,
              rect.min.x + rect.width() * (std::sin(a) + 1.0f) / 2.0f + std::cos(a) * (3 + 16 * f),
              1e-3f);
  EXPECT_NEAR(dots[1]->center.y, rect.center().y + std::sin(a) * (3 + 16 * f), 1e-3f);
  EXPECT_NEAR(dots[1]->radius, 1.7f - f, 1e-5f);
  const float b = 1.0f - f;
  // The whole colour fades with f, alpha included: b is about 0.382, which gives (38, 76, 19, 97).
  // Adding 0.5 before the cast rounds to the nearest byte.
  EXPECT_EQ(dots[1]->fill,
            Color32::from_rgba_premultiplied(static_cast<std::uint8_t>(100 * b + 0.5f),
                                             static_cast<std::uint8_t>(200 * b + 0.5f),
                                             static_cast<std::uint8_t>(50 * b + 0.5f),
                                             static_cast<std::uint8_t>(255 * b + 0.5f)));
}

// Collects the colours baked into the glyph mesh, row by row. Gradients and shadows live in these
// vertices, so they can't be seen in the shape's fallback colour.
std::vector<Color32> vertex_colours(const Galley &g) {
  std::vector<Color32> out;
  for (const auto &row : g.rows)
    for (const auto &v : row.mesh.vertices)
      out.push_back(v.color);
  return out;
}

TEST(NameEffectPainter, TheShadowIsGreyByContrast) {
  struct Case {
    const char *what;
    Color32 name;
    Shadow shadow;
    Color32 grey;
  };
  const Color32 dark_blue = Color32::from_rgb(0, 0, 128);
  // The greys are premultiplied, so a light shadow at 0.6 is 153 in all four bytes and a dark one
  // has only the alpha, 0.6 × 255 = 153. White on white gives 0.58 × 255 = 147.9, hence 148. White
  // on black is already the strongest contrast, and the shadow fades out completely.
  const Case cases[] = {
      {"white, fixed", kWhite, Shadow::fixed(), Color32{0, 0, 0, 153}},
      {"dark blue, fixed", dark_blue, Shadow::fixed(), Color32{153, 153, 153, 153}},
      {"white on black", kWhite, Shadow::against(kBlack), kTransparent},
      // Contrast of white on white is 1: k = 1 × 0.58.
      {"white on white", kWhite, Shadow::against(kWhite), Color32{0, 0, 0, 148}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Headless h;
    UsernamePaint p;
    p.start = c.name;
    h.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background());
      name_effect_ui::paint_name_impl(painter, "Shade", kFont, p, c.shadow, 10, 10);
    });
    const auto texts = all<TextShape>(h.shapes(LayerId::background()));
    // A shadow that has become transparent is still painted, so the count is two in every case and
    // the name is always the second shape.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->pos, (Vec2{10, 11})) << "one point lower, under the text";
    for (const Color32 colour : vertex_colours(*texts[0]->galley))
      ASSERT_EQ(colour, c.grey);
    EXPECT_EQ(texts[1]->pos, (Vec2{10, 10}));
  }
}

TEST(NameEffectPainter, TheNameIsLaidOutOncePerCall) {
  Headless h;
  UsernamePaint p;
  p.start = kRed;
  p.end = kBlue;
  p.effect.style = NameStyle::neon_glow; // 24 halo copies, a recoloured copy and a shadow
  p.effect.particles = true;
  // The counter runs on for the life of the fonts, so the case compares a difference and not the
  // value itself.
  const auto before = h.ctx().fonts().stats().layouts;
  h.run([&](Context &ctx) {
    Painter painter = ctx.layer_painter(LayerId::background());
    name_effect_ui::paint_name_impl(painter, "Laid out once", kFont, p, Shadow::fixed(), 10, 10);
  });
  EXPECT_EQ(h.ctx().fonts().stats().layouts - before, 1u);
  // The two beyond the halo are the shadow and the name itself. The particles are circles and
  // don't count here.
  EXPECT_EQ(all<TextShape>(h.shapes(LayerId::background())).size(), 24u + 2u);

  // Each entry point asks the layout cache once, whatever its anchor and layers need.
  p.effect.style = NameStyle::glitch;
  h.input().time = 0.5; // the glitch splits the name: two more copies
  // The lambdas hold the paint by reference and so see the glitch style set above. The title takes
  // no paint; its style comes from the suffix of the value it is given.
  const std::vector<std::pair<const char *, std::function<void(Painter &)>>> calls = {
      {"paint_name_impl",
       [&](Painter &q) {
         name_effect_ui::paint_name_impl(q, "Once", kFont, p, Shadow::fixed(), 10, 10);
       }},
      {"paint_name_on_surface",
       [&](Painter &q) {
         name_effect_ui::paint_name_on_surface(q, "Once", kFont, p, kWhite, 10, 10);
       }},
      {"banner_caption",
       [&](Painter &q) {
         name_effect_ui::banner_caption(
             q, {name_effect_ui::Align::center, name_effect_ui::Align::center}, "Once", kFont, p,
             200, 100);
       }},
      {"title",
       [&](Painter &q) {
         name_effect_ui::title(q, {name_effect_ui::Align::end, name_effect_ui::Align::end}, "Once",
                               kFont, kRed, 300, 100, R"(#000000;fx1={"style":"glitch"})");
       }},
  };
  for (const auto &[what, call] : calls) {
    SCOPED_TRACE(what);
    const auto stats = h.ctx().fonts().stats();
    h.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background());
      call(painter);
    });
    const auto after = h.ctx().fonts().stats();
    // Layouts and cache hits together are the number of requests. Counting layouts alone would
    // miss a second request, because the text "Once" may already be in the cache by then.
    EXPECT_EQ(after.layouts + after.cache_hits - stats.layouts - stats.cache_hits, 1u);
    // At least the name and its two split copies, which shows that one request served several
    // layers and that the effect really ran.
    EXPECT_GE(all<TextShape>(h.shapes(LayerId::background())).size(), 3u);
  }
}

TEST(NameEffectPainter, RecolouringCopiesTheCachedLayout) {
  Headless h;
  UsernamePaint p;
  p.start = kRed;
  p.end = kBlue;
  p.effect.particles = true;
  h.run([&](Context &ctx) {
    Painter painter = ctx.layer_painter(LayerId::background());
    name_effect_ui::paint_name_impl(painter, "Gradient", kFont, p, Shadow::none(), 10, 10);
  });
  const auto texts = all<TextShape>(h.shapes(LayerId::background()));
  ASSERT_EQ(texts.size(), 1u);
  const auto colours = vertex_colours(*texts[0]->galley);
  ASSERT_GE(colours.size(), 8u);
  EXPECT_GT(colours.front().r, colours.back().r) << "red on the left";
  EXPECT_LT(colours.front().b, colours.back().b) << "blue on the right";
  // Asks the cache for the same text and font after the gradient was painted. If the painter had
  // recoloured the shared layout in place, this one would come back with gradient colours, and so
  // would every later user of it.
  const auto cached = h.ctx().fonts().layout_text("Gradient", kFont, kRed);
  EXPECT_NE(cached.get(), texts[0]->galley.get());
  for (const Color32 colour : vertex_colours(*cached))
    ASSERT_EQ(colour, kRed) << "the cached layout keeps its colour";
}

TEST(NameEffectPainter, HaloCopiesOfTheGlowingStyles) {
  struct Case {
    NameStyle style;
    std::size_t copies;
  };
  for (const Case c :
       {Case{NameStyle::neon_glow, 24}, Case{NameStyle::star_dust, 24}, Case{NameStyle::frost, 3},
        Case{NameStyle::fire, 3}, Case{NameStyle::glitch, 0}}) {
    Headless h;
    UsernamePaint p;
    p.start = kWhite;
    p.effect.style = c.style;
    p.effect.intensity = 1.0f;
    // At time 0 the glitch wave is sin 0 = 0, below its threshold of 0.94, so the glitch row shows
    // the name alone. The glow styles start from phase 0, which the colour checks below use.
    h.input().time = 0.0;
    h.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background());
      name_effect_ui::paint_name_impl(painter, "Halo", kFont, p, Shadow::none(), 100, 100);
    });
    const auto texts = all<TextShape>(h.shapes(LayerId::background()));
    // One more than the halo: the name itself, painted last. The shadow is switched off so that it
    // doesn't add to the count.
    ASSERT_EQ(texts.size(), c.copies + 1) << static_cast<int>(c.style);
    if (c.style == NameStyle::frost) {
      // (135, 225, 255, 255) × 0.3.
      EXPECT_EQ(vertex_colours(*texts[0]->galley).front(), (Color32{41, 68, 77, 77}));
      // Frost copies sit one point away from the name: the first to the left, the third above. The
      // colour checked before is rounded up from 40.5, 67.5 and 76.5.
      EXPECT_EQ(texts[0]->pos, (Vec2{99, 100}));
      EXPECT_EQ(texts[2]->pos, (Vec2{100, 99}));
    }
    if (c.style == NameStyle::neon_glow) {
      // g = 0.65 × 0.045 at phase 0; white × g.
      EXPECT_EQ(vertex_colours(*texts[0]->galley).front(), (Color32{7, 7, 7, 7}));
      // The 24 copies lie in eight directions at three distances. The first is 1.5 points to the
      // right; the last is 5 points out at 7 × 45 = 315 degrees, so x is about 103.54. The faint
      // colour is 0.02925 × 255 = 7.46, cut to 7 in each byte.
      EXPECT_EQ(texts[0]->pos, (Vec2{101.5f, 100}));
      EXPECT_NEAR(texts[23]->pos.x, 100 + 5 * std::cos(7 * 3.14159265f / 4), 1e-4f);
    }
  }
}

// The holographic palette leans towards the pointer near the name while animations run; with
// animations off it stays at phase 0 wherever the pointer is.
TEST(NameEffectPainter, TheHolographicTiltFollowsThePointerOnlyWhileAnimating) {
  // Every call has a fresh context, so no pointer or style is left over from the call before, and
  // time 0 removes the palette's own movement. What remains is the influence of the pointer.
  const auto colours_with_pointer = [](std::optional<Vec2> pointer, bool animate) {
    Headless h;
    if (!animate) {
      Style still = h.ctx().style();
      still.animation_time = 0.0f;
      h.ctx().set_style(still);
    }
    h.input().time = 0.0;
    if (pointer) h.move_pointer(*pointer);
    UsernamePaint p;
    p.effect.style = NameStyle::holographic;
    h.run([&](Context &ctx) {
      Painter painter = ctx.layer_painter(LayerId::background());
      name_effect_ui::paint_name_impl(painter, "Hologram", kFont, p, Shadow::none(), 100, 100);
    });
    const auto texts = all<TextShape>(h.shapes(LayerId::background()));
    // The name is the last text painted. An empty list is returned when there is no text, and the
    // check on the first result turns that into a failure instead of a comparison of nothing with
    // nothing.
    return texts.empty() ? std::vector<Color32>{} : vertex_colours(*texts.back()->galley);
  };
  const auto none = colours_with_pointer(std::nullopt, true);
  ASSERT_FALSE(none.empty());
  EXPECT_NE(colours_with_pointer(Vec2{110, 105}, true), none) << "over the name: tilted";
  EXPECT_EQ(colours_with_pointer(Vec2{700, 500}, true), none) << "far away: no tilt";
  // Both sides are taken with animations off, so the case checks only the pointer's influence and
  // not whether the still palette equals the animated one.
  EXPECT_EQ(colours_with_pointer(Vec2{110, 105}, false), colours_with_pointer(std::nullopt, false))
      << "animations off: no tilt";
}

// sin(2.7 T) > 0.94 here: the glitch splits the name while animations run.
constexpr double kGlitchTime = 0.5;

struct Frame {
  std::size_t texts = 0;
  std::optional<double> repaint_after;
};

// Paints one glitch frame at the moment of the split and reports what the cases compare. The time
// is set here on each call, so a context can be used for several frames.
Frame glitch_frame(Headless &h) {
  UsernamePaint p;
  p.effect.style = NameStyle::glitch;
  p.effect.intensity = 1.0f;
  h.input().time = kGlitchTime;
  const PassOutput &out = h.run([&](Context &ctx) {
    Painter painter = ctx.layer_painter(LayerId::background());
    name_effect_ui::paint_name_impl(painter, "Glitch", kFont, p, Shadow::none(), 10, 10);
  });
  return {all<TextShape>(h.shapes(LayerId::background())).size(), out.repaint_after};
}

TEST(NameEffectPainter, AnimationsOffOrMinimisedStopTheClock) {
  // Guards the constant itself: 2.7 × 0.5 = 1.35 and its sine is about 0.976. If the constant were
  // changed to a quiet moment, the cases with one text would pass for the wrong reason.
  ASSERT_GT(std::sin(2.7 * kGlitchTime), 0.94);
  {
    Headless h;
    const Frame on = glitch_frame(h);
    EXPECT_EQ(on.texts, 3u) << "the name and its two split copies";
    EXPECT_EQ(on.repaint_after, 0.033);
    const auto texts = all<TextShape>(h.shapes(LayerId::background()));
    // The copies stand two points to either side of the name at x = 10. Their colour is
    // premultiplied at about half opacity, alpha 128 of 255, so the name shows through.
    EXPECT_EQ(texts[1]->pos, (Vec2{8, 10}));
    EXPECT_EQ(vertex_colours(*texts[1]->galley).front(), (Color32{128, 43, 65, 128}));
    EXPECT_EQ(texts[2]->pos, (Vec2{12, 10}));
  }
  {
    Headless h;
    Style still = h.ctx().style();
    still.animation_time = 0.0f;
    h.ctx().set_style(still);
    const Frame off = glitch_frame(h);
    EXPECT_EQ(off.texts, 1u);
    EXPECT_FALSE(off.repaint_after);
  }
  {
    Headless h;
    set_root_window_minimized(h.ctx(), true);
    const Frame minimised = glitch_frame(h);
    EXPECT_EQ(minimised.texts, 1u);
    EXPECT_FALSE(minimised.repaint_after);
    // The state belongs to the context and can be undone: after restoring the window the same
    // context splits the name again.
    set_root_window_minimized(h.ctx(), false);
    EXPECT_EQ(glitch_frame(h).texts, 3u);
  }
}

TEST(NameEffectColours, StyleColourAndInlineColour) {
  UsernamePaint p;
  p.start = Color32::from_rgb(0, 0, 0);
  p.effect.style = NameStyle::gradient_flow;
  p.effect.count = 2;
  p.effect.colors[0] = {0, 0, 0};
  p.effect.colors[1] = {200, 100, 50};
  // fract(0.5 × 0.5 − 0) = 0.25 → x = 0.5: halfway from entry 0 to entry 1.
  EXPECT_EQ(name_effect_ui::style_color(p, 0.5f, 0.0f), Color32::from_rgb(100, 50, 25));
  // With rotation 0.25 turns per second at T = 1: fract(0.25 − 0.25) = 0.
  EXPECT_EQ(name_effect_ui::style_color(p, 0.5f, 1.0f), Color32::from_rgb(0, 0, 0));

  p.effect.style = NameStyle::metallic_shine;
  p.effect.intensity = 1.0f;
  p.effect.rotation_speed = 0.5f;
  // T = 1: p = 0.5, the band's centre at 0.5; at t = 0.5 it is all gold.
  EXPECT_EQ(name_effect_ui::style_color(p, 0.5f, 1.0f), Color32::from_rgb(255, 241, 174));
  // The left end is half a width from the band's centre, outside its reach, and shows the name's
  // own black.
  EXPECT_EQ(name_effect_ui::style_color(p, 0.0f, 1.0f), Color32::from_rgb(0, 0, 0));

  Headless h;
  UsernamePaint glitch;
  glitch.start = kRed;
  glitch.effect.style = NameStyle::glitch;
  std::vector<Color32> seen;
  h.input().time = kGlitchTime;
  const PassOutput &out = h.run([&](Context &ctx) {
    seen.push_back(name_effect_ui::inline_color(ctx, glitch, 0.5f));
    p.effect.style = NameStyle::neon_glow;
    seen.push_back(name_effect_ui::inline_color(ctx, p, 0.5f));
  });
  // The glitch replaces the whole colour at this moment: nothing of the red start is left. An
  // inline colour has no split copies, so the effect can show itself only this way.
  EXPECT_EQ(seen[0], (Color32{65, 225, 255, 255}));
  EXPECT_EQ(out.repaint_after, 0.033) << "the pulse asks for the next frame";
}

TEST(NameEffectPainter, BannerCaptionAndTitleAnchor) {
  Headless h;
  UsernamePaint p;
  p.start = kRed;
  h.run([&](Context &ctx) {
    Painter painter = ctx.layer_painter(LayerId::background());
    // The point is where the anchor lies: centre and end put the middle of the caption's bottom
    // edge at (200, 100), and end and start put the title's top right corner at (300, 50). The
    // text's size is subtracted to get its top left corner.
    name_effect_ui::banner_caption(painter,
                                   {name_effect_ui::Align::center, name_effect_ui::Align::end},
                                   "Banner", kFont, p, 200, 100);
    name_effect_ui::title(painter, {name_effect_ui::Align::end, name_effect_ui::Align::start},
                          "Title", kFont, kBlue, 300, 50, "#FFFFFF");
  });
  const auto texts = all<TextShape>(h.shapes(LayerId::background()));
  ASSERT_EQ(texts.size(), 3u) << "the caption's shadow, the caption, the plain title";
  const Vec2 size = texts[1]->galley->size();
  EXPECT_FLOAT_EQ(texts[1]->pos.x, 200 - size.x / 2);
  EXPECT_FLOAT_EQ(texts[1]->pos.y, 100 - size.y);
  EXPECT_FLOAT_EQ(texts[2]->pos.x, 300 - texts[2]->galley->size().x);
  // The value "#FFFFFF" has no effect suffix, so the title is painted plainly in the colour passed
  // by the caller. The white in the value is not used, and no shadow is added.
  EXPECT_EQ(texts[2]->fallback_color, kBlue);
}

} // namespace name_effect_ui_test
