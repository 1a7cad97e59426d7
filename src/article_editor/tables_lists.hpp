// Markdown editing help for the article editor, as pure operations on the draft's source:
// the pipe tables (where they are, their cells, growing one by a row or a column) and list
// continuation on Enter. Positions are source byte offsets, selections the toolkit's character
// ranges. Nothing here fails: a case that does not apply returns nothing and leaves the source.
#pragma once

#include "ui/toolkit/text_buffer.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace article_editor {

struct ByteSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteSpan &, const ByteSpan &) = default;
};

enum class TableGrowth : int { row_above = 0, row_below = 1, column_left = 2, column_right = 3 };

// Every table's byte range, in source order.
std::vector<ByteSpan> tables(std::string_view source);

// The cell ranges of the table in [start, end], row by row, the header first.
std::vector<std::vector<ByteSpan>> cell_ranges(std::string_view source, std::size_t start,
                                               std::size_t end);

// The cells of one table line, split at pipes that are neither escaped nor in a code span.
std::vector<std::string> table_cells(std::string_view line);

// Rewrites the table [start, end) with one more row or column and returns the caret in its
// first cell. Lines after the first keep the table's container prefix (quote markers or a list
// item's indentation).
ui::toolkit::CCursorRange grow_table(std::string &source, std::size_t start, std::size_t end,
                                     TableGrowth action);

// Enter inside a list item: starts the next item (next number, empty task box) or, on an empty
// item, ends the list. Returns the new caret, or nothing when the line is no list item.
std::optional<ui::toolkit::CCursorRange> continue_list(std::string &source,
                                                       const ui::toolkit::CCursorRange &selection);

} // namespace article_editor
