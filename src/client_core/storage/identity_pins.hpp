// The identity key of every other device this account has sealed chat keys to, pinned the first
// time a signed key of the device is seen.
//
// A pin is one `device_identity_pins` row per (public user id, device id) holding the device's
// X25519 identity key as canonical base64. It never changes by itself: a different key offered
// later for the same device is refused and recorded beside the pin (`offered_identity_key`,
// `offered_at`, the latest one), so the change can be shown; it is never silently taken.
//
// The methods are `SqliteStore` members (sqlite_store.hpp); this header holds the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace client_core::storage {

struct DeviceIdentityPin {
  int64_t public_user_id = 0;
  std::string device_id;
  std::string identity_key;
  int64_t pinned_at = 0;
  std::optional<std::string> offered_identity_key; // the last different key offered
  std::optional<int64_t> offered_at;

  bool operator==(const DeviceIdentityPin &) const = default;
};

// What `check_device_identity` found.
enum class PinCheck {
  pinned_now, // no pin existed and the key was pinned
  matches,    // the pinned key
  changed,    // another key is pinned; the offer is recorded
  unpinned,   // no pin, and the key was not allowed to pin one
};

} // namespace client_core::storage
