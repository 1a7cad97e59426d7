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
//
// Reports about chats, served at the root and under "/messenger-api":
// - POST "/chats/{id}/report" with exactly {"id","category","comment"} (texts) files a report and
//   answers 200 {"id": the server's id}; the same client id from the same caller again answers
//   the id it got before and files nothing. A chat the directory does not know is 404
//   {"error":"chat not found"}, one the caller is not in 403 {"error":"not a member of this
//   chat"}; an id that is not 32 lower-case hex digits, a blank category or a comment over 4,000
//   characters is 400 {"error":"fake: …"};
// - GET "/reports/mine": the caller's reports, newest first, as [{id, category, status,
//   created_at}]; a filed report is "pending" until a test says otherwise.
// A scripted refusal answers the next report call of either kind instead, once.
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
// A report as the desk keeps it: who filed it about which chat, and what they sent.
struct FiledReport {
  int64_t reporter = 0;
  std::string chat_id;
  std::string client_id;
  std::string category;
  std::string comment;
  std::string server_id;
  std::string status = "pending";
  int64_t created_at = 0; // Unix seconds
};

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

  // A report of `reporter` as if filed earlier (its server id, status and time as given).
  void add_report(FiledReport report);
  // The next report call is answered with `status` and {"error": `error`}, once.
  void refuse_next_report(int status, std::string error);
  // Every report filed, in the order filed (added ones first).
  std::vector<FiledReport> reports() const;

  std::vector<int64_t> contacts_of(int64_t owner) const;
  std::vector<int64_t> blocked_by(int64_t owner) const;
  // "METHOD path" of every request answered, in arrival order.
  std::vector<std::string> requests() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
