/*
 * Checks the styling of Markdown source in the editor, where the syntax stays visible and the text
 * must not change by a byte. The layout job splits the text into sections with one format each.
 * `expect_covering` proves that they join without gaps, and `format_at` reads the format at a byte
 * offset, which can be taken from the source because both texts are equal. The last tests cover
 * merging of equal sections and repeated calls with changed inputs.
 */
#include "article_editor/syntax_layout.hpp"
#include "code_highlight/code_highlight.hpp"
#include "ui/emoji_fonts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ae = article_editor;
namespace ef = ui::emoji_fonts;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::LayoutJob;
using ui::toolkit::TextFormat;

namespace {

// The base size of 16 is what the expected sizes below are worked out from.
const FontId kFont{16.0f, FontFamily::proportional()};

// The format of the byte at `offset` (sections cover the text in order).
TextFormat format_at(const LayoutJob &job, std::size_t offset) {
  // Section ranges are half open, so a byte on a border belongs to the later section. A failed
  // `find` gives an offset that no section holds and ends in the failure below, not in a wrong
  // format.
  for (const auto &s : job.sections)
    if (offset >= s.byte_begin && offset < s.byte_end) return s.format;
  ADD_FAILURE() << "no section holds byte " << offset;
  return {};
}

// `at` holds the end of the section before: each one must start there and hold at least one byte,
// and the last must end with the text. For an empty text this means no sections at all.
void expect_covering(const LayoutJob &job) {
  std::uint32_t at = 0;
  for (const auto &s : job.sections) {
    EXPECT_EQ(s.byte_begin, at);
    EXPECT_LT(s.byte_begin, s.byte_end);
    at = s.byte_end;
  }
  EXPECT_EQ(at, job.text.size());
}

// The sources include unclosed bold, joined emoji and bytes that are not valid UTF-8; even those
// must come back unaltered and fully covered.
TEST(EditorJob, TextIsTheSourceAndSectionsCoverIt) {
  for (const std::string &source :
       {std::string(""), std::string("# Title\n\n**b** _i_ `c` [l](https://x.org) ||s|| ~~d~~\n"),
        std::string("- [x] t\n> q\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"),
        std::string("e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB **unbalanced"),
        std::string("```rust\nfn main() { let x = 1; }\n```\n"), std::string("\xFF\xFE broken")}) {
    const LayoutJob job = ae::editor_job(source, kFont, 300.0f);
    EXPECT_EQ(job.text, source);
    EXPECT_EQ(job.wrap_width, 300.0f);
    expect_covering(job);
  }
}

TEST(EditorJob, FormatsOfTheSyntax) {
  const std::string source = "# H\n\n**b** __u__ _i_ `c` ||s|| ~~d~~ [l](https://x.org)\n";
  const LayoutJob job = ae::editor_job(source, kFont, INFINITY);
  // Looks up the first match, so the order of the source matters: "s" finds the spoiler because it
  // stands before the "s" of "https".
  auto at = [&](std::string_view needle) { return format_at(job, source.find(needle)); };

  const TextFormat heading = at("H");
  // Level 1 adds 12 - 1.5 * 1 = 10.5 to the base size.
  EXPECT_FLOAT_EQ(heading.font.size, 16.0f + 10.5f);
  EXPECT_EQ(heading.font.family, FontFamily::named(ef::kSansBold));
  EXPECT_EQ(at("# ").font.size, heading.font.size); // markers share the element's format

  EXPECT_EQ(at("b").font.family, FontFamily::named(ef::kSansBold));
  // Two stars make text bold without a line, two underscores underline it without bold, unlike
  // standard Markdown, where both mean strong.
  EXPECT_TRUE(at("b").underline.is_empty());
  const TextFormat underlined = at("u");
  EXPECT_EQ(underlined.font.family, FontFamily::proportional());
  EXPECT_EQ(underlined.underline.color, ae::kTextColour);
  EXPECT_EQ(at("i").font.family, FontFamily::named(ef::kSansItalic));
  EXPECT_EQ(at("c").font.family, FontFamily::monospace());
  EXPECT_EQ(at("c").background, ae::kCodeBackground);

  const TextFormat spoiler = at("s");
  EXPECT_EQ(spoiler.background, ae::kSpoilerBackground);
  EXPECT_TRUE(spoiler.strikethrough.is_empty());
  EXPECT_EQ(at("d").strikethrough.color, ae::kTextColour);
  EXPECT_EQ(at("l").color, ae::kLinkColour);
  EXPECT_EQ(at("l").underline.color, ae::kLinkColour);
  // The offset is that of the space after the closing stars of "**b**"; the base format there
  // shows that a style ends with its marker.
  const TextFormat between = format_at(job, source.find("** ") + 2);
  EXPECT_EQ(between, ae::base_format(kFont));
}

TEST(EditorJob, HeadingSizesAndSerifBold) {
  for (int level = 1; level <= 6; ++level) {
    const std::string source = std::string(static_cast<std::size_t>(level), '#') + " T";
    const LayoutJob job = ae::editor_job(source, kFont, INFINITY);
    // The last byte is the "T". Sizes fall by 1.5 a level, from 26.5 at level 1 to 19 at level 6.
    EXPECT_FLOAT_EQ(format_at(job, source.size() - 1).font.size, 16.0f + 12.0f - 1.5f * level);
  }
  const FontId serif{16.0f, FontFamily::named(ef::kSerif)};
  const LayoutJob job = ae::editor_job("## T **b**", serif, INFINITY);
  // Byte 3 is the "T" and byte 7 the "b". A serif base gets the serif bold, not the sans one, and
  // bold inside a heading keeps that same face.
  EXPECT_EQ(format_at(job, 3).font.family, FontFamily::named(ef::kSerifBold));
  EXPECT_EQ(format_at(job, 7).font.family, FontFamily::named(ef::kSerifBold));
}

TEST(EditorJob, SizeSpans) {
  struct Case {
    std::string source;
    float size_of_x;
  };
  // A plus sign is accepted, so "+12" gives 12. The values 9, 40 and 300 are refused and leave the
  // base size of 16.
  for (const Case &c : {Case{"[x](qiv-size:20)", 20.0f}, Case{"[x](qiv-size:+12)", 12.0f},
                        Case{"[x](qiv-size:40)", 16.0f}, Case{"[x](qiv-size:9)", 16.0f},
                        Case{"[x](qiv-size:300)", 16.0f}}) {
    const LayoutJob job = ae::editor_job(c.source, kFont, INFINITY);
    const TextFormat f = format_at(job, 1);
    EXPECT_FLOAT_EQ(f.font.size, c.size_of_x) << c.source;
    // a size target is never drawn as a link, whatever its value
    EXPECT_EQ(f.color, ae::kTextColour) << c.source;
    EXPECT_TRUE(f.underline.is_empty()) << c.source;
  }
}

TEST(EditorJob, FencedCodeColouredByLanguage) {
  const std::string source = "```rust\nfn main() {}\n```\n\n```\nfn main() {}\n```\n";
  const LayoutJob job = ae::editor_job(source, kFont, INFINITY);
  // `find` lands in the fence marked rust and `rfind` in the one with no language, so the same
  // code is compared with and without colouring.
  const TextFormat keyword = format_at(job, source.find("fn"));
  EXPECT_EQ(keyword.color, (Color32{121, 64, 177, 255}));
  EXPECT_EQ(keyword.font.family, FontFamily::monospace());
  const TextFormat plain = format_at(job, source.rfind("fn"));
  EXPECT_EQ(plain.color, ae::kTextColour);
  EXPECT_EQ(plain.font.family, FontFamily::monospace());
  EXPECT_EQ(plain.background, ae::kCodeBackground);
}

// Neighbouring words with the same format must not each open a section.
TEST(EditorJob, RunsOfEqualFormatsShareOneSection) {
  const LayoutJob job = ae::editor_job("plain text only", kFont, INFINITY);
  ASSERT_EQ(job.sections.size(), 1u);
  EXPECT_EQ(job.sections[0].format, ae::base_format(kFont));
}

// The later calls each differ from an earlier one in a single input: the width, then the font
// size, then the text. A memo that left one of them out of its key would hand back a stale job.
TEST(EditorJob, MemoFollowsEveryInput) {
  const LayoutJob a = ae::editor_job("**a**", kFont, 100.0f);
  EXPECT_EQ(ae::editor_job("**a**", kFont, 100.0f), a);
  EXPECT_EQ(ae::editor_job("**a**", kFont, 200.0f).wrap_width, 200.0f);
  EXPECT_FLOAT_EQ(ae::editor_job("**a**", FontId{20.0f, FontFamily::proportional()}, 200.0f)
                      .sections[0]
                      .format.font.size,
                  20.0f);
  EXPECT_EQ(ae::editor_job("_a_", kFont, 200.0f).text, "_a_");
}

} // namespace
