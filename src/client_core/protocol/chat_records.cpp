/*
 * Reads the server's chat and member records into values and writes the bodies of the requests
 * that change them. Each record type has a field table that pairs a wire key with the struct
 * member it fills, and both ways in, a parsed JSON value or a text cursor, go through that one
 * table and so cannot drift apart. Nested entries carry the reading down from a list to its chats
 * and from a chat to its members, and failures come back as text. Writing is separate: a payload
 * appends its keys through an ObjectWriter to a local string and returns it after closing the
 * object.
 */
#include "client_core/protocol/chat_records.hpp"

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/utf8.hpp"

namespace client_core::protocol::chat_records {
namespace {

namespace rr = common::record_reader;
namespace jw = common::json_writer;
using M = RemoteChatMember;
using C = RemoteChat;
using Envelope = chat_key_records::RemoteChatKeyEnvelope;
using Message = message_records::RemoteMessage;
using Discussion = discussions_ui::discussion_types::DiscussionInfo;

// The order of the entries is part of the format, because a member may also arrive as a plain
// array of 23 values matched by position. Inserting or moving an entry here therefore shifts the
// meaning of the values after it, even though the object form would still read correctly. The
// array size has to change together with the list.
const std::array<rr::Field<M>, 23> member_fields = {
    rr::field<M, &M::public_user_id>("public_user_id", rr::required),
    rr::field<M, &M::username>("username", rr::required),
    rr::field<M, &M::first_name>("first_name", rr::required),
    rr::field<M, &M::last_name>("last_name", rr::required),
    rr::field<M, &M::phone>("phone", rr::not_required),
    rr::field<M, &M::email>("email", rr::not_required),
    rr::field<M, &M::avatar_path>("avatar_path", rr::not_required),
    rr::field<M, &M::about>("about", rr::not_required),
    rr::field<M, &M::birthday>("birthday", rr::not_required),
    rr::field<M, &M::username_color>("username_color", rr::not_required),
    rr::field<M, &M::show_username_color>("show_username_color", rr::not_required),
    rr::field<M, &M::show_about>("show_about", rr::not_required),
    rr::field<M, &M::show_avatar>("show_avatar", rr::not_required),
    rr::field<M, &M::show_first_name>("show_first_name", rr::not_required),
    rr::field<M, &M::show_last_name>("show_last_name", rr::not_required),
    rr::field<M, &M::show_phone>("show_phone", rr::not_required),
    rr::field<M, &M::show_email>("show_email", rr::not_required),
    rr::field<M, &M::show_birthday>("show_birthday", rr::not_required),
    rr::field<M, &M::show_last_seen>("show_last_seen", rr::not_required),
    rr::nested<M, &M::profile_coordinates, &location_ui::location_types::optional_from_cursor>(
        "profile_coordinates", rr::not_required),
    rr::field<M, &M::role>("role", rr::required),
    rr::field<M, &M::status>("status", rr::not_required),
    rr::field<M, &M::last_seen_label>("last_seen_label", rr::not_required),
};

// Positional like the member table, so "discussion" and "discussion_source" stay ahead of "id".
// Four entries are nested records with readers of their own: the discussion, its source message,
// the members and the key envelopes. The members entry runs the member table for each element, so
// a new member field needs no change here.
const std::array<rr::Field<C>, 24> chat_fields = {
    rr::nested<C, &C::discussion, &Discussion::from_cursor>("discussion", rr::not_required),
    rr::nested<C, &C::discussion_source, &Message::from_cursor>("discussion_source",
                                                                rr::not_required),
    rr::field<C, &C::id>("id", rr::required),
    rr::field<C, &C::title>("title", rr::required),
    rr::field<C, &C::kind>("kind", rr::required),
    rr::field<C, &C::description>("description", rr::not_required),
    rr::field<C, &C::avatar_path>("avatar_path", rr::not_required),
    rr::field<C, &C::profile_background>("profile_background", rr::not_required),
    rr::field<C, &C::profile_background_photo>("profile_background_photo", rr::not_required),
    rr::field<C, &C::public_link_slug>("public_link_slug", rr::not_required),
    rr::field<C, &C::public_link_url>("public_link_url", rr::not_required),
    rr::field<C, &C::is_private>("is_private", rr::required),
    rr::field<C, &C::admin_only_messages>("admin_only_messages", rr::required),
    rr::field<C, &C::admin_only_invites>("admin_only_invites", rr::not_required),
    rr::field<C, &C::allow_message_editing>("allow_message_editing", rr::not_required),
    rr::field<C, &C::is_system>("is_system", rr::not_required),
    rr::field<C, &C::role>("role", rr::required),
    rr::field<C, &C::created_by_public_user_id>("created_by_public_user_id", rr::required),
    rr::field<C, &C::updated_at>("updated_at", rr::not_required),
    rr::field<C, &C::pinned_message_id>("pinned_message_id", rr::not_required),
    rr::field<C, &C::pinned_message_body>("pinned_message_body", rr::not_required),
    rr::nested<C, &C::members, &M::from_cursor>("members", rr::not_required),
    rr::nested<C, &C::key_envelopes, &Envelope::from_cursor>("key_envelopes", rr::not_required),
    rr::field<C, &C::encrypted_metadata>("encrypted_metadata", rr::not_required),
};

// One table serves both list answers; it fits any type whose `chats` is a vector of RemoteChat.
// The key is required, so {"chats":[]} reads as an empty list while {} is an error. That keeps a
// malformed answer from looking like an account without chats.
template <class List>
const std::array<rr::Field<List>, 1> list_fields = {
    rr::nested<List, &List::chats, &C::from_cursor>("chats", rr::required),
};

// Keeps "not given" apart from "given but blank", which the settings body depends on: no value
// stays no value and is written as null, "  " becomes "", and " Team " becomes "Team".
std::optional<std::string> trimmed(const std::optional<std::string> &text) {
  if (!text) return std::nullopt;
  return std::string(common::utf8::trim(*text));
}

// Appends at the current end of `out`, so it belongs inside a value callback, where the writer has
// just put the key. Order and duplicates are kept: 7, 3, 7 is written as three elements.
void append_ids(std::string &out, const std::vector<int64_t> &ids) {
  jw::append_array(out, ids, [](std::string &o, int64_t id) { jw::append_int(o, id); });
}

} // namespace

// Serves as the initial value of `RemoteChatMember::status`, so a member built in code without a
// status counts as offline.
std::string default_offline_status() { return "offline"; }

// For callers that already hold a parsed document; reading from text goes through `from_cursor`
// and needs no document tree.
std::expected<RemoteChatMember, std::string>
RemoteChatMember::from_json(const nlohmann::json &value) {
  return rr::read(value, "RemoteChatMember", member_fields);
}

std::expected<RemoteChat, std::string> RemoteChat::from_json(const nlohmann::json &value) {
  return rr::read(value, "RemoteChat", chat_fields);
}

std::expected<ChatListResponse, std::string>
ChatListResponse::from_json(const nlohmann::json &value) {
  return rr::read(value, "ChatListResponse", list_fields<ChatListResponse>);
}

std::expected<ChatSearchResponse, std::string>
ChatSearchResponse::from_json(const nlohmann::json &value) {
  return rr::read(value, "ChatSearchResponse", list_fields<ChatSearchResponse>);
}

// Also the element reader that the chat table and the contacts table name as a template argument,
// so its signature must stay in step with both.
std::expected<RemoteChatMember, std::string> RemoteChatMember::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "RemoteChatMember", member_fields);
}

// The list table calls this for each chat, so one chat read alone and one read in a list follow
// the same rules.
std::expected<RemoteChat, std::string> RemoteChat::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "RemoteChat", chat_fields);
}

std::expected<ChatListResponse, std::string> ChatListResponse::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "ChatListResponse", list_fields<ChatListResponse>);
}

std::expected<ChatSearchResponse, std::string> ChatSearchResponse::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "ChatSearchResponse", list_fields<ChatSearchResponse>);
}

// Only title and description are trimmed; the links, the background texts and the encrypted
// metadata go out exactly as the caller set them.
std::string CreateChatPayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  // The callback for the member ids captures by reference, which holds because it is used within
  // this one chained statement. `close` has to come last: until then `out` holds an unfinished
  // object.
  object.string("title", common::utf8::trim(title))
      .string("description", common::utf8::trim(description))
      .string("kind", models::as_db(kind))
      .nullable_string("public_link_slug", public_link_slug)
      .nullable_string("public_link_url", public_link_url)
      .value("member_public_user_ids",
             [&](std::string &o) { append_ids(o, member_public_user_ids); })
      .boolean("is_private", is_private)
      .boolean("admin_only_messages", admin_only_messages)
      .boolean("admin_only_invites", admin_only_invites)
      .boolean("allow_message_editing", allow_message_editing)
      .null("avatar_path")
      .string("profile_background", profile_background)
      .nullable_string("profile_background_photo", profile_background_photo)
      .nullable_string("encrypted_metadata", encrypted_metadata)
      .close();
  return out;
}

// Every switch is written on every call, so this body describes the full settings and not a change
// to them. The encrypted metadata is the one text passed on untrimmed.
std::string ChatSettingsPayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  object.nullable_string("title", trimmed(title))
      .nullable_string("description", trimmed(description))
      .boolean("is_private", is_private)
      .boolean("admin_only_messages", admin_only_messages)
      .boolean("admin_only_invites", admin_only_invites)
      .boolean("allow_message_editing", allow_message_editing)
      .string("profile_background", common::utf8::trim(profile_background))
      .nullable_string("profile_background_photo", trimmed(profile_background_photo))
      .nullable_string("encrypted_metadata", encrypted_metadata)
      .close();
  return out;
}

std::string ChatAvatarPayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  object.nullable_string("avatar_path", avatar_path).close();
  return out;
}

// The struct holds a reference to the caller's vector, not a copy, so that vector must still be
// alive when this runs.
std::string ChatMembersPayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  object
      .value("member_public_user_ids",
             [&](std::string &o) { append_ids(o, member_public_user_ids); })
      .close();
  return out;
}

std::string ChatMemberRolePayload::to_json() const {
  std::string out;
  jw::ObjectWriter object(out);
  object.string("role", role).close();
  return out;
}

} // namespace client_core::protocol::chat_records
