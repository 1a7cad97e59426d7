/*
 * Turns Markdown text into a flat list of start, end and leaf events with byte ranges into the
 * source. BlockParser reads line by line into a tree of blocks held by index and gathers link
 * reference definitions as paragraphs close. After the last line it walks that tree and runs an
 * InlineParser over each paragraph, heading and non-empty table cell. Inline parsing has to wait
 * until then, because a link may use a definition that stands further down. OffsetMap leads inline
 * positions back to source offsets where markers or indentation were cut out between lines.
 */
#include "client_core/markdown.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

namespace client_core::markdown {
namespace {

// ---------------------------------------------------------------------------------------------
// Characters

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Counted in bytes between the brackets. scan_label gives up beyond it, and parse_close_bracket
// applies the same limit when a link's own text serves as its label.
constexpr std::size_t kMaxLabelLength = 999;

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Four ASCII runs around the digits and letters. The same set decides which characters a backslash
// can escape and what counts as punctuation next to a delimiter run.
bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}
// Bytes of 0x80 and above pass through unchanged, so this can run over UTF-8 text without damaging
// it. Case folding beyond ASCII is done in LabelNormalizer.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes the character at i; invalid bytes decode as themselves with length 1.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t *length = nullptr) {
  // The lead byte gives the length and the top bits of the code point. 0xC0, 0xC1 and anything
  // above 0xF4 fit no branch below and so stay single bytes.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  char32_t cp = b;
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
    if (i + n > s.size()) {
      n = 1;
      cp = b;
    } else {
      // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
      // 0x20AC. A byte that is no continuation throws the partial value away and falls back to the
      // lead byte with length 1.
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
  // Needs i > 0. Steps back over continuation bytes, looking at four bytes at most, since no UTF-8
  // character is longer.
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  std::size_t n = 0;
  const char32_t cp = decode_at(s, start, &n);
  // The decoded character must end exactly at i. Otherwise the bytes before i are no complete
  // character, and the last byte is returned as itself, in line with decode_at.
  if (start + n == i) return cp;
  return static_cast<unsigned char>(s[i - 1]);
}

bool is_unicode_whitespace(char32_t c) {
  // ASCII is answered without asking ICU. Beyond it the space separator category decides, so a
  // no-break space also counts as white space beside a delimiter run.
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool is_unicode_punct(char32_t c) {
  // Symbols count as punctuation as well as the punctuation categories, so a currency sign or a
  // plus beside an asterisk affects emphasis just as a comma would. This matches the ASCII set,
  // which also holds '$' and '+'.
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

// Writes one to four bytes by the size of the code point. It does not check for surrogates or
// values past 0x10FFFF; scan_entity replaces those before it calls.
void append_utf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ---------------------------------------------------------------------------------------------
// Entities and unescaping

struct EntityEntry {
  // Held without the leading '&' and the closing ';', because scan_entity looks up just the
  // letters and digits between them.
  std::string_view name;
  std::string_view value;
};

// The included entries must be sorted by name in byte order, since scan_entity finds them by
// binary search. An entry out of order could make itself or others impossible to find.
constexpr EntityEntry kEntities[] = {
#include "client_core/markdown_entities.inc"
};

// Reads an entity or numeric character reference at s[i] == '&'. Returns its length, 0 if none.
std::size_t scan_entity(std::string_view s, std::size_t i, std::string &out) {
  // On every failure the result is 0 and out is untouched, so the caller can treat the '&' as
  // plain text.
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const std::size_t digits_start = j;
    // Cannot overflow: the loop takes at most 6 hexadecimal or 7 decimal digits, so the value
    // stays at or below 0xFFFFFF or 9,999,999. One digit more leaves the loop on a digit instead
    // of ';' and the reference is refused.
    char32_t cp = 0;
    while (j < s.size() && j - digits_start < (hex ? 6u : 7u) &&
           (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) != 0 : is_ascii_digit(s[j]))) {
      const char c = s[j];
      const unsigned digit = is_ascii_digit(c) ? static_cast<unsigned>(c - '0')
                                               : static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
      cp = cp * (hex ? 16 : 10) + digit;
      ++j;
    }
    if (j == digits_start || j >= s.size() || s[j] != ';') return 0;
    // Zero, surrogates and values past the Unicode range have no valid character, so they become
    // the replacement character U+FFFD. The reference still counts as read and its source bytes
    // are used up.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    append_utf8(out, cp);
    // The length covers everything from '&' to ';'. For "&#65;" at i = 0 the loop stops at j = 4
    // and the result is 5.
    return j + 1 - i;
  }
  const std::size_t name_start = j;
  while (j < s.size() && j - name_start < 32 && is_ascii_alnum(s[j]))
    ++j;
  // The semicolon is required, so "&copy" without one stays literal text.
  if (j == name_start || j >= s.size() || s[j] != ';') return 0;
  const std::string_view name = s.substr(name_start, j - name_start);
  // lower_bound gives the first entry not below the name, which may be a different one; hence the
  // equality check that follows.
  const auto *it =
      std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                       [](const EntityEntry &e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return 0;
  out += it->value;
  return j + 1 - i;
}

// Backslash escapes and entities, as in link destinations, titles and info strings.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // A backslash before anything but ASCII punctuation is kept, so "C:\dir" comes through
    // unchanged while "\*" becomes "*".
    if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
      out += s[i + 1];
      i += 2;
    } else if (s[i] == '&') {
      // scan_entity appends the decoded text itself. When it finds nothing, the '&' is copied and
      // reading goes on with the next byte, so "&x" stays "&x".
      const std::size_t n = scan_entity(s, i, out);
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

struct LinkReference {
  std::string destination;
  std::string title;
};

// Gives labels one comparable form. Definitions are stored and links looked up through the same
// instance, so both sides fold alike, and the ICU case map is opened at most once if opening
// succeeds.
class LabelNormalizer {
public:
  // Trims, collapses white space to one space and case-folds, as label matching requires.
  std::string normalize(std::string_view label) {
    std::string collapsed;
    bool pending_space = false;
    bool ascii = true;
    for (const char c : label) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        // White space is only noted here and written before the next visible character. Leading
        // space finds collapsed empty and trailing space is never written, so " Foo \n bar "
        // becomes "Foo bar" and a blank label becomes empty.
        pending_space = !collapsed.empty();
        continue;
      }
      if (pending_space) collapsed += ' ';
      pending_space = false;
      collapsed += c;
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    // Pure ASCII labels need no ICU call; lower-casing them gives the same result as case folding.
    if (ascii) {
      for (char &c : collapsed)
        c = ascii_lower(c);
      return collapsed;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Opened on the first label with a non-ASCII byte. If that fails, the label is returned
    // collapsed but unfolded, so it matches only labels written in the same case.
    if (!map_) {
      map_.reset(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
      if (U_FAILURE(status)) map_.reset();
    }
    if (!map_) return collapsed;
    // Folding can lengthen text, so the buffer gets three times the input plus a little. If ICU
    // still reports a failure, the unfolded label is used instead.
    std::string folded(collapsed.size() * 3 + 8, '\0');
    status = U_ZERO_ERROR;
    const int32_t n =
        ucasemap_utf8FoldCase(map_.get(), folded.data(), static_cast<int32_t>(folded.size()),
                              collapsed.data(), static_cast<int32_t>(collapsed.size()), &status);
    if (U_FAILURE(status) || n < 0) return collapsed;
    folded.resize(static_cast<std::size_t>(n));
    return folded;
  }

private:
  struct Closer {
    void operator()(UCaseMap *m) const { ucasemap_close(m); }
  };
  std::unique_ptr<UCaseMap, Closer> map_;
};

using ReferenceMap = std::unordered_map<std::string, LinkReference>;

// ---------------------------------------------------------------------------------------------
// Shared scanners over a text (a paragraph's buffer or a line)

// Skips spaces, tabs and at most one line ending.
std::size_t skip_spnl(std::string_view s, std::size_t i) {
  // Stops in front of a second line ending. A blank line between the parts of a link or definition
  // therefore leaves the next scanner on a line ending, which is neither a destination nor a
  // title.
  while (i < s.size() && is_space_or_tab(s[i]))
    ++i;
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
  // The angle form may hold spaces and may be empty: "<>" gives an empty range and succeeds. Once
  // it starts with '<' there is no falling back to the bare form. The bounds are raw, so callers
  // still have to unescape the content.
  if (i < s.size() && s[i] == '<') {
    std::size_t j = i + 1;
    while (j < s.size()) {
      const char c = s[j];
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
  // Parentheses must balance, so the ')' that closes an inline link ends the scan at depth 0. In
  // "a(b)c)" the scan returns 5, the position of the last ')'.
  int depth = 0;
  while (j < s.size()) {
    const char c = s[j];
    if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1])) {
      j += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) break;
    if (c == '(') {
      // Nesting deeper than 32 makes the whole destination fail rather than end early.
      if (++depth > 32) return kNone;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    }
    ++j;
  }
  // Unlike the angle form, a bare destination cannot be empty, and an unclosed '(' makes it
  // invalid.
  if (j == i || depth != 0) return kNone;
  raw_start = i;
  raw_end = j;
  return j;
}

// Remembers where a search for a closing character ran to the end without success, so that
// later searches that start further on fail at once.
struct CloserMemo {
  // One entry per closing character: double quote, single quote and ')'. kNone is the largest
  // size_t and stands for no failure so far.
  std::array<std::size_t, 3> failed_from{kNone, kNone, kNone};
  static int slot(char c) { return c == '"' ? 0 : (c == '\'' ? 1 : 2); }
};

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
  // If a search from an earlier start met no closer up to the end, one that begins later cannot
  // meet it either. Without this, a text full of unmatched quotes would be scanned to its end
  // again for each of them.
  auto &failed = memo.failed_from[static_cast<std::size_t>(CloserMemo::slot(close))];
  if (failed != kNone && i + 1 >= failed) return kNone;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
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
    // A title in parentheses may hold another '(' only when it is escaped.
    if (open == '(' && c == '(') return kNone;
    // A blank line cannot be inside a title.
    if (is_line_end(c)) {
      // Looks past the line ending, with "\r\n" as one, and past the next line's indentation.
      // Finding another line ending or the end of the text there makes the title invalid. This
      // exit does not touch the memo, because the search did not run to the end.
      std::size_t k = j + 1;
      if (c == '\r' && k < s.size() && s[k] == '\n') ++k;
      while (k < s.size() && is_space_or_tab(s[k]))
        ++k;
      if (k >= s.size() || is_line_end(s[k])) return kNone;
    }
  }
  // Reached only when the text ran out, which is what the memo is allowed to record.
  failed = i + 1;
  return kNone;
}

// A link label "[...]" at i: returns its end, or kNone.
std::size_t scan_label(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] != '[') return kNone;
  // The length test counts content bytes, so an unclosed '[' costs about a thousand steps at most.
  // An escaped bracket is skipped, while a bare '[' inside ends the attempt. The result is one
  // past the ']'.
  for (std::size_t j = i + 1; j < s.size() && j - i - 1 <= kMaxLabelLength; ++j) {
    const char c = s[j];
    if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1])) {
      ++j;
      continue;
    }
    if (c == '[') return kNone;
    if (c == ']') return j + 1;
  }
  return kNone;
}

// ---------------------------------------------------------------------------------------------
// Raw HTML

constexpr std::string_view kBlockTags[] = {
    "address",  "article",  "aside",    "base",       "basefont", "blockquote", "body",   "caption",
    "center",   "col",      "colgroup", "dd",         "details",  "dialog",     "dir",    "div",
    "dl",       "dt",       "fieldset", "figcaption", "figure",   "footer",     "form",   "frame",
    "frameset", "h1",       "h2",       "h3",         "h4",       "h5",         "h6",     "head",
    "header",   "hr",       "html",     "iframe",     "legend",   "li",         "link",   "main",
    "menu",     "menuitem", "nav",      "noframes",   "ol",       "optgroup",   "option", "p",
    "param",    "search",   "section",  "summary",    "table",    "tbody",      "td",     "tfoot",
    "th",       "thead",    "title",    "tr",         "track",    "ul"};

// Includes line endings and form feed, unlike is_space_or_tab, because an inline tag may run over
// several lines.
bool is_whitespace_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The second argument must already be in lower case; only the first is folded.
bool equals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != lower[i]) return false;
  return true;
}

bool starts_with_lower(std::string_view s, std::size_t i, std::string_view lower) {
  return i + lower.size() <= s.size() && equals_lower(s.substr(i, lower.size()), lower);
}

// Search for `needle` from i; remembers failures per needle so repeated openers stay linear.
struct HtmlMemo {
  // Slots in order: "?>", "-->", "]]>" and ">", as scan_inline_html uses them. The two quote
  // fields serve attribute values in scan_open_tag.
  std::array<std::size_t, 4> failed_from{kNone, kNone, kNone, kNone};
  std::size_t dquote_failed = kNone;
  std::size_t squote_failed = kNone;
};

std::size_t find_memo(std::string_view s, std::size_t i, std::string_view needle,
                      std::size_t &failed) {
  // The remembered position had no needle from there to the end, so a start at or after it fails
  // without searching. One memo must therefore serve a single text only.
  if (failed != kNone && i >= failed) return kNone;
  const std::size_t at = s.find(needle, i);
  if (at == std::string_view::npos) {
    failed = i;
    return kNone;
  }
  return at;
}

// An open tag at i ('<'); returns its end or kNone.
std::size_t scan_open_tag(std::string_view s, std::size_t i, HtmlMemo &memo) {
  std::size_t j = i + 1;
  if (j >= s.size() || !is_ascii_alpha(s[j])) return kNone;
  while (j < s.size() && (is_ascii_alnum(s[j]) || s[j] == '-'))
    ++j;
  while (true) {
    // Remembers where white space began. An attribute needs at least one white space byte before
    // it, so `<a b="1"c>` fails at the 'c', where no space was skipped.
    const std::size_t ws_start = j;
    while (j < s.size() && is_whitespace_byte(s[j]))
      ++j;
    if (j >= s.size()) return kNone;
    if (s[j] == '>') return j + 1;
    if (s[j] == '/') return (j + 1 < s.size() && s[j + 1] == '>') ? j + 2 : kNone;
    if (j == ws_start) return kNone;
    // attribute name
    if (!(is_ascii_alpha(s[j]) || s[j] == '_' || s[j] == ':')) return kNone;
    ++j;
    while (j < s.size() &&
           (is_ascii_alnum(s[j]) || s[j] == '_' || s[j] == '.' || s[j] == ':' || s[j] == '-'))
      ++j;
    // Looks ahead for '=' without moving j. If there is none, the attribute has no value, and the
    // white space just passed is read again as the separator before the next one.
    std::size_t k = j;
    while (k < s.size() && is_whitespace_byte(s[k]))
      ++k;
    if (k < s.size() && s[k] == '=') {
      ++k;
      while (k < s.size() && is_whitespace_byte(s[k]))
        ++k;
      if (k >= s.size()) return kNone;
      if (s[k] == '"' || s[k] == '\'') {
        // A quoted value may hold '>' and line endings; only the same quote ends it. A failed
        // search is remembered per quote kind.
        std::size_t &failed = s[k] == '"' ? memo.dquote_failed : memo.squote_failed;
        const std::size_t close = find_memo(s, k + 1, std::string_view(&s[k], 1), failed);
        if (close == kNone) return kNone;
        j = close + 1;
      } else {
        const std::size_t value_start = k;
        while (k < s.size() && !is_whitespace_byte(s[k]) && s[k] != '"' && s[k] != '\'' &&
               s[k] != '=' && s[k] != '<' && s[k] != '>' && s[k] != '`')
          ++k;
        // An equals sign with nothing usable after it, as in "<a b=>", makes the whole tag
        // invalid.
        if (k == value_start) return kNone;
        j = k;
      }
    }
  }
}

std::size_t scan_closing_tag(std::string_view s, std::size_t i) {
  // Skips "</", which the caller has already seen. Only white space may follow the name, so a
  // closing tag with attributes is refused.
  std::size_t j = i + 2;
  if (j >= s.size() || !is_ascii_alpha(s[j])) return kNone;
  while (j < s.size() && (is_ascii_alnum(s[j]) || s[j] == '-'))
    ++j;
  while (j < s.size() && is_whitespace_byte(s[j]))
    ++j;
  return (j < s.size() && s[j] == '>') ? j + 1 : kNone;
}

// Any inline HTML construct at i ('<'); returns its end or kNone.
std::size_t scan_inline_html(std::string_view s, std::size_t i, HtmlMemo &memo) {
  if (i + 1 >= s.size()) return kNone;
  const char c = s[i + 1];
  if (is_ascii_alpha(c)) return scan_open_tag(s, i, memo);
  if (c == '/') return scan_closing_tag(s, i);
  if (c == '?') {
    const std::size_t at = find_memo(s, i + 2, "?>", memo.failed_from[0]);
    return at == kNone ? kNone : at + 2;
  }
  if (c != '!') return kNone;
  if (s.substr(i, 4) == "<!--") {
    // "<!-->" and "<!--->" are complete comments. The search for "-->" starts after the fourth
    // byte and would miss these, as their dashes are shared with the opening.
    if (s.substr(i, 5) == "<!-->") return i + 5;
    if (s.substr(i, 6) == "<!--->") return i + 6;
    const std::size_t at = find_memo(s, i + 4, "-->", memo.failed_from[1]);
    return at == kNone ? kNone : at + 3;
  }
  if (s.substr(i, 9) == "<![CDATA[") {
    const std::size_t at = find_memo(s, i + 9, "]]>", memo.failed_from[2]);
    return at == kNone ? kNone : at + 3;
  }
  // A declaration needs a letter straight after "<!". The comment and CDATA forms were tried first
  // and have '-' or '[' there.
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

// Nodes link to one another by index, with -1 for none, because the node vector grows during
// parsing and pointers into it would go stale. start and end are buffer offsets and are turned
// into source offsets only on output.
struct InlineNode {
  InlineType type = InlineType::text;
  std::size_t start = 0; // buffer offsets
  std::size_t end = 0;
  std::string text;
  int link = -1; // index into the parser's link targets
  bool checked = false;
  int parent = -1, first = -1, last = -1, prev = -1, next = -1;
};

// One run of '*', '_' or '~' that can open or close. count shrinks as characters are paired up,
// while original keeps the first length for the multiple-of-three rule. prev and next form a
// linked stack inside a vector whose entries are not erased, so ids stay valid.
struct Delimiter {
  int node = -1;
  char ch = 0;
  std::size_t count = 0;
  std::size_t original = 0;
  bool can_open = false;
  bool can_close = false;
  int prev = -1;
  int next = -1;
};

// An opening '[' or "![" waiting for its ']'. bracket_after notes that another bracket opened
// later, which rules out using the text between as a label. prev_delimiter marks the delimiter
// stack at that moment, so emphasis inside the link can be resolved apart from what came before.
struct Bracket {
  int node = -1;
  bool image = false;
  bool active = true;
  bool bracket_after = false;
  int prev_delimiter = -1;
  std::size_t label_start = 0; // buffer offset just after the '[' or "!["
};

// Where the bytes of an inline buffer came from: the buffer is made of pieces, each a
// contiguous run of source bytes (one per line of a paragraph).
class OffsetMap {
public:
  // Pieces must be added in rising buffer order, since source_of searches them by binary search.
  void add_piece(std::size_t buffer_start, std::size_t source_start) {
    pieces_.push_back({buffer_start, source_start});
  }
  std::size_t source_of(std::size_t pos) const {
    if (pieces_.size() == 1) return pieces_[0].source + pos - pieces_[0].buffer;
    // Finds the first piece that begins after pos and steps back to the one holding it. With
    // pieces (0, 2) and (2, 6), position 3 lies in the second and maps to 6 + 3 - 2 = 7.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                               [](std::size_t p, const Piece &piece) { return p < piece.buffer; });
    if (it != pieces_.begin()) --it;
    return it->source + pos - it->buffer;
  }

private:
  struct Piece {
    std::size_t buffer;
    std::size_t source;
  };
  std::vector<Piece> pieces_;
};

// One stretch of inline content: `buffer` holds its bytes and `map` their source offsets.
class InlineParser {
public:
  InlineParser(std::string_view buffer, const OffsetMap &map, const ReferenceMap &refs,
               LabelNormalizer &normalizer, const Options &options, bool in_table_cell,
               std::vector<Event> &out)
      : s_(buffer), map_(map), refs_(refs), normalizer_(normalizer), options_(options),
        in_table_cell_(in_table_cell), out_(out) {
    // Most buffers need fewer nodes than an eighth of their bytes.
    nodes_.reserve(buffer.size() / 8 + 8);
    // The root is always node 0. append_child(0, ...) and the end test in emit rely on that.
    nodes_.emplace_back().type = InlineType::root;
  }

  void add_task_marker(std::size_t start, std::size_t end, bool checked) {
    const int n = add_node(InlineType::task_marker, start, end);
    nodes_[static_cast<std::size_t>(n)].checked = checked;
  }

  // from lets the caller skip a task marker it has already added. Links and code are settled while
  // scanning. Emphasis outside links is resolved afterwards over the whole remaining delimiter
  // stack, and output comes last because both steps rearrange the tree.
  void parse(std::size_t from) {
    std::size_t i = from;
    while (i < s_.size())
      i = parse_one(i);
    process_emphasis(-1);
    emit();
  }

private:
  // --- tree
  int add_node(InlineType type, std::size_t start, std::size_t end, std::string text = {}) {
    InlineNode n;
    n.type = type;
    n.start = start;
    n.end = end;
    n.text = std::move(text);
    nodes_.push_back(std::move(n));
    const int id = static_cast<int>(nodes_.size() - 1);
    // New nodes start as children of the root. They move into links or emphasis only later, when
    // the closing part has been found.
    append_child(0, id);
    return id;
  }
  InlineNode &node(int id) { return nodes_[static_cast<std::size_t>(id)]; }

  // Overwrites the child's own links, so a node that already sits in the tree has to be unlinked
  // first.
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
  // Takes the node out of its sibling list and mends the parent's ends. Its children stay attached
  // and the node keeps its index, so other indices remain valid.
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
  // The anchor must have a parent, because the parent's last child is updated when the anchor was
  // the final sibling.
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
  static bool is_special(char c) {
    // Must list every character that parse_one handles; one left out would be swallowed by the
    // plain text run before it.
    switch (c) {
    case '\n':
    case '\r':
    case '\\':
    case '`':
    case '*':
    case '_':
    case '~':
    case '[':
    case ']':
    case '!':
    case '<':
    case '&':
      return true;
    default:
      return false;
    }
  }

  std::size_t parse_one(std::size_t i) {
    const char c = s_[i];
    switch (c) {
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
      const int n = add_node(InlineType::text, i, i + 1, "[");
      push_bracket(n, false, i + 1);
      return i + 1;
    }
    case '!':
      if (i + 1 < s_.size() && s_[i + 1] == '[') {
        const int n = add_node(InlineType::text, i, i + 2, "![");
        push_bracket(n, true, i + 2);
        return i + 2;
      }
      break;
    case ']':
      return parse_close_bracket(i);
    case '<':
      return parse_angle(i);
    case '&': {
      // The decoded text keeps the range of the whole reference. It becomes a plain text node, so
      // an asterisk written as an entity cannot start emphasis.
      std::string decoded;
      const std::size_t n = scan_entity(s_, i, decoded);
      if (n > 0) {
        add_node(InlineType::text, i, i + n, std::move(decoded));
        return i + n;
      }
      break;
    }
    default:
      break;
    }
    // Takes at least the current character, even a special one that led to nothing, such as a lone
    // '!' or a '&' without a reference. This guarantees that parse moves forward.
    std::size_t j = i + 1;
    while (j < s_.size() && !is_special(s_[j]))
      ++j;
    add_node(InlineType::text, i, j, std::string(s_.substr(i, j - i)));
    return j;
  }

  std::size_t line_end_after(std::size_t i) const {
    if (s_[i] == '\r' && i + 1 < s_.size() && s_[i + 1] == '\n') return i + 2;
    return i + 1;
  }

  std::size_t parse_newline(std::size_t i) {
    const std::size_t after = line_end_after(i);
    std::size_t start = i;
    std::size_t spaces = 0;
    // Trailing spaces sit at the end of the preceding text node, and the end offset is compared to
    // make sure that node touches this line ending.
    const int last = node(0).last;
    if (last != -1 && node(last).type == InlineType::text && node(last).end == i) {
      auto &t = node(last);
      while (spaces < t.text.size() && t.text[t.text.size() - 1 - spaces] == ' ')
        ++spaces;
      // Only literal trailing spaces count, not an entity that decoded to one.
      spaces = std::min(spaces, t.end - t.start);
      for (std::size_t k = 0; k < spaces; ++k)
        if (s_[t.end - 1 - k] != ' ') {
          spaces = k;
          break;
        }
      // The spaces leave the text even when there is only one. For "foo  \n" two are removed, the
      // text ends at 3, and the break covers offsets 3 to 6.
      t.text.resize(t.text.size() - spaces);
      t.end -= spaces;
      start = t.end;
      if (t.text.empty() && t.start == t.end) {
        // keep the node as an empty placeholder only if a delimiter uses it; text nodes made
        // of plain runs are safe to drop
        unlink(last);
      }
    }
    // Two or more literal spaces make a hard break, anything less a soft one. The range starts at
    // the removed spaces, so no source bytes are lost between the events.
    add_node(spaces >= 2 ? InlineType::hard_break : InlineType::soft_break, start, after);
    return after;
  }

  std::size_t parse_backslash(std::size_t i) {
    if (i + 1 < s_.size()) {
      const char n = s_[i + 1];
      if (is_line_end(n)) {
        const std::size_t after = line_end_after(i + 1);
        add_node(InlineType::hard_break, i, after);
        return after;
      }
      if (is_ascii_punct(n)) {
        // The text node starts after the backslash. The gap this leaves in the offsets later keeps
        // emit_leaf from merging it with the text before.
        add_node(InlineType::text, i + 1, i + 2, std::string(1, n));
        return i + 2;
      }
    }
    add_node(InlineType::text, i, i + 1, "\\");
    return i + 1;
  }

  // Backtick runs of the whole buffer, by length, found once.
  void index_backticks() {
    // Runs are indexed by exact length because a code span closes only on a run as long as its
    // opener. One pass over the buffer replaces a forward search for each opener.
    backticks_indexed_ = true;
    for (std::size_t i = 0; i < s_.size();) {
      if (s_[i] != '`') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s_.size() && s_[j] == '`')
        ++j;
      backtick_runs_[j - i].starts.push_back(i);
      i = j;
    }
  }

  std::size_t parse_code(std::size_t i) {
    std::size_t j = i;
    while (j < s_.size() && s_[j] == '`')
      ++j;
    const std::size_t n = j - i;
    if (!backticks_indexed_) index_backticks();
    std::size_t close = kNone;
    auto it = backtick_runs_.find(n);
    if (it != backtick_runs_.end()) {
      auto &runs = it->second;
      // The cursor moves forward only, which works because parsing goes from left to right. Runs
      // that start before j are behind the opener and cannot close anything later either.
      while (runs.cursor < runs.starts.size() && runs.starts[runs.cursor] < j)
        ++runs.cursor;
      if (runs.cursor < runs.starts.size()) close = runs.starts[runs.cursor];
    }
    // Without a closer the whole run becomes text at once. Taking only one backtick would let the
    // rest of the run open a shorter span.
    if (close == kNone) {
      add_node(InlineType::text, i, j, std::string(s_.substr(i, n)));
      return j;
    }
    std::string content;
    content.reserve(close - j);
    for (std::size_t k = j; k < close; ++k) {
      const char c = s_[k];
      if (c == '\r') {
        content += ' ';
        if (k + 1 < close && s_[k + 1] == '\n') ++k;
      } else if (c == '\n') {
        content += ' ';
      } else if (in_table_cell_ && c == '\\' && k + 1 < close && s_[k + 1] == '|') {
        // Within a table cell a pipe has to be escaped even inside code, so the backslash is
        // dropped here. Elsewhere code spans keep backslashes as they are.
        content += '|';
        ++k;
      } else {
        content += c;
      }
    }
    // One space is stripped from each side when both are there, so a span can begin or end with a
    // backtick: "`` ` ``" yields a single backtick. Content made only of spaces is kept whole.
    if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
        content.find_first_not_of(' ') != std::string::npos) {
      content = content.substr(1, content.size() - 2);
    }
    add_node(InlineType::code, i, close + n, std::move(content));
    return close + n;
  }

  std::size_t parse_delimiters(std::size_t i) {
    const char c = s_[i];
    std::size_t j = i;
    while (j < s_.size() && s_[j] == c)
      ++j;
    const std::size_t count = j - i;
    const int n = add_node(InlineType::text, i, j, std::string(s_.substr(i, count)));
    // Strikethrough takes one or two tildes; longer runs stay text.
    if (c == '~' && count > 2) return j;

    // The edges of the buffer count as line endings, that is, as white space. A run at the very
    // start can therefore open but not close.
    const char32_t before = i == 0 ? U'\n' : decode_before(s_, i);
    const char32_t after = j >= s_.size() ? U'\n' : decode_at(s_, j);
    const bool ws_before = is_unicode_whitespace(before);
    const bool ws_after = is_unicode_whitespace(after);
    const bool punct_before = is_unicode_punct(before);
    const bool punct_after = is_unicode_punct(after);
    // A run opens toward text: no white space may follow it, and if punctuation follows, there
    // must be white space or punctuation before it. The next line is the mirror image for closing.
    const bool left = !ws_after && (!punct_after || ws_before || punct_before);
    const bool right = !ws_before && (!punct_before || ws_after || punct_after);
    bool can_open = left;
    bool can_close = right;
    // Underscores are stricter, so that words like snake_case stay whole: there the run has
    // letters on both sides, both flanks hold, no punctuation is near, and it can neither open nor
    // close.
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
    // Pushes onto the linked stack. Because indices are handed out in text order, prev leads to
    // delimiters further left.
    d.prev = delimiter_top_;
    delimiters_.push_back(d);
    const int id = static_cast<int>(delimiters_.size() - 1);
    if (delimiter_top_ != -1) delimiters_[static_cast<std::size_t>(delimiter_top_)].next = id;
    delimiter_top_ = id;
    return j;
  }

  // Only unlinks the entry from the stack. When it had no successor it was the top, so the top
  // moves down to its predecessor.
  void remove_delimiter(int id) {
    auto &d = delimiters_[static_cast<std::size_t>(id)];
    if (d.prev != -1) delimiters_[static_cast<std::size_t>(d.prev)].next = d.next;
    if (d.next != -1)
      delimiters_[static_cast<std::size_t>(d.next)].prev = d.prev;
    else
      delimiter_top_ = d.prev;
  }

  // Groups closers that fail against the same openers. '*' uses slots 0 to 5 and '_' 6 to 11, by
  // whether the closer can also open and its length modulo 3; '~' uses 12 and 13 by run length.
  // openers_bottom needs exactly these 14 places.
  static int bottom_slot(const Delimiter &closer) {
    const int base = closer.ch == '*' ? 0 : (closer.ch == '_' ? 6 : 12);
    if (closer.ch == '~') return base + static_cast<int>(closer.count == 2);
    return base + (closer.can_open ? 3 : 0) + static_cast<int>(closer.original % 3);
  }

  // Pairs closers with openers above stack_bottom, walking from left to right, and finally empties
  // the stack down to that mark. Delimiters below belong to text before a link's bracket and are
  // left for a later call. -1 means the whole stack.
  void process_emphasis(int stack_bottom) {
    std::array<int, 14> openers_bottom;
    openers_bottom.fill(stack_bottom);
    // start at the first delimiter above the bottom
    int closer = delimiter_top_ == stack_bottom ? -1 : delimiter_top_;
    while (closer != -1 && delimiters_[static_cast<std::size_t>(closer)].prev != stack_bottom)
      closer = delimiters_[static_cast<std::size_t>(closer)].prev;
    while (closer != -1) {
      auto *cd = &delimiters_[static_cast<std::size_t>(closer)];
      if (!cd->can_close) {
        closer = cd->next;
        continue;
      }
      const int slot = bottom_slot(*cd);
      // Walks left to the nearest opener that fits, so inner pairs are formed before outer ones.
      // The walk ends at the stack bottom or where earlier closers of the same slot had already
      // failed.
      int opener = cd->prev;
      bool found = false;
      while (opener != -1 && opener != stack_bottom &&
             opener != openers_bottom[static_cast<std::size_t>(slot)]) {
        const auto &od = delimiters_[static_cast<std::size_t>(opener)];
        if (od.ch == cd->ch && od.can_open) {
          if (cd->ch == '~') {
            if (od.count == cd->count) {
              found = true;
              break;
            }
          } else {
            // If either run could both open and close, lengths that add up to a multiple of three
            // do not pair unless both are multiples of three. In "*foo**bar*" the middle run of 2
            // can do both, 1 + 2 = 3, so it does not close the first asterisk.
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
        // Notes that nothing below this point suits such a closer, which keeps long rows of
        // unmatched closers from searching the same stretch again.
        openers_bottom[static_cast<std::size_t>(slot)] = cd->prev;
        // A closer that could also open stays on the stack, since a later closer may still use it.
        if (!cd->can_open) remove_delimiter(old_closer);
        continue;
      }
      auto &od = delimiters_[static_cast<std::size_t>(opener)];
      // Strong takes two characters from each side and emphasis one. "***a***" first uses two for
      // an inner strong, then the same closer, with one left, comes round again for the outer
      // emphasis. Tildes are used up whole, as both runs have equal length.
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
      auto &on = node(opener_node);
      // The opener gives characters from its end and the closer from its start, the sides nearest
      // the content. What is left over stays outside the new node as text.
      on.text.resize(on.text.size() - use);
      on.end -= use;
      auto &cn = node(closer_node);
      cn.text.erase(0, use);
      cn.start += use;
      InlineNode wrap;
      wrap.type = type;
      // Uses the offsets just shortened, so the range covers the characters used. In "***a***"
      // strong gets 1 to 6, then emphasis 0 to 7.
      wrap.start = node(opener_node).end;
      wrap.end = node(closer_node).start;
      // May move the node vector, so the references on and cn must not be used from here on; the
      // code below goes through node() again.
      nodes_.push_back(std::move(wrap));
      const int wrap_id = static_cast<int>(nodes_.size() - 1);
      // move the nodes between opener and closer into the new node
      int tmp = node(opener_node).next;
      // The successor was read before this insertion, as afterwards the opener's next node is the
      // wrapper itself.
      insert_after(opener_node, wrap_id);
      while (tmp != -1 && tmp != closer_node) {
        const int next = node(tmp).next;
        unlink(tmp);
        append_child(wrap_id, tmp);
        tmp = next;
      }
      // drop the delimiters between opener and closer
      cd = &delimiters_[static_cast<std::size_t>(closer)];
      // Joining opener and closer directly takes everything between them off the stack. Those
      // delimiters found no partner inside, and pairing them with something outside would make the
      // nodes overlap.
      cd->prev = opener;
      delimiters_[static_cast<std::size_t>(opener)].next = closer;
      if (delimiters_[static_cast<std::size_t>(opener)].count == 0) {
        unlink(opener_node);
        remove_delimiter(opener);
      }
      cd = &delimiters_[static_cast<std::size_t>(closer)];
      // Only a used-up closer is left behind. One with characters remaining stays current and
      // looks for another opener in the next round.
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
    // The bracket below now has another one inside its text, so that text can no longer serve as a
    // reference label.
    if (!brackets_.empty()) brackets_.back().bracket_after = true;
    Bracket b;
    b.node = n;
    b.image = image;
    b.prev_delimiter = delimiter_top_;
    b.label_start = label_start;
    brackets_.push_back(b);
  }

  void pop_bracket() {
    brackets_.pop_back();
    // Keeps the mark within the stack. Otherwise a bracket pushed later could land below it and be
    // taken for already inactive.
    deactivated_below_ = std::min(deactivated_below_, brackets_.size());
  }

  std::size_t parse_close_bracket(std::size_t i) {
    if (brackets_.empty()) {
      add_node(InlineType::text, i, i + 1, "]");
      return i + 1;
    }
    // Copied, not referenced, because the entry is popped while its fields are still in use.
    const Bracket opener = brackets_.back();
    // An inactive opener stood before a finished link, so it can no longer become a link itself.
    // It is dropped and the ']' becomes text.
    if (!opener.active) {
      pop_bracket();
      add_node(InlineType::text, i, i + 1, "]");
      return i + 1;
    }
    std::size_t after = i + 1;
    bool matched = false;
    std::string destination;
    std::string title;
    // inline link
    if (after < s_.size() && s_[after] == '(') {
      std::size_t p = skip_spnl(s_, after + 1);
      std::size_t dest_start = 0, dest_end = 0;
      std::size_t dest_after = kNone;
      // "[a]()" is a link with an empty destination. scan_destination would refuse that, so it is
      // handled here with both bounds left at 0.
      if (p < s_.size() && s_[p] == ')') {
        dest_after = p;
      } else {
        dest_after = scan_destination(s_, p, dest_start, dest_end);
      }
      if (dest_after != kNone) {
        std::size_t q = skip_spnl(s_, dest_after);
        std::size_t title_start = 0, title_end = 0;
        std::size_t title_after = kNone;
        // A title needs white space between it and the destination. q has moved past dest_after
        // only when there was some.
        if (q > dest_after) title_after = scan_title(s_, q, title_start, title_end, title_memo_);
        if (title_after != kNone) q = skip_spnl(s_, title_after);
        // Anything but ')' here voids the inline form, and the text is then tried as a reference
        // link, so "[a](b c)" can still link through a definition of "a".
        if (q < s_.size() && s_[q] == ')') {
          matched = true;
          destination = unescape(s_.substr(dest_start, dest_end - dest_start));
          if (title_after != kNone)
            title = unescape(s_.substr(title_start, title_end - title_start));
          after = q + 1;
        }
      }
    }
    // reference link
    if (!matched && !refs_.empty()) {
      std::string_view label;
      std::size_t label_after = scan_label(s_, i + 1);
      bool use_own_text = false;
      // More than two bytes means a full "[label]". "[]" and a missing label both use the link's
      // own text, but "[]" is consumed with the link, while without a label the link ends right
      // after its ']'.
      if (label_after != kNone && label_after - i - 1 > 2) {
        label = s_.substr(i + 2, label_after - i - 3); // a blank label matches nothing
      } else {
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
        // Uses the same normalized form under which parse_reference stored the key. When an
        // explicit label is unknown, there is no second try with the link's own text.
        const auto it = refs_.find(normalizer_.normalize(label));
        if (it != refs_.end()) {
          matched = true;
          destination = it->second.destination;
          title = it->second.title;
          after = label_after;
        }
      }
    }
    if (!matched) {
      pop_bracket();
      add_node(InlineType::text, i, i + 1, "]");
      return i + 1;
    }
    InlineNode link;
    link.type = opener.image ? InlineType::image : InlineType::link;
    link.start = node(opener.node).start;
    link.end = after;
    // Destination and title are kept beside the nodes, since few nodes are links.
    link.link = static_cast<int>(links_.size());
    links_.push_back({std::move(destination), std::move(title)});
    nodes_.push_back(std::move(link));
    const int link_id = static_cast<int>(nodes_.size() - 1);
    // Everything after the opening bracket becomes the link's content. The opener is the start of
    // an open bracket at root level, so its following siblings are exactly that content.
    int tmp = node(opener.node).next;
    while (tmp != -1) {
      const int next = node(tmp).next;
      unlink(tmp);
      append_child(link_id, tmp);
      tmp = next;
    }
    append_child(0, link_id);
    // Resolves emphasis among the moved nodes now and clears their delimiters. Otherwise a
    // delimiter inside the link could pair with one after it and cut through the link.
    process_emphasis(opener.prev_delimiter);
    pop_bracket();
    unlink(opener.node);
    if (!opener.image) {
      // links cannot contain links: every "[" below goes inactive (those under the mark already
      // are)
      for (std::size_t k = brackets_.size(); k > deactivated_below_; --k)
        if (!brackets_[k - 1].image) brackets_[k - 1].active = false;
      // Everything below the mark has been dealt with, so the next link visits only brackets
      // pushed since then. Images stay active, as an image description may contain links.
      deactivated_below_ = brackets_.size();
    }
    return after;
  }

  std::size_t parse_angle(std::size_t i) {
    // autolinks
    std::size_t j = i + 1;
    if (j < s_.size() && is_ascii_alpha(s_[j])) {
      std::size_t k = j + 1;
      while (k < s_.size() && k - j <= 32 &&
             (is_ascii_alnum(s_[k]) || s_[k] == '+' || s_[k] == '.' || s_[k] == '-'))
        ++k;
      // k - j is the length of the scheme, which must be 2 to 32. One letter before the colon, as
      // in "<c:x>", is not enough.
      if (k < s_.size() && s_[k] == ':' && k - j >= 2 && k - j <= 32) {
        std::size_t e = k + 1;
        while (e < s_.size() && static_cast<unsigned char>(s_[e]) > 0x20 && s_[e] != '<' &&
               s_[e] != '>')
          ++e;
        if (e < s_.size() && s_[e] == '>') {
          // The address is taken as written: backslashes and entities inside an autolink are not
          // decoded.
          add_autolink(i, j, e, std::string(s_.substr(j, e - j)));
          return e + 1;
        }
      }
    }
    {
      std::size_t k = j;
      auto email_char = [](char c) {
        return is_ascii_alnum(c) ||
               std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
      };
      while (k < s_.size() && email_char(s_[k]))
        ++k;
      if (k > j && k < s_.size() && s_[k] == '@') {
        std::size_t e = k + 1;
        bool ok = true;
        while (true) {
          const std::size_t label_start = e;
          // Each part of the domain may have up to 63 letters, digits or hyphens and may not begin
          // or end with a hyphen. The loop goes round once per dot.
          while (e < s_.size() && (is_ascii_alnum(s_[e]) || s_[e] == '-') && e - label_start < 63)
            ++e;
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
          add_autolink(i, j, e, "mailto:" + std::string(s_.substr(j, e - j)));
          return e + 1;
        }
      }
    }
    // Tried after both autolink forms. If this fails too, the '<' is plain text and parsing goes
    // on right behind it.
    const std::size_t end = scan_inline_html(s_, i, html_memo_);
    if (end != kNone) {
      add_node(InlineType::html, i, end, std::string(s_.substr(i, end - i)));
      return end;
    }
    add_node(InlineType::text, i, i + 1, "<");
    return i + 1;
  }

  // The link's range includes the angle brackets and its text child's range does not. The child is
  // built by hand because add_node would hang it on the root.
  void add_autolink(std::size_t open, std::size_t content_start, std::size_t close,
                    std::string destination) {
    InlineNode link;
    link.type = InlineType::link;
    link.start = open;
    link.end = close + 1;
    link.link = static_cast<int>(links_.size());
    links_.push_back({std::move(destination), {}});
    nodes_.push_back(std::move(link));
    const int id = static_cast<int>(nodes_.size() - 1);
    append_child(0, id);
    InlineNode text;
    text.type = InlineType::text;
    text.start = content_start;
    text.end = close;
    text.text = std::string(s_.substr(content_start, close - content_start));
    nodes_.push_back(std::move(text));
    append_child(id, static_cast<int>(nodes_.size() - 1));
  }

  // --- output
  Range to_source(std::size_t a, std::size_t b) const {
    const std::size_t start = map_.source_of(a);
    // The end is taken from the last byte plus one, not from b itself. In "> a\n> b" buffer range
    // 0 to 2 gives 2 to 4, whereas mapping 2 directly would give 6 and take in the next line's
    // marker.
    if (b <= a) return {start, start};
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

  void emit_leaf(InlineNode &n) {
    const Range r = to_source(n.start, n.end);
    if (n.type == InlineType::text) {
      if (n.text.empty()) return;
      if (!out_.empty()) {
        Event &prev = out_.back();
        // Text is joined only when its source ranges touch. "a&amp;b" becomes one event with the
        // text "a&b", while in "a\*b" the backslash leaves a gap and the pieces stay apart, so the
        // range still starts at the first byte shown.
        if (prev.kind == EventKind::leaf && prev.tag == Tag::text && prev.range.end == r.start &&
            last_text_mergeable_) {
          prev.text += n.text;
          prev.range.end = r.end;
          return;
        }
      }
      last_text_mergeable_ = true;
    }
    Event e;
    e.kind = EventKind::leaf;
    e.tag = tag_of(n.type);
    e.range = r;
    e.text = std::move(n.text);
    e.checked = n.checked;
    out_.push_back(std::move(e));
  }

  void emit() {
    // Holds until this parser has emitted text of its own, so its first text cannot be added to a
    // text event that was in the shared output before.
    last_text_mergeable_ = false;
    int id = node(0).first;
    while (id != -1) {
      InlineNode &n = node(id);
      if (is_container(n.type)) {
        Event e;
        e.kind = EventKind::start;
        e.tag = tag_of(n.type);
        e.range = to_source(n.start, n.end);
        if (n.link >= 0) {
          // Moved out, so emit can run only once per parser. The end event does not repeat the
          // destination.
          e.text = std::move(links_[static_cast<std::size_t>(n.link)].destination);
          e.title = std::move(links_[static_cast<std::size_t>(n.link)].title);
        }
        out_.push_back(std::move(e));
        if (n.first != -1) {
          id = n.first;
          continue;
        }
        // A container without children, such as "[](x)", has nothing to descend into, so its end
        // follows at once.
        emit_end(n);
      } else {
        emit_leaf(n);
      }
      // climb to the next node, closing finished containers
      while (id != -1 && node(id).next == -1) {
        // Goes up while there is no next sibling and closes each container on the way. Reaching
        // the root, index 0, ends the walk without an event.
        id = node(id).parent;
        if (id <= 0) {
          id = -1;
          break;
        }
        emit_end(node(id));
      }
      if (id != -1) id = node(id).next;
    }
  }

  void emit_end(const InlineNode &n) {
    Event e;
    e.kind = EventKind::end;
    e.tag = tag_of(n.type);
    e.range = to_source(n.start, n.end);
    out_.push_back(std::move(e));
  }

  std::string_view s_;
  const OffsetMap &map_;
  const ReferenceMap &refs_;
  LabelNormalizer &normalizer_;
  const Options &options_;
  bool in_table_cell_;
  std::vector<Event> &out_;
  std::vector<InlineNode> nodes_;
  std::vector<LinkReference> links_;
  std::vector<Delimiter> delimiters_;
  int delimiter_top_ = -1;
  std::vector<Bracket> brackets_;
  // Brackets at indices below this mark are inactive already, images aside.
  std::size_t deactivated_below_ = 0;
  struct Runs {
    std::vector<std::size_t> starts;
    std::size_t cursor = 0;
  };
  std::unordered_map<std::size_t, Runs> backtick_runs_;
  bool backticks_indexed_ = false;
  CloserMemo title_memo_;
  HtmlMemo html_memo_;
  bool last_text_mergeable_ = false;
};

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
  // A paragraph that turned into a table or held nothing but definitions. The entry stays in the
  // vector so that the indices of other blocks do not shift.
  removed
};

// One line's share of a block, as source offsets. virtual_spaces holds the columns of a tab that
// was only partly used up by the containers around it; they exist nowhere in the source as spaces
// and are added on output.
struct Segment {
  std::size_t start = 0; // content
  std::size_t end = 0;
  std::size_t eol_end = 0; // end of the line ending
  std::size_t virtual_spaces = 0;
};

// Used by the list and by each of its items. marker_offset is the indentation before the marker
// and padding the width from the marker to the content. Their sum is the column a following line
// must reach to stay in the item.
struct ListData {
  bool ordered = false;
  char marker = 0; // bullet character or ordered delimiter
  std::uint64_t number = 0;
  std::size_t marker_offset = 0;
  std::size_t padding = 0;
};

struct Block {
  BlockType type = BlockType::document;
  int parent = -1;
  std::vector<int> children;
  bool open = true;
  std::size_t start = 0, end = 0;
  std::size_t start_line = 0, end_line = 0;
  std::vector<Segment> lines;
  ListData list;
  bool tight = true;
  std::uint8_t level = 0;
  bool fenced = false;
  char fence_char = 0;
  std::size_t fence_length = 0, fence_offset = 0;
  std::string info;
  int html_type = 0;
  std::vector<Align> aligns;
  std::size_t last_nonblank_line = 0; // indented code: index into lines + 1
};

bool accepts_lines(BlockType t) {
  return t == BlockType::paragraph || t == BlockType::code_block || t == BlockType::html_block ||
         t == BlockType::table;
}

// A list takes items only and an item sits only in a list. add_child closes blocks until this
// holds.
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
  while (start < end && is_space_or_tab(src[start]))
    ++start;
  while (end > start && is_space_or_tab(src[end - 1]))
    --end;
  std::vector<Range> cells;
  // A leading pipe only opens the row. For "| a | b |" the cells are therefore "a" and "b", with
  // no empty one in front.
  if (start < end && src[start] == '|') ++start;
  std::size_t cell_start = start;
  bool trailing_pipe = false;
  for (std::size_t i = start; i < end; ++i) {
    // An escaped character is skipped together with its backslash, so "\|" stays inside its cell.
    if (src[i] == '\\' && i + 1 < end) {
      ++i;
      continue;
    }
    if (src[i] == '|') {
      cells.push_back({cell_start, i});
      cell_start = i + 1;
      // Notes whether the last pipe ends the row; if so, no empty cell is added after it. A row
      // without a closing pipe gets its last cell below.
      trailing_pipe = i + 1 == end;
    }
  }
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

bool has_unescaped_pipe(std::string_view src, std::size_t start, std::size_t end) {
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
  const auto cells = split_row(src, start, end);
  if (cells.empty()) return false;
  aligns.clear();
  for (const auto &c : cells) {
    std::size_t a = c.start, b = c.end;
    // Each cell needs at least one dash. An empty cell fails here, and a lone ":" fails at the
    // second test, once the colon has been taken off.
    if (a >= b) return false;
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
  // Block 0 is the document. It has no parent, and it is the tip until the first child is added.
  BlockParser(std::string_view src, const Options &options) : src_(src), options_(options) {
    blocks_.reserve(src.size() / 16 + 16);
    blocks_.push_back(Block{});
  }

  std::vector<Event> run() {
    std::size_t pos = 0;
    line_no_ = 0;
    while (pos < src_.size()) {
      std::size_t end = pos;
      while (end < src_.size() && !is_line_end(src_[end]))
        ++end;
      std::size_t eol = end;
      if (eol < src_.size()) {
        if (src_[eol] == '\r' && eol + 1 < src_.size() && src_[eol + 1] == '\n')
          eol += 2;
        else
          eol += 1;
      }
      incorporate_line(pos, end, eol);
      pos = eol;
      ++line_no_;
    }
    // Closes from the innermost block outward, because finalize hands the end position up to the
    // parent and moves the tip there. The document's parent is -1, which ends the loop. By then
    // every definition has been collected, and output may start.
    while (tip_ != -1)
      finalize(tip_);
    std::vector<Event> out;
    out.reserve(src_.size() / 2 + 16);
    emit(out);
    return out;
  }

private:
  Block &block(int id) { return blocks_[static_cast<std::size_t>(id)]; }

  // --- line state
  char peek(std::size_t i) const { return i < line_end_ ? src_[i] : '\n'; }

  // Only looks ahead: offset_ and column_ stay put. Tabs run to the next multiple of 4, so a tab
  // at column 1 leads to column 4 and counts as an indent of 3.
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

  // With columns set, count means columns and a tab may be used in part; without it, count means
  // characters and a tab goes whole. Taking 1 column of a tab at column 0 leaves offset_ on the
  // tab, column_ at 1 and the partial flag set.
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

  // Marks the current line as belonging to the block. Most blank lines do not touch, and the gap
  // in line numbers they leave is how finalize tells a loose list from a tight one.
  void touch(int id) {
    Block &b = block(id);
    b.end = std::max(b.end, line_eol_);
    b.end_line = std::max(b.end_line, line_no_);
  }

  int add_child(BlockType type, std::size_t start) {
    // Closing moves the tip up to a block that can hold the new one. A paragraph after a list ends
    // the list this way. The document takes everything but an item, and items are only added to a
    // list.
    while (!can_contain(block(tip_).type, type))
      finalize(tip_);
    Block b;
    b.type = type;
    b.parent = tip_;
    b.start = start;
    b.end = start;
    b.start_line = line_no_;
    b.end_line = line_no_;
    // May move all blocks, so a Block reference taken before add_child must not be used after it.
    blocks_.push_back(std::move(b));
    const int id = static_cast<int>(blocks_.size() - 1);
    block(tip_).children.push_back(id);
    tip_ = id;
    touch(id);
    return id;
  }

  void add_line() {
    Block &b = block(tip_);
    Segment seg;
    seg.end = line_end_;
    seg.eol_end = line_eol_;
    // Skips the half-used tab and keeps the columns left of it as spaces: at column 6 these are 4
    // - 2 = 2.
    if (partially_consumed_tab_) {
      offset_ += 1;
      seg.virtual_spaces = 4 - (column_ % 4);
    }
    seg.start = offset_;
    if (b.type == BlockType::paragraph) {
      // Paragraph lines lose their indentation here. This makes them non-contiguous in the source,
      // which build_buffer has to deal with.
      while (seg.start < seg.end && is_space_or_tab(src_[seg.start]))
        ++seg.start;
      seg.virtual_spaces = 0;
    }
    const bool blank_line = seg.start >= seg.end && seg.virtual_spaces == 0;
    b.lines.push_back(seg);
    if (b.type == BlockType::code_block && !b.fenced) {
      bool all_space = true;
      for (std::size_t i = seg.start; i < seg.end; ++i)
        if (!is_space_or_tab(src_[i])) all_space = false;
      if (!all_space) {
        // Blank lines are stored, as more code may follow. This count lets finalize cut those at
        // the end.
        b.last_nonblank_line = b.lines.size();
        touch(tip_);
      }
      return;
    }
    if (!blank_line || b.type == BlockType::code_block || b.type == BlockType::html_block)
      touch(tip_);
  }

  void close_unmatched_blocks() {
    // Put off until it is clear that the line does not lazily continue an open paragraph; closing
    // earlier would end that paragraph too soon.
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
      if (!blank_ && indent_ <= 3 && peek(next_nonspace_) == '>') {
        advance_next_nonspace();
        advance_offset(1, false);
        // One column after '>' belongs to the marker. Taking a column rather than a character
        // leaves the rest of a tab as indentation of the content.
        if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
        touch(id);
        return 0;
      }
      return 1;
    case BlockType::item:
      if (blank_) {
        // An item whose first line was empty and that still has no content ends at the next blank
        // line.
        if (b.children.empty()) return 1;
        advance_next_nonspace();
        return 0;
      }
      // For "- a" the offset is 0 and the padding 2, so later lines need an indent of 2 to stay in
      // the item.
      if (indent_ >= b.list.marker_offset + b.list.padding) {
        advance_offset(b.list.marker_offset + b.list.padding, true);
        return 0;
      }
      return 1;
    case BlockType::list:
      return 0;
    case BlockType::heading:
    case BlockType::thematic_break:
      return 1;
    case BlockType::code_block:
      if (b.fenced) {
        if (!blank_ && indent_ <= 3 && peek(next_nonspace_) == b.fence_char) {
          std::size_t i = next_nonspace_;
          while (i < line_end_ && src_[i] == b.fence_char)
            ++i;
          // The closing fence must be at least as long as the opening one and be followed by
          // nothing but spaces or tabs; otherwise the line is code.
          if (i - next_nonspace_ >= b.fence_length) {
            std::size_t k = i;
            while (k < line_end_ && is_space_or_tab(src_[k]))
              ++k;
            if (k == line_end_) {
              touch(id);
              finalize(id);
              return 2;
            }
          }
        }
        // Takes off as much indentation as the opening fence had, or less if the line has less.
        for (std::size_t k = b.fence_offset; k > 0 && is_space_or_tab(peek(offset_)); --k)
          advance_offset(1, true);
        return 0;
      }
      if (indent_ >= 4) {
        advance_offset(4, true);
        return 0;
      }
      if (blank_) {
        advance_next_nonspace();
        return 0;
      }
      return 1;
    case BlockType::html_block:
      return (blank_ && (b.html_type == 6 || b.html_type == 7)) ? 1 : 0;
    case BlockType::paragraph:
    case BlockType::table:
      return blank_ ? 1 : 0;
    case BlockType::removed:
      return 1;
    }
    return 1;
  }

  // --- block starts: 0 none, 1 container, 2 leaf
  int try_starts(int &container) {
    const BlockType ctype = block(container).type;
    if (!blank_ && indent_ >= 4) {
      // Indented code cannot interrupt a paragraph. The tip is asked, not the container, because
      // the line may lazily continue a paragraph inside blocks it did not match.
      if (block(tip_).type != BlockType::paragraph && block(tip_).type != BlockType::table) {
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
      close_unmatched_blocks();
      container = add_child(BlockType::block_quote, start);
      return 1;
    }
    // ATX heading
    if (c == '#') {
      std::size_t i = next_nonspace_;
      while (i < line_end_ && src_[i] == '#' && i - next_nonspace_ < 7)
        ++i;
      const std::size_t level = i - next_nonspace_;
      // Counting stops at 7, so seven hashes are told from six and refused. "#tag" is no heading,
      // as a space, a tab or the line end must follow.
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
        // Closing hashes count only after white space: "# a #" gives "a", while "# a#" keeps its
        // last hash. With k == a the heading consists of hashes alone and is empty.
        if (k < b && (k == a || is_space_or_tab(src_[k - 1]))) {
          b = k;
          while (b > a && is_space_or_tab(src_[b - 1]))
            --b;
        }
        h.lines.push_back({a, b, line_eol_, 0});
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
        // A backtick fence may not have backticks later on its line; that would be inline code
        // written on one line. Tilde fences have no such limit.
        if (c == '`')
          for (std::size_t k = i; k < line_end_; ++k)
            if (src_[k] == '`') ok = false;
        if (ok) {
          const std::size_t start = next_nonspace_;
          const std::size_t fence_offset = indent_;
          close_unmatched_blocks();
          const int id = add_child(BlockType::code_block, start);
          Block &cb = block(id);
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
          advance_offset(line_end_ - offset_, false);
          container = id;
          return 2;
        }
      }
    }
    // HTML block
    if (c == '<') {
      const bool maybe_lazy = !all_closed_ && !blank_ && block(tip_).type == BlockType::paragraph;
      const int type =
          html_block_start(next_nonspace_, ctype == BlockType::paragraph || maybe_lazy);
      if (type > 0) {
        close_unmatched_blocks();
        // Starts at offset_ rather than at the '<', so the indentation stays part of the HTML.
        const int id = add_child(BlockType::html_block, offset_);
        block(id).html_type = type;
        container = id;
        return 2;
      }
    }
    // table delimiter row after a header line
    if (options_.tables && ctype == BlockType::paragraph && container == tip_ &&
        (c == '|' || c == ':' || c == '-')) {
      // Tried before headings, rules and lists, since a delimiter row may begin with '-' as they
      // do. Without a pipe in either row it fails, and "a" over "---" becomes a heading below.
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
        // Definitions at the start of the paragraph must not become heading text. If nothing else
        // is left there is no heading, and the line goes on to the tests below.
        extract_references(container);
        Block &p = block(container);
        if (!p.lines.empty()) {
          p.type = BlockType::heading;
          p.level = c == '=' ? 1 : 2;
          touch(container);
          advance_offset(line_end_ - offset_, false);
          return 2;
        }
      }
    }
    // thematic break
    if (c == '*' || c == '-' || c == '_') {
      std::size_t count = 0;
      bool ok = true;
      for (std::size_t i = next_nonspace_; i < line_end_; ++i) {
        if (src_[i] == c)
          ++count;
        else if (!is_space_or_tab(src_[i])) {
          ok = false;
          break;
        }
      }
      // Comes after the heading underline, so "---" below text is a heading, and before lists, so
      // "* * *" is a rule and not nested items.
      if (ok && count >= 3) {
        close_unmatched_blocks();
        container = add_child(BlockType::thematic_break, next_nonspace_);
        advance_offset(line_end_ - offset_, false);
        return 2;
      }
    }
    // list item
    if (c == '*' || c == '-' || c == '+' || is_ascii_digit(c)) {
      if (start_list_item(container)) return 1;
    }
    return 0;
  }

  // Gives the kind of HTML block, 1 to 7, or 0. Kinds 1 to 5 run until their own end marker, 6 and
  // 7 until a blank line. Kind 7, any complete tag alone on its line, cannot interrupt a
  // paragraph.
  int html_block_start(std::size_t i, bool in_paragraph) {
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
        bool raw = false;
        // A tag such as "</pre>" passes the kind 1 test above, which wants the name right after
        // '<', and is kept out of kind 7 here.
        for (const auto tag : kType1)
          if (equals_lower(name, tag)) raw = true;
        std::size_t k = end;
        while (k < line_end_ && is_space_or_tab(src_[k]))
          ++k;
        if (!raw && k == line_end_) return 7;
      }
    }
    return 0;
  }

  bool html_block_ends(int type, std::size_t from) const {
    // The opening line is searched too, so "<!-- x -->" is a block of a single line.
    const std::string_view line = src_.substr(from, line_end_ - from);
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
    Block &p = block(paragraph);
    if (p.lines.empty()) return false;
    std::vector<Align> aligns;
    if (!parse_delimiter_row(src_, next_nonspace_, line_end_, aligns)) return false;
    // the header row is the paragraph's only line: a table does not interrupt a paragraph
    if (p.lines.size() != 1) return false;
    const Segment header = p.lines.back();
    if (!has_unescaped_pipe(src_, next_nonspace_, line_end_) &&
        !has_unescaped_pipe(src_, header.start, header.end))
      return false;
    // The header must have as many cells as the delimiter row; otherwise both lines remain
    // paragraph text.
    if (split_row(src_, header.start, header.end).size() != aligns.size()) return false;
    // The paragraph has a single line and is still open, so the header is the line just before
    // this one.
    const std::size_t header_line_no = line_no_ - 1;
    // The paragraph is the container and the tip, hence its parent's last child. The table takes
    // its place, and the tip moves up first so that add_child attaches it there.
    block(p.parent).children.pop_back();
    p.type = BlockType::removed;
    tip_ = p.parent;
    last_matched_ = tip_;
    all_closed_ = true;
    const int id = add_child(BlockType::table, header.start);
    Block &t = block(id);
    t.start_line = header_line_no;
    t.aligns = std::move(aligns);
    t.lines.push_back(header);
    touch(id);
    container = id; // the delimiter row becomes the table's second line
    return true;
  }

  bool start_list_item(int &container) {
    if (indent_ >= 4) return false;
    const bool in_paragraph = block(container).type == BlockType::paragraph;
    std::size_t i = next_nonspace_;
    ListData data;
    const char c = src_[i];
    if (c == '*' || c == '-' || c == '+') {
      data.marker = c;
      ++i;
    } else {
      std::size_t j = i;
      std::uint64_t number = 0;
      // At most nine digits, so the number cannot overflow. With a tenth, the next character is no
      // delimiter and the marker is refused.
      while (j < line_end_ && is_ascii_digit(src_[j]) && j - i < 9) {
        number = number * 10 + static_cast<std::uint64_t>(src_[j] - '0');
        ++j;
      }
      if (j == i || j >= line_end_ || (src_[j] != '.' && src_[j] != ')')) return false;
      // Only a list starting at 1 may interrupt a paragraph, so a wrapped line that begins with a
      // year or another number stays text. The check below also keeps an empty item from
      // interrupting one.
      if (in_paragraph && number != 1) return false;
      data.ordered = true;
      data.number = number;
      data.marker = src_[j];
      i = j + 1;
    }
    if (i < line_end_ && !is_space_or_tab(src_[i])) return false;
    if (in_paragraph) {
      std::size_t k = i;
      while (k < line_end_ && is_space_or_tab(src_[k]))
        ++k;
      if (k == line_end_) return false;
    }
    const std::size_t marker_start = next_nonspace_;
    data.marker_offset = indent_;
    advance_next_nonspace();
    advance_offset(i - offset_, true);
    const std::size_t spaces_start_column = column_;
    const std::size_t spaces_start_offset = offset_;
    const bool start_partial = partially_consumed_tab_;
    // Measures the space after the marker one column at a time, up to 5. "-   a" gives 3, so the
    // padding is 1 + 3 = 4.
    do {
      advance_offset(1, true);
    } while (column_ - spaces_start_column < 5 && is_space_or_tab(peek(offset_)));
    const bool blank_item = peek(offset_) == '\n';
    const std::size_t spaces_after = column_ - spaces_start_column;
    const std::size_t marker_width = i - marker_start;
    // With five columns or more the content is indented code, so only one column belongs to the
    // marker and the rest is given back. An empty item likewise takes the marker width plus one.
    if (spaces_after >= 5 || spaces_after < 1 || blank_item) {
      data.padding = marker_width + 1;
      column_ = spaces_start_column;
      offset_ = spaces_start_offset;
      partially_consumed_tab_ = start_partial;
      if (is_space_or_tab(peek(offset_))) advance_offset(1, true);
    } else {
      data.padding = marker_width + spaces_after;
    }
    close_unmatched_blocks();
    const Block &tipb = block(tip_);
    // A different bullet or delimiter starts a new list: "- a" followed by "+ b" makes two.
    // Otherwise the item joins the open list, whose data, and so its start number, stay those of
    // the first item.
    if (tipb.type != BlockType::list || tipb.list.ordered != data.ordered ||
        tipb.list.marker != data.marker) {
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
      const Block &b = block(container);
      // Follows the last child at each level, as only that one can still be open, and stops at the
      // first block this line does not continue.
      if (b.children.empty()) break;
      const int last = b.children.back();
      if (!block(last).open) break;
      find_next_nonspace();
      const int r = continue_block(last);
      if (r == 2) return;
      if (r == 1) break;
      container = last;
    }
    all_closed_ = container == tip_;
    last_matched_ = container;
    // Code and HTML take the line as it is. Paragraphs and tables are left out, because a new
    // block may interrupt them.
    const bool matched_leaf = accepts_lines(block(container).type) &&
                              block(container).type != BlockType::paragraph &&
                              block(container).type != BlockType::table;
    if (!matched_leaf) {
      while (true) {
        find_next_nonspace();
        const BlockType t = block(container).type;
        if (t == BlockType::code_block || t == BlockType::html_block) break;
        // A shortcut past try_starts for ordinary text. is_special_block_char must cover each
        // first character that try_starts tests.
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
    const BlockType tip_type = block(tip_).type;
    // The line matched fewer blocks than are open and started none, but an open paragraph lies
    // innermost, so the text goes to it. "> a" followed by "b" keeps both in the quote.
    if (!all_closed_ && !blank_ && tip_type == BlockType::paragraph) {
      add_line(); // lazy continuation
      return;
    }
    close_unmatched_blocks();
    const BlockType t = block(container).type;
    if (t == BlockType::code_block || t == BlockType::html_block) {
      // Saved before add_line, which may move offset_, so that the end marker is sought in the
      // whole content of this line.
      const std::size_t from = offset_;
      add_line();
      if (t == BlockType::html_block && block(container).html_type <= 5 &&
          html_block_ends(block(container).html_type, from))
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

  void finalize(int id) {
    Block &b = block(id);
    b.open = false;
    const int parent = b.parent;
    switch (b.type) {
    case BlockType::paragraph:
      extract_references(id);
      if (block(id).lines.empty()) {
        // The paragraph held nothing but definitions, so it leaves the tree and produces no
        // events.
        block(parent).children.erase(
            std::find(block(parent).children.begin(), block(parent).children.end(), id));
        block(id).type = BlockType::removed;
      }
      break;
    case BlockType::code_block:
      if (b.fenced) {
        if (!b.lines.empty()) b.lines.erase(b.lines.begin()); // the opening fence line
      } else {
        // Drops blank lines at the end of indented code and pulls the block's end back to its last
        // line with content.
        b.lines.resize(b.last_nonblank_line);
        if (!b.lines.empty()) b.end = b.lines.back().eol_end;
      }
      break;
    case BlockType::list: {
      b.start = b.children.empty() ? b.start : block(b.children.front()).start;
      bool tight = true;
      for (std::size_t k = 0; k < b.children.size() && tight; ++k) {
        const Block &item = block(b.children[k]);
        if (k + 1 < b.children.size() && block(b.children[k + 1]).start_line > item.end_line + 1)
          tight = false;
        for (std::size_t m = 0; m + 1 < item.children.size() && tight; ++m)
          if (block(item.children[m + 1]).start_line > block(item.children[m]).end_line + 1)
            tight = false;
      }
      b.tight = tight;
      break;
    }
    default:
      break;
    }
    Block &done = block(id);
    if (parent != -1 && done.type != BlockType::removed) {
      Block &p = block(parent);
      // Hands the extent up, so a container reaches at least as far as its children.
      p.end = std::max(p.end, done.end);
      p.end_line = std::max(p.end_line, done.end_line);
    }
    tip_ = parent;
  }

  // Paragraph content as one buffer: a view of the source when its lines are contiguous there,
  // else a copy of the line segments.
  struct Buffer {
    std::string owned;
    std::string_view text;
    OffsetMap map;
  };

  void build_buffer(const std::vector<Segment> &lines, Buffer &out, bool trim_end) const {
    // In the copied case text points into owned of the same object, so a filled Buffer must stay
    // where it is and outlive the parser that reads it.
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
    // Lines are contiguous when each starts right where the previous line ending stopped, meaning
    // no indentation or marker was removed. The common case then needs no copy and a single map
    // piece.
    for (std::size_t k = 1; k < lines.size(); ++k)
      if (lines[k].start != lines[k - 1].eol_end) contiguous = false;
    if (contiguous) {
      out.text = src_.substr(lines.front().start, last_to - lines.front().start);
      out.map.add_piece(0, lines.front().start);
      return;
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const Segment &seg = lines[k];
      // Inner lines keep their line endings, which the inline parser turns into breaks. The last
      // one ends before its line ending, so a paragraph does not finish with a break.
      const std::size_t to = k + 1 == lines.size() ? last_to : seg.eol_end;
      out.map.add_piece(out.owned.size(), seg.start);
      out.owned.append(src_.substr(seg.start, to - seg.start));
    }
    out.text = out.owned;
  }

  void extract_references(int id) {
    Block &p = block(id);
    if (p.lines.empty() || peek_source(p.lines.front().start) != '[') return;
    Buffer buf;
    build_buffer(p.lines, buf, false);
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
    auto &lines = block(id).lines;
    std::size_t k = 0;
    // With "[a]: /u" on the first line and "text" on the second, pos maps to the start of the
    // second line, and only the first is dropped. kNone means that the definitions used up
    // everything.
    while (k < lines.size() && (consumed_to == kNone || lines[k].start < consumed_to))
      ++k;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(k));
    if (!lines.empty()) block(id).start = lines.front().start;
  }

  char peek_source(std::size_t i) const { return i < src_.size() ? src_[i] : '\0'; }

  // A link reference definition at pos; returns the bytes used, or 0.
  std::size_t parse_reference(std::string_view s, std::size_t pos) {
    const std::size_t label_end = scan_label(s, pos);
    if (label_end == kNone || label_end >= s.size() || s[label_end] != ':') return 0;
    const std::string_view label = s.substr(pos + 1, label_end - pos - 2);
    std::size_t i = skip_spnl(s, label_end + 1);
    std::size_t dest_start = 0, dest_end = 0;
    const std::size_t dest_after = scan_destination(s, i, dest_start, dest_end);
    if (dest_after == kNone) return 0;
    if (dest_after == i && !(i < s.size() && s[i] == '<')) return 0;
    // Gives the position after the line ending when only spaces or tabs remain on the line, and
    // kNone otherwise. A definition has to fill its lines completely.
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
    if (title_pos > dest_after) {
      std::size_t title_start = 0, title_end = 0;
      CloserMemo memo;
      const std::size_t title_after = scan_title(s, title_pos, title_start, title_end, memo);
      if (title_after != kNone) {
        after = line_rest_blank(title_after);
        if (after != kNone) title = unescape(s.substr(title_start, title_end - title_start));
      }
    }
    // A title with something after it does not count. If it stood on its own line, the definition
    // is still valid without it, and that line remains paragraph text.
    if (after == kNone) {
      after = line_rest_blank(dest_after);
      if (after == kNone) return 0;
    }
    const std::string key = normalizer_.normalize(label);
    if (key.empty()) return 0;
    // The first definition of a label wins. A repeated one is ignored, but its bytes are still
    // reported as used, so it does not show up as text.
    if (refs_.find(key) == refs_.end())
      refs_.emplace(key, LinkReference{unescape(s.substr(dest_start, dest_end - dest_start)),
                                       std::move(title)});
    return after - pos;
  }

  // --- output
  void push(std::vector<Event> &out, EventKind kind, Tag tag, Range range) {
    Event e;
    e.kind = kind;
    e.tag = tag;
    e.range = range;
    out.push_back(std::move(e));
  }

  void emit_inline(std::vector<Event> &out, const std::vector<Segment> &lines, int item_for_task) {
    Buffer buf;
    build_buffer(lines, buf, true);
    const std::string_view buffer = buf.text;
    InlineParser parser(buffer, buf.map, refs_, normalizer_, options_, false, out);
    std::size_t from = 0;
    // The box counts only at the start of an item's first paragraph and with white space or
    // nothing behind it. "[x](u)" is therefore still parsed as a link.
    if (item_for_task >= 0 && buffer.size() >= 3 && buffer[0] == '[' && buffer[2] == ']' &&
        (buffer[1] == ' ' || buffer[1] == 'x' || buffer[1] == 'X') &&
        (buffer.size() == 3 || is_whitespace_byte(buffer[3]))) {
      std::size_t k = 3;
      while (k < buffer.size() && is_space_or_tab(buffer[k]))
        ++k;
      parser.add_task_marker(0, 3, buffer[1] != ' ');
      from = k;
    }
    parser.parse(from);
  }

  void emit_table(std::vector<Event> &out, const Block &t) {
    const std::size_t columns = t.aligns.size();
    for (std::size_t r = 0; r < t.lines.size(); ++r) {
      if (r == 1) continue; // the delimiter row
      const Segment &line = t.lines[r];
      const Tag row_tag = r == 0 ? Tag::table_head : Tag::table_row;
      push(out, EventKind::start, row_tag, {line.start, line.eol_end});
      const auto cells = split_row(src_, line.start, line.end);
      for (std::size_t c = 0; c < columns; ++c) {
        // Every row gets as many cells as the delimiter row has. Missing ones come out empty at
        // the end of the line, and surplus ones are dropped.
        Range cell = c < cells.size() ? cells[c] : Range{line.end, line.end};
        Event e;
        e.kind = EventKind::start;
        e.tag = Tag::table_cell;
        e.range = cell;
        e.align = t.aligns[c];
        out.push_back(std::move(e));
        if (cell.end > cell.start) {
          OffsetMap map;
          map.add_piece(0, cell.start);
          InlineParser parser(src_.substr(cell.start, cell.end - cell.start), map, refs_,
                              normalizer_, options_, true, out);
          parser.parse(0);
        }
        Event end;
        end.kind = EventKind::end;
        end.tag = Tag::table_cell;
        end.range = cell;
        end.align = t.aligns[c];
        out.push_back(std::move(end));
      }
      push(out, EventKind::end, row_tag, {line.start, line.eol_end});
    }
  }

  void emit(std::vector<Event> &out) {
    // iterative walk: (block, next child index)
    std::vector<std::pair<int, std::size_t>> stack;
    stack.emplace_back(0, 0);
    while (!stack.empty()) {
      // References into the stack's top entry. The emplace_back below can invalidate them, so it
      // has to be the last use in the round.
      auto &[id, next] = stack.back();
      const Block &b = block(id);
      if (next >= b.children.size()) {
        if (id != 0) close_block(out, id);
        stack.pop_back();
        continue;
      }
      const int child = b.children[next++];
      // In a tight list the paragraphs directly inside an item are emitted without their own start
      // and end events. Only an item's first child may carry a task marker; next has already been
      // raised, so 1 means the first.
      const bool tight_item = b.type == BlockType::item && block(b.parent).tight;
      const bool first_in_item = b.type == BlockType::item && next == 1;
      if (open_block(out, child, tight_item, first_in_item ? id : -1)) stack.emplace_back(child, 0);
    }
  }

  // Emits a block's start (and its leaf content); true when its children follow.
  bool open_block(std::vector<Event> &out, int id, bool in_tight_item, int item_for_task) {
    const Block &b = block(id);
    const Range range{b.start, b.end};
    switch (b.type) {
    case BlockType::block_quote:
      push(out, EventKind::start, Tag::block_quote, range);
      return true;
    case BlockType::list: {
      Event e;
      e.kind = EventKind::start;
      e.tag = Tag::list;
      e.range = range;
      if (b.list.ordered) e.start_number = b.list.number;
      e.tight = b.tight;
      out.push_back(std::move(e));
      return true;
    }
    case BlockType::item:
      push(out, EventKind::start, Tag::item, range);
      return true;
    case BlockType::paragraph: {
      const int task = options_.task_lists ? item_for_task : -1;
      if (!in_tight_item) push(out, EventKind::start, Tag::paragraph, range);
      emit_inline(out, b.lines, task);
      if (!in_tight_item) push(out, EventKind::end, Tag::paragraph, range);
      return false;
    }
    case BlockType::heading: {
      Event e;
      e.kind = EventKind::start;
      e.tag = Tag::heading;
      e.range = range;
      e.level = b.level;
      out.push_back(std::move(e));
      emit_inline(out, b.lines, -1);
      Event end;
      end.kind = EventKind::end;
      end.tag = Tag::heading;
      end.range = range;
      end.level = b.level;
      out.push_back(std::move(end));
      return false;
    }
    case BlockType::code_block: {
      Event e;
      e.kind = EventKind::start;
      e.tag = Tag::code_block;
      e.range = range;
      e.text = b.info;
      e.fenced = b.fenced;
      out.push_back(std::move(e));
      for (const Segment &seg : b.lines) {
        Event t;
        t.kind = EventKind::leaf;
        t.tag = Tag::text;
        t.range = {seg.start, seg.eol_end};
        // Puts back the columns of a tab the containers used only in part. Each line then ends in
        // '\n', whatever the source had, including a last line without an ending.
        t.text.assign(seg.virtual_spaces, ' ');
        t.text.append(src_.substr(seg.start, seg.end - seg.start));
        t.text += '\n';
        out.push_back(std::move(t));
      }
      push(out, EventKind::end, Tag::code_block, range);
      return false;
    }
    case BlockType::html_block:
      push(out, EventKind::start, Tag::html_block, range);
      for (const Segment &seg : b.lines) {
        Event t;
        t.kind = EventKind::leaf;
        t.tag = Tag::html;
        t.range = {seg.start, seg.eol_end};
        t.text.assign(seg.virtual_spaces, ' ');
        t.text.append(src_.substr(seg.start, seg.end - seg.start));
        t.text += '\n';
        out.push_back(std::move(t));
      }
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

  // Called for blocks where open_block returned true, that is quotes, lists and items. Leaf blocks
  // have already written their end event there.
  void close_block(std::vector<Event> &out, int id) {
    const Block &b = block(id);
    const Range range{b.start, b.end};
    switch (b.type) {
    case BlockType::block_quote:
      push(out, EventKind::end, Tag::block_quote, range);
      break;
    case BlockType::list: {
      Event e;
      e.kind = EventKind::end;
      e.tag = Tag::list;
      e.range = range;
      if (b.list.ordered) e.start_number = b.list.number;
      e.tight = b.tight;
      out.push_back(std::move(e));
      break;
    }
    case BlockType::item:
      push(out, EventKind::end, Tag::item, range);
      break;
    default:
      break;
    }
  }

  std::string_view src_;
  // Held as a reference, so the options must outlive the parser; parse keeps both for the length
  // of a single call.
  const Options &options_;
  std::vector<Block> blocks_;
  // The innermost open block, where new children are attached. last_matched_ is the innermost
  // block the current line continued, and all_closed_ tells whether the blocks between the two
  // have been closed.
  int tip_ = 0;
  int last_matched_ = 0;
  bool all_closed_ = true;
  ReferenceMap refs_;
  LabelNormalizer normalizer_;
  // current line
  std::size_t line_start_ = 0, line_end_ = 0, line_eol_ = 0, line_no_ = 0;
  std::size_t offset_ = 0, column_ = 0;
  bool partially_consumed_tab_ = false;
  std::size_t next_nonspace_ = 0, next_nonspace_column_ = 0, indent_ = 0;
  bool blank_ = false;
};

} // namespace

std::vector<Event> parse(std::string_view source, const Options &options) {
  BlockParser parser(source, options);
  return parser.run();
}

} // namespace client_core::markdown
