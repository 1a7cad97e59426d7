// The state of the share contact window, the user card, the database and QR code windows, the
// chat search and the delete-message dialog, and the services of these windows that other
// screens call. The state is kept once per toolkit context (the program has one for its whole
// run) under a fixed id, beside the application state; the user card's member and refresh time
// are the application's own fields (`user_card_member`, `user_card_refreshed_at`), which the
// realtime channel updates. Interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "screens/contact_windows.hpp"
#include "screens/message_windows.hpp"
#include "screens/qr_export.hpp"

namespace app {
class MessengerApp;
}
namespace ui::toolkit {
class Context;
}
namespace client_core::service {
class ClientCore;
}

namespace screens::secondary_windows {

struct SecondaryWindows {
  contact_windows::ShareContact share_contact;
  contact_windows::UserCard user_card;
  bool database_window_open = false;
  // None until first used: then the X clipboard and the portal's dialog (tests put their own).
  std::shared_ptr<qr_export::ImageClipboard> image_clipboard;
  std::shared_ptr<file_dialog::SaveDialog> save_dialog;
  // The save dialog's worker while it is open.
  std::optional<common::channel::Receiver<qr_export::SaveOutcome>> qr_save;
  message_windows::ChatSearch chat_search;
  std::optional<message_windows::DeleteMessageRequest> delete_message_request;
};

SecondaryWindows &state(ui::toolkit::Context &ctx);

// ---- share contact and the user card (contact_windows_ui.cpp) ----------------------------------
// Sends the pending card into the chat on a worker; the share window and the card close.
void send_contact_card(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id,
                       double now);
// Shows the card of the member and starts its worker (a new user clears the card's background).
void open_user_card(app::MessengerApp &app, ui::toolkit::Context &ctx,
                    client_core::models::ChatMember member, bool in_chat,
                    std::optional<int64_t> chat_id);
void close_user_card(app::MessengerApp &app, ui::toolkit::Context &ctx);
// The worker's result, the 15 s refresh and the close of a card without a member.
void apply_user_card_results(app::MessengerApp &app, ui::toolkit::Context &ctx, double now);
void carry_out_user_card_actions(app::MessengerApp &app, ui::toolkit::Context &ctx,
                                 const contact_windows::CardActions &actions, double now);
// The direct chat with the user (members not in the cache are read from the store).
std::optional<int64_t> direct_chat_id_for_user(app::MessengerApp &app, int64_t public_user_id);
void refresh_contacts(app::MessengerApp &app);

// ---- the database window and the QR code window (qr_window.cpp) --------------------------------
// One line of the read-only database window, top to bottom; a separator has no text.
struct DatabaseLine {
  enum class Kind : std::uint8_t { heading, label, separator };
  Kind kind = Kind::label;
  std::string text;
  bool operator==(const DatabaseLine &) const = default;
};
// The server addresses, the sync queue, the build and the local database of the client core.
std::vector<DatabaseLine> database_window_lines(client_core::service::ClientCore &core);
// The device transfer's card: its link signs a device in and is neither copied nor saved.
bool qr_card_is_transfer(const app::MessengerApp &app);
// The preview's size: the card scaled to fit 330 x `box_height` (380 but on a low screen), never
// enlarged (a zero side counts as 1).
ui::toolkit::Vec2 qr_preview_size(int width, int height, float box_height = 380.0f);
void copy_qr_code(app::MessengerApp &app, ui::toolkit::Context &ctx, double now);
void save_qr_code(app::MessengerApp &app, ui::toolkit::Context &ctx, double now);
void apply_qr_save(app::MessengerApp &app, ui::toolkit::Context &ctx, double now);

// ---- the chat search (message_windows.cpp) -----------------------------------------------------
// The hits of the search text in the open chat (the store is asked only when the key changes).
void refresh_chat_search(app::MessengerApp &app, ui::toolkit::Context &ctx);
// Brings the message into the timeline and closes the search; false when it cannot.
bool jump_to_search_hit(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t chat_id,
                        int64_t message_id);

} // namespace screens::secondary_windows
