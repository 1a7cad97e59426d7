// The store side of the incoming sync: the merge of one server message into the local rows, the
// tests that keep cleared and locally deleted messages away, the per-chat change cursor, and the
// messages whose body still waits for decryption.
#include <cstdint>
#include <string>
#include <vector>

#include "client_core/storage/messages.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace {

// Every Unicode white space character, as SQL's trim() takes its set of characters to remove,
// so that "blank" means in SQL what it means everywhere else in the program.
const std::string &white_space_set() {
  static const std::string set = [] {
    std::string out;
    for (char32_t c = 0; c <= 0x3000; ++c) {
      if (!common::utf8::is_white_space(c)) continue;
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }();
  return set;
}

// The server's copy wins unless the stored row holds a newer edit; a stored 'read' survives.
// An import that could not decrypt brings a placeholder: over a body already decrypted from the
// same payload it would only throw the plaintext away, so that body stays.
constexpr std::string_view remote_merge =
    "UPDATE messages SET server_sequence_id = COALESCE(server_sequence_id, ?1), "
    "body = CASE WHEN ?2 LIKE '[Encrypted message:%' AND encrypted_payload IS ?3 AND "
    "trim(body, ?19) <> '' AND body NOT LIKE '[Encrypted message:%' THEN body ELSE ?2 END, "
    "encrypted_payload = ?3, edited_at = ?4, deleted_at = ?5, "
    "reply_to_message_id = COALESCE(reply_to_message_id, ?6), "
    "reply_to_body = COALESCE(NULLIF(?7, ''), reply_to_body), forwarded_from_message_id = ?8, "
    "forwarded_from_user_public_id = ?9, forwarded_from_username = ?10, "
    "forwarded_from_chat_id = ?11, forwarded_from_chat_name = ?12, "
    "forwarded_from_chat_kind = ?13, is_pinned = ?14, "
    "pinned_at = CASE WHEN ?14 <> 0 THEN COALESCE(?15, pinned_at, ?16 * 1000) ELSE NULL END, "
    "status = CASE WHEN status = 'read' THEN status ELSE ?17 END "
    "WHERE id = ?18 AND COALESCE(edited_at, 0) <= COALESCE(?4, 0)";

} // namespace

StoreResult<std::optional<models::Message>>
SqliteStore::insert_remote_message_if_missing(const models::NewMessage &record) {
  const auto insert = [&]() -> StoreResult<std::optional<models::Message>> {
    auto inserted = insert_message(record);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return std::optional<models::Message>(std::move(*inserted));
  };
  if (!record.server_message_id) return insert();

  // One transaction: a process killed between the merge and the pinned bar's refresh leaves
  // neither, never a pinned bar that shows another text than its message.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Only a row of the record's chat is merged: a server that reuses another chat's message id
  // gets the unique index's error from the insert, and that chat's row stays as it was.
  std::optional<int64_t> existing;
  auto found = connection_.query_each(
      "SELECT id FROM messages WHERE server_message_id = ?1 AND chat_id = ?2",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        existing = *id;
        return {};
      },
      *record.server_message_id, record.chat_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!existing) {
    auto inserted = insert();
    if (!inserted) return inserted;
    if (auto committed = transaction->commit(); !committed)
      return std::unexpected(std::move(committed.error()));
    return inserted;
  }

  const messages::ForwardColumns forward = messages::forward_columns(record.forwarded_from);
  auto merged = connection_.execute(
      remote_merge, record.server_sequence_id, record.body, record.encrypted_payload,
      record.edited_at, record.deleted_at, record.reply_to_message_id, record.reply_to_body,
      forward.message_id, forward.user_public_id, forward.username, forward.chat_id,
      forward.chat_name, forward.chat_kind, record.is_pinned, record.pinned_at,
      common::clock::now_unix(), models::as_db(record.status), *existing, white_space_set());
  if (!merged) return std::unexpected(std::move(merged.error()));

  // An edit or a deletion for everyone made on another device arrives here; the pinned bar must
  // not keep showing the old text.
  if (*merged > 0) {
    if (auto pin = refresh_pinned_message_text(*existing); !pin)
      return std::unexpected(std::move(pin.error()));
  }
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return std::optional<models::Message>();
}

StoreResult<bool> SqliteStore::should_import_remote_message(int64_t chat_id,
                                                            int64_t server_sequence_id) {
  auto floor = connection_.query_one<int64_t>(
      "SELECT COALESCE(cleared_until_server_sequence_id, 0) FROM chats WHERE id = ?1", chat_id);
  if (!floor) return std::unexpected(std::move(floor.error()));
  return *floor < server_sequence_id;
}

StoreResult<bool> SqliteStore::is_remote_message_hidden(std::string_view server_message_id) {
  auto count = connection_.query_one<int64_t>(
      "SELECT COUNT(*) FROM hidden_remote_messages WHERE server_message_id = ?1",
      server_message_id);
  if (!count) return std::unexpected(std::move(count.error()));
  return *count > 0;
}

StoreResult<std::optional<int64_t>> SqliteStore::message_server_sequence_id(int64_t message_id) {
  auto sequence = connection_.query_one<std::optional<int64_t>>(
      "SELECT server_sequence_id FROM messages WHERE id = ?1", message_id);
  if (!sequence && sequence.error().kind() == StoreError::Kind::no_rows)
    return std::optional<int64_t>();
  return sequence;
}

StoreResult<std::optional<int64_t>> SqliteStore::message_change_cursor(int64_t chat_id) {
  return connection_.query_one<std::optional<int64_t>>(
      "SELECT message_change_cursor FROM chats WHERE id = ?1", chat_id);
}

StoreResult<void> SqliteStore::save_message_change_cursor(int64_t chat_id, int64_t cursor) {
  auto saved = connection_.execute("UPDATE chats SET message_change_cursor = ?2 WHERE id = ?1 AND "
                                   "(message_change_cursor IS NULL OR message_change_cursor < ?2)",
                                   chat_id, cursor);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

StoreResult<std::vector<std::pair<int64_t, std::string>>>
SqliteStore::encrypted_messages_missing_plaintext(int64_t chat_id) {
  std::vector<std::pair<int64_t, std::string>> found;
  auto selected = connection_.query_each(
      "SELECT id, encrypted_payload FROM messages WHERE chat_id = ?1 AND encrypted_payload IS NOT "
      "NULL AND trim(encrypted_payload, ?2) <> '' AND (trim(body, ?2) = '' OR body LIKE "
      "'[Encrypted message:%') AND NOT EXISTS (SELECT 1 FROM withheld_messages AS withheld "
      "WHERE withheld.server_message_id = messages.server_message_id) ORDER BY id ASC",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        auto payload = row.get<std::string>(1);
        if (!id) return std::unexpected(std::move(id.error()));
        if (!payload) return std::unexpected(std::move(payload.error()));
        found.emplace_back(*id, std::move(*payload));
        return {};
      },
      chat_id, white_space_set());
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

} // namespace client_core::storage
