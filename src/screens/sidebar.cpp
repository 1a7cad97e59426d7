// The sidebar: the panel, its header with the main menu button, and the chat list. The list
// lays out only the rows in view: rows are of one height, so the row at a scroll offset is a
// division, and the filtered list is rebuilt only when the chats or the filter change.
#include "app/messenger_app.hpp"
#include "common/clock.hpp"
#include "screens/update_banner.hpp"
#include "ui/avatars.hpp"
#include "ui/chat_rows.hpp"
#include "ui/icons.hpp"
#include "ui/materials.hpp"
#include "ui/name_effect_ui.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/transitions.hpp"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

using client_core::models::Chat;
using client_core::models::ChatKind;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

constexpr float kRowHeight = 72.0f;
constexpr float kRowStep = kRowHeight + 6.0f;

struct SidebarList {
  std::uint64_t revision = ~std::uint64_t{0};
  std::size_t discussions = ~std::size_t{0};
  SidebarFilter::Tab tab = SidebarFilter::Tab::chats;
  std::vector<std::size_t> shown; // indices into `chats`
  float offset = 0;
};

struct CardColours {
  Color32 title, secondary, accent;
};

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

Color32 mix(Color32 a, Color32 b, float t) {
  return Color32::from_rgb(channel(a.r + (b.r - a.r) * t), channel(a.g + (b.g - a.g) * t),
                           channel(a.b + (b.b - a.b) * t));
}

// The rounded card of a row, lifted and grown a little while hovered.
std::pair<Rect, CardColours> paint_chat_card(ui::toolkit::Ui &ui, Rect row,
                                             const ui::toolkit::Response &response, bool selected,
                                             bool dark) {
  auto &ctx = ui.ctx();
  const float hover = std::clamp(
      ctx.animate_bool(response.id.with("card-hover"), response.hovered || response.has_focus),
      0.0f, 1.0f);
  const float selection_raw = ctx.animate_bool(response.id.with("card-selected"), selected);
  const float s = std::clamp(selection_raw, 0.0f, 1.0f);
  const float grow = 1.0f + 0.01f * hover;
  Rect card =
      Rect::from_center_size(row.center(), row.size() * grow).translated({0, -1.8f * hover});
  const Color32 rest = dark
                           ? Color32::from_rgb(channel(32 + 12 * hover), channel(40 + 14 * hover),
                                               channel(51 + 16 * hover))
                           : Color32::from_rgb(channel(248 - 17 * hover), channel(251 - 11 * hover),
                                               channel(255 - 5 * hover));
  const Color32 chosen = dark ? Color32::from_rgb(55, 62, 72) : Color32::from_rgb(214, 231, 250);
  const Color32 outline = dark ? Color32::from_rgb(70, 80, 94) : Color32::from_rgb(183, 201, 222);
  const Color32 accent = dark ? Color32::from_rgb(243, 173, 77) : Color32::from_rgb(35, 99, 164);
  auto &painter = ui.painter();
  painter.rect_filled(card, CornerRadius::same(10.0f), mix(rest, chosen, s));
  painter.rect_stroke(card.shrunk(0.5f), CornerRadius::same(10.0f),
                      {1.0f, mix(outline, accent, s)});
  if (selection_raw > 0.0f) {
    const Color32 bar = Color32::from_rgba_unmultiplied(
        accent.r, accent.g, accent.b, Color32::alpha_from_float(255 * selection_raw));
    painter.rect_filled(Rect::from_min_size(card.min, {4, card.height()}), CornerRadius::same(3.0f),
                        bar);
  }
  CardColours colours{dark ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31),
                      dark ? Color32::from_rgb(186, 199, 214) : Color32::from_rgb(69, 86, 106),
                      accent};
  return {card, colours};
}

void paint_text(ui::toolkit::Painter &painter, Vec2 pos, Vec2 anchor, std::string_view text,
                float size, Color32 colour) {
  auto galley =
      painter.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour);
  const Vec2 s = galley->size();
  painter.galley({pos.x - s.x * anchor.x, pos.y - s.y * anchor.y}, std::move(galley), colour);
}

ui::toolkit::Response chat_row(MessengerApp &app, ui::toolkit::Ui &ui, Rect rect, const Chat &chat,
                               int64_t now_unix) {
  auto &ctx = ui.ctx();
  const auto response =
      ui.interact(rect, ui.id().with("chat-row").with(static_cast<std::uint64_t>(chat.id)),
                  ui::toolkit::Sense::click_only());
  const bool selected = app.current_chat_id == chat.id;
  const auto [card, colours] = paint_chat_card(ui, rect, response, selected, app.dark_mode);
  auto &painter = ui.painter();
  const auto members = app.members_by_chat.find(chat.id);
  const bool online = screens::chat_rows::direct_chat_online(
      members == app.members_by_chat.end() ? nullptr : &members->second,
      app.active_profile ? app.active_profile->public_user_id : std::nullopt, chat);
  const auto texture =
      screens::avatars::avatar_texture_from_cache(app.avatar_cache, ctx, chat.avatar_path);
  screens::avatars::paint_avatar_with_texture(painter, chat.title, texture, online,
                                              {card.min.x + 34, card.center().y}, 23);

  // The title is cut to what is left of the row beside the time.
  const std::string_view prefix = chat.kind == ChatKind::group     ? "@ "
                                  : chat.kind == ChatKind::channel ? "# "
                                                                   : "";
  const auto title_chars =
      static_cast<std::size_t>(std::max((card.width() - 70 - 64) / 8.0f, 8.0f));
  // The counted characters are a guess at the width: wide letters and a narrow row could still
  // run the texts under the time and the badge, so each is clipped to what is left beside them.
  const float time_right = card.max.x - (chat.is_pinned ? 28.0f : 10.0f);
  const std::string time = screens::chat_rows::relative_time(chat.updated_at, now_unix);
  const float time_width =
      ctx.fonts()
          .layout_text(time, FontId{12, FontFamily::proportional()}, colours.secondary)
          ->size()
          .x;
  ui::toolkit::Painter title_painter = painter.with_clip_rect(
      Rect{{card.min.x + 70, card.min.y}, {time_right - time_width - 8, card.max.y}});
  name_effect_ui::title(
      title_painter, {},
      screens::chat_rows::one_line_text(std::string(prefix) + chat.title, title_chars),
      FontId{15.5f, FontFamily::proportional()}, colours.title, card.min.x + 70, card.min.y + 12,
      chat.profile_background);
  paint_text(painter, {time_right, card.min.y + 14}, {1, 0}, time, 12, colours.secondary);
  if (chat.is_pinned)
    ui::icons::paint_app_icon(
        painter, Rect::from_center_size({card.max.x - 13, card.min.y + 18}, {17.5f, 17.5f}),
        ui::icons::AppIcon::pin, colours.secondary);
  const bool badge = chat.unread_count > 0;
  const std::string count = chat.unread_count >= 100 ? "+99" : std::to_string(chat.unread_count);
  const float badge_width =
      std::clamp(7.0f * static_cast<float>(count.size()) + 18.0f, 28.0f, 42.0f);
  const float preview_right = card.max.x - 10 - (badge ? badge_width + 6 : 0) -
                              (chat.is_muted ? (badge ? 24.0f : 32.0f) : 0.0f);
  ui::toolkit::Painter preview_painter = painter.with_clip_rect(
      Rect{{card.min.x + 70, card.min.y}, {std::max(preview_right, card.min.x + 70), card.max.y}});
  paint_text(preview_painter, {card.min.x + 70, card.min.y + 39}, {0, 0},
             screens::chat_rows::one_line_text(chat.subtitle, 34), 13, colours.secondary);
  if (badge) {
    const float w = badge_width;
    const Rect b{{card.max.x - 10 - w, card.min.y + 38}, {card.max.x - 10, card.min.y + 60}};
    painter.rect_filled(b, CornerRadius::same(8.0f), colours.accent);
    paint_text(painter, b.center(), {0.5f, 0.5f}, count, 12,
               app.dark_mode ? Color32::from_rgb(16, 22, 31) : ui::toolkit::kWhite);
  }
  if (chat.is_muted) {
    const Rect icon =
        Rect::from_center_size({card.max.x + (badge ? -58.0f : -17.0f), card.min.y + 49}, {17, 17});
    ui::icons::paint_app_icon(painter, icon, ui::icons::AppIcon::mute, colours.secondary);
  }
  if (ui::probe::recording(ctx))
    ui::probe::record(ctx, "chat-row#" + std::to_string(chat.id), response);
  return response;
}

void menu_button(MessengerApp &app, ui::toolkit::Ui &ui, Rect rect) {
  auto &ctx = ui.ctx();
  const auto response =
      ui.interact(rect, ui.id().with("sidebar-main-menu"), ui::toolkit::Sense::click_only());
  const float hover =
      std::clamp(ctx.animate_bool(response.id.with("hover"), response.hovered), 0.0f, 1.0f);
  ui::materials::paint_button_decoration(ui.painter(), rect, CornerRadius::same(18.0f), false,
                                         std::nullopt, hover);
  ui::icons::paint_app_icon(ui.painter(), rect, ui::icons::AppIcon::menu,
                            app.dark_mode ? Color32::from_rgb(232, 240, 248)
                                          : Color32::from_rgb(16, 22, 31));
  if (response.hovered) ctx.show_hover_text(app.tr("Главное меню", "Main menu"));
  if (response.clicked) {
    app.surfaces.main_menu = true;
    // The main menu ignores the click that opened it by this frame's number.
    ctx.insert_temp(Id::from_text(main_menu_opened_flag).with(ctx.cumulative_pass_nr()), true);
  }
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "sidebar-main-menu", response);
}

void follow_chats(const MessengerApp &app, SidebarList &list) {
  if (list.revision == app.chats_revision && list.discussions == app.discussion_chat_ids.size() &&
      list.tab == app.sidebar_filter.tab)
    return;
  list.revision = app.chats_revision;
  list.discussions = app.discussion_chat_ids.size();
  list.tab = app.sidebar_filter.tab;
  list.shown.clear();
  for (std::size_t i = 0; i < app.chats.size(); ++i)
    if (!app.discussion_chat_ids.contains(app.chats[i].id)) list.shown.push_back(i);
}

} // namespace

void MessengerApp::sidebar(ui::toolkit::Ui &ui, double now, float /*entrance*/) {
  auto &ctx = ui.ctx();
  const Rect area = ui.max_rect();
  ui.painter().rect_filled(
      area, {}, dark_mode ? Color32::from_rgb(19, 25, 33) : Color32::from_rgb(234, 240, 247));
  const Rect content{{area.min.x + 16, area.min.y + 14}, {area.max.x - 16, area.max.y - 14}};

  // Header row: the main menu button and the list's name.
  const Rect menu = Rect::from_min_size(content.min, {36, 36});
  menu_button(*this, ui, menu);
  paint_text(ui.painter(), {menu.max.x + 12, menu.center().y}, {0, 0.5f}, tr("Чаты", "Chats"), 17,
             dark_mode ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31));

  // The update banner, when the status shows one, and the chat list below it.
  Rect list_rect{{content.min.x, menu.max.y + 12}, {content.max.x, content.max.y}};
  {
    auto banner_ui = ui.child_ui(list_rect, ui::toolkit::Layout::top_down(),
                                 ui.id().with("sidebar-update-banner"));
    const auto banner = update_banner_row(banner_ui, now);
    if (banner.enabled) list_rect.min.y = banner.rect.max.y + screens::update_banner::space_below;
    if (banner.clicked) follow_update_banner_click(now);
  }
  auto &list = ctx.get_temp_or_default<SidebarList>(ui.id().with("sidebar-chat-list"));
  follow_chats(*this, list);
  const float total = static_cast<float>(list.shown.size()) * kRowStep;
  const float max_offset = std::max(total - list_rect.height(), 0.0f);
  const auto &input = ctx.input();
  // A window over the list keeps its wheel for itself.
  if (input.pointer && list_rect.contains(*input.pointer) && input.scroll_delta.y != 0.0f &&
      ctx.layer_at(*input.pointer) == ui.layer()) {
    list.offset -= input.scroll_delta.y;
    ctx.input_mut().scroll_delta.y = 0.0f;
  }
  list.offset = std::clamp(list.offset, 0.0f, max_offset);

  auto rows = ui.child_ui(list_rect, ui::toolkit::Layout::top_down(), ui.id().with("sidebar-rows"));
  rows.set_clip_rect(ui.clip_rect().intersected(list_rect));
  ui::transitions::section_progress(rows, "sidebar-transition",
                                    static_cast<int>(sidebar_filter.tab));
  std::optional<int64_t> clicked;
  const int64_t now_unix = common::clock::now_unix();
  const auto first = static_cast<std::size_t>(list.offset / kRowStep);
  for (std::size_t i = first; i < list.shown.size(); ++i) {
    const float top = list_rect.min.y + static_cast<float>(i) * kRowStep - list.offset;
    if (top >= list_rect.max.y) break;
    const Chat &chat = chats[list.shown[i]];
    const Rect row{{list_rect.min.x, top}, {list_rect.max.x, top + kRowHeight}};
    if (chat_row(*this, rows, row, chat, now_unix).clicked) clicked = chat.id;
  }
  if (total > list_rect.height()) {
    const float h = std::max(list_rect.height() * list_rect.height() / total, 24.0f);
    const float y = list_rect.min.y + (list_rect.height() - h) * (list.offset / max_offset);
    ui.painter().rect_filled(Rect{{area.max.x - 7, y}, {area.max.x - 4, y + h}},
                             CornerRadius::same(2.0f),
                             Color32::from_rgba_unmultiplied(120, 130, 140, 120));
  }
  // One chat per frame: the last one clicked.
  if (clicked) select_chat(*clicked);
}

} // namespace app
