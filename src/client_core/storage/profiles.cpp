/*
 * Reads and writes the rows of `local_users`, with the secrets that belong to them held in the
 * keyring and a marker left in their columns. Both writers normalise their input through
 * `values_of` and return what `active_profile` then finds, which is the newest signed-in row
 * checked against the stored session. The session therefore has to be stored before
 * `save_profile`, which writes a marker for the token and not the token itself. A new profile key
 * takes a detour through its column, since its keyring name contains the row id that the insert
 * hands out.
 */
#include "client_core/storage/profiles.hpp"

#include <array>
#include <cstdint>

#include "client_core/crypto.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/encoding.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {
namespace profiles {
namespace {

using models::ProfilePrivacy;
using models::UserProfile;
using secure_storage::keyring_marker;
using sqlite::Result;
using sqlite::Row;

// Counted before base64, so the stored text is longer.
constexpr std::size_t profile_key_bytes = 32;

std::string trimmed(std::string_view text) { return std::string(common::utf8::trim(text)); }

// The privacy of a row whose JSON column does not read: the old visibility flags.
ProfilePrivacy legacy_privacy(const UserProfile &profile) {
  // Turns a flag into an audience name: true becomes "everyone", false becomes "nobody".
  const auto audience = [](bool shown) { return std::string(shown ? "everyone" : "nobody"); };
  ProfilePrivacy privacy = ProfilePrivacy::defaults();
  privacy.first_name = audience(profile.show_first_name);
  privacy.last_name = audience(profile.show_last_name);
  privacy.username_color = audience(profile.show_username_color);
  privacy.about = audience(profile.show_about);
  privacy.avatar = audience(profile.show_avatar);
  privacy.phone = audience(profile.show_phone);
  privacy.email = audience(profile.show_email);
  // No visibility flag is read for the birthday or the last-seen time, so these two get fixed
  // audiences.
  privacy.birthday = "contacts";
  privacy.last_seen = "everyone";
  return privacy;
}

} // namespace

// The indexes follow the order of `profile_columns` and must change with it. `auth_token` comes
// out as the column has it, so it can be the keyring marker; `active_profile` swaps that for the
// real token or removes it.
Result<UserProfile> map_user_profile(const Row &row) {
  UserProfile profile;
  sqlite::FieldReader read(row);
  read(0, profile.id);
  read(1, profile.server_user_id);
  read(2, profile.public_user_id);
  read(3, profile.first_name);
  read(4, profile.last_name);
  read(5, profile.username);
  read(6, profile.email);
  read(7, profile.phone);
  read(8, profile.avatar_path);
  read(9, profile.about);
  read(10, profile.personal_channel);
  read(11, profile.username_color);
  read(12, profile.profile_background);
  read(13, profile.profile_background_photo);
  read(14, profile.birthday);
  read(15, profile.show_first_name);
  read(16, profile.show_last_name);
  read(17, profile.show_username_color);
  read(18, profile.show_about);
  read(19, profile.show_avatar);
  read(20, profile.show_phone);
  read(21, profile.show_email);
  std::string privacy_text;
  read(22, privacy_text);
  read(23, profile.auth_token);
  read(24, profile.updated_at);
  // Checked before the privacy is worked out, because the fallback relies on the flags read above.
  if (read.failure) return std::unexpected(std::move(*read.failure));
  auto privacy = ProfilePrivacy::from_json(privacy_text);
  // Privacy text that does not parse is no failure of the row: the audiences are derived from the
  // flags instead.
  profile.privacy = privacy ? std::move(*privacy) : legacy_privacy(profile);
  return profile;
}

// Text of nothing but blanks counts as no colour and gives the default. Other text is trimmed and
// passed on without a check that it names a colour.
std::string normalized_username_color(std::string_view color) {
  std::string text = trimmed(color);
  return text.empty() ? std::string(default_username_color) : text;
}

// Follows the same rule as the username colour, with a default of its own.
std::string normalized_profile_background(std::string_view background) {
  std::string text = trimmed(background);
  return text.empty() ? std::string(default_profile_background) : text;
}

} // namespace profiles

namespace {

using models::UserProfile;
using secure_storage::keyring_marker;

// The name ends in the local row id, so a key cannot be put into the keyring before its row
// exists. For row 7 it is the prefix followed by "7".
std::string profile_key_name(int64_t local_id) {
  return std::string(profiles::profile_key_secret_prefix) + std::to_string(local_id);
}

// The raw bytes are wiped here, but the returned text is just as secret, and wiping it is up to
// the caller.
std::string new_profile_key() {
  std::array<uint8_t, profiles::profile_key_bytes> bytes{};
  crypto::random_bytes(bytes);
  std::string text = common::encoding::base64(bytes);
  crypto::wipe(bytes.data(), bytes.size());
  return text;
}

// A reader of "SELECT id, profile_key" rows that keeps the row's id and key column.
auto key_row_reader(std::optional<int64_t> &row_id, std::optional<std::string> &column) {
  return [&row_id, &column](const sqlite::Row &row) -> StoreResult<void> {
    auto id = row.get<int64_t>(0);
    auto text = row.get<std::optional<std::string>>(1);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!text) return std::unexpected(std::move(text.error()));
    row_id = *id;
    column = std::move(*text);
    return {};
  };
}

// The values both profile writers bind, normalised once.
struct ProfileValues {
  // Text as it goes into the columns. Blank optional input stays an empty string here, except for
  // the phone.
  std::string display_name, first_name, last_name, username, email;
  std::optional<std::string> phone;
  std::string about, personal_channel, username_color, profile_background, birthday, privacy;
  int64_t now = 0;
};

ProfileValues values_of(const UserProfile &profile) {
  ProfileValues values;
  // Taken once, so a new row gets the same `created_at` and `updated_at`.
  values.now = common::clock::now_unix();
  values.display_name = profile.display_name();
  values.first_name = std::string(common::utf8::trim(profile.first_name));
  values.last_name = std::string(common::utf8::trim(profile.last_name));
  values.username = std::string(common::utf8::trim(profile.username));
  values.email = std::string(common::utf8::trim(profile.email));
  // A phone of nothing but blanks is stored as NULL, the same as none given.
  if (profile.phone) {
    std::string phone(common::utf8::trim(*profile.phone));
    if (!phone.empty()) values.phone = std::move(phone);
  }
  values.about = std::string(common::utf8::trim(profile.about));
  values.personal_channel = std::string(common::utf8::trim(profile.personal_channel));
  values.username_color = profiles::normalized_username_color(profile.username_color);
  values.profile_background = profiles::normalized_profile_background(profile.profile_background);
  values.birthday = std::string(common::utf8::trim(profile.birthday));
  values.privacy = profile.privacy.to_json();
  // Keeps the column a JSON object even if the privacy serialises to nothing.
  if (values.privacy.empty()) values.privacy = "{}";
  return values;
}

// The newest signed-in row (ties by the highest id), found without a sort: an ORDER BY here
// builds a temporary b-tree on every read, and this runs at every send.
constexpr std::string_view newest_signed_in_row =
    " FROM local_users AS u WHERE auth_token IS NOT NULL AND trim(auth_token) <> '' AND NOT "
    "EXISTS (SELECT 1 FROM local_users AS o WHERE o.auth_token IS NOT NULL AND "
    "trim(o.auth_token) <> '' AND (o.updated_at > u.updated_at OR (o.updated_at = u.updated_at "
    "AND o.id > u.id))) LIMIT 1";

} // namespace

// Gives the signed-in profile with a usable token, or an empty optional if nobody is signed in.
// The row says who signed in last; the session decides whether that still holds.
StoreResult<std::optional<UserProfile>> SqliteStore::active_profile() {
  std::optional<UserProfile> found;
  const std::string sql =
      "SELECT " + std::string(profiles::profile_columns) + std::string(newest_signed_in_row);
  auto selected = connection_.query_each(sql, [&](const sqlite::Row &row) -> StoreResult<void> {
    auto profile = profiles::map_user_profile(row);
    if (!profile) return std::unexpected(std::move(profile.error()));
    found = std::move(*profile);
    return {};
  });
  if (!selected) return std::unexpected(std::move(selected.error()));
  // Without a signed-in row the session is not read at all.
  if (!found) return std::optional<UserProfile>();

  auto session = auth_session();
  if (!session) return std::unexpected(std::move(session.error()));
  // The session's token is taken over if the session belongs to the same server user as the row.
  // For another user, or a row without a server id, the token is dropped and the profile counts as
  // signed out.
  if (*session) {
    if (found->server_user_id && *found->server_user_id == (*session)->server_user_id)
      found->auth_token = (*session)->access_token;
    else
      found->auth_token.reset();
    // The profile has its own copy of the access token by now, so both strings of the session can
    // be wiped.
    crypto::wipe((*session)->access_token);
    crypto::wipe((*session)->refresh_token);
  } else if (found->auth_token == keyring_marker) {
    // The keyring lost the session (or it was cleared elsewhere): signed out. The marker is not
    // a token and must never be sent as one.
    found->auth_token.reset();
  }
  // A token in the column that is not the marker survives without a session, so such a row still
  // counts as signed in.
  if (!found->auth_token) return std::optional<UserProfile>();
  return found;
}

// Finds the id of the row `active_profile` would choose, without reading the session or mapping a
// whole profile; the caller supplies the session's server user. Just the newest signed-in row is
// compared, so an older row of that user is not found behind a newer one of somebody else.
StoreResult<std::optional<int64_t>> SqliteStore::active_profile_id(int64_t session_server_user_id) {
  std::optional<int64_t> found;
  const std::string sql = "SELECT id, server_user_id" + std::string(newest_signed_in_row);
  auto selected = connection_.query_each(sql, [&](const sqlite::Row &row) -> StoreResult<void> {
    auto id = row.get<int64_t>(0);
    auto server_user = row.get<std::optional<int64_t>>(1);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!server_user) return std::unexpected(std::move(server_user.error()));
    // A row of another server user than the session's is signed out, as for the profile.
    if (*server_user == session_server_user_id) found = *id;
    return {};
  });
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

// Inserts the profile, or updates the row that has the same public id. A profile without a public
// id gets a new row every time, as NULLs do not conflict in a unique column. The key is settled
// before the write: one already held for the row is reused, and a new one is made otherwise.
StoreResult<UserProfile> SqliteStore::save_profile(const UserProfile &profile) {
  const ProfileValues values = values_of(profile);

  std::string key;
  // Set up before the key gets a value, so every return below, errors included, wipes it.
  const crypto::WipeOnExit wipe_key(key);
  if (profile.public_user_id) {
    std::optional<int64_t> row_id;
    std::optional<std::string> column;
    auto selected =
        connection_.query_each("SELECT id, profile_key FROM local_users WHERE public_user_id = ?1",
                               key_row_reader(row_id, column), *profile.public_user_id);
    if (!selected) return std::unexpected(std::move(selected.error()));
    // The marker means the key itself should be in the keyring under this row's name.
    if (row_id && column && *column == keyring_marker) {
      auto secret = secure_storage_.private_secret(profile_key_name(*row_id));
      if (!secret) return std::unexpected(StoreError::wrapped(std::move(secret.error())));
      if (*secret) {
        key = (*secret)->str();
      } else {
        // The column says the keyring has it but it does not: the row keeps its marker, so the
        // new key must land in the keyring or it would be lost.
        key = new_profile_key();
        if (auto stored = secure_storage_.set_private_secret(profile_key_name(*row_id), key);
            !stored)
          return std::unexpected(StoreError::wrapped(std::move(stored.error())));
      }
    } else if (row_id && column) {
      // The column still holds the key itself. It goes to the keyring first and is replaced by the
      // marker second, so if the keyring refuses it, the column still has it.
      key = *column;
      crypto::wipe(*column);
      if (auto stored = secure_storage_.set_private_secret(profile_key_name(*row_id), key); !stored)
        return std::unexpected(StoreError::wrapped(std::move(stored.error())));
      auto marked = connection_.execute(
          "UPDATE local_users SET profile_key = 'secure-storage:v1' WHERE id = ?1", *row_id);
      if (!marked) return std::unexpected(std::move(marked.error()));
    } else {
      // There is no row yet, or one without a key. The new key goes through the column with the
      // insert and is moved to the keyring after it.
      key = new_profile_key();
    }
  } else {
    key = new_profile_key();
  }

  // Without a token this is NULL, which on a conflict leaves the stored column alone; saving a
  // profile does not sign it out.
  const std::optional<std::string> token_marker =
      profile.auth_token ? std::optional<std::string>(keyring_marker) : std::nullopt;
  int64_t inserted_id = 0;
  {
    // On a conflict the avatar, the background photo and the token keep their old value if the new
    // one is NULL, so this write cannot clear them. For `profile_key` it is the reverse: the
    // stored value wins, which keeps a marker from being overwritten with the key bound here.
    // `created_at` is absent from the update and keeps the time of the insert.
    auto statement = connection_.prepare_cached(
        "INSERT INTO local_users (display_name, server_user_id, public_user_id, first_name, "
        "last_name, username, email, phone, avatar_path, about, personal_channel, username_color, "
        "profile_background, profile_background_photo, birthday, show_first_name, show_last_name, "
        "show_username_color, show_about, show_avatar, show_phone, show_email, privacy_settings, "
        "auth_token, profile_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, "
        "?26) ON CONFLICT(public_user_id) DO UPDATE SET display_name = excluded.display_name, "
        "server_user_id = excluded.server_user_id, first_name = excluded.first_name, "
        "last_name = excluded.last_name, username = excluded.username, email = excluded.email, "
        "phone = excluded.phone, avatar_path = COALESCE(excluded.avatar_path, avatar_path), "
        "about = excluded.about, personal_channel = excluded.personal_channel, "
        "username_color = excluded.username_color, profile_background = "
        "excluded.profile_background, profile_background_photo = "
        "COALESCE(excluded.profile_background_photo, profile_background_photo), "
        "birthday = excluded.birthday, show_first_name = excluded.show_first_name, "
        "show_last_name = excluded.show_last_name, show_username_color = "
        "excluded.show_username_color, show_about = excluded.show_about, show_avatar = "
        "excluded.show_avatar, show_phone = excluded.show_phone, show_email = excluded.show_email, "
        "privacy_settings = excluded.privacy_settings, auth_token = COALESCE(excluded.auth_token, "
        "auth_token), profile_key = COALESCE(local_users.profile_key, excluded.profile_key), "
        "updated_at = excluded.updated_at");
    if (!statement) return std::unexpected(std::move(statement.error()));
    // Fills placeholders 1 to 24 in order; a column added to the statement shifts the two numbers
    // bound by hand below.
    auto bound = statement->bind_all(
        values.display_name, profile.server_user_id, profile.public_user_id, values.first_name,
        values.last_name, values.username, values.email, values.phone, profile.avatar_path,
        values.about, values.personal_channel, values.username_color, values.profile_background,
        profile.profile_background_photo, values.birthday, profile.show_first_name,
        profile.show_last_name, profile.show_username_color, profile.show_about,
        profile.show_avatar, profile.show_phone, profile.show_email, values.privacy, token_marker);
    if (!bound) return std::unexpected(std::move(bound.error()));
    // Bound apart from the other values because it is a secret.
    if (auto bound_key = statement->bind_secret_text(25, key); !bound_key)
      return std::unexpected(std::move(bound_key.error()));
    if (auto bound_now = statement->bind(26, values.now); !bound_now)
      return std::unexpected(std::move(bound_now.error()));
    if (auto done = statement->execute(); !done) return std::unexpected(std::move(done.error()));
    // Meaningful for a fresh insert. An upsert that ended as an update does not set it, so the row
    // is read back by public id wherever there is one.
    inserted_id = connection_.last_insert_rowid();
  }

  // As soon as the row has its id, a key that landed in the column moves into the keyring.
  std::optional<int64_t> row_id;
  std::optional<std::string> column;
  const auto read_key = key_row_reader(row_id, column);
  auto reread =
      profile.public_user_id
          ? connection_.query_each(
                "SELECT id, profile_key FROM local_users WHERE public_user_id = ?1", read_key,
                *profile.public_user_id)
          : connection_.query_each("SELECT id, profile_key FROM local_users WHERE id = ?1",
                                   read_key, inserted_id);
  if (!reread) return std::unexpected(std::move(reread.error()));
  // A marker here means that the key was in the keyring before the write and nothing has to move.
  if (row_id && column && *column != keyring_marker) {
    // The keyring comes before the marker, so the key is never missing from both places. If this
    // fails, the row keeps the key in its column, and the next save with the same public id tries
    // the move again.
    auto stored = secure_storage_.set_private_secret(profile_key_name(*row_id), *column);
    if (!stored) {
      crypto::wipe(*column);
      return std::unexpected(StoreError::wrapped(std::move(stored.error())));
    }
    // Comparing with the key just stored makes sure the marker does not replace a different one
    // written in the meantime.
    auto marked = connection_.execute(
        "UPDATE local_users SET profile_key = 'secure-storage:v1' WHERE id = ?1 AND "
        "profile_key = ?2",
        *row_id, *column);
    crypto::wipe(*column);
    if (!marked) return std::unexpected(std::move(marked.error()));
  }

  // The result is the active profile as it reads now, not the input echoed back. If no session
  // backs the marker just written, there is none and the save reports `no_rows`, although the row
  // is stored.
  auto stored = active_profile();
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(StoreError::no_rows());
  return std::move(**stored);
}

// Updates the row with the profile's local id and leaves its server ids, token and key alone.
// Unlike `save_profile`, it writes the avatar and the background photo as given, so an empty one
// clears the column.
StoreResult<UserProfile> SqliteStore::update_profile(const UserProfile &profile) {
  const ProfileValues values = values_of(profile);
  auto updated = connection_.execute(
      "UPDATE local_users SET display_name = ?1, first_name = ?2, last_name = ?3, username = ?4, "
      "email = ?5, phone = ?6, avatar_path = ?7, about = ?8, personal_channel = ?9, "
      "username_color = ?10, profile_background = ?11, profile_background_photo = ?12, "
      "birthday = ?13, show_first_name = ?14, show_last_name = ?15, show_username_color = ?16, "
      "show_about = ?17, show_avatar = ?18, show_phone = ?19, show_email = ?20, "
      "privacy_settings = ?21, updated_at = ?22 WHERE id = ?23",
      values.display_name, values.first_name, values.last_name, values.username, values.email,
      values.phone, profile.avatar_path, values.about, values.personal_channel,
      values.username_color, values.profile_background, profile.profile_background_photo,
      values.birthday, profile.show_first_name, profile.show_last_name, profile.show_username_color,
      profile.show_about, profile.show_avatar, profile.show_phone, profile.show_email,
      values.privacy, values.now, profile.id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  // The new `updated_at` counts in the choice of the newest signed-in row, and the result comes
  // from that choice, not from `profile.id`.
  auto stored = active_profile();
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(StoreError::no_rows());
  return std::move(**stored);
}

// Gives the public id of the newest row that has both a server id and a public id. It looks at
// neither token nor session, so it still answers after a sign-out.
StoreResult<std::optional<int64_t>> SqliteStore::saved_public_user_id() {
  std::optional<int64_t> found;
  auto selected = connection_.query_each(
      "SELECT public_user_id FROM local_users WHERE server_user_id IS NOT NULL AND "
      "public_user_id IS NOT NULL ORDER BY updated_at DESC, id DESC LIMIT 1",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto id = row.get<int64_t>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        found = *id;
        return {};
      });
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

} // namespace client_core::storage
