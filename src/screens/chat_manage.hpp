// The rules behind the chat info's management and add-members sections: the name and description
// draft, what the switches show, and the invite editor's search, choice and candidates.
//
// The draft belongs to one chat (`Draft::chat_id`) and is replaced only when another chat's
// section is shown, so unsaved edits survive frames and reopening. The invite editor keeps one
// `Invite` per chat: users chosen in one chat are never invited into another. The server search
// and the invitation run on job threads; their answers (`SearchAnswer`, `InvitationAnswer`) are
// applied here on the interface thread, leaving what the user typed or chose meanwhile. The
// drawing is in chat_manage_ui.cpp, on the interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "screens/avatar_crop.hpp"

namespace screens::chat_manage {

using client_core::models::Chat;
using client_core::models::ChatMember;
using client_core::models::UserSearchResult;

inline constexpr std::size_t title_limit = 120;        // characters
inline constexpr std::size_t description_limit = 2000; // characters

// ---- name and description ----------------------------------------------------------------------

struct Draft {
  std::optional<int64_t> chat_id;
  std::string title;
  std::string description;
};
// A draft of another chat (or none) is replaced by this chat's title and description.
void load_draft(Draft &draft, const Chat &chat);
// The trimmed title is not blank and the trimmed title or description differs from the chat's.
bool save_enabled(const Draft &draft, const Chat &chat);
// The first `limit` characters (not bytes) of `text`.
std::string first_chars(std::string_view text, std::size_t limit);
struct Metadata {
  std::string title;       // trimmed, at most `title_limit` characters
  std::string description; // trimmed; empty clears it
};
Metadata metadata_to_save(const Draft &draft);

// ---- avatar ------------------------------------------------------------------------------------

// A file dialog for a picture of the crop editor (a chat's: its id), open on its own thread; one
// at a time.
struct AvatarPick {
  struct Answer {
    std::mutex mutex;
    // The chosen paths (empty: cancelled) or why no dialog could be shown.
    std::optional<std::expected<std::vector<std::string>, std::string>> result;
  };
  std::optional<int64_t> chat_id;
  screens::avatar_crop::AvatarCropTarget target =
      screens::avatar_crop::AvatarCropTarget::chat_avatar;
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
};

// ---- switches ----------------------------------------------------------------------------------

struct Access {
  bool is_private = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = false;
  friend bool operator==(const Access &, const Access &) = default;
};
// The chat's four flags; a channel's three access flags always read on.
Access shown_access(const Chat &chat);

// ---- voice rooms -------------------------------------------------------------------------------

// "Create voice room" shows for the channel's owner, or for a role that is exactly "moderator",
// "owner" or "admin" when the rules let them create rooms.
bool create_room_shown(bool channel_owner, std::string_view role, bool rules_allow_creating);

// ---- inviting ----------------------------------------------------------------------------------

struct Invite {
  std::string search_text;
  std::vector<UserSearchResult> results;   // the last successful search, in the server's order
  std::vector<UserSearchResult> selection; // in choosing order, each public user id once
  std::optional<std::string> error;
};
// The invite editors by chat; only a successful invitation or a sign-out clears one.
using Invites = std::map<int64_t, Invite>;

// Removes the user with the same public user id, else appends it.
void toggle_member(std::vector<UserSearchResult> &list, const UserSearchResult &user);
// The search text trimmed, leading "@" removed, lower-cased.
std::string search_needle(std::string_view text);
// With results and an empty selection: the only result, else the first whose lower-cased username
// is the needle, becomes the whole selection. Members of the chat are left out first, so a search
// that finds only a member chooses nobody.
void auto_select(std::span<const UserSearchResult> results, std::string_view search_text,
                 std::span<const ChatMember> members, std::vector<UserSearchResult> &selection);
// The results that are neither members of the chat nor chosen already, in order.
std::vector<const UserSearchResult *> candidates(const Invite &invite,
                                                 std::span<const ChatMember> members);
// "{} (@{}) | {}": display name, username, last-seen label.
std::string candidate_label(const UserSearchResult &user);

// What a search job answers: the text it searched for and the users found, or the error text.
struct SearchAnswer {
  std::string query;
  std::expected<std::vector<UserSearchResult>, std::string> found;
};
// The results (or the error) of the answer; the automatic choice works on the searched text, as
// the field may hold more by now. An error keeps the last results.
void apply_search(std::vector<UserSearchResult> &results, std::optional<std::string> &error,
                  std::vector<UserSearchResult> &selection, SearchAnswer answer,
                  std::span<const ChatMember> members);

// What an invitation job answers: whom it invited, the search text when it was sent, and the
// chat's member count after it, or the refusal.
struct InvitationAnswer {
  std::vector<int64_t> invited; // public user ids
  std::string search_text;
  std::expected<std::size_t, std::string> members;
};
// Success: the invited users leave the selection; the search text, when unchanged, and the
// results go with them, and the error. A refusal is the editor's error; the selection stays.
void apply_invitation(Invite &invite, const InvitationAnswer &answer);
// Nothing typed, found, chosen or refused: the editor can go.
bool empty(const Invite &invite);

} // namespace screens::chat_manage
