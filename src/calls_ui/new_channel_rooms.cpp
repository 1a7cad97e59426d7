// The voice-room section of the New chat window for a channel: the rules its staff will have, the
// rooms prepared for it, and "+ Create voice room". The drafts and rules wait in `CallsUi` until
// the channel exists; what could not be saved stays there for the next channel.
#include <algorithm>
#include <optional>
#include <string>

#include "app/messenger_app.hpp"
#include "calls_ui/calls_ui.hpp"
#include "calls_ui/rooms.hpp"
#include "ui/buttons.hpp"
#include "ui/input_frame.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {

void MessengerApp::new_channel_rooms_ui(ui::toolkit::Ui &ui) {
  calls_ui::CallsUi &c = calls.ui;
  ui.add_space(8.0f);
  calls_ui::rooms::rules_ui(ui, c.new_channel_rules, english());
  std::optional<std::size_t> removed;
  constexpr std::string_view remove_label = "\xC3\x97"; // "×"
  for (std::size_t i = 0; i < c.new_channel_rooms.size(); ++i) {
    calls_ui::rooms::RoomDraft &draft = c.new_channel_rooms[i];
    ui.horizontal([&](ui::toolkit::Ui &row) {
      ui::toolkit::PlainBuffer buffer(draft.room.name);
      const float width =
          std::max(row.available_size().x - buttons::text_button_width(remove_label) - 12.0f, 1.0f);
      auto edit = ui::toolkit::TextEdit::single_line(buffer)
                      .id(ui::toolkit::Id::from_text("new-channel-room").with(draft.room.id))
                      .hint_text(tr("Название комнаты", "Room name"))
                      .char_limit(calls_ui::rooms::max_room_name_chars)
                      .desired_width(std::max(width - 2 * screens::input_frame::kMarginX, 1.0f));
      const auto field = screens::input_frame::unified_text_edit(row, edit);
      ui::probe::record(row.ctx(), "new-channel-room#" + std::to_string(i), field);
      if (buttons::text_button(row, remove_label, true, "new-channel-room-remove#" + draft.room.id)
              .clicked)
        removed = i;
    });
    if (!draft.error.empty())
      ui.colored_label(ui::toolkit::Color32::from_rgb(180, 42, 42), draft.error);
  }
  if (removed)
    c.new_channel_rooms.erase(c.new_channel_rooms.begin() + static_cast<std::ptrdiff_t>(*removed));
  // The channel has no server id yet: the creation puts it in before each room is saved.
  if (buttons::text_button(ui, tr("+ Создать войс-комнату", "+ Create voice room"), true,
                           "new-channel-room-add")
          .clicked)
    c.new_channel_rooms.push_back(calls_ui::rooms::RoomDraft::new_room(""));
}

} // namespace app
