// Voice rooms as the call screens edit them: `RoomDraft`, the editable form of a `VoiceRoom`, its
// validation and the parser of its allowed-users text, and the rights a user has in a channel's
// rooms.
//
// A draft's room id never changes after it is made; `allowed` is replaced only by a successful
// parse; `error` is empty after a successful validation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/call_types.hpp"
#include "client_core/models.hpp"

namespace ui::toolkit {
class Ui;
struct Response;
} // namespace ui::toolkit

namespace calls_ui::rooms {

using client_core::call_types::VoiceRoom;

inline constexpr std::size_t max_room_name_chars = 80;
inline constexpr std::size_t max_allowed_users = 1000;
inline constexpr std::size_t max_allowed_text_chars = 16'000;
inline constexpr std::string_view numeric_ids_text =
    "Укажите числовые ID пользователей через запятую / Enter numeric user IDs separated by commas";
inline constexpr std::string_view too_many_users_text =
    "Не более 1000 пользователей / At most 1000 users";
inline constexpr std::string_view room_name_text =
    "Введите название комнаты (1–80 символов) / Enter a room name (1–80 characters)";

// Positive user ids split at commas, semicolons and white space, each kept once in the order
// first seen; one of the two error texts otherwise.
std::expected<std::vector<int64_t>, std::string> parse_allowed(std::string_view text);

// A random version 4 UUID in its 36-character text form.
std::string room_id();

struct RoomDraft {
  VoiceRoom room;
  std::string allowed_text;
  std::string error;
  uint32_t lock_minutes = 60;
  bool is_new = false;

  // A new room of the channel with this server id.
  static RoomDraft new_room(std::string chat_id);
  static RoomDraft from_room(VoiceRoom room, bool is_new);
  // True when the draft may be sent; otherwise `error` holds the reason.
  bool validate();
};

// What a user may do with a chat's rooms: the owner (the role "owner" in any letter case, or the
// chat's creator) and a manager (the role exactly "owner", "admin" or "moderator").
struct RoomRights {
  bool owner = false;
  bool manager = false;
  bool operator==(const RoomRights &) const = default;
};
RoomRights room_rights(const client_core::models::Chat &chat, std::optional<int64_t> user_id);

// The "Voice rooms" rules of a channel: a caption and five check boxes bound to `rules`; true
// when one of them changed this frame. Interface thread only.
bool rules_ui(ui::toolkit::Ui &ui, client_core::call_types::VoiceRoomRules &rules, bool english);

// The voice-room action button every room screen and the call's member menu share.
ui::toolkit::Response room_button(ui::toolkit::Ui &ui, std::string_view text);

} // namespace calls_ui::rooms
