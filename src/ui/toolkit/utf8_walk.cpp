/*
 * Decodes UTF-8 by hand and finds grapheme cluster starts as byte offsets. grapheme_starts takes
 * the cheap scalar walk for plain ASCII or when ICU fails, and ICU's character iterator otherwise;
 * on every path the list ends with the text's size.
 */
#include "ui/toolkit/utf8_walk.hpp"
#include "common/break_iterator.hpp"

#include <algorithm>

#include <unicode/ubrk.h>
#include <unicode/utext.h>


namespace ui::toolkit {

// Reads text[pos] without a check, so the caller must keep pos below text.size().
char32_t next_scalar(std::string_view text, std::size_t &pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length = 0;
  char32_t c = 0;
  // The smallest scalar that needs this many bytes: C0 80 decodes to 0, which is below 0x80, and
  // is refused as overlong.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + static_cast<std::size_t>(length) > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + static_cast<std::size_t>(i));
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each following byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(length);
  return c;
}

namespace {
// Without ICU every scalar is its own cluster.
void scalar_starts(std::string_view text, std::vector<std::uint32_t> &out) {
  for (std::size_t pos = 0; pos < text.size();) {
    out.push_back(static_cast<std::uint32_t>(pos));
    // Called only to move pos; the scalar itself is not used.
    next_scalar(text, pos);
  }
  out.push_back(static_cast<std::uint32_t>(text.size()));
}
} // namespace

void grapheme_starts(std::string_view text, std::vector<std::uint32_t> &out) {
  out.clear();
  if (text.empty()) {
    out.push_back(0);
    return;
  }
  // ASCII without a carriage return has a cluster per byte (CR LF is its only pair): most of a
  // long text's sections need no segmenter.
  if (std::ranges::all_of(text, [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
      })) {
    scalar_starts(text, out);
    return;
  }
  UBreakIterator *iterator = common::break_iterator::characters();
  UErrorCode status = U_ZERO_ERROR;
  UText *utext = nullptr;
  if (iterator != nullptr) {
    utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) ubrk_setUText(iterator, utext, &status);
  }
  if (iterator == nullptr || U_FAILURE(status)) {
    if (utext != nullptr) utext_close(utext);
    scalar_starts(text, out);
    return;
  }
  // Over UTF-8 text, ICU's indices are byte offsets.
  for (int32_t at = ubrk_first(iterator); at != UBRK_DONE; at = ubrk_next(iterator))
    out.push_back(static_cast<std::uint32_t>(at));
  // The iterator is not closed here and lives on, so it must let go of this text before the UText
  // over it is closed.
  status = U_ZERO_ERROR;
  ubrk_setText(iterator, nullptr, 0, &status);
  utext_close(utext);
  if (out.back() != text.size()) out.push_back(static_cast<std::uint32_t>(text.size()));
}

} // namespace ui::toolkit
