#include "screens/account_guard.hpp"

#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"

namespace screens::account_guard {

using client_core::service::ClientCore;

std::expected<ClientCore, std::string> open_for(std::optional<int64_t> expected) {
  auto store = client_core::storage::SqliteStore::open_default();
  if (!store)
    return std::unexpected(
        client_core::service::CoreError::database(std::move(store.error())).to_string());
  ClientCore core(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
  if (!expected) return std::unexpected(std::string(account_changed));
  auto profile = core.active_profile();
  if (!profile) return std::unexpected(profile.error().to_string());
  if (!*profile || (*profile)->id != *expected)
    return std::unexpected(std::string(account_changed));
  return core;
}

} // namespace screens::account_guard
