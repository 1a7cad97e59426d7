// The reference figures for the store benchmark: the same schema and statements on plain SQLite
// (the system library), without a key, each statement prepared once. A program of its own, since
// plain SQLite and SQLCipher must never share a process. Reads the database path from
// VELMORA_PLAIN_DATABASE, a folder for new files from VELMORA_PLAIN_FOLDER, and the rows to work
// on from VELMORA_BENCH_WRITE_CHAT, VELMORA_BENCH_HISTORY_CHAT, VELMORA_BENCH_ATTACHMENT and
// VELMORA_BENCH_SEARCH_CHATS (the chats of 1,000, 10,000 and 100,000 messages).
//
// The statement texts are kept equal to the store's own. The search table is the store's too,
// lower-cased by the same function, except that this library (3.40) has no contentless delete:
// its triggers give FTS5 the old texts to delete instead, which costs a little more than the
// store's delete by rowid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

#include "client_core/storage/schema_script.hpp"
#include "common/text_case.hpp"

namespace {

// Runs the store's SQL through the SQLite C API and times it. main makes the search table first,
// so its triggers also fire inside the timed message inserts. Most benchmarks open one connection,
// prepare their statements before the loop, then bind, step and reset them in each pass; open and
// first_open instead time a whole connection from open to close. Writes go through finish and most
// reads through read_rows, which both hand the statement back reset and unbound, so callers must
// bind again every time.
const char *setting(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

// An unset variable, or one that does not start with a number, gives 0, because strtoll then
// converts nothing.
int64_t number(const char *name) { return std::strtoll(setting(name), nullptr, 10); }

// Runs every statement in the text and drops any rows. It stops at the first error, so a script
// that opened a transaction may not reach its COMMIT.
bool run(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The store's lower-casing for its search table (its body function also reads a document's
// source; the bench's bodies are plain text).
void search_lower(sqlite3_context *context, int, sqlite3_value **arguments) {
  // NULL stays NULL, so a message without a transcript adds no transcript text to the index.
  if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  // SQLite returns a null pointer for a value of zero length, which is why the pointer is checked
  // before the view is built. The length is in bytes.
  const auto *data = static_cast<const char *>(sqlite3_value_blob(arguments[0]));
  const std::string lower = common::text_case::to_lower(
      std::string_view(data == nullptr ? "" : data, sqlite3_value_bytes(arguments[0])));
  // SQLITE_TRANSIENT makes SQLite take a copy, which it needs because lower is destroyed on
  // return.
  sqlite3_result_text64(context, lower.data(), lower.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Returns a connection that the caller closes, or null. It has no mutex of its own, so only one
// thread may use it at a time.
sqlite3 *open_database(const char *path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path, &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                          SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still hands back a handle, and that has to be closed too. Closing a
    // null one does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  // A statement that meets another connection's lock retries for up to 5 seconds before it fails
  // as busy.
  sqlite3_busy_timeout(db, 5000);
  // Both names share one function. They belong to the connection, not to the file, and the
  // triggers on messages call them, so a connection without them could not insert or delete a
  // message once the search table exists.
  for (const char *name : {"search_body", "search_lower"})
    sqlite3_create_function_v2(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               search_lower, nullptr, nullptr, nullptr);
  return db;
}

// Call this outside a transaction: SQLite ignores a change of foreign_keys inside one and refuses
// a switch to WAL there. WAL stays with the file, while the other two settings last as long as the
// connection.
bool connection_settings(sqlite3 *db) {
  return run(db, "PRAGMA foreign_keys = ON") && run(db, "PRAGMA journal_mode = WAL") &&
         run(db, "PRAGMA synchronous = NORMAL");
}

// Owns one prepared statement. Copying is deleted because two owners would finalize the same
// statement twice.
class Prepared {
public:
  Prepared(sqlite3 *db, const std::string &sql) {
    // On an error SQLite sets the pointer to null, which is what operator bool reports. The error
    // itself is not kept.
    sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
  }
  Prepared(const Prepared &) = delete;
  Prepared &operator=(const Prepared &) = delete;
  // In the benchmarks this runs after sqlite3_close_v2, as the objects live to the end of the
  // function. The v2 close allows that: the connection lingers until its last statement is
  // finalized. Plain sqlite3_close would refuse with SQLITE_BUSY. Finalizing null does nothing.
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
  // The step's code is already saved in code, so the reset cannot hide it. A statement that has
  // been stepped must be reset before it can be bound again, and a reset alone keeps the old
  // bindings, hence the clear.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return code == SQLITE_DONE;
}

// Reads every column of every row, as the store's row mappers do.
int64_t read_rows(sqlite3_stmt *statement) {
  int64_t rows = 0;
  // An error ends the loop just as the last row does, so a caller that needs to know must compare
  // the returned count.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++rows;
    // Asking for text makes SQLite convert integer columns as well, so that conversion is part of
    // the measured time.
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
    // Opening a connection does not read the file yet; the query on sqlite_master is what forces
    // the schema to be loaded. The chain stops at the first statement that fails.
    const bool ok =
        run(db, "SELECT COUNT(*) FROM sqlite_master") && connection_settings(db) &&
        run(db, "PRAGMA user_version") &&
        run(db, "SELECT server_user_id, auth_token FROM local_users WHERE auth_token IS NOT NULL "
                "AND trim(auth_token) <> '' AND auth_token <> 'secure-storage:v1' ORDER BY "
                "updated_at DESC LIMIT 1") &&
        run(db, "SELECT EXISTS(SELECT 1 FROM chats WHERE remote_id IS NULL AND title = 'Orvane "
                "News' AND subtitle = 'Local SQLite layer is ready')");
    // Closing is inside the timed part, and comes before the check so that a failed pass closes
    // its connection too.
    sqlite3_close_v2(db);
    if (!ok) state.SkipWithError("statement failed");
  }
}
BENCHMARK(open)->Unit(benchmark::kMicrosecond);

// A new file made at the current schema in one transaction, with the settings of an open.
void first_open(benchmark::State &state) {
  const std::string path = std::string(setting("VELMORA_PLAIN_FOLDER")) + "/new.sqlite3";
  // Copied once, outside the loop, so that the timed part does not pay for it.
  const std::string script(client_core::storage::schema::current_schema_script);
  for (auto _ : state) {
    sqlite3 *db = open_database(path.c_str());
    if (db == nullptr) return state.SkipWithError("open failed");
    // The settings come before BEGIN because they would not take effect inside the transaction.
    const bool ok = connection_settings(db) && run(db, "BEGIN IMMEDIATE") &&
                    run(db, script.c_str()) && run(db, "PRAGMA user_version = 13") &&
                    run(db, "COMMIT");
    sqlite3_close_v2(db);
    // Removing the files is not timed. It follows the close and takes the WAL and shared-memory
    // files as well, so the next pass starts from no database at all. The result is checked
    // afterwards, so a failed pass leaves no files behind either.
    state.PauseTiming();
    for (const char *suffix : {"", "-wal", "-shm"})
      ::unlink((path + suffix).c_str());
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("schema failed");
  }
}
BENCHMARK(first_open)->Unit(benchmark::kMillisecond);

// Outgoing messages (argument 0), or incoming unread ones (1).
void insert_10000_messages(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  const std::string body(120, 'x');
  const int64_t chat = number("VELMORA_BENCH_WRITE_CHAT");
  const char *direction = state.range(0) != 0 ? "incoming" : "outgoing";
  for (auto _ : state) {
    // One transaction holds all 10,000 rows, so the pass pays for a single commit.
    run(db, "BEGIN");
    // Prepared inside the pass, so its cost is counted once per 10,000 rows. The braces of the
    // loop also finalize it before the next pass.
    Prepared insert(db, "INSERT INTO messages (chat_id, server_message_id, author_name, body, "
                        "sent_at, direction, status) VALUES (?1, ?2, 'author', ?3, ?4, ?5, "
                        "'synced')");
    for (int i = 0; i < 10000; ++i) {
      const std::string server_id = "s" + std::to_string(i);
      // All five values are bound for every row, since finish clears them; a value bound once
      // before the loop would be NULL from the second row on.
      sqlite3_bind_int64(insert.get(), 1, chat);
      sqlite3_bind_text(insert.get(), 2, server_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.get(), 3, body.c_str(), static_cast<int>(body.size()),
                        SQLITE_TRANSIENT);
      // Each row is one later than the one before: 1700000000 for the first, 1700009999 for the
      // last.
      sqlite3_bind_int64(insert.get(), 4, 1700000000 + i);
      sqlite3_bind_text(insert.get(), 5, direction, -1, SQLITE_STATIC);
      if (!finish(insert.get())) state.SkipWithError("insert failed");
    }
    run(db, "COMMIT");
    state.PauseTiming();
    // Puts the chat back to empty so that each pass inserts the same ids into the same state. It
    // removes every message of the chat, not just these rows, so the variable must name a chat
    // kept for writing.
    run(db, ("DELETE FROM messages WHERE chat_id = " + std::to_string(chat)).c_str());
    state.ResumeTiming();
  }
  sqlite3_close_v2(db);
}
BENCHMARK(insert_10000_messages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The two statements of the store's `insert_message`, one row at a time in a transaction of its
// own, as the store writes them.
void insert_message(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  const int64_t chat = number("VELMORA_BENCH_WRITE_CHAT");
  // The loop binds 8 of the 24 parameters; the other 16 stay NULL. The numbers below are positions
  // in this list, so moving a column means moving its bind call.
  Prepared insert(
      db, "INSERT INTO messages (chat_id, server_message_id, server_sequence_id, "
          "client_message_id, message_type, author_id, author_name, body, encrypted_payload, "
          "edited_at, deleted_at, reply_to_message_id, reply_to_body, is_pinned, pinned_at, "
          "sent_at, direction, status, forwarded_from_message_id, forwarded_from_user_public_id, "
          "forwarded_from_username, forwarded_from_chat_id, forwarded_from_chat_name, "
          "forwarded_from_chat_kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
          "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)");
  // Updates the chat only if the new message is its latest. A later sent_at blocks it, and on
  // equal times the higher id wins. The row just inserted does not block itself, because its id is
  // not greater than ?4.
  Prepared follow(db, "UPDATE chats SET subtitle = ?1, updated_at = ?2 WHERE id = ?3 AND NOT "
                      "EXISTS (SELECT 1 FROM messages WHERE chat_id = ?3 AND (sent_at > ?2 OR "
                      "(sent_at = ?2 AND id > ?4)))");
  // BEGIN and COMMIT are prepared as well, so no SQL text is parsed inside the loop.
  Prepared begin(db, "BEGIN IMMEDIATE");
  Prepared commit(db, "COMMIT");
  if (!insert || !follow || !begin || !commit) return state.SkipWithError("prepare failed");
  const std::string body(120, 'x');
  int64_t sent_at = 1'800'000'000;
  for (auto _ : state) {
    // The first message gets 1'800'000'001 and each one after it a later time, so no earlier row
    // of this run stops the chat's update.
    ++sent_at;
    if (!finish(begin.get())) return state.SkipWithError("begin failed");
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
    // Read before any other insert on this connection can change it; follow needs it as the
    // tie-break between messages sent at the same time.
    const int64_t id = sqlite3_last_insert_rowid(db);
    sqlite3_bind_text(follow.get(), 1, body.c_str(), static_cast<int>(body.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(follow.get(), 2, sent_at);
    sqlite3_bind_int64(follow.get(), 3, chat);
    sqlite3_bind_int64(follow.get(), 4, id);
    if (!finish(follow.get())) return state.SkipWithError("update failed");
    if (!finish(commit.get())) return state.SkipWithError("commit failed");
  }
  // Runs once, after timing, so the chat grows by one row per iteration during the run. Every
  // message in it goes, as in the bulk benchmark.
  run(db, ("DELETE FROM messages WHERE chat_id = " + std::to_string(chat)).c_str());
  sqlite3_close_v2(db);
}
BENCHMARK(insert_message)->Unit(benchmark::kMicrosecond);

// Shared by the lookup by id and the attachments of search hits, so a change here alters what both
// of them read.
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
    // Anything but one row stops the run, so an id that is not in the table cannot pass as a very
    // fast lookup.
    if (read_rows(lookup.get()) != 1) return state.SkipWithError("lookup failed");
  }
  sqlite3_close_v2(db);
}
BENCHMARK(attachment_lookup)->Unit(benchmark::kMicrosecond);

// The store's newest-page query and its one attachment query for the page.
void read_newest_page_of_50(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  // ?3 and ?4 are left unbound. A comparison with NULL counts no row, so the limit is MAX(50, 0) =
  // 50. Bound to a message with 80 rows at or after it, the same query would return 80.
  Prepared page(
      db, "SELECT id, chat_id, server_message_id, client_message_id, message_type, author_id, "
          "author_name, body, encrypted_payload, edited_at, deleted_at, reply_to_message_id, "
          "reply_to_body, is_pinned, pinned_at, sent_at, direction, status, voice_transcript, "
          "voice_transcript_language, voice_duration_ms, voice_transcription_status, "
          "forwarded_from_message_id, forwarded_from_user_public_id, forwarded_from_username, "
          "forwarded_from_chat_id, forwarded_from_chat_name, forwarded_from_chat_kind FROM "
          "messages WHERE chat_id = ?1 ORDER BY sent_at DESC, id DESC LIMIT MAX(?2, (SELECT "
          "COUNT(*) FROM messages WHERE chat_id = ?1 AND (sent_at, id) >= (?3, ?4)))");
  // One query covers the whole page: it takes every message between the page's oldest and newest
  // (sent_at, id) pair, both included. Comparing pairs keeps messages of the same second on the
  // right side of the edge.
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
      // Column 15 is sent_at, counting from 0 in the SELECT above, and column 0 is the id. Both
      // positions must follow any change to that list.
      const int64_t sent_at = sqlite3_column_int64(page.get(), 15);
      // Rows arrive newest first, so the first one sets the upper end. The lower end is
      // overwritten by every row and finishes on the oldest.
      if (rows++ == 0) {
        last_sent = sent_at;
        last_id = id;
      }
      first_sent = sent_at;
      first_id = id;
      // Starts at 1 because the id has already been read.
      for (int i = 1; i < sqlite3_column_count(page.get()); ++i)
        benchmark::DoNotOptimize(sqlite3_column_text(page.get(), i));
    }
    sqlite3_reset(page.get());
    // The history chat therefore needs at least 50 messages. The attachments below are not
    // counted, so a page without any is accepted.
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

constexpr const char *message_columns =
    "id, chat_id, server_message_id, client_message_id, message_type, author_id, author_name, "
    "body, encrypted_payload, edited_at, deleted_at, reply_to_message_id, reply_to_body, "
    "is_pinned, pinned_at, sent_at, direction, status, voice_transcript, "
    "voice_transcript_language, voice_duration_ms, voice_transcription_status, "
    "forwarded_from_message_id, forwarded_from_user_public_id, forwarded_from_username, "
    "forwarded_from_chat_id, forwarded_from_chat_name, forwarded_from_chat_kind";

// The chat of `messages` messages in the search.
int64_t search_chat(int64_t messages) {
  // Expects three ids separated by commas, in order of chat size. With "3,4,5" the commas are at 1
  // and 3, so 10,000 reads from offset 2 and gives 4, and 100,000 reads from offset 4 and gives 5.
  // strtoll stops at the next comma by itself. Any other count is treated as 100,000.
  const std::string chats = setting("VELMORA_BENCH_SEARCH_CHATS");
  const std::size_t first = chats.find(',');
  const std::size_t second = chats.find(',', first + 1);
  if (messages == 1'000) return std::strtoll(chats.c_str(), nullptr, 10);
  if (messages == 10'000) return std::strtoll(chats.c_str() + first + 1, nullptr, 10);
  return std::strtoll(chats.c_str() + second + 1, nullptr, 10);
}

// The store's search table of trigrams, made and filled once for the file, with its triggers.
bool ensure_search_table(const char *path) {
  sqlite3 *db = open_database(path);
  if (db == nullptr) return false;
  bool made = false;
  {
    // The inner scope finalizes this query before the script starts, so no open read is left on
    // the schema while it is being changed.
    Prepared exists(db, "SELECT 1 FROM sqlite_master WHERE name = 'message_search'");
    made = exists && sqlite3_step(exists.get()) == SQLITE_ROW;
  }
  // The table, its contents and the triggers are made in one transaction. If a step fails, closing
  // the connection rolls it all back, so finding the table's name is enough to know that the rest
  // is there. The index matches case exactly, which is why texts and needles are both lower-cased
  // first. The delete entries must repeat the old text exactly as it was indexed, so they use the
  // same functions.
  const bool ok = made || run(db, R"sql(
BEGIN IMMEDIATE;
CREATE VIRTUAL TABLE message_search USING fts5(
  body_text, transcript_text, content = '', tokenize = 'trigram case_sensitive 1'
);
INSERT INTO message_search (rowid, body_text, transcript_text)
  SELECT id, search_body(body), search_lower(voice_transcript) FROM messages;
CREATE TRIGGER message_search_insert AFTER INSERT ON messages BEGIN
  INSERT INTO message_search (rowid, body_text, transcript_text)
    VALUES (NEW.id, search_body(NEW.body), search_lower(NEW.voice_transcript));
END;
CREATE TRIGGER message_search_update AFTER UPDATE OF body, voice_transcript ON messages BEGIN
  INSERT INTO message_search (message_search, rowid, body_text, transcript_text)
    VALUES ('delete', OLD.id, search_body(OLD.body), search_lower(OLD.voice_transcript));
  INSERT INTO message_search (rowid, body_text, transcript_text)
    VALUES (NEW.id, search_body(NEW.body), search_lower(NEW.voice_transcript));
END;
CREATE TRIGGER message_search_delete AFTER DELETE ON messages BEGIN
  INSERT INTO message_search (message_search, rowid, body_text, transcript_text)
    VALUES ('delete', OLD.id, search_body(OLD.body), search_lower(OLD.voice_transcript));
END;
COMMIT;
)sql");
  sqlite3_close_v2(db);
  return ok;
}

// Each hit's attachments, one query per message as the store loads them.
// "[1,2,3]", as the store binds a list of ids.
std::string id_list(const std::vector<int64_t> &ids) {
  std::string list = "[";
  for (const int64_t id : ids) {
    // A length above 1 means an id already follows the bracket. No ids give "[]", which json_each
    // expands to no rows.
    if (list.size() > 1) list += ',';
    list += std::to_string(id);
  }
  return list + "]";
}

// The hits' rows and then their attachments, one statement each, as the store reads a result.
void read_hits(sqlite3_stmt *rows, sqlite3_stmt *attachments, const std::vector<int64_t> &ids) {
  const std::string list = id_list(ids);
  // Both statements take the list as their ?1. One text parameter lets the same prepared statement
  // serve any number of hits.
  for (sqlite3_stmt *statement : {rows, attachments}) {
    sqlite3_bind_text(statement, 1, list.c_str(), static_cast<int>(list.size()), SQLITE_TRANSIENT);
    benchmark::DoNotOptimize(read_rows(statement));
  }
}

// Without ORDER BY the rows come in whatever order SQLite picks, not in the order of the ids
// passed in.
std::string rows_of_hits() {
  return std::string("SELECT ") + message_columns +
         " FROM messages WHERE id IN (SELECT value FROM json_each(?1))";
}

std::string attachments_of_hits() {
  return std::string("SELECT ") + attachment_columns +
         " FROM attachments WHERE message_id IN (SELECT value FROM json_each(?1)) ORDER BY id ASC";
}

// A word of the needle's length through the trigram index: the ids of its hits in every chat,
// then the chat's ids newest first off its index until 200 of them are hits.
void search_word(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  // The index holds no chat, so this finds the word in every chat; the walk below narrows the ids
  // to one.
  Prepared matches(db, "SELECT rowid FROM message_search WHERE message_search MATCH ?1");
  Prepared walk(db, "SELECT id FROM messages WHERE chat_id = ?1 ORDER BY sent_at DESC, id DESC");
  Prepared rows(db, rows_of_hits());
  Prepared attachments(db, attachments_of_hits());
  if (!matches || !walk || !rows || !attachments) return state.SkipWithError("prepare failed");
  const int64_t chat = search_chat(state.range(0));
  // The data must hold the word in one message out of 50: 1,000 messages give 20 hits, 10,000 give
  // 200, and 100,000 would give 2,000 but are capped at 200.
  const auto expected = std::min<std::size_t>(200, state.range(0) / 50);
  for (auto _ : state) {
    const std::string needle = common::text_case::to_lower("Harbour");
    // The quotes make it one FTS5 phrase. For "harbour" the tokenizer yields har, arb, rbo, bou
    // and our, which must follow one another, so the match is a plain substring search.
    const std::string phrase = "\"" + needle + "\"";
    sqlite3_bind_text(matches.get(), 1, phrase.c_str(), -1, SQLITE_TRANSIENT);
    std::unordered_set<int64_t> matched;
    while (sqlite3_step(matches.get()) == SQLITE_ROW)
      matched.insert(sqlite3_column_int64(matches.get(), 0));
    sqlite3_reset(matches.get());
    std::vector<int64_t> ids;
    sqlite3_bind_int64(walk.get(), 1, chat);
    // The size is tested before the step, so no row is read after the 200th hit. With 20 hits
    // expected, the smallest chat is walked to its end.
    while (ids.size() < 200 && sqlite3_step(walk.get()) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(walk.get(), 0);
      if (matched.contains(id)) ids.push_back(id);
    }
    // A walk that stops early is still active, so it must be reset before the next pass can bind
    // it.
    sqlite3_reset(walk.get());
    if (ids.size() != expected) return state.SkipWithError("search failed");
    read_hits(rows.get(), attachments.get(), ids);
  }
  sqlite3_close_v2(db);
}
BENCHMARK(search_word)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// A needle without a trigram: the chat's texts newest first, lower-cased, until 200 hits; then
// the hits' rows and attachments.
void search_two_letters(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  Prepared walk(db, "SELECT id, body, voice_transcript FROM messages WHERE chat_id = ?1 "
                    "ORDER BY sent_at DESC, id DESC");
  Prepared rows(db, rows_of_hits());
  Prepared attachments(db, attachments_of_hits());
  if (!walk || !rows || !attachments) return state.SkipWithError("prepare failed");
  const int64_t chat = search_chat(state.range(0));
  // The same counts as for the word, so "ha" must occur in just the messages that make up that one
  // in 50. "Harbour" lower-cased contains it.
  const auto expected = std::min<std::size_t>(200, state.range(0) / 50);
  for (auto _ : state) {
    std::vector<int64_t> ids;
    sqlite3_bind_int64(walk.get(), 1, chat);
    while (ids.size() < 200 && sqlite3_step(walk.get()) == SQLITE_ROW) {
      // SQLite owns this text and may free it at the next step, so it is searched before the walk
      // moves on.
      const auto *body = reinterpret_cast<const char *>(sqlite3_column_text(walk.get(), 1));
      if (body == nullptr) continue;
      const auto *transcript = reinterpret_cast<const char *>(sqlite3_column_text(walk.get(), 2));
      // The transcript is lower-cased only if the body has no hit, and a message with hits in both
      // is still added once.
      if (common::text_case::to_lower(body).find("ha") != std::string::npos ||
          (transcript != nullptr &&
           common::text_case::to_lower(transcript).find("ha") != std::string::npos))
        ids.push_back(sqlite3_column_int64(walk.get(), 0));
    }
    sqlite3_reset(walk.get());
    if (ids.size() != expected) return state.SkipWithError("search failed");
    read_hits(rows.get(), attachments.get(), ids);
  }
  sqlite3_close_v2(db);
}
BENCHMARK(search_two_letters)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The store's statements of remembering an unsaved GIF in one transaction, then its media read
// back.
void gif_of_12_mib(benchmark::State &state) {
  sqlite3 *db = open_database(setting("VELMORA_PLAIN_DATABASE"));
  if (db == nullptr || !connection_settings(db)) return state.SkipWithError("open failed");
  // Repeating a key replaces its entry, media and time but never clears the saved mark: a saved
  // GIF stored again as unsaved keeps max(1, 0) = 1.
  Prepared store(db, "INSERT INTO gif_library(owner, gif_key, entry, media, saved, used_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(owner, gif_key) DO UPDATE SET "
                     "entry = excluded.entry, media = excluded.media, used_at = excluded.used_at, "
                     "saved = max(gif_library.saved, excluded.saved)");
  // Keeps the owner's 24 most recently used unsaved GIFs and deletes the other unsaved ones.
  // gif_key settles equal times, so the choice is the same on every run.
  Prepared trim(db, "DELETE FROM gif_library WHERE owner = ?1 AND saved = 0 AND gif_key NOT IN "
                    "(SELECT gif_key FROM gif_library WHERE owner = ?1 AND saved = 0 "
                    "ORDER BY used_at DESC, gif_key LIMIT 24)");
  Prepared read(db, "SELECT media FROM gif_library WHERE owner = ?1 AND gif_key = ?2 AND "
                    "length(media) > 0");
  if (!store || !trim || !read) return state.SkipWithError("prepare failed");
  std::vector<uint8_t> media(12 * 1024 * 1024);
  // Fills the buffer with 0, 131, 6, 137 and so on, modulo 256. As 131 is odd, all 256 byte values
  // appear before the pattern repeats.
  for (std::size_t i = 0; i < media.size(); ++i)
    media[i] = static_cast<uint8_t>(i * 131);
  const std::string entry =
      R"({"id":"large","provider":"giphy","title":"","preview_url":"https://media.example/large.webp","media_url":"https://media.example/large.mp4","width":480,"height":270,"duration_ms":0,"tags":[]})";
  int64_t used_at = 1;
  for (auto _ : state) {
    run(db, "BEGIN IMMEDIATE");
    sqlite3_bind_int64(store.get(), 1, 7);
    sqlite3_bind_text(store.get(), 2, "giphy:large", -1, SQLITE_STATIC);
    sqlite3_bind_text(store.get(), 3, entry.c_str(), static_cast<int>(entry.size()),
                      SQLITE_TRANSIENT);
    // SQLITE_STATIC saves a 12 MiB copy, on the condition that media stays alive and unchanged
    // until the statement has run.
    sqlite3_bind_blob64(store.get(), 4, media.data(), media.size(), SQLITE_STATIC);
    sqlite3_bind_int64(store.get(), 5, 0);
    // Each pass is the newest use, so the trim does not remove the GIF before it is read back.
    // From the second pass on the insert becomes an update of the same row.
    sqlite3_bind_int64(store.get(), 6, ++used_at);
    sqlite3_bind_int64(trim.get(), 1, 7);
    // The order matters: the trim has to see the new row, and COMMIT is reached only if both
    // statements succeeded.
    const bool ok = finish(store.get()) && finish(trim.get()) && run(db, "COMMIT");
    if (!ok) return state.SkipWithError("write failed");
    sqlite3_bind_int64(read.get(), 1, 7);
    sqlite3_bind_text(read.get(), 2, "giphy:large", -1, SQLITE_STATIC);
    if (sqlite3_step(read.get()) != SQLITE_ROW ||
        static_cast<std::size_t>(sqlite3_column_bytes(read.get(), 0)) != media.size())
      return state.SkipWithError("read failed");
    // The blob pointer is valid only until the reset below, so the bytes are copied out first.
    // That copy is part of the measured time.
    std::vector<uint8_t> copy(static_cast<const uint8_t *>(sqlite3_column_blob(read.get(), 0)),
                              static_cast<const uint8_t *>(sqlite3_column_blob(read.get(), 0)) +
                                  media.size());
    benchmark::DoNotOptimize(copy.data());
    // Without this reset the binds of the next pass would be refused, as the statement stopped on
    // a row.
    sqlite3_reset(read.get());
  }
  sqlite3_close_v2(db);
}
BENCHMARK(gif_of_12_mib)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  // Comes before the benchmarks because search_word cannot prepare its query without the table.
  // Filling it is not timed, and later runs on the same file find it already made.
  if (!ensure_search_table(setting("VELMORA_PLAIN_DATABASE"))) {
    std::fprintf(stderr, "could not make the search table\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
