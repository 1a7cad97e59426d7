/*
 * Hands out chat keys, profile keys and this device's identity, keeping the secret text in the
 * keyring and only a marker or an entry id in SQLite. Reads go through a resolver that moves a key
 * still held in a row into the keyring, and the ensure methods create what is missing. Replacing a
 * chat key first files the old one as superseded, while pending keys wait under a link slug. One
 * process-wide lock covers each read that may lead to a new key, and the order of keyring and
 * database writes is chosen so that a crash between them loses no key.
 */
#include "client_core/storage/key_material.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/json.hpp"

#include "client_core/storage/profiles.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {

namespace {

using secure_storage::keyring_marker;

// The keyring reports plain strings; this turns them into the error type that the store methods
// return.
StoreError keyring_error(std::string text) { return StoreError::wrapped(std::move(text)); }

// Creating a missing key is a read followed by a write; two threads of this process must never
// both create the key of one chat or user, or each would hand out its own.
std::mutex &key_creation_lock() {
  // One lock serves all stores, chats and users of the process. It is not recursive, so the
  // helpers called while it is held (chat_key, set_chat_key, keep_superseded_chat_key,
  // store_device_identity_secret) must not take it themselves.
  static std::mutex lock;
  return lock;
}

// True for an empty key and for one of nothing but whitespace; the ensure methods treat both as
// missing.
bool blank(const crypto::SecretText &key) { return common::utf8::trim(key.view()).empty(); }

} // namespace

// ---- identity record --------------------------------------------------------------------------

std::expected<crypto::SecretText, std::string> to_json(const DeviceIdentity &identity) {
  try {
    // The ordered JSON type writes the fields in the order they are assigned here. dump throws on
    // text that is not UTF-8, which the handler below turns into an error result.
    nlohmann::ordered_json json;
    json["device_id"] = identity.device_id;
    json["key_id"] = identity.key_id;
    json["private_key"] = identity.private_key.str();
    json["public_key"] = identity.public_key;
    json["signing_private_key"] = identity.signing_private_key.str();
    json["signing_public_key"] = identity.signing_public_key;
    json["public_key_bundle"] = identity.public_key_bundle;
    crypto::SecretText text(json.dump());
    // The JSON value's own copies of the private keys.
    for (const char *key : {"private_key", "signing_private_key"}) {
      // A reference to the string inside the JSON value is needed, since wiping a copy would leave
      // the original in memory. This has to follow dump, which still needs the keys.
      auto &value = json[key].get_ref<std::string &>();
      crypto::wipe(value);
    }
    return text;
  } catch (const std::exception &error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<DeviceIdentity, std::string> device_identity_from_json(std::string_view text) {
  try {
    auto json = common::strict_json::parse(text);
    if (!json) return std::unexpected(json.error());
    auto reader = common::strict_json::ObjectReader::of(*json);
    if (!reader) return std::unexpected(reader.error());
    DeviceIdentity identity;
    auto read = [&](const char *key) -> std::expected<std::string, std::string> {
      return reader->required<std::string>(key);
    };
    // The two arrays run in parallel: the name at each position must belong to the field at the
    // same position, or values end up in the wrong fields without any error.
    std::string *plain[] = {&identity.device_id, &identity.key_id, &identity.public_key,
                            &identity.signing_public_key, &identity.public_key_bundle};
    const char *plain_keys[] = {"device_id", "key_id", "public_key", "signing_public_key",
                                "public_key_bundle"};
    for (std::size_t i = 0; i < std::size(plain); ++i) {
      auto value = read(plain_keys[i]);
      if (!value) return std::unexpected(value.error());
      *plain[i] = std::move(*value);
    }
    // The private keys are read apart from the others because they move straight into wiped text.
    for (auto [key, field] : {std::pair{"private_key", &identity.private_key},
                              std::pair{"signing_private_key", &identity.signing_private_key}}) {
      auto value = read(key);
      if (!value) return std::unexpected(value.error());
      *field = crypto::SecretText(std::move(*value));
    }
    // Overwrites the string values left in the parsed document. It comes last because the reader
    // takes its fields from these same strings.
    for (auto &[key, value] : json->items())
      if (value.is_string()) {
        auto &stored = value.get_ref<std::string &>();
        crypto::wipe(stored);
      }
    return identity;
  } catch (const std::exception &error) {
    return std::unexpected(std::string(error.what()));
  }
}

// These names are the only way back to a stored secret. Changing the format of any of them would
// leave the keys already in the keyring unreachable.
std::string chat_key_secret_name(int64_t chat_id) { return "chat-key-" + std::to_string(chat_id); }

// Carries both the chat and the entry id, so a chat can have many: chat 7 with entry 3 gives
// "chat-key-7-superseded-3", next to the current "chat-key-7".
std::string superseded_chat_key_secret_name(int64_t chat_id, int64_t entry_id) {
  return "chat-key-" + std::to_string(chat_id) + "-superseded-" + std::to_string(entry_id);
}

// Holds no chat id, because a pending key is filed under a link slug and found again by its entry
// id.
std::string pending_chat_key_secret_name(int64_t entry_id) {
  return "pending-chat-key-" + std::to_string(entry_id);
}

std::string profile_key_secret_name(int64_t local_user_id) {
  return std::string(profiles::profile_key_secret_prefix) + std::to_string(local_user_id);
}

std::string device_identity_secret_name(int64_t local_user_id) {
  return "device-identity-" + std::to_string(local_user_id);
}

// ---- store methods ----------------------------------------------------------------------------

namespace {

// A nullable text column of one row; no row reads as NULL.
StoreResult<std::optional<crypto::SecretText>> read_key_column(sqlite::Connection &connection,
                                                               std::string_view sql, int64_t id) {
  // The inner optional tells a NULL column from a real value. Both a missing row and NULL come
  // back as an empty optional, while other failures remain errors.
  auto value = connection.query_one<std::optional<std::string>>(sql, id);
  if (!value) {
    if (value.error().kind() == StoreError::Kind::no_rows) return std::nullopt;
    return std::unexpected(std::move(value.error()));
  }
  if (!*value) return std::nullopt;
  return crypto::SecretText(std::move(**value));
}

StoreResult<std::optional<crypto::SecretText>>
read_private_secret(const secure_storage::SecureStorage &storage, const std::string &name) {
  // A name without a secret comes back as an empty optional, so callers can tell an absent key
  // from a keyring that failed.
  auto value = storage.private_secret(name);
  if (!value) return std::unexpected(keyring_error(std::move(value.error())));
  return std::move(*value);
}

StoreResult<void> write_private_secret(const secure_storage::SecureStorage &storage,
                                       const std::string &name, std::string_view value) {
  if (auto stored = storage.set_private_secret(name, value); !stored)
    return std::unexpected(keyring_error(std::move(stored.error())));
  return {};
}

// The value of a key column, moving a key still kept in the row into the keyring. `mark` sets
// the column to the marker without touching `updated_at`.
StoreResult<std::optional<crypto::SecretText>>
resolve_key_column(sqlite::Connection &connection, const secure_storage::SecureStorage &storage,
                   std::string_view select_sql, std::string_view mark_sql, int64_t id,
                   const std::string &secret_name) {
  // There are three cases. NULL or no row means no key; the marker sends the read to the keyring;
  // any other text is the key itself. A row holding "abc" puts "abc" into the keyring, gets the
  // marker and returns "abc", and the next call takes the marker path.
  auto column = read_key_column(connection, select_sql, id);
  if (!column) return std::unexpected(std::move(column.error()));
  if (!*column) return std::nullopt;
  // The keyring may hold nothing under this name even though the row is marked; the result is then
  // empty, as if there were no key.
  if ((*column)->view() == keyring_marker) return read_private_secret(storage, secret_name);
  // Keyring first, marker second: a failure in between leaves the key in both places.
  if (auto stored = write_private_secret(storage, secret_name, (*column)->view()); !stored)
    return std::unexpected(std::move(stored.error()));
  if (auto marked = connection.execute(mark_sql, id); !marked)
    return std::unexpected(std::move(marked.error()));
  return column;
}

constexpr std::string_view select_chat_key = "SELECT chat_key FROM chats WHERE id = ?1";
// The marker written in these statements must equal keyring_marker. Otherwise resolve_key_column
// would take the marker for a key and write it over the real one in the keyring.
constexpr std::string_view mark_chat_key =
    "UPDATE chats SET chat_key = 'secure-storage:v1' WHERE id = ?1";
// Unlike the mark statement, this one moves updated_at, since here the key itself changes and not
// just the place where it is kept.
constexpr std::string_view store_chat_key =
    "UPDATE chats SET chat_key = 'secure-storage:v1', updated_at = ?2 WHERE id = ?1";
constexpr std::string_view select_profile_key = "SELECT profile_key FROM local_users WHERE id = ?1";
constexpr std::string_view mark_profile_key =
    "UPDATE local_users SET profile_key = 'secure-storage:v1' WHERE id = ?1";
constexpr std::string_view store_profile_key =
    "UPDATE local_users SET profile_key = 'secure-storage:v1', updated_at = ?2 WHERE id = ?1";

// A new key in the keyring, then the marker and `updated_at` in the row.
StoreResult<crypto::SecretText> create_key(sqlite::Connection &connection,
                                           const secure_storage::SecureStorage &storage,
                                           std::string_view store_sql, int64_t id,
                                           const std::string &secret_name) {
  crypto::SecretText key = crypto::new_key_text();
  // The keyring comes first, so the row never claims a key that was not stored. If the row update
  // fails, the caller gets an error and the new key has not been handed to anyone.
  if (auto stored = write_private_secret(storage, secret_name, key.view()); !stored)
    return std::unexpected(std::move(stored.error()));
  if (auto marked = connection.execute(store_sql, id, common::clock::now_unix()); !marked)
    return std::unexpected(std::move(marked.error()));
  return key;
}

} // namespace

// Returns the key as stored, or nothing if the chat has none. Although it reads, it can write to
// both the keyring and the row when the key still sits in the column.
StoreResult<std::optional<crypto::SecretText>> SqliteStore::chat_key(int64_t chat_id) {
  return resolve_key_column(connection_, secure_storage_, select_chat_key, mark_chat_key, chat_id,
                            chat_key_secret_name(chat_id));
}

// Overwrites the chat's current secret without keeping the old one. Where messages under the old
// key must stay readable, replace_chat_key is the method to call; it ends here after filing the
// old key.
StoreResult<void> SqliteStore::set_chat_key(int64_t chat_id, std::string_view key_text) {
  const std::string_view trimmed = common::utf8::trim(key_text);
  if (auto stored = write_private_secret(secure_storage_, chat_key_secret_name(chat_id), trimmed);
      !stored)
    return stored;
  if (auto marked = connection_.execute(store_chat_key, chat_id, common::clock::now_unix());
      !marked)
    return std::unexpected(std::move(marked.error()));
  return {};
}

StoreResult<crypto::SecretText> SqliteStore::ensure_chat_key(int64_t chat_id) {
  // Held from the read to the write, so a second thread waits and then finds the key that the
  // first one created.
  const std::lock_guard creating(key_creation_lock());
  auto existing = chat_key(chat_id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  // A blank key can encrypt nothing; handing it out would fail every message for ever.
  if (*existing && !blank(**existing)) return std::move(**existing);
  return create_key(connection_, secure_storage_, store_chat_key, chat_id,
                    chat_key_secret_name(chat_id));
}

// Newest first, by entry id. The ids are collected before the keyring is asked, so no query is
// open during the keyring reads.
StoreResult<std::vector<crypto::SecretText>> SqliteStore::superseded_chat_keys(int64_t chat_id) {
  std::vector<int64_t> entries;
  auto listed = connection_.query_each(
      "SELECT id FROM superseded_chat_keys WHERE chat_id = ?1 ORDER BY id DESC",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        entries.push_back(*id);
        return {};
      },
      chat_id);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<crypto::SecretText> keys;
  for (const int64_t entry : entries) {
    auto key =
        read_private_secret(secure_storage_, superseded_chat_key_secret_name(chat_id, entry));
    if (!key) return std::unexpected(std::move(key.error()));
    // An entry whose secret never arrived (the process died in between) holds nothing.
    if (*key) keys.push_back(std::move(**key));
  }
  return keys;
}

namespace {

// Stored keys are trimmed but a caller's text may not be, so "abc" and "abc" with a line break
// after it count as the same key.
bool same_key(std::string_view a, std::string_view b) {
  return common::utf8::trim(a) == common::utf8::trim(b);
}

} // namespace

StoreResult<void> SqliteStore::keep_superseded_chat_key(int64_t chat_id, std::string_view key_text) {
  // Reading all kept keys first avoids filing the same key twice. It also means that a keyring
  // failure on an older entry stops the new one from being added.
  auto kept = superseded_chat_keys(chat_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (std::any_of(kept->begin(), kept->end(),
                  [&](const crypto::SecretText &key) { return same_key(key.view(), key_text); }))
    return {};
  // The entry first: one whose secret never arrived (the process died in between) reads as none.
  if (auto added = connection_.execute(
          "INSERT INTO superseded_chat_keys (chat_id, chat_key, superseded_at) VALUES "
          "(?1, 'secure-storage:v1', ?2)",
          chat_id, common::clock::now_unix());
      !added)
    return std::unexpected(std::move(added.error()));
  // The row id is part of the secret's name, so it must be read right after the insert, before
  // another insert on this connection changes it.
  const int64_t entry = connection_.last_insert_rowid();
  return write_private_secret(secure_storage_, superseded_chat_key_secret_name(chat_id, entry),
                              common::utf8::trim(key_text));
}

// With A current, replacing it by B files A and makes B current. Going back to A files B, and A
// stays in the list as well. Changing to B once more adds nothing to the list, because A is
// already there.
StoreResult<void> SqliteStore::replace_chat_key(int64_t chat_id, std::string_view key_text) {
  const std::lock_guard creating(key_creation_lock());
  const std::string_view trimmed = common::utf8::trim(key_text);
  auto current = chat_key(chat_id);
  if (!current) return std::unexpected(std::move(current.error()));
  // The old key is kept before the new one takes its place: a failure or a crash at any step
  // leaves it readable, as the chat's key or as a superseded one.
  if (*current && same_key((*current)->view(), trimmed)) return {};
  // A blank key could not have encrypted anything, so it is dropped and not filed. If filing a
  // real one fails, the method stops here and the current key stays in place.
  if (*current && !blank(**current))
    if (auto kept = keep_superseded_chat_key(chat_id, (*current)->view()); !kept) return kept;
  return set_chat_key(chat_id, trimmed);
}

// Adds a key for reading older messages without touching the chat's current key. When the chat has
// no key yet, it still has none afterwards; the new one is only filed among the superseded.
StoreResult<void> SqliteStore::add_readable_chat_key(int64_t chat_id, std::string_view key_text) {
  const std::lock_guard creating(key_creation_lock());
  auto current = chat_key(chat_id);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current && same_key((*current)->view(), key_text)) return {};
  return keep_superseded_chat_key(chat_id, key_text);
}

namespace {

// In seconds this is 30 * 86400 = 2592000. An entry exactly that old is kept, and one second more
// makes it stale.
constexpr int64_t pending_chat_key_days = 30;

} // namespace

StoreResult<int64_t> SqliteStore::add_pending_chat_key(std::string_view public_link_slug,
                                                       std::string_view key_text) {
  // The same time serves as the base of the cutoff and as the new entry's creation time.
  const int64_t now = common::clock::now_unix();
  std::vector<int64_t> stale;
  auto listed = connection_.query_each(
      "SELECT id FROM pending_chat_keys WHERE created_at < ?1",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        stale.push_back(*id);
        return {};
      },
      now - pending_chat_key_days * 86'400);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Old entries are cleared only when a new one is added, and whichever link they belong to. A
  // removal that fails ends the call before the new key is stored.
  for (const int64_t entry : stale)
    if (auto removed = remove_pending_chat_key(entry); !removed)
      return std::unexpected(std::move(removed.error()));
  // The entry first: one whose secret never arrived reads as none.
  if (auto added = connection_.execute(
          "INSERT INTO pending_chat_keys (public_link_slug, chat_key, created_at) VALUES "
          "(?1, 'secure-storage:v1', ?2)",
          public_link_slug, now);
      !added)
    return std::unexpected(std::move(added.error()));
  const int64_t entry = connection_.last_insert_rowid();
  if (auto written = write_private_secret(secure_storage_, pending_chat_key_secret_name(entry),
                                          common::utf8::trim(key_text));
      !written)
    return std::unexpected(std::move(written.error()));
  // The caller needs this id to remove the entry through remove_pending_chat_key once the key is
  // no longer wanted.
  return entry;
}

StoreResult<std::vector<std::pair<int64_t, crypto::SecretText>>>
SqliteStore::pending_chat_keys(std::string_view public_link_slug) {
  // Adding does not look for duplicates, so one link can have several entries, and they are
  // returned newest first. Each key is paired with its entry id so that the caller can remove
  // exactly the one it used.
  std::vector<int64_t> entries;
  auto listed = connection_.query_each(
      "SELECT id FROM pending_chat_keys WHERE public_link_slug = ?1 ORDER BY id DESC",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        entries.push_back(*id);
        return {};
      },
      public_link_slug);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<std::pair<int64_t, crypto::SecretText>> keys;
  for (const int64_t entry : entries) {
    auto key = read_private_secret(secure_storage_, pending_chat_key_secret_name(entry));
    if (!key) return std::unexpected(std::move(key.error()));
    // An entry without a secret is left out of the result, but its row stays until it is removed
    // by id or goes stale.
    if (*key) keys.emplace_back(entry, std::move(**key));
  }
  return keys;
}

StoreResult<void> SqliteStore::remove_pending_chat_key(int64_t entry_id) {
  // The secret first: a crash in between leaves an entry that reads as none.
  if (auto removed = secure_storage_.delete_private_secret(pending_chat_key_secret_name(entry_id));
      !removed)
    return std::unexpected(keyring_error(std::move(removed.error())));
  // Were the row deleted first, a crash would leave a secret in the keyring whose entry id no row
  // lists any more.
  auto deleted = connection_.execute("DELETE FROM pending_chat_keys WHERE id = ?1", entry_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return {};
}

// Works like ensure_chat_key on the user's own row: a key still in the column is moved to the
// keyring, and a missing or blank one is replaced by a new key.
StoreResult<crypto::SecretText> SqliteStore::ensure_profile_key(int64_t local_user_id) {
  const std::lock_guard creating(key_creation_lock());
  const std::string name = profile_key_secret_name(local_user_id);
  auto existing = resolve_key_column(connection_, secure_storage_, select_profile_key,
                                     mark_profile_key, local_user_id, name);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing && !blank(**existing)) return std::move(**existing);
  return create_key(connection_, secure_storage_, store_profile_key, local_user_id, name);
}

// Writes the whole identity, public parts included, as one JSON secret, so its fields cannot get
// out of step with each other. An existing secret of this user is overwritten.
StoreResult<void> SqliteStore::store_device_identity_secret(int64_t local_user_id,
                                                            const DeviceIdentity &identity) {
  auto json = to_json(identity);
  if (!json) return std::unexpected(StoreError::conversion(std::move(json.error())));
  return write_private_secret(secure_storage_, device_identity_secret_name(local_user_id),
                              json->view());
}

// Tries three sources in order: the keyring, the seven columns of the user's row, and finally a
// fresh key pair. Whatever comes from the second or third is written to the keyring, so later
// calls stop at the first.
StoreResult<DeviceIdentity> SqliteStore::ensure_device_identity(int64_t local_user_id) {
  const std::lock_guard creating(key_creation_lock());
  auto stored = read_private_secret(secure_storage_, device_identity_secret_name(local_user_id));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    auto identity = device_identity_from_json((*stored)->view());
    // An unreadable identity is an error: falling back would replace this device's keys.
    if (!identity) return std::unexpected(StoreError::conversion(std::move(identity.error())));
    return std::move(*identity);
  }

  // The row's seven columns, in the record's field order.
  std::array<std::optional<crypto::SecretText>, 7> columns;
  {
    // The inner block ends the life of the statement handle before the updates to the same table
    // further down.
    auto statement = connection_.prepare_cached(
        "SELECT device_id, device_key_id, device_private_key, device_public_key, "
        "device_signing_private_key, device_signing_public_key, device_public_key_bundle "
        "FROM local_users WHERE id = ?1");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind(1, local_user_id); !bound)
      return std::unexpected(std::move(bound.error()));
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    // No row leaves all seven columns empty, the same as a row full of NULLs.
    if (*has_row) {
      const sqlite::Row row = statement->row();
      for (int i = 0; i < 7; ++i) {
        auto value = row.get<std::optional<std::string>>(i);
        if (!value) return std::unexpected(std::move(value.error()));
        // Every column is held as wiped text because two of them, at index 2 and 4, are private
        // keys.
        if (*value) columns[static_cast<std::size_t>(i)] = crypto::SecretText(std::move(**value));
      }
    }
  }
  // All seven must be present and not blank. If just one is missing, the rest are not reused and a
  // completely new identity is made, so parts of two key pairs never mix.
  const bool complete = std::all_of(columns.begin(), columns.end(), [](const auto &column) {
    return column && !common::utf8::trim(column->view()).empty();
  });
  if (complete) {
    // Filled by position, so the order of the SELECT columns, these indexes and the fields of the
    // record must change together.
    DeviceIdentity identity{columns[0]->str(), columns[1]->str(),      std::move(*columns[2]),
                            columns[3]->str(), std::move(*columns[4]), columns[5]->str(),
                            columns[6]->str()};
    // The keyring copy must exist before the columns are cleared, as until then the row holds the
    // only copy of the private keys.
    if (auto kept = store_device_identity_secret(local_user_id, identity); !kept)
      return std::unexpected(std::move(kept.error()));
    // Only the private columns are emptied. The public ones stay in the row, and updated_at is
    // left alone because the identity itself has not changed.
    if (auto cleared = connection_.execute("UPDATE local_users SET device_private_key = NULL, "
                                           "device_signing_private_key = NULL WHERE id = ?1",
                                           local_user_id);
        !cleared)
      return std::unexpected(std::move(cleared.error()));
    return identity;
  }

  crypto::DeviceKeyPair pair = crypto::new_device_key_pair();
  DeviceIdentity identity{crypto::random_id("device"),         std::move(pair.key_id),
                          std::move(pair.private_key),         std::move(pair.public_key),
                          std::move(pair.signing_private_key), std::move(pair.signing_public_key),
                          std::move(pair.public_key_bundle)};
  // If the keyring refuses the secret, the row is not touched and the new pair is given up with
  // the error.
  if (auto kept = store_device_identity_secret(local_user_id, identity); !kept)
    return std::unexpected(std::move(kept.error()));
  // The row receives the public parts only, and the private columns are set to NULL in the same
  // statement, which also clears what an incomplete older identity may have left there.
  if (auto updated = connection_.execute(
          "UPDATE local_users SET device_id = ?2, device_key_id = ?3, device_public_key = ?4, "
          "device_signing_public_key = ?5, device_public_key_bundle = ?6, "
          "device_private_key = NULL, device_signing_private_key = NULL, updated_at = ?7 "
          "WHERE id = ?1",
          local_user_id, identity.device_id, identity.key_id, identity.public_key,
          identity.signing_public_key, identity.public_key_bundle, common::clock::now_unix());
      !updated)
    return std::unexpected(std::move(updated.error()));
  return identity;
}

} // namespace client_core::storage
