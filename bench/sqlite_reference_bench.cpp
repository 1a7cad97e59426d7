// The reference figures for the store benchmark: the same schema and statements on plain SQLite
// (the system library), without a key. A program of its own, since plain SQLite and SQLCipher
// must never share a process. Reads the database path from VELMORA_PLAIN_DATABASE.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <sqlite3.h>

namespace {

const char *database_path() {
  const char *path = std::getenv("VELMORA_PLAIN_DATABASE");
  return path != nullptr ? path : "";
}

bool run(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The open sequence of the store without keying: settings, version, key-check query, legacy
// token query and demo-chat cleanup.
void open(benchmark::State &state) {
  for (auto _ : state) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(database_path(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                            SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      state.SkipWithError("open failed");
      sqlite3_close_v2(db);
      return;
    }
    sqlite3_busy_timeout(db, 5000);
    const bool ok =
        run(db, "SELECT COUNT(*) FROM sqlite_master") && run(db, "PRAGMA foreign_keys = ON") &&
        run(db, "PRAGMA journal_mode = WAL") && run(db, "PRAGMA synchronous = NORMAL") &&
        run(db, "PRAGMA user_version") &&
        run(db, "SELECT server_user_id, auth_token FROM local_users WHERE auth_token IS NOT NULL "
                "AND trim(auth_token) <> '' AND auth_token <> 'secure-storage:v1' ORDER BY "
                "updated_at DESC LIMIT 1") &&
        run(db, "DELETE FROM chats WHERE remote_id IS NULL AND title = 'Orvane News' AND "
                "subtitle = 'Local SQLite layer is ready'");
    sqlite3_close_v2(db);
    if (!ok) state.SkipWithError("statement failed");
  }
}
BENCHMARK(open)->Unit(benchmark::kMicrosecond);

void insert_10000_messages(benchmark::State &state) {
  sqlite3 *db = nullptr;
  sqlite3_open_v2(database_path(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  run(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  run(db, "INSERT OR IGNORE INTO chats (id, title, kind, updated_at) VALUES (1, 'b', 'group', 1)");
  const std::string body(120, 'x');
  for (auto _ : state) {
    run(db, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (chat_id, server_message_id, author_name, body, "
                       "sent_at, direction, status) VALUES (1, ?1, 'author', ?2, ?3, 'outgoing', "
                       "'synced')",
                       -1, &insert, nullptr);
    for (int i = 0; i < 10000; ++i) {
      const std::string server_id = "s" + std::to_string(i);
      sqlite3_bind_text(insert, 1, server_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, body.c_str(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, 1700000000 + i);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    run(db, "COMMIT");
    state.PauseTiming();
    run(db, "DELETE FROM messages");
    state.ResumeTiming();
  }
  sqlite3_close_v2(db);
}
BENCHMARK(insert_10000_messages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
