// The post or article editor "Post or article": the chat's draft in a resizable window, and its
// publication on a worker with a client core of the account the draft belongs to.
#include <algorithm>
#include <array>
#include <memory>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "screens/account_guard.hpp"
#include "screens/article_media_list.hpp"
#include "screens/article_menus.hpp"
#include "screens/article_ui.hpp"
#include "screens/layer_window.hpp"
#include "screens/security_page.hpp"
#include "article_editor/utf8_index.hpp"
#include "screens/attachment_files.hpp"
#include "screens/chat_overlays.hpp"
#include "screens/file_dialog.hpp"
#include "ui/buttons.hpp"
#include "ui/dropdown.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/icons.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace article_ui {

namespace fmt = client_core::formatting;
using ui::toolkit::Color32;
using ui::toolkit::Id;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;
using ui::toolkit::kBlack;
using buttons::AppIcon;

namespace {

const Color32 error_red = Color32::from_rgb(255, 0, 0);
const Color32 accent = Color32::from_rgb(0x2A, 0x8B, 0xE0);
constexpr ui::toolkit::Margin field_margin = ui::toolkit::Margin::symmetric(8, 6);

// The Russian text comes before the English one, the reverse of FormatButton's fields. The result
// is a view of one of the arguments, which suits string literals; a temporary string passed here
// would be gone before the view is used.
std::string_view pick(bool english, std::string_view russian, std::string_view english_text) {
  return english ? english_text : russian;
}

} // namespace

screens::window_layer::LayerWindow editor_window(ui::toolkit::Context &ctx,
                                                 std::string_view title) {
  const Vec2 area = ctx.screen_rect().size();
  // The floors equal min_size below, so the largest size never drops under the smallest one, even
  // on a tiny screen. On a 600 x 500 area this gives 552 x 396; on 200 x 150 the subtraction would
  // leave 152 x 46, so 180 x 120 is used.
  const Vec2 max_size{std::max(area.x - 48.0f, 180.0f), std::max(area.y - 104.0f, 120.0f)};
  return {.key = "article-editor",
          .title = title,
          .width = std::clamp(area.x - 48.0f, 180.0f, 940.0f),
          .height = std::min(max_size.y, 680.0f),
          .resizable_width = true,
          .resizable_height = true,
          .min_size = {180.0f, 120.0f},
          .max_size = max_size};
}

void style_editor_controls(Ui &ui) {
  // These changes must come before anything is measured: format_button and the paragraph menu's
  // width read button_padding from this style, and the 24 points that format_row adds to a label
  // are twice the 12 set here.
  ui::toolkit::Style &style = ui.style_mut();
  style.spacing.item_spacing = {8.0f, 8.0f};
  style.spacing.button_padding = {12.0f, 7.0f};
  const bool dark = style.visuals.dark_mode;
  const ui::toolkit::Stroke outline{1.0f, buttons::rgba(accent, 70.0f)};
  // Both fills get the same colour because widgets may paint from either; format_button, for one,
  // paints bg_fill. The noninteractive visuals are left alone, and the toolbar's separator takes
  // its line from them.
  const auto set = [&](ui::toolkit::WidgetVisuals &w, Color32 fill) {
    w.corner_radius = ui::toolkit::CornerRadius::same(8.0f);
    w.bg_stroke = outline;
    w.bg_fill = fill;
    w.weak_bg_fill = fill;
  };
  set(style.visuals.widgets.inactive,
      dark ? Color32::from_rgb(0x23, 0x2F, 0x3F) : Color32::from_rgb(0xE4, 0xED, 0xF8));
  set(style.visuals.widgets.hovered,
      dark ? Color32::from_rgb(0x2E, 0x48, 0x6B) : Color32::from_rgb(0xCF, 0xE1, 0xFC));
  set(style.visuals.widgets.active, accent);
  style.visuals.selection_bg = buttons::rgba(accent, 90.0f);
}

// A word is counted at its first character, on the step from blank to non-blank, so runs of spaces
// add nothing. "a — b" gives 3 words and 5 characters, since a dash standing alone is also a run
// of non-blank characters. Empty text gives zeros.
TextCounts count_text(std::string_view text) {
  TextCounts counts;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = article_editor::detail::decode_at(text, i, length);
    // Moves on by at least one byte whatever length the decoder reports, so the loop ends on any
    // input.
    i += std::max<std::size_t>(length, 1);
    ++counts.characters;
    const bool blank = article_editor::detail::is_white_space(c);
    if (!blank && !in_word) ++counts.words;
    in_word = !blank;
  }
  return counts;
}

TextCounts draft_counts(const Draft &draft) {
  // Counted again only when the text changed: the footer asks every frame.
  struct Counted {
    // The first three fields are the key, held as copies so that they can be compared with a draft
    // that has since changed or gone; valid tells a filled entry from the initial empty one.
    std::string source;
    ui::toolkit::FontId font;
    std::vector<client_core::models::ChatMember> members;
    TextCounts counts;
    bool valid = false;
  };
  // One entry per thread, not one per draft: going from one chat's draft to another's replaces it,
  // which costs one recount.
  thread_local Counted last;
  const ui::toolkit::FontId font = draft.editor_font();
  // Only the id and the username decide whether the member lists match; a change in another member
  // field does not cause a recount.
  const auto same_member = [](const auto &x, const auto &y) {
    return x.public_user_id == y.public_user_id && x.username == y.username;
  };
  // The font belongs to the key because the visual text is built in it, and the members because
  // mentions are resolved through them: either can change while the source stays the same.
  if (last.valid && last.source == draft.source && last.font == font &&
      std::ranges::equal(last.members, draft.members, same_member))
    return last.counts;
  // In the frame a key changed the text the footer keeps its figures: the next frame, which
  // the edit asks for, counts them, so the key press is not held up by it.
  if (last.valid && draft.typed) return last.counts;
  const article_editor::VisualText v =
      article_editor::VisualText::named(draft.source, font, draft.members);
  // The placeholders of media and dividers are no words of the text.
  std::string shown = v.text;
  // Each placeholder becomes a space rather than nothing, so words on either side of a picture do
  // not merge into one. The search resumes at the replaced position, which stays valid although
  // the string may have changed its length.
  for (std::size_t at = shown.find(article_editor::kPlaceholder); at != std::string::npos;
       at = shown.find(article_editor::kPlaceholder, at))
    shown.replace(at, article_editor::kPlaceholder.size(), " ");
  TextCounts counts = count_text(shown);
  // Characters are taken from the text with its placeholders still in place; only the word count
  // uses the replaced copy.
  counts.characters = count_text(v.text).characters;
  last = {draft.source, font, draft.members, counts, true};
  return counts;
}

namespace {

// A shortcut's key press taken out of the pass, so the text field does not act on it too.
bool take_shortcut(ui::toolkit::Context &ctx, ui::toolkit::Key key, bool shift) {
  auto &events = ctx.input_mut().events_mut();
  // Shift must match exactly, which keeps Ctrl+Z and Ctrl+Shift+Z apart whichever is looked for
  // first. Alt rules a press out, so key combinations that report Ctrl together with Alt still
  // reach the text field.
  const auto found = std::ranges::find_if(events, [&](const ui::toolkit::Event &e) {
    return e.kind == ui::toolkit::EventKind::key && e.key.pressed && e.key.key == key &&
           e.key.modifiers.ctrl && !e.key.modifiers.alt && e.key.modifiers.shift == shift;
  });
  if (found == events.end()) return false;
  // Erasing invalidates the iterator and shifts the later events, so the function finishes here
  // and takes one press per call.
  events.erase(found);
  (void)ctx.input_mut().consume_key(key);
  return true;
}

std::optional<EditorAction> shortcut(ui::toolkit::Context &ctx) {
  using ui::toolkit::Key;
  // The checks run in a fixed order and a later match replaces an earlier one: with Ctrl+B and
  // Ctrl+Y in the same frame the result is Redo.
  std::optional<EditorAction> chosen;
  if (take_shortcut(ctx, Key::b, false)) chosen = EditorAction::Bold;
  if (take_shortcut(ctx, Key::i, false)) chosen = EditorAction::Italic;
  if (take_shortcut(ctx, Key::u, false)) chosen = EditorAction::Underline;
  if (take_shortcut(ctx, Key::z, true)) chosen = EditorAction::Redo;
  else if (take_shortcut(ctx, Key::z, false)) chosen = EditorAction::Undo;
  if (take_shortcut(ctx, Key::y, false)) chosen = EditorAction::Redo;
  return chosen;
}

// Items placed left to right, wrapping to a new row when the next one does not fit; each item
// gets a child region of its own width.
class Flow {
public:
  // The origin is fixed at construction and the parent's cursor does not move until the destructor
  // runs, so nothing else may be placed in this Ui while a Flow is alive. The width is at least 1,
  // even in a region with no room.
  explicit Flow(Ui &ui) : ui_(ui), origin_(ui.cursor().min), width_(std::max(ui.available_size().x, 1.0f)) {}
  void item(float width, float height, ui::toolkit::FunctionRef<void(Ui &)> add) {
    // The first item of a row is placed even when it is wider than the row, so no empty rows
    // arise. In a width of 100, a 60-wide item leaves x_ at 68; another 60 would end at 128 and
    // wraps.
    if (x_ > 0.0f && x_ + width > width_) {
      x_ = 0.0f;
      y_ += row_h_ + gap_;
      row_h_ = 0.0f;
    }
    const ui::toolkit::Rect rect =
        ui::toolkit::Rect::from_min_size(origin_ + Vec2{x_, y_}, {width, height});
    // The running number gives each item of this flow an id of its own. It follows the order of
    // the calls, so an item added or skipped in the middle shifts the ids of those after it.
    Ui child = ui_.child_ui(rect, ui::toolkit::Layout::left_to_right(),
                            ui_.id().with("flow").with(std::uint64_t(count_++)));
    add(child);
    // The child may grow beyond the size asked for, so the row's height and the next position use
    // the larger of the asked and the real size. This also makes up for widths that were only
    // estimated by the caller.
    row_h_ = std::max(row_h_, std::max(child.min_rect().height(), height));
    x_ += std::max(child.min_rect().width(), width) + gap_;
  }
  // Reserves the area of all rows in the parent at once. Callers therefore close the flow's scope
  // before they place what belongs below it.
  ~Flow() { ui_.allocate_space({width_, y_ + row_h_}); }

private:
  Ui &ui_;
  Vec2 origin_;
  float width_;
  float x_ = 0.0f, y_ = 0.0f, row_h_ = 0.0f;
  float gap_ = 8.0f;
  std::uint64_t count_ = 0;
};

ui::toolkit::Response icon_button(Ui &ui, AppIcon icon, std::string_view tip, std::string_view name) {
  // The id comes from the name and not from the order of placement, so names must be unique within
  // one Ui; the same name labels the button for the probe.
  const Id id = ui.id().with(name);
  const ui::toolkit::Rect rect = ui.allocate_space({32.0f, 32.0f});
  auto response = buttons::paint_icon_button_response(
      ui, rect, ui.interact(rect, id, ui::toolkit::Sense::click_only()), icon, tip, false);
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), name, response);
  return response;
}

// A text button whose label carries the format it stands for (bold B, italic I, ...).
ui::toolkit::Response format_button(Ui &ui, std::string_view label, ui::toolkit::TextFormat look,
                                    std::string_view tip, std::string_view name) {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::LayoutJob job;
  // The look is the caller's font and lines; its colour is overwritten here, so a colour set by
  // the caller has no effect.
  look.color = ui.visuals().text_color();
  job.append(label, look);
  auto galley = ctx.fonts().layout_job(std::move(job));
  const Vec2 padding = ui.spacing().button_padding;
  // The label is laid out first because the button's size follows from it. With 12 x 7 padding, a
  // label 10 wide and 16 high would need 34 x 30 and is raised to 36 x 32, the same height as the
  // icon buttons.
  const Vec2 size{std::max(galley->size().x + 2.0f * padding.x, 36.0f),
                  std::max(galley->size().y + 2.0f * padding.y, 32.0f)};
  ui::toolkit::Response response = ui.allocate_response(size, ui::toolkit::Sense::click_only());
  const ui::toolkit::WidgetVisuals &w = ui.widget_visuals(response);
  ui.painter().rect_filled(response.rect, w.corner_radius, w.bg_fill);
  ui.painter().rect_stroke(response.rect, w.corner_radius, w.bg_stroke);
  // Worked out before the next line moves the galley away; its size cannot be read after that.
  const Vec2 at = response.rect.center() - galley->size() * 0.5f;
  ui.painter().galley(at, std::move(galley), look.color);
  response.on_hover_text(tip);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, name, response);
  return response;
}

// The icon is read only when the label is empty. Entries with a label still have to fill the
// field, and the value they give is never drawn.
struct FormatButton {
  EditorAction action;
  std::string_view label; // empty: an icon button
  AppIcon icon;
  std::string_view english;
  std::string_view russian;
};

// The buttons appear in this order. The count in the type has to grow with the list, and an action
// that needs its own look on the button also needs a case in format_row's switch.
constexpr std::array<FormatButton, 17> format_buttons{{
    {EditorAction::Bold, "B", AppIcon::add, "Bold", "Жирный"},
    {EditorAction::Italic, "I", AppIcon::add, "Italic", "Курсив"},
    {EditorAction::Heading2, "H2", AppIcon::add, "Heading 2", "Заголовок 2"},
    {EditorAction::Heading3, "H3", AppIcon::add, "Heading 3", "Заголовок 3"},
    {EditorAction::Quote, "", AppIcon::quote, "Quote", "Цитата"},
    {EditorAction::List, "•", AppIcon::add, "List", "Список"},
    {EditorAction::NumberedList, "1.", AppIcon::add, "Numbered list", "Нумерованный список"},
    {EditorAction::CodeBlock, "</>", AppIcon::add, "Code block", "Блок кода"},
    {EditorAction::Link, "", AppIcon::links, "Link", "Ссылка"},
    {EditorAction::Underline, "U", AppIcon::add, "Underline", "Подчёркнутый"},
    {EditorAction::Strikethrough, "S", AppIcon::add, "Strikethrough", "Зачёркнутый"},
    {EditorAction::Spoiler, "Spoiler", AppIcon::add, "Spoiler", "Спойлер"},
    {EditorAction::InlineCode, "`Code`", AppIcon::add, "Inline code", "Код в строке"},
    {EditorAction::Divider, "—", AppIcon::add, "Divider", "Разделитель"},
    {EditorAction::Table, "Table", AppIcon::add, "Table", "Таблица"},
    {EditorAction::Note, "Note", AppIcon::add, "Callout", "Примечание"},
    {EditorAction::Secret, "Secret", AppIcon::add, "Secret code (****text****)",
     "Скрытый код (****текст****)"},
}};

std::optional<EditorAction> format_row(Ui &ui, bool en) {
  std::optional<EditorAction> chosen;
  const ui::toolkit::FontId body = ui.style().font(ui::toolkit::TextStyle::body);
  Flow flow(ui);
  for (const FormatButton &b : format_buttons) {
    // An estimate in the plain body font: the label plus 12 of padding on each side, not under
    // format_button's minimum of 36. Bold and italic faces may come out wider, which Flow corrects
    // from the child's real width.
    const float w = b.label.empty() ? 32.0f
                                    : std::max(ui.ctx().fonts().layout(std::string(b.label), body,
                                                                       kBlack)->size().x + 24.0f,
                                               36.0f);
    flow.item(w, 32.0f, [&](Ui &row) {
      // The name carries the enumerator's number, so inserting or reordering values in
      // EditorAction renames these buttons for whoever looks them up through the probe.
      const std::string name = "article-format-" + std::to_string(static_cast<int>(b.action));
      const std::string_view tip = en ? b.english : b.russian;
      ui::toolkit::TextFormat look;
      look.font = body;
      const ui::toolkit::Stroke line{1.0f, row.visuals().text_color()};
      switch (b.action) {
      case EditorAction::Bold:
        look.font.family = ui::toolkit::FontFamily::named(std::string(ui::emoji_fonts::kSansBold));
        break;
      case EditorAction::Italic:
        look.font.family =
            ui::toolkit::FontFamily::named(std::string(ui::emoji_fonts::kSansItalic));
        break;
      case EditorAction::Underline: look.underline = line; break;
      case EditorAction::Strikethrough: look.strikethrough = line; break;
      default: break;
      }
      const auto response = b.label.empty() ? icon_button(row, b.icon, tip, name)
                                            : format_button(row, b.label, look, tip, name);
      if (response.clicked) chosen = b.action;
    });
  }
  return chosen;
}

} // namespace

bool show_editor(Ui &ui, const EditorView &view, double now) {
  // The toolbar runs before the text field, so an action has already changed the source and the
  // selection when the field draws them in the same frame. The document is parsed again after each
  // stage that can change the text, and the footer and the Publish button come last, judging the
  // final state.
  ui::toolkit::Context &ctx = ui.ctx();
  Draft &draft = view.draft;
  const bool en = view.english;
  style_editor_controls(ui);
  ui.label(std::string(pick(en, "Чат", "Chat")) + ": " + std::string(view.chat_title));
  ui.colored_label(ui.visuals().weak_text(),
                   pick(en, "Закрытие окна сохраняет черновик до выхода из аккаунта.",
                        "Closing keeps the draft until you sign out."));
  bool publish = false;
  ui.scope([&](Ui &body) {
    // Everything in this scope, the title and text fields included, is disabled during a
    // publication; the spinner and the error are drawn after it and keep their normal look.
    body.set_enabled(!view.publishing);
    body.horizontal([&](Ui &row) {
      if (pills::pill(row, pick(en, "Пост", "Post"), draft.mode == fmt::Mode::post).clicked)
        draft.mode = fmt::Mode::post;
      if (pills::pill(row, pick(en, "Статья", "Article"), draft.mode == fmt::Mode::article).clicked)
        draft.mode = fmt::Mode::article;
    });
    const float width = std::max(body.available_size().x, 1.0f);
    {
      ui::grapheme_edit::GraphemeBuffer buffer(draft.title);
      // With the chat in the id, each chat's title field keeps its own cursor and focus state.
      const Id title_id = Id::from_text("article-title").with(view.chat_id);
      const auto out = ui::toolkit::TextEdit::single_line(buffer)
                           .id(title_id)
                           .hint_text(std::string(pick(en, "Заголовок", "Title")))
                           .char_limit(max_title_chars)
                           .margin(field_margin)
                           .desired_width(width)
                           .show(body);
      // Runs after the field, because this frame's typing may have changed the title that the
      // stored cursor refers to.
      ui::grapheme_edit::normalize_cursor(ctx, title_id, draft.title);
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-title", out.response);
    }
    body.horizontal([&](Ui &row) {
      const auto editor = pills::pill(row, pick(en, "Редактор", "Editor"), !draft.preview);
      const auto preview = pills::pill(row, pick(en, "Предпросмотр", "Preview"), draft.preview);
      if (ui::probe::recording(ctx)) {
        ui::probe::record(ctx, "article-tab-editor", editor);
        ui::probe::record(ctx, "article-tab-preview", preview);
      }
      // The clicks are applied after both pills are drawn, so the two agree with each other within
      // a frame; the code below already works with the new tab.
      if (editor.clicked) draft.preview = false;
      if (preview.clicked) draft.preview = true;
    });
    // The toolbar, the forms, the link row, the media list and the text field all share this id.
    // It is how they reach the same stored selection, so it must be built the same way for all of
    // them.
    const Id editor_id = Id::from_text("article-body").with(view.chat_id);
    // Read before the checkbox below can flip `visual`: the stored range is mapped according to
    // the current mode, and after the flip the same numbers would be taken for positions in the
    // other text. store_range then writes it back under the new mode.
    const Selection selection = draft.editor_range(ctx, editor_id);
    {
      const auto visual = toggle_rows::glass_checkbox(body, draft.visual,
                                         pick(en, "Итоговый вид · редактировать без синтаксиса",
                                              "Final view · edit without syntax"));
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-visual", visual);
      // The same source characters stay selected in the other mode.
      if (visual.changed) draft.store_range(ctx, editor_id, draft.clamped(selection));
    }
    if (!draft.preview) {
      std::optional<EditorAction> chosen;
      std::optional<std::string> insert;
      // Taken only while the body has the focus, so Ctrl+Z in the title field is left to that
      // field. It must also happen before the text field is shown, or the field would see the key
      // press first.
      if (ctx.has_focus(editor_id)) chosen = shortcut(ctx);
      {
        // The extra scope ends this flow before format_row starts its own; without it the space of
        // these rows would not yet be reserved and the format buttons would be drawn over them.
        Flow flow(body);
        flow.item(32.0f, 32.0f, [&](Ui &row) {
          if (icon_button(row, AppIcon::receiving,
                          pick(en, "Отменить (Ctrl+Z)", "Undo (Ctrl+Z)"), "article-undo")
                  .clicked)
            chosen = EditorAction::Undo;
        });
        flow.item(32.0f, 32.0f, [&](Ui &row) {
          if (icon_button(row, AppIcon::repeat,
                          pick(en, "Повторить (Ctrl+Shift+Z)", "Redo (Ctrl+Shift+Z)"),
                          "article-redo")
                  .clicked)
            chosen = EditorAction::Redo;
        });
        flow.item(1.0f, 32.0f, [&](Ui &row) {
          const ui::toolkit::Rect r = row.allocate_space({1.0f, 32.0f});
          row.painter().vline(r.center().x, r.min.y + 4.0f, r.max.y - 4.0f,
                              row.visuals().widgets.noninteractive.bg_stroke);
        });
        {
          // The item's width is measured from the very label the menu button shows, since Flow
          // must know it before the button exists to decide on wrapping.
          const std::string label = menu_button_label(pick(en, "Абзац", "Paragraph"));
          const float menu_w =
              ctx.fonts()
                  .layout(label, body.style().font(ui::toolkit::TextStyle::button), kBlack)
                  ->size()
                  .x +
              2.0f * body.spacing().button_padding.x + 8.0f;
          flow.item(menu_w, 32.0f, [&](Ui &row) {
            EditorChoice paragraph;
            paragraph_menu(row, en, paragraph);
            if (paragraph.action) chosen = paragraph.action;
          });
        }
        // The first of each pair is the value kept in draft.font and must be the same in both
        // languages; only the second is shown. The label below picks by position, so the order
        // sans, serif, mono matters too.
        static const std::array<std::pair<std::string, std::string_view>, 3> fonts_en{
            {{"sans", "Sans serif"}, {"serif", "Serif"}, {"mono", "Monospace"}}};
        static const std::array<std::pair<std::string, std::string_view>, 3> fonts_ru{
            {{"sans", "Без засечек"}, {"serif", "С засечками"}, {"mono", "Моноширинный"}}};
        const auto &fonts = en ? fonts_en : fonts_ru;
        // Any value other than "serif" or "mono" is shown as the sans entry.
        const std::string_view font_label = draft.font == "serif"  ? fonts[1].second
                                            : draft.font == "mono" ? fonts[2].second
                                                                   : fonts[0].second;
        // In a region narrower than 146 the dropdown shrinks to the width there is, so it does not
        // stick out of its row.
        const float font_w = std::clamp(width, 1.0f, 146.0f);
        flow.item(font_w, 40.0f, [&](Ui &row) {
          ui::dropdown::animated_dropdown(row,
                                          ui::dropdown::IdSource("article-font", view.chat_id),
                                          draft.font, font_label, fonts, font_w);
        });
        static const std::array<std::uint8_t, 10> size_values{10, 12, 14, 16, 18,
                                                              20, 24, 28, 32, 36};
        // Built each frame from the numbers. to_string widens the 8-bit value to int, so 14
        // becomes "14 pt" and not the character with that code.
        std::array<std::pair<std::uint8_t, std::string>, 10> sizes;
        for (std::size_t i = 0; i < sizes.size(); ++i)
          sizes[i] = {size_values[i], std::to_string(size_values[i]) + " pt"};
        const float size_w = std::clamp(width, 1.0f, 132.0f);
        flow.item(size_w, 40.0f, [&](Ui &inner) {
          // The dropdown edits a copy; the draft takes the new size only when it is really applied
          // to a selection.
          std::uint8_t size = draft.text_size;
          // A size is written around selected text, so with only a caret there is nothing to apply
          // it to and the list is disabled.
          inner.set_enabled(!selection.is_empty());
          auto response = ui::dropdown::animated_dropdown(
              inner, ui::dropdown::IdSource("article-font-size", view.chat_id), size,
              std::to_string(size) + " pt", sizes, size_w);
          response.on_hover_text(pick(en, "Размер выделенного текста", "Selected text size"));
          if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-font-size", response);
          if (response.changed && !selection.is_empty()) {
            draft.text_size = size;
            // The history is given the text on both sides of the change, each with its selection:
            // first the old source with the old range, then, after size_selection has rewritten
            // the source, the new one with the range it returned. The first call must stay ahead
            // of the rewrite.
            draft.history.observe(draft.source, selection);
            const Selection after =
                article_editor::size_selection(draft.source, draft.clamped(selection), size);
            draft.history.observe(draft.source, after);
            // The rewrite shifts character positions, so the returned range replaces the stored
            // one. The focus then goes back to the text, from which the dropdown's click took it.
            draft.store_range(ctx, editor_id, after);
            ctx.request_focus(editor_id);
          }
        });
        const std::string_view live_label = pick(en, "Живой предпросмотр", "Live preview");
        const float live_w = ctx.fonts()
                                 .layout(std::string(live_label),
                                         body.style().font(ui::toolkit::TextStyle::body), kBlack)
                                 ->size()
                                 .x +
                             40.0f;
        flow.item(live_w, 32.0f, [&](Ui &row) {
          const auto live = toggle_rows::glass_checkbox(row, draft.live_preview, live_label);
          if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-live-preview", live);
        });
      }
      // A button pressed in the same frame replaces a shortcut taken earlier.
      if (const auto pressed = format_row(body, en)) chosen = pressed;
      // The forms and menus below may choose an action or give a text instead; the last wins.
      EditorChoice choice;
      if (chosen) choice.choose(*chosen);
      forms_row(body, draft, editor_id, en, choice);
      insert_row(body, draft,
                 {.editor = editor_id,
                  .chat_id = view.chat_id,
                  .english = en,
                  .emoji = view.emoji,
                  .pick_files = view.pick_files},
                 choice);
      // At most one action or text is applied per frame. When only a text was chosen, has_action
      // is false and the Bold passed along is just a filler. The text is handed over as a view
      // into `choice`, which outlives the call.
      if (choice.action || choice.insert)
        draft.apply_action(ctx, editor_id, choice.action.has_value(),
                           choice.action.value_or(EditorAction::Bold),
                           choice.insert ? std::optional<std::string_view>(*choice.insert)
                                         : std::nullopt);
    }
    // Parsed here because an action may just have changed the source, and both the Preview tab and
    // the count of red labels below read draft.document.
    draft.update_document();
    if (draft.preview) {
      const auto reveal = toggle_rows::glass_checkbox(body, draft.reveal_spoilers,
                                         pick(en, "Открыть спойлеры", "Reveal spoilers"));
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-reveal", reveal);
    }
    if (!draft.preview) link_row(body, draft, editor_id, en);
    const float content_h = ctx.screen_rect().height();
    // The footer, its red labels and the error below stay inside the window: in a low window
    // under all the toolbar's rows the text area gives way down to two lines.
    const float row_h =
        ctx.fonts().font(body.style().font(ui::toolkit::TextStyle::body)).metrics().row_height;
    // Each condition counts as 0 or 1, one for each red line that can appear below the text area.
    // A new message shown there needs its own term, or it would be pushed out of a low window.
    const auto lines = static_cast<float>(view.error.has_value() + !draft.document.has_value() +
                                          (draft.media.size() > max_media_files));
    const float reserve = 56.0f + lines * (row_h + 8.0f);
    // The smaller of two limits: the screen's share, from 140 to 520, and what is left in the
    // window, at least 40. On a screen 800 high with 300 left, a row height of 20 and two red
    // lines, the reserve is 56 + 2 * 28 = 112, so the area gets min(500, 188) = 188.
    const float area_h = std::min(std::clamp(content_h - 300.0f, 140.0f, 520.0f),
                                  std::max(body.available_size().y - reserve, 40.0f));
    // The chat and the tab are both part of the salt, so the editor and the preview of each chat
    // keep separate scroll positions.
    const std::string salt = "article-area-" + std::to_string(view.chat_id) +
                             (draft.preview ? "-preview" : "-editor");
    ui::toolkit::ScrollArea::vertical()
        .id_salt(salt)
        .max_height(area_h)
        .show(body, [&](Ui &area) {
          if (draft.preview) {
            show_draft_preview(area, draft, view.members, view.chat_id, en, view.jobs);
          } else if (draft.live_preview && area.available_size().x > 650.0f) {
            const float gap = area.spacing().item_spacing.x;
            // Two equal columns with one gap between them: 808 with a gap of 8 gives 400 each. The
            // lower limit keeps the rectangles from having no width.
            const float half = std::max((area.available_size().x - gap) / 2.0f, 1.0f);
            area.horizontal([&](Ui &columns) {
              const ui::toolkit::Rect left_rect = ui::toolkit::Rect::from_min_size(
                  columns.cursor().min, {half, columns.available_size().y});
              float used = 0.0f;
              {
                Ui left = columns.child_ui(left_rect, ui::toolkit::Layout::top_down(),
                                           columns.id().with("article-editor-column"));
                // The editor goes first and the document is parsed right after it, so the column
                // on the right already shows what was typed in this frame.
                show_draft_editor(left, draft, editor_id, en, view.jobs);
                draft.update_document();
                used = left.min_rect().height();
              }
              const ui::toolkit::Rect right_rect = ui::toolkit::Rect::from_min_size(
                  {left_rect.max.x + gap, left_rect.min.y}, {half, columns.available_size().y});
              Ui right = columns.child_ui(right_rect, ui::toolkit::Layout::top_down(),
                                          columns.id().with("article-preview-column"));
              show_draft_preview(right, draft, view.members, view.chat_id, en, view.jobs);
              used = std::max(used, right.min_rect().height());
              // The columns are placed by their rectangles, so the row has to claim their space
              // itself, by the taller of the two. Otherwise the media list below would overlap
              // them and the scroll area would not know its full height.
              columns.allocate_space({half * 2.0f + gap, used});
            });
          } else {
            // In a narrower area, or with the live preview off, the editor takes the full width
            // and the preview, if wanted, follows under it.
            show_draft_editor(area, draft, editor_id, en, view.jobs);
            draft.update_document();
            if (draft.live_preview)
              show_draft_preview(area, draft, view.members, view.chat_id, en, view.jobs);
          }
          // Shown under the editor and the preview alike, and inside the scroll area, so a long
          // list of files does not push the footer out of the window.
          show_media_list(area, draft, editor_id, en, view.jobs.start, view.jobs.wake);
        });
    // The last parse of the frame, after the media list, which is also given the draft to edit.
    // The red labels and publishable() below must judge exactly the text that would be sent.
    draft.update_document();
    if (draft.media.size() > max_media_files)
      body.colored_label(error_red,
                         pick(en, "Можно прикрепить до 32 файлов.", "Attach up to 32 files."));
    if (!draft.document)
      body.colored_label(
          error_red,
          pick(en, "Документ слишком большой или слишком глубоко вложен (максимум 128 КБ).",
               "Document is too large or too deeply nested (maximum 128 KiB)."));
    body.horizontal([&](Ui &row) {
      const TextCounts counts = draft_counts(draft);
      const std::string footer = std::to_string(counts.words) + " " +
                                 std::string(pick(en, "слов", "words")) + " · " +
                                 std::to_string(counts.characters) + " " +
                                 std::string(pick(en, "символов", "characters"));
      const auto label = row.colored_label(row.visuals().weak_text(), footer);
      if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-counts", label);
      publish = buttons::text_button(row, pick(en, "Опубликовать", "Publish"),
                                     !view.publishing && draft.publishable(), "article-publish")
                    .clicked;
    });
  });
  if (view.publishing) {
    screens::security_page::spinner(ui, now);
    // Asks for about 30 frames a second while the spinner turns; without it the spinner would move
    // only when something else causes a repaint.
    ctx.request_repaint_after(1.0 / 30.0);
  }
  if (view.error) ui.colored_label(error_red, *view.error);
  // The conditions of the button are checked again, so the result does not rest on the button's
  // drawing alone.
  return publish && !view.publishing && draft.publishable();
}

PublishResult send_publication(const screens::account_guard::AccountTarget &target,
                               std::int64_t chat_id, std::string text,
                               std::vector<client_core::service::LocalFile> files) {
  // The core is opened here, on the worker's thread, and belongs to this call alone; the
  // interface's own core is not touched. A failure to open it is returned as the publication's
  // error before anything is sent.
  auto core = screens::account_guard::open_for(target);
  if (!core) return std::unexpected(std::move(core.error()));
  // With files the text is their message's caption: the files are uploaded first, then the one
  // message goes out.
  auto sent =
      files.empty()
          ? core->send_local_text_reply_with_forward(chat_id, std::move(text), std::nullopt,
                                                     std::nullopt)
          : core->send_local_files_typed(chat_id, files, text, std::nullopt,
                                         client_core::service::VideoSendQuality::P1080,
                                         client_core::models::MessageKind::message, std::nullopt);
  // Only success or the error's text goes back; the details of the sent message are dropped here.
  if (!sent) return std::unexpected(sent.error().to_string());
  return {};
}

} // namespace article_ui

namespace app {

namespace wl = screens::window_layer;
using ui::toolkit::Ui;

void MessengerApp::open_article() {
  if (!current_chat_id) return;
  article_ui::ArticleUi &a = articles;
  // Refused while this chat's publication is pending: the draft is inside the publication then,
  // and the lines below would find none.
  if (!a.open_draft(*current_chat_id)) {
    status = tr("Пост отправляется в фоне", "Post is sending in the background");
    return;
  }
  // Set on every opening, so a draft last edited as a post becomes an article when opened this
  // way. Its text stays as it was.
  a.drafts.at(*current_chat_id).mode = client_core::formatting::Mode::article;
  a.error.reset();
  surfaces.attachment_menu = false;
  // The mention menu lists the chat's cached members: read from the store when none are cached
  // yet, as the composer does before its first mention.
  if (core && !members_by_chat.contains(*current_chat_id))
    if (auto stored = core->store().chat_members(*current_chat_id); stored && !stored->empty())
      members_by_chat[*current_chat_id] = std::move(*stored);
}

void MessengerApp::open_post() {
  open_article();
  // Holds only if open_article really opened this chat. After a refusal the chat has no entry in
  // `drafts`, and at() would throw.
  if (current_chat_id && articles.open_chat == current_chat_id)
    articles.drafts.at(*current_chat_id).mode = client_core::formatting::Mode::post;
}

void MessengerApp::article_window(ui::toolkit::Ui &ui, double now) {
  article_ui::ArticleUi &a = articles;
  ui::toolkit::Context &ctx = ui.ctx();
  // Also for a draft whose window was closed while its dialog was open.
  article_ui::apply_file_pick(*this, ctx);
  if (!a.open_chat) return;
  const int64_t chat_id = *a.open_chat;
  // A chat missing from the list gives an empty title, and the editor still works.
  const auto chat = std::ranges::find(chats, chat_id, &client_core::models::Chat::id);
  const std::string chat_title = chat == chats.end() ? std::string() : chat->title;
  // Static, so that `members` can refer to it. Both sides of the choice below are existing
  // vectors, so nothing is copied there.
  static const std::vector<client_core::models::ChatMember> no_members;
  const auto cached = members_by_chat.find(chat_id);
  const auto &members = cached == members_by_chat.end() ? no_members : cached->second;
  const bool publishing = a.publication_pending(chat_id);
  // A reference into the map: other chats' entries may come and go without harm, but it dies when
  // this draft moves into its publication.
  article_ui::Draft &draft = a.drafts[chat_id];
  // Copied every frame, so mentions follow the cached member list as it changes.
  draft.members = members;

  // The chat is captured by value: the chosen files go to the chat whose button was pressed, even
  // if another draft is open by the time the dialog answers.
  const auto pick_files = [this, chat_id] { article_ui::start_file_pick(*this, chat_id); };
  const auto emoji = [this](Ui &row, const ui::toolkit::Response &button) {
    return emoji_picker.show(row, button, english(), client_preferences.preferences.emoji);
  };

  const std::string title = english() ? "Post or article" : "Пост или статья";
  bool publish = false;
  const bool open = wl::show_layer_window(ctx, article_ui::editor_window(ctx, title), [&](Ui &in) {
    publish = article_ui::show_editor(in,
                                      {.chat_title = chat_title,
                                       .publishing = publishing,
                                       .draft = draft,
                                       .chat_id = chat_id,
                                       .members = members,
                                       .english = english(),
                                       .error = a.error,
                                       .jobs = {.start = counted_starter(*this), .wake = {}},
                                       .pick_files = pick_files,
                                       .emoji = emoji},
                                      now);
  });
  // Acted on only after the window is done: the view holds references to the draft and the error,
  // and publish_article moves the first out and clears the second. The return keeps the rest of
  // the function away from the closed editor.
  if (publish) {
    publish_article(now);
    ctx.request_repaint();
    return;
  }
  if (!open) {
    // The draft stays for the next opening.
    a.open_chat.reset();
    ctx.request_repaint();
  }
}

void MessengerApp::publish_article(double now) {
  article_ui::ArticleUi &a = articles;
  if (!a.open_chat) return;
  const int64_t chat_id = *a.open_chat;
  const auto found = a.drafts.find(chat_id);
  // Only a parsed document the editor would offer is ever sent.
  if (found == a.drafts.end() || !found->second.publishable()) return;
  // The text and the files are taken before publish_open_draft moves the draft out, after which
  // `found` no longer points to anything. From here on the worker has its own copies and the kept
  // draft serves only for a failure.
  std::string text = found->second.document->encode();
  std::vector<client_core::service::LocalFile> files = found->second.publication_files();
  // The receiver goes into the publication and the sender to the worker, so the two threads share
  // nothing but this channel.
  auto [sender, receiver] = common::channel::Channel<article_ui::PublishResult>::unbounded();
  a.error.reset();
  if (!a.publish_open_draft(std::move(receiver))) return;
  show_toast(tr("Отправка в фоне…", "Sending in the background…"), now);
  // Copies of the worker's closure share this one sender, so the channel closes only when the last
  // of them is gone.
  auto shared =
      std::make_shared<common::channel::Sender<article_ui::PublishResult>>(std::move(sender));
  // A thread the system refuses drops the sender: the frame reads the publication as lost and
  // gives the draft back.
  (void)start_worker(*this, [sender = std::move(shared),
                             target = screens::account_guard::target_of(*this, a.owner), chat_id,
                             text = std::move(text), files = std::move(files),
                             done = worker_done()]() mutable {
    // Moves the captured text and files out, so the closure can do its work only once. The target
    // was taken on the interface thread when the closure was made, so it names the account of that
    // moment.
    article_ui::PublishResult result =
        article_ui::send_publication(target, chat_id, std::move(text), std::move(files));
    (void)sender->send(std::move(result));
    // Comes after the send, so that whoever reacts to it finds the answer already in the channel.
    done();
  });
}

} // namespace app
