// The source edits of the article editor's toolbar, menus and shortcuts, and font-size spans over
// a selection: pure text work on the draft's Markdown around the editor's selection. Each returns
// the selection the editor shows afterwards (primary at its end side, secondary at its start);
// recording the history and writing the selection back are the caller's.
//
// Positions are character (Unicode scalar value) indices. A selection past the end of the source
// is first clamped to it, so a stale selection never edits outside the text.
#pragma once

#include "ui/toolkit/text_buffer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace article_editor {

// The editor's numbered actions (stored and compared as these numbers).
enum class EditorAction : std::uint8_t {
  Bold = 0,
  Italic = 1,
  Heading2 = 2,
  Heading3 = 3,
  Quote = 4,
  List = 5,
  NumberedList = 6,
  CodeBlock = 7,
  Link = 8,
  Underline = 9,
  Strikethrough = 10,
  Spoiler = 11,
  InlineCode = 12,
  Divider = 13,
  Table = 14,
  Note = 15,
  Secret = 16,
  Undo = 17,
  Redo = 18,
  NormalText = 19,
  Heading1 = 20,
  Tip = 21,
  Warning = 22,
  Danger = 23,
  Collapse = 24,
  PullQuote = 25,
};
inline constexpr std::uint8_t kEditorActionCount = 26;

// The action's number back; none outside 0..25.
std::optional<EditorAction> editor_action_from_number(std::uint8_t number);
// The toolbar's and menus' label, English or Russian.
std::string_view editor_action_label(EditorAction action, bool english);

// Inline formats that visual mode keeps as pending marks when nothing is selected.
bool is_pending_mark_action(EditorAction action);

// The table the Table action inserts, in any interface language.
inline constexpr std::string_view kTableTemplate =
    "\n\n| Заголовок | Заголовок |\n| --- | --- |\n| Значение | Значение |\n\n";

// Performs the action's edit on `source` around `selection`; `selection` itself becomes the
// grapheme-snapped selection the edit worked on.
ui::toolkit::CCursorRange
format_selection(std::string &source, ui::toolkit::CCursorRange &selection, EditorAction action);

// Sets `size` on the selected text through font-size spans, one span per line, rebuilding the
// spans the selection overlaps around it; an empty selection changes nothing.
ui::toolkit::CCursorRange
size_selection(std::string &source, const ui::toolkit::CCursorRange &selection, std::uint8_t size);

} // namespace article_editor
