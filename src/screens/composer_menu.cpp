/*
 * Draws and applies two popups for a text field, a member list that follows a typed "@" and an
 * edit menu with spelling and formatting rows. Pure functions find the mention, order the
 * selection and build the edited text. `mention_picker` and `edit_menu` call them once per frame,
 * then write the new text and the field's stored `TextEditState` together so that the caret fits
 * the text. What has to outlive a frame (open and dismissed marks, a measured height, the
 * selection before the click) is kept in the context under ids derived from the field's id. Carets
 * and selections are character indices, while spelling replacements arrive as byte offsets, so the
 * two need converting.
 */
#include "screens/composer_menu.hpp"

#include <algorithm>
#include <mutex>

#include <unicode/uchar.h>

#include "client_core/markdown.hpp"
#include "client_core/text.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/context_menu.hpp"
#include "ui/icons.hpp"
#include "ui/menu_rows.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/spelling.hpp"
#include "ui/system_windows.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace composer_menu {
namespace {

namespace graphemes = client_core::text::graphemes;
using client_core::models::ChatMember;
using ui::icons::AppIcon;
using ui::toolkit::Context;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Response;
using ui::toolkit::TextEditState;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

// The scalar value at `pos` of a UTF-8 text, moving `pos` past it; an ill-formed byte stands for
// itself.
char32_t next_code_point(std::string_view text, std::size_t &pos) {
  // `pos` must be below the text's size, because the lead byte is read without a check; both
  // callers test it in their loop conditions.
  const std::size_t n = common::utf8::char_length(text, pos);
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[pos + k]) & 0x3Fu;
  };
  const auto b0 = static_cast<unsigned char>(text[pos]);
  char32_t c = b0;
  // The lead byte gives the high bits and each continuation byte six more: C3 A9 gives 3 << 6 |
  // 0x29 = 0xE9, "é". With a length of 1 the byte's own value stays.
  if (n == 2) c = (b0 & 0x1Fu) << 6 | byte(1);
  if (n == 3) c = (b0 & 0x0Fu) << 12 | byte(1) << 6 | byte(2);
  if (n == 4) c = (b0 & 0x07u) << 18 | byte(1) << 12 | byte(2) << 6 | byte(3);
  pos += n;
  return c;
}

// Characters that may stand between the "@" and the caret: letters and numerals of any script, "-"
// and "_". White space or other punctuation there means that no mention is being typed.
bool query_char(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return c == '-' || c == '_' || u_isUAlphabetic(u) != 0 ||
         u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Whether the byte lies in an inline code span or a code block of the text read as Markdown.
bool inside_code(std::string_view text, std::size_t byte) {
  // Mentions need only the code ranges, so the parser is asked for code and links alone. This
  // matters because the check can run on each frame in which a mention is being typed.
  client_core::markdown::Options options;
  options.code_and_links_only = true;
  for (const auto &e : client_core::markdown::parse(text, options)) {
    // An inline span is one event, while a block has a start and an end event; the start event's
    // range is the one tested. Ranges are half-open, so a byte at `range.end` is already outside.
    const bool code = e.tag == client_core::markdown::Tag::code ||
                      (e.tag == client_core::markdown::Tag::code_block &&
                       e.kind == client_core::markdown::EventKind::start);
    if (code && byte >= e.range.start && byte < e.range.end) return true;
  }
  return false;
}

ClipboardReader shell_clipboard() {
  return [] { return ui::toolkit::EventLoop::clipboard_text(); };
}

// The reader lives in a function-local static, so it is built on first use and
// `set_clipboard_reader` can replace it through the returned reference.
ClipboardReader &clipboard_reader() {
  static ClipboardReader reader = shell_clipboard();
  return reader;
}

std::string_view pick(bool english, std::string_view en, std::string_view ru) {
  return english ? en : ru;
}

// A continuation byte has the bits 10xxxxxx, so any other byte starts a character. Positions at or
// past the end count as boundaries too, and a caller has to check the length itself.
bool char_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0u) != 0x80u;
}

constexpr float kFormattingWidth = 280.0f;
constexpr float kSubMenuMargin = 4.0f; // the system popup frame's, on each side

// The "Formatting" row and the submenu it opens beside the menu (on a click or while the pointer
// rests on the row): the chosen command, which also closes the submenu.
std::optional<std::uint8_t> formatting_menu(Ui &menu, Id id, bool english) {
  Context &ctx = menu.ctx();
  const Response button = menu_rows::menu_action_ex(
      menu, AppIcon::document, pick(english, "Formatting", "Форматирование"), false, false, true);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "edit-menu#Formatting", button);
  // Resting on the row opens the submenu as a click does; the open check keeps a pointer that
  // stays there from opening it again on each frame.
  if ((button.clicked || button.hovered) && !ctx.is_popup_open(id)) ctx.open_popup(id, false);
  // Right of the menu, or left of it where the screen ends first.
  const Rect screen = ctx.screen_rect();
  // The outer width is 280 + 2 * 4 = 288. With a row from x 760 to 1000 on a screen ending at
  // 1200, the right side would reach 1004 + 288 = 1292, so the submenu starts at 760 - 4 - 288 =
  // 468. If neither side has room it stays on the right.
  const float outer = kFormattingWidth + 2 * kSubMenuMargin;
  Vec2 at{button.rect.max.x + kSubMenuMargin, button.rect.min.y};
  if (at.x + outer > screen.max.x && button.rect.min.x - kSubMenuMargin - outer >= screen.min.x)
    at.x = button.rect.min.x - kSubMenuMargin - outer;
  std::optional<std::uint8_t> chosen;
  const auto shown = ui::system_windows::show_system(
      ui::toolkit::Popup(id)
          .open_memory()
          .at(at)
          .width(kFormattingWidth)
          .close_behavior(ui::toolkit::PopupCloseBehavior::close_on_click_outside),
      ctx, [&](Ui &content) {
        // The rows scroll when the screen is too low for them: the list may take the screen's
        // height less 80 points, but its limit never drops below 80.
        content.style_mut().spacing.item_spacing.y = 0.0f;
        ui::toolkit::ScrollArea::vertical()
            .id_salt("edit-formatting-rows")
            .max_height(std::max(screen.height() - 80.0f, 80.0f))
            .show(content, [&](Ui &rows) {
              for (const FormatRow &row : FORMAT_ROWS) {
                const Response r = menu_rows::menu_action_ex(
                    rows, AppIcon::document, pick(english, row.english, row.russian), false, false,
                    false);
                if (ui::probe::recording(ctx))
                  ui::probe::record(ctx, "format#" + std::string(row.english), r);
                if (r.clicked) chosen = row.command;
              }
            });
      });
  if (shown && ui::probe::recording(ctx))
    ui::probe::record(ctx, "edit-formatting", shown->response);
  // The popup closes itself only on clicks outside it, so a chosen row has to close it here.
  if (chosen) ctx.close_popup(id);
  return chosen;
}

} // namespace

// ---- mentions ----------------------------------------------------------------------------------

std::optional<MentionQuery> find_mention_query(std::string_view text, std::size_t cursor) {
  // Gives the mention being typed at the caret, or none. For "hi @An" with the caret at 6, the "@"
  // is at 3 after a space and the query is "an". In "a@b" the "@" follows a letter, so there is
  // none.
  if (cursor == 0) return std::nullopt;
  // One pass up to the caret, without a copy of the text: it runs every frame of a long draft.
  // The last "@" before the caret and what stands before it are kept.
  std::optional<std::size_t> at;
  // The index of the "@" is counted in code points and goes into the result; its byte offset is
  // kept beside it for slicing the text and for the code check.
  std::size_t at_byte = 0;
  bool opens = false; // the "@" starts the text or follows white space or a bracket
  char32_t previous = 0;
  std::size_t pos = 0;
  std::size_t index = 0;
  for (; index < cursor && pos < text.size(); ++index) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (c == U'@') {
      // A later "@" overwrites an earlier one together with its `opens`, so "@a@b" gives no query:
      // the last "@" follows a letter and the first is not tried again.
      at = index;
      at_byte = start;
      opens = index == 0 || common::utf8::is_white_space(previous) || previous == U'(' ||
              previous == U'[' || previous == U'{';
    }
    previous = c;
  }
  if (index < cursor || !at || !opens) return std::nullopt; // a caret past the end: none
  // The loop stopped exactly at the caret, so `pos` is the caret's byte offset and the query ends
  // there, even in the middle of a word.
  const std::size_t end_byte = pos;
  for (std::size_t q = at_byte + 1; q < end_byte;)
    if (!query_char(next_code_point(text, q))) return std::nullopt;
  // The Markdown parse comes last, so it runs only once the cheaper checks have found a candidate.
  if (inside_code(text, at_byte)) return std::nullopt;
  return MentionQuery{
      *at, cursor, common::text_case::to_lower(text.substr(at_byte + 1, end_byte - at_byte - 1))};
}

// Identifies one state of the typing, such as "3:6:an". A dismissal is stored under this key, so
// moving the caret or typing another letter makes the list eligible again.
std::string mention_key(const MentionQuery &query) {
  return std::to_string(query.at) + ":" + std::to_string(query.cursor) + ":" + query.query;
}

// `query` must already be lower-case, as `find_mention_query` gives it, since only the names are
// lowered here. It may match anywhere in either name, and an empty query matches each member. The
// results keep the members' order, stop at `max_mentions` and point into `members`, which must
// outlive them.
std::vector<const ChatMember *> mention_matches(std::span<const ChatMember> members,
                                                std::string_view query) {
  std::vector<const ChatMember *> out;
  for (const ChatMember &m : members) {
    if (out.size() == max_mentions) break;
    if (query.empty() || common::text_case::to_lower(m.username).find(query) != std::string::npos ||
        common::text_case::to_lower(m.display_name()).find(query) != std::string::npos)
      out.push_back(&m);
  }
  return out;
}

// Replaces the "@" and the query with a token and leaves the caret after one space. With id 42,
// "hi @An" becomes "hi <@42> " with the caret at 9. In "hi @An there" the existing space is
// reused, and the caret steps from 8 over it to 9.
Edited insert_mention(std::string_view text, const MentionQuery &query, int64_t public_user_id) {
  Edited out{std::string(text), 0};
  // Taken from the unedited text, because `query.cursor` is an index into that text and no longer
  // fits once the token is in.
  const std::size_t after = graphemes::byte_index(text, query.cursor);
  const bool space_follows = after < text.size() && text[after] == ' ';
  std::string token = "<@" + std::to_string(public_user_id) + ">";
  if (!space_follows) token += ' ';
  out.cursor = graphemes::replace(out.text, query.at, query.cursor, token);
  if (space_follows) ++out.cursor;
  return out;
}

// Returns true only when a member was picked and `text` was changed. The other exits leave the
// text alone.
bool mention_picker(Ui &ui, const Response &field, std::string &text,
                    std::span<const ChatMember> members, bool english) {
  Context &ctx = ui.ctx();
  const Id open_id = field.id.with("mention-open");
  const Id dismissed_id = field.id.with("mention-dismissed");
  const bool open = ctx.get_temp_or_default<bool>(open_id);
  // A click on the list can take the focus from the field, so an open list goes on being handled
  // without it; otherwise the click that picks a member would be lost.
  if (!field.has_focus && !open) return false;
  const auto state = TextEditState::load(ctx, field.id);
  // A mention is looked for only at a plain caret; while a range is selected there is no single
  // place to complete.
  if (!state || !state->cursor_range || !state->cursor_range->is_empty()) return false;
  const auto query = find_mention_query(text, state->cursor_range->primary.index);
  if (!query) {
    ctx.insert_temp(open_id, false);
    return false;
  }
  const std::string key = mention_key(*query);
  // The list stays hidden while the "@", the caret and the query are those it was dismissed for.
  if (const auto *dismissed = ctx.get_temp<std::string>(dismissed_id);
      dismissed && *dismissed == key)
    return false;
  // Needs both values: the open mark lets the picker ignore an unfocused field, and the key keeps
  // the list from coming back on the next frame.
  const auto dismiss = [&] {
    ctx.insert_temp(open_id, false);
    ctx.insert_temp(dismissed_id, key);
  };
  if (ctx.input().key_pressed(ui::toolkit::Key::escape)) {
    // The list goes; the typing goes on in the field.
    dismiss();
    ctx.request_focus(field.id);
    return false;
  }
  const auto matches = mention_matches(members, query->query);
  if (matches.empty()) return false;
  ctx.insert_temp(open_id, true);

  // Above the field with a small gap: the last frame's height once known (the header and the
  // frame's margins take more than the rows alone).
  const Id height_id = field.id.with("mentions-height");
  const float *measured = ctx.get_temp<float>(height_id);
  // An estimate for the time before the list has been measured: the rows plus 16 points. It is
  // used only to place the top edge, so that the bottom ends 10 points above the field.
  const float rows_height = static_cast<float>(matches.size()) * mention_row_height + 16.0f;
  const float top = field.rect.min.y - 10.0f - (measured ? *measured : rows_height);
  std::optional<int64_t> chosen;
  const auto shown = ui::system_windows::menu_area(
      ctx, field.id.with("mentions"), field.rect.min.x, top, 228.0f, [&](Ui &list) {
        ui::system_windows::content_style(list);
        list.style_mut().spacing.item_spacing.y = 0.0f;
        list.label(std::string(pick(english, "Mention a user", "Упомянуть пользователя")));
        for (const ChatMember *m : matches) {
          const float width = std::max(list.available_size().x, 220.0f);
          Response row =
              list.allocate_response({width, mention_row_height}, ui::toolkit::Sense::click_only());
          if (row.hovered)
            list.painter().rect_filled(row.rect, ui::toolkit::CornerRadius::same(6.0f),
                                       list.visuals().widgets.hovered.bg_fill);
          const std::string line = m->display_name() + " \xC2\xB7 @" + m->username;
          // A hidden colour paints in the accent blue, the paint's default.
          const name_effect_ui::UsernamePaint paint =
              name_effect_ui::member_username_paint(*m).value_or(name_effect_ui::UsernamePaint{});
          paint_gradient_text(list.painter(), line,
                              ui::toolkit::FontId{13.0f, ui::toolkit::FontFamily::proportional()},
                              paint, row.rect.min.x + 5, row.rect.min.y + 6);
          if (ui::probe::recording(ctx))
            ui::probe::record(ctx, "mention#" + std::to_string(m->public_user_id), row);
          if (row.clicked) chosen = m->public_user_id;
        }
      });
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "mentions", shown.response);
  // The new height moves the list on the next frame, which is requested here. Storing it only when
  // it differs ends the repaints once the height settles.
  if (const float h = shown.response.rect.height(); !measured || *measured != h) {
    ctx.insert_temp(height_id, h);
    ctx.request_repaint();
  }

  const auto &input = ctx.input();
  // A press outside both the list and the field dismisses it. Presses in the field are left out
  // because they only move the caret, and the next frame's query decides what follows.
  if (!chosen && input.any_pressed() && input.pointer &&
      !shown.response.rect.contains(*input.pointer) && !field.rect.contains(*input.pointer)) {
    dismiss();
    return false;
  }
  if (!chosen) return false;
  Edited edited = insert_mention(text, *query, *chosen);
  text = std::move(edited.text);
  // The rest of the loaded state is kept and only the caret changes; the old caret was an index
  // into the text before the token went in.
  TextEditState next = *state;
  next.cursor_range = ui::toolkit::CCursorRange::one({edited.cursor});
  next.store(ctx, field.id);
  ctx.request_focus(field.id);
  ctx.insert_temp(open_id, false);
  return true;
}

// ---- the edit menu -----------------------------------------------------------------------------

const std::array<EditRow, edit_action_count> EDIT_ROWS = {{
    {EditAction::undo, "Undo    Ctrl+Z", "Отменить    Ctrl+Z"},
    {EditAction::redo, "Redo    Ctrl+Y", "Повторить    Ctrl+Y"},
    {EditAction::cut, "Cut    Ctrl+X", "Вырезать    Ctrl+X"},
    {EditAction::copy, "Copy    Ctrl+C", "Копировать    Ctrl+C"},
    {EditAction::paste, "Paste    Ctrl+V", "Вставить    Ctrl+V"},
    {EditAction::remove, "Delete", "Удалить"},
    {EditAction::select_all, "Select all    Ctrl+A", "Выбрать всё    Ctrl+A"},
}};

// The number is the command `edit_menu` returns to its caller, so it is independent of the row's
// place, and rows may be reordered. A new number must differ from `edit_menu_undo` and
// `edit_menu_redo`, which come back through the same return value. The English label also names
// the row in the probe.
const std::array<FormatRow, format_row_count> FORMAT_ROWS = {{
    {0, "Bold", "Жирный"},
    {1, "Italic", "Курсив"},
    {9, "Underline", "Подчёркнутый"},
    {10, "Strikethrough", "Зачёркнутый"},
    {11, "Spoiler", "Спойлер"},
    {12, "Inline code", "Код в строке"},
    {16, "Secret code", "Скрытый код"},
    {8, "Link", "Ссылка"},
    {4, "Quote", "Цитата"},
    {5, "List", "Список"},
    {6, "Numbered list", "Нумерованный список"},
    {7, "Code block", "Блок кода"},
    {24, "Collapsible block", "Сворачиваемый блок"},
    {25, "Pull quote", "Выносная цитата"},
    {19, "Normal text", "Обычный текст"},
    {20, "Heading 1", "Заголовок 1"},
    {2, "Heading 2", "Заголовок 2"},
    {3, "Heading 3", "Заголовок 3"},
}};

// Takes the ends in either order and widens them to whole grapheme clusters, so an edit cannot
// split one: 5 and 2 give the floor of 2 and the ceiling of 5.
Selection ordered_selection(std::string_view text, std::size_t a, std::size_t b) {
  // A bare caret is rounded once. Rounding it down and up separately would turn a caret inside a
  // cluster into a selection of that cluster.
  if (a == b) {
    const std::size_t c = graphemes::ceil(text, a);
    return {c, c};
  }
  return {graphemes::floor(text, std::min(a, b)), graphemes::ceil(text, std::max(a, b))};
}

// The values stand in the order of `EDIT_ROWS`, since the menu reads both by the same index. Paste
// is enabled without looking at the clipboard, so choosing it may change nothing.
std::array<bool, edit_action_count> edit_rows_enabled(std::string_view text, Selection selection,
                                                      bool can_undo, bool can_redo) {
  const bool selected = !selection.empty();
  return {can_undo, can_redo, selected, selected, true, selected, !text.empty()};
}

// Computes an edit without touching the field or the clipboard; text to be copied comes back in
// `copied`. Cutting {0, 6} from "hello world" gives "world", a caret at 0 and "hello " to copy.
// Edits with nothing to work on return the text and selection unchanged.
Applied apply_edit(std::string_view text, Selection selection, EditAction action,
                   std::string_view clipboard) {
  Applied out{std::string(text), selection, std::nullopt};
  const auto selected = [&] {
    const std::size_t from = graphemes::byte_index(text, selection.start);
    const std::size_t to = graphemes::byte_index(text, selection.end);
    return std::string(text.substr(from, to - from));
  };
  // The caret ends up behind the inserted text, and the old selection is dropped because its
  // indices belong to the text before the edit.
  const auto replace = [&](std::string_view inserted) {
    const std::size_t caret =
        graphemes::replace(out.text, selection.start, selection.end, inserted);
    out.selection = {caret, caret};
  };
  switch (action) {
  case EditAction::cut:
    if (selection.empty()) break;
    out.copied = selected();
    replace("");
    break;
  case EditAction::copy:
    if (!selection.empty()) out.copied = selected();
    break;
  case EditAction::paste:
    // An empty clipboard must not reach `replace`, which would delete the selection and put
    // nothing in its place.
    if (!clipboard.empty()) replace(clipboard);
    break;
  case EditAction::remove:
    if (!selection.empty()) replace("");
    break;
  case EditAction::select_all:
    out.selection = {0, graphemes::char_count(text)};
    break;
  // These need the undo history, which is not passed in; `edit_menu` handles them before it gets
  // here.
  case EditAction::undo:
  case EditAction::redo:
    break;
  }
  return out;
}

// Works on byte offsets, and gives nothing when they are reversed, run past the end or would cut a
// UTF-8 character, as offsets computed for another text might.
std::optional<Edited> replace_bytes(std::string_view text, std::size_t start, std::size_t end,
                                    std::string_view with) {
  if (end > text.size() || start > end || !char_boundary(text, start) || !char_boundary(text, end))
    return std::nullopt;
  Edited out{std::string(text), 0};
  out.text.replace(start, end - start, with);
  // The caret has to be a character index again, so the characters up to the end of the insertion
  // are counted. Replacing bytes 3 to 6 of "é teh" with "the" gives a prefix of 6 bytes but a
  // caret of 5.
  out.cursor = graphemes::char_count(std::string_view(out.text).substr(0, start + with.size()));
  return out;
}

// An empty reader restores the system clipboard, so `edit_menu` does not call an empty function.
void set_clipboard_reader(ClipboardReader reader) {
  clipboard_reader() = reader ? std::move(reader) : shell_clipboard();
}

// Edits `text` itself and then returns nothing; a value means the caller has to act, with a
// formatting command or, when it passes its own `history`, an undo or redo. Call it each frame,
// also while the menu is closed, because that is when the selection is remembered.
std::optional<std::uint8_t> edit_menu(Ui &ui, const Response &field, std::string &text,
                                      bool english, std::optional<ExternalHistory> history) {
  Context &ctx = ui.ctx();
  auto loaded = TextEditState::load(ctx, field.id);
  if (!loaded) return std::nullopt;
  TextEditState state = std::move(*loaded);
  const Id popup = field.id.with("edit-actions");
  const Id snapshot_id = field.id.with("edit-actions-selection");
  const Id anchor_id = field.id.with("edit-actions-anchor");
  const Id pointer_id = field.id.with("spelling-pointer-menu");
  using Snapshot = std::pair<std::optional<ui::toolkit::CCursorRange>, std::string>;

  const auto &input = ctx.input();
  const bool opens = screens::context_menu::context_menu_requested(field);
  // A press that is still down already counts as use. Otherwise the frames between the press and
  // the menu's opening would overwrite the snapshot with whatever the press did to the selection.
  const bool held =
      field.hovered &&
      (input.button_down(ui::toolkit::PointerButton::secondary) ||
       (input.modifiers.ctrl && input.button_down(ui::toolkit::PointerButton::primary)));
  const bool in_use = opens || ctx.is_popup_open(popup) || held;
  if (!in_use) {
    ctx.insert_temp(snapshot_id, Snapshot{state.cursor_range, text});
  } else {
    // The selection made before the click stays the one the menu works on.
    if (const auto *kept = ctx.get_temp<Snapshot>(snapshot_id); kept && kept->second == text) {
      state.cursor_range = kept->first;
      state.store(ctx, field.id);
    }
    ctx.request_focus(field.id);
  }
  if (opens) {
    // The position and the way of opening are known only on this frame but are needed on each
    // frame the popup stays open, so they are stored.
    ctx.insert_temp(anchor_id, screens::context_menu::context_menu_position(field));
    const bool keyboard = screens::context_menu::shift_f10_pressed(input);
    ctx.insert_temp(pointer_id, !keyboard);
    ctx.open_popup(popup);
  }
  if (!ctx.is_popup_open(popup)) return std::nullopt;

  // A field without a stored caret is treated as if the caret stood at the end of the text.
  const auto range =
      state.cursor_range.value_or(ui::toolkit::CCursorRange::one({graphemes::char_count(text)}));
  const Selection selection = ordered_selection(text, range.primary.index, range.secondary.index);
  // The state before any edit below, used both to ask the history what is possible and as the
  // point to return to.
  const ui::toolkit::UndoState current(range, text);
  const bool can_undo = history ? history->can_undo : state.undo->has_undo(current);
  const bool can_redo = history ? history->can_redo : state.undo->has_redo(current);
  const auto enabled = edit_rows_enabled(text, selection, can_undo, can_redo);
  const Vec2 *kept_anchor = ctx.get_temp<Vec2>(anchor_id);
  const Vec2 anchor = kept_anchor ? *kept_anchor : Vec2{field.rect.min.x, field.rect.max.y};
  const bool *kept_pointer = ctx.get_temp<bool>(pointer_id);
  const bool by_pointer = kept_pointer == nullptr || *kept_pointer;

  std::optional<EditAction> chosen;
  std::optional<std::uint8_t> format;
  std::optional<ui::spelling::Replacement> replacement;
  const auto shown = ui::system_windows::show_system(
      ui::toolkit::Popup(popup)
          .open_memory()
          .at(anchor)
          .width(edit_menu_width)
          .close_behavior(ui::toolkit::PopupCloseBehavior::close_on_click_outside),
      ctx, [&](Ui &menu) {
        ui::system_windows::content_style(menu);
        menu.style_mut().spacing.item_spacing.y = 0.0f;
        ui::spelling::menu(menu, field.id, text, anchor, selection.start, by_pointer,
                           english ? ui::spelling::Language::english
                                   : ui::spelling::Language::russian,
                           replacement);
        constexpr std::array<AppIcon, edit_action_count> icons = {
            AppIcon::receiving, AppIcon::repeat, AppIcon::document, AppIcon::copy,
            AppIcon::document,  AppIcon::trash,  AppIcon::document};
        for (std::size_t i = 0; i < edit_action_count; ++i) {
          // Separators before Cut and Select all split the rows into three groups: history,
          // clipboard and deletion, and selection.
          if (EDIT_ROWS[i].action == EditAction::cut ||
              EDIT_ROWS[i].action == EditAction::select_all)
            menu.separator();
          menu.scope([&](Ui &row) {
            row.set_enabled(enabled[i]);
            if (!enabled[i]) row.painter().multiply_opacity(0.45f);
            const Response r = menu_rows::menu_action_ex(
                row, icons[i], pick(english, EDIT_ROWS[i].english, EDIT_ROWS[i].russian), false,
                false, false);
            if (ui::probe::recording(ctx))
              ui::probe::record(ctx, "edit-menu#" + std::string(EDIT_ROWS[i].english), r.id, r.rect,
                                enabled[i], r.hovered);
            // Row clicks are only noted here and applied after the popup has been drawn, so `text`
            // and the selection stay the same for the remaining rows.
            if (enabled[i] && r.clicked) chosen = EDIT_ROWS[i].action;
          });
        }
        // Formatting is offered only to a caller with its own history, which also carries out the
        // returned command; nothing here formats the text.
        if (history) {
          menu.separator();
          format = formatting_menu(menu, field.id.with("edit-formatting"), english);
        }
      });
  if (shown && ui::probe::recording(ctx)) ui::probe::record(ctx, "edit-menu", shown->response);
  if (!chosen && !replacement && !format) return std::nullopt;
  ctx.close_popup(popup);
  if (format) return format;
  // A caller with its own history undoes and redoes in it.
  if (history && chosen && (*chosen == EditAction::undo || *chosen == EditAction::redo))
    return *chosen == EditAction::undo ? edit_menu_undo : edit_menu_redo;

  if (replacement) {
    auto replaced = replace_bytes(text, replacement->start, replacement->end, replacement->text);
    // Offsets that no longer fit the text drop the replacement: the menu has closed and the text
    // stays as it was.
    if (!replaced) return std::nullopt;
    // Points before and after the change make the correction a step of its own in the history,
    // apart from the typing around it.
    state.undo->add_undo(current);
    text = std::move(replaced->text);
    state.cursor_range = ui::toolkit::CCursorRange::one({replaced->cursor});
    state.undo->add_undo(ui::toolkit::UndoState(*state.cursor_range, text));
  } else if (*chosen == EditAction::undo || *chosen == EditAction::redo) {
    const auto point =
        *chosen == EditAction::undo ? state.undo->undo(current) : state.undo->redo(current);
    // With no point to go to, the text and the selection stay as they are.
    if (point) {
      text = point->text;
      state.cursor_range = point->range;
    }
  } else {
    // Another program's clipboard can hold anything: it goes in as a paste into the field would.
    const std::string clipboard = *chosen == EditAction::paste
                                      ? ui::toolkit::clean_input(clipboard_reader()(), true, true)
                                      : std::string();
    Applied applied = apply_edit(text, selection, *chosen, clipboard);
    if (applied.copied)
      (void)screens::context_menu::copy_text_to_system_clipboard(ctx, *applied.copied);
    // Copy and Select all leave the text equal, so no earlier point is needed for them.
    if (applied.text != text) state.undo->add_undo(current);
    text = std::move(applied.text);
    state.cursor_range =
        ui::toolkit::CCursorRange::two({applied.selection.start}, {applied.selection.end});
    state.undo->add_undo(ui::toolkit::UndoState(*state.cursor_range, text));
  }
  state.store(ctx, field.id);
  // Select all changes the selection but not the text, so an old snapshot would still pass the
  // text check above and could bring the previous selection back while the menu counts as in use.
  ctx.insert_temp(snapshot_id, Snapshot{state.cursor_range, text});
  ctx.request_focus(field.id);
  return std::nullopt;
}

} // namespace composer_menu
