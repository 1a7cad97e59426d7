#include "client_core/storage/attachments.hpp"

#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace attachments {

sqlite::Result<models::Attachment> map_attachment(const sqlite::Row &row) {
  models::Attachment attachment;
  sqlite::FieldReader read(row);
  int progress = 0;
  read(0, attachment.id);
  read(1, attachment.message_id);
  read(2, attachment.file_name);
  read(3, attachment.mime_type);
  read(4, attachment.local_path);
  read(5, attachment.storage_key);
  read(6, attachment.size_bytes);
  read(7, attachment.compressed_size_bytes);
  read(8, attachment.encrypted_size_bytes);
  read(9, attachment.compression);
  read(10, attachment.upload_status);
  read(11, progress);
  read(12, attachment.sha256);
  read(13, attachment.spoiler);
  if (read.failure) return std::unexpected(std::move(*read.failure));
  attachment.upload_progress = progress;
  return attachment;
}

} // namespace attachments

StoreResult<std::optional<models::Attachment>> SqliteStore::attachment(int64_t attachment_id) {
  auto found = attachments::select_attachments(connection_, "WHERE id = ?1", attachment_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty()) return std::optional<models::Attachment>();
  return std::move(found->front());
}

StoreResult<std::vector<models::Attachment>> SqliteStore::attachments(int64_t message_id) {
  return attachments::select_attachments(connection_, "WHERE message_id = ?1", message_id);
}

StoreResult<models::Attachment>
SqliteStore::insert_attachment(const models::NewAttachment &record) {
  auto inserted = connection_.execute(
      "INSERT INTO attachments (message_id, file_name, mime_type, local_path, storage_key, "
      "size_bytes, compressed_size_bytes, encrypted_size_bytes, compression, upload_status, "
      "upload_progress, sha256, created_at, spoiler) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11, ?12, ?13, ?14)",
      record.message_id, record.file_name, record.mime_type, record.local_path, record.storage_key,
      record.size_bytes, record.compressed_size_bytes, record.encrypted_size_bytes,
      record.compression, record.upload_status, static_cast<int64_t>(record.upload_progress),
      record.sha256, common::clock::now_unix(), record.spoiler);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  models::Attachment attachment;
  attachment.id = connection_.last_insert_rowid();
  attachment.message_id = record.message_id;
  attachment.file_name = record.file_name;
  attachment.mime_type = record.mime_type;
  attachment.local_path = record.local_path;
  attachment.storage_key = record.storage_key;
  attachment.size_bytes = record.size_bytes;
  attachment.compressed_size_bytes = record.compressed_size_bytes;
  attachment.encrypted_size_bytes = record.encrypted_size_bytes;
  attachment.compression = record.compression;
  attachment.upload_status = record.upload_status;
  attachment.upload_progress = record.upload_progress;
  attachment.sha256 = record.sha256;
  attachment.spoiler = record.spoiler;
  return attachment;
}

StoreResult<std::vector<models::Attachment>>
SqliteStore::replace_message_attachments(int64_t message_id,
                                         std::span<const models::NewAttachment> records) {
  // One transaction: a failure or a process that dies half way leaves the old rows, never a
  // message with part of its attachments.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto old_rows = attachments(message_id);
  if (!old_rows) return std::unexpected(std::move(old_rows.error()));
  auto deleted = connection_.execute("DELETE FROM attachments WHERE message_id = ?1", message_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  std::vector<models::Attachment> inserted;
  std::vector<std::string> kept_paths;
  for (const models::NewAttachment &record : records) {
    auto stored = insert_attachment(record);
    if (!stored) return std::unexpected(std::move(stored.error()));
    kept_paths.push_back(stored->local_path);
    inserted.push_back(std::move(*stored));
  }
  // The decrypted copies go before the commit: a process that dies in between leaves old rows
  // whose files are fetched again, never a decrypted file without its row.
  remove_cached_attachment_files_except(path_, *old_rows, kept_paths);
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return inserted;
}

StoreResult<void> SqliteStore::set_attachment_local_path(int64_t attachment_id,
                                                         const std::filesystem::path &path) {
  std::string text;
  common::utf8::append_valid(text, path.native());
  auto updated = connection_.execute("UPDATE attachments SET local_path = ?1 WHERE id = ?2", text,
                                     attachment_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

StoreResult<void> SqliteStore::set_attachment_upload_metadata(
    int64_t attachment_id, std::string_view storage_key, const std::optional<std::string> &sha256,
    int64_t compressed_size_bytes, int64_t encrypted_size_bytes, std::string_view compression,
    std::string_view upload_status, int32_t upload_progress) {
  auto updated = connection_.execute(
      "UPDATE attachments SET storage_key = ?1, sha256 = COALESCE(?2, sha256), "
      "compressed_size_bytes = ?3, encrypted_size_bytes = ?4, compression = ?5, "
      "upload_status = ?6, upload_progress = ?7 WHERE id = ?8",
      storage_key, sha256, compressed_size_bytes, encrypted_size_bytes, compression, upload_status,
      static_cast<int64_t>(upload_progress), attachment_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

} // namespace client_core::storage
