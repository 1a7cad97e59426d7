/*
 * Keeps preferences packages in a map by id and serves them through three routes registered in the
 * constructor. The handlers share one State through a shared pointer, so they keep working after
 * the desk object is gone. Each handler and each public method takes the state's lock first, and
 * the helpers in State rely on the caller holding it. Age is checked when a package is fetched, so
 * there is no background cleanup.
 */
#include "support/fake_api/preferences_desk.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "common/json.hpp"
#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

namespace velmora::testing::fake_api {

struct PreferencesDesk::State {
  struct Kept {
    std::string owner;
    std::string ciphertext;
    // Seconds on the same scale as clock(), so a time given to set_now is compared directly with
    // it.
    int64_t stored_at = 0;
  };
  mutable std::mutex lock;
  std::map<std::string, Kept> packages; // id → package
  Identify who;
  std::optional<int64_t> now;

  // Read afresh on each call, so moving the fake time ages packages already stored.
  int64_t clock() const {
    if (now) return *now;
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // Runs the Identify callback while the lock is held. The callback must not call back into the
  // desk, since the mutex is not recursive.
  std::optional<std::string> owner_of(const Request &request) const {
    const auto token = bearer_token(request);
    if (!token) return std::nullopt;
    return who ? who(*token) : token;
  }
  // The package under `id` while it is fresh; an expired one goes.
  const Kept *fresh(const std::string &id) {
    // The pointer returned below points into the map, so it may be used only while the lock is
    // held and before the entry is erased.
    const auto found = packages.find(id);
    if (found == packages.end()) return nullptr;
    // The limit itself counts as expired: stored at 1000, a package is still served at 87399 and
    // erased at 87400.
    if (clock() - found->second.stored_at >= keep_seconds) {
      packages.erase(found);
      return nullptr;
    }
    return &found->second;
  }
};

PreferencesDesk::PreferencesDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  using nlohmann::json;
  const auto not_found = [] { return error_reply(410, "preferences package not found"); };
  api.route("POST", "/users/me/client-preferences", [s = state_](const Request &request) {
    std::lock_guard guard(s->lock);
    const auto owner = s->owner_of(request);
    if (!owner) return error_reply(401, "unauthorized");
    // Parsing without exceptions yields a discarded value for broken JSON, which is no object and
    // so ends in the 400 below.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.size() != 2 || !body.contains("id") ||
        !body.contains("ciphertext") || !body["id"].is_string() ||
        !body["ciphertext"].is_string() || body["id"].get<std::string>().empty())
      return error_reply(400, "invalid package");
    // Runs only after the body has passed its checks, so a refused upload leaves the account's
    // earlier package in place.
    std::erase_if(s->packages, [&](const auto &entry) { return entry.second.owner == *owner; });
    s->packages[body["id"].get<std::string>()] =
        State::Kept{*owner, body["ciphertext"].get<std::string>(), s->clock()};
    return Reply::status_only(204);
  });
  api.route_matching("GET", "/users/me/client-preferences/*",
                     [s = state_, not_found](const Request &request) {
                       std::lock_guard guard(s->lock);
                       if (!s->owner_of(request)) return error_reply(401, "unauthorized");
                       const std::string &id = request.wildcards.at(0);
                       const State::Kept *kept = s->fresh(id);
                       if (!kept) return not_found();
                       return Reply::json(200,
                                          json{{"ciphertext", kept->ciphertext}, {"id", id}}.dump());
                     });
  api.route_matching("DELETE", "/users/me/client-preferences/*", [s = state_](const Request &r) {
    std::lock_guard guard(s->lock);
    if (!s->owner_of(r)) return error_reply(401, "unauthorized");
    s->packages.erase(r.wildcards.at(0));
    return Reply::status_only(204);
  });
}

void PreferencesDesk::identify(Identify who) {
  std::lock_guard guard(state_->lock);
  state_->who = std::move(who);
}

void PreferencesDesk::set_now(int64_t now) {
  std::lock_guard guard(state_->lock);
  state_->now = now;
}

std::optional<std::string> PreferencesDesk::ciphertext(const std::string &id) const {
  std::lock_guard guard(state_->lock);
  // Looks the entry up directly instead of through fresh(), so this read never erases anything.
  const auto found = state_->packages.find(id);
  if (found == state_->packages.end()) return std::nullopt;
  return found->second.ciphertext;
}

std::size_t PreferencesDesk::size() const {
  std::lock_guard guard(state_->lock);
  return state_->packages.size();
}

} // namespace velmora::testing::fake_api
