/*
 * Holds the rules applied around sending a message: who may write, how a message is identified,
 * which stored messages still await delivery, and what author and reply data a new row carries.
 * write_refusal asks can_manage_chat before it looks at the chat kind. Only set_author_and_reply
 * uses the store, and it only reads from it.
 */
#include "client_core/service/sending.hpp"

#include <array>
#include <cstdint>

#include "client_core/crypto.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace client_core::service::sending {

bool receipt_matches(const protocol::message_records::MessageReceipt &receipt,
                     std::string_view chat_remote_id,
                     const std::optional<std::string> &client_message_id) {
  return receipt.chat_id == chat_remote_id && receipt.client_message_id == client_message_id;
}

bool is_saved_messages_chat(const models::Chat &chat) {
  // The title alone is not enough: an ordinary chat that a user named "Saved Messages" fails this
  // test.
  if (!chat.is_system || chat.kind != models::ChatKind::direct) return false;
  const std::string title = common::text_case::to_lower(common::utf8::trim(chat.title));
  return title == "saved messages" || title == "избранное";
}

bool can_manage_chat(std::string_view role) {
  return role == "owner" || role == "admin" || role == "moderator";
}

// An empty result means writing is allowed. An admin may write in a channel where a member is
// refused, and an unknown or empty role is refused in every kind of chat.
std::optional<std::string_view> write_refusal(const models::Chat &chat) {
  if (can_manage_chat(chat.role)) return std::nullopt;
  if (chat.role == "guest") return subscribe_first;
  if (chat.role != "member") return no_permission;
  switch (chat.kind) {
  case models::ChatKind::direct:
    return std::nullopt;
  case models::ChatKind::group:
    if (chat.admin_only_messages) return no_permission;
    return std::nullopt;
  case models::ChatKind::channel:
    return no_permission;
  }
  return no_permission;
}

// Each call draws fresh random bytes, so a second id for the same message would not pass
// receipt_matches against a receipt carrying the first.
std::string client_message_id(int64_t chat_id) {
  std::array<uint8_t, 32> random{};
  crypto::random_bytes(random);
  return "local-" + std::to_string(chat_id) + "-" + crypto::base64_encode(random);
}

bool is_pending_delivery(const models::Message &message) {
  using models::MessageKind;
  using models::MessageStatus;
  return !message.server_message_id && !message.deleted_at && message.outgoing &&
         (message.status == MessageStatus::sent_local || message.status == MessageStatus::failed) &&
         (message.kind == MessageKind::message || message.kind == MessageKind::poll) &&
         message.attachments.empty();
}

storage::StoreResult<void> set_author_and_reply(storage::SqliteStore &store,
                                                models::NewMessage &row,
                                                std::optional<int64_t> reply_to_message_id) {
  auto profile = store.active_profile();
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (*profile) {
    if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
    row.author_id = (*profile)->id;
    row.author_name = (*profile)->username_label();
  } else {
    row.author_name = "You";
  }
  if (reply_to_message_id) {
    auto replied = store.message(*reply_to_message_id);
    // A failed lookup or a missing message is not an error; the row simply goes without a reply
    // link.
    if (replied && *replied) {
      row.reply_to_message_id = reply_to_message_id;
      // The row's chat_id must be set before the call. A reply to a message in another chat keeps
      // the link but gets no quoted text.
      if ((*replied)->chat_id == row.chat_id) row.reply_to_body = (*replied)->display_text();
    }
  }
  return {};
}

} // namespace client_core::service::sending
