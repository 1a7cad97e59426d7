/*
 * Builds a tree of blocks from the source line by line, then walks it and sends events to a sink.
 * BlockParser::run cuts out the lines; incorporate_line follows the open blocks down from the
 * document, opens the blocks a line starts and adds the rest to the deepest one, tip_. finalize
 * closes blocks from tip_ upward and moves a paragraph's leading link definitions into refs_.
 * Inline content waits for emit, after the last block has closed, because a link may use a
 * definition further down. Blocks, leaves, lines and runs sit in shared lists and name each other
 * by index, with -1 for none.
 */
#include "client_core/markdown.hpp"

#include <cstring>
#include <memory>
#include <span>

#include "client_core/markdown_inlines.hpp"

namespace client_core::markdown {
namespace {

using namespace detail;

// Tag names that open an HTML block of the sixth kind.
constexpr std::string_view kBlockTags[] = {
    "address",  "article",  "aside",    "base",       "basefont", "blockquote", "body",   "caption",
    "center",   "col",      "colgroup", "dd",         "details",  "dialog",     "dir",    "div",
    "dl",       "dt",       "fieldset", "figcaption", "figure",   "footer",     "form",   "frame",
    "frameset", "h1",       "h2",       "h3",         "h4",       "h5",         "h6",     "head",
    "header",   "hr",       "html",     "iframe",     "legend",   "li",         "link",   "main",
    "menu",     "menuitem", "nav",      "noframes",   "ol",       "optgroup",   "option", "p",
    "param",    "search",   "section",  "summary",    "table",    "tbody",      "td",     "tfoot",
    "th",       "thead",    "title",    "tr",         "track",    "ul"};

// ---------------------------------------------------------------------------------------------
// Blocks

enum class BlockType : std::uint8_t {
  document,
  block_quote,
  list,
  item,
  paragraph,
  heading,
  code_block,
  html_block,
  thematic_break,
  table,
  // Unlinked from its siblings but still in the list, because ids are indices and the later blocks
  // must keep theirs.
  removed,
  run // lists and items, or block quotes, nested on one line: see RunData
};

// Lines are many (one per three bytes in "|x" rows), so offsets are 32 bits: parse takes sources
// below 4 GiB.
struct Segment {
  std::uint32_t start = 0; // content
  std::uint32_t end = 0;
  // Equals `end` on a last line that has no line ending.
  std::uint32_t eol_end = 0; // end of the line ending
  // Columns left over from a tab that a container's indentation used only in part; push_lines
  // writes them out as spaces.
  std::uint32_t virtual_spaces = 0;
};
static_assert(sizeof(Segment) == 16);

// A list marker: at most nine digits, an indent under four columns, a width under fifteen.
struct ListData {
  // The comparison below covers the fields together, the number too, so "1. 1. a" can become a run
  // while "1. 2. a" cannot. Whether an item joins an existing list is a looser test, made in
  // start_list_item on `ordered` and `marker`.
  bool ordered = false;
  char marker = 0; // bullet character or ordered delimiter
  std::uint8_t marker_offset = 0;
  // Marker width plus the columns after it that belong to the item. marker_offset + padding is the
  // indentation a later line needs to stay in the item: 4 for "10. a".
  std::uint8_t padding = 0;
  std::uint32_t number = 0;
  bool operator==(const ListData &) const = default;
};

// A leaf's lines: a stretch of one list that all leaves share, so a parse allocates for its lines
// a few times instead of once or twice per paragraph. Only the newest leaf takes lines (a leaf is
// closed before the next one opens), so its stretch ends the list and grows in place; a stretch
// that does not is moved to the end first.
class LineList {
public:
  // The null default lets a Leaf be built on its own; add_child gives it the parser's list before
  // any line is added.
  explicit LineList(std::vector<Segment> *all = nullptr) : all_(all) {}

  // A new leaf has first_ = 0 and count_ = 0, so with five lines already in the list the test
  // fails, first_ becomes 5 and nothing is copied. Lines are copied only when a non-empty stretch
  // no longer ends the list.
  void push_back(const Segment &segment) {
    if (first_ + count_ != all_->size()) {
      const std::size_t from = first_;
      first_ = all_->size();
      for (std::size_t k = 0; k < count_; ++k)
        all_->push_back((*all_)[from + k]);
    }
    all_->push_back(segment);
    ++count_;
  }
  // The end of the stretch does not move, so it can still grow in place after a drop at the front.
  void drop_front(std::size_t n) {
    n = std::min(n, count_);
    first_ += n;
    count_ -= n;
  }
  // The cut lines stay in the shared list, outside this stretch.
  void truncate(std::size_t n) { count_ = std::min(n, count_); }

  // The span points into the shared vector, so a line added to any leaf can invalidate it. The
  // empty case is answered first, without touching all_, which may be null.
  std::span<const Segment> view() const {
    return count_ == 0 ? std::span<const Segment>() : std::span(all_->data() + first_, count_);
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Segment &operator[](std::size_t k) const { return (*all_)[first_ + k]; }
  const Segment &front() const { return (*this)[0]; }
  const Segment &back() const { return (*this)[count_ - 1]; }

private:
  std::vector<Segment> *all_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

// What only leaf blocks hold (paragraphs, headings, code, HTML, tables). Paragraphs are the
// most, so what only code blocks and tables need lives apart.
struct Leaf {
  LineList lines;
  int extra = -1; // a code block's CodeData, a table's alignments
  // The kind from html_block_start, 1 to 7, which decides how the block ends; 0 in other leaves.
  std::uint8_t html_type = 0;
};

struct CodeData {
  bool fenced = false;
  char fence_char = 0;
  // fence_offset is the indentation of the opening fence in columns; content lines lose up to that
  // much white space.
  std::size_t fence_length = 0, fence_offset = 0;
  std::string info;
  std::size_t last_nonblank_line = 0; // indented code: index into lines + 1
};

// Blocks are many (one per list marker in "- - - a"), so they stay small: children are a list
// through their siblings, and leaf data lives apart.
struct Block {
  BlockType type = BlockType::document;
  bool open = true;
  bool tight = true;
  std::uint8_t level = 0;
  ListData list;
  // Stays as it was when the block is unlinked; remove_child clears just the sibling links.
  int parent = -1;
  int first_child = -1, last_child = -1;
  int previous = -1, next = -1; // siblings
  // For a run this is an index into runs_ instead, so leaf_of must not be used on a run, nor
  // run_of on another block.
  int leaf = -1;                // index of its leaf data
  std::size_t start = 0, end = 0;
  // Counted from 0. gap_after finds blank lines between siblings from these, so end_line must not
  // take in trailing blank lines.
  std::size_t start_line = 0, end_line = 0;
};
static_assert(sizeof(Block) <= 72);

// A line of nested markers ("1. 1. 1. ..." or "> > > ...") opens a list and an item, or a
// block quote, per marker. When such steps repeat with the same marker at a fixed distance, one
// `run` block stands for all of them: step j starts at the block's start plus j times the
// stride, and every list and item shares the list data. Its tree links are those of the first
// member (parent, siblings) and of the last (children). Members open and close from the last
// one up; each closed member ends where the content below it ends, so all closed members share
// one end. A member that would differ from the others (a second child, a continuation that
// stops above the last step) is first split off as an explicit block.
struct RunData {
  // Members are counted from the outermost. In a list run member 2j is the list of step j and
  // member 2j + 1 its item; in a quote run member j is step j.
  bool quotes = false; // a step is one block quote, else a list and its item
  std::size_t steps = 0;
  std::size_t open = 0; // members still open, from the first: all of them at first
  std::size_t stride = 0;
  // The quotes of a run move this on as later lines continue them; see touch.
  std::size_t own_end = 0, own_end_line = 0;     // every member's own end: the line of the run
  std::size_t below_end = 0, below_end_line = 0; // the end of what closed below the members
  bool last_list_tight = true; // the last list; the others hold one item with one child
};

// Headings are left out because their line is stored when they open, or is already there when a
// paragraph turns into one.
bool accepts_lines(BlockType t) {
  return t == BlockType::paragraph || t == BlockType::code_block || t == BlockType::html_block ||
         t == BlockType::table;
}

// add_child closes blocks from the tip up until this holds. Leaves contain nothing, so opening a
// block also ends a paragraph; a list takes nothing but items, so a list next to a list closes the
// first one.
bool can_contain(BlockType parent, BlockType child) {
  switch (parent) {
  case BlockType::document:
  case BlockType::block_quote:
  case BlockType::item:
    return child != BlockType::item;
  case BlockType::list:
    return child == BlockType::item;
  default:
    return false;
  }
}

// Cells of one table row: content ranges in the source, trimmed of spaces and tabs.
std::vector<Range> split_row(std::string_view src, std::size_t start, std::size_t end) {
  // Gives at least one cell, even for an empty row: "|" alone yields a single empty cell. "|a|b|"
  // yields two, because the outer pipes open and close the row instead of adding empty cells.
  count_steps(end - start);
  while (start < end && is_space_or_tab(src[start]))
    ++start;
  while (end > start && is_space_or_tab(src[end - 1]))
    --end;
  std::vector<Range> cells;
  if (start < end && src[start] == '|') ++start;
  std::size_t cell_start = start;
  bool trailing_pipe = false;
  for (std::size_t i = start; i < end; ++i) {
    // An escaped pipe is cell text. The backslash stays in the cell's range, which keeps that
    // range an exact cut of the source.
    if (src[i] == '\\' && i + 1 < end) {
      ++i;
      continue;
    }
    if (src[i] == '|') {
      cells.push_back({cell_start, i});
      cell_start = i + 1;
      // Is true in the end only if the last byte of the row is an unescaped pipe, in which case
      // nothing follows it that could be a cell.
      trailing_pipe = i + 1 == end;
    }
  }
  // The text after the last pipe, as "b" in "a|b", or the one cell of a row that has no pipe.
  if (!trailing_pipe && (cell_start < end || cells.empty() || start == end))
    cells.push_back({cell_start, end});
  for (auto &c : cells) {
    while (c.start < c.end && is_space_or_tab(src[c.start]))
      ++c.start;
    while (c.end > c.start && is_space_or_tab(src[c.end - 1]))
      --c.end;
  }
  return cells;
}

// start_table needs this to tell a one-column table from a heading: "a" over "---" has no pipe in
// either line and stays a setext heading, while "|a|" over "---" is a table.
bool has_unescaped_pipe(std::string_view src, std::size_t start, std::size_t end) {
  count_steps(end - start);
  for (std::size_t i = start; i < end; ++i) {
    if (src[i] == '\\') {
      ++i;
      continue;
    }
    if (src[i] == '|') return true;
  }
  return false;
}

// A delimiter row; fills the alignments when it is one.
bool parse_delimiter_row(std::string_view src, std::size_t start, std::size_t end,
                         std::vector<Align> &aligns) {
  // On false, `aligns` may hold the cells read before the one that failed, so a caller must use it
  // only on true.
  const auto cells = split_row(src, start, end);
  if (cells.empty()) return false;
  aligns.clear();
  for (const auto &c : cells) {
    std::size_t a = c.start, b = c.end;
    if (a >= b) return false;
    // For ":--:" both colons are taken off, "--" is left and the column is centered. For ":" alone
    // the left test takes the colon, a meets b, and the row is refused, since a cell needs at
    // least one dash.
    const bool left = src[a] == ':';
    if (left) ++a;
    const bool right = b > a && src[b - 1] == ':';
    if (right) --b;
    if (a >= b) return false;
    for (std::size_t i = a; i < b; ++i)
      if (src[i] != '-') return false;
    aligns.push_back(left && right ? Align::center
                     : left        ? Align::left
                     : right       ? Align::right
                                   : Align::none);
  }
  return true;
}

class BlockParser {
public:
  // Block 0 is the document, and tip_ and last_matched_ start at 0 to match it. The options are
  // held by reference and must outlive the parser.
  BlockParser(std::string_view src, const Options &options) : src_(src), options_(options) {
    blocks_.emplace_back();
  }

  // Good for one call per parser: the line state, references and padding budget are not reset, and
  // the document is closed at the end.
  void run(EventSink &sink) {
    std::size_t pos = 0;
    line_no_ = 0;
    // The next "\n" and "\r" at or after the current line, each found once.
    const auto find_from = [&](char c, std::size_t from) {
      if (from >= src_.size()) return src_.size();
      const void *at = std::memchr(src_.data() + from, c, src_.size() - from);
      return at == nullptr ? src_.size()
                           : static_cast<std::size_t>(static_cast<const char *>(at) - src_.data());
    };
    std::size_t next_lf = find_from('\n', 0), next_cr = find_from('\r', 0);
    while (pos < src_.size()) {
      // Each search is repeated only once its last hit lies behind the current line, which keeps
      // the scan linear. A search that found nothing holds src_.size(), which is not below pos
      // inside the loop, so a source without "\r" is searched for it just once.
      if (next_lf < pos) next_lf = find_from('\n', pos);
      if (next_cr < pos) next_cr = find_from('\r', pos);
      const std::size_t end = std::min(next_lf, next_cr);
      std::size_t eol = end;
      if (eol < src_.size()) {
        // "\r\n" is one ending and a lone "\r" is one too. In "a\r\nb" the nearer hit is the "\r"
        // at 1, so end is 1 and eol is 3.
        if (src_[eol] == '\r' && eol + 1 < src_.size() && src_[eol + 1] == '\n')
          eol += 2;
        else
          eol += 1;
      }
      count_steps(eol - pos);
      bool blank = true;
      for (std::size_t k = pos; k < end && blank; ++k)
        blank = is_space_or_tab(src_[k]);
      // A blank line after a blank line that left only lists and items open changes nothing;
      // skipping it keeps runs of blank lines under deep lists linear.
      if (!(blank && idle_after_blank_)) incorporate_line(pos, end, eol);
      // Taken after the line is in, because the first blank line still has work to do: it ends a
      // paragraph or a quote, or an item that has no children.
      const BlockType tip_type = tip_ == -1 ? BlockType::document : type_of(tip_);
      idle_after_blank_ = blank && (tip_type == BlockType::document ||
                                    tip_type == BlockType::list || tip_type == BlockType::item);
      pos = eol;
      // Skipped blank lines are counted as well; gap_after would otherwise miss them and call a
      // loose list tight.
      ++line_no_;
    }
    // finalize moves tip_ to the parent, and the document's parent is -1, which ends the loop.
    // Closing the last paragraph may still add link definitions, so this has to come before emit.
    while (tip_ != -1)
      finalize(tip_);
    // The lines are kept while the events go out, and the sink builds beside them: the room
    // the list grew into goes first.
    if (lines_.capacity() - lines_.size() > lines_.size() / 4) lines_.shrink_to_fit();
    emit(sink);
  }

private:
  // The id must be a real one: -1 would turn into a huge index here, so links are tested for -1
  // before they are followed.
  Block &block(int id) { return blocks_[static_cast<std::size_t>(id)]; }
  Leaf &leaf_of(const Block &b) { return leaves_[static_cast<std::size_t>(b.leaf)]; }
  // `extra` indexes codes_ for a code block and aligns_ for a table, so this and aligns_of hold
  // only for their own block type.
  CodeData &code_of(const Block &b) { return codes_[static_cast<std::size_t>(leaf_of(b).extra)]; }
  std::vector<Align> &aligns_of(const Block &b) {
    return aligns_[static_cast<std::size_t>(leaf_of(b).extra)];
  }
  // runs_ is a plain vector, so a reference from here is invalid after a push_back on it.
  // split_run works on copies for that reason.
  RunData &run_of(const Block &b) { return runs_[static_cast<std::size_t>(b.leaf)]; }
  bool is_run(int id) { return block(id).type == BlockType::run; }
  int new_block() {
    blocks_.emplace_back();
    return static_cast<int>(blocks_.size() - 1);
  }

  // The type of what an open block stands for: a run stands for its last open member.
  BlockType type_of(int id) {
    const Block &b = block(id);
    if (b.type != BlockType::run) return b.type;
    const RunData &r = run_of(b);
    if (r.quotes) return BlockType::block_quote;
    // A list run with one open member ends in a list, with two in that list's item, with three in
    // the next list, and so on.
    return r.open % 2 == 1 ? BlockType::list : BlockType::item;
  }

  // --- line state
  char peek(std::size_t i) const { return i < line_end_ ? src_[i] : '\n'; }

  // Measures the white space ahead without consuming it. A tab runs to the next multiple of four:
  // from column 1 it counts three. Inside a half-used tab offset_ is still on the tab while
  // column_ has moved on, so the same formula gives just what is left of it.
  void find_next_nonspace() {
    std::size_t i = offset_;
    std::size_t cols = column_;
    while (i < line_end_) {
      const char c = src_[i];
      if (c == ' ') {
        ++i;
        ++cols;
      } else if (c == '\t') {
        ++i;
        cols += 4 - (cols % 4);
      } else {
        break;
      }
    }
    blank_ = i >= line_end_;
    next_nonspace_ = i;
    next_nonspace_column_ = cols;
    indent_ = next_nonspace_column_ - column_;
  }

  void advance_next_nonspace() {
    offset_ = next_nonspace_;
    column_ = next_nonspace_column_;
    partially_consumed_tab_ = false;
  }

  // Moves by columns or by characters. A tab at column 0 with one column asked for leaves offset_
  // on the tab, sets column_ to 1 and marks the tab as partly used; three more columns then finish
  // it. The loop stops at the end of the line, so a caller may ask for more than is left.
  void advance_offset(std::size_t count, bool columns) {
    while (count > 0 && offset_ < line_end_) {
      const char c = src_[offset_];
      if (c == '\t') {
        const std::size_t chars_to_tab = 4 - (column_ % 4);
        if (columns) {
          partially_consumed_tab_ = chars_to_tab > count;
          const std::size_t chars_to_advance = std::min(chars_to_tab, count);
          column_ += chars_to_advance;
          if (!partially_consumed_tab_) ++offset_;
          count -= chars_to_advance;
        } else {
          partially_consumed_tab_ = false;
          column_ += chars_to_tab;
          ++offset_;
          --count;
        }
      } else {
        partially_consumed_tab_ = false;
        ++offset_;
        ++column_;
        --count;
      }
    }
  }

  // Stretches the block over the current line. Blank lines after a paragraph touch nothing, so
  // they stay out of its range and show up as a gap before its next sibling.
  void touch(int id) {
    Block &b = block(id);
    if (b.type == BlockType::run) { // all its members, open as they are
      RunData &r = run_of(b);
      r.own_end = std::max(r.own_end, line_eol_);
      r.own_end_line = std::max(r.own_end_line, line_no_);
      return;
    }
    b.end = std::max(b.end, line_eol_);
    b.end_line = std::max(b.end_line, line_no_);
  }

  void append_child(int parent, int id) {
    Block &p = block(parent);
    Block &c = block(id);
    c.previous = p.last_child;
    c.next = -1;
    if (p.last_child == -1)
      p.first_child = id;
    else
      block(p.last_child).next = id;
    p.last_child = id;
  }

  // The block keeps its id and its parent link; callers mark it as removed themselves.
  void remove_child(int parent, int id) {
    Block &p = block(parent);
    Block &c = block(id);
    (c.previous == -1 ? p.first_child : block(c.previous).next) = c.next;
    (c.next == -1 ? p.last_child : block(c.next).previous) = c.previous;
    c.previous = c.next = -1;
  }

  // The loop needs an ancestor that can take the block. The document takes everything but an item,
  // so an item may be added only while the tip is a list, as start_list_item ensures.
  int add_child(BlockType type, std::size_t start) {
    while (!can_contain(type_of(tip_), type))
      finalize(tip_);
    // A run with closed members cannot take a child below its last open one, so that member first
    // gets a block of its own.
    if (is_run(tip_)) materialize_tip();
    Block b;
    b.type = type;
    b.parent = tip_;
    b.start = start;
    b.end = start;
    b.start_line = line_no_;
    b.end_line = line_no_;
    // Containers get no Leaf, which is why `leaf` stays -1 on them and leaf_of must not be called
    // there.
    if (type != BlockType::block_quote && type != BlockType::list && type != BlockType::item) {
      b.leaf = static_cast<int>(leaves_.size());
      Leaf &leaf = leaves_.emplace_back();
      leaf.lines = LineList(&lines_);
      if (type == BlockType::code_block) {
        leaf.extra = static_cast<int>(codes_.size());
        codes_.emplace_back();
      } else if (type == BlockType::table) {
        leaf.extra = static_cast<int>(aligns_.size());
        aligns_.emplace_back();
      }
    }
    blocks_.emplace_back() = b;
    const int id = static_cast<int>(blocks_.size() - 1);
    append_child(tip_, id);
    tip_ = id;
    // Gives the block this line's end at once; a leaf with no further lines, such as a thematic
    // break, gets no other.
    touch(id);
    return id;
  }

  void add_line() {
    Block &b = block(tip_);
    Leaf &leaf = leaf_of(b);
    Segment seg;
    seg.end = line_end_;
    seg.eol_end = line_eol_;
    // The tab is skipped and its unused columns are kept as a number: with column_ at 2, two
    // spaces remain.
    if (partially_consumed_tab_) {
      offset_ += 1;
      seg.virtual_spaces = 4 - (column_ % 4);
    }
    seg.start = offset_;
    // Indentation in front of a paragraph line is not text, so it goes, along with what was left
    // of a tab.
    if (b.type == BlockType::paragraph) {
      while (seg.start < seg.end && is_space_or_tab(src_[seg.start]))
        ++seg.start;
      seg.virtual_spaces = 0;
    }
    const bool blank_line = seg.start >= seg.end && seg.virtual_spaces == 0;
    leaf.lines.push_back(seg);
    // Blank lines are stored but do not move the block's end, because they count only if more code
    // follows. finalize cuts them off otherwise.
    if (b.type == BlockType::code_block && !code_of(b).fenced) {
      bool all_space = true;
      for (std::size_t i = seg.start; i < seg.end; ++i)
        if (!is_space_or_tab(src_[i])) all_space = false;
      if (!all_space) {
        code_of(b).last_nonblank_line = leaf.lines.size();
        touch(tip_);
      }
      return;
    }
    // Blank lines inside fenced code and HTML are content and extend the block.
    if (!blank_line || b.type == BlockType::code_block || b.type == BlockType::html_block)
      touch(tip_);
  }

  // Kept apart from the matching because a line that fails to match may still continue the open
  // paragraph lazily. Until this runs, tip_ is the old, deeper block; a block start must call it
  // before adding its own block.
  void close_unmatched_blocks() {
    if (!all_closed_) {
      while (tip_ != last_matched_)
        finalize(tip_);
      all_closed_ = true;
    }
  }

  // --- continuation: 0 matched, 1 not matched, 2 line consumed
  int continue_block(int id) {
    Block &b = block(id);
    switch (b.type) {
    case BlockType::document:
      return 0;
    case BlockType::block_quote:
      if (!continue_quote()) return 1;
      // A line with nothing but ">" still belongs to the quote, so the end moves even when no
      // child takes the line.
      touch(id);
      return 0;
    case BlockType::item:
      // The item is not touched here: its end grows as its children close, so blank lines after
      // its last child stay outside.
      return continue_item(b.list, b.first_child != -1) ? 0 : 1;
    // A list stays matched whatever the line is. Its item decides next, and if that fails,
    // start_list_item may add a sibling item or another block will close the list.
    case BlockType::list:
      return 0;
    case BlockType::heading:
    case BlockType::thematic_break:
      return 1;
    case BlockType::code_block:
      if (code_of(b).fenced) {
        const CodeData &leaf = code_of(b);
        if (!blank_ && indent_ <= 3 && peek(next_nonspace_) == leaf.fence_char) {
          std::size_t i = next_nonspace_;
          while (i < line_end_ && src_[i] == leaf.fence_char)
            ++i;
          // The closing fence must be at least as long as the opening one and stand alone: in a
          // block opened with four backticks, a line of three is code.
          if (i - next_nonspace_ >= leaf.fence_length) {
            std::size_t k = i;
            while (k < line_end_ && is_space_or_tab(src_[k]))
              ++k;
            if (k == line_end_) {
              touch(id);
              // The code block is a leaf and so the tip, as finalize requires. Returning 2 makes
              // incorporate_line stop, so the fence is not stored as a line.
              finalize(id);
              return 2;
            }
          }
        }
        // Takes off up to the opening fence's indentation. After a fence indented by two, a line
        // with three spaces keeps one, and a line with one space loses just that.
        for (std::size_t k = leaf.fence_offset; k > 0 && is_space_or_tab(peek(offset_)); --k)
          advance_offset(1, true);
        return 0;
      }
      if (indent_ >= 4) {
        advance_offset(4, true);
        return 0;
      }
      // A blank line with fewer than four columns is kept as an empty line, since the block may go
      // on after it.
      if (blank_) {
        advance_next_nonspace();
        return 0;
      }
      return 1;
    case BlockType::html_block:
      // Kinds 6 and 7 end at a blank line. The others run through blank lines until
      // html_block_ends finds their end mark.
      return (blank_ && (leaf_of(b).html_type == 6 || leaf_of(b).html_type == 7)) ? 1 : 0;
    case BlockType::paragraph:
    case BlockType::table:
      return blank_ ? 1 : 0;
    case BlockType::removed:
    case BlockType::run:
      return 1;
    }
    return 1;
  }

  bool continue_item(const ListData &list, bool has_children) {
    if (blank_) {
      // An item whose marker line was empty gets no second blank line: it closes here, and later
      // indented text is not part of it.
      if (!has_children) return false;
      advance_next_nonspace();
      return true;
    }
    if (indent_ >= list.marker_offset + list.padding) {
      advance_offset(list.marker_offset + list.padding, true);
      return true;
    }
    return false;
  }

  // Consumes the ">" and at most one column after it. In ">" followed by a tab, the tab spans
  // columns 1 to 4, one is used and two stay as indentation of the content.
  bool continue_quote() {
    if (blank_ || indent_ > 3 || peek(next_nonspace_) != '>') return false;
    advance_next_nonspace();
    advance_offset(1, false);
    if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
    return true;
  }

  // --- runs of nested blocks
  static std::size_t period(const RunData &r) { return r.quotes ? 1 : 2; }
  static std::size_t members(const RunData &r) { return period(r) * r.steps; }
  // While this is false some inner member has closed, so nothing below the last open member can
  // still be open.
  bool fully_open(int id) {
    const RunData &r = run_of(block(id));
    return r.open == members(r);
  }

  // Continues the open members of a run in turn; returns the last one matched as a block (the
  // run itself when all match), or -1 when none does.
  int continue_run(int id) {
    const RunData &r = run_of(block(id));
    const std::size_t all = members(r), open = r.open;
    if (!r.quotes) {
      for (std::size_t k = 0; k < open; ++k) {
        find_next_nonspace();
        count_steps(1);
        if (k % 2 == 0) continue; // a list always continues
        // Each item but the last has the next list as its child; the last one's children are those
        // of the run block.
        const bool has_children = k + 1 < all || block(id).first_child != -1;
        // The item at odd k belongs to step k / 2. Its list has matched but the item has not, so
        // the list is returned as the last match, with a block of its own so that it can take
        // another item.
        if (!continue_item(block(id).list, has_children)) return split_run(id, k / 2).top;
      }
      return id;
    }
    std::size_t k = 0;
    for (; k < open; ++k) {
      find_next_nonspace();
      count_steps(1);
      if (!continue_quote()) break;
    }
    if (k == 0) return -1;
    // the quotes matched take this line
    if (k == open) {
      touch(id);
      return id;
    }
    // The first k quotes took this line and the rest did not, so their ends now differ. Step k - 1
    // becomes a block, the steps above it move to a new run, and both are touched below; the steps
    // after it keep the old end.
    const int matched = split_run(id, k - 1).top;
    touch(matched);
    if (k > 1) touch(block(matched).parent); // the run of the quotes above it
    return matched;
  }

  struct Step {
    int top = -1, bottom = -1; // the list and its item, or the quote twice
  };

  // Makes step j of a run explicit blocks. The steps above it move to a new run block that
  // takes over the links to the parent and siblings; the steps below keep the block, and with
  // it the links of its children.
  Step split_run(int id, std::size_t j) {
    // Both are copies, because block `id` is rewritten below and runs_ may grow.
    const Block run = block(id);
    const RunData r = run_of(run);
    const std::size_t p = period(r);
    const std::size_t end = std::max(r.own_end, r.below_end);
    const std::size_t end_line = std::max(r.own_end_line, r.below_end_line);
    const auto member = [&](BlockType type, std::size_t k, std::size_t pair) {
      Block b;
      b.type = type;
      b.list = run.list;
      b.start = run.start + pair * r.stride;
      b.start_line = run.start_line;
      b.open = k < r.open;
      // Nothing open is left below such a member, so what closed there already counts towards its
      // end. A member with open ones below gets that end later, through extend_end.
      const bool reaches_below = k + 1 >= r.open; // the last open member or a closed one
      b.end = reaches_below ? end : r.own_end;
      b.end_line = reaches_below ? end_line : r.own_end_line;
      return b;
    };
    // Splitting a list run of five steps at j = 2 gives a head run of steps 0 and 1, an explicit
    // list and item for step 2, and a tail run of steps 3 and 4.
    const bool has_tail = j + 1 < r.steps, has_head = j > 0;
    // Without a tail, `id` itself becomes the item or quote of this step. Either way the run's
    // children still name `id` as parent and need no change.
    const int bottom = has_tail ? new_block() : id;
    const int top = r.quotes ? bottom : new_block();
    const int head = has_head ? new_block() : -1;
    const int first = has_head ? head : top;

    // The index is the step's last member: 5 for the item of step 2 in a list run, whose list is
    // member 4.
    block(bottom) = member(r.quotes ? BlockType::block_quote : BlockType::item, p * j + p - 1, j);
    if (has_tail) {
      block(bottom).first_child = block(bottom).last_child = id;
      Block &tail = block(id);
      tail.start = run.start + (j + 1) * r.stride;
      tail.parent = bottom;
      tail.previous = tail.next = -1;
      // The tail goes on using the run's old RunData, and with it the tightness of the last list.
      RunData &tr = run_of(tail);
      tr.steps = r.steps - j - 1;
      // With 7 of 10 list members open and j = 2, the six members down to step 2 are taken off and
      // one stays open in the tail.
      tr.open = r.open > p * (j + 1) ? r.open - p * (j + 1) : 0;
      // A tail with nothing open is closed for good, so it gets its final end now;
      // close_run_member will not see it again.
      if (tr.open == 0) {
        tail.open = false;
        tail.end = end;
        tail.end_line = end_line;
      }
    } else {
      block(bottom).first_child = run.first_child;
      block(bottom).last_child = run.last_child;
    }
    if (!r.quotes) {
      block(top) = member(BlockType::list, 2 * j, j);
      block(top).first_child = block(top).last_child = bottom;
      block(bottom).parent = top;
    }

    block(top).parent = has_head ? head : run.parent;
    if (has_head) {
      Block &h = block(head);
      // The copy brings the parent and sibling links along; only the children and the run data are
      // replaced.
      h = run;
      h.first_child = h.last_child = top;
      h.leaf = static_cast<int>(runs_.size());
      RunData hr = r;
      hr.steps = j;
      // The members above a split are all open: callers split at an open member, and members close
      // from the last one up. Nothing has closed below the head yet, hence the zero ends.
      hr.open = p * j;
      hr.below_end = hr.below_end_line = 0;
      hr.last_list_tight = true;
      runs_.push_back(hr);
    } else {
      block(top).previous = run.previous;
      block(top).next = run.next;
    }
    // Parent and siblings still name `id`, which now lies deeper in the tree or is the step's own
    // bottom, so they are pointed at the new topmost block.
    if (run.parent != -1) {
      Block &parent = block(run.parent);
      if (parent.first_child == id) parent.first_child = first;
      if (parent.last_child == id) parent.last_child = first;
    }
    if (run.previous != -1) block(run.previous).next = first;
    if (run.next != -1) block(run.next).previous = first;
    return {top, bottom};
  }

  // Before the tip gets a child: only a run's last member takes children.
  void materialize_tip() {
    const RunData &r = run_of(block(tip_));
    if (r.open == members(r)) return;
    // Member k is the last open one. In a list run with three open, k is 2, which is the list of
    // step 1, so the tip becomes that list; with four open it would be the item of step 1.
    const std::size_t k = r.open - 1, p = period(r);
    const Step step = split_run(tip_, k / p);
    tip_ = k % p == 0 ? step.top : step.bottom;
  }

  // A new list and item nested under the tip: they join the run the tip ends, or start one with
  // the tip's own list and item, when they repeat them on the same line.
  bool extend_run(const ListData &data, std::size_t marker_start) {
    Block &t = block(tip_);
    if (t.type == BlockType::run) {
      RunData &r = run_of(t);
      if (r.quotes || !(t.list == data) || !extends(t, marker_start)) return false;
      ++r.steps;
      r.open += 2;
      return true;
    }
    // The tip must be a childless item that is its list's sole item, opened on this line, as after
    // the first marker of "- - a". On false nothing has changed, and the caller adds a plain list
    // and item.
    if (t.type != BlockType::item || t.first_child != -1 || t.parent == -1) return false;
    const int list_id = t.parent;
    Block &l = block(list_id);
    if (l.type != BlockType::list || l.first_child != tip_ || l.last_child != tip_ ||
        !(l.list == data) || !(t.list == data) || l.start != t.start || !same_line(l) ||
        !same_line(t) || marker_start <= l.start)
      return false;
    // The list's block turns into the run because it already has the links to parent and siblings;
    // the item's block is given up.
    remove_child(list_id, tip_);
    t.type = BlockType::removed;
    t.open = false;
    RunData r;
    r.steps = 2;
    r.open = 4;
    // For "- - a" the markers are at 0 and 2, so the stride is 2 and the next marker has to be at
    // 4 to join.
    r.stride = marker_start - l.start;
    r.own_end = line_eol_;
    r.own_end_line = line_no_;
    l.type = BlockType::run;
    l.leaf = static_cast<int>(runs_.size());
    runs_.push_back(r);
    tip_ = list_id;
    return true;
  }

  // A block opened on this line and left as it was opened.
  bool same_line(const Block &b) const {
    return b.start_line == line_no_ && b.end_line == line_no_ && b.end == line_eol_;
  }
  // A step at `start` would repeat the last one of a fully open run with no children.
  bool extends(const Block &run, std::size_t start) {
    const RunData &r = run_of(run);
    // With start 0, stride 2 and three steps, the next marker must be at 6. Children would have to
    // stand under the old last step, so a run that has some cannot grow.
    return r.open == members(r) && run.first_child == -1 && run.start_line == line_no_ &&
           r.own_end == line_eol_ && r.own_end_line == line_no_ &&
           start == run.start + r.steps * r.stride;
  }

  // A block quote nested in the tip: as extend_run, for quotes.
  bool extend_quote_run(std::size_t start) {
    Block &t = block(tip_);
    if (t.type == BlockType::run) {
      RunData &r = run_of(t);
      if (!r.quotes || !extends(t, start)) return false;
      // A step is a single member here, where a list step adds two.
      ++r.steps;
      ++r.open;
      return true;
    }
    if (t.type != BlockType::block_quote || t.first_child != -1 || !same_line(t) ||
        start <= t.start)
      return false;
    RunData r;
    r.quotes = true;
    r.steps = 2;
    r.open = 2;
    r.stride = start - t.start;
    r.own_end = line_eol_;
    r.own_end_line = line_no_;
    t.type = BlockType::run;
    t.leaf = static_cast<int>(runs_.size());
    runs_.push_back(r);
    return true;
  }

  // Closes a run's last open member.
  void close_run_member(int id) {
    Block &b = block(id);
    RunData &r = run_of(b);
    // The last item is closed and its list is about to close, so the item's children are complete.
    // The other lists of the run have one item with one child and cannot hold a gap.
    if (!r.quotes && r.open + 1 == members(r))
      r.last_list_tight = !children_have_gap(b.first_child);
    --r.open;
    // The tip stays on the run while members are open; type_of then reports the next one up.
    if (r.open > 0) return;
    b.open = false;
    b.end = std::max(r.own_end, r.below_end);
    b.end_line = std::max(r.own_end_line, r.below_end_line);
    tip_ = b.parent;
    if (b.parent != -1) extend_end(b.parent, b.end, b.end_line);
  }

  // A blank line between two siblings.
  bool gap_after(int child) {
    const int next = block(child).next;
    return next != -1 && block(next).start_line > block(child).end_line + 1;
  }
  bool children_have_gap(int first) {
    for (int c = first; c != -1; c = block(c).next)
      if (gap_after(c)) return true;
    return false;
  }

  // A run keeps the end of closed content apart from its own end, because split_run may give it
  // only to members with nothing open below them.
  void extend_end(int id, std::size_t end, std::size_t end_line) {
    Block &p = block(id);
    if (p.type == BlockType::run) {
      RunData &r = run_of(p);
      r.below_end = std::max(r.below_end, end);
      r.below_end_line = std::max(r.below_end_line, end_line);
      return;
    }
    p.end = std::max(p.end, end);
    p.end_line = std::max(p.end_line, end_line);
  }

  // --- block starts: 0 none, 1 container, 2 leaf
  int try_starts(int &container) {
    const BlockType ctype = type_of(container);
    if (!blank_ && indent_ >= 4) {
      // Indented code cannot interrupt a paragraph or a table. Returning 0 leaves the line to be
      // added as their text, also when the paragraph is an unmatched tip.
      if (type_of(tip_) != BlockType::paragraph && type_of(tip_) != BlockType::table) {
        const std::size_t start = offset_;
        advance_offset(4, true);
        close_unmatched_blocks();
        const int id = add_child(BlockType::code_block, start);
        container = id;
        return 2;
      }
      return 0;
    }
    const char c = peek(next_nonspace_);
    // block quote
    if (c == '>') {
      advance_next_nonspace();
      const std::size_t start = offset_;
      advance_offset(1, false);
      if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
      // Unmatched blocks are closed before extend_quote_run looks at the tip; it would otherwise
      // compare with a block this line is about to leave.
      close_unmatched_blocks();
      container = extend_quote_run(start) ? tip_ : add_child(BlockType::block_quote, start);
      return 1;
    }
    // ATX heading
    if (c == '#') {
      std::size_t i = next_nonspace_;
      // Counting stops at seven, which is enough to know that the line is no heading.
      while (i < line_end_ && src_[i] == '#' && i - next_nonspace_ < 7)
        ++i;
      const std::size_t level = i - next_nonspace_;
      if (level <= 6 && (i == line_end_ || is_space_or_tab(src_[i]))) {
        const std::size_t start = next_nonspace_;
        advance_next_nonspace();
        advance_offset(level, false);
        close_unmatched_blocks();
        const int id = add_child(BlockType::heading, start);
        Block &h = block(id);
        h.level = static_cast<std::uint8_t>(level);
        std::size_t a = i, b = line_end_;
        while (a < b && is_space_or_tab(src_[a]))
          ++a;
        while (b > a && is_space_or_tab(src_[b - 1]))
          --b;
        // optional closing sequence
        std::size_t k = b;
        while (k > a && src_[k - 1] == '#')
          --k;
        // The closing "#"s go only when white space or nothing is in front of them: "# a #" gives
        // "a", "# a#" keeps its "#", and "## ##" gives an empty heading.
        if (k < b && (k == a || is_space_or_tab(src_[k - 1]))) {
          b = k;
          while (b > a && is_space_or_tab(src_[b - 1]))
            --b;
        }
        // Stored here and not through add_line, as incorporate_line adds nothing to a heading.
        leaf_of(h).lines.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                    static_cast<std::uint32_t>(line_eol_), 0});
        advance_offset(line_end_ - offset_, false);
        container = id;
        return 2;
      }
    }
    // fenced code
    if (c == '`' || c == '~') {
      std::size_t i = next_nonspace_;
      while (i < line_end_ && src_[i] == c)
        ++i;
      const std::size_t length = i - next_nonspace_;
      if (length >= 3) {
        bool ok = true;
        // A backtick in the info string means the line is no fence, so "``` a ```" can still be
        // read as an inline code span.
        if (c == '`') {
          count_steps(line_end_ - i);
          for (std::size_t k = i; k < line_end_; ++k)
            if (src_[k] == '`') ok = false;
        }
        if (ok) {
          const std::size_t start = next_nonspace_;
          const std::size_t fence_offset = indent_;
          close_unmatched_blocks();
          const int id = add_child(BlockType::code_block, start);
          CodeData &cb = code_of(block(id));
          cb.fenced = true;
          cb.fence_char = c;
          cb.fence_length = length;
          cb.fence_offset = fence_offset;
          std::size_t a = i, b = line_end_;
          while (a < b && is_space_or_tab(src_[a]))
            ++a;
          while (b > a && is_space_or_tab(src_[b - 1]))
            --b;
          cb.info = unescape(src_.substr(a, b - a));
          // The line is used up, yet incorporate_line still adds an empty segment for it to the
          // new block. finalize's drop_front(1) counts on that segment.
          advance_offset(line_end_ - offset_, false);
          container = id;
          return 2;
        }
      }
    }
    // HTML block
    if (c == '<') {
      // Kind 7 may not interrupt a paragraph. That includes an unmatched paragraph further down,
      // for which this line could be a lazy continuation.
      const bool maybe_lazy = !all_closed_ && !blank_ && type_of(tip_) == BlockType::paragraph;
      const int type =
          html_block_start(next_nonspace_, ctype == BlockType::paragraph || maybe_lazy);
      if (type > 0) {
        close_unmatched_blocks();
        // Starts at offset_, before the indentation, because the white space in front of the tag
        // is part of the HTML.
        const int id = add_child(BlockType::html_block, offset_);
        leaf_of(block(id)).html_type = static_cast<std::uint8_t>(type);
        container = id;
        return 2;
      }
    }
    // table delimiter row after a header line
    if (options_.tables && ctype == BlockType::paragraph && container == tip_ &&
        (c == '|' || c == ':' || c == '-')) {
      // Tried before the setext underline: "---" below "|a|" fits both, and the table must win.
      // When start_table refuses, it has changed nothing and the later tests go on as usual.
      if (start_table(container)) return 2;
    }
    // setext heading underline
    if ((c == '=' || c == '-') && ctype == BlockType::paragraph && container == tip_) {
      std::size_t i = next_nonspace_;
      while (i < line_end_ && src_[i] == c)
        ++i;
      std::size_t k = i;
      while (k < line_end_ && is_space_or_tab(src_[k]))
        ++k;
      if (k == line_end_) {
        // Definitions come off first, since they are not heading text. If no line is left there is
        // nothing to underline, and the line goes on to the tests below.
        extract_references(container);
        Block &p = block(container);
        if (!leaf_of(p).lines.empty()) {
          // The paragraph becomes the heading in place and keeps its leaf and lines, so a setext
          // heading can have several lines.
          p.type = BlockType::heading;
          p.level = c == '=' ? 1 : 2;
          touch(container);
          advance_offset(line_end_ - offset_, false);
          return 2;
        }
      }
    }
    // thematic break
    if ((c == '*' || c == '-' || c == '_') && !break_ruled_out(c)) {
      std::size_t count = 0;
      bool ok = true;
      std::size_t i = next_nonspace_;
      for (; i < line_end_; ++i) {
        if (src_[i] == c)
          ++count;
        else if (!is_space_or_tab(src_[i])) {
          ok = false;
          break;
        }
      }
      count_steps(i - next_nonspace_);
      if (!ok) rule_out_break(c, i);
      if (ok && count >= 3) {
        close_unmatched_blocks();
        container = add_child(BlockType::thematic_break, next_nonspace_);
        advance_offset(line_end_ - offset_, false);
        return 2;
      }
    }
    // list item
    if (c == '*' || c == '-' || c == '+' || is_ascii_digit(c)) {
      // Returns 1 for a container, so the caller looks for more block starts in the rest of the
      // line.
      if (start_list_item(container)) return 1;
    }
    return 0;
  }

  // A failed thematic-break scan from p stopped at q, the first byte that is neither its
  // character nor white space; a scan for the same character from any later p' < q on the line
  // stops there too. Remembering q keeps a line of nested markers ("- - - ... a") linear.
  static std::size_t break_slot(char c) { return c == '*' ? 0 : (c == '-' ? 1 : 2); }
  bool break_ruled_out(char c) const {
    return break_line_ == line_no_ && next_nonspace_ < break_fail_[break_slot(c)];
  }
  void rule_out_break(char c, std::size_t at) {
    // Positions from an older line mean nothing here, so the slots are cleared on the first
    // failure of a new line.
    if (break_line_ != line_no_) {
      break_line_ = line_no_;
      break_fail_ = {0, 0, 0};
    }
    break_fail_[break_slot(c)] = at;
  }

  // Returns the kind of HTML block that starts at the "<" at i, 1 to 7, or 0. The kinds are tried
  // in order, and kind 7 is a last resort for tags that the others do not know.
  int html_block_start(std::size_t i, bool in_paragraph) {
    // Cut at the end of the line but not at its start, so offsets into it are source offsets and a
    // tag cannot run on into the next line.
    const std::string_view line = src_.substr(0, line_end_);
    static constexpr std::string_view kType1[] = {"script", "pre", "style", "textarea"};
    for (const auto tag : kType1) {
      if (starts_with_lower(line, i + 1, tag)) {
        const char after = peek(i + 1 + tag.size());
        if (is_space_or_tab(after) || after == '>' || after == '\n') return 1;
      }
    }
    if (line.substr(i, 4) == "<!--") return 2;
    if (line.substr(i, 2) == "<?") return 3;
    if (line.substr(i, 2) == "<!" && i + 2 < line_end_ && is_ascii_alpha(src_[i + 2])) return 4;
    if (line.substr(i, 9) == "<![CDATA[") return 5;
    {
      std::size_t j = i + 1;
      if (j < line_end_ && src_[j] == '/') ++j;
      const std::size_t name_start = j;
      while (j < line_end_ && is_ascii_alnum(src_[j]))
        ++j;
      const std::string_view name = line.substr(name_start, j - name_start);
      if (!name.empty()) {
        for (const auto tag : kBlockTags) {
          if (equals_lower(name, tag)) {
            const char after = peek(j);
            if (is_space_or_tab(after) || after == '\n' || after == '>' ||
                (after == '/' && peek(j + 1) == '>'))
              return 6;
            break;
          }
        }
      }
    }
    if (!in_paragraph) {
      HtmlMemo memo;
      std::size_t end = kNone;
      if (peek(i + 1) == '/')
        end = scan_closing_tag(line, i);
      else
        end = scan_open_tag(line, i, memo);
      if (end != kNone) {
        std::size_t j = i + 1;
        if (src_[j] == '/') ++j;
        const std::size_t name_start = j;
        while (j < line_end_ && (is_ascii_alnum(src_[j]) || src_[j] == '-'))
          ++j;
        const std::string_view name = line.substr(name_start, j - name_start);
        // A tag such as "</pre>" does not fit kind 1, which wants the opening form, and is kept
        // out of kind 7 too.
        bool raw = false;
        for (const auto tag : kType1)
          if (equals_lower(name, tag)) raw = true;
        std::size_t k = end;
        while (k < line_end_ && is_space_or_tab(src_[k]))
          ++k;
        // The tag must be alone on its line; with text after it, the line is a paragraph with
        // inline HTML.
        if (!raw && k == line_end_) return 7;
      }
    }
    return 0;
  }

  // Runs on the opening line as well, so "<!-- a -->" opens and closes its block at once. For kind
  // 1 any of the four closing tags will do, whichever tag opened the block.
  bool html_block_ends(int type, std::size_t from) const {
    const std::string_view line = src_.substr(from, line_end_ - from);
    count_steps(line.size());
    switch (type) {
    case 1: {
      static constexpr std::string_view kEnds[] = {"</script>", "</pre>", "</style>",
                                                   "</textarea>"};
      for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '<')
          for (const auto e : kEnds)
            if (starts_with_lower(line, i, e)) return true;
      return false;
    }
    case 2:
      return line.find("-->") != std::string_view::npos;
    case 3:
      return line.find("?>") != std::string_view::npos;
    case 4:
      return line.find('>') != std::string_view::npos;
    case 5:
      return line.find("]]>") != std::string_view::npos;
    default:
      return false;
    }
  }

  bool start_table(int &container) {
    const int paragraph = container;
    if (indent_ > 3) return false;
    // The tests down to the width check only read, so a false leaves the paragraph as it was.
    Block &p = block(paragraph);
    if (leaf_of(p).lines.empty()) return false;
    std::vector<Align> aligns;
    if (!parse_delimiter_row(src_, next_nonspace_, line_end_, aligns)) return false;
    // the header row is the paragraph's only line: a table does not interrupt a paragraph
    if (leaf_of(p).lines.size() != 1) return false;
    const Segment header = leaf_of(p).lines.back();
    if (!has_unescaped_pipe(src_, next_nonspace_, line_end_) &&
        !has_unescaped_pipe(src_, header.start, header.end))
      return false;
    // Both rows need the same number of cells: "a|b" over "---" has two against one and stays a
    // paragraph or heading.
    if (split_row(src_, header.start, header.end).size() != aligns.size()) return false;
    // The paragraph has a single line and was the tip when this line began, so its line is the one
    // just before.
    const std::size_t header_line_no = line_no_ - 1;
    const int parent = p.parent;
    remove_child(parent, paragraph);
    block(paragraph).type = BlockType::removed;
    // The paragraph leaves the tree without finalize, so the state that finalize would have set is
    // put right by hand; a tip_ or last_matched_ still naming it would make later lines build on a
    // removed block.
    tip_ = parent;
    last_matched_ = tip_;
    all_closed_ = true;
    const int id = add_child(BlockType::table, header.start);
    Block &t = block(id);
    t.start_line = header_line_no;
    aligns_of(t) = std::move(aligns);
    leaf_of(t).lines.push_back(header);
    touch(id);
    container = id; // the delimiter row becomes the table's second line
    return true;
  }

  bool start_list_item(int &container) {
    if (indent_ >= 4) return false;
    const bool in_paragraph = type_of(container) == BlockType::paragraph;
    std::size_t i = next_nonspace_;
    ListData data;
    const char c = src_[i];
    if (c == '*' || c == '-' || c == '+') {
      data.marker = c;
      ++i;
    } else {
      std::size_t j = i;
      std::uint64_t number = 0;
      // The limit of nine digits keeps the number within 32 bits. With ten, the byte after the
      // ninth is a digit and not a delimiter, so the line is no item.
      while (j < line_end_ && is_ascii_digit(src_[j]) && j - i < 9) {
        number = number * 10 + static_cast<std::uint64_t>(src_[j] - '0');
        ++j;
      }
      if (j == i || j >= line_end_ || (src_[j] != '.' && src_[j] != ')')) return false;
      // In a paragraph, a line that happens to begin with a number, such as "1986. A good year",
      // stays text; only the number 1 may start a list there.
      if (in_paragraph && number != 1) return false;
      data.ordered = true;
      data.number = static_cast<std::uint32_t>(number);
      data.marker = src_[j];
      i = j + 1;
    }
    if (i < line_end_ && !is_space_or_tab(src_[i])) return false;
    // An empty item cannot interrupt a paragraph, so a lone "*" below text stays text.
    if (in_paragraph) {
      std::size_t k = i;
      while (k < line_end_ && is_space_or_tab(src_[k]))
        ++k;
      if (k == line_end_) return false;
    }
    const std::size_t marker_start = next_nonspace_;
    data.marker_offset = static_cast<std::uint8_t>(indent_);
    advance_next_nonspace();
    advance_offset(i - offset_, true);
    const std::size_t spaces_start_column = column_;
    const std::size_t spaces_start_offset = offset_;
    const bool start_partial = partially_consumed_tab_;
    // Measures the columns after the marker, up to five. In "-  a" it finds two, so the padding is
    // 1 + 2 = 3.
    do {
      advance_offset(1, true);
    } while (column_ - spaces_start_column < 5 && is_space_or_tab(peek(offset_)));
    const bool blank_item = peek(offset_) == '\n';
    const std::size_t spaces_after = column_ - spaces_start_column;
    const std::size_t marker_width = i - marker_start;
    // Five or more columns mean that the item starts with indented code: one column goes to the
    // marker, the position is set back, and the rest stays as the code's indentation. An empty
    // item also gets one column, since there is no text to line up with.
    if (spaces_after >= 5 || spaces_after < 1 || blank_item) {
      data.padding = static_cast<std::uint8_t>(marker_width + 1);
      column_ = spaces_start_column;
      offset_ = spaces_start_offset;
      partially_consumed_tab_ = start_partial;
      if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
    } else {
      data.padding = static_cast<std::uint8_t>(marker_width + spaces_after);
    }
    close_unmatched_blocks();
    const Block &tipb = block(tip_);
    // The number is not compared, so "1." followed by "5." is one list, while "-" followed by "*"
    // starts a second one. A list with another marker at the tip is closed by add_child below.
    if (type_of(tip_) != BlockType::list || tipb.list.ordered != data.ordered ||
        tipb.list.marker != data.marker) {
      if (extend_run(data, marker_start)) {
        container = tip_;
        return true;
      }
      const int list = add_child(BlockType::list, marker_start);
      block(list).list = data;
    }
    const int item = add_child(BlockType::item, marker_start);
    block(item).list = data;
    container = item;
    return true;
  }

  void incorporate_line(std::size_t start, std::size_t end, std::size_t eol) {
    line_start_ = start;
    line_end_ = end;
    line_eol_ = eol;
    offset_ = start;
    column_ = 0;
    partially_consumed_tab_ = false;
    blank_ = false;
    int container = 0;
    // continue open blocks
    while (true) {
      if (is_run(container) && !fully_open(container))
        break; // its last open member's child is closed
      // Only a last child can be open, so this path from the document down visits the open blocks.
      const int last = block(container).last_child;
      if (last == -1 || !block(last).open) break;
      if (is_run(last)) {
        const int matched = continue_run(last);
        if (matched == -1) break;
        container = matched;
        // A different id means that the run was split where the line stopped matching, so nothing
        // deeper can match.
        if (container != last) break;
        continue;
      }
      find_next_nonspace();
      count_steps(1);
      const int r = continue_block(last);
      if (r == 2) return;
      if (r == 1) break;
      container = last;
    }
    all_closed_ = container == tip_;
    last_matched_ = container;
    const BlockType matched_type = type_of(container);
    const bool matched_leaf = accepts_lines(matched_type) && matched_type != BlockType::paragraph &&
                              matched_type != BlockType::table;
    // An open code or HTML block takes the rest of the line as it is. A matched paragraph or table
    // is still searched for block starts, because another block may interrupt it.
    if (!matched_leaf) {
      while (true) {
        find_next_nonspace();
        const BlockType t = type_of(container);
        if (t == BlockType::code_block || t == BlockType::html_block) break;
        // A shortcut for plain text. is_special_block_char must know every character that
        // try_starts looks for, or such blocks would not open.
        if (!blank_ && indent_ < 4 && !is_special_block_char(peek(next_nonspace_))) {
          advance_next_nonspace();
          break;
        }
        const int r = try_starts(container);
        if (r == 0) {
          advance_next_nonspace();
          break;
        }
        if (r == 2) break;
      }
    }
    // what is left of the line
    const BlockType tip_type = type_of(tip_);
    // all_closed_ is still false only if no block start ran close_unmatched_blocks. So in "> a"
    // followed by "b", the "b" joins the paragraph inside the quote.
    if (!all_closed_ && !blank_ && tip_type == BlockType::paragraph) {
      add_line(); // lazy continuation
      return;
    }
    close_unmatched_blocks();
    const BlockType t = type_of(container);
    if (t == BlockType::code_block || t == BlockType::html_block) {
      // Read before add_line, which may move offset_ past a partly used tab.
      const std::size_t from = offset_;
      add_line();
      if (t == BlockType::html_block && leaf_of(block(container)).html_type <= 5 &&
          html_block_ends(leaf_of(block(container)).html_type, from))
        finalize(container);
    } else if (t == BlockType::paragraph || t == BlockType::table) {
      add_line();
    } else if (t == BlockType::heading || t == BlockType::thematic_break) {
      // the line is part of the leaf already
    } else if (offset_ < line_end_ && !blank_) {
      add_child(BlockType::paragraph, next_nonspace_);
      advance_next_nonspace();
      add_line();
    }
  }

  static bool is_special_block_char(char c) {
    switch (c) {
    case '>':
    case '#':
    case '`':
    case '~':
    case '<':
    case '|':
    case ':':
    case '=':
    case '-':
    case '*':
    case '_':
    case '+':
      return true;
    default:
      return is_ascii_digit(c);
    }
  }

  // The id must be the tip, or within a run its last open member, since tip_ moves to the parent
  // afterwards.
  void finalize(int id) {
    if (is_run(id)) {
      close_run_member(id);
      return;
    }
    Block &b = block(id);
    b.open = false;
    const int parent = b.parent;
    switch (b.type) {
    case BlockType::paragraph:
      extract_references(id);
      if (leaf_of(block(id)).lines.empty()) {
        // A paragraph of nothing but definitions leaves no block behind, and it does not stretch
        // its parent below.
        remove_child(parent, id);
        block(id).type = BlockType::removed;
      }
      break;
    case BlockType::code_block: {
      Leaf &leaf = leaf_of(b);
      if (code_of(b).fenced) {
        leaf.lines.drop_front(1); // the opening fence line
      } else {
        // Cuts the trailing blank lines, which were stored in case more code followed.
        leaf.lines.truncate(code_of(b).last_nonblank_line);
        if (!leaf.lines.empty()) b.end = leaf.lines.back().eol_end;
      }
      break;
    }
    case BlockType::list: {
      b.start = b.first_child == -1 ? b.start : block(b.first_child).start;
      // Loose when a blank line lies between two items or between two blocks of an item.
      bool tight = true;
      for (int item = b.first_child; item != -1 && tight; item = block(item).next) {
        if (gap_after(item)) tight = false;
        for (int c = block(item).first_child; c != -1 && tight; c = block(c).next)
          if (gap_after(c)) tight = false;
      }
      block(id).tight = tight;
      break;
    }
    default:
      break;
    }
    Block &done = block(id);
    if (parent != -1 && done.type != BlockType::removed)
      extend_end(parent, done.end, done.end_line);
    tip_ = parent;
  }

  // Paragraph content as one buffer: a view of the source when its lines are contiguous there,
  // else a copy of the line segments.
  struct Buffer {
    std::string owned;
    // May view `owned`, so a filled Buffer must not be moved or copied: the view would still point
    // at the old string.
    std::string_view text;
    OffsetMap map;
  };

  void build_buffer(std::span<const Segment> lines, Buffer &out, bool trim_end) const {
    out.owned.clear();
    out.map = OffsetMap{};
    if (lines.empty()) {
      out.text = {};
      out.map.add_piece(0, 0);
      return;
    }
    std::size_t last_to = lines.back().end;
    if (trim_end)
      while (last_to > lines.back().start && is_space_or_tab(src_[last_to - 1]))
        --last_to;
    bool contiguous = true;
    // Lines are contiguous when no indentation or quote marker was cut between them. One view of
    // the source then serves, with a single map entry.
    for (std::size_t k = 1; k < lines.size(); ++k)
      if (lines[k].start != lines[k - 1].eol_end) contiguous = false;
    if (contiguous) {
      out.text = src_.substr(lines.front().start, last_to - lines.front().start);
      out.map.add_piece(0, lines.front().start);
      return;
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const Segment &seg = lines[k];
      const std::size_t to = k + 1 == lines.size() ? last_to : seg.eol_end;
      // For "> ab" and "> cd" on two lines the buffer is "ab", a line feed, "cd". The pieces are
      // (0, 2) and (3, 7), so the "c" at 3 in the buffer maps to byte 7 of the source.
      out.map.add_piece(out.owned.size(), seg.start);
      out.owned.append(src_.substr(seg.start, to - seg.start));
      count_steps(to - seg.start);
    }
    out.text = out.owned;
  }

  void extract_references(int id) {
    const Leaf &p = leaf_of(block(id));
    // Definitions are read only from the start of a paragraph, so a first byte other than "["
    // saves building the buffer.
    if (p.lines.empty() || peek_source(p.lines.front().start) != '[') return;
    Buffer buf;
    build_buffer(p.lines.view(), buf, false);
    const std::string_view buffer = buf.text;
    std::size_t pos = 0;
    while (pos < buffer.size() && buffer[pos] == '[') {
      const std::size_t used = parse_reference(buffer, pos);
      if (used == 0) break;
      pos += used;
    }
    if (pos == 0) return;
    // definitions always end at a line end: drop the lines they used
    std::size_t consumed_to = pos >= buffer.size() ? kNone : buf.map.source_of(pos);
    auto &lines = leaf_of(block(id)).lines;
    std::size_t k = 0;
    // pos is at the start of a line or at the end of the buffer, so whole lines are dropped; kNone
    // stands for the end and drops them all.
    while (k < lines.size() && (consumed_to == kNone || lines[k].start < consumed_to))
      ++k;
    lines.drop_front(k);
    if (!lines.empty()) block(id).start = lines.front().start;
  }

  char peek_source(std::size_t i) const { return i < src_.size() ? src_[i] : '\0'; }

  // A link reference definition at pos; returns the bytes used, or 0.
  std::size_t parse_reference(std::string_view s, std::size_t pos) {
    const std::size_t label_end = scan_label(s, pos);
    if (label_end == kNone || label_end >= s.size() || s[label_end] != ':') return 0;
    // label_end is just past the "]": for "[ab]:" it is 4, and the label is the two bytes from 1.
    const std::string_view label = s.substr(pos + 1, label_end - pos - 2);
    std::size_t i = skip_spnl(s, label_end + 1);
    std::size_t dest_start = 0, dest_end = 0;
    const std::size_t dest_after = scan_destination(s, i, dest_start, dest_end);
    if (dest_after == kNone) return 0;
    // An empty destination counts only when it is written as "<>".
    if (dest_after == i && !(i < s.size() && s[i] == '<')) return 0;
    const auto line_rest_blank = [&](std::size_t k) -> std::size_t {
      while (k < s.size() && is_space_or_tab(s[k]))
        ++k;
      if (k >= s.size()) return k;
      if (is_line_end(s[k]))
        return (s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n') ? k + 2 : k + 1;
      return kNone;
    };
    std::size_t after = kNone;
    std::string title;
    const std::size_t title_pos = skip_spnl(s, dest_after);
    // A title has to be set off from the destination by white space.
    if (title_pos > dest_after) {
      std::size_t title_start = 0, title_end = 0;
      CloserMemo memo;
      const std::size_t title_after = scan_title(s, title_pos, title_start, title_end, memo);
      if (title_after != kNone) {
        after = line_rest_blank(title_after);
        if (after != kNone) title = unescape(s.substr(title_start, title_end - title_start));
      }
    }
    if (after == kNone) {
      // Text after the title spoils only the title. If the destination ends its own line the
      // definition still holds without one, and the title's line stays in the paragraph; if both
      // share a line, there is no definition.
      after = line_rest_blank(dest_after);
      if (after == kNone) return 0;
    }
    const std::string key = normalizer_.normalize(label);
    if (key.empty()) return 0;
    // The first definition of a label wins; later ones are used up but change nothing.
    if (refs_.find(key) == refs_.end())
      refs_.emplace(key, LinkReference{unescape(s.substr(dest_start, dest_end - dest_start)),
                                       std::move(title)});
    return after - pos;
  }

  // --- output
  void push(EventOut &out, EventKind kind, Tag tag, Range range) {
    Event &e = out.next();
    e.kind = kind;
    e.tag = tag;
    e.range = range;
    out.put_next();
  }

  void push_list(EventOut &out, EventKind kind, const ListData &list, bool tight, Range range) {
    Event &e = out.next();
    e.kind = kind;
    e.tag = Tag::list;
    e.range = range;
    // A bullet list leaves the number unset, which tells it from an ordered list that starts at 0.
    if (list.ordered) e.start_number = list.number;
    e.tight = tight;
    out.put_next();
  }

  // The lines of a code or HTML block as they stand, one leaf each, with the tab expansion the
  // block's indentation left and the line end as "\n".
  void push_lines(EventOut &out, const Block &b, Tag tag) {
    if (out.code_and_links_only()) return;
    std::string line;
    for (const Segment &seg : leaf_of(b).lines.view()) {
      Event &t = out.next();
      t.kind = EventKind::leaf;
      t.tag = tag;
      t.range = {seg.start, seg.eol_end};
      // The source can be viewed when no tab columns are owed and the line ends in a plain "\n". A
      // "\r\n" ending or a last line without one goes through the copy, so the text ends in "\n"
      // while the range keeps the real bytes.
      if (seg.virtual_spaces == 0 && seg.end < src_.size() && src_[seg.end] == '\n') {
        t.text = src_.substr(seg.start, seg.end + 1 - seg.start);
      } else {
        line.assign(seg.virtual_spaces, ' ');
        line.append(src_.substr(seg.start, seg.end - seg.start));
        line += '\n';
        // Views the local string, which the next line overwrites; that is enough, as a sink may
        // use such a text only during its call.
        t.text = line;
      }
      out.put_next();
    }
  }

  void emit_inline(EventOut &out, std::span<const Segment> lines, int item_for_task) {
    Buffer buf;
    build_buffer(lines, buf, true);
    const std::string_view buffer = buf.text;
    std::optional<bool> task;
    std::size_t from = 0;
    // The marker needs white space or the end of the text behind it, so "[x](u)" is left to be a
    // link. item_for_task is -1 unless this paragraph is the first child of an item.
    if (item_for_task >= 0 && buffer.size() >= 3 && buffer[0] == '[' && buffer[2] == ']' &&
        (buffer[1] == ' ' || buffer[1] == 'x' || buffer[1] == 'X') &&
        (buffer.size() == 3 || is_whitespace_byte(buffer[3]))) {
      std::size_t k = 3;
      while (k < buffer.size() && is_space_or_tab(buffer[k]))
        ++k;
      task = buffer[1] != ' ';
      from = k;
    }
    parse_inlines(src_, buffer, buf.map, refs_, normalizer_, options_, false, task, from, scratch_,
                  out);
  }

  void emit_table(EventOut &out, const Block &t) {
    const std::vector<Align> &aligns = aligns_of(t);
    const std::span<const Segment> lines = leaf_of(t).lines.view();
    const std::size_t columns = aligns.size();
    for (std::size_t r = 0; r < lines.size(); ++r) {
      if (r == 1) continue; // the delimiter row
      const Segment &line = lines[r];
      const Tag row_tag = r == 0 ? Tag::table_head : Tag::table_row;
      push(out, EventKind::start, row_tag, {line.start, line.eol_end});
      const auto cells = split_row(src_, line.start, line.end);
      // Padding stops at a budget, so short rows under a wide header stay linear.
      std::size_t row_columns = std::min(columns, cells.size());
      if (row_columns < columns && padded_cells_ < max_padded_cells) {
        const std::size_t padding =
            std::min(columns - row_columns, max_padded_cells - padded_cells_);
        padded_cells_ += padding;
        row_columns += padding;
      }
      for (std::size_t c = 0; c < row_columns; ++c) {
        // A padding cell has an empty range at the end of the row's text.
        Range cell = c < cells.size() ? cells[c] : Range{line.end, line.end};
        Event &e = out.next();
        e.kind = EventKind::start;
        e.tag = Tag::table_cell;
        e.range = cell;
        e.align = aligns[c];
        out.put_next();
        if (cell.end > cell.start) {
          OffsetMap map;
          map.add_piece(0, cell.start);
          parse_inlines(src_, src_.substr(cell.start, cell.end - cell.start), map, refs_,
                        normalizer_, options_, true, std::nullopt, 0, scratch_, out);
        }
        Event &end = out.next();
        end.kind = EventKind::end;
        end.tag = Tag::table_cell;
        end.range = cell;
        end.align = aligns[c];
        out.put_next();
      }
      push(out, EventKind::end, row_tag, {line.start, line.eol_end});
    }
  }

  // Hands each event to the sink as soon as it is made.
  void emit(EventSink &sink) {
    EventOut out(sink, options_.code_and_links_only);
    // iterative walk: (block, next child)
    std::vector<std::pair<int, int>> stack;
    stack.emplace_back(0, block(0).first_child);
    while (!stack.empty()) {
      auto &[id, next] = stack.back();
      const Block &b = block(id);
      if (next == -1) {
        // The document is block 0 and has no events of its own.
        if (id != 0) close_block(out, id);
        stack.pop_back();
        if (out.stopped()) return;
        continue;
      }
      count_steps(1);
      const int child = next;
      // Moved on before the child is entered: `next` refers into the stack, and the emplace_back
      // below may move its elements.
      next = block(child).next;
      // a list run's children are those of its last item
      const bool in_item =
          b.type == BlockType::item || (b.type == BlockType::run && !run_of(b).quotes);
      // A paragraph in a tight item goes out without its own events. For a run, the tightness is
      // that of its last list, since the children are in that list's item.
      const bool tight_item = !in_item                   ? false
                              : b.type == BlockType::run ? run_of(b).last_list_tight
                                                         : block(b.parent).tight;
      const bool first_in_item = in_item && child == b.first_child;
      if (open_block(out, child, tight_item, first_in_item ? id : -1)) {
        // A run's members are started together, so only a plain container can be cut short.
        if (out.skip_asked() && block(child).type != BlockType::run)
          close_block(out, child);
        else
          stack.emplace_back(child, block(child).first_child);
      }
      if (out.stopped()) return;
    }
  }

  // Emits a block's start (and its leaf content); true when its children follow.
  bool open_block(EventOut &out, int id, bool in_tight_item, int item_for_task) {
    const Block &b = block(id);
    const Range range{b.start, b.end};
    switch (b.type) {
    case BlockType::block_quote:
      push(out, EventKind::start, Tag::block_quote, range);
      return true;
    case BlockType::list:
      push_list(out, EventKind::start, b.list, b.tight, range);
      return true;
    case BlockType::item:
      push(out, EventKind::start, Tag::item, range);
      return true;
    case BlockType::run: {
      const RunData &r = run_of(b);
      count_steps(members(r));
      for (std::size_t j = 0; j < r.steps && !out.stopped(); ++j) {
        // Members start one stride apart and share one end, so three steps from 0 with stride 2
        // start at 0, 2 and 4.
        const Range member{b.start + j * r.stride, b.end};
        if (r.quotes) {
          push(out, EventKind::start, Tag::block_quote, member);
          continue;
        }
        push_list(out, EventKind::start, b.list, j + 1 < r.steps || r.last_list_tight, member);
        push(out, EventKind::start, Tag::item, member);
      }
      return true;
    }
    case BlockType::paragraph: {
      const int task = options_.task_lists ? item_for_task : -1;
      if (!in_tight_item) push(out, EventKind::start, Tag::paragraph, range);
      emit_inline(out, leaf_of(b).lines.view(), task);
      if (!in_tight_item) push(out, EventKind::end, Tag::paragraph, range);
      return false;
    }
    case BlockType::heading: {
      Event &e = out.next();
      e.kind = EventKind::start;
      e.tag = Tag::heading;
      e.range = range;
      e.level = b.level;
      out.put_next();
      // A sink may ask to skip on the start event just sent, so this is tested only after it.
      if (!out.skip_asked()) emit_inline(out, leaf_of(b).lines.view(), -1);
      Event &end = out.next();
      end.kind = EventKind::end;
      end.tag = Tag::heading;
      end.range = range;
      end.level = b.level;
      out.put_next();
      return false;
    }
    case BlockType::code_block: {
      Event &e = out.next();
      e.kind = EventKind::start;
      e.tag = Tag::code_block;
      e.range = range;
      e.text = code_of(b).info;
      e.fenced = code_of(b).fenced;
      out.put_next();
      push_lines(out, b, Tag::text);
      push(out, EventKind::end, Tag::code_block, range);
      return false;
    }
    case BlockType::html_block:
      push(out, EventKind::start, Tag::html_block, range);
      push_lines(out, b, Tag::html);
      push(out, EventKind::end, Tag::html_block, range);
      return false;
    case BlockType::thematic_break:
      push(out, EventKind::leaf, Tag::thematic_break, range);
      return false;
    case BlockType::table:
      push(out, EventKind::start, Tag::table, range);
      emit_table(out, b);
      push(out, EventKind::end, Tag::table, range);
      return false;
    case BlockType::document:
    case BlockType::removed:
      return false;
    }
    return false;
  }

  void close_block(EventOut &out, int id) {
    const Block &b = block(id);
    const Range range{b.start, b.end};
    switch (b.type) {
    case BlockType::block_quote:
      push(out, EventKind::end, Tag::block_quote, range);
      break;
    case BlockType::list:
      push_list(out, EventKind::end, b.list, b.tight, range);
      break;
    case BlockType::item:
      push(out, EventKind::end, Tag::item, range);
      break;
    case BlockType::run: {
      const RunData &r = run_of(b);
      // Runs from the last step to the first, each item before its list, to mirror the order in
      // open_block.
      for (std::size_t j = r.steps; j-- > 0 && !out.stopped();) {
        const Range member{b.start + j * r.stride, b.end};
        if (r.quotes) {
          push(out, EventKind::end, Tag::block_quote, member);
          continue;
        }
        push(out, EventKind::end, Tag::item, member);
        push_list(out, EventKind::end, b.list, j + 1 < r.steps || r.last_list_tight, member);
      }
      break;
    }
    default:
      break;
    }
  }

  std::string_view src_;
  const Options &options_;
  ChunkedList<Block> blocks_;
  ChunkedList<Leaf> leaves_;
  std::vector<Segment> lines_; // every leaf's lines
  ChunkedList<CodeData> codes_;
  ChunkedList<std::vector<Align>> aligns_;
  // One entry per run; a split adds an entry for the head.
  std::vector<RunData> runs_;
  // The deepest open block, where new lines and children go; -1 once the document is closed.
  int tip_ = 0;
  int last_matched_ = 0;
  // False while blocks below last_matched_ are still open although the current line did not
  // continue them.
  bool all_closed_ = true;
  // Filled as paragraphs close and read in emit, when it is complete.
  ReferenceMap refs_;
  LabelNormalizer normalizer_;
  InlineScratch scratch_;
  // current line
  std::size_t line_start_ = 0, line_end_ = 0, line_eol_ = 0, line_no_ = 0;
  // offset_ counts bytes in the source, column_ counts columns in the line with tabs expanded, so
  // they drift apart after a tab.
  std::size_t offset_ = 0, column_ = 0;
  bool partially_consumed_tab_ = false;
  std::size_t next_nonspace_ = 0, next_nonspace_column_ = 0, indent_ = 0;
  bool blank_ = false;
  // kNone matches no line number, so the first line starts with nothing ruled out.
  std::size_t break_line_ = kNone;
  std::array<std::size_t, 3> break_fail_{0, 0, 0};
  // Counts over the whole document, not per table.
  std::size_t padded_cells_ = 0;
  bool idle_after_blank_ = false;
};

} // namespace

void parse(std::string_view source, const Options &options, EventSink &sink) {
  // Checked before the parser is built, because Segment's 32-bit offsets would wrap on a larger
  // source.
  if (source.size() > max_source_bytes) return;
  BlockParser parser(source, options);
  parser.run(sink);
}

std::vector<Event> parse(std::string_view source, const Options &options) {
  if (source.size() > max_source_bytes) return {};
  EventCollector collect(source);
  // About one event per eight bytes in typical text; denser text grows the list.
  collect.events.reserve(source.size() / 8 + 16);
  parse(source, options, collect);
  // Needs the explicit move: a member of a local object is not moved on return by itself.
  return std::move(collect.events);
}

namespace detail {

void EventCollector::hold(Event &e) const {
  // Texts that `outside` does not pick keep their view; the others go into one allocation, text
  // first and title after it, the layout that Event's copy constructor expects.
  const bool text = outside(e.text), title = outside(e.title);
  auto bytes = std::make_unique_for_overwrite<char[]>((text ? e.text.size() : 0) +
                                                      (title ? e.title.size() : 0));
  char *at = bytes.get();
  for (std::string_view *view : {text ? &e.text : nullptr, title ? &e.title : nullptr})
    if (view != nullptr) {
      std::memcpy(at, view->data(), view->size());
      *view = std::string_view(at, view->size());
      at += view->size();
    }
  // Set last, so bytes the event may have held before live until the copying is done.
  e.held = std::move(bytes);
}

} // namespace detail

Event::Event(const Event &other)
    : kind(other.kind), tag(other.tag), level(other.level), tight(other.tight),
      fenced(other.fenced), checked(other.checked), align(other.align),
      start_number(other.start_number), range(other.range), text(other.text), title(other.title) {
  // Without held bytes the copied views are right as they are.
  if (!other.held) return;
  // The held bytes are the text's, if it views them, then the title's.
  const char *from = other.held.get();
  // With "ab" and "cd" both held, the bytes are "abcd" and the title is looked for at 2. If only
  // the title is held, the text views the source and the title is looked for at 0.
  const bool text_held = other.text.data() == from;
  const char *title_at = from + (text_held ? other.text.size() : 0);
  const bool title_held = !other.title.empty() && other.title.data() == title_at;
  const std::size_t size =
      (text_held ? other.text.size() : 0) + (title_held ? other.title.size() : 0);
  held = std::make_unique_for_overwrite<char[]>(size);
  if (size > 0) std::memcpy(held.get(), from, size);
  // The views copied above still point into the other event's bytes and would dangle once it is
  // gone, so they are moved to this event's own.
  if (text_held) text = std::string_view(held.get(), other.text.size());
  if (title_held)
    title = std::string_view(held.get() + (text_held ? text.size() : 0), title.size());
}

Event &Event::operator=(const Event &other) {
  // The full copy is made before anything here changes, so a failed allocation leaves this event
  // as it was; the move then takes the bytes over, and the views into them stay valid.
  if (this != &other) *this = Event(other);
  return *this;
}

} // namespace client_core::markdown
