// The text edit: a single- or multi-line field over a `TextBuffer`.
//
// Each pass the edit lays out the buffer's text, turns the pointer and the pass's keyboard, text,
// clipboard and input-method events into calls of the buffer (never writing the text itself),
// feeds the undo history, scrolls so the caret stays in view and paints the frame, selection,
// text, pre-edit underline and caret. Its state (cursor range, undo history, composition, scroll
// offset) lives in the context's temporary data under the edit's id, so a program may read or
// write it between passes (`TextEditState::load` / `store`).
//
// While an input method composes, its pre-edit text stands in the buffer as a selection
// (underlined); a commit replaces it with the final text, and a composition that ends without
// one removes it. A password field lays out one dot per grapheme cluster, never copies or cuts,
// and never hands its text to anything but the buffer.
#pragma once

#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/text_buffer.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/toolkit/undo_history.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui::toolkit {

// What typing or pasting may put in a field: no control characters but tabs (and line breaks in
// a multi-line field, where "\r\n" and "\r" become "\n"); a single-line paste has its line breaks
// turned into spaces, and ill-formed bytes are dropped.
std::string clean_input(std::string_view text, bool multiline, bool pasted);

struct TextEditState {
  std::optional<CCursorRange> cursor_range;
  std::optional<float> h_pos; // the x a run of Up and Down moves keeps to
  // Shared: a copy of the state works on the same history.
  std::shared_ptr<UndoHistory> undo = std::make_shared<UndoHistory>();
  bool composing = false;
  std::optional<std::pair<std::size_t, std::size_t>> preedit; // the uncommitted text
  Vec2 scroll;                                                // the text's offset in the field
  bool drag_selects_words = false; // a drag that began with a double click

  static std::optional<TextEditState> load(Context &ctx, Id id);
  void store(Context &ctx, Id id) const;
};

struct TextEditOutput {
  Response response;                    // changed when the text changed
  std::shared_ptr<const Galley> galley; // the text as painted this pass
  Vec2 galley_pos;                      // where the galley's top-left stands on the screen
  Rect text_clip_rect;
  std::optional<CCursorRange> cursor_range;
  bool submitted = false; // Enter in a single-line field
};

class TextEdit {
public:
  static TextEdit single_line(TextBuffer &text) { return TextEdit(text, false); }
  static TextEdit multi_line(TextBuffer &text) { return TextEdit(text, true); }

  TextEdit &id(Id id) {
    id_ = id;
    return *this;
  }
  TextEdit &hint_text(std::string hint) {
    hint_ = std::move(hint);
    return *this;
  }
  // The hint's colour; the text's at half strength unless set.
  TextEdit &hint_color(Color32 color) {
    hint_color_ = color;
    return *this;
  }
  TextEdit &password(bool on) {
    password_ = on;
    return *this;
  }
  TextEdit &char_limit(std::size_t limit) {
    char_limit_ = limit;
    return *this;
  }
  TextEdit &desired_width(float width) {
    desired_width_ = width;
    return *this;
  }
  TextEdit &desired_rows(int rows) {
    desired_rows_ = rows;
    return *this;
  }
  TextEdit &font(FontId font) {
    font_ = std::move(font);
    return *this;
  }
  TextEdit &text_color(Color32 color) {
    text_color_ = color;
    return *this;
  }
  // Tab and Shift+Tab indent the text instead of moving the focus (multi-line only).
  TextEdit &lock_focus(bool on) {
    lock_focus_ = on;
    return *this;
  }
  TextEdit &frame(bool on) {
    frame_ = on;
    return *this;
  }
  // Space between the field's edge and its text; kMargin unless set.
  TextEdit &margin(Margin margin) {
    margin_ = margin;
    return *this;
  }
  // The field is at least this high; a single line stands centred in it.
  TextEdit &min_height(float height) {
    min_height_ = height;
    return *this;
  }

  // Lays the field's current text out instead of the plain font (an editor that styles its
  // source); called with the text and the wrap width whenever the field needs its layout.
  using Layouter = std::function<LayoutJob(std::string_view text, float wrap_width)>;
  TextEdit &layouter(Layouter layouter) {
    layouter_ = std::move(layouter);
    return *this;
  }

  TextEditOutput show(Ui &ui);

  static constexpr Margin kMargin = Margin::symmetric(4, 2);
  static constexpr float kDefaultWidth = 280.0f;

private:
  TextEdit(TextBuffer &text, bool multiline) : text_(&text), multiline_(multiline) {}

  TextBuffer *text_;
  bool multiline_;
  std::optional<Id> id_;
  std::string hint_;
  std::optional<Color32> hint_color_;
  bool password_ = false;
  std::size_t char_limit_ = kNoCharLimit;
  std::optional<float> desired_width_;
  int desired_rows_ = 4;
  std::optional<FontId> font_;
  std::optional<Color32> text_color_;
  bool lock_focus_ = false;
  bool frame_ = true;
  Margin margin_ = kMargin;
  float min_height_ = 0.0f;
  Layouter layouter_;
};

} // namespace ui::toolkit
