// A message and its files stored together, so a reload never shows a file message without
// its attachments.
#include <utility>
#include <vector>

#include "client_core/storage/sqlite_store.hpp"

namespace client_core::storage {

StoreResult<std::pair<models::Message, std::vector<models::Attachment>>>
SqliteStore::insert_message_with_attachments(const models::NewMessage &message,
                                             std::span<const models::NewAttachment> attachments) {
  // An immediate transaction takes SQLite's write lock at the start, so a busy database is
  // reported before anything is inserted.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto stored = insert_message(message);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<models::Attachment> rows;
  rows.reserve(attachments.size());
  // Each record is copied because the caller's are const and `message_id` must be the id the
  // database has just given the message.
  for (models::NewAttachment record : attachments) {
    record.message_id = stored->id;
    auto row = insert_attachment(record);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  // The rows are copied into the message before they are moved into the pair; the other way round,
  // the message would get a moved-from list.
  stored->attachments = rows;
  return std::pair{std::move(*stored), std::move(rows)};
}

} // namespace client_core::storage
