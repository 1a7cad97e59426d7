/*
 * Plays live locations from two separate stores: messages opened by the test, keyed by message id,
 * and positions published by callers, kept one per chat and bearer token. The route handlers share
 * one State with the desk, and both sides take its mutex. Time is a number the test sets, so
 * nothing is removed when it expires; the expiry is only reported.
 */
#include "support/fake_api/location_desk.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "common/json.hpp"

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

// Besides being the stored record, this serves publish as a temporary value, so that both kinds of
// answer are shaped by state_of.
struct LiveMessage {
  int64_t expires_at = 0;
  bool stopped = false;
  int64_t updated_at = 0;
  std::string payload;
};

struct SharedPosition {
  std::string chat_id;
  std::string caller;
  std::string payload;
  // Empty until a "start" brings a positive duration; a later "update" leaves it as it was.
  std::optional<int64_t> expires_at;
  int64_t updated_at = 0;
};

struct LocationDesk::State {
  mutable std::mutex lock;
  int64_t now = 1'700'000'000;
  std::map<std::string, LiveMessage> messages;
  std::vector<SharedPosition> positions;
  std::vector<std::string> actions;
  LocationDesk::Identify who;
};

namespace {

using json = nlohmann::ordered_json;

const Shape live_action_shape = {{"action", Kind::text},
                                 {"duration_seconds", Kind::integer_or_null},
                                 {"source", Kind::text_or_null},
                                 {"encrypted_payload", Kind::text_or_null}};

// Keys in an order other than the record's, as the server may send them.
json state_of(const LiveMessage &message) {
  json state = json::object();
  state["encrypted_payload"] = message.payload;
  state["updated_at"] = message.updated_at;
  state["stopped"] = message.stopped;
  state["expires_at"] = message.expires_at;
  return state;
}

// Serves GET and POST alike: a POST changes the record and then falls through to the answer a GET
// gives. The lookup comes before the body check, so an unknown id is a 404 whatever the body
// holds.
Reply message_location(LocationDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  const std::string id = percent_decode(request.wildcards.at(0));
  std::lock_guard guard(state.lock);
  const auto found = state.messages.find(id);
  if (found == state.messages.end()) return error_reply(404, "location not found");
  if (request.method == "POST") {
    if (auto misfit = refuse_misfit(request, live_action_shape)) return *misfit;
    const json body = json::parse(request.body);
    if (body["action"] != "stop") return error_reply(400, "only stop applies to a message");
    state.actions.push_back(request.body);
    found->second.stopped = true;
    found->second.updated_at = state.now;
  }
  return Reply::json(200, state_of(found->second).dump());
}

Reply publish(LocationDesk::State &state, const Request &request) {
  const auto caller = bearer_token(request);
  if (!caller) return error_reply(401, "invalid token");
  // This check must come before the fields are read: the parsed body is const, and operator[] on a
  // const object has no defined result for a missing key.
  if (auto misfit = refuse_misfit(request, live_action_shape)) return *misfit;
  const json body = json::parse(request.body);
  const std::string chat_id = percent_decode(request.wildcards.at(0));
  const std::string action = body["action"].get<std::string>();
  std::lock_guard guard(state.lock);
  state.actions.push_back(request.body);
  auto mine = std::find_if(state.positions.begin(), state.positions.end(), [&](const auto &p) {
    return p.chat_id == chat_id && p.caller == *caller;
  });
  LiveMessage answer{0, false, state.now, ""};
  if (action == "stop") {
    // Stopping when nothing is shared is no error; the answer is the same as after a real removal.
    if (mine != state.positions.end()) state.positions.erase(mine);
    answer.stopped = true;
  } else if (action == "start" || action == "update") {
    if (!body["encrypted_payload"].is_string()) return error_reply(400, "a position is needed");
    // An "update" with no earlier "start" also creates the position, and it then has no expiry.
    if (mine == state.positions.end())
      mine = state.positions.insert(state.positions.end(),
                                    SharedPosition{chat_id, *caller, "", std::nullopt, 0});
    mine->payload = body["encrypted_payload"].get<std::string>();
    mine->updated_at = state.now;
    // The parser stores non-negative integers as unsigned, so null, negative and zero durations
    // all leave the expiry alone. With the clock at 1,700,000,000 and a duration of 60, the expiry
    // becomes 1,700,000,060.
    if (action == "start" && body["duration_seconds"].is_number_unsigned() &&
        body["duration_seconds"].get<uint64_t>() > 0)
      mine->expires_at = state.now + body["duration_seconds"].get<int64_t>();
    answer.payload = mine->payload;
    answer.expires_at = mine->expires_at.value_or(0);
  } else {
    return error_reply(400, "unknown live action");
  }
  json out = state_of(answer);
  // Zero stands for "no expiry" in the answer, and the key is then left out altogether, as it is
  // after a "stop".
  if (!answer.expires_at) out.erase("expires_at");
  return Reply::json(200, out.dump());
}

// A stable public id for a bearer token: the sum of its bytes.
int64_t user_id_of(const std::string &caller) {
  int64_t sum = 0;
  // Reading the bytes as unsigned keeps those above 127 from counting as negative. The token "ab"
  // gives 97 + 98 = 195.
  for (const unsigned char c : caller)
    sum += c;
  return sum;
}

Reply positions(LocationDesk::State &state, const Request &request, bool by_user) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  const std::string key = percent_decode(request.wildcards.at(0));
  std::lock_guard guard(state.lock);
  json list = json::array();
  for (const SharedPosition &p : state.positions) {
    // The callback runs with the lock held, so it must not call back into the desk: the mutex is
    // not recursive and would be locked twice.
    const auto known = state.who ? state.who(p.caller) : std::nullopt;
    const int64_t user = known ? known->first : user_id_of(p.caller);
    // The id is compared as text with its plain decimal form, so a path with "007" does not find
    // user 7.
    if (by_user ? std::to_string(user) != key : p.chat_id != key) continue;
    json entry = json::object();
    entry["updated_at"] = p.updated_at;
    entry["chat_id"] = p.chat_id;
    entry["public_user_id"] = user;
    entry["username"] = known ? known->second : p.caller;
    entry["encrypted_payload"] = p.payload;
    if (p.expires_at) entry["expires_at"] = *p.expires_at;
    list.push_back(std::move(entry));
  }
  return Reply::json(200, list.dump());
}

} // namespace

// Each handler captures its own shared_ptr to the State, which therefore lives as long as the
// handlers do, even after the desk is gone.
LocationDesk::LocationDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  for (const char *method : {"GET", "POST"})
    api.route_matching(method, "/messenger/messages/*/location",
                       [s = state_](const Request &r) { return message_location(*s, r); });
  api.route_matching("POST", "/messenger/chats/*/locations",
                     [s = state_](const Request &r) { return publish(*s, r); });
  api.route_matching("GET", "/messenger/chats/*/locations",
                     [s = state_](const Request &r) { return positions(*s, r, false); });
  api.route_matching("GET", "/messenger/users/*/locations",
                     [s = state_](const Request &r) { return positions(*s, r, true); });
}

void LocationDesk::open_live_message(std::string message_id, int64_t expires_at,
                                     std::string payload) {
  std::lock_guard guard(state_->lock);
  // Opening an id again replaces the whole record, so a message stopped earlier is live once more.
  state_->messages[std::move(message_id)] =
      LiveMessage{expires_at, false, state_->now, std::move(payload)};
}

void LocationDesk::identify(Identify who) {
  std::lock_guard guard(state_->lock);
  state_->who = std::move(who);
}

void LocationDesk::set_now(int64_t now) {
  std::lock_guard guard(state_->lock);
  // Records already stamped keep their times; the new value applies to later changes only.
  state_->now = now;
}

std::vector<std::string> LocationDesk::actions() const {
  std::lock_guard guard(state_->lock);
  return state_->actions;
}

} // namespace velmora::testing::fake_api
