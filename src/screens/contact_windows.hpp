// The share contact window and the user card: their state in the application, what the user card
// worker brings, and the pure rules of both (the listed chats, the list height, the card's
// management flags, the card a user becomes, the message text a card becomes).
//
// A card's life: `open_user_card` fills the member and the source chat and starts the worker; each
// frame takes the worker's result in and, every 15 s while the card is open and no worker runs,
// opens it again; close, a message, a call, a block, a removal or a sent share close it, and
// closing always drops the worker's receiver. Interface thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "common/channel.hpp"
#include "records/game_activity.hpp"
#include "screens/message_payloads.hpp"

namespace screens::contact_windows {

using client_core::models::BlockedUser;
using client_core::models::Chat;
using client_core::models::ChatMember;
using client_core::models::UserSearchResult;
using message_payloads::ContactCardPayload;

// ---- share contact ------------------------------------------------------------------------------

inline constexpr float share_window_width = 370.0f;
inline constexpr float share_window_height = 390.0f;
inline constexpr float share_window_min_height = 290.0f;
inline constexpr float share_window_max_width = 520.0f;

struct ShareContact {
  bool open = false;
  std::optional<ContactCardPayload> pending;
  std::string query;
  std::optional<int64_t> selection; // the chat highlighted in the list
};

// "{display name} — @{username}" with the username's own leading at-signs dropped.
std::string share_subtitle(const ContactCardPayload &card);

// Chats whose lower-cased title or subtitle holds the trimmed, lower-cased query (all for none).
std::vector<Chat> share_candidates(const std::vector<Chat> &chats, std::string_view query);
// The window's most height on this screen: max(screen height - 32, 300).
float share_window_max_height(float screen_height);
// The chat list's height from the window's height in the last frame (none: not yet shown).
float share_list_height(float screen_height, std::optional<float> last_window_height);

// ---- the contacts window -----------------------------------------------------------------------

inline constexpr float contacts_window_width = 390.0f;
inline constexpr float contacts_window_height = 520.0f;
inline constexpr float contacts_window_min_width = 340.0f;
inline constexpr float contacts_window_max_width = 520.0f;

// The contacts whose lower-cased username or display name holds the trimmed, lower-cased query
// (all for none), as indices into the list, in its order.
std::vector<std::size_t> contacts_matching(const std::vector<ChatMember> &contacts,
                                           std::string_view query);
// The window's least height on this screen: the most height, capped at 400.
float contacts_window_min_height(float screen_height);
// The contact list's height from the window's height in the last frame (none: not yet shown).
float contacts_list_height(float screen_height, std::optional<float> last_window_height);

// ---- the user card ------------------------------------------------------------------------------

inline constexpr double user_card_refresh_seconds = 15.0;
inline constexpr std::string_view direct_chat_background = "solid:parallel:#C47A38";

// What the user card worker brings; a part that could not be fetched is none.
struct UserCardData {
  int64_t public_user_id = 0; // whom it was asked for
  std::optional<UserSearchResult> profile;
  std::optional<std::vector<client_core::game_activity::ActiveGame>> game_activity;
  // The account it was fetched for and when the request started, which date its game list.
  std::optional<int64_t> fetched_for;
  std::chrono::steady_clock::time_point requested_at;
  std::optional<std::vector<BlockedUser>> blocked_users;
  std::optional<std::vector<ChatMember>> contacts;
};

struct UserCard {
  bool open = false;
  bool in_chat = false;
  std::optional<int64_t> chat_id;
  std::optional<common::channel::Receiver<UserCardData>> worker;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
};

// What the card shows and allows about its user. Without a source chat (or one no longer
// listed) only the first two can hold.
struct CardFlags {
  bool blocked = false;         // in the blocked-user list
  bool contact = false;         // in the contact list
  bool owner = false;           // the user created the source chat
  bool can_manage = false;      // the viewer created it, or is its owner, admin or moderator
  bool group = false;           // a group or a channel, not a direct chat
  bool can_change_role = false; // can manage, group, and the user is not the owner
  bool can_remove = false;      // can change role, and the user is not the viewer
  bool operator==(const CardFlags &) const = default;
};
CardFlags card_flags(const ChatMember &member, const Chat *source, std::optional<int64_t> own_id,
                     const std::vector<BlockedUser> &blocked,
                     const std::vector<ChatMember> &contacts);

// The Call tile: not one's own card, not a blocked user, a voice server, and no call active or
// being started.
bool call_tile_enabled(int64_t user_id, std::optional<int64_t> own_id, bool blocked,
                       bool voice_server, bool call_busy);

// The management section's role line: "owner", "admin", "moderator" or "member".
std::string_view card_role(const ChatMember &member, const CardFlags &flags);

// The header of a card `width` wide: 72 points and a tenth of the width three times over.
float card_header_height(float width);
// The username line's length in characters in a header `width` wide (at least 8).
std::size_t card_username_chars(float width);
// A status of "online" in any letter case: the avatar's online mark, and the presence that joins
// the game.
bool online_status(std::string_view status);
// The header's presence line: the presence alone, the playing word while a game is shown, or
// "{presence} · {playing}" when the user is online and playing.
std::string card_presence_line(std::string_view presence, std::string_view status, bool playing,
                               std::string_view playing_word);

// The field labels of the information section, in the interface language.
struct InfoLabels {
  std::string first_name, last_name, phone, email, birthday, last_seen;
};
// The information section's lines under the handle: "User ID: {}", each field the user shows and
// has (not blank) as "{label}: {value}" (first name, last name, phone, e-mail, birthday, last seen
// with `presence` as its value), then the about text trimmed, without a label.
std::vector<std::string> card_info_lines(const ChatMember &member, const InfoLabels &labels,
                                         std::string_view presence);

// What the user did on the card this frame.
struct CardActions {
  bool close = false;
  bool message = false;
  bool call = false;
  bool mute = false;
  bool remove = false;
  std::optional<std::string> role;
  bool share = false;
  bool qr = false;
  bool contact = false;
  bool block = false;
};

// Every shared field as it is, the hidden ones too; no background.
UserSearchResult user_search_from_chat_member(const ChatMember &member);
// The member a search hit or a fetched profile is (chat 0, role "member"): the phone, e-mail,
// avatar, about, birthday and username colour only where their flags show them.
ChatMember chat_member_from_user_search(UserSearchResult user);
// The card of a user as the share window sends it: what their profile shows, and the card's
// background.
ContactCardPayload card_payload(const ChatMember &member, const std::string &profile_background,
                                const std::optional<std::string> &profile_background_photo);
// "@" and the username without its leading "@" characters.
std::string qr_username(std::string_view username);

} // namespace screens::contact_windows
