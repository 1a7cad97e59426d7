/*
 * Works out which actions a message's menu offers, then carries them out on the app state. Actions
 * take a message id, and those that need the message itself look it up in app.messages, so a
 * message that is no longer loaded counts as missing. Deleting takes two steps: a request function
 * stores a pending request in the secondary windows' state, and confirm_delete_message takes it
 * out and acts on it, for one message or a whole selection. The selection bar at the end works on
 * the same selection_mode and selected_message_ids that start_selection fills.
 */
#include "screens/message_actions.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/messenger_app.hpp"
#include "common/clock.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "records/location_types.hpp"
#include "screens/chat_info.hpp"
#include "screens/composer.hpp"
#include "screens/context_menu.hpp"
#include "screens/message_bubble.hpp"
#include "screens/message_payloads.hpp"
#include "screens/message_windows.hpp"
#include "screens/secondary_windows.hpp"
#include "screens/window_layer.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::message_actions {
namespace {

using client_core::models::Chat;
using client_core::models::Message;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;

constexpr float reaction_picker_height = 260.0f;

// The pointer leads into app.messages itself, so don't keep it across a call that may change that
// list. Null means that no loaded message has this id.
const Message *loaded(const app::MessengerApp &app, int64_t id) {
  const auto found = std::ranges::find(app.messages, id, &Message::id);
  return found == app.messages.end() ? nullptr : &*found;
}

void close_menu(app::MessengerApp &app) { app.surfaces.message_context_menu = false; }

// Both the pending preparation and the draft go, so neither stays behind when the composer turns
// to a reply or an edit.
void drop_attachment_draft(app::MessengerApp &app) {
  app.media_jobs.pending_preparation.reset();
  app.media_jobs.attachment_draft.reset();
}

} // namespace

// The order of the assignments matters: later flags read f.deleted and f.can_reply, which must be
// set by then.
MenuFlags menu_flags(const Message &m, const Chat &chat) {
  MenuFlags f;
  f.deleted = m.deleted_at.has_value();
  f.reactions = !f.deleted && m.server_message_id.has_value();
  f.can_reply = composer::can_write_chat(chat);
  f.can_pin = !f.deleted && composer::can_pin_message(chat);
  // Locations and security notices are told by their body, not their kind, hence the two extra
  // tests after the kinds.
  f.can_edit = m.outgoing && !f.deleted && m.kind != MessageKind::animation &&
               m.kind != MessageKind::poll && m.kind != MessageKind::video_note &&
               !location_ui::location_types::Location::decode(m.body) && !is_security_notice(m);
  // Retry is for a send that failed before the server gave the message an id, and it needs the
  // client id to be there. A failed message with an attachment gets no retry, and neither does any
  // in a chat the user can't write to.
  f.can_retry = m.outgoing && f.can_reply && !f.deleted && m.status == MessageStatus::failed &&
                !m.server_message_id && m.client_message_id && m.attachments.empty() &&
                (m.kind == MessageKind::message || m.kind == MessageKind::poll);
  f.has_attachments = !m.attachments.empty();
  f.for_everyone = !f.deleted && composer::can_delete_globally(chat.kind, chat.role, m.outgoing);
  f.can_stop_live = live_location_running(m, common::clock::now_unix());
  return f;
}

// The cheap tests come first, so the body is decoded just for outgoing messages that the server
// knows.
bool live_location_running(const Message &m, int64_t now) {
  if (!m.outgoing || !m.server_message_id) return false;
  const auto location = location_ui::location_types::Location::decode(m.body);
  // A location without an expiry runs until it is stopped. The end is exclusive: with expires_at
  // 1000 it still runs at 999 but no longer at 1000.
  return location && location->type == "location_live" && !location->stopped &&
         (!location->expires_at || *location->expires_at > now);
}

// Five rows are always counted. A message with reply, edit and attachments gives 5 + 1 + 1 + 4 =
// 11. Reactions add no row; menu_height adds the picker's fixed height for them.
int menu_rows(const MenuFlags &f) {
  return 5 + (f.can_reply ? 1 : 0) + (f.can_retry ? 1 : 0) + (f.can_pin ? 1 : 0) +
         (f.can_edit ? 1 : 0) + (f.has_attachments ? 4 : 0);
}

float menu_height(const MenuFlags &f) {
  return window_layer::menu_height(menu_rows(f)) + (f.reactions ? reaction_picker_height : 0.0f);
}

// Goes by the body's prefix alone, whatever the message kind. Editing, copying, the delete preview
// and saving to favorites all rely on this test.
bool is_security_notice(const Message &m) {
  return m.body.starts_with(message_payloads::security_event_prefix);
}

// A notice yields its decoded text in the chosen language, or an empty string when it can't be
// decoded, so callers must accept empty text.
std::string copy_text(const Message &m, bool english) {
  if (is_security_notice(m)) {
    // An unreadable notice still never hands out its raw body (and with it the code).
    if (const auto notice = message_payloads::SecurityEventPayload::decode(m.body))
      return notice->display_text(english);
    return {};
  }
  return m.display_text();
}

// A space is held back until the next visible character, so leading and trailing runs vanish and
// inner ones shrink to one: "  a \n b " becomes "a b". Bytes of multi-byte UTF-8 characters never
// equal these ASCII codes and pass through unchanged.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Reply and edit exclude each other: this ends edit mode, and begin_edit_message clears the reply
// id.
void reply_to(app::MessengerApp &app, int64_t message_id) {
  app.reply_to_message_id = message_id;
  app.end_edit_mode();
  drop_attachment_draft(app);
  app.focus_composer = true;
  close_menu(app);
}

// The menu closes even when the edit is refused. Whether the message is outgoing and not deleted
// is decided by can_edit in menu_flags, not tested again here.
void begin_edit_message(app::MessengerApp &app, int64_t message_id) {
  close_menu(app);
  const Message *m = loaded(app, message_id);
  if (m == nullptr || m->kind == MessageKind::animation || m->kind == MessageKind::poll ||
      m->kind == MessageKind::video_note || is_security_notice(*m))
    return;
  // The unsent draft waits for the edit to end; a second edit keeps the first one's draft.
  if (!app.editing_message_id) app.draft_before_edit = app.composer_text;
  // The source, so that saving keeps the formatting the message was written with.
  app.composer_text = m->body;
  // Set after the draft test above, which reads this id to tell a first edit from a second. With
  // "hi" unsent, editing one message and then another still keeps "hi" as the draft.
  app.editing_message_id = message_id;
  drop_attachment_draft(app);
  app.reply_to_message_id.reset();
  app.focus_composer = true;
}

void copy_message_text(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t message_id) {
  close_menu(app);
  const Message *m = loaded(app, message_id);
  if (m == nullptr) return;
  if (auto copied = context_menu::copy_text_to_system_clipboard(ctx, copy_text(*m, app.english()));
      !copied) {
    app.status = std::move(copied.error());
    return;
  }
  app.status = std::string(text_copied);
}

// Deletes nothing yet. A message that isn't loaded still gets a request, with a generic preview
// text. The selection stays empty, which tells confirm_delete_message that this is a single
// delete.
void request_delete_message(app::MessengerApp &app, ui::toolkit::Context &ctx, int64_t message_id,
                            bool may_delete_for_everyone) {
  const Message *m = loaded(app, message_id);
  message_windows::DeleteMessageRequest request;
  // A security notice's code stays out of the preview too.
  request.text = m == nullptr ? std::string("message")
                 : is_security_notice(*m)
                     ? chat_rows::one_line_text(copy_text(*m, app.english()), 80)
                     : chat_rows::one_line_row_text(m->body, 80);
  request.message_id = message_id;
  request.outgoing = m != nullptr && m->outgoing;
  request.for_everyone = may_delete_for_everyone;
  secondary_windows::state(ctx).delete_message_request = std::move(request);
  close_menu(app);
}

void confirm_delete_message(app::MessengerApp &app, ui::toolkit::Context &ctx) {
  auto &pending = secondary_windows::state(ctx).delete_message_request;
  if (!pending) return;
  // Moving out of an optional leaves it engaged, so the reset is needed too. The request is taken
  // before any work starts, and a second confirm finds nothing pending.
  const message_windows::DeleteMessageRequest request = std::move(*pending);
  pending.reset();
  if (!request.selection.empty()) {
    // What the dialog asked about, even if the selection changed behind it.
    app.selected_message_ids = {request.selection.begin(), request.selection.end()};
    delete_selected_messages(app);
    return;
  }
  if (!app.core) {
    app.status =
        client_core::service::CoreError::chat_missing(app.current_chat_id.value_or(0)).to_string();
    return;
  }
  // Deleting for everyone needs both the choice made for this request and the permission stored
  // when it was created.
  const bool everyone = request.chosen_for_everyone && request.for_everyone;
  app.release_media_for_message(request.message_id);
  if (auto done = app.core->delete_message(request.message_id, everyone); !done) {
    app.status = done.error().to_string();
    return;
  }
  app.reload_chats();
  app.status = std::string(everyone ? deleted_globally : deleted_locally);
}

// System messages can't start a selection. Otherwise any earlier selection is replaced by this one
// message.
void start_selection(app::MessengerApp &app, int64_t message_id) {
  close_menu(app);
  const Message *m = loaded(app, message_id);
  if (m == nullptr || m->kind == MessageKind::system) return;
  app.selection_mode = true;
  app.selected_message_ids.clear();
  app.selected_message_ids.insert(message_id);
}

void request_delete_selection(app::MessengerApp &app, ui::toolkit::Context &ctx) {
  message_windows::DeleteMessageRequest request;
  // Walking the loaded messages gives the ids in list order and drops selected ids that are no
  // longer loaded. If none remain, selection mode ends without a request.
  for (const Message &m : app.messages)
    if (app.selected_message_ids.contains(m.id)) request.selection.push_back(m.id);
  if (request.selection.empty()) {
    app.selection_mode = false;
    app.selected_message_ids.clear();
    return;
  }
  // confirm_delete_message goes by the selection when it isn't empty, so this id doesn't decide
  // what is deleted.
  request.message_id = request.selection.front();
  secondary_windows::state(ctx).delete_message_request = std::move(request);
}

// The Russian text puts the number in brackets, so the noun needn't agree with it; English just
// tells 1 from the rest.
std::string delete_selection_title(const app::MessengerApp &app, std::size_t count) {
  const std::string n = std::to_string(count);
  return app.english() ? "Delete " + n + (count == 1 ? " message?" : " messages?")
                       : "Удалить выбранные сообщения (" + n + ")?";
}

// Deletes locally, never for everyone. The ids are copied out first, because the selection is
// cleared before the deleting starts.
void delete_selected_messages(app::MessengerApp &app) {
  std::vector<int64_t> ids;
  for (const Message &m : app.messages)
    if (app.selected_message_ids.contains(m.id)) ids.push_back(m.id);
  app.selection_mode = false;
  app.selected_message_ids.clear();
  if (ids.empty()) return;
  std::size_t done = 0;
  std::optional<std::string> failure;
  // One failure doesn't stop the rest, and the last one is what the status shows. If the second of
  // three fails, two messages are deleted and the status carries the error, not the count.
  for (const int64_t id : ids) {
    if (!app.core) {
      failure = client_core::service::CoreError::chat_missing(app.current_chat_id.value_or(0))
                    .to_string();
      continue;
    }
    app.release_media_for_message(id);
    if (auto deleted = app.core->delete_message(id, false); !deleted)
      failure = deleted.error().to_string();
    else
      ++done;
  }
  app.reload_chats();
  if (failure)
    app.status = std::move(*failure);
  else if (done == 1)
    app.status = std::string(deleted_locally);
  else
    app.status = std::to_string(done) + " messages deleted locally.";
}

namespace {

// Strips every leading sign, so "@@ann" gives "ann". The result is a view into the argument and
// must not outlive it.
std::string_view without_at(std::string_view name) {
  while (name.starts_with('@'))
    name.remove_prefix(1);
  return name;
}

} // namespace

// A chat origin opens that chat with its info docked. A user origin is sought among the members of
// known chats, then in the contacts, and the first match opens the user card.
void open_forward_origin(app::MessengerApp &app, ui::toolkit::Context &ctx,
                         const message_bubble::ForwardOriginTarget &target) {
  using client_core::models::ChatMember;
  if (target.kind == message_bubble::ForwardOriginTarget::Kind::chat) {
    for (const Chat &chat : app.chats)
      if (target.chat_id && chat.remote_id == target.chat_id) {
        // The target is matched by remote id, while the selection takes the chat's local id.
        app.select_chat(chat.id);
        app.change_chat_info(ctx, chat_info::Change::open_docked);
        return;
      }
    app.status = app.tr("Канал недоступен в списке чатов", "Channel is not in your chat list") +
                 ": " + target.name;
    return;
  }
  // Copied into a string at once, since the temporary that the view points into dies at the end of
  // this statement.
  const std::string username(without_at(target.username.value_or(std::string{})));
  // The user id names the sender for sure; a username only when there is no id to go by.
  const auto matches = [&](const ChatMember &m) {
    if (target.user_public_id) return m.public_user_id == *target.user_public_id;
    // Without the empty test, a target with no username would match any member who has none. Case
    // is ignored for ASCII letters.
    return !username.empty() && common::text_case::to_lower_ascii(without_at(m.username)) ==
                                    common::text_case::to_lower_ascii(username);
  };
  std::optional<ChatMember> found;
  for (const auto &[chat_id, members] : app.members_by_chat) {
    const auto hit = std::ranges::find_if(members, matches);
    if (hit != members.end()) {
      found = *hit;
      break;
    }
  }
  if (!found)
    if (const auto hit = std::ranges::find_if(app.contacts, matches); hit != app.contacts.end())
      found = *hit;
  // A user id is enough to open a card even for someone unknown here, with placeholder role and
  // status. A username alone isn't, and ends in the status message below.
  if (!found && target.user_public_id) {
    ChatMember minimal;
    minimal.public_user_id = *target.user_public_id;
    minimal.username = username;
    minimal.role = "member";
    minimal.status = "offline";
    found = std::move(minimal);
  }
  if (!found) {
    app.status = app.tr("Профиль отправителя недоступен", "Sender profile is unavailable");
    return;
  }
  // Looked up before the call below, which moves the profile out of found.
  const auto direct = secondary_windows::direct_chat_id_for_user(app, found->public_user_id);
  secondary_windows::open_user_card(app, ctx, std::move(*found), false, direct);
}

void save_message_to_favorites(app::MessengerApp &app, int64_t message_id) {
  if (const Message *m = loaded(app, message_id); m != nullptr && is_security_notice(*m)) {
    // The server's copy would carry the notice's code.
    app.status = app.tr("Уведомления безопасности нельзя пересылать",
                        "Security notices cannot be forwarded");
    close_menu(app);
    return;
  }
  const auto saved = app::MessengerApp::saved_messages_chat_id(app.chats);
  if (!saved) {
    // The menu stays open for another try once the chat has come in.
    app.status = app.tr("Избранное ещё синхронизируется. Повторите через несколько секунд.",
                        "Saved messages is still syncing. Try again in a few seconds.");
    app.start_remote_sync_with_mode(false);
    return;
  }
  // Forwarding runs in the background, so the status reports its start, not its result.
  app.start_forward_to_chat(*saved, {message_id});
  app.status = app.tr("Пересылка выполняется в фоне...", "Forwarding in background...");
  close_menu(app);
}

} // namespace screens::message_actions

// ---- the selection bar --------------------------------------------------------------------------

namespace screens::message_actions {

// Zero leaves the label bare: "Delete", but "Delete 3" for three.
std::string with_count(std::string label, std::size_t count) {
  if (count > 0) label += " " + std::to_string(count);
  return label;
}

// Estimates the width from characters, not bytes, so Cyrillic isn't counted double. Both "Cancel"
// and "Отмена" have 6 characters: 6 * 8 + 26 = 74, raised to the minimum of 78. From 13 characters
// on the width stays at 130.
float cancel_link_width(std::string_view label) {
  return std::clamp(static_cast<float>(common::utf8::char_count(label)) * 8.0f + 26.0f, 78.0f,
                    130.0f);
}

} // namespace screens::message_actions

namespace app {

// With nothing selected the forward and delete buttons do nothing, as their clicks are also
// checked against the count; Cancel works regardless.
void MessengerApp::message_selection_actions_bar(ui::toolkit::Ui &ui, std::size_t selected) {
  namespace ma = screens::message_actions;
  using ui::toolkit::Color32;
  const bool any = selected > 0;
  ui.with_layout(ui::toolkit::Layout::left_to_right(), [&](ui::toolkit::Ui &row) {
    if (buttons::text_button(row, ma::with_count(tr("Переслать", "Forward"), selected), any,
                             "selection-forward")
            .clicked &&
        any) {
      // Smallest local id first, whatever order they were picked in.
      std::vector<int64_t> ids(selected_message_ids.begin(), selected_message_ids.end());
      std::ranges::sort(ids);
      open_forward_picker(std::move(ids));
    }
    if (buttons::text_button(row, ma::with_count(tr("Удалить", "Delete"), selected), any,
                             "selection-delete")
            .clicked &&
        any)
      ma::request_delete_selection(*this, row.ctx());
    // The nested right-to-left layout puts the cancel link at the far end of the row.
    row.with_layout(ui::toolkit::Layout::right_to_left(), [&](ui::toolkit::Ui &end) {
      const std::string label = tr("Отмена", "Cancel");
      const auto link = end.allocate_response({ma::cancel_link_width(label), 32.0f},
                                              ui::toolkit::Sense::click_only());
      const float h = end.ctx().animate_bool(link.id.with("selection-cancel-hover"), link.hovered);
      // Darkens the colour as h grows: at 0 it is (42, 139, 224), at 1 it is (22, 93, 172). The
      // clamp keeps the value within a byte before the cast.
      const auto channel = [&](float base, float drop) {
        return static_cast<std::uint8_t>(std::clamp(base - drop * h, 0.0f, 255.0f));
      };
      end.painter().text(link.rect.center(), {0.5f, 0.5f}, label,
                         ui::toolkit::FontId{13.0f, ui::toolkit::FontFamily::proportional()},
                         Color32::from_rgb(channel(42, 20), channel(139, 46), channel(224, 52)));
      if (link.hovered) end.ctx().set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
      ui::probe::record(end.ctx(), "selection-cancel", link);
      if (link.clicked) {
        selection_mode = false;
        selected_message_ids.clear();
      }
    });
  });
}

} // namespace app
