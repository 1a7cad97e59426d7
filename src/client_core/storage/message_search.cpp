#include "client_core/storage/message_search.hpp"

#include <sqlite3.h>

#include <limits>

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

sqlite::Result<void> append_messages(sqlite::Connection &connection, const std::string &sql,
                                     std::vector<Message> &out, const auto &...args) {
  return connection.query_each(
      sql,
      [&](const sqlite::Row &row) -> sqlite::Result<void> {
        auto message = messages::map_message(row);
        if (!message) return std::unexpected(std::move(message.error()));
        out.push_back(std::move(*message));
        return {};
      },
      args...);
}

// The index holds every chat's messages: its hits of this chat are sorted newest first and cut
// at the limit, so the cost follows the needle's matches, not the history.
sqlite::Result<void> indexed(sqlite::Connection &connection, int64_t chat_id,
                             std::string_view needle, int64_t limit, std::vector<Message> &hits) {
  static const std::string query =
      "SELECT " + std::string(messages::message_columns) +
      " FROM message_search CROSS JOIN messages ON messages.id = message_search.rowid "
      "WHERE message_search MATCH ?1 AND messages.chat_id = ?2 "
      "ORDER BY messages.sent_at DESC, messages.id DESC LIMIT ?3";
  return append_messages(connection, query, hits, phrase_of(needle), chat_id, limit);
}

// No trigram in the needle: the chat's texts alone, newest first, until the limit is reached.
sqlite::Result<void> scanned(sqlite::Connection &connection, int64_t chat_id,
                             std::string_view needle, std::size_t limit,
                             std::vector<Message> &hits) {
  std::vector<int64_t> ids;
  auto walked = connection.query_each(
      "SELECT id, body, voice_transcript FROM messages WHERE chat_id = ?1 "
      "ORDER BY sent_at DESC, id DESC",
      [&](const sqlite::Row &row) -> sqlite::Result<void> {
        int64_t id = 0;
        std::string body;
        std::optional<std::string> transcript;
        sqlite::FieldReader read(row);
        read(0, id);
        read(1, body);
        read(2, transcript);
        if (read.failure) return std::unexpected(std::move(*read.failure));
        if (contains(needle, body, transcript)) ids.push_back(id);
        // Enough: the walk stops here, with an error in form only.
        if (ids.size() >= limit) return std::unexpected(sqlite::StoreError::no_rows());
        return {};
      },
      chat_id);
  if (!walked && ids.size() < limit) return walked;
  static const std::string by_id =
      "SELECT " + std::string(messages::message_columns) + " FROM messages WHERE id = ?1";
  for (const int64_t id : ids)
    if (auto found = append_messages(connection, by_id, hits, id); !found) return found;
  return {};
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
  const int64_t bound = static_cast<int64_t>(
      std::min<std::size_t>(limit, static_cast<std::size_t>(std::numeric_limits<int64_t>::max())));
  auto found = has_trigram ? indexed(connection, chat_id, needle, bound, hits)
                           : scanned(connection, chat_id, needle, limit, hits);
  if (!found) return std::unexpected(std::move(found.error()));
  for (Message &message : hits)
    if (auto loaded = store.load_message_attachments(message); !loaded)
      return std::unexpected(std::move(loaded.error()));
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
