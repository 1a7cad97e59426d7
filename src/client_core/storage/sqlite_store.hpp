// `SqliteStore`: one open connection to one account's encrypted database.
//
// Every open runs the same sequence: private folder, key from the keyring, conversion of a plain
// SQLite file into an encrypted one, keying and a key check, schema migrations, file modes, the
// move of a legacy sign-in token into the keyring, and removal of old demo chats.
//
// A database file moves one way only: absent -> (created encrypted) or plain -> (converted) ->
// encrypted. A key that does not open the file leaves it untouched; nothing is recreated.
//
// Invariants: a store belongs to the thread that opened it and is never shared; every background
// job opens its own. The key never leaves the keyring layer except on its way into SQLCipher, and
// every buffer that held it is wiped. A new key is minted only for a file with no encrypted
// contents; a missing key for an encrypted file is an error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/storage/key_material.hpp"
#include "client_core/storage/sqlite.hpp"

namespace client_core::storage {

using StoreError = sqlite::StoreError;
template <class T> using StoreResult = std::expected<T, StoreError>;

class SqliteStore {
public:
  static StoreResult<SqliteStore> open(std::filesystem::path path);
  static StoreResult<SqliteStore> open_inner(const std::filesystem::path &path);
  // The active account's database (see account_storage).
  static StoreResult<SqliteStore> open_default();

  SqliteStore(SqliteStore &&) noexcept = default;
  SqliteStore &operator=(SqliteStore &&) noexcept = default;
  SqliteStore(const SqliteStore &) = delete;
  SqliteStore &operator=(const SqliteStore &) = delete;

  const std::filesystem::path &path() const { return path_; }
  const secure_storage::SecureStorage &secure_storage() const { return secure_storage_; }
  sqlite::Connection &connection() { return connection_; }

  StoreResult<void> migrate();
  StoreResult<void> add_column_if_missing(std::string_view table, std::string_view column,
                                          std::string_view definition);
  StoreResult<void> migrate_message_status_constraint();
  // Moves a sign-in token that an old version kept in `local_users` into the keyring.
  StoreResult<void> migrate_legacy_auth_session();

  // ---- sign-in session (auth_sessions.cpp) ------------------------------------------------------
  // The session lives in the keyring only; rows of its server user carry the keyring marker.
  StoreResult<std::optional<secure_storage::SecureSession>> auth_session();
  StoreResult<void> set_auth_session(const secure_storage::SecureSession &session);
  // Signs out: keyring first, then the rows, then the decrypted media cache (best effort).
  StoreResult<void> clear_auth_session();

  // ---- signed-in profile (profiles.cpp) ---------------------------------------------------------
  StoreResult<std::optional<models::UserProfile>> active_profile();
  StoreResult<models::UserProfile> save_profile(const models::UserProfile &profile);
  StoreResult<models::UserProfile> update_profile(const models::UserProfile &profile);
  StoreResult<std::optional<int64_t>> saved_public_user_id();

  // ---- chats (chats.cpp) ------------------------------------------------------------------------
  StoreResult<std::optional<models::Chat>> chat(int64_t chat_id);
  StoreResult<std::vector<models::Chat>> chats();
  StoreResult<models::Chat> upsert_remote_chat(const models::NewChat &chat);
  StoreResult<uint64_t> delete_remote_chats_not_in(std::span<const std::string> remote_ids);
  StoreResult<void> update_chat_settings(int64_t chat_id, bool is_private, bool admin_only_messages,
                                         bool admin_only_invites, bool allow_message_editing,
                                         std::string_view profile_background,
                                         const std::optional<std::string> &background_photo,
                                         const std::optional<std::string> &title,
                                         const std::optional<std::string> &description);
  StoreResult<uint64_t> set_chat_role(int64_t chat_id, std::string_view role);
  StoreResult<void> refresh_chat_subtitle(int64_t chat_id);
  StoreResult<void> clear_chat_history(int64_t chat_id);
  StoreResult<int64_t> remote_message_sync_floor(int64_t chat_id);

  // ---- attachments (attachments.cpp) ------------------------------------------------------------
  StoreResult<std::optional<models::Attachment>> attachment(int64_t attachment_id);
  StoreResult<std::vector<models::Attachment>> attachments(int64_t message_id);
  StoreResult<models::Attachment> insert_attachment(const models::NewAttachment &attachment);
  StoreResult<std::vector<models::Attachment>>
  replace_message_attachments(int64_t message_id, std::span<const models::NewAttachment> records);
  StoreResult<void> set_attachment_local_path(int64_t attachment_id,
                                              const std::filesystem::path &path);
  StoreResult<void> set_attachment_upload_metadata(
      int64_t attachment_id, std::string_view storage_key, const std::optional<std::string> &sha256,
      int64_t compressed_size_bytes, int64_t encrypted_size_bytes, std::string_view compression,
      std::string_view upload_status, int32_t upload_progress);

  // ---- cached attachment files (attachment_files.cpp) -------------------------------------------
  // Removes the cached file, chunk folder and streaming variants of each attachment, except those
  // named by `keep_paths` or still named by another attachment row. Best effort, never fails.
  void remove_cached_attachment_files_except(const std::filesystem::path &database_path,
                                             std::span<const models::Attachment> removed,
                                             std::span<const std::string> keep_paths);

  // ---- messages (messages.cpp) ------------------------------------------------------------------
  StoreResult<std::optional<models::Message>> message(int64_t message_id);
  StoreResult<std::optional<models::Message>>
  message_by_server_id(std::string_view server_message_id);
  StoreResult<bool> has_server_message(std::string_view server_message_id);
  StoreResult<std::vector<models::Message>> messages_before(int64_t chat_id, int64_t anchor_id,
                                                            uint64_t limit);
  // The anchor is (sent_at, message id).
  StoreResult<std::vector<models::Message>>
  latest_messages_from(int64_t chat_id, uint64_t limit,
                       std::optional<std::pair<int64_t, int64_t>> anchor);
  StoreResult<void> load_message_attachments(models::Message &message);

  // ---- local message writes, delivery states, deletion (message_writes.cpp) --------------------
  // Stores the row as given (sent_at now when absent). The chat's subtitle and `updated_at`
  // follow the new row only when it is the chat's newest by (sent_at, id).
  StoreResult<models::Message> insert_message(const models::NewMessage &message);
  // Trimmed text, `edited_at` now, `deleted_at` cleared; a missing id is the no-rows error.
  StoreResult<void> edit_message(int64_t message_id, std::string_view text);
  // Deletes the row on this device only; a server message stays hidden from later imports.
  StoreResult<void> delete_message_local(int64_t message_id);
  // Keeps the row as a stub without its text, payload or attachments; a missing id is no-rows.
  StoreResult<void> mark_message_deleted_global(int64_t message_id);
  // Never marks a message the server already knows.
  StoreResult<void> mark_message_failed(int64_t message_id);
  // Binds the server id; `read` and `delivered` stay.
  StoreResult<void> mark_message_synced(int64_t message_id, std::string_view server_message_id);
  // Binds the server id to the pending outgoing copy with that client id; false when none
  // qualifies or another row already holds the server id.
  StoreResult<bool> acknowledge_outgoing_message(int64_t chat_id,
                                                 std::string_view client_message_id,
                                                 std::string_view server_message_id);
  // At most 500 ids sent at or before `cutoff`, oldest first; system messages never expire.
  StoreResult<std::vector<int64_t>> expired_message_ids(int64_t chat_id, int64_t cutoff);
  // Deletes read or acknowledged server messages outside the newest `keep`, with their cached
  // files; the number of rows deleted.
  StoreResult<uint64_t> prune_chat_message_cache(int64_t chat_id, uint64_t keep);
  // Blank texts are stored as NULL.
  StoreResult<void> save_voice_transcription(int64_t message_id,
                                             const std::optional<std::string> &transcript,
                                             const std::optional<std::string> &encrypted_payload,
                                             const std::optional<std::string> &language,
                                             std::optional<int64_t> duration_ms,
                                             std::string_view transcription_status);
  // Writes the attachment's streaming state; nothing when the attachment row is gone.
  StoreResult<void> set_video_metadata(const models::Attachment &attachment,
                                       const std::filesystem::path &local_path,
                                       uint64_t cached_bytes, bool ready_to_play,
                                       bool fully_cached);
  StoreResult<void> refresh_chat_subtitle_for_message(int64_t message_id);

  // ---- server import and sync cursors (message_import.cpp) --------------------------------------
  // Inserts a server message new to this device (returned), or merges the server's copy into the
  // stored row (nothing returned).
  StoreResult<std::optional<models::Message>>
  insert_remote_message_if_missing(const models::NewMessage &message);
  // True when the sequence id lies above the chat's cleared floor; a missing chat is no-rows.
  StoreResult<bool> should_import_remote_message(int64_t chat_id, int64_t server_sequence_id);
  StoreResult<bool> is_remote_message_hidden(std::string_view server_message_id);
  StoreResult<std::optional<int64_t>> message_server_sequence_id(int64_t message_id);
  // A missing chat is no-rows.
  StoreResult<std::optional<int64_t>> message_change_cursor(int64_t chat_id);
  // The cursor only moves forward.
  StoreResult<void> save_message_change_cursor(int64_t chat_id, int64_t cursor);
  // (message id, encrypted payload) of the chat's messages whose body still waits for
  // decryption, id ascending.
  StoreResult<std::vector<std::pair<int64_t, std::string>>>
  encrypted_messages_missing_plaintext(int64_t chat_id);

  // ---- pins (pins.cpp) --------------------------------------------------------------------------
  StoreResult<void> pin_message(int64_t chat_id, int64_t message_id);
  StoreResult<void> unpin_message(int64_t chat_id, int64_t message_id);
  StoreResult<void> clear_chat_pin(int64_t chat_id);
  StoreResult<std::vector<models::Message>> pinned_messages(int64_t chat_id);
  StoreResult<void> refresh_chat_pin_from_latest(int64_t chat_id);
  // ---- key material (key_material.cpp) ----
  // The chat's key: none for no row, NULL, or a marker whose keyring entry is gone. A key still
  // in the row (even an empty one) is moved into the keyring and returned.
  StoreResult<std::optional<crypto::SecretText>> chat_key(int64_t chat_id);
  // Stores the trimmed key in the keyring, the marker in the row and bumps `updated_at`.
  StoreResult<void> set_chat_key(int64_t chat_id, std::string_view key_text);
  // The chat's key, or a new one when there is none or it is blank.
  StoreResult<crypto::SecretText> ensure_chat_key(int64_t chat_id);
  // The local user's profile key, or a new one when there is none or it is blank.
  StoreResult<crypto::SecretText> ensure_profile_key(int64_t local_user_id);
  // The identity from the keyring; else moved out of a complete row; else a new one.
  StoreResult<DeviceIdentity> ensure_device_identity(int64_t local_user_id);
  StoreResult<void> store_device_identity_secret(int64_t local_user_id,
                                                 const DeviceIdentity &identity);

private:
  SqliteStore(sqlite::Connection connection, std::filesystem::path path,
              secure_storage::SecureStorage secure_storage)
      : connection_(std::move(connection)), path_(std::move(path)),
        secure_storage_(secure_storage) {}

  sqlite::Connection connection_;
  std::filesystem::path path_;
  secure_storage::SecureStorage secure_storage_;
};

// Keys a connection with the raw 32-byte key (64 hex digits), after checking that the library
// is SQLCipher at all, and turns on SQLCipher's memory wiping.
StoreResult<void> apply_sqlcipher_key(sqlite::Connection &connection, std::string_view key_hex);

// Mode 0600 for the database and, when present, its -wal and -shm files.
std::expected<void, std::error_code>
restrict_database_permissions(const std::filesystem::path &path);

StoreError sqlite_io_error(const std::error_code &error);

// Deletes a folder tree: five quick tries, then a detached thread keeps trying for a while.
// Never reports failure; a missing folder counts as done.
void remove_dir_all_with_retry(const std::filesystem::path &folder);

} // namespace client_core::storage
