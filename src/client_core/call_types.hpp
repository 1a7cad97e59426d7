// The records through which the client and the call server talk about calls, and through which
// the main program hands a media session and a share's settings to the call worker.
//
// `CallSnapshot` (with `Call`, `CallMember`, `CallStream`, `VoiceRoom`, `VoiceRoomRules`) and
// `VoiceSession` are read from the server's answers; `CallAction` is the one request record and
// is only written. Readers take one JSON object per record (keys in any order, unknown keys
// skipped, a repeated known key, a missing required key, null where no null is allowed, a wrong
// type or an unknown enum text rejects the whole document); in "room_rules" a repeated chat id
// keeps the value read last. Writers are compact with keys in field order and never fail.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace common::json_cursor {
class Cursor;
}

namespace client_core::call_types {

enum class StreamSourceKind { screen, window, system_picker };
enum class StreamProfile { clarity, motion };

std::string_view to_text(StreamSourceKind kind);
std::string_view to_text(StreamProfile profile);
// One of the kind's texts at the cursor; any other text is "unknown variant …".
std::expected<StreamSourceKind, std::string>
read_stream_source_kind(common::json_cursor::Cursor &cursor);

// The settings of a screen or window share.
struct StreamSettings {
  StreamSourceKind source = StreamSourceKind::screen;
  std::optional<uint64_t> source_id; // written as null when none
  uint32_t height = 0;
  uint32_t fps = 0;
  bool include_audio = false;
  StreamProfile profile = StreamProfile::clarity;

  bool operator==(const StreamSettings &) const = default;
  void append_json(std::string &out) const;
  static std::expected<StreamSettings, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

struct CallStream {
  std::string id;
  StreamSettings settings;

  bool operator==(const CallStream &) const = default;
  static std::expected<CallStream, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

struct CallMember {
  int64_t user_id = 0;
  std::string username;
  std::optional<std::string> avatar_path;
  std::optional<std::string> username_color;
  int64_t invited_by = 0;
  std::string session_id;
  bool joined = false;
  int64_t expires_at = 0;
  bool muted = false;
  bool forced_muted = false;
  bool deafened = false;
  std::optional<CallStream> stream;

  bool operator==(const CallMember &) const = default;
  static std::expected<CallMember, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

struct Call {
  std::string id;
  bool permanent = false; // the call of a voice room
  std::optional<std::string> chat_id;
  int64_t created_at = 0;
  bool connected_once = false;
  std::vector<CallMember> members;

  bool operator==(const Call &) const = default;
  static std::expected<Call, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

struct VoiceRoom {
  std::string id;
  std::string chat_id;
  std::string name;
  bool is_private = false; // "private"
  std::vector<int64_t> allowed;
  int64_t blocked_until = 0;
  bool can_join = false;

  bool operator==(const VoiceRoom &) const = default;
  void append_json(std::string &out) const;
  static std::expected<VoiceRoom, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// True lets the chat's owner and moderators do the thing, false leaves it to the owner.
struct VoiceRoomRules {
  bool create = false;
  bool remove = false; // "delete"
  bool block = false;
  bool privacy = false;
  bool rename = false;

  bool operator==(const VoiceRoomRules &) const = default;
  void append_json(std::string &out) const;
  static std::expected<VoiceRoomRules, std::string>
  from_cursor(common::json_cursor::Cursor &cursor);
};

// The whole calls state of the signed-in user.
struct CallSnapshot {
  bool available = false;
  std::vector<Call> calls;
  std::vector<Call> group_calls;
  std::vector<VoiceRoom> voice_rooms;
  std::map<std::string, VoiceRoomRules> room_rules; // by chat id

  bool operator==(const CallSnapshot &) const = default;
  // Reads the whole document (one value, then only white space).
  static std::expected<CallSnapshot, std::string> from_json(std::string_view text);
  static std::expected<CallSnapshot, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// The media room address and access token for one call.
struct VoiceSession {
  std::string endpoint;
  std::string token;

  bool operator==(const VoiceSession &) const = default;
  void append_json(std::string &out) const;
  static std::expected<VoiceSession, std::string> from_cursor(common::json_cursor::Cursor &cursor);
};

// The variants of the call request, each written as {"action": tag, fields in order…}.
namespace call_action {
struct RoomRules {
  std::string chat_id;
  VoiceRoomRules rules;
};
struct RoomSave {
  VoiceRoom room;
};
struct RoomDelete {
  std::string room_id;
};
struct Moderate {
  std::string call_id;
  int64_t user_id = 0;
  bool kick = false;
  bool muted = false;
};
struct CreateGroup {
  std::string chat_id;
};
struct Create {
  int64_t user_id = 0;
};
struct Invite {
  std::string call_id;
  int64_t user_id = 0;
};
struct Join {
  std::string call_id; // a call, or a voice room by its id
};
struct Leave {
  std::string call_id;
};
struct Disconnect {
  std::string call_id;
  std::string session_id;
};
struct State {
  std::string call_id;
  std::string session_id;
  bool muted = false;
  bool deafened = false;
};
struct Heartbeat {
  std::string call_id;
  std::string session_id;
};
struct StreamStart {
  std::string call_id;
  std::string session_id;
  StreamSettings settings;
};
struct StreamStop {
  std::string call_id;
  std::string session_id;
  std::string stream_id;
};
} // namespace call_action

struct CallAction {
  std::variant<call_action::RoomRules, call_action::RoomSave, call_action::RoomDelete,
               call_action::Moderate, call_action::CreateGroup, call_action::Create,
               call_action::Invite, call_action::Join, call_action::Leave, call_action::Disconnect,
               call_action::State, call_action::Heartbeat, call_action::StreamStart,
               call_action::StreamStop>
      value;

  std::string to_json() const;
};

} // namespace client_core::call_types
