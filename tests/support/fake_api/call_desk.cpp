/*
 * Plays the call routes from a canned snapshot: a request is checked, may meet a queued refusal,
 * and is otherwise recorded and answered. Nothing a client posts changes the snapshot; a test sets
 * it itself. The route handlers and the test's own calls share one `State` under one mutex, and
 * each reply a handler makes is counted, so a test can wait for traffic instead of sleeping.
 */
#include "support/fake_api/call_desk.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "common/json.hpp"

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

// One planned failure, used up by the first request it matches.
struct Refusal {
  std::string action; // empty for the state and session routes
  int status = 0;
  std::string text;
};

// Shared by the desk and its route handlers. The members `count` and `refusal` do not lock, so
// their caller must already hold `lock`.
struct CallDesk::State {
  mutable std::mutex lock;
  mutable std::condition_variable answered_changed;
  std::string snapshot = R"({"available":true,"calls":[]})";
  std::vector<std::string> actions;
  std::vector<std::string> sessions;
  std::deque<Refusal> action_refusals;
  std::deque<Refusal> state_refusals;
  std::deque<Refusal> session_refusals;
  std::optional<std::string> media_endpoint;
  std::size_t answered = 0;

  // Counts the request as answered once its reply is made.
  Reply count(Reply reply) {
    // Refused and malformed requests count too. The count rises before the handler has returned
    // the reply, so a waiter may wake before the client has received its answer.
    ++answered;
    answered_changed.notify_all();
    return reply;
  }
  std::optional<Reply> refusal(std::deque<Refusal> &queue, std::string_view action = {}) {
    // Takes the oldest entry for this action and leaves the others in place. With join 409, leave
    // 500, join 410 queued, two joins get 409 and then 410, while the 500 still waits for a leave.
    // The state and session queues hold only empty actions, so the default argument takes their
    // front entry.
    const auto it = std::find_if(queue.begin(), queue.end(),
                                 [&](const Refusal &r) { return r.action == action; });
    if (it == queue.end()) return std::nullopt;
    // The reply is built before the erase, which invalidates `it`.
    Reply reply = error_reply(it->status, it->text);
    queue.erase(it);
    return reply;
  }
};

namespace {

using json = nlohmann::ordered_json;

// The fields after "action" of each variant.
const std::map<std::string, std::vector<std::pair<std::string_view, Kind>>> &action_table() {
  // The order inside each list matters, because bodies are compared with it position by position.
  // The keys are views of string literals, so they stay valid as long as the table does.
  static const std::map<std::string, std::vector<std::pair<std::string_view, Kind>>> table = {
      {"room_rules", {{"chat_id", Kind::text}, {"rules", Kind::object}}},
      {"room_save", {{"room", Kind::object}}},
      {"room_delete", {{"room_id", Kind::text}}},
      {"moderate",
       {{"call_id", Kind::text},
        {"user_id", Kind::integer},
        {"kick", Kind::boolean},
        {"muted", Kind::boolean}}},
      {"create_group", {{"chat_id", Kind::text}}},
      {"create", {{"user_id", Kind::integer}}},
      {"invite", {{"call_id", Kind::text}, {"user_id", Kind::integer}}},
      {"join", {{"call_id", Kind::text}}},
      {"leave", {{"call_id", Kind::text}}},
      {"disconnect", {{"call_id", Kind::text}, {"session_id", Kind::text}}},
      {"state",
       {{"call_id", Kind::text},
        {"session_id", Kind::text},
        {"muted", Kind::boolean},
        {"deafened", Kind::boolean}}},
      {"heartbeat", {{"call_id", Kind::text}, {"session_id", Kind::text}}},
      {"stream_start",
       {{"call_id", Kind::text}, {"session_id", Kind::text}, {"settings", Kind::object}}},
      {"stream_stop",
       {{"call_id", Kind::text}, {"session_id", Kind::text}, {"stream_id", Kind::text}}},
  };
  return table;
}

// Covers just the kinds that `action_table` uses. Any other kind falls to the default and refuses
// every value, so a new kind in the table needs a case here.
bool kind_fits(const json &value, Kind kind) {
  switch (kind) {
  case Kind::text:
    return value.is_string();
  case Kind::integer:
    return value.is_number_integer();
  case Kind::boolean:
    return value.is_boolean();
  case Kind::object:
    return value.is_object();
  default:
    return false;
  }
}

// The nested records of an action, key by key.
std::optional<std::string> nested_error(const json &action) {
  // Looking records up by name, without the action, is enough: the caller has already matched the
  // keys with the table, so "rules" can only come from a "room_rules" action. A dumped part is
  // compact by construction, so `shape_error` can complain only about its keys and types.
  if (const auto it = action.find("rules"); it != action.end()) {
    if (auto e = shape_error(it->dump(), {{"create", Kind::boolean},
                                          {"delete", Kind::boolean},
                                          {"block", Kind::boolean},
                                          {"privacy", Kind::boolean},
                                          {"rename", Kind::boolean}}))
      return "rules: " + *e;
  }
  if (const auto it = action.find("room"); it != action.end()) {
    // "allowed" has to be an array, but its elements are not looked at.
    if (auto e = shape_error(it->dump(), {{"id", Kind::text},
                                          {"chat_id", Kind::text},
                                          {"name", Kind::text},
                                          {"private", Kind::boolean},
                                          {"allowed", Kind::array},
                                          {"blocked_until", Kind::integer},
                                          {"can_join", Kind::boolean}}))
      return "room: " + *e;
  }
  if (const auto it = action.find("settings"); it != action.end()) {
    if (auto e = shape_error(it->dump(), {{"source", Kind::text},
                                          {"source_id", Kind::integer_or_null},
                                          {"height", Kind::integer},
                                          {"fps", Kind::integer},
                                          {"include_audio", Kind::boolean},
                                          {"profile", Kind::text}}))
      return "settings: " + *e;
  }
  return std::nullopt;
}

} // namespace

// Gives the reason for the first rule the body breaks, or none. The checks build on each other:
// each later one relies on the shape that the earlier ones have established.
std::optional<std::string> call_action_error(const Request &request) {
  using json = nlohmann::ordered_json;
  if (request.header("Content-Type") != "application/json") return "not sent as JSON";
  json body;
  try {
    body = json::parse(request.body);
  } catch (const nlohmann::json::exception &) {
    return "body is not JSON";
  }
  if (!body.is_object() || body.dump() != request.body) return "body is not one compact object";
  // `empty()` has to come first, since `begin()` of an empty object has no key to read.
  if (body.empty() || body.begin().key() != "action" || !body.begin().value().is_string())
    return "\"action\" is not the first key";
  const auto variant = action_table().find(body.begin().value().get<std::string>());
  if (variant == action_table().end()) return "unknown action";
  // The extra one is "action" itself: "join" lists one field, so its body must have exactly 2
  // keys. This also bounds the iterator in the loop below.
  if (body.size() != variant->second.size() + 1) return "wrong number of keys";
  auto it = std::next(body.begin());
  for (const auto &[key, kind] : variant->second) {
    if (it.key() != key) return "expected key " + std::string(key) + ", got " + it.key();
    if (!kind_fits(it.value(), kind)) return "wrong type for " + std::string(key);
    ++it;
  }
  return nested_error(body);
}

namespace {

Reply answer_state(CallDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  // Any non-empty bearer token will do; its value is not compared with anything. As this comes
  // before the refusals, a request without a token uses none of them up.
  if (!bearer_token(request)) return state.count(error_reply(401, "invalid token"));
  if (auto refused = state.refusal(state.state_refusals)) return state.count(std::move(*refused));
  return state.count(Reply::json(200, state.snapshot));
}

Reply act(CallDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  if (!bearer_token(request)) return state.count(error_reply(401, "invalid token"));
  // A malformed action is turned away before the refusal queue is touched, so a planned refusal
  // still waits for the next well-formed one.
  if (auto error = call_action_error(request))
    return state.count(error_reply(400, "fake: " + *error));
  // Parsing again cannot fail here: `call_action_error` has just accepted this body and its
  // leading "action" string.
  const std::string tag = json::parse(request.body).begin().value().get<std::string>();
  if (auto refused = state.refusal(state.action_refusals, tag))
    return state.count(std::move(*refused));
  // Reached by accepted actions only; refused ones leave no trace in the list.
  state.actions.push_back(request.body);
  return state.count(Reply::json(200, state.snapshot));
}

Reply open_session(CallDesk::State &state, const Request &request) {
  std::lock_guard guard(state.lock);
  if (!bearer_token(request)) return state.count(error_reply(401, "invalid token"));
  // The empty shape means the body must be exactly `{}`, sent as JSON.
  if (auto misfit = refuse_misfit(request, {})) return state.count(std::move(*misfit));
  if (auto refused = state.refusal(state.session_refusals)) return state.count(std::move(*refused));
  // The call id is the path part matched by `*` in the route, decoded so that the record and the
  // answer carry the plain id.
  const std::string call_id = percent_decode(request.wildcards.at(0));
  state.sessions.push_back(call_id);
  json answer = json::object();
  answer["token"] = "media-token-" + call_id;
  // An endpoint set by the test is sent unchanged for every call; only the default one includes
  // the call id.
  answer["endpoint"] = state.media_endpoint.value_or("wss://media.test/rooms/" + call_id);
  return state.count(Reply::json(200, answer.dump()));
}

} // namespace

// Each handler holds its own reference to the state, so a request arriving after the desk is
// destroyed still finds it alive.
CallDesk::CallDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  api.route("GET", "/calls", [s = state_](const Request &r) { return answer_state(*s, r); });
  api.route("POST", "/calls", [s = state_](const Request &r) { return act(*s, r); });
  api.route_matching("POST", "/calls/*/session",
                     [s = state_](const Request &r) { return open_session(*s, r); });
}

// The text is neither parsed nor checked, and goes out as the body of later state and action
// replies.
void CallDesk::set_snapshot(std::string json) {
  std::lock_guard guard(state_->lock);
  state_->snapshot = std::move(json);
}

std::string CallDesk::snapshot() const {
  std::lock_guard guard(state_->lock);
  return state_->snapshot;
}

std::vector<std::string> CallDesk::actions() const {
  std::lock_guard guard(state_->lock);
  return state_->actions;
}

std::vector<std::string> CallDesk::sessions() const {
  std::lock_guard guard(state_->lock);
  return state_->sessions;
}

// Adds `times` entries behind those already queued; 0 adds none. `action` must be a tag from
// `action_table`: an unknown one is answered 400 before the queue is read, so its entry would
// never be used.
void CallDesk::refuse_action(std::string action, int status, std::string text, std::size_t times) {
  std::lock_guard guard(state_->lock);
  for (std::size_t i = 0; i < times; ++i)
    state_->action_refusals.push_back({action, status, text});
}

void CallDesk::refuse_state(int status, std::string text, std::size_t times) {
  std::lock_guard guard(state_->lock);
  for (std::size_t i = 0; i < times; ++i)
    state_->state_refusals.push_back({"", status, text});
}

void CallDesk::refuse_sessions(int status, std::string text, std::size_t times) {
  std::lock_guard guard(state_->lock);
  for (std::size_t i = 0; i < times; ++i)
    state_->session_refusals.push_back({"", status, text});
}

void CallDesk::set_media_endpoint(std::string endpoint) {
  std::lock_guard guard(state_->lock);
  state_->media_endpoint = std::move(endpoint);
}

std::size_t CallDesk::answered() const {
  std::lock_guard guard(state_->lock);
  return state_->answered;
}

// `count` is a total since the desk was made, not a number of further requests: with 3 answered so
// far, waiting for the next one means passing 4. A total already reached returns true at once, and
// a timeout returns false. The wait releases the lock, which lets the handlers go on answering.
bool CallDesk::wait_answered(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(state_->lock);
  return state_->answered_changed.wait_for(guard, timeout,
                                           [&] { return state_->answered >= count; });
}

} // namespace velmora::testing::fake_api
