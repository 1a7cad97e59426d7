// The local-first text road: the interface thread stores a text as "sent_local" at once, and the
// delivery thread later encrypts it, posts it and binds the server's receipt to the row.
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/formatting.hpp"
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/sending.hpp"
#include "common/utf8.hpp"
#include "shared/polls.hpp"

namespace client_core::service {

namespace mr = protocol::message_records;
using models::Message;
using models::MessageKind;

CoreResult<void> ClientCore::ensure_can_write(const models::Chat &chat) {
  if (auto refused = sending::write_refusal(chat))
    return std::unexpected(CoreError::invalid(std::string(*refused)));
  return {};
}

CoreResult<Message>
ClientCore::queue_text_message(int64_t chat_id, std::string text,
                               std::optional<int64_t> reply_to_message_id,
                               std::optional<models::ForwardOrigin> forward_origin) {
  auto chat = store_.chat(chat_id);
  if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
  if (!*chat) return std::unexpected(CoreError::chat_missing(chat_id));
  if (auto allowed = ensure_can_write(**chat); !allowed) return std::unexpected(allowed.error());

  const std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) return std::unexpected(CoreError::empty_body());

  models::NewMessage row;
  if (auto poll = shared::polls::PollDefinition::decode(trimmed)) {
    if (!(*chat)->remote_id || forward_origin)
      return std::unexpected(CoreError::invalid(std::string(sending::poll_needs_server_chat)));
    if (auto valid = poll->rules.validate(unix_now()); !valid)
      return std::unexpected(CoreError::invalid(std::move(valid.error())));
    row.body = std::string(trimmed);
    row.kind = MessageKind::poll;
  } else {
    auto body = formatting::message_body(trimmed);
    if (!body) return std::unexpected(CoreError::invalid(std::move(body.error())));
    row.body = std::move(*body);
    row.kind = MessageKind::message;
  }

  row.chat_id = chat_id;
  if (auto author = sending::set_author_and_reply(store_, row, reply_to_message_id); !author)
    return std::unexpected(CoreError::database(std::move(author.error())));
  row.client_message_id = sending::client_message_id(chat_id);
  row.status = models::MessageStatus::sent_local;
  row.outgoing = true;
  row.forwarded_from = std::move(forward_origin);
  auto stored = store_.insert_message(row);
  if (!stored) return std::unexpected(CoreError::database(std::move(stored.error())));
  return std::move(*stored);
}

CoreResult<void> ClientCore::deliver_text_message(int64_t message_id) {
  auto message = store_.message(message_id);
  if (!message) return std::unexpected(CoreError::database(std::move(message.error())));
  if (!*message || !sending::is_pending_delivery(**message)) return {};

  const auto attempt = [&]() -> CoreResult<void> {
    auto chat = store_.chat((*message)->chat_id);
    if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
    if (!*chat) return std::unexpected(CoreError::chat_missing((*message)->chat_id));
    if (auto allowed = ensure_can_write(**chat); !allowed) return allowed;
    // A formatted text goes as its document, as it is stored, so other devices show it styled.
    const std::string body =
        (*message)->document ? (*message)->document->encode() : (*message)->body;
    return try_send_remote_message(**chat, **message, body, {});
  };
  auto sent = attempt();
  if (sent) return {};

  // Only a row the server does not know yet becomes failed; its own error is not the news.
  (void)store_.mark_message_failed(message_id);
  auto reloaded = store_.message(message_id);
  if (!reloaded) return std::unexpected(CoreError::database(std::move(reloaded.error())));
  // The realtime acknowledgement bound the row meanwhile: the server has it. A deleted row never
  // gets bound that way, so a bound deleted row means its withdrawal failed: that is reported.
  if (*reloaded && (*reloaded)->server_message_id && !(*reloaded)->deleted_at) return {};
  return sent;
}

CoreResult<Message> ClientCore::send_local_text_reply_with_forward(
    int64_t chat_id, std::string text, std::optional<int64_t> reply_to_message_id,
    std::optional<models::ForwardOrigin> forward_origin) {
  auto queued =
      queue_text_message(chat_id, std::move(text), reply_to_message_id, std::move(forward_origin));
  if (!queued) return queued;
  if (auto delivered = deliver_text_message(queued->id); !delivered)
    return std::unexpected(std::move(delivered.error()));
  return queued;
}

CoreResult<void>
ClientCore::try_send_remote_message(const models::Chat &chat, const Message &message,
                                    std::string_view body,
                                    std::span<const mr::AttachmentPayload> attachments) {
  if (!chat.remote_id) {
    auto profile = store_.active_profile();
    if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
    const bool signed_in =
        *profile && (*profile)->auth_token && !common::utf8::is_blank(*(*profile)->auth_token);
    if (*profile && (*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
    // Signed out, the row waits as "sent_local" for a server chat.
    if (!signed_in) return {};
    return std::unexpected(CoreError::message(std::string(sending::local_only_chat)));
  }
  std::optional<int64_t> session_user;
  auto token = auth_token(session_user);
  if (!token) return std::unexpected(std::move(token.error()));
  // A key made here is stored before it is used, so the chat is never left without it.
  auto key = chat_key_for_write(chat);
  if (!key) return std::unexpected(std::move(key.error()));

  mr::SendMessagePayload payload;
  std::string plaintext(body);
  if (message.kind == MessageKind::poll) {
    if (auto poll = shared::polls::PollDefinition::decode(body)) {
      plaintext = poll->participant_body();
      payload.poll = poll->rules;
    }
  }
  auto encrypted = chat_keys::encrypt_message_for_chat(chat.kind, key->view(), plaintext);
  crypto::wipe(plaintext);
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));
  auto envelopes = chat_key_envelopes(*token, *chat.remote_id, key->view(), session_user);
  if (!envelopes) return std::unexpected(std::move(envelopes.error()));

  if (message.reply_to_message_id) {
    auto replied = store_.message(*message.reply_to_message_id);
    if (replied && *replied) payload.reply_to_message_id = (*replied)->server_message_id;
  }
  payload.body = "";
  payload.encrypted_payload = std::move(*encrypted);
  payload.message_type = std::string(models::as_db(message.kind));
  payload.client_message_id = message.client_message_id;
  if (message.forwarded_from)
    payload.forwarded_from_message_id = message.forwarded_from->message_id;
  payload.attachments.assign(attachments.begin(), attachments.end());
  payload.key_envelopes = std::move(*envelopes);

  // A "delete for everyone" while the key and envelopes were fetched withdraws the post.
  auto withdrawn = store_.message_withdrawn(message.id);
  if (!withdrawn) return std::unexpected(CoreError::database(std::move(withdrawn.error())));
  if (*withdrawn) return {};

  auto receipt = endpoint_.send_message(*token, *chat.remote_id, payload);
  if (!receipt) return std::unexpected(CoreError::message(std::move(receipt.error())));
  if (!sending::receipt_matches(*receipt, *chat.remote_id, message.client_message_id))
    return std::unexpected(CoreError::message(std::string(sending::receipt_mismatch)));
  auto deleted = store_.mark_message_synced(message.id, receipt->server_message_id);
  if (!deleted) return std::unexpected(CoreError::database(std::move(deleted.error())));

  // Deleted for everyone while the post was on its way: the others must not keep it.
  if (*deleted) {
    if (auto withdrawn = endpoint_.delete_message(*token, receipt->server_message_id, true);
        !withdrawn)
      return std::unexpected(CoreError::message(std::move(withdrawn.error())));
  }
  return {};
}

} // namespace client_core::service
