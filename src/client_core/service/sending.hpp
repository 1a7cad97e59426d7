// Rules of the sending code that the sync and key code rely on as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client_core/models.hpp"
#include "client_core/protocol/message_records.hpp"

namespace client_core::service::sending {

inline constexpr std::string_view receipt_mismatch =
    "server acknowledgment does not match the outgoing message";

// The server stored what was posted: the chat id matches and the client message ids are both
// absent or the same text.
bool receipt_matches(const protocol::message_records::MessageReceipt &receipt,
                     std::string_view chat_remote_id,
                     const std::optional<std::string> &client_message_id);

// The personal notes chat: a system chat, direct, titled "saved messages" or "избранное" after
// trimming and lower-casing.
bool is_saved_messages_chat(const models::Chat &chat);

} // namespace client_core::service::sending
