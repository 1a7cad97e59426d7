/*
 * Decides what the chat management and add-members sections show and send, as plain functions over
 * state the caller owns. A draft is loaded from a chat, compared with it to enable saving, then
 * reduced to the metadata to send. In the invite editor, search answers fill the results and may
 * choose a user, toggling edits the selection, and an invitation answer removes those it invited.
 * Users are matched by public user id throughout, except that the automatic choice compares
 * usernames.
 */
#include "screens/chat_manage.hpp"

#include <algorithm>

#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace screens::chat_manage {

using client_core::models::ChatKind;

// ---- name and description ----------------------------------------------------------------------

void load_draft(Draft &draft, const Chat &chat) {
  // A new draft holds no id, which equals no chat id, not even 0, so the first call loads.
  if (draft.chat_id == chat.id) return;
  draft.chat_id = chat.id;
  draft.title = chat.title;
  draft.description = chat.description;
}

bool save_enabled(const Draft &draft, const Chat &chat) {
  const std::string_view title = common::utf8::trim(draft.title);
  if (title.empty()) return false;
  return title != chat.title || common::utf8::trim(draft.description) != chat.description;
}

std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  // Advances by whole characters so that the cut never splits one: "aéb" with limit 2 moves `at`
  // to 1, then 3, and returns the three bytes of "aé". Text shorter than the limit comes back
  // whole.
  for (std::size_t n = 0; n < limit && at < text.size(); ++n)
    at += common::utf8::char_length(text, at);
  return std::string(text.substr(0, at));
}

Metadata metadata_to_save(const Draft &draft) {
  // Trimming comes before cutting, so leading blanks don't use up the title's 120 characters.
  return {first_chars(common::utf8::trim(draft.title), title_limit),
          common::utf8::trimmed(draft.description)};
}

// ---- switches ----------------------------------------------------------------------------------

Access shown_access(const Chat &chat) {
  const bool channel = chat.kind == ChatKind::channel;
  return {chat.is_private, channel || chat.admin_only_messages, channel || chat.admin_only_invites,
          channel || chat.allow_message_editing};
}

// ---- voice rooms -------------------------------------------------------------------------------

bool create_room_shown(bool channel_owner, std::string_view role, bool rules_allow_creating) {
  if (channel_owner) return true;
  return rules_allow_creating && (role == "moderator" || role == "owner" || role == "admin");
}

// ---- inviting ----------------------------------------------------------------------------------

void toggle_member(std::vector<UserSearchResult> &list, const UserSearchResult &user) {
  const auto found =
      std::ranges::find(list, user.public_user_id, &UserSearchResult::public_user_id);
  if (found != list.end())
    list.erase(found);
  else
    list.push_back(user);
}

std::string search_needle(std::string_view text) {
  std::string_view rest = common::utf8::trim(text);
  // Removes every leading "@", so "@@Ann" gives "ann". Text of only "@" gives an empty needle.
  while (rest.starts_with('@'))
    rest.remove_prefix(1);
  return common::text_case::to_lower(rest);
}

void auto_select(std::span<const UserSearchResult> results, std::string_view search_text,
                 std::span<const ChatMember> members, std::vector<UserSearchResult> &selection) {
  // A choice already made wins over a late search answer.
  if (!selection.empty()) return;
  std::vector<const UserSearchResult *> open;
  for (const UserSearchResult &user : results)
    if (std::ranges::find(members, user.public_user_id, &ChatMember::public_user_id) ==
        members.end())
      open.push_back(&user);
  if (open.empty()) return;
  // A lone open result is taken even when its username differs from the search text.
  if (open.size() == 1) {
    selection.assign(1, *open.front());
    return;
  }
  const std::string needle = search_needle(search_text);
  const auto exact = std::ranges::find_if(open, [&](const UserSearchResult *user) {
    return common::text_case::to_lower(user->username) == needle;
  });
  if (exact != open.end()) selection.assign(1, **exact);
}

// The pointers refer into `invite.results`, so they are valid only until those results are
// replaced or cleared.
std::vector<const UserSearchResult *> candidates(const Invite &invite,
                                                 std::span<const ChatMember> members) {
  std::vector<const UserSearchResult *> out;
  for (const UserSearchResult &user : invite.results) {
    const auto id = user.public_user_id;
    if (std::ranges::find(members, id, &ChatMember::public_user_id) != members.end()) continue;
    if (std::ranges::find(invite.selection, id, &UserSearchResult::public_user_id) !=
        invite.selection.end())
      continue;
    out.push_back(&user);
  }
  return out;
}

std::string candidate_label(const UserSearchResult &user) {
  return user.display_name() + " (@" + user.username + ") | " + user.last_seen_label;
}

void apply_search(std::vector<UserSearchResult> &results, std::optional<std::string> &error,
                  std::vector<UserSearchResult> &selection, SearchAnswer answer,
                  std::span<const ChatMember> members) {
  if (!answer.found) {
    error = std::move(answer.found.error());
    return;
  }
  results = std::move(*answer.found);
  error.reset();
  // Runs after the move, so it reads the new results; only `found` was moved from, so `query` is
  // still intact.
  auto_select(results, answer.query, members, selection);
}

void apply_invitation(Invite &invite, const InvitationAnswer &answer) {
  if (!answer.members) {
    invite.error = answer.members.error();
    return;
  }
  // Only the invited ids go: with 7 and 9 selected and 7 invited, 9 stays for the next invitation.
  std::erase_if(invite.selection, [&](const UserSearchResult &user) {
    return std::ranges::find(answer.invited, user.public_user_id) != answer.invited.end();
  });
  // Different text means the user has typed since sending, so both that text and the current
  // results are kept.
  if (invite.search_text == answer.search_text) {
    invite.search_text.clear();
    invite.results.clear();
  }
  invite.error.reset();
}

bool empty(const Invite &invite) {
  return invite.search_text.empty() && invite.results.empty() && invite.selection.empty() &&
         !invite.error;
}

} // namespace screens::chat_manage
