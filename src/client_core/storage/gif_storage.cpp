/*
 * Keeps one SQLite table, gif_library, whose rows belong to one owner each. The reading and
 * writing methods first create the table if needed, and the two writers then work inside an
 * immediate transaction that counts only once its commit succeeds. remember_gif stores one GIF
 * with its media and trims the unsaved rows, while replace_saved_gifs makes the saved set equal a
 * given list. gif_library lists entries without their bytes, which gif_preview and gif_media fetch
 * by key through stored_bytes. The writers set used_at, and both the listing and the trimming sort
 * by it.
 */
#include "client_core/storage/gif_storage.hpp"

#include <set>
#include <string>
#include <utility>

#include "client_core/storage/schema.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"

namespace client_core::storage {
namespace {

using gif_types::Gif;

// Expects a query whose ?1 is the owner and ?2 the key, and returns column 0 of the first row. No
// row is a normal result, an empty optional. Both callers ask for length > 0, so a row whose blob
// is still empty reads the same as a missing row.
StoreResult<std::optional<std::vector<uint8_t>>> stored_bytes(sqlite::Connection &connection,
                                                              std::string_view sql, int64_t owner,
                                                              std::string_view key) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(owner, key); !bound)
    return std::unexpected(std::move(bound.error()));
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<std::vector<uint8_t>>();
  auto bytes = statement->row().get<std::vector<uint8_t>>(0);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<std::vector<uint8_t>>(std::move(*bytes));
}

} // namespace

StoreResult<void> SqliteStore::ensure_gif_library_table() {
  return schema::create_table_if_missing(connection_, "gif_library", gif_storage::table_sql);
}

StoreResult<std::vector<std::pair<Gif, bool>>> SqliteStore::gif_library(int64_t owner) {
  if (auto created = ensure_gif_library_table(); !created)
    return std::unexpected(std::move(created.error()));
  std::vector<std::pair<Gif, bool>> library;
  // The limit of 56 is spelled out in the SQL and has to follow gif_storage::max_listed by hand.
  // Ordering by gif_key after used_at keeps rows with equal times in a fixed order.
  auto listed = connection_.query_each(
      "SELECT entry, saved FROM gif_library WHERE owner = ?1 ORDER BY used_at DESC, gif_key "
      "LIMIT 56",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto entry = row.get<std::string>(0);
        auto saved = row.get<int64_t>(1);
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (!saved) return std::unexpected(std::move(saved.error()));
        // One entry that does not parse fails the whole listing; it is not skipped.
        auto gif = Gif::from_json(*entry);
        if (!gif)
          return std::unexpected(StoreError::conversion(
              "Conversion error from type Text at index: 0, " + gif.error()));
        library.emplace_back(std::move(*gif), *saved != 0);
        return {};
      },
      owner);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return library;
}

StoreResult<std::optional<std::vector<uint8_t>>> SqliteStore::gif_preview(int64_t owner,
                                                                          std::string_view key) {
  if (auto created = ensure_gif_library_table(); !created)
    return std::unexpected(std::move(created.error()));
  return stored_bytes(connection_,
                      "SELECT preview FROM gif_library WHERE owner = ?1 AND gif_key = ?2 AND "
                      "length(preview) > 0",
                      owner, key);
}

StoreResult<std::optional<std::vector<uint8_t>>> SqliteStore::gif_media(int64_t owner,
                                                                        std::string_view key) {
  if (auto created = ensure_gif_library_table(); !created)
    return std::unexpected(std::move(created.error()));
  return stored_bytes(connection_,
                      "SELECT media FROM gif_library WHERE owner = ?1 AND gif_key = ?2 AND "
                      "length(media) > 0",
                      owner, key);
}

StoreResult<void> SqliteStore::remember_gif(int64_t owner, const Gif &gif,
                                            std::span<const uint8_t> media, bool saved) {
  if (auto created = ensure_gif_library_table(); !created)
    return std::unexpected(std::move(created.error()));
  // Checked before the transaction starts, so refused input takes no lock. Media of exactly
  // 12582912 bytes still passes, one byte more does not.
  if (!gif.valid() || media.empty() || media.size() > gif_storage::max_media_bytes)
    return std::unexpected(StoreError::invalid_query());
  const std::string entry = gif.to_json();
  const std::string key = gif.key();

  // An immediate transaction takes the write lock up front, so no other connection can save a GIF
  // between the count and the insert below.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (saved) {
    // The GIF itself is left out of the count, so saving one that is already saved works at the
    // limit: with 32 saved including this one, the count is 31 and passes. A new GIF would count
    // 32 and be refused.
    auto others = connection_.query_one<int64_t>(
        "SELECT count(*) FROM gif_library WHERE owner = ?1 AND saved = 1 AND gif_key <> ?2", owner,
        key);
    if (!others) return std::unexpected(std::move(others.error()));
    if (*others >= static_cast<int64_t>(gif_storage::max_saved))
      return std::unexpected(StoreError::wrapped(std::string(gif_storage::saved_limit_error)));
  }
  // On a conflict max() keeps a saved row saved when the GIF is merely used again: saved 1 with an
  // incoming 0 stays 1. The preview is not in the update list, so an existing one survives.
  auto stored = connection_.execute(
      "INSERT INTO gif_library(owner, gif_key, entry, media, saved, used_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(owner, gif_key) DO UPDATE SET "
      "entry = excluded.entry, media = excluded.media, used_at = excluded.used_at, "
      "saved = max(gif_library.saved, excluded.saved)",
      owner, key, entry, media, saved ? int64_t{1} : int64_t{0}, common::clock::now_unix_millis());
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Runs after the insert so that the new row takes part in the ranking. With 24 unsaved rows and
  // a 25th just added, the one with the oldest used_at goes. Saved rows are neither counted nor
  // deleted, and the 24 has to follow max_recent by hand.
  auto trimmed = connection_.execute(
      "DELETE FROM gif_library WHERE owner = ?1 AND saved = 0 AND gif_key NOT IN "
      "(SELECT gif_key FROM gif_library WHERE owner = ?1 AND saved = 0 "
      "ORDER BY used_at DESC, gif_key LIMIT 24)",
      owner);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  return transaction->commit();
}

StoreResult<void> SqliteStore::replace_saved_gifs(int64_t owner, std::span<const Gif> gifs) {
  if (auto created = ensure_gif_library_table(); !created)
    return std::unexpected(std::move(created.error()));
  if (gifs.size() > gif_storage::max_saved) return std::unexpected(StoreError::invalid_query());
  // Filled while checking that no key occurs twice, then used again below to find the saved rows
  // that are not in the new list.
  std::set<std::string> keys;
  for (const Gif &gif : gifs)
    if (!gif.valid() || !keys.insert(gif.key()).second)
      return std::unexpected(StoreError::invalid_query());

  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Keys are gathered first and deleted once the SELECT has finished, so the table does not change
  // under the running query.
  std::vector<std::string> dropped;
  auto listed = connection_.query_each(
      "SELECT gif_key FROM gif_library WHERE owner = ?1 AND saved = 1",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto key = row.get<std::string>(0);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!keys.contains(*key)) dropped.push_back(std::move(*key));
        return {};
      },
      owner);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // A GIF missing from the new list loses its whole row, media included; it does not fall back to
  // the recent ones. An empty list therefore deletes every saved GIF of the owner.
  for (const std::string &key : dropped) {
    auto deleted = connection_.execute("DELETE FROM gif_library WHERE owner = ?1 AND gif_key = ?2",
                                       owner, key);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
  }

  // Descending times keep the given order in the library, first GIF first.
  const int64_t now = common::clock::now_unix_millis();
  // A new row starts with empty media, which gif_media reports as none until remember_gif supplies
  // the bytes. An existing row keeps its media and preview, and a recent GIF in the list turns
  // into a saved one.
  auto insert = connection_.prepare_cached(
      "INSERT INTO gif_library(owner, gif_key, entry, media, saved, used_at) "
      "VALUES (?1, ?2, ?3, X'', 1, ?4) ON CONFLICT(owner, gif_key) DO UPDATE SET "
      "entry = excluded.entry, saved = 1, used_at = excluded.used_at");
  if (!insert) return std::unexpected(std::move(insert.error()));
  // With now = 1000 and three GIFs the times are 1000, 999 and 998, which the descending sort of
  // the listing turns back into the given order.
  for (std::size_t i = 0; i < gifs.size(); ++i) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
    // round resets first.
    insert->reset();
    auto bound =
        insert->bind_all(owner, gifs[i].key(), gifs[i].to_json(), now - static_cast<int64_t>(i));
    if (!bound) return std::unexpected(std::move(bound.error()));
    auto stored = insert->execute();
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  return transaction->commit();
}

} // namespace client_core::storage
