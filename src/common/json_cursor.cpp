/*
 * Reads JSON by moving one byte offset, pos_, forward over a string_view, while the caller pulls
 * keys, elements and values in the order the text holds them. A container is opened with enter,
 * walked with next_key and colon or with next_element, then closed with leave and end_object or
 * end_array; read_value runs that sequence itself, recursively. skip_value checks a value's form
 * without building it. Failures come back as std::unexpected, and the first one fixes error_at_,
 * which later failures leave alone. position_text turns such an offset into the line and column
 * that complete the message.
 */
#include "common/json_cursor.hpp"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <new>
#include <unordered_set>
#include <vector>

#include "common/json_writer.hpp"
#include "common/utf8.hpp"

namespace common::json_cursor {
namespace {

// JSON's own four white space bytes. std::isspace would depend on the locale and also take
// vertical tab and form feed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Takes an int so that peek's -1 for the end of the text can be passed in and is simply no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// strtod in the C locale: the process's locale may be the user's (the tray's GTK start sets it),
// whose decimal point can be a comma, and plain strtod would then stop at the '.'.
double c_strtod(const char *text) {
  // Created on the first call and kept for the life of the process; a function's static is
  // initialised once even when several threads arrive together.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c_locale == static_cast<locale_t>(0)) return std::strtod(text, nullptr);
  return ::strtod_l(text, nullptr, c_locale);
}

// Returns -1 for a byte that is no hex digit, because 0 is what a real digit can yield.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text as the error texts quote it: in double quotes, with the escapes a debug print uses.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      // The remaining control bytes are written in hex without a leading zero: 0x1B gives 1b
      // between the braces, 0x07 gives 7. Bytes from 0x80 up are copied unchanged, so UTF-8 text
      // stays readable.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        static constexpr char digits[] = "0123456789abcdef";
        const auto v = static_cast<unsigned char>(c);
        out += "\\u{";
        if (v >= 0x10) out += digits[v >> 4];
        out += digits[v & 0xF];
        out += '}';
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

} // namespace

// Places the decimal point by hand in the digits from shortest_decimal. NaN and the infinities are
// answered first because they have no digits to lay out.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const auto [negative, digits, exponent] = json_writer::shortest_decimal(value);
  std::string out = negative ? "-" : "";
  const int point = exponent + 1; // digits before the decimal point
  // The value is below 1, so zeros go between the point and the digits: 0.00015 has digits "15"
  // and exponent -4, so point is -3 and three zeros follow "0.".
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // A whole number, padded with zeros up to the point: 1000 has digits "1" and point 4, giving
    // "1" + "000" + ".0".
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // The point falls inside the digits: 1.5 has digits "15" and point 1.
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe(const Number &number) {
  switch (number.kind) {
  case Number::Kind::unsigned_integer:
    return "integer `" + std::to_string(number.u) + "`";
  case Number::Kind::signed_integer:
    return "integer `" + std::to_string(number.i) + "`";
  case Number::Kind::floating:
    return "floating point `" + float_text(number.f) + "`";
  }
  return "number";
}

std::string position_text(std::string_view text, std::size_t consumed) {
  if (consumed > text.size()) consumed = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

// Moves pos_ past the white space but leaves the byte it returns unconsumed. The cast to unsigned
// char keeps bytes from 0x80 up positive, so none of them can look like the -1 for the end.
int Cursor::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_]))
    ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

std::unexpected<std::string> Cursor::fail(std::string message) {
  // The earliest place wins, so an error passed up through several readers keeps the offset where
  // it arose.
  if (!error_at_) error_at_ = pos_;
  return std::unexpected(std::move(message));
}

std::unexpected<std::string> Cursor::fail_peek(std::string message) {
  // The offending byte is still unconsumed, so one is added to make the column point at it: a bad
  // byte at offset 0 is reported as column 1. At the end of the text there is no such byte and
  // nothing is added.
  if (!error_at_) error_at_ = pos_ < text_.size() ? pos_ + 1 : text_.size();
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> Cursor::enter() {
  // With a limit of 128, 127 containers may be open at once and the 128th opening fails before
  // anything is consumed. Since read_value recurses once per level, this also bounds its use of
  // the stack.
  if (depth_ + 1 >= max_depth_) return fail_peek("recursion limit exceeded");
  ++depth_;
  ++pos_;
  return {};
}

namespace {
// Steps to the next member of a read object or array: true when one follows (the cursor at its
// first byte), false at the closing bracket, which is left for the container's end.
std::expected<bool, std::string> next_member(Cursor &cursor, bool &first, char closing) {
  const bool object = closing == '}';
  int c = cursor.peek();
  if (c == closing) return false;
  // A comma counts as a separator only after the first member. In "[,1]" it is taken as the start
  // of the first one, and whoever reads that member refuses it.
  if (c == ',' && !first) {
    cursor.bump();
    c = cursor.peek();
  } else if (c >= 0) {
    if (!first) return cursor.fail_peek(object ? "expected `,` or `}`" : "expected `,` or `]`");
    first = false;
  } else {
    return cursor.fail_peek(object ? "EOF while parsing an object" : "EOF while parsing a list");
  }
  // Reached with the closing bracket only after a comma was consumed, as in "[1,]"; an empty
  // container has already returned false above.
  if (c == closing) return cursor.fail_peek("trailing comma");
  if (c < 0) return cursor.fail_peek("EOF while parsing a value");
  return true;
}
} // namespace

// Two layers of result: the outer one carries an error, the inner one is empty at the closing
// brace. An empty key "" is therefore still a key and does not end the walk.
std::expected<std::optional<std::string>, std::string> Cursor::next_key(bool &first) {
  auto more = next_member(*this, first, '}');
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::string>{};
  if (peek() != '"') return fail_peek("key must be a string");
  auto key = read_string();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string>(std::move(*key));
}

std::expected<void, std::string> Cursor::colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

std::expected<bool, std::string> Cursor::next_element(bool &first) {
  return next_member(*this, first, ']');
}

// After a walk that ran to its end the brace is next and the first test succeeds. The other
// messages serve a caller that stops before the object is used up.
std::expected<void, std::string> Cursor::end_object() {
  const int c = peek();
  if (c == '}') {
    ++pos_;
    return {};
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

std::expected<void, std::string> Cursor::end_array() {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == ',') {
    // The comma is consumed first so that the byte behind it can decide between the two messages.
    ++pos_;
    return peek() == ']' ? fail_peek("trailing comma") : fail_peek("trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

// Does nothing once a place is known. Otherwise peek has already moved pos_ past white space, so
// the mark lands there, or just after the bracket if that is the container's own.
void Cursor::settle_failure(char closing) {
  if (error_at_) return;
  if (peek() == closing) ++pos_;
  error_at_ = pos_;
}

std::expected<uint16_t, std::string> Cursor::hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail("EOF while parsing a string");
  }
  uint16_t value = 0;
  // All four bytes are consumed before a bad one is reported, so the failure stands after the
  // whole escape. Each digit shifts the value left by four bits: 00e9 gives 0xE9.
  bool ok = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_ + k]);
    if (h < 0) ok = false;
    value = static_cast<uint16_t>((value << 4) | (h < 0 ? 0 : h));
  }
  pos_ += 4;
  if (!ok) return fail("invalid escape");
  return value;
}

// After the backslash. `out` is null when the string is only being passed over.
std::expected<void, std::string> Cursor::read_escape(std::string *out, bool validate) {
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  const char c = text_[pos_++];
  char plain = 0;
  switch (c) {
  case '"':
    plain = '"';
    break;
  case '\\':
    plain = '\\';
    break;
  case '/':
    plain = '/';
    break;
  case 'b':
    plain = '\b';
    break;
  case 'f':
    plain = '\f';
    break;
  case 'n':
    plain = '\n';
    break;
  case 'r':
    plain = '\r';
    break;
  case 't':
    plain = '\t';
    break;
  case 'u':
    break;
  default:
    return fail("invalid escape");
  }
  if (plain != 0) {
    if (out) *out += plain;
    return {};
  }
  auto first = hex_escape();
  if (!first) return std::unexpected(std::move(first.error()));
  // For text passed over, four hex digits are enough. A surrogate's second half is then met by
  // scan_string as an escape of its own.
  if (!validate) return {};
  const uint16_t n = *first;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    if (out) utf8::append_code_point(*out, n);
    return {};
  }
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  if (text_[pos_] != '\\') {
    // The unexpected byte is consumed before failing, so that the reported column includes it.
    ++pos_;
    return fail("unexpected end of hex escape");
  }
  ++pos_;
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  if (text_[pos_] != 'u') {
    ++pos_;
    return fail("unexpected end of hex escape");
  }
  ++pos_;
  auto second = hex_escape();
  if (!second) return std::unexpected(std::move(second.error()));
  if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape");
  // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600.
  const uint32_t cp = 0x10000 + ((static_cast<uint32_t>(n) - 0xD800) << 10) +
                      (static_cast<uint32_t>(*second) - 0xDC00);
  if (out) utf8::append_code_point(*out, cp);
  return {};
}

std::expected<std::string, std::string> Cursor::read_string() {
  std::string out;
  if (auto r = scan_string(&out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// From the opening quote to past the closing one. Text that is kept is unescaped and checked to
// be UTF-8 and its escapes to pair surrogates; text passed over is only checked for its form.
std::expected<void, std::string> Cursor::scan_string(std::string *out) {
  // The caller has already seen the opening quote, so it is stepped over unchecked.
  ++pos_;
  // Start of the plain bytes not yet copied. They are appended in one piece at an escape or at the
  // closing quote, and run then restarts behind the escape.
  std::size_t run = pos_;
  while (true) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      if (out) out->append(text_.substr(run, pos_ - run));
      ++pos_;
      // Checked once over the finished string, so raw bytes and decoded escapes are covered
      // together.
      if (out && !utf8::valid(*out)) return fail("invalid unicode code point");
      return {};
    }
    if (c == '\\') {
      if (out) out->append(text_.substr(run, pos_ - run));
      ++pos_;
      if (auto escape = read_escape(out, out != nullptr); !escape)
        return std::unexpected(std::move(escape.error()));
      run = pos_;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++pos_;
  }
}

// Expects the cursor on '-' or a digit, and reads text_[pos_] without a bounds check. Follows the
// JSON grammar by hand, gathering integer digits on the way, and hands to strtod just what 64-bit
// integers cannot hold.
std::expected<Number, std::string> Cursor::read_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  const char lead = text_[pos_++];
  if (!is_digit(lead)) return fail("invalid number");
  bool is_float = false;
  bool overflow = false;
  uint64_t significand = static_cast<uint64_t>(lead - '0');
  if (lead == '0') {
    // JSON allows no leading zeros: "0" and "0.5" pass, "01" does not.
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_peek("invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 gathered, a
      // further 5 reaches exactly UINT64_MAX and fits, while a 6 sets overflow. Later digits are
      // still consumed, as the literal needs them.
      if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++pos_;
    }
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_]))
      ++pos_;
    // At least one digit must follow the point, so "1." is refused.
    if (pos_ == digits) {
      return pos_ < text_.size() ? fail_peek("invalid number")
                                 : fail_peek("EOF while parsing a value");
    }
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fail("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_]))
      ++pos_;
  }
  Number number;
  if (!is_float && !overflow) {
    if (!negative) {
      number.kind = Number::Kind::unsigned_integer;
      number.u = significand;
      return number;
    }
    // Zero is left out so that "-0" goes on to become the float -0.0 and keeps its sign. A
    // magnitude above 2^63 also falls through to a float.
    if (significand != 0 && significand <= static_cast<uint64_t>(INT64_MAX) + 1) {
      number.kind = Number::Kind::signed_integer;
      // 2^63 does not fit in int64_t before negation, so that one magnitude is mapped to INT64_MIN
      // directly.
      number.i = significand == static_cast<uint64_t>(INT64_MAX) + 1
                     ? INT64_MIN
                     : -static_cast<int64_t>(significand);
      return number;
    }
  }
  // strtod needs a terminated copy; the number is short next to the text it came from.
  const std::string literal(text_.substr(start, pos_ - start));
  number.kind = Number::Kind::floating;
  number.f = c_strtod(literal.c_str());
  // A literal such as 1e400 overflows to infinity and is refused; one too small for a double is
  // rounded towards zero and accepted.
  if (!std::isfinite(number.f)) return fail("number out of range");
  return number;
}

std::expected<void, std::string> Cursor::literal_rest(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    // The mismatching byte is consumed too, so the error's column falls on it.
    if (text_[pos_++] != expected) return fail("expected ident");
  }
  return {};
}

std::expected<void, std::string> Cursor::read_literal(std::string_view word) {
  // The caller chose the word by its first letter, so that letter is passed without a second look.
  ++pos_;
  return literal_rest(word.substr(1));
}

std::expected<void, std::string> Cursor::skip_value() {
  // Open containers as a string of brackets: skipping needs no recursion and no depth limit.
  std::string open;
  // Each round passes one value, then everything up to the next one. For [1,{}] the rounds pass
  // '[', then 1 and the comma, then '{', after which both closings empty `open` and end the skip.
  while (true) {
    // One value.
    const int c = peek();
    bool opened = false;
    switch (c) {
    case -1:
      return fail_peek("EOF while parsing a value");
    case 'n':
      if (auto r = read_literal("null"); !r) return r;
      break;
    case 't':
      if (auto r = read_literal("true"); !r) return r;
      break;
    case 'f':
      if (auto r = read_literal("false"); !r) return r;
      break;
    case '"':
      if (auto r = scan_string(nullptr); !r) return r;
      break;
    case '[':
    case '{':
      open += static_cast<char>(c);
      ++pos_;
      opened = true;
      break;
    default:
      if (c == '-' || is_digit(c)) {
        if (auto r = read_number(); !r) return std::unexpected(std::move(r.error()));
        break;
      }
      return fail_peek("expected value");
    }
    // What follows it: a separator, closings, or (right after an opening) the first member.
    bool accept_comma = !opened;
    // Right after an opening no comma may stand. Once a value or a closing has been passed, a
    // comma or the matching bracket must follow. Several closings in a row are taken here without
    // leaving the loop.
    while (true) {
      if (open.empty()) return {};
      const char frame = open.back();
      const int n = peek();
      if (n == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((n == ']' && frame == '[') || (n == '}' && frame == '{')) {
        ++pos_;
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (n < 0)
        return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma)
        return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // Inside an object a key and its colon come before the value, so they are passed here and the
    // next round starts at the value. Keys are not compared, so repeats go unnoticed.
    if (open.back() == '{') {
      const int k = peek();
      if (k < 0) return fail_peek("EOF while parsing an object");
      if (k != '"') return fail_peek("key must be a string");
      if (auto r = scan_string(nullptr); !r) return r;
      if (auto r = colon(); !r) return r;
    }
  }
}

std::expected<nlohmann::json, std::string> Cursor::read_value() {
  try {
    const int c = peek();
    switch (c) {
    case -1:
      return fail_peek("EOF while parsing a value");
    case 'n':
      if (auto r = read_literal("null"); !r) return std::unexpected(std::move(r.error()));
      return nlohmann::json(nullptr);
    case 't':
      if (auto r = read_literal("true"); !r) return std::unexpected(std::move(r.error()));
      return nlohmann::json(true);
    case 'f':
      if (auto r = read_literal("false"); !r) return std::unexpected(std::move(r.error()));
      return nlohmann::json(false);
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return nlohmann::json(std::move(*s));
    }
    case '[': {
      if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
      nlohmann::json array = nlohmann::json::array();
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto element = read_value();
        // The error goes up unchanged; its place was marked where it arose.
        if (!element) return element;
        array.push_back(std::move(*element));
      }
      leave();
      if (auto r = end_array(); !r) return std::unexpected(std::move(r.error()));
      return array;
    }
    case '{': {
      if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
      nlohmann::json object = nlohmann::json::object();
      bool first = true;
      while (true) {
        auto key = next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        // Refused before the colon and the value are read, so the reported place is just after the
        // second key.
        if (object.contains(**key)) return fail("duplicate field `" + **key + "`");
        if (auto r = colon(); !r) return std::unexpected(std::move(r.error()));
        auto member = read_value();
        if (!member) return member;
        object[std::move(**key)] = std::move(*member);
      }
      leave();
      if (auto r = end_object(); !r) return std::unexpected(std::move(r.error()));
      return object;
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return std::unexpected(std::move(n.error()));
        switch (n->kind) {
        case Number::Kind::unsigned_integer:
          return nlohmann::json(n->u);
        case Number::Kind::signed_integer:
          return nlohmann::json(n->i);
        case Number::Kind::floating:
          return nlohmann::json(n->f);
        }
      }
      return fail_peek("expected value");
    }
  } catch (const std::bad_alloc &) {
    return fail("out of memory while reading JSON");
  }
}

// A scalar that is itself malformed is reported with its own error instead of the type mismatch,
// since reading it fails first.
std::unexpected<std::string> Cursor::invalid_type(std::string_view expected) {
  const auto text = [&](std::string met) {
    return fail("invalid type: " + met + ", expected " + std::string(expected));
  };
  const int c = peek();
  switch (c) {
  case -1:
    return fail_peek("EOF while parsing a value");
  case 'n':
    if (auto r = read_literal("null"); !r) return std::unexpected(std::move(r.error()));
    return text("null");
  case 't':
    if (auto r = read_literal("true"); !r) return std::unexpected(std::move(r.error()));
    return text("boolean `true`");
  case 'f':
    if (auto r = read_literal("false"); !r) return std::unexpected(std::move(r.error()));
    return text("boolean `false`");
  case '"': {
    auto s = read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    return text("string " + debug_quoted(*s));
  }
  case '[':
    // The bracket is not consumed, so the failure is marked in front of it.
    return text("sequence");
  case '{':
    return text("map");
  default:
    if (c == '-' || is_digit(c)) {
      auto n = read_number();
      if (!n) return std::unexpected(std::move(n.error()));
      return text(describe(*n));
    }
    return fail_peek("expected value");
  }
}

std::expected<void, std::string> Cursor::finish() {
  if (peek() >= 0) return fail_peek("trailing characters");
  return {};
}

} // namespace common::json_cursor
