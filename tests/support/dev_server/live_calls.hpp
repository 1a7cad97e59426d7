// The development server's live call desk: the call routes of the fake API (GET "/calls",
// POST "/calls" with an action, POST "/calls/{id}/session") over calls that the actions really
// make, join and end, with media sessions in the stand-in media server.
//
// A group call ("create_group") lists the chat's members, the caller joined and the others
// invited; a one-to-one call ("create") the caller and the callee. "join" joins the caller with a
// new session, "leave" and "disconnect" end the caller's (or that) session, "state" keeps the
// mute flags, "heartbeat" keeps a session alive (a session unheard of for `session_lifetime`
// ends, and a heartbeat for an ended one is refused "call session expired"), "invite" adds a
// member. A call ends when nobody is joined any more. The moderation and share actions are
// accepted and change nothing; the voice rooms and their rules are the shared part of every
// snapshot, each room's "can_join" worked out for the user (a public room, or a private one the
// user is allowed into or owns). Each user's snapshot lists the calls they are a
// member of in `calls` and the group calls among them in `group_calls`.
//
// A media session is a room named after the call, reached at `media_endpoint`, with an access
// token `media_token` makes for the identity "{user id}.{session id}"; only a joined member gets
// one. Every change is announced to the members' realtime sockets through `changed`. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::dev_server {

struct CallPerson {
  int64_t user_id = 0;
  std::string username;
  std::optional<std::string> avatar_path;
  std::optional<std::string> username_color;
};

struct LiveCallsSettings {
  // The account of the request's bearer token; none for a token without a session.
  std::function<std::optional<CallPerson>(const fake_api::Request &)> caller;
  // The members of a chat the caller belongs to; none when there is no such chat or the caller
  // is not in it.
  std::function<std::optional<std::vector<CallPerson>>(const std::string &chat_id, int64_t caller)>
      chat_members;
  // A user the server knows, for a one-to-one call or an invitation.
  std::function<std::optional<CallPerson>(int64_t user_id)> person;
  std::string media_endpoint;
  std::function<std::string(const std::string &identity, const std::string &room)> media_token;
  // Whether the user owns the channel, so may enter its private rooms uninvited.
  std::function<bool(const std::string &chat_id, int64_t user)> owns_channel;
  // The users whose calls state just changed.
  std::function<void(const std::vector<int64_t> &users)> changed;
  std::chrono::seconds session_lifetime{30};
};

class LiveCalls {
public:
  LiveCalls(fake_api::FakeApi &api, LiveCallsSettings settings);

  // What every snapshot carries beside the calls (the channels' voice-room rules and rooms), as
  // one JSON object text whose members are added to each snapshot; `edit` changes it in place
  // under the desk's lock, and returns the caller's snapshot afterwards.
  std::string edit_shared(int64_t caller,
                          const std::function<void(std::string &shared)> &edit);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::dev_server
