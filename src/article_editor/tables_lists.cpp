/*
 * Finds tables and their cells in Markdown source, and performs two edits on it: growing a table
 * by a row or column, and continuing a list on a new line. Parsing and replacing work in bytes
 * while selections count characters, so char_index and byte_offset convert between them.
 * grow_table takes the table apart with table_cells and writes it anew; continue_list inserts text
 * or strips an empty item, and leaves the source alone when it returns none. Byte spans describe
 * the source as it was parsed, so they must be fetched again after an edit.
 */
#include "article_editor/tables_lists.hpp"

#include "article_editor/utf8_index.hpp"
#include "client_core/markdown.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace article_editor {

namespace md = client_core::markdown;
using ui::toolkit::CCursor;
using ui::toolkit::CCursorRange;

namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f";

std::string_view trim(std::string_view s) {
  const auto a = s.find_first_not_of(kBlanks);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kBlanks) - a + 1);
}

md::Options tables_option() {
  md::Options o;
  o.tables = true;
  return o;
}

// Counts the characters that start before the byte; a byte past the end gives the length of the
// whole text.
std::size_t char_index(std::string_view text, std::size_t byte) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i)
    n += detail::starts_char(static_cast<unsigned char>(text[i]));
  return n;
}

// The inverse of char_index. A count at or past the number of characters gives text.size(), which
// is how a stale selection is clamped.
std::size_t byte_offset(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size(); ++i) {
    if (detail::starts_char(static_cast<unsigned char>(text[i])) && n++ == chars) return i;
  }
  return text.size();
}

CCursorRange caret(std::size_t index) { return CCursorRange::one(CCursor{index, false}); }

} // namespace

std::vector<ByteSpan> tables(std::string_view source) {
  std::vector<ByteSpan> out;
  for (const md::Event &e : md::parse(source, tables_option()))
    if (e.tag == md::Tag::table && e.kind == md::EventKind::start)
      out.push_back({e.range.start, e.range.end});
  return out;
}

// Keeps only rows and cells lying wholly within start and end, so a span from tables() selects
// that one table. The rows come from head and row events, so an index here is not a line number in
// the source.
std::vector<std::vector<ByteSpan>> cell_ranges(std::string_view source, std::size_t start,
                                               std::size_t end) {
  std::vector<std::vector<ByteSpan>> rows;
  for (const md::Event &e : md::parse(source, tables_option())) {
    if (e.kind != md::EventKind::start || e.range.start < start || e.range.end > end) continue;
    // A head or row event opens a new row and the cell events after it fill that row, so this
    // relies on the parser's order.
    if (e.tag == md::Tag::table_head || e.tag == md::Tag::table_row)
      rows.emplace_back();
    else if (e.tag == md::Tag::table_cell && !rows.empty())
      rows.back().push_back({e.range.start, e.range.end});
  }
  return rows;
}

// Splits one line at the pipes that separate cells. Escapes and backticks stay in the cells as
// typed, so grow_table can write them back unchanged. Outer pipes are optional: "| a | b |" and "a
// | b" both give "a" and "b".
std::vector<std::string> table_cells(std::string_view line) {
  // Unicode white space: a no-break space typed around a cell trims like a blank.
  using common::utf8::trim;
  const std::string_view t = trim(line);
  // The backtick runs, with escapes skipped as the cell split below skips them. A run opens a
  // code span only when a later run of the same length closes it; otherwise it is literal and
  // a pipe after it still splits, as the Markdown reader has it.
  struct Run {
    std::size_t at, length, closer;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] == '\\') {
      // After a trailing backslash this steps past the end, which the loop condition allows for.
      i += 2;
    } else if (t[i] == '`') {
      std::size_t run = 0;
      while (i + run < t.size() && t[i + run] == '`')
        ++run;
      runs.push_back({i, run, 0});
      i += run;
    } else {
      ++i;
    }
  }
  std::unordered_map<std::size_t, std::size_t> next_of_length; // run length -> next run index
  // Going backwards, the map holds the nearest later run of each length, so every closer is found
  // in one pass. runs.size() stands for no closer.
  for (std::size_t k = runs.size(); k-- > 0;) {
    const auto found = next_of_length.find(runs[k].length);
    runs[k].closer = found == next_of_length.end() ? runs.size() : found->second;
    next_of_length[runs[k].length] = k;
  }
  std::vector<std::string> cells;
  std::size_t piece = 0;
  std::size_t next_run = 0;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '`') {
      // next_run stays in step with i because both passes skip escapes and runs alike. In
      // "`a|b`|c" the first run closes at the second, so i jumps to 5 and only the last pipe
      // splits. In "`a|b" nothing closes the run, and the pipe gives "`a" and "b".
      const Run &run = runs[next_run];
      if (run.closer < runs.size()) { // a code span: its pipes are text
        i = runs[run.closer].at + runs[run.closer].length;
        next_run = run.closer + 1;
      } else {
        i += run.length;
        ++next_run;
      }
      continue;
    }
    if (c == '|') {
      cells.emplace_back(trim(t.substr(piece, i - piece)));
      piece = i + 1;
    }
    ++i;
  }
  cells.emplace_back(trim(t.substr(std::min(piece, t.size()))));
  if (!t.empty()) {
    // An outer pipe leaves an empty piece on its side. At the end the piece must be empty too,
    // since a line ending in an escaped pipe also ends in "|" but its last cell is real.
    if (t.front() == '|') cells.erase(cells.begin());
    if (t.back() == '|' && !cells.empty() && cells.back().empty()) cells.pop_back();
  }
  return cells;
}

// Rewrites the whole table in one spacing and returns a caret just inside its first cell. start
// and end are bytes, and are clamped to the source first.
CCursorRange grow_table(std::string &source, std::size_t start, std::size_t end,
                        TableGrowth action) {
  end = std::min(end, source.size());
  start = std::min(start, end);
  const std::string_view table = std::string_view(source).substr(start, end - start);
  std::vector<std::vector<std::string>> rows;
  std::string continuation; // the container prefix of the lines after the first
  std::size_t at = 0;
  while (at < table.size()) {
    // A line ends at "\n", "\r\n" or a lone "\r", as the Markdown reader splits them.
    const std::size_t eol = std::min(table.find_first_of("\r\n", at), table.size());
    std::string_view line = table.substr(at, eol - at);
    if (!rows.empty()) {
      // A table in a quote or a list item carries the container's markers on every line.
      const std::size_t p = line.find_first_not_of(" \t>");
      const std::string_view prefix = line.substr(0, std::min(p, line.size()));
      // The second line's prefix serves for all later lines, so in a quote each of them gets "> "
      // back. The first line is not stripped, and nothing is written before it.
      if (rows.size() == 1) continuation = std::string(prefix);
      line.remove_prefix(prefix.size());
    }
    rows.push_back(table_cells(line));
    at = eol;
    if (at < table.size()) at += table.substr(at, 2) == "\r\n" ? 2 : 1;
  }
  // Row 0 is the header and row 1 the delimiter; the code below indexes both, so a shorter table
  // is filled up first.
  while (rows.size() < 2)
    rows.emplace_back();
  // The header sets the width. Shorter rows are padded, the delimiter with "---", and cells beyond
  // the header's count are dropped.
  const std::size_t columns = rows[0].size();
  for (std::size_t r = 1; r < rows.size(); ++r)
    rows[r].resize(columns, r == 1 ? "---" : "");
  switch (action) {
  case TableGrowth::row_above: {
    // Nothing can stand above a Markdown header, so the old header becomes the first body row
    // under a new empty one. Header H with body B turns into empty, delimiter, H, B.
    std::vector<std::string> header = std::move(rows[0]);
    rows[0].assign(columns, "");
    rows.insert(rows.begin() + 2, std::move(header));
    break;
  }
  case TableGrowth::row_below:
    rows.emplace_back(columns, "");
    break;
  case TableGrowth::column_left:
  case TableGrowth::column_right:
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // The delimiter row needs dashes in the new column, or its cell count would no longer match
      // the header's and the text would stop being a table.
      std::string cell = r == 1 ? "---" : "";
      if (action == TableGrowth::column_left)
        rows[r].insert(rows[r].begin(), std::move(cell));
      else
        rows[r].push_back(std::move(cell));
    }
    break;
  }
  std::string written;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) written += continuation;
    written += "| ";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) written += " | ";
      written += rows[r][c];
    }
    written += " |\n";
  }
  source.replace(start, end - start, written);
  // The text before start is unchanged, so its character count still holds after the replacement;
  // the 2 steps over "| ".
  return caret(char_index(source, start) + 2);
}

// Returns none, with the source untouched, when the caret's line has no item to continue.
// Otherwise it puts the next marker on a new line in place of the selection, or, for an item
// without content, removes the marker and so ends the list.
std::optional<CCursorRange> continue_list(std::string &source, const CCursorRange &selection) {
  const std::size_t lo = std::min(selection.primary.index, selection.secondary.index);
  const std::size_t hi = std::max(selection.primary.index, selection.secondary.index);
  const std::size_t q = byte_offset(source, lo);
  const std::size_t r = byte_offset(source, hi);
  // Searching from q - 1 ignores a line break right at the caret, so a caret at a line's end
  // belongs to that line.
  const std::size_t line_start = q == 0 ? 0 : source.rfind('\n', q - 1) + 1; // npos + 1 == 0
  const std::size_t lf = source.find('\n', q);
  const std::size_t line_end = lf == std::string::npos ? source.size() : lf;

  md::Options options;
  options.task_lists = true;
  std::optional<std::size_t> item;
  // The last match wins, so with nested items starting on one line the one nearest before the
  // caret is taken.
  for (const md::Event &e : md::parse(source, options))
    if (e.tag == md::Tag::item && e.kind == md::EventKind::start && e.range.start >= line_start &&
        e.range.start <= q)
      item = e.range.start;
  if (!item) return std::nullopt;

  const std::string_view line(source.data() + line_start, line_end - line_start);
  std::size_t m = *item - line_start;
  while (m < line.size() && (line[m] == ' ' || line[m] == '\t'))
    ++m;
  if (m >= line.size() || trim(line.substr(m)).empty()) return std::nullopt;

  std::string marker;
  std::size_t after = m; // just past the marker, within the line
  std::size_t digits = m;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
    ++digits;
  if (digits > m && digits < line.size() && (line[digits] == '.' || line[digits] == ')')) {
    std::uint64_t number = 0;
    const auto [p, ec] = std::from_chars(line.data() + m, line.data() + digits, number);
    // The largest 64-bit number is turned down because adding one would wrap to zero. "9."
    // continues as "10.", and "3)" keeps its bracket as "4)".
    if (ec != std::errc{} || p != line.data() + digits ||
        number == std::numeric_limits<std::uint64_t>::max())
      return std::nullopt;
    marker = std::to_string(number + 1) + line[digits];
    after = digits + 1;
  } else if (line[m] == '-' || line[m] == '+' || line[m] == '*') {
    marker = std::string(1, line[m]);
    after = m + 1;
  } else {
    return std::nullopt;
  }
  if (after >= line.size()) return std::nullopt;
  std::size_t spacing_end = after;
  while (spacing_end < line.size() && (line[spacing_end] == ' ' || line[spacing_end] == '\t'))
    ++spacing_end;
  // A marker needs a blank after it, and a caret before the content, within the marker or its
  // spacing, does not continue the list.
  if (spacing_end == after || q < line_start + spacing_end) return std::nullopt;
  const std::string_view box = line.substr(spacing_end, 4);
  const bool task = box == "[ ] " || box == "[x] " || box == "[X] ";
  // For "- [x] done", spacing_end is 2 and the box takes 4 more, so the content starts at 6. The
  // line inserted is "- [ ] ", since a new task starts unticked.
  const std::size_t prefix_end = spacing_end + (task ? 4 : 0);
  const bool empty = trim(line.substr(std::min(prefix_end, line.size()))).empty();
  const std::string lead(line.substr(0, m));

  // Only a plain caret ends the list; with a selection, an empty item is continued like the
  // others. lead stays, so indentation or a quote's "> " is kept.
  if (empty && lo == hi) {
    source.replace(line_start, line_end - line_start, lead);
    return caret(char_index(source, line_start + lead.size()));
  }
  std::string inserted =
      "\n" + lead + marker + std::string(line.substr(after, spacing_end - after));
  if (task) inserted += "[ ] ";
  source.replace(q, r - q, inserted);
  // Counted in characters, since lead may hold more than ASCII. The caret lands right after the
  // new marker, before any text that followed the selection.
  return caret(lo + char_index(inserted, inserted.size()));
}

} // namespace article_editor
