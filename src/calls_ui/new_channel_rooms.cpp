// The voice-room section of the New chat window for a channel: the rules its staff will have, the
// rooms prepared for it (name, privacy and invitations among the chosen members), and
// "+ Create voice room". The drafts and rules wait in `CallsUi` until
// the channel exists; what could not be saved stays there for the next channel.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/messenger_app.hpp"
#include "calls_ui/calls_ui.hpp"
#include "calls_ui/rooms.hpp"
#include "ui/buttons.hpp"
#include "ui/input_frame.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/text_edit.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {

void MessengerApp::new_channel_rooms_ui(ui::toolkit::Ui &ui) {
  namespace tk = ui::toolkit;
  namespace rooms = calls_ui::rooms;
  calls_ui::CallsUi &c = calls.ui;
  const bool en = english();
  ui.add_space(8.0f);
  rooms::rules_ui(ui, c.new_channel_rules, en);
  std::vector<std::pair<int64_t, std::string>> members;
  for (const auto &m : new_chat.members)
    members.emplace_back(m.public_user_id, m.display_name());

  std::optional<std::size_t> removed;
  const tk::Color32 blue = tk::Color32::from_rgb(42, 139, 224);
  for (std::size_t i = 0; i < c.new_channel_rooms.size(); ++i) {
    rooms::RoomDraft &draft = c.new_channel_rooms[i];
    ui.push_id("new-voice-room" + draft.room.id, [&](tk::Ui &scope) {
      tk::Frame frame;
      frame.fill = buttons::rgba(blue, 12.0f);
      frame.stroke = tk::Stroke{1.0f, buttons::rgba(blue, 55.0f)};
      frame.corner_radius = tk::CornerRadius::same(12.0f);
      frame.inner_margin = tk::Margin::same(12.0f);
      frame.show(scope, [&](tk::Ui &inner) {
        inner.label(en ? "Room name" : "Название комнаты");
        tk::PlainBuffer buffer(draft.room.name);
        auto edit = tk::TextEdit::single_line(buffer)
                        .id(tk::Id::from_text("new-channel-room").with(draft.room.id))
                        .char_limit(rooms::max_room_name_chars)
                        .desired_width(std::max(inner.available_size().x -
                                                    2 * screens::input_frame::kMarginX,
                                                1.0f));
        const auto field = screens::input_frame::unified_text_edit(inner, edit);
        ui::probe::record(inner.ctx(), "new-channel-room#" + std::to_string(i), field);
        rooms::privacy_ui(inner, draft, en);
        rooms::invitation_picker(inner, draft, members, en);
        if (!draft.error.empty())
          inner.colored_label(tk::Color32::from_rgb(255, 0, 0), draft.error);
        const auto remove = rooms::room_button(
            inner, en ? "Remove room from list" : "Удалить комнату из списка");
        ui::probe::record(inner.ctx(), "new-channel-room-remove#" + std::to_string(i), remove);
        if (remove.clicked) removed = i;
      });
    });
    ui.add_space(8.0f);
  }
  if (removed)
    c.new_channel_rooms.erase(c.new_channel_rooms.begin() + static_cast<std::ptrdiff_t>(*removed));
  // The channel has no server id yet: the creation puts it in before each room is saved.
  const auto add = rooms::room_button(ui, tr("+ Создать войс-комнату", "+ Create voice room"));
  ui::probe::record(ui.ctx(), "new-channel-room-add", add);
  if (add.clicked) c.new_channel_rooms.push_back(rooms::RoomDraft::new_room(""));
}

} // namespace app
