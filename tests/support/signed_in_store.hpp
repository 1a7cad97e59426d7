// One signed-in account ("ann", server user 110) in a real SQLCipher store, optionally behind the
// app PIN "2468"; and a client core over such a store in the test's folder, whose endpoint points
// at a closed loopback port, so nothing reaches a network.
#pragma once

#include "client_core/service/client_core.hpp"
#include "client_core/storage/sqlite_store.hpp"

namespace velmora::testing {

void add_signed_in_account(client_core::storage::SqliteStore &store, bool with_pin);
client_core::service::ClientCore signed_in_core(bool with_pin);
// The same account holding `session` of the server at `base_url` (the fake API's), with `sql`
// run on the store before the core opens it.
client_core::service::ClientCore
signed_in_core_at(std::string base_url, const client_core::secure_storage::SecureSession &session,
                  std::string_view sql = {});

} // namespace velmora::testing
