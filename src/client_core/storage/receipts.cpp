// Read state in both directions: receipts this device owes the server (an outbox kept until the
// server accepts them, and a permanent record of what was read here) and read confirmations and
// read state that the server reports. The chat unread counters follow the status column through
// the schema's triggers, so nothing here touches them.
#include <cstdint>

#include "client_core/storage/sqlite_store.hpp"

namespace client_core::storage {
namespace {

// Runs `sql` once per id with the id bound where `bind` puts it; stops at the first error.
template <class Bind>
StoreResult<void> for_each_id(sqlite::Connection &connection, std::string_view sql,
                              std::span<const std::string> ids, Bind &&bind) {
  // The statement is prepared once and reused for the whole list. An empty `ids` still prepares
  // it, but runs nothing and succeeds.
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  for (const std::string &id : ids) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset must
    // come before the bind. On the first pass it also covers whatever state an earlier user left
    // in the cached statement.
    statement->reset();
    if (auto bound = bind(*statement, id); !bound) return bound;
    if (auto done = statement->execute(); !done) return std::unexpected(std::move(done.error()));
  }
  return {};
}

// Gathers column 0 of each row `sql` selects for `key`, which is bound as ?1. An error in one row
// fails the whole call, so a caller never gets a partial list. Neither query passed here has an
// ORDER BY, so callers must not rely on the order.
StoreResult<std::vector<std::string>> collect_texts(sqlite::Connection &connection,
                                                    std::string_view sql, int64_t key) {
  std::vector<std::string> found;
  auto selected = connection.query_each(
      sql,
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto text = row.get<std::string>(0);
        if (!text) return std::unexpected(std::move(text.error()));
        found.push_back(std::move(*text));
        return {};
      },
      key);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

} // namespace

// Returns everything the owner still owes, not just the ids passed in: with "a" left from an
// earlier call, queueing "b" and "c" gives all three. An empty span therefore just reads the
// outbox.
StoreResult<std::vector<std::string>>
SqliteStore::queue_read_receipts(int64_t owner_id,
                                 std::span<const std::string> server_message_ids) {
  {
    auto transaction = connection_.begin();
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // The primary key is (owner_id, server_message_id), so queueing an id twice leaves one row. OR
    // IGNORE does not cover foreign keys: an `owner_id` missing from `local_users` still fails
    // while they are enforced.
    auto queue = connection_.prepare_cached(
        "INSERT OR IGNORE INTO message_read_outbox(owner_id, server_message_id) VALUES (?1, ?2)");
    if (!queue) return std::unexpected(std::move(queue.error()));
    // This row outlives the outbox row, which `acknowledge_read_receipts` deletes.
    // `apply_incoming_read_state` looks here to keep a message read.
    auto record = connection_.prepare_cached(
        "INSERT OR IGNORE INTO message_local_reads(owner_id, server_message_id) VALUES (?1, ?2)");
    if (!record) return std::unexpected(std::move(record.error()));
    // An id without an incoming row changes nothing here, yet its receipt is still queued and
    // recorded.
    auto mark = connection_.prepare_cached(
        "UPDATE messages SET status = 'read' WHERE server_message_id = ?1 AND direction = "
        "'incoming'");
    if (!mark) return std::unexpected(std::move(mark.error()));
    // Any error returns before the commit, and dropping the transaction rolls the batch back.
    for (const std::string &id : server_message_ids) {
      for (sqlite::Statement *statement : {&*queue, &*record}) {
        statement->reset();
        if (auto bound = statement->bind_all(owner_id, id); !bound)
          return std::unexpected(bound.error());
        if (auto done = statement->execute(); !done)
          return std::unexpected(std::move(done.error()));
      }
      mark->reset();
      if (auto bound = mark->bind(1, id); !bound) return std::unexpected(bound.error());
      if (auto done = mark->execute(); !done) return std::unexpected(std::move(done.error()));
    }
    if (auto committed = transaction->commit(); !committed)
      return std::unexpected(std::move(committed.error()));
  }
  // Runs after the block has ended its transaction, so the list holds committed rows.
  return collect_texts(connection_,
                       "SELECT server_message_id FROM message_read_outbox WHERE owner_id = ?1",
                       owner_id);
}

// Removes only the ids given, and only for this owner. The others stay in the outbox and come back
// from the next `queue_read_receipts`; an id that is not there is no error.
StoreResult<void>
SqliteStore::acknowledge_read_receipts(int64_t owner_id,
                                       std::span<const std::string> server_message_ids) {
  auto transaction = connection_.begin();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto removed = for_each_id(
          connection_,
          "DELETE FROM message_read_outbox WHERE owner_id = ?1 AND server_message_id = ?2",
          server_message_ids,
          [&](sqlite::Statement &statement, const std::string &id) {
            return statement.bind_all(owner_id, id);
          });
      !removed)
    return removed;
  return transaction->commit();
}

// Unlike the update in `queue_read_receipts`, this one has no direction filter, so it marks
// incoming and outgoing rows alike. Repeating an id is harmless: the row is already 'read', and
// the unread triggers count only changes to or from unread.
StoreResult<void> SqliteStore::apply_read_status(std::span<const std::string> server_message_ids) {
  auto transaction = connection_.begin();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto marked = for_each_id(connection_,
                                "UPDATE messages SET status = 'read' WHERE server_message_id = ?1",
                                server_message_ids,
                                [](sqlite::Statement &statement, const std::string &id) {
                                  return statement.bind(1, id);
                                });
      !marked)
    return marked;
  return transaction->commit();
}

// A local read wins over the server's report: with `read_by_me` false but a row in
// `message_local_reads` for this owner, the status stays 'read'. With neither, the status becomes
// 'delivered' even if it was 'read' before.
StoreResult<void> SqliteStore::apply_incoming_read_state(std::string_view server_message_id,
                                                         bool read_by_me,
                                                         std::optional<int64_t> owner_id) {
  // A NULL owner matches no local read.
  auto updated = connection_.execute(
      "UPDATE messages SET status = CASE WHEN ?2 OR EXISTS(SELECT 1 FROM message_local_reads "
      "WHERE server_message_id=?1 AND owner_id=?3) THEN 'read' ELSE 'delivered' END "
      "WHERE server_message_id = ?1 AND direction = 'incoming'",
      server_message_id, read_by_me, owner_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Lists sent messages of the chat not yet marked read. Rows without a server id are left out, as
// are deleted ones and types outside the list, such as 'system'.
StoreResult<std::vector<std::string>> SqliteStore::unread_outgoing_remote_ids(int64_t chat_id) {
  return collect_texts(connection_,
                       "SELECT server_message_id FROM messages WHERE chat_id = ?1 AND direction = "
                       "'outgoing' AND status <> 'read' AND server_message_id IS NOT NULL AND "
                       "deleted_at IS NULL AND message_type IN ('message', 'poll', 'video_note', "
                       "'animation', 'voice')",
                       chat_id);
}

} // namespace client_core::storage
