// The account database's schema and its migrations to version 13.
//
// `migrate` runs on every open. It sets the connection's behaviour (busy timeout, foreign keys,
// WAL, synchronous NORMAL) and brings any older file to version 13: a file with nothing in it at
// once with the current script (schema_script.hpp), any other by one of two paths of steps, from
// 8-12 or from 7 or less (a version-0 file with tables included). Each runs inside one IMMEDIATE
// transaction that re-reads the version once it holds the write lock, so connections of any
// process never interleave their steps and a failed attempt leaves the file as it was. When the
// version is current, an open only reads. All changes are additive; the one table rebuild (the
// status CHECK of `messages`) is guarded by a test of the table's SQL. Beside the declared schema,
// every open creates the lookup indexes and the chat key code's two tables when they are missing,
// and replaces unread triggers that count a chat's rows on every write (an older program's) with
// ones that add or take one, counting every chat once more.
#pragma once

#include <cstdint>
#include <string_view>

#include "client_core/storage/sqlite.hpp"

namespace client_core::storage::schema {

inline constexpr int64_t current_version = 13;
inline constexpr int busy_timeout_ms = 5000;

sqlite::Result<void> migrate(sqlite::Connection &connection);

// Adds the column unless `table` already has one of that exact name. The three texts are program
// constants; an identifier with anything but ASCII letters, digits and "_" is refused.
sqlite::Result<void> add_column_if_missing(sqlite::Connection &connection, std::string_view table,
                                           std::string_view column, std::string_view definition);

// Runs `create` (fixed program text) unless the schema has a table named `table`. The look-up is
// a cached row statement, so a table made on first use costs no compile on later calls.
sqlite::Result<void> create_table_if_missing(sqlite::Connection &connection, std::string_view table,
                                             std::string_view create);

// Widens the status CHECK of `messages` from the four old values to all six, by rebuilding the
// table in one transaction with foreign keys off. Nothing happens when it is already wide.
sqlite::Result<void> migrate_message_status_constraint(sqlite::Connection &connection);

} // namespace client_core::storage::schema
