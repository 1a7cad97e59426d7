// An edit of a message as one step: the new body and, when given, the whole new attachment set
// are written in one transaction. The cached files of the attachments that go are removed right
// before its commit: no cleanup ever finds a file that no row names, so a process that dies in
// between keeps the old rows, whose files are fetched again, never a dropped decrypted file.
#include <string>
#include <utility>
#include <vector>

#include "client_core/storage/sqlite_store.hpp"

namespace client_core::storage {

StoreResult<std::vector<models::Attachment>>
SqliteStore::save_message_edit(int64_t message_id, std::string_view body,
                               std::optional<std::span<const models::NewAttachment>> attachments) {
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto old_rows = this->attachments(message_id);
  if (!old_rows) return std::unexpected(std::move(old_rows.error()));
  if (auto edited = edit_message(message_id, body); !edited)
    return std::unexpected(std::move(edited.error()));
  if (!attachments) {
    if (auto committed = transaction->commit(); !committed)
      return std::unexpected(std::move(committed.error()));
    return std::move(*old_rows);
  }

  auto deleted = connection_.execute("DELETE FROM attachments WHERE message_id = ?1", message_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  std::vector<models::Attachment> inserted;
  std::vector<std::string> kept_paths;
  for (models::NewAttachment record : *attachments) {
    record.message_id = message_id;
    auto stored = insert_attachment(record);
    if (!stored) return std::unexpected(std::move(stored.error()));
    kept_paths.push_back(stored->local_path);
    inserted.push_back(std::move(*stored));
  }
  remove_cached_attachment_files_except(path_, *old_rows, kept_paths);
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return inserted;
}

} // namespace client_core::storage
