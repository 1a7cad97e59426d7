#include "client_core/text.hpp"
#include "common/break_iterator.hpp"

#include <vector>

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace client_core::text::graphemes {
namespace {

// Characters between two byte offsets, read the way ICU's UTF-8 text reads them.
std::size_t chars_between(std::string_view text, std::size_t from, std::size_t to) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(to);
  auto offset = static_cast<int32_t>(from);
  std::size_t chars = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    (void)c;
    ++chars;
  }
  return chars;
}

// Cluster sizes in characters, in text order. Falls back to one cluster per character if ICU
// cannot give an iterator, which keeps every result inside the text.
std::vector<std::size_t> cluster_sizes(std::string_view text) {
  std::vector<std::size_t> sizes;
  if (text.empty()) return sizes;
  UBreakIterator *iterator = common::break_iterator::characters();
  UErrorCode status = U_ZERO_ERROR;
  UText *utext = nullptr;
  if (iterator != nullptr) {
    utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) ubrk_setUText(iterator, utext, &status);
  }
  if (iterator == nullptr || U_FAILURE(status)) {
    if (utext != nullptr) utext_close(utext);
    sizes.assign(chars_between(text, 0, text.size()), 1);
    return sizes;
  }
  std::size_t previous = 0;
  for (int32_t next = ubrk_following(iterator, 0); next != UBRK_DONE; next = ubrk_next(iterator)) {
    const auto boundary = static_cast<std::size_t>(next);
    sizes.push_back(chars_between(text, previous, boundary));
    previous = boundary;
  }
  if (previous < text.size()) sizes.push_back(chars_between(text, previous, text.size()));
  // Detach the iterator from the text before it goes away.
  ubrk_setText(iterator, nullptr, 0, &status);
  utext_close(utext);
  return sizes;
}

} // namespace

std::size_t byte_index(std::string_view text, std::size_t n) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  for (std::size_t i = 0; i < n && offset < length; ++i) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    (void)c;
  }
  return static_cast<std::size_t>(offset);
}

std::size_t char_count(std::string_view text) { return chars_between(text, 0, text.size()); }

std::size_t count(std::string_view text) { return cluster_sizes(text).size(); }

namespace {

// A line feed always ends a cluster, so the boundaries around character n are found within n's
// own line: a caret in a long text walks one line through ICU, not the whole text.
struct LineAt {
  std::string_view text; // from just after the line feed before n to its line's line feed
  std::size_t first_char = 0;
};
LineAt line_at(std::string_view text, std::size_t n) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  std::size_t chars = 0, line_byte = 0, line_char = 0;
  while (chars < n && offset < length) {
    const bool line_feed = bytes[offset] == '\n';
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    (void)c;
    ++chars;
    if (line_feed) {
      line_byte = static_cast<std::size_t>(offset);
      line_char = chars;
    }
  }
  std::size_t end = text.find('\n', static_cast<std::size_t>(offset));
  end = end == std::string_view::npos ? text.size() : end + 1;
  return {text.substr(line_byte, end - line_byte), line_char};
}

std::size_t floor_in(std::string_view text, std::size_t n) {
  std::size_t sum = 0;
  for (const std::size_t size : cluster_sizes(text)) {
    if (sum + size > n) return sum;
    sum += size;
  }
  return sum;
}

std::size_t ceil_in(std::string_view text, std::size_t n) {
  if (text.empty() || n == 0) return 0;
  std::size_t sum = 0;
  for (const std::size_t size : cluster_sizes(text)) {
    if (sum >= n) break;
    sum += size;
  }
  return sum;
}

} // namespace

std::size_t floor(std::string_view text, std::size_t n) {
  const LineAt line = line_at(text, n);
  return line.first_char + floor_in(line.text, n - line.first_char);
}

std::size_t ceil(std::string_view text, std::size_t n) {
  if (text.empty() || n == 0) return 0;
  const LineAt line = line_at(text, n);
  return line.first_char + ceil_in(line.text, n - line.first_char);
}

std::pair<std::size_t, std::size_t> selection(std::string_view text, std::size_t start,
                                              std::size_t end) {
  if (start < end) return {floor(text, start), ceil(text, end)};
  const std::size_t caret = ceil(text, start);
  return {caret, caret};
}

std::size_t replace(std::string &text, std::size_t start, std::size_t end,
                    std::string_view inserted) {
  const auto [from, to] = start < end ? std::pair{floor(text, start), ceil(text, end)}
                                      : std::pair{ceil(text, start), ceil(text, start)};
  const std::size_t from_byte = byte_index(text, from);
  const std::size_t to_byte = byte_index(text, to);
  // Counted first: `inserted` may view `text` itself.
  const std::size_t inserted_chars = char_count(inserted);
  text.replace(from_byte, to_byte - from_byte, inserted);
  return ceil(text, from + inserted_chars);
}

void truncate(std::string &text, std::size_t n) { text.resize(byte_index(text, floor(text, n))); }

} // namespace client_core::text::graphemes
