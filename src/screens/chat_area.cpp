#include "screens/chat_area.hpp"

#include "app/messenger_app.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/avatars.hpp"
#include "screens/chat_panel_paint.hpp"
#include "screens/chat_rows.hpp"
#include "screens/composer.hpp"
#include "screens/name_effect_ui.hpp"
#include "screens/timeline.hpp"
#include "shared/name_effects.hpp"
#include "ui/glass.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/transitions.hpp"

#include <algorithm>
#include <cmath>

namespace screens::chat_area {

using ui::toolkit::Rect;
using ui::toolkit::Vec2;

ui::toolkit::CornerRadius pill_radius(const Rect &r) {
  return ui::toolkit::CornerRadius::same(std::clamp(std::round(r.height() * 0.5f), 1.0f, 255.0f));
}

float composer_height(std::size_t rows) {
  const std::size_t extra = std::min<std::size_t>(rows > 0 ? rows - 1 : 0, 2);
  return 66.0f + 22.0f * static_cast<float>(extra);
}

Layout layout(const LayoutInputs &in) {
  const float x0 = in.area.min.x, y0 = in.area.min.y, x1 = in.area.max.x, y1 = in.area.max.y;
  Layout out;
  const float w = std::max(x1 - x0 - 28.0f, 1.0f);
  out.content_left = x0 + 14.0f;
  out.content_width = w;
  out.header = {{x0 + 14, y0 + 8}, {x0 + 14 + w, y0 + 82}};
  if (in.pinned) out.pinned_slot = Rect{{x0 + 14, y0 + 90}, {x0 + 14 + w, y0 + 118}};
  if (in.call_strip) {
    const float top = in.pinned ? y0 + 126 : y0 + 90;
    out.call_strip = Rect{{x0 + 14, top}, {x0 + 14 + w, top + 44}};
  }
  out.composer_text_width = std::max(w - 248.0f, 40.0f);
  const float composer_h = composer_height(in.composer_rows);
  out.composer = {{x0 + 14, y1 - 10 - composer_h}, {x0 + 14 + w, y1 - 10}};
  out.panel_width = in.editing ? w : std::max(w - 116.0f, 180.0f);
  out.panel_left = in.editing ? x0 + 14 : x0 + 72;
  float above = out.composer.min.y;
  if (in.preview_panel) {
    const float h = 46.0f + in.preview_extra;
    const float bottom = out.composer.min.y - 8;
    out.preview_panel =
        Rect{{out.panel_left, bottom - h}, {out.panel_left + out.panel_width, bottom}};
    above = bottom - h;
  }
  if (in.typing) {
    const float bottom = out.preview_panel ? out.preview_panel->min.y - 6 : out.composer.min.y - 8;
    // In edit mode the row follows the panel, so it never reaches past the chat area.
    out.typing_row =
        Rect{{out.panel_left, bottom - 34}, {out.panel_left + out.panel_width, bottom}};
    above = bottom - 34;
  }
  const float selection_h = 46.0f * std::clamp(in.selection, 0.0f, 1.0f);
  if (selection_h > 1.0f) {
    const float top = out.call_strip ? out.call_strip->max.y + 8 : in.pinned ? y0 + 126 : y0 + 90;
    out.selection_bar = Rect{{x0 + 14, top}, {x0 + 14 + w, top + selection_h}};
  }
  float lowest = out.header.max.y;
  if (out.pinned_slot) lowest = std::max(lowest, out.pinned_slot->max.y);
  if (out.call_strip) lowest = std::max(lowest, out.call_strip->max.y);
  out.top_inset = lowest - y0 + 18;
  out.bottom_inset = y1 - above + 18;
  const float top = y0 + std::max(out.top_inset, 0.0f);
  out.timeline = {{x0, top}, {x1, std::max(y1 - std::max(out.bottom_inset, 0.0f), top)}};
  return out;
}

std::string member_count_text(bool english, client_core::models::ChatKind kind, std::size_t n) {
  const bool channel = kind == client_core::models::ChatKind::channel;
  if (english)
    return std::to_string(n) + (channel ? (n == 1 ? " subscriber" : " subscribers")
                                        : (n == 1 ? " member" : " members"));
  const std::size_t tens = n % 100, ones = n % 10;
  const int form = tens >= 11 && tens <= 14 ? 2 : ones == 1 ? 0 : ones >= 2 && ones <= 4 ? 1 : 2;
  static constexpr const char *kMembers[] = {" участник", " участника", " участников"};
  static constexpr const char *kSubscribers[] = {" подписчик", " подписчика", " подписчиков"};
  return std::to_string(n) + (channel ? kSubscribers[form] : kMembers[form]);
}

} // namespace screens::chat_area

namespace app {
namespace {

using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;

using screens::chat_area::kAccentBlue;
using screens::chat_area::kTitleWhite;
using screens::chat_area::pill_radius;
constexpr Color32 kMutedText = Color32::from_rgba_premultiplied(220, 232, 244, 210);

void paint_background(MessengerApp &app, ui::toolkit::Ui &ui, Rect area, double now) {
  const Rect shown = area.intersected(ui.clip_rect());
  const auto &wallpaper =
      app.chat_wallpaper_texture ? app.chat_wallpaper_texture : app.background_texture;
  if (!wallpaper) {
    paint_app_background(ui, shown, now);
    return;
  }
  ui::toolkit::RectShape shape = ui::toolkit::RectShape::filled(shown, {}, ui::toolkit::kWhite);
  shape.fill_texture = wallpaper->texture;
  shape.uv = ui::glass::wallpaper_uv(wallpaper->size, shown);
  ui.painter().rect(std::move(shape));
}

// The header's subtitle and whether it is the typing text.
std::string subtitle(const MessengerApp &app, const Chat *chat) {
  if (chat == nullptr) return app.tr("Выберите диалог слева", "Choose a dialog on the left");
  const auto found = app.members_by_chat.find(chat->id);
  const std::vector<ChatMember> none;
  const auto &members = found == app.members_by_chat.end() ? none : found->second;
  const auto online = [](const ChatMember &m) {
    return common::text_case::to_lower_ascii(m.status) == "online";
  };
  if (chat->kind != ChatKind::direct) {
    const auto count = std::ranges::count_if(members, online);
    return screens::chat_area::member_count_text(app.english(), chat->kind, members.size()) + ", " +
           std::to_string(count) + app.tr(" онлайн", " online");
  }
  const auto own = app.active_profile ? app.active_profile->public_user_id : std::nullopt;
  const auto partner = std::ranges::find_if(
      members, [&](const ChatMember &m) { return !own || m.public_user_id != *own; });
  if (partner != members.end()) {
    if (online(*partner)) return app.tr("в сети", "online");
    if (!common::utf8::is_blank(partner->last_seen_label))
      return std::string(common::utf8::trim(partner->last_seen_label));
  }
  return app.tr("Личный чат", "Direct");
}

void paint_header(MessengerApp &app, ui::toolkit::Ui &ui, const screens::chat_area::Layout &layout,
                  const Chat *chat, const screens::chat_panel_paint::Surface &surface,
                  double now) {
  const Rect h = layout.header;
  const float mid = (h.min.y + h.max.y) * 0.5f;
  ui::toolkit::Painter &painter = ui.painter();
  surface.paint(painter, h, pill_radius(h), false, now);
  painter.rect_stroke(h.shrunk(0.5f), pill_radius(h),
                      {1.0f, Color32::from_rgba_premultiplied(118, 118, 118, 118)});
  const auto chat_key = static_cast<std::uint64_t>(chat ? chat->id : 0);
  // Pointer input on the header never reaches the timeline below.
  ui.interact(h, ui::toolkit::Id::from_text("chat-header-occlusion").with(chat_key),
              ui::toolkit::Sense::click_and_drag());
  const bool four_buttons =
      chat != nullptr && (chat->kind == ChatKind::channel || !chat->is_system);
  const Rect title_area{h.min,
                        {std::max(h.max.x - (four_buttons ? 204.0f : 160.0f), h.min.x), h.max.y}};
  const auto title_click =
      ui.interact(title_area, ui::toolkit::Id::from_text("chat-header-open-info").with(chat_key),
                  ui::toolkit::Sense::click_only());
  if (title_click.clicked && chat != nullptr) app.surfaces.chat_info = true;

  // Avatar, title and subtitle.
  std::optional<std::uint64_t> texture;
  bool online = false;
  if (chat != nullptr) {
    texture =
        screens::avatars::avatar_texture_from_cache(app.avatar_cache, ui.ctx(), chat->avatar_path);
    const auto members = app.members_by_chat.find(chat->id);
    online = screens::chat_rows::direct_chat_online(
        members == app.members_by_chat.end() ? nullptr : &members->second,
        app.active_profile ? app.active_profile->public_user_id : std::nullopt, *chat);
  }
  const std::string title = chat ? chat->title : app.tr("Чат не выбран", "No chat selected");
  screens::avatars::paint_avatar_with_texture(painter, title, texture, online, {h.min.x + 41, mid},
                                              23);
  const float x = h.min.x + 72;
  const float w = std::max((h.max.x - 18) - (four_buttons ? 168.0f : 124.0f) - 16 - x, 1.0f);
  name_effect_ui::UsernamePaint title_paint;
  title_paint.first = title_paint.second = surface.text_color.value_or(kTitleWhite);
  if (chat) title_paint.effect = shared::name_effects::split(chat->profile_background).effect;
  const FontId title_font{17.0f, FontFamily::proportional()};
  name_effect_ui::paint_name_impl(
      painter,
      screens::chat_rows::one_line_text(title,
                                        std::max<std::size_t>(static_cast<std::size_t>(w / 8), 8)),
      title_font, title_paint, std::nullopt, x, mid - 17);
  const std::string sub = subtitle(app, chat);
  const Color32 sub_colour = surface.text_color.value_or(kMutedText);
  auto galley = ui.ctx().fonts().layout_text(
      screens::chat_rows::one_line_text(sub,
                                        std::max<std::size_t>(static_cast<std::size_t>(w / 7), 8)),
      FontId{12.5f, FontFamily::proportional()}, sub_colour);
  painter.galley({x, mid + 7}, std::move(galley), sub_colour);
}

// The timeline host: what the timeline needs this frame, the timeline, and its requests.
void host_timeline(MessengerApp &app, ui::toolkit::Ui &ui, const screens::chat_area::Layout &layout,
                   Rect area) {
  const auto chat_id = app.current_chat_id;
  std::optional<client_core::models::Message> root;
  if (chat_id && app.core) {
    // Errors of either read count as no discussion context.
    if (app.core->store().discussion_info(*chat_id).value_or(std::nullopt))
      if (auto post = app.core->discussion_root(*chat_id); post && *post) root = std::move(**post);
  }
  app.username_paints = screens::timeline::username_paints(app.active_profile, app.members_by_chat);
  screens::timeline::TimelineFrame frame;
  frame.first_unread_id = screens::timeline::update_unread_anchor(
      app.unread_anchor, chat_id, app.messages, app.messages_revision);
  frame.chat_area = area;
  frame.rect = layout.timeline;
  frame.top_inset = layout.top_inset;
  frame.bottom_inset = layout.bottom_inset;
  frame.lent = std::move(app.messages);
  app.messages.clear();
  if (root) {
    frame.lent.insert(frame.lent.begin(), std::move(*root));
    frame.root_in_front = true;
  }
  const auto &input = ui.ctx().input();
  frame.pointer_over = input.pointer && layout.timeline.contains(*input.pointer);
  frame.scrolling =
      frame.pointer_over && (input.scroll_delta.y != 0 || input.scroll_delta.x != 0 ||
                             input.button_down(ui::toolkit::PointerButton::primary) ||
                             input.button_down(ui::toolkit::PointerButton::secondary));
  if (chat_id)
    ui.ctx().insert_temp(ui::toolkit::Id::from_text("message-hover-bounds")
                             .with(static_cast<std::uint64_t>(*chat_id)),
                         layout.timeline);
  auto child =
      ui.child_ui(layout.timeline, ui::toolkit::Layout::top_down(), ui.id().with("timeline"));
  const auto result = screens::timeline::messages(app, child, std::move(frame));
  screens::timeline::apply_timeline_result(app, result);
}

// Someone typing: a glass pill with three pulsing dots and the line.
void paint_typing_row(ui::toolkit::Ui &ui, Rect row, Rect area,
                      const std::optional<ui::glass::Wallpaper> &backdrop, std::string_view text,
                      float panel_width, double now) {
  ui::toolkit::Painter &painter = ui.painter();
  ui::glass::paint_legacy_glass_backdrop_blur(painter, row, area, CornerRadius::same(17.0f),
                                              backdrop, now);
  painter.rect_stroke(row, CornerRadius::same(17.0f),
                      {1.0f, Color32::from_rgba_premultiplied(104, 104, 104, 104)});
  const float mid = (row.min.y + row.max.y) * 0.5f;
  constexpr float phase[] = {0.0f, 0.7f, 1.4f};
  for (int i = 0; i < 3; ++i) {
    const float p = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(now) + phase[i]);
    const auto alpha = static_cast<std::uint8_t>(std::clamp(72.0f * p + 145.0f, 0.0f, 255.0f));
    painter.circle_filled({row.min.x + 20 + 8.0f * static_cast<float>(i), mid}, 2.3f + p,
                          kAccentBlue.gamma_multiply(static_cast<float>(alpha) / 255.0f));
  }
  const auto chars = std::max<std::size_t>(
      static_cast<std::size_t>(std::floor(std::max(panel_width - 70.0f, 0.0f) / 7.0f)), 8);
  painter.text({row.min.x + 52, mid}, {0.0f, 0.5f}, screens::chat_rows::one_line_text(text, chars),
               FontId{13.0f, FontFamily::proportional()}, kTitleWhite);
  // The dots move while the row is shown.
  ui.ctx().request_repaint_after(1.0 / 30.0);
}

// Where the user may not post: the panel's glass with who may.
void paint_posting_rights_notice(MessengerApp &app, ui::toolkit::Ui &ui, Rect rect,
                                 const screens::chat_panel_paint::Surface &surface, double now) {
  ui::toolkit::Painter &painter = ui.painter();
  surface.paint(painter, rect, pill_radius(rect), false, now);
  painter.text(rect.center(), {0.5f, 0.5f},
               app.tr("Публиковать могут владельцы, администраторы и модераторы",
                      "Owners, administrators and moderators can post"),
               FontId{13.0f, FontFamily::proportional()}, surface.text_color.value_or(kTitleWhite));
}

} // namespace

void MessengerApp::chat_template(ui::toolkit::Ui &ui, double now, float composer_entrance) {
  // Another chat fades the whole area in from 35 %.
  ui::transitions::section_progress(ui, "chat-transition", current_chat_id);
  const Rect area = ui.max_rect();
  paint_background(*this, ui, area, now);

  const Chat *chat = nullptr;
  if (current_chat_id)
    for (const Chat &c : chats)
      if (c.id == *current_chat_id) chat = &c;
  screens::chat_area::LayoutInputs inputs;
  inputs.area = area;
  inputs.editing = editing_message_id.has_value();
  const float content_width = std::max(area.width() - 28.0f, 1.0f);
  inputs.composer_rows = screens::composer::composer_content_rows(
      composer_text, std::max(content_width - 248.0f, 40.0f));
  const std::optional<std::string> typing = active_typing_text(now);
  inputs.typing = typing.has_value();
  inputs.selection =
      ui.ctx().animate_bool(ui::toolkit::Id::from_text("message-selection-actions")
                                .with(static_cast<std::uint64_t>(current_chat_id.value_or(0))),
                            selection_mode);
  const auto layout = screens::chat_area::layout(inputs);

  host_timeline(*this, ui, layout, area);

  const auto &style = screens::chat_panel_paint::ChatPanelStyle::for_theme(dark_mode);
  const std::optional<ui::glass::Wallpaper> backdrop = background_texture;
  const auto header = style.header.adapted(ui.clip_rect(), area, backdrop);
  // Buttons drawn over the chat area from here on paint its adapted glass.
  const chat_panel_styles::ButtonScope button_scope(
      ui.ctx(), std::make_shared<screens::chat_panel_paint::ButtonSurfaceOf>(
                    style.button.adapted(ui.clip_rect(), area, backdrop)));
  paint_header(*this, ui, layout, chat, header, now);

  if (layout.selection_bar) {
    ui::glass::paint_legacy_glass_backdrop_blur(ui.painter(), *layout.selection_bar, area,
                                                CornerRadius::same(13.0f), backdrop, now);
    ui.painter().rect_filled(*layout.selection_bar, CornerRadius::same(13.0f),
                             Color32::from_rgba_premultiplied(246, 250, 255, 224));
    ui.painter().rect_stroke(*layout.selection_bar, CornerRadius::same(13.0f),
                             {1.0f, Color32::from_rgba_premultiplied(150, 150, 150, 150)});
  }

  if (typing && layout.typing_row)
    paint_typing_row(ui, *layout.typing_row, area, backdrop, *typing, layout.panel_width, now);

  // The bottom row: a channel guest gets the subscribe button (drawn by its own step), a chat the
  // user may not post in gets the notice, everyone else the composer.
  const bool guest = chat != nullptr && chat->kind == ChatKind::channel && chat->role == "guest";
  if (guest) {
    composer_focused = false;
  } else if (!editing_message_id && chat != nullptr && !screens::composer::can_write_chat(*chat)) {
    composer_focused = false;
    paint_posting_rights_notice(*this, ui, layout.composer,
                                style.panel.adapted(ui.clip_rect(), area, backdrop), now);
  } else {
    composer(ui, layout.composer, area, now, composer_entrance);
  }
}

} // namespace app
