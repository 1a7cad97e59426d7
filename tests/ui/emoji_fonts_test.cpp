// The program's font set-up over the real text engine: the monochrome emoji fallback, the named
// serif, bold and italic families from Debian's font files (or none), and which text takes the
// colour path.
#include "ui/emoji_fonts.hpp"
#include "ui/toolkit/color_emoji.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/font_face.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace emoji_fonts_test {
namespace {

using namespace ui::toolkit;
namespace emoji_fonts = ui::emoji_fonts;

// Advances grow with the font size, so the layout and the faces it is compared with have to use
// this same size.
constexpr float kSize = 20.0f;

// An unknown family gives an empty list instead of an exception, so a comparison with the expected
// fonts fails in plain sight.
std::vector<std::string> family(Context &ctx, const FontFamily &f) {
  const auto &families = ctx.fonts().definitions().families;
  const auto found = families.find(f);
  return found == families.end() ? std::vector<std::string>{} : found->second;
}

// The face a test compares glyphs with, over the bytes a definition holds.
FontFace face_of(const FontDefinitions &defs, const std::string &name) {
  // Opens the bytes that were installed under this name, so the comparison is with the very font
  // the context uses. An unknown name throws.
  auto face = FontFace::open(defs.font_data.at(name));
  EXPECT_TRUE(face) << name;
  return std::move(*face);
}

// What the family draws a character with: its glyph id and advance at kSize.
std::pair<std::uint32_t, float> drawn(Context &ctx, const FontFamily &f, char32_t c) {
  // Glyph ids are numbered within each font file, so equal ids may come from different fonts. The
  // advance is paired with the id to tell such fonts apart.
  const GlyphInfo &g = ctx.fonts().font(FontId{kSize, f}).glyph(c);
  return {g.id, g.advance};
}

std::pair<std::uint32_t, float> from_face(FontFace &face, char32_t c) {
  // Asks one face directly, past the family's chain of fallbacks, so the result shows what that
  // font alone would give.
  const std::uint32_t id = face.glyph_index(c);
  return {id, face.advance(id, kSize)};
}

std::vector<emoji_fonts::NamedFamily> without_files() {
  // Covers the three ways to have no file: no candidate, one that is missing, and several that are
  // all missing. Tests built on this do not depend on the serif, bold or italic files of the
  // machine.
  return {{emoji_fonts::kSerif, {}},
          {emoji_fonts::kSerifBold, {"/nonexistent/georgiab.ttf"}},
          {emoji_fonts::kSansBold, {"/nonexistent/a.ttf", "/nonexistent/b.ttf"}},
          {emoji_fonts::kSansItalic, {}},
          {emoji_fonts::kSansBoldItalic, {"/nonexistent/c.ttf"}}};
}

TEST(EmojiFonts, TheTextFallbackStandsSecondInBothTextFamilies) {
  Context ctx;
  const auto families = without_files();
  emoji_fonts::install(ctx, families);
  EXPECT_TRUE(color_emoji::installed());
  const std::string fallback = emoji_fonts::kTextFallbackName;
  EXPECT_EQ(family(ctx, FontFamily::proportional()),
            (std::vector<std::string>{kNotoSansName, fallback, kDejaVuSansName}));
  // The fallback comes straight after the monospace font and ahead of the proportional ones, so an
  // emoji the first font lacks is not taken from DejaVu Sans.
  EXPECT_EQ(
      family(ctx, FontFamily::monospace()),
      (std::vector<std::string>{kDejaVuSansMonoName, fallback, kNotoSansName, kDejaVuSansName}));
}

TEST(EmojiFonts, WithoutCandidateFilesTheNamedFamiliesDrawWithTheProportionalFonts) {
  Context ctx;
  const auto families = without_files();
  emoji_fonts::install(ctx, families);
  const auto proportional = family(ctx, FontFamily::proportional());
  for (const char *name : {emoji_fonts::kSerif, emoji_fonts::kSerifBold, emoji_fonts::kSansBold,
                           emoji_fonts::kSansItalic, emoji_fonts::kSansBoldItalic}) {
    EXPECT_EQ(family(ctx, FontFamily::named(name)), proportional) << name;
    // No font is registered under the family's name when no file could be read, so the family is
    // nothing more than the proportional chain.
    EXPECT_EQ(ctx.fonts().definitions().font_data.count(name), 0u) << name;
    // A Latin letter, a Cyrillic one and the heart, which the primary font does not supply, so the
    // fallbacks are compared as well.
    for (const char32_t c : {U'A', U'ж', U'\u2764'})
      EXPECT_EQ(drawn(ctx, FontFamily::named(name), c), drawn(ctx, FontFamily::proportional(), c))
          << name;
  }
}

// The call window's title bar, invite header, live mark and back arrow draw these as text.
TEST(EmojiFonts, TheCallWindowsSymbolsHaveGlyphsInTheProportionalFamily) {
  Context ctx;
  emoji_fonts::install(ctx, without_files());
  const FontDefinitions &defs = ctx.fonts().definitions();
  std::vector<FontFace> faces;
  for (const std::string &name : family(ctx, FontFamily::proportional()))
    faces.push_back(face_of(defs, name));
  for (const char32_t c : {U'□', U'❐', U'—', U'×', U'⌄', U'●', U'←'}) {
    // Index 0 is the missing glyph of a font. One face of the chain having the character is
    // enough, since the family falls through to it.
    const bool found = std::any_of(faces.begin(), faces.end(),
                                   [&](FontFace &face) { return face.glyph_index(c) != 0; });
    EXPECT_TRUE(found) << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(EmojiFonts, TheNamedFamiliesDrawDebiansSerifBoldAndItalicFiles) {
  Context ctx;
  // Called without a list, so the program's own candidate paths are used. The test therefore needs
  // the Debian font files it reads below.
  emoji_fonts::install(ctx);
  struct Expect {
    const char *family;
    const char *file;
  };
  for (const Expect &e : {Expect{emoji_fonts::kSerif, "dejavu/DejaVuSerif.ttf"},
                          Expect{emoji_fonts::kSerifBold, "dejavu/DejaVuSerif-Bold.ttf"},
                          Expect{emoji_fonts::kSansBold, "dejavu/DejaVuSans-Bold.ttf"},
                          Expect{emoji_fonts::kSansItalic, "noto/NotoSans-Italic.ttf"},
                          Expect{emoji_fonts::kSansBoldItalic, "noto/NotoSans-BoldItalic.ttf"}}) {
    auto data = read_font_file(std::string("/usr/share/fonts/truetype/") + e.file);
    ASSERT_TRUE(data) << data.error();
    auto face = FontFace::open(*data);
    ASSERT_TRUE(face);
    auto fonts = family(ctx, FontFamily::named(e.family));
    ASSERT_FALSE(fonts.empty());
    // A file that was found is registered under the family's own name and leads the chain; once it
    // is taken off, the rest has to equal the proportional chain.
    EXPECT_EQ(fonts.front(), e.family);
    fonts.erase(fonts.begin());
    EXPECT_EQ(fonts, family(ctx, FontFamily::proportional())) << "then the common chain";
    for (const char32_t c : {U'A', U'g', U'ж'}) {
      EXPECT_EQ(drawn(ctx, FontFamily::named(e.family), c), from_face(*face, c)) << e.family;
      // Shows that the file really changed the drawing. The advance is compared because differing
      // ids would prove little between two font files.
      EXPECT_NE(drawn(ctx, FontFamily::named(e.family), c).second,
                drawn(ctx, FontFamily::proportional(), c).second)
          << e.family;
    }
  }
}

TEST(EmojiFonts, AFileThatIsNoFontGivesWayToTheNextCandidate) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("emoji-fonts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "broken.ttf") << "not a font"; }
  Context ctx;
  // The first path does not exist and the second is no font, so the third has to win. The fourth
  // is a good font too, and would show up if the search did not stop at the first usable file.
  const std::vector<emoji_fonts::NamedFamily> families = {
      {emoji_fonts::kSerif,
       {dir / "missing.ttf", dir / "broken.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}}};
  emoji_fonts::install(ctx, families);
  auto serif = read_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  ASSERT_TRUE(serif);
  auto face = FontFace::open(*serif);
  ASSERT_TRUE(face);
  EXPECT_EQ(drawn(ctx, FontFamily::named(emoji_fonts::kSerif), U'A'), from_face(*face, U'A'));
  std::filesystem::remove_all(dir);
}

// Lays out a text in the proportional family and returns its first glyph.
Glyph first_glyph(Context &ctx, const std::string &text) {
  // Goes through the whole layout, where the choice between colour and monochrome is made, unlike
  // the helper that asks the font for a single character. The glyph is returned by value, so it
  // outlives the layout.
  const auto galley = ctx.fonts().layout(text, FontId{kSize, FontFamily::proportional()},
                                         Color32::from_rgb(255, 255, 255));
  EXPECT_FALSE(galley->rows.empty());
  EXPECT_FALSE(galley->rows.front().glyphs.empty());
  return galley->rows.front().glyphs.front();
}

TEST(EmojiFonts, TextPresentationIsDrawnFromTheMonochromeFallback) {
  Context ctx;
  const auto families = without_files();
  emoji_fonts::install(ctx, families);
  const FontDefinitions &defs = ctx.fonts().definitions();
  FontFace mono = face_of(defs, emoji_fonts::kTextFallbackName);
  FontFace dejavu = face_of(defs, kDejaVuSansName);
  // DejaVu Sans has a heart too: without the fallback second it would draw it.
  ASSERT_NE(dejavu.glyph_index(U'\u2764'), 0u);
  // The two hearts must differ in width, or the advance checked below could not tell which font
  // drew it.
  ASSERT_NE(from_face(mono, U'\u2764').second, from_face(dejavu, U'\u2764').second);

  // U+FE0E after the heart asks for its text form, so it has to skip the colour path and come from
  // the monochrome font.
  const Glyph heart = first_glyph(ctx, "\u2764\uFE0E");
  EXPECT_FALSE(heart.color_emoji);
  EXPECT_EQ(heart.advance, from_face(mono, U'\u2764').second);
  EXPECT_EQ(drawn(ctx, FontFamily::proportional(), U'\u2764'), from_face(mono, U'\u2764'));
  // The monospace family's primary font has a heart of its own; an emoji it lacks comes from
  // the fallback before the proportional fonts.
  FontFace dejavu_mono = face_of(defs, kDejaVuSansMonoName);
  // A precondition: if the monospace font had this emoji itself, the next check would say nothing
  // about the fallback.
  ASSERT_EQ(dejavu_mono.glyph_index(U'\U0001F600'), 0u);
  EXPECT_EQ(drawn(ctx, FontFamily::monospace(), U'\U0001F600'), from_face(mono, U'\U0001F600'));
  EXPECT_EQ(drawn(ctx, FontFamily::proportional(), U'\U0001F600'), from_face(mono, U'\U0001F600'));
  // Latin and Cyrillic still come from the primary font.
  FontFace noto = face_of(defs, kNotoSansName);
  // The fallback stands second, so it must not take over letters that the primary font has.
  EXPECT_EQ(drawn(ctx, FontFamily::proportional(), U'ж'), from_face(noto, U'ж'));
}

TEST(EmojiFonts, WhichClustersTakeTheColourPath) {
  Context ctx;
  const auto families = without_files();
  emoji_fonts::install(ctx, families);
  struct Case {
    std::string text;
    bool color;
  };
  // A bare heart or © takes the colour path, and U+FE0E turns the heart back to text. U+FE0F does
  // not make an emoji of a bullet. The digit 1 is text alone but coloured as a keycap sequence,
  // and the last case is a pair of regional indicators, which forms a flag.
  const std::vector<Case> cases = {
      {"\u2764\uFE0E", false},
      {"\u2764", true},
      {"\u2764\uFE0F", true},
      {"\u2022", false},
      {"\u2022\uFE0F", false},
      {"\u00A9", true},
      {"1", false},
      {"1\uFE0F\u20E3", true},
      {"\U0001F1E9\U0001F1EA", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(first_glyph(ctx, c.text).color_emoji, c.color) << c.text;
}

} // namespace
} // namespace emoji_fonts_test
