/*
 * Takes a snapshot of the account a job belongs to and later opens a separate client core on it.
 * The target_of overloads copy the path, endpoint and ids out of the live core; open_for builds on
 * open_store and then compares the ids with the profile the opened database reports. Failures come
 * back as text.
 */
#include "screens/account_guard.hpp"

#include "app/messenger_app.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"

namespace screens::account_guard {

using client_core::service::ClientCore;

AccountTarget target_of(ClientCore &core,
                        const std::optional<client_core::models::UserProfile> &profile) {
  AccountTarget target{core.store().path(), core.endpoint(), std::nullopt, std::nullopt};
  if (profile) {
    target.profile = profile->id;
    target.server_user = profile->server_user_id;
  }
  return target;
}

AccountTarget target_of(app::MessengerApp &app) {
  if (!app.core) return {};
  return target_of(*app.core, app.active_profile);
}

// Database and endpoint stay in the target even when the ids are dropped, so open_store still
// works on it while open_for refuses it.
AccountTarget target_of(app::MessengerApp &app, std::optional<int64_t> owner) {
  AccountTarget target = target_of(app);
  if (target.profile != owner) {
    target.profile.reset();
    target.server_user.reset();
  }
  return target;
}

std::expected<ClientCore, std::string> open_store(const AccountTarget &target) {
  // No interface core, no account to open.
  if (target.database.empty()) return std::unexpected(std::string(account_changed));
  auto store = client_core::storage::SqliteStore::open(target.database);
  if (!store)
    return std::unexpected(
        client_core::service::CoreError::database(std::move(store.error())).to_string());
  return ClientCore(std::move(*store), target.endpoint);
}

std::expected<ClientCore, std::string> open_for(const AccountTarget &target) {
  // Nobody to work for: nothing is opened.
  if (!target.profile) return std::unexpected(std::string(account_changed));
  auto core = open_store(target);
  if (!core) return core;
  auto profile = core->active_profile();
  if (!profile) return std::unexpected(profile.error().to_string());
  // The null test comes first because the ids are read through the same pointer-like value. Server
  // users are compared as optionals: a target without one matches just a profile without one.
  if (!*profile || (*profile)->id != *target.profile ||
      (*profile)->server_user_id != target.server_user)
    return std::unexpected(std::string(account_changed));
  return core;
}

} // namespace screens::account_guard
