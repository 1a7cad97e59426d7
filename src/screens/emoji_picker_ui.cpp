// The emoji picker's contents, its popup at a button and the emoji button beside text fields.
#include <algorithm>
#include <cmath>

#include "client_core/text.hpp"
#include "screens/emoji_picker.hpp"
#include "ui/buttons.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/input_frame.hpp"
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace emoji_picker {

using ui::toolkit::Color32;
using ui::toolkit::Context;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Response;
using ui::toolkit::Sense;
using ui::toolkit::Stroke;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

constexpr Color32 accent = Color32::from_rgb(42, 139, 224);
constexpr float category_button = 34.0f;
constexpr float category_spacing = 2.0f;
constexpr float popup_gap = 8.0f;

std::string_view pick_text(bool english, std::string_view en, std::string_view ru) {
  return english ? en : ru;
}

// An index past the end gives the last category instead of reading outside the array.
std::string_view category_name(std::size_t index, bool english) {
  const Category &c = CATEGORIES[std::min(index, category_count - 1)];
  return english ? c.english : c.russian;
}

// A line of text in the given size and colour, as wide as it is (cut at the available width).
Response text_line(Ui &ui, std::string_view text, float size, Color32 colour) {
  auto galley =
      ui.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour);
  // The layout may be wider than the space left; the reserved rectangle then stops at the
  // available width, and the clip below cuts the text at its edge.
  const Vec2 want{std::min(galley->size().x, std::max(ui.available_size().x, 1.0f)),
                  galley->size().y};
  const Response r = ui.allocate_response(want, Sense::hover());
  ui.painter()
      .with_clip_rect(r.rect.intersected(ui.clip_rect()))
      .galley(r.rect.min, galley, colour);
  return r;
}

// The rectangles of `count` cells `cell` wide wrapped into `width` with `gap` between them,
// relative to the top-left corner; the second value is the height they take.
std::pair<std::vector<Rect>, float> wrapped_cells(std::size_t count, Vec2 cell, float gap_x,
                                                  float gap_y, float width) {
  // As in grid_columns, one gap is added because the last cell in a row has none after it. For
  // 34-point cells with gaps of 2, a width of 352 gives 354 / 36 = 9.8, so 9 per row, and ten
  // categories take two rows. A width too small for one cell still gives one per row, which keeps
  // the divisions below valid.
  const std::size_t per_row = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::max(0.0f, std::floor((width + gap_x) / (cell.x + gap_x)))));
  std::vector<Rect> cells;
  cells.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The remainder is the column and the quotient the row: with 9 per row, cell 10 stands in
    // column 1 of row 1.
    const float x = static_cast<float>(i % per_row) * (cell.x + gap_x);
    const float y = static_cast<float>(i / per_row) * (cell.y + gap_y);
    cells.push_back(Rect::from_min_size({x, y}, cell));
  }
  // No cells take no height. This case is handled apart because rows - 1 would wrap around for an
  // unsigned zero.
  const std::size_t rows = count == 0 ? 0 : (count + per_row - 1) / per_row;
  const float height =
      rows == 0 ? 0.0f : static_cast<float>(rows) * cell.y + static_cast<float>(rows - 1) * gap_y;
  return {std::move(cells), height};
}

void category_bar(Ui &ui, EmojiPicker &picker, bool english, bool is_searching) {
  const Color32 outline = ui.visuals().widgets.noninteractive.bg_stroke.color;
  const float width = std::max(ui.available_size().x, category_button);
  auto [cells, height] = wrapped_cells(category_count, {category_button, category_button},
                                       category_spacing, ui.spacing().item_spacing.y, width);
  const Rect area = ui.allocate_space({width, height});
  for (std::size_t i = 0; i < category_count; ++i) {
    const Rect r = cells[i].translated(area.min);
    const Id id = ui.id().with("emoji-category").with(static_cast<std::uint64_t>(i));
    Response response = ui.interact(r, id, Sense::click_only());
    // While a search runs no category is marked, since the grid then shows matches from the whole
    // catalogue.
    const bool selected = !is_searching && picker.category == i;
    const CornerRadius radius = CornerRadius::same(std::uint8_t{10});
    if (selected) {
      ui.painter().rect_filled(r, radius,
                               Color32::from_rgba_unmultiplied(accent.r, accent.g, accent.b, 48));
      ui.painter().rect_stroke(r, radius, Stroke{1.0f, accent});
    } else {
      ui.painter().rect_stroke(r, radius, Stroke{1.0f, outline});
    }
    ui.painter().text(r.center(), {0.5f, 0.5f}, CATEGORIES[i].icon,
                      FontId{18.0f, FontFamily::proportional()}, ui.visuals().text_color());
    response.on_hover_text(category_name(i, english));
    ui::probe::record(ui.ctx(), "emoji-category-" + std::to_string(i), response);
    if (response.clicked) {
      picker.category = static_cast<std::uint8_t>(i);
      // The search must go as well, or shown_emojis would keep showing its results and ignore the
      // new category. The bar is drawn after the grid, so the new list appears with the next
      // frame.
      picker.search.clear();
    }
  }
}

} // namespace

// Opening, closing and the remembered popup size all go by this id, so code that closes a popup
// from outside must derive it from the same anchor.
Id popup_id(Id anchor) { return anchor.with("emoji-popup"); }

// Draws both the recent strip, which may wrap, and each single row of the main grid. The pick is
// written only on a click, so several calls in a frame can share one variable.
void emoji_grid(Ui &ui, std::span<const Emoji *const> emojis, bool english,
                const EmojiSearch &settings, std::optional<std::string> &pick) {
  const float width = std::max(ui.available_size().x, button_size);
  auto [cells, height] = wrapped_cells(emojis.size(), {button_size, button_size}, button_spacing,
                                       button_spacing, width);
  // The full height is reserved before any button is skipped, so the layout does not depend on
  // what is in view.
  const Rect area = ui.allocate_space({width, height});
  const FontId font{23.0f, FontFamily::proportional()};
  for (std::size_t i = 0; i < emojis.size(); ++i) {
    const Emoji &emoji = *emojis[i];
    const Rect r = cells[i].translated(area.min);
    if (!r.intersects(ui.clip_rect())) continue;
    // The id comes from the glyph, so the same emoji in two places needs two parent ids. The
    // recent strip and the grid rows each bring their own.
    Response response = ui.interact(r, ui.id().with(emoji.glyph), Sense::click_only());
    ui.painter().text(r.center(), {0.5f, 0.5f}, emoji.glyph, font, ui.visuals().text_color());
    // The text is built only under the pointer, because collecting and sorting the tags for every
    // button in every frame would be wasted work.
    if (response.hovered) response.on_hover_text(tooltip_text(emoji, settings, english));
    if (ui::probe::recording(ui.ctx()))
      ui::probe::record(ui.ctx(), "emoji-" + std::string(emoji.glyph), response);
    if (response.clicked) pick = std::string(emoji.glyph);
  }
}

std::optional<std::string> EmojiPicker::contents_with_height(Ui &ui, Id base, bool english,
                                                             const EmojiSearch &settings,
                                                             float height_limit) {
  Context &ctx = ui.ctx();
  std::optional<std::string> pick;

  // 1. The search field.
  const Id field_id = base.with("emoji-search");
  {
    // The field comes first and edits the search text in place, so the title, the list and the
    // grid below already follow what was typed in this frame.
    ui::toolkit::PlainBuffer buffer(search);
    auto edit = ui::toolkit::TextEdit::single_line(buffer)
                    .id(field_id)
                    .hint_text(std::string(pick_text(english, "Search emoji", "Поиск emoji")))
                    .margin(ui::toolkit::Margin::symmetric(0, 4))
                    .desired_width(
                        std::max(ui.available_size().x - 2 * screens::input_frame::kMarginX, 1.0f));
    const Response field = screens::input_frame::unified_text_edit(ui, edit);
    ui::probe::record(ctx, "emoji-search", field);
  }
  // A request for one frame, set when the anchor is clicked or the Emoji tab is chosen. It is
  // cleared at once, or the field would take the focus back in every frame.
  if (focus_search) {
    ctx.request_focus(field_id);
    focus_search = false;
  }

  // 2. The history error.
  if (history_error) {
    // The line itself stays short; the error text appears when the pointer rests on it.
    Response line =
        text_line(ui, pick_text(english, "Emoji history unavailable", "История emoji недоступна"),
                  11.0f, ui.visuals().weak_text());
    line.on_hover_text(*history_error);
  }

  // 3. The recent strip.
  const bool is_searching = searching(search);
  // The strip would repeat the grid under Recent and get in the way of search results, so it is
  // left out in both cases.
  if (!is_searching && category != 0 && !recent.entries.empty()) {
    text_line(ui, category_name(0, english), 12.0f, ui.visuals().weak_text());
    const auto strip = recent_emojis(recent);
    // The pushed id keeps the strip's buttons apart from the same glyphs in the grid below.
    ui.push_id("emoji-recent",
               [&](Ui &inner) { emoji_grid(inner, strip, english, settings, pick); });
    ui.separator();
  }

  // 4. The title, 5. the list.
  text_line(ui,
            is_searching ? pick_text(english, "Search results", "Результаты поиска")
                         : category_name(category, english),
            13.0f, ui.visuals().text_color());
  const std::vector<const Emoji *> shown = shown_emojis(category, search, recent, settings);

  // 6. The grid, laying out only the rows in view.
  const float bar_reserve = ui.spacing().scroll_bar_width + ui.spacing().scroll_bar_margin;
  const float max_height = grid_max_height(ctx.screen_rect().height(), height_limit);
  // Category and query are part of the scroll area's id, so each list has an area of its own and
  // does not start at another list's scroll position.
  const std::string salt = "emoji-grid-" + std::to_string(category) + "-" + search;
  // The grid's height is known before it is drawn, so a new query shows its rows at once.
  const float width = std::max(ui.available_size().x, 64.0f);
  const std::size_t columns = grid_columns(width, bar_reserve);
  // At least one row even for an empty list, which leaves room for the "No emoji found" line.
  const std::size_t rows = grid_rows(shown.size(), columns);
  const float row_height = button_size + ui.spacing().item_spacing.y;
  // With 20 emojis in 9 columns and an item spacing of 3, this is 3 rows of 37 points, 111 in all.
  // A list lower than the maximum makes the scroll area just as low.
  const float needed = static_cast<float>(rows) * row_height;
  ui::toolkit::ScrollArea::vertical()
      .id_salt(salt)
      .auto_shrink(false)
      .max_height(std::min(max_height, needed))
      .show(ui, [&](Ui &grid) {
        // Space for all rows is reserved although only some are drawn; the scroll range comes from
        // this height.
        const Rect all = grid.allocate_space({width, needed});
        if (shown.empty()) {
          Ui row = grid.child_ui(Rect::from_min_size(all.min, {width, row_height}),
                                 ui::toolkit::Layout::top_down());
          text_line(row, pick_text(english, "No emoji found", "Ничего не найдено"), 13.0f,
                    row.visuals().weak_text());
          return;
        }
        const Rect clip = grid.clip_rect();
        // visible_rows measures from the top of the first row, so the content's own top is
        // subtracted. With the clip starting at 100 and the content scrolled up to 26, the view
        // starts at 74, which is row 2 for rows 37 high.
        const RowRange range =
            visible_rows(clip.min.y - all.min.y, clip.max.y - all.min.y, row_height, rows);
        for (std::size_t r = range.first; r < range.end; ++r) {
          const std::size_t from = r * columns;
          // The last row may be shorter, so its end is limited to the list's size.
          const std::size_t to = std::min(shown.size(), from + columns);
          const Rect row_rect = Rect::from_min_size(
              {all.min.x, all.min.y + static_cast<float>(r) * row_height}, {width, row_height});
          // The id is built from the row number in the whole list, not from the position on
          // screen, so a button keeps its id while the grid scrolls.
          Ui row = grid.child_ui(row_rect, ui::toolkit::Layout::top_down(),
                                 grid.id().with("row").with(static_cast<std::uint64_t>(r)));
          // The columns were counted with the scroll bar's share removed, while the row has the
          // full width, so emoji_grid fits them on one line and does not wrap them into the next
          // row.
          emoji_grid(row, std::span(shown).subspan(from, to - from), english, settings, pick);
        }
      });

  // 7. The category bar.
  ui.separator();
  category_bar(ui, *this, english, is_searching);

  // 8. The pick goes into the recent list at once.
  if (pick) record_pick(*pick);
  return pick;
}

// The popup of an anchor button, toggled by its clicks, with the given contents.
void EmojiPicker::popup(Ui &ui, const Response &anchor, float width,
                        const std::function<void(Ui &)> &contents) {
  Context &ctx = ui.ctx();
  const Id id = popup_id(anchor.id);
  // The search is emptied on each click of the anchor, so the popup opens with the whole list and
  // the cursor in the search field.
  if (anchor.clicked) {
    search.clear();
    focus_search = true;
    ctx.toggle_popup(id);
  }
  // While the popup is closed the contents are not run at all, so the callers' picks stay empty.
  if (!ctx.is_popup_open(id)) return;

  const Rect screen = ctx.screen_rect();
  // Above the anchor, right edges aligned; below it when the last pass's height does not fit.
  const Id size_id = id.with("size");
  // The height is known only after the contents have been laid out, so the position uses the one
  // stored by an earlier pass, or 360 before there is any.
  const Vec2 last = ctx.get_temp_or_default<Vec2>(size_id);
  const float height = last.y > 0.0f ? last.y : 360.0f;
  // With the anchor's top at 700 and a height of 300 the popup starts at 392. With the top at 200
  // it would start at -108, above a screen that begins at 0, so it moves to 8 points under the
  // anchor's bottom edge.
  Vec2 at{anchor.rect.max.x - width, anchor.rect.min.y - popup_gap - height};
  if (at.y < screen.min.y) at.y = anchor.rect.max.y + popup_gap;

  const auto shown = ui::system_windows::show_system(
      ui::toolkit::Popup(id).at(at).width(width), ctx, [&](Ui &inner) {
        const float content = std::max(width - 8.0f, 1.0f);
        const Vec2 start = inner.cursor().min;
        // The region has no lower limit, so the contents take the height they need. That height is
        // measured afterwards and handed to the popup, which would otherwise not know how far it
        // has to reach.
        Ui region = inner.child_ui(Rect::from_min_size(start, {content, INFINITY}),
                                   ui::toolkit::Layout::top_down(), anchor.id.with("emoji-body"));
        contents(region);
        // A region in which nothing was drawn has no usable rectangle and counts as zero height.
        const float used =
            region.min_rect().is_nothing() ? 0.0f : region.min_rect().max.y - start.y;
        inner.advance_cursor_after_rect(Rect::from_min_size(start, {content, used}));
      });
  if (shown) {
    ui::probe::record(ctx, "emoji-popup", shown->response);
    const Vec2 size = shown->response.rect.size();
    // Stored only when the height changed, with a repaint so that the next pass can place the
    // popup by the new value. Without the comparison an open popup would ask for repaints
    // endlessly.
    if (size.y != last.y) {
      ctx.insert_temp(size_id, size);
      ctx.request_repaint();
    }
  }
}

std::optional<std::string> EmojiPicker::show(Ui &ui, const Response &anchor, bool english,
                                             const EmojiSearch &settings) {
  std::optional<std::string> pick;
  popup(ui, anchor, popup_width(ui.ctx().screen_rect().width()), [&](Ui &region) {
    pick = contents_with_height(region, anchor.id, english, settings, popup_height_limit);
  });
  return pick;
}

float composer_popup_width(float screen_width) {
  return std::clamp(screen_width - 40.0f, 180.0f, 360.0f);
}

Response picker_tab(Ui &ui, std::string_view text, bool selected, float width) {
  const auto galley = ui.ctx().fonts().layout_text(text, FontId{14.0f, FontFamily::proportional()},
                                                   ui.visuals().text_color());
  // The given width is a minimum: a longer label widens its tab and keeps 16 points beyond the
  // text.
  const Vec2 size{std::max(width, galley->size().x + 16.0f), 34.0f};
  const Response r = ui.allocate_response(size, Sense::click_only());
  const Color32 fill = selected ? Color32::from_rgb(42, 139, 224) : ui.visuals().faint_bg_color;
  const Color32 ink = selected ? Color32::from_gray(255) : ui.visuals().text_color();
  ui.painter().rect_filled(r.rect, ui::toolkit::CornerRadius::same(std::uint8_t{12}), fill);
  // Strong: the text drawn twice, a hair apart.
  for (const float dx : {0.0f, 0.5f})
    ui.painter().text({r.rect.center().x + dx, r.rect.center().y}, {0.5f, 0.5f}, text,
                      FontId{14.0f, FontFamily::proportional()}, ink);
  return r;
}

ComposerPick EmojiPicker::show_composer(Ui &ui, const Response &anchor, gifs::GifPicker &gif_picker,
                                        std::optional<int64_t> account, bool english,
                                        const EmojiSearch &settings) {
  Context &ctx = ui.ctx();
  // Signing in or out counts as a change too, because an empty account differs from a set one.
  if (account != gif_account) {
    gif_account = account;
    gif_tab = false;
    saved_tab = false;
  }
  ComposerPick pick;
  bool tab_changed = false;
  const Id id = popup_id(anchor.id);
  popup(ui, anchor, composer_popup_width(ctx.screen_rect().width()), [&](Ui &region) {
    const float spacing = region.spacing().item_spacing.x;
    // Three tabs share the width left by the two gaps between them: 352 points with a spacing of 8
    // give 112 each.
    const float tab = std::max((region.available_size().x - 2.0f * spacing) / 3.0f, 1.0f);
    region.horizontal([&](Ui &row) {
      // All three tabs are painted from the flags as they were, and only then are the clicks
      // applied. The contents below switch in this frame, the highlight in the next.
      const Response emoji = picker_tab(row, "Emoji", !gif_tab, tab);
      const Response gif = picker_tab(row, "GIF", gif_tab && !saved_tab, tab);
      const Response saved =
          picker_tab(row, pick_text(english, "Saved", "Сохранённые"), gif_tab && saved_tab, tab);
      ui::probe::record(row.ctx(), "emoji-tab-emoji", emoji);
      ui::probe::record(row.ctx(), "emoji-tab-gif", gif);
      ui::probe::record(row.ctx(), "emoji-tab-saved", saved);
      if (emoji.clicked) {
        gif_tab = false;
        focus_search = true;
      }
      if (gif.clicked) {
        // Set only by a real switch; a click on the tab already shown leaves it false. The flag is
        // combined with the anchor's click in the call to the GIF picker below.
        tab_changed = tab_changed || !gif_tab || saved_tab;
        gif_tab = true;
        saved_tab = false;
      }
      if (saved.clicked) {
        tab_changed = tab_changed || !gif_tab || !saved_tab;
        gif_tab = true;
        saved_tab = true;
      }
    });
    region.add_space(6.0f);
    region.separator();
    if (gif_tab) {
      // The GIF side needs an account; without one the popup shows only its tabs and the
      // separator.
      if (!account) return;
      pick.gif = gif_picker.contents_mode(region, id, *account, english,
                                          anchor.clicked || tab_changed, saved_tab, false);
      return;
    }
    pick.emoji = contents_with_height(region, anchor.id, english, settings, popup_height_limit);
  });
  // The GIF state belongs to the account passed in; out of sight, nothing plays.
  if (gif_picker.owner != account)
    gif_picker.reset();
  else if (!(gif_tab && gif_picker.popup && ctx.is_popup_open(*gif_picker.popup)))
    gif_picker.animate_hover(std::nullopt, ctx);
  return pick;
}

std::optional<std::string> EmojiPicker::reaction_contents(Ui &ui, std::string_view id, bool english,
                                                          const EmojiSearch &settings) {
  std::optional<std::string> pick;
  // No popup is opened here and no focus is requested. The pushed id becomes the base for the
  // search field's id, so two surfaces need different ids.
  ui.push_id(id, [&](Ui &inner) {
    pick = contents_with_height(inner, inner.id(), english, settings, reaction_height_limit);
  });
  return pick;
}

} // namespace emoji_picker

bool emoji_field_button(ui::toolkit::Ui &ui, std::string_view id, emoji_picker::EmojiPicker &picker,
                        bool english, const emoji_picker::EmojiSearch &settings,
                        const ui::toolkit::Response &field, std::string &text,
                        std::optional<std::size_t> max_chars) {
  namespace tk = ui::toolkit;
  namespace graphemes = client_core::text::graphemes;
  std::optional<std::string> pick;
  ui.push_id(id, [&](tk::Ui &inner) {
    tk::Response button = inner.allocate_response({36.0f, 36.0f}, tk::Sense::click_only());
    button =
        buttons::paint_icon_button_response(inner, button.rect, button, ui::icons::AppIcon::emoji,
                                            english ? "Insert emoji" : "Вставить emoji", false);
    ui::probe::record(inner.ctx(), id, button);
    // The pick is already in the recent list when it arrives here, even if the length check below
    // then refuses it for the field.
    pick = picker.show(inner, button, english, settings);
    if (pick) {
      // The field's selection, or its end when it was never edited.
      const auto state = tk::TextEditState::load(inner.ctx(), field.id);
      // Positions are counted in characters, not bytes, to match the cursor's indices. First and
      // last both start at the end, which means an insertion without a selection.
      std::size_t first = graphemes::char_count(text);
      std::size_t last = first;
      if (state && state->cursor_range) {
        // Sorting makes a selection dragged backwards work like one dragged forwards.
        const auto [a, b] = state->cursor_range->sorted();
        first = a.index;
        last = b.index;
      }
      // The replacement is tried on a copy, so a refused pick leaves the text untouched. With a
      // limit of 10 and a full field, a one-character emoji fits over two selected characters,
      // giving 9, but not at a bare cursor, giving 11.
      std::string candidate = text;
      graphemes::replace(candidate, first, last, *pick);
      if (max_chars && graphemes::char_count(candidate) > *max_chars) {
        // Dropping the pick makes the function return false, and leaving early keeps the popup
        // open for another choice.
        pick.reset();
        return;
      }
      ui::grapheme_edit::insert(inner.ctx(), field.id, text, *pick);
      inner.ctx().close_popup(emoji_picker::popup_id(button.id));
      // The focus goes back to the text field, so typing can go on right after the emoji.
      inner.ctx().request_focus(field.id);
    }
  });
  return pick.has_value();
}
