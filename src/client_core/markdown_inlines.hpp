#pragma once
// The scanner's inline half, and the text scanners that both halves share: characters,
// entities, link reference definitions, link destinations, titles and labels, raw HTML tags.
// Internal to the scanner; callers use client_core/markdown.hpp.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client_core/markdown.hpp"

struct UCaseMap;

namespace client_core::markdown::detail {

// ---------------------------------------------------------------------------------------------
// Characters

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);
inline constexpr std::size_t kMaxLabelLength = 999;

// Bytes and items the scanner has examined on this thread: tests check that this count, never
// a time, stays linear in the input on hostile shapes.
inline thread_local std::uint64_t scan_steps = 0;
inline void count_steps(std::size_t n) { scan_steps += n; }

// Counts the distance a scan position moved from `from` when the scan returns.
struct CountedScan {
  std::size_t from;
  const std::size_t *at;
  CountedScan(std::size_t start, const std::size_t &position) : from(start), at(&position) {}
  CountedScan(const CountedScan &) = delete;
  CountedScan &operator=(const CountedScan &) = delete;
  ~CountedScan() {
    if (*at > from) count_steps(*at - from);
  }
};

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool is_whitespace_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Backslash escapes and entities, as in link destinations, titles and info strings.
std::string unescape(std::string_view s);

// Records in chunks that never move as the list grows: no copy of the whole list on growth, at
// most one chunk unused, and chunks small enough to come from the heap rather than fresh pages
// on every parse. A list cut shorter keeps its chunks for what comes next.
template <class T> class ChunkedList {
public:
  ChunkedList() = default;
  ChunkedList(const ChunkedList &) = delete;
  ChunkedList &operator=(const ChunkedList &) = delete;
  ~ChunkedList() {
    truncate(0);
    for (T *chunk : chunks_)
      std::allocator<T>().deallocate(chunk, chunk_size);
  }

  T &operator[](std::size_t i) { return chunks_[i / chunk_size][i % chunk_size]; }
  const T &operator[](std::size_t i) const { return chunks_[i / chunk_size][i % chunk_size]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T &front() { return (*this)[0]; }
  T &back() { return (*this)[size_ - 1]; }
  T &emplace_back() {
    if (size_ / chunk_size == chunks_.size()) {
      chunks_.push_back(nullptr);
      chunks_.back() = std::allocator<T>().allocate(chunk_size);
    }
    T *slot = std::construct_at(&chunks_[size_ / chunk_size][size_ % chunk_size]);
    ++size_;
    return *slot;
  }
  void push_back(const T &value) { emplace_back() = value; }
  void pop_back() { std::destroy_at(&back()), --size_; }
  void truncate(std::size_t n) {
    while (size_ > n)
      pop_back();
  }
  void clear() { truncate(0); }

private:
  static constexpr std::size_t chunk_size = 128;
  std::vector<T *> chunks_;
  std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Link reference definitions

struct LinkReference {
  std::string destination;
  std::string title;
};

class LabelNormalizer {
public:
  // Trims, collapses white space to one space and case-folds, as label matching requires.
  std::string normalize(std::string_view label);

private:
  struct Closer {
    void operator()(UCaseMap *m) const;
  };
  std::unique_ptr<UCaseMap, Closer> map_;
};

using ReferenceMap = std::unordered_map<std::string, LinkReference>;

// ---------------------------------------------------------------------------------------------
// Shared scanners over a text (a paragraph's buffer or a line)

// Skips spaces, tabs and at most one line ending.
std::size_t skip_spnl(std::string_view s, std::size_t i);

// A link destination at i: returns its end and sets [raw_start, raw_end), or kNone.
std::size_t scan_destination(std::string_view s, std::size_t i, std::size_t &raw_start,
                             std::size_t &raw_end);

// Remembers where a search for a closing character ran to the end without success, so that
// later searches that start further on fail at once.
struct CloserMemo {
  std::array<std::size_t, 3> failed_from{kNone, kNone, kNone};
  static int slot(char c) { return c == '"' ? 0 : (c == '\'' ? 1 : 2); }
};

// A link title at i (its opening quote): returns its end and sets the content, or kNone.
std::size_t scan_title(std::string_view s, std::size_t i, std::size_t &raw_start,
                       std::size_t &raw_end, CloserMemo &memo);

// A link label "[...]" at i: returns its end, or kNone.
std::size_t scan_label(std::string_view s, std::size_t i);

// ---------------------------------------------------------------------------------------------
// Raw HTML

bool equals_lower(std::string_view s, std::string_view lower);
bool starts_with_lower(std::string_view s, std::size_t i, std::string_view lower);

// Search for `needle` from i; remembers failures per needle so repeated openers stay linear.
struct HtmlMemo {
  std::array<std::size_t, 4> failed_from{kNone, kNone, kNone, kNone};
  std::size_t dquote_failed = kNone;
  std::size_t squote_failed = kNone;
};

// An open tag at i ('<'); returns its end or kNone.
std::size_t scan_open_tag(std::string_view s, std::size_t i, HtmlMemo &memo);
std::size_t scan_closing_tag(std::string_view s, std::size_t i);

// ---------------------------------------------------------------------------------------------
// Inline content

// Where the bytes of an inline buffer came from: the buffer is made of pieces, each a
// contiguous run of source bytes (one per line of a paragraph).
// Most buffers are one piece (a line, a cell, contiguous lines): it is held without allocating.
class OffsetMap {
public:
  void add_piece(std::size_t buffer_start, std::size_t source_start) {
    const Piece piece{static_cast<std::uint32_t>(buffer_start),
                      static_cast<std::uint32_t>(source_start)};
    if (empty_)
      first_ = piece;
    else
      rest_.push_back(piece);
    empty_ = false;
  }
  std::size_t source_of(std::size_t pos) const {
    if (rest_.empty() || pos < rest_.front().buffer) return first_.source + pos - first_.buffer;
    auto it = std::upper_bound(rest_.begin(), rest_.end(), pos,
                               [](std::size_t p, const Piece &piece) { return p < piece.buffer; });
    --it;
    return it->source + pos - it->buffer;
  }

private:
  struct Piece { // offsets below 4 GiB, as every source is
    std::uint32_t buffer;
    std::uint32_t source;
  };
  Piece first_{0, 0};
  bool empty_ = true;
  std::vector<Piece> rest_;
};

// Keeps the events of a parse. Texts that do not view the source are gone when their event's
// call returns, so their events get their own copies.
class EventCollector final : public EventSink {
public:
  explicit EventCollector(std::string_view source) : source_(source) {}
  bool event(Event &e) override {
    events.push_back(std::move(e));
    keep(events.back());
    return true;
  }
  void keep(Event &e) const {
    if (outside(e.text) || outside(e.title)) hold(e);
  }
  std::vector<Event> events;

private:
  bool outside(std::string_view text) const {
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(text.data()) -
                                  reinterpret_cast<std::uintptr_t>(source_.data());
    return !text.empty() && (text.size() > source_.size() || offset > source_.size() - text.size());
  }
  void hold(Event &e) const;
  std::string_view source_;
};

// Hands events on to a sink, and remembers when the sink asked to stop. A scan for code and
// links only passes the events that scan promises. A collector's events are made in its list.
class EventOut {
public:
  EventOut(EventSink &sink, bool code_and_links_only)
      : sink_(sink), collector_(dynamic_cast<EventCollector *>(&sink)),
        code_and_links_only_(code_and_links_only) {}
  // A default event to fill and then hand on with put_next(); one at a time.
  Event &next() {
    if (collector_ != nullptr) return collector_->events.emplace_back();
    std::destroy_at(&slot_);
    return *std::construct_at(&slot_);
  }
  void put_next() {
    if (collector_ != nullptr) {
      Event &e = collector_->events.back();
      if (code_and_links_only_ && !is_code_or_link(e))
        collector_->events.pop_back();
      else
        collector_->keep(e);
      return;
    }
    if (stopped_ || (code_and_links_only_ && !is_code_or_link(slot_))) return;
    sink_.skip_contents_ = false;
    stopped_ = !sink_.event(slot_);
  }
  bool stopped() const { return stopped_; }
  // Whether the sink asked to leave out the inside of the block whose start it was just given.
  bool skip_asked() {
    const bool asked = collector_ == nullptr && sink_.skip_contents_;
    sink_.skip_contents_ = false;
    return asked;
  }
  bool code_and_links_only() const { return code_and_links_only_; }

  static bool is_code_or_link(const Event &e) {
    switch (e.tag) {
    case Tag::code_block:
    case Tag::link:
    case Tag::image:
    case Tag::table:
      return e.kind != EventKind::leaf;
    case Tag::code:
      return true;
    default:
      return false;
    }
  }

private:
  EventSink &sink_;
  EventCollector *collector_;
  Event slot_;
  bool code_and_links_only_;
  bool stopped_ = false;
};

// The working lists of one inline parse, kept for the next so that a document of many short
// paragraphs allocates them once.
class InlineScratch {
public:
  InlineScratch();
  ~InlineScratch();
  InlineScratch(const InlineScratch &) = delete;
  InlineScratch &operator=(const InlineScratch &) = delete;
  struct Lists;
  std::unique_ptr<Lists> lists;
};

// One stretch of inline content of `source` to events: `buffer` holds its bytes and `map` their
// source offsets. With `task`, the first three bytes are a task marker, checked or not, and
// parsing starts at `from`. Event texts view the source where they can, else the buffer or the
// scratch lists, which outlive the events' calls.
void parse_inlines(std::string_view source, std::string_view buffer, const OffsetMap &map,
                   const ReferenceMap &refs, LabelNormalizer &normalizer, const Options &options,
                   bool in_table_cell, std::optional<bool> task, std::size_t from,
                   InlineScratch &scratch, EventOut &out);

} // namespace client_core::markdown::detail
