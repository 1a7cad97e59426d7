/*
 * Accepts device keys published over one POST route and keeps them for tests to read back. A
 * request passes the token and body checks first, then a scripted failure for its algorithm may
 * answer it, and only after that is the key stored. The route and the public methods share one
 * locked state.
 */
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/wire_text.hpp"

#include <map>
#include <mutex>

#include "common/json.hpp"

namespace velmora::testing::fake_api {

// ordered_json keeps the keys in the order written here; the token and device name are left out.
std::string device_key_json(int64_t owner, const PublishedDeviceKey &key) {
  return nlohmann::ordered_json{{"public_user_id", owner},
                                {"device_id", key.device_id},
                                {"key_id", key.key_id},
                                {"public_key", key.public_key},
                                {"algorithm", key.algorithm}}
      .dump();
}

struct DeviceKeyDirectory::State {
  mutable std::mutex lock;
  std::vector<PublishedDeviceKey> keys;
  // Keyed by algorithm; an entry is not used up by answering.
  std::map<std::string, Reply, std::less<>> failures;
};

namespace {

Reply publish(DeviceKeyDirectory::State &state, const Request &request);

} // namespace

DeviceKeyDirectory::DeviceKeyDirectory(FakeApi &api, std::string_view path)
    : state_(std::make_shared<State>()) {
  // The route captures this copy and not the object, so the state lives as long as the route does.
  auto state = state_;
  api.route("POST", std::string(path),
            [state](const Request &request) { return publish(*state, request); });
}

namespace {

Reply publish(DeviceKeyDirectory::State &state, const Request &request) {
  const auto authorization = request.header("Authorization");
  // "Bearer " is 7 characters, so a header no longer than that has no token. Any other token is
  // accepted and kept with the key.
  if (!authorization || authorization->rfind("Bearer ", 0) != 0 || authorization->size() <= 7)
    return error_reply(401, "unauthorized");
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(request.body);
  } catch (const nlohmann::json::exception &) {
    return error_reply(400, "invalid JSON body");
  }
  // Arrays and bare values parse as JSON too, but have no members to read.
  if (!body.is_object()) return error_reply(400, "invalid JSON body");
  PublishedDeviceKey key;
  key.token = authorization->substr(7);
  auto device_id = text_member(body, "device_id");
  auto key_id = text_member(body, "key_id");
  auto public_key = text_member(body, "public_key");
  auto algorithm = text_member(body, "algorithm");
  // device_name must be present, though it may be null.
  const auto name = body.find("device_name");
  if (!device_id || !key_id || !public_key || !algorithm || name == body.end() ||
      !(name->is_null() || name->is_string()))
    return error_reply(400, "invalid device key");
  key.device_id = std::move(*device_id);
  key.key_id = std::move(*key_id);
  key.public_key = std::move(*public_key);
  key.algorithm = std::move(*algorithm);
  if (name->is_string()) key.device_name = name->get<std::string>();

  std::lock_guard guard(state.lock);
  // Answered before anything is stored, so a key published earlier stays as it was.
  if (auto failure = state.failures.find(key.algorithm); failure != state.failures.end())
    return failure->second;
  // Built before the key is moved into the list below.
  const nlohmann::ordered_json echo{{"device_id", key.device_id},
                                    {"key_id", key.key_id},
                                    {"public_key", key.public_key},
                                    {"algorithm", key.algorithm}};
  // One key is kept per token, device and algorithm; publishing again replaces it and moves it to
  // the end.
  std::erase_if(state.keys, [&](const PublishedDeviceKey &old) {
    return old.token == key.token && old.device_id == key.device_id &&
           old.algorithm == key.algorithm;
  });
  state.keys.push_back(std::move(key));
  return Reply::json(200, echo.dump());
}

} // namespace

std::vector<PublishedDeviceKey> DeviceKeyDirectory::keys() const {
  std::lock_guard guard(state_->lock);
  return state_->keys;
}

// The token is not compared: if two share a device id, the key earliest in the list is returned.
std::optional<PublishedDeviceKey> DeviceKeyDirectory::find(std::string_view device_id,
                                                           std::string_view algorithm) const {
  std::lock_guard guard(state_->lock);
  for (const auto &key : state_->keys)
    if (key.device_id == device_id && key.algorithm == algorithm) return key;
  return std::nullopt;
}

// A later call for the same algorithm replaces the reply.
void DeviceKeyDirectory::fail_algorithm(std::string algorithm, Reply reply) {
  std::lock_guard guard(state_->lock);
  state_->failures.insert_or_assign(std::move(algorithm), std::move(reply));
}

} // namespace velmora::testing::fake_api
