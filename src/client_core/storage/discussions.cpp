// The discussion cache: the latest `DiscussionInfo` of each discussion chat, kept as the record's
// own compact JSON so the interface can tell comment threads apart without asking the server.
// Rows go with their chat through the foreign key; nothing here deletes them.
#include <cstdint>

#include "client_core/storage/sqlite_store.hpp"

namespace client_core::storage {
namespace {

using discussions_ui::discussion_types::DiscussionInfo;

// The index in the text is that of the `value` column in the query of `discussion_info`, which
// selects it alone. A query with `value` at another position would need a different number.
StoreError unreadable_value(const std::string &json_error) {
  return StoreError::conversion("Conversion error from type Text at index: 0, " + json_error);
}

} // namespace

// There are three outcomes: an empty optional when the chat has no row, the record when it parses,
// and an error when the query fails or the text is damaged.
StoreResult<std::optional<DiscussionInfo>> SqliteStore::discussion_info(int64_t chat_id) {
  // Stays empty if the row callback never runs, which is how a missing row is told from a stored
  // one. The upsert on `chat_id` needs that column to be unique, so the callback runs once at
  // most.
  std::optional<std::string> value;
  auto selected = connection_.query_each(
      "SELECT value FROM discussion_cache WHERE chat_id=?1",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto text = row.get<std::string>(0);
        if (!text) return std::unexpected(std::move(text.error()));
        value = std::move(*text);
        return {};
      },
      chat_id);
  if (!selected) return std::unexpected(std::move(selected.error()));
  if (!value) return std::optional<DiscussionInfo>();
  auto info = DiscussionInfo::from_json(*value);
  // A damaged copy is reported rather than read as "not a discussion".
  if (!info) return std::unexpected(unreadable_value(info.error()));
  return std::optional<DiscussionInfo>(std::move(*info));
}

// Replaces the whole stored text of a chat that already has a row; nothing is merged with the
// earlier record.
StoreResult<void> SqliteStore::cache_discussion(int64_t chat_id, const DiscussionInfo &info) {
  // The record's writer cannot fail: ill-formed text is written as U+FFFD.
  auto written = connection_.execute("INSERT INTO discussion_cache(chat_id,value) VALUES(?1,?2) "
                                     "ON CONFLICT(chat_id) DO UPDATE SET value=excluded.value",
                                     chat_id, info.to_json());
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// Reads only the ids and never parses `value`, so a chat with a damaged copy is in this set too.
StoreResult<std::set<int64_t>> SqliteStore::discussion_chat_ids() {
  std::set<int64_t> ids;
  auto selected = connection_.query_each("SELECT chat_id FROM discussion_cache",
                                         [&](const sqlite::Row &row) -> StoreResult<void> {
                                           auto id = row.get<int64_t>(0);
                                           if (!id) return std::unexpected(std::move(id.error()));
                                           ids.insert(*id);
                                           return {};
                                         });
  if (!selected) return std::unexpected(std::move(selected.error()));
  return ids;
}

// One damaged copy does not fail the whole load, unlike in `discussion_info`. A failed query or a
// column that cannot be read still does, and then no partial map is returned.
StoreResult<std::map<int64_t, std::optional<DiscussionInfo>>> SqliteStore::discussion_cache() {
  std::map<int64_t, std::optional<DiscussionInfo>> cached;
  auto selected = connection_.query_each(
      "SELECT chat_id,value FROM discussion_cache",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto value = row.get<std::string>(1);
        if (!value) return std::unexpected(std::move(value.error()));
        auto info = DiscussionInfo::from_json(*value);
        // A damaged copy keeps its chat id with an empty value. The caller can so tell "cached but
        // unreadable" from "not cached", where the id is missing from the map.
        cached.emplace(*id, info ? std::optional(std::move(*info)) : std::nullopt);
        return {};
      });
  if (!selected) return std::unexpected(std::move(selected.error()));
  return cached;
}

// The channel id exists only inside the stored JSON, so every row is read and parsed on each call,
// and the cost grows with the number of cached discussions. The query sets no order, so callers
// should not rely on the order of the ids. No match gives an empty list, not an error.
StoreResult<std::vector<int64_t>>
SqliteStore::discussion_chats_for_channel(std::string_view channel_id) {
  std::vector<int64_t> ids;
  auto selected = connection_.query_each("SELECT chat_id,value FROM discussion_cache",
                                         [&](const sqlite::Row &row) -> StoreResult<void> {
                                           auto id = row.get<int64_t>(0);
                                           if (!id) return std::unexpected(std::move(id.error()));
                                           auto value = row.get<std::string>(1);
                                           if (!value)
                                             return std::unexpected(std::move(value.error()));
                                           // A damaged copy says nothing about its channel; the
                                           // others still count.
                                           auto info = DiscussionInfo::from_json(*value);
                                           // `info` has to be tested first, since reading the
                                           // channel of a record that failed to parse would be
                                           // undefined.
                                           if (info && info->channel_id == channel_id)
                                             ids.push_back(*id);
                                           return {};
                                         });
  if (!selected) return std::unexpected(std::move(selected.error()));
  return ids;
}

} // namespace client_core::storage
