// Pinned messages: the pin lives on the message row (`is_pinned`, `pinned_at` in milliseconds)
// and, for the one pin the chat header shows, on the chat row (`pinned_message_id`,
// `pinned_message_body`). These operations keep the two consistent.
#include <cstdint>

#include "client_core/formatting.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"

namespace client_core::storage {
namespace {

// An empty `writing` means that a transaction was open already; its owner commits, and these
// changes stand or fall with it.
StoreResult<void> commit_if_begun(std::optional<sqlite::Transaction> &writing) {
  if (writing)
    if (auto committed = writing->commit(); !committed)
      return std::unexpected(std::move(committed.error()));
  return {};
}

} // namespace

StoreResult<void> SqliteStore::pin_message(int64_t chat_id, int64_t message_id) {
  // The message and the chat's pin change together, or neither does.
  auto writing = connection_.begin_unless_open(sqlite::TransactionKind::immediate);
  if (!writing) return std::unexpected(std::move(writing.error()));
  // Read inside the transaction, so the pin state tested below is the one being changed.
  auto loaded = message(message_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::unexpected(StoreError::no_rows());
  // Milliseconds, unlike the chat's `updated_at`, which is in seconds. A time already stored is
  // kept, so pinning again does not make an old pin the newest.
  const int64_t pinned_at = (*loaded)->pinned_at.value_or(common::clock::now_unix_millis());
  auto pinned = connection_.execute(
      "UPDATE messages SET is_pinned = 1, pinned_at = ?1 WHERE id = ?2", pinned_at, message_id);
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  // A message pinned already (every sync brings its pin again) does not move the chat up.
  auto updated =
      (*loaded)->is_pinned
          ? connection_.execute(
                "UPDATE chats SET pinned_message_id = ?1, pinned_message_body = ?2 WHERE id = ?3",
                message_id, (*loaded)->display_text(), chat_id)
          : connection_.execute(
                "UPDATE chats SET pinned_message_id = ?1, pinned_message_body = ?2, "
                "updated_at = ?3 WHERE id = ?4",
                message_id, (*loaded)->display_text(), common::clock::now_unix(), chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return commit_if_begun(*writing);
}

StoreResult<void> SqliteStore::unpin_message(int64_t chat_id, int64_t message_id) {
  // The chat never keeps showing a message that is no longer pinned.
  auto writing = connection_.begin_unless_open(sqlite::TransactionKind::immediate);
  if (!writing) return std::unexpected(std::move(writing.error()));
  // A message that does not exist matches no row, which is no error; the chat's pin is recomputed
  // all the same.
  auto unpinned = connection_.execute(
      "UPDATE messages SET is_pinned = 0, pinned_at = NULL WHERE id = ?1", message_id);
  if (!unpinned) return std::unexpected(std::move(unpinned.error()));
  // Has to follow the update above: while the message still counted as pinned, it could be chosen
  // again as the chat's pin.
  if (auto refreshed = refresh_chat_pin_from_latest(chat_id); !refreshed) return refreshed;
  return commit_if_begun(*writing);
}

// Removes every pin of the chat, on the messages and on the chat row, in one transaction.
StoreResult<void> SqliteStore::clear_chat_pin(int64_t chat_id) {
  auto writing = connection_.begin_unless_open(sqlite::TransactionKind::immediate);
  if (!writing) return std::unexpected(std::move(writing.error()));
  // The condition leaves rows without a trace of a pin unwritten, and also catches a row that has
  // a leftover `pinned_at` but no flag.
  auto unpinned = connection_.execute(
      "UPDATE messages SET is_pinned = 0, pinned_at = NULL WHERE chat_id = ?1 AND "
      "(is_pinned <> 0 OR pinned_at IS NOT NULL)",
      chat_id);
  if (!unpinned) return std::unexpected(std::move(unpinned.error()));
  // A chat that shows no pin is not touched, so clearing twice does not advance its `updated_at` a
  // second time.
  auto updated = connection_.execute(
      "UPDATE chats SET pinned_message_id = NULL, pinned_message_body = NULL, updated_at = ?1 "
      "WHERE id = ?2 AND (pinned_message_id IS NOT NULL OR pinned_message_body IS NOT NULL)",
      common::clock::now_unix(), chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return commit_if_begun(*writing);
}

StoreResult<std::vector<models::Message>> SqliteStore::pinned_messages(int64_t chat_id) {
  // The ids are gathered first and the messages loaded after the query has ended, since `message`
  // runs statements of its own. It also brings the attachments along. Messages deleted for
  // everyone stay out even if their flag is still set.
  std::vector<int64_t> ids;
  auto selected = connection_.query_each(
      "SELECT id FROM messages WHERE chat_id = ?1 AND is_pinned = 1 AND deleted_at IS NULL",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
        return {};
      },
      chat_id);
  if (!selected) return std::unexpected(std::move(selected.error()));
  std::vector<models::Message> found;
  for (const int64_t id : ids) {
    auto loaded = message(id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // A message that vanished between the two reads is left out instead of failing the list.
    if (*loaded) found.push_back(std::move(**loaded));
  }
  return found;
}

// Brings the text shown in the chat header up to date after the body of a message has changed.
StoreResult<void> SqliteStore::refresh_pinned_message_text(int64_t message_id) {
  auto body =
      connection_.query_one<std::string>("SELECT body FROM messages WHERE id = ?1", message_id);
  if (!body) {
    // A message that is gone has no text to pass on, which counts as success.
    if (body.error().kind() == StoreError::Kind::no_rows) return {};
    return std::unexpected(std::move(body.error()));
  }
  // Matched by the pinned id, so a message that is not the shown pin changes nothing. `updated_at`
  // stays as it is: a new text does not move the chat.
  auto updated =
      connection_.execute("UPDATE chats SET pinned_message_body = ?1 WHERE pinned_message_id = ?2",
                          formatting::preview(*body), message_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Chooses the newest remaining pin for the chat row, or clears the row's pin if none is left. It
// begins no transaction, so a caller that changes pins first has to hold one around both.
StoreResult<void> SqliteStore::refresh_chat_pin_from_latest(int64_t chat_id) {
  std::optional<std::pair<int64_t, std::string>> newest;
  // Pin times may be stored in seconds or milliseconds, and values below 100000000000 are taken as
  // seconds. So 1700000000 sorts as 1700000000000, just before a pin at 1700000000500. A pin
  // without a time falls back to the message's `sent_at`, scaled the same way, and equal times are
  // settled by the higher id.
  auto selected = connection_.query_each(
      "SELECT id, body FROM messages WHERE chat_id = ?1 AND is_pinned = 1 ORDER BY CASE WHEN "
      "pinned_at >= 100000000000 THEN pinned_at ELSE COALESCE(pinned_at, sent_at, id) * 1000 END "
      "DESC, id DESC LIMIT 1",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        auto body = row.get<std::string>(1);
        if (!id) return std::unexpected(std::move(id.error()));
        if (!body) return std::unexpected(std::move(body.error()));
        newest = std::pair(*id, std::move(*body));
        return {};
      },
      chat_id);
  if (!selected) return std::unexpected(std::move(selected.error()));
  const int64_t now = common::clock::now_unix();
  // Both branches set `updated_at`, even when the pin found is the one shown before.
  auto updated =
      newest ? connection_.execute("UPDATE chats SET pinned_message_id = ?1, pinned_message_body = "
                                   "?2, updated_at = ?3 WHERE id = ?4",
                                   newest->first, formatting::preview(newest->second), now, chat_id)
             : connection_.execute("UPDATE chats SET pinned_message_id = NULL, "
                                   "pinned_message_body = NULL, updated_at = ?1 WHERE id = ?2",
                                   now, chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

} // namespace client_core::storage
