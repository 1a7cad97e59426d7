// Prekeys and prekey sessions of an account: this device's signed prekey and pool of one-time
// prekeys per local user, the bundle it publishes, and the sessions agreed with other devices.
//
// Private halves of prekeys live only in the keyring, as the private secret named by
// `signal_prekey_secret_name`; their rows in `signal_prekeys` hold `keyring_marker` (a row that
// still holds the key text has it moved on its first completion). Sessions live in
// `signal_sessions`, one row per (chat, remote key id), as the state's compact JSON.
//
// Life cycle of a one-time prekey: created unused by `ensure_signal_prekey_bundle` (the pool is
// topped up to `signal_one_time_prekey_pool` before every publication), published while it is the
// oldest unused one, consumed when the session built on it is stored: marked used in the same
// transaction as the session, then its keyring entry and its row are deleted. A used or unknown
// one-time prekey can never start another session. The signed prekey is created once per user.
//
// Opening an envelope takes two steps, so the chat key it carries can be stored in between:
// `open_signal_envelope` reads and computes and writes nothing (a refused envelope leaves no
// trace), then `save_opened_signal_session` records the advanced session and claims the one-time
// prekey in one write transaction. Until that save the envelope can be opened again, so a key
// whose storing failed is not lost to the replay check. The save only moves a session forward:
// what another connection recorded meanwhile is kept, and a one-time prekey starts one session.
// A new session is the row of (chat, `peer.key_id`); the chat key import names a responder
// session by its session id there, so one sender's new session never replaces another's.
//
// The methods are `SqliteStore` members (sqlite_store.hpp); this header holds the records, the
// row mapper and the entry names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/crypto.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage {

inline constexpr std::string_view signed_prekey_kind = "signed";
inline constexpr std::string_view one_time_prekey_kind = "one_time";
inline constexpr std::string_view one_time_prekey_prefix = "opk";
inline constexpr int signal_one_time_prekey_pool = 20;

// A prekey as its row holds it; `private_key` may be the marker until completed.
struct StoredSignalPreKey {
  std::string key_id;
  crypto::SecretText private_key;
  std::string public_key;
  std::optional<std::string> signature;

  bool operator==(const StoredSignalPreKey &) const = default;
};

// The columns `map_signal_prekey` reads, in its order.
inline constexpr std::string_view signal_prekey_columns =
    "key_id, private_key, public_key, signature";
sqlite::Result<StoredSignalPreKey> map_signal_prekey(const sqlite::Row &row);

// "signal-prekey-<local user id>-" + the first 32 hex digits of SHA-256 of the key id.
std::string signal_prekey_secret_name(int64_t local_user_id, std::string_view key_id);

// The other side of a session: the chat it serves and the remote device's published key.
struct SignalPeer {
  int64_t chat_id = 0;
  std::optional<std::string> device_id;
  std::string key_id;
  // The peer device's verified identity bundle, when known; a session with another identity is
  // refused.
  std::optional<std::string> identity_key;
};

// An envelope opened but not yet recorded.
struct OpenedSignalEnvelope {
  crypto::SecretText chat_key;
  SignalPeer peer;
  crypto::SignalSessionState state; // advanced past the opened message
  bool new_session = false;         // started as the responder by this envelope
  std::optional<std::string> one_time_prekey_id;
};

} // namespace client_core::storage
