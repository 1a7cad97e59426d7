// A channel's voice rooms in the sidebar, in place of the chat list: a header with Back, the
// channel's own card, one card per room and the button that makes a new one.
#include "app/messenger_app.hpp"
#include "calls_ui/calls_ui.hpp"
#include "calls_ui/rooms.hpp"
#include "common/clock.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/context_menu.hpp"
#include "screens/sidebar_cards.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace app {
namespace {

using client_core::call_types::VoiceRoom;
using client_core::models::Chat;
using client_core::models::ChatKind;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;

// What the signed-in user may do with one channel's rooms; worked out for every frame.
struct RoomPowers {
  bool create = false;
  bool manage = false;
};

RoomPowers room_powers(const Chat &chat, std::optional<int64_t> user_id,
                       const client_core::call_types::CallSnapshot &snapshot) {
  const calls_ui::rooms::RoomRights rights = calls_ui::rooms::room_rights(chat, user_id);
  client_core::call_types::VoiceRoomRules rules;
  if (chat.remote_id)
    if (const auto found = snapshot.room_rules.find(*chat.remote_id);
        found != snapshot.room_rules.end())
      rules = found->second;
  const bool staff = rights.manager;
  return {rights.owner || (staff && rules.create),
          rights.owner ||
              (staff && (rules.rename || rules.privacy || rules.block || rules.remove))};
}

int64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return std::max<int64_t>(seconds, 0);
}

// "DD.MM.YYYY HH:MM" in local time.
std::string local_date_time(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d", local.tm_mday % 100,
                (local.tm_mon + 1) % 100, (local.tm_year + 1900) % 10000, local.tm_hour % 100,
                local.tm_min % 100);
  return buffer;
}

void paint_text(ui::toolkit::Painter &painter, ui::toolkit::Vec2 at, std::string_view text,
                float size, Color32 colour) {
  auto galley =
      painter.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour);
  painter.galley(at, std::move(galley), colour);
}

} // namespace

void MessengerApp::toggle_voice_rooms() {
  if (!current_chat_id) return;
  const auto chat =
      std::ranges::find_if(chats, [&](const Chat &c) { return c.id == *current_chat_id; });
  if (chat == chats.end() || chat->kind != ChatKind::channel) return;
  if (voice_rooms_channel == chat->id)
    voice_rooms_channel.reset();
  else
    voice_rooms_channel = chat->id;
  calls.ui.refresh();
}

bool MessengerApp::voice_rooms_sidebar(ui::toolkit::Ui &ui, double now) {
  if (!voice_rooms_channel) return false;
  const auto found = std::ranges::find_if(chats, [&](const Chat &c) {
    return c.id == *voice_rooms_channel && c.kind == ChatKind::channel;
  });
  if (found == chats.end()) {
    voice_rooms_channel.reset();
    return false;
  }
  // A copy: a click below may reload the chat list.
  const Chat channel = *found;
  auto &ctx = ui.ctx();
  const Rect area = ui.max_rect();
  const Color32 text_colour =
      dark_mode ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);
  float y = area.min.y;

  // Header: Back and the panel's title.
  const Rect back = Rect::from_min_size({area.min.x, y}, {36, 36});
  auto back_response =
      ui.interact(back, ui.id().with("voice-rooms-back"), ui::toolkit::Sense::click_only());
  back_response = buttons::paint_icon_button_response(
      ui, back, back_response, ui::icons::AppIcon::back, tr("Назад", "Back"), false);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-rooms-back", back_response);
  if (back_response.clicked) voice_rooms_channel.reset();
  {
    auto galley = ctx.fonts().layout_text(tr("Войс-комнаты", "Voice rooms"),
                                          FontId{15, FontFamily::proportional()}, text_colour);
    const float h = galley->size().y;
    ui.painter().galley({back.max.x + 10, back.center().y - h * 0.5f}, std::move(galley),
                        text_colour);
  }
  y = back.max.y + 8;

  // The channel's own card, as the chat list draws it.
  const Rect card{{area.min.x, y}, {area.max.x, y + sidebar_cards::row_height}};
  const auto card_response =
      sidebar_cards::chat_row(*this, ui, card, channel, common::clock::now_unix());
  if (screens::context_menu::context_menu_requested(card_response)) {
    window_layer.context_menu_chat_id = channel.id;
    window_layer.chat_context_menu_anchor =
        screens::context_menu::context_menu_position(card_response);
    window_layer.menu_opened_at = now;
    window_layer.mute_submenu_open = false;
    surfaces.chat_context_menu = true;
  } else if (card_response.clicked) {
    select_chat(channel.id);
  }
  y = card.max.y + 12;
  if (!channel.remote_id) return true;

  calls_ui::CallsUi &c = calls.ui;
  const RoomPowers powers = room_powers(
      channel, active_profile ? active_profile->public_user_id : std::nullopt, c.snapshot);
  std::vector<VoiceRoom> rooms;
  for (const VoiceRoom &room : c.snapshot.voice_rooms)
    if (room.chat_id == *channel.remote_id) rooms.push_back(room);

  const Color32 weak = Color32::from_rgb(108, 119, 132);
  if (rooms.empty()) {
    y += 12;
    auto galley = ctx.fonts().layout_text(tr("Пока нет войс-комнат", "No voice rooms yet"),
                                          FontId{13, FontFamily::proportional()}, weak);
    const float h = galley->size().y;
    ui.painter().galley({area.min.x, y}, std::move(galley), weak);
    y += h + 12;
  }
  const int64_t clock = unix_now();
  for (const VoiceRoom &room : rooms) {
    const bool locked = clock < room.blocked_until;
    const std::string state = locked            ? tr("Заблокирована", "Locked")
                              : room.is_private ? tr("Приватная", "Private")
                                                : tr("Публичная", "Public");
    std::size_t members = 0;
    for (const auto &call : c.snapshot.group_calls)
      if (call.id == room.id) {
        members = static_cast<std::size_t>(
            std::ranges::count_if(call.members, [](const auto &member) { return member.joined; }));
        break;
      }
    const bool in_call =
        std::ranges::any_of(c.snapshot.calls, [&](const auto &call) { return call.id == room.id; });
    const float settings = powers.manage ? ui.spacing().item_spacing.x + 32 : 0.0f;
    const Rect row{{area.min.x, y}, {std::max(area.max.x - settings, area.min.x), y + 72}};
    auto response = ui.interact(row, ui.id().with("voice-room").with(room.id),
                                ui::toolkit::Sense::click_only());
    const auto [shown, colours] =
        sidebar_cards::paint_chat_card(ui, row, response, in_call, dark_mode);
    auto &painter = ui.painter();
    paint_avatar_glass_ring(painter, shown.min.x + 34, shown.center().y, 23);
    ui::icons::paint_app_icon(
        painter, Rect::from_center_size({shown.min.x + 34, shown.center().y}, {23, 23}),
        locked
            ? ui::icons::AppIcon::blockingroom
            : (room.is_private ? ui::icons::AppIcon::privateroom : ui::icons::AppIcon::megaphone),
        locked ? Color32::from_rgb(238, 79, 97) : Color32::from_rgb(42, 139, 224));
    ui::toolkit::Painter texts =
        painter.with_clip_rect(shown.shrunk(8).intersected(ui.clip_rect()));
    paint_text(texts, {shown.min.x + 70, shown.min.y + 12},
               screens::chat_rows::one_line_text(room.name, 40), 15.5f, colours.title);
    paint_text(texts, {shown.min.x + 70, shown.min.y + 39},
               state + " \u00B7 " + std::to_string(members), 11, colours.secondary);
    if (response.hovered) ctx.set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
    response.on_hover_text(room.name);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-room#" + room.id, response);
    if (response.clicked) {
      if (locked)
        status = tr("Комната заблокирована до", "Room locked until") + " " +
                 local_date_time(room.blocked_until);
      else if (!room.can_join)
        status = tr("Требуется приглашение в приватную комнату",
                    "An invitation is required for this private room");
      else if (!c.busy) {
        c.pending_action = client_core::call_types::CallAction{
            client_core::call_types::call_action::Join{room.id}};
        request_microphone_access(ctx.input().time);
      }
    }
    if (powers.manage) {
      const Rect more = Rect::from_min_size(
          {row.max.x + ui.spacing().item_spacing.x, row.center().y - 14}, {28, 28});
      auto more_response = ui.interact(more, ui.id().with("voice-room-settings").with(room.id),
                                       ui::toolkit::Sense::click_only());
      more_response =
          buttons::paint_icon_button_response(ui, more, more_response, ui::icons::AppIcon::more,
                                              tr("Настройки комнаты", "Room settings"), false);
      if (more_response.clicked) c.room_editor = calls_ui::rooms::RoomDraft::from_room(room, false);
    }
    y = row.max.y + 8;
  }

  if (powers.create) {
    auto create = ui.child_ui(Rect{{area.min.x, y}, area.max}, ui::toolkit::Layout::top_down(),
                              ui.id().with("voice-room-create"));
    const auto response = client_preferences_ui::settings_action_button(
        create, tr("+ Создать войс-комнату", "+ Create voice room"), true, "voice-room-action");
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-room-create", response);
    if (response.clicked) c.room_editor = calls_ui::rooms::RoomDraft::new_room(*channel.remote_id);
    y = response.rect.max.y + 8;
  }
  if (c.error) {
    auto galley = ctx.fonts().layout_text(*c.error, FontId{12.5f, FontFamily::proportional()},
                                          Color32::from_rgb(255, 0, 0), area.width());
    ui.painter().galley({area.min.x, y}, std::move(galley), Color32::from_rgb(255, 0, 0));
  }
  return true;
}

} // namespace app
