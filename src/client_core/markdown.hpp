#pragma once
// CommonMark scanner with exact source ranges.
//
// Parses CommonMark 0.31.2, plus the GFM tables, strikethrough and task-list markers when
// switched on, into a flat list of events: start/end pairs for containers and leaves for the
// rest. Every event carries the half-open byte range of the source that produced it:
//
//  - a container's range covers the whole element with its markers ("**b**", "[a](u)", a code
//    block with its fences, a heading with its "#"); its end event repeats that range;
//  - a block's range ends after the line ending of its last line, when that line has one, so
//    blocks cut out of the source keep their line separation;
//  - a text run starts at its first character, after an escaping backslash; a backslash escape
//    always starts a new run, and the run's bytes decode (escapes, entities) to its text;
//  - an inline code span's range includes its backticks.
//
// Items of a tight list hold their inline content directly, with no paragraph events. A task
// marker is a leaf in front of the first paragraph's inline content, and the white space after
// the marker is not part of the text. All opener/closer matching is linear in the input.
// Bytes are not required to be valid UTF-8; invalid bytes count as ordinary characters.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace client_core::markdown {

struct Options {
  bool tables = false;
  bool strikethrough = false;
  bool task_lists = false;
  // Only the events that code ranges and link targets need, each exactly as a full scan gives
  // it: code_block start and end, code leaves, link and image start and end, table start and
  // end. Text is neither decoded nor emitted and emphasis is not resolved, so the scan is cheap.
  bool code_and_links_only = false;
};

enum class Tag : std::uint8_t {
  // containers: a start and an end event
  paragraph,
  heading,
  block_quote,
  code_block,
  html_block,
  list,
  item,
  table,
  table_head,
  table_row,
  table_cell,
  emphasis,
  strong,
  strikethrough,
  link,
  image,
  // leaves
  text,
  code,
  html,        // one line of an HTML block, with its line ending
  inline_html, // a raw HTML tag, comment or declaration in running text
  soft_break,
  hard_break,
  thematic_break,
  task_marker,
};

enum class EventKind : std::uint8_t { start, end, leaf };

enum class Align : std::uint8_t { none, left, center, right };

struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Range &) const = default;
};

struct Event {
  EventKind kind = EventKind::leaf;
  Tag tag = Tag::text;
  std::uint8_t level = 0;    // heading start: 1 to 6
  bool tight = false;        // list start
  bool fenced = false;       // code_block start
  bool checked = false;      // task_marker
  Align align = Align::none; // table_cell start
  // list start: first number of an ordered list (at most nine digits)
  std::optional<std::uint32_t> start_number;
  Range range;
  // text, code, html, inline_html: the parsed text; code_block start: the info string;
  // link and image start: the destination. Texts that equal their source bytes view the
  // source; see the two forms of `parse` for how long the others live.
  std::string_view text;
  std::string_view title; // link and image start
  // The texts of a kept event that are not views into the source: its text's bytes, then its
  // title's. A copy of the event gets its own.
  std::unique_ptr<char[]> held;

  Event() = default;
  Event(const Event &other);
  Event(Event &&) noexcept = default;
  Event &operator=(const Event &other);
  Event &operator=(Event &&) noexcept = default;
  ~Event() = default;

  // Texts compare by their bytes, wherever they are held.
  bool operator==(const Event &other) const {
    return kind == other.kind && tag == other.tag && level == other.level && tight == other.tight &&
           fenced == other.fenced && checked == other.checked && align == other.align &&
           range == other.range && text == other.text && title == other.title &&
           start_number == other.start_number;
  }
};

// Short table rows are padded with empty cells to the header's width, at most this many cells
// in a document; rows after that keep their own cells only. Without the budget a wide header
// over many short rows would cost rows times columns.
inline constexpr std::size_t max_padded_cells = 32768;

// Receives the events of a parse one at a time, in order. An event may be moved from; it and
// the texts it views that are not in the source are gone when the call returns, so a sink that
// keeps one copies those. Returning false stops the parse.
namespace detail {
class EventOut;
}

class EventSink {
public:
  virtual bool event(Event &event) = 0;

  // Called from event() on the start of a list, an item, a block quote or a heading whose
  // inside the sink will not use: the scanner may then leave out the events inside it, so that
  // the block's end event comes next. Only a hint: the events may still come.
  void skip_contents() { skip_contents_ = true; }

protected:
  ~EventSink() = default;

private:
  friend class detail::EventOut;
  bool skip_contents_ = false;
};

// The largest source a parse reads; a larger one gives no events.
inline constexpr std::size_t max_source_bytes = 0xFFFF'FFFF;

// Streams the events: each goes to the sink as soon as it is made.
void parse(std::string_view source, const Options &options, EventSink &sink);

// Collects the events. Their texts view the source where they equal it, so the source must
// outlive the events; the other texts are held by their events.
std::vector<Event> parse(std::string_view source, const Options &options = {});

} // namespace client_core::markdown
