// Messages whose authors were not among their chat's members when they arrived: their rows keep
// a placeholder until a member list shows the author.
#include "client_core/storage/sqlite_store.hpp"

namespace client_core::storage {

// Each message has one row, so withholding it again updates that row. The CASE compares the stored
// author with the incoming one: a checked row for author 7 stays checked when 7 is named again,
// and goes back to 0 when 9 is named.
StoreResult<void> SqliteStore::withhold_remote_message(int64_t chat_id,
                                                       std::string_view server_message_id,
                                                       int64_t author_public_user_id) {
  // Another author named for the same message is looked at afresh.
  auto marked = connection_.execute(
      "INSERT INTO withheld_messages (server_message_id, chat_id, author_public_user_id) VALUES "
      "(?1, ?2, ?3) ON CONFLICT(server_message_id) DO UPDATE SET chat_id = excluded.chat_id, "
      "author_public_user_id = excluded.author_public_user_id, checked = CASE WHEN "
      "author_public_user_id = excluded.author_public_user_id THEN checked ELSE 0 END",
      server_message_id, chat_id, author_public_user_id);
  if (!marked) return std::unexpected(std::move(marked.error()));
  return {};
}

// Deleting nothing is also success, so callers need not know whether the message was withheld.
StoreResult<void> SqliteStore::release_withheld_message(std::string_view server_message_id) {
  auto released = connection_.execute(
      "DELETE FROM withheld_messages WHERE server_message_id = ?1", server_message_id);
  if (!released) return std::unexpected(std::move(released.error()));
  return {};
}

// The subquery reads chat_members as stored, so a new member list must be written before this call
// for its authors' messages to be released.
StoreResult<uint64_t> SqliteStore::release_withheld_messages_of_members(int64_t chat_id) {
  auto released = connection_.execute(
      "DELETE FROM withheld_messages WHERE chat_id = ?1 AND author_public_user_id IN (SELECT "
      "public_user_id FROM chat_members WHERE chat_id = ?1)",
      chat_id);
  if (!released) return std::unexpected(std::move(released.error()));
  return static_cast<uint64_t>(*released);
}

// EXISTS gives one row holding 0 or 1 even for a chat with no withheld messages, so no rows found
// reads as false.
StoreResult<bool> SqliteStore::has_unchecked_withheld_messages(int64_t chat_id) {
  auto found = connection_.query_one<int64_t>(
      "SELECT EXISTS (SELECT 1 FROM withheld_messages WHERE chat_id = ?1 AND checked = 0)",
      chat_id);
  if (!found) return std::unexpected(std::move(found.error()));
  return *found == 1;
}

// The rows stay withheld; only the flag changes. has_unchecked_withheld_messages then answers
// false for the chat until a new row or another author brings back an unchecked one.
StoreResult<void> SqliteStore::mark_withheld_messages_checked(int64_t chat_id) {
  auto marked = connection_.execute(
      "UPDATE withheld_messages SET checked = 1 WHERE chat_id = ?1 AND checked = 0", chat_id);
  if (!marked) return std::unexpected(std::move(marked.error()));
  return {};
}

} // namespace client_core::storage
