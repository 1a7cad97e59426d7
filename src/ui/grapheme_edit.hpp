// Grapheme-safe editing: every change a text edit makes covers whole extended grapheme clusters.
//
// The toolkit's text edit counts positions in characters (Unicode scalar values), so on its own a
// Backspace after a family emoji, a flag, a keycap or an accented letter could leave half a
// cluster behind. `GraphemeBuffer` is the text buffer of the program's edits (the password and
// search fields excepted, which keep the toolkit's plain buffer): each of its changes goes through
// `client_core::text::graphemes::replace`, which widens the range to cluster boundaries and
// returns the caret on a boundary of the new text.
//
// A screen builds the buffer on the stack for each pass's edit, over its own text, then runs
// `normalize_cursor` with the same id and text so clicks, drags and arrow steps that ended inside
// a cluster are moved onto its edges. `insert` puts text into a field from outside the edit (the
// emoji picker, the composer) with one undo step. Everything here runs on the interface thread;
// the cursor and undo history stay in the text edit's own state under its id.
#pragma once

#include "ui/toolkit/id.hpp"
#include "ui/toolkit/text_buffer.hpp"

#include <string>
#include <string_view>

namespace ui::toolkit {
class Context;
} // namespace ui::toolkit

namespace ui::grapheme_edit {

// A view of the caller's text for one pass; it owns nothing and never outlives the text.
class GraphemeBuffer final : public toolkit::TextBuffer {
public:
  explicit GraphemeBuffer(std::string &text) : text_(&text) {}

  std::string_view as_str() const override { return *text_; }
  // Lands at the cluster boundary at or after the index; returns the characters inserted.
  std::size_t insert_text(std::string_view text, std::size_t char_index) override;
  void delete_char_range(std::size_t begin, std::size_t end) override;
  // Verbatim: an undo point's text comes back exactly as it was.
  void replace_with(std::string_view text) override;
  void insert_text_at(toolkit::CCursor &cursor, std::string_view text,
                      std::size_t char_limit) override;
  void decrease_indentation(toolkit::CCursor &cursor) override;
  toolkit::CCursor delete_selected(const toolkit::CCursorRange &range) override;
  toolkit::CCursor delete_selected_ccursor_range(toolkit::CCursor first,
                                                 toolkit::CCursor second) override;
  toolkit::CCursor delete_previous_char(toolkit::CCursor cursor) override;
  toolkit::CCursor delete_next_char(toolkit::CCursor cursor) override;
  toolkit::CCursor delete_previous_word(toolkit::CCursor cursor) override;
  toolkit::CCursor delete_next_word(toolkit::CCursor cursor) override;

private:
  // Replaces [begin, end) widened to clusters; the caret after the inserted text.
  toolkit::CCursor replace(std::size_t begin, std::size_t end, std::string_view inserted);

  std::string *text_;
};

// Moves the stored cursor of the edit `id` onto cluster boundaries of `text`: an arrow step is
// completed in its direction, a caret rounds up, a selection grows outwards. Left alone while an
// input method sends events this pass. Run right after showing the edit, with the text it holds.
void normalize_cursor(toolkit::Context &ctx, toolkit::Id id, std::string_view text);

// Replaces the edit's selection (its caret, or the end of the text when it has none) with
// `inserted`, records the change as one undo step, leaves the caret after it and gives the edit
// the keyboard focus.
void insert(toolkit::Context &ctx, toolkit::Id id, std::string &text, std::string_view inserted);

} // namespace ui::grapheme_edit
