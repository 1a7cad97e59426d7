// Galley layout: geometry, sections, wrapping, cursors over clusters, caching and atlas rebuilds.
#include "ui/toolkit/color_emoji.hpp"
#include "ui/toolkit/embedded_fonts.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/layout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ui::toolkit {
namespace {

constexpr const char *kThumbsUpMedium = "\U0001F44D\U0001F3FD";
constexpr const char *kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

class LayoutTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { color_emoji::install(embedded_fonts::noto_color_emoji()); }
  void SetUp() override { fonts.begin_frame(1.0f); }

  std::shared_ptr<const Galley> lay(const std::string &text, float wrap = INFINITY,
                                    float size = 20) {
    return fonts.layout(text, {size, FontFamily::proportional()}, kBlack, wrap);
  }
  static std::vector<const Glyph *> glyphs(const Galley &g) {
    std::vector<const Glyph *> out;
    for (const Row &row : g.rows)
      for (const Glyph &glyph : row.glyphs)
        out.push_back(&glyph);
    return out;
  }
  static std::u32string row_text(const Row &row) {
    std::u32string out;
    for (const Glyph &g : row.glyphs)
      out += g.chr;
    return out;
  }

  Fonts fonts;
};

// ---- Geometry
// ------------------------------------------------------------------------------------

TEST_F(LayoutTest, LatinAndCyrillicRowGeometry) {
  for (const std::string text : {"Hello, world", "Привет, мир"}) {
    auto galley = lay(text);
    ASSERT_EQ(galley->rows.size(), 1u);
    const Row &row = galley->rows[0];
    const Font &font = fonts.font({20, FontFamily::proportional()});
    EXPECT_FLOAT_EQ(row.rect.height(), font.metrics().row_height);
    EXPECT_FLOAT_EQ(row.baseline, font.metrics().ascent);
    EXPECT_EQ(row.glyphs.size(), 12u - (text[0] == 'H' ? 0 : 1));
    float x = 0;
    std::size_t byte = 0;
    for (const Glyph &g : row.glyphs) {
      EXPECT_FLOAT_EQ(g.pos.x, x);
      EXPECT_FLOAT_EQ(g.pos.y, row.baseline);
      EXPECT_EQ(g.byte_offset, byte);
      EXPECT_FLOAT_EQ(g.line_height, font.metrics().row_height);
      EXPECT_FLOAT_EQ(g.ascent, font.metrics().ascent);
      EXPECT_GT(g.advance, 0.0f);
      EXPECT_FALSE(g.color_emoji);
      EXPECT_EQ(g.uv_rect.is_nothing(), g.chr == U' ');
      x += g.advance;
      byte += g.chr < 0x80 ? 1 : 2;
    }
    EXPECT_FLOAT_EQ(galley->rect.width(), x);
    EXPECT_EQ(galley->end_byte, text.size());
    // One quad per visible glyph.
    EXPECT_EQ(row.mesh.vertices.size(), 4u * (row.glyphs.size() - 1));
  }
  // Same letters, same widths: Cyrillic А and Latin A are different glyphs of similar size.
  EXPECT_NEAR(lay("А")->rect.width(), lay("A")->rect.width(), 2.0f);
}

TEST_F(LayoutTest, ColourEmojiGlyphsCarryTheClusterRest) {
  const std::string text = std::string("a") + kThumbsUpMedium + "b";
  auto galley = lay(text);
  auto g = glyphs(*galley);
  ASSERT_EQ(g.size(), 4u); // a, 👍, skin tone, b
  const float emoji_width = 20.0f * 136.0f / 128.0f;
  EXPECT_TRUE(g[1]->color_emoji);
  EXPECT_EQ(g[1]->chr, U'\U0001F44D');
  EXPECT_EQ(g[1]->byte_offset, 1u);
  EXPECT_NEAR(g[1]->advance, emoji_width, 1e-3);
  EXPECT_FLOAT_EQ(g[1]->uv_rect.offset.y, -17.0f);
  EXPECT_FALSE(g[2]->color_emoji);
  EXPECT_FALSE(g[2]->cluster_start);
  EXPECT_TRUE(g[2]->uv_rect.is_nothing());
  EXPECT_EQ(g[2]->byte_offset, 5u);
  EXPECT_FLOAT_EQ(g[2]->pos.x, g[1]->pos.x + g[1]->advance);
  EXPECT_FLOAT_EQ(g[3]->pos.x, g[2]->pos.x);
  EXPECT_EQ(g[3]->byte_offset, 9u);

  // A family joined by U+200D is one emoji wide, with six empty glyphs after it.
  auto family = lay(kFamily);
  auto f = glyphs(*family);
  ASSERT_EQ(f.size(), 7u);
  EXPECT_TRUE(f[0]->color_emoji);
  EXPECT_NEAR(family->rect.width(), emoji_width, 1e-3);
  for (std::size_t i = 1; i < f.size(); ++i)
    EXPECT_FALSE(f[i]->cluster_start);

  // Two emoji that are not one cluster are two colour glyphs.
  auto two = glyphs(*lay("\U0001F600\U0001F680"));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[0]->color_emoji && two[1]->color_emoji);

  // A plain digit is text; its keycap sequence is colour; a text-presentation heart is text.
  EXPECT_FALSE(glyphs(*lay("1"))[0]->color_emoji);
  EXPECT_TRUE(glyphs(*lay("1\uFE0F\u20E3"))[0]->color_emoji);
  EXPECT_FALSE(glyphs(*lay("\u2764\uFE0E"))[0]->color_emoji);
  EXPECT_TRUE(glyphs(*lay("\u2764\uFE0F"))[0]->color_emoji);
}

TEST_F(LayoutTest, EmojiRasterisedAtPixelSizeButLaidOutInPoints) {
  fonts.begin_frame(1.5f);
  auto galley = lay("\U0001F600", INFINITY, 14);
  const Glyph &g = galley->rows[0].glyphs[0];
  EXPECT_EQ(g.uv_rect.max[1] - g.uv_rect.min[1], 21);
  EXPECT_FLOAT_EQ(g.uv_rect.size.y, 14.0f);
  EXPECT_FLOAT_EQ(galley->pixels_per_point, 1.5f);
}

TEST_F(LayoutTest, SectionsHaveTheirOwnFontsColoursAndDecorations) {
  LayoutJob job;
  TextFormat plain;
  plain.font = {16, FontFamily::proportional()};
  plain.color = Color32::from_rgba_unmultiplied(200, 0, 0, 255);
  job.append("red ", plain);
  TextFormat big = plain;
  big.font = {32, FontFamily::monospace()};
  big.color = kBlack;
  big.underline = {2.0f, kBlack};
  big.strikethrough = {1.0f, kBlack};
  big.background = Color32::from_rgba_unmultiplied(255, 255, 0, 255);
  job.append("mono", big);
  TextFormat faded = plain;
  faded.color = Color32::from_rgba_unmultiplied(10, 20, 30, 128);
  job.append("\U0001F600", faded);
  TextFormat placeholder = plain;
  placeholder.color = kPlaceholder;
  job.append("\U0001F600", placeholder);
  auto galley = fonts.layout_job(job);
  ASSERT_EQ(galley->rows.size(), 1u);
  const Row &row = galley->rows[0];
  // The row is as high as its largest font; every glyph sits on one baseline.
  EXPECT_NEAR(row.rect.height(), fonts.font(big.font).metrics().row_height, 1e-3);
  for (const Glyph &g : row.glyphs)
    EXPECT_FLOAT_EQ(g.pos.y, row.baseline);
  EXPECT_EQ(row.glyphs[4].section_index, 1u);
  EXPECT_GT(row.glyphs[5].advance, row.glyphs[1].advance); // mono at 32 beside sans at 16

  // Quads: the background first, 3 red glyphs, 4 mono glyphs, 2 emoji, underline, strike-through.
  ASSERT_EQ(row.mesh.vertices.size(), 4u * (1 + 3 + 4 + 2 + 2));
  const TextMesh &mesh = row.mesh;
  auto quad_colour = [&](std::size_t q) { return mesh.vertices[q * 4].color; };
  EXPECT_EQ(quad_colour(0), big.background);
  EXPECT_EQ(quad_colour(1), plain.color);
  EXPECT_EQ(quad_colour(4), kBlack);
  EXPECT_EQ(quad_colour(8), Color32::from_white_alpha(128)); // colour emoji at the text's opacity
  EXPECT_EQ(quad_colour(9), kPlaceholder);
  EXPECT_EQ(quad_colour(10), kBlack);
  // Underline below the baseline, strike-through above it, both across the mono run only.
  const TextVertex &under = mesh.vertices[10 * 4];
  const TextVertex &strike = mesh.vertices[11 * 4];
  EXPECT_GT(under.pos.y, row.baseline);
  EXPECT_LT(strike.pos.y, row.baseline);
  EXPECT_FLOAT_EQ(under.pos.x, row.glyphs[4].pos.x);
  // Solid quads sample the atlas's white patch.
  EXPECT_EQ(under.uv, fonts.atlas().white_uv());
}

TEST_F(LayoutTest, LetterSpacingAndOutOfRangeSections) {
  LayoutJob job;
  TextFormat spaced;
  spaced.font = {20, FontFamily::proportional()};
  spaced.extra_letter_spacing = 3.0f;
  job.append("ab\U0001F600", spaced);
  auto tight = glyphs(*lay("ab\U0001F600"));
  auto wide = glyphs(*fonts.layout_job(job));
  EXPECT_FLOAT_EQ(wide[0]->pos.x, 0.0f);
  EXPECT_FLOAT_EQ(wide[1]->pos.x, tight[1]->pos.x + 3.0f);
  EXPECT_NEAR(wide[2]->pos.x - wide[1]->pos.x - wide[1]->advance, 3.0f, 1e-3); // before the emoji

  LayoutJob broken;
  broken.text = "hello";
  broken.sections = {{0, 3, {}}, {1, 99, {}}}; // overlaps and runs past the end
  auto galley = fonts.layout_job(broken);
  EXPECT_EQ(glyphs(*galley).size(), 5u);
  EXPECT_EQ(galley->end_byte, 5u);
  EXPECT_EQ(fonts.layout_job(LayoutJob{})->rows.size(), 1u);
}

// ---- Wrapping
// ------------------------------------------------------------------------------------

TEST_F(LayoutTest, WrapsAtSpacesAndBreaksLongWords) {
  const float word = lay("aaaa")->rect.width();
  const float space = lay(" ")->rect.width();
  auto galley = lay("aaaa aaaa aaaa", 2 * word + space + 1);
  ASSERT_EQ(galley->rows.size(), 2u);
  EXPECT_EQ(row_text(galley->rows[0]), U"aaaa aaaa ");
  EXPECT_EQ(row_text(galley->rows[1]), U"aaaa");
  EXPECT_FLOAT_EQ(galley->rows[1].glyphs[0].pos.x, 0.0f);
  EXPECT_EQ(galley->rows[1].char_start, 10u);
  EXPECT_FLOAT_EQ(galley->rows[1].rect.min.y, galley->rows[0].rect.max.y);

  // A word longer than the width breaks where it must; no row is wider than the width.
  auto long_word = lay("abcdefghijklmnopqrstuvwxyz", word);
  EXPECT_GT(long_word->rows.size(), 3u);
  for (const Row &row : long_word->rows) {
    EXPECT_LE(row.rect.width(), word + 1e-3);
    EXPECT_FALSE(row.glyphs.empty());
  }
  // Cyrillic wraps the same way.
  auto cyrillic = lay("один два три", lay("один два ")->rect.width() + 1);
  ASSERT_EQ(cyrillic->rows.size(), 2u);
  EXPECT_EQ(row_text(cyrillic->rows[1]), U"три");
}

TEST_F(LayoutTest, WrapsBetweenEmojiClustersNeverInsideOne) {
  std::string text;
  for (int i = 0; i < 6; ++i)
    text += kFamily;
  const float emoji = 20.0f * 136.0f / 128.0f;
  auto galley = lay(text, emoji * 2.5f);
  ASSERT_EQ(galley->rows.size(), 3u);
  for (const Row &row : galley->rows) {
    ASSERT_EQ(row.glyphs.size(), 14u); // two whole families per row
    EXPECT_TRUE(row.glyphs[0].color_emoji);
  }
}

TEST_F(LayoutTest, NewlinesEndRows) {
  auto galley = lay("one\n\ntwo\n");
  ASSERT_EQ(galley->rows.size(), 4u);
  EXPECT_TRUE(galley->rows[0].ends_with_newline);
  EXPECT_TRUE(galley->rows[1].glyphs.empty());
  EXPECT_GT(galley->rows[1].rect.height(), 0.0f); // an empty line keeps its height
  EXPECT_EQ(row_text(galley->rows[2]), U"two");
  EXPECT_TRUE(galley->rows[3].glyphs.empty());
  EXPECT_EQ(galley->char_count(), 9u);
  EXPECT_EQ(galley->rows[2].char_start, 5u);
  EXPECT_EQ(galley->byte_offset(3), 3u); // the first line break
  EXPECT_EQ(galley->byte_offset(9), 9u);
}

// ---- Cursors
// -------------------------------------------------------------------------------------

TEST_F(LayoutTest, GraphemeWalkSkipsWholeClusters) {
  const std::string text = std::string("x") + kThumbsUpMedium + kFamily + "y";
  auto galley = lay(text);
  // Scalars: x, 👍, 🏽, 7 of the family, y.
  ASSERT_EQ(galley->char_count(), 11u);
  std::vector<std::size_t> walk{0};
  while (walk.back() < galley->char_count())
    walk.push_back(galley->next_cursor(walk.back()));
  EXPECT_EQ(walk, (std::vector<std::size_t>{0, 1, 3, 10, 11}));
  std::vector<std::size_t> back{11};
  while (back.back() > 0)
    back.push_back(galley->prev_cursor(back.back()));
  EXPECT_EQ(back, (std::vector<std::size_t>{11, 10, 3, 1, 0}));
  for (std::size_t c : {2u, 4u, 5u, 9u})
    EXPECT_FALSE(galley->is_cursor_boundary(c)) << c;
  // From inside a cluster the walk goes on to the next boundary.
  EXPECT_EQ(galley->next_cursor(5), 10u);
  EXPECT_EQ(galley->prev_cursor(5), 3u);
  EXPECT_EQ(galley->byte_offset(3), 9u);
  EXPECT_EQ(galley->byte_offset(10), 9u + std::string(kFamily).size());
}

TEST_F(LayoutTest, CursorFromPointLandsOnClusterBoundaries) {
  const std::string text = std::string("x") + kFamily + "y";
  auto galley = lay(text);
  const auto g = glyphs(*galley);
  const float family_left = g[1]->pos.x;
  const float family_right = family_left + g[1]->advance;
  const float mid_y = galley->rows[0].rect.height() / 2;
  EXPECT_EQ(galley->cursor_from_point({family_left + 2, mid_y}), 1u);
  EXPECT_EQ(galley->cursor_from_point({family_right - 2, mid_y}), 8u);
  EXPECT_EQ(galley->cursor_from_point({-50, mid_y}), 0u);
  EXPECT_EQ(galley->cursor_from_point({5000, mid_y}), 9u);
  EXPECT_EQ(galley->cursor_from_point({5000, 5000}), 9u);
  // Every cursor maps to a point and back.
  for (std::size_t c : {0u, 1u, 8u, 9u}) {
    const Rect r = galley->point_from_cursor(c);
    EXPECT_EQ(galley->cursor_from_point({r.min.x, (r.min.y + r.max.y) / 2}), c);
  }
  EXPECT_FLOAT_EQ(galley->point_from_cursor(8).min.x, family_right);
}

TEST_F(LayoutTest, CursorsOnWrappedAndBrokenRows) {
  const float word = lay("aaaa")->rect.width();
  auto galley = lay("aaaa aaaa\ncc", word + 1);
  ASSERT_EQ(galley->rows.size(), 3u);
  const float row1_y = (galley->rows[1].rect.min.y + galley->rows[1].rect.max.y) / 2;
  const float row0_y = galley->rows[0].rect.height() / 2;
  // Past the end of a wrapped row the cursor stays on that row, before the hanging space.
  EXPECT_EQ(galley->cursor_from_point({5000, row0_y}), 4u);
  // The wrap point shows at the start of the next row.
  EXPECT_FLOAT_EQ(galley->point_from_cursor(5).min.x, 0.0f);
  EXPECT_FLOAT_EQ(galley->point_from_cursor(5).min.y, galley->rows[1].rect.min.y);
  // Past the end of a row ended by a line break: before the break.
  EXPECT_EQ(galley->cursor_from_point({5000, row1_y}), 9u);
  EXPECT_FLOAT_EQ(galley->point_from_cursor(9).min.y, galley->rows[1].rect.min.y);
  EXPECT_EQ(galley->point_from_cursor(12).min.y, galley->rows[2].rect.min.y);
}

// ---- Caching and rebuilds
// ------------------------------------------------------------------------

TEST_F(LayoutTest, UnchangedFrameDoesNoLayout) {
  const std::vector<std::string> texts = {"first", "второй", "third \U0001F600"};
  std::vector<std::shared_ptr<const Galley>> frame1;
  for (const auto &t : texts)
    frame1.push_back(lay(t));
  const auto after_first = fonts.stats().layouts;
  fonts.begin_frame(1.0f);
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(lay(texts[i]), frame1[i]);
  EXPECT_EQ(fonts.stats().layouts, after_first);
  EXPECT_EQ(fonts.stats().cache_hits, texts.size());
  // Another wrap width, colour or text is another galley.
  lay(texts[0], 10);
  fonts.layout(texts[0], {20, FontFamily::proportional()}, kWhite);
  EXPECT_EQ(fonts.stats().layouts, after_first + 2);
  // A galley not asked for during a frame is gone after the next one starts.
  fonts.begin_frame(1.0f);
  lay(texts[1]);
  fonts.begin_frame(1.0f);
  EXPECT_EQ(fonts.stats().cached_galleys, 1u);
  // A new pixel density lays everything out again.
  fonts.begin_frame(2.0f);
  EXPECT_NE(lay(texts[1]), frame1[1]);
}

TEST_F(LayoutTest, FullAtlasIsRebuiltAndTheGalleyStaysWhole) {
  Fonts small(FontDefinitions::default_definitions(), {128, 32, 128});
  small.begin_frame(1.0f);
  std::string first_text;
  for (char32_t c = U'А'; c <= U'я'; ++c) {
    std::size_t pos = first_text.size();
    first_text += "  ";
    first_text[pos] = static_cast<char>(0xC0 | (c >> 6));
    first_text[pos + 1] = static_cast<char>(0x80 | (c & 0x3F));
  }
  auto first = small.layout(first_text, {24, FontFamily::proportional()}, kBlack);
  auto second = small.layout("The quick brown fox \U0001F98A jumps",
                             {30, FontFamily::proportional()}, kBlack);
  EXPECT_GE(small.stats().atlas_rebuilds, 1u);
  EXPECT_EQ(second->atlas_generation, small.atlas().generation());
  // Every visible glyph of the galley laid out after the rebuild lies in the atlas.
  for (const Row &row : second->rows)
    for (const Glyph &g : row.glyphs) {
      if (g.chr == U' ') continue;
      ASSERT_FALSE(g.uv_rect.is_nothing()) << static_cast<std::uint32_t>(g.chr);
      EXPECT_LE(g.uv_rect.max[0], small.atlas().width());
      EXPECT_LE(g.uv_rect.max[1], small.atlas().height());
    }
  // The older galley's texels are void now, so asking again lays it out anew.
  if (first->atlas_generation != small.atlas().generation()) {
    EXPECT_NE(small.layout(first_text, {24, FontFamily::proportional()}, kBlack), first);
  }
  // The start of a frame rebuilds an atlas that is nearly full.
  const auto rebuilds = small.stats().atlas_rebuilds;
  small.layout(first_text, {24, FontFamily::proportional()}, kBlack);
  if (small.atlas().fill_ratio() > 0.8f) {
    small.begin_frame(1.0f); // NOLINT
    EXPECT_EQ(small.stats().atlas_rebuilds, rebuilds + 1);
  }
}

TEST_F(LayoutTest, GlyphLargerThanTheAtlasNeverRebuildsIt) {
  Fonts small(FontDefinitions::default_definitions(), {128, 32, 128});
  small.begin_frame(1.0f);
  auto huge = small.layout("A", {400, FontFamily::proportional()}, kBlack);
  EXPECT_TRUE(huge->rows[0].glyphs[0].uv_rect.is_nothing());
  EXPECT_GT(huge->rows[0].glyphs[0].advance, 100.0f); // still takes its room
  EXPECT_EQ(small.layout("A", {400, FontFamily::proportional()}, kBlack), huge);
  small.begin_frame(1.0f);
  EXPECT_EQ(small.stats().atlas_rebuilds, 0u);
}

// ---- Paragraph reuse -----------------------------------------------------------------------

// A long job of several formats, empty lines, emoji, wrapped lines, a gap no section covers and
// an empty section at a paragraph's start.
TextFormat format_of(const FontId &font) {
  TextFormat format;
  format.font = font;
  return format;
}

LayoutJob long_job(float wrap, const FontId &body) {
  LayoutJob job;
  job.wrap_width = wrap;
  TextFormat plain = format_of(body);
  TextFormat big = format_of({28, FontFamily::proportional()});
  big.line_height = 40;
  TextFormat marked = plain;
  marked.background = Color32::from_rgb(250, 240, 120);
  marked.underline = {1.0f, kBlack};
  for (int i = 0; i < 40; ++i) {
    job.append("## Heading " + std::to_string(i) + "\n", big);
    job.append("Some words that wrap around the row when the width is small, ", plain);
    job.append(std::string("marked ") + kThumbsUpMedium + " run", marked);
    job.append(" and the rest\n\n", plain);
    job.append("", big);
    job.append("\n", big);
  }
  job.text += "gap\n";
  job.append("the last line", plain);
  return job;
}

void expect_same_rows(const Galley &a, const Galley &b) {
  EXPECT_EQ(a.rect, b.rect);
  EXPECT_EQ(a.mesh_bounds, b.mesh_bounds);
  EXPECT_EQ(a.end_byte, b.end_byte);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t r = 0; r < a.rows.size(); ++r) {
    const Row &x = a.rows[r], &y = b.rows[r];
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(x.rect, y.rect);
    EXPECT_EQ(x.baseline, y.baseline);
    EXPECT_EQ(x.char_start, y.char_start);
    EXPECT_EQ(x.ends_with_newline, y.ends_with_newline);
    EXPECT_EQ(x.newline_byte, y.newline_byte);
    EXPECT_EQ(x.mesh_bounds, y.mesh_bounds);
    ASSERT_EQ(x.glyphs.size(), y.glyphs.size());
    for (std::size_t k = 0; k < x.glyphs.size(); ++k) {
      const Glyph &g = x.glyphs[k], &h = y.glyphs[k];
      EXPECT_TRUE(g.chr == h.chr && g.byte_offset == h.byte_offset && g.pos == h.pos &&
                  g.advance == h.advance && g.line_height == h.line_height &&
                  g.ascent == h.ascent && g.uv_rect == h.uv_rect &&
                  g.section_index == h.section_index && g.color_emoji == h.color_emoji &&
                  g.cluster_start == h.cluster_start)
          << "glyph " << k;
    }
    ASSERT_EQ(x.mesh.vertices.size(), y.mesh.vertices.size());
    for (std::size_t v = 0; v < x.mesh.vertices.size(); ++v)
      EXPECT_TRUE(x.mesh.vertices[v].pos == y.mesh.vertices[v].pos &&
                  x.mesh.vertices[v].uv == y.mesh.vertices[v].uv &&
                  x.mesh.vertices[v].color == y.mesh.vertices[v].color)
          << "vertex " << v;
    EXPECT_EQ(x.mesh.indices, y.mesh.indices);
  }
}

TEST_F(LayoutTest, ReusedParagraphsMatchAWholeLayoutAfterEveryChange) {
  const FontId body{16, FontFamily::proportional()};
  ParagraphCache cache;
  auto check = [&](const LayoutJob &job) {
    auto shared = std::make_shared<const LayoutJob>(job);
    auto cached = lay_out(fonts, shared, &cache);
    expect_same_rows(*cached, *lay_out(fonts, shared));
    return cached;
  };
  LayoutJob job = long_job(260, body);
  check(job);
  const std::uint64_t first_hits = cache.hits();
  check(job); // unchanged: every paragraph comes back
  EXPECT_GT(cache.hits(), first_hits + 100);

  // A character typed inside one paragraph of the middle: that paragraph wraps anew.
  LayoutJob typed = job;
  const auto at = static_cast<std::uint32_t>(typed.text.find("the row", typed.text.size() / 2));
  typed.text.insert(at, "xxxxxxxxxxxxxxxxxxxx ");
  for (LayoutSection &s : typed.sections) {
    if (s.byte_begin > at) s.byte_begin += 21;
    if (s.byte_end > at) s.byte_end += 21;
  }
  auto edited = check(typed);
  EXPECT_NE(edited->rows.size(), check(job)->rows.size());

  // Typed at the end, a width change, a font change, a format change.
  LayoutJob at_end = job;
  at_end.append(" more", format_of(body));
  check(at_end);
  check(long_job(180, body));
  check(long_job(INFINITY, body));
  check(long_job(260, FontId{19, FontFamily::proportional()}));
  LayoutJob recoloured = job;
  recoloured.sections[1].format.color = Color32::from_rgb(200, 0, 0);
  check(recoloured);
  // Sections that overlap or run past the text are cut the same way.
  LayoutJob ragged = job;
  ragged.sections[3].byte_begin -= 5;
  ragged.sections.back().byte_end += 100;
  check(ragged);
}

TEST_F(LayoutTest, ParagraphCacheStaysWithinItsBound) {
  ParagraphCache cache(64);
  for (int round = 0; round < 3; ++round)
    (void)lay_out(fonts, std::make_shared<const LayoutJob>(
                             long_job(200.0f + static_cast<float>(round), {16, FontFamily::proportional()})),
                  &cache);
  EXPECT_LE(cache.size(), 64u);
}

} // namespace
} // namespace ui::toolkit
