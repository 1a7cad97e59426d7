// The reference figures for the store benchmark: the same schema and statements on plain SQLite
// (the system library), without a key, each statement prepared once. A program of its own, since
// plain SQLite and SQLCipher must never share a process. Reads the database path from
// VELMORA_PLAIN_DATABASE, a folder for new files from VELMORA_PLAIN_FOLDER, and the rows to work
// on from VELMORA_BENCH_WRITE_CHAT, VELMORA_BENCH_HISTORY_CHAT and VELMORA_BENCH_ATTACHMENT.
//
// The statement texts are kept equal to the store's own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <sqlite3.h>

#include "client_core/storage/schema_script.hpp"

namespace {

const char *setting(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

int64_t number(const char *name) { return std::strtoll(setting(name), nullptr, 10); }

bool run(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3 *open_database(const char *path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path, &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                          SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

bool connection_settings(sqlite3 *db) {
  return run(db, "PRAGMA foreign_keys = ON") && run(db, "PRAGMA journal_mode = WAL") &&
         run(db, "PRAGMA synchronous = NORMAL");
}

class Prepared {
public:
  Prepared(sqlite3 *db, const std::string &sql) {
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
  }
  Prepared(const Prepared &) = delete;
  Prepared &operator=(const Prepared &) = delete;
  ~Prepared() { sqlite3_finalize(statement_); }
  sqlite3_stmt *get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

private:
  sqlite3_stmt *statement_ = nullptr;
};

// Steps to the end; false on an error.
bool finish(sqlite3_stmt *statement) {
  int code = SQLITE_ROW;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return code == SQLITE_DONE;
}

// Reads every column of every row, as the store's row mappers do.
int64_t read_rows(sqlite3_stmt *statement) {
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++rows;
    for (int i = 0; i < sqlite3_column_count(statement); ++i)
      benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rows;
}

// The open sequence of the store without keying: settings, version, key-check query, legacy
// token query and demo-chat check.
void open(benchmark::State &state) {
  for (auto _ : state) {
    sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
    if (db == nullptr) return state.SkipWithError("open failed");
    const bool ok =
        run(db, "SELECT COUNT(*) FROM sqlite_master") && connection_settings(db) &&
        run(db, "PRAGMA user_version") &&
        run(db, "SELECT server_user_id, auth_token FROM local_users WHERE auth_token IS NOT NULL "
                "AND trim(auth_token) <> '' AND auth_token <> 'secure-storage:v1' ORDER BY "
                "updated_at DESC LIMIT 1") &&
        run(db, "SELECT EXISTS(SELECT 1 FROM chats WHERE remote_id IS NULL AND title = 'Orvane "
                "News' AND subtitle = 'Local SQLite layer is ready')");
    sqlite3_close_v2(db);
    if (!ok) state.SkipWithError("statement failed");
  }
}
BENCHMARK(open)->Unit(benchmark::kMicrosecond);

// A new file made at the current schema in one transaction, with the settings of an open.
void first_open(benchmark::State &state) {
  const std::string path = std::string(setting("VELMORA_PLAIN_FOLDER")) + "/new.sqlite3";
  const std::string script(client_core::storage::schema::current_schema_script);
  for (auto _ : state) {
    sqlite3 *db = open_database(path.c_str());
    if (db == nullptr) return state.SkipWithError("open failed");
    const bool ok = connection_settings(db) && run(db, "BEGIN IMMEDIATE") &&
                    run(db, script.c_str()) && run(db, "PRAGMA user_version = 13") &&
                    run(db, "COMMIT");
    sqlite3_close_v2(db);
    state.PauseTiming();
    for (const char *suffix : {"", "-wal", "-shm"})
      ::unlink((path + suffix).c_str());
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("schema failed");
  }
}
BENCHMARK(first_open)->Unit(benchmark::kMillisecond);

void insert_10000_messages(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  const std::string body(120, 'x');
  const int64_t chat = number("VELMORA_BENCH_WRITE_CHAT");
  for (auto _ : state) {
    run(db, "BEGIN");
    Prepared insert(db, "INSERT INTO messages (chat_id, server_message_id, author_name, body, "
                        "sent_at, direction, status) VALUES (?1, ?2, 'author', ?3, ?4, "
                        "'outgoing', 'synced')");
    for (int i = 0; i < 10000; ++i) {
      const std::string server_id = "s" + std::to_string(i);
      sqlite3_bind_int64(insert.get(), 1, chat);
      sqlite3_bind_text(insert.get(), 2, server_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.get(), 3, body.c_str(), static_cast<int>(body.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert.get(), 4, 1700000000 + i);
      if (!finish(insert.get())) state.SkipWithError("insert failed");
    }
    run(db, "COMMIT");
    state.PauseTiming();
    run(db, ("DELETE FROM messages WHERE chat_id = " + std::to_string(chat)).c_str());
    state.ResumeTiming();
  }
  sqlite3_close_v2(db);
}
BENCHMARK(insert_10000_messages)->Unit(benchmark::kMillisecond);

// The two statements of the store's `insert_message`, one row at a time as the store writes them.
void insert_message(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  const int64_t chat = number("VELMORA_BENCH_WRITE_CHAT");
  Prepared insert(
      db, "INSERT INTO messages (chat_id, server_message_id, server_sequence_id, "
          "client_message_id, message_type, author_id, author_name, body, encrypted_payload, "
          "edited_at, deleted_at, reply_to_message_id, reply_to_body, is_pinned, pinned_at, "
          "sent_at, direction, status, forwarded_from_message_id, forwarded_from_user_public_id, "
          "forwarded_from_username, forwarded_from_chat_id, forwarded_from_chat_name, "
          "forwarded_from_chat_kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
          "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)");
  Prepared follow(db, "UPDATE chats SET subtitle = ?1, updated_at = ?2 WHERE id = ?3 AND NOT "
                      "EXISTS (SELECT 1 FROM messages WHERE chat_id = ?3 AND (sent_at > ?2 OR "
                      "(sent_at = ?2 AND id > ?4)))");
  if (!insert || !follow) return state.SkipWithError("prepare failed");
  const std::string body(120, 'x');
  int64_t sent_at = 1'800'000'000;
  for (auto _ : state) {
    ++sent_at;
    sqlite3_bind_int64(insert.get(), 1, chat);
    sqlite3_bind_text(insert.get(), 5, "message", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 7, "author", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 8, body.c_str(), static_cast<int>(body.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 14, 0);
    sqlite3_bind_int64(insert.get(), 16, sent_at);
    sqlite3_bind_text(insert.get(), 17, "outgoing", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 18, "sent_local", -1, SQLITE_STATIC);
    if (!finish(insert.get())) return state.SkipWithError("insert failed");
    const int64_t id = sqlite3_last_insert_rowid(db);
    sqlite3_bind_text(follow.get(), 1, body.c_str(), static_cast<int>(body.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(follow.get(), 2, sent_at);
    sqlite3_bind_int64(follow.get(), 3, chat);
    sqlite3_bind_int64(follow.get(), 4, id);
    if (!finish(follow.get())) return state.SkipWithError("update failed");
  }
  run(db, ("DELETE FROM messages WHERE chat_id = " + std::to_string(chat)).c_str());
  sqlite3_close_v2(db);
}
BENCHMARK(insert_message)->Unit(benchmark::kMicrosecond);

constexpr const char *attachment_columns =
    "id, message_id, file_name, mime_type, local_path, storage_key, size_bytes, "
    "compressed_size_bytes, encrypted_size_bytes, compression, upload_status, upload_progress, "
    "sha256, spoiler";

void attachment_lookup(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  Prepared lookup(db, std::string("SELECT ") + attachment_columns +
                          " FROM attachments WHERE id = ?1 ORDER BY id ASC");
  const int64_t attachment = number("VELMORA_BENCH_ATTACHMENT");
  for (auto _ : state) {
    sqlite3_bind_int64(lookup.get(), 1, attachment);
    if (read_rows(lookup.get()) != 1) return state.SkipWithError("lookup failed");
  }
  sqlite3_close_v2(db);
}
BENCHMARK(attachment_lookup)->Unit(benchmark::kMicrosecond);

// The store's newest-page query and its one attachment query for the page.
void read_newest_page_of_50(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  Prepared page(
      db, "SELECT id, chat_id, server_message_id, client_message_id, message_type, author_id, "
          "author_name, body, encrypted_payload, edited_at, deleted_at, reply_to_message_id, "
          "reply_to_body, is_pinned, pinned_at, sent_at, direction, status, voice_transcript, "
          "voice_transcript_language, voice_duration_ms, voice_transcription_status, "
          "forwarded_from_message_id, forwarded_from_user_public_id, forwarded_from_username, "
          "forwarded_from_chat_id, forwarded_from_chat_name, forwarded_from_chat_kind FROM "
          "messages WHERE chat_id = ?1 ORDER BY sent_at DESC, id DESC LIMIT MAX(?2, (SELECT "
          "COUNT(*) FROM messages WHERE chat_id = ?1 AND (sent_at, id) >= (?3, ?4)))");
  Prepared attachments(
      db, "SELECT attachments.id, attachments.message_id, attachments.file_name, "
          "attachments.mime_type, attachments.local_path, attachments.storage_key, "
          "attachments.size_bytes, attachments.compressed_size_bytes, "
          "attachments.encrypted_size_bytes, attachments.compression, attachments.upload_status, "
          "attachments.upload_progress, attachments.sha256, attachments.spoiler FROM messages JOIN "
          "attachments ON attachments.message_id = messages.id WHERE messages.chat_id = ?1 AND "
          "(messages.sent_at, messages.id) >= (?2, ?3) AND (messages.sent_at, messages.id) <= "
          "(?4, ?5) ORDER BY messages.sent_at, messages.id, attachments.id");
  if (!page || !attachments) return state.SkipWithError("prepare failed");
  const int64_t chat = number("VELMORA_BENCH_HISTORY_CHAT");
  for (auto _ : state) {
    sqlite3_bind_int64(page.get(), 1, chat);
    sqlite3_bind_int64(page.get(), 2, 50);
    int64_t rows = 0, first_sent = 0, first_id = 0, last_sent = 0, last_id = 0;
    while (sqlite3_step(page.get()) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(page.get(), 0);
      const int64_t sent_at = sqlite3_column_int64(page.get(), 15);
      if (rows++ == 0) {
        last_sent = sent_at;
        last_id = id;
      }
      first_sent = sent_at;
      first_id = id;
      for (int i = 1; i < sqlite3_column_count(page.get()); ++i)
        benchmark::DoNotOptimize(sqlite3_column_text(page.get(), i));
    }
    sqlite3_reset(page.get());
    if (rows != 50) return state.SkipWithError("page read failed");
    sqlite3_bind_int64(attachments.get(), 1, chat);
    sqlite3_bind_int64(attachments.get(), 2, first_sent);
    sqlite3_bind_int64(attachments.get(), 3, first_id);
    sqlite3_bind_int64(attachments.get(), 4, last_sent);
    sqlite3_bind_int64(attachments.get(), 5, last_id);
    benchmark::DoNotOptimize(read_rows(attachments.get()));
  }
  sqlite3_close_v2(db);
}
BENCHMARK(read_newest_page_of_50)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
