// The server's device-key directory, as the fake API plays it.
//
// Mounted on a `FakeApi`, it answers POST "/users/me/device-key": a bearer token is required, the
// body must be an object with text "device_id", "key_id", "public_key", "algorithm" and a text or
// null "device_name"; the key is kept per (token, device id, algorithm), the latest replacing
// earlier ones, and echoed back as {"device_id","key_id","public_key","algorithm"}. Tests read
// what was published (to hand one device's bundle to another) and can script failures per
// algorithm.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

struct PublishedDeviceKey {
  std::string token; // the bearer token it was published with
  std::string device_id;
  std::optional<std::string> device_name;
  std::string key_id;
  std::string public_key;
  std::string algorithm;
};

// The record the server lists for a chat's device: the key as published, with its owner.
std::string device_key_json(int64_t owner, const PublishedDeviceKey &key);

class DeviceKeyDirectory {
public:
  explicit DeviceKeyDirectory(FakeApi &api, std::string_view path = "/users/me/device-key");

  std::vector<PublishedDeviceKey> keys() const;
  std::optional<PublishedDeviceKey> find(std::string_view device_id,
                                         std::string_view algorithm) const;
  // Answers publications of this algorithm with `reply` instead of storing them.
  void fail_algorithm(std::string algorithm, Reply reply);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
