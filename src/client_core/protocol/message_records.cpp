/*
 * Reads the server's message records and writes the bodies of message requests. Each keyed record
 * has one constant field table, and its `from_json` and `from_cursor` both read through that
 * table, so a parsed tree and a stream follow the same field list. Reading nests from history to
 * messages to attachments and key envelopes, by way of the `from_cursor` methods named in the
 * tables. Writing goes the other way: a payload appends its keys in a fixed order through an
 * object writer, and attachments append themselves into the body that holds them.
 */
#include "client_core/protocol/message_records.hpp"

#include "common/record_reader.hpp"
#include "common/json_writer.hpp"

namespace client_core::protocol::message_records {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;
using A = RemoteAttachment;
using M = RemoteMessage;
using R = MessageReceipt;
using H = MessageHistoryResponse;
using Envelope = chat_key_records::RemoteChatKeyEnvelope;

// Each row ties a JSON key to a member and says whether the key may be missing. The count in the
// type must follow the rows: one row more than the count doesn't compile. A new member has to get
// a row here, or neither way of reading fills it.
const std::array<rr::Field<A>, 11> attachment_fields = {
    rr::field<A, &A::file_name>("file_name", rr::required),
    rr::field<A, &A::mime_type>("mime_type", rr::required),
    rr::field<A, &A::size_bytes>("size_bytes", rr::required),
    rr::field<A, &A::compressed_size_bytes>("compressed_size_bytes", rr::not_required),
    rr::field<A, &A::encrypted_size_bytes>("encrypted_size_bytes", rr::not_required),
    rr::field<A, &A::compression>("compression", rr::not_required),
    rr::field<A, &A::upload_status>("upload_status", rr::not_required),
    rr::field<A, &A::upload_progress>("upload_progress", rr::not_required),
    rr::field_required_in_array<A, &A::storage_key>("storage_key"),
    rr::field_required_in_array<A, &A::sha256>("sha256"),
    rr::field<A, &A::encrypted_metadata>("encrypted_metadata", rr::not_required),
};

// Both `body` and `encrypted_payload` may be missing, so a message with neither passes the table;
// code that needs content must check for it. `attachments` is required, so a message without files
// must still carry the key, while `key_envelopes` may be left out.
const std::array<rr::Field<M>, 30> message_fields = {
    rr::field<M, &M::id>("id", rr::required),
    rr::field<M, &M::server_message_id>("server_message_id", rr::required),
    rr::field<M, &M::chat_id>("chat_id", rr::required),
    rr::field<M, &M::from_public_user_id>("from_public_user_id", rr::required),
    rr::field<M, &M::from_username>("from_username", rr::required),
    rr::field<M, &M::body>("body", rr::not_required),
    rr::field<M, &M::encrypted_payload>("encrypted_payload", rr::not_required),
    rr::field_required_in_array<M, &M::client_message_id>("client_message_id"),
    rr::field<M, &M::message_type>("message_type", rr::not_required),
    rr::field<M, &M::delivery_status>("delivery_status", rr::required),
    rr::field<M, &M::read_by_me>("read_by_me", rr::not_required),
    rr::field<M, &M::created_at>("created_at", rr::not_required),
    rr::field<M, &M::edited_at>("edited_at", rr::not_required),
    rr::field<M, &M::deleted_at>("deleted_at", rr::not_required),
    rr::field<M, &M::reply_to_message_id>("reply_to_message_id", rr::not_required),
    rr::field<M, &M::reply_to_body>("reply_to_body", rr::not_required),
    rr::field<M, &M::forwarded_from_message_id>("forwarded_from_message_id", rr::not_required),
    rr::field<M, &M::forwarded_from_user_public_id>("forwarded_from_user_public_id",
                                                    rr::not_required),
    rr::field<M, &M::forwarded_from_username>("forwarded_from_username", rr::not_required),
    rr::field<M, &M::forwarded_from_chat_id>("forwarded_from_chat_id", rr::not_required),
    rr::field<M, &M::forwarded_from_chat_name>("forwarded_from_chat_name", rr::not_required),
    rr::field<M, &M::forwarded_from_chat_kind>("forwarded_from_chat_kind", rr::not_required),
    rr::field<M, &M::is_pinned>("is_pinned", rr::not_required),
    rr::field<M, &M::pinned_at>("pinned_at", rr::not_required),
    rr::field<M, &M::voice_transcript_encrypted_payload>("voice_transcript_encrypted_payload",
                                                         rr::not_required),
    rr::field<M, &M::voice_transcript_language>("voice_transcript_language", rr::not_required),
    rr::field<M, &M::voice_duration_ms>("voice_duration_ms", rr::not_required),
    rr::field<M, &M::voice_transcription_status>("voice_transcription_status", rr::not_required),
    rr::nested<M, &M::attachments, &A::from_cursor>("attachments", rr::required),
    rr::nested<M, &M::key_envelopes, &Envelope::from_cursor>("key_envelopes", rr::not_required),
};

const std::array<rr::Field<R>, 3> receipt_fields = {
    rr::field<R, &R::chat_id>("chat_id", rr::required),
    rr::field<R, &R::server_message_id>("server_message_id", rr::required),
    rr::field_required_in_array<R, &R::client_message_id>("client_message_id"),
};

// Messages are read by `RemoteMessage::from_cursor`, so a change to `message_fields` or
// `attachment_fields` also changes what a history answer accepts. One unreadable field deep inside
// a message can therefore fail the whole page.
const std::array<rr::Field<H>, 3> history_fields = {
    rr::nested<H, &H::messages, &M::from_cursor>("messages", rr::required),
    rr::field_required_in_array<H, &H::change_cursor>("change_cursor"),
    rr::field<H, &H::more_changes>("more_changes", rr::not_required),
};

// Gives the strict string conversion the one-argument shape that `read_list` calls for every item.
std::expected<std::string, std::string> read_text(const nlohmann::json &value) {
  return common::strict_json::as<std::string>(value, "");
}

} // namespace

std::string default_message_type() { return "message"; }
std::string default_voice_transcription_status() { return "none"; }
std::string default_upload_status() { return "complete"; }

std::expected<RemoteAttachment, std::string>
RemoteAttachment::from_json(const nlohmann::json &value) {
  // The record name and table must stay the same as in `from_cursor` below, or the two ways of
  // reading would drift apart.
  return rr::read(value, "RemoteAttachment", attachment_fields);
}

std::expected<RemoteMessage, std::string> RemoteMessage::from_json(const nlohmann::json &value) {
  return rr::read(value, "RemoteMessage", message_fields);
}

std::expected<MessageReceipt, std::string> MessageReceipt::from_json(const nlohmann::json &value) {
  return rr::read(value, "MessageReceipt", receipt_fields);
}

std::expected<MessageHistoryResponse, std::string>
MessageHistoryResponse::from_json(const nlohmann::json &value) {
  return rr::read(value, "MessageHistoryResponse", history_fields);
}

// Also the reader that the `attachments` row of `message_fields` calls for its elements, so its
// signature must keep fitting `rr::nested`.
std::expected<RemoteAttachment, std::string> RemoteAttachment::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "RemoteAttachment", attachment_fields);
}

// Called for each message of a history through `history_fields`, besides reading a message that
// stands alone.
std::expected<RemoteMessage, std::string> RemoteMessage::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "RemoteMessage", message_fields);
}

std::expected<MessageReceipt, std::string> MessageReceipt::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "MessageReceipt", receipt_fields);
}

std::expected<MessageHistoryResponse, std::string>
MessageHistoryResponse::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "MessageHistoryResponse", history_fields);
}

// The answer is a bare JSON array, not an object with keys, so it has no field table: the strings
// are read as a list and then wrapped. `from_json` does the same on a parsed tree.
std::expected<ReadMessageIds, std::string> ReadMessageIds::from_cursor(rr::Cursor &cursor) {
  auto ids = rr::stream_list<std::string>(cursor, &rr::read_scalar<std::string>);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return ReadMessageIds{std::move(*ids)};
}

std::expected<ReadMessageIds, std::string> ReadMessageIds::from_json(const nlohmann::json &value) {
  auto ids = rr::read_list<std::string>(value, "", &read_text);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return ReadMessageIds{std::move(*ids)};
}

// Appends to the caller's string instead of returning one, so a list of attachments is written
// straight into the request body without temporary strings. The three optional texts keep their
// keys even when they hold nothing.
void AttachmentPayload::append_json(std::string &out) const {
  jw::ObjectWriter object(out);
  object.string("file_name", file_name)
      .string("mime_type", mime_type)
      .integer("size_bytes", size_bytes)
      .integer("compressed_size_bytes", compressed_size_bytes)
      .integer("encrypted_size_bytes", encrypted_size_bytes)
      .string("compression", compression)
      .string("upload_status", upload_status)
      .integer("upload_progress", upload_progress)
      .nullable_string("storage_key", storage_key)
      .nullable_string("sha256", sha256)
      .nullable_string("encrypted_metadata", encrypted_metadata)
      .close();
}

// Shared by sending and editing, so both write attachments alike. An empty vector gives [].
void append_attachments(std::string &out, const std::vector<AttachmentPayload> &attachments) {
  jw::append_array(out, attachments,
                   [](std::string &o, const AttachmentPayload &a) { a.append_json(o); });
}

std::string SendMessagePayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  // A fixed value, not a member: a caller can't turn it off through the payload.
  object.boolean("receipt_only", true);
  // Without a poll the key is left out altogether instead of being written as null.
  if (poll) object.value("poll", [&](std::string &o) { poll->append_json(o); });
  object.string("body", body)
      .nullable_string("encrypted_payload", encrypted_payload)
      .string("message_type", message_type)
      .nullable_string("client_message_id", client_message_id)
      .nullable_string("reply_to_message_id", reply_to_message_id);
  // Unlike `reply_to_message_id`, which is written in every body, this key appears just for a
  // forwarded message. The condition is why the chain of calls is broken here.
  if (forwarded_from_message_id)
    object.string("forwarded_from_message_id", *forwarded_from_message_id);
  // Both lists are written even when empty, so a plain text message ends in
  // "attachments":[],"key_envelopes":[].
  object.value("attachments", [&](std::string &o) { append_attachments(o, attachments); })
      .value("key_envelopes",
             [&](std::string &o) { chat_key_records::append_envelopes(o, key_envelopes); })
      .close();
  return out;
}

std::string EditMessagePayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  object.string("body", body).nullable_string("encrypted_payload", encrypted_payload);
  // Absent and empty mean different bodies: without a value the key is missing, while an empty
  // vector sends "attachments":[]. Writing the key in every case would make a text-only edit send
  // an explicit empty list.
  if (attachments)
    object.value("attachments", [&](std::string &o) { append_attachments(o, *attachments); });
  object.close();
  return out;
}

std::string DeleteMessagePayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  // The flag becomes a word: true gives {"scope":"global"}, false gives {"scope":"local"}.
  object.string("scope", global ? "global" : "local").close();
  return out;
}

std::string PinMessagePayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  // `message_id` is optional but its key is not: with no value and `pinned` false the body is
  // {"message_id":null,"pinned":false}.
  object.nullable_string("message_id", message_id).boolean("pinned", pinned).close();
  return out;
}

std::string MessageIdsPayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  object
      .value("message_ids",
             [&](std::string &o) {
               // Identifiers keep their order and duplicates, and are written as JSON strings: "a"
               // and "b" give {"message_ids":["a","b"]}. `ServerEndpoint::reaction_snapshots`
               // sends this body to ask for many messages at once.
               jw::append_array(o, message_ids, [](std::string &e, const std::string &id) {
                 jw::append_string(e, id);
               });
             })
      .close();
  return out;
}

} // namespace client_core::protocol::message_records
