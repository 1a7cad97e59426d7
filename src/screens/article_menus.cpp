/*
 * Supplies the article editor's menus, insert forms and link row, together with the text they
 * write. The menus are drawn from lists of items by editor_action_menu, which returns the index
 * clicked in this frame, and the callers map it back onto the list they built. Actions and text to
 * insert are handed on through EditorChoice instead of being written to the source here. The link
 * row differs: apply_link edits the source itself over the range kept in link_range. Form texts,
 * the code language and the link address live in the draft, so they last from frame to frame and
 * while a popup is closed.
 */
#include "screens/article_menus.hpp"

#include <array>
#include <cstdio>

#include "client_core/text.hpp"
#include "common/utf8.hpp"
#include "screens/emoji_picker.hpp"
#include "ui/buttons.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/function_ref.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace article_ui {

namespace fmt = client_core::formatting;
namespace graphemes = client_core::text::graphemes;
using ui::icons::AppIcon;
using ui::toolkit::Id;
using ui::toolkit::Response;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

// The order is the order of the rows, and paragraph_menu turns the clicked row back into an action
// by its index. The English label doubles as the row's key for the probe, so rewording it also
// renames the recorded row.
constexpr std::array<MenuItem, 4> kParagraphItems{{
    {"Normal text", "Обычный текст", EditorAction::NormalText},
    {"Heading 1", "Заголовок 1", EditorAction::Heading1},
    {"Heading 2", "Заголовок 2", EditorAction::Heading2},
    {"Heading 3", "Заголовок 3", EditorAction::Heading3},
}};

constexpr std::array<MenuItem, 4> kCalloutItems{{
    {"Note", "Информация", EditorAction::Note},
    {"Tip", "Совет", EditorAction::Tip},
    {"Warning", "Предупреждение", EditorAction::Warning},
    {"Danger", "Важно", EditorAction::Danger},
}};

// The size is written out and has to follow the list. Too small does not compile, while too large
// adds empty keys, which code_language_label would show as more plain text rows.
constexpr std::array<std::string_view, 40> kCodeLanguages{
    "",     "rust",   "python", "javascript", "typescript", "jsx",     "tsx",        "json",
    "html", "xml",    "css",    "scss",       "sql",        "bash",    "powershell", "c",
    "cpp",  "csharp", "java",   "go",         "kotlin",     "swift",   "dart",       "php",
    "ruby", "lua",    "perl",   "r",          "scala",      "haskell", "elixir",     "erlang",
    "yaml", "toml",   "ini",    "dockerfile", "makefile",   "graphql", "protobuf",   "diff"};

constexpr float kActionMenuWidth = 300.0f;
constexpr float kFormMenuWidth = 340.0f;
// For the code languages and the members, whose lists can get long. The paragraph and callout
// menus have four rows each and do not scroll.
constexpr float kMenuScrollHeight = 260.0f;
constexpr std::size_t kFormTitleChars = 200;
constexpr std::size_t kFormTextChars = 32000;

std::string_view menu_text(bool english, std::string_view english_text, std::string_view russian) {
  return english ? english_text : russian;
}

// A character that would end the destination of "[text](target)" or change how it reads.
bool breaks_link_destination(unsigned char c) {
  // The byte has to be unsigned: as a negative char, the bytes of a multi-byte UTF-8 character
  // would fall under the first comparison. As it is they match nothing here and are kept as they
  // are.
  return c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '(' || c == ')' || c == '\\';
}

} // namespace

// ---- what the menus and forms write --------------------------------------------------------

std::span<const MenuItem> paragraph_items() { return kParagraphItems; }
std::span<const MenuItem> callout_items() { return kCalloutItems; }
std::span<const std::string_view> code_language_keys() { return kCodeLanguages; }

// Only the plain text entry is translated; other keys are shown exactly as they are stored.
std::string code_language_label(std::string_view key, bool english) {
  if (key.empty()) return std::string(menu_text(english, "Plain text", "Обычный текст"));
  return std::string(key);
}

std::string menu_button_label(std::string_view label) { return std::string(label) + " ▾"; }

// The mention carries the member's public id, not the name shown in the menu: id 42 gives "<@42>".
std::string mention_insertion(const client_core::models::ChatMember &member) {
  return "<@" + std::to_string(member.public_user_id) + ">";
}

// Trims the same way as link_target and apply_link, so the address that is checked is the one that
// gets written.
bool link_applicable(std::string_view url) { return fmt::safe_url(common::utf8::trim(url)); }

// Percent-encodes the bytes that would break the Markdown destination: "a (b)" becomes
// "a%20%28b%29". A percent sign is left alone, so an address that is already encoded is not
// encoded twice.
std::string link_target(std::string_view url) {
  const std::string_view trimmed = common::utf8::trim(url);
  std::string out;
  out.reserve(trimmed.size());
  for (const char c : trimmed) {
    const auto byte = static_cast<unsigned char>(c);
    if (!breaks_link_destination(byte)) {
      out.push_back(c);
      continue;
    }
    // Room for the percent sign, two hex digits and the terminating zero that snprintf writes; the
    // append takes the first three and leaves the zero out.
    std::array<char, 4> code{};
    std::snprintf(code.data(), code.size(), "%%%02X", static_cast<unsigned>(byte));
    out.append(code.data(), 3);
  }
  return out;
}

// Gives nothing and leaves the draft untouched when no range is kept or the address is refused. On
// success the caller has to store the returned caret in the editor, because only the source is
// changed here.
std::optional<Selection> apply_link(Draft &draft, std::string_view url) {
  if (!draft.link_range || !link_applicable(url)) return std::nullopt;
  // The range was kept from the frame of the Link action; the source may have shrunk since.
  const Selection range = draft.clamped(*draft.link_range);
  // Observed before and after the edit, so the history holds the text without the link as well as
  // the text with it.
  draft.history.observe(draft.source, range);
  // A selection made backwards has its ends the other way round. Sorting them keeps b - a from
  // wrapping around, as both are unsigned.
  const auto [from, to] = range.sorted();
  // The selection counts graphemes while substr counts bytes. If the text starts with a two-byte
  // letter, index 1 is byte 2.
  const std::size_t a = graphemes::byte_index(draft.source, from.index);
  const std::size_t b = graphemes::byte_index(draft.source, to.index);
  std::string text = draft.source.substr(a, b - a);
  // With "docs" selected and the address "x" the result is "[docs](x)"; with nothing selected it
  // is "[x](x)", so the link still has visible text. The address is shown as typed and encoded
  // only in the target.
  if (text.empty()) text = common::utf8::trim(url);
  const std::string link = "[" + text + "](" + link_target(url) + ")";
  // Replaces by grapheme index again, not by the byte offsets above. The index it returns is used
  // for both ends of the new selection, which leaves a caret and nothing selected.
  const std::size_t caret = graphemes::replace(draft.source, from.index, to.index, link);
  const Selection after =
      Selection::two(ui::toolkit::CCursor{caret, false}, ui::toolkit::CCursor{caret, false});
  draft.history.observe(draft.source, after);
  // This also hides the link row, which is drawn only while a range is kept.
  draft.link_range.reset();
  return after;
}

// ---- the widgets ------------------------------------------------------------------------------

Response editor_icon_button(Ui &ui, AppIcon icon, std::string_view tooltip) {
  // The toolkit button's frame around a one-space label, at least 36 x 28.
  const ui::toolkit::Spacing &spacing = ui.spacing();
  auto galley = ui.ctx().fonts().layout_text(" ", ui.style().font(ui::toolkit::TextStyle::button),
                                             ui.visuals().text_color());
  Vec2 size = galley->size() + spacing.button_padding * 2.0f;
  size = {std::max(size.x, 36.0f), std::max({size.y, spacing.interact_size.y, 28.0f})};
  const ui::toolkit::Rect rect = ui.allocate_space(size);
  Response response =
      ui.interact(rect, ui.next_auto_id().with(tooltip), ui::toolkit::Sense::click_only());
  const ui::toolkit::WidgetVisuals &look = ui.widget_visuals(response);
  // Only the painted frame grows by the look's expansion. The allocated rectangle keeps its size,
  // so the neighbours do not move when the button's state changes.
  ui::toolkit::RectShape frame = ui::toolkit::RectShape::filled(
      rect.expanded(look.expansion), look.corner_radius, look.weak_bg_fill);
  frame.stroke = look.bg_stroke;
  ui.painter().add(frame);
  const ui::toolkit::Rect square =
      ui::toolkit::Rect::from_center_size(rect.center(), {18.0f, 18.0f});
  ui::icons::paint_app_icon(ui.painter(), square, icon, look.fg_stroke.color);
  if (!tooltip.empty()) response.on_hover_text(tooltip);
  return response;
}

// Returns an index into `items` in the frame of the click and nothing in other frames. The open
// state is kept in the context under an id made from `id`, so two menus given the same `id` would
// open and close together.
std::optional<std::size_t> editor_action_menu(Ui &ui, std::string_view label, std::string_view id,
                                              std::span<const ActionMenuItem> items,
                                              std::optional<float> scroll_height,
                                              std::string_view empty_text) {
  ui::toolkit::Context &ctx = ui.ctx();
  const Response button = ui.button(menu_button_label(label));
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, id, button);
  const Id popup = Id::from_text("article-menu").with(id);
  if (button.clicked) ctx.toggle_popup(popup);
  std::optional<std::size_t> chosen;
  const auto shown = ui::system_windows::show_system(
      ui::toolkit::Popup(popup).open_memory().below(button).width(kActionMenuWidth), ctx,
      [&](Ui &content) {
        ui::system_windows::content_style(content);
        content.style_mut().spacing.item_spacing.y = 0.0f;
        const auto rows = [&](Ui &in) {
          if (items.empty() && !empty_text.empty()) in.label(empty_text);
          for (std::size_t i = 0; i < items.size(); ++i) {
            const Response row = menu_rows::menu_action_ex(in, items[i].icon, items[i].label,
                                                           items[i].selected, false, false);
            // Rows are recorded under their key, or under the label when the key is empty. The
            // paragraph, callout and code language menus pass English text as the key, which keeps
            // the recorded names the same in both interface languages.
            if (ui::probe::recording(ctx))
              ui::probe::record(ctx,
                                std::string(id) + "#" +
                                    (items[i].key.empty() ? items[i].label : items[i].key),
                                row);
            if (row.clicked) chosen = i;
          }
        };
        // The same rows either way; a height limit only wraps them in a scroll area, salted with
        // the menu's id.
        if (scroll_height)
          ui::toolkit::ScrollArea::vertical()
              .id_salt(id)
              .max_height(*scroll_height)
              .show(content, rows);
        else
          rows(content);
      });
  if (shown && ui::probe::recording(ctx))
    ui::probe::record(ctx, std::string(id) + "-popup", shown->response);
  // Closed after the popup has been drawn, not from inside its content, so the remaining rows of
  // this frame are still laid out.
  if (chosen) ctx.close_popup(popup);
  return chosen;
}

// `form` draws the popup's content and returns true in the frame in which the popup should close.
// It runs only while the popup is shown, so `close` stays false for a closed one. The id prefix
// differs from that of the action menus, which keeps the two kinds of popup apart.
Response editor_form_menu(Ui &ui, std::string_view label, std::string_view id,
                          ui::toolkit::FunctionRef<bool(Ui &)> form) {
  ui::toolkit::Context &ctx = ui.ctx();
  const Response button = ui.button(label);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, id, button);
  const Id popup = Id::from_text("article-form").with(id);
  if (button.clicked) ctx.toggle_popup(popup);
  bool close = false;
  const auto shown = ui::system_windows::show_system(
      ui::toolkit::Popup(popup).open_memory().below(button).width(kFormMenuWidth), ctx,
      [&](Ui &content) {
        ui::system_windows::content_style(content);
        content.style_mut().spacing.item_spacing = {10.0f, 10.0f};
        close = form(content);
      });
  if (shown && ui::probe::recording(ctx))
    ui::probe::record(ctx, std::string(id) + "-popup", shown->response);
  if (close) ctx.close_popup(popup);
  return button;
}

namespace {

std::vector<ActionMenuItem> menu_items_of(std::span<const MenuItem> table, AppIcon icon,
                                          bool english) {
  std::vector<ActionMenuItem> items;
  items.reserve(table.size());
  for (const MenuItem &item : table)
    items.push_back({icon, std::string(menu_text(english, item.english, item.russian)), false,
                     std::string(item.english)});
  return items;
}

// The texts of one form in both languages. `kind` selects the draft's fields and what is inserted,
// and `button_id` is also the base of the text fields' ids, so it must differ between forms. The
// views point at string literals and cannot outlive them.
struct BlockForm {
  std::string_view name_en, name_ru;
  std::string_view line_en, line_ru;
  std::string_view text_en, text_ru;
  std::string_view hint_en, hint_ru;
  EditorAction kind;
  std::string_view button_id;
};

constexpr BlockForm collapse_form{"Collapsible block",
                                  "Сворачиваемый блок",
                                  "Block title",
                                  "Заголовок блока",
                                  "Block text",
                                  "Текст блока",
                                  "Text or the editor selection",
                                  "Текст или выделенный фрагмент редактора",
                                  EditorAction::Collapse,
                                  "insert-collapse"};
constexpr BlockForm pullquote_form{"Pull quote",
                                   "Выносная цитата",
                                   "Quote author",
                                   "Автор цитаты",
                                   "Quote text",
                                   "Текст цитаты",
                                   "Quote or the editor selection",
                                   "Цитата или выделенный фрагмент редактора",
                                   EditorAction::PullQuote,
                                   "insert-pullquote"};

void block_form(Ui &ui, Draft &draft, Id editor, bool english, const BlockForm &form,
                EditorChoice &choice) {
  // Whatever is not Collapse is handled as the pull quote, so a third form would need its own
  // draft fields and popup id here.
  const bool collapse = form.kind == EditorAction::Collapse;
  // References into the draft: what is typed stays there when the popup is closed without
  // inserting.
  std::string &line = collapse ? draft.collapse_title : draft.pullquote_author;
  std::string &text = collapse ? draft.collapse_text : draft.pullquote_text;
  // Built from the editor's id and the form's button id, so the fields of the two forms, and of
  // different editors, keep separate cursors.
  const Id id = editor.with(form.button_id);
  editor_form_menu(ui, menu_text(english, form.name_en, form.name_ru),
                   collapse ? "article-collapse-form" : "article-pullquote-form", [&](Ui &in) {
                     in.heading(menu_text(english, form.name_en, form.name_ru));
                     in.separator();
                     // Kept at one point or more, so that a popup with no room left does not hand
                     // the fields a zero or negative width.
                     const float width = std::max(in.available_size().x, 1.0f);
                     in.label(menu_text(english, form.line_en, form.line_ru));
                     {
                       // The buffer edits the draft's string in place. The cursor is normalized
                       // after the field is shown, because only then does the string hold what was
                       // typed in this frame.
                       ui::grapheme_edit::GraphemeBuffer buffer(line);
                       const Id field = id.with("line");
                       ui::toolkit::TextEdit::single_line(buffer)
                           .id(field)
                           .char_limit(kFormTitleChars)
                           .desired_width(width)
                           .show(in);
                       ui::grapheme_edit::normalize_cursor(in.ctx(), field, line);
                     }
                     in.label(menu_text(english, form.text_en, form.text_ru));
                     {
                       ui::grapheme_edit::GraphemeBuffer buffer(text);
                       const Id field = id.with("text");
                       ui::toolkit::TextEdit::multi_line(buffer)
                           .id(field)
                           .hint_text(std::string(menu_text(english, form.hint_en, form.hint_ru)))
                           .char_limit(kFormTextChars)
                           .desired_width(width)
                           .desired_rows(5)
                           .show(in);
                       ui::grapheme_edit::normalize_cursor(in.ctx(), field, text);
                     }
                     // The popup stays open until Insert is clicked. The text is then handed to
                     // `choice`, and returning true closes the popup in the same frame.
                     if (!buttons::text_button(in, menu_text(english, "Insert", "Вставить"),
                                               in.enabled(), form.button_id)
                              .clicked)
                       return false;
                     choice.put(draft.block_form_insertion(in.ctx(), editor, form.kind));
                     return true;
                   });
}

} // namespace

namespace {

// The toolkit button's frame with "😀" drawn in the emoji picker's way, in its own colours.
Response emoji_button(Ui &ui) {
  const ui::toolkit::Spacing &spacing = ui.spacing();
  const ui::toolkit::FontId font{18.0f, ui::toolkit::FontFamily::proportional()};
  const float row = ui.ctx().fonts().font(font).metrics().row_height;
  // The font's row height serves as both width and height of the glyph, so the button's size does
  // not depend on measuring the emoji. The minimum of 36 by 28 matches editor_icon_button, which
  // lines the two up in a row.
  const Vec2 size{
      std::max(row + 2.0f * spacing.button_padding.x, 36.0f),
      std::max({row + 2.0f * spacing.button_padding.y, spacing.interact_size.y, 28.0f})};
  const ui::toolkit::Rect rect = ui.allocate_space(size);
  const Response response =
      ui.interact(rect, ui.next_auto_id().with("emoji"), ui::toolkit::Sense::click_only());
  const ui::toolkit::WidgetVisuals &look = ui.widget_visuals(response);
  ui::toolkit::RectShape frame = ui::toolkit::RectShape::filled(
      rect.expanded(look.expansion), look.corner_radius, look.weak_bg_fill);
  frame.stroke = look.bg_stroke;
  ui.painter().add(frame);
  ui.painter().text(rect.center(), {0.5f, 0.5f}, "😀", font, look.fg_stroke.color);
  return response;
}

} // namespace

void paragraph_menu(Ui &ui, bool english, EditorChoice &choice) {
  // Built from the same table that the chosen index is looked up in below; reordering or filtering
  // the items here would make a row trigger another action.
  const auto items = menu_items_of(paragraph_items(), AppIcon::document, english);
  if (const auto chosen = editor_action_menu(ui, menu_text(english, "Paragraph", "Абзац"),
                                             "article-paragraph", items))
    choice.choose(paragraph_items()[*chosen].action);
}

void forms_row(Ui &ui, Draft &draft, Id editor, bool english, EditorChoice &choice) {
  ui.horizontal([&](Ui &row) {
    block_form(row, draft, editor, english, collapse_form, choice);
    block_form(row, draft, editor, english, pullquote_form, choice);
    row.label(menu_text(english, "Code language", "Язык кода"));
    // One row per key in table order, with the draft's language marked. A language that is not in
    // the table marks no row but still appears on the button.
    std::vector<ActionMenuItem> items;
    items.reserve(code_language_keys().size());
    for (const std::string_view key : code_language_keys())
      items.push_back({AppIcon::language, code_language_label(key, english),
                       key == draft.code_language, code_language_label(key, true)});
    // A pick only changes the language kept in the draft; unlike in the other menus, nothing is
    // passed to `choice`.
    if (const auto chosen =
            editor_action_menu(row, code_language_label(draft.code_language, english),
                               "article-code-language", items, kMenuScrollHeight))
      draft.code_language = std::string(code_language_keys()[*chosen]);
  });
}

void insert_row(Ui &ui, Draft &draft, const InsertRowContext &context, EditorChoice &choice) {
  const bool english = context.english;
  ui.horizontal([&](Ui &row) {
    ui::toolkit::Context &ctx = row.ctx();
    std::vector<ActionMenuItem> members;
    // Filled in the order of draft.members, which is what lets the chosen index pick the member
    // below. With no members the popup shows the "No cached members" line.
    members.reserve(draft.members.size());
    for (const auto &member : draft.members)
      members.push_back({AppIcon::user, member.username, false, member.username});
    if (const auto chosen = editor_action_menu(
            row, menu_text(english, "Mention", "Упоминание"), "article-mention", members,
            kMenuScrollHeight,
            menu_text(english, "No cached members", "Нет загруженных участников")))
      choice.put(mention_insertion(draft.members[*chosen]));

    Response emoji = emoji_button(row);
    emoji.on_hover_text("Emoji");
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-emoji", emoji);
    // The picker comes from the caller and returns a glyph in the frame of a pick. Its popup is
    // found through the button's id, so it has to be closed with the id of this same response.
    // Without a callback the button is drawn but does nothing.
    if (context.emoji)
      if (auto glyph = context.emoji(row, emoji)) {
        choice.put(std::move(*glyph));
        ctx.close_popup(emoji_picker::popup_id(emoji.id));
      }

    const Response files =
        row.button(menu_text(english, "Photo / video / file", "Фото / видео / файл"));
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-files", files);
    // Only starts the pick. The chosen files do not come back through `choice`.
    if (files.clicked && context.pick_files) context.pick_files();

    const auto items = menu_items_of(callout_items(), AppIcon::info, english);
    if (const auto chosen = editor_action_menu(row, menu_text(english, "Callout", "Примечание"),
                                               "article-callout", items))
      choice.choose(callout_items()[*chosen].action);
  });
}

void link_row(Ui &ui, Draft &draft, Id editor, bool english) {
  // The range is what opens the row: it is set when a link is asked for, and both a successful
  // Apply and Cancel clear it.
  if (!draft.link_range) return;
  const auto shown = ui.horizontal([&](Ui &row) {
    ui::toolkit::Context &ctx = row.ctx();
    row.label(menu_text(english, "Link URL", "Адрес ссылки"));
    {
      ui::grapheme_edit::GraphemeBuffer buffer(draft.link_url);
      const Id field = editor.with("link-url");
      const auto out =
          ui::toolkit::TextEdit::single_line(buffer).id(field).desired_width(240.0f).show(row);
      ui::grapheme_edit::normalize_cursor(ctx, field, draft.link_url);
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-link-url", out.response);
    }
    // Enabled by the same check that apply_link makes, so an address it would refuse cannot be
    // applied from here.
    if (buttons::text_button(row, menu_text(english, "Apply", "Применить"),
                             row.enabled() && link_applicable(draft.link_url), "article-link-apply")
            .clicked) {
      // The source has changed without the editor's doing, so the caret behind the link is stored
      // for it before it gets the focus back; otherwise it would go on with the selection from
      // before the edit.
      if (const auto caret = apply_link(draft, draft.link_url)) {
        draft.store_range(ctx, editor, *caret);
        ctx.request_focus(editor);
      }
    }
    // Cancel gives up only the range. The source, the history and the typed address stay as they
    // are.
    if (buttons::text_button(row, menu_text(english, "Cancel", "Отмена"), row.enabled(),
                             "article-link-cancel")
            .clicked)
      draft.link_range.reset();
  });
  if (ui::probe::recording(ui.ctx()))
    ui::probe::record(ui.ctx(), "article-link-row", shown.response);
}

} // namespace article_ui
