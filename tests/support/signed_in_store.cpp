/*
 * Fills a store with a fixed account and session, then moves it into a ClientCore. The database
 * lies under test_folder(), so both core builders need a live TempHome.
 */
#include "support/signed_in_store.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace velmora::testing {

void add_signed_in_account(client_core::storage::SqliteStore &store, bool with_pin) {
  EXPECT_TRUE(store.connection().execute_batch(
      "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
      "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"));
  // 110 is the server_user_id inserted above, which ties the session to that account.
  EXPECT_TRUE(
      store.set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}));
  if (with_pin) {
    EXPECT_TRUE(store.configure_pin("2468"));
  }
}

client_core::service::ClientCore signed_in_core(bool with_pin) {
  auto store =
      client_core::storage::SqliteStore::open(test_folder() / "account" / "messenger.sqlite3");
  EXPECT_TRUE(store);
  add_signed_in_account(*store, with_pin);
  return client_core::service::ClientCore(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
}

client_core::service::ClientCore
signed_in_core_at(std::string base_url, const client_core::secure_storage::SecureSession &session,
                  std::string_view sql) {
  auto store =
      client_core::storage::SqliteStore::open(test_folder() / "account" / "messenger.sqlite3");
  EXPECT_TRUE(store);
  add_signed_in_account(*store, false);
  // Set after the fixed session, so the caller's is the one stored last.
  EXPECT_TRUE(store->set_auth_session(session));
  // Runs after the seeding, so it can change the rows made above; an empty view skips it.
  if (!sql.empty()) {
    EXPECT_TRUE(store->connection().execute_batch(std::string(sql)));
  }
  return client_core::service::ClientCore(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint{std::move(base_url), ""});
}

} // namespace velmora::testing
