// A channel's voice rooms in the sidebar, in place of the chat list: a header with Back, the
// channel's own card, one card per room and the button that makes a new one.
#include "app/messenger_app.hpp"
#include "calls_ui/calls_ui.hpp"
#include "calls_ui/rooms.hpp"
#include "common/clock.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/context_menu.hpp"
#include "screens/message_metadata.hpp"
#include "screens/sidebar_cards.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/icons.hpp"
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/theme_painting.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

#include <algorithm>
#include <string>
#include <tuple>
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

// "Room locked until" with the lock's end as the message list shows a day and a time.
std::string locked_until_text(const MessengerApp &app, int64_t until, int64_t now) {
  // `now` goes only to the date label, which words the day relative to it; the clock time comes
  // from `until` alone. Both read the same `until`, so day and hour belong to one moment.
  return app.tr("Комната заблокирована до", "Room locked until") + " " +
         screens::message_metadata::message_date_label(until, app.english(), now) + " " +
         screens::message_metadata::message_clock_time(until);
}

// Lays the text out and draws it in one go, without wrapping or a width limit. Cutting off what is
// too long is left to the clip of the painter passed in, so a card hands over a painter clipped to
// itself.
void paint_text(ui::toolkit::Painter &painter, ui::toolkit::Vec2 at, std::string_view text,
                float size, Color32 colour) {
  auto galley =
      painter.ctx().fonts().layout_text(text, FontId{size, FontFamily::proportional()}, colour);
  painter.galley(at, std::move(galley), colour);
}

} // namespace

// Flips `sidebar_chat`, the one field that decides whether `voice_rooms_sidebar` draws. With
// channel A open in the panel and B current, the call switches to B; a second call closes it. A
// missing current chat, one absent from the list or one that is not a channel changes nothing.
void MessengerApp::toggle_voice_rooms() {
  if (!current_chat_id) return;
  const auto chat =
      std::ranges::find_if(chats, [&](const Chat &c) { return c.id == *current_chat_id; });
  if (chat == chats.end() || chat->kind != ChatKind::channel) return;
  if (calls.ui.rooms.sidebar_chat == chat->id)
    calls.ui.rooms.sidebar_chat.reset();
  else
    calls.ui.rooms.sidebar_chat = chat->id;
  // Asked for after closing as well as after opening, since both branches above lead here.
  calls.ui.refresh(); // skipped without a worker
}

// Draws the panel for one frame. False means that nothing was drawn and the area is still free;
// true means the panel has taken it, also on the frame in which Back is clicked.
bool MessengerApp::voice_rooms_sidebar(ui::toolkit::Ui &ui, double now) {
  if (!calls.ui.rooms.sidebar_chat) return false;
  // Looked up afresh in each frame, because `sidebar_chat` is only an id: a channel that has left
  // the list, or an id that no longer names a channel, closes the panel here instead of leaving a
  // stale one.
  const auto found = std::ranges::find_if(chats, [&](const Chat &c) {
    return c.id == *calls.ui.rooms.sidebar_chat && c.kind == ChatKind::channel;
  });
  if (found == chats.end()) {
    calls.ui.rooms.sidebar_chat.reset();
    return false;
  }
  // A copy: a click below may reload the chat list.
  const Chat channel = *found;
  auto &ctx = ui.ctx();
  const Rect area = ui.max_rect();
  const Color32 text_colour =
      dark_mode ? Color32::from_rgb(232, 240, 248) : Color32::from_rgb(16, 22, 31);
  // The running top edge: each block draws at `y` and then moves it past its own bottom plus a
  // gap, so blocks can be left out without disturbing those below.
  float y = area.min.y;

  // Header: Back and the panel's title.
  const Rect back = Rect::from_min_size({area.min.x, y}, {36, 36});
  // The click area is registered before painting because the painter needs the response to show
  // the button's state.
  auto back_response =
      ui.interact(back, ui.id().with("voice-rooms-back"), ui::toolkit::Sense::click_only());
  back_response = buttons::paint_icon_button_response(
      ui, back, back_response, ui::icons::AppIcon::back, tr("Назад", "Back"), false);
  if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-rooms-back", back_response);
  // Takes effect on the next frame. The rest of this one goes on drawing from the `channel` copy
  // and must not read `sidebar_chat` again, which may be empty from here on.
  if (back_response.clicked) calls.ui.rooms.sidebar_chat.reset();
  {
    auto galley = ctx.fonts().layout_text(tr("Войс-комнаты", "Voice rooms"),
                                          FontId{15, FontFamily::proportional()}, text_colour);
    // The height is read before the galley is moved into the painter; afterwards it could not be
    // asked for. Half of it above the button's centre lines the title up with the arrow.
    const float h = galley->size().y;
    ui.painter().galley({back.max.x + 10, back.center().y - h * 0.5f}, std::move(galley),
                        text_colour);
  }
  y = back.max.y + 8;

  // The channel's own card, as the chat list draws it.
  const Rect card{{area.min.x, y}, {area.max.x, y + sidebar_cards::row_height}};
  const auto card_response =
      sidebar_cards::chat_row(*this, ui, card, channel, common::clock::now_unix());
  // The menu request is tested first, so an input that counts as both opens the menu and does not
  // also select the chat.
  if (screens::context_menu::context_menu_requested(card_response)) {
    // Fills the fields of the chat list's own menu, with the target, place and opening time set
    // before the flag that shows it. The mute submenu is closed so that it does not stay open from
    // an earlier use.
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
  // Rooms are tied to a channel by its remote id, so without one the panel ends after the header
  // and the card. Every later use of `*channel.remote_id` relies on this return.
  if (!channel.remote_id) return true;

  calls_ui::CallsUi &c = calls.ui;
  namespace rooms = calls_ui::rooms;
  // Without an active profile the user id is empty, and the rights are worked out for nobody in
  // particular.
  const rooms::RoomPermissions may = rooms::room_permissions(
      channel, active_profile ? active_profile->public_user_id : std::nullopt, c.snapshot);
  // Holds copies, so a click handled inside the loop below does not depend on the snapshot's
  // vector staying as it was.
  std::vector<VoiceRoom> listed;
  for (const VoiceRoom &room : c.snapshot.voice_rooms)
    if (room.chat_id == *channel.remote_id) listed.push_back(room);

  const Color32 weak = Color32::from_rgb(108, 119, 132);
  if (listed.empty()) {
    y += 12;
    auto galley = ctx.fonts().layout_text(tr("Пока нет войс-комнат", "No voice rooms yet"),
                                          FontId{13, FontFamily::proportional()}, weak);
    const float h = galley->size().y;
    ui.painter().galley({area.min.x, y}, std::move(galley), weak);
    y += h + 12;
  }
  // One wall-clock value for the whole list, held at 0 or above. The card's state and the click's
  // outcome are both judged by it, so a room cannot look locked and be treated as open within one
  // frame. It is a different clock from `now`, which times the menu.
  const int64_t clock = std::max<int64_t>(now_unix(), 0);
  const bool manage = may.can_manage();
  // Built once before the loop and shared by the cards, rather than derived from the snapshot
  // again for each room.
  const rooms::RoomCalls room_calls(c.snapshot);
  for (const VoiceRoom &room : listed) {
    const rooms::RoomCard shown_card = rooms::room_card(room, room_calls, clock);
    const bool locked = shown_card.state == rooms::RoomState::locked;
    // A lock outranks privacy: a private room that is locked reads as locked, and the icon below
    // follows the same order.
    const std::string state = locked ? tr("Заблокирована", "Locked")
                              : shown_card.state == rooms::RoomState::is_private
                                  ? tr("Приватная", "Private")
                                  : tr("Публичная", "Public");
    // Width kept free at the right for the settings button, only for those who may manage rooms.
    // With a spacing of 8 in an area 300 wide, the card gets 260 and the 28-point button runs from
    // 268 to 296.
    const float settings = manage ? ui.spacing().item_spacing.x + 32 : 0.0f;
    // The inner maximum keeps the right edge from passing the left one in a very narrow panel; the
    // card then has zero width.
    const Rect row{{area.min.x, y}, {std::max(area.max.x - settings, area.min.x), y + 72}};
    // Built from the room's id and not its position, so hover and menu state stay with the room
    // when the list changes order.
    const ui::toolkit::Id card_id = ui.id().with("voice-room").with(room.id);
    auto response = ui.interact(row, card_id, ui::toolkit::Sense::click_only());
    // The contents are placed from `shown`, the rectangle the card painter returns, while the
    // settings button and the next card go by `row`.
    const auto [shown, colours] =
        sidebar_cards::paint_chat_card(ui, row, response, shown_card.in_call, dark_mode);
    auto &painter = ui.painter();
    paint_avatar_glass_ring(painter, shown.min.x + 34, shown.center().y, 23);
    ui::icons::paint_app_icon(
        painter, Rect::from_center_size({shown.min.x + 34, shown.center().y}, {23, 23}),
        locked
            ? ui::icons::AppIcon::blockingroom
            : (room.is_private ? ui::icons::AppIcon::privateroom : ui::icons::AppIcon::megaphone),
        locked ? Color32::from_rgb(238, 79, 97) : Color32::from_rgb(42, 139, 224));
    // Also cut to the panel's own clip, so that text does not appear outside a partly visible
    // panel.
    ui::toolkit::Painter texts =
        painter.with_clip_rect(shown.shrunk(8).intersected(ui.clip_rect()));
    paint_text(texts, {shown.min.x + 70, shown.min.y + 12},
               screens::chat_rows::one_line_text(room.name, 40), 15.5f, colours.title);
    paint_text(texts, {shown.min.x + 70, shown.min.y + 39},
               state + " \u00B7 " + std::to_string(shown_card.members), 11, colours.secondary);
    if (response.hovered) ctx.set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
    response.on_hover_text(room.name);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-room#" + room.id, response);
    // A manager's menu request suppresses the click below, so asking for the menu does not join
    // the room. For others it stays false.
    const bool menu_asked = manage && screens::context_menu::context_menu_requested(response);
    if (response.clicked && !menu_asked) {
      // The decision is taken by `room_click` from the room, the clock and the busy flag; this
      // switch only carries it out.
      switch (rooms::room_click(room, clock, c.busy)) {
      case rooms::RoomClick::locked_message:
        // The same text goes to both fields. The line at the bottom is drawn only while they are
        // equal, which is how it notices that another screen has written to `status`.
        status = voice_rooms_status = locked_until_text(*this, room.blocked_until, clock);
        break;
      case rooms::RoomClick::invitation_message:
        status = voice_rooms_status = tr("Требуется приглашение в приватную комнату",
                                         "An invitation is required for this private room");
        break;
      case rooms::RoomClick::nothing:
        break;
      case rooms::RoomClick::join:
        // Dropping an earlier pending request: this click is the newer wish.
        c.pending_action = client_core::call_types::CallAction{
            client_core::call_types::call_action::Join{room.id}};
        // The join is only stored above and not sent in this branch. It is stored first, so that
        // it is already in place when access is asked for.
        request_microphone_access(ctx.input().time);
        break;
      }
    }
    if (manage) {
      const ui::toolkit::Id menu_id = card_id.with("room-menu");
      // Opening comes before the test below, so the menu appears in the same frame as the request.
      if (menu_asked) ctx.open_popup(menu_id);
      if (ctx.is_popup_open(menu_id)) {
        ui::system_windows::show_system(
            ui::toolkit::Popup(menu_id).below(response).width(320.0f), ctx,
            [&](ui::toolkit::Ui &inner) {
              ui::system_windows::content_style(inner);
              inner.style_mut().spacing.item_spacing.y = 0.0f;
              for (const rooms::RoomMenuEntry entry : rooms::room_menu(may)) {
                using E = rooms::RoomMenuEntry;
                // The last branch stands for `remove` and catches whatever the others do not name.
                // A new menu entry needs its own branch, or it would be drawn with the delete icon
                // and label.
                const auto [icon, label, probe] =
                    entry == E::rename
                        ? std::tuple{ui::icons::AppIcon::edit,
                                     tr("Изменить название…", "Rename…"), "voice-room-rename"}
                    : entry == E::privacy
                        ? std::tuple{ui::icons::AppIcon::privateroom,
                                     tr("Приватность и приглашения…", "Privacy and invitations…"),
                                     "voice-room-privacy"}
                    : entry == E::lock
                        ? std::tuple{ui::icons::AppIcon::blockingroom,
                                     tr("Временная блокировка…", "Temporary lock…"),
                                     "voice-room-temporary-lock"}
                        : std::tuple{ui::icons::AppIcon::trash,
                                     tr("Удалить комнату", "Delete room"), "voice-room-delete"};
                const auto item =
                    menu_rows::menu_action_ex(inner, icon, label, false, entry == E::remove, false);
                ui::probe::record(ctx, probe, item);
                if (!item.clicked) continue;
                // Deleting is sent straight from the click; rename, privacy and lock all open the
                // same editor, filled from the room.
                if (entry == E::remove)
                  c.action(client_core::call_types::CallAction{
                      client_core::call_types::call_action::RoomDelete{room.id}});
                else
                  c.rooms.editor = rooms::RoomDraft::from_room(room, false);
                ctx.close_popup(menu_id);
              }
            });
      }
      const Rect more = Rect::from_min_size(
          {row.max.x + ui.spacing().item_spacing.x, row.center().y - 14}, {28, 28});
      auto more_response = ui.interact(more, ui.id().with("voice-room-settings").with(room.id),
                                       ui::toolkit::Sense::click_only());
      more_response =
          buttons::paint_icon_button_response(ui, more, more_response, ui::icons::AppIcon::more,
                                              tr("Настройки комнаты", "Room settings"), false);
      if (ui::probe::recording(ctx))
        ui::probe::record(ctx, "voice-room-settings#" + room.id, more_response);
      if (more_response.clicked) c.rooms.editor = rooms::RoomDraft::from_room(room, false);
    }
    // Cards are 72 high with a gap of 8, so each begins 80 below the one before.
    y = row.max.y + 8;
  }

  // A right of its own, apart from `can_manage`: the button may appear without the settings
  // buttons and the other way round.
  if (may.may_create()) {
    auto create = ui.child_ui(Rect{{area.min.x, y}, area.max}, ui::toolkit::Layout::top_down(),
                              ui.id().with("voice-room-create"));
    const auto response =
        calls_ui::rooms::room_button(create, tr("+ Создать войс-комнату", "+ Create voice room"));
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "voice-room-create", response);
    if (response.clicked) c.rooms.editor = calls_ui::rooms::RoomDraft::new_room(*channel.remote_id);
    // Taken from the button's real rectangle, as its height is settled by the layout and not known
    // beforehand.
    y = response.rect.max.y + 8;
  }
  if (c.error) {
    // Given the panel's width so that a long message wraps; `h` then covers all its lines and the
    // status below clears them.
    auto galley = ctx.fonts().layout_text(*c.error, FontId{12.5f, FontFamily::proportional()},
                                          Color32::from_rgb(255, 0, 0), area.width());
    const float h = galley->size().y;
    ui.painter().galley({area.min.x, y}, std::move(galley), Color32::from_rgb(255, 0, 0));
    y += h + 6;
  }
  // The status line under the rooms, while it still holds what a card click said: a text another
  // screen wrote since belongs there.
  if (!status.empty() && status == voice_rooms_status) {
    auto galley = ctx.fonts().layout_text(status, FontId{12.5f, FontFamily::proportional()},
                                          text_colour, area.width());
    const Rect line = Rect::from_min_size({area.min.x, y}, galley->size());
    ui.painter().galley(line.min, std::move(galley), text_colour);
    if (ui::probe::recording(ctx))
      ui::probe::record(ctx, "voice-rooms-status", ui.id().with("voice-rooms-status"), line, true,
                        false);
  }
  return true;
}

} // namespace app
