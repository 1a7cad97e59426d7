#include "client_core/protocol/device_keys.hpp"

#include "common/json.hpp"

#include "client_core/protocol/request_helpers.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"

namespace client_core::protocol::device_keys {

namespace jw = common::json_writer;
namespace sj = common::strict_json;

std::string DeviceKeyRequest::to_json() const {
  std::string out = "{\"device_id\":";
  jw::append_string(out, device_id);
  out += ",\"device_name\":";
  if (device_name)
    jw::append_string(out, *device_name);
  else
    out += "null";
  out += ",\"key_id\":";
  jw::append_string(out, key_id);
  out += ",\"public_key\":";
  jw::append_string(out, public_key);
  out += ",\"algorithm\":";
  jw::append_string(out, algorithm);
  out += '}';
  return out;
}

std::expected<DeviceKeyResponse, std::string>
DeviceKeyResponse::from_json(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DeviceKeyResponse record;
  for (auto [key, field] :
       {std::pair{"device_id", &record.device_id}, std::pair{"key_id", &record.key_id},
        std::pair{"public_key", &record.public_key}, std::pair{"algorithm", &record.algorithm}}) {
    auto text = reader->required<std::string>(key);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return record;
}

std::expected<void, std::string>
publish_device_keys(const server_endpoint::ServerEndpoint &endpoint, std::string_view token,
                    const PublishedIdentity &identity, const PrekeyBundleSource &prekey_bundle) {
  const std::optional<std::string> name{std::string(desktop_device_name)};
  auto published = endpoint.publish_device_key(token, identity.device_id, name, identity.key_id,
                                               identity.public_key_bundle, identity_algorithm);
  if (!published) return std::unexpected(std::move(published.error()));
  if (!prekey_bundle) return {};
  // Peers without a prekey bundle still reach this device through the identity key, so a
  // failure here does not undo the publication.
  try {
    auto bundle = prekey_bundle();
    if (bundle)
      (void)endpoint.publish_device_key(token, identity.device_id, name, bundle->first,
                                        bundle->second, prekey_algorithm);
  } catch (...) {
  }
  return {};
}

} // namespace client_core::protocol::device_keys

namespace client_core::protocol::server_endpoint {

std::expected<device_keys::DeviceKeyResponse, std::string>
ServerEndpoint::publish_device_key(std::string_view token, std::string_view device_id,
                                   const std::optional<std::string> &device_name,
                                   std::string_view key_id, std::string_view public_key,
                                   std::string_view algorithm) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  const device_keys::DeviceKeyRequest body{std::string(device_id), device_name, std::string(key_id),
                                           std::string(public_key), std::string(algorithm)};
  return post_json_with_fallback<device_keys::DeviceKeyRequest, device_keys::DeviceKeyResponse>(
      *client, device_keys::device_key_path, body);
}

} // namespace client_core::protocol::server_endpoint
