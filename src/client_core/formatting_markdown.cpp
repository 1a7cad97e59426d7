#include "client_core/formatting.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <type_traits>

#include "client_core/markdown.hpp"
#include "common/utf8.hpp"

namespace client_core::formatting {

// ---- Markdown source to nodes ----------------------------------------------------------------

namespace {

namespace md = client_core::markdown;

constexpr std::string_view boundary_marker = "<!--QIV-BOUNDARY-->";
constexpr std::string_view size_placeholder = "`QIVSIZE`";
constexpr std::string_view secret_placeholder = "`QIVSECRET`";
constexpr std::string_view secret_marker = "****";
constexpr std::string_view size_link_prefix = "(qiv-size:";
constexpr std::string_view size_scheme = "qiv-size:";
constexpr std::size_t max_open_containers = 32;
constexpr std::size_t max_bracket_depth = 32;
constexpr std::size_t max_angle_token_reach = 127;
constexpr std::size_t max_emoji_name = 64;
static_assert(boundary_marker.size() == 19 && size_placeholder.size() == 9 &&
              secret_placeholder.size() == 11);

constexpr std::string_view nesting_error = "Document nesting is too deep";

// Past the scanner's padding budget a table holds more cells than a document may have nodes,
// so the budget never changes what a parse gives.
static_assert(md::max_padded_cells > max_tree_nodes);

// An optional "+" and ASCII digits (leading zeros allowed), at most `max`.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >= 0xF0 ? 4 : (b >= 0xE0 ? 3 : (b >= 0xC0 ? 2 : 1)));
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Sorted, possibly overlapping ranges; answers "does any range hold pos" for rising positions.
class RangeCursor {
public:
  explicit RangeCursor(const std::vector<ByteRange> &ranges) : ranges_(ranges) {}
  bool contains(std::size_t pos) {
    while (next_ < ranges_.size() && ranges_[next_].start <= pos) {
      reach_ = std::max(reach_, ranges_[next_].end);
      ++next_;
    }
    return pos < reach_;
  }

private:
  const std::vector<ByteRange> &ranges_;
  std::size_t next_ = 0;
  std::size_t reach_ = 0;
};

bool in_ranges(const std::vector<ByteRange> &sorted, std::size_t pos) {
  // disjoint ranges sorted by start: only the last one starting at or before pos can hold it
  auto it = std::upper_bound(sorted.begin(), sorted.end(), pos,
                             [](std::size_t p, const ByteRange &r) { return p < r.start; });
  return it != sorted.begin() && pos < std::prev(it)->end;
}

// Every offset where "****" begins, overlapping matches included.
std::vector<std::size_t> secret_marker_offsets(std::string_view source) {
  std::vector<std::size_t> out;
  for (std::size_t at = source.find(secret_marker); at != std::string_view::npos;
       at = source.find(secret_marker, at + 1))
    out.push_back(at);
  return out;
}

// Code needs a backtick, a "~~~" fence or an indent of four columns (spaces or a tab); a link
// needs "[" or "<".
bool may_hold_code_or_links(std::string_view source) {
  std::size_t spaces = 0;
  std::size_t tildes = 0;
  for (const char c : source) {
    if (c == '`' || c == '[' || c == '<' || c == '\t') return true;
    spaces = c == ' ' ? spaces + 1 : 0;
    tildes = c == '~' ? tildes + 1 : 0;
    if (spaces == 4 || tildes == 3) return true;
  }
  return false;
}

md::Options parser_options(bool rich) {
  return rich ? md::Options{.tables = true, .strikethrough = true, .task_lists = true}
              : md::Options{.tables = false, .strikethrough = true, .task_lists = false};
}

// Calls `visit(event)` for each event of a scan, until it returns false.
template <class Visit>
void each_event(std::string_view source, const md::Options &options, Visit visit) {
  struct Sink final : md::EventSink {
    explicit Sink(Visit &v) : visit(v) {}
    bool event(md::Event &e) override {
      if constexpr (std::is_invocable_v<Visit &, md::Event &, md::EventSink &>)
        return visit(e, *this);
      else
        return visit(e);
    }
    Visit &visit;
  } sink(visit);
  md::parse(source, options, sink);
}

// The code ranges among a scan's events; a scan with tables off gives those of the rules.
void collect_code(const md::Event &e, std::vector<ByteRange> &out) {
  if ((e.kind == md::EventKind::start && e.tag == md::Tag::code_block) ||
      (e.kind == md::EventKind::leaf && e.tag == md::Tag::code))
    out.push_back({e.range.start, e.range.end});
}

} // namespace

bool is_escaped(std::string_view text, std::size_t pos) {
  std::size_t count = 0;
  while (count < pos && text[pos - 1 - count] == '\\')
    ++count;
  return count % 2 == 1;
}

std::vector<ByteRange> protected_ranges(std::string_view source) {
  std::vector<ByteRange> out;
  each_event(source, {.code_and_links_only = true}, [&](const md::Event &e) {
    collect_code(e, out);
    return true;
  });
  return out;
}

namespace {

// Size spans of `source` outside its code ranges `code` (sorted by start).
std::vector<FontSizeSpan> size_spans(std::string_view source, const std::vector<ByteRange> &code,
                                     const std::vector<std::size_t> &markers) {
  // Code and secret spans are excluded; both lists come out sorted by start.
  std::vector<ByteRange> secrets;
  {
    std::size_t k = 0;
    std::size_t pos = 0;
    while (true) {
      while (k < markers.size() && markers[k] < pos)
        ++k;
      if (k >= markers.size()) break;
      const std::size_t m = markers[k];
      pos = m + 4;
      if (is_escaped(source, m) || in_ranges(code, m) || in_ranges(secrets, m)) continue;
      auto close = std::lower_bound(markers.begin(), markers.end(), m + 4);
      if (close == markers.end()) break;
      const std::size_t c = *close;
      if (c == m + 4 || is_escaped(source, c)) continue;
      secrets.push_back({m, c + 4});
      pos = c + 4;
    }
  }
  auto excluded = [&](std::size_t pos) { return in_ranges(code, pos) || in_ranges(secrets, pos); };

  // Match every unescaped bracket once with a stack. A candidate's walk in the rules ends at
  // its matching "]", and fails when the nesting inside it goes deeper than 32.
  struct Open {
    std::size_t pos;
    std::size_t deepest; // largest stack size seen while open
  };
  std::vector<Open> stack;
  std::vector<std::pair<std::size_t, std::size_t>> matches; // "[" offset, "]" offset
  // Brackets are rare: the walk goes from one to the next.
  constexpr std::size_t none = std::string_view::npos;
  std::size_t next_open = source.find('['), next_close = source.find(']');
  while (next_open != none || next_close != none) {
    const std::size_t i = std::min(next_open, next_close);
    const char c = source[i];
    if (c == '[')
      next_open = source.find('[', i + 1);
    else
      next_close = source.find(']', i + 1);
    if (is_escaped(source, i)) continue;
    if (c == '[') {
      stack.push_back({i, stack.size() + 1}); // outer entries learn the depth when this pops
    } else if (!stack.empty()) {
      const Open open = stack.back();
      stack.pop_back();
      const std::size_t base = stack.size() + 1; // size when `open` was pushed
      if (open.deepest - base + 1 <= max_bracket_depth) matches.emplace_back(open.pos, i);
      if (!stack.empty()) stack.back().deepest = std::max(stack.back().deepest, open.deepest);
    }
  }
  std::sort(matches.begin(), matches.end());

  std::vector<FontSizeSpan> out;
  for (const auto &[i, j] : matches) {
    if (excluded(i)) continue;
    if (source.size() - (j + 1) < size_link_prefix.size() ||
        source.substr(j + 1, size_link_prefix.size()) != size_link_prefix)
      continue;
    const std::size_t number_start = j + 1 + size_link_prefix.size();
    // The size runs to the next ")"; only an optional "+" and digits can make a size of it, so
    // the walk stops at the first other byte. Each walk covers its own digits: linear.
    std::size_t close = number_start;
    if (close < source.size() && source[close] == '+') ++close;
    while (close < source.size() && source[close] >= '0' && source[close] <= '9')
      ++close;
    if (close >= source.size() || source[close] != ')') continue;
    const auto size = parse_unsigned(source.substr(number_start, close - number_start), 255);
    if (!size || *size < 10 || *size > 36) continue;
    out.push_back({{i, close + 1}, {i + 1, j}, static_cast<uint8_t>(*size)});
  }
  return out;
}

} // namespace

std::vector<FontSizeSpan> font_size_spans(std::string_view source) {
  return size_spans(source, protected_ranges(source), secret_marker_offsets(source));
}

namespace {

// The width an attachment image's title asks for ("width=N"), if it is an indexed attachment.
void add_attachment_width(const md::Event &e, std::vector<AttachmentWidth> &out) {
  const std::string_view destination = e.text;
  if (!destination.starts_with(attachment_index_prefix) ||
      destination.size() <= attachment_index_prefix.size())
    return;
  const auto number =
      parse_unsigned(destination.substr(attachment_index_prefix.size()), UINT64_MAX / 10);
  if (!number || *number < 1 || *number > max_attachment_number) return;
  std::optional<uint16_t> width;
  std::string_view title = e.title;
  while (!title.empty() && !width) {
    title = common::utf8::trim_start(title);
    std::size_t end = 0;
    while (end < title.size()) {
      const std::size_t n = utf8_length(title, end);
      if (common::utf8::is_blank(title.substr(end, n))) break;
      end += n;
    }
    const std::string_view token = title.substr(0, end);
    title.remove_prefix(end);
    if (!token.starts_with("width=")) continue;
    const auto value = parse_unsigned(token.substr(6), UINT16_MAX);
    if (value && *value >= 48 && *value <= 1600) width = static_cast<uint16_t>(*value);
  }
  if (width) out.push_back({static_cast<std::size_t>(*number - 1), *width});
}

} // namespace

std::vector<AttachmentWidth> attachment_widths(std::string_view source) {
  std::vector<AttachmentWidth> out;
  each_event(source, {.tables = true, .code_and_links_only = true}, [&](const md::Event &e) {
    if (e.kind == md::EventKind::start && e.tag == md::Tag::image) add_attachment_width(e, out);
    return true;
  });
  return out;
}

// ---- inline tokens ---------------------------------------------------------------------------

namespace {

bool is_emoji_name(std::string_view name) {
  if (name.empty() || name.size() > max_emoji_name) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

Node token_node(Kind kind, std::string text = {}, std::optional<int64_t> id = std::nullopt) {
  Node n;
  n.kind = kind;
  n.text = std::move(text);
  n.id = id;
  return n;
}

// The token at `pos`, with its length, if one starts there.
std::optional<std::pair<Node, std::size_t>> token_at(std::string_view text, std::size_t pos,
                                                     bool allow_attachments) {
  if (text[pos] == ':') {
    const std::size_t close = text.find(':', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(pos + 1, close - pos - 1);
    if (!is_emoji_name(name)) return std::nullopt;
    return std::pair{token_node(Kind::emoji, std::string(name)), close - pos + 1};
  }
  if (text[pos] != '<') return std::nullopt;
  const std::size_t reach = std::min(text.size(), pos + 1 + max_angle_token_reach);
  const std::size_t close = text.substr(0, reach).find('>', pos + 1);
  if (close == std::string_view::npos || close == pos + 1) return std::nullopt;
  const std::string_view inner = text.substr(pos + 1, close - pos - 1);
  const std::size_t length = close - pos + 1;
  if (inner.front() == '#') {
    if (auto id = positive_id(inner.substr(1)))
      return std::pair{token_node(Kind::channel, {}, id), length};
  }
  if (inner.front() == '@') {
    if (auto id = positive_id(inner.substr(1)))
      return std::pair{token_node(Kind::mention, {}, id), length};
  }
  if (allow_attachments && inner.size() >= 11 && inner.starts_with("attachment:")) {
    if (auto id = positive_id(inner.substr(11)))
      return std::pair{token_node(Kind::attachment, {}, id), length};
  }
  if (inner.front() == ':') {
    const std::size_t colon = inner.find(':', 1);
    if (colon != std::string_view::npos && is_emoji_name(inner.substr(1, colon - 1))) {
      if (auto id = positive_id(inner.substr(colon + 1)))
        return std::pair{token_node(Kind::emoji, std::string(inner.substr(1, colon - 1)), id),
                         length};
    }
  }
  return std::nullopt;
}

// Calls `found(offset, token, length)` for each token of the text in order, until it returns
// false.
template <class Found> void each_token(std::string_view text, bool allow_attachments, Found found) {
  std::size_t pos = 0;
  // Only ":" and "<" can begin a token, and no UTF-8 sequence holds an ASCII byte, so the walk
  // goes from one to the next. Each ":" looks only as far as the next ":", and each "<" at most
  // 127 bytes: linear.
  constexpr std::size_t none = std::string::npos;
  std::size_t colon = text.find(':'), angle = text.find('<');
  while (true) {
    if (colon != none && colon < pos) colon = text.find(':', pos);
    if (angle != none && angle < pos) angle = text.find('<', pos);
    pos = std::min(colon, angle);
    if (pos == none) break;
    if (auto token = token_at(text, pos, allow_attachments)) {
      if (!found(pos, token->first, token->second)) return;
      pos += token->second;
      continue;
    }
    ++pos;
  }
}

bool has_token(std::string_view text, bool allow_attachments) {
  bool any = false;
  each_token(text, allow_attachments, [&](std::size_t, Node &, std::size_t) {
    any = true;
    return false;
  });
  return any;
}

// A text without a token is moved whole; an empty one adds nothing.
void split_tokens(std::string &text, bool allow_attachments, std::vector<Node> &out) {
  const auto add_text = [&](std::size_t from, std::size_t to) {
    Node &n = out.emplace_back();
    n.kind = Kind::text;
    if (from == 0 && to == text.size())
      n.text = std::move(text);
    else
      n.text.assign(text, from, to - from);
  };
  std::size_t pending = 0;
  each_token(text, allow_attachments, [&](std::size_t pos, Node &token, std::size_t length) {
    if (pending < pos) add_text(pending, pos);
    out.push_back(std::move(token));
    pending = pos + length;
    return true;
  });
  if (pending < text.size()) add_text(pending, text.size());
}

} // namespace

namespace {

// A text node that the token pass changes: split at a token, or dropped when empty.
bool changes(const Node &node, bool allow_attachments) {
  if (node.kind != Kind::text) return false;
  if (node.text.empty()) return node.children.empty();
  return has_token(node.text, allow_attachments);
}

// The token pass over [begin, end), whose first changed node is `first`, moved onto `out`.
void extend_onto(std::vector<Node>::iterator begin, std::vector<Node>::iterator first,
                 std::vector<Node>::iterator end, bool allow_attachments, std::vector<Node> &out) {
  for (auto it = begin; it != end; ++it) {
    Node &node = *it;
    if (it < first || node.kind != Kind::text || (node.text.empty() && !node.children.empty())) {
      out.push_back(std::move(node));
    } else {
      split_tokens(node.text, allow_attachments, out);
    }
  }
}

} // namespace

void extensions(std::vector<Node> &nodes, bool allow_attachments) {
  // Most lists hold no changed node and stay as they are.
  const auto first = std::find_if(nodes.begin(), nodes.end(),
                                  [&](const Node &n) { return changes(n, allow_attachments); });
  if (first == nodes.end()) return;
  std::vector<Node> out;
  out.reserve(nodes.size());
  extend_onto(nodes.begin(), first, nodes.end(), allow_attachments, out);
  nodes = std::move(out);
}

// ---- the converter ---------------------------------------------------------------------------

namespace {

// The rewritten text and where its bytes came from: pieces that are copies of the source map
// byte for byte, the inserted placeholders and boundaries map every byte to one offset.
class Rewritten {
public:
  std::string text;

  void copy(std::string_view source, std::size_t from, std::size_t to) {
    if (to <= from) return;
    add({text.size(), none, from, true});
    text.append(source.substr(from, to - from));
  }
  void insert(std::string_view bytes, std::size_t offset) {
    add({text.size(), none, offset, false});
    text.append(bytes);
  }
  void finish(std::size_t source_size) { add({text.size(), none, source_size, false}); }

  // Lookups mostly fall in the piece of the one before or the next: those are tried first.
  std::size_t source_of(std::size_t pos, std::size_t &hint) const {
    const auto holds = [&](const Piece &piece) { return piece.start <= pos && pos < piece.end; };
    if (!holds(pieces_[hint])) {
      if (hint + 1 < pieces_.size() && holds(pieces_[hint + 1])) {
        ++hint;
      } else {
        auto it =
            std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                             [](std::size_t p, const Piece &piece) { return p < piece.start; });
        hint = static_cast<std::size_t>(it - pieces_.begin()) - 1; // the first piece starts at 0
      }
    }
    const Piece &piece = pieces_[hint];
    return piece.copied ? piece.source + (pos - piece.start) : piece.source;
  }

  // Calls `visit(text_offset, source_offset, length)` for every copied piece.
  template <class Visit> void for_each_copy(Visit visit) const {
    for (const Piece &piece : pieces_)
      if (piece.copied) visit(piece.start, piece.source, piece.end - piece.start);
  }

private:
  static constexpr std::size_t none = std::string_view::npos;
  struct Piece {
    std::size_t start;  // in the text
    std::size_t end;    // where the next piece starts; none for the last
    std::size_t source; // offset of its first byte, or of every byte when inserted
    bool copied;
  };
  void add(const Piece &piece) {
    if (!pieces_.empty()) pieces_.back().end = piece.start;
    pieces_.push_back(piece);
  }
  std::vector<Piece> pieces_;
};

// `escaped[i]`: an odd backslash run stands right before source offset i.
Rewritten rewrite(std::string_view source, const std::vector<ByteRange> &code,
                  const std::vector<FontSizeSpan> &spans, const std::vector<std::size_t> &markers,
                  const std::vector<bool> &escaped) {
  Rewritten r;
  r.text.reserve(source.size() + 16);
  // Secret closers that count: not escaped and outside code.
  std::vector<std::size_t> closers;
  for (const std::size_t m : markers)
    if (!escaped[m] && !in_ranges(code, m)) closers.push_back(m);

  // Only span starts and "****" offsets can begin a replacement; the bytes between them are
  // copied whole.
  std::size_t next_span = 0;
  std::size_t next_marker = 0;
  std::size_t next_closer = 0;
  std::size_t copied_to = 0; // source bytes before this are in the text
  std::size_t p = 0;         // next offset where a replacement may begin
  while (true) {
    while (next_span < spans.size() && spans[next_span].range.start < p)
      ++next_span;
    while (next_marker < markers.size() && markers[next_marker] < p)
      ++next_marker;
    const std::size_t span_at =
        next_span < spans.size() ? spans[next_span].range.start : std::string_view::npos;
    const std::size_t marker_at =
        next_marker < markers.size() ? markers[next_marker] : std::string_view::npos;
    const std::size_t at = std::min(span_at, marker_at);
    if (at == std::string_view::npos) break;
    if (at == span_at) {
      r.copy(source, copied_to, at);
      if (at > 0 && source[at - 1] == '`') r.insert(boundary_marker, at);
      r.insert(size_placeholder, at);
      p = spans[next_span].range.end;
      r.insert(boundary_marker, p);
      copied_to = p;
      continue;
    }
    if (!escaped[at] && !in_ranges(code, at)) {
      while (next_closer < closers.size() && closers[next_closer] < at + 4)
        ++next_closer;
      if (next_closer < closers.size() && closers[next_closer] > at + 4) {
        r.copy(source, copied_to, at);
        if (at > 0 && source[at - 1] == '`') r.insert(boundary_marker, at);
        r.insert(secret_placeholder, at);
        p = closers[next_closer] + 4;
        r.insert(boundary_marker, p);
        copied_to = p;
        continue;
      }
    }
    p = at + 1;
  }
  r.copy(source, copied_to, source.size());
  r.finish(source.size());

  // Spoilers read as strikethrough. Inserted pieces hold no "|" and begin and end with "`" or
  // "<" and ">", so no pair straddles two pieces.
  r.for_each_copy([&](std::size_t start, std::size_t from, std::size_t length) {
    const std::string_view piece = std::string_view(r.text).substr(start, length);
    for (std::size_t i = piece.find('|'); i != std::string_view::npos && i + 1 < length;) {
      if (piece[i + 1] == '|' && !escaped[from + i] && !in_ranges(code, from + i)) {
        r.text[start + i] = '~';
        r.text[start + i + 1] = '~';
        i = piece.find('|', i + 2);
      } else {
        i = piece.find('|', i + 1);
      }
    }
  });
  return r;
}

// Letters, digits, non-ASCII bytes and inner spaces: a paragraph of one text run, the
// label itself, whatever the mode.
bool plain_words(std::string_view label) {
  if (label.empty() || label.front() == ' ' || label.back() == ' ') return false;
  for (const char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
          static_cast<unsigned char>(c) >= 0x80))
      return false;
  }
  return true;
}

// The converter's tree while it grows: small records in one list, each node's children a
// stretch of it, texts as ranges of the source or of one text buffer. A document of thousands of
// nodes that the checks refuse is never built as nodes; the others are built once, at the end.
struct Draft {
  int64_t id = 0;
  uint32_t text = 0, size = 0;  // its text, or a link's or image's URL
  uint32_t first = 0, count = 0; // children in Drafts::done
  uint32_t number = 0;           // a list's first number
  Kind kind = Kind::text;
  uint8_t level = 0;
  bool has_level : 1 = false;
  bool has_id : 1 = false;
  bool has_number : 1 = false;
  bool is_url : 1 = false;    // the text range holds the URL; the node's text is empty
  bool in_source : 1 = false; // the range is in the source, else in Drafts::texts
};
static_assert(sizeof(Draft) <= 32);

class Drafts {
public:
  explicit Drafts(std::string_view source) : source_(source) {}

  // Finished nodes; chunked, so that growing never holds the list twice.
  std::deque<Draft> done;

  std::string_view text_of(const Draft &d) const {
    return (d.in_source ? source_ : std::string_view(texts_)).substr(d.text, d.size);
  }
  void set_text(Draft &d, std::string_view text) {
    d.size = static_cast<uint32_t>(text.size());
    if (text.empty()) {
      d.text = 0;
      d.in_source = true;
    } else if (const auto at = source_offset(text)) {
      d.text = static_cast<uint32_t>(*at);
      d.in_source = true;
    } else {
      d.text = static_cast<uint32_t>(texts_.size());
      d.in_source = false;
      texts_.append(text);
    }
  }
  // Extends the text in place where it ends the source range or the buffer.
  void append_text(Draft &d, std::string_view text) {
    if (text.empty()) return;
    if (d.size == 0) return set_text(d, text);
    if (d.in_source) {
      if (const auto at = source_offset(text); at && *at == std::size_t{d.text} + d.size) {
        d.size += static_cast<uint32_t>(text.size());
        return;
      }
      const uint32_t from = d.text;
      d.text = static_cast<uint32_t>(texts_.size());
      d.in_source = false;
      texts_.append(source_.substr(from, d.size));
    } else if (std::size_t{d.text} + d.size != texts_.size()) {
      const std::size_t from = d.text;
      d.text = static_cast<uint32_t>(texts_.size());
      texts_.append(texts_, from, d.size);
    }
    texts_.append(text);
    d.size += static_cast<uint32_t>(text.size());
  }
  // A part of d's text as its own range.
  void set_part(Draft &to, const Draft &from, std::size_t offset, std::size_t length) const {
    to.in_source = from.in_source;
    to.text = static_cast<uint32_t>(from.text + offset);
    to.size = static_cast<uint32_t>(length);
  }

  // The nodes of the list [first, first + count), the drafts used up. A draft's children lie
  // below it, so the nodes are built from the last draft down and every finished chunk of drafts
  // is let go while the nodes grow: the two are never held whole at once.
  std::vector<Node> take_nodes(uint32_t first, uint32_t count) {
    std::vector<Node> out(count);
    struct Range {
      uint32_t first = 0, count = 0;
      Node *to = nullptr;
    };
    // The lists still to build, the highest on top; lists never overlap.
    const auto lower = [](const Range &a, const Range &b) { return a.first < b.first; };
    std::vector<Range> open;
    if (count > 0) open.push_back({first, count, out.data()});
    while (!open.empty()) {
      const Range top = open.front();
      // Drafts no list names (the discarded and the replaced) are dropped on the way.
      while (done.size() > std::size_t{top.first} + top.count)
        done.pop_back();
      const auto k = static_cast<uint32_t>(done.size() - 1);
      const Draft d = done.back();
      done.pop_back();
      if (k == top.first) {
        std::pop_heap(open.begin(), open.end(), lower);
        open.pop_back();
      }
      Node &n = top.to[k - top.first];
      fill(n, d);
      if (d.count == 0) continue;
      n.children.resize(d.count);
      open.push_back({d.first, d.count, n.children.data()});
      std::push_heap(open.begin(), open.end(), lower);
    }
    done.clear();
    return out;
  }

  // What the document's checks give the nodes [first, first + count) at `depth`: the walk of
  // validate_nodes, links already checked.
  std::expected<void, std::string> check(uint32_t first, uint32_t count, Mode mode,
                                         std::size_t depth, std::size_t &counter) const {
    if (depth > max_tree_depth) return std::unexpected(std::string(nesting_error));
    for (uint32_t k = first; k < first + count; ++k) {
      const Draft &d = done[k];
      if (++counter > max_tree_nodes) return std::unexpected(std::string("Document is too large"));
      if (!d.is_url && d.size > max_node_text_bytes)
        return std::unexpected(std::string("Document is too large"));
      if (!(d.kind == Kind::link && d.is_url)) {
        Node n;
        fill(n, d);
        if (d.count > 0) n.children.resize(1); // what a node's rules see of its children
        if (auto valid = validate_node(n, mode); !valid) return valid;
      }
      if (d.count == 0 && depth + 1 <= max_tree_depth) continue;
      if (auto valid = check(d.first, d.count, mode, depth + 1, counter); !valid) return valid;
    }
    return {};
  }

private:
  // The node's own fields, children aside.
  void fill(Node &n, const Draft &d) const {
    n.kind = d.kind;
    if (d.is_url)
      n.url = std::string(text_of(d));
    else
      n.text = text_of(d);
    if (d.has_level) n.level = d.level;
    if (d.has_id) n.id = d.id;
    if (d.has_number) n.start = d.number;
  }
  std::optional<std::size_t> source_offset(std::string_view text) const {
    const std::less<const char *> before;
    if (before(text.data(), source_.data()) ||
        before(source_.data() + source_.size(), text.data() + text.size()))
      return std::nullopt;
    return static_cast<std::size_t>(text.data() - source_.data());
  }
  std::string_view source_;
  std::string texts_;
};

// The children list [first, first + count) of `done`.
struct DraftList {
  uint32_t first = 0;
  uint32_t count = 0;
};

Draft make_draft(Drafts &tree, Kind kind, std::string_view text = {}) {
  Draft d;
  d.kind = kind;
  tree.set_text(d, text);
  return d;
}

class Converter {
public:
  Converter(Drafts &tree, std::string_view source, bool rich, std::size_t depth)
      : tree_(tree), source_(source), rich_(rich), depth_(depth) {}

  std::expected<DraftList, std::string> run() {
    // Text runs start inside backslash runs ("\\\\"), so escapes are looked up, not walked.
    escaped_.assign(source_.size() + 1, false);
    for (std::size_t i = source_.find('\\'); i != std::string_view::npos;) {
      std::size_t j = i;
      while (j < source_.size() && source_[j] == '\\') {
        escaped_[j + 1] = (j - i) % 2 == 0;
        ++j;
      }
      i = source_.find('\\', j);
    }
    const md::Options options = parser_options(rich_);
    stack_.push_back(Draft{});
    begins_.push_back(0);
    std::expected<void, std::string> result;
    const auto convert = [&](std::string_view text, auto source_of) {
      std::size_t start_hint = 0, end_hint = 0;
      each_event(text, options, [&](md::Event &e, md::EventSink &sink) {
        const std::size_t s = source_of(e.range.start, start_hint);
        const std::size_t end = source_of(e.range.end, end_hint);
        result = handle(e, s, std::max(s, end));
        // A container taken as its source text: nothing inside it is looked at.
        if (skip_ == 1 && e.kind == md::EventKind::start) sink.skip_contents();
        return result.has_value();
      });
    };
    // Without size links, secret markers and spoiler bars the rewrite would change nothing: the
    // one scan of the source is the one converted, and its link targets are its own.
    if (source_.find(size_scheme) == std::string_view::npos &&
        source_.find(secret_marker) == std::string_view::npos &&
        source_.find("||") == std::string_view::npos) {
      convert(source_, [](std::size_t pos, std::size_t &) { return pos; });
    } else {
      // One scan of the source gives the link targets and, unless it found a table, the code
      // ranges too: strikethrough and task markers change neither, table cells can. A source
      // that can hold neither needs no scan.
      bool tables = false;
      md::Options scan = options;
      scan.code_and_links_only = true;
      if (may_hold_code_or_links(source_))
        each_event(source_, scan, [&](md::Event &e) {
          collect_code(e, code_);
          if (e.kind == md::EventKind::start && e.tag == md::Tag::link)
            add_link_target(e.range.start, e.text);
          if (e.kind == md::EventKind::start && e.tag == md::Tag::table) tables = true;
          return true;
        });
      if (tables) code_ = protected_ranges(source_);
      const std::vector<std::size_t> markers = secret_marker_offsets(source_);
      spans_ = size_spans(source_, code_, markers);
      const Rewritten rewritten = rewrite(source_, code_, spans_, markers, escaped_);
      convert(rewritten.text,
              [&](std::size_t pos, std::size_t &hint) { return rewritten.source_of(pos, hint); });
    }
    if (!result) return std::unexpected(std::move(result.error()));
    // The top list is the shared one, less what is still open.
    if (stack_.size() > 1)
      pending_.erase(pending_.begin() + static_cast<long>(begins_[1]), pending_.end());
    return finish(0, false);
  }

private:
  std::string_view slice(std::size_t s, std::size_t e) const { return source_.substr(s, e - s); }
  // A link's target in the source scan; the first one wins where two links share a start.
  void add_link_target(std::size_t start, std::string_view url) {
    const std::less<const char *> before;
    if (before(url.data(), source_.data()) ||
        before(source_.data() + source_.size(), url.data() + url.size()))
      url = owned_urls_.emplace_back(url);
    if (!link_table_.empty() && link_table_.back().start >= start) sorted_ = false;
    link_table_.push_back({start, url});
  }
  std::optional<std::string_view> link_target(std::size_t start) {
    if (!sorted_) {
      std::stable_sort(link_table_.begin(), link_table_.end(),
                       [](const LinkTarget &a, const LinkTarget &b) { return a.start < b.start; });
      sorted_ = true;
    }
    const auto it =
        std::lower_bound(link_table_.begin(), link_table_.end(), start,
                         [](const LinkTarget &t, std::size_t p) { return t.start < p; });
    if (it == link_table_.end() || it->start != start) return std::nullopt;
    return it->url;
  }

  // Messages repeat links: the last answer is kept.
  bool checked_url(const std::string &url) {
    if (!last_url_ || *last_url_ != url) {
      last_url_ = url;
      last_url_safe_ = safe_url(url);
    }
    return last_url_safe_;
  }

  Draft make(Kind kind, std::string_view text = {}) { return make_draft(tree_, kind, text); }

  // True while the open container has no children yet.
  bool no_children() const { return pending_.size() == begins_.back(); }

  std::expected<void, std::string> push(Draft node) {
    if (stack_.size() > max_open_containers) return std::unexpected(std::string(nesting_error));
    stack_.push_back(node);
    begins_.push_back(pending_.size());
    return {};
  }

  // A text node that the token pass changes: split at a token, or dropped when empty.
  bool changes(const Draft &d) const {
    if (d.kind != Kind::text) return false;
    if (d.size == 0) return d.count == 0;
    return has_token(tree_.text_of(d), rich_);
  }

  // Moves the pending nodes from `begin` on to the finished list, through the token pass
  // unless `verbatim`, and gives where they went. They are taken from the back, so that the
  // pending list shrinks as the finished one grows, and turned round at the end.
  DraftList finish(std::size_t begin, bool verbatim) {
    const std::size_t first = tree_.done.size();
    while (pending_.size() > begin) {
      const Draft d = pending_.back();
      pending_.pop_back();
      if (verbatim || !changes(d)) {
        tree_.done.push_back(d);
        continue;
      }
      // The text is split at its tokens; the token nodes view their parts of it.
      split_.clear();
      const std::string_view text = tree_.text_of(d);
      std::size_t pending = 0;
      const auto add_text = [&](std::size_t from, std::size_t to) {
        Draft &t = split_.emplace_back();
        t.kind = Kind::text;
        tree_.set_part(t, d, from, to - from);
      };
      each_token(text, rich_, [&](std::size_t pos, Node &token, std::size_t length) {
        if (pending < pos) add_text(pending, pos);
        Draft &t = split_.emplace_back();
        t.kind = token.kind;
        if (!token.text.empty()) {
          // an emoji's name: the bytes after its first ':'
          const std::size_t at = text.find(token.text, pos);
          tree_.set_part(t, d, at, token.text.size());
        }
        if (token.id) {
          t.has_id = true;
          t.id = *token.id;
        }
        pending = pos + length;
        return true;
      });
      if (pending < text.size()) add_text(pending, text.size());
      tree_.done.insert(tree_.done.end(), split_.rbegin(), split_.rend());
    }
    std::reverse(tree_.done.begin() + static_cast<long>(first), tree_.done.end());
    return {static_cast<uint32_t>(first), static_cast<uint32_t>(tree_.done.size() - first)};
  }

  void pop() {
    if (stack_.size() <= 1) return;
    const std::size_t begin = begins_.back();
    if (stack_.size() > kept_depth_) { // opened after the tree stopped growing
      pending_.erase(pending_.begin() + static_cast<long>(begin), pending_.end());
      stack_.pop_back();
      begins_.pop_back();
      return;
    }
    Draft node = stack_.back();
    if (full()) kept_depth_ = std::min(kept_depth_, stack_.size() - 1);
    const DraftList children = finish(begin, node.kind == Kind::code_block);
    node.first = children.first;
    node.count = children.count;
    const bool counted = node.kind != Kind::text && node.kind != Kind::literal;
    pending_.push_back(node); // the parent's list
    stack_.pop_back();
    begins_.pop_back();
    if (counted) count_kept();
  }

  // Past max_tree_nodes nodes that no later step removes, the document cannot validate: the tree
  // stops growing there, and its first nodes, which decide the refusal, are those of the whole
  // tree. Events still pass through, so a nesting error further on is found as before.
  void count_kept() {
    if (++kept_ > max_tree_nodes && kept_depth_ == std::string_view::npos)
      kept_depth_ = stack_.size();
  }
  bool full() const { return kept_depth_ != std::string_view::npos; }

  // Text with bytes is never dropped later (the token pass only splits it), so it counts towards
  // the tree's size like any other node; an empty text may still go.
  static bool stays(const Draft &node) {
    return (node.kind != Kind::text && node.kind != Kind::literal) || node.size > 0;
  }

  void add_leaf(const Draft &node) {
    if (full()) return;
    pending_.push_back(node);
    if (stays(node)) count_kept();
  }

  void as_source_text(std::size_t s, std::size_t e) {
    add_leaf(make(Kind::text, slice(s, e)));
    skip_ = 1;
  }

  // A text run: merged into a preceding text node that is plain text, never into a node that
  // holds children (such as the label of a refused link), so words keep their order.
  void add_text(std::string_view text, std::size_t s, std::size_t e) {
    if (e <= s || full()) return;
    const std::string_view raw = slice(s, e);
    if (escaped_[s] ||
        (raw.find('\\') != std::string_view::npos && (raw.find("\\<") != std::string_view::npos ||
                                                      raw.find("\\:") != std::string_view::npos))) {
      add_leaf(make(Kind::literal, text));
      return;
    }
    if (!no_children() && pending_.back().kind == Kind::text && pending_.back().count == 0) {
      tree_.append_text(pending_.back(), text);
      return;
    }
    Draft &node = pending_.emplace_back();
    node.kind = Kind::text;
    tree_.set_text(node, text);
    if (stays(node)) count_kept();
  }

  std::expected<void, std::string> handle(md::Event &e, std::size_t s, std::size_t end) {
    if (skip_ > 0) {
      if (e.kind == md::EventKind::start) ++skip_;
      if (e.kind == md::EventKind::end) --skip_;
      return {};
    }
    if (e.kind == md::EventKind::end) {
      pop();
      return {};
    }
    if (e.kind == md::EventKind::start) return start(e, s, end);
    return leaf(e, s, end);
  }

  std::expected<void, std::string> start(md::Event &e, std::size_t s, std::size_t end) {
    switch (e.tag) {
    case md::Tag::paragraph:
    case md::Tag::html_block:
      return push(make(Kind::paragraph));
    case md::Tag::heading:
      if (!rich_) break;
      {
        Draft n = make(Kind::heading);
        n.has_level = true;
        n.level = std::min<uint8_t>(e.level, 3);
        return push(n);
      }
    case md::Tag::block_quote:
      return push(make(Kind::quote));
    case md::Tag::code_block:
      return push(make(Kind::code_block, e.text));
    case md::Tag::list:
      if (!rich_) break;
      {
        Draft n = make(Kind::list);
        if (e.start_number) {
          n.has_number = true;
          n.number = *e.start_number;
        }
        return push(n);
      }
    case md::Tag::item:
      if (!rich_) break;
      return push(make(Kind::item));
    case md::Tag::table:
      if (!rich_) break;
      return push(make(Kind::table));
    case md::Tag::table_head:
    case md::Tag::table_row:
      if (!rich_) break;
      return push(make(Kind::row));
    case md::Tag::table_cell:
      if (!rich_) break;
      return push(make(Kind::cell));
    case md::Tag::emphasis:
      return push(make(Kind::italic));
    case md::Tag::strong:
      return push(make(slice(s, end).starts_with("__") ? Kind::underline : Kind::bold));
    case md::Tag::strikethrough:
      return push(make(slice(s, end).starts_with("||") ? Kind::spoiler : Kind::strike));
    case md::Tag::link: {
      const std::string_view destination = e.text;
      if (destination.starts_with(size_scheme)) {
        const auto size = parse_unsigned(destination.substr(size_scheme.size()), 255);
        if (size && *size >= 10 && *size <= 36) {
          Draft n = make(Kind::font_size);
          n.has_level = true;
          n.level = static_cast<uint8_t>(*size);
          return push(n);
        }
      }
      const std::string_view target = link_target(s).value_or(e.text);
      if (!checked_url(std::string(target))) {
        // A refused autolink stays as typed, so "<attachment:2>" and the like reach the
        // inline token pass instead of losing their angle brackets.
        if (slice(s, end).starts_with("<")) {
          as_source_text(s, end);
          return {};
        }
        return push(make(Kind::text));
      }
      Draft n = make(Kind::link, target);
      n.is_url = true;
      return push(n);
    }
    case md::Tag::image: {
      const std::string_view destination = e.text;
      for (const std::string_view prefix :
           {std::string_view("attachment:"), attachment_index_prefix}) {
        if (!destination.starts_with(prefix)) continue;
        const auto id = positive_id(destination.substr(prefix.size()));
        if (!id) continue;
        if (!rich_) break;
        Draft n = make(Kind::image, prefix == attachment_index_prefix ? destination : "");
        n.is_url = prefix == attachment_index_prefix;
        n.has_id = true;
        n.id = *id;
        return push(n);
      }
      break;
    }
    default:
      break;
    }
    as_source_text(s, end);
    return {};
  }

  std::expected<void, std::string> leaf(md::Event &e, std::size_t s, std::size_t end) {
    switch (e.tag) {
    case md::Tag::text: {
      // Without an entity a run's parsed text is its source slice, so taking the slice undoes
      // the "||" to "~~" rewrite in text that did not become a spoiler ("a || b").
      const std::string_view raw = slice(s, end);
      const bool verbatim =
          stack_.back().kind != Kind::code_block && raw.find('&') == std::string_view::npos;
      add_text(verbatim ? raw : e.text, s, end);
      return {};
    }
    case md::Tag::html:
    case md::Tag::inline_html:
      // Raw HTML is kept as written; its source slice also restores spans that the rewrite
      // replaced inside it.
      add_text(slice(s, end), s, end);
      return {};
    case md::Tag::code:
      return code(e, s, end);
    case md::Tag::soft_break:
    case md::Tag::hard_break:
      add_leaf(make(Kind::break_));
      return {};
    case md::Tag::thematic_break:
      if (rich_)
        add_leaf(make(Kind::rule));
      else
        add_leaf(make(Kind::text, slice(s, end)));
      return {};
    case md::Tag::task_marker:
      add_leaf(make(Kind::text, e.checked ? "\u2611 " : "\u2610 "));
      return {};
    default:
      return {};
    }
  }

  std::expected<void, std::string> code(md::Event &e, std::size_t s, std::size_t end) {
    const auto span =
        std::lower_bound(spans_.begin(), spans_.end(), s,
                         [](const FontSizeSpan &f, std::size_t p) { return f.range.start < p; });
    if (span != spans_.end() && span->range == ByteRange{s, end}) {
      const std::string_view label = slice(span->text.start, span->text.end);
      Draft n = make(Kind::font_size);
      n.has_level = true;
      n.level = span->size;
      // What a full tree does not keep is let go at once.
      const std::size_t done_before = tree_.done.size();
      if (depth_ + 1 <= max_tree_depth && plain_words(label)) {
        n.first = static_cast<uint32_t>(tree_.done.size());
        n.count = 1;
        tree_.done.push_back(make(Kind::text, label));
      } else {
        if (depth_ + 1 > max_tree_depth) return std::unexpected(std::string(nesting_error));
        auto children = Converter(tree_, label, rich_, depth_ + 1).run();
        if (!children) return std::unexpected(std::move(children.error()));
        const Draft *only = children->count == 1 ? &tree_.done[children->first] : nullptr;
        if (only != nullptr && only->kind == Kind::paragraph) {
          n.first = only->first;
          n.count = only->count;
        } else {
          n.first = children->first;
          n.count = children->count;
        }
      }
      if (full())
        tree_.done.resize(done_before);
      else
        add_leaf(n);
      return {};
    }
    const std::string_view raw = slice(s, end);
    if (raw.size() >= 8 && raw.starts_with(secret_marker) && raw.ends_with(secret_marker)) {
      add_leaf(make(Kind::secret, raw.substr(4, raw.size() - 8)));
      return {};
    }
    add_leaf(make(Kind::code, e.text));
    return {};
  }

  Drafts &tree_;
  std::string_view source_;
  bool rich_;
  std::size_t depth_;
  std::vector<bool> escaped_; // escaped_[i]: an odd backslash run stands right before i
  std::vector<ByteRange> code_;
  std::vector<FontSizeSpan> spans_;
  struct LinkTarget {
    std::size_t start; // source offset of the link
    std::string_view url;
  };
  std::vector<LinkTarget> link_table_; // sorted by start before the first lookup
  std::deque<std::string> owned_urls_; // targets that are not slices of the source
  std::vector<Draft> stack_;
  std::vector<std::size_t> begins_; // where each open container's children start in pending_
  std::deque<Draft> pending_;       // the children of the open containers, innermost last
  std::vector<Draft> split_;        // the nodes one text is split into
  std::optional<std::string> last_url_;
  bool last_url_safe_ = false;
  bool sorted_ = true;
  std::size_t skip_ = 0;
  std::size_t kept_ = 0;
  // Once the tree is full: stack entries below this depth are in it, those above are not.
  std::size_t kept_depth_ = std::string_view::npos;
};

// Drafts hold 32-bit offsets: far more than a document may hold.
constexpr std::size_t max_converted_bytes = std::size_t{1} << 30;

} // namespace

std::expected<std::vector<Node>, std::string> commonmark_with_sizes(std::string_view source,
                                                                    bool rich, std::size_t depth) {
  if (depth > max_tree_depth) return std::unexpected(std::string(nesting_error));
  if (source.size() > max_converted_bytes)
    return std::unexpected(std::string("Document is too large"));
  Drafts tree(source);
  auto list = Converter(tree, source, rich, depth).run();
  if (!list) return std::unexpected(std::move(list.error()));
  return tree.take_nodes(list->first, list->count);
}

// ---- fenced blocks ---------------------------------------------------------------------------

namespace {

constexpr std::string_view fence_words[] = {"tip",     "note",     "danger",   "warning",
                                            "gallery", "collapse", "pullquote"};

struct Line {
  std::size_t start = 0;
  std::size_t end = 0;      // after its line feed
  std::string_view content; // without the line break, trailing white space removed
};

std::vector<Line> split_lines(std::string_view source) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1);
  std::size_t pos = 0;
  while (pos < source.size()) {
    const std::size_t nl = source.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? source.size() : nl + 1;
    std::string_view content =
        source.substr(pos, (nl == std::string_view::npos ? source.size() : nl) - pos);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    lines.push_back({pos, end, common::utf8::trim_end(content)});
    pos = end;
  }
  return lines;
}

// The text after ":::" of an opening fence, or none.
std::optional<std::string_view> opening_rest(std::string_view line) {
  if (!line.starts_with(":::")) return std::nullopt;
  const std::string_view rest = line.substr(3);
  const std::string_view word_start = common::utf8::trim_start(rest);
  std::size_t n = 0;
  while (n < word_start.size()) {
    const std::size_t len = utf8_length(word_start, n);
    if (common::utf8::is_blank(word_start.substr(n, len))) break;
    n += len;
  }
  const std::string_view word = word_start.substr(0, n);
  for (const auto w : fence_words)
    if (word == w) return rest;
  return std::nullopt;
}

Node fence_node(std::string_view rest) {
  Node n;
  const std::string_view word = common::utf8::trim_start(rest);
  if (word.starts_with("collapse") &&
      (word.size() == 8 || common::utf8::is_blank(word.substr(8, utf8_length(word, 8))))) {
    n.kind = Kind::collapsible;
    n.text = rest.starts_with("collapse") ? std::string(common::utf8::trim(rest.substr(8)))
                                          : std::string(rest);
  } else if (word.starts_with("pullquote") &&
             (word.size() == 9 || common::utf8::is_blank(word.substr(9, utf8_length(word, 9))))) {
    n.kind = Kind::pull_quote;
    n.text = rest.starts_with("pullquote") ? std::string(common::utf8::trim(rest.substr(9)))
                                           : std::string(rest);
  } else if (rest == "gallery") {
    n.kind = Kind::gallery;
  } else {
    n.kind = Kind::callout;
    n.text = std::string(rest);
  }
  return n;
}

std::optional<std::vector<Node>> gallery_images(std::string_view content) {
  std::vector<Node> images;
  for (const Line &line : split_lines(content)) {
    const std::string_view trimmed = common::utf8::trim(line.content);
    if (trimmed.empty()) continue;
    if (!trimmed.starts_with("image:")) return std::nullopt;
    const auto id = positive_id(trimmed.substr(6));
    if (!id) return std::nullopt;
    Node image;
    image.kind = Kind::image;
    image.id = id;
    images.push_back(std::move(image));
  }
  return images;
}

} // namespace

namespace {

// Without a line that begins with ":::" there is no fenced block to look for.
bool may_hold_fences(std::string_view source, Mode mode) {
  return mode != Mode::message &&
         (source.starts_with(":::") || source.find("\n:::") != std::string_view::npos);
}

// A whole document without fenced blocks: checked before it is built.
std::expected<std::vector<Node>, std::string> checked_nodes(std::string_view source, Mode mode) {
  if (source.size() > max_converted_bytes)
    return std::unexpected(std::string("Document is too large"));
  Drafts tree(source);
  const auto list = Converter(tree, source, mode != Mode::message, 0).run();
  if (!list) return std::unexpected(std::move(list.error()));
  std::size_t counter = 0;
  if (auto valid = tree.check(list->first, list->count, mode, 0, counter); !valid)
    return std::unexpected(std::move(valid.error()));
  return tree.take_nodes(list->first, list->count);
}

// parse_blocks; with `whole`, the source is the whole document.
std::expected<std::vector<Node>, std::string> blocks(std::string_view source, Mode mode,
                                                     std::size_t depth, bool whole) {
  if (depth > max_tree_depth) return std::unexpected(std::string(nesting_error));
  if (!may_hold_fences(source, mode))
    return whole ? checked_nodes(source, mode)
                 : commonmark_with_sizes(source, mode != Mode::message, 0);

  std::vector<ByteRange> code = protected_ranges(source);
  std::vector<Line> lines = split_lines(source);
  // Each opening fence's closing line, matched once with a stack (lines in code are ignored):
  // the same counting the rules describe, without a forward walk per candidate.
  std::vector<std::size_t> closing(lines.size(), std::string_view::npos);
  std::vector<std::optional<std::string_view>> rests(lines.size());
  {
    std::vector<std::size_t> open;
    RangeCursor in_code(code);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (in_code.contains(lines[k].start)) continue;
      if (lines[k].content == ":::") {
        if (!open.empty()) {
          closing[open.back()] = k;
          open.pop_back();
        }
      } else if ((rests[k] = opening_rest(lines[k].content))) {
        open.push_back(k);
      }
    }
  }

  std::vector<Node> output;
  std::size_t pending = 0;
  auto convert = [&](std::size_t from, std::size_t to) -> std::expected<void, std::string> {
    auto nodes = commonmark_with_sizes(source.substr(from, to - from), true, 0);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    for (Node &n : *nodes)
      output.push_back(std::move(n));
    return {};
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!rests[i] || closing[i] == std::string_view::npos) continue;
    const std::size_t j = closing[i];
    const std::string_view content = source.substr(lines[i].end, lines[j].start - lines[i].end);
    Node block = fence_node(*rests[i]);
    if (block.kind == Kind::gallery) {
      auto images = gallery_images(content);
      if (!images) continue;
      block.children = std::move(*images);
    } else {
      auto children = blocks(content, mode, depth + 1, false);
      if (!children) return std::unexpected(std::move(children.error()));
      block.children = std::move(*children);
    }
    if (block.children.empty()) continue;
    if (auto r = convert(pending, lines[i].start); !r) return std::unexpected(std::move(r.error()));
    output.push_back(std::move(block));
    pending = lines[j].end;
    i = j;
  }
  if (whole && output.empty() && pending == 0) {
    // No fenced block after all: the line lists go before the document is converted.
    code = {}, lines = {}, closing = {}, rests = {};
    return checked_nodes(source, mode);
  }
  if (auto r = convert(pending, source.size()); !r) return std::unexpected(std::move(r.error()));
  return output;
}

} // namespace

std::expected<std::vector<Node>, std::string> document_nodes(std::string_view source, Mode mode) {
  return blocks(source, mode, 0, true);
}

std::expected<std::vector<Node>, std::string> parse_blocks(std::string_view source, Mode mode,
                                                           std::size_t depth) {
  return blocks(source, mode, depth, false);
}

std::expected<std::string, std::string> message_body(std::string_view text) {
  if (Document::decode(text)) return std::string(text);
  // Security events are written by the server alone: typed text with their prefix becomes an
  // ordinary message, so no one can send a forged account notice.
  for (const std::string_view prefix :
       {"QIVCONTACT/1:", "QIVQR/1:", "[qiv-poll:v1]", "[qiv-location:v1]"})
    if (text.starts_with(prefix)) return std::string(text);
  auto document = Document::parse(text, Mode::message);
  if (!document) return std::unexpected(std::move(document.error()));
  return document->encode();
}

} // namespace client_core::formatting
