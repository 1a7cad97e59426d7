// Voice rooms as the call screens edit them: `RoomDraft`, the editable form of a `VoiceRoom`, its
// validation and the parser of its allowed-users text, what a user may do with a channel's rooms,
// and the room sections the editor and the New chat window share.
//
// A draft's room id never changes after it is made; `allowed` is replaced only by a successful
// parse; `error` is empty after a successful validation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

// What the signed-in user may do with one channel's rooms, worked out each time a room screen is
// drawn. `owner`: the role "owner" in any letter case, or the channel's creator; `staff`: the role
// exactly "owner", "admin" or "moderator"; `rules`: the channel's rules from the snapshot.
struct RoomPermissions {
  bool owner = false;
  bool staff = false;
  client_core::call_types::VoiceRoomRules rules;

  bool may_create() const { return owner || (staff && rules.create); }
  bool may_rename() const { return owner || (staff && rules.rename); }
  bool may_change_privacy() const { return owner || (staff && rules.privacy); }
  bool may_lock() const { return owner || (staff && rules.block); }
  bool may_delete() const { return owner || (staff && rules.remove); }
  // Creating rooms alone does not make a manager.
  bool can_manage() const {
    return owner || (staff && (rules.rename || rules.privacy || rules.block || rules.remove));
  }
  bool operator==(const RoomPermissions &) const = default;
};
RoomPermissions room_permissions(const client_core::models::Chat &chat,
                                 std::optional<int64_t> user_id,
                                 const client_core::call_types::CallSnapshot &snapshot);

inline constexpr uint32_t min_lock_minutes = 1;
inline constexpr uint32_t max_lock_minutes = 525'600;
// When a lock pressed at `now` for `minutes` (kept within 1..525,600) ends: never added to an
// earlier lock.
int64_t lock_until(int64_t now, uint32_t minutes);

// The allowed-users text after ticking (appending) or unticking (removing every copy of) `id`.
std::string with_member(std::vector<int64_t> ids, int64_t id, bool ticked);

// How a room's card looks at `now` by the snapshot.
enum class RoomState { open, is_private, locked };
struct RoomCard {
  RoomState state = RoomState::open;
  std::size_t members = 0; // joined members of the room's group call
  bool in_call = false;    // the user is in the room's call
};
RoomCard room_card(const VoiceRoom &room, const client_core::call_types::CallSnapshot &snapshot,
                   int64_t now);
// The snapshot's calls by id, read once for all the cards of a list: a server's long lists of
// rooms and calls are not scanned again for each room. Views into `snapshot`, which must outlive
// it.
class RoomCalls {
public:
  explicit RoomCalls(const client_core::call_types::CallSnapshot &snapshot);
  // The first group call with `id`, as the snapshot lists them; none when there is none.
  const client_core::call_types::Call *group_call(std::string_view id) const;
  bool in_call(std::string_view id) const { return calls_.contains(id); }

private:
  std::unordered_map<std::string_view, const client_core::call_types::Call *> group_calls_;
  std::unordered_set<std::string_view> calls_;
};
RoomCard room_card(const VoiceRoom &room, const RoomCalls &calls, int64_t now);
// What a primary click on a room's card does.
enum class RoomClick { locked_message, invitation_message, nothing, join };
RoomClick room_click(const VoiceRoom &room, int64_t now, bool busy);

// The entries of a room's menu a user with `permissions` sees, in menu order.
enum class RoomMenuEntry { rename, privacy, lock, remove };
std::vector<RoomMenuEntry> room_menu(const RoomPermissions &permissions);

// The "Voice rooms" rules of a channel: a caption and five check boxes bound to `rules`; true
// when one of them changed this frame. Interface thread only.
bool rules_ui(ui::toolkit::Ui &ui, client_core::call_types::VoiceRoomRules &rules, bool english);

// Public or Private pills, and while private the allowed-users text under them.
void privacy_ui(ui::toolkit::Ui &ui, RoomDraft &draft, bool english);
// While the room is private: a checklist of `members` (user id, display name) that rewrites the
// allowed-users text; nothing while that text does not parse.
void invitation_picker(ui::toolkit::Ui &ui, RoomDraft &draft,
                       const std::vector<std::pair<int64_t, std::string>> &members, bool english);

// The voice-room action button every room screen and the call's member menu share.
ui::toolkit::Response room_button(ui::toolkit::Ui &ui, std::string_view text);

} // namespace calls_ui::rooms
