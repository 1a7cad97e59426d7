/*
 * Keeps voice calls in memory and answers HTTP requests that list them, change them or hand out a
 * media token. The route handlers share one State: they identify the caller, take its lock, and
 * the GET and POST handlers on /calls first drop stale sessions and then build the reply. Users
 * affected by a change are gathered in a set named touched and are told only after the lock is
 * released. A call lasts while at least one member has a session, so ending the last session also
 * removes the call. Every snapshot is built for one user, combining the calls that user belongs to
 * with the shared room data.
 */
#include "support/dev_server/live_calls.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "common/json.hpp"

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/call_desk.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::dev_server {
namespace {

namespace fake = velmora::testing::fake_api;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view expired_text = "call session expired";

struct Member {
  CallPerson person;
  int64_t invited_by = 0;
  // This is the single mark of being in the call. Clearing it ends the session but keeps the
  // member listed, so they can still see the call and join again while it lasts.
  std::string session_id; // empty while not joined
  // The steady clock time of the last join or heartbeat. It alone decides expiry, so changes to
  // the wall clock do not end sessions.
  Clock::time_point heard;
  // Wall clock seconds, reported to clients only; expire() does not read it.
  int64_t expires_at = 0;
  bool muted = false;
  // Set and lifted by the moderate action. While it is true, a state action cannot clear muted.
  bool forced_muted = false;
  bool deafened = false;
  // The member's share: its id and the settings it was started with (null when none).
  std::optional<std::string> stream_id;
  json stream_settings;
  bool joined() const { return !session_id.empty(); }
};

struct LiveCall {
  std::string id;
  std::optional<std::string> chat_id; // group calls only
  int64_t created_at = 0;
  // Once true it stays true, even if the call drops back to one joined member.
  bool connected_once = false;
  std::vector<Member> members;

  // The pointer goes into the members vector, so it must not be used after a member is added.
  Member *member(int64_t user) {
    const auto found = std::find_if(members.begin(), members.end(),
                                    [&](const Member &m) { return m.person.user_id == user; });
    return found == members.end() ? nullptr : &*found;
  }
  bool anyone_joined() const {
    return std::any_of(members.begin(), members.end(), [](const Member &m) { return m.joined(); });
  }
  std::vector<int64_t> users() const {
    std::vector<int64_t> out;
    for (const Member &m : members)
      out.push_back(m.person.user_id);
    return out;
  }
};

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Absent optional values are written as null rather than left out, so each member object has the
// same keys.
json member_json(const Member &m) {
  json out = json::object();
  out["user_id"] = m.person.user_id;
  out["username"] = m.person.username;
  out["avatar_path"] = m.person.avatar_path ? json(*m.person.avatar_path) : json(nullptr);
  out["username_color"] = m.person.username_color ? json(*m.person.username_color) : json(nullptr);
  out["invited_by"] = m.invited_by;
  out["session_id"] = m.session_id;
  out["joined"] = m.joined();
  out["expires_at"] = m.expires_at;
  out["muted"] = m.muted;
  out["forced_muted"] = m.forced_muted;
  out["deafened"] = m.deafened;
  // Both conditions are needed because some ways of ending a session, such as a kick or expiry,
  // leave stream_id set. The leftover share is hidden here, and join() resets it before the member
  // has a session again.
  if (m.stream_id && m.joined()) {
    json stream = json::object();
    stream["id"] = *m.stream_id;
    stream["settings"] = m.stream_settings;
    out["stream"] = std::move(stream);
  } else {
    out["stream"] = nullptr;
  }
  return out;
}

json call_json(const LiveCall &call) {
  json out = json::object();
  out["id"] = call.id;
  out["permanent"] = false;
  out["chat_id"] = call.chat_id ? json(*call.chat_id) : json(nullptr);
  out["created_at"] = call.created_at;
  out["connected_once"] = call.connected_once;
  json members = json::array();
  for (const Member &m : call.members)
    members.push_back(member_json(m));
  out["members"] = std::move(members);
  return out;
}

} // namespace

// Held by shared_ptr and captured by each route handler, so it lives as long as any handler does.
// The settings are filled in before the routes are registered and are not written afterwards,
// which is why handlers read them without the lock.
struct LiveCalls::State {
  LiveCallsSettings settings;
  // Not recursive. The person, chat_members, owns_channel and media_token callbacks run while it
  // is held, so they must not call edit_shared.
  std::mutex lock;
  std::vector<LiveCall> calls;  // in the order they were made
  json shared = json::object(); // room rules and rooms, in every snapshot
  uint64_t next_call = 1;
  uint64_t next_session = 1;
  uint64_t streams = 0;

  // Under `lock`. Sessions unheard of for too long end; calls without anyone joined go. The
  // users of the calls that changed are added to `touched`.
  void expire(std::set<int64_t> &touched) {
    const auto now = Clock::now();
    for (LiveCall &call : calls)
      for (Member &m : call.members)
        if (m.joined() && now - m.heard > settings.session_lifetime) {
          m.session_id.clear();
          for (const int64_t user : call.users())
            touched.insert(user);
        }
    end_empty_calls(touched);
  }
  // Erasing moves the remaining calls within the vector, so LiveCall and Member pointers obtained
  // earlier must not be used afterwards. The users are collected in the predicate, while the call
  // still exists.
  void end_empty_calls(std::set<int64_t> &touched) {
    std::erase_if(calls, [&](const LiveCall &call) {
      if (call.anyone_joined()) return false;
      for (const int64_t user : call.users())
        touched.insert(user);
      return true;
    });
  }

  // A user sees every call they are a member of, joined or not, which is how an invited user
  // learns of it. Calls tied to a chat appear twice, in calls and again in group_calls.
  json snapshot_of(int64_t user) const {
    json listed = json::array();
    json group = json::array();
    for (const LiveCall &call : calls) {
      const bool member = std::any_of(call.members.begin(), call.members.end(),
                                      [&](const Member &m) { return m.person.user_id == user; });
      if (!member) continue;
      listed.push_back(call_json(call));
      if (call.chat_id) group.push_back(call_json(call));
    }
    // Works on a copy, so can_join, which differs per user, never reaches the shared data. The
    // keys set at the end replace any of the same name in shared.
    json out = shared;
    if (out.contains("voice_rooms") && out["voice_rooms"].is_array())
      for (json &room : out["voice_rooms"]) {
        if (!room.is_object()) continue;
        // A room is open unless marked private. For a private room with allowed [7, 9], user 7 may
        // join at once, while user 8 may join only if owns_channel accepts them for the room's
        // chat.
        bool may = !room.value("private", false);
        if (!may && room.contains("allowed") && room["allowed"].is_array())
          for (const json &id : room["allowed"])
            may = may || (id.is_number_integer() && id.get<int64_t>() == user);
        if (!may && settings.owns_channel && room.contains("chat_id") &&
            room["chat_id"].is_string())
          may = settings.owns_channel(room["chat_id"].get<std::string>(), user);
        room["can_join"] = may;
      }
    out["available"] = true;
    out["calls"] = std::move(listed);
    out["group_calls"] = std::move(group);
    return out;
  }

  // Call ids are UUIDs, as the client checks before it asks for a media session.
  std::string next_call_id() {
    // Room for 36 characters and the terminating null. The counter is written in hexadecimal, so
    // the first id ends in 000000000001 and the tenth in 00000000000a.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(next_call++));
    return id;
  }

  LiveCall *find(const std::string &id) {
    const auto found =
        std::find_if(calls.begin(), calls.end(), [&](const LiveCall &c) { return c.id == id; });
    return found == calls.end() ? nullptr : &*found;
  }

  // The caller joins `call` with a new session; the call counts as answered once two are in.
  void join(LiveCall &call, Member &m) {
    // Joining again replaces the old session id, so a heartbeat still carrying the old one gets a
    // 410.
    m.session_id = "session-" + std::to_string(next_session++);
    m.stream_id.reset(); // a new session shares nothing yet
    m.heard = Clock::now();
    m.expires_at = unix_now() + settings.session_lifetime.count();
    // Counted after the session id is set, so the caller is included. A creator joining alone
    // gives 1 and leaves connected_once false; the second person gives 2 and sets it.
    const auto joined = std::count_if(call.members.begin(), call.members.end(),
                                      [](const Member &other) { return other.joined(); });
    if (joined >= 2) call.connected_once = true;
  }

  Member make_member(const CallPerson &person, int64_t invited_by) {
    Member m;
    m.person = person;
    m.invited_by = invited_by;
    return m;
  }

  // The reply to an action, and the users whose state it changed.
  fake::Reply act(const CallPerson &caller, const json &body, std::set<int64_t> &touched) {
    // Fields are read with operator[] on a const object, which requires the key to exist. The POST
    // route therefore runs call_action_error before coming here.
    const std::string tag = body["action"].get<std::string>();
    const auto call_id = body.contains("call_id") ? body["call_id"].get<std::string>() : "";
    if (tag == "create_group") {
      const std::string chat_id = body["chat_id"].get<std::string>();
      // One call per chat. Calls made by create have no chat_id, and an empty optional never
      // equals a string, so they do not match.
      if (std::any_of(calls.begin(), calls.end(),
                      [&](const LiveCall &c) { return c.chat_id == chat_id; }))
        return fake::error_reply(409, "this chat has a call already");
      const auto members = settings.chat_members(chat_id, caller.user_id);
      if (!members) return fake::error_reply(404, "no such chat");
      LiveCall call;
      call.id = next_call_id();
      call.chat_id = chat_id;
      call.created_at = unix_now();
      call.members.push_back(make_member(caller, caller.user_id));
      for (const CallPerson &p : *members)
        if (p.user_id != caller.user_id) call.members.push_back(make_member(p, caller.user_id));
      // The caller was added first, so front() is the caller. The call is stored already joined;
      // otherwise the next end_empty_calls would remove it.
      join(call, call.members.front());
      for (const int64_t user : call.users())
        touched.insert(user);
      calls.push_back(std::move(call));
    } else if (tag == "create") {
      const auto other = settings.person(body["user_id"].get<int64_t>());
      if (!other || other->user_id == caller.user_id) return fake::error_reply(404, "no such user");
      LiveCall call;
      call.id = next_call_id();
      call.created_at = unix_now();
      call.members = {make_member(caller, caller.user_id), make_member(*other, caller.user_id)};
      join(call, call.members.front());
      for (const int64_t user : call.users())
        touched.insert(user);
      calls.push_back(std::move(call));
    } else if (tag == "moderate") {
      // Any joined member moderates the others here; the real server asks the chat's roles.
      LiveCall *call = find(call_id);
      Member *own = call ? call->member(caller.user_id) : nullptr;
      if (!own) return fake::error_reply(404, "no such call");
      if (!own->joined()) return fake::error_reply(403, "join the call first");
      const int64_t user = body["user_id"].get<int64_t>();
      Member *target = call->member(user);
      if (!target) return fake::error_reply(404, "no such member");
      if (user == caller.user_id) return fake::error_reply(403, "you cannot moderate yourself");
      if (body["kick"].get<bool>()) {
        // A kick ends the session but leaves the membership, so the user may join again.
        target->session_id.clear();
      } else {
        target->forced_muted = body["muted"].get<bool>();
        // Forcing a mute also mutes the member, but lifting it leaves muted as it is: the member
        // has to unmute through a state action.
        if (target->forced_muted) target->muted = true;
      }
      for (const int64_t u : call->users())
        touched.insert(u);
      end_empty_calls(touched);
    } else if (tag == "stream_start" || tag == "stream_stop") {
      // A share belongs to the member's media session: started from it, stopped by its id.
      LiveCall *call = find(call_id);
      Member *own = call ? call->member(caller.user_id) : nullptr;
      if (!own) return fake::error_reply(404, "no such call");
      if (!own->joined() || own->session_id != body["session_id"].get<std::string>())
        return fake::error_reply(409, "Join the call on this device before streaming");
      if (tag == "stream_start") {
        own->stream_id = "stream-" + std::to_string(++streams);
        own->stream_settings = body["settings"];
      } else if (own->stream_id == body["stream_id"].get<std::string>()) {
        own->stream_id.reset();
        own->stream_settings = nullptr;
      }
      for (const int64_t user : call->users())
        touched.insert(user);
    } else if (tag == "join" || tag == "leave" || tag == "state" || tag == "heartbeat" ||
               tag == "disconnect" || tag == "invite") {
      LiveCall *call = find(call_id);
      Member *own = call ? call->member(caller.user_id) : nullptr;
      const auto session = body.contains("session_id") ? body["session_id"].get<std::string>() : "";
      // Handled before the 404 check, so a heartbeat for a call that has ended gets the same 410
      // as one for a lost session. It returns without adding to touched, so regular heartbeats
      // notify nobody.
      if (tag == "heartbeat") {
        if (!own || !own->joined() || own->session_id != session)
          return fake::error_reply(410, expired_text);
        own->heard = Clock::now();
        own->expires_at = unix_now() + settings.session_lifetime.count();
        return fake::Reply::json(200, snapshot_of(caller.user_id).dump());
      }
      if (!own) return fake::error_reply(404, "no such call");
      if (tag == "join") {
        join(*call, *own);
      } else if (tag == "leave") {
        own->session_id.clear();
        own->stream_id.reset(); // a share ends with its session
      } else if (tag == "disconnect") {
        // Unlike leave, this ends only the session it names. If the user has since rejoined as
        // session-2, a late disconnect from session-1 has no effect.
        if (own->session_id == session) own->session_id.clear();
      } else if (tag == "state") {
        if (own->session_id != session) return fake::error_reply(410, expired_text);
        // A member muted by a moderator stays muted.
        own->muted = body["muted"].get<bool>() || own->forced_muted;
        own->deafened = body["deafened"].get<bool>();
      } else if (const auto invited = settings.person(body["user_id"].get<int64_t>());
                 invited && !call->member(invited->user_id)) {
        call->members.push_back(make_member(*invited, caller.user_id));
      }
      // Runs after the change, so a newly invited user is included, and before end_empty_calls,
      // which may remove the call that the pointer refers to.
      for (const int64_t user : call->users())
        touched.insert(user);
      end_empty_calls(touched);
    }
    // The voice-room actions change nothing here.
    return fake::Reply::json(200, snapshot_of(caller.user_id).dump());
  }

  // The token is made for the user id and session id joined by a dot, such as 42.session-3,
  // together with the call id. A later join gives a new session id and so needs a new token.
  fake::Reply session(const CallPerson &caller, const std::string &call_id) {
    LiveCall *call = find(call_id);
    Member *own = call ? call->member(caller.user_id) : nullptr;
    if (!own || !own->joined()) return fake::error_reply(403, "join the call first");
    json answer = json::object();
    answer["endpoint"] = settings.media_endpoint;
    answer["token"] =
        settings.media_token(std::to_string(caller.user_id) + "." + own->session_id, call->id);
    return fake::Reply::json(200, answer.dump());
  }

  // Must be called without the lock, so that the changed callback may use this object again. The
  // set means each user is passed once, in ascending order, even when several calls changed.
  void announce(const std::set<int64_t> &touched) {
    if (!touched.empty() && settings.changed)
      settings.changed(std::vector<int64_t>(touched.begin(), touched.end()));
  }
};

// The edit function gets the shared data as JSON text and runs under the lock, so it must not call
// back into this object. Text that does not parse, or is not an object, is dropped and the
// previous data stays. Nobody is notified from here; the caller gets the resulting snapshot as
// text.
std::string LiveCalls::edit_shared(int64_t caller,
                                   const std::function<void(std::string &shared)> &edit) {
  std::lock_guard guard(state_->lock);
  std::string text = state_->shared.dump();
  edit(text);
  json edited = json::parse(text, nullptr, false);
  if (edited.is_object()) state_->shared = std::move(edited);
  return state_->snapshot_of(caller).dump();
}

LiveCalls::LiveCalls(fake::FakeApi &api, LiveCallsSettings settings)
    : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  api.route("GET", "/calls", [s = state_](const fake::Request &r) {
    const auto caller = s->settings.caller(r);
    if (!caller) return fake::error_reply(401, "invalid token");
    std::set<int64_t> touched;
    fake::Reply reply;
    {
      std::lock_guard guard(s->lock);
      // Reading the list also ends stale sessions, so a GET can change calls and has to announce
      // them like a POST.
      s->expire(touched);
      reply = fake::Reply::json(200, s->snapshot_of(caller->user_id).dump());
    }
    s->announce(touched);
    return reply;
  });
  api.route("POST", "/calls", [s = state_](const fake::Request &r) {
    const auto caller = s->settings.caller(r);
    if (!caller) return fake::error_reply(401, "invalid token");
    if (auto error = fake::call_action_error(r)) return fake::error_reply(400, *error);
    const json body = json::parse(r.body);
    std::set<int64_t> touched;
    fake::Reply reply;
    {
      std::lock_guard guard(s->lock);
      // Expiry comes before the action, so a heartbeat that arrives too late finds its session
      // gone. Both steps fill the same set, and expired users are announced even when the action
      // itself is refused.
      s->expire(touched);
      reply = s->act(*caller, body, touched);
    }
    s->announce(touched);
    return reply;
  });
  api.route_matching("POST", "/calls/*/session", [s = state_](const fake::Request &r) {
    const auto caller = s->settings.caller(r);
    if (!caller) return fake::error_reply(401, "invalid token");
    if (auto misfit = fake::refuse_misfit(r, {})) return std::move(*misfit);
    std::lock_guard guard(s->lock);
    return s->session(*caller, fake::percent_decode(r.wildcards.at(0)));
  });
}

} // namespace velmora::testing::dev_server
