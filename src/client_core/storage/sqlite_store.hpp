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
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/storage/app_security.hpp"
#include "client_core/storage/device_storage.hpp"
#include "client_core/storage/identity_pins.hpp"
#include "client_core/storage/key_material.hpp"
#include "client_core/storage/signal_keys.hpp"
#include "client_core/storage/sqlite.hpp"
#include "records/discussion_types.hpp"
#include "records/gif_types.hpp"

namespace client_core::storage {

using StoreError = sqlite::StoreError;
template <class T> using StoreResult = std::expected<T, StoreError>;

// What goes with a deleted chat.
enum class ChatDeletion { chat_only, with_discussion_chats };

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

  // The schema steps of every open (schema::migrate): tables, column additions, the message
  // status constraint.
  StoreResult<void> migrate();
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
  // The local id of the profile `active_profile` finds, for a session of that server user read
  // already (a send reads the session once).
  StoreResult<std::optional<int64_t>> active_profile_id(int64_t session_server_user_id);
  StoreResult<models::UserProfile> save_profile(const models::UserProfile &profile);
  StoreResult<models::UserProfile> update_profile(const models::UserProfile &profile);
  StoreResult<std::optional<int64_t>> saved_public_user_id();

  // ---- chats (chats.cpp) ------------------------------------------------------------------------
  StoreResult<std::optional<models::Chat>> chat(int64_t chat_id);
  // The chat with this server id, or none.
  StoreResult<std::optional<models::Chat>> chat_by_remote_id(std::string_view remote_id);
  StoreResult<std::vector<models::Chat>> chats();
  StoreResult<models::Chat> upsert_remote_chat(const models::NewChat &chat);
  StoreResult<uint64_t> delete_remote_chats_not_in(std::span<const std::string> remote_ids);
  // Deletes the chat (and, when asked, the stored discussion chats of its channel, found by its
  // server id) with every row that refers to it and the decrypted cached files of its
  // attachments, in one transaction. A chat that is not stored is no error.
  StoreResult<void> delete_chat(int64_t chat_id, ChatDeletion deletion = ChatDeletion::chat_only);
  // `updated_at` becomes now, except for muting, which must not move the chat in the list.
  StoreResult<void> set_chat_avatar(int64_t chat_id, const std::optional<std::string> &avatar_path);
  StoreResult<void> set_chat_muted(int64_t chat_id, bool muted);
  StoreResult<void> set_chat_pinned(int64_t chat_id, bool pinned);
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
  // The message's rows become `records`, in one transaction; cached files no record keeps go.
  StoreResult<std::vector<models::Attachment>>
  replace_message_attachments(int64_t message_id, std::span<const models::NewAttachment> records);
  StoreResult<void> set_attachment_local_path(int64_t attachment_id,
                                              const std::filesystem::path &path);
  StoreResult<void> set_attachment_upload_metadata(
      int64_t attachment_id, std::string_view storage_key, const std::optional<std::string> &sha256,
      int64_t compressed_size_bytes, int64_t encrypted_size_bytes, std::string_view compression,
      std::string_view upload_status, int32_t upload_progress);

  // ---- file messages (file_messages.cpp)
  // ---------------------------------------------------------- The message row and its attachment
  // rows (each `message_id` set to the new row) in one transaction: either all are stored or none.
  // The rows as stored, attachments in order.
  StoreResult<std::pair<models::Message, std::vector<models::Attachment>>>
  insert_message_with_attachments(const models::NewMessage &message,
                                  std::span<const models::NewAttachment> attachments);

  // ---- message edits (message_edits.cpp) -----------------------------------------------------
  // The new body (trimmed, edit time now) and, when given, the message's whole new attachment
  // set, in one transaction; the cached files of attachments no longer named are removed after
  // it committed. The message's attachments as they now are.
  StoreResult<std::vector<models::Attachment>>
  save_message_edit(int64_t message_id, std::string_view body,
                    std::optional<std::span<const models::NewAttachment>> attachments);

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
  // Trimmed text, `edited_at` now, `deleted_at` cleared, the pinned bar following; a missing id is
  // the no-rows error.
  StoreResult<void> edit_message(int64_t message_id, std::string_view text);
  // Deletes the row on this device only; a server message stays hidden from later imports.
  StoreResult<void> delete_message_local(int64_t message_id);
  // Keeps the row as a stub without its text, payload, transcript or attachments; replies quote
  // the stub. A missing id is no-rows.
  StoreResult<void> mark_message_deleted_global(int64_t message_id);
  // Never marks a message the server already knows.
  StoreResult<void> mark_message_failed(int64_t message_id);
  // Marks "failed" every outgoing file message of a server chat that is still "sent_local" with
  // no server id: one an earlier process left mid-send, so that it can be sent again. Upload
  // progress stays. The number of rows marked.
  StoreResult<uint64_t> fail_interrupted_file_messages();
  // Binds the server id; `read` and `delivered` stay. True when the row was deleted for
  // everyone meanwhile, read in the same statement.
  StoreResult<bool> mark_message_synced(int64_t message_id, std::string_view server_message_id);
  // True when the row is gone or deleted for everyone.
  StoreResult<bool> message_withdrawn(int64_t message_id);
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

  // ---- messages of authors not among the chat's members (withheld_messages.cpp) ----------------
  // A withheld message keeps its placeholder: late decryption leaves it alone until it is
  // released. Kept by server message id, so the mark can be made before the row is written.
  StoreResult<void> withhold_remote_message(int64_t chat_id, std::string_view server_message_id,
                                            int64_t author_public_user_id);
  StoreResult<void> release_withheld_message(std::string_view server_message_id);
  // Releases the chat's withheld messages whose authors are stored members now; how many.
  StoreResult<uint64_t> release_withheld_messages_of_members(int64_t chat_id);
  // Whether the chat holds withheld messages no member refresh has looked at yet.
  StoreResult<bool> has_unchecked_withheld_messages(int64_t chat_id);
  StoreResult<void> mark_withheld_messages_checked(int64_t chat_id);

  // ---- pins (pins.cpp) --------------------------------------------------------------------------
  StoreResult<void> pin_message(int64_t chat_id, int64_t message_id);
  StoreResult<void> unpin_message(int64_t chat_id, int64_t message_id);
  StoreResult<void> clear_chat_pin(int64_t chat_id);
  StoreResult<std::vector<models::Message>> pinned_messages(int64_t chat_id);
  StoreResult<void> refresh_chat_pin_from_latest(int64_t chat_id);
  // The pinned bar of a chat whose pinned message this is shows the message's current text.
  StoreResult<void> refresh_pinned_message_text(int64_t message_id);

  // ---- read receipts (receipts.cpp) -------------------------------------------------------------
  // Marks the incoming messages read, records the local reads and queues the receipts in one
  // transaction; returns every receipt still queued for the owner, in no order.
  StoreResult<std::vector<std::string>>
  queue_read_receipts(int64_t owner_id, std::span<const std::string> server_message_ids);
  // Drops receipts the server accepted; the local reads stay.
  StoreResult<void> acknowledge_read_receipts(int64_t owner_id,
                                              std::span<const std::string> server_message_ids);
  // Read confirmations from peers.
  StoreResult<void> apply_read_status(std::span<const std::string> server_message_ids);
  // The server's read state of an incoming message; a read recorded on this device always wins.
  StoreResult<void> apply_incoming_read_state(std::string_view server_message_id, bool read_by_me,
                                              std::optional<int64_t> owner_id);
  // Server ids of the chat's outgoing messages still waiting for a read confirmation, in no order.
  StoreResult<std::vector<std::string>> unread_outgoing_remote_ids(int64_t chat_id);

  // ---- discussion cache (discussions.cpp) -------------------------------------------------------
  StoreResult<std::optional<discussions_ui::discussion_types::DiscussionInfo>>
  discussion_info(int64_t chat_id);
  StoreResult<void> cache_discussion(int64_t chat_id,
                                     const discussions_ui::discussion_types::DiscussionInfo &info);
  StoreResult<std::set<int64_t>> discussion_chat_ids();
  // Every cached record by its chat; a damaged copy is there as none (still a discussion chat).
  StoreResult<std::map<int64_t, std::optional<discussions_ui::discussion_types::DiscussionInfo>>>
  discussion_cache();
  // Rows whose value does not parse are skipped.
  StoreResult<std::vector<int64_t>> discussion_chats_for_channel(std::string_view channel_id);

  // ---- chat members (members.cpp) ---------------------------------------------------------------
  // Admins, then moderators, then everyone else, each by user name.
  StoreResult<std::vector<models::ChatMember>> chat_members(int64_t chat_id);
  // Writes nothing when the list equals the stored one in any order.
  StoreResult<void> replace_chat_members(int64_t chat_id,
                                         std::span<const models::ChatMember> members);
  StoreResult<uint64_t> remove_chat_member(int64_t chat_id, int64_t public_user_id);
  // Whether the user is among the chat's stored members; none while no member is stored.
  StoreResult<std::optional<bool>> is_chat_member(int64_t chat_id, int64_t public_user_id);
  StoreResult<uint64_t> set_chat_member_role(int64_t chat_id, int64_t public_user_id,
                                             std::string_view role);

  // ---- chat folders (folders.cpp) ---------------------------------------------------------------
  // The most recently changed folder first.
  StoreResult<std::vector<models::ChatFolder>> chat_folders();
  StoreResult<models::ChatFolder> create_chat_folder(std::string_view name,
                                                     std::string_view description);
  StoreResult<void> update_chat_folder(int64_t folder_id, std::string_view name,
                                       std::string_view description);
  // In the order the chats were added.
  StoreResult<std::vector<int64_t>> chat_folder_chat_ids(int64_t folder_id);
  StoreResult<void> set_chat_folder_chat(int64_t folder_id, int64_t chat_id, bool included);
  // The folder and its chat links, in one transaction.
  StoreResult<void> delete_chat_folder(int64_t folder_id);

  // ---- auto-delete preferences (auto_delete.cpp) ------------------------------------------------
  // The signed-in user's policy; the empty policy when none is stored or it does not parse.
  StoreResult<models::AutoDeletePolicy> auto_delete_policy();
  // With nobody signed in there is no row to write: the no-rows error, nothing written.
  StoreResult<void> save_auto_delete_policy(const models::AutoDeletePolicy &policy);
  // ---- app PIN lock (app_security.cpp) ----------------------------------------------------------
  StoreResult<PinSecurityState> configure_pin(std::string_view pin);
  StoreResult<PinVerification> verify_pin(std::string_view pin);
  // The same, with `now` (Unix seconds) as the time the lock-out is measured against.
  StoreResult<PinVerification> verify_pin(std::string_view pin, int64_t now);
  StoreResult<PinSecurityState> pin_security_state();
  // Turns the PIN off: no hash, length and counters 0.
  StoreResult<void> clear_pin();

  // ---- key material (key_material.cpp) ----
  // The chat's key: none for no row, NULL, or a marker whose keyring entry is gone. A key still
  // in the row (even an empty one) is moved into the keyring and returned.
  StoreResult<std::optional<crypto::SecretText>> chat_key(int64_t chat_id);
  // Stores the trimmed key in the keyring, the marker in the row and bumps `updated_at`.
  StoreResult<void> set_chat_key(int64_t chat_id, std::string_view key_text);
  // The chat's key, or a new one when there is none or it is blank.
  StoreResult<crypto::SecretText> ensure_chat_key(int64_t chat_id);
  // Stores a key in place of the chat's key (nothing is written when it is the same key); a
  // different key stored before is kept first as a superseded key of the chat (once).
  StoreResult<void> replace_chat_key(int64_t chat_id, std::string_view key_text);
  // Keeps a key that may read the chat's messages but is never written with: beside the
  // superseded keys (once), the chat's own key left as it is.
  StoreResult<void> add_readable_chat_key(int64_t chat_id, std::string_view key_text);
  // The keys the chat's key replaced and the keys kept for reading only, the latest first.
  StoreResult<std::vector<crypto::SecretText>> superseded_chat_keys(int64_t chat_id);
  // The key of a chat about to be made on the server, kept under the slug its answer will carry
  // until the chat's row holds it; entries older than 30 days go. The entry's id.
  StoreResult<int64_t> add_pending_chat_key(std::string_view public_link_slug,
                                            std::string_view key_text);
  // The pending keys kept under the slug, the latest first, with their entry ids.
  StoreResult<std::vector<std::pair<int64_t, crypto::SecretText>>>
  pending_chat_keys(std::string_view public_link_slug);
  // Forgets a pending key once a chat's row holds it.
  StoreResult<void> remove_pending_chat_key(int64_t entry_id);
  // The local user's profile key, or a new one when there is none or it is blank.
  StoreResult<crypto::SecretText> ensure_profile_key(int64_t local_user_id);
  // The identity from the keyring; else moved out of a complete row; else a new one.
  StoreResult<DeviceIdentity> ensure_device_identity(int64_t local_user_id);
  StoreResult<void> store_device_identity_secret(int64_t local_user_id,
                                                 const DeviceIdentity &identity);

  // ---- identity pins of other devices (identity_pins.cpp) ----
  StoreResult<std::optional<DeviceIdentityPin>> device_identity_pin(int64_t public_user_id,
                                                                    std::string_view device_id);
  // Compares a device's identity key (canonical base64) with its pin; with `may_pin`, the first
  // key seen for the device becomes its pin. A different key is recorded as offered, not taken.
  StoreResult<PinCheck> check_device_identity(int64_t public_user_id, std::string_view device_id,
                                              std::string_view identity_key, bool may_pin);
  // Whether the identity key (canonical base64) is pinned for a device of a stored member of the
  // chat.
  StoreResult<bool> is_member_device_identity(int64_t chat_id, std::string_view identity_key);

  // ---- GIF library (gif_storage.cpp) ------------------------------------------------------------
  // Most recently used first, saved and unsaved mixed; at most 56.
  StoreResult<std::vector<std::pair<gif_types::Gif, bool>>> gif_library(int64_t owner);
  StoreResult<std::optional<std::vector<uint8_t>>> gif_preview(int64_t owner, std::string_view key);
  StoreResult<std::optional<std::vector<uint8_t>>> gif_media(int64_t owner, std::string_view key);
  // Refuses an invalid GIF or media outside 1 byte to 12 MiB (invalid query) and a 33rd saved GIF
  // ("Saved GIF limit: 32"); remembering a saved GIF as merely used keeps it saved.
  StoreResult<void> remember_gif(int64_t owner, const gif_types::Gif &gif,
                                 std::span<const uint8_t> media, bool saved);
  // The saved set becomes `gifs`, in their order; stored media and previews of GIFs that stay
  // are kept, unsaved entries are not touched.
  StoreResult<void> replace_saved_gifs(int64_t owner, std::span<const gif_types::Gif> gifs);

  // ---- device storage (device_storage.cpp, device_cache_cleanup.cpp) ---------------------------
  StoreResult<device_storage::CachePolicy> cache_policy();
  // Fails without writing when the stored policy does not read.
  StoreResult<void> set_cache_policy(const device_storage::CachePolicy &policy);
  // The removable cached attachments, in row order; each file counts for the first row only.
  StoreResult<std::vector<device_storage::CacheEntry>> device_cache_entries();
  StoreResult<device_storage::DeviceStorageUsage> device_storage_usage();
  // Without a selection: voice copies merged, then the least recently used entries removed while
  // the cache is over its limits or older than the age limit; nothing used in the last five
  // minutes is removed. With one: every entry of the selected categories. The result is the usage
  // measured afterwards with the cleanup's counters.
  StoreResult<device_storage::DeviceStorageUsage>
  clean_device_cache(const std::optional<device_storage::Selection> &selection);
  // Keeps one of several identical cached copies of a voice recording and points every row at
  // it; the bytes freed.
  StoreResult<uint64_t> deduplicate_voice_cache();
  // ---- prekeys and prekey sessions (signal_keys.cpp) ----
  // The private key into the keyring, then the row with the marker; a copy of the record.
  StoreResult<crypto::SignalPreKeyRecord>
  insert_signal_prekey(int64_t local_user_id, std::string_view kind,
                       const crypto::SignalPreKeyRecord &record);
  // The record with its private key: from the keyring for a marker row ("signal private key is
  // missing" when the entry is gone); a key still in the row is moved into the keyring.
  StoreResult<StoredSignalPreKey> hydrate_signal_prekey(int64_t local_user_id,
                                                        StoredSignalPreKey record);
  // The private key of one prekey, or none; a used one-time prekey gives none.
  StoreResult<std::optional<crypto::SecretText>>
  signal_prekey_private_key(int64_t local_user_id, std::string_view key_id, std::string_view kind);
  // Consumes a one-time prekey: marks it used (a first mark stays), then deletes its keyring
  // entry and its row. No such prekey is not an error.
  StoreResult<void> mark_signal_one_time_prekey_used(int64_t local_user_id,
                                                     std::string_view key_id);
  // (published key id, bundle JSON); creates the signed prekey once and tops the pool up first.
  StoreResult<std::pair<std::string, std::string>>
  ensure_signal_prekey_bundle(int64_t local_user_id, const DeviceIdentity &identity);
  StoreResult<std::optional<crypto::SignalSessionState>>
  signal_session(std::string_view session_id);
  StoreResult<std::optional<crypto::SignalSessionState>>
  signal_session_for_remote_key(int64_t chat_id, std::string_view remote_key_id);
  // Inserts or replaces the row of (chat, remote key id).
  StoreResult<void> save_signal_session(int64_t chat_id,
                                        const std::optional<std::string> &remote_device_id,
                                        std::string_view remote_key_id,
                                        const crypto::SignalSessionState &state);
  // Seals a chat key to one peer device with the stored session, or with a new one agreed from
  // `peer_bundle` (its published prekey bundle); the advanced session is stored before the
  // envelope text is handed out.
  StoreResult<std::string> seal_signal_chat_key(int64_t local_user_id, const SignalPeer &peer,
                                                std::string_view peer_bundle,
                                                std::string_view chat_key);
  // Opens an envelope from one peer device, with the stored session of its id (which must serve
  // `peer.chat_id`) or as the start of a new one. Writes nothing.
  StoreResult<OpenedSignalEnvelope> open_signal_envelope(int64_t local_user_id,
                                                         const SignalPeer &peer,
                                                         std::string_view envelope_text);
  // Records what opening advanced: a new session as the row of (chat, peer key id) with its
  // one-time prekey claimed, a known one by its session id. A session another connection moved
  // as far already is left as it is.
  StoreResult<void> save_opened_signal_session(int64_t local_user_id,
                                               const OpenedSignalEnvelope &opened);
  // Both steps at once, for callers that keep the key themselves afterwards. A refused envelope
  // changes nothing.
  StoreResult<crypto::SecretText> open_signal_chat_key(int64_t local_user_id,
                                                       const SignalPeer &peer,
                                                       std::string_view envelope_text);

private:
  StoreResult<void> ensure_gif_library_table();
  // Adds a key to the chat's superseded ones unless it is among them; the caller holds the key
  // creation lock.
  StoreResult<void> keep_superseded_chat_key(int64_t chat_id, std::string_view key_text);
  // The chat rows with everything that cascades from them, and their attachments' cached files.
  StoreResult<uint64_t> delete_chat_rows(std::span<const int64_t> chat_ids);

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
