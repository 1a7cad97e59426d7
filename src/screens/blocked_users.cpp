// The Blocked users window: a search field over the list of blocked users, each row with its
// avatar, name, handle and an "Unblock" button. The list itself is fetched and shrunk elsewhere
// (the security and privacy pages fetch it, the window layer unblocks).
#include "screens/blocked_users.hpp"

#include "app/messenger_app.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "ui/avatars.hpp"
#include "ui/buttons.hpp"
#include "ui/input_frame.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace screens::blocked_users {

using client_core::models::BlockedUser;

// Produces the form that matches expects, so the query is converted once and not for each user: "
// Ann " becomes "ann".
std::string normalized_query(std::string_view typed) {
  return common::text_case::to_lower(common::utf8::trim(typed));
}

// The query must already be lower case, since only the user's names are lowered here. It may occur
// anywhere in either name: "nn" finds "Anna".
bool matches(std::string_view query, const BlockedUser &user) {
  if (query.empty()) return true;
  return common::text_case::to_lower(user.username).find(query) != std::string::npos ||
         common::text_case::to_lower(user.display_name()).find(query) != std::string::npos;
}

// Returns copies in the order of the input; an empty query keeps every user.
std::vector<BlockedUser> filtered(const std::vector<BlockedUser> &users, std::string_view query) {
  std::vector<BlockedUser> shown;
  for (const BlockedUser &user : users)
    if (matches(query, user)) shown.push_back(user);
  return shown;
}

// Strips all leading "@" before adding one, so "ann", "@ann" and "@@ann" all give "@ann". An empty
// username gives a lone "@".
std::string handle(const BlockedUser &user) {
  std::string_view name = user.username;
  while (name.starts_with('@'))
    name.remove_prefix(1);
  return "@" + std::string(name);
}

} // namespace screens::blocked_users

namespace app {

namespace blocked = screens::blocked_users;
using client_core::models::BlockedUser;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {
// The circle is 42 across in a 48 cell, which leaves 3 on each side.
constexpr float avatar_cell = 48.0f;
constexpr float avatar_radius = 21.0f;
} // namespace

// Draws the rows it is given without filtering them, so text typed here affects the list only once
// the caller passes a new one. unblock is written only on a click and otherwise left as it was;
// acting on it is up to the caller.
void MessengerApp::blocked_users_contents(Ui &ui, float opacity,
                                          const std::vector<BlockedUser> &shown,
                                          std::optional<int64_t> &unblock) {
  ui.painter().multiply_opacity(std::clamp(opacity, 0.0f, 1.0f));
  const std::string hint = tr("Поиск по username", "Search by username");
  ui::toolkit::PlainBuffer buffer(blocked_users_query);
  auto edit = ui::toolkit::TextEdit::single_line(buffer)
                  .id(ui.id().with("blocked-users-search"))
                  .hint_text(hint)
                  .desired_width(ui.available_size().x - 2 * screens::input_frame::kMarginX);
  screens::input_frame::unified_text_edit(ui, edit);
  ui.add_space(8.0f);

  ui::toolkit::ScrollArea::vertical()
      .id_salt("blocked-users-list")
      .max_height(std::max(1.0f, ui.available_size().y))
      .auto_shrink(false)
      .show(ui, [&](Ui &list) {
        // Reached both when nobody is blocked and when the search finds no one. The return leaves
        // only this lambda.
        if (shown.empty()) {
          list.colored_label(screens::auth::muted, tr("Список пуст", "The list is empty"));
          return;
        }
        const std::string unblock_label = tr("Разблокировать", "Unblock");
        for (const BlockedUser &user : shown) {
          // Scoping by user id instead of row index keeps widget ids with their user when the
          // search changes which rows are shown.
          list.push_id(std::to_string(user.public_user_id), [&](Ui &row_ui) {
            row_ui.horizontal([&](Ui &row) {
              const Rect cell = row.allocate_space(Vec2::splat(avatar_cell));
              const std::string name = user.display_name();
              const auto texture = screens::avatars::avatar_texture_from_cache(
                  avatar_cache, row.ctx(), user.avatar_path);
              screens::avatars::paint_avatar_with_texture(row.painter(), name, texture, false,
                                                          cell.center(), avatar_radius);
              row.vertical([&](Ui &column) {
                column.colored_label(screens::auth::ink, name);
                screens::auth::text_line(column, blocked::handle(user), 12.0f,
                                         screens::auth::muted);
              });
              // The user id in the last argument tells apart buttons that share the same label.
              if (buttons::text_button(row, unblock_label, true,
                                       "unblock-user#" + std::to_string(user.public_user_id))
                      .clicked)
                unblock = user.public_user_id;
            });
          });
          list.separator();
        }
      });
}

} // namespace app
