// Chat members, roles and contacts.
//
// Who may do what is decided from the stored chat before anything is written or sent. The owner
// is the user whose id is the chat's `created_by_public_user_id`, whatever role text the row has;
// "admin" and "moderator" are the privileged roles, and "moderator" the only one that can be
// given. A server chat ends in the server's state: its answer replaces the stored chat and
// members.
#include <algorithm>
#include <utility>

#include "client_core/protocol/chat_records.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/chat_metadata.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/remote_records.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

// These texts reach the caller through `refusal`, which copies them into an invalid-input
// `CoreError`; store failures and endpoint failures travel as other kinds of error.
constexpr std::string_view invite_refused = "only admins or moderators can invite members";
constexpr std::string_view direct_removal_refused = "Members cannot be removed from direct chats.";
constexpr std::string_view owner_removal_refused = "The chat owner cannot be removed.";
constexpr std::string_view self_removal_refused = "Use the leave-chat action to remove yourself.";
constexpr std::string_view removal_refused = "Only admins or moderators can remove chat members.";
constexpr std::string_view member_missing = "Chat member was not found.";
constexpr std::string_view role_unknown = "Role must be either member or moderator.";
constexpr std::string_view direct_roles_refused = "Roles are not available in direct chats.";
constexpr std::string_view owner_role_refused = "The chat owner's role cannot be changed.";
constexpr std::string_view roles_refused = "Only chat admins or moderators can assign roles.";

// Reads the role text stored with the chat, which is this user's own role in it, not that of the
// member being acted on.
bool privileged(const models::Chat &chat) {
  return chat.role == "admin" || chat.role == "moderator";
}

// Both ids must be present. Comparing the two optionals directly would make an unknown user the
// owner of a chat without a recorded creator, since two empty optionals are equal.
bool is_owner(const models::Chat &chat, std::optional<int64_t> user) {
  return user && chat.created_by_public_user_id && *chat.created_by_public_user_id == *user;
}

// Ownership counts even when the role text says something else: a creator whose stored role is
// "member" may still manage members.
bool may_manage_members(const models::Chat &chat, std::optional<int64_t> own_id) {
  return is_owner(chat, own_id) || privileged(chat);
}

// Trims, lowers ASCII letters only and maps the alias "user" to "member", so " Moderator " gives
// "moderator" and "USER" gives "member". Any other text, "admin" included, gives no role, and
// `set_chat_member_role` then refuses before it reads or writes a member.
std::optional<std::string> normalized_role(std::string_view role) {
  std::string text(common::utf8::trim(role));
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (text == "member" || text == "user") return "member";
  if (text == "moderator") return "moderator";
  return std::nullopt;
}

CoreError refusal(std::string_view text) { return CoreError::invalid(std::string(text)); }

// Takes the store's result by value so that both the error and the value can be moved out. The
// error becomes a database error, which keeps a failed store apart from a refused request.
template <class T> CoreResult<T> stored(storage::StoreResult<T> result) {
  if (!result) return std::unexpected(CoreError::database(std::move(result.error())));
  return std::move(*result);
}

} // namespace

// Two layers are unwrapped here: a failed read is a database error, while a read that finds no row
// is `chat_missing`. Callers can therefore use the chat without testing for absence.
CoreResult<models::Chat> ClientCore::stored_chat(int64_t chat_id) {
  auto chat = store_.chat(chat_id);
  if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
  if (!*chat) return std::unexpected(CoreError::chat_missing(chat_id));
  return std::move(**chat);
}

// No active profile is a success with an empty id, not an error. Callers then match no member as
// themselves and fall back on the chat's role text.
CoreResult<std::optional<int64_t>> ClientCore::own_public_user_id() {
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  if (!*profile) return std::optional<int64_t>();
  // Only the id is needed, so the token that came along with the profile is overwritten before
  // this object is released.
  if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
  return (*profile)->public_user_id;
}

// The chat is looked up first so that an unknown id is reported as missing instead of coming back
// as an empty member list.
CoreResult<std::vector<models::ChatMember>> ClientCore::chat_members(int64_t chat_id) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  return stored(store_.chat_members(chat_id));
}

CoreResult<std::vector<models::ChatMember>>
ClientCore::add_chat_members(int64_t chat_id, std::vector<models::UserSearchResult> users) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  // An empty request changes nothing, so it is answered with the stored members before the invite
  // rule is checked and without a token or a server call.
  if (users.empty()) return stored(store_.chat_members(chat_id));
  if (chat->admin_only_invites && !privileged(*chat))
    return std::unexpected(refusal(invite_refused));

  // A chat without a `remote_id` exists only in the store: the list is merged and written here,
  // and neither a token nor the network is needed.
  if (!chat->remote_id) {
    auto members = stored(store_.chat_members(chat_id));
    if (!members) return std::unexpected(std::move(members.error()));
    for (const models::UserSearchResult &user : users) {
      // The search covers the list as it grows, so a user named twice is added once: members {3}
      // and users {7, 7, 3} end as {3, 7}. Members already present keep their row and role.
      const bool present =
          std::any_of(members->begin(), members->end(), [&](const models::ChatMember &member) {
            return member.public_user_id == user.public_user_id;
          });
      if (!present) members->push_back(chat_member_from_search(chat_id, user, "member"));
    }
    if (auto replaced = store_.replace_chat_members(chat_id, *members); !replaced)
      return std::unexpected(CoreError::database(std::move(replaced.error())));
    return std::move(*members);
  }

  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  // Runs before the server is asked to add anyone: if publishing fails, the method returns with
  // the membership unchanged.
  if (auto published = publish_current_device_key(*token); !published)
    return std::unexpected(std::move(published.error()));
  std::vector<int64_t> ids;
  ids.reserve(users.size());
  for (const models::UserSearchResult &user : users)
    ids.push_back(user.public_user_id);
  auto record = endpoint_.add_chat_members(*token, *chat->remote_id, ids);
  if (!record) return std::unexpected(CoreError::message(std::move(record.error())));

  // The server has accepted the members by now. An error from the steps below means that the local
  // copy could not be brought up to date, not that the request was refused.
  auto own_id = own_public_user_id();
  if (!own_id) return std::unexpected(std::move(own_id.error()));
  auto written =
      stored(store_.upsert_remote_chat(new_chat_from_remote(*record, chat->subtitle, *own_id)));
  if (!written) return std::unexpected(std::move(written.error()));
  // Members are stored under the local row id from the upsert, while the server calls take
  // `remote_id`; the two ids must not be exchanged.
  auto members = cache_remote_chat_members(written->id, record->members);
  if (!members) return std::unexpected(std::move(members.error()));
  // The new members' devices need the chat key; a failure is mended by a later full sync.
  (void)upload_current_chat_key_with_retry(*token, *chat->remote_id, written->id);
  return members;
}

CoreResult<std::vector<models::ChatMember>> ClientCore::remove_chat_member(int64_t chat_id,
                                                                           int64_t public_user_id) {
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  // The order of the checks decides which text the user sees. An owner removing themselves gets
  // the owner's text, because that test comes before the one for self-removal. All of them run
  // before any write or request.
  if (chat->kind == models::ChatKind::direct)
    return std::unexpected(refusal(direct_removal_refused));
  if (is_owner(*chat, public_user_id)) return std::unexpected(refusal(owner_removal_refused));
  auto own_id = own_public_user_id();
  if (!own_id) return std::unexpected(std::move(own_id.error()));
  // With no known own id this test is skipped, and permission rests on the chat's role text alone.
  if (*own_id && **own_id == public_user_id) return std::unexpected(refusal(self_removal_refused));
  if (!may_manage_members(*chat, *own_id)) return std::unexpected(refusal(removal_refused));
  auto members = stored(store_.chat_members(chat_id));
  if (!members) return std::unexpected(std::move(members.error()));
  if (std::none_of(members->begin(), members->end(), [&](const models::ChatMember &member) {
        return member.public_user_id == public_user_id;
      }))
    return std::unexpected(refusal(member_missing));

  if (!chat->remote_id) {
    auto removed = stored(store_.remove_chat_member(chat_id, public_user_id));
    if (!removed) return std::unexpected(std::move(removed.error()));
    // The member was in the list read above, so zero rows means that they disappeared in between;
    // this gets the same answer as a member who was never there.
    if (*removed == 0) return std::unexpected(refusal(member_missing));
    return stored(store_.chat_members(chat_id));
  }

  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto record = endpoint_.remove_chat_member(*token, *chat->remote_id, public_user_id);
  if (!record) return std::unexpected(CoreError::message(std::move(record.error())));
  // The members are copied out first because the next call takes the record by move; reading
  // `record->members` afterwards would use a moved-from list.
  auto members_of = record->members;
  auto written = upsert_remote_chat_metadata(std::move(*record), chat->subtitle, *own_id);
  if (!written) return std::unexpected(std::move(written.error()));
  return cache_remote_chat_members(written->id, members_of);
}

CoreResult<std::vector<models::ChatMember>>
ClientCore::set_chat_member_role(int64_t chat_id, int64_t public_user_id, std::string_view role) {
  // The role text is judged before the chat's kind and the permissions, so an unknown role is
  // reported as such even in a direct chat.
  auto chat = stored_chat(chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  const auto new_role = normalized_role(role);
  if (!new_role) return std::unexpected(refusal(role_unknown));
  if (chat->kind == models::ChatKind::direct) return std::unexpected(refusal(direct_roles_refused));
  if (is_owner(*chat, public_user_id)) return std::unexpected(refusal(owner_role_refused));
  auto own_id = own_public_user_id();
  if (!own_id) return std::unexpected(std::move(own_id.error()));
  if (!may_manage_members(*chat, *own_id)) return std::unexpected(refusal(roles_refused));

  if (!chat->remote_id) {
    auto changed = stored(store_.set_chat_member_role(chat_id, public_user_id, *new_role));
    if (!changed) return std::unexpected(std::move(changed.error()));
    // Membership is not looked up beforehand on this path; an update that touches no row is what
    // shows that the user is not a member.
    if (*changed == 0) return std::unexpected(refusal(member_missing));
    // The chat row holds the user's own role apart from the member list, and `privileged` reads
    // that copy. A moderator who makes themselves a member must have both changed, or the next
    // permission check would still pass.
    if (*own_id && **own_id == public_user_id)
      if (auto set = store_.set_chat_role(chat_id, *new_role); !set)
        return std::unexpected(CoreError::database(std::move(set.error())));
    return stored(store_.chat_members(chat_id));
  }

  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto record = endpoint_.set_chat_member_role(*token, *chat->remote_id, public_user_id, *new_role);
  if (!record) return std::unexpected(CoreError::message(std::move(record.error())));
  // Copied before the record is moved away, as in `remove_chat_member`.
  auto members_of = record->members;
  auto written = upsert_remote_chat_metadata(std::move(*record), chat->subtitle, *own_id);
  if (!written) return std::unexpected(std::move(written.error()));
  return cache_remote_chat_members(written->id, members_of);
}

// Contacts come straight from the server on each call and are not written to the store, so without
// a token or a connection there is an error, not an older list.
CoreResult<std::vector<models::ChatMember>> ClientCore::contacts() {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto found = endpoint_.contacts(*token);
  if (!found) return std::unexpected(CoreError::message(std::move(found.error())));
  std::vector<models::ChatMember> members;
  members.reserve(found->size());
  // Contacts belong to no chat; they borrow the member type with 0 as the chat id, which must not
  // be used to look up a chat.
  for (const auto &contact : *found)
    members.push_back(chat_member_from_remote(0, contact));
  return members;
}

} // namespace client_core::service
