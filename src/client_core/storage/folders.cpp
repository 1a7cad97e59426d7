// Chat folders of this device: named groups of chats with their chat counts. The database keeps
// the limits (name length, 50 chats per folder, one entry per chat) and removes entries of deleted
// chats and folders; every change moves the folder to the front of the list.
#include <cstdint>

#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {

StoreResult<std::vector<models::ChatFolder>> SqliteStore::chat_folders() {
  std::vector<models::ChatFolder> folders;
  // The LEFT JOIN keeps folders without chats, and COUNT over `chat_id` skips the NULL such a
  // folder gets, so its count is 0; COUNT(*) would give 1. Folders changed in the same second are
  // ordered by the higher id first.
  auto selected = connection_.query_each(
      "SELECT folder.id, folder.name, folder.description, COUNT(folder_chat.chat_id), "
      "folder.created_at, folder.updated_at FROM chat_folders AS folder "
      "LEFT JOIN chat_folder_chats AS folder_chat ON folder_chat.folder_id = folder.id "
      "GROUP BY folder.id ORDER BY folder.updated_at DESC, folder.id DESC",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        models::ChatFolder folder;
        int64_t count = 0;
        sqlite::FieldReader read(row);
        read(0, folder.id);
        read(1, folder.name);
        read(2, folder.description);
        read(3, count);
        read(4, folder.created_at);
        read(5, folder.updated_at);
        // The reader records a failure instead of returning it from each read, so it must be
        // checked before the folder is added to the list.
        if (read.failure) return std::unexpected(std::move(*read.failure));
        folder.chat_count = count < 0 ? 0 : static_cast<uint64_t>(count);
        folders.push_back(std::move(folder));
        return {};
      });
  if (!selected) return std::unexpected(std::move(selected.error()));
  return folders;
}

// The returned folder is built from the values that were written and is not read back, so the
// trimmed texts and the single time value must be the ones bound to the insert.
StoreResult<models::ChatFolder> SqliteStore::create_chat_folder(std::string_view name,
                                                                std::string_view description) {
  models::ChatFolder folder;
  folder.name = std::string(common::utf8::trim(name));
  folder.description = std::string(common::utf8::trim(description));
  folder.created_at = folder.updated_at = common::clock::now_unix();
  auto inserted = connection_.execute(
      "INSERT INTO chat_folders (name, description, created_at, updated_at) VALUES (?1, ?2, ?3, "
      "?3)",
      folder.name, folder.description, folder.created_at);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // Must follow the insert directly, because another insert on this connection would change the id
  // it returns.
  folder.id = connection_.last_insert_rowid();
  return folder;
}

// Both texts are replaced together, so a caller that changes only the name has to pass the present
// description as well. An id that matches no folder updates no row and still counts as success.
StoreResult<void> SqliteStore::update_chat_folder(int64_t folder_id, std::string_view name,
                                                  std::string_view description) {
  auto updated = connection_.execute(
      "UPDATE chat_folders SET name = ?1, description = ?2, updated_at = ?3 WHERE id = ?4",
      common::utf8::trim(name), common::utf8::trim(description), common::clock::now_unix(),
      folder_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Chats come in the order they were added, and those added in the same second by id. An unknown
// folder gives an empty list.
StoreResult<std::vector<int64_t>> SqliteStore::chat_folder_chat_ids(int64_t folder_id) {
  std::vector<int64_t> ids;
  auto selected = connection_.query_each(
      "SELECT chat_id FROM chat_folder_chats WHERE folder_id = ?1 ORDER BY added_at, chat_id",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
        return {};
      },
      folder_id);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return ids;
}

StoreResult<void> SqliteStore::set_chat_folder_chat(int64_t folder_id, int64_t chat_id,
                                                    bool included) {
  // The clock is read once, so a newly added chat and its folder carry the same time.
  const int64_t now = common::clock::now_unix();
  // An existing pair keeps its first `added_at`.
  auto changed = included
                     ? connection_.execute("INSERT OR IGNORE INTO chat_folder_chats "
                                           "(folder_id, chat_id, added_at) VALUES (?1, ?2, ?3)",
                                           folder_id, chat_id, now)
                     : connection_.execute(
                           "DELETE FROM chat_folder_chats WHERE folder_id = ?1 AND chat_id = ?2",
                           folder_id, chat_id);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // Even a change that touched no row brings the folder to the front.
  auto touched =
      connection_.execute("UPDATE chat_folders SET updated_at = ?1 WHERE id = ?2", now, folder_id);
  if (!touched) return std::unexpected(std::move(touched.error()));
  return {};
}

// Deleting a folder that does not exist removes nothing and still succeeds.
StoreResult<void> SqliteStore::delete_chat_folder(int64_t folder_id) {
  // The links go in the same transaction even where the foreign keys would not take them.
  auto begun = connection_.begin(sqlite::TransactionKind::immediate);
  if (!begun) return std::unexpected(std::move(begun.error()));
  // The links go before the folder, since an enforced foreign key without a cascade would refuse
  // to delete a folder that still has links.
  if (auto links =
          connection_.execute("DELETE FROM chat_folder_chats WHERE folder_id = ?1", folder_id);
      !links)
    return std::unexpected(std::move(links.error()));
  if (auto folder = connection_.execute("DELETE FROM chat_folders WHERE id = ?1", folder_id);
      !folder)
    return std::unexpected(std::move(folder.error()));
  // Both deletes take effect only with this commit, so its failure has to be reported like that of
  // a delete.
  if (auto committed = begun->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return {};
}

} // namespace client_core::storage
