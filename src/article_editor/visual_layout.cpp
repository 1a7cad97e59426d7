// The visual text's room in the text field: media boxes on the document view's grid, table
// columns lined up by widened tabs, and the field's layout job.
#include "article_editor/tables_lists.hpp"
#include "article_editor/utf8_index.hpp"
#include "article_editor/visual_text.hpp"
#include "document_view/media_grid.hpp"
#include "ui/toolkit/fonts.hpp"

#include <algorithm>
#include <set>

namespace article_editor {

namespace {

using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::LayoutJob;
using ui::toolkit::TextFormat;
using ui::toolkit::Vec2;

// Used for an attachment that `sizes` does not name, so that its box still takes room in the grid.
constexpr std::pair<float, float> kUnknownSize{320.0f, 180.0f};

// Only spaces and tabs between two visual indices (exclusive).
bool blank_between(const detail::CharIndex &chars, std::string_view text, std::size_t a,
                   std::size_t b) {
  // Neighbouring placeholders (b == a + 1) give the loop no bytes and count as blank between. A
  // line feed is not blank here, so media on separate lines form separate groups.
  for (std::size_t byte = chars.to_byte(a + 1); byte < chars.to_byte(b); ++byte)
    if (text[byte] != ' ' && text[byte] != '\t') return false;
  return true;
}

// Appends characters [from, to) of the text, one section per run of equal formats.
void append_runs(LayoutJob &job, const VisualText &v, const detail::CharIndex &chars,
                 std::size_t from, std::size_t to) {
  std::size_t run = from;
  // Running to i == to flushes the last run; from == to appends nothing. `to` must not exceed the
  // number of formats.
  for (std::size_t i = from + 1; i <= to; ++i) {
    if (i < to && v.formats[i] == v.formats[run]) continue;
    const std::size_t a = chars.to_byte(run), b = chars.to_byte(i);
    job.append(std::string_view(v.text).substr(a, b - a), v.formats[run]);
    run = i;
  }
}

} // namespace

// Groups media with only blanks between them, asks the document view's grid for their rectangles
// and turns each placeholder into a transparent character that takes up its box. The object it is
// called on is used up. The box's width is held as the placeholder's own letter spacing until
// job() moves it to the next character.
VisualText VisualText::layout_media(
    std::span<const std::pair<std::size_t, std::pair<float, float>>> sizes, float width,
    float glyph) && {
  // The floor of 1 keeps the grid's width positive in a field narrower than 3.
  const float grid = std::max(width - 2.0f, 1.0f);
  const detail::CharIndex chars(text);
  const auto natural = [&](std::size_t attachment) {
    const auto found = std::ranges::find(sizes, attachment,
                                         &std::pair<std::size_t, std::pair<float, float>>::first);
    const auto size = found == sizes.end() ? kUnknownSize : found->second;
    return Vec2{size.first, size.second};
  };
  std::size_t first = 0;
  while (first < media.size()) {
    std::size_t last = first + 1;
    while (last < media.size() &&
           blank_between(chars, text, media[last - 1].visual_index, media[last].visual_index))
      ++last;
    std::vector<Vec2> group_sizes;
    std::vector<std::optional<float>> widths;
    for (std::size_t k = first; k < last; ++k) {
      group_sizes.push_back(natural(media[k].attachment));
      const auto w = media_widths.find(media[k].attachment);
      widths.push_back(w == media_widths.end() ? std::nullopt
                                               : std::optional<float>(float(w->second)));
    }
    const auto rects = document_view::media_grid_sized(group_sizes, widths, grid);
    for (std::size_t k = first; k < last; ++k) {
      const ui::toolkit::Rect r = rects[k - first];
      const std::size_t at = media[k].visual_index;
      if (at >= formats.size()) continue;
      TextFormat f;
      f.font = FontId{1.0f, FontFamily::monospace()};
      // Glyph and spacing together make the box's width: a 320 wide box with a 10 wide glyph needs
      // 310.
      f.extra_letter_spacing = r.width() - glyph;
      f.line_height = r.height() + 8.0f;
      f.color = ui::toolkit::kTransparent;
      formats[at] = f;
      media_boxes[at] = {r.width(), r.height()};
      // A lower grid row starts a new visual line: the blank before it breaks the line. The
      // blank is one byte, so the text keeps its length and its map.
      if (k > first && r.min.y > rects[k - first - 1].min.y && at > 0) {
        const std::size_t byte = chars.to_byte(at - 1);
        if (text[byte] == ' ' || text[byte] == '\t') text[byte] = '\n';
      }
    }
    first = last;
  }
  return std::move(*this);
}

// Maps each cell's source range to visual characters, measures it in its real formats and stores,
// for the tab after it, the gap that brings the next column into line. `source` must be the text
// this object was built from, or the mapped indices point at other characters.
VisualText VisualText::layout_tables(std::string_view source, ui::toolkit::Fonts &fonts) && {
  const detail::CharIndex src(source);
  const detail::CharIndex chars(text);
  const std::size_t count = chars.count();
  for (const ByteSpan &table : tables(source)) {
    const auto rows = cell_ranges(source, table.start, table.end);
    struct Cell {
      std::size_t from = 0, to = 0;
      float width = 0.0f;
    };
    std::vector<std::vector<Cell>> cells;
    std::size_t columns = 0;
    for (const auto &row : rows) {
      auto &out = cells.emplace_back();
      for (const ByteSpan &cell : row) {
        std::size_t a = std::min(visual_index(src.to_char(cell.start)), count);
        std::size_t b = std::min(visual_index(src.to_char(cell.end)), count);
        if (a > b) std::swap(a, b);
        out.push_back({a, b, 0.0f});
      }
      columns = std::max(columns, out.size());
    }
    std::vector<float> column_widths(columns, 32.0f);
    for (auto &row : cells)
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (row[c].to > row[c].from) {
          LayoutJob job;
          append_runs(job, *this, chars, row[c].from, row[c].to);
          row[c].width = fonts.layout_job(std::move(job))->rect.width();
        }
        column_widths[c] = std::max(column_widths[c], row[c].width);
      }
    for (const auto &row : cells)
      for (std::size_t c = 0; c + 1 < row.size(); ++c)
        for (std::size_t i = row[c].to; i < row[c + 1].from && i < count; ++i)
          if (text[chars.to_byte(i)] == '\t') {
            // The widest cell of a column gets a gap of 16 and the others make up the difference:
            // in a column of 80, a cell of 50 gets 80 - 50 + 16 = 46. Only the first tab after the
            // cell is widened.
            cell_gaps[i] = std::max(column_widths[c] - row[c].width + 16.0f, 8.0f);
            break;
          }
  }
  return std::move(*this);
}

// Works on a copy of the formats, so the same visual text can be laid out again at another width.
LayoutJob VisualText::job(float wrap_width) const {
  const detail::CharIndex chars(text);
  const std::size_t count = std::min(chars.count(), formats.size());
  std::vector<TextFormat> shown(formats.begin(), formats.begin() + long(count));
  const std::set<std::size_t> divider_set(dividers.begin(), dividers.end());
  // Characters that need a section of their own: letter spacing applies to each glyph of a
  // section, so a gap shared with neighbours would be repeated.
  std::vector<bool> alone(count, false);
  for (const std::size_t d : dividers)
    if (d < count) {
      shown[d].line_height = 24.0f;
      shown[d].color = ui::toolkit::kTransparent;
    }
  // Media that already have a line height from layout_media keep it; the others hold a line of 300
  // open.
  for (const MediaPlaceholder &m : media)
    if (m.visual_index < count && !divider_set.contains(m.visual_index) &&
        !shown[m.visual_index].line_height) {
      shown[m.visual_index].line_height = 300.0f;
      shown[m.visual_index].color = ui::toolkit::kTransparent;
    }
  // The room a box or a gap leaves after its character: the field's galley puts letter spacing
  // before each glyph, so the next character alone carries it.
  std::vector<float> leading(count + 1, 0.0f);
  // `leading` has one slot more than there are characters, so at + 1 is valid for the last one; a
  // gap in that slot is not applied.
  for (const auto &[at, gap] : cell_gaps)
    if (at < count) {
      alone[at] = true;
      leading[at + 1] = gap;
    }
  for (const auto &[at, box] : media_boxes)
    if (at < count) {
      alone[at] = true;
      leading[at + 1] = std::min(box.first, std::max(shown[at].extra_letter_spacing, 0.0f));
      // Cleared for all boxes before the loop below adds the gaps, so of two adjacent boxes the
      // second carries only the first one's spacing.
      shown[at].extra_letter_spacing = 0.0f;
    }
  for (std::size_t i = 0; i < count; ++i)
    if (leading[i] > 0.0f) {
      alone[i] = true;
      shown[i].extra_letter_spacing += leading[i];
    }
  LayoutJob job;
  job.text.reserve(text.size());
  job.wrap_width = wrap_width;
  std::size_t run = 0;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i < count && !alone[i] && !alone[run] && shown[i] == shown[run]) continue;
    const std::size_t a = chars.to_byte(run), b = chars.to_byte(i);
    job.append(std::string_view(text).substr(a, b - a), shown[run]);
    run = i;
  }
  // A text longer than its formats (never made so) keeps its tail in the last format.
  if (chars.to_byte(count) < text.size())
    job.append(std::string_view(text).substr(chars.to_byte(count)),
               count > 0 ? shown[count - 1] : TextFormat{});
  return job;
}

} // namespace article_editor
