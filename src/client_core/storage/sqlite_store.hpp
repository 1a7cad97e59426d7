// `SqliteStore`: one open connection to one account's encrypted database.
//
// Every open runs the same sequence: private folder, key from the keyring, conversion of a plain
// SQLite file into an encrypted one, keying and a key check, schema migrations, file modes, the
// move of a legacy sign-in token into the keyring, and removal of old demo chats.
//
// A database file moves one way only: absent -> (created encrypted) or plain -> (converted) ->
// encrypted. A key that does not open the file leaves it untouched; nothing is recreated.
//
// Invariants: a store belongs to the thread that opened it and is never shared; every background
// job opens its own. The key never leaves the keyring layer except on its way into SQLCipher, and
// every buffer that held it is wiped. A new key is minted only for a file with no encrypted
// contents; a missing key for an encrypted file is an error.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "client_core/secure_storage.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage {

using StoreError = sqlite::StoreError;
template <class T> using StoreResult = std::expected<T, StoreError>;

class SqliteStore {
public:
  static StoreResult<SqliteStore> open(std::filesystem::path path);
  static StoreResult<SqliteStore> open_inner(const std::filesystem::path &path);
  // The active account's database (see account_storage).
  static StoreResult<SqliteStore> open_default();

  SqliteStore(SqliteStore &&) noexcept = default;
  SqliteStore &operator=(SqliteStore &&) noexcept = default;
  SqliteStore(const SqliteStore &) = delete;
  SqliteStore &operator=(const SqliteStore &) = delete;

  const std::filesystem::path &path() const { return path_; }
  const secure_storage::SecureStorage &secure_storage() const { return secure_storage_; }
  sqlite::Connection &connection() { return connection_; }

  StoreResult<void> migrate();
  StoreResult<void> add_column_if_missing(std::string_view table, std::string_view column,
                                          std::string_view definition);
  StoreResult<void> migrate_message_status_constraint();
  // Moves a sign-in token that an old version kept in `local_users` into the keyring.
  StoreResult<void> migrate_legacy_auth_session();

private:
  SqliteStore(sqlite::Connection connection, std::filesystem::path path,
              secure_storage::SecureStorage secure_storage)
      : connection_(std::move(connection)), path_(std::move(path)),
        secure_storage_(secure_storage) {}

  sqlite::Connection connection_;
  std::filesystem::path path_;
  secure_storage::SecureStorage secure_storage_;
};

// Keys a connection with the raw 32-byte key (64 hex digits), after checking that the library
// is SQLCipher at all, and turns on SQLCipher's memory wiping.
StoreResult<void> apply_sqlcipher_key(sqlite::Connection &connection, std::string_view key_hex);

// Mode 0600 for the database and, when present, its -wal and -shm files.
std::expected<void, std::error_code>
restrict_database_permissions(const std::filesystem::path &path);

StoreError sqlite_io_error(const std::error_code &error);

// Deletes a folder tree: five quick tries, then a detached thread keeps trying for a while.
// Never reports failure; a missing folder counts as done.
void remove_dir_all_with_retry(const std::filesystem::path &folder);

} // namespace client_core::storage
