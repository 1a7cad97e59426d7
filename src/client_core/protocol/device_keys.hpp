// Publishing this device's public key material, so other members' devices can seal chat keys
// to it.
//
// `ServerEndpoint::publish_device_key` is one blocking POST of "/users/me/device-key" with the
// route fallback of the JSON-answer loop. `publish_device_keys` is the two-call publication the
// client core runs: the identity bundle (whose failure is the whole result), then the prekey
// bundle (whose failure is ignored). Nothing is stored locally.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "client_core/protocol/server_endpoint.hpp"

namespace client_core::protocol::device_keys {

inline constexpr std::string_view device_key_path = "/users/me/device-key";
inline constexpr std::string_view desktop_device_name = "Orvane desktop";
inline constexpr std::string_view identity_algorithm = "x25519+ed25519";
inline constexpr std::string_view prekey_algorithm = "signal-x3dh+ratchet:v1";

// The request body; written compact with the keys in field order and a null device name.
struct DeviceKeyRequest {
  std::string device_id;
  std::optional<std::string> device_name;
  std::string key_id;
  std::string public_key;
  std::string algorithm;

  std::string to_json() const;
};

// The server's echo of what it stored; all four keys required, unknown keys skipped.
struct DeviceKeyResponse {
  std::string device_id;
  std::string key_id;
  std::string public_key;
  std::string algorithm;

  static std::expected<DeviceKeyResponse, std::string> from_json(const nlohmann::json &value);
  bool operator==(const DeviceKeyResponse &) const = default;
};

// This device's identity as published: its id, key id and the public bundle JSON.
struct PublishedIdentity {
  std::string device_id;
  std::string key_id;
  std::string public_key_bundle;
};

// The store's current prekey bundle: (published key id, bundle JSON), or an error text.
using PrekeyBundleSource =
    std::function<std::expected<std::pair<std::string, std::string>, std::string>()>;

// Publishes the identity, then the prekey bundle when `prekey_bundle` is given. Only the identity
// call decides the result; the bundle source is not asked when the identity call fails.
std::expected<void, std::string>
publish_device_keys(const server_endpoint::ServerEndpoint &endpoint, std::string_view token,
                    const PublishedIdentity &identity, const PrekeyBundleSource &prekey_bundle);

} // namespace client_core::protocol::device_keys
