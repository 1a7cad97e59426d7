/*
 * Works on UTF-8 byte by byte, with one strict decoder under the checks, counts and trims. That
 * decoder reports ill-formed bytes as length 0, and each caller gives this its own meaning:
 * `valid` fails, trimming stops, `char_length` steps one byte, and `append_valid` writes a
 * replacement. Nothing here keeps state, and the trimming functions that return views point into
 * the caller's text, which must outlive them.
 */
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace common::utf8 {
namespace {

// Decodes one scalar value at `pos`; returns its length in bytes, or 0 when the bytes there are
// ill-formed.
std::size_t decode(std::string_view text, std::size_t pos, char32_t &out) {
  // `pos` must lie below the text's size, since the lead byte is read unchecked. The cast to
  // unsigned keeps bytes from 0x80 up from turning negative in the comparisons.
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so they
  // fall to the last branch with the stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  // `minimum` catches overlong forms the lead byte can't show: E0 80 80 gives 0, below 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

// Decodes the scalar value that ends right before `end`; 0 when ill-formed.
std::size_t decode_back(std::string_view text, std::size_t end, char32_t &out) {
  // Steps back over at most four bytes to a lead byte; `end` must be above 0.
  std::size_t start = end;
  for (std::size_t n = 0; n < 4 && start > 0; ++n) {
    --start;
    if ((static_cast<uint8_t>(text[start]) & 0xC0) != 0x80) break;
  }
  const std::size_t length = decode(text, start, out);
  // The character must end exactly at `end`: in C3 A9 80 the lead gives length 2, not 3, so the
  // last byte is ill-formed.
  return start + length == end ? length : 0;
}

// Length of the maximal prefix of an ill-formed sequence at `pos` that a well-formed one could
// start with (at least 1), so each such part becomes one U+FFFD.
std::size_t maximal_subpart(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<uint8_t>(text[pos]);
  std::size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    length = 3;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    length = 4;
  else
    return 1;
  // These four leads narrow the second byte only, against overlong forms, surrogates and values
  // past U+10FFFF; the loop then restores the full range. E2 82 41 thus yields 2, but E0 80 yields
  // 1.
  if (b0 == 0xE0) low = 0xA0;
  if (b0 == 0xED) high = 0x9F;
  if (b0 == 0xF0) low = 0x90;
  if (b0 == 0xF4) high = 0x8F;
  std::size_t taken = 1;
  while (taken < length && pos + taken < text.size()) {
    const auto b = static_cast<uint8_t>(text[pos + taken]);
    if (b < low || b > high) break;
    low = 0x80, high = 0xBF;
    ++taken;
  }
  return taken;
}

} // namespace

bool valid(std::string_view text) {
  char32_t c;
  for (std::size_t pos = 0; pos < text.size();) {
    // Runs of ASCII, the common case, eight bytes at a time.
    while (pos + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      // The mask tests the top bit of all eight bytes at once, so the machine's byte order doesn't
      // matter.
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    // The word loop may have consumed the text exactly to its end.
    if (pos >= text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t length = decode(text, pos, c);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// Ends on any input because `char_length` never returns 0. E2 82 41 counts as three, although
// `append_valid` turns it into two characters.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count)
    pos += char_length(text, pos);
  return count;
}

std::size_t char_length(std::string_view text, std::size_t pos) {
  char32_t c;
  const std::size_t length = decode(text, pos, c);
  return length == 0 ? 1 : length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  char32_t c;
  while (pos < text.size()) {
    const std::size_t length = decode(text, pos, c);
    // Ill-formed bytes count as content, so they are never trimmed away.
    if (length == 0 || !is_white_space(c)) break;
    pos += length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  char32_t c;
  while (end > 0) {
    const std::size_t length = decode_back(text, end, c);
    if (length == 0 || !is_white_space(c)) break;
    end -= length;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

void append_code_point(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00A0 takes this branch and becomes C2 A0.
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

void append_valid(std::string &out, std::string_view text) {
  char32_t c;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = decode(text, pos, c);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      pos += maximal_subpart(text, pos);
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
}

} // namespace common::utf8
