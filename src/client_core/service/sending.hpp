// Rules of the sending code that the sync and key code rely on as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/storage/sqlite_store.hpp"

namespace client_core::service::sending {

inline constexpr std::string_view receipt_mismatch =
    "server acknowledgment does not match the outgoing message";
inline constexpr std::string_view poll_needs_server_chat =
    "Polls require a server chat and cannot be forwarded";
inline constexpr std::string_view subscribe_first = "subscribe to the chat before posting";
inline constexpr std::string_view no_permission = "you do not have permission to post in this chat";
inline constexpr std::string_view local_only_chat =
    "This chat exists only on this device and is not linked to a server chat. Create or open the "
    "chat again after server synchronization.";
inline constexpr std::string_view sent_in_background = "Message sent in background.";

// The server stored what was posted: the chat id matches and the client message ids are both
// absent or the same text.
bool receipt_matches(const protocol::message_records::MessageReceipt &receipt,
                     std::string_view chat_remote_id,
                     const std::optional<std::string> &client_message_id);

// The personal notes chat: a system chat, direct, titled "saved messages" or "избранное" after
// trimming and lower-casing.
bool is_saved_messages_chat(const models::Chat &chat);

// "owner", "admin" and "moderator" manage a chat.
bool can_manage_chat(std::string_view role);

// The refusal text when the chat's role may not post into it, else none.
std::optional<std::string_view> write_refusal(const models::Chat &chat);

// "local-{chat id}-" and base64 of 32 random bytes: made once per message, sent on every attempt
// so the server recognises a repeated post.
std::string client_message_id(int64_t chat_id);

// Whether the delivery thread still has to post the row: outgoing, not bound to a server id, not
// deleted, "sent_local" or "failed", a text or poll without files.
bool is_pending_delivery(const models::Message &message);

// The author of a new outgoing row (the signed-in profile, else "You") and its reply: a reply to
// a stored message keeps its id, with that message's text when it is of the same chat; a reply
// to a message that is gone is stored as no reply (the column refers to a stored row).
storage::StoreResult<void> set_author_and_reply(storage::SqliteStore &store,
                                                models::NewMessage &row,
                                                std::optional<int64_t> reply_to_message_id);

} // namespace client_core::service::sending
