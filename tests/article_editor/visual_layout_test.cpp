// The visual text's room in the text field: media on the document view's grid, table columns
// lined up by their tabs, and the layout job the field lays out (with the real text engine).
#include "article_editor/visual_text.hpp"

#include "ui/toolkit/fonts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ae = article_editor;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;

namespace visual_layout_test {
namespace {

const FontId kFont{14.0f, FontFamily::proportional()};
using Sizes = std::vector<std::pair<std::size_t, std::pair<float, float>>>;

ae::VisualText visual(const std::string &source) { return ae::VisualText::named(source, kFont, {}); }

std::size_t count_of(const std::string &text, char c) {
  return static_cast<std::size_t>(std::ranges::count(text, c));
}

TEST(VisualLayout, MediaSeparatedByABlankShareAGridAndAFullRowBreaksTheLine) {
  // Two 320-wide media fit no 500-wide grid side by side: the second goes to the next grid row,
  // and the blank before it becomes a line feed (same source range).
  const std::string grouped = "![a](attachment-index:1) ![b](attachment-index:2)";
  const ae::VisualText before = visual(grouped);
  ASSERT_EQ(before.media.size(), 2u);
  const ae::VisualText laid =
      visual(grouped).layout_media(Sizes{{0, {640, 360}}, {1, {640, 360}}}, 500.0f, 0.6f);
  EXPECT_EQ(count_of(laid.text, '\n'), count_of(before.text, '\n') + 1);
  EXPECT_EQ(laid.source_ranges, before.source_ranges);
  ASSERT_EQ(laid.media_boxes.size(), 2u);
  for (const auto &m : laid.media) {
    const auto &f = laid.formats[m.visual_index];
    EXPECT_EQ(f.font, (FontId{1.0f, FontFamily::monospace()}));
    EXPECT_FLOAT_EQ(f.extra_letter_spacing, 320.0f - 0.6f);
    EXPECT_EQ(f.line_height, 180.0f + 8.0f);
    EXPECT_EQ(f.color, ui::toolkit::kTransparent);
  }
  // Wide enough for both: one grid row, no line break.
  const ae::VisualText wide =
      visual(grouped).layout_media(Sizes{{0, {640, 360}}, {1, {640, 360}}}, 1000.0f, 0.6f);
  EXPECT_EQ(count_of(wide.text, '\n'), count_of(before.text, '\n'));

  // With text between them each medium is its own group, each at the grid's start.
  const std::string apart = "![a](attachment-index:1) and ![b](attachment-index:2)";
  const ae::VisualText separate =
      visual(apart).layout_media(Sizes{{0, {640, 360}}, {1, {640, 360}}}, 500.0f, 0.6f);
  EXPECT_EQ(count_of(separate.text, '\n'), count_of(visual(apart).text, '\n'));
}

TEST(VisualLayout, AMediumOfUnknownSizeIsLaidOutAs320By180BeforeTheGridScalesIt) {
  const ae::VisualText laid =
      visual("![x](attachment-index:3)").layout_media(Sizes{{0, {10, 10}}}, 1000.0f, 0.6f);
  ASSERT_EQ(laid.media.size(), 1u);
  EXPECT_EQ(laid.media_boxes.at(laid.media[0].visual_index), (std::pair{320.0f, 180.0f}));
  // A narrow editor scales the same shape down to the grid (width minus 2).
  const ae::VisualText narrow =
      visual("![x](attachment-index:3)").layout_media(Sizes{}, 162.0f, 0.6f);
  EXPECT_EQ(narrow.media_boxes.at(narrow.media[0].visual_index), (std::pair{160.0f, 90.0f}));
}

TEST(VisualLayout, TableCellsGetOneGapPerCellButTheLastAndNeverBelowEight) {
  ui::toolkit::Fonts fonts;
  const std::string source = "| a | bbbbbbbbbbbb | c |\n| --- | --- | --- |\n| aaaaaaaaaaaa | b | c |\n";
  const ae::VisualText laid = visual(source).layout_tables(source, fonts);
  EXPECT_EQ(laid.cell_gaps.size(), 4u); // two rows of three cells
  float smallest = 1e9f;
  for (const auto &[at, gap] : laid.cell_gaps) {
    EXPECT_EQ(laid.text[at], '\t') << at; // ASCII text: character and byte indices agree
    smallest = std::min(smallest, gap);
  }
  // The widest cell of a column is as wide as the column: its gap is 16.
  EXPECT_FLOAT_EQ(smallest, 16.0f);
  for (const auto &[at, gap] : laid.cell_gaps)
    EXPECT_GE(gap, 8.0f);
}

TEST(VisualLayout, ThePlaceholderReservesItsLineAndABoxWidthMovesToTheNextCharacter) {
  const std::string source = "![a](attachment-index:1)x";
  const ae::VisualText plain = visual(source);
  ASSERT_EQ(plain.media.size(), 1u);
  const std::size_t at = plain.media[0].visual_index;
  // Without the media layout the placeholder still takes a 300-high line, unseen.
  const ui::toolkit::LayoutJob job = plain.job(400.0f);
  bool found = false;
  for (const auto &section : job.sections)
    if (job.text.substr(section.byte_begin, section.byte_end - section.byte_begin) ==
        ae::kPlaceholder) {
      found = true;
      EXPECT_EQ(section.format.line_height, 300.0f);
      EXPECT_EQ(section.format.color, ui::toolkit::kTransparent);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(job.wrap_width, 400.0f);

  // Laid out, the box's width is carried by the "x" after it, and the field's galley puts the
  // "x" one box width after the placeholder's start.
  ui::toolkit::Fonts fonts;
  const float glyph =
      fonts.layout(std::string(ae::kPlaceholder), FontId{1.0f, FontFamily::monospace()},
                   ui::toolkit::kBlack)
          ->rect.width();
  const ae::VisualText laid = visual(source).layout_media(Sizes{{0, {320, 180}}}, 600.0f, glyph);
  const auto galley = fonts.layout_job(laid.job(600.0f));
  const auto p = galley->point_from_cursor(at);
  const auto x = galley->point_from_cursor(at + 1);
  EXPECT_NEAR(x.min.x - p.min.x, 320.0f, 0.5f);
  EXPECT_GE(galley->rows.front().rect.height(), 188.0f);
}

} // namespace
} // namespace visual_layout_test
