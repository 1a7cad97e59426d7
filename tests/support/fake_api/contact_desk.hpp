// The server's people, as the fake API plays them: each account's contact list and block list,
// and other users' public profiles.
//
// - GET "/users/me/contacts": {"users": [member records]} of the caller's contacts, in the order
//   they were added, each with the role "member" and a last-seen label;
// - POST "/users/{id}/contact" with exactly {} adds the user (again: nothing changes), DELETE
//   removes them (not a contact: nothing changes); both answer 200 {};
// - GET "/users/me/blocked": {"users": [{public_user_id, username, first_name, last_name,
//   avatar_path, blocked_at}]}, in the order blocked;
// - POST "/users/{id}/block" with exactly {} blocks, DELETE unblocks; both answer 200 {};
// - GET "/users/{id}/profile": the user's record with the profile fields set here and
//   "game_activity" (null unless set).
//
// Users are those the chat directory knows (by a registered token). A token it does not know is
// 401 {"error":"invalid token"}; an unknown or malformed user id is 404 {"error":"user not
// found"}; the caller's own id in a contact or block call is 400 {"error":"that is you"}; a body
// other than {} is 400 {"error":"fake: …"}. Every request the desk answers is logged as
// "METHOD path", in arrival order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

// What a profile answer adds to the member record; none leaves a key out.
struct ProfileExtras {
  std::optional<std::string> phone;
  bool show_phone = false;
  std::string about;
  std::string profile_background;
  std::optional<std::string> profile_background_photo;
  std::optional<std::string> game_activity; // one JSON array, as answered
};

class ContactDesk {
public:
  // The desk shares the directory's state, so its routes may outlive both objects.
  ContactDesk(FakeApi &api, ChatDirectory directory);

  // Makes `contact` a contact (or `blocked` blocked) of `owner`, as if `owner` had asked.
  void add_contact(int64_t owner, int64_t contact);
  void block(int64_t owner, int64_t blocked);
  void set_profile(int64_t public_user_id, ProfileExtras extras);

  std::vector<int64_t> contacts_of(int64_t owner) const;
  std::vector<int64_t> blocked_by(int64_t owner) const;
  // "METHOD path" of every request answered, in arrival order.
  std::vector<std::string> requests() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
