// The voice room editor's content: name, privacy and invitations, the temporary lock, Save and
// Delete, each section enabled only for those who may change it. The frame owns the window and
// what Save and Delete send (call_windows.cpp).
#include <algorithm>
#include <cmath>
#include <string>

#include "app/call_windows.hpp"
#include "calls_ui/rooms.hpp"
#include "screens/client_preferences_ui.hpp"
#include "screens/message_metadata.hpp"
#include "ui/input_frame.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

namespace tk = ui::toolkit;
namespace rooms = calls_ui::rooms;

// A number dragged sideways, one minute a point, kept within the lock's range.
tk::Response minutes_drag(tk::Ui &ui, uint32_t &minutes) {
  // Taken before the drag is applied, so a dragged number appears in the next frame.
  const std::string shown = std::to_string(minutes);
  // Eight points a digit around a fixed 24: "45" gets 40 points.
  const float width = 24.0f + 8.0f * static_cast<float>(shown.size());
  auto response = ui.allocate_response({width, 28.0f}, ui.enabled() ? tk::Sense::click_and_drag()
                                                                    : tk::Sense::hover());
  if (ui.enabled() && response.dragged) {
    // Computed as a double so that a drag to the left can pass below zero and be clamped; in
    // unsigned arithmetic 10 - 30 would wrap to a huge number and land on the maximum instead of
    // the minimum.
    const double next = static_cast<double>(minutes) + std::round(response.drag_delta.x);
    minutes = static_cast<uint32_t>(std::clamp(next, double{rooms::min_lock_minutes},
                                               double{rooms::max_lock_minutes}));
    response.changed = true;
  }
  // Runs without a drag too, and for a disabled control, so a draft that arrives with minutes
  // outside the range is corrected as soon as it is drawn.
  minutes = std::clamp(minutes, rooms::min_lock_minutes, rooms::max_lock_minutes);
  auto &painter = ui.painter();
  const tk::Color32 text = ui.enabled() ? ui.visuals().text_color() : ui.visuals().weak_text();
  painter.rect_filled(response.rect, tk::CornerRadius::same(6.0f),
                      tk::Color32::from_rgba_unmultiplied(42, 139, 224, 24));
  painter.text(response.rect.center(), {0.5f, 0.5f}, shown,
               tk::FontId{14.0f, tk::FontFamily::proportional()}, text);
  if (response.hovered && ui.enabled())
    ui.ctx().set_cursor_icon(tk::CursorIcon::pointing_hand);
  return response;
}

} // namespace

// Fields and the lock change view.draft at once, before Save is pressed; the answer only tells
// which button was pressed in this frame. The caller therefore has to keep the draft between
// frames and drop it when the edit is abandoned.
RoomEditorAnswer room_editor_content(tk::Ui &ui, RoomEditorView &view) {
  rooms::RoomDraft &draft = view.draft;
  const rooms::RoomPermissions &may = view.permissions;
  const bool en = view.english;
  const auto pick = [en](std::string_view ru, std::string_view english) {
    return en ? english : ru;
  };
  // Set on the caller's own Ui, before the child scopes are made.
  ui.style_mut().spacing.item_spacing = {10.0f, 10.0f};
  auto &ctx = ui.ctx();

  ui.label(pick("Название комнаты (обязательно)", "Room name (required)"));
  // Each section gets a scope of its own, so disabling it leaves the later sections and the
  // buttons as they were.
  ui.scope([&](tk::Ui &section) {
    // A room not yet saved may be named by whoever is creating it; the channel's rules apply to
    // existing rooms.
    section.set_enabled(draft.is_new || may.may_rename());
    tk::PlainBuffer buffer(draft.room.name);
    // The limit is the one RoomDraft::validate checks. The width leaves room for the frame's
    // margins on both sides and stays at least 1 in a very narrow window.
    auto edit = tk::TextEdit::single_line(buffer)
                    .id(section.id().with("voice-room-name"))
                    .char_limit(rooms::max_room_name_chars)
                    .desired_width(std::max(section.available_size().x -
                                                2 * screens::input_frame::kMarginX,
                                            1.0f));
    const auto field = screens::input_frame::unified_text_edit(section, edit);
    ui::probe::record(ctx, "voice-room-name", field.id, field.rect, section.enabled(),
                      field.hovered);
  });
  ui.scope([&](tk::Ui &section) {
    // One right covers both the public or private choice and the invitations, so they share a
    // section.
    section.set_enabled(draft.is_new || may.may_change_privacy());
    rooms::privacy_ui(section, draft, en);
    rooms::invitation_picker(section, draft, view.members, en);
  });
  // A new room has neither a lock nor a Delete button.
  if (!draft.is_new) {
    ui.scope([&](tk::Ui &section) {
      section.set_enabled(may.may_lock());
      section.horizontal([&](tk::Ui &row) {
        row.label(pick("Блокировка, минут", "Lock, minutes"));
        const auto drag = minutes_drag(row, draft.lock_minutes);
        ui::probe::record(ctx, "voice-room-lock-minutes", drag.id, drag.rect, row.enabled(),
                          drag.hovered);
        // room_button passes true as its own enabled flag, so the press below also has to check
        // the row.
        const auto lock = rooms::room_button(row, pick("Заблокировать", "Lock"));
        ui::probe::record(ctx, "voice-room-lock", lock.id, lock.rect, row.enabled(),
                          lock.hovered);
        // From the press, never added to a lock that runs already.
        if (lock.clicked && row.enabled())
          draft.room.blocked_until = rooms::lock_until(view.now, draft.lock_minutes);
      });
      // A lock ending exactly now is over, as in room_card and room_click. The draft is read after
      // the Lock button, so a press shows this part in the same frame.
      if (view.now < draft.room.blocked_until) {
        section.label(std::string(pick("Заблокирована до", "Locked until")) + " " +
                      screens::message_metadata::message_date_label(draft.room.blocked_until, en,
                                                                    view.now) +
                      " " + screens::message_metadata::message_clock_time(draft.room.blocked_until));
        const auto unlock = rooms::room_button(section, pick("Снять блокировку", "Unlock"));
        ui::probe::record(ctx, "voice-room-unlock", unlock.id, unlock.rect, section.enabled(),
                          unlock.hovered);
        // Zero lies in the past for any clock after 1970, so it means no lock.
        if (unlock.clicked && section.enabled()) draft.room.blocked_until = 0;
      }
    });
  }
  // The message stays until a later validate replaces or clears it.
  if (!draft.error.empty()) ui.colored_label(tk::Color32::from_rgb(255, 0, 0), draft.error);

  RoomEditorAnswer answer = RoomEditorAnswer::none;
  if (client_preferences_ui::settings_action_button(ui, pick("Сохранить", "Save"), !view.busy,
                                                    "save-voice-room")
          .clicked)
    answer = RoomEditorAnswer::save;
  // Delete is left out, not greyed, for those without the right; while view.busy is set it is
  // drawn disabled, like Save.
  if (!draft.is_new && may.may_delete() &&
      client_preferences_ui::settings_action_button(ui, pick("Удалить комнату", "Delete room"),
                                                    !view.busy, "delete-voice-room")
          .clicked)
    answer = RoomEditorAnswer::remove;
  return answer;
}

} // namespace app
