// The app PIN lock: a short PIN that guards opening the interface on this device. The store keeps
// only an Argon2id hash of it, with the failure counter and the lock-out time, in the single
// `app_security` row (id 1).
//
// States:
//   off     `pin_hash` NULL                     -> on by `configure_pin`
//   on      hash set, `locked_until` not ahead  -> locked by the third wrong attempt in a row;
//                                                  counter reset by a correct one;
//                                                  off by `clear_pin`
//   locked  `locked_until` ahead of now         -> on again when the time has passed (counter 0)
// A legacy hash (hex SHA-256 of salt, ":" and PIN) becomes an Argon2id hash at its first correct
// entry and never goes back.
//
// The PIN text is used exactly as given (no trimming); copies the store makes of it are wiped.
// The methods are `SqliteStore` members (sqlite_store.hpp); this header holds their records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "client_core/storage/argon2_phc.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage {

// Three wrong attempts in a row lock the PIN for 300 seconds.
inline constexpr uint32_t pin_attempts_before_lockout = 3;
inline constexpr int64_t pin_lockout_seconds = 300;

// The hash parameters every new PIN hash is written with.
inline constexpr argon2_phc::Parameters pin_hash_parameters{19456, 2, 1};
inline constexpr std::size_t pin_salt_bytes = 16;
inline constexpr std::size_t pin_hash_bytes = 32;

struct PinVerification {
  // Access is granted (also when no PIN is set).
  struct Unlocked {
    bool operator==(const Unlocked &) const = default;
  };
  // Wrong; so many attempts remain before a lock-out.
  struct WrongPin {
    uint32_t remaining_attempts = 0;
    bool operator==(const WrongPin &) const = default;
  };
  // Attempts are refused for so many more seconds.
  struct Locked {
    int64_t seconds = 0;
    bool operator==(const Locked &) const = default;
  };

  std::variant<Unlocked, WrongPin, Locked> outcome;
  bool operator==(const PinVerification &) const = default;
};

struct PinSecurityState {
  bool enabled = false;       // a hash is stored
  std::size_t pin_length = 0; // bytes of the PIN (digits of a PIN of digits)
  uint32_t failed_attempts = 0;
  int64_t locked_until = 0; // Unix seconds; 0 when not locked
  bool operator==(const PinSecurityState &) const = default;
};

// A new Argon2id PHC string of `pin` with a fresh random salt. A failure of the hasher gives
// "could not hash PIN with Argon2id: " and its message.
std::expected<std::string, sqlite::StoreError> argon2id_pin_hash(std::string_view pin);

} // namespace client_core::storage
