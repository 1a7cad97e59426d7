// Long-lived key material of an account: the chat key of each chat, the profile key of each local
// user and this device's identity (its key pairs) per local user.
//
// Every secret lives in the keyring as a private secret of the store's `SecureStorage`. Its
// database column then holds `keyring_marker` (for the identity: NULL private columns). A secret
// found in its column is moved into the keyring, keyring first and marker second, so a failure in
// between leaves it in both places and the next read moves it again. Nothing here deletes a key:
// a chat key that `replace_chat_key` replaces is kept as one of the chat's superseded keys (a
// `superseded_chat_keys` row with the marker, its secret named by
// `superseded_chat_key_secret_name`), so what was sealed under it stays readable. A key that may
// read but never becomes the chat's key (`add_readable_chat_key`) is kept there too. The one key
// that goes is a pending one (`add_pending_chat_key`): the key of a chat being made on the
// server, kept before the request so that a crash before the row is written loses nothing, and
// removed once a chat row holds it.
//
// States of each secret: none (NULL column or no row; the ensure methods create one), in the row
// (the next read moves it), in the keyring (marker, entry present), lost (marker, entry gone:
// `chat_key` gives none, the ensure methods create a new key).
//
// The methods themselves are `SqliteStore` members (sqlite_store.hpp); this header holds the
// identity record and the entry names.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "client_core/crypto.hpp"

namespace client_core::storage {

// This device's identity for one local user.
struct DeviceIdentity {
  std::string device_id;
  std::string key_id;
  crypto::SecretText private_key; // X25519
  std::string public_key;
  crypto::SecretText signing_private_key; // Ed25519 seed
  std::string signing_public_key;
  std::string public_key_bundle;

  bool operator==(const DeviceIdentity &) const = default;
};

// Compact JSON with the seven keys in field order, all strings.
std::expected<crypto::SecretText, std::string> to_json(const DeviceIdentity &identity);
// All seven keys required in any order, unknown keys ignored, a repeated key refused, white space
// around the object allowed. The error is the JSON reader's text.
std::expected<DeviceIdentity, std::string> device_identity_from_json(std::string_view text);

// Private secret names in the store's keyring namespace.
std::string chat_key_secret_name(int64_t chat_id);
std::string superseded_chat_key_secret_name(int64_t chat_id, int64_t entry_id);
std::string pending_chat_key_secret_name(int64_t entry_id);
std::string profile_key_secret_name(int64_t local_user_id);
std::string device_identity_secret_name(int64_t local_user_id);

} // namespace client_core::storage
