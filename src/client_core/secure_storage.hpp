// The one place the client keeps secrets: the sign-in session, the key of every account database
// and an account's private secrets all live in the OS keyring (the Secret Service), never in a
// database or a file.
//
// A `SecureStorage` is the keyring namespace of one account database: a plain value that names
// entries ("account-<id>:" + base name, or the base name in the shared namespace). Values are read
// through a process-wide cache, so the many short-lived store connections find their database key
// in memory after the first open; sessions are never cached. Cached values are wiped when replaced.
// Secrets are handed out as `crypto::SecretText`, which wipes its buffer when it goes.
//
// The keyring itself is reached through a `KeyringBackend`. Programs only ever use the Secret
// Service backend; tests install an in-memory one. There is no fallback: without a keyring every
// call fails with the keyring's text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/crypto.hpp"

namespace client_core::secure_storage {

// Every entry of the program lives under this Secret Service "service" attribute.
inline constexpr std::string_view service_name = "org.orvane.Velmora";
// Left in a database column whose secret moved into the keyring.
inline constexpr std::string_view keyring_marker = "secure-storage:v1";

// ---- keyring backend --------------------------------------------------------------------------

// The four operations of an OS keyring client. Failure texts are the client's own descriptions
// ("Platform secure storage failure: …"); a missing entry is reported apart from failures.
class KeyringBackend {
public:
  virtual ~KeyringBackend() = default;
  virtual std::expected<void, std::string> open_entry(std::string_view service,
                                                      std::string_view name) = 0;
  // nullopt: no such entry.
  virtual std::expected<std::optional<std::string>, std::string>
  read_password(std::string_view service, std::string_view name) = 0;
  virtual std::expected<void, std::string>
  write_password(std::string_view service, std::string_view name, std::string_view value) = 0;
  // false: there was no such entry.
  virtual std::expected<bool, std::string> delete_credential(std::string_view service,
                                                             std::string_view name) = 0;
};

// The Secret Service through libsecret.
std::shared_ptr<KeyringBackend> secret_service_backend();
// Replaces the process-wide backend (tests install an in-memory one before any keyring use).
void use_keyring_backend(std::shared_ptr<KeyringBackend> backend);
// The process-wide backend: the Secret Service unless another was installed.
std::shared_ptr<KeyringBackend> keyring_backend();

// ---- records ----------------------------------------------------------------------------------

// The sign-in session of one account. Holds live tokens: never print or log it.
struct SecureSession {
  int64_t server_user_id = 0;
  std::string access_token;
  std::string refresh_token;
  int64_t access_expires_at = 0; // Unix seconds
  std::optional<std::string> session_id;

  bool operator==(const SecureSession &) const = default;
};

// Compact JSON with the keys in field order, "session_id" null when absent.
std::expected<std::string, std::string> to_json(const SecureSession &session);
std::expected<SecureSession, std::string> session_from_json(std::string_view text);

// Whether `database_key_hex` may mint a key when the keyring has none. Only a database that has no
// encrypted contents yet (absent, empty or plain) may get a new key: a new key can never open an
// existing encrypted file.
enum class KeyCreation { allowed, refused };

class SecureStorage {
public:
  SecureStorage() = default; // the shared namespace
  explicit SecureStorage(std::optional<int64_t> account_id) : account_id_(account_id) {}

  // The namespace of the database at `path`: the account id when the file lies in
  // "accounts/<id>/" with a decimal id > 0 (optional leading "+"), else the shared namespace.
  static SecureStorage for_database(const std::filesystem::path &path);

  std::optional<int64_t> account_id() const { return account_id_; }
  // The full entry name of a base name in this namespace.
  std::string entry_name(std::string_view base_name) const;

  // By full entry name.
  std::expected<std::optional<crypto::SecretText>, std::string>
  get(std::string_view full_name) const;
  std::expected<void, std::string> set(std::string_view full_name, std::string_view value) const;
  std::expected<void, std::string> remove(std::string_view full_name) const;

  std::expected<std::optional<SecureSession>, std::string> session() const;
  std::expected<void, std::string> set_session(const SecureSession &session) const;
  std::expected<void, std::string> clear_session() const;

  std::expected<std::optional<crypto::SecretText>, std::string>
  private_secret(std::string_view name) const;
  std::expected<void, std::string> set_private_secret(std::string_view name,
                                                      std::string_view value) const;
  std::expected<void, std::string> delete_private_secret(std::string_view name) const;

  // The SQLCipher key of the database at `path` as 64 lower-case hex digits. The entry takes no
  // namespace prefix. Creation of a missing key is serialised across the process, and the stored
  // entry is read back, so concurrent first opens agree on one key.
  std::expected<crypto::SecretText, std::string> database_key_hex(const std::filesystem::path &path,
                                                                  KeyCreation creation) const;

  bool operator==(const SecureStorage &) const = default;

private:
  std::optional<int64_t> account_id_;
};

// The keyring entry that holds the key of the database at `path`.
std::string database_key_entry_name(const std::filesystem::path &path);

// ---- process-wide secret cache ---------------------------------------------------------------

std::expected<void, std::string> cache_secret(std::string_view name, std::string_view value);
std::expected<std::optional<crypto::SecretText>, std::string> cached_secret(std::string_view name);

} // namespace client_core::secure_storage
