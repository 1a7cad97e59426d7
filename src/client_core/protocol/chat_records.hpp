// The server's records of chats and their members, and the bodies of the chat routes.
//
// `RemoteChat` is the answer of every route that fetches or changes one chat; the chat list and
// the chat search answer with a list of them; the contacts answer lists `RemoteChatMember`s. The
// client only reads these records; it never writes or stores them as JSON. A failure anywhere
// fails the whole answer. The request bodies below are written compact with every key always
// present, in a fixed order. Pure values and functions; any thread.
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

#include "client_core/models.hpp"
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/message_records.hpp"
#include "records/discussion_types.hpp"
#include "records/location_types.hpp"

namespace client_core::protocol::chat_records {

std::string default_offline_status();

// A chat member (or a contact) as the server describes it; 23 fields in wire order.
struct RemoteChatMember {
  int64_t public_user_id = 0;
  std::string username;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> phone;
  std::string email;
  std::optional<std::string> avatar_path;
  std::string about;
  std::string birthday;
  std::optional<std::string> username_color;
  bool show_username_color = true;
  bool show_about = true;
  bool show_avatar = true;
  bool show_first_name = true;
  bool show_last_name = true;
  bool show_phone = false;
  bool show_email = false;
  bool show_birthday = false;
  bool show_last_seen = true;
  std::optional<location_ui::location_types::Coordinates> profile_coordinates;
  std::string role;
  std::string status = default_offline_status();
  std::string last_seen_label;

  bool operator==(const RemoteChatMember &) const = default;

  // The object form or the array form of the 23 values; "public_user_id", "username",
  // "first_name", "last_name" and "role" are required.
  static std::expected<RemoteChatMember, std::string> from_json(const nlohmann::json &value);
  static std::expected<RemoteChatMember, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// One chat as the server holds it; 24 fields in wire order. "id", "title", "kind",
// "is_private", "admin_only_messages", "role" and "created_by_public_user_id" are required.
struct RemoteChat {
  std::optional<discussions_ui::discussion_types::DiscussionInfo> discussion;
  std::optional<message_records::RemoteMessage> discussion_source;
  std::string id;
  std::string title;
  std::string kind; // "direct", "group" or "channel"; other texts are the caller's to map
  std::string description;
  std::optional<std::string> avatar_path;
  std::optional<std::string> profile_background;
  std::optional<std::string> profile_background_photo;
  std::optional<std::string> public_link_slug;
  std::optional<std::string> public_link_url;
  bool is_private = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = true;
  bool is_system = false;
  std::string role;
  int64_t created_by_public_user_id = 0;
  std::optional<std::string> updated_at;
  std::optional<std::string> pinned_message_id;
  std::optional<std::string> pinned_message_body;
  std::vector<RemoteChatMember> members;
  std::vector<chat_key_records::RemoteChatKeyEnvelope> key_envelopes;
  std::optional<std::string> encrypted_metadata;

  bool operator==(const RemoteChat &) const = default;
  static std::expected<RemoteChat, std::string> from_json(const nlohmann::json &value);
  static std::expected<RemoteChat, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// The chat list: {"chats":[…]} in the server's order.
struct ChatListResponse {
  std::vector<RemoteChat> chats;

  bool operator==(const ChatListResponse &) const = default;
  static std::expected<ChatListResponse, std::string> from_json(const nlohmann::json &value);
  static std::expected<ChatListResponse, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// The chat search answer, the same shape under its own name.
struct ChatSearchResponse {
  std::vector<RemoteChat> chats;

  bool operator==(const ChatSearchResponse &) const = default;
  static std::expected<ChatSearchResponse, std::string> from_json(const nlohmann::json &value);
  static std::expected<ChatSearchResponse, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// ---- request bodies --------------------------------------------------------------------------

// The creation body. Title and description are sent trimmed; "avatar_path" is always null (a
// new chat gets its avatar by the avatar route afterwards).
struct CreateChatPayload {
  std::string title;
  std::string description;
  models::ChatKind kind = models::ChatKind::direct;
  std::optional<std::string> public_link_slug;
  std::optional<std::string> public_link_url;
  std::vector<int64_t> member_public_user_ids;
  bool is_private = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = true;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
  std::optional<std::string> encrypted_metadata;

  std::string to_json() const;
};

// The settings body. Title, description and the background texts are sent trimmed; no title
// (or description) is null, a blank one the empty text.
struct ChatSettingsPayload {
  std::optional<std::string> title;
  std::optional<std::string> description;
  bool is_private = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = true;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
  std::optional<std::string> encrypted_metadata;

  std::string to_json() const;
};

// {"avatar_path":…}, null removes the avatar.
struct ChatAvatarPayload {
  std::optional<std::string> avatar_path;
  std::string to_json() const;
};

// {"member_public_user_ids":[…]} in the caller's order.
struct ChatMembersPayload {
  const std::vector<int64_t> &member_public_user_ids;
  std::string to_json() const;
};

// {"role":…}, the role text unchanged.
struct ChatMemberRolePayload {
  std::string role;
  std::string to_json() const;
};

} // namespace client_core::protocol::chat_records
