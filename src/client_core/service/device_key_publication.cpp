// This device's keys on the server, so other devices can address chat keys to it: the identity
// bundle (its failure fails the call), then the prekey bundle (best effort).
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/protocol/device_keys.hpp"
#include "client_core/service/client_core.hpp"

namespace client_core::service {

CoreResult<std::optional<storage::DeviceIdentity>>
ClientCore::publish_current_device_key(std::string_view token) {
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  if (!*profile) return std::optional<storage::DeviceIdentity>();
  const int64_t local_user_id = (*profile)->id;
  if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);

  auto identity = store_.ensure_device_identity(local_user_id);
  if (!identity) return std::unexpected(CoreError::database(std::move(identity.error())));

  const protocol::device_keys::PublishedIdentity published{identity->device_id, identity->key_id,
                                                           identity->public_key_bundle};
  const protocol::device_keys::PrekeyBundleSource prekeys =
      [&]() -> std::expected<std::pair<std::string, std::string>, std::string> {
    auto bundle = store_.ensure_signal_prekey_bundle(local_user_id, *identity);
    if (!bundle) return std::unexpected(bundle.error().message());
    return std::move(*bundle);
  };
  if (auto sent = protocol::device_keys::publish_device_keys(endpoint_, token, published, prekeys);
      !sent)
    return std::unexpected(CoreError::message(std::move(sent.error())));
  return std::optional<storage::DeviceIdentity>(std::move(*identity));
}

} // namespace client_core::service
