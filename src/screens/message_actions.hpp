// What the message menu offers for one message of the open chat and what its rows do: reply,
// edit, retry, copy, save to Saved messages, delete (with the dialog's choice of deleting for
// everyone) and selection. Interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client_core/models.hpp"

namespace app {
class MessengerApp;
}
namespace ui::toolkit {
class Context;
}
namespace screens::message_bubble {
struct ForwardOriginTarget;
}

namespace screens::message_actions {

// Which rows the menu shows for a message of a chat.
struct MenuFlags {
  bool deleted = false;
  bool reactions = false; // the reaction picker: not deleted and known to the server
  bool can_reply = false;
  bool can_pin = false;
  bool can_edit = false;
  bool can_retry = false;
  bool has_attachments = false;
  bool for_everyone = false;  // the delete dialog offers "Delete for everyone"
  bool can_stop_live = false; // "Stop live location" (not counted in the height)
};
MenuFlags menu_flags(const client_core::models::Message &message,
                     const client_core::models::Chat &chat);
// An own live location that is still running: not stopped, its end (when it has one) not yet
// reached at `now` (Unix seconds), and known to the server.
bool live_location_running(const client_core::models::Message &message, int64_t now);
// Rows counted for the height (the live-location row is left to the scroll area).
int menu_rows(const MenuFlags &flags);
// rows × 42 + 8, and 260 more for the reaction picker.
float menu_height(const MenuFlags &flags);

// An account security notice: its code is never copied, forwarded, saved or edited.
bool is_security_notice(const client_core::models::Message &message);
// The text a copy or an edit takes: a notice's text without its code; otherwise the message's
// display text.
std::string copy_text(const client_core::models::Message &message, bool english);

// Runs of white space as single spaces, without any at the ends.
std::string collapse_whitespace(std::string_view text);

// The rows' actions. Each closes the message menu.
void reply_to(app::MessengerApp &app, int64_t message_id);
void begin_edit_message(app::MessengerApp &app, int64_t message_id);
void copy_message_text(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t message_id);
void save_message_to_favorites(app::MessengerApp &app, int64_t message_id);
void request_delete_message(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t message_id,
                            bool may_delete_for_everyone);
// Takes the pending delete and deletes the message, for everyone when chosen and allowed.
void confirm_delete_message(app::MessengerApp &app, ui::toolkit::Context &ctx);
void start_selection(app::MessengerApp &app, int64_t message_id);
// Asks before the selection goes, with its count; an empty selection only ends selection mode.
void request_delete_selection(app::MessengerApp &app, ui::toolkit::Context &ctx);
// Deletes the loaded selected messages here, in timeline order, and ends selection mode; the
// status is the last failure's text, else how many went.
void delete_selected_messages(app::MessengerApp &app);
// A click on a "Forwarded from" header: the origin channel opens with its info panel docked, a
// sender's user card opens (found by user id when the origin has one, by username only when
// not), or the status says why neither can.
void open_forward_origin(app::MessengerApp &app, ui::toolkit::Context &ctx,
                         const message_bubble::ForwardOriginTarget &target);
// The dialog's title for a selection of `count`.
std::string delete_selection_title(const app::MessengerApp &app, std::size_t count);

// The selection bar's button label: the word, then " N" while anything is selected.
std::string with_count(std::string label, std::size_t count);
// The "Cancel" link's width: 8 points a character and 26, within 78..130.
float cancel_link_width(std::string_view label);

inline constexpr std::string_view text_copied = "Text copied.";
inline constexpr std::string_view deleted_globally = "Message deleted globally.";
inline constexpr std::string_view deleted_locally = "Message deleted locally.";

} // namespace screens::message_actions
