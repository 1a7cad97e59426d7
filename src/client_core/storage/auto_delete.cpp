// The signed-in user's message auto-delete policy, one JSON row per local user. A stored policy
// that cannot be read counts as "off everywhere" and is replaced by the next save.
#include <cstdint>
#include <string>

#include "client_core/storage/sqlite_store.hpp"

namespace client_core::storage {
namespace {

// The signed-in user: a present, non-blank auth token, newest `updated_at`, then the larger id.
constexpr std::string_view signed_in_user =
    "auth_token IS NOT NULL AND trim(auth_token) <> '' ORDER BY updated_at DESC, id DESC LIMIT 1";

} // namespace

StoreResult<models::AutoDeletePolicy> SqliteStore::auto_delete_policy() {
  std::optional<std::string> stored;
  auto selected = connection_.query_each(
      "SELECT policy FROM auto_delete_preferences WHERE user_id = (SELECT id FROM local_users "
      "WHERE " +
          std::string(signed_in_user) + ") LIMIT 1",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto text = row.get<std::string>(0);
        if (!text) return std::unexpected(std::move(text.error()));
        stored = std::move(*text);
        return {};
      });
  if (!selected) return std::unexpected(std::move(selected.error()));
  if (!stored) return models::AutoDeletePolicy{};
  auto policy = models::AutoDeletePolicy::from_json(*stored);
  if (!policy) return models::AutoDeletePolicy{};
  return std::move(*policy);
}

StoreResult<void> SqliteStore::save_auto_delete_policy(const models::AutoDeletePolicy &policy) {
  auto written = connection_.execute(
      "INSERT INTO auto_delete_preferences(user_id, policy) SELECT id, ?1 FROM local_users WHERE " +
          std::string(signed_in_user) +
          " ON CONFLICT(user_id) DO UPDATE SET policy = excluded.policy",
      policy.to_json());
  if (!written) return std::unexpected(std::move(written.error()));
  // Nobody signed in: the policy would be dropped, so the caller must not think it was kept.
  if (*written == 0) return std::unexpected(StoreError::no_rows());
  return {};
}

} // namespace client_core::storage
