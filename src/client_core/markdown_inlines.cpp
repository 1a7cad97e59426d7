/*
 * Turns one stretch of inline Markdown (a buffer plus a map back to source offsets) into a flat
 * stream of start, leaf and end events. The parser first scans the buffer from left to right into
 * a tree of nodes held by index, keeping open emphasis runs and open brackets on two side lists;
 * later closers reach back through these lists to wrap earlier nodes. It then walks the tree to
 * fill events, joining neighbouring texts and viewing the source where the bytes lie there
 * unbroken. Finished nodes go out early whenever nothing later can change them. The character,
 * entity, link and HTML scanners ahead of the parser return an end offset or a no-match value, and
 * several remember failed searches so that repeated openers do not scan the same tail again.
 */
#include "client_core/markdown_inlines.hpp"

#include "common/utf8.hpp"

#include <cstring>
#include <deque>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

namespace client_core::markdown::detail {
namespace {

// ---------------------------------------------------------------------------------------------
// Characters

// Decodes the character at i; invalid bytes decode as themselves with length 1.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t *length = nullptr) {
  // For C3 A9 the lead byte gives n = 2 and cp = 3, and the next byte makes it (3 << 6) | 0x29 =
  // 0xE9. The caller must pass i < s.size().
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  char32_t cp = b;
  // 0xC0, 0xC1 and bytes above 0xF4 never start a well-formed sequence, so they keep length 1, as
  // do stray continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  }
  if (n > 1) {
    // A sequence cut off by the end of the text falls back to its first byte alone instead of
    // reading past the end.
    if (i + n > s.size()) {
      n = 1;
      cp = b;
    } else {
      for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
          n = 1;
          cp = b;
          break;
        }
        cp = (cp << 6) | (c & 0x3F);
      }
    }
  }
  if (length) *length = n;
  return cp;
}

// Decodes the character that ends right before i.
char32_t decode_before(std::string_view s, std::size_t i) {
  // i must be at least 1; parse_delimiters handles the start of the buffer itself.
  std::size_t start = i - 1;
  // Steps back over continuation bytes, at most four bytes in all, which is the longest sequence
  // decode_at accepts.
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  std::size_t n = 0;
  const char32_t cp = decode_at(s, start, &n);
  // The character found counts only if it ends exactly at i. Otherwise the byte before i is a
  // stray and stands for itself, just as decode_at treats invalid bytes.
  if (start + n == i) return cp;
  return static_cast<unsigned char>(s[i - 1]);
}

bool is_unicode_whitespace(char32_t c) {
  // Vertical tab is not in this list, so it does not count as whitespace next to a delimiter run.
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// Symbols such as currency and math signs count as punctuation too. parse_delimiters depends on
// this when it decides whether a run may open or close emphasis.
bool is_unicode_punct(char32_t c) {
  if (c < 0x80) return is_ascii_punct(static_cast<char>(c));
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_CONNECTOR_PUNCTUATION:
  case U_DASH_PUNCTUATION:
  case U_START_PUNCTUATION:
  case U_END_PUNCTUATION:
  case U_INITIAL_PUNCTUATION:
  case U_FINAL_PUNCTUATION:
  case U_OTHER_PUNCTUATION:
  case U_MATH_SYMBOL:
  case U_CURRENCY_SYMBOL:
  case U_MODIFIER_SYMBOL:
  case U_OTHER_SYMBOL:
    return true;
  default:
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Entities and unescaping

struct EntityEntry {
  // The name is stored without the ampersand and the semicolon, since scan_entity compares it with
  // the bytes between them.
  std::string_view name;
  std::string_view value;
};

// The entries must be sorted by name in byte order, because scan_entity finds them by binary
// search. A misplaced entry could make lookups miss.
constexpr EntityEntry kEntities[] = {
#include "client_core/markdown_entities.inc"
};

// Reads an entity or numeric character reference at s[i] == '&'. Returns its length, 0 if none.
std::size_t scan_entity(std::string_view s, std::size_t i, std::string &out) {
  // Text is appended to out only on success, so a caller that gets 0 finds out unchanged. For
  // "&#65;" the digits build 6 * 10 + 5 = 65, "A" is appended and 5 is returned.
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const std::size_t digits_start = j;
    char32_t cp = 0;
    // At most six hex or seven decimal digits are read, so the value fits in 32 bits without
    // overflow. With one digit more, the next byte is not the semicolon and the whole reference is
    // refused.
    while (j < s.size() && j - digits_start < (hex ? 6u : 7u) &&
           (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) != 0 : is_ascii_digit(s[j]))) {
      const char c = s[j];
      const unsigned digit = is_ascii_digit(c) ? static_cast<unsigned>(c - '0')
                                               : static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
      cp = cp * (hex ? 16 : 10) + digit;
      ++j;
    }
    if (j == digits_start || j >= s.size() || s[j] != ';') return 0;
    // Zero, surrogates and values past the last code point cannot be written as valid text, so
    // they become the replacement character; the reference still counts as read.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    common::utf8::append_code_point(out, cp);
    return j + 1 - i;
  }
  const std::size_t name_start = j;
  // Names are read up to 32 bytes, which bounds the work for an ampersand followed by a long word.
  while (j < s.size() && j - name_start < 32 && is_ascii_alnum(s[j]))
    ++j;
  if (j == name_start || j >= s.size() || s[j] != ';') return 0;
  const std::string_view name = s.substr(name_start, j - name_start);
  const auto *it =
      std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                       [](const EntityEntry &e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return 0;
  out += it->value;
  return j + 1 - i;
}

} // namespace

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // A backslash is dropped only before ASCII punctuation; before a letter, or at the end of the
    // text, it stays as a literal byte.
    if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
      out += s[i + 1];
      i += 2;
    } else if (s[i] == '&') {
      const std::size_t n = scan_entity(s, i, out);
      // scan_entity wrote nothing in this case, so the ampersand is copied here and the scan moves
      // on by one byte.
      if (n == 0) out += '&';
      i += n == 0 ? 1 : n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Link reference definitions

std::string LabelNormalizer::normalize(std::string_view label) {
  // Runs of whitespace collapse to one space and both ends are trimmed, so "  Foo\n bar " becomes
  // "foo bar". Two labels match when their normalized forms are equal.
  std::string collapsed;
  bool pending_space = false;
  bool ascii = true;
  for (const char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A space is only noted here and written before the next other byte. Leading whitespace is
      // therefore never noted, and trailing whitespace is never written.
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    collapsed += c;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  // Pure ASCII labels are lowered in place and never need the ICU case map.
  if (ascii) {
    for (char &c : collapsed)
      c = ascii_lower(c);
    return collapsed;
  }
  UErrorCode status = U_ZERO_ERROR;
  // The case map is opened at the first label with non-ASCII bytes and kept for later ones. If
  // opening fails, such labels are compared with whitespace collapsed but case kept.
  if (!map_) {
    map_.reset(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) map_.reset();
  }
  if (!map_) return collapsed;
  // Case folding can lengthen the text, so the output buffer starts at three times the input plus
  // a little. If ICU still reports an error, the unfolded label is returned.
  std::string folded(collapsed.size() * 3 + 8, '\0');
  status = U_ZERO_ERROR;
  const int32_t n =
      ucasemap_utf8FoldCase(map_.get(), folded.data(), static_cast<int32_t>(folded.size()),
                            collapsed.data(), static_cast<int32_t>(collapsed.size()), &status);
  if (U_FAILURE(status) || n < 0) return collapsed;
  folded.resize(static_cast<std::size_t>(n));
  return folded;
}

void LabelNormalizer::Closer::operator()(UCaseMap *m) const { ucasemap_close(m); }

// ---------------------------------------------------------------------------------------------
// Shared scanners over a text (a paragraph's buffer or a line)

// Skips spaces, tabs and at most one line ending.
std::size_t skip_spnl(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space_or_tab(s[i]))
    ++i;
  // "\r\n" counts as one line ending. A second line ending stops the scan, so a blank line is
  // never skipped as a whole.
  if (i < s.size() && is_line_end(s[i])) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    ++i;
    while (i < s.size() && is_space_or_tab(s[i]))
      ++i;
  }
  return i;
}

// A link destination at i: returns its end and sets [raw_start, raw_end), or kNone.
std::size_t scan_destination(std::string_view s, std::size_t i, std::size_t &raw_start,
                             std::size_t &raw_end) {
  // In the angle form spaces are allowed, but a line ending or a further unescaped "<" ends the
  // attempt. "<>" succeeds with an empty range, while an empty bare destination fails below.
  if (i < s.size() && s[i] == '<') {
    std::size_t j = i + 1;
    const CountedScan counted(i, j);
    while (j < s.size()) {
      const char c = s[j];
      // An escaped punctuation byte is stepped over as a pair, so an escaped ">" does not close
      // the destination. The backslash stays in the raw range and is removed later by unescape.
      if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1])) {
        j += 2;
        continue;
      }
      if (c == '>') {
        raw_start = i + 1;
        raw_end = j;
        return j + 1;
      }
      if (c == '<' || is_line_end(c)) return kNone;
      ++j;
    }
    return kNone;
  }
  std::size_t j = i;
  const CountedScan counted(i, j);
  // Counts the parentheses still open. In "a(b)c)" the first ")" brings the depth back to 0, and
  // the last one is left for the caller as the end of the link.
  int depth = 0;
  while (j < s.size()) {
    const char c = s[j];
    if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1])) {
      j += 2;
      continue;
    }
    // The cast matters: bytes from 0x80 up would be negative as signed char and would end the
    // destination here.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) break;
    if (c == '(') {
      // The 33rd level of nesting makes the scan fail.
      if (++depth > 32) return kNone;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    }
    ++j;
  }
  if (j == i || depth != 0) return kNone;
  raw_start = i;
  raw_end = j;
  return j;
}

// A link title at i (its opening quote): returns its end and sets the content, or kNone.
std::size_t scan_title(std::string_view s, std::size_t i, std::size_t &raw_start,
                       std::size_t &raw_end, CloserMemo &memo) {
  if (i >= s.size()) return kNone;
  const char open = s[i];
  char close = 0;
  if (open == '"' || open == '\'') {
    close = open;
  } else if (open == '(') {
    close = ')';
  } else {
    return kNone;
  }
  // Each closing character has its own slot, holding the place from which a search last ran to the
  // end of the text in vain. A search from there or later fails at once, so many unclosed quotes
  // do not each scan the rest. The memo is valid for one text only.
  auto &failed = memo.failed_from[static_cast<std::size_t>(CloserMemo::slot(close))];
  if (failed != kNone && i + 1 >= failed) return kNone;
  std::size_t j = i + 1;
  const CountedScan counted(i, j);
  for (; j < s.size(); ++j) {
    const char c = s[j];
    if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1])) {
      ++j;
      continue;
    }
    if (c == close) {
      raw_start = i + 1;
      raw_end = j;
      return j + 1;
    }
    // A title in parentheses cannot contain an unescaped opening parenthesis. The memo is not set
    // here, because the text further on may still hold a closer.
    if (open == '(' && c == '(') return kNone;
    // A blank line cannot be inside a title.
    if (is_line_end(c)) {
      std::size_t k = j + 1;
      if (c == '\r' && k < s.size() && s[k] == '\n') ++k;
      while (k < s.size() && is_space_or_tab(s[k]))
        ++k;
      // This failure depends on where the blank line stands, not on a missing closer, so it is not
      // recorded: a title opened after the blank line may still succeed.
      if (k >= s.size() || is_line_end(s[k])) return kNone;
    }
  }
  failed = i + 1;
  return kNone;
}

// A link label "[...]" at i: returns its end, or kNone.
std::size_t scan_label(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] != '[') return kNone;
  std::size_t j = i + 1;
  const CountedScan counted(i, j);
  // j - i - 1 is the number of label bytes already passed, so the closing bracket may come after
  // exactly kMaxLabelLength bytes but no later.
  for (; j < s.size() && j - i - 1 <= kMaxLabelLength; ++j) {
    const char c = s[j];
    if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1])) {
      ++j;
      continue;
    }
    // An unescaped "[" ends the attempt, as labels do not nest. An empty "[]" does succeed here,
    // and parse_close_bracket tells it apart by its length.
    if (c == '[') return kNone;
    if (c == ']') return j + 1;
  }
  return kNone;
}

// ---------------------------------------------------------------------------------------------
// Raw HTML

bool equals_lower(std::string_view s, std::string_view lower) {
  // The second argument must already be lower case, since only the first is lowered.
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != lower[i]) return false;
  return true;
}

bool starts_with_lower(std::string_view s, std::size_t i, std::string_view lower) {
  return i + lower.size() <= s.size() && equals_lower(s.substr(i, lower.size()), lower);
}

namespace {

// Finds needle from i on and records a vain search in failed. One failed slot must serve one
// needle in one text, or a search that could succeed would be skipped.
std::size_t find_memo(std::string_view s, std::size_t i, std::string_view needle,
                      std::size_t &failed) {
  if (failed != kNone && i >= failed) return kNone;
  const std::size_t at = s.find(needle, i);
  if (at == std::string_view::npos) {
    count_steps(s.size() - i);
    failed = i;
    return kNone;
  }
  count_steps(at - i);
  return at;
}

} // namespace

// An open tag at i ('<'); returns its end or kNone.
std::size_t scan_open_tag(std::string_view s, std::size_t i, HtmlMemo &memo) {
  // Reads the tag name, then loops over attributes until ">" or "/>". Every path that finds
  // something else returns kNone, so a half-formed tag is never taken in part.
  std::size_t j = i + 1;
  const CountedScan counted(i, j);
  if (j >= s.size() || !is_ascii_alpha(s[j])) return kNone;
  while (j < s.size() && (is_ascii_alnum(s[j]) || s[j] == '-'))
    ++j;
  while (true) {
    const std::size_t ws_start = j;
    while (j < s.size() && is_whitespace_byte(s[j]))
      ++j;
    if (j >= s.size()) return kNone;
    if (s[j] == '>') return j + 1;
    if (s[j] == '/') return (j + 1 < s.size() && s[j + 1] == '>') ? j + 2 : kNone;
    // An attribute must be parted from what comes before it by whitespace, so a name directly
    // after a closing quote, as in <a b="c"d>, refuses the tag.
    if (j == ws_start) return kNone;
    // attribute name
    if (!(is_ascii_alpha(s[j]) || s[j] == '_' || s[j] == ':')) return kNone;
    ++j;
    while (j < s.size() &&
           (is_ascii_alnum(s[j]) || s[j] == '_' || s[j] == '.' || s[j] == ':' || s[j] == '-'))
      ++j;
    // k looks past whitespace for an "=" while j stays at the end of the name. Without an "=", as
    // in "<a b c>", the whitespace is left for the next round, which needs it to accept the
    // following attribute.
    std::size_t k = j;
    while (k < s.size() && is_whitespace_byte(s[k]))
      ++k;
    if (k < s.size() && s[k] == '=') {
      ++k;
      while (k < s.size() && is_whitespace_byte(s[k]))
        ++k;
      if (k >= s.size()) return kNone;
      if (s[k] == '"' || s[k] == '\'') {
        // Unclosed double and single quotes are remembered apart, because a missing one says
        // nothing about the other.
        std::size_t &failed = s[k] == '"' ? memo.dquote_failed : memo.squote_failed;
        const std::size_t close = find_memo(s, k + 1, std::string_view(&s[k], 1), failed);
        if (close == kNone) return kNone;
        j = close + 1;
      } else {
        const std::size_t value_start = k;
        while (k < s.size() && !is_whitespace_byte(s[k]) && s[k] != '"' && s[k] != '\'' &&
               s[k] != '=' && s[k] != '<' && s[k] != '>' && s[k] != '`')
          ++k;
        // An unquoted value cannot be empty, so "<a b=>" is not a tag.
        if (k == value_start) return kNone;
        j = k;
      }
    }
  }
}

std::size_t scan_closing_tag(std::string_view s, std::size_t i) {
  // The caller has already seen "</" at i. A closing tag takes a name and optional whitespace, but
  // no attributes.
  std::size_t j = i + 2;
  if (j >= s.size() || !is_ascii_alpha(s[j])) return kNone;
  while (j < s.size() && (is_ascii_alnum(s[j]) || s[j] == '-'))
    ++j;
  while (j < s.size() && is_whitespace_byte(s[j]))
    ++j;
  return (j < s.size() && s[j] == '>') ? j + 1 : kNone;
}

namespace {

// Any inline HTML construct at i ('<'); returns its end or kNone.
std::size_t scan_inline_html(std::string_view s, std::size_t i, HtmlMemo &memo) {
  if (i + 1 >= s.size()) return kNone;
  const char c = s[i + 1];
  if (is_ascii_alpha(c)) return scan_open_tag(s, i, memo);
  if (c == '/') return scan_closing_tag(s, i);
  if (c == '?') {
    // Every construct that is searched by its end string has its own memo slot, since find_memo
    // needs one slot per needle.
    const std::size_t at = find_memo(s, i + 2, "?>", memo.failed_from[0]);
    return at == kNone ? kNone : at + 2;
  }
  if (c != '!') return kNone;
  if (s.substr(i, 4) == "<!--") {
    // These two short comments are tested first because the general search starts at i + 4, behind
    // the dashes that close them, and would run on to a later "-->".
    if (s.substr(i, 5) == "<!-->") return i + 5;
    if (s.substr(i, 6) == "<!--->") return i + 6;
    const std::size_t at = find_memo(s, i + 4, "-->", memo.failed_from[1]);
    return at == kNone ? kNone : at + 3;
  }
  if (s.substr(i, 9) == "<![CDATA[") {
    const std::size_t at = find_memo(s, i + 9, "]]>", memo.failed_from[2]);
    return at == kNone ? kNone : at + 3;
  }
  // A declaration starts with a letter right after "<!" and runs to the first ">", whatever stands
  // between.
  if (i + 2 < s.size() && is_ascii_alpha(s[i + 2])) {
    const std::size_t at = find_memo(s, i + 3, ">", memo.failed_from[3]);
    return at == kNone ? kNone : at + 1;
  }
  return kNone;
}

// ---------------------------------------------------------------------------------------------
// Inline parser

enum class InlineType : std::uint8_t {
  root,
  text,
  soft_break,
  hard_break,
  code,
  html,
  emphasis,
  strong,
  strike,
  link,
  image,
  task_marker
};

// A node's text is its bytes, except for an entity (what it decodes to), a code span (its
// content) and breaks and task markers (none): worked out when the node goes out.
// Nodes are many (one per byte of "[[[["): offsets are 32 bits, as every source is below 4 GiB.
struct InlineNode {
  InlineType type = InlineType::text;
  bool checked = false;
  // Zero means that the node is no entity, so its text is its bytes. parse_newline and emit_leaf
  // both test this.
  std::uint8_t entity_length = 0; // an entity: its text is in the parser's entity_text_
  // an entity's offset in entity_text_; a link's or image's index into the link targets
  std::uint32_t entity_at = 0;
  // Half-open range of buffer offsets. For a run of delimiters it shrinks as process_emphasis uses
  // characters up, and what is left goes out as literal text.
  std::uint32_t start = 0; // buffer offsets
  std::uint32_t end = 0;
  // Tree links are indexes into the node list, with -1 for none and 0 for the root, so they stay
  // valid when the list grows.
  int parent = -1, first = -1, last = -1, prev = -1, next = -1;
};
// Three single bytes and one of padding, three 32-bit offsets and five ints make 4 + 12 + 20 = 36.
// A new field would break this check and raise the cost of texts with very many nodes.
static_assert(sizeof(InlineNode) <= 36);

// A link's destination and title: views into the source, the reference definitions or the
// parser's unescaped copies.
struct LinkTarget {
  std::string_view destination, title;
};

// A run of one delimiter character that may open or close emphasis. Its node holds the run as
// text, and the two must shrink together.
struct Delimiter {
  int node = -1;
  char ch = 0;
  bool can_open = false;
  bool can_close = false;
  // Characters of the run not yet used by a match.
  std::uint32_t count = 0;
  // Length of the run as written. The multiple-of-three rule uses this and not the remaining
  // count, so earlier matches do not change the outcome.
  std::uint32_t original = 0;
  // Chain of the delimiters still in play; removed entries stay in the list but are no longer
  // linked.
  int prev = -1;
  int next = -1;
};

// Backtick runs grouped by length, so that parse_code can find a closing run of equal length
// without scanning ahead for each opener.
struct BacktickIndex {
  struct Run {
    std::size_t start, length;
  };
  std::vector<Run> runs;
  std::vector<std::size_t> first, cursor, starts;
};

struct Bracket {
  int node = -1;
  bool image = false;
  // Turns false when a link is completed after this "[", because a link may not contain another
  // link. The entry stays on the stack so that its own "]" is still taken by it.
  bool active = true;
  // Another bracket was opened after this one, so the text between its brackets cannot serve as a
  // reference label.
  bool bracket_after = false;
  // Top of the delimiter chain when the bracket opened. Emphasis inside the link is resolved only
  // above this point.
  int prev_delimiter = -1;
  std::uint32_t label_start = 0; // buffer offset just after the '[' or "!["
};

} // namespace

// Working storage that outlives a single parser and is cleared at the start of the next, so one
// scratch can serve only one parser at a time.
struct InlineScratch::Lists {
  ChunkedList<InlineNode> nodes;
  std::vector<LinkTarget> links;
  ChunkedList<Delimiter> delimiters;
  ChunkedList<Bracket> brackets;
  std::string entity_text, held_text, code_text;
  std::deque<std::string> unescaped; // link targets that are not their bytes; never move
  BacktickIndex ticks;
};

InlineScratch::InlineScratch() : lists(std::make_unique<Lists>()) {}
// Defined here because destroying the unique_ptr needs the complete Lists type.
InlineScratch::~InlineScratch() = default;

namespace {

// One stretch of inline content: `buffer` holds its bytes and `map` their source offsets.
class InlineParser {
public:
  InlineParser(std::string_view source, std::string_view buffer, const OffsetMap &map,
               const ReferenceMap &refs, LabelNormalizer &normalizer, const Options &options,
               bool in_table_cell, InlineScratch &scratch, EventOut &out)
      : source_(source), s_(buffer), map_(map), refs_(refs), normalizer_(normalizer),
        options_(options), in_table_cell_(in_table_cell), code_only_(options.code_and_links_only),
        out_(out), nodes_(scratch.lists->nodes), links_(scratch.lists->links),
        delimiters_(scratch.lists->delimiters), brackets_(scratch.lists->brackets),
        entity_text_(scratch.lists->entity_text), held_text_(scratch.lists->held_text),
        code_text_(scratch.lists->code_text), unescaped_(scratch.lists->unescaped),
        ticks_(scratch.lists->ticks) {
    // The lists may still hold what the previous stretch left, so they are emptied before the root
    // is added. The root must be the first node: the tree functions take index 0 as the top.
    nodes_.clear();
    entity_text_.clear();
    links_.clear();
    unescaped_.clear();
    delimiters_.clear();
    brackets_.clear();
    nodes_.emplace_back().type = InlineType::root;
  }

  // Must run before parse, since nodes are appended in order and the marker has to come first.
  void add_task_marker(std::size_t start, std::size_t end, bool checked) {
    const int n = add_node(InlineType::task_marker, start, end);
    nodes_[static_cast<std::size_t>(n)].checked = checked;
  }

  void parse(std::size_t from) {
    std::size_t i = from;
    while (i < s_.size()) {
      i = parse_one(i);
      // Checked after each construct, so that finished nodes go out and are dropped while the scan
      // goes on.
      if (settled()) {
        emit();
        forget_emitted();
      }
    }
    // With no more input, the delimiters still open are matched over the whole chain; -1 means
    // there is no lower bound. Runs that find no partner stay literal text.
    process_emphasis(-1);
    emit();
  }

private:
  // Once no delimiter is open and no bracket can open a link, no later closer reaches back
  // into the nodes so far; when the last of them is not text, no later text joins it or trims
  // it either. Those nodes go out at once, so that a paragraph of many lines, or of many links,
  // holds the nodes of one stretch at a time. Inactive brackets stay: each still takes a "]".
  bool settled() const {
    const int last = nodes_.front().last;
    return delimiter_top_ == -1 && active_brackets_ == 0 && last != -1 &&
           nodes_[static_cast<std::size_t>(last)].type != InlineType::text;
  }
  void forget_emitted() {
    // Keeps only the root. Inactive brackets survive with node and delimiter indexes that no
    // longer mean anything, which holds because parse_close_bracket reads those fields only from
    // active ones. The backtick index and the memos stay too, as they describe the buffer and not
    // the nodes.
    nodes_.truncate(1);
    nodes_.front().first = nodes_.front().last = -1;
    links_.clear();
    unescaped_.clear();
    delimiters_.clear();
    entity_text_.clear();
  }

  // --- tree
  int add_node(InlineType type, std::size_t start, std::size_t end) {
    InlineNode &n = nodes_.emplace_back();
    n.type = type;
    n.start = start;
    n.end = end;
    const int id = static_cast<int>(nodes_.size() - 1);
    append_child(0, id);
    return id;
  }
  InlineNode &node(int id) { return nodes_[static_cast<std::size_t>(id)]; }

  // The child must not be linked anywhere: its old links are overwritten, not repaired. Callers
  // that move a node call unlink first.
  void append_child(int parent, int child) {
    auto &p = node(parent);
    auto &c = node(child);
    c.parent = parent;
    c.prev = p.last;
    c.next = -1;
    if (p.last != -1)
      node(p.last).next = child;
    else
      p.first = child;
    p.last = child;
  }
  // Takes the node out of its parent's list but leaves its own children attached. The node stays
  // in the list under the same index.
  void unlink(int id) {
    auto &n = node(id);
    if (n.prev != -1)
      node(n.prev).next = n.next;
    else if (n.parent != -1)
      node(n.parent).first = n.next;
    if (n.next != -1)
      node(n.next).prev = n.prev;
    else if (n.parent != -1)
      node(n.parent).last = n.prev;
    n.parent = n.prev = n.next = -1;
  }
  // The anchor must have a parent, whose last child is updated when the anchor was the last one.
  void insert_after(int anchor, int id) {
    auto &a = node(anchor);
    auto &n = node(id);
    n.parent = a.parent;
    n.prev = anchor;
    n.next = a.next;
    if (a.next != -1)
      node(a.next).prev = id;
    else
      node(a.parent).last = id;
    a.next = id;
  }

  // --- scanning
  static constexpr std::array<bool, 256> special_bytes = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : std::string_view("\n\r\\`*_~[]!<&"))
      table[c] = true;
    return table;
  }();
  // Code spans, links and what can hide them from the scan: escapes and raw HTML.
  static constexpr std::array<bool, 256> code_and_link_bytes = [] {
    std::array<bool, 256> table{};
    // Line endings are missing here on purpose of the mode: breaks are not reported, so a plain
    // run may pass over them.
    for (const unsigned char c : std::string_view("\\`[]!<"))
      table[c] = true;
    return table;
  }();

  std::size_t parse_one(std::size_t i) {
    const auto &special = code_only_ ? code_and_link_bytes : special_bytes;
    const char c = s_[i];
    // A special byte that turns out to mean nothing, such as "!" without "[" or a failed entity,
    // breaks out of the switch and becomes the first byte of a plain run.
    if (special[static_cast<unsigned char>(c)]) switch (c) {
      case '\n':
      case '\r':
        return parse_newline(i);
      case '\\':
        return parse_backslash(i);
      case '`':
        return parse_code(i);
      case '*':
      case '_':
        return parse_delimiters(i);
      case '~':
        if (options_.strikethrough) return parse_delimiters(i);
        break;
      case '[': {
        // The bracket goes in as literal text at once. If no link comes of it, nothing needs
        // undoing; if one does, parse_close_bracket takes this node out.
        const int n = add_node(InlineType::text, i, i + 1);
        push_bracket(n, false, i + 1);
        return i + 1;
      }
      case '!':
        if (i + 1 < s_.size() && s_[i + 1] == '[') {
          const int n = add_node(InlineType::text, i, i + 2);
          push_bracket(n, true, i + 2);
          return i + 2;
        }
        break;
      case ']':
        return parse_close_bracket(i);
      case '<':
        return parse_angle(i);
      case '&': {
        // Read before the scan, because scan_entity appends the decoded text from this position
        // on.
        const std::size_t at = entity_text_.size();
        const std::size_t n = scan_entity(s_, i, entity_text_);
        if (n > 0) {
          InlineNode &e = node(add_node(InlineType::text, i, i + n));
          e.entity_at = static_cast<std::uint32_t>(at);
          e.entity_length = static_cast<std::uint8_t>(entity_text_.size() - at);
          return i + n;
        }
        break;
      }
      default:
        break;
      }
    // Starting at i + 1 takes the byte at i in any case, so each call moves forward by at least
    // one byte.
    const std::size_t j = plain_run_end(i + 1, special);
    count_steps(j - i);
    add_node(InlineType::text, i, j);
    return j;
  }

  // Where a run of plain bytes from j ends: sixteen bytes a step where the processor compares
  // them at once (the last step ends at the end of the buffer), else eight.
  std::size_t plain_run_end(std::size_t j, const std::array<bool, 256> &special) const {
    const auto *bytes = reinterpret_cast<const unsigned char *>(s_.data());
#if defined(__SSE2__)
    if (&special == &special_bytes && s_.size() >= 16) {
      // The bytes compared here must be the same as those in special_bytes. One missing here would
      // be passed over as plain text, but only on processors that take this path.
      const auto specials_at = [bytes](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(
                _mm_or_si128(_mm_or_si128(is('\n'), is('\r')), _mm_or_si128(is('\\'), is('`'))),
                _mm_or_si128(_mm_or_si128(is('*'), is('_')), _mm_or_si128(is('~'), is('[')))),
            _mm_or_si128(_mm_or_si128(is(']'), is('!')), _mm_or_si128(is('<'), is('&'))));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
      };
      for (; j + 16 <= s_.size(); j += 16)
        if (const unsigned mask = specials_at(j); mask != 0)
          return j + static_cast<std::size_t>(__builtin_ctz(mask));
      if (j >= s_.size()) return s_.size();
      // The last step reads the final sixteen bytes and so may overlap bytes already passed; the
      // shift clears their bits. With 20 bytes and j = 10, last is 4 and the lowest 6 bits are
      // dropped.
      const std::size_t last = s_.size() - 16;
      const unsigned mask = specials_at(last) & (~0u << (j - last));
      return mask != 0 ? last + static_cast<std::size_t>(__builtin_ctz(mask)) : s_.size();
    }
#endif
    // Eight bytes tested without a branch each.
    const auto at = [&](std::size_t k) -> unsigned { return special[bytes[k]]; };
    while (j + 8 <= s_.size() && !(at(j) | at(j + 1) | at(j + 2) | at(j + 3) | at(j + 4) |
                                   at(j + 5) | at(j + 6) | at(j + 7)))
      j += 8;
    while (j < s_.size() && !special[bytes[j]])
      ++j;
    return j;
  }

  std::size_t line_end_after(std::size_t i) const {
    if (s_[i] == '\r' && i + 1 < s_.size() && s_[i + 1] == '\n') return i + 2;
    return i + 1;
  }

  std::size_t parse_newline(std::size_t i) {
    // In "foo  \nbar" the text node [0, 5) is cut back to [0, 3), and with two spaces found a hard
    // break covers [3, 6). With one space or none it is a soft break, and the space is still
    // removed from the text.
    const std::size_t after = line_end_after(i);
    std::size_t start = i;
    std::size_t spaces = 0;
    const int last = node(0).last;
    // Only literal trailing spaces count, not an entity that decodes to one.
    if (last != -1 && node(last).type == InlineType::text && node(last).end == i &&
        node(last).entity_length == 0) {
      auto &t = node(last);
      while (spaces < t.end - t.start && s_[t.end - 1 - spaces] == ' ')
        ++spaces;
      t.end -= spaces;
      start = t.end;
      if (t.start == t.end) {
        // keep the node as an empty placeholder only if a delimiter uses it; text nodes made
        // of plain runs are safe to drop
        unlink(last);
      }
    }
    add_node(spaces >= 2 ? InlineType::hard_break : InlineType::soft_break, start, after);
    return after;
  }

  std::size_t parse_backslash(std::size_t i) {
    if (i + 1 < s_.size()) {
      const char n = s_[i + 1];
      // The break node covers both the backslash and the line ending, with "\r\n" taken as one.
      if (is_line_end(n)) {
        const std::size_t after = line_end_after(i + 1);
        add_node(InlineType::hard_break, i, after);
        return after;
      }
      if (is_ascii_punct(n)) {
        // The node starts after the backslash, so the backslash appears in no text. The gap in the
        // source range also keeps emit_leaf from joining this text to the one before it.
        add_node(InlineType::text, i + 1, i + 2);
        return i + 2;
      }
    }
    add_node(InlineType::text, i, i + 1);
    return i + 1;
  }

  // Backtick runs of the whole buffer, found once and grouped by length (a counting sort):
  // the starts of the runs of length n are ticks_.starts[ticks_.first[n], ticks_.first[n + 1]),
  // in order, and ticks_.cursor[n] passes those behind the scan.
  void index_backticks() {
    backticks_indexed_ = true;
    count_steps(s_.size());
    auto &runs = ticks_.runs;
    runs.clear();
    std::size_t longest = 0;
    for (std::size_t i = 0; i < s_.size();) {
      const void *at = std::memchr(s_.data() + i, '`', s_.size() - i);
      if (at == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char *>(at) - s_.data());
      std::size_t j = i;
      while (j < s_.size() && s_[j] == '`')
        ++j;
      runs.push_back({i, j - i});
      longest = std::max(longest, j - i);
      i = j;
    }
    auto &first = ticks_.first;
    // For "a`b``c`" the runs start at 1, 3 and 6 with lengths 1, 2 and 1. The sums make first = 0,
    // 0, 2, 3 and starts = 1, 6, 3, so length 1 owns the slots [0, 2) and length 2 the slot [2,
    // 3).
    first.assign(longest + 2, 0);
    for (const auto &run : runs)
      ++first[run.length + 1];
    for (std::size_t k = 1; k < first.size(); ++k)
      first[k] += first[k - 1];
    auto &cursor = ticks_.cursor;
    // The cursor serves as the write position of each length while the starts are placed, and is
    // then reset to the first entry of each group for parse_code.
    cursor.assign(first.begin(), first.end() - 1);
    ticks_.starts.resize(runs.size());
    for (const auto &run : runs)
      ticks_.starts[cursor[run.length]++] = run.start;
    cursor.assign(first.begin(), first.end() - 1);
  }

  std::size_t parse_code(std::size_t i) {
    std::size_t j = i;
    while (j < s_.size() && s_[j] == '`')
      ++j;
    const std::size_t n = j - i;
    if (!backticks_indexed_) index_backticks();
    std::size_t close = kNone;
    if (n < ticks_.cursor.size()) {
      std::size_t &c = ticks_.cursor[n];
      const std::size_t end = ticks_.first[n + 1];
      // The scan only moves forward, so runs that start before j can never close a later span
      // either. The cursor passes them for good, which keeps the total work in line with the
      // number of runs.
      while (c < end && ticks_.starts[c] < j)
        ++c;
      if (c < end) close = ticks_.starts[c];
    }
    if (close == kNone) {
      // Without a closer the whole run becomes text. Taking only its first backtick would let the
      // rest open a shorter span.
      add_node(InlineType::text, i, j);
      return j;
    }
    count_steps(close - j);
    // The node includes both backtick runs; code_text takes them off when the node goes out.
    add_node(InlineType::code, i, close + n);
    return close + n;
  }

  std::size_t parse_delimiters(std::size_t i) {
    const char c = s_[i];
    std::size_t j = i;
    while (j < s_.size() && s_[j] == c)
      ++j;
    const std::size_t count = j - i;
    // The run is entered as text first, and process_emphasis later trims characters from it. A run
    // that never matches therefore needs no further work.
    const int n = add_node(InlineType::text, i, j);
    if (c == '~' && count > 2) return j;

    // The start and the end of the buffer count as line endings, that is as whitespace, so a run
    // at the very start can open but not close.
    const char32_t before = i == 0 ? U'\n' : decode_before(s_, i);
    const char32_t after = j >= s_.size() ? U'\n' : decode_at(s_, j);
    const bool ws_before = is_unicode_whitespace(before);
    const bool ws_after = is_unicode_whitespace(after);
    const bool punct_before = is_unicode_punct(before);
    const bool punct_after = is_unicode_punct(after);
    const bool left = !ws_after && (!punct_after || ws_before || punct_before);
    const bool right = !ws_before && (!punct_before || ws_after || punct_after);
    bool can_open = left;
    bool can_close = right;
    // An underscore inside a word does nothing: in "a_b" the run could both open and close and no
    // punctuation stands beside it, so both flags turn false. An asterisk in the same place keeps
    // both.
    if (c == '_') {
      can_open = left && (!right || punct_before);
      can_close = right && (!left || punct_after);
    }
    if (!can_open && !can_close) return j;
    Delimiter d;
    d.node = n;
    d.ch = c;
    d.count = count;
    d.original = count;
    d.can_open = can_open;
    d.can_close = can_close;
    d.prev = delimiter_top_;
    delimiters_.push_back(d);
    const int id = static_cast<int>(delimiters_.size() - 1);
    if (delimiter_top_ != -1) delimiters_[static_cast<std::size_t>(delimiter_top_)].next = id;
    delimiter_top_ = id;
    return j;
  }

  // Unlinks the entry from the chain only. Its own prev and next stay readable and the other
  // indexes stay valid. Removing the last one moves the top of the chain down.
  void remove_delimiter(int id) {
    auto &d = delimiters_[static_cast<std::size_t>(id)];
    if (d.prev != -1) delimiters_[static_cast<std::size_t>(d.prev)].next = d.next;
    if (d.next != -1)
      delimiters_[static_cast<std::size_t>(d.next)].prev = d.prev;
    else
      delimiter_top_ = d.prev;
  }

  // Closers that accept the same openers share a slot: 0 to 5 for "*", 6 to 11 for "_", 12 and 13
  // for "~". A "_" run of original length 4 that can also open gets 6 + 3 + 1 = 10.
  static int bottom_slot(const Delimiter &closer) {
    const int base = closer.ch == '*' ? 0 : (closer.ch == '_' ? 6 : 12);
    if (closer.ch == '~') return base + static_cast<int>(closer.count == 2);
    return base + (closer.can_open ? 3 : 0) + static_cast<int>(closer.original % 3);
  }

  // Matches closers with openers above stack_bottom and wraps the nodes between them, then clears
  // all delimiters above it. Those at or below the bottom are left for a later call.
  void process_emphasis(int stack_bottom) {
    if (delimiter_top_ == stack_bottom) return;
    // For each kind of closer, the point at which the search for an opener may stop because an
    // earlier closer of that kind found nothing from there down. Without it, many unmatched
    // closers would each walk the whole chain.
    std::array<int, 14> openers_bottom;
    openers_bottom.fill(stack_bottom);
    // start at the first delimiter above the bottom
    int closer = delimiter_top_ == stack_bottom ? -1 : delimiter_top_;
    // Walks down to the lowest delimiter above the bottom, as closers must be handled from left to
    // right.
    while (closer != -1 && delimiters_[static_cast<std::size_t>(closer)].prev != stack_bottom)
      closer = delimiters_[static_cast<std::size_t>(closer)].prev;
    while (closer != -1) {
      auto *cd = &delimiters_[static_cast<std::size_t>(closer)];
      if (!cd->can_close) {
        closer = cd->next;
        continue;
      }
      const int slot = bottom_slot(*cd);
      int opener = cd->prev;
      bool found = false;
      while (opener != -1 && opener != stack_bottom &&
             opener != openers_bottom[static_cast<std::size_t>(slot)]) {
        const auto &od = delimiters_[static_cast<std::size_t>(opener)];
        count_steps(1);
        if (od.ch == cd->ch && od.can_open) {
          if (cd->ch == '~') {
            if (od.count == cd->count) {
              found = true;
              break;
            }
          } else {
            // In "*foo**bar*" the middle run can open and close, and 1 + 2 = 3 is a multiple of
            // three, so it matches neither outer run. The outer two pair up, and the "**" stays as
            // text inside them.
            const bool odd_match = (cd->can_open || od.can_close) && cd->original % 3 != 0 &&
                                   (od.original + cd->original) % 3 == 0;
            if (!odd_match) {
              found = true;
              break;
            }
          }
        }
        opener = od.prev;
      }
      const int old_closer = closer;
      if (!found) {
        closer = cd->next;
        // The openers from here down have just been tried in vain for this kind of closer.
        openers_bottom[static_cast<std::size_t>(slot)] = cd->prev;
        // A run that can only close is of no more use without an opener, while one that can also
        // open stays as a candidate for later closers.
        if (!cd->can_open) remove_delimiter(old_closer);
        continue;
      }
      auto &od = delimiters_[static_cast<std::size_t>(opener)];
      // A pair takes two characters when both runs have them, else one; tildes are used up whole.
      // For "***a***" the first round makes strong over [1, 6) and the second makes emphasis over
      // [0, 7) around it.
      std::size_t use = 1;
      InlineType type = InlineType::emphasis;
      if (cd->ch == '~') {
        use = cd->count;
        type = InlineType::strike;
      } else if (cd->count >= 2 && od.count >= 2) {
        use = 2;
        type = InlineType::strong;
      }
      const int opener_node = od.node;
      const int closer_node = cd->node;
      od.count -= use;
      cd->count -= use;
      // Characters are taken from the inner sides: the end of the opener and the start of the
      // closer. The wrapper then spans from the new end to the new start, so its range includes
      // the delimiters it used.
      node(opener_node).end -= use;
      node(closer_node).start += use;
      InlineNode wrap;
      wrap.type = type;
      wrap.start = node(opener_node).end;
      wrap.end = node(closer_node).start;
      nodes_.push_back(std::move(wrap));
      const int wrap_id = static_cast<int>(nodes_.size() - 1);
      // move the nodes between opener and closer into the new node
      int tmp = node(opener_node).next;
      insert_after(opener_node, wrap_id);
      while (tmp != -1 && tmp != closer_node) {
        count_steps(1);
        const int next = node(tmp).next;
        unlink(tmp);
        append_child(wrap_id, tmp);
        tmp = next;
      }
      // drop the delimiters between opener and closer
      cd = &delimiters_[static_cast<std::size_t>(closer)];
      // Linking closer and opener directly drops every delimiter between them, so later pairs
      // cannot cross the new node.
      cd->prev = opener;
      delimiters_[static_cast<std::size_t>(opener)].next = closer;
      if (delimiters_[static_cast<std::size_t>(opener)].count == 0) {
        unlink(opener_node);
        remove_delimiter(opener);
      }
      cd = &delimiters_[static_cast<std::size_t>(closer)];
      // A closer with characters left stays current and looks for another opener further out; only
      // a used-up one hands on to the next.
      if (cd->count == 0) {
        const int next = cd->next;
        unlink(closer_node);
        remove_delimiter(closer);
        closer = next;
      }
    }
    // remove all delimiters above the bottom
    while (delimiter_top_ != -1 && delimiter_top_ != stack_bottom)
      remove_delimiter(delimiter_top_);
  }

  void push_bracket(int n, bool image, std::size_t label_start) {
    // Only the bracket just below needs the mark, since those deeper down were marked when it was
    // pushed.
    if (!brackets_.empty()) brackets_.back().bracket_after = true;
    Bracket b;
    b.node = n;
    b.image = image;
    b.prev_delimiter = delimiter_top_;
    b.label_start = label_start;
    brackets_.push_back(b);
    ++active_brackets_;
  }

  void pop_bracket() {
    // Inactive brackets have already left the count. settled depends on this number, so each
    // change to the active flag must be matched here.
    if (brackets_.back().active) --active_brackets_;
    brackets_.pop_back();
    // The mark may not point past the stack, or brackets pushed later would be taken for ones
    // already made inactive.
    deactivated_below_ = std::min(deactivated_below_, brackets_.size());
  }

  std::size_t parse_close_bracket(std::size_t i) {
    if (brackets_.empty()) {
      add_node(InlineType::text, i, i + 1);
      return i + 1;
    }
    // A copy, because the entry is popped while its fields are still in use.
    const Bracket opener = brackets_.back();
    // The "]" uses up its inactive opener and both stay literal, so it cannot pair with a bracket
    // further out.
    if (!opener.active) {
      pop_bracket();
      add_node(InlineType::text, i, i + 1);
      return i + 1;
    }
    std::size_t after = i + 1;
    bool matched = false;
    LinkTarget target;
    // inline link
    if (after < s_.size() && s_[after] == '(') {
      std::size_t p = skip_spnl(s_, after + 1);
      std::size_t dest_start = 0, dest_end = 0;
      std::size_t dest_after = kNone;
      // "()" and blanks between the parentheses give an empty destination. scan_destination would
      // refuse this, so it is not asked.
      if (p < s_.size() && s_[p] == ')') {
        dest_after = p;
      } else {
        dest_after = scan_destination(s_, p, dest_start, dest_end);
      }
      if (dest_after != kNone) {
        std::size_t q = skip_spnl(s_, dest_after);
        std::size_t title_start = 0, title_end = 0;
        std::size_t title_after = kNone;
        // A title needs whitespace before it, so it is tried only if skip_spnl moved.
        if (q > dest_after) title_after = scan_title(s_, q, title_start, title_end, title_memo_);
        if (title_after != kNone) q = skip_spnl(s_, title_after);
        // When the title fails to scan, q still stands at its first byte, which is not the closing
        // parenthesis unless there was no title at all. Anything else here leaves the inline form
        // unmatched and the reference form is tried.
        if (q < s_.size() && s_[q] == ')') {
          matched = true;
          target.destination = unescaped_text(dest_start, dest_end);
          if (title_after != kNone)
            target.title = unescaped_text(title_start, title_end);
          after = q + 1;
        }
      }
    }
    // reference link
    if (!matched && !refs_.empty()) {
      std::string_view label;
      std::size_t label_after = scan_label(s_, i + 1);
      bool use_own_text = false;
      // "[]" is two bytes long and takes the bracket's own text as the label. For "[a][b]" the "]"
      // is at 2 and the label ends at 6, so 6 - 2 - 1 = 3 and the label is the one byte at 4, "b".
      if (label_after != kNone && label_after - i - 1 > 2) {
        label = s_.substr(i + 2, label_after - i - 3); // a blank label matches nothing
      } else {
        // With no label following, the link ends at this "]", so whatever comes after is parsed as
        // usual.
        if (label_after == kNone) label_after = i + 1;
        use_own_text = true;
      }
      if (use_own_text) {
        if (!opener.bracket_after && i - opener.label_start <= kMaxLabelLength)
          label = s_.substr(opener.label_start, i - opener.label_start);
        else
          label = {};
      }
      if (!label.empty()) {
        // The keys are compared in normalized form, so definitions have to be stored under labels
        // normalized in the same way.
        const auto it = refs_.find(normalizer_.normalize(label));
        if (it != refs_.end()) {
          matched = true;
          target.destination = it->second.destination;
          target.title = it->second.title;
          after = label_after;
        }
      }
    }
    if (!matched) {
      pop_bracket();
      add_node(InlineType::text, i, i + 1);
      return i + 1;
    }
    InlineNode link;
    link.type = opener.image ? InlineType::image : InlineType::link;
    link.start = node(opener.node).start;
    link.end = after;
    // For links and images entity_at holds an index into links_, which emit uses to find the
    // target.
    link.entity_at = static_cast<std::uint32_t>(links_.size());
    links_.push_back(target);
    nodes_.push_back(link);
    const int link_id = static_cast<int>(nodes_.size() - 1);
    // Everything after the opening bracket becomes a child of the link. The link itself joins the
    // root only after this loop; were it appended before, the loop would reach it and move it into
    // itself.
    int tmp = node(opener.node).next;
    while (tmp != -1) {
      count_steps(1);
      const int next = node(tmp).next;
      unlink(tmp);
      append_child(link_id, tmp);
      tmp = next;
    }
    append_child(0, link_id);
    // Resolves emphasis inside the link now and removes its delimiters, so that none of them can
    // pair with a run outside the link.
    process_emphasis(opener.prev_delimiter);
    pop_bracket();
    unlink(opener.node);
    // An image leaves the outer brackets active, since its description may stand inside a link.
    if (!opener.image) {
      // links cannot contain links: every "[" below goes inactive (those under the mark already
      // are)
      count_steps(brackets_.size() - std::min(brackets_.size(), deactivated_below_));
      for (std::size_t k = brackets_.size(); k > deactivated_below_; --k)
        if (!brackets_[k - 1].image && brackets_[k - 1].active) {
          brackets_[k - 1].active = false;
          --active_brackets_;
        }
      // All "[" entries under this index are inactive now, so the next link looks only at brackets
      // pushed since. Image entries under it may still be active.
      deactivated_below_ = brackets_.size();
    }
    return after;
  }

  std::size_t parse_angle(std::size_t i) {
    // autolinks
    std::size_t j = i + 1;
    if (j < s_.size() && is_ascii_alpha(s_[j])) {
      std::size_t k = j + 1;
      // k may go one byte past the limit, so that a scheme of 33 characters fails the length test
      // below. The test also needs at least two, so "<a:b>" is no autolink.
      while (k < s_.size() && k - j <= 32 &&
             (is_ascii_alnum(s_[k]) || s_[k] == '+' || s_[k] == '.' || s_[k] == '-'))
        ++k;
      if (k < s_.size() && s_[k] == ':' && k - j >= 2 && k - j <= 32) {
        std::size_t e = k + 1;
        // Spaces, control bytes and "<" cannot appear in the address, and only a ">" right at the
        // stop completes it.
        while (e < s_.size() && static_cast<unsigned char>(s_[e]) > 0x20 && s_[e] != '<' &&
               s_[e] != '>')
          ++e;
        count_steps(e - j);
        if (e < s_.size() && s_[e] == '>') {
          add_autolink(i, j, e, false);
          return e + 1;
        }
      }
    }
    {
      // Tried when the URI form did not match: a local part, an "@", then labels parted by dots.
      std::size_t k = j;
      auto email_char = [](char c) {
        return is_ascii_alnum(c) ||
               std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
      };
      while (k < s_.size() && email_char(s_[k]))
        ++k;
      count_steps(k - j);
      if (k > j && k < s_.size() && s_[k] == '@') {
        std::size_t e = k + 1;
        bool ok = true;
        while (true) {
          const std::size_t label_start = e;
          // A label has at most 63 bytes. In a longer one the scan stops inside it, where neither
          // "." nor ">" follows, and the address is refused.
          while (e < s_.size() && (is_ascii_alnum(s_[e]) || s_[e] == '-') && e - label_start < 63)
            ++e;
          count_steps(e - label_start + 1);
          // An empty label or one with a hyphen at either end refuses the whole address. The empty
          // case is tested first, so the other two read bytes that exist.
          if (e == label_start || s_[label_start] == '-' || s_[e - 1] == '-') {
            ok = false;
            break;
          }
          if (e < s_.size() && s_[e] == '.') {
            ++e;
            continue;
          }
          break;
        }
        if (ok && e < s_.size() && s_[e] == '>') {
          add_autolink(i, j, e, true);
          return e + 1;
        }
      }
    }
    // Raw HTML comes last; if that fails too, only the "<" becomes text and the scan goes on right
    // behind it.
    const std::size_t end = scan_inline_html(s_, i, html_memo_);
    if (end != kNone) {
      add_node(InlineType::html, i, end);
      return end;
    }
    add_node(InlineType::text, i, i + 1);
    return i + 1;
  }

  void add_autolink(std::size_t open, std::size_t content_start, std::size_t close, bool email) {
    InlineNode link;
    link.type = InlineType::link;
    link.start = open;
    link.end = close + 1;
    link.entity_at = static_cast<std::uint32_t>(links_.size());
    LinkTarget &target = links_.emplace_back();
    if (email) {
      // "mailto:" is not in the source, so the destination is built in the deque, whose elements
      // stay in place while the link target views them.
      std::string &mailto = unescaped_.emplace_back("mailto:");
      mailto += s_.substr(content_start, close - content_start);
      target.destination = mailto;
    } else {
      // Escapes and entities are not decoded in an autolink: the destination and the visible text
      // are the same bytes.
      target.destination = bytes(content_start, close);
    }
    nodes_.push_back(link);
    const int id = static_cast<int>(nodes_.size() - 1);
    append_child(0, id);
    InlineNode text;
    text.type = InlineType::text;
    text.start = content_start;
    text.end = close;
    nodes_.push_back(text);
    append_child(id, static_cast<int>(nodes_.size() - 1));
  }

  // A destination or title: a view of its bytes when unescaping leaves them as they are.
  std::string_view unescaped_text(std::size_t start, std::size_t end) {
    const std::string_view raw = s_.substr(start, end - start);
    if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == '\\' || c == '&'; }))
      return bytes(start, end);
    // The returned view lasts until the copies are cleared, by forget_emitted or by the next
    // parser on the same scratch.
    return unescaped_.emplace_back(unescape(raw));
  }

  // --- output
  Range to_source(std::size_t a, std::size_t b) const {
    const std::size_t start = map_.source_of(a);
    // An empty range has no last byte to map, so it becomes an empty range at the start position.
    if (b <= a) return {start, start};
    // The end comes from the last byte plus one, not from mapping b, because the byte at b may
    // belong to a later stretch of the source with skipped bytes before it.
    return {start, map_.source_of(b - 1) + 1};
  }

  static bool is_container(InlineType t) {
    return t == InlineType::emphasis || t == InlineType::strong || t == InlineType::strike ||
           t == InlineType::link || t == InlineType::image;
  }

  static Tag tag_of(InlineType t) {
    switch (t) {
    case InlineType::text:
      return Tag::text;
    case InlineType::soft_break:
      return Tag::soft_break;
    case InlineType::hard_break:
      return Tag::hard_break;
    case InlineType::code:
      return Tag::code;
    case InlineType::html:
      return Tag::inline_html;
    case InlineType::emphasis:
      return Tag::emphasis;
    case InlineType::strong:
      return Tag::strong;
    case InlineType::strike:
      return Tag::strikethrough;
    case InlineType::link:
      return Tag::link;
    case InlineType::image:
      return Tag::image;
    case InlineType::task_marker:
      return Tag::task_marker;
    case InlineType::root:
      break;
    }
    return Tag::text;
  }

  // The buffer's bytes [a, b), which come from the source range r: a view into the source
  // when they lie there in one stretch.
  std::string_view view(std::size_t a, std::size_t b, Range r) const {
    // Equal lengths mean that no source bytes were skipped in between, so the source can be viewed
    // directly. Otherwise the bytes are taken from the buffer.
    if (r.end - r.start == b - a) return source_.substr(r.start, b - a);
    return s_.substr(a, b - a);
  }
  std::string_view bytes(std::size_t a, std::size_t b) const { return view(a, b, to_source(a, b)); }
  bool is_source_view(std::string_view text, Range r) const {
    return text.data() == source_.data() + r.start && text.size() == r.end - r.start;
  }

  // A code span's content: line endings become spaces, one space is stripped from each end
  // when both have one, and in a table cell "\\|" is "|".
  std::string_view code_text(const InlineNode &n) {
    // Counting the opening backticks is enough, as parse_code joins only runs of equal length.
    std::size_t ticks = 0;
    while (s_[n.start + ticks] == '`')
      ++ticks;
    std::size_t a = n.start + ticks, b = n.end - ticks;
    const std::string_view raw = s_.substr(a, b - a);
    // Content made only of spaces keeps them all.
    const auto strip = [](std::string_view c) {
      return c.size() >= 2 && c.front() == ' ' && c.back() == ' ' &&
             c.find_first_not_of(' ') != std::string_view::npos;
    };
    // With no line ending and no escaped pipe to replace, the content can be a view and nothing is
    // copied.
    if (std::none_of(raw.begin(), raw.end(), is_line_end) &&
        !(in_table_cell_ && raw.find("\\|") != std::string_view::npos)) {
      if (strip(raw)) {
        ++a;
        --b;
      }
      return bytes(a, b);
    }
    // One buffer serves all code spans, so the view returned from it holds only until the next
    // span that needs rewriting.
    std::string &content = code_text_;
    content.clear();
    for (std::size_t k = a; k < b; ++k) {
      const char c = s_[k];
      if (c == '\r') {
        content += ' ';
        if (k + 1 < b && s_[k + 1] == '\n') ++k;
      } else if (c == '\n') {
        content += ' ';
      } else if (in_table_cell_ && c == '\\' && k + 1 < b && s_[k + 1] == '|') {
        content += '|';
        ++k;
      } else {
        content += c;
      }
    }
    // Stripping comes after the replacement, so line endings at both ends count as spaces: a span
    // holding "\na\n" becomes " a " and then "a".
    if (strip(content)) return std::string_view(content).substr(1, content.size() - 2);
    return content;
  }

  void emit_leaf(const InlineNode &n) {
    // In this mode text, breaks, raw HTML and the task marker produce no event, though they still
    // had to be scanned to find the real code spans and links.
    if (code_only_ && n.type != InlineType::code) return;
    const Range r = to_source(n.start, n.end);
    if (n.type == InlineType::text) {
      std::string_view text;
      if (n.entity_length > 0) {
        text = std::string_view(entity_text_).substr(n.entity_at, n.entity_length);
      } else {
        // A node can be left empty, and it would otherwise produce an event without text.
        if (n.start == n.end) return;
        text = view(n.start, n.end, r);
      }
      // Adjacent runs of text go out as one event: a longer view while both are views of the
      // source, else a copy.
      if (text_ != nullptr && text_->range.end == r.start && last_text_mergeable_) {
        Event &t = *text_;
        if (!text_held_ && is_source_view(t.text, t.range) && is_source_view(text, r)) {
          t.text = source_.substr(t.range.start, r.end - t.range.start);
        } else {
          // Only the first join copies the text held so far; later ones append. The view is set
          // again after each append because the string may have moved.
          if (!text_held_) held_text_.assign(t.text);
          held_text_ += text;
          text_held_ = true;
          t.text = held_text_;
        }
        t.range.end = r.end;
        return;
      }
      last_text_mergeable_ = true;
      // This event is filled but not yet put out, so that the next text may extend it. flush_text
      // sends it before any other event or at the end of emit.
      Event &t = next();
      t.kind = EventKind::leaf;
      t.tag = Tag::text;
      t.range = r;
      t.text = text;
      t.checked = n.checked;
      text_ = &t;
      text_held_ = false;
      return;
    }
    Event &e = next();
    e.kind = EventKind::leaf;
    e.tag = tag_of(n.type);
    e.range = r;
    if (n.type == InlineType::code) e.text = code_text(n);
    if (n.type == InlineType::html) e.text = view(n.start, n.end, r);
    e.checked = n.checked;
    out_.put_next();
  }

  // The text event that the next one may extend goes out before any other.
  void flush_text() {
    if (text_ == nullptr) return;
    // Reset before the event goes out, so a later text starts a new event and does not write to
    // one already passed on.
    text_ = nullptr;
    out_.put_next();
  }
  Event &next() {
    flush_text();
    return out_.next();
  }

  void emit() {
    last_text_mergeable_ = false;
    // Walks the tree in depth-first order through the stored links, without recursion, so deep
    // nesting does not use up the call stack.
    int id = node(0).first;
    while (id != -1) {
      count_steps(1);
      InlineNode &n = node(id);
      if (is_container(n.type)) {
        Event &e = next();
        e.kind = EventKind::start;
        e.tag = tag_of(n.type);
        e.range = to_source(n.start, n.end);
        if (n.type == InlineType::link || n.type == InlineType::image) {
          const LinkTarget &target = links_[n.entity_at];
          e.text = target.destination;
          e.title = target.title;
        }
        out_.put_next();
        if (n.first != -1) {
          id = n.first;
          continue;
        }
        // A container without children, such as a link with no text, gets its end event at once,
        // because the climb below closes only the parents of the current node.
        emit_end(n);
      } else {
        emit_leaf(n);
      }
      // climb to the next node, closing finished containers
      while (id != -1 && node(id).next == -1) {
        id = node(id).parent;
        // Index 0 is the root, which has no events of its own, so reaching it ends the walk.
        if (id <= 0) {
          id = -1;
          break;
        }
        emit_end(node(id));
      }
      if (id != -1) id = node(id).next;
    }
    flush_text();
  }

  void emit_end(const InlineNode &n) {
    Event &e = next();
    e.kind = EventKind::end;
    e.tag = tag_of(n.type);
    e.range = to_source(n.start, n.end);
    out_.put_next();
  }

  std::string_view source_;
  std::string_view s_;
  const OffsetMap &map_;
  const ReferenceMap &refs_;
  LabelNormalizer &normalizer_;
  const Options &options_;
  bool in_table_cell_;
  bool code_only_;
  EventOut &out_;
  Event *text_ = nullptr;  // the last text event, while the next one may extend it
  bool text_held_ = false; // text_ views held_text_
  ChunkedList<InlineNode> &nodes_;
  std::vector<LinkTarget> &links_;
  ChunkedList<Delimiter> &delimiters_;
  // Last entry of the delimiter chain, or -1 when no run is open. It is not always the end of the
  // list, as removed entries stay there.
  int delimiter_top_ = -1;
  ChunkedList<Bracket> &brackets_;
  // Where texts that are not views of the source are made: decoded entities, text runs made
  // of more than their bytes, code spans with line breaks.
  std::string &entity_text_;
  std::string &held_text_;
  std::string &code_text_;
  std::deque<std::string> &unescaped_;
  // No "[" entry under this index of the bracket stack is active. It lets a new link skip the
  // entries that an earlier one already turned off.
  std::size_t deactivated_below_ = 0;
  // Counts active entries of both kinds, links and images. While it is above zero, nodes must be
  // kept, since a "]" may still wrap them.
  std::size_t active_brackets_ = 0;
  BacktickIndex &ticks_;
  bool backticks_indexed_ = false;
  // The memos belong to this parser because they hold offsets into its buffer.
  CloserMemo title_memo_;
  HtmlMemo html_memo_;
  bool last_text_mergeable_ = false;
};

} // namespace

void parse_inlines(std::string_view source, std::string_view buffer, const OffsetMap &map,
                   const ReferenceMap &refs, LabelNormalizer &normalizer, const Options &options,
                   bool in_table_cell, std::optional<bool> task, std::size_t from,
                   InlineScratch &scratch, EventOut &out) {
  // Without a backtick, a closing bracket or an angle bracket there is no code and no link.
  if (options.code_and_links_only) {
    // from may lie past the end of the buffer, which substr would not accept.
    const std::string_view rest = buffer.substr(std::min(from, buffer.size()));
    const auto has = [rest](char c) {
      return !rest.empty() && std::memchr(rest.data(), c, rest.size()) != nullptr;
    };
    // Returning here leaves the scratch untouched. A task marker is not lost by it, since
    // emit_leaf would drop it in this mode.
    if (!has(']') && !has('`') && !has('<')) return;
  }
  InlineParser parser(source, buffer, map, refs, normalizer, options, in_table_cell, scratch, out);
  // The marker covers the first three bytes of the buffer, so from should lie behind them, or they
  // would be parsed again as text.
  if (task) parser.add_task_marker(0, 3, *task);
  parser.parse(from);
}

} // namespace client_core::markdown::detail
