// Contrast, the rounding alpha setter, gradient steps, text painted cluster by cluster and the
// online glow.
#include "ui/particles.hpp"
#include "ui/theme.hpp"
#include "ui/toolkit/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace theme_test {
namespace {

using namespace ui::toolkit;
namespace theme = ui::theme;

TEST(Theme, TextContrast) {
  // White has luminance 1 and black 0, so the ratio is (1 + 0.05) / (0 + 0.05) = 21. Swapping the
  // two colours must not change it.
  EXPECT_NEAR(theme::text_contrast(kWhite, kBlack), 21.0f, 1e-4f);
  EXPECT_NEAR(theme::text_contrast(kBlack, kWhite), 21.0f, 1e-4f);
  const Color32 accent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
  EXPECT_FLOAT_EQ(theme::text_contrast(accent, accent), 1.0f);
  // The same three colour bytes with an alpha of 7, so that alpha is the only thing that could
  // make the ratios differ.
  const Color32 translucent = Color32::from_rgba_premultiplied(0x2A, 0x8B, 0xE0, 7);
  EXPECT_FLOAT_EQ(theme::text_contrast(accent, kWhite), theme::text_contrast(translucent, kWhite))
      << "alpha is ignored";
  // The accent on white, worked out independently: 3.5788.
  EXPECT_NEAR(theme::text_contrast(accent, kWhite), 3.5788f, 0.001f);
}

TEST(Theme, RgbaRoundsAndClampsTheAlpha) {
  const Color32 c = Color32::from_rgb(200, 100, 50);
  struct Case {
    float alpha;
    Color32 want;
  };
  // Alpha is on the 0 to 255 scale. Halves round up, values past either end are clamped, and NaN
  // has to be caught before the conversion to an integer, which is undefined for it. Anything that
  // rounds to 0 gives the fully transparent colour, with no colour bytes left.
  const Case cases[] = {
      {127.5f, Color32::from_rgba_unmultiplied(200, 100, 50, 128)},
      {127.4f, Color32::from_rgba_unmultiplied(200, 100, 50, 127)},
      {300.0f, c},
      {255.0f, c},
      {-3.0f, kTransparent},
      {NAN, kTransparent},
      {0.4f, kTransparent},
  };
  for (const Case &k : cases)
    EXPECT_EQ(theme::rgba(c, k.alpha), k.want) << k.alpha;
  // The stored bytes are taken as they are, even when they were premultiplied.
  EXPECT_EQ(theme::rgba(Color32::from_rgba_premultiplied(100, 50, 25, 128), 255.0f),
            Color32::from_rgb(100, 50, 25));
}

TEST(Theme, GradientSteps) {
  const Color32 a = Color32::from_rgb(10, 200, 30);
  const Color32 b = Color32::from_rgba_premultiplied(110, 0, 31, 128);
  // With a single step, i / (n - 1) would be 0 / 0; the start colour is the defined answer.
  EXPECT_EQ(theme::gradient_step(a, b, 0, 1), a);
  EXPECT_EQ(theme::gradient_step(a, b, 0, 2), a);
  EXPECT_EQ(theme::gradient_step(a, b, 1, 2), b) << "the last step is exactly the end";
  // Step 2 of 5 is t = 2/4 = 0.5: 10 + 50 = 60, 200 - 100 = 100, 30 + 0.5 = 30.5 and 255 - 63.5 =
  // 191.5. Alpha is stepped like the other bytes.
  EXPECT_EQ(theme::gradient_step(a, b, 2, 5), Color32::from_rgba_premultiplied(60, 100, 30, 191))
      << "per byte, truncated: 30.5 -> 30, 191.5 -> 191";
  EXPECT_EQ(theme::gradient_step(a, b, 9, 5), b) << "past the end stays at the end";
}

// The text shapes of a layer: their x and their glyphs' colour.
struct Piece {
  float x;
  // Counted over all rows of the galley; it shows that a cluster painted something, since the
  // number of glyphs per cluster depends on the font.
  std::size_t glyphs;
  Color32 colour;
};
std::vector<Piece> pieces(const std::vector<ClippedShape> &shapes) {
  std::vector<Piece> out;
  for (const auto &s : shapes)
    if (const auto *t = std::get_if<TextShape>(&s.shape)) {
      std::size_t glyphs = 0;
      for (const Row &row : t->galley->rows)
        glyphs += row.glyphs.size();
      out.push_back({t->pos.x, glyphs, t->galley->job->sections.at(0).format.color});
    }
  return out;
}

TEST(Theme, TextByClusterKeepsFlagsAccentsAndSequencesWhole) {
  Headless h;
  const FontId font{14.0f, FontFamily::proportional()};
  struct Case {
    const char *text;
    std::size_t clusters;
  };
  // Counts are in grapheme clusters, not code points. The family is three people held together by
  // two zero-width joiners, five code points in one cluster; the space after it is a cluster of
  // its own.
  const Case cases[] = {
      {"", 0},
      {"Ab", 2},
      {"\U0001F1EB\U0001F1EE", 1},                         // a flag
      {"e\u0301x", 2},                                     // an accent
      {"1\uFE0F\u20E3", 1},                                // a keycap
      {"\U0001F469\u200D\U0001F469\u200D\U0001F466 z", 3}, // a family, a space, a letter
  };
  for (const Case &c : cases) {
    // Records every call to the colour callback, so that its arguments can be compared after the
    // pass.
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    float end = 0;
    h.run([&](Context &ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      end = theme::paint_text_by_cluster(
          p, c.text, font,
          [&](std::size_t i, std::size_t n) {
            asked.emplace_back(i, n);
            // The index goes into the red byte, so finding red i on piece i proves that the
            // callback's answer reached its own cluster.
            return Color32::from_rgb(static_cast<std::uint8_t>(i), 0, 0);
          },
          20, 30);
    });
    const auto found = pieces(h.shapes(LayerId::background()));
    ASSERT_EQ(found.size(), c.clusters) << c.text;
    ASSERT_EQ(asked.size(), c.clusters) << c.text;
    float x = 20;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // The callback runs once per cluster, in order, and gets the full count each time. That lets
      // a gradient know from the first call where its end lies.
      EXPECT_EQ(asked[i], std::make_pair(i, c.clusters)) << c.text;
      EXPECT_FLOAT_EQ(found[i].x, x) << c.text;
      EXPECT_EQ(found[i].colour, Color32::from_rgb(static_cast<std::uint8_t>(i), 0, 0));
      EXPECT_GE(found[i].glyphs, 1u);
      x = i + 1 < found.size() ? found[i + 1].x : x;
    }
    // An empty text paints nothing, never asks for a colour and returns the x it was given.
    if (c.clusters == 0)
      EXPECT_EQ(end, 20.0f);
    else
      EXPECT_GT(end, 20.0f) << c.text;
  }
}

TEST(Particles, OnlineGlowRingBreathesAroundTheDot) {
  Headless h;
  const Color32 green = Color32::from_rgb(0x3C, 0xC8, 0x6E);
  struct Case {
    float phase;
    float ring;
  };
  // The ring's radius is 13 + sin(phase) around a dot of radius 10, so the three phases give its
  // middle, widest and narrowest size.
  for (const Case c : {Case{0, 13}, Case{std::numbers::pi_v<float> / 2, 14},
                       Case{-std::numbers::pi_v<float> / 2, 12}}) {
    h.run([&](Context &ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      ui::particles::paint_online_glow(p, green, 50, 60, 10, c.phase);
    });
    const auto &shapes = h.shapes(LayerId::background());
    // The ring comes first and the dot is painted after it. The ring is a bare stroke with no
    // fill.
    ASSERT_EQ(shapes.size(), 2u);
    const auto &ring = std::get<CircleShape>(shapes[0].shape);
    EXPECT_NEAR(ring.radius, c.ring, 1e-5f) << c.phase;
    EXPECT_EQ(ring.center, (Vec2{50, 60}));
    EXPECT_EQ(ring.fill, kTransparent);
    EXPECT_EQ(ring.stroke, (Stroke{1.0f, Color32::from_rgba_unmultiplied(0x3C, 0xC8, 0x6E, 64)}));
    const auto &dot = std::get<CircleShape>(shapes[1].shape);
    EXPECT_EQ(dot.radius, 10.0f);
    EXPECT_EQ(dot.fill, Color32::from_rgba_unmultiplied(0x3C, 0xC8, 0x6E, 210));
  }
}

} // namespace
} // namespace theme_test
