/*
 * Implements text editing on top of a buffer's as_str(), insert_text() and delete_char_range().
 * Positions are counted in Unicode scalars, and the text_cursor helpers convert them to UTF-8 byte
 * offsets by walking the text from its start. Deleting by character widens to whole grapheme
 * clusters, while word and line steps look at single scalars. The delete methods work out a range,
 * pass it to delete_selected_ccursor_range and return the cursor to use afterwards. PlainBuffer
 * supplies the storage operations for a string it reaches through a pointer.
 */
#include "ui/toolkit/text_buffer.hpp"

#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/utf8_walk.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

namespace ui::toolkit {

// Orders the two ends by index. When the indices are equal, the primary goes first unless it
// prefers the next row.
std::pair<CCursor, CCursor> CCursorRange::sorted() const {
  const bool in_order = primary.index < secondary.index ||
                        (primary.index == secondary.index && !primary.prefer_next_row);
  return in_order ? std::pair{primary, secondary} : std::pair{secondary, primary};
}

// ---- Searches ---------------------------------------------------------------------------------

namespace text_cursor {
namespace {

// Letters and digits of any script, by ICU's classification, plus the underscore.
bool is_word_char(char32_t c) { return c == '_' || u_isalnum(static_cast<UChar32>(c)) != 0; }

// The scalars of a text, decoded once for the searches that walk back and forth.
std::u32string scalars(std::string_view text) {
  std::u32string out;
  // A scalar takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();)
    out.push_back(next_scalar(text, pos));
  return out;
}

// Character indices of the cluster starts, followed by the character count.
std::vector<std::size_t> cluster_starts(std::string_view text) {
  std::vector<std::uint32_t> bytes;
  grapheme_starts(text, bytes);
  std::vector<std::size_t> out;
  out.reserve(bytes.size());
  // Both counters carry on from one boundary to the next, so the text is decoded once. For an e
  // with a two-byte combining accent followed by x, the byte boundaries 0, 3, 4 become the
  // character indices 0, 2, 3.
  std::size_t pos = 0;
  std::size_t chars = 0;
  for (const std::uint32_t b : bytes) {
    while (pos < b) {
      next_scalar(text, pos);
      ++chars;
    }
    out.push_back(chars);
  }
  return out;
}

} // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n)
    next_scalar(text, pos);
  return n;
}

// An index past the end gives the text's size, which the callers use to clamp ranges.
std::size_t byte_index(std::string_view text, std::size_t char_index) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < char_index && pos < text.size(); ++n)
    next_scalar(text, pos);
  return pos;
}

// A byte offset inside a scalar counts that scalar as passed: offset 1 in a two-byte character
// gives 1.
std::size_t char_index(std::string_view text, std::size_t byte_index) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size() && pos < byte_index; ++n)
    next_scalar(text, pos);
  return n;
}

// Finds the last boundary not after the index. With boundaries 0, 2, 3, index 1 gives 0 and index
// 2 stays 2.
std::size_t cluster_floor(std::string_view text, std::size_t char_index) {
  const auto starts = cluster_starts(text);
  const auto it = std::upper_bound(starts.begin(), starts.end(), char_index);
  return it == starts.begin() ? 0 : *(it - 1);
}

// Finds the first boundary not before the index: with boundaries 0, 2, 3, index 1 gives 2. An
// index past the end gives the last boundary.
std::size_t cluster_ceil(std::string_view text, std::size_t char_index) {
  const auto starts = cluster_starts(text);
  const auto it = std::lower_bound(starts.begin(), starts.end(), char_index);
  return it == starts.end() ? starts.back() : *it;
}

// Skips separators first, then the word before them. In "foo bar" followed by two spaces, index 9
// moves to 7 and then to 4.
std::size_t previous_word_start(std::string_view text, std::size_t char_index) {
  const std::u32string s = scalars(text);
  std::size_t i = std::min(char_index, s.size());
  while (i > 0 && !is_word_char(s[i - 1]))
    --i;
  while (i > 0 && is_word_char(s[i - 1]))
    --i;
  return i;
}

// The mirror image: from index 3 in "foo bar" it passes the space and stops at 7.
std::size_t next_word_end(std::string_view text, std::size_t char_index) {
  const std::u32string s = scalars(text);
  std::size_t i = std::min(char_index, s.size());
  while (i < s.size() && !is_word_char(s[i]))
    ++i;
  while (i < s.size() && is_word_char(s[i]))
    ++i;
  return i;
}

std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t char_index) {
  const std::u32string s = scalars(text);
  if (s.empty()) return {0, 0};
  // At the end of a word the word before is meant.
  std::size_t i = std::min(char_index, s.size() - 1);
  // In "foo bar", index 3 is the space, so the step back selects "foo" as {0, 3}. It runs before
  // the newline test, so the end of a line also selects its last word.
  if (i > 0 && !is_word_char(s[i]) && is_word_char(s[i - 1])) --i;
  const bool word = is_word_char(s[i]);
  // A run holds either word characters or other characters, and a newline ends both kinds.
  const auto same = [&](char32_t c) { return is_word_char(c) == word && c != '\n'; };
  if (s[i] == '\n') return {i, i};
  std::size_t begin = i;
  std::size_t end = i + 1;
  while (begin > 0 && same(s[begin - 1]))
    --begin;
  while (end < s.size() && same(s[end]))
    ++end;
  return {begin, end};
}

std::size_t line_start(std::string_view text, std::size_t char_index) {
  const std::u32string s = scalars(text);
  std::size_t i = std::min(char_index, s.size());
  while (i > 0 && s[i - 1] != '\n')
    --i;
  return i;
}

// Returns the index of the newline itself, or the character count on the last line.
std::size_t line_end(std::string_view text, std::size_t char_index) {
  const std::u32string s = scalars(text);
  std::size_t i = std::min(char_index, s.size());
  while (i < s.size() && s[i] != '\n')
    ++i;
  return i;
}

// Takes the last row starting at or before the cursor, so a cursor on a row boundary belongs to
// the later row. Without rows the result is 0, which callers must not use as an index.
std::size_t row_of(const Galley &galley, std::size_t cursor) {
  std::size_t r = 0;
  while (r + 1 < galley.rows.size() && galley.rows[r + 1].char_start <= cursor)
    ++r;
  return r;
}

} // namespace text_cursor

// ---- The interface's own steps ----------------------------------------------------------------

std::string TextBuffer::char_range(std::size_t begin, std::size_t end) const {
  const std::string_view text = as_str();
  const std::size_t b = text_cursor::byte_index(text, begin);
  // A reversed range becomes empty instead of wrapping in the subtraction below.
  const std::size_t e = text_cursor::byte_index(text, std::max(begin, end));
  return std::string(text.substr(b, e - b));
}

std::size_t TextBuffer::byte_index_from_char_index(std::size_t char_index) const {
  return text_cursor::byte_index(as_str(), char_index);
}

std::size_t TextBuffer::char_index_from_byte_index(std::size_t byte_index) const {
  return text_cursor::char_index(as_str(), byte_index);
}

// The byte count is at least the character count, so it reaches the end without decoding the text.
// delete_char_range must therefore accept an end past the last character.
void TextBuffer::clear() { delete_char_range(0, as_str().size()); }

void TextBuffer::replace_with(std::string_view text) {
  clear();
  insert_text(text, 0);
}

std::string TextBuffer::take() {
  // Copied before clearing, since as_str() is a view of the text about to be deleted.
  std::string text(as_str());
  clear();
  return text;
}

// With a limit, inserts the longest start of the text that fits without splitting a cluster. If
// one place is left and the text is a letter with a combining accent, nothing goes in. A buffer
// already over its limit has no room, and the subtraction is guarded against wrapping.
void TextBuffer::insert_text_at(CCursor &cursor, std::string_view text, std::size_t char_limit) {
  std::string_view fits = text;
  if (char_limit != kNoCharLimit) {
    const std::size_t have = text_cursor::char_count(as_str());
    const std::size_t room = char_limit > have ? char_limit - have : 0;
    const std::size_t take = std::min(room, text_cursor::char_count(text));
    fits = text.substr(0, text_cursor::byte_index(text, text_cursor::cluster_floor(text, take)));
  }
  if (fits.empty()) return;
  // Advances by the count insert_text reports, in characters and not bytes.
  cursor.index += insert_text(fits, cursor.index);
}

// Removes one tab or four spaces from the start of the cursor's line; two spaces before a letter
// stay. With the line at 10 and four spaces removed, a cursor at 16 moves to 12 and one at 12
// lands on 10.
void TextBuffer::decrease_indentation(CCursor &cursor) {
  const std::string_view text = as_str();
  const std::size_t start = text_cursor::line_start(text, cursor.index);
  const std::string_view rest = text.substr(text_cursor::byte_index(text, start));
  constexpr std::size_t kTabSize = 4;
  std::size_t count = 0;
  if (rest.starts_with('\t'))
    count = 1;
  else if (rest.substr(0, kTabSize).find_first_not_of(' ') == std::string_view::npos)
    count = std::min(kTabSize, rest.size()); // fewer at the end of the text
  if (count == 0) return;
  delete_char_range(start, start + count);
  // A cursor inside the removed indentation lands on the line start, never on the line before.
  if (cursor.index != start)
    cursor.index = std::max(start, cursor.index - std::min(cursor.index, count));
}

CCursor TextBuffer::delete_selected(const CCursorRange &range) {
  const auto [first, second] = range.sorted();
  return delete_selected_ccursor_range(first, second);
}

// Expects first not to come after second, and leaves the cursor where the removed range began.
CCursor TextBuffer::delete_selected_ccursor_range(CCursor first, CCursor second) {
  delete_char_range(first.index, second.index);
  return {first.index, false};
}

CCursor TextBuffer::delete_previous_char(CCursor cursor) {
  if (cursor.index == 0) return cursor;
  // Starting from the character before the cursor, the floor finds the start of its cluster, so an
  // accented letter made of two scalars goes in one step.
  const std::size_t begin = text_cursor::cluster_floor(as_str(), cursor.index - 1);
  return delete_selected_ccursor_range({begin, false}, cursor);
}

CCursor TextBuffer::delete_next_char(CCursor cursor) {
  // At the end of the text the ceiling falls back to the last boundary, so the range is empty and
  // nothing is removed.
  const std::size_t end = text_cursor::cluster_ceil(as_str(), cursor.index + 1);
  return delete_selected_ccursor_range(cursor, {end, false});
}

CCursor TextBuffer::delete_previous_word(CCursor cursor) {
  const std::size_t begin = text_cursor::previous_word_start(as_str(), cursor.index);
  return delete_selected_ccursor_range({begin, false}, cursor);
}

CCursor TextBuffer::delete_next_word(CCursor cursor) {
  const std::size_t end = text_cursor::next_word_end(as_str(), cursor.index);
  return delete_selected_ccursor_range(cursor, {end, false});
}

namespace {
// Where the laid-out paragraph around a cursor (its rows since the last line break) begins and
// ends.
std::size_t paragraph_start(const Galley &galley, std::size_t cursor) {
  if (galley.rows.empty()) return 0;
  std::size_t r = text_cursor::row_of(galley, cursor);
  // Wrapped rows have no newline at their end, so the walk passes over them to the paragraph's
  // first row.
  while (r > 0 && !galley.rows[r - 1].ends_with_newline)
    --r;
  return galley.rows[r].char_start;
}

std::size_t paragraph_end(const Galley &galley, std::size_t cursor) {
  if (galley.rows.empty()) return 0;
  std::size_t r = text_cursor::row_of(galley, cursor);
  while (r + 1 < galley.rows.size() && !galley.rows[r].ends_with_newline)
    ++r;
  return galley.rows[r].char_start + galley.rows[r].glyphs.size();
}
} // namespace

CCursor TextBuffer::delete_paragraph_before_cursor(const Galley &galley,
                                                   const CCursorRange &range) {
  const auto [first, second] = range.sorted();
  const CCursor start{paragraph_start(galley, first.index), true};
  // Nothing lies between the paragraph's start and the cursor, so this acts as a plain backspace
  // and can join the paragraph to the one before. A selection beginning at the start still has a
  // distant second end and is deleted below.
  if (start.index == second.index) return delete_previous_char(start);
  return delete_selected(CCursorRange::two(start, second));
}

CCursor TextBuffer::delete_paragraph_after_cursor(const Galley &galley, const CCursorRange &range) {
  const auto [first, second] = range.sorted();
  const CCursor end{paragraph_end(galley, second.index), false};
  // Likewise at the paragraph's end, where deleting the next character can pull up the following
  // paragraph.
  if (end.index == first.index) return delete_next_char(end);
  return delete_selected(CCursorRange::two(first, end));
}

// ---- PlainBuffer ------------------------------------------------------------------------------

std::size_t PlainBuffer::insert_text(std::string_view text, std::size_t char_index) {
  // The character index is converted against the text before the insertion; past the end it
  // appends.
  text_->insert(text_cursor::byte_index(*text_, char_index), text);
  return text_cursor::char_count(text);
}

void PlainBuffer::delete_char_range(std::size_t begin, std::size_t end) {
  const std::size_t b = text_cursor::byte_index(*text_, begin);
  // Both offsets are found before erasing, and an end before begin erases nothing.
  const std::size_t e = text_cursor::byte_index(*text_, std::max(begin, end));
  text_->erase(b, e - b);
}

} // namespace ui::toolkit
