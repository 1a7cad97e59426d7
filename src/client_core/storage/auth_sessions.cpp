// The store's side of the sign-in session: the session itself lives in the keyring, the rows of
// its server user carry the keyring marker. The keyring is always written or cleared before the
// table, so a keyring failure leaves the table as it was.
#include "client_core/storage/attachment_files.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"

namespace client_core::storage {

StoreResult<std::optional<secure_storage::SecureSession>> SqliteStore::auth_session() {
  auto session = secure_storage_.session();
  if (!session) return std::unexpected(StoreError::wrapped(std::move(session.error())));
  return std::move(*session);
}

StoreResult<void> SqliteStore::set_auth_session(const secure_storage::SecureSession &session) {
  if (auto stored = secure_storage_.set_session(session); !stored)
    return std::unexpected(StoreError::wrapped(std::move(stored.error())));
  auto updated = connection_.execute(
      "UPDATE local_users SET auth_token = CASE WHEN server_user_id = ?1 THEN 'secure-storage:v1' "
      "ELSE NULL END, updated_at = ?2",
      session.server_user_id, common::clock::now_unix());
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

StoreResult<void> SqliteStore::clear_auth_session() {
  if (auto cleared = secure_storage_.clear_session(); !cleared)
    return std::unexpected(StoreError::wrapped(std::move(cleared.error())));
  auto updated = connection_.execute("UPDATE local_users SET auth_token = NULL, updated_at = ?1",
                                     common::clock::now_unix());
  if (!updated) return std::unexpected(std::move(updated.error()));
  // The decrypted copies of the account's files must not outlive the session.
  attachment_files::remove_cache_root(path_);
  return {};
}

} // namespace client_core::storage
