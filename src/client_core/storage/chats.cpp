/*
 * Turns chat operations into SQL on the `chats` table and returns database failures as error
 * values. Reads share one column list and one row mapper, so a single chat, the whole list and the
 * read-back after a merge give objects built the same way. Writes with a server id go through an
 * insert that becomes a merge on conflict. Deletes funnel into one routine that lists the
 * attachments first, removes the rows, clears the cached files and then commits. Most writes also
 * stamp `updated_at`, which drives the order of the chat list.
 */
#include "client_core/storage/chats.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "client_core/formatting.hpp"
#include "client_core/storage/attachments.hpp"
#include "client_core/storage/profiles.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace chats {

// Reads the columns by position, so the numbers here and the order of `chat_columns` must change
// together. A column inserted in the middle of one but not the other would shift each later field
// into the wrong member.
sqlite::Result<models::Chat> map_chat(const sqlite::Row &row) {
  models::Chat chat;
  sqlite::FieldReader read(row);
  std::string kind;
  // Read as a signed 64-bit value first, so that a stored number outside the range of the 32-bit
  // field can be clamped below instead of wrapping.
  int64_t unread = 0;
  read(0, chat.id);
  read(1, chat.remote_id);
  read(2, chat.title);
  read(3, chat.subtitle);
  read(4, chat.description);
  read(5, kind);
  read(6, chat.avatar_path);
  read(7, chat.is_private);
  read(8, chat.admin_only_messages);
  read(9, chat.admin_only_invites);
  read(10, chat.allow_message_editing);
  read(11, unread);
  read(12, chat.is_pinned);
  read(13, chat.is_muted);
  read(14, chat.pinned_message_id);
  read(15, chat.pinned_message_body);
  read(16, chat.role);
  read(17, chat.created_by_public_user_id);
  read(18, chat.updated_at);
  read(19, chat.profile_background);
  read(20, chat.profile_background_photo);
  read(21, chat.public_link_slug);
  read(22, chat.public_link_url);
  read(23, chat.is_system);
  // The reader keeps a failure until here, so this one check covers the 24 reads above. Nothing
  // read so far may be used before it.
  if (read.failure) return std::unexpected(std::move(*read.failure));
  chat.kind = models::from_db<models::ChatKind>(kind);
  // Compares the raw database text and overrides whatever flags the row holds. Only the returned
  // object changes: the stored columns keep their values, so SQL that looks at them directly can
  // see something else.
  if (kind == "channel") {
    chat.admin_only_messages = true;
    chat.admin_only_invites = true;
    chat.allow_message_editing = true;
  }
  constexpr int64_t max_count = std::numeric_limits<uint32_t>::max();
  // Clamps to the range of `uint32_t`: -3 becomes 0, 7 stays 7 and 5000000000 becomes 4294967295.
  chat.unread_count =
      static_cast<uint32_t>(unread < 0 ? 0 : (unread > max_count ? max_count : unread));
  return chat;
}

} // namespace chats

namespace {

using models::Chat;

// Returns a string of its own, so the result does not depend on how long the argument lives.
std::string trimmed(std::string_view text) { return std::string(common::utf8::trim(text)); }

// `tail` is pasted into the statement as SQL text, so it must hold only fixed clauses. Values
// belong in numbered parameters such as `?1`, as `first_chat` does it.
std::string select_chats(std::string_view tail) {
  return "SELECT " + std::string(chats::chat_columns) + " FROM chats " + std::string(tail);
}

// The literal zeros and NULLs start a new chat as unread 0, not pinned, not muted and without a
// pinned message. These are local state: the merge below leaves unread count, pin and pinned
// message untouched and resets the mute only for system chats.
constexpr std::string_view chat_insert =
    "INSERT INTO chats (remote_id, title, subtitle, description, kind, is_private, "
    "admin_only_messages, admin_only_invites, allow_message_editing, unread_count, is_pinned, "
    "is_muted, pinned_message_id, pinned_message_body, avatar_path, profile_background, "
    "profile_background_photo, public_link_slug, public_link_url, role, "
    "created_by_public_user_id, updated_at, is_system) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, 0, 0, 0, NULL, NULL, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";

// The merge of a known server chat; it writes only when something would change.
constexpr std::string_view chat_merge =
    " ON CONFLICT(remote_id) DO UPDATE SET title = excluded.title, "
    "subtitle = CASE WHEN excluded.subtitle <> '' THEN excluded.subtitle ELSE chats.subtitle END, "
    "description = CASE WHEN excluded.description <> '' THEN excluded.description "
    "ELSE chats.description END, kind = excluded.kind, is_private = excluded.is_private, "
    "admin_only_messages = excluded.admin_only_messages, "
    "admin_only_invites = excluded.admin_only_invites, "
    "allow_message_editing = excluded.allow_message_editing, is_system = excluded.is_system, "
    "role = excluded.role, created_by_public_user_id = excluded.created_by_public_user_id, "
    "profile_background_photo = excluded.profile_background_photo, "
    "avatar_path = COALESCE(excluded.avatar_path, chats.avatar_path), "
    "public_link_slug = COALESCE(excluded.public_link_slug, chats.public_link_slug), "
    "public_link_url = COALESCE(excluded.public_link_url, chats.public_link_url), "
    "profile_background = CASE WHEN excluded.profile_background <> '' THEN "
    "excluded.profile_background ELSE chats.profile_background END, "
    "is_muted = CASE WHEN excluded.is_system = 1 THEN 0 ELSE chats.is_muted END, "
    "updated_at = MAX(chats.updated_at, excluded.updated_at) "
    "WHERE chats.title IS NOT excluded.title "
    "OR (excluded.subtitle <> '' AND chats.subtitle IS NOT excluded.subtitle) "
    "OR (excluded.description <> '' AND chats.description IS NOT excluded.description) "
    "OR chats.kind IS NOT excluded.kind "
    "OR chats.avatar_path IS NOT COALESCE(excluded.avatar_path, chats.avatar_path) "
    "OR chats.profile_background IS NOT CASE WHEN excluded.profile_background <> '' THEN "
    "excluded.profile_background ELSE chats.profile_background END "
    "OR chats.public_link_slug IS NOT COALESCE(excluded.public_link_slug, chats.public_link_slug) "
    "OR chats.public_link_url IS NOT COALESCE(excluded.public_link_url, chats.public_link_url) "
    "OR chats.profile_background_photo IS NOT excluded.profile_background_photo "
    "OR chats.is_private IS NOT excluded.is_private "
    "OR chats.admin_only_messages IS NOT excluded.admin_only_messages "
    "OR chats.admin_only_invites IS NOT excluded.admin_only_invites "
    "OR chats.allow_message_editing IS NOT excluded.allow_message_editing "
    "OR chats.is_system IS NOT excluded.is_system "
    "OR (excluded.is_system = 1 AND chats.is_muted <> 0) "
    "OR chats.role IS NOT excluded.role "
    "OR chats.created_by_public_user_id IS NOT excluded.created_by_public_user_id "
    "OR chats.updated_at < excluded.updated_at";

} // namespace

namespace {

// The first chat row of `where`, or none.
template <class Arg>
StoreResult<std::optional<Chat>> first_chat(sqlite::Connection &connection, std::string_view where,
                                            const Arg &arg) {
  std::optional<Chat> found;
  auto selected = connection.query_each(
      select_chats(where),
      [&](const sqlite::Row &row) -> StoreResult<void> {
        // Later rows are passed over, not treated as an error; the callback still runs for them.
        if (found) return {};
        auto chat = chats::map_chat(row);
        if (!chat) return std::unexpected(std::move(chat.error()));
        found = std::move(*chat);
        return {};
      },
      arg);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

} // namespace

// An unknown id is a success holding an empty optional, so callers must check both the result and
// the optional inside it.
StoreResult<std::optional<Chat>> SqliteStore::chat(int64_t chat_id) {
  return first_chat(connection_, "WHERE id = ?1", chat_id);
}

// Same contract as the lookup by local id. `upsert_remote_chat` relies on it to read back the row
// it has just merged.
StoreResult<std::optional<Chat>> SqliteStore::chat_by_remote_id(std::string_view remote_id) {
  return first_chat(connection_, "WHERE remote_id = ?1", remote_id);
}

// Pinned chats come first, then the most recently updated, and the id settles ties so that the
// order is the same on each call. One row that cannot be mapped fails the whole list rather than
// being left out.
StoreResult<std::vector<Chat>> SqliteStore::chats() {
  std::vector<Chat> found;
  auto selected =
      connection_.query_each(select_chats("ORDER BY is_pinned DESC, updated_at DESC, id DESC"),
                             [&](const sqlite::Row &row) -> StoreResult<void> {
                               auto chat = chats::map_chat(row);
                               if (!chat) return std::unexpected(std::move(chat.error()));
                               found.push_back(std::move(*chat));
                               return {};
                             });
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

// With a server id this inserts or merges and returns the row as stored; without one it always
// adds a new row. In a merge an empty subtitle, description or background, or a missing avatar or
// link, keeps the stored value, while title, kind, flags, role and background photo are
// overwritten, the photo even by NULL. `updated_at` never moves back: stored 200 with incoming 150
// stays 200.
StoreResult<Chat> SqliteStore::upsert_remote_chat(const models::NewChat &input) {
  Chat chat;
  chat.remote_id = input.remote_id;
  chat.title = trimmed(input.title);
  chat.subtitle = trimmed(input.subtitle);
  chat.description = trimmed(input.description);
  chat.kind = input.kind;
  chat.is_private = input.is_private;
  chat.admin_only_messages = input.admin_only_messages;
  chat.admin_only_invites = input.admin_only_invites;
  chat.allow_message_editing = input.allow_message_editing;
  chat.is_system = input.is_system;
  chat.avatar_path = input.avatar_path;
  chat.profile_background = profiles::normalized_profile_background(input.profile_background);
  chat.profile_background_photo = input.profile_background_photo;
  chat.public_link_slug = input.public_link_slug;
  chat.public_link_url = input.public_link_url;
  chat.role = input.role;
  chat.created_by_public_user_id = input.created_by_public_user_id;
  // Without a time from the input the current time is used. For a known chat with an older stored
  // time that alone makes the merge write, and it raises the chat in the list.
  chat.updated_at = input.updated_at.value_or(common::clock::now_unix());

  std::string sql(chat_insert);
  // The merge clause needs a server id to collide on. SQLite treats NULLs in a unique column as
  // distinct, so chats without one never conflict.
  if (input.remote_id) sql += chat_merge;
  // The arguments bind to `?1` through `?18` in this order, which must follow the numbering in
  // `chat_insert`. A swapped pair of the same type would compile and store the values in each
  // other's columns.
  auto written = connection_.execute(
      sql, chat.remote_id, chat.title, chat.subtitle, chat.description, models::as_db(chat.kind),
      chat.is_private, chat.admin_only_messages, chat.admin_only_invites,
      chat.allow_message_editing, chat.avatar_path, chat.profile_background,
      chat.profile_background_photo, chat.public_link_slug, chat.public_link_url, chat.role,
      chat.created_by_public_user_id, chat.updated_at, chat.is_system);
  if (!written) return std::unexpected(std::move(written.error()));

  // A plain insert stores just what was assembled above, so only the new row id has to be added.
  // It is taken at once, because another insert on this connection would replace it.
  if (!input.remote_id) {
    chat.id = connection_.last_insert_rowid();
    return chat;
  }
  // The assembled object may differ from the row, since the merge can keep stored values or write
  // nothing at all. The last inserted id is no help after an update either, so the row is looked
  // up by its server id.
  auto stored = chat_by_remote_id(*input.remote_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(StoreError::no_rows());
  return std::move(**stored);
}

// Deletes all the given chats or none of them and returns how many chat rows went. An id without a
// row adds nothing to the count and is no error.
StoreResult<uint64_t> SqliteStore::delete_chat_rows(std::span<const int64_t> chat_ids) {
  if (chat_ids.empty()) return uint64_t{0};
  // An immediate transaction takes the write lock at the start, so no other connection can add or
  // change attachments between listing them and deleting their rows. The early returns below leave
  // it uncommitted.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  std::vector<models::Attachment> cached;
  // The attachments of all the chats are collected before the first delete. Afterwards the cascade
  // has taken the message and attachment rows, and nothing would tell which cached files belonged
  // to them.
  for (const int64_t id : chat_ids) {
    auto found = attachments::select_attachments(
        connection_, "WHERE message_id IN (SELECT id FROM messages WHERE chat_id = ?1)", id);
    if (!found) return std::unexpected(std::move(found.error()));
    cached.insert(cached.end(), found->begin(), found->end());
  }
  uint64_t deleted = 0;
  for (const int64_t id : chat_ids) {
    auto done = connection_.execute("DELETE FROM chats WHERE id = ?1", id);
    if (!done) return std::unexpected(std::move(done.error()));
    deleted += static_cast<uint64_t>(*done);
  }
  // The decrypted copies go before the commit: a process that dies in between leaves the rows,
  // whose files are fetched again or deleted by the next attempt, never a file without its row.
  remove_cached_attachment_files_except(path_, cached, {});
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return deleted;
}

// Deletes the chat and, when asked, the discussion chats linked to it, all in one transaction. The
// link goes through the server id, so a chat without one, or an unknown id, simply has no
// discussions to add. Deleting an unknown chat succeeds.
StoreResult<void> SqliteStore::delete_chat(int64_t chat_id, ChatDeletion deletion) {
  std::vector<int64_t> doomed;
  if (deletion == ChatDeletion::with_discussion_chats) {
    auto chat = this->chat(chat_id);
    if (!chat) return std::unexpected(std::move(chat.error()));
    if (*chat && (*chat)->remote_id) {
      auto discussions = discussion_chats_for_channel(*(*chat)->remote_id);
      if (!discussions) return std::unexpected(std::move(discussions.error()));
      // The chat itself is skipped here because it is appended below, so its id is handled once
      // even if the lookup lists it.
      for (const int64_t id : *discussions)
        if (id != chat_id) doomed.push_back(id);
    }
  }
  doomed.push_back(chat_id);
  auto deleted = delete_chat_rows(doomed);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

// Chats without a server id are never selected, so purely local ones survive. An empty `keep`
// matches nothing and therefore deletes every chat that has a server id: pass a complete list, not
// a partial or failed one.
StoreResult<uint64_t> SqliteStore::delete_remote_chats_not_in(std::span<const std::string> keep) {
  // The ids are collected first and deleted together: deleting while the selection over the
  // same table is still open, with cascades changing other chat rows under it, is not safe.
  std::vector<int64_t> doomed;
  auto selected =
      connection_.query_each("SELECT id, remote_id FROM chats WHERE remote_id IS NOT NULL",
                             [&](const sqlite::Row &row) -> StoreResult<void> {
                               auto id = row.get<int64_t>(0);
                               auto remote_id = row.get<std::string>(1);
                               if (!id) return std::unexpected(std::move(id.error()));
                               if (!remote_id) return std::unexpected(std::move(remote_id.error()));
                               if (std::find(keep.begin(), keep.end(), *remote_id) == keep.end())
                                 doomed.push_back(*id);
                               return {};
                             });
  if (!selected) return std::unexpected(std::move(selected.error()));
  return delete_chat_rows(doomed);
}

// An empty optional stores NULL and so clears the avatar, unlike the merge from the server, where
// a missing avatar keeps the stored one. An unknown id changes nothing and still succeeds, as in
// the mute and pin setters.
StoreResult<void> SqliteStore::set_chat_avatar(int64_t chat_id,
                                               const std::optional<std::string> &avatar_path) {
  auto updated =
      connection_.execute("UPDATE chats SET avatar_path = ?1, updated_at = ?2 WHERE id = ?3",
                          avatar_path, common::clock::now_unix(), chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Leaves `updated_at` alone, so muting does not move the chat in the list. For a system chat the
// mute lasts only until the next merge, which sets it back to 0.
StoreResult<void> SqliteStore::set_chat_muted(int64_t chat_id, bool muted) {
  auto updated =
      connection_.execute("UPDATE chats SET is_muted = ?1 WHERE id = ?2", muted, chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Stamps the time in both directions, so a chat that is unpinned lands near the top of the
// unpinned ones instead of returning to its old place.
StoreResult<void> SqliteStore::set_chat_pinned(int64_t chat_id, bool pinned) {
  auto updated =
      connection_.execute("UPDATE chats SET is_pinned = ?1, updated_at = ?2 WHERE id = ?3", pinned,
                          common::clock::now_unix(), chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Title and description are optional changes: an empty optional keeps the stored text, while a
// blank string replaces it with an empty one, since COALESCE passes over NULL only. The flags, the
// background and its photo are written on each call, so the caller must pass their current values
// to keep them.
StoreResult<void> SqliteStore::update_chat_settings(
    int64_t chat_id, bool is_private, bool admin_only_messages, bool admin_only_invites,
    bool allow_message_editing, std::string_view profile_background,
    const std::optional<std::string> &background_photo, const std::optional<std::string> &title,
    const std::optional<std::string> &description) {
  std::optional<std::string> new_title, new_description, photo;
  if (title) new_title = trimmed(*title);
  if (description) new_description = trimmed(*description);
  // A missing photo and a blank one such as "  " both end as NULL, which removes the stored photo.
  if (background_photo) {
    std::string text = trimmed(*background_photo);
    if (!text.empty()) photo = std::move(text);
  }
  auto updated = connection_.execute(
      "UPDATE chats SET title = COALESCE(?1, title), description = COALESCE(?2, description), "
      "is_private = ?3, admin_only_messages = ?4, admin_only_invites = ?5, "
      "allow_message_editing = ?6, profile_background = ?7, profile_background_photo = ?8, "
      "updated_at = ?9 WHERE id = ?10",
      new_title, new_description, is_private, admin_only_messages, admin_only_invites,
      allow_message_editing, profiles::normalized_profile_background(profile_background), photo,
      common::clock::now_unix(), chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Returns the number of rows changed, so the caller can tell an unknown chat (0) from a stored
// role (1).
StoreResult<uint64_t> SqliteStore::set_chat_role(int64_t chat_id, std::string_view role) {
  auto updated = connection_.execute("UPDATE chats SET role = ?2, updated_at = ?3 WHERE id = ?1",
                                     chat_id, role, common::clock::now_unix());
  if (!updated) return std::unexpected(std::move(updated.error()));
  return static_cast<uint64_t>(*updated);
}

// Rebuilds the subtitle from the newest message by sending time, with the larger id winning a tie.
// It also stamps the chat with the current time, even if the text comes out the same.
StoreResult<void> SqliteStore::refresh_chat_subtitle(int64_t chat_id) {
  auto body = connection_.query_one<std::string>(
      "SELECT body FROM messages WHERE chat_id = ?1 ORDER BY sent_at DESC, id DESC LIMIT 1",
      chat_id);
  std::string text;
  // A chat without messages is an ordinary case and gets the preview of an empty text. Any other
  // error is passed on, so that a failed read does not wipe the subtitle.
  if (body) {
    text = std::move(*body);
  } else if (body.error().kind() != StoreError::Kind::no_rows) {
    return std::unexpected(std::move(body.error()));
  }
  auto updated =
      connection_.execute("UPDATE chats SET subtitle = ?1, updated_at = ?2 WHERE id = ?3",
                          formatting::preview(text), common::clock::now_unix(), chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// The larger of two marks: where the history was last cleared and the highest server sequence
// among the stored messages. Cleared at 40 with messages up to 57 gives 57; with no messages left
// it gives 40; with neither it gives 0. Both need COALESCE, because SQLite's two-argument MAX is
// NULL when either side is. An unknown chat yields a `no_rows` error, not 0.
StoreResult<int64_t> SqliteStore::remote_message_sync_floor(int64_t chat_id) {
  return connection_.query_one<int64_t>(
      "SELECT MAX(COALESCE(cleared_until_server_sequence_id, 0), COALESCE((SELECT "
      "MAX(server_sequence_id) FROM messages WHERE chat_id = ?1), 0)) FROM chats WHERE id = ?1",
      chat_id);
}

StoreResult<void> SqliteStore::clear_chat_history(int64_t chat_id) {
  // One transaction, with the cached files removed before it commits (as for deleted chats):
  // the messages never go without the floor that keeps the server import from bringing them
  // back, and no decrypted file outlives its row.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Must be read before the delete, while the messages still count towards it. With an old mark of
  // 40 and messages up to 57, reading it afterwards would store 40 and let 41 to 57 be imported
  // again. An unknown chat fails here, before anything is changed.
  auto floor = remote_message_sync_floor(chat_id);
  if (!floor) return std::unexpected(std::move(floor.error()));
  // Listed while the message rows still exist, because the subquery finds the attachments through
  // them.
  auto cached = attachments::select_attachments(
      connection_, "WHERE message_id IN (SELECT id FROM messages WHERE chat_id = ?1)", chat_id);
  if (!cached) return std::unexpected(std::move(cached.error()));
  auto deleted = connection_.execute("DELETE FROM messages WHERE chat_id = ?1", chat_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // Resets what was derived from the deleted messages: the preview, the unread count and the
  // pinned message, which would otherwise refer to a row that is gone. The chat's settings, role
  // and place among the pinned chats stay.
  auto updated = connection_.execute(
      "UPDATE chats SET subtitle = '', unread_count = 0, pinned_message_id = NULL, "
      "pinned_message_body = NULL, cleared_until_server_sequence_id = ?1, updated_at = ?2 "
      "WHERE id = ?3",
      *floor, common::clock::now_unix(), chat_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  remove_cached_attachment_files_except(path_, *cached, {});
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return {};
}

} // namespace client_core::storage
