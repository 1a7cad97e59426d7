// The index of the local message search: a contentless FTS5 table of trigrams over each message's
// searched text (its body, or a document's Markdown source, and its voice transcript), lower-cased
// with the same full Unicode mapping as the needle, so that a MATCH finds exactly the messages
// whose lower-cased text contains the needle. FTS5's own case folding is simpler, so the table is
// case sensitive over text lower-cased by two SQL functions that every store connection registers.
// Triggers keep it; an open that finds it missing builds and fills it in the schema transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage {
class SqliteStore;
}

namespace client_core::storage::message_search {

// The searched text of a stored body: the Markdown source of a document, else the body itself,
// lower-cased.
std::string searched_body(std::string_view stored_body);

// "search_body(body)" and "search_lower(text)" on `connection`; the index's triggers call them.
sqlite::Result<void> register_functions(sqlite::Connection &connection);

// The table and its three triggers, counted by the open's check of the file.
inline constexpr std::string_view index_object_names =
    "'message_search', 'message_search_insert', 'message_search_update', 'message_search_delete'";
inline constexpr int64_t index_object_count = 4;

// Drops whatever part of the index a file has, makes it again and fills it from every message.
sqlite::Result<void> rebuild(sqlite::Connection &connection);

// Needles shorter than this many characters have no trigram; they are searched by a scan.
inline constexpr std::size_t shortest_indexed_needle = 3;

// The FTS5 query of a needle: one phrase string, its quotes doubled.
std::string phrase_of(std::string_view needle);

// The messages of `chat_id` whose searched body or lower-cased voice transcript contains
// `needle` (trimmed and lower-cased by the caller), newest first by (sent_at, id), at most
// `limit`, each with its attachments.
sqlite::Result<std::vector<models::Message>> search(SqliteStore &store, int64_t chat_id,
                                                    std::string_view needle, std::size_t limit);

} // namespace client_core::storage::message_search
