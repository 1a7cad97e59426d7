// The server's chats, as the fake API plays them: the chat list, one chat, the search, creating
// a chat, its settings, avatar, members and roles, subscribing, leaving, deleting with an
// e-mailed code, the published keys of the members' devices and the uploaded key envelopes.
//
// A bearer token stands for a user the test registered (`add_user`); other tokens get 401
// {"error":"invalid token"}. Every body is checked exactly against its route's table (keys,
// order, kinds, compact form); a misfit is 400 {"error":"fake: …"}. Chats are answered as chat
// records with their keys in an order of the fake's own, members as member records.
//
// Leaving is POST "/messenger/chats/{id}/leave" with exactly {}: the caller stops being a member
// (204); a caller who is not a member gets 404 {"error":"member not found"}, an unknown chat 404
// {"error":"chat not found"}. The older forms (POST and DELETE on the chat) are not served, so
// they answer 404 without a body unless a test scripts them. Deleting for everyone takes the
// code of the challenge it sent (`delete_code`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

struct ChatMemberEntry {
  int64_t public_user_id = 0;
  std::string role;
  std::optional<std::string> profile_coordinates = std::nullopt; // one JSON object, as answered
};

struct ChatEntry {
  std::string id;
  std::string title;
  std::string kind; // "direct", "group", "channel"
  std::string description;
  bool is_private = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = true;
  std::optional<std::string> avatar_path;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
  std::optional<std::string> public_link_slug;
  std::optional<std::string> public_link_url;
  std::optional<std::string> encrypted_metadata;
  int64_t created_by_public_user_id = 0;
  std::vector<ChatMemberEntry> members;
  std::vector<std::string> key_envelopes;       // each one JSON object as uploaded
  std::optional<std::string> pinned_message_id; // answered only when set
  bool is_system = false;                       // answered only when set
  std::optional<std::string> discussion;        // a discussion chat's record, answered when set
};

// None when `envelope` is one key envelope as the client writes it (five keys in order).
std::optional<std::string> key_envelope_error(std::string_view envelope);
// The same check of an envelope taken out of a parsed request body.
std::optional<std::string> key_envelope_error(const nlohmann::ordered_json &envelope);

class ChatDirectory {
public:
  explicit ChatDirectory(FakeApi &api);

  void add_user(std::string token, int64_t public_user_id, std::string username);
  // The username colour value every member record of the user carries from now on, and whether
  // it is shown to others.
  void set_username_color(int64_t public_user_id, std::string value, bool shown);
  // The user's names in member records (the username and no last name until set).
  void set_names(int64_t public_user_id, std::string first_name, std::string last_name);
  // The avatar value (a data URL or a path) member records give for the user, shown to others.
  void set_avatar(int64_t public_user_id, std::string value);
  // The background value of a chat set up before, name effect suffix included.
  void set_profile_background(const std::string &chat_id, std::string value);
  // The background photo value of a chat set up before (a data URL or a path).
  void set_profile_background_photo(const std::string &chat_id, std::string value);
  // The presence member records give for the user ("online" until set).
  void set_status(int64_t public_user_id, std::string status);
  // A chat as the test sets it up; its id is the entry's.
  void add_chat(ChatEntry chat);
  // One more member of a chat set up before.
  void add_member(const std::string &chat_id, ChatMemberEntry member);
  // The role of a member of a chat set up before, from now on.
  void set_member_role(const std::string &chat_id, int64_t public_user_id, std::string role);
  // A published device key listed for the chat's members: one JSON object, as answered.
  void add_device_key(std::string chat_id, std::string key_json);
  // Every key published so far with `token` listed for the chat, as devices of `owner`.
  void add_device_keys(const std::string &chat_id, const DeviceKeyDirectory &keys,
                       std::string_view token, int64_t owner);
  // The chat's whole device list from now on (a server that changes what it lists).
  void set_device_keys(std::string chat_id, std::vector<std::string> keys_json);

  // The pinned message the chat's record names from now on; none leaves the key out.
  void set_pinned_message(const std::string &chat_id, std::optional<std::string> message_id);
  // The sealed title and description the chat's record carries from now on.
  void set_encrypted_metadata(const std::string &chat_id, std::optional<std::string> metadata);

  std::optional<ChatEntry> find(const std::string &chat_id) const;
  // Makes a chat the discussion of a channel post: its record carries `info_json` under
  // "discussion".
  void set_discussion(const std::string &chat_id, std::string info_json);
  // The chat's record as the caller of this session sees it; none for an unknown token or chat.
  std::optional<std::string> chat_record(const std::string &chat_id,
                                         const std::string &token) const;
  // The public id of a registered token's user, none for another token.
  std::optional<int64_t> user_of_token(const std::string &token) const;
  // What others see of a registered user, as in member records (names, presence, colour,
  // avatar; no role); none for an id no token was registered for.
  std::optional<nlohmann::ordered_json> user_record(int64_t public_user_id) const;
  // A user added before: the username, the avatar and the username colour others are shown.
  struct Person {
    std::string username;
    std::optional<std::string> avatar;
    std::optional<std::string> username_color;
  };
  std::optional<Person> person(int64_t public_user_id) const;
  std::vector<ChatEntry> chats() const;
  // The code the last delete challenge for the chat sent, none before one.
  std::optional<std::string> delete_code(const std::string &chat_id) const;
  // Told each code a delete challenge "sends" (a server that prints it, as it mails sign-in
  // codes); called with the directory locked, so it must not call back into it.
  void on_delete_code(std::function<void(const ChatEntry &chat, const std::string &code)> notify);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
