/*
 * Reads and writes the `chat_members` table: `map_chat_member` turns a selected row into a
 * `ChatMember`, and the `SqliteStore` methods list, replace, remove, test and change members of
 * one chat. Reading relies on `member_columns` and the mapper agreeing on positions, writing on
 * `insert_member` and the bind order in `replace_chat_members` doing the same. Replacing a list
 * first reads the stored one through `chat_members`, so a mistake in the mapper also affects the
 * decision to write. Errors of the database layer are passed up as they come, and "nothing
 * matched" is reported as a count of 0 or an empty optional.
 */
#include "client_core/storage/members.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace members {

// Fields are read by position, so a column added to `member_columns` needs its index here too. The
// position goes through a local string because it is stored as JSON text and has to be parsed
// after the reads.
sqlite::Result<models::ChatMember> map_chat_member(const sqlite::Row &row) {
  models::ChatMember member;
  sqlite::FieldReader read(row);
  std::optional<std::string> coordinates;
  read(0, member.chat_id);
  read(1, member.public_user_id);
  read(2, member.username);
  read(3, member.first_name);
  read(4, member.last_name);
  read(5, member.phone);
  read(6, member.email);
  read(7, member.avatar_path);
  read(8, member.about);
  read(9, member.birthday);
  read(10, member.username_color);
  read(11, member.show_username_color);
  read(12, member.show_about);
  read(13, member.show_avatar);
  read(14, member.show_first_name);
  read(15, member.show_last_name);
  read(16, member.show_phone);
  read(17, member.show_email);
  read(18, member.show_birthday);
  read(19, member.show_last_seen);
  read(20, member.role);
  read(21, member.status);
  read(22, member.last_seen_label);
  read(23, coordinates);
  // The reads are not checked one by one: a failure among them is kept in `read.failure` and fails
  // the whole row here, so no half-filled member gets out.
  if (read.failure) return std::unexpected(std::move(*read.failure));
  if (coordinates) {
    if (auto point = models::Coordinates::from_json(*coordinates))
      member.profile_coordinates = *point;
  }
  return member;
}

} // namespace members

namespace {

// NULL for no point, and for one whose position cannot be written as JSON numbers.
std::optional<std::string> coordinates_column(const std::optional<models::Coordinates> &point) {
  if (!point || !std::isfinite(point->latitude) || !std::isfinite(point->longitude))
    return std::nullopt;
  return point->to_json();
}

// Takes its list by value, so sorting leaves the caller's order alone.
std::vector<models::ChatMember> by_public_user_id(std::vector<models::ChatMember> list) {
  std::sort(list.begin(), list.end(), [](const models::ChatMember &a, const models::ChatMember &b) {
    return a.public_user_id < b.public_user_id;
  });
  return list;
}

// Has one column more than `member_columns`: `updated_at` is ?24 and pushes the coordinates to
// ?25. Since `updated_at` is not read back, a different write time alone does not make two lists
// unequal.
constexpr std::string_view insert_member =
    "INSERT INTO chat_members (chat_id, public_user_id, username, first_name, last_name, phone, "
    "email, avatar_path, about, birthday, username_color, show_username_color, show_about, "
    "show_avatar, show_first_name, show_last_name, show_phone, show_email, show_birthday, "
    "show_last_seen, role, status, last_seen_label, updated_at, profile_coordinates) VALUES (?1, "
    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, ?25)";

} // namespace

// The CASE ranks admins 0, moderators 1 and any other role 2, with usernames ascending inside a
// rank: member adam, moderator bob and admin zoe come back as zoe, bob, adam.
StoreResult<std::vector<models::ChatMember>> SqliteStore::chat_members(int64_t chat_id) {
  std::vector<models::ChatMember> found;
  auto selected = connection_.query_each(
      "SELECT " + std::string(members::member_columns) +
          " FROM chat_members WHERE chat_id = ?1 ORDER BY CASE role WHEN 'admin' THEN 0 WHEN "
          "'moderator' THEN 1 ELSE 2 END, username ASC",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto member = members::map_chat_member(row);
        if (!member) return std::unexpected(std::move(member.error()));
        found.push_back(std::move(*member));
        return {};
      },
      chat_id);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

StoreResult<void> SqliteStore::replace_chat_members(int64_t chat_id,
                                                    std::span<const models::ChatMember> members) {
  // One transaction: a reader on another connection (the window while a sync writes) never sees
  // the list half replaced, and a process that dies half way keeps the old list.
  auto writing = connection_.begin_unless_open(sqlite::TransactionKind::immediate);
  if (!writing) return std::unexpected(std::move(writing.error()));
  // Read after the transaction has begun: an immediate one already holds SQLite's write lock, so
  // no other connection can change the list between the comparison and the delete.
  auto stored = chat_members(chat_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A list fetched again unchanged costs this one read and no writes, whatever its order.
  if (by_public_user_id({members.begin(), members.end()}) == by_public_user_id(std::move(*stored)))
    return {};

  // With an empty `members` the loop below does nothing and the chat is left without rows, which
  // `is_chat_member` reports as unknown.
  auto deleted = connection_.execute("DELETE FROM chat_members WHERE chat_id = ?1", chat_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  auto insert = connection_.prepare_cached(insert_member);
  if (!insert) return std::unexpected(std::move(insert.error()));
  for (const models::ChatMember &member : members) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, and this one is
    // run again for the next member.
    insert->reset();
    // Values go in the order of ?1 to ?25. The chat comes from the argument, not from
    // `member.chat_id`.
    auto bound = insert->bind_all(
        chat_id, member.public_user_id, member.username, member.first_name, member.last_name,
        member.phone, member.email, member.avatar_path, common::utf8::trim(member.about),
        common::utf8::trim(member.birthday), member.username_color, member.show_username_color,
        member.show_about, member.show_avatar, member.show_first_name, member.show_last_name,
        member.show_phone, member.show_email, member.show_birthday, member.show_last_seen,
        member.role, member.status, member.last_seen_label, common::clock::now_unix(),
        coordinates_column(member.profile_coordinates));
    if (!bound) return std::unexpected(bound.error());
    if (auto done = insert->execute(); !done) return std::unexpected(std::move(done.error()));
  }
  // Empty when a transaction was already open on the connection; the rows then become permanent
  // only with that outer commit.
  if (*writing)
    if (auto committed = (*writing)->commit(); !committed)
      return std::unexpected(std::move(committed.error()));
  return {};
}

// Gives the number of rows deleted, 0 when the user was not in the stored list.
StoreResult<uint64_t> SqliteStore::remove_chat_member(int64_t chat_id, int64_t public_user_id) {
  auto deleted =
      connection_.execute("DELETE FROM chat_members WHERE chat_id = ?1 AND public_user_id = ?2",
                          chat_id, public_user_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return static_cast<uint64_t>(*deleted);
}

// Three answers: true, false, or nullopt when no member of the chat is stored, so that a list not
// yet held is not mistaken for "not a member".
StoreResult<std::optional<bool>> SqliteStore::is_chat_member(int64_t chat_id,
                                                              int64_t public_user_id) {
  // An aggregate without GROUP BY yields one row even for an empty chat. With stored ids 5 and 9,
  // asking for 9 gives max(0, 1) = 1, asking for 7 gives 0, and a chat without rows gives -1.
  auto found = connection_.query_one<int64_t>(
      "SELECT CASE WHEN count(*) = 0 THEN -1 ELSE max(public_user_id = ?2) END FROM chat_members "
      "WHERE chat_id = ?1",
      chat_id, public_user_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found < 0) return std::nullopt;
  return *found == 1;
}

// Changes an existing row only: for an unknown member it inserts nothing and returns 0. The role
// text is stored as given, and `chat_members` ranks only the exact words 'admin' and 'moderator'
// above the rest.
StoreResult<uint64_t> SqliteStore::set_chat_member_role(int64_t chat_id, int64_t public_user_id,
                                                        std::string_view role) {
  auto updated = connection_.execute("UPDATE chat_members SET role = ?3, updated_at = ?4 WHERE "
                                     "chat_id = ?1 AND public_user_id = ?2",
                                     chat_id, public_user_id, role, common::clock::now_unix());
  if (!updated) return std::unexpected(std::move(updated.error()));
  return static_cast<uint64_t>(*updated);
}

} // namespace client_core::storage
