#include "support/fake_api/call_desk.hpp"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

struct CallDesk::State {
  mutable std::mutex lock;
  std::string snapshot = R"({"available":true,"calls":[]})";
  std::vector<std::string> actions;
  std::vector<std::string> sessions;
};

namespace {

using json = nlohmann::ordered_json;

// The fields after "action" of each variant.
const std::map<std::string, std::vector<std::pair<std::string_view, Kind>>> &action_table() {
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
  if (const auto it = action.find("rules"); it != action.end()) {
    if (auto e = shape_error(it->dump(), {{"create", Kind::boolean},
                                          {"delete", Kind::boolean},
                                          {"block", Kind::boolean},
                                          {"privacy", Kind::boolean},
                                          {"rename", Kind::boolean}}))
      return "rules: " + *e;
  }
  if (const auto it = action.find("room"); it != action.end()) {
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

std::optional<std::string> action_error(const Request &request) {
  if (request.header("Content-Type") != "application/json") return "not sent as JSON";
  json body;
  try {
    body = json::parse(request.body);
  } catch (const nlohmann::json::exception &) {
    return "body is not JSON";
  }
  if (!body.is_object() || body.dump() != request.body) return "body is not one compact object";
  if (body.empty() || body.begin().key() != "action" || !body.begin().value().is_string())
    return "\"action\" is not the first key";
  const auto variant = action_table().find(body.begin().value().get<std::string>());
  if (variant == action_table().end()) return "unknown action";
  if (body.size() != variant->second.size() + 1) return "wrong number of keys";
  auto it = std::next(body.begin());
  for (const auto &[key, kind] : variant->second) {
    if (it.key() != key) return "expected key " + std::string(key) + ", got " + it.key();
    if (!kind_fits(it.value(), kind)) return "wrong type for " + std::string(key);
    ++it;
  }
  return nested_error(body);
}

Reply answer_state(CallDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  std::lock_guard guard(state.lock);
  return Reply::json(200, state.snapshot);
}

Reply act(CallDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  if (auto error = action_error(request)) return error_reply(400, "fake: " + *error);
  std::lock_guard guard(state.lock);
  state.actions.push_back(request.body);
  return Reply::json(200, state.snapshot);
}

Reply open_session(CallDesk::State &state, const Request &request) {
  if (!bearer_token(request)) return error_reply(401, "invalid token");
  if (auto misfit = refuse_misfit(request, {})) return *misfit;
  const std::string call_id = percent_decode(request.wildcards.at(0));
  std::lock_guard guard(state.lock);
  state.sessions.push_back(call_id);
  json answer = json::object();
  answer["token"] = "media-token-" + call_id;
  answer["endpoint"] = "wss://media.test/rooms/" + call_id;
  return Reply::json(200, answer.dump());
}

} // namespace

CallDesk::CallDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  api.route("GET", "/calls", [s = state_](const Request &r) { return answer_state(*s, r); });
  api.route("POST", "/calls", [s = state_](const Request &r) { return act(*s, r); });
  api.route_matching("POST", "/calls/*/session",
                     [s = state_](const Request &r) { return open_session(*s, r); });
}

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

} // namespace velmora::testing::fake_api
