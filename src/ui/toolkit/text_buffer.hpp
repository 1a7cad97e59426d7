// The text a text edit changes, behind an interface the edit calls for every change it makes.
//
// Positions are character indices: Unicode scalar values counted from the start of the text, as
// in the galley's cursors. Byte offsets appear only inside the buffer. The edit never writes the
// text itself: typed, pasted and composed text goes through `insert_text_at`, which returns the
// new cursor, and every deletion through one of the delete operations, which return it too. A
// program buffer that must keep its own rules (whole grapheme clusters, say) overrides these.
//
// The defaults here keep edits on extended grapheme cluster boundaries of the current text: a
// Backspace after a flag removes the flag, a limited insert never ends inside a cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <typeindex>

namespace ui::toolkit {

class Galley;

// A cursor between two characters. At the end of a wrapped row the same index is also the start
// of the next row; prefer_next_row says which of the two the cursor shows on.
struct CCursor {
  std::size_t index = 0;
  bool prefer_next_row = false;
  friend bool operator==(const CCursor &, const CCursor &) = default;
};

// The primary cursor is where the caret is; the secondary is the other end of the selection.
struct CCursorRange {
  CCursor primary;
  CCursor secondary;

  static CCursorRange one(CCursor c) { return {c, c}; }
  static CCursorRange two(CCursor secondary, CCursor primary) { return {primary, secondary}; }
  bool is_empty() const { return primary.index == secondary.index; }
  // The two ends in text order; equal indices are ordered by prefer_next_row.
  std::pair<CCursor, CCursor> sorted() const;
  friend bool operator==(const CCursorRange &, const CCursorRange &) = default;
};

inline constexpr std::size_t kNoCharLimit = std::numeric_limits<std::size_t>::max();

class TextBuffer {
public:
  virtual ~TextBuffer() = default;

  virtual bool is_mutable() const { return true; }
  virtual std::string_view as_str() const = 0;
  // Inserts at a character index; returns the number of characters inserted.
  virtual std::size_t insert_text(std::string_view text, std::size_t char_index) = 0;
  // Removes the characters [begin, end).
  virtual void delete_char_range(std::size_t begin, std::size_t end) = 0;
  virtual std::string char_range(std::size_t begin, std::size_t end) const;
  virtual std::size_t byte_index_from_char_index(std::size_t char_index) const;
  virtual std::size_t char_index_from_byte_index(std::size_t byte_index) const;
  virtual void clear();
  virtual void replace_with(std::string_view text);
  virtual std::string take();
  // Inserts at the cursor no more than fits under char_limit characters in all, cut back to a
  // whole cluster of the inserted text; the cursor moves past what went in.
  virtual void insert_text_at(CCursor &cursor, std::string_view text, std::size_t char_limit);
  // Removes one tab, or four spaces, at the start of the cursor's line.
  virtual void decrease_indentation(CCursor &cursor);
  virtual CCursor delete_selected(const CCursorRange &range);
  virtual CCursor delete_selected_ccursor_range(CCursor first, CCursor second);
  virtual CCursor delete_previous_char(CCursor cursor);
  virtual CCursor delete_next_char(CCursor cursor);
  virtual CCursor delete_previous_word(CCursor cursor);
  virtual CCursor delete_next_word(CCursor cursor);
  virtual CCursor delete_paragraph_before_cursor(const Galley &galley, const CCursorRange &range);
  virtual CCursor delete_paragraph_after_cursor(const Galley &galley, const CCursorRange &range);
  // Tells buffer types apart.
  virtual std::type_index type_id() const { return typeid(*this); }
};

// A buffer over the caller's text, which it does not own; made for each pass's edit. The
// password and search fields use it.
class PlainBuffer final : public TextBuffer {
public:
  explicit PlainBuffer(std::string &text) : text_(&text) {}
  std::string_view as_str() const override { return *text_; }
  std::size_t insert_text(std::string_view text, std::size_t char_index) override;
  void delete_char_range(std::size_t begin, std::size_t end) override;

private:
  std::string *text_;
};

// ---- Searches over a text, in character indices -----------------------------------------------
namespace text_cursor {

std::size_t char_count(std::string_view text);
// The byte offset of a character; the text's length at or past the end.
std::size_t byte_index(std::string_view text, std::size_t char_index);
// The character that holds the byte (the count when past the end).
std::size_t char_index(std::string_view text, std::size_t byte_index);
// Cluster boundaries at or before, and at or after, an index (clamped to the text).
std::size_t cluster_floor(std::string_view text, std::size_t char_index);
std::size_t cluster_ceil(std::string_view text, std::size_t char_index);
// Words are runs of letters, digits and '_'. The start of the word before the index (skipping
// what is not a word first), and the end of the word after it.
std::size_t previous_word_start(std::string_view text, std::size_t char_index);
std::size_t next_word_end(std::string_view text, std::size_t char_index);
// The word around an index, for a double click: a word, or else the run of other characters.
std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t char_index);
// Just after the last line break before the index, and at the next line break (or the end).
std::size_t line_start(std::string_view text, std::size_t char_index);
std::size_t line_end(std::string_view text, std::size_t char_index);
// The laid-out row a cursor stands on (the next row at a wrap).
std::size_t row_of(const Galley &galley, std::size_t cursor);

} // namespace text_cursor

} // namespace ui::toolkit
