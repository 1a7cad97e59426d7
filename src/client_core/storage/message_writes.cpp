// Local-first message writes: a message is stored before it is sent, and the store then records
// what happened to it (synced, failed, edited, deleted here or for everyone). None of these opens
// a transaction unless it says so; each conditional write is one statement, so its test and its
// change are atomic against the other connections that write the same row.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "client_core/formatting.hpp"
#include "client_core/storage/attachments.hpp"
#include "client_core/storage/messages.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace {

using models::Message;

// Converts seconds to milliseconds, pinning the result to the int64_t range because signed
// overflow is undefined behaviour. The bounds are tested before multiplying: 1700000000 gives
// 1700000000000, while anything above 9223372036854775 gives the largest int64_t.
int64_t saturating_millis(int64_t seconds) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max() / 1000;
  constexpr int64_t least = std::numeric_limits<int64_t>::min() / 1000;
  if (seconds > most) return std::numeric_limits<int64_t>::max();
  if (seconds < least) return std::numeric_limits<int64_t>::min();
  return seconds * 1000;
}

// SQLite integers are signed 64-bit, so a larger count is cut to the greatest value a column or
// LIMIT can take instead of wrapping to a negative one.
int64_t clamped(uint64_t count) {
  constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(count > largest ? largest : count);
}

// Blank text is stored as NULL, so a column has one form of "nothing": "  hi " becomes "hi", while
// "   " and an absent value both become nullopt.
std::optional<std::string> trimmed_or_null(const std::optional<std::string> &text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = common::utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Parameters are numbered in column order, so insert_message must pass its 24 values in exactly
// this order; a new column needs its place in the list, its number and its argument together.
constexpr std::string_view message_insert =
    "INSERT INTO messages (chat_id, server_message_id, server_sequence_id, client_message_id, "
    "message_type, author_id, author_name, body, encrypted_payload, edited_at, deleted_at, "
    "reply_to_message_id, reply_to_body, is_pinned, pinned_at, sent_at, direction, status, "
    "forwarded_from_message_id, forwarded_from_user_public_id, forwarded_from_username, "
    "forwarded_from_chat_id, forwarded_from_chat_name, forwarded_from_chat_kind) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24)";

// Older history (an imported page, a late delivery) must not stand in for the newest message in
// the chat list, nor move the chat down it.
constexpr std::string_view chat_follows_newest =
    "UPDATE chats SET subtitle = ?1, updated_at = ?2 WHERE id = ?3 AND NOT EXISTS (SELECT 1 FROM "
    "messages WHERE chat_id = ?3 AND (sent_at > ?2 OR (sent_at = ?2 AND id > ?4)))";

} // namespace

// Stores the row, moves the chat's list entry along if this is now its newest message, and returns
// the message built from the record rather than read back. It joins a transaction the caller
// already has open, or else opens and commits its own.
StoreResult<Message> SqliteStore::insert_message(const models::NewMessage &record) {
  const int64_t sent_at = record.sent_at.value_or(common::clock::now_unix());
  std::optional<int64_t> pinned_at = record.pinned_at;
  // pinned_at is in milliseconds while sent_at is in seconds. A pinned record without a pin time
  // takes its sending time, so sent_at 1700000000 gives pinned_at 1700000000000.
  if (!pinned_at && record.is_pinned) pinned_at = saturating_millis(sent_at);
  const messages::ForwardColumns forward = messages::forward_columns(record.forwarded_from);
  // The row and the chat list's view of it commit together, once.
  auto writing = connection_.begin_unless_open(sqlite::TransactionKind::immediate);
  // Success may still hold an empty value, which means that the caller's transaction is in use;
  // the test before the commit below relies on that.
  if (!writing) return std::unexpected(std::move(writing.error()));
  auto inserted = connection_.execute(
      message_insert, record.chat_id, record.server_message_id, record.server_sequence_id,
      record.client_message_id, models::as_db(record.kind), record.author_id, record.author_name,
      record.body, record.encrypted_payload, record.edited_at, record.deleted_at,
      record.reply_to_message_id, record.reply_to_body, record.is_pinned, pinned_at, sent_at,
      std::string_view(record.outgoing ? "outgoing" : "incoming"), models::as_db(record.status),
      forward.message_id, forward.user_public_id, forward.username, forward.chat_id,
      forward.chat_name, forward.chat_kind);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // The last rowid belongs to the connection and a later insert would replace it, so it is taken
  // before other statements run.
  const int64_t id = connection_.last_insert_rowid();

  // The new row is already in the table, so the statement compares by (sent_at, id) to keep it
  // from blocking itself. With the new row at sent_at 100 and id 7, a row at 100 with id 5 lets
  // the chat be updated, while one at 101 leaves the chat alone. Updating no chat row is not an
  // error.
  auto refreshed = connection_.execute(chat_follows_newest, formatting::preview(record.body),
                                       sent_at, record.chat_id, id);
  if (!refreshed) return std::unexpected(std::move(refreshed.error()));
  if (*writing)
    if (auto committed = (*writing)->commit(); !committed)
      return std::unexpected(std::move(committed.error()));

  // These assignments mirror the insert by hand, so a field added there has to be added here for
  // the caller to see it. The id, sent_at and pinned_at come from the values worked out above, not
  // from the record.
  Message message;
  message.id = id;
  message.chat_id = record.chat_id;
  message.server_message_id = record.server_message_id;
  message.client_message_id = record.client_message_id;
  message.kind = record.kind;
  message.author_id = record.author_id;
  message.author_name = record.author_name;
  // The row keeps the encoded document, but the returned body is its Markdown source. The source
  // is copied before the document is moved from, since afterwards it could no longer be read.
  if (auto document = formatting::Document::decode(record.body)) {
    message.body = document->source;
    message.document = std::move(*document);
  } else {
    message.body = record.body;
  }
  message.encrypted_payload = record.encrypted_payload;
  message.edited_at = record.edited_at;
  message.deleted_at = record.deleted_at;
  message.reply_to_message_id = record.reply_to_message_id;
  message.reply_to_body = record.reply_to_body;
  message.forwarded_from = record.forwarded_from;
  message.is_pinned = record.is_pinned;
  message.pinned_at = pinned_at;
  message.sent_at = sent_at;
  message.outgoing = record.outgoing;
  message.status = record.status;
  return message;
}

// Replaces the text with its trimmed form, stamps the edit time and clears deleted_at, so an
// edited row no longer counts as deleted. Where the search index's triggers exist, the change of
// body re-indexes the message too.
StoreResult<void> SqliteStore::edit_message(int64_t message_id, std::string_view text) {
  auto edited = connection_.execute(
      "UPDATE messages SET body = ?1, edited_at = ?2, deleted_at = NULL WHERE id = ?3",
      common::utf8::trim(text), common::clock::now_unix(), message_id);
  if (!edited) return std::unexpected(std::move(edited.error()));
  // The pinned text and the chat's subtitle are refreshed only after the new body is stored.
  // Without a transaction held by the caller, an error from either refresh leaves the edit itself
  // in place.
  if (auto pin = refresh_pinned_message_text(message_id); !pin) return pin;
  return refresh_chat_subtitle_for_message(message_id);
}

// Both deletions are one transaction each, and the cached files go before it commits: a process
// that dies in between leaves the message as it was (its files fetched again or removed by the
// next attempt), never a deleted message whose decrypted files stay behind.
StoreResult<void> SqliteStore::delete_message_local(int64_t message_id) {
  // The immediate kind takes the write lock at once, so no other connection can change the message
  // between the read below and the deletion.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Read in full before anything is removed: the chat id and the attachments are needed after the
  // row has gone.
  auto found = message(message_id);
  if (!found) return std::unexpected(std::move(found.error()));
  // An unknown id counts as already deleted: success, with nothing written and so nothing to
  // commit.
  if (!*found) return {};
  const Message &existing = **found;
  // The row is about to go, so its server id is kept in a separate table. A message that never got
  // a server id has nothing to record, and OR IGNORE lets an id that is already there pass.
  if (existing.server_message_id) {
    auto hidden = connection_.execute("INSERT OR IGNORE INTO hidden_remote_messages "
                                      "(server_message_id, hidden_at) VALUES (?1, ?2)",
                                      *existing.server_message_id, common::clock::now_unix());
    if (!hidden) return std::unexpected(std::move(hidden.error()));
  }
  // The pin is cleared first because the chat's pin is worked out while this row still exists, and
  // it must not be found as a pinned message.
  auto unpinned = connection_.execute(
      "UPDATE messages SET is_pinned = 0, pinned_at = NULL WHERE id = ?1", message_id);
  if (!unpinned) return std::unexpected(std::move(unpinned.error()));
  if (auto pin = refresh_chat_pin_from_latest(existing.chat_id); !pin) return pin;
  auto deleted = connection_.execute("DELETE FROM messages WHERE id = ?1", message_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // Runs after the delete so that the removed text cannot supply the subtitle. It takes the chat
  // id from the copy read earlier, since looking it up through the message would no longer find a
  // row.
  if (auto subtitle = refresh_chat_subtitle(existing.chat_id); !subtitle) return subtitle;
  // Removing files cannot be rolled back, so it waits until every SQL statement has succeeded;
  // only the commit is left to fail.
  remove_cached_attachment_files_except(path_, existing.attachments, {});
  return transaction->commit();
}

// Turns the message into a stub instead of removing its row, so its id, its place in the chat and
// the replies pointing at it remain. Everything derived from the old text is rewritten in the same
// transaction.
StoreResult<void> SqliteStore::mark_message_deleted_global(int64_t message_id) {
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // The attachments are listed now because their rows are deleted below, and the list is then the
  // only record of which cached files to remove.
  auto cached = attachments(message_id);
  if (!cached) return std::unexpected(std::move(cached.error()));
  // Nothing of what was said stays: not the text, its payload, nor a voice note's transcript.
  auto stubbed = connection_.execute(
      "UPDATE messages SET body = ?1, encrypted_payload = NULL, edited_at = NULL, deleted_at = ?2, "
      "voice_transcript = NULL, voice_transcript_encrypted_payload = NULL, "
      "voice_transcript_language = NULL, voice_transcription_status = 'none' WHERE id = ?3",
      messages::deleted_message_body, common::clock::now_unix(), message_id);
  if (!stubbed) return std::unexpected(std::move(stubbed.error()));
  // An unknown id is an error here, unlike in delete_message_local, where it is a success.
  if (*stubbed == 0) return std::unexpected(StoreError::no_rows());
  // Replies quote the stub, not the words that were withdrawn.
  auto quotes =
      connection_.execute("UPDATE messages SET reply_to_body = ?1 WHERE reply_to_message_id = ?2",
                          messages::deleted_message_body, message_id);
  if (!quotes) return std::unexpected(std::move(quotes.error()));
  // The message stays pinned, but the pinned bar must not keep showing what was deleted.
  if (auto pin = refresh_pinned_message_text(message_id); !pin) return pin;
  // The message row stays, so no deletion of it could take the attachment rows along; they need a
  // statement of their own.
  auto detached = connection_.execute("DELETE FROM attachments WHERE message_id = ?1", message_id);
  if (!detached) return std::unexpected(std::move(detached.error()));
  // Looking up the chat through the message works here because the stub still exists.
  if (auto subtitle = refresh_chat_subtitle_for_message(message_id); !subtitle) return subtitle;
  remove_cached_attachment_files_except(path_, *cached, {});
  return transaction->commit();
}

// Finds the chat through the message's row, so it must be called while that row exists;
// delete_message_local passes the chat id directly instead.
StoreResult<void> SqliteStore::refresh_chat_subtitle_for_message(int64_t message_id) {
  auto chat_id =
      connection_.query_one<int64_t>("SELECT chat_id FROM messages WHERE id = ?1", message_id);
  if (!chat_id) return std::unexpected(std::move(chat_id.error()));
  return refresh_chat_subtitle(*chat_id);
}

// Marks a message failed only while it has no server id, so a late failure report cannot overwrite
// one that the server has already accepted. Matching no row is still a success, so the caller is
// not told whether the status changed.
StoreResult<void> SqliteStore::mark_message_failed(int64_t message_id) {
  auto marked = connection_.execute(
      "UPDATE messages SET status = ?1 WHERE id = ?2 AND server_message_id IS NULL",
      models::as_db(models::MessageStatus::failed), message_id);
  if (!marked) return std::unexpected(std::move(marked.error()));
  return {};
}

// Fails outgoing messages with attachments that are still 'sent_local' without a server id, in
// chats that have a remote id, and returns how many. Text-only messages are left alone. The test
// sees stored state only, so a file message still being sent matches as well as an interrupted
// one. A failed row can still be bound later by acknowledge_outgoing_message.
StoreResult<uint64_t> SqliteStore::fail_interrupted_file_messages() {
  auto marked = connection_.execute(
      "UPDATE messages SET status = 'failed' WHERE direction = 'outgoing' AND status = "
      "'sent_local' AND server_message_id IS NULL AND deleted_at IS NULL AND EXISTS (SELECT 1 "
      "FROM attachments WHERE attachments.message_id = messages.id) AND chat_id IN (SELECT id "
      "FROM chats WHERE remote_id IS NOT NULL)");
  if (!marked) return std::unexpected(std::move(marked.error()));
  return static_cast<uint64_t>(*marked);
}

// Binds the server's id to a message and reports whether it was deleted in the meantime, so the
// caller can tell a deletion made while the send was under way. False also covers a row that no
// longer exists; message_withdrawn treats that case as true.
StoreResult<bool> SqliteStore::mark_message_synced(int64_t message_id,
                                                   std::string_view server_message_id) {
  // The update and the read of its row in one transaction, as one statement with RETURNING
  // would be, without the temporary table RETURNING fills.
  auto writing = connection_.begin_unless_open(sqlite::TransactionKind::immediate);
  if (!writing) return std::unexpected(std::move(writing.error()));
  // The status never moves backwards: 'sent_local' becomes synced, but 'delivered' or 'read',
  // which may have been recorded first, stays as it is.
  auto marked = connection_.execute(
      "UPDATE messages SET server_message_id = ?1, status = CASE WHEN status IN ('read', "
      "'delivered') THEN status ELSE ?2 END WHERE id = ?3",
      server_message_id, models::as_db(models::MessageStatus::synced), message_id);
  if (!marked) return std::unexpected(std::move(marked.error()));
  bool deleted = false;
  // With no row updated there is no flag to read, so the query is skipped and the result stays
  // false.
  if (*marked > 0) {
    auto flag = connection_.query_one<int64_t>(
        "SELECT deleted_at IS NOT NULL FROM messages WHERE id = ?1", message_id);
    if (!flag) return std::unexpected(std::move(flag.error()));
    deleted = *flag != 0;
  }
  if (*writing)
    if (auto committed = (*writing)->commit(); !committed)
      return std::unexpected(std::move(committed.error()));
  return deleted;
}

// Counting gives a row even when nothing matches, so a removed message and one marked deleted both
// count 0 and return true without a special case.
StoreResult<bool> SqliteStore::message_withdrawn(int64_t message_id) {
  auto kept = connection_.query_one<int64_t>(
      "SELECT count(*) FROM messages WHERE id = ?1 AND deleted_at IS NULL", message_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return *kept == 0;
}

// Binds a server id to an outgoing message found by its client id, and returns whether it did.
// Unlike mark_message_synced, it changes only a live, unbound row that is 'sent_local' or
// 'failed', so a repeated acknowledgement returns false. The NOT EXISTS test keeps one server id
// from ending up on two rows. False does not say which condition failed.
StoreResult<bool> SqliteStore::acknowledge_outgoing_message(int64_t chat_id,
                                                            std::string_view client_message_id,
                                                            std::string_view server_message_id) {
  auto bound = connection_.execute(
      "UPDATE messages SET server_message_id = ?3, status = 'synced' WHERE chat_id = ?1 AND "
      "client_message_id = ?2 AND direction = 'outgoing' AND server_message_id IS NULL AND "
      "deleted_at IS NULL AND status IN ('sent_local', 'failed') AND NOT EXISTS (SELECT 1 FROM "
      "messages WHERE server_message_id = ?3)",
      chat_id, client_message_id, server_message_id);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return *bound > 0;
}

// Returns the oldest messages sent at or before the cutoff, system messages excepted, at most 500
// per call. The caller has to remove them and ask again to reach the rest: 1200 expired messages
// come as 500, 500 and 200, while asking again without removing any selects from the same starting
// point.
StoreResult<std::vector<int64_t>> SqliteStore::expired_message_ids(int64_t chat_id,
                                                                   int64_t cutoff) {
  std::vector<int64_t> ids;
  auto selected = connection_.query_each(
      "SELECT id FROM messages WHERE chat_id = ?1 AND sent_at <= ?2 AND message_type <> 'system' "
      "ORDER BY sent_at LIMIT 500",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
        return {};
      },
      chat_id, cutoff);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return ids;
}

// Deletes a chat's older messages from the local store and returns how many rows went. Messages
// that are pinned, have no server id or are incoming and unread stay whatever their age.
StoreResult<uint64_t> SqliteStore::prune_chat_message_cache(int64_t chat_id, uint64_t keep) {
  // The newest ?2 rows are counted over the whole chat, including rows that could not be pruned.
  // With 130 messages and keep 100, only the oldest 30 are considered, and a pinned one among them
  // stays. With keep 0, age protects nothing and the other conditions decide alone. Both
  // statements below share this text and must bind the same two values.
  constexpr std::string_view prunable =
      "chat_id = ?1 AND is_pinned = 0 AND server_message_id IS NOT NULL AND (status = 'read' OR "
      "(direction = 'outgoing' AND status IN ('synced', 'delivered'))) AND id NOT IN (SELECT id "
      "FROM messages WHERE chat_id = ?1 ORDER BY sent_at DESC, id DESC LIMIT ?2)";
  // The rows and the attachments read for their cached files must be the same set, whatever
  // other connections write in between.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Read before the delete, while the subquery can still find the messages that name these
  // attachments.
  auto cached = attachments::select_attachments(
      connection_,
      "WHERE message_id IN (SELECT id FROM messages WHERE " + std::string(prunable) + ")", chat_id,
      clamped(keep));
  if (!cached) return std::unexpected(std::move(cached.error()));
  auto deleted = connection_.execute("DELETE FROM messages WHERE " + std::string(prunable), chat_id,
                                     clamped(keep));
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // Before the commit: a process that dies in between keeps rows whose files are fetched again,
  // never a pruned message's decrypted file that no row names any more.
  remove_cached_attachment_files_except(path_, *cached, {});
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return static_cast<uint64_t>(*deleted);
}

// Overwrites all five transcription fields at once: an absent or blank text, or an absent
// duration, clears what was stored, so the caller must pass each value it wants kept. An unknown
// message id changes nothing and is still a success.
StoreResult<void> SqliteStore::save_voice_transcription(
    int64_t message_id, const std::optional<std::string> &transcript,
    const std::optional<std::string> &encrypted_payload, const std::optional<std::string> &language,
    std::optional<int64_t> duration_ms, std::string_view transcription_status) {
  auto saved = connection_.execute(
      "UPDATE messages SET voice_transcript = ?1, voice_transcript_encrypted_payload = ?2, "
      "voice_transcript_language = ?3, voice_duration_ms = ?4, voice_transcription_status = ?5 "
      "WHERE id = ?6",
      trimmed_or_null(transcript), trimmed_or_null(encrypted_payload), trimmed_or_null(language),
      duration_ms, transcription_status, message_id);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

// Writes one row per attachment, inserting it the first time and replacing every other column
// after that, so the arguments must describe the full current state and not just what changed.
StoreResult<void> SqliteStore::set_video_metadata(const models::Attachment &attachment,
                                                  const std::filesystem::path &local_path,
                                                  uint64_t cached_bytes, bool ready_to_play,
                                                  bool fully_cached) {
  // A file name need not be valid UTF-8 on every platform, so the path goes through append_valid
  // before it is bound as text.
  std::string path_text;
  common::utf8::append_valid(path_text, local_path.native());
  // Selecting the values under WHERE EXISTS makes the insert do nothing, without an error, when
  // the attachment has been deleted meanwhile, so no metadata is added for it. SQLite's parser
  // also needs a WHERE here, or it could read ON CONFLICT as the start of a join condition.
  auto written = connection_.execute(
      "INSERT INTO video_metadata (attachment_id, storage_key, file_name, mime_type, local_path, "
      "size_bytes, cached_bytes, ready_to_play, fully_cached, updated_at) SELECT ?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10 WHERE EXISTS (SELECT 1 FROM attachments WHERE id = ?1) "
      "ON CONFLICT(attachment_id) DO UPDATE SET storage_key = excluded.storage_key, "
      "file_name = excluded.file_name, mime_type = excluded.mime_type, "
      "local_path = excluded.local_path, size_bytes = excluded.size_bytes, "
      "cached_bytes = excluded.cached_bytes, ready_to_play = excluded.ready_to_play, "
      "fully_cached = excluded.fully_cached, updated_at = excluded.updated_at",
      attachment.id, attachment.storage_key, attachment.file_name, attachment.mime_type, path_text,
      attachment.size_bytes, clamped(cached_bytes), ready_to_play, fully_cached,
      common::clock::now_unix());
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

} // namespace client_core::storage
