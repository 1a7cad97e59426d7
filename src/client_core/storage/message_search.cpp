#include "client_core/storage/message_search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "client_core/formatting.hpp"
#include "client_core/storage/messages.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace client_core::storage::message_search {
namespace {

constexpr std::string_view rebuild_batch = R"sql(
DROP TRIGGER IF EXISTS message_search_insert;
DROP TRIGGER IF EXISTS message_search_update;
DROP TRIGGER IF EXISTS message_search_delete;
DROP TABLE IF EXISTS message_search;
CREATE VIRTUAL TABLE message_search USING fts5(
  body_text, transcript_text, content = '', contentless_delete = 1,
  tokenize = 'trigram case_sensitive 1'
);
INSERT INTO message_search (rowid, body_text, transcript_text)
  SELECT id, search_body(body), search_lower(voice_transcript) FROM messages;
CREATE TRIGGER message_search_insert AFTER INSERT ON messages BEGIN
  INSERT INTO message_search (rowid, body_text, transcript_text)
    VALUES (NEW.id, search_body(NEW.body), search_lower(NEW.voice_transcript));
END;
CREATE TRIGGER message_search_update AFTER UPDATE OF body, voice_transcript ON messages BEGIN
  DELETE FROM message_search WHERE rowid = OLD.id;
  INSERT INTO message_search (rowid, body_text, transcript_text)
    VALUES (NEW.id, search_body(NEW.body), search_lower(NEW.voice_transcript));
END;
CREATE TRIGGER message_search_delete AFTER DELETE ON messages BEGIN
  DELETE FROM message_search WHERE rowid = OLD.id;
END;
)sql";

std::string_view text_argument(sqlite3_value *value) {
  const auto *data = static_cast<const char *>(::sqlite3_value_blob(value));
  const int size = ::sqlite3_value_bytes(value);
  return data == nullptr ? std::string_view() : std::string_view(data, static_cast<size_t>(size));
}

void result_text(sqlite3_context *context, std::string text) {
  ::sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void search_body(sqlite3_context *context, int, sqlite3_value **arguments) {
  if (::sqlite3_value_type(arguments[0]) == SQLITE_NULL) return ::sqlite3_result_null(context);
  result_text(context, searched_body(text_argument(arguments[0])));
}

void search_lower(sqlite3_context *context, int, sqlite3_value **arguments) {
  if (::sqlite3_value_type(arguments[0]) == SQLITE_NULL) return ::sqlite3_result_null(context);
  result_text(context, common::text_case::to_lower(text_argument(arguments[0])));
}

bool contains(std::string_view needle, std::string_view body,
              const std::optional<std::string> &transcript) {
  return searched_body(body).find(needle) != std::string::npos ||
         (transcript && common::text_case::to_lower(*transcript).find(needle) != std::string::npos);
}

using models::Message;

// Walks the rows of `sql` (the chat's messages newest first by (sent_at, id), chat id ?1) and
// hands each to `keep`, which says whether the walk goes on.
sqlite::Result<void> walk_chat(sqlite::Connection &connection, std::string_view sql,
                               int64_t chat_id, const auto &keep) {
  bool stopped = false;
  auto walked = connection.query_each(
      sql,
      [&](const sqlite::Row &row) -> sqlite::Result<void> {
        auto going_on = keep(row);
        if (!going_on) return std::unexpected(std::move(going_on.error()));
        if (*going_on) return {};
        stopped = true;
        // Enough rows: the walk stops here, with an error in form only.
        return std::unexpected(sqlite::StoreError::no_rows());
      },
      chat_id);
  if (stopped) return {};
  return walked;
}

// The rows of `ids`, in that order, read with one statement.
sqlite::Result<void> rows_of(sqlite::Connection &connection, const std::vector<int64_t> &ids,
                             std::vector<Message> &out) {
  if (ids.empty()) return {};
  static const std::string query = "SELECT " + std::string(messages::message_columns) +
                                   " FROM messages WHERE id IN (SELECT value FROM json_each(?1))";
  std::unordered_map<int64_t, Message> by_id;
  by_id.reserve(ids.size());
  auto read = connection.query_each(
      query,
      [&](const sqlite::Row &row) -> sqlite::Result<void> {
        auto message = messages::map_message(row);
        if (!message) return std::unexpected(std::move(message.error()));
        const int64_t id = message->id;
        by_id.emplace(id, std::move(*message));
        return {};
      },
      messages::id_list(ids));
  if (!read) return read;
  out.reserve(ids.size());
  for (const int64_t id : ids)
    if (auto found = by_id.find(id); found != by_id.end()) out.push_back(std::move(found->second));
  return {};
}

// A walk of the chat costs little per message; a lookup of one hit's row costs a page of the
// table. The walk gives up after this many messages for each hit of the whole index.
constexpr std::size_t walked_per_hit = 16;

// The index holds every chat's messages. Its hits (ids only: the index alone) are matched against
// a newest-first walk of the chat's ids that stops at the limit, so that neither another chat's
// hits nor this chat's older ones cost a row. A chat whose hits are sparse in a long history
// would make that walk long: past its budget the hits' own rows are looked up instead.
sqlite::Result<void> indexed(sqlite::Connection &connection, int64_t chat_id,
                             std::string_view needle, std::size_t limit,
                             std::vector<int64_t> &ids) {
  std::unordered_set<int64_t> matched;
  auto found = connection.query_each(
      "SELECT rowid FROM message_search WHERE message_search MATCH ?1",
      [&](const sqlite::Row &row) -> sqlite::Result<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        matched.insert(*id);
        return {};
      },
      phrase_of(needle));
  if (!found) return found;
  if (matched.empty()) return {};

  const std::size_t budget = matched.size() * walked_per_hit;
  std::size_t walked = 0;
  bool cut = false;
  // The chat's ids off its index alone: no message row is read.
  auto walk = walk_chat(connection,
                        "SELECT id FROM messages WHERE chat_id = ?1 ORDER BY sent_at DESC, id DESC",
                        chat_id, [&](const sqlite::Row &row) -> sqlite::Result<bool> {
                          auto id = row.get<int64_t>(0);
                          if (!id) return std::unexpected(std::move(id.error()));
                          if (++walked > budget) {
                            cut = true;
                            return false;
                          }
                          if (matched.contains(*id)) ids.push_back(*id);
                          return ids.size() < limit && ids.size() < matched.size();
                        });
  if (!walk || !cut) return walk;

  ids.clear();
  const int64_t bound = static_cast<int64_t>(
      std::min<std::size_t>(limit, static_cast<std::size_t>(std::numeric_limits<int64_t>::max())));
  return connection.query_each(
      "SELECT messages.id FROM message_search CROSS JOIN messages ON messages.id = "
      "message_search.rowid WHERE message_search MATCH ?1 AND messages.chat_id = ?2 "
      "ORDER BY messages.sent_at DESC, messages.id DESC LIMIT ?3",
      [&](const sqlite::Row &row) -> sqlite::Result<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
        return {};
      },
      phrase_of(needle), chat_id, bound);
}

// No trigram in the needle: the chat's texts alone, newest first, until the limit is reached.
sqlite::Result<void> scanned(sqlite::Connection &connection, int64_t chat_id,
                             std::string_view needle, std::size_t limit,
                             std::vector<int64_t> &ids) {
  return walk_chat(connection,
                   "SELECT id, body, voice_transcript FROM messages WHERE chat_id = ?1 "
                   "ORDER BY sent_at DESC, id DESC",
                   chat_id, [&](const sqlite::Row &row) -> sqlite::Result<bool> {
                     int64_t id = 0;
                     std::string body;
                     std::optional<std::string> transcript;
                     sqlite::FieldReader read(row);
                     read(0, id);
                     read(1, body);
                     read(2, transcript);
                     if (read.failure) return std::unexpected(std::move(*read.failure));
                     if (contains(needle, body, transcript)) ids.push_back(id);
                     return ids.size() < limit;
                   });
}

} // namespace

std::string searched_body(std::string_view stored_body) {
  if (auto document = formatting::Document::decode(stored_body))
    return common::text_case::to_lower(document->source);
  return common::text_case::to_lower(stored_body);
}

sqlite::Result<void> register_functions(sqlite::Connection &connection) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const auto &[name, function] :
       {std::pair{"search_body", &search_body}, std::pair{"search_lower", &search_lower}}) {
    const int code = ::sqlite3_create_function_v2(connection.handle(), name, 1, flags, nullptr,
                                                  function, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return std::unexpected(connection.last_error());
  }
  return {};
}

sqlite::Result<void> rebuild(sqlite::Connection &connection) {
  return connection.execute_batch(rebuild_batch);
}

sqlite::Result<std::vector<Message>> search(SqliteStore &store, int64_t chat_id,
                                            std::string_view needle, std::size_t limit) {
  std::vector<Message> hits;
  if (needle.empty() || limit == 0) return hits;
  sqlite::Connection &connection = store.connection();
  const bool has_trigram =
      common::utf8::valid(needle) && common::utf8::char_count(needle) >= shortest_indexed_needle;
  // One snapshot for the walk and the rows it picked, unless the caller's transaction is one.
  auto reading = connection.begin_unless_open(sqlite::TransactionKind::deferred);
  if (!reading) return std::unexpected(std::move(reading.error()));
  std::vector<int64_t> ids;
  auto found = has_trigram ? indexed(connection, chat_id, needle, limit, ids)
                           : scanned(connection, chat_id, needle, limit, ids);
  if (!found) return std::unexpected(std::move(found.error()));
  if (auto read = rows_of(connection, ids, hits); !read)
    return std::unexpected(std::move(read.error()));
  if (auto loaded = messages::load_attachments_of(connection, hits); !loaded)
    return std::unexpected(std::move(loaded.error()));
  if (*reading)
    if (auto ended = (*reading)->commit(); !ended) return std::unexpected(std::move(ended.error()));
  return hits;
}

std::string phrase_of(std::string_view needle) {
  std::string phrase = "\"";
  for (const char c : needle) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

} // namespace client_core::storage::message_search
