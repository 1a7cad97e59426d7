/*
 * Carries out the toolkit's edit operations as replacements on the caller's string and keeps the
 * stored cursor on cluster edges. Insertions and deletions made through the buffer run through the
 * private replace, whose widened range may cover more than was asked, so callers take the returned
 * caret or recount the text instead of computing it. replace_with alone bypasses this. After the
 * edit has run, normalize_cursor loads its state by id, corrects the cursor and stores it only
 * when it changed. insert works without a buffer: it changes the string directly, then writes undo
 * points, caret and focus.
 */
#include "ui/grapheme_edit.hpp"

#include "client_core/text.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/text_edit.hpp"

#include <algorithm>
#include <limits>

namespace ui::grapheme_edit {

namespace graphemes = client_core::text::graphemes;
using toolkit::CCursor;
using toolkit::CCursorRange;

// ---- GraphemeBuffer ---------------------------------------------------------------------------

CCursor GraphemeBuffer::replace(std::size_t begin, std::size_t end, std::string_view inserted) {
  // The index can differ from begin plus the inserted length because the range may have been
  // widened; false clears the prefer-next-row flag.
  return {graphemes::replace(*text_, begin, end, inserted), false};
}

std::size_t GraphemeBuffer::insert_text(std::string_view text, std::size_t char_index) {
  replace(char_index, char_index, text);
  return graphemes::char_count(text);
}

void GraphemeBuffer::delete_char_range(std::size_t begin, std::size_t end) {
  replace(begin, end, {});
}

void GraphemeBuffer::replace_with(std::string_view text) { text_->assign(text); }

void GraphemeBuffer::insert_text_at(CCursor &cursor, std::string_view text,
                                    std::size_t char_limit) {
  // No limit is the largest index, which leaves room for everything.
  const std::size_t have = graphemes::char_count(*text_);
  // The comparison keeps the unsigned subtraction from wrapping: with a limit of 10 and 12
  // characters present, room is 0.
  const std::size_t room = char_limit > have ? char_limit - have : 0;
  const std::size_t take = std::min(room, graphemes::char_count(text));
  // Shortened to whole clusters of the inserted text, never splitting one.
  const std::size_t cut = graphemes::floor(text, take);
  // Example: with room for 3 characters and "ab" followed by a four-character emoji, floor gives
  // 2, so only "ab" goes in.
  const std::string_view fits = text.substr(0, graphemes::byte_index(text, cut));
  cursor.index = replace(cursor.index, cursor.index, fits).index;
}

void GraphemeBuffer::decrease_indentation(CCursor &cursor) {
  constexpr std::size_t kTabWidth = 4;
  const std::string_view text = *text_;
  const std::size_t start = toolkit::text_cursor::line_start(text, cursor.index);
  // A tab or four spaces make one level; two spaces followed by a letter leave the text alone.
  const std::string_view rest = text.substr(graphemes::byte_index(text, start));
  std::size_t count = 0;
  if (rest.starts_with('\t'))
    count = 1;
  else if (rest.substr(0, kTabWidth).find_first_not_of(' ') == std::string_view::npos)
    count = kTabWidth; // fewer at the end of the text: the deletion stops there
  else
    return;
  // Counted before the deletion because text is a view of the string about to change.
  const std::size_t before = graphemes::char_count(text);
  delete_char_range(start, start + count);
  // Measured, not taken from count, as the deletion may stop at the end of the text. With start 6
  // and 4 removed, a cursor at 12 moves to 8, and one at 7 is held at 6.
  const std::size_t removed = before - graphemes::char_count(*text_);
  // A cursor inside the removed indentation stands at the line start, never on the line before.
  if (cursor.index != start)
    cursor.index = std::max(start, cursor.index - std::min(cursor.index, removed));
}

CCursor GraphemeBuffer::delete_selected(const CCursorRange &range) {
  const auto [first, second] = range.sorted();
  return replace(first.index, second.index, {});
}

CCursor GraphemeBuffer::delete_selected_ccursor_range(CCursor first, CCursor second) {
  return replace(first.index, second.index, {});
}

CCursor GraphemeBuffer::delete_previous_char(CCursor cursor) {
  if (cursor.index == 0) return cursor;
  // One character is enough, since replace widens it: behind a two-character flag at 5 and 6, the
  // range from 6 to 7 becomes 5 to 7.
  return replace(cursor.index - 1, cursor.index, {});
}

CCursor GraphemeBuffer::delete_next_char(CCursor cursor) {
  // The largest index stays as it is; adding 1 would wrap to 0 and put the end before the
  // beginning.
  const std::size_t end =
      cursor.index == std::numeric_limits<std::size_t>::max() ? cursor.index : cursor.index + 1;
  return replace(cursor.index, end, {});
}

CCursor GraphemeBuffer::delete_previous_word(CCursor cursor) {
  const std::size_t begin = toolkit::text_cursor::previous_word_start(*text_, cursor.index);
  return replace(begin, cursor.index, {});
}

CCursor GraphemeBuffer::delete_next_word(CCursor cursor) {
  const std::size_t end = toolkit::text_cursor::next_word_end(*text_, cursor.index);
  return replace(cursor.index, end, {});
}

// ---- Cursor on cluster boundaries -------------------------------------------------------------

namespace {

// A caret rounds up; a selection grows outwards to whole clusters and keeps its direction. The
// prefer-next-row flags stay as they were.
CCursorRange widened(std::string_view text, CCursorRange range) {
  CCursor &p = range.primary;
  CCursor &s = range.secondary;
  if (p.index == s.index) {
    p.index = s.index = graphemes::ceil(text, p.index);
    return range;
  }
  const auto [low, high] =
      graphemes::selection(text, std::min(p.index, s.index), std::max(p.index, s.index));
  // Puts the edges back in the original direction: for a cluster from 2 to 6, primary 5 and
  // secondary 3 become 6 and 2.
  if (p.index < s.index) {
    p.index = low;
    s.index = high;
  } else {
    p.index = high;
    s.index = low;
  }
  return range;
}

} // namespace

void normalize_cursor(toolkit::Context &ctx, toolkit::Id id, std::string_view text) {
  std::optional<toolkit::TextEditState> state = toolkit::TextEditState::load(ctx, id);
  if (!state) return;
  const toolkit::InputState &input = ctx.input();
  // An input method composing owns the cursor.
  if (std::ranges::any_of(input.events(), &toolkit::Event::is_ime)) return;
  if (!state->cursor_range) return;

  const CCursorRange before = *state->cursor_range;
  CCursorRange after = before;
  const bool left = input.key_pressed(toolkit::Key::arrow_left);
  const bool right = input.key_pressed(toolkit::Key::arrow_right);
  // The key's direction decides the rounding. In a cluster from 4 to 9, a left step from 9 stops
  // at 8 and must go on to 4; rounding up would return it to 9 and the caret could never pass.
  if (left || right) {
    const std::size_t p = before.primary.index;
    after.primary.index = left ? graphemes::floor(text, p) : graphemes::ceil(text, p);
    after.secondary.index =
        before.is_empty() ? after.primary.index : graphemes::ceil(text, before.secondary.index);
  } else {
    after = widened(text, before);
  }
  // Without this return each pass would request another repaint even when the cursor already stood
  // right.
  if (after == before) return;
  state->cursor_range = after;
  state->store(ctx, id);
  ctx.request_repaint();
}

// ---- Insertion from outside the edit ----------------------------------------------------------

void insert(toolkit::Context &ctx, toolkit::Id id, std::string &text, std::string_view inserted) {
  toolkit::TextEditState state =
      toolkit::TextEditState::load(ctx, id).value_or(toolkit::TextEditState{});
  // Never focused: the insert goes to the end of the text.
  const CCursorRange range =
      state.cursor_range
          ? widened(text, *state.cursor_range)
          : CCursorRange::one({graphemes::ceil(text, graphemes::char_count(text)), false});

  // The state before the change, with its selection, goes in first and the state after it second,
  // so undo can return to the exact earlier text.
  state.undo->add_undo({range, text});
  const auto [first, second] = range.sorted();
  const CCursor caret{graphemes::replace(text, first.index, second.index, inserted), false};
  state.undo->add_undo({CCursorRange::one(caret), text});

  state.cursor_range = CCursorRange::one(caret);
  state.h_pos.reset();
  state.store(ctx, id);
  // Typing goes on in the field after an emoji was picked.
  ctx.request_focus(id);
}

} // namespace ui::grapheme_edit
