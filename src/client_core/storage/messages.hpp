// Message rows: the one row mapper (document, forward origin and the stored text forms), the reads
// by id, by server id and by page, each completed with the message's attachments, the local-first
// writes and delivery states (message_writes.cpp) and the server import (message_import.cpp).
//
// Delivery states move sent_local -> synced (acknowledged or bound to a server id) -> delivered ->
// read, or sent_local -> failed -> synced on a later send. No write lowers read or delivered to
// synced, a message with a server id is never marked failed, and an import never lowers read.
// A chat's subtitle and list time follow its newest message by (sent_at, id), never older
// history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage::messages {

// The 28 columns `map_message` reads, in its order.
inline constexpr std::string_view message_columns =
    "id, chat_id, server_message_id, client_message_id, message_type, author_id, author_name, "
    "body, encrypted_payload, edited_at, deleted_at, reply_to_message_id, reply_to_body, "
    "is_pinned, pinned_at, sent_at, direction, status, voice_transcript, "
    "voice_transcript_language, voice_duration_ms, voice_transcription_status, "
    "forwarded_from_message_id, forwarded_from_user_public_id, forwarded_from_username, "
    "forwarded_from_chat_id, forwarded_from_chat_name, forwarded_from_chat_kind";

// The body of a message deleted for everyone ("the message was deleted").
inline constexpr std::string_view deleted_message_body = "Сообщение было удалено";

// A body the import stores when it could not decrypt a message; its payload is kept for a later
// pass.
inline constexpr std::string_view encrypted_placeholder_prefix = "[Encrypted message:";

// Leaves `attachments` empty. A body that is not a document stays plain text; broken forward
// details read as absent.
sqlite::Result<models::Message> map_message(const sqlite::Row &row);

// The six forward-origin columns a message write binds, in column order; all NULL for a message
// that is no forward.
struct ForwardColumns {
  std::optional<std::string> message_id;
  std::optional<int64_t> user_public_id;
  std::optional<std::string> username, chat_id, chat_name, chat_kind;
};
ForwardColumns forward_columns(const std::optional<models::ForwardOrigin> &origin);

// "[1,2,3]": a list of ids for one statement's `json_each`.
std::string id_list(const std::vector<int64_t> &ids);

// The attachments of every message of `list` (its messages' `attachments` empty before), read
// with one statement.
sqlite::Result<void> load_attachments_of(sqlite::Connection &connection,
                                         std::vector<models::Message> &list);

} // namespace client_core::storage::messages
