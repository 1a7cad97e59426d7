// The chat folder windows' state and rules: the folder editor ("New folder" / "Edit folder"),
// its chat picker ("Add chats") and the assignment of one chat ("Add to folder"). Folders live
// in the local store only; every write of these windows runs on the interface thread against
// its own store connection, and the store keeps the limits (name length, 50 chats a folder).
//
// Life: closed -> open (`MessengerApp::open_chat_folder_editor` fills the fields) -> closed by
// the close control (nothing written), by a successful Save or a successful Delete. The fields
// are not cleared on closing; the opener fills them again. Interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/models.hpp"

namespace screens::chat_folder_windows {

inline constexpr std::uint64_t max_chats_per_folder = 50;
// The editor's fields take no more characters than the store keeps.
inline constexpr std::size_t folder_name_limit = 64;
inline constexpr std::size_t folder_description_limit = 160;

struct State {
  bool folder_editor_open = false;
  bool folder_picker_open = false;
  std::string folder_picker_query;
  std::optional<int64_t> editing_folder_id; // none: a new folder
  std::string folder_name_draft;
  std::string folder_description_draft;
  std::set<int64_t> folder_chat_ids;
  // "Add to folder": the chat and the window's flag.
  std::optional<int64_t> assign_chat_id;
  bool folder_assign_open = false;
  // The folders that held the assigned chat: read again when the chat or the folder list
  // changes, and after the window's own changes; never per frame.
  struct Membership {
    int64_t chat_id = 0;
    std::vector<std::pair<client_core::models::ChatFolder, bool>> folders; // as read, in order
  };
  std::optional<Membership> assign_membership;
};

// Every folder, in the order given, paired with whether the chat is in it. `chat_ids` reads a
// folder's chats (none: no store is open); a folder whose chats cannot be read counts as not
// holding the chat, and the others are unaffected.
using FolderChatIds = std::function<std::optional<std::vector<int64_t>>(int64_t folder_id)>;
std::vector<std::pair<client_core::models::ChatFolder, bool>>
folder_membership(const std::vector<client_core::models::ChatFolder> &folders,
                  const FolderChatIds &chat_ids, int64_t chat_id);
// Whether `membership` was read for this chat and for folders as they are now.
bool membership_current(const State::Membership &membership, int64_t chat_id,
                        const std::vector<client_core::models::ChatFolder> &folders);

// The chats the picker lists for the typed query (trimmed and lower-cased here).
std::vector<client_core::models::Chat>
picker_chats(const std::vector<client_core::models::Chat> &chats, std::string_view query);

// What the assignment window's body reports.
struct AssignResult {
  enum class Action : std::uint8_t { add, remove };
  Action action = Action::add;
  int64_t folder_id = 0;
  std::uint64_t chat_count = 0; // chats in that folder now
};
// An add to a folder already holding 50 chats or more is refused before the store is asked.
inline bool assignment_refused(const AssignResult &r) {
  return r.action == AssignResult::Action::add && r.chat_count >= max_chats_per_folder;
}

// The membership changes that turn `existing` into `wanted`: removals first, then additions, each
// in ascending chat id order.
struct MembershipChanges {
  std::vector<int64_t> removals;
  std::vector<int64_t> additions;
};
MembershipChanges membership_changes(const std::vector<int64_t> &existing,
                                     const std::set<int64_t> &wanted);

} // namespace screens::chat_folder_windows
