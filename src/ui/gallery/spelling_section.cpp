// The spelling section: a composer-like editor checked by the spelling worker, with the top of its
// edit menu beside it as if opened from the keyboard (at the caret, or after the first misspelt
// word while the editor has none).
#include "ui/gallery/gallery.hpp"

#include "ui/grapheme_edit.hpp"
#include "ui/menu_rows.hpp"
#include "ui/spelling.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace ui::gallery {

using namespace toolkit;

namespace {

constexpr float kMenuWidth = 250;
const Id kEditor = Id::from_text("gallery-spelling-editor");

// A request not yet answered for the editor's current text.
bool waiting_for_answer(Context &ctx, std::string_view text) {
  // Without a session or with empty text there is nothing to wait for, so the section counts as
  // settled; an editor whose first request has not gone out yet still counts as waiting.
  const auto session = spelling::find_session(ctx, kEditor);
  if (!session || text.empty()) return false;
  // Both fields are read under one hold of the session's lock, so they describe the same moment.
  std::lock_guard guard(session->lock);
  return !session->value.requested || session->value.pending.has_value();
}

std::uint64_t menu_cursor(Context &ctx, std::string_view text) {
  if (const auto state = TextEditState::load(ctx, kEditor); state && state->cursor_range)
    return state->cursor_range->primary.index;
  // Without a caret the menu opens at the end of the first error; char_index turns the error's
  // offset into the character index that cursors use. With neither caret nor error it falls back
  // to index 0.
  if (const spelling::Editor *record = spelling::find_editor(ctx, kEditor);
      record && !record->errors.empty())
    return text_cursor::char_index(text, record->errors.front().range.end);
  return 0;
}

void replace(Context &ctx, std::string &text, const spelling::Replacement &replacement) {
  TextEditState state = TextEditState::load(ctx, kEditor).value_or(TextEditState{});
  // Selecting the misspelt range makes the insertion below replace it.
  state.cursor_range = CCursorRange::two({text_cursor::char_index(text, replacement.start)},
                                         {text_cursor::char_index(text, replacement.end)});
  // insert is given only the editor's id and the text, so the selection has to be in the stored
  // state before the call.
  state.store(ctx, kEditor);
  grapheme_edit::insert(ctx, kEditor, text, replacement.text);
}

} // namespace

void draw_spelling(Context &ctx, Rect area, GalleryState &state) {
  GalleryState::Spelling &s = state.spelling;
  const Rect inner = area.shrunk(14);
  const Rect left{inner.min, {inner.max.x - kMenuWidth - 16, inner.max.y}};
  Ui ui(ctx, LayerId::background(), Id::from_text("gallery-spelling"), left, area);
  system_windows::content_style(ui);

  // The check runs before the editor handles this pass's input, so its ranges belong to the text
  // as it was before any typing.
  std::vector<spelling::SpellError> errors = spelling::check(ctx, kEditor, s.text);
  grapheme_edit::GraphemeBuffer buffer(s.text);
  const TextEditOutput edit = TextEdit::multi_line(buffer)
                                  .id(kEditor)
                                  .desired_width(left.width() - 8)
                                  .desired_rows(5)
                                  .hint_text("Write a message")
                                  .show(ui);
  grapheme_edit::normalize_cursor(ctx, kEditor, s.text);
  // After an edit the ranges no longer fit the text and would mark the wrong letters.
  if (edit.response.changed) errors.clear();
  spelling::decorate(ui, edit, std::move(errors));

  system_windows::menu_area(ctx, Id::from_text("gallery-spelling-menu"), inner.max.x - kMenuWidth,
                            inner.min.y, kMenuWidth, [&](Ui &menu) {
                              spelling::menu(menu, kEditor, s.text, {}, menu_cursor(ctx, s.text),
                                             false, spelling::Language::english, s.replacement);
                              menu_rows::menu_action_ex(menu, icons::AppIcon::copy, "Copy", false,
                                                        false, false);
                            });
  // Applied after the menu closure has returned, so the text does not change while the menu is
  // reading it.
  if (s.replacement) replace(ctx, s.text, *s.replacement);
  // Only ever raises the flag: a busy state set elsewhere survives.
  state.busy = state.busy || waiting_for_answer(ctx, s.text);
}

} // namespace ui::gallery
