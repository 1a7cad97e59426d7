// The server's message records, and what the client writes when it posts or changes messages.
//
// Read from the server: `RemoteMessage` (with its `RemoteAttachment`s and key envelopes), the
// send acknowledgement `MessageReceipt` and a history or change-feed page
// `MessageHistoryResponse`. Written by the client: `AttachmentPayload` and the request bodies of
// the message routes, compact with their keys in a fixed order. The message text is opaque here
// (plain, or a versioned encrypted text); times are the server's texts, read elsewhere.
// Readers take either JSON form (object, or array in field order) and keep nothing on failure.
// Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common::json_cursor {
class Cursor;
}

#include "client_core/protocol/chat_key_records.hpp"
#include "shared/polls.hpp"

namespace client_core::protocol::message_records {

std::string default_message_type();               // "message"
std::string default_voice_transcription_status(); // "none", also the default compression
std::string default_upload_status();              // "complete"

// One file of a message as the server keeps it. In the array form "storage_key" and "sha256"
// are required although the object form may leave them out.
struct RemoteAttachment {
  std::string file_name;
  std::string mime_type;
  int64_t size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  int64_t encrypted_size_bytes = 0;
  std::string compression = default_voice_transcription_status();
  std::string upload_status = default_upload_status();
  int32_t upload_progress = 100;
  std::optional<std::string> storage_key;
  std::optional<std::string> sha256;
  std::optional<std::string> encrypted_metadata;

  bool operator==(const RemoteAttachment &) const = default;
  static std::expected<RemoteAttachment, std::string> from_json(const nlohmann::json &value);
  static std::expected<RemoteAttachment, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// One message as the server keeps it; 30 fields in wire order. "client_message_id" is
// required in the array form.
struct RemoteMessage {
  int64_t id = 0; // sequence number within the chat
  std::string server_message_id;
  std::string chat_id;
  int64_t from_public_user_id = 0;
  std::string from_username;
  std::string body;
  std::optional<std::string> encrypted_payload;
  std::optional<std::string> client_message_id;
  std::string message_type = default_message_type();
  std::string delivery_status;
  std::optional<bool> read_by_me;
  std::optional<std::string> created_at;
  std::optional<std::string> edited_at;
  std::optional<std::string> deleted_at;
  std::optional<std::string> reply_to_message_id;
  std::optional<std::string> reply_to_body;
  std::optional<std::string> forwarded_from_message_id;
  std::optional<int64_t> forwarded_from_user_public_id;
  std::optional<std::string> forwarded_from_username;
  std::optional<std::string> forwarded_from_chat_id;
  std::optional<std::string> forwarded_from_chat_name;
  std::optional<std::string> forwarded_from_chat_kind;
  bool is_pinned = false;
  std::optional<std::string> pinned_at;
  std::optional<std::string> voice_transcript_encrypted_payload;
  std::optional<std::string> voice_transcript_language;
  std::optional<int64_t> voice_duration_ms;
  std::string voice_transcription_status = default_voice_transcription_status();
  std::vector<RemoteAttachment> attachments;
  std::vector<chat_key_records::RemoteChatKeyEnvelope> key_envelopes;

  bool operator==(const RemoteMessage &) const = default;
  static std::expected<RemoteMessage, std::string> from_json(const nlohmann::json &value);
  static std::expected<RemoteMessage, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// The server's acknowledgement of a posted message; "client_message_id" is required in the
// array form.
struct MessageReceipt {
  std::string chat_id;
  std::string server_message_id;
  std::optional<std::string> client_message_id;

  bool operator==(const MessageReceipt &) const = default;
  static std::expected<MessageReceipt, std::string> from_json(const nlohmann::json &value);
  static std::expected<MessageReceipt, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// One page of history or of the change feed; "change_cursor" is required in the array form.
struct MessageHistoryResponse {
  std::vector<RemoteMessage> messages;
  std::optional<int64_t> change_cursor;
  bool more_changes = false;

  bool operator==(const MessageHistoryResponse &) const = default;
  static std::expected<MessageHistoryResponse, std::string> from_json(const nlohmann::json &value);
  static std::expected<MessageHistoryResponse, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// The read-status answer: the asked ids the server counts as read, as a JSON array of texts.
struct ReadMessageIds {
  std::vector<std::string> ids;

  static std::expected<ReadMessageIds, std::string> from_json(const nlohmann::json &value);
  static std::expected<ReadMessageIds, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// One file of a message as the client posts it: the keys of `RemoteAttachment`, all always
// written, absent values as null.
struct AttachmentPayload {
  std::string file_name;
  std::string mime_type;
  int64_t size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  int64_t encrypted_size_bytes = 0;
  std::string compression;   // "zstd" or "none"
  std::string upload_status; // "complete" once uploaded
  int32_t upload_progress = 0;
  std::optional<std::string> storage_key;
  std::optional<std::string> sha256;
  std::optional<std::string> encrypted_metadata;

  bool operator==(const AttachmentPayload &) const = default;
  void append_json(std::string &out) const;
};

// `[payload,…]`, the value of an "attachments" key.
void append_attachments(std::string &out, const std::vector<AttachmentPayload> &attachments);

// ---- request bodies --------------------------------------------------------------------------

// The body of the sending route: "receipt_only" true first; "poll" and
// "forwarded_from_message_id" are left out when absent, the other optionals written as null.
struct SendMessagePayload {
  std::optional<shared::polls::PollRules> poll;
  std::string body;
  std::optional<std::string> encrypted_payload;
  std::string message_type;
  std::optional<std::string> client_message_id;
  std::optional<std::string> reply_to_message_id;
  std::optional<std::string> forwarded_from_message_id;
  std::vector<AttachmentPayload> attachments;
  std::vector<chat_key_records::ChatKeyEnvelopePayload> key_envelopes;

  std::string to_json() const;
};

// The body of the editing route; without a list "attachments" is left out (the files stay).
struct EditMessagePayload {
  std::string body;
  std::optional<std::string> encrypted_payload;
  std::optional<std::vector<AttachmentPayload>> attachments;

  std::string to_json() const;
};

// {"scope":"global"} deletes for every member, {"scope":"local"} for this account only.
struct DeleteMessagePayload {
  bool global = false;
  std::string to_json() const;
};

struct PinMessagePayload {
  std::optional<std::string> message_id;
  bool pinned = false;
  std::string to_json() const;
};

// {"message_ids":[…]}, the body of marking read and of the read-status question.
struct MessageIdsPayload {
  const std::vector<std::string> &message_ids;
  std::string to_json() const;
};

} // namespace client_core::protocol::message_records
