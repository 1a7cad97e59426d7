// The client data model: chats, messages, members, attachments, folders and the signed-in
// user's profile, privacy and auto-delete policy, as they travel between the store, the client
// core and the screens.
//
// Records are plain values: copying one copies everything in it (texts, lists, nested records,
// the decoded document), and none holds a handle to the store. The three enums have fixed text
// forms that the store keeps in its columns; reading a stored text never fails and falls back to
// the enum's default value. The display operations have no side effects and cannot fail.
//
// The one setting here is the public-link host, the web host under which public chat links are
// published; it has a built-in default and can be replaced (tests do).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/formatting.hpp"
#include "records/location_types.hpp"

namespace client_core::models {

using location_ui::location_types::Coordinates;

// ---- enums with their stored text forms -----------------------------------------------------

enum class ChatKind : uint8_t { direct, group, channel };
enum class MessageKind : uint8_t { message, animation, poll, voice, video_note, system };
enum class MessageStatus : uint8_t { draft, sent_local, synced, delivered, read, failed };

std::string_view as_db(ChatKind kind);
std::string_view as_db(MessageKind kind);
std::string_view as_db(MessageStatus status);

// Exact, case-sensitive match; anything else takes the fallback (direct, message, sent_local).
// The server's "sent" and "accepted" read as synced.
template <class Enum> Enum from_db(std::string_view text);
template <> ChatKind from_db<ChatKind>(std::string_view text);
template <> MessageKind from_db<MessageKind>(std::string_view text);
template <> MessageStatus from_db<MessageStatus>(std::string_view text);

// ---- chat and message records ---------------------------------------------------------------

struct ForwardOrigin {
  std::string message_id;
  std::optional<int64_t> user_public_id;
  std::optional<std::string> username;
  std::optional<std::string> chat_id;
  std::optional<std::string> chat_name;
  std::string chat_kind = "direct";

  std::string display_name() const;
};

struct Attachment {
  int64_t id = 0;
  int64_t message_id = 0;
  std::string file_name;
  std::string mime_type;
  std::string local_path;
  std::optional<std::string> storage_key;
  int64_t size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  int64_t encrypted_size_bytes = 0;
  std::string compression = "none";
  std::string upload_status = "pending";
  int32_t upload_progress = 0;
  std::optional<std::string> sha256;
  bool spoiler = false;
};

// An attachment row to insert: an `Attachment` without its id.
struct NewAttachment {
  int64_t message_id = 0;
  std::string file_name;
  std::string mime_type;
  std::string local_path;
  std::optional<std::string> storage_key;
  int64_t size_bytes = 0;
  int64_t compressed_size_bytes = 0;
  int64_t encrypted_size_bytes = 0;
  std::string compression = "none";
  std::string upload_status = "pending";
  int32_t upload_progress = 0;
  std::optional<std::string> sha256;
  bool spoiler = false;
};

struct Message {
  int64_t id = 0;
  int64_t chat_id = 0;
  std::optional<std::string> server_message_id;
  std::optional<std::string> client_message_id;
  MessageKind kind = MessageKind::message;
  std::optional<int64_t> author_id;
  std::string author_name;
  std::string body; // the document's source when the stored body is a document
  std::optional<formatting::Document> document;
  std::optional<std::string> encrypted_payload;
  std::optional<std::string> voice_transcript;
  std::optional<std::string> voice_transcript_language;
  std::optional<int64_t> voice_duration_ms;
  std::string voice_transcription_status = "none";
  std::optional<int64_t> edited_at;
  std::optional<int64_t> deleted_at;
  std::optional<int64_t> reply_to_message_id;
  std::optional<std::string> reply_to_body;
  std::optional<ForwardOrigin> forwarded_from;
  bool is_pinned = false;
  std::optional<int64_t> pinned_at; // Unix milliseconds
  int64_t sent_at = 0;
  bool outgoing = false;
  MessageStatus status = MessageStatus::sent_local;
  std::vector<Attachment> attachments;

  // The one text of a message quoted outside its bubble (copies, reply previews, pins, export).
  std::string display_text() const;
};

// A message row to insert: a queued local message, or a server message on its first import.
struct NewMessage {
  int64_t chat_id = 0;
  std::optional<std::string> server_message_id;
  std::optional<int64_t> server_sequence_id;
  std::optional<std::string> client_message_id;
  MessageKind kind = MessageKind::message;
  std::optional<int64_t> author_id;
  std::string author_name;
  std::string body; // stored unchanged
  std::optional<std::string> encrypted_payload;
  std::optional<int64_t> edited_at;
  std::optional<int64_t> deleted_at;
  std::optional<int64_t> reply_to_message_id;
  std::optional<std::string> reply_to_body;
  bool is_pinned = false;
  std::optional<int64_t> pinned_at; // Unix milliseconds; sent_at * 1000 when pinned without one
  std::optional<int64_t> sent_at;   // now when absent
  bool outgoing = false;
  MessageStatus status = MessageStatus::sent_local;
  std::optional<ForwardOrigin> forwarded_from;
};

struct Chat {
  int64_t id = 0;
  std::optional<std::string> remote_id;
  std::string title;
  std::string subtitle;
  std::string description;
  ChatKind kind = ChatKind::direct;
  std::optional<std::string> avatar_path;
  bool is_private = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = false;
  bool is_system = false;
  uint32_t unread_count = 0;
  bool is_pinned = false;
  bool is_muted = false;
  std::optional<int64_t> pinned_message_id;
  std::optional<std::string> pinned_message_body;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
  std::optional<std::string> public_link_slug;
  std::optional<std::string> public_link_url;
  std::string role = "member";
  std::optional<int64_t> created_by_public_user_id;
  int64_t updated_at = 0;

  std::optional<std::string> public_link() const;
};

// A chat to insert or merge (by its server id) into the chat rows.
struct NewChat {
  std::optional<std::string> remote_id;
  std::string title;
  std::string subtitle;
  std::string description;
  ChatKind kind = ChatKind::direct;
  bool is_private = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = false;
  bool is_system = false;
  std::optional<std::string> avatar_path;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
  std::optional<std::string> public_link_slug;
  std::optional<std::string> public_link_url;
  std::string role = "member";
  std::optional<int64_t> created_by_public_user_id;
  std::optional<int64_t> updated_at; // now when absent
};

struct ChatMember {
  int64_t chat_id = 0;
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
  bool show_username_color = false;
  bool show_about = false;
  bool show_avatar = false;
  bool show_first_name = false;
  bool show_last_name = false;
  bool show_phone = false;
  bool show_email = false;
  bool show_birthday = false;
  bool show_last_seen = false;
  std::optional<Coordinates> profile_coordinates;
  std::string role = "member";
  std::string status = "offline";
  std::string last_seen_label;

  bool operator==(const ChatMember &) const = default;

  std::string display_name() const;
};

struct ChatFolder {
  int64_t id = 0;
  std::string name;
  std::string description;
  uint64_t chat_count = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// ---- profile, privacy and auto-delete -------------------------------------------------------

// Who may see each part of the profile. Audience texts are "everyone", "contacts" or "nobody",
// kept as given: neither the reader nor the writer checks them.
struct ProfilePrivacy {
  std::string first_name = "everyone";
  std::string last_name = "everyone";
  std::string username_color = "everyone";
  std::string about = "everyone";
  std::string avatar = "everyone";
  std::string phone = "nobody";
  std::string email = "nobody";
  std::string birthday = "contacts";
  std::string last_seen = "everyone";
  std::string location = "contacts";
  bool location_tracking = true;
  std::optional<Coordinates> coordinates;

  static ProfilePrivacy defaults() { return {}; }

  // Compact JSON with all 12 keys in field order; a point without a finite position as null.
  std::string to_json() const;
  // An object (any key may be missing) or an array of the fields in order.
  static std::expected<ProfilePrivacy, std::string> from_json(std::string_view text);
};

struct AutoDeletePolicy {
  int64_t global_seconds = 0;
  std::map<std::string, int64_t> chats; // by the chat's server id, ascending byte order

  std::string to_json() const;
  static std::expected<AutoDeletePolicy, std::string> from_json(std::string_view text);
  static std::expected<AutoDeletePolicy, std::string> from_json(std::span<const uint8_t> bytes);

  // The chat's message lifetime in seconds; 0 means off (always for service chats).
  int64_t seconds_for(const Chat &chat) const;
};

struct UserProfile {
  int64_t id = 0;
  std::optional<int64_t> server_user_id;
  std::optional<int64_t> public_user_id;
  std::string first_name;
  std::string last_name;
  std::string username;
  std::string email;
  std::optional<std::string> phone;
  std::optional<std::string> avatar_path;
  std::string about;
  std::string personal_channel;
  std::string username_color = "#2A8BE0";
  std::string profile_background = "solid:#C47A38";
  std::optional<std::string> profile_background_photo;
  std::string birthday;
  bool show_first_name = false;
  bool show_last_name = false;
  bool show_username_color = false;
  bool show_about = false;
  bool show_avatar = false;
  bool show_phone = false;
  bool show_email = false;
  ProfilePrivacy privacy;
  std::optional<std::string> auth_token; // filled from the keyring, never kept in the row
  int64_t updated_at = 0;

  std::string display_name() const;
  std::string username_label() const;
};

// The sign-in form as typed: the login and the password. It has no text form, so the password
// cannot end up in a log through one.
struct LoginDraft {
  std::string login;
  std::string password;
};

// ---- public links ---------------------------------------------------------------------------

inline constexpr std::string_view default_public_link_host = "velmora.app";

std::string public_link_host();
void set_public_link_host(std::string host);

// "https://" + host + "/" + the slug trimmed of white space and leading "/" characters.
std::string public_chat_link_url(std::string_view slug);

// ---- account and directory records ----------------------------------------------------------
// Read from the API client's answers (never written as JSON, never stored). A record comes as an
// object with its field names as keys (unknown keys skipped) or as an array of its values in
// field order that may stop after the last required field. Every failure fails the whole read.

// Another user's public profile, from the user search or a user card.
struct UserSearchResult {
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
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
  std::optional<Coordinates> profile_coordinates;
  std::string status;
  std::string last_seen_label;

  bool operator==(const UserSearchResult &) const = default;

  // As `ChatMember::display_name`.
  std::string display_name() const;

  // One record as a whole body: the user profile answer, whose other keys are skipped.
  static std::expected<UserSearchResult, std::string> from_json(std::string_view body);
  // The user search answer: {"users": [records]}.
  static std::expected<std::vector<UserSearchResult>, std::string>
  list_from_json(std::string_view body);
};

struct BlockedUser {
  int64_t public_user_id = 0;
  std::string username;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> avatar_path;
  std::string blocked_at; // as the server writes it

  bool operator==(const BlockedUser &) const = default;

  std::string display_name() const;

  // The blocked-users answer: {"users": [records]}.
  static std::expected<std::vector<BlockedUser>, std::string> list_from_json(std::string_view body);
};

struct LinkedAccount {
  int64_t public_user_id = 0;
  std::string username;

  bool operator==(const LinkedAccount &) const = default;
};

struct LinkedAccounts {
  std::vector<LinkedAccount> accounts;
  bool can_add = false;

  bool operator==(const LinkedAccounts &) const = default;

  static std::expected<LinkedAccounts, std::string> from_json(std::string_view body);
};

// A one-time code the server sent before it completes a sign-in, a password reset, an e-mail or
// password change or a chat deletion.
struct LoginChallenge {
  std::string challenge_id;
  std::string masked_email;
  int64_t expires_in_seconds = 0;
  int32_t attempts_remaining = 0;
  std::string delivery_method; // "email", "trusted_device", or what the server says
  std::optional<std::string> available_at;

  bool operator==(const LoginChallenge &) const = default;

  static std::expected<LoginChallenge, std::string> from_json(std::string_view body);
};

// The registration or child-account form exactly as typed. It has no text form, so the password
// cannot end up in a log through one.
struct RegistrationDraft {
  std::string first_name;
  std::string last_name;
  std::string username;
  std::string email;
  std::string phone;
  std::string password;

  bool operator==(const RegistrationDraft &) const = default;
};

} // namespace client_core::models
