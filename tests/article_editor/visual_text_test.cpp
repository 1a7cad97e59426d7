/*
 * Pins how Markdown source becomes the text shown in the editor, together with the data kept
 * beside that text. Each shown code point has one entry in source_ranges, formats and literal, and
 * the tests use that shared index to tie a visible character to the source behind it. Further
 * tests move spelling errors from source positions to visual ones and drive the undo history. The
 * last one feeds malformed and large input through the model, then deletes single graphemes
 * through apply_edit and asks that the source stay valid UTF-8.
 */
#include "article_editor/visual_text.hpp"

#include "client_core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ae = article_editor;
using client_core::models::ChatMember;
using client_core::spelling::SpellError;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;

namespace {

const FontId kEditorFont{16.0f, FontFamily::proportional()};

// With no members given, a mention falls back to its id: "<@42>" is shown as "@user:42".
ae::VisualText visual(const std::string &source, const std::vector<ChatMember> &members = {}) {
  return ae::VisualText::named(source, kEditorFont, members);
}

ChatMember member(std::int64_t id, std::string name, std::optional<std::string> colour = {}) {
  ChatMember m;
  m.public_user_id = id;
  m.username = std::move(name);
  m.username_color = std::move(colour);
  // Asks the stored field, because the parameter has already been moved from.
  m.show_username_color = m.username_color.has_value();
  return m;
}

// Counts code points, not bytes or clusters: an e with a combining accent is three bytes and two
// characters.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    n += (c & 0xC0) != 0x80;
  return n;
}

// Rules that hold for any source, well formed or not, so both the syntax table and the bad input
// test call this.
void expect_invariants(const ae::VisualText &v) {
  const std::size_t n = chars(v.text);
  EXPECT_EQ(v.source_ranges.size(), n);
  EXPECT_EQ(v.formats.size(), n);
  EXPECT_EQ(v.literal.size(), n);
  // Starts and ends never step back, but neighbours may share a range, as a bullet and the space
  // after it do; hence "less or equal".
  for (std::size_t i = 1; i < v.source_ranges.size(); ++i) {
    EXPECT_LE(v.source_ranges[i - 1].start, v.source_ranges[i].start);
    EXPECT_LE(v.source_ranges[i - 1].end, v.source_ranges[i].end);
  }
  for (const auto &r : v.source_ranges) {
    // A shown character always stands for at least one source character. Ranges count characters
    // of the source, with source_chars as their upper limit.
    EXPECT_LT(r.start, r.end);
    EXPECT_LE(r.end, v.source_chars);
  }
}

struct TextCase {
  const char *name;
  std::string source;
  std::string text;
};

TEST(VisualText, TextsOfTheSyntax) {
  // In the table case the inner pipe becomes a tab, while the outer pipes and the delimiter row
  // vanish and the padding spaces in the cells stay. Forms that miss the syntax, such as
  // attachment 0 or 33, mention 0 or markers left open, are shown exactly as typed.
  const std::vector<TextCase> cases = {
      {"heading", "# Title", "Title"},
      {"bold", "**bold** text", "bold text"},
      {"bullet", "- item", "\xE2\x80\xA2 item"},
      {"numbered with a full stop", "1. one", "1. one"},
      {"numbered with a parenthesis", "3) three", "3) three"},
      {"escaped asterisk", "a \\* b", "a * b"},
      {"entity", "a &amp; b", "a & b"},
      {"attachment 3", "![](attachment-index:3)", std::string(ae::kPlaceholder)},
      {"attachment 33 stays typed", "![](attachment-index:33)", "![](attachment-index:33)"},
      {"attachment 0 stays typed", "![](attachment-index:0)", "![](attachment-index:0)"},
      {"divider", "a\n\n---\nb", "a\n\n" + std::string(ae::kPlaceholder) + "\nb"},
      {"table", "| a | b |\n|---|---|\n| 1 | 2 |\n", " a \t b \n 1 \t 2 \n"},
      {"escaped pipe in a cell", "| a \\| b | c |\n|---|---|\n", " a | b \t c \n"},
      {"quote", "> quoted\n> > deeper", "quoted\ndeeper"},
      {"secret", "a ****secret**** b", "a secret b"},
      {"escaped secret", "a \\****s**** b", "a *s* b"}, // as parsed
      {"inline code", "x `a*b` y", "x a*b y"},
      {"code block", "```\n**a**\n```\n", "**a**\n"},
      {"spoiler", "||hidden||", "hidden"},
      {"size span", "[big](qiv-size:20)", "big"},
      {"link", "[site](https://x.org)", "site"},
      {"mention without member", "hi <@42>", "hi @user:42"},
      {"channel", "<#7>", "#7"},
      {"mention 0 stays typed", "<@0>", "<@0>"},
      {"mention x stays typed", "<@x>", "<@x>"},
      {"unbalanced", "**open _and", "**open _and"},
      {"combining and emoji", "e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
       "e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
      {"callout fences hidden", ":::tip\nnote\n:::\n", "note\n"},
      {"task", "- [x] done", "\xE2\x80\xA2  done"}, // the box hides, its space stays
  };
  for (const TextCase &c : cases) {
    const ae::VisualText v = visual(c.source);
    EXPECT_EQ(v.text, c.text) << c.name;
    expect_invariants(v);
  }
}

TEST(VisualText, HeadingRangesAndCarets) {
  const ae::VisualText v = visual("# Title");
  ASSERT_EQ(v.source_ranges.size(), 5u);
  // The hidden "# " takes source characters 0 and 1, so shown character i covers i + 2 up to i +
  // 3.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(v.source_ranges[i], (ae::SourceRange{i + 2, i + 3}));
  // Source positions 0 and 2, on either side of the hidden marker, both map to the caret before
  // the T; position 7, the end of the source, maps behind the last letter.
  EXPECT_EQ(v.visual_index(0), 0u);
  EXPECT_EQ(v.visual_index(2), 0u);
  EXPECT_EQ(v.visual_index(7), 5u);
  EXPECT_EQ(v.source_chars, 7u);
}

TEST(VisualText, ReplacementsCarryTheirWholeRange) {
  const ae::VisualText v = visual("- item");
  // The bullet and its space together replace "- ", and each carries the whole range, so neither
  // points at half a marker.
  EXPECT_EQ(v.source_ranges[0], (ae::SourceRange{0, 2}));
  EXPECT_EQ(v.source_ranges[1], (ae::SourceRange{0, 2}));
  EXPECT_EQ(v.source_ranges[2], (ae::SourceRange{2, 3}));
  const ae::VisualText bold = visual("**bold** text");
  // Copied characters leave the hidden markers out of their range: the b starts at 2, behind the
  // two asterisks.
  EXPECT_EQ(bold.source_ranges.front(), (ae::SourceRange{2, 3}));
}

TEST(VisualText, MediaDividersAndWidths) {
  const ae::VisualText v =
      visual("![](attachment-index:3 \"width=320\")\n\n---\n\n![](attachment-index:1)");
  ASSERT_EQ(v.media.size(), 2u);
  // Attachments count from 1 in the source and from 0 here, so attachment-index:3 is stored as 2;
  // the same number is the key in media_widths.
  EXPECT_EQ(v.media[0], (ae::MediaPlaceholder{0, 2}));
  EXPECT_EQ(v.media[1].attachment, 0u);
  ASSERT_EQ(v.dividers.size(), 1u);
  const std::size_t d = v.dividers[0];
  // substr counts bytes, and the placeholder takes three of them, yet it is a single character in
  // the visual indices.
  EXPECT_EQ(v.text.substr(0, 3), ae::kPlaceholder);
  EXPECT_EQ(v.media_widths, (std::map<std::size_t, std::uint16_t>{{2, 320}}));
  EXPECT_EQ(d, 3u); // the placeholder, then two line feeds
  // Cell gaps and media boxes come from layout_tables and layout_media, and neither has run here.
  EXPECT_TRUE(v.cell_gaps.empty());
  EXPECT_TRUE(v.media_boxes.empty());
}

TEST(VisualText, LiteralAndSecretFlags) {
  const ae::VisualText v = visual("a `c` ****s****");
  // "a c s": a, space, c, space, s
  ASSERT_EQ(v.literal.size(), 5u);
  EXPECT_FALSE(v.literal[0]);
  EXPECT_TRUE(v.literal[2]);
  // The content of a secret is flagged literal just as code is; the background tells it apart from
  // plain text.
  EXPECT_TRUE(v.literal[4]);
  EXPECT_EQ(v.formats[4].background, ae::kSecretBackground);
  EXPECT_EQ(v.formats[0].background, ui::toolkit::kTransparent);
}

TEST(VisualText, Mentions) {
  const std::vector<ChatMember> members = {member(42, "ann"), member(7, "bob", "#FF0000")};
  EXPECT_EQ(visual("<@42>", members).text, "@ann");
  EXPECT_EQ(visual("<@42>", members).formats[0].color, ae::kLinkColour);
  const ae::VisualText bob = visual("<@7>", members);
  EXPECT_EQ(bob.text, "@bob");
  // Index 3 is the last letter of "@bob", so the member's own colour reaches the end of the name
  // and replaces the link colour.
  EXPECT_EQ(bob.formats[3].color, Color32::from_rgb(255, 0, 0));
  // Even the "@" alone stands for all four characters of "<@7>".
  EXPECT_EQ(bob.source_ranges[0], (ae::SourceRange{0, 4}));
  EXPECT_EQ(visual("`<@42>`", members).text, "<@42>");
  EXPECT_EQ(visual("\\<@42>", members).text, "<@42>");
}

TEST(VisualText, GradientMentionColours) {
  const std::vector<ChatMember> members = {member(5, "abc", "#000000..#FF0000")};
  const ae::VisualText v = visual("<@5>", members);
  ASSERT_EQ(v.text, "@abc");
  // The gradient spans all four characters, the "@" included: red at index i is 255 * i / 3.
  const std::uint8_t reds[] = {0, 85, 170, 255};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(v.formats[i].color.r, reds[i]) << i;
}

// None of the 40000 openings is ever closed, so searching the rest of the text anew for each would
// take quadratic time.
TEST(VisualText, ManyOpenMentionsStayLinear) {
  std::string source;
  for (int i = 0; i < 40000; ++i)
    source += "<@";
  const ae::VisualText v = visual(source);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 80,000 bytes of text.
  EXPECT_TRUE(v.text == source);
  const ae::VisualText large = visual(std::string(128 * 1024, 'a'));
  EXPECT_TRUE(large.text.size() == 128u * 1024);
}

TEST(VisualText, SpellingErrorsMoveIntoTheVisualText) {
  const std::string source = "**wrod** a**b**c tset";
  const ae::VisualText v = visual(source);
  ASSERT_EQ(v.text, "wrod abc tset");
  // Ranges are positions in the source, which is ASCII, so bytes and characters agree.
  const std::vector<SpellError> errors = {
      {"wrod", {"word"}, {2, 6}},
      {"abc", {}, {9, 16}}, // hidden syntax inside, the shown word still equal
      {"xyz", {}, {2, 6}},  // not the word shown there
      {"tset", {}, {17, 21}},
      {"xx", {}, {30, 40}}, // outside the source
  };
  const std::vector<SpellError> moved = v.spelling_errors(source, errors);
  // An error survives if its word equals what is shown for its range. "abc" covers source 9 to 16,
  // seven characters with the asterisks, and moves to 5 to 8.
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0].range.start, 0u);
  EXPECT_EQ(moved[0].range.end, 4u);
  EXPECT_EQ(moved[0].suggestions, std::vector<std::string>{"word"});
  EXPECT_EQ(moved[1].range.start, 5u);
  EXPECT_EQ(moved[1].range.end, 8u);
  EXPECT_EQ(moved[2].range.start, 9u);
  EXPECT_EQ(moved[2].range.end, 13u);
  // an end inside a character drops the error
  const ae::VisualText cyr = visual("\xD0\xB6\xD0\xB6");
  EXPECT_TRUE(
      cyr.spelling_errors("\xD0\xB6\xD0\xB6", std::vector<SpellError>{{"x", {}, {1, 2}}}).empty());
}

TEST(History, ObserveKeepsOneEntryPerSource) {
  ae::History h;
  const auto at = [](std::size_t i) {
    return ui::toolkit::CCursorRange::one(ui::toolkit::CCursor{i, false});
  };
  h.observe("a", at(0));
  h.observe("a", at(1));
  // Observing an unchanged source adds no entry and only replaces the selection of the current
  // one.
  ASSERT_EQ(h.entries.size(), 1u);
  EXPECT_EQ(h.entries[0].selection, at(1));
  h.observe("b", std::nullopt);
  h.observe("c", std::nullopt);
  EXPECT_EQ(h.index, 2u);
  h.index = 0; // as after two undos
  // A new source after undo discards the entries beyond index: from "a", both "b" and "c" go and
  // "d" takes their place.
  h.observe("d", std::nullopt);
  ASSERT_EQ(h.entries.size(), 2u);
  EXPECT_EQ(h.entries[1].source, "d");
  EXPECT_EQ(h.index, 1u);

  ae::History full;
  for (int i = 0; i < 129; ++i)
    full.observe(std::to_string(i), std::nullopt);
  // The history holds 128 entries, so the 129th pushes out the oldest, "0", and index stays on the
  // last one.
  ASSERT_EQ(full.entries.size(), 128u);
  EXPECT_EQ(full.entries.front().source, "1");
  EXPECT_EQ(full.index, 127u);
}

} // namespace

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length of the sequence: 0xE2 >> 4 is 14, so three
    // bytes. A continuation byte cannot lead and gives 0.
    const std::size_t n = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
    // A length of 0 must end the check, or i would never advance; the size test keeps the loop
    // below inside the text when a sequence is cut short.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Bad input: the model keeps its invariants, and deleting any one grapheme of the visual text
// leaves well-formed text in the source, never half a cluster.
TEST(VisualText, BadInputNeverSplitsAGrapheme) {
  namespace graphemes = client_core::text::graphemes;
  std::string big;
  // Each round adds 29 bytes, so stopping 64 short keeps the result below 128 KiB.
  while (big.size() < 128 * 1024 - 64)
    big += "**b** e\xCC\x81 \xF0\x9F\x87\xBA\xF0\x9F\x87\xA6 <@1 | x |\n";
  const std::vector<std::string> inputs = {
      "**open *and ~~never ||closed",
      "e\xCC\x81\xCC\x82 **\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB** "
      "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6",
      "<@0> <@x> <@> <#-1> <@99999999999999999999>",
      "| one |\n|---|\n| 1 |\n",
      "| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n| only |\n",
      "> **e\xCC\x81**\n- `\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD`\n",
      "****e\xCC\x81****",
      big,
  };
  for (const std::string &input : inputs) {
    const ae::VisualText v = visual(input);
    expect_invariants(v);
    EXPECT_TRUE(valid_utf8(v.text)) << input.substr(0, 40);
    const std::size_t n = graphemes::char_count(v.text);
    // every cluster of the small ones, a few of the 128 KiB one
    const std::size_t samples = std::min<std::size_t>(n, input.size() > 4096 ? 8 : 48);
    for (std::size_t k = 0; k < samples; ++k) {
      // Spreads the samples evenly, then moves back to the start of the cluster, while ceil finds
      // its end. With 100 characters and 48 samples, k = 1 begins at 2. Up to 48 characters in a
      // small input, every one is visited; empty text gives no samples, so nothing is divided by
      // zero.
      const std::size_t at = graphemes::floor(v.text, k * n / samples);
      std::string field = v.text;
      graphemes::replace(field, at, graphemes::ceil(v.text, at + 1), "");
      std::string source = input;
      // v can serve every round because source is reset to the input it was built from.
      v.apply_edit(source, field);
      EXPECT_TRUE(valid_utf8(source)) << input.substr(0, 40) << " at " << at;
    }
  }
}

} // namespace
