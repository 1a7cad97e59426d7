/*
 * Checks the editing of tables and lists in Markdown source. `tables` finds byte spans, which
 * `cell_ranges` breaks into rows and cells and `grow_table` rewrites with a row or column added.
 * `continue_list` acts on a line break typed in a list item: it either edits the source and
 * returns the new caret, or returns nothing and leaves the source alone. Spans are in bytes but
 * carets are in characters.
 */
#include "article_editor/tables_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ae = article_editor;
using ui::toolkit::CCursor;
using ui::toolkit::CCursorRange;

namespace {

using Cells = std::vector<std::string>;

// Outer pipes are optional, and a line with no content still gives one empty cell. An escaped pipe
// stays in its cell with its backslash, while after two backslashes the pipe is plain and splits.
// A code span closes at a tick run of equal length, so a single tick does not close two.
TEST(TableCells, SplitsAtPlainPipesOnly) {
  struct Case {
    std::string line;
    Cells cells;
  };
  // No-break and ideographic spaces are trimmed like ordinary ones. The literal before "b" is
  // broken in two because "b" would otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"| a | b |", {"a", "b"}},
      {"a | b", {"a", "b"}},
      {"  | a |  b  |  \r\n", {"a", "b"}},
      {"| a \\| b |", {"a \\| b"}},
      {"| `x | y` | b |", {"`x | y`", "b"}},
      {"| ``a ` | b`` | c |", {"``a ` | b``", "c"}},
      {"| a \\\\| b |", {"a \\\\", "b"}},
      // A backtick run no later run of its length closes is literal: its pipes still split.
      {"| `a | b |", {"`a", "b"}},
      {"| ``a` | b |", {"``a`", "b"}},
      {"| `a | ``b | c`` | d |", {"`a", "``b | c``", "d"}},
      {"||", {""}},
      {"| a | |", {"a", ""}},
      {"", {""}},
      {"|a|b|c|", {"a", "b", "c"}},
      {"\xC2\xA0| a\xC2\xA0| \xE3\x80\x80" "b |\xC2\xA0", {"a", "b"}},
      {"| \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB | e\xCC\x81 |",
       {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "e\xCC\x81"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ae::table_cells(c.line), c.cells) << c.line;
}

// The tight delimiter row with one centred column lets the growth tests show that spacing is
// normalised while alignment is kept.
const std::string kTable = "| a | b |\n|---|:-:|\n| 1 | 2 |\n";

TEST(Tables, FindsTablesAndTheirCells) {
  const std::string source = "intro\n\n" + kTable + "\ntext\n\n| x |\n|---|\n";
  const std::vector<ae::ByteSpan> found = ae::tables(source);
  ASSERT_EQ(found.size(), 2u);
  // The span takes in the table's last line feed but not the blank line after it.
  EXPECT_EQ(source.substr(found[0].start, found[0].end - found[0].start), kTable);
  const auto rows = ae::cell_ranges(source, found[0].start, found[0].end);
  ASSERT_EQ(rows.size(), 2u); // the header and one body row; the delimiter has no cells
  ASSERT_EQ(rows[0].size(), 2u);
  ASSERT_EQ(rows[1].size(), 2u);
  // A search and not an equality, so the range may include the spaces around the cell's text.
  EXPECT_NE(source.substr(rows[1][1].start, rows[1][1].end - rows[1][1].start).find('2'),
            std::string::npos);
  // A header and its delimiter are a table without body rows; a line with a pipe but no delimiter
  // is none.
  EXPECT_EQ(ae::cell_ranges(source, found[1].start, found[1].end).size(), 1u);
  EXPECT_TRUE(ae::tables("no | table here").empty());
}

// `source` and `expected` hold the table alone; the loop puts the same paragraph before both.
struct GrowCase {
  const char *name;
  std::string source;
  ae::TableGrowth action;
  std::string expected;
};

TEST(GrowTable, RowsAndColumns) {
  // A new column brings its own "---", and the old alignments move with their columns. With a row
  // above, the empty row becomes the header and the old header the first body row, as the
  // delimiter must stay second. The header sets the width: "| 1 |" is filled up to two cells, and
  // the third cell of "| 1 | 2 | 3 |" is dropped.
  const std::vector<GrowCase> cases = {
      {"column right", kTable, ae::TableGrowth::column_right,
       "| a | b |  |\n| --- | :-: | --- |\n| 1 | 2 |  |\n"},
      {"column left", kTable, ae::TableGrowth::column_left,
       "|  | a | b |\n| --- | --- | :-: |\n|  | 1 | 2 |\n"},
      {"row above", kTable, ae::TableGrowth::row_above,
       "|  |  |\n| --- | :-: |\n| a | b |\n| 1 | 2 |\n"},
      {"row below", kTable, ae::TableGrowth::row_below,
       "| a | b |\n| --- | :-: |\n| 1 | 2 |\n|  |  |\n"},
      {"short and long rows", "| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |\n",
       ae::TableGrowth::row_below, "| a | b |\n| --- | --- |\n| 1 |  |\n| 1 | 2 |\n|  |  |\n"},
      {"one cell", "| a |\n|---|", ae::TableGrowth::column_right, "| a |  |\n| --- | --- |\n"},
      {"crlf", "| a |\r\n|---|\r\n", ae::TableGrowth::row_below, "| a |\n| --- |\n|  |\n"},
      // A lone carriage return ends a line, as the Markdown reader reads it.
      {"cr", "| a | b |\r|---|---|\r| 1 | 2 |\r", ae::TableGrowth::column_right,
       "| a | b |  |\n| --- | --- | --- |\n| 1 | 2 |  |\n"},
      {"mixed line ends", "| a |\r\n|---|\r| 1 |\n", ae::TableGrowth::row_below,
       "| a |\n| --- |\n| 1 |\n|  |\n"},
  };
  for (const GrowCase &c : cases) {
    std::string source = "x\n\n" + c.source;
    const CCursorRange at = ae::grow_table(source, 3, source.size(), c.action);
    EXPECT_EQ(source, "x\n\n" + c.expected) << c.name;
    // The table starts at 3, after "x" and two line feeds, and its first cell two characters
    // later, behind "| ". The caret goes there whichever side has grown.
    EXPECT_EQ(at, CCursorRange::one(CCursor{5, false})) << c.name;
  }
}

TEST(GrowTable, KeepsTheContainerPrefixOfEachLine) {
  for (const std::string &prefix : {std::string("> "), std::string("- "), std::string("> > ")})
    for (const std::string &eol : {std::string("\n"), std::string("\r\n"), std::string("\r")}) {
      // A quote repeats its marker on each line, but a list item goes on by indentation, so "- "
      // is followed by two spaces.
      const std::string cont = prefix == "- " ? "  " : prefix;
      std::string source =
          prefix + "| a | b |" + eol + cont + "|---|---|" + eol + cont + "| 1 | 2 |" + eol;
      const std::vector<ae::ByteSpan> found = ae::tables(source);
      ASSERT_EQ(found.size(), 1u) << prefix;
      ae::grow_table(source, found[0].start, found[0].end, ae::TableGrowth::row_below);
      // Whatever ended the lines before, the rewritten table uses line feeds.
      EXPECT_EQ(source, prefix + "| a | b |\n" + cont + "| --- | --- |\n" + cont + "| 1 | 2 |\n" +
                            cont + "|  |  |\n")
          << prefix << " line ends "
          << (eol == "\n"   ? "lf"
              : eol == "\r" ? "cr"
                            : "crlf");
      // The result must still read as one table; a row that lost its prefix could fall out of the
      // quote or item.
      EXPECT_EQ(ae::tables(source).size(), 1u) << prefix;
    }
}

struct ListCase {
  const char *name;
  std::string source;
  // `from` and `to` count characters, as `caret` does: the Cyrillic case has three characters in
  // four bytes.
  std::size_t from;
  std::size_t to;
  std::optional<std::string> expected; // none: the line is no list item here
  std::size_t caret = 0;
};

// The new item repeats indentation, quote prefix and marker. A number goes up by one and loses
// leading zeros, "007)" giving "8)", and a ticked task is followed by an unticked one. Text behind
// the caret moves to the new item, and selected text is dropped. In an empty item the marker is
// removed instead, which ends the list. The largest 64-bit number has no successor, so that line
// is not continued.
TEST(ContinueList, EnterInsideItems) {
  const std::vector<ListCase> cases = {
      {"bullet", "- w", 3, 3, "- w\n- ", 6},
      {"plus and star", "+ w\n* v", 7, 7, "+ w\n* v\n* ", 10},
      {"numbered indented", "  3. x", 6, 6, "  3. x\n  4. ", 12},
      {"nine to ten", "9. x", 4, 4, "9. x\n10. ", 9},
      {"parenthesis", "007) x", 6, 6, "007) x\n8) ", 10},
      {"task in a quote", "> - [x] t", 9, 9, "> - [x] t\n> - [ ] ", 18},
      {"tab kept", "-\tw", 3, 3, "-\tw\n-\t", 6},
      {"middle of an item", "- ab", 3, 3, "- a\n- b", 6},
      {"selection replaced", "- abc", 3, 5, "- a\n- ", 6},
      {"empty bullet ends the list", "- a\n- ", 6, 6, "- a\n", 4},
      {"empty indented bullet", "  - ", 4, 4, "  ", 2},
      {"empty item cannot interrupt a paragraph", "- a\n  - ", 8, 8, std::nullopt},
      {"empty task", "- [ ] ", 6, 6, "", 0},
      {"caret in the marker", "- w", 1, 1, std::nullopt},
      {"caret before the marker", "- w", 0, 0, std::nullopt},
      {"hyphen then text", "-w", 2, 2, std::nullopt},
      {"number then digit", "1.5 x", 5, 5, std::nullopt},
      {"plain text", "hello", 5, 5, std::nullopt},
      {"number too large", "18446744073709551615. x", 23, 23, std::nullopt},
      {"cyrillic", "- \xD0\xB6", 3, 3, "- \xD0\xB6\n- ", 6},
  };
  for (const ListCase &c : cases) {
    std::string source = c.source;
    const auto result =
        ae::continue_list(source, CCursorRange::two(CCursor{c.from, false}, CCursor{c.to, false}));
    // A refusal must also leave the source unchanged, not just return nothing.
    if (!c.expected) {
      EXPECT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(source, c.source) << c.name;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(source, *c.expected) << c.name;
    EXPECT_EQ(*result, CCursorRange::one(CCursor{c.caret, false})) << c.name;
  }
}

} // namespace
