// The two popups of the composer's text field: the mention list that appears above the input
// while an "@" and part of a name stand before the caret, and the edit menu (clipboard commands,
// undo and redo, spelling suggestions, and for the article editor a Formatting submenu) that a
// secondary click opens.
//
// The pure halves (finding the query, matching members, building the inserted token, which menu
// rows are enabled, applying an action to the text and its caret) are apart from the drawing, so
// they are tested without a window. Interface thread only; the popups keep their flags in the
// toolkit's temporary data under ids made from the field's id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/models.hpp"
#include "ui/toolkit/ui.hpp"

namespace composer_menu {

// ---- mentions ----------------------------------------------------------------------------------

// An "@" and the text up to the caret, in character indices; `query` is lower-cased.
struct MentionQuery {
  std::size_t at = 0;
  std::size_t cursor = 0;
  std::string query;
  bool operator==(const MentionQuery &) const = default;
};

// The mention being typed before the caret: an "@" at the start or after white space, "(", "["
// or "{", followed only by letters, digits, "-" and "_"; never inside inline code or a code
// block.
std::optional<MentionQuery> find_mention_query(std::string_view text, std::size_t cursor);
// "{at}:{cursor}:{query}": the query that Escape dismissed stays dismissed while this holds.
std::string mention_key(const MentionQuery &query);

inline constexpr std::size_t max_mentions = 8;
inline constexpr float mention_row_height = 30.0f;
// The members whose lower-cased username, else display name, contains the query, in list
// order, at most eight; an empty query takes the first eight.
std::vector<const client_core::models::ChatMember *>
mention_matches(std::span<const client_core::models::ChatMember> members, std::string_view query);

// The text with "<@id>" in place of the "@" and the query (and a space after it unless one
// follows already), and the caret after that space.
struct Edited {
  std::string text;
  std::size_t cursor = 0; // character index
};
Edited insert_mention(std::string_view text, const MentionQuery &query, int64_t public_user_id);

// Runs the list for the field; true when a member went into the text this frame.
bool mention_picker(ui::toolkit::Ui &ui, const ui::toolkit::Response &field, std::string &text,
                    std::span<const client_core::models::ChatMember> members, bool english);

// ---- the edit menu -----------------------------------------------------------------------------

enum class EditAction : std::uint8_t { undo, redo, cut, copy, paste, remove, select_all };
inline constexpr std::size_t edit_action_count = 7;

struct EditRow {
  EditAction action;
  std::string_view english;
  std::string_view russian;
};
extern const std::array<EditRow, edit_action_count> EDIT_ROWS;

// A selection in character indices, start <= end, on cluster boundaries.
struct Selection {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start >= end; }
};
// The field's cursor range widened outwards to whole clusters (a caret rounds up).
Selection ordered_selection(std::string_view text, std::size_t a, std::size_t b);

// Whether each row of `EDIT_ROWS` is enabled.
std::array<bool, edit_action_count> edit_rows_enabled(std::string_view text, Selection selection,
                                                      bool can_undo, bool can_redo);

// What a clipboard command does to the text: the new text and selection, and what goes to the
// clipboard. Undo and redo are the field's history and are not handled here.
struct Applied {
  std::string text;
  Selection selection;
  std::optional<std::string> copied;
};
Applied apply_edit(std::string_view text, Selection selection, EditAction action,
                   std::string_view clipboard);

// A chosen spelling suggestion: the bytes [start, end) replaced, the caret after the new text.
// None when the range no longer fits the text (it changed since the menu was drawn) or does not
// lie on character boundaries.
std::optional<Edited> replace_bytes(std::string_view text, std::size_t start, std::size_t end,
                                    std::string_view with);

// The clipboard's text for Paste; the toolkit's shell unless a test gives its own (an empty one
// puts the shell's back).
using ClipboardReader = std::function<std::string()>;
void set_clipboard_reader(ClipboardReader reader);

// The rows of the Formatting submenu, in their order, with the command each reports: the values
// of the article editor's formatting commands.
struct FormatRow {
  std::uint8_t command;
  std::string_view english;
  std::string_view russian;
};
inline constexpr std::size_t format_row_count = 18;
extern const std::array<FormatRow, format_row_count> FORMAT_ROWS;

// A caller with an undo history of its own (the article editor): whether it can undo and redo.
struct ExternalHistory {
  bool can_undo = false;
  bool can_redo = false;
};
// What the menu hands back to such a caller for Undo and Redo (its formatting commands are the
// rows' own values).
inline constexpr std::uint8_t edit_menu_undo = 17;
inline constexpr std::uint8_t edit_menu_redo = 18;

// Opens on a secondary click (or Shift+F10) on the field and applies what the user chose. The
// composer passes no history: its field's own history decides and carries out Undo and Redo, and
// there is no Formatting submenu, so nothing is returned. With a history the menu offers the
// submenu and returns the chosen command, or `edit_menu_undo` / `edit_menu_redo`, for the caller
// to apply; the text is then left alone.
std::optional<std::uint8_t> edit_menu(ui::toolkit::Ui &ui, const ui::toolkit::Response &field,
                                      std::string &text, bool english,
                                      std::optional<ExternalHistory> history = std::nullopt);

inline constexpr float edit_menu_width = 280.0f;

} // namespace composer_menu
