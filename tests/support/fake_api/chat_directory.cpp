/*
 * Serves the chat, member, deletion, device-key and user-search routes of the fake API from one
 * in-memory state, so that a change made by one request shows in the next. Each route handler
 * first calls context(), which turns the bearer token into a caller and, on the routes below a
 * chat, the path into a chat entry. The handler then checks body and rights, and most answers are
 * the chat record that chat_json() builds for that caller. The public methods are the test's side
 * of the same state: they take its mutex and seed or read it directly, without the checks the
 * routes make. A token must be added before requests carry it, and the chat setters change nothing
 * when no chat has the given id.
 */
#include "support/fake_api/chat_directory.hpp"

#include <algorithm>
#include <charconv>
#include <expected>
#include <map>
#include <mutex>
#include <set>

#include "common/json.hpp"

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

// The person a token stands for. Several tokens may carry the same id, as when one user has more
// than one login.
struct User {
  int64_t id = 0;
  std::string username;
};

// A deletion that was asked for and not yet confirmed. The number comes from the shared counter
// and tells which of several challenges is the newest, which the text order of their ids cannot.
struct DeleteChallenge {
  std::string chat_id;
  std::string code;
  unsigned number = 0;
};

// Everything the routes and the test share. The route handlers below take it by reference and lock
// nothing themselves, while the public methods of ChatDirectory lock it, so a handler must not
// call those methods on the same directory.
struct ChatDirectory::State {
  mutable std::mutex lock;
  std::map<std::string, User> users; // by token
  // Context::chat points into this vector, so adding or erasing a chat makes such pointers
  // unusable.
  std::vector<ChatEntry> chats;      // in creation order
  // By chat id, each key as JSON text. The texts are parsed only when device_keys() builds an
  // answer, so a malformed one throws there and not where it was added.
  std::map<std::string, std::vector<std::string>> device_keys;
  // The device-key answer per chat, made once until the chat's keys change: it is asked at
  // every send.
  std::map<std::string, std::string> device_key_answers;
  // An entry leaves only when delete_confirm() accepts its code; a wrong code keeps it.
  std::map<std::string, DeleteChallenge> challenges; // by challenge id
  // First and last names by public user id, where the test gave them.
  std::map<int64_t, std::pair<std::string, std::string>> names;
  // Presence by public user id, where the test set it; "online" otherwise.
  std::map<int64_t, std::string> statuses;
  std::map<int64_t, std::pair<std::string, bool>> username_colors; // value, shown
  std::map<int64_t, std::string> avatars;                          // shown to everyone
  // Numbers both chats and delete challenges, so the two share one sequence: a first chat is
  // "chat-1" and a challenge made right after it is "delete-2".
  unsigned counter = 0;
  // May be empty, so it is tested before it is called.
  std::function<void(const ChatEntry &, const std::string &)> notify_delete_code;
};

namespace {

using json = nlohmann::ordered_json;
using DirectoryState = ChatDirectory::State;

// The body of a new chat. create() reads these keys from a const object without looking whether
// they are there, so a key it starts to read belongs in this table too.
const Shape creation_shape = {{"title", Kind::text},
                              {"description", Kind::text},
                              {"kind", Kind::text},
                              {"public_link_slug", Kind::text_or_null},
                              {"public_link_url", Kind::text_or_null},
                              {"member_public_user_ids", Kind::array},
                              {"is_private", Kind::boolean},
                              {"admin_only_messages", Kind::boolean},
                              {"admin_only_invites", Kind::boolean},
                              {"allow_message_editing", Kind::boolean},
                              {"avatar_path", Kind::text_or_null},
                              {"profile_background", Kind::text},
                              {"profile_background_photo", Kind::text_or_null},
                              {"encrypted_metadata", Kind::text_or_null}};

// The body of a settings change. Unlike at creation, title and description may be null here, which
// settings() takes as "leave as it is".
const Shape settings_shape = {{"title", Kind::text_or_null},
                              {"description", Kind::text_or_null},
                              {"is_private", Kind::boolean},
                              {"admin_only_messages", Kind::boolean},
                              {"admin_only_invites", Kind::boolean},
                              {"allow_message_editing", Kind::boolean},
                              {"profile_background", Kind::text},
                              {"profile_background_photo", Kind::text_or_null},
                              {"encrypted_metadata", Kind::text_or_null}};

// One entry of an envelope upload. Both forms of key_envelope_error() use it, so the route and a
// test that checks an envelope itself agree.
const Shape envelope_shape = {{"recipient_public_user_id", Kind::integer},
                              {"recipient_device_id", Kind::text_or_null},
                              {"recipient_key_id", Kind::text},
                              {"encrypted_key", Kind::text},
                              {"algorithm", Kind::text}};

// Reads a path segment as a number, and only if the whole of it is one: "12" gives 12, while "12a"
// stops before the end and gives none. An empty segment, a leading plus sign or a value beyond 64
// bits gives none as well; a minus sign is accepted.
std::optional<int64_t> integer_segment(const std::string &segment) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
  if (ec != std::errc{} || end != segment.data() + segment.size()) return std::nullopt;
  return value;
}

// Walks all users, because they are keyed by token and not by id. A chat may hold members that
// were never added as users; such a member with id 7 is called "user7".
std::string username_of(const DirectoryState &state, int64_t id) {
  for (const auto &[token, user] : state.users)
    if (user.id == id) return user.username;
  return "user" + std::to_string(id);
}

// Null when the id is not a member. The pointer goes into chat.members and holds only until
// members are added or removed.
ChatMemberEntry *member_of(ChatEntry &chat, int64_t id) {
  const auto found = std::find_if(chat.members.begin(), chat.members.end(),
                                  [&](const ChatMemberEntry &m) { return m.public_user_id == id; });
  return found == chat.members.end() ? nullptr : &*found;
}

// What others see of a user: names, status, colour and avatar.
json user_json(const DirectoryState &state, int64_t id) {
  json user = json::object();
  const auto named = state.names.find(id);
  user["last_name"] = named != state.names.end() ? named->second.second : "";
  // Without names from the test, the username stands in as first name and the last name stays
  // empty.
  user["first_name"] = named != state.names.end() ? named->second.first : username_of(state, id);
  user["username"] = username_of(state, id);
  user["public_user_id"] = id;
  const auto status = state.statuses.find(id);
  user["status"] = status != state.statuses.end() ? status->second : "online";
  // A colour that was never set leaves both keys out. One that is set but hidden is still sent,
  // with the flag false, so that the client has to respect the flag.
  if (const auto colour = state.username_colors.find(id); colour != state.username_colors.end()) {
    user["username_color"] = colour->second.first;
    user["show_username_color"] = colour->second.second;
  }
  if (const auto avatar = state.avatars.find(id); avatar != state.avatars.end()) {
    user["avatar_path"] = avatar->second;
    user["show_avatar"] = true;
  }
  return user;
}

// Changes only the letters A to Z; all other bytes, those of UTF-8 sequences among them, stay as
// they are. "Zoë" becomes "zoë", but "Ë" stays "Ë".
std::string lower_ascii(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The chat record, keys in an order of the fake's own, with a key the client does not know.
json chat_json(const DirectoryState &state, const ChatEntry &chat, int64_t caller) {
  // The record depends on who asks: "role" is the caller's own role. A caller who is not a member,
  // such as one who found a public chat by search, gets the starting value "member".
  json members = json::array();
  std::string role = "member";
  for (const ChatMemberEntry &m : chat.members) {
    if (m.public_user_id == caller) role = m.role;
    json member = json::object();
    member["role"] = m.role;
    // Merges the user's keys into the member object. None of them is called "role", so the role
    // set just before survives.
    member.update(user_json(state, m.public_user_id));
    // Parsed so that it is sent as a nested value and not as a quoted string. Text that is not
    // JSON throws here, on every answer that includes this member.
    if (m.profile_coordinates) member["profile_coordinates"] = json::parse(*m.profile_coordinates);
    members.push_back(std::move(member));
  }
  json envelopes = json::array();
  // All envelopes go to every caller, whoever they are addressed to.
  for (const std::string &envelope : chat.key_envelopes)
    envelopes.push_back(json::parse(envelope));
  json out = json::object();
  out["members"] = std::move(members);
  out["key_envelopes"] = std::move(envelopes);
  out["role"] = role;
  out["created_by_public_user_id"] = chat.created_by_public_user_id;
  out["allow_message_editing"] = chat.allow_message_editing;
  out["admin_only_invites"] = chat.admin_only_invites;
  out["admin_only_messages"] = chat.admin_only_messages;
  out["is_private"] = chat.is_private;
  out["public_link_url"] = optional_text(chat.public_link_url);
  out["public_link_slug"] = optional_text(chat.public_link_slug);
  out["profile_background_photo"] = optional_text(chat.profile_background_photo);
  out["profile_background"] = chat.profile_background;
  out["avatar_path"] = optional_text(chat.avatar_path);
  out["description"] = chat.description;
  out["kind"] = chat.kind;
  out["title"] = chat.title;
  out["id"] = chat.id;
  out["encrypted_metadata"] = optional_text(chat.encrypted_metadata);
  // Constant, so a client cannot tell from this field that the chat changed.
  out["updated_at"] = "2026-01-01T00:00:00Z";
  // These three keys are absent when there is nothing to tell, whereas the fields above are
  // present in every record.
  if (chat.pinned_message_id) out["pinned_message_id"] = *chat.pinned_message_id;
  if (chat.is_system) out["is_system"] = true;
  if (chat.discussion) out["discussion"] = json::parse(*chat.discussion);
  out["server_extra"] = json::object({{"nested", json::array({1, 2})}});
  return out;
}

// Everything a chat handler needs: the caller and the chat named by the first wildcard.
struct Context {
  // A copy of the user, but a pointer to the chat: handlers change the stored entry through it. It
  // is null when context() was asked for no chat.
  User caller;
  ChatEntry *chat = nullptr;
};

// Gives the caller and chat, or the reply to send instead. An unknown caller is refused with 401
// before the chat is looked up, and an unknown chat with 404. Membership and rights are not looked
// at here; each handler that needs them checks for itself.
std::expected<Context, Reply> context(DirectoryState &state, const Request &request,
                                      bool need_chat) {
  const auto token = bearer_token(request);
  // A missing token is mapped to end(), so it gets the same answer as an unknown one.
  const auto user = token ? state.users.find(*token) : state.users.end();
  if (user == state.users.end()) return std::unexpected(error_reply(401, "invalid token"));
  Context out{user->second, nullptr};
  if (!need_chat) return out;
  // The path carries the id percent-encoded, so it is decoded before comparing. at(0) throws when
  // the route has no wildcard, so need_chat is only for routes registered with one.
  const std::string id = percent_decode(request.wildcards.at(0));
  const auto found = std::find_if(state.chats.begin(), state.chats.end(),
                                  [&](const ChatEntry &c) { return c.id == id; });
  if (found == state.chats.end()) return std::unexpected(error_reply(404, "chat not found"));
  out.chat = &*found;
  return out;
}

// Needs a context whose chat is set, either by context() or by the handler, as create() does.
Reply chat_reply(const DirectoryState &state, const Context &c) {
  return Reply::json(200, chat_json(state, *c.chat, c.caller.id).dump());
}

// Only the exact role "admin" counts: a moderator is refused like a plain member, and so is a
// caller who is not in the chat.
bool is_admin(const Context &c) {
  const ChatMemberEntry *member = member_of(*c.chat, c.caller.id);
  return member && member->role == "admin";
}

// Only the chats the caller belongs to, in the order they were created.
Reply list(DirectoryState &state, const Request &request) {
  auto c = context(state, request, false);
  if (!c) return c.error();
  json chats = json::array();
  for (ChatEntry &chat : state.chats)
    if (member_of(chat, c->caller.id)) chats.push_back(chat_json(state, chat, c->caller.id));
  return Reply::json(200, json::object({{"chats", std::move(chats)}}).dump());
}

// Finds chats by a part of their title, with case respected. A public chat is found by anyone, a
// private one only by its members. An empty text is part of every title, so it finds all chats the
// caller may see.
Reply search(DirectoryState &state, const Request &request) {
  auto c = context(state, request, false);
  if (!c) return c.error();
  // No second parameter is accepted. An ampersand in the searched text has to arrive as %26, which
  // is decoded only after this check.
  if (!request.query.starts_with("q=") || request.query.find('&') != std::string::npos)
    return error_reply(400, "fake: the query is exactly q=…");
  const std::string text = percent_decode(request.query.substr(2));
  json chats = json::array();
  for (ChatEntry &chat : state.chats)
    if (chat.title.find(text) != std::string::npos &&
        (!chat.is_private || member_of(chat, c->caller.id)))
      chats.push_back(chat_json(state, chat, c->caller.id));
  return Reply::json(200, json::object({{"chats", std::move(chats)}}).dump());
}

// Users whose username or names hold the query, ASCII case aside, in the order of their ids.
Reply search_users(DirectoryState &state, const Request &request) {
  auto c = context(state, request, false);
  if (!c) return c.error();
  if (!request.query.starts_with("q=") || request.query.find('&') != std::string::npos)
    return error_reply(400, "fake: the query is exactly q=…");
  const std::string text = lower_ascii(percent_decode(request.query.substr(2)));
  // Merges users that have several tokens, so nobody is listed twice, and puts the ids in
  // ascending order.
  std::set<int64_t> ids;
  for (const auto &[token, user] : state.users)
    ids.insert(user.id);
  json users = json::array();
  for (const int64_t id : ids) {
    json user = user_json(state, id);
    bool found = false;
    for (const char *key : {"username", "first_name", "last_name"})
      found = found || (!text.empty() &&
                        lower_ascii(user[key].get<std::string>()).find(text) != std::string::npos);
    if (!found) continue;
    // Only search results carry this key, so it is added here and not in user_json().
    user["last_seen_label"] = "";
    users.push_back(std::move(user));
  }
  return Reply::json(200, json::object({{"users", std::move(users)}}).dump());
}

// A stranger to a private chat gets the same 404 as for a chat that does not exist, so the answer
// does not reveal it. A public chat can be read without being a member.
Reply one(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (!member_of(*c->chat, c->caller.id) && c->chat->is_private)
    return error_reply(404, "chat not found");
  return chat_reply(state, *c);
}

Reply create(DirectoryState &state, const Request &request) {
  auto c = context(state, request, false);
  if (!c) return c.error();
  // The shape is checked before the body is used, since parse() and the typed get() calls below
  // throw on anything that does not fit.
  if (auto misfit = refuse_misfit(request, creation_shape)) return *misfit;
  const json body = json::parse(request.body);
  const std::string kind = body["kind"].get<std::string>();
  if (kind != "direct" && kind != "group" && kind != "channel")
    return error_reply(400, "fake: unknown chat kind");
  // The shape allows text here, but an avatar is given to a chat only through its own route.
  if (!body["avatar_path"].is_null()) return error_reply(400, "fake: a new chat has no avatar");
  // Built apart from the state and added at the end, so a refused member id leaves no half-made
  // chat behind. The counter has moved on by then, though: if "chat-1" is refused, the next chat
  // is "chat-2".
  ChatEntry chat;
  chat.id = "chat-" + std::to_string(++state.counter);
  chat.title = body["title"].get<std::string>();
  chat.kind = kind;
  chat.description = body["description"].get<std::string>();
  chat.public_link_slug = text_or_none(body["public_link_slug"]);
  chat.public_link_url = text_or_none(body["public_link_url"]);
  chat.is_private = body["is_private"].get<bool>();
  chat.admin_only_messages = body["admin_only_messages"].get<bool>();
  chat.admin_only_invites = body["admin_only_invites"].get<bool>();
  chat.allow_message_editing = body["allow_message_editing"].get<bool>();
  chat.profile_background = body["profile_background"].get<std::string>();
  chat.profile_background_photo = text_or_none(body["profile_background_photo"]);
  chat.encrypted_metadata = text_or_none(body["encrypted_metadata"]);
  chat.created_by_public_user_id = c->caller.id;
  // The creator goes in first, so the loop below skips their id if the client lists it too. With
  // caller 1 and the ids [1, 2, 2], the chat gets 1 as admin and 2 once as member.
  chat.members.push_back({c->caller.id, "admin"});
  for (const json &id : body["member_public_user_ids"]) {
    if (!id.is_number_integer()) return error_reply(400, "fake: member ids are integers");
    if (!member_of(chat, id.get<int64_t>())) chat.members.push_back({id.get<int64_t>(), "member"});
  }
  state.chats.push_back(std::move(chat));
  // Taken only after push_back(), which may move all entries to new memory.
  c->chat = &state.chats.back();
  return chat_reply(state, *c);
}

// A misfitting body is refused before the rights are checked, so a caller who is no admin still
// gets 400 for a bad body and 403 only for a good one.
Reply settings(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, settings_shape)) return *misfit;
  if (!is_admin(*c)) return error_reply(403, "only admins can change the chat");
  const json body = json::parse(request.body);
  ChatEntry &chat = *c->chat;
  // Null keeps the old title or description. For the background photo and the encrypted metadata
  // below, null clears the stored value instead.
  if (auto title = text_or_none(body["title"])) chat.title = *title;
  if (auto description = text_or_none(body["description"])) chat.description = *description;
  chat.is_private = body["is_private"].get<bool>();
  chat.admin_only_messages = body["admin_only_messages"].get<bool>();
  chat.admin_only_invites = body["admin_only_invites"].get<bool>();
  chat.allow_message_editing = body["allow_message_editing"].get<bool>();
  chat.profile_background = body["profile_background"].get<std::string>();
  chat.profile_background_photo = text_or_none(body["profile_background_photo"]);
  chat.encrypted_metadata = text_or_none(body["encrypted_metadata"]);
  return chat_reply(state, *c);
}

// Null takes the avatar away; text replaces it.
Reply avatar(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {{"avatar_path", Kind::text_or_null}})) return *misfit;
  if (!is_admin(*c)) return error_reply(403, "only admins can change the chat");
  c->chat->avatar_path = text_or_none(json::parse(request.body)["avatar_path"]);
  return chat_reply(state, *c);
}

Reply add_members(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {{"member_public_user_ids", Kind::array}}))
    return *misfit;
  // The admin check applies only while the chat restricts invites.
  if (c->chat->admin_only_invites && !is_admin(*c))
    return error_reply(403, "only admins can invite");
  const json body = json::parse(request.body);
  for (const json &id : body["member_public_user_ids"]) {
    if (!id.is_number_integer()) return error_reply(400, "fake: member ids are integers");
    // Someone who is already a member is passed over and keeps their role.
    if (!member_of(*c->chat, id.get<int64_t>()))
      c->chat->members.push_back({id.get<int64_t>(), "member"});
  }
  return chat_reply(state, *c);
}

Reply remove_member(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {})) return *misfit;
  // The second wildcard names the member; the first is the chat, already used by context().
  const auto id = integer_segment(request.wildcards.at(1));
  if (!id) return error_reply(400, "fake: a member is named by a number");
  if (!is_admin(*c)) return error_reply(403, "only admins can remove members");
  if (!member_of(*c->chat, *id)) return error_reply(404, "member not found");
  std::erase_if(c->chat->members,
                [&](const ChatMemberEntry &m) { return m.public_user_id == *id; });
  return chat_reply(state, *c);
}

// Accepts three roles. "guest" is refused here, so a test that needs a guest sets it through
// set_member_role() or adds the member with that role.
Reply set_role(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {{"role", Kind::text}})) return *misfit;
  const auto id = integer_segment(request.wildcards.at(1));
  if (!id) return error_reply(400, "fake: a member is named by a number");
  const std::string role = json::parse(request.body)["role"].get<std::string>();
  if (role != "admin" && role != "moderator" && role != "member")
    return error_reply(400, "unknown role");
  if (!is_admin(*c)) return error_reply(403, "only admins can change roles");
  ChatMemberEntry *member = member_of(*c->chat, *id);
  if (!member) return error_reply(404, "member not found");
  member->role = role;
  return chat_reply(state, *c);
}

// Open to any caller, but only for channels. Repeating it changes nothing: an admin, moderator or
// member keeps their role, and only a guest is raised.
Reply subscribe(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {})) return *misfit;
  if (c->chat->kind != "channel") return error_reply(400, "not a channel");
  // A guest reads the channel already; subscribing makes them a member.
  if (ChatMemberEntry *member = member_of(*c->chat, c->caller.id)) {
    if (member->role == "guest") member->role = "member";
  } else {
    c->chat->members.push_back({c->caller.id, "member"});
  }
  return chat_reply(state, *c);
}

// Answers without a body, as the caller is no longer part of the chat. The chat itself stays, even
// when its last member leaves.
Reply leave(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {})) return *misfit;
  if (!member_of(*c->chat, c->caller.id)) return error_reply(404, "member not found");
  std::erase_if(c->chat->members,
                [&](const ChatMemberEntry &m) { return m.public_user_id == c->caller.id; });
  return Reply::status_only(204);
}

Reply delete_challenge(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {})) return *misfit;
  if (!is_admin(*c)) return error_reply(403, "only admins can delete the chat");
  // One number gives both the id and the code: when the counter goes to 4, the challenge is
  // "delete-4" with the code "424246". Each challenge so gets a code of its own.
  const unsigned n = ++state.counter;
  const std::string id = "delete-" + std::to_string(n);
  state.challenges[id] = {c->chat->id, std::to_string(424242 + n), n};
  // Runs before the reply is returned, so the test can have the code by the time the client sees
  // the challenge. The reply itself does not contain the code.
  if (state.notify_delete_code) state.notify_delete_code(*c->chat, state.challenges[id].code);
  json challenge = json::object();
  // Fixed values for the client to show; delete_confirm() neither counts attempts nor looks at the
  // time.
  challenge["attempts_remaining"] = 5;
  challenge["expires_in_seconds"] = 600;
  challenge["masked_email"] = "a***@example.com";
  challenge["delivery_method"] = "email";
  challenge["challenge_id"] = id;
  return Reply::json(200, challenge.dump());
}

Reply delete_confirm(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {{"challenge_id", Kind::text}, {"code", Kind::text}}))
    return *misfit;
  const json body = json::parse(request.body);
  const auto found = state.challenges.find(body["challenge_id"].get<std::string>());
  // An unknown challenge, one made for another chat and a wrong code all give the same answer.
  if (found == state.challenges.end() || found->second.chat_id != c->chat->id ||
      found->second.code != body["code"].get<std::string>())
    return error_reply(400, "invalid code");
  // A copy is needed: c->chat points into the vector, and erase_if() moves later entries over the
  // erased one while it still compares ids.
  const std::string id = c->chat->id;
  state.challenges.erase(found);
  std::erase_if(state.chats, [&](const ChatEntry &chat) { return chat.id == id; });
  return Reply::status_only(204);
}

Reply device_keys(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (!member_of(*c->chat, c->caller.id)) return error_reply(403, "not a member");
  // The answer is the same for every member, so one text per chat is enough. The membership check
  // has to stay ahead of it.
  const auto made = state.device_key_answers.find(c->chat->id);
  if (made != state.device_key_answers.end()) return Reply::json(200, made->second);
  json keys = json::array();
  // A chat without keys gets an empty list here, and so an empty "keys" array instead of an error.
  for (const std::string &key : state.device_keys[c->chat->id])
    keys.push_back(json::parse(key));
  json out = json::object();
  out["unlisted"] = true;
  out["keys"] = std::move(keys);
  // The assignment stores the text and yields it for the reply. add_device_key() and
  // set_device_keys() drop the stored text; any other way of changing the keys would have to do
  // the same.
  return Reply::json(200, state.device_key_answers[c->chat->id] = out.dump());
}

Reply upload_envelopes(DirectoryState &state, const Request &request) {
  auto c = context(state, request, true);
  if (!c) return c.error();
  if (auto misfit = refuse_misfit(request, {{"key_envelopes", Kind::array}})) return *misfit;
  if (!member_of(*c->chat, c->caller.id)) return error_reply(403, "not a member");
  // Collected aside first, so one bad envelope refuses the whole upload and the chat keeps only
  // complete batches.
  std::vector<std::string> envelopes;
  const json body = json::parse(request.body);
  for (const json &envelope : body["key_envelopes"]) {
    if (auto error = key_envelope_error(envelope))
      return error_reply(400, "fake: envelope: " + *error);
    envelopes.push_back(envelope.dump());
  }
  // Kept as sent, for whoever they are addressed to.
  c->chat->key_envelopes.insert(c->chat->key_envelopes.end(), envelopes.begin(), envelopes.end());
  return Reply::status_only(204);
}

} // namespace

// For an envelope still in text form; none means it fits.
std::optional<std::string> key_envelope_error(std::string_view envelope) {
  return shape_error(envelope, envelope_shape);
}

// For an envelope that is already parsed, as in the loop of upload_envelopes(), which saves
// writing it out and parsing it again.
std::optional<std::string> key_envelope_error(const nlohmann::ordered_json &envelope) {
  return value_shape_error(envelope, envelope_shape);
}

ChatDirectory::ChatDirectory(FakeApi &api) : state_(std::make_shared<DirectoryState>()) {
  // All handlers share one signature, so a plain function pointer is enough to bind any of them to
  // the state. The lambda is used only inside this constructor; what it passes on is the shared
  // pointer to the state, not the directory.
  const auto serve = [this](Reply (*handler)(DirectoryState &, const Request &)) {
    return locked(state_, handler);
  };
  api.route("GET", "/messenger/chats", serve(list));
  // This path also fits the single-chat pattern below, where "search" would be taken for a chat
  // id, so it has to win over that pattern.
  api.route("GET", "/messenger/chats/search", serve(search));
  api.route("GET", "/users/search", serve(search_users));
  api.route("POST", "/messenger/chats", serve(create));
  api.route_matching("GET", "/messenger/chats/*", serve(one));
  api.route_matching("POST", "/messenger/chats/*/settings", serve(settings));
  api.route_matching("POST", "/messenger/chats/*/avatar", serve(avatar));
  api.route_matching("POST", "/messenger/chats/*/members", serve(add_members));
  // Wildcards are numbered from the left: 0 is the chat, 1 the member. remove_member() and
  // set_role() rely on that order.
  api.route_matching("POST", "/messenger/chats/*/members/*", serve(remove_member));
  api.route_matching("POST", "/messenger/chats/*/members/*/role", serve(set_role));
  api.route_matching("POST", "/messenger/chats/*/subscribe", serve(subscribe));
  api.route_matching("POST", "/messenger/chats/*/leave", serve(leave));
  api.route_matching("POST", "/messenger/chats/*/delete-challenge", serve(delete_challenge));
  api.route_matching("POST", "/messenger/chats/*/delete-confirm", serve(delete_confirm));
  api.route_matching("GET", "/messenger/chats/*/device-keys", serve(device_keys));
  api.route_matching("POST", "/messenger/chats/*/key-envelopes", serve(upload_envelopes));
}

std::optional<int64_t> ChatDirectory::user_of_token(const std::string &token) const {
  std::lock_guard guard(state_->lock);
  const auto found = state_->users.find(token);
  if (found == state_->users.end()) return std::nullopt;
  return found->second.id;
}

// Gives the record as other users see it. The id is looked up first because user_json() makes up a
// record for any number, which would hide that the user does not exist.
std::optional<nlohmann::ordered_json> ChatDirectory::user_record(int64_t public_user_id) const {
  std::lock_guard guard(state_->lock);
  if (std::none_of(state_->users.begin(), state_->users.end(),
                   [&](const auto &entry) { return entry.second.id == public_user_id; }))
    return std::nullopt;
  return user_json(*state_, public_user_id);
}

// Adding a token again replaces its user. A second token with the same id adds another login; give
// it the same username, since lookups by id take whichever token sorts first.
void ChatDirectory::add_user(std::string token, int64_t public_user_id, std::string username) {
  std::lock_guard guard(state_->lock);
  state_->users[std::move(token)] = User{public_user_id, std::move(username)};
}

// The user need not exist yet, as the colour is kept by id. With shown false, user_json() still
// sends the value but person() leaves it out.
void ChatDirectory::set_username_color(int64_t public_user_id, std::string value, bool shown) {
  std::lock_guard guard(state_->lock);
  state_->username_colors[public_user_id] = {std::move(value), shown};
}

void ChatDirectory::set_avatar(int64_t public_user_id, std::string value) {
  std::lock_guard guard(state_->lock);
  state_->avatars[public_user_id] = std::move(value);
}

void ChatDirectory::set_profile_background(const std::string &chat_id, std::string value) {
  std::lock_guard guard(state_->lock);
  for (ChatEntry &chat : state_->chats)
    if (chat.id == chat_id) chat.profile_background = std::move(value);
}

void ChatDirectory::set_profile_background_photo(const std::string &chat_id, std::string value) {
  std::lock_guard guard(state_->lock);
  for (ChatEntry &chat : state_->chats)
    if (chat.id == chat_id) chat.profile_background_photo = std::move(value);
}

// Names that were set win even when empty: after two empty strings the first name is empty too,
// and the username no longer stands in for it.
void ChatDirectory::set_names(int64_t public_user_id, std::string first_name,
                              std::string last_name) {
  std::lock_guard guard(state_->lock);
  state_->names[public_user_id] = {std::move(first_name), std::move(last_name)};
}

// Any text is kept and sent as it is; without a call the user is "online".
void ChatDirectory::set_status(int64_t public_user_id, std::string status) {
  std::lock_guard guard(state_->lock);
  state_->statuses[public_user_id] = std::move(status);
}

// The id is not checked against the others. Request handlers and find() take the first match, so
// ids must be unique, and names such as "chat-1" are best left to create(), which hands them out
// itself. JSON texts in the entry are parsed only when a record is built.
void ChatDirectory::add_chat(ChatEntry chat) {
  std::lock_guard guard(state_->lock);
  state_->chats.push_back(std::move(chat));
}

// Unlike the route, this does not look whether the person is a member already.
void ChatDirectory::add_member(const std::string &chat_id, ChatMemberEntry member) {
  std::lock_guard guard(state_->lock);
  for (ChatEntry &chat : state_->chats)
    if (chat.id == chat_id) chat.members.push_back(std::move(member));
}

// The text must be JSON, because chat_json() parses it for every record of this chat.
void ChatDirectory::set_discussion(const std::string &chat_id, std::string info_json) {
  std::lock_guard guard(state_->lock);
  for (ChatEntry &chat : state_->chats)
    if (chat.id == chat_id) chat.discussion = info_json;
}

// The record as the routes would send it to the owner of this token, but without the check for
// private chats. None when the token or the chat is unknown.
std::optional<std::string> ChatDirectory::chat_record(const std::string &chat_id,
                                                      const std::string &token) const {
  std::lock_guard guard(state_->lock);
  const auto user = state_->users.find(token);
  if (user == state_->users.end()) return std::nullopt;
  for (const ChatEntry &chat : state_->chats)
    if (chat.id == chat_id) return chat_json(*state_, chat, user->second.id).dump();
  return std::nullopt;
}

// Takes any role text, including "guest", which the role route refuses.
void ChatDirectory::set_member_role(const std::string &chat_id, int64_t public_user_id,
                                    std::string role) {
  std::lock_guard guard(state_->lock);
  for (ChatEntry &chat : state_->chats)
    if (chat.id == chat_id)
      for (ChatMemberEntry &member : chat.members)
        if (member.public_user_id == public_user_id) member.role = role;
}

void ChatDirectory::add_device_key(std::string chat_id, std::string key_json) {
  std::lock_guard guard(state_->lock);
  // Drops the prepared answer, or the route would go on sending the old keys. It has to come
  // before the next line, which moves chat_id away.
  state_->device_key_answers.erase(chat_id);
  state_->device_keys[std::move(chat_id)].push_back(std::move(key_json));
}

// Copies the keys published under one token to the chat, naming owner as their user. It takes no
// lock itself: add_device_key() locks for each key, and a std::mutex must not be locked twice by
// one thread. A request in between may therefore see only some of the keys.
void ChatDirectory::add_device_keys(const std::string &chat_id, const DeviceKeyDirectory &keys,
                                    std::string_view token, int64_t owner) {
  for (const PublishedDeviceKey &key : keys.keys())
    if (key.token == token) add_device_key(chat_id, device_key_json(owner, key));
}

// Replaces all keys of the chat, while add_device_key() appends. An empty list leaves the chat
// without keys.
void ChatDirectory::set_device_keys(std::string chat_id, std::vector<std::string> keys_json) {
  std::lock_guard guard(state_->lock);
  state_->device_key_answers.erase(chat_id);
  state_->device_keys[std::move(chat_id)] = std::move(keys_json);
}

// None unpins: the key then disappears from the record.
void ChatDirectory::set_pinned_message(const std::string &chat_id,
                                       std::optional<std::string> message_id) {
  std::lock_guard guard(state_->lock);
  for (ChatEntry &chat : state_->chats)
    if (chat.id == chat_id) chat.pinned_message_id = message_id;
}

void ChatDirectory::set_encrypted_metadata(const std::string &chat_id,
                                           std::optional<std::string> metadata) {
  std::lock_guard guard(state_->lock);
  for (ChatEntry &chat : state_->chats)
    if (chat.id == chat_id) chat.encrypted_metadata = metadata;
}

// Returns a copy, so the test can read it after the lock is released. Later requests do not change
// it.
std::optional<ChatEntry> ChatDirectory::find(const std::string &chat_id) const {
  std::lock_guard guard(state_->lock);
  for (const ChatEntry &chat : state_->chats)
    if (chat.id == chat_id) return chat;
  return std::nullopt;
}

// What may be shown of a person, or none when no token belongs to that id. Unlike user_json(), it
// leaves out what is missing or hidden instead of sending a flag.
std::optional<ChatDirectory::Person> ChatDirectory::person(int64_t public_user_id) const {
  std::lock_guard guard(state_->lock);
  for (const auto &[token, user] : state_->users) {
    if (user.id != public_user_id) continue;
    Person out{user.username, std::nullopt, std::nullopt};
    if (const auto avatar = state_->avatars.find(public_user_id); avatar != state_->avatars.end())
      out.avatar = avatar->second;
    // Both must hold: a colour was set and it is shown. A colour set with shown false gives none.
    if (const auto color = state_->username_colors.find(public_user_id);
        color != state_->username_colors.end() && color->second.second)
      out.username_color = color->second.first;
    return out;
  }
  return std::nullopt;
}

std::vector<ChatEntry> ChatDirectory::chats() const {
  std::lock_guard guard(state_->lock);
  return state_->chats;
}

// There is one callback at a time; a new one replaces it and an empty function turns it off. It is
// called from within the request that makes the challenge.
void ChatDirectory::on_delete_code(
    std::function<void(const ChatEntry &chat, const std::string &code)> notify) {
  std::lock_guard guard(state_->lock);
  state_->notify_delete_code = std::move(notify);
}

// The code of the newest open challenge of the chat, or none. A confirmed challenge is gone and no
// longer counts.
std::optional<std::string> ChatDirectory::delete_code(const std::string &chat_id) const {
  std::lock_guard guard(state_->lock);
  const DeleteChallenge *last = nullptr;
  // Compares numbers because the map sorts ids as text, where "delete-10" comes before "delete-9";
  // the last entry need not be the newest.
  for (const auto &[id, challenge] : state_->challenges)
    if (challenge.chat_id == chat_id && (!last || challenge.number > last->number))
      last = &challenge;
  if (!last) return std::nullopt;
  return last->code;
}

} // namespace velmora::testing::fake_api
