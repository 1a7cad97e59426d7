// The article editor's drop-down menus, block forms, emoji and file buttons and link editor row.
// Each hands its result to the window: an action or a text for the frame's one
// `Draft::apply_action`, a block from `Draft::block_form_insertion`, or a direct change of the
// draft (the code language, the link). What they write is worked out by the pure functions here,
// so it can be checked on a draft without a frame. Interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screens/article_ui.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/function_ref.hpp"

namespace ui::toolkit {
class Ui;
struct Response;
} // namespace ui::toolkit

namespace app {
class MessengerApp;
}

namespace article_ui {

// ---- what the menus and forms write --------------------------------------------------------

struct MenuItem {
  std::string_view english;
  std::string_view russian;
  EditorAction action;
};

// "Normal text", "Heading 1", "Heading 2", "Heading 3".
std::span<const MenuItem> paragraph_items();
// "Note", "Tip", "Warning", "Danger".
std::span<const MenuItem> callout_items();
// The 40 code language keys, the empty key (plain text) first.
std::span<const std::string_view> code_language_keys();
// A key's label: "Plain text" / "Обычный текст" for the empty key, else the key itself.
std::string code_language_label(std::string_view key, bool english);
// The label of a menu's button: the label, a space and "▾".
std::string menu_button_label(std::string_view label);
// What choosing a member inserts: "<@" the public user id ">".
std::string mention_insertion(const client_core::models::ChatMember &member);

// Whether the link editor's Apply is offered for this text: `safe_url` of it trimmed.
bool link_applicable(std::string_view url);
// The link's target: the trimmed URL with the characters that would end or split a Markdown link
// destination percent-encoded (white space and other control characters, "<", ">", "(", ")" and
// "\"), so "https://a/x y" stays one link.
std::string link_target(std::string_view url);
// Apply of the link editor: "[text](target)" over `link_range` (clamped to the source; the
// trimmed URL is the text when the range is empty), both states recorded in the history and
// `link_range` cleared. The caret after the link, or none (nothing changed) when there is no
// range or the URL is refused.
std::optional<Selection> apply_link(Draft &draft, std::string_view url);

// ---- the widgets ------------------------------------------------------------------------------

// A button with a one-space label at least 36 x 28, the icon painted 18 x 18 at its centre in the
// text colour of its state, the tooltip on hover.
ui::toolkit::Response editor_icon_button(ui::toolkit::Ui &ui, ui::icons::AppIcon icon,
                                         std::string_view tooltip);

// One item of an action menu: its icon, label and whether it shows as selected.
struct ActionMenuItem {
  ui::icons::AppIcon icon;
  std::string label;
  bool selected = false;
  std::string key; // names the row for the program's tests in either language; the label if empty
};
// A button "label ▾" that opens and closes a popup 300 wide under it with the items as menu
// rows; the chosen item's place (the popup then closes). `scroll_height` puts the rows in a
// vertical scroll area at most that tall; `empty_text` shows when there are no items.
std::optional<std::size_t> editor_action_menu(ui::toolkit::Ui &ui, std::string_view label,
                                              std::string_view id,
                                              std::span<const ActionMenuItem> items,
                                              std::optional<float> scroll_height = std::nullopt,
                                              std::string_view empty_text = {});

// A button with the label that opens and closes a popup 340 wide under it holding the form; the
// form returns true when its Insert was pressed, which closes the popup. The button's response.
ui::toolkit::Response editor_form_menu(ui::toolkit::Ui &ui, std::string_view label,
                                       std::string_view id,
                                       ui::toolkit::FunctionRef<bool(ui::toolkit::Ui &)> form);

// The window's menus and forms rows hand back what they chose this frame; a later control of the
// frame replaces an earlier one's choice.
struct EditorChoice {
  std::optional<EditorAction> action;
  std::optional<std::string> insert;
  void choose(EditorAction a) {
    action = a;
    insert.reset();
  }
  void put(std::string text) {
    insert = std::move(text);
    action.reset();
  }
};

// What the insert row needs of the window besides the draft.
struct InsertRowContext {
  ui::toolkit::Id editor;
  std::int64_t chat_id = 0;
  bool english = true;
  // The emoji picker's popup from the button's response; the chosen emoji.
  std::function<std::optional<std::string>(ui::toolkit::Ui &, const ui::toolkit::Response &)> emoji;
  // Opens the file dialog for several files; its answer is attached when it comes.
  std::function<void()> pick_files;
};

// The "Paragraph" menu of the toolbar row.
void paragraph_menu(ui::toolkit::Ui &ui, bool english, EditorChoice &choice);
// The row of the "Collapsible block" and "Pull quote" forms and the code language menu.
void forms_row(ui::toolkit::Ui &ui, Draft &draft, ui::toolkit::Id editor, bool english,
               EditorChoice &choice);
// The row of the mention menu, the emoji button, the file button and the callout menu.
void insert_row(ui::toolkit::Ui &ui, Draft &draft, const InsertRowContext &context,
                EditorChoice &choice);
// The link editor row, while `link_range` is set; Apply and Cancel act on the draft at once.
void link_row(ui::toolkit::Ui &ui, Draft &draft, ui::toolkit::Id editor, bool english);

// ---- the file button's dialog -----------------------------------------------------------------

// The id of the editor of a chat's draft.
ui::toolkit::Id editor_id(std::int64_t chat_id);
// Opens the file dialog for several files, with no filter and no title, on a job thread so the
// window keeps drawing; one dialog at a time.
void start_file_pick(app::MessengerApp &app, std::int64_t chat_id);
// The dialog's answer once it came: the files attached to that chat's draft at its editor's caret.
// A cancelled dialog changes nothing; a draft gone meanwhile (published, or the account's state
// reset) drops them; a dialog that could not be shown gives the status text.
void apply_file_pick(app::MessengerApp &app, ui::toolkit::Context &ctx);

} // namespace article_ui
