// Fonts, faces, the colour emoji path, Lanczos resizing and the glyph atlas.
#include "ui/toolkit/color_emoji.hpp"
#include "ui/toolkit/embedded_fonts.hpp"
#include "ui/toolkit/font_face.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/lanczos.hpp"
#include "ui/toolkit/texture_atlas.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ui::toolkit {
namespace {

// Tests the text toolkit from the bottom up: font faces and font files, families with fallback,
// colour emoji glyphs, the Lanczos resizer, and the atlas that packs the results into one texture.
// Plain tests build what they need locally, while the tests on this fixture share an emoji font
// that is installed once for the process and never removed. Most checks follow one glyph from
// character or cluster to glyph id, then to a bitmap or an atlas rectangle. The atlas tests depend
// on call order, because taking a delta consumes it and clearing starts a new generation.
class ColorEmojiInstalled : public ::testing::Test {
protected:
  // GoogleTest runs this once before the first test of the suite, so every test on the fixture can
  // look up emoji without installing the font itself.
  static void SetUpTestSuite() { color_emoji::install(embedded_fonts::noto_color_emoji()); }
};

// ---- Faces and font data -----------------------------------------------------------------------

TEST(FontFaceTest, OpensEmbeddedFacesWithLatinAndCyrillic) {
  for (auto bytes : {embedded_fonts::noto_sans_regular(), embedded_fonts::dejavu_sans(),
                     embedded_fonts::dejavu_sans_mono()}) {
    auto face = FontFace::open(FontData::from_static(bytes));
    ASSERT_TRUE(face.has_value()) << face.error();
    EXPECT_TRUE(face->scalable());
    // Glyph index 0 is the font's "missing glyph", so a non-zero index proves that the character
    // is really covered.
    EXPECT_NE(face->glyph_index(U'A'), 0u);
    EXPECT_NE(face->glyph_index(U'Ж'), 0u);
    const FaceMetrics m = face->metrics(20.0f);
    EXPECT_GT(m.ascent, 10.0f);
    // Descent is a positive distance below the baseline, not a negative coordinate.
    EXPECT_GT(m.descent, 0.0f);
    EXPECT_GT(face->advance(face->glyph_index(U'W'), 20.0f),
              face->advance(face->glyph_index(U'.'), 20.0f) / 2);
  }
}

TEST(FontFaceTest, RasterisesCoverageAndNothingForSpace) {
  auto face = FontFace::open(FontData::from_static(embedded_fonts::noto_sans_regular()));
  ASSERT_TRUE(face);
  auto bitmap = face->rasterize(face->glyph_index(U'H'), 32.0f);
  ASSERT_TRUE(bitmap);
  EXPECT_GT(bitmap->width, 10);
  EXPECT_GT(bitmap->top, 15); // capital height above the baseline
  // Coverage is one byte per pixel with no padding at row ends, so the size is exactly width times
  // height.
  EXPECT_EQ(bitmap->coverage.size(), static_cast<std::size_t>(bitmap->width * bitmap->height));
  EXPECT_EQ(*std::max_element(bitmap->coverage.begin(), bitmap->coverage.end()), 255);
  // A space has an advance but no ink, so the result is empty rather than a bitmap of zeros.
  // Callers have to treat that as normal.
  EXPECT_FALSE(face->rasterize(face->glyph_index(U' '), 32.0f));
}

TEST(FontFaceTest, BitmapOnlyFaceHasNoOutlineGlyphs) {
  auto face = FontFace::open(FontData::from_static(embedded_fonts::noto_color_emoji()));
  ASSERT_TRUE(face);
  EXPECT_FALSE(face->scalable());
  // The face opens, yet it reports emoji as missing. Colour glyphs are reached through
  // color_emoji, not through this lookup.
  EXPECT_EQ(face->glyph_index(U'😀'), 0u);
}

TEST(FontDataTest, ReadsFontFilesAndRefusesOthers) {
  const auto folder = velmora::testing::test_folder();
  auto serif = read_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  ASSERT_TRUE(serif.has_value()) << serif.error();
  EXPECT_GT(serif->bytes.span().size(), 100000u);
  EXPECT_FALSE(read_font_file(folder / "missing.ttf").has_value());
  const auto junk = folder / "junk.ttf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(junk) << "not a font at all";
  auto refused = read_font_file(junk);
  ASSERT_FALSE(refused.has_value());
  // The error has to name the file, so that a message about a bad font can be traced to its path.
  EXPECT_NE(refused.error().find("junk.ttf"), std::string::npos);
  EXPECT_FALSE(read_font_file(folder).has_value()); // a folder
}

TEST(FontsTest, FamilyFallsBackAlongItsChain) {
  Fonts fonts;
  fonts.begin_frame(1.0f);
  Font &font = fonts.font({16.0f, FontFamily::proportional()});
  // Box drawing is not in Noto Sans but is in DejaVu Sans, the second font of the family.
  auto noto = FontFace::open(FontData::from_static(embedded_fonts::noto_sans_regular()));
  ASSERT_TRUE(noto);
  // This guards the premise of the test: if Noto Sans had this glyph, the lookup below would
  // succeed without any fallback.
  ASSERT_EQ(noto->glyph_index(U'─'), 0u);
  const GlyphInfo &box = font.glyph(U'─');
  EXPECT_NE(box.id, 0u);
  EXPECT_FALSE(box.uv.is_nothing());
  // A character no font has draws the replacement character; invisible controls take no room.
  const GlyphInfo &missing = font.glyph(U'\U000F0000');
  EXPECT_GT(missing.advance, 0.0f);
  EXPECT_FALSE(missing.uv.is_nothing());
  EXPECT_EQ(font.glyph(U'\u200D').advance, 0.0f);
  // A tab advances by four spaces of the same font, whatever its position in the line.
  EXPECT_NEAR(font.glyph(U'\t').advance, 4 * font.glyph(U' ').advance, 1e-4);
}

TEST(FontsTest, NamedFamiliesFromFilesAndUnknownFamilies) {
  FontDefinitions defs = FontDefinitions::default_definitions();
  auto serif = read_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf");
  ASSERT_TRUE(serif);
  // The font data is moved out here, so serif must not be read after this line.
  defs.font_data.emplace("serif-bold", std::move(*serif));
  defs.families[FontFamily::named("serif-bold")] = {"serif-bold", kNotoSansName};
  // A registered name whose bytes are no font is left out of its family.
  defs.font_data.emplace("broken", FontData::from_owned({1, 2, 3}));
  // The unusable font comes first on purpose: the family must skip it and take its glyphs from the
  // second entry.
  defs.families[FontFamily::named("broken-first")] = {"broken", kNotoSansName};
  Fonts fonts(std::move(defs));
  fonts.begin_frame(1.0f);
  const float bold = fonts.font({20.0f, FontFamily::named("serif-bold")}).glyph(U'm').advance;
  const float sans = fonts.font({20.0f, FontFamily::proportional()}).glyph(U'm').advance;
  const float unknown = fonts.font({20.0f, FontFamily::named("nowhere")}).glyph(U'm').advance;
  const float broken = fonts.font({20.0f, FontFamily::named("broken-first")}).glyph(U'm').advance;
  EXPECT_NE(bold, sans);
  // Exact equality is meant: the same face at the same size gives the same advance, so an unknown
  // family behaves like the proportional one.
  EXPECT_EQ(unknown, sans);
  EXPECT_EQ(broken, sans);
}

// ---- Colour glyph choice
// -------------------------------------------------------------------------

TEST_F(ColorEmojiInstalled, ShapedGlyphTable) {
  // Pairs a string with whether the whole of it maps to a single colour glyph.
  struct Case {
    const char *text;
    bool colour;
  };
  const Case cases[] = {
      {"", false},
      {"1", false},
      {"1\uFE0F\u20E3", true}, // keycap one
      {"a", false},
      {"\u2764", true},        // heart alone
      {"\u2764\uFE0F", true},  // with emoji presentation
      {"\u2764\uFE0E", false}, // text presentation never goes to colour
      {"\u00A9", true},
      {"\u00AE", true},
      {"\u2022", false}, // bullet
      {"\u200D", false},
      {"\uFE0F", false},
      {"\xD0\x96", false},            // Ж
      {"\U0001F44D\U0001F3FD", true}, // thumbs up, medium skin tone
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", true}, // family
      {"\U0001F1F7\U0001F1FA", true},                                       // flag
      {"\U0001F3F3\uFE0F\u200D\U0001F308", true},                           // rainbow flag
      {"\U0001F600\U0001F600", false}, // two emoji are two clusters, not one glyph
      {"\U0001F600", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(color_emoji::shaped_glyph(c.text).has_value(), c.colour) << c.text;
  // A sequence is one glyph of its own, not its first emoji's.
  EXPECT_NE(color_emoji::shaped_glyph("\U0001F44D\U0001F3FD"),
            color_emoji::shaped_glyph("\U0001F44D"));
}

// The suite set-up has already installed the real font, so this second call must leave it in
// place. The lookup is compared before and after to show that the four junk bytes did not replace
// it.
TEST_F(ColorEmojiInstalled, InstallIsOnceOnly) {
  const auto before = color_emoji::shaped_glyph("\U0001F600");
  const std::uint8_t junk[4] = {1, 2, 3, 4};
  color_emoji::install(junk);
  EXPECT_TRUE(color_emoji::installed());
  EXPECT_EQ(color_emoji::shaped_glyph("\U0001F600"), before);
}

TEST_F(ColorEmojiInstalled, RasterisesAtExactTargetSizeFromTheStrike) {
  const auto glyph = color_emoji::shaped_glyph("\U0001F600");
  ASSERT_TRUE(glyph);
  for (int px : {1, 21, 109, 256}) {
    auto bitmap = color_emoji::rasterize(*glyph, px);
    ASSERT_TRUE(bitmap) << px;
    EXPECT_EQ(bitmap->height, px);
    // Width is rounded up so that no column is lost: at 21 pixels high, 21 × 1.0625 = 22.3125
    // gives 23.
    EXPECT_EQ(bitmap->width, static_cast<int>(std::ceil(px * bitmap->aspect)));
    EXPECT_NEAR(bitmap->aspect, 136.0f / 128.0f, 1e-4); // Noto's bitmaps are 136 × 128
    // Pixels are premultiplied RGBA, so no colour channel may exceed its alpha.
    for (std::size_t i = 0; i < bitmap->rgba.size(); i += 4)
      for (int c = 0; c < 3; ++c)
        ASSERT_LE(bitmap->rgba[i + c], bitmap->rgba[i + 3]);
  }
  // Sizes from 1 to 256 are accepted; these two calls sit just outside each end.
  EXPECT_FALSE(color_emoji::rasterize(*glyph, 0));
  EXPECT_FALSE(color_emoji::rasterize(*glyph, 257));
  EXPECT_FALSE(color_emoji::rasterize(0xFFFF, 20)); // no such glyph
}

// ---- Lanczos-3
// -----------------------------------------------------------------------------------

TEST(LanczosTest, FlatImageStaysFlatAtAnySize) {
  std::vector<std::uint8_t> src(20 * 10 * 4);
  for (std::size_t i = 0; i < src.size(); i += 4) {
    src[i] = 40, src[i + 1] = 80, src[i + 2] = 120, src[i + 3] = 200;
  }
  // Covers shrinking, the same size, enlarging and a single pixel. A flat image survives all of
  // them only if the filter weights sum to one at every output pixel, including those at the
  // borders.
  for (auto [w, h] : {std::pair{7, 3}, std::pair{20, 10}, std::pair{53, 31}, std::pair{1, 1}}) {
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(w) * h * 4);
    ASSERT_TRUE(lanczos3_resize(src, 20, 10, dst, w, h));
    for (std::size_t i = 0; i < dst.size(); i += 4) {
      ASSERT_EQ(dst[i], 40);
      ASSERT_EQ(dst[i + 3], 200);
    }
  }
}

// Lanczos weights go negative, so values overshoot near an edge. After clamping, red must still
// not exceed alpha, or the pixel would no longer be valid premultiplied colour.
TEST(LanczosTest, HardEdgeRingsButStaysPremultiplied) {
  // Left half opaque red, right half transparent.
  std::vector<std::uint8_t> src(16 * 4 * 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      src[(y * 16 + x) * 4] = 255;
      src[(y * 16 + x) * 4 + 3] = 255;
    }
  std::vector<std::uint8_t> dst(37 * 4 * 4);
  ASSERT_TRUE(lanczos3_resize(src, 16, 4, dst, 37, 4));
  for (std::size_t i = 0; i < dst.size(); i += 4)
    ASSERT_LE(dst[i], dst[i + 3]);
  EXPECT_EQ(dst[3], 255);        // far left stays opaque
  // Pixel 36 is the last of the first row, and its alpha is byte 36 × 4 + 3 = 147.
  EXPECT_EQ(dst[36 * 4 + 3], 0); // far right stays clear
}

TEST(LanczosTest, RefusesBadSizes) {
  std::vector<std::uint8_t> src(4 * 4 * 4), dst(4 * 4 * 4);
  EXPECT_FALSE(lanczos3_resize(src, 0, 4, dst, 4, 4));
  // Both buffers hold 64 bytes, while 5 × 4 pixels need 80; the 8 × 4 source below would need 128.
  EXPECT_FALSE(lanczos3_resize(src, 4, 4, dst, 5, 4)); // destination too small
  EXPECT_FALSE(lanczos3_resize(src, 8, 4, dst, 4, 4)); // source too small
}

// ---- Atlas
// ---------------------------------------------------------------------------------------

TEST(TextureAtlasTest, GrowsReportsChangesAndOverflows) {
  // The atlas is 64 wide, starts 16 high and may grow to 64 high.
  TextureAtlas atlas({64, 16, 64});
  auto first = atlas.take_delta();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->whole);
  // Taking a delta clears it, so a second call with no change between them returns nothing.
  EXPECT_FALSE(atlas.take_delta());
  // white_uv is in texels here, so it indexes the buffer directly: row times width plus column,
  // times four bytes.
  const std::uint8_t white = atlas.pixels()[(static_cast<std::size_t>(atlas.white_uv().y) * 64 +
                                             static_cast<std::size_t>(atlas.white_uv().x)) *
                                            4];
  EXPECT_EQ(white, 255);

  auto a = atlas.allocate(10, 5);
  ASSERT_TRUE(a);
  const std::vector<std::uint8_t> coverage(50, 128);
  atlas.put_coverage(*a, 10, 5, coverage);
  auto delta = atlas.take_delta();
  ASSERT_TRUE(delta);
  // Only the changed rectangle is reported, since the texture has not been resized.
  EXPECT_FALSE(delta->whole);
  EXPECT_EQ(delta->x, a->x);
  EXPECT_EQ(delta->width, 10);
  EXPECT_EQ(atlas.pixels()[(static_cast<std::size_t>(a->y) * 64 + a->x) * 4 + 1], 128);

  // Taller than the first height: the buffer doubles and must be uploaded whole.
  ASSERT_TRUE(atlas.allocate(30, 20));
  EXPECT_EQ(atlas.height(), 32);
  EXPECT_TRUE(atlas.take_delta()->whole);

  // Larger than the atlas can ever be: refused, but the atlas is not full.
  EXPECT_FALSE(atlas.allocate(70, 4));
  EXPECT_FALSE(atlas.overflowed());
  EXPECT_EQ(atlas.refused_allocations(), 0u);
  // Growth stops at 64, so the loop must end. Its last call is the one refusal counted below; the
  // oversized request above was not counted.
  while (atlas.allocate(20, 20)) {
  }
  EXPECT_TRUE(atlas.overflowed());
  EXPECT_EQ(atlas.height(), 64);
  EXPECT_EQ(atlas.refused_allocations(), 1u);
  const auto generation = atlas.generation();
  atlas.clear();
  EXPECT_FALSE(atlas.overflowed());
  // The generation changes on clear so that holders of old rectangles can tell that their texels
  // are gone.
  EXPECT_EQ(atlas.generation(), generation + 1);
  EXPECT_EQ(atlas.height(), 16);
  EXPECT_TRUE(atlas.take_delta()->whole);
}

TEST_F(ColorEmojiInstalled, AtlasColourGlyphSizesAndCache) {
  TextureAtlas atlas;
  struct Case {
    float points, ppp;
    int pixels;
  };
  // Pixel height is points times pixels per point, kept within 1 to 256: 14 × 1.5 = 21, 200 × 2 =
  // 400 becomes 256, and 0.1 becomes 1.
  for (const Case c : {Case{14, 1.5f, 21}, Case{200, 2, 256}, Case{0.1f, 1, 1}, Case{20, 1, 20}}) {
    auto rect = atlas.color_emoji("\U0001F600", c.points, c.ppp);
    ASSERT_TRUE(rect) << c.points;
    EXPECT_EQ(rect->max[1] - rect->min[1], c.pixels);
    // Laid out at the font size in points, whatever the pixel size.
    EXPECT_FLOAT_EQ(rect->size.y, c.points);
    EXPECT_NEAR(rect->size.x, c.points * 136.0f / 128.0f, 1e-3);
    // The offset is from the baseline with y pointing down, so the top of a 14-point emoji lies
    // 11.9 points above it.
    EXPECT_FLOAT_EQ(rect->offset.y, -0.85f * c.points);
    EXPECT_EQ(rect->offset.x, 0.0f);
  }
  // The four cases give four different pixel sizes, and each takes its own entry. Asking for 21
  // pixels again must reuse the first one.
  EXPECT_EQ(atlas.color_glyph_count(), 4u);
  auto again = atlas.color_emoji("\U0001F600", 14, 1.5f);
  EXPECT_EQ(atlas.color_glyph_count(), 4u);
  EXPECT_EQ(again->min[0], atlas.color_emoji("\U0001F600", 14, 1.5f)->min[0]);
  // The pixels are the emoji's colours, not coverage.
  const auto *p =
      &atlas.pixels()[((again->min[1] + 10u) * atlas.width() + again->min[0] + 10u) * 4];
  // Coverage would give three equal channels, so a texel whose channels differ shows that real
  // colour was stored.
  EXPECT_FALSE(p[0] == p[1] && p[1] == p[2]);
  EXPECT_FALSE(atlas.color_emoji("a", 14, 1));
  atlas.clear();
  // Cached rectangles point into the wiped texture, so clearing has to drop them as well.
  EXPECT_EQ(atlas.color_glyph_count(), 0u);
}

} // namespace
} // namespace ui::toolkit
