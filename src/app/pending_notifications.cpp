// The frame step that turns the messages the realtime channel announced into notifications once
// the store can read them: what must not be announced is marked handled, the rest gets its title,
// body and avatar, and goes in-app with the sound (window in front) or to the desktop.
#include "app/messenger_app.hpp"

#include <algorithm>

#include "app/notification_text.hpp"
#include "common/utf8.hpp"
#include "ui/toolkit/context.hpp"

namespace app {
namespace {

using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::Message;
using client_core::models::MessageKind;

// Gives "@name" from the message's author, or from the announcement when the author is blank. One
// leading "@" is removed first so it is not doubled: "@bob" and "bob" both give "@bob". An empty
// result means no label, and the caller tests for it.
std::string sender_label(const Message &message, const PendingMessageNotification &record) {
  std::string_view name = common::utf8::trim(message.author_name);
  if (name.empty()) name = common::utf8::trim(record.from_username);
  if (name.starts_with('@')) name = common::utf8::trim(name.substr(1));
  if (name.empty()) return {};
  return "@" + std::string(name);
}

// Both forms of one notice, built before it is known which way the batch will go.
struct Built {
  notifications::MessageNotification desktop;
  InAppMessageNotification in_app;
};

} // namespace

// `now` must come from the same clock as the one given to poll_pending_notifications, which stamps
// shown_at.
void MessengerApp::drop_expired_in_app_notifications(double now) {
  std::erase_if(in_app_notifications, [&](const InAppMessageNotification &n) {
    return now - n.shown_at > in_app_notification_seconds;
  });
}

void MessengerApp::poll_pending_notifications(FrameHost &host, double now) {
  if (pending_message_notifications.empty() || !core) return;
  // The whole queue is taken out, and only the records still waiting for their message go back at
  // the end.
  std::vector<PendingMessageNotification> taken = std::move(pending_message_notifications);
  pending_message_notifications.clear();
  std::vector<PendingMessageNotification> kept;
  std::vector<Built> built;

  for (PendingMessageNotification &record : taken) {
    const std::string &id = record.server_message_id;
    // Also drops a repeat within the same batch, since the first one has entered its id by then.
    if (handled_server_message_ids.contains(id)) continue;
    if (active_profile && active_profile->public_user_id == record.from_public_user_id) {
      handled_server_message_ids.insert(id);
      continue;
    }

    std::optional<Chat> chat;
    // The outer test is for a failed read, the inner one for a chat not found; either way the
    // loaded chat list is tried next.
    if (auto stored = core->store().chat_by_remote_id(record.chat_id); stored && *stored)
      chat = std::move(**stored);
    if (!chat) {
      const auto loaded =
          std::ranges::find_if(chats, [&](const Chat &c) { return c.remote_id == record.chat_id; });
      if (loaded != chats.end()) chat = *loaded;
    }
    // Marked handled rather than kept, so unmuting the chat does not bring up old messages.
    if (chat && chat->is_muted) {
      handled_server_message_ids.insert(id);
      continue;
    }

    std::optional<Message> message;
    if (auto read = core->store().message_by_server_id(id); read && *read)
      message = std::move(**read);
    // For the open chat the store is not enough: the message must also be in the loaded
    // `messages`, so the notice does not run ahead of the visible conversation.
    const bool available =
        message &&
        (message->chat_id != current_chat_id ||
         std::ranges::any_of(messages, [&](const Message &m) { return m.id == message->id; }));
    if (!available) {
      // Tried again on later calls until the wait runs out. After that the record is dropped
      // without its id being marked handled, so a new announcement of the same message can still
      // succeed.
      if (now - record.received_at < pending_notification_seconds)
        kept.push_back(std::move(record));
      continue;
    }
    if (message->outgoing || message->kind == MessageKind::system || message->deleted_at) {
      handled_server_message_ids.insert(id);
      continue;
    }

    const std::string label = sender_label(*message, record);
    const std::string_view chat_title = chat ? common::utf8::trim(chat->title) : std::string_view{};
    std::string title = !chat_title.empty() ? std::string(chat_title)
                        : !label.empty()    ? label
                                            : std::string("Velmora");
    const std::string preview = notifications::notification_preview(
        {message->body, message->attachments, message->kind, record.attachment_count, english(),
         chat && chat->is_system});
    // The sender is named only in a known chat that is not direct, as in "@bob: Photo (2)". With
    // no chat known, the label already serves as the title.
    std::string body =
        chat && chat->kind != ChatKind::direct && !label.empty() ? label + ": " + preview : preview;
    const Chat *known = chat ? &*chat : nullptr;
    auto avatar = notifications::notification_avatar_path(known, record.avatar_path);

    Built notice;
    if (unlocked) {
      // Title, body and avatar are copied here because the in-app form below moves them away; the
      // two steps cannot be swapped.
      notice.desktop = {title, body, true, avatar, chat ? chat->public_link_slug : std::nullopt};
    } else {
      // Behind the PIN lock the desktop learns only that something arrived.
      notice.desktop = {"Velmora", tr("Новое сообщение", "New message"), true, std::nullopt,
                        chat ? chat->public_link_slug : std::nullopt};
    }
    notice.in_app = {id,
                     std::move(title),
                     std::move(body),
                     std::move(avatar),
                     chat ? std::optional<int64_t>(chat->id) : std::nullopt,
                     now};
    built.push_back(std::move(notice));
    // Marked before the settings test below, so messages that arrive while notifications are off
    // are not announced once they are turned on.
    handled_server_message_ids.insert(id);
  }
  pending_message_notifications = std::move(kept);

  if (built.empty() || !notifications_enabled) return;
  const bool background =
      hidden_in_tray || minimized ||
      should_dispatch_system_notification(host.viewport(), host.ctx().input().focused);
  for (Built &notice : built) {
    if (background) {
      notification_dispatch.standalone(std::move(notice.desktop));
      continue;
    }
    // Under the lock no card with the real title and body is queued, but in_app is still called
    // below with the neutral text.
    if (unlocked) {
      // A card for the same message is replaced, and the new one goes to the end.
      std::erase_if(in_app_notifications, [&](const InAppMessageNotification &n) {
        return n.server_message_id == notice.in_app.server_message_id;
      });
      in_app_notifications.push_back(std::move(notice.in_app));
      // New cards are added at the back, so erasing from the front keeps the newest ones. The size
      // test also keeps `end() - max` inside the vector.
      if (in_app_notifications.size() > max_in_app_notifications)
        in_app_notifications.erase(in_app_notifications.begin(),
                                   in_app_notifications.end() -
                                       static_cast<std::ptrdiff_t>(max_in_app_notifications));
    }
    notification_dispatch.in_app(std::move(notice.desktop));
  }
}

} // namespace app
