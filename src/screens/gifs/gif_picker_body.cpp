// The GIF picker's body: search, quick emoji, providers, the grid with stars or remove buttons,
// paging and the providers' attribution, for the composer's popup and the settings page.
#include "screens/gifs/gif_picker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "screens/client_preferences_ui.hpp"
#include "screens/emoji_picker.hpp"
#include "screens/gifs/media.hpp"
#include "ui/buttons.hpp"
#include "ui/icons.hpp"
#include "ui/input_frame.hpp"
#include "ui/pills.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/text_buffer.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

// Draws one frame of the picker in immediate mode and starts the background jobs that the frame
// turns out to need. Control runs top to bottom through contents_mode: finished jobs are taken
// into the shared GifPicker state first, the search controls then change query or provider and
// mark the results stale, and only then is the list of shown GIFs built and laid out. Clicks start
// a search or a save whose outcome a later frame picks up through poll. The small helpers above it
// hold no state, and texture handles stay in the picker between frames.
extern "C" const unsigned char velmora_embed_gifs_ru_attribution_begin[];
extern "C" const unsigned char velmora_embed_gifs_ru_attribution_end[];
extern "C" const unsigned char velmora_embed_giphy_logo_begin[];
extern "C" const unsigned char velmora_embed_giphy_logo_end[];

namespace gifs {
namespace {

using gif_types::Gif;
using ui::toolkit::Color32;
using ui::toolkit::Context;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Response;
using ui::toolkit::Sense;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

std::string_view pick_text(bool english, std::string_view en, std::string_view ru) {
  return english ? en : ru;
}

// The value is what gets stored in GifPicker::provider and compared with it; the two labels are
// for display. The English label also names the pill's probe record, whatever language is shown,
// so changing it changes that name too.
struct ProviderChoice {
  std::string_view value, english, russian;
};
constexpr std::array<ProviderChoice, 4> provider_choices = {{{"", "Auto", "Авто"},
                                                             {"internal", "Catalog", "Каталог"},
                                                             {"giphy", "GIPHY", "GIPHY"},
                                                             {"gifsru", "GIFS.RU", "GIFS.RU"}}};
// The position in this list, not the emoji, forms the button's id and probe name, so reordering
// moves those names to other emoji.
constexpr std::array<std::string_view, 6> quick_emoji = {"😂", "❤️", "😢", "😡", "👍", "🎉"};

constexpr float image_height = 78.0f;
// Both row heights leave out the gap between rows, which the grid adds from the current spacing.
constexpr float row_height_normal = 110.0f;
constexpr float row_height_manage = 126.0f;
constexpr float quick_side = 36.0f;
constexpr float attribution_gap = 8.0f;
constexpr float giphy_logo_width = 108.0f;
constexpr float giphy_logo_height = 27.0f;
constexpr float gifs_ru_width = 72.0f;

// Gives a view of the linked-in bytes without copying them; the length is the distance between the
// two symbols, so they must belong to the same resource.
std::span<const uint8_t> embedded(const unsigned char *begin, const unsigned char *end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// A line of text at a size and colour, cut at the available width.
Response text_line(Ui &ui, std::string_view text, float size, Color32 colour) {
  auto galley =
      ui.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour);
  // The floor of 1 keeps the wanted width above zero when no room is left in the line. The galley
  // itself is not wrapped or shortened: it is painted whole and the clip rectangle cuts what
  // sticks out.
  const Vec2 want{std::min(galley->size().x, std::max(ui.available_size().x, 1.0f)),
                  galley->size().y};
  const Response r = ui.allocate_response(want, Sense::hover());
  ui.painter()
      .with_clip_rect(r.rect.intersected(ui.clip_rect()))
      .galley(r.rect.min, galley, colour);
  return r;
}

// The texture drawn whole inside `area`, aspect kept, centred, untinted.
void paint_fitted(ui::toolkit::Painter &painter, const GifTexture &texture, Rect area,
                  float radius) {
  // A zero width or height is raised to 1, so the scale below never divides by zero.
  const float w = static_cast<float>(std::max(texture.width(), 1));
  const float h = static_cast<float>(std::max(texture.height(), 1));
  // The smaller ratio wins, so the whole picture fits and the rest of the area stays free. A 200
  // by 100 texture in a 100 by 78 cell gives min(0.5, 0.78) = 0.5, so it is drawn 100 by 50 with
  // 14 points free above and below.
  const float scale = std::min(area.width() / w, area.height() / h);
  const Vec2 size{w * scale, h * scale};
  const Rect fitted = Rect::from_center_size(area.center(), size);
  ui::toolkit::RectShape shape = ui::toolkit::RectShape::filled(
      fitted, ui::toolkit::CornerRadius::same(static_cast<std::uint8_t>(radius)),
      Color32::from_gray(255));
  shape.fill_texture = texture.id();
  shape.uv = Rect{{0, 0}, {1, 1}};
  painter.rect(std::move(shape));
}

// Uploads the pixels and wraps the id in an owning handle. An upload without an id and an id of 0
// both give nullopt, so no handle ever holds a texture that does not exist; callers then leave
// their field as it was and try again on a later frame.
std::optional<GifTexture> texture_from(Context &ctx, std::string_view name,
                                       const ui::toolkit::RgbaImage &image) {
  const auto id = ui::icons::upload_texture(ctx, name, image.width, image.height, image.pixels);
  if (!id || *id == 0) return std::nullopt;
  return GifTexture(*id, image.width, image.height, ui::icons::texture_release(ctx));
}

// A small busy mark: three dots, the lit one moving with the clock.
void spinner(Ui &ui) {
  const Response r = ui.allocate_response({36.0f, 16.0f}, Sense::hover());
  // The lit dot advances six times a second, a full round in half a second. At time 10.4 the
  // product is 62.4, the remainder by 3 is 2.4, and dot 2 is lit.
  const int lit = static_cast<int>(std::fmod(ui.ctx().input().time * 6.0, 3.0));
  for (int i = 0; i < 3; ++i) {
    const Color32 colour = i == lit ? ui.visuals().text_color() : ui.visuals().weak_text();
    ui.painter().circle_filled(
        {r.rect.min.x + 8.0f + 10.0f * static_cast<float>(i), r.rect.center().y}, 3.0f, colour);
  }
}

// A small centred text button of the caller's rectangle; only hovering while disabled.
Response small_button(Ui &ui, Rect rect, Id id, std::string_view label, bool enabled) {
  // A disabled button still senses hovering, so the caller can attach a tooltip to the returned
  // response.
  Response r = ui.interact(rect, id, enabled ? Sense::click_only() : Sense::hover());
  // Set before the visuals are looked up, since they are chosen from this response.
  r.enabled = enabled;
  if (!enabled) r.clicked = false;
  const auto &look = ui.widget_visuals(r);
  ui.painter().rect_filled(rect, ui::toolkit::CornerRadius::same(std::uint8_t{8}), look.bg_fill);
  Color32 ink = enabled ? ui.visuals().text_color() : ui.visuals().weak_text();
  ui.painter().text(rect.center(), {0.5f, 0.5f}, label, FontId{15.0f, FontFamily::proportional()},
                    ink);
  return r;
}

} // namespace

float max_grid_height(float screen_height) {
  // A screen 600 high gives 240, one 200 high gives 80 raised to 100, and one 1080 high gives 432
  // cut to 320.
  return std::clamp(0.4f * screen_height, 100.0f, 320.0f);
}

void recolour_for_light(ui::toolkit::RgbaImage &image) {
  // Steps through four-byte pixels. Adding 3 to the index instead of subtracting it from the size
  // keeps an empty image from wrapping the unsigned bound, and an incomplete pixel at the end is
  // left alone.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    uint8_t *p = &image.pixels[i];
    if (p[0] == p[1] && p[1] == p[2]) {
      p[0] = 0x18;
      p[1] = 0x1F;
      p[2] = 0x2A;
    }
  }
}

// Returns copies, which stay valid after the state changes. contents_mode applies the same
// selection itself but collects pointers, so a change to the rule belongs in both places.
std::vector<gif_types::Gif> GifPicker::shown_gifs() const {
  if (!saved_only) return results;
  const std::string text = trimmed_query(query);
  return gif_types::shown_library(
      library, true, [&](const Gif &gif) { return text.empty() || saved_match(gif, text); });
}

std::optional<Gif> GifPicker::contents_mode(Ui &ui, Id popup_id, int64_t user, bool english,
                                            bool refresh, bool saved_view, bool manage) {
  Context &ctx = ui.ctx();
  const double now = ctx.input().time;

  // 1-3: owner, results in, the manage edge and the arguments kept.
  if (owner != user) reset_for(user);
  // Polled before anything is drawn, because it may change results and library, and the grid below
  // keeps pointers into them.
  poll(ctx);
  // True only on the first frame of manage mode; manage_seen stops the query from being cleared
  // and the library from being loaded again on each frame after that.
  if (manage && !manage_seen) {
    query.clear();
    load_library(user);
  }
  manage_seen = manage;
  // Kept in the member because shown_gifs reads the view from there and has no parameter for it.
  saved_only = saved_view;
  popup = popup_id;

  // 4-5: locale and refresh.
  const std::string wanted_locale = english ? "en_US" : "ru_RU";
  // The locale is empty after a reset, so the first frame always differs and gets its search
  // scheduled here, with nothing typed. A later language change discards results fetched for the
  // other language in the same way.
  if (locale != wanted_locale) {
    locale = wanted_locale;
    invalidate(now);
  }
  // The query is cleared before the search field is built, so the field already shows it empty in
  // this frame.
  if (refresh) {
    query.clear();
    invalidate(now);
    load_library(user);
  }

  // 6-7: the width and the search field.
  const float width = std::max(ui.available_size().x, 1.0f);
  const Id field_id = popup_id.with("gif-search");
  {
    // The buffer edits the query member in place, so the code after this block already sees the
    // new text.
    ui::toolkit::PlainBuffer buffer(query);
    auto edit =
        ui::toolkit::TextEdit::single_line(buffer)
            .id(field_id)
            .hint_text(std::string(
                saved_only ? pick_text(english, "Search saved GIFs", "Поиск в сохранённых GIF")
                           : pick_text(english, "Search GIFs", "Поиск GIF")))
            .margin(ui::toolkit::Margin::symmetric(0, 4))
            .desired_width(std::max(width - 2 * screens::input_frame::kMarginX, 1.0f));
    const Response field = screens::input_frame::unified_text_edit(ui, edit);
    ui::probe::record(ctx, "gif-search", field);
    // Each edit sets the due time anew from the current clock, so a search waits for a pause in
    // typing.
    if (field.changed) invalidate(now);
  }
  if (refresh) ctx.request_focus(field_id);

  // 8: quick search, providers and the search that starts by itself.
  if (!saved_only) {
    // Reserves the whole row at once and places the cells by hand. With a gap of 8, cell 2 starts
    // 2 * (36 + 8) = 88 points from the left edge.
    const Rect row = ui.allocate_space({width, quick_side});
    const float gap = ui.spacing().item_spacing.x;
    for (std::size_t i = 0; i < quick_emoji.size(); ++i) {
      const Rect cell =
          Rect::from_min_size({row.min.x + static_cast<float>(i) * (quick_side + gap), row.min.y},
                              {quick_side, quick_side});
      const Response r = ui.interact(cell, popup_id.with("gif-quick").with(i), Sense::click_only());
      ui.painter().rect_filled(cell, ui::toolkit::CornerRadius::same(std::uint8_t{10}),
                               ui.widget_visuals(r).bg_fill);
      ui.painter().text(cell.center(), {0.5f, 0.5f}, quick_emoji[i],
                        FontId{22.0f, FontFamily::proportional()}, ui.visuals().text_color());
      ui::probe::record(ctx, "gif-quick#" + std::to_string(i), r);
      if (r.clicked) {
        // Takes the same path as typed text. The search field was drawn earlier in this frame, so
        // it shows the emoji from the next one.
        query = std::string(quick_emoji[i]);
        invalidate(now);
      }
    }
    // The provider pills, wrapped onto as many lines as the width needs.
    std::size_t next = 0;
    // The index lives outside both loops: each pass draws one line and the next continues where it
    // stopped. With a width of 230, a gap of 8 and pills of 60, 80, 70 and 80, the used width
    // grows to 60, 148 and 226; the fourth would need 314 and moves to a new line.
    while (next < provider_choices.size()) {
      ui.horizontal([&](Ui &line) {
        float used = 0.0f;
        bool first = true;
        while (next < provider_choices.size()) {
          const ProviderChoice &choice = provider_choices[next];
          const std::string_view label = pick_text(english, choice.english, choice.russian);
          const float pill_width = pills::pill_width(label);
          // The first pill of a line is accepted even when it is wider than the line. Without that
          // exception the index would never advance and the outer loop would not end.
          if (!first && used + line.spacing().item_spacing.x + pill_width > width) break;
          used += (first ? 0.0f : line.spacing().item_spacing.x) + pill_width;
          first = false;
          ++next;
          const bool selected = provider == choice.value;
          const Response r = pills::pill(line, label, selected);
          ui::probe::record(ctx, "gif-provider#" + std::string(choice.english), r);
          // A click on the pill already selected is ignored, so it does not throw away results
          // that still apply.
          if (r.clicked && !selected) {
            provider = std::string(choice.value);
            invalidate(now);
          }
        }
      });
    }
    (void)start_due_search(user, now);
  }

  // 9: heading and the GIFs shown.
  const std::string trimmed = trimmed_query(query);
  // A typed search in the normal view gets no heading. The trimmed text decides, so a query of
  // spaces alone counts as empty.
  if (saved_only)
    text_line(ui, pick_text(english, "Saved GIFs", "Сохранённые GIF"), 13.0f,
              ui.visuals().text_color());
  else if (trimmed.empty())
    text_line(ui, pick_text(english, "Popular GIFs", "Популярные GIF"), 13.0f,
              ui.visuals().text_color());
  // The GIFs shown, by reference: a list of 240 is not copied every frame.
  std::vector<const Gif *> &shown = shown_scratch;
  // The pointers lead into library or results and hold only until that vector changes, so the list
  // is rebuilt each frame. Every invalidate call in this function comes before this point, because
  // it empties results. Clearing keeps the capacity, which is the reason for reusing the buffer.
  shown.clear();
  if (saved_only) {
    // The flag beside each entry says whether it is saved; entries without it stay hidden here
    // even when they match the query.
    for (const auto &[entry, saved] : library)
      if (saved && (trimmed.empty() || saved_match(entry, trimmed))) shown.push_back(&entry);
  } else {
    for (const Gif &entry : results)
      shown.push_back(&entry);
  }

  // 10-12: the error with its retry, the spinner, the empty text.
  if (!error.empty()) {
    text_line(ui, error, 12.0f, ui.visuals().weak_text());
    // An error is shown in both views, but Retry repeats a search and so appears only where
    // searches run. It passes no cursor and thus starts again at the first page.
    if (!saved_only &&
        buttons::text_button(ui, pick_text(english, "Retry", "Повторить"), true, "gif-retry")
            .clicked)
      search(user, std::nullopt);
  }
  if (search_job || library_job || save_job) spinner(ui);
  // While a search runs, an empty list only means that the answer has not arrived, so the text is
  // held back and the spinner stands alone.
  if (shown.empty() && !search_job) {
    std::string_view empty =
        !trimmed.empty() ? pick_text(english, "No GIFs found", "Ничего не найдено")
        : saved_only     ? pick_text(english, "GIFs you star with ☆ will appear here",
                                     "Здесь появятся GIF, отмеченные звёздочкой ☆")
                         : pick_text(english, "Popular GIFs are unavailable. Try a search.",
                                     "Популярные GIF пока недоступны. Попробуйте поиск.");
    ui::probe::record(ctx, "gif-empty", text_line(ui, empty, 13.0f, ui.visuals().weak_text()));
  }

  // 13: the grid, only the rows in view laid out.
  std::optional<Gif> picked;
  std::optional<Gif> hovered;
  if (!shown.empty()) {
    const Vec2 spacing = ui.spacing().item_spacing;
    // The row height includes one gap, so a row's top is simply its index times this value: with a
    // gap of 8, rows are 118 apart normally and 134 in manage mode.
    const float row_height = (manage ? row_height_manage : row_height_normal) + spacing.y;
    // Room for the scroll bar is always set aside, so the cells keep their width whether or not
    // the bar is needed.
    const float bar_reserve = ui.spacing().scroll_bar_width + ui.spacing().scroll_bar_margin;
    const float inner = std::max(width - bar_reserve, 1.0f);
    const int columns = grid_columns(inner, manage);
    // Only the gaps between columns are subtracted: an inner width of 316 with 3 columns and a gap
    // of 8 gives (316 - 16) / 3 = 100.
    const float cell_width =
        (inner - static_cast<float>(columns - 1) * spacing.x) / static_cast<float>(columns);
    // Rounds up so that a partly filled last row counts: 7 GIFs in 3 columns give (7 + 2) / 3 = 3
    // rows.
    const std::size_t rows =
        (shown.size() + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);
    const float needed = static_cast<float>(rows) * row_height;
    // Query, view and provider are part of the id, so another list does not take over the scroll
    // position of the previous one. Loading a further page changes none of them, so the position
    // is kept while the list grows.
    const std::string salt = "gif-grid-" + trimmed + (saved_only ? "-saved-" : "-all-") + provider;
    const bool busy = library_busy();
    // The height limit is the smaller of the screen rule and the rows' own height, so a single row
    // does not leave an empty box below it.
    ui::toolkit::ScrollArea::vertical()
        .id_salt(salt)
        .auto_shrink(false)
        .max_height(std::min(max_grid_height(ctx.screen_rect().height()), needed))
        .show(ui, [&](Ui &grid) {
          // Claims the height of all rows although few are drawn, so that the scroll range covers
          // the full list.
          const Rect all = grid.allocate_space({inner, needed});
          const Rect clip = grid.clip_rect();
          // The clip edges are passed relative to the top of the grid. The resulting range
          // excludes its end and limits the work per frame to rows near the view.
          const emoji_picker::RowRange range = emoji_picker::visible_rows(
              clip.min.y - all.min.y, clip.max.y - all.min.y, row_height, rows);
          for (std::size_t r = range.first; r < range.end; ++r) {
            for (int c = 0; c < columns; ++c) {
              const std::size_t index =
                  r * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c);
              // The last row may have fewer GIFs than columns.
              if (index >= shown.size()) break;
              const Gif &gif = *shown[index];
              // Widget ids are built from the key rather than the index, so they stay with the GIF
              // when its position in the list changes.
              const std::string key = gif.key();
              const Vec2 at{all.min.x + static_cast<float>(c) * (cell_width + spacing.x),
                            all.min.y + static_cast<float>(r) * row_height};
              const Rect area = Rect::from_min_size(at, {cell_width, image_height});
              Response image =
                  grid.interact(area, grid.id().with("gif-cell").with(key), Sense::click_only());
              // A row can be in view by its button alone, with the picture scrolled out. Such a
              // picture fetches no thumbnail and cannot be hovered or picked.
              if (area.intersects(clip)) {
                // Starts at most one job per preview address, skips those that failed so they are
                // not requested every frame, and stops at four running jobs. Cells passed over get
                // their turn in a later frame; the repaint requested at the end while jobs are
                // running brings that frame about.
                if (!thumbnails.contains(gif.preview_url) &&
                    !failed_previews.contains(gif.preview_url) &&
                    !thumbnail_jobs.contains(gif.preview_url) &&
                    thumbnail_jobs.size() < max_thumbnail_jobs)
                  start_thumbnail(user, gif);
                const GifTexture *picture = nullptr;
                // One texture serves every hover, so the player's key must match this cell or
                // another GIF's frames would appear here. As long as there is no hover texture,
                // the still thumbnail is used.
                if (hover_player && hover_player->first == key && hover_texture) {
                  picture = &*hover_texture;
                  ui::probe::record(ctx, "gif-playing#" + key, image);
                } else if (const auto found = thumbnails.find(gif.preview_url);
                           found != thumbnails.end())
                  picture = &found->second;
                grid.painter().rect_filled(area, ui::toolkit::CornerRadius::same(std::uint8_t{8}),
                                           grid.visuals().faint_bg_color);
                if (picture != nullptr)
                  paint_fitted(grid.painter(), *picture, area, 8.0f);
                else
                  grid.painter().text(area.center(), {0.5f, 0.5f}, "GIF",
                                      FontId{16.0f, FontFamily::proportional()},
                                      grid.visuals().weak_text());
                // Copied by value, as it is used after the grid has been drawn. Manage mode
                // neither plays nor picks GIFs.
                if (!manage && image.hovered) hovered = gif;
                // A pick waits until a running save has ended; a library load does not block it.
                if (!manage && !save_job && image.clicked) {
                  picked = gif;
                  ctx.close_popup(popup_id);
                }
                if (!gif.title.empty()) image.on_hover_text(gif.title);
              }
              ui::probe::record(ctx, "gif-cell#" + key, image);
              const bool saved = is_saved(key);
              // Leaves one gap between picture and button and one below the button. With a gap of
              // 8 that is 118 - 78 - 16 = 24 points normally and 134 - 78 - 16 = 40 in manage
              // mode.
              const Rect below =
                  Rect::from_min_size({at.x, at.y + image_height + spacing.y},
                                      {cell_width, row_height - image_height - 2 * spacing.y});
              Response star;
              if (manage) {
                // Each remove button has the same name, so it gets a child area whose id contains
                // the GIF's key to tell it apart from the others.
                Ui cell = grid.child_ui(below, ui::toolkit::Layout::top_down(),
                                        grid.id().with("gif-remove").with(key));
                star = client_preferences_ui::settings_action_button(
                    cell, pick_text(english, "Remove", "Удалить"), !busy, "remove-saved-gif");
              } else {
                const Rect button =
                    Rect::from_min_size(below.min, {cell_width, std::min(below.height(), 24.0f)});
                star = small_button(grid, button, grid.id().with("gif-star").with(key),
                                    saved ? "★" : "☆", !busy);
              }
              star.on_hover_text(
                  pick_text(english, "Save / remove GIF", "Сохранить / удалить GIF"));
              ui::probe::record(ctx, "gif-star#" + key, star);
              // There is a single slot for the save job, hence the check for a running one. The
              // flag passed along selects the action: true removes the GIF, false saves it.
              if (star.clicked && !busy) start_save(user, gif, saved);
            }
          }
        });
  }

  // 14: the next page.
  if (!saved_only && next_cursor) {
    // The button stays visible but disabled while a page is loading or once 240 results are
    // reached; it disappears only when there is no next cursor.
    const Response more = buttons::text_button(ui, pick_text(english, "Load more", "Ещё"),
                                               can_load_more(), "gif-load-more");
    ui::probe::record(ctx, "gif-load-more", more);
    // The cursor is passed by value, so search works on its own copy even if the member changes.
    if (more.clicked && can_load_more()) search(user, next_cursor);
  }

  // 15-16: the providers' attribution.
  const auto any_from = [&](std::string_view name) {
    // Looks at the GIFs actually listed, so attribution also appears in the saved view and when
    // the results come from a provider that was not chosen explicitly.
    return std::any_of(shown.begin(), shown.end(),
                       [&](const Gif *gif) { return gif->provider == name; });
  };
  if ((!saved_only && provider == "gifsru") || any_from("gifsru")) {
    // Decoded and uploaded once, then kept. If either step fails the field stays empty, the text
    // is shown alone and the next frame tries again.
    if (!gifs_ru_badge)
      if (auto image = decode_preview(embedded(velmora_embed_gifs_ru_attribution_begin,
                                               velmora_embed_gifs_ru_attribution_end)))
        gifs_ru_badge = texture_from(ctx, "gifs-ru-attribution", *image);
    ui.add_space(attribution_gap);
    ui.horizontal([&](Ui &line) {
      text_line(line, pick_text(english, "Powered by Gifs", "Работает на Gifs"), 11.0f,
                line.visuals().weak_text());
      if (gifs_ru_badge) {
        // The height follows from the fixed width and the picture's aspect: a 144 by 48 image
        // gives 72 * 48 / 144 = 24.
        const float height = gifs_ru_width * static_cast<float>(gifs_ru_badge->height()) /
                             static_cast<float>(std::max(gifs_ru_badge->width(), 1));
        const Response badge = line.allocate_response({gifs_ru_width, height}, Sense::hover());
        paint_fitted(line.painter(), *gifs_ru_badge, badge.rect, 0.0f);
      }
    });
  }
  if ((!saved_only && provider == "giphy") || any_from("giphy")) {
    const bool dark = ui.visuals().dark_mode;
    // The flag stored with the texture records the theme it was made for, so a theme change
    // rebuilds the logo. If that fails, the earlier one stays in use.
    if (!giphy_logo || giphy_logo->first != dark) {
      if (auto image = decode_preview(
              embedded(velmora_embed_giphy_logo_begin, velmora_embed_giphy_logo_end))) {
        // The recolouring has to happen before the upload, as it works on the decoded pixels.
        if (!dark) recolour_for_light(*image);
        if (auto texture = texture_from(ctx, "giphy-logo", *image))
          giphy_logo.emplace(dark, std::move(*texture));
      }
    }
    if (giphy_logo) {
      ui.add_space(attribution_gap);
      Response logo = ui.allocate_response({giphy_logo_width, giphy_logo_height}, Sense::hover());
      paint_fitted(ui.painter(), giphy_logo->second, logo.rect, 0.0f);
      logo.on_hover_text("GIPHY");
    }
  }

  // 17-19: repaints, hover playback, trimming.
  if ((!saved_only && search_waiting()) || !thumbnail_jobs.empty())
    ctx.request_repaint_after(busy_repaint);
  // Called every frame, even with nothing hovered, because an empty value is what ends playback
  // and releases the player.
  animate_hover(hovered, ctx);
  // Comes last, since it may drop thumbnails that the grid above was still reading through
  // pointers into the map.
  trim_caches();
  return picked;
}

} // namespace gifs
