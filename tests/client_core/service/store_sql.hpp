// SQL a test runs straight on a device's store: rows set up by hand, rows counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client_core/storage/sqlite_store.hpp"

namespace velmora::testing {

inline void exec_sql(client_core::storage::SqliteStore &store, const std::string &sql) {
  auto done = store.connection().execute_batch(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message();
}

inline int64_t count_sql(client_core::storage::SqliteStore &store, const std::string &sql) {
  return store.connection().query_one<int64_t>(sql).value();
}

} // namespace velmora::testing
