/*
 * Runs a text field for one pass of the UI: it lays the text out, turns pointer and input events
 * into buffer edits and caret moves, scrolls and paints. What must last between passes (cursor
 * range, composition range, undo history, scroll) stays in the context under the field's id, while
 * an Editor built for the pass holds the current galley. An edit goes through the TextBuffer, its
 * returned cursor is stored, and the text is laid out again, because the next event measures
 * against that galley. Stored cursors are clamped first; undo is fed both before and after the
 * events.
 */
#include "ui/toolkit/text_edit.hpp"

#include "common/utf8.hpp"
#include "ui/toolkit/utf8_walk.hpp"

#include <algorithm>
#include <cmath>

namespace ui::toolkit {

// ---- State --------------------------------------------------------------------------------

std::optional<TextEditState> TextEditState::load(Context &ctx, Id id) {
  // Returns a copy, so a new cursor range set on it reaches the field once store() puts it back
  // under the same id. nullopt means the context has no state for that id.
  if (const TextEditState *s = ctx.get_temp<TextEditState>(id)) return *s;
  return std::nullopt;
}

void TextEditState::store(Context &ctx, Id id) const { ctx.insert_temp(id, *this); }

namespace {

constexpr char32_t kMaskDot = 0x2022;
constexpr char32_t kZeroWidthNonJoiner = 0x200C;

// One dot per cluster. The rest of a cluster's characters become zero-width non-joiners, which
// extend the dot's cluster: the masked text has the same characters and cluster boundaries as
// the real one, so cursors mean the same in both.
std::string mask(std::string_view text) {
  // The loop reads starts in pairs, so n clusters need n + 1 entries, the last being the end of
  // the text. With k + 1 on the left, an empty list ends the loop at once instead of wrapping
  // below zero.
  std::vector<std::uint32_t> starts;
  grapheme_starts(text, starts);
  std::string out;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    const std::string_view cluster = text.substr(starts[k], starts[k + 1] - starts[k]);
    bool first = true;
    // Steps by scalar, not by byte: "e" followed by a combining accent is three bytes but two
    // characters, and becomes a dot and one non-joiner.
    for (std::size_t pos = 0; pos < cluster.size(); first = false) {
      next_scalar(cluster, pos);
      common::utf8::append_code_point(out, first ? kMaskDot : kZeroWidthNonJoiner);
    }
  }
  return out;
}

// Tab, CR and LF count as control characters here too, so clean_input must deal with them before
// it asks.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The characters of a row a cursor may stand at the end of: a wrapped row ends before the space
// it broke at.
std::size_t row_end(const Galley &galley, std::size_t r) {
  // For "hello world" wrapped after the space, row 0 starts at 0 with 6 glyphs. Index 6 is also
  // where row 1 starts, so the End key gets 5 and the caret stays on row 0. r must be a valid row.
  const Row &row = galley.rows[r];
  const std::size_t end = row.char_start + row.glyphs.size();
  const bool wrapped = !row.ends_with_newline && r + 1 < galley.rows.size();
  if (wrapped && !row.glyphs.empty() && row.glyphs.back().chr == ' ') return end - 1;
  return end;
}

// Applies a pass's events to the buffer and the stored state. It keeps references to both and to
// the context, so it must not outlive them, and cursor_range must be set before run_events() is
// called.
class Editor {
public:
  using Layout = FunctionRef<std::shared_ptr<const Galley>()>;
  // In the initializers layout names the parameter, which hides the member, so the first galley
  // exists as soon as the editor does and show() can clamp cursors against it.
  Editor(TextBuffer &text, TextEditState &state, Context &ctx, Layout layout, bool multiline,
         bool password, std::size_t char_limit, bool lock_focus)
      : layout(layout), galley(layout()), text_(text), state_(state), ctx_(ctx),
        multiline_(multiline), password_(password), char_limit_(char_limit),
        lock_focus_(lock_focus) {}

  Layout layout;
  // The layout of the text as it stood after the last edit. Handlers take positions, rows and the
  // end index from it, so it must be replaced whenever the text changes.
  std::shared_ptr<const Galley> galley;
  // Filled in by show() after construction and before the events run; Page Up and Page Down take
  // their distance from its height.
  Rect inner;
  bool text_changed = false;
  bool moved = false;
  bool submitted = false;
  bool lost_focus = false;

  // Dereferences without a check: show() gives a focused field a range before it runs the events.
  CCursorRange &range() { return *state_.cursor_range; }

  void run_events() {
    const auto &events = ctx_.input().events();
    for (const Event &e : events) {
      switch (e.kind) {
      case EventKind::key:
        // During a composition the keys belong to the input method. An Enter that accepts a
        // candidate would otherwise also submit the field or break the line.
        if (e.key.pressed && !state_.composing) on_key(e.key);
        break;
      case EventKind::text:
        if (!state_.composing) insert(clean_input(e.text, multiline_, false));
        break;
      case EventKind::paste:
        insert(clean_input(e.text, multiline_, true));
        break;
      case EventKind::copy:
      case EventKind::cut:
        copy(e.kind == EventKind::cut);
        break;
      case EventKind::ime_start:
        state_.composing = true;
        state_.preedit.reset();
        break;
      case EventKind::ime_preedit:
        // Set here as well as at ime_start, so a preedit that comes without a start still holds
        // back keys and typed text.
        state_.composing = true;
        set_preedit(e.text);
        break;
      case EventKind::ime_commit:
        // The preedit already sits in the buffer, so it has to go before the final text comes in,
        // or both would remain. With a preedit at 3..5 and a one-character commit, the caret
        // returns to 3 and ends at 4.
        remove_preedit();
        insert(clean_input(e.text, multiline_, false));
        state_.composing = false;
        break;
      case EventKind::ime_end:
        // Ending without a commit drops the uncommitted text. After a commit the range is already
        // reset and this does nothing.
        remove_preedit();
        state_.composing = false;
        break;
      }
      // Once Enter or Escape has given up the focus, the remaining events of the pass must not
      // edit this field.
      if (lost_focus) break;
    }
  }

private:
  void relayout() {
    galley = layout();
    text_changed = true;
  }

  // Holds for a password as well, since the mask has as many characters as the real text.
  std::size_t end_index() const { return galley->char_count(); }

  void insert(const std::string &typed) {
    // The empty check comes before the deletion: input that clean_input reduced to nothing must
    // not wipe the selection.
    if (typed.empty() || !text_.is_mutable()) return;
    // Deleting the selection first frees its characters for the limit: a full field of 10 with 3
    // selected still takes up to 3 new ones.
    CCursor c = range().is_empty() ? range().primary : text_.delete_selected(range());
    text_.insert_text_at(c, typed, char_limit_);
    range() = CCursorRange::one(c);
    relayout();
  }

  void copy(bool cut) {
    // A password is never handed to the clipboard, so cutting it would only lose it.
    if (password_ || range().is_empty()) return;
    const auto [first, second] = range().sorted();
    ctx_.copy_text(text_.char_range(first.index, second.index));
    // On a read-only buffer a cut still copies, but leaves text and selection alone.
    if (cut && text_.is_mutable()) {
      range() = CCursorRange::one(text_.delete_selected(range()));
      relayout();
    }
  }

  // Replaces the whole uncommitted text with the new one. The first preedit takes the place of the
  // selection, later ones that of the range noted last time: "ka" typed at 3 notes 3..5, then
  // "kan" deletes 3..5 and notes 3..6. Line breaks are dropped, even in a multi-line field.
  void set_preedit(const std::string &raw) {
    if (!text_.is_mutable()) return;
    const std::string preedit = clean_input(raw, false, false);
    CCursor c;
    if (state_.preedit)
      c = text_.delete_selected_ccursor_range({state_.preedit->first}, {state_.preedit->second});
    else
      c = range().is_empty() ? range().primary : text_.delete_selected(range());
    // Kept before the insert moves c. The noted end is where c lands, not start plus the preedit's
    // length, because the character limit may cut the text short.
    const CCursor start = c;
    if (!preedit.empty()) text_.insert_text_at(c, preedit, char_limit_);
    state_.preedit = std::pair{start.index, c.index};
    range() = CCursorRange::one(c);
    relayout();
  }

  void remove_preedit() {
    if (!state_.preedit) return;
    // Copied out by value, since the reset on the next line destroys the stored pair.
    const auto [begin, end] = *state_.preedit;
    state_.preedit.reset();
    range() = CCursorRange::one(text_.delete_selected_ccursor_range({begin}, {end}));
    relayout();
  }

  // An empty point means there is no step to take. Text and range are restored together, so the
  // indices fit the text they were recorded with.
  void apply_undo(const std::optional<UndoPoint> &point) {
    if (!point) return;
    text_.replace_with(point->text);
    range() = point->range;
    relayout();
  }

  // The buffer has already changed by the time this runs, as the deletion is evaluated as its
  // argument; what is left is to store the cursor and lay the text out.
  void delete_with(CCursor c) {
    range() = CCursorRange::one(c);
    relayout();
  }

  // With select, the primary end alone moves and the secondary stays as the anchor: Shift+Right
  // from 4 gives primary 5, secondary 4. Moves other than vertical ones forget the remembered x.
  void move_to(std::size_t index, bool select, bool keep_h_pos = false) {
    const CCursor target{index, false};
    if (select)
      range().primary = target;
    else
      range() = CCursorRange::one(target);
    if (!keep_h_pos) state_.h_pos.reset();
    moved = true;
  }

  std::size_t vertical_target(std::size_t from, float dy, bool down) {
    const Rect at = galley->point_from_cursor(from);
    // The x of the first vertical move is kept, so going down from x = 80 through a short row
    // comes back to x = 80 on the next long one.
    const float x = state_.h_pos.value_or(at.min.x);
    state_.h_pos = x;
    // Aims dy beyond the caret's rectangle. For a caret spanning 20 to 40 with dy = 1, down looks
    // at y = 41 and up at y = 19, in the neighbouring rows. Above the top the result is index 0,
    // past the bottom the end of the text.
    const float y = down ? at.max.y + dy : at.min.y - dy;
    if (y < 0.0f) return 0;
    if (y >= galley->rect.max.y) return end_index();
    return galley->cursor_from_point({x, y});
  }

  void on_key(const KeyEvent &k) {
    const Modifiers m = k.modifiers;
    // AltGr can arrive as Ctrl+Alt, so that pair must not trigger shortcuts while a character is
    // being typed.
    const bool ctrl = m.ctrl && !m.alt;
    const bool mutable_text = text_.is_mutable();
    const auto [first, second] = range().sorted();
    const std::size_t p = range().primary.index;
    switch (k.key) {
    case Key::a:
      if (ctrl && !m.shift) {
        // two() takes the secondary end first: the anchor goes to the start and the caret to the
        // end.
        range() = CCursorRange::two({0}, {end_index()});
        moved = true;
      }
      break;
    case Key::z:
      if (ctrl && mutable_text)
        apply_undo(m.shift ? state_.undo->redo({range(), text_.as_str()})
                           : state_.undo->undo({range(), text_.as_str()}));
      break;
    case Key::y:
      if (ctrl && !m.shift && mutable_text)
        apply_undo(state_.undo->redo({range(), text_.as_str()}));
      break;
    case Key::backspace:
      if (!mutable_text || m.alt) break;
      // A selection takes precedence over the modifiers: Ctrl+Backspace with text selected removes
      // the selection, not the word before it.
      if (!range().is_empty())
        delete_with(text_.delete_selected(range()));
      else if (m.ctrl && m.shift)
        delete_with(text_.delete_paragraph_before_cursor(*galley, range()));
      else if (m.ctrl)
        delete_with(text_.delete_previous_word(range().primary));
      else
        delete_with(text_.delete_previous_char(range().primary));
      break;
    case Key::delete_key:
      // Shift+Delete is cut, which the shell reports on its own.
      if (!mutable_text || m.alt || (m.shift && !m.ctrl)) break;
      if (!range().is_empty())
        delete_with(text_.delete_selected(range()));
      else if (m.ctrl && m.shift)
        delete_with(text_.delete_paragraph_after_cursor(*galley, range()));
      else if (m.ctrl)
        delete_with(text_.delete_next_word(range().primary));
      else
        delete_with(text_.delete_next_char(range().primary));
      break;
    case Key::enter:
      if (multiline_) {
        if (!m.ctrl && !m.alt) insert("\n");
      } else {
        submitted = true;
        lost_focus = true;
      }
      break;
    case Key::tab:
      // Tab edits the text only in a writable multi-line field that asked to keep the focus;
      // otherwise nothing happens to it here.
      if (!multiline_ || !lock_focus_ || !mutable_text || m.ctrl || m.alt) break;
      if (m.shift) {
        // A copy, because the buffer moves the cursor it is given. delete_with then stores it as a
        // plain caret, so a selection is dropped.
        CCursor c = range().primary;
        text_.decrease_indentation(c);
        delete_with(c);
      } else {
        insert("\t");
      }
      break;
    case Key::escape:
      lost_focus = true;
      break;
    case Key::arrow_left:
      // A plain arrow collapses a selection to the end on its side instead of stepping: with 3..7
      // selected, Left goes to 3 and Right to 7. Shift or Ctrl moves from the caret.
      if (!m.shift && !range().is_empty() && !m.ctrl)
        move_to(first.index, false);
      else
        move_to(ctrl ? text_cursor::previous_word_start(galley->job->text, p)
                     : galley->prev_cursor(p),
                m.shift);
      break;
    case Key::arrow_right:
      if (!m.shift && !range().is_empty() && !m.ctrl)
        move_to(second.index, false);
      else
        move_to(ctrl ? text_cursor::next_word_end(galley->job->text, p) : galley->next_cursor(p),
                m.shift);
      break;
    case Key::arrow_up:
    case Key::arrow_down:
      if (multiline_) move_to(vertical_target(p, 1.0f, k.key == Key::arrow_down), m.shift, true);
      break;
    case Key::page_up:
    case Key::page_down:
      if (multiline_)
        move_to(vertical_target(p, std::max(inner.height(), 1.0f), k.key == Key::page_down),
                m.shift, true);
      break;
    case Key::home:
      // Home and End work on the laid-out row, not the line between breaks; with Ctrl they go to
      // the ends of the text.
      move_to(m.ctrl                 ? 0
              : galley->rows.empty() ? 0
                                     : galley->rows[text_cursor::row_of(*galley, p)].char_start,
              m.shift);
      break;
    case Key::end:
      move_to(m.ctrl || galley->rows.empty() ? end_index()
                                             : row_end(*galley, text_cursor::row_of(*galley, p)),
              m.shift);
      break;
    default:
      break;
    }
  }

  TextBuffer &text_;
  TextEditState &state_;
  Context &ctx_;
  bool multiline_;
  bool password_;
  std::size_t char_limit_;
  bool lock_focus_;
};

// Rectangles of the selected part of each row, in galley coordinates.
template <class Paint>
void for_each_selected_row(const Galley &galley, std::size_t begin, std::size_t end,
                           Paint &&paint) {
  for (const Row &row : galley.rows) {
    const std::size_t row_begin = row.char_start;
    const std::size_t row_stop = row.char_start + row.char_count();
    // Both ranges are half-open, so a row that merely touches the selection at one end is skipped.
    if (row_stop <= begin || row_begin >= end) continue;
    const float x0 = begin <= row_begin ? 0.0f : galley.point_from_cursor(begin).min.x;
    // At a wrap the index after a row's last glyph is also the start of the next row, so the right
    // edge comes from the row itself once the selection reaches that far.
    float x1 =
        end >= row_begin + row.glyphs.size() ? row.end_x() : galley.point_from_cursor(end).min.x;
    // A selected line break shows as a little room after the row.
    if (row.ends_with_newline && end > row_begin + row.glyphs.size()) x1 += 4.0f;
    paint(Rect{{x0, row.rect.min.y}, {x1, row.rect.max.y}}, row);
  }
}

} // namespace

// What typing or pasting may put in a field: no control characters but tabs (and line breaks in
// a multi-line field, where "\r\n" and "\r" become "\n"); a single-line paste has its line breaks
// turned into spaces.
std::string clean_input(std::string_view text, bool multiline, bool pasted) {
  std::string out;
  // Enough for the result: each step writes no more bytes than it read.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_scalar(text, pos);
    if (c == '\r' || c == '\n') {
      // "\r\n" is one break: "a\r\nb" gives "a\nb" in a multi-line field, "a b" when pasted into a
      // single line and "ab" when typed there.
      if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
      if (multiline)
        out.push_back('\n');
      else if (pasted)
        out.push_back(' ');
      continue;
    }
    // Must come before the control test, which would drop the tab.
    if (c == '\t') {
      out.push_back('\t');
      continue;
    }
    // An ill-formed byte decodes as U+FFFD one byte long; it is dropped, a real U+FFFD kept.
    if (is_control(c) || (c == 0xFFFD && pos - at == 1)) continue;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

// ---- The widget ---------------------------------------------------------------------------

TextEditOutput TextEdit::show(Ui &ui) {
  Context &ctx = ui.ctx();
  const Style &style = ui.style();
  const Visuals &visuals = style.visuals;
  const FontId font = font_.value_or(style.font(TextStyle::body));
  const Color32 color = text_color_.value_or(
      visuals.override_text_color.value_or(visuals.widgets.inactive.fg_stroke.color));
  const float row_height = ctx.fonts().font(font).metrics().row_height;

  float width = desired_width_.value_or(multiline_ ? ui.available_size().x : kDefaultWidth);
  // A width the caller asked for is not cut to the space available. Without one, the field is
  // limited to that space, and an unbounded space falls back to the default width.
  if (std::isfinite(ui.available_size().x) && !desired_width_)
    width = std::min(width, ui.available_size().x);
  if (!std::isfinite(width)) width = kDefaultWidth;
  const int rows = multiline_ ? std::max(desired_rows_, 1) : 1;
  const Margin margin = margin_;
  const float content_height = static_cast<float>(rows) * row_height;
  const Rect outer =
      ui.allocate_space({width, std::max(content_height + margin.sum().y,
                                         std::isfinite(min_height_) ? min_height_ : 0.0f)});
  // The state is looked up by this id, so it must stay the same from pass to pass for the caret,
  // scroll and undo history to last.
  const Id id = id_.value_or(ui.next_auto_id());
  Response response = ui.interact(outer, id, Sense{false, true, true});
  if (response.hovered && response.enabled) ui.ctx().set_cursor_icon(CursorIcon::text);
  Rect inner{outer.min + margin.left_top(), outer.max - margin.right_bottom()};
  // Centres the one row in a taller field: a 20 high row in an inner area from 0 to 30 is placed
  // at 5 to 25.
  if (!multiline_ && inner.height() > content_height) {
    const float top = inner.center().y - content_height * 0.5f;
    inner.min.y = top;
    inner.max.y = top + content_height;
  }
  // A single-line field does not wrap; its long text is reached through the horizontal scroll
  // instead.
  const float wrap = multiline_ ? std::max(inner.width(), 1.0f) : INFINITY;

  // Edited in place: the context keeps its values where they are while others come and go.
  TextEditState &state = ctx.get_temp_or_default<TextEditState>(id);
  const bool password = password_;
  // Reads the buffer afresh on each call, so the editor gets the edited text when it lays out
  // again. The password branch comes first: a custom layouter is not used for a masked field.
  auto lay_out = [&]() -> std::shared_ptr<const Galley> {
    const std::string_view text = text_->as_str();
    if (password) return ctx.fonts().layout(mask(text), font, color, wrap);
    if (layouter_) return ctx.fonts().layout_job(layouter_(text, wrap));
    return ctx.fonts().layout_text(text, font, color, wrap);
  };

  Editor editor(*text_, state, ctx, lay_out, multiline_, password, char_limit_, lock_focus_);
  editor.inner = inner;
  // Keep the range inside the text (the program may have changed the text between passes).
  if (state.cursor_range) {
    const std::size_t n = editor.galley->char_count();
    state.cursor_range->primary.index = std::min(state.cursor_range->primary.index, n);
    state.cursor_range->secondary.index = std::min(state.cursor_range->secondary.index, n);
  }
  // Taken after the clamp, so pulling a stale cursor back into shorter text does not count as a
  // caret move below.
  const std::optional<CCursorRange> range_before = state.cursor_range;
  // Fed before the events too: passes come only with input, so a state that stood still since
  // the last one becomes its own undo point before the next edit. A password keeps no history:
  // its earlier values would stay in memory after the field is wiped.
  const auto feed_undo = [&] {
    // Text still being composed stays out of the history, so undo cannot bring back a
    // half-finished composition.
    if (!password && state.cursor_range && !state.composing && text_->is_mutable())
      state.undo->feed_state(ctx.input().time, {*state.cursor_range, text_->as_str()});
  };

  // Pointer: a press places the caret (Shift extends), dragging selects, a double click selects
  // the word.
  const InputState &input = ctx.input();
  // Uses the scroll left by the last pass, since that is where the text stood when the user
  // pointed at it. It is computed again after scrolling.
  Vec2 galley_pos = inner.min - state.scroll;
  if (input.pointer && (response.hovered || response.is_pointer_button_down_on)) {
    const std::size_t at = editor.galley->cursor_from_point(*input.pointer - galley_pos);
    // Tested before the plain press, which would put a bare caret where the word should be
    // selected.
    if (response.hovered && input.button_double_clicked(PointerButton::primary)) {
      const auto [b, e] = text_cursor::word_at(editor.galley->job->text, at);
      state.cursor_range = CCursorRange::two({b}, {e});
    } else if (response.is_pointer_button_down_on && input.button_pressed(PointerButton::primary)) {
      if (input.modifiers.shift && state.cursor_range)
        state.cursor_range->primary = {at};
      else
        state.cursor_range = CCursorRange::one({at});
      state.h_pos.reset();
    } else if (response.is_pointer_button_down_on && input.pointer_delta != Vec2{} &&
               state.cursor_range) {
      // Requires real movement: a pointer held still after a double click would otherwise pull the
      // caret back from the word's end.
      state.cursor_range->primary = {at};
    }
  }

  // Read before the events run, so the pass in which Enter or Escape gives up the focus is still
  // painted as focused.
  const bool focused = ctx.has_focus(id);
  if (focused) {
    // A field focused without a click has no range yet; the caret starts at the end of the text.
    if (!state.cursor_range) state.cursor_range = CCursorRange::one({editor.galley->char_count()});
    if (lock_focus_ && multiline_) ctx.lock_focus(id);
    feed_undo();
    editor.run_events();
    if (editor.lost_focus) ctx.surrender_focus(id);
  } else if (state.composing || state.preedit) {
    // The focus left in the middle of a composition: its uncommitted text goes.
    if (state.preedit && text_->is_mutable()) {
      state.cursor_range = CCursorRange::one(
          text_->delete_selected_ccursor_range({state.preedit->first}, {state.preedit->second}));
      // No events run on this branch, so the galley has to be replaced by hand for the scrolling
      // and painting below.
      editor.galley = lay_out();
      editor.text_changed = true;
    }
    // If this stayed set, the field would ignore keys and typed text when the focus came back.
    state.composing = false;
    state.preedit.reset();
  }
  if (editor.text_changed) response.mark_changed();
  std::shared_ptr<const Galley> galley = editor.galley;

  feed_undo();

  // Scrolling: the wheel in a multi-line field, and the caret kept in view when it moved.
  const Vec2 room{inner.width(), inner.height()};
  // The extra 2 leaves room for the caret after the last glyph, and matches the 2 used when
  // following it: a caret at x = 300 in a room of 100 needs a scroll of 202.
  const Vec2 max_scroll{std::max(galley->rect.width() + 2.0f - room.x, 0.0f),
                        std::max(galley->rect.height() - room.y, 0.0f)};
  if (multiline_ && response.hovered && input.scroll_delta.y != 0.0f && max_scroll.y > 0.0f) {
    state.scroll.y -= input.scroll_delta.y;
    // Used up here, so that whatever reads the wheel later in the pass does not scroll as well.
    ctx.input_mut().scroll_delta.y = 0.0f;
  }
  // Following an unmoved caret would undo a wheel scroll on the next pass.
  const bool caret_moved = state.cursor_range != range_before || editor.text_changed;
  if (focused && state.cursor_range && caret_moved) {
    const Rect c = galley->point_from_cursor(state.cursor_range->primary.index);
    if (c.min.x - state.scroll.x < 0.0f) state.scroll.x = c.min.x;
    if (c.max.x + 2.0f - state.scroll.x > room.x) state.scroll.x = c.max.x + 2.0f - room.x;
    if (c.min.y - state.scroll.y < 0.0f) state.scroll.y = c.min.y;
    if (c.max.y - state.scroll.y > room.y) state.scroll.y = c.max.y - room.y;
  }
  // Comes after the wheel and the caret, and also pulls the view back when the text has become
  // shorter. The limits are at least 0, as clamp needs its bounds in order.
  state.scroll.x = std::clamp(state.scroll.x, 0.0f, max_scroll.x);
  state.scroll.y = std::clamp(state.scroll.y, 0.0f, max_scroll.y);
  galley_pos = inner.min - state.scroll;

  // Painting.
  Painter &painter = ui.painter();
  if (frame_) {
    const WidgetVisuals &look =
        response.hovered ? visuals.widgets.hovered : visuals.widgets.inactive;
    painter.rect_filled(outer, look.corner_radius, visuals.extreme_bg_color);
    const Stroke stroke = focused            ? Stroke{1.0f, visuals.hyperlink_color}
                          : response.hovered ? visuals.widgets.hovered.bg_stroke
                                             : visuals.widgets.noninteractive.bg_stroke;
    painter.rect_stroke(outer, look.corner_radius, stroke);
  }
  // One unit of slack keeps a caret at the very edge from being cut off, while the surrounding
  // clip still applies.
  const Rect clip = inner.expanded(1.0f).intersected(ui.clip_rect());
  Painter text_painter = painter.with_clip_rect(clip);
  // Painted before the text, so the glyphs lie on top of the fill.
  if (state.cursor_range && !state.cursor_range->is_empty()) {
    const auto [first, second] = state.cursor_range->sorted();
    const Color32 fill = focused ? visuals.selection_bg : visuals.selection_bg.gamma_multiply(0.6f);
    for_each_selected_row(*galley, first.index, second.index, [&](Rect r, const Row &) {
      text_painter.rect_filled(r.translated(galley_pos), CornerRadius{}, fill);
    });
  }
  if (text_->as_str().empty() && !hint_.empty()) {
    const Color32 hint_color = hint_color_.value_or(color.gamma_multiply(0.5f));
    auto hint = ctx.fonts().layout(hint_, font, hint_color, wrap);
    // Placed at the inner corner without the scroll, as there is no text to scroll.
    text_painter.galley(inner.min, std::move(hint), hint_color);
  }
  text_painter.galley(galley_pos, galley, color);
  if (state.preedit && state.preedit->first < state.preedit->second) {
    for_each_selected_row(*galley, state.preedit->first, state.preedit->second,
                          [&](Rect r, const Row &row) {
                            const float y = row.baseline + 2.0f;
                            text_painter.hline(galley_pos.x + r.min.x, galley_pos.x + r.max.x,
                                               galley_pos.y + y, Stroke{1.0f, color});
                          });
  }
  if (focused && state.cursor_range && text_->is_mutable()) {
    const Rect c =
        galley->point_from_cursor(state.cursor_range->primary.index).translated(galley_pos);
    text_painter.vline(c.min.x, c.min.y, c.max.y, Stroke{1.5f, color});
    ctx.set_text_input_rect(Rect{c.min, {c.min.x + 1.0f, c.max.y}});
  }

  response.widget_info([&] {
    WidgetInfo info;
    info.type = WidgetType::text_edit;
    info.label = hint_;
    // A password's value is left out of the widget's description, so it does not leave the field
    // this way.
    if (!password) info.current_text_value = std::string(text_->as_str());
    return info;
  });

  TextEditOutput out;
  out.response = response;
  // The last use of the local galley. It is handed out together with the scrolled position it was
  // painted at, so a caller can map between the two.
  out.galley = std::move(galley);
  out.galley_pos = galley_pos;
  out.text_clip_rect = clip;
  out.cursor_range = state.cursor_range;
  out.submitted = editor.submitted;
  return out;
}

} // namespace ui::toolkit
