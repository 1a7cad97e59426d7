// The widgets of member lists: a member's row (the chat info's members, the contacts picker), the
// removable chip of a chosen user (the invite editor, the new chat window), the full-width action
// button and the role line of the member management popup and the user card, and that popup.
// Drawn in chat_info_ui.cpp; interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "screens/chat_info.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"

namespace app {
class MessengerApp;
}
namespace ui::toolkit {
class Ui;
}

namespace screens::member_widgets {

struct MemberRow {
  ui::toolkit::Response row;
  std::optional<ui::toolkit::Response> button; // only when the management button is shown
};

// A 58-point row: avatar, name, role label, "@username", presence and the optional "more" button.
MemberRow chat_member_info_row(app::MessengerApp &app, ui::toolkit::Ui &ui,
                               const client_core::models::ChatMember &member,
                               std::optional<std::uint64_t> texture, std::string_view presence,
                               bool is_owner, bool show_button);

// The chip of a chosen user with its "×"; the caller acts on clicks.
ui::toolkit::Response member_chip_button(ui::toolkit::Ui &ui, std::string_view text);
// The width that chip takes in `ui` (rows of chips wrap by it).
float member_chip_width(ui::toolkit::Ui &ui, std::string_view text);

// A found user's row in the invite editor and the new chat window: the "user" icon and the
// wrapped text, at least 34 points high; the caller acts on clicks (drawn in chat_manage_ui.cpp).
ui::toolkit::Response info_user_result(ui::toolkit::Ui &ui, std::string_view text);

// A full-width 37-point action row; it senses clicks only when enabled.
ui::toolkit::Response member_management_button(ui::toolkit::Ui &ui, ui::icons::AppIcon icon,
                                               std::string_view label, bool selected, bool enabled,
                                               bool destructive, ui::toolkit::Id salt,
                                               std::string_view probe_id);

// "Member role" and the chip with the role's label.
void member_role_heading(ui::toolkit::Ui &ui, bool english, std::string_view role_label,
                         ui::toolkit::Id salt);

enum class MemberManagementAction : std::uint8_t {
  none,
  open_profile,
  set_member,
  set_moderator,
  remove
};

// Attaches the member management popup to the row: opened by a secondary click, Ctrl with a
// click, Shift+F10 over the row, or its button; closed by a plain click on the row. The action
// chosen in it this frame.
MemberManagementAction chat_member_context_menu(app::MessengerApp &app, ui::toolkit::Context &ctx,
                                                const MemberRow &row,
                                                const client_core::models::ChatMember &member,
                                                bool is_owner,
                                                const screens::chat_info::MemberSwitches &switches);

} // namespace screens::member_widgets
