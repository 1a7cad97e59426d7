// `ClientCore`: the one value through which the interface and every background job reach the
// account's encrypted store and the API server.
//
// A `ClientCore` owns one store connection and one endpoint value and nothing else: no thread,
// lock, channel or cache. It is move-only and used by the thread that made it; a background job
// opens its own with `open_database`, makes its call and drops it. What such objects share lives
// outside them: the auth refresh lock here, the account selection in the store, the keyring cache
// in the keyring layer.
//
// The methods are declared here once and defined beside the flow they belong to:
//   client_core.cpp   constructors, `CoreError`, clock, the descriptions of this computer
//   auth_session.cpp  the stored sign-in session, token refresh, sign-out
//   sign_in.cpp       code sign-in, registration, password and e-mail confirmations, the shared
//                     finish of every sign-in
//   passkey_flows.cpp passkey sign-in, step-up, registration, recovery codes
//   workspace_switch.cpp  moving the client to another account's database
//   device_key_publication.cpp  this device's keys on the server
//   profile.cpp       the profile save, the message style, the storage summary
//   account_sessions.cpp  the account's server sessions, linked accounts, the account switch
//   device_transfer.cpp  signing in a new computer through a trusted one
//   preferences_transfer.cpp  the preferences package under a one-time code, the account-guarded
//                     token of the small per-user services
//   chat_keys.cpp     chat keys for writing, their envelopes both ways (see chat_keys.hpp)
//   chat_metadata.cpp  server chat records into chat rows and members, encrypted titles,
//                     discussion chats wired to their channels
//   chat_members.cpp   chat members, roles and contacts
//   chat_settings.cpp  chat settings, avatar, mute, pin, deletion and clearing
//   message_import.cpp  one server message into one row (see message_import.hpp)
//   chat_update_import.cpp  a chat's new and changed server messages: change feed or history
//   text_delivery.cpp queuing a text locally and delivering it (rules in sending.hpp)
//   chat_creation.cpp new chats, the stored chat by id; public link slugs (chat_creation.hpp)
//   inbound_sync.cpp  full, per-chat and event sync, read state, receipts (inbound_sync.hpp)
//   message_actions.cpp  deleting and pinning messages, reactions, poll votes
//   auto_delete.cpp   the auto-delete policy and the expiry pass
//   locations.cpp     location messages, live positions and map markers
//   file_sending.cpp  file messages: cache copies, rows, encrypted upload, send (file_sending.hpp)
//   discussions.cpp   channel discussions and subscriptions
//   forwarding.cpp    a stored message copied into another chat with its origin
//   attachment_preparation.cpp  an attachment as a complete local file
//   message_edit.cpp  editing a message's text and attachments, server first
//   message_pages.cpp timeline pages, older history, chat search, local message search
//
// Sign-in session states (see auth_session.cpp):
//   signed out --persist_auth_response--> signed in --refresh--> signed in
//   signed in --logout / refresh rejected as reused or invalid--> signed out
// Every step that refreshes, replaces or clears the stored session holds the auth refresh lock;
// the `_locked` methods take its guard to show that their caller holds it. A passkey step-up
// never touches the stored session: its own session is held in memory for one request.
// A sign-in for another account than the open database's ends in `commit_workspace_switch`:
// the new account's database gets the session, "active-account.json" names it, the old
// session ends, and the program restarts into the new account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/protocol/device_sessions.hpp"
#include "client_core/protocol/device_transfer.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/service/attachment_preview.hpp"
#include "client_core/service/media_streaming.hpp"
#include "client_core/storage/account_storage.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/poisonable_mutex.hpp"

namespace client_core::protocol::auth {
struct AuthResponse;
} // namespace client_core::protocol::auth

namespace client_core::protocol::chat_key_records {
struct RemoteChatKeyEnvelope;
} // namespace client_core::protocol::chat_key_records

namespace client_core::protocol::message_records {
struct RemoteMessage;
struct RemoteAttachment;
} // namespace client_core::protocol::message_records

namespace client_core::passkeys {
struct CeremonyDevices;
} // namespace client_core::passkeys

namespace client_core::protocol::chat_records {
struct RemoteChat;
struct RemoteChatMember;
} // namespace client_core::protocol::chat_records

namespace reactions_ui::reaction_types {
struct ReactionSnapshot;
} // namespace reactions_ui::reaction_types

namespace shared::polls {
struct PollSnapshot;
} // namespace shared::polls
namespace client_core::service::remote_attachments {
struct UploadedRemoteAttachment;
} // namespace client_core::service::remote_attachments
namespace client_core::service::hls_variants {
struct MediaPlaybackSource;
} // namespace client_core::service::hls_variants

namespace client_core::service {

// Whether and how streaming variants of a sent video are prepared during its upload.
enum class VideoSendQuality : uint8_t {
  NoVariants = 0,
  Range480To1080 = 1,
  P1080 = 2,
  P1440 = 3,
};

// One file to send and its spoiler flag; a message's files travel as one list of these.
struct LocalFile {
  std::filesystem::path path;
  bool spoiler = false;
  // The name the file is sent under; empty for the path's own. A forward gives the original name,
  // since its path is a cache copy with a random prefix.
  std::string name{};
};

// The error of every client core operation. The four text kinds display as their bare text and
// differ only in what callers may test for.
class CoreError {
public:
  enum class Kind {
    database,     // "database error: {}"; store and keyring failures
    chat_missing, // "chat {} does not exist"
    empty_body,   // "message body is empty"
    message,      // server, transport, session and general failures
    invalid,      // a local rule refuses the request
    file,         // file and I/O failures
    crypto,       // keys and encryption
  };

  static CoreError database(storage::StoreError error);
  static CoreError chat_missing(int64_t chat_id);
  static CoreError empty_body();
  static CoreError message(std::string text);
  static CoreError invalid(std::string text);
  static CoreError file(std::string text);
  static CoreError crypto(std::string text);

  Kind kind() const { return kind_; }
  // The store's error of `Kind::database`.
  const std::optional<storage::StoreError> &database_error() const { return database_; }
  // The chat id of `Kind::chat_missing`, else 0.
  int64_t chat_id() const { return chat_id_; }
  // The payload text of the four text kinds, else empty.
  const std::string &text() const { return text_; }

  // What the user reads.
  std::string to_string() const;

private:
  CoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::optional<storage::StoreError> database_;
  int64_t chat_id_ = 0;
  std::string text_;
};

template <class T> using CoreResult = std::expected<T, CoreError>;

// The guard of the process-wide auth refresh lock.
using AuthSessionGuard = common::PoisonableMutex::Guard;

// Takes the auth refresh lock, waiting as long as it takes. Fails with "authentication refresh
// lock is unavailable" once a holder has failed abnormally; that stays so for the process.
CoreResult<AuthSessionGuard> lock_auth_session();

// What a worker needs to call the servers itself.
struct CallCredentials {
  protocol::server_endpoint::ServerEndpoint endpoint;
  std::string token;
};

// A fresh server session that proves the user is present, for one sensitive request. It lives
// in memory only: the stored session is never swapped for it, so nothing has to be put back and
// a refresh on another thread cannot be undone. Its tokens are wiped when it goes.
struct PasskeyStepUp {
  secure_storage::SecureSession step_up_session;

  PasskeyStepUp() = default;
  PasskeyStepUp(PasskeyStepUp &&) noexcept = default;
  PasskeyStepUp &operator=(PasskeyStepUp &&) noexcept = default;
  ~PasskeyStepUp();
};

// Image files the user picked in the profile edit being saved. Only these are read from disk and
// sent; a stored image value is never opened as a file.
struct ProfileImagePicks {
  std::optional<std::filesystem::path> avatar;
  std::optional<std::filesystem::path> background_photo;
};

// A chat's settings as the chat info panel saves them. Absent texts keep the stored title and
// description; an absent or blank photo clears the stored one.
struct ChatSettingsEdit {
  bool is_private = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = true;
  std::optional<std::string> profile_background;
  // The stored photo value (a local path or an upload form) that the chat keeps. Only an upload
  // form is sent again: a stored value is never opened as a file.
  std::optional<std::string> profile_background_photo;
  // An image file the user picked in this edit: it is read, sent, and becomes the stored photo.
  std::optional<std::filesystem::path> picked_background_photo;
  std::optional<std::string> title;
  std::optional<std::string> description;
};

// A new chat as the new-chat form fills it in.
struct NewChatForm {
  std::string title;
  std::string description;
  models::ChatKind kind = models::ChatKind::direct;
  bool is_private = false;
  // The three switches are forced on for a channel.
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool allow_message_editing = true;
  std::string profile_background;
  // A local image the user picked or an upload form.
  std::optional<std::string> profile_background_photo;
  // A link or slug the user typed; none or blank makes one from the title.
  std::optional<std::string> public_link;
  // The selected users; for a direct chat the one other user.
  std::vector<models::UserSearchResult> members;
};

// One person on a map: a live position someone published, or the position of their profile.
struct LocationMarker {
  int64_t public_user_id = 0;
  std::string name;
  location_ui::location_types::Coordinates coordinates;

  bool operator==(const LocationMarker &) const = default;
};

class ClientCore {
public:
  // The store at `path` with its full open; the endpoint from the environment.
  static CoreResult<ClientCore> open_database(std::filesystem::path path);
  // A store opened with `SqliteStore::open_default` (or any store) and an endpoint.
  ClientCore(storage::SqliteStore store, protocol::server_endpoint::ServerEndpoint endpoint);

  ClientCore(ClientCore &&) noexcept = default;
  ClientCore &operator=(ClientCore &&) noexcept = default;
  ClientCore(const ClientCore &) = delete;
  ClientCore &operator=(const ClientCore &) = delete;

  // The database of `selection.active` in the data folder, keeping this object's two URLs.
  CoreResult<ClientCore> open_account_database(const std::filesystem::path &data_folder,
                                               storage::account_storage::Selection selection) const;

  storage::SqliteStore &store() { return store_; }
  const protocol::server_endpoint::ServerEndpoint &endpoint() const { return endpoint_; }
  const std::optional<std::string> &last_sync_error() const { return last_sync_error_; }
  std::size_t queued_messages() const { return queued_messages_; }
  std::size_t queued_files() const { return queued_files_; }

  // ---- sign-in session and token refresh (auth_session.cpp) -------------------------------
  // The bearer token of every authenticated call; refreshed first when it is due.
  CoreResult<std::string> auth_token();
  // The same, also naming the server user of the session read, when no refresh was needed.
  CoreResult<std::string> auth_token(std::optional<int64_t> &session_user);
  // The token for managing linked accounts: refreshed unless it carries a session claim.
  CoreResult<std::string> account_auth_token_locked(const AuthSessionGuard &guard);
  CoreResult<std::string> refresh_auth_session_locked(const AuthSessionGuard &guard,
                                                      std::string_view refresh_token);
  // A token to retry with after the server refused `rejected_token`.
  CoreResult<std::string> refresh_rejected_auth_token(std::string_view rejected_token);
  // Stores a sign-in answer as the session and its user as the signed-in profile.
  CoreResult<models::UserProfile> persist_auth_response(protocol::auth::AuthResponse response);
  CoreResult<models::UserProfile>
  persist_auth_response_locked(const AuthSessionGuard &guard,
                               protocol::auth::AuthResponse response);
  // The signed-in profile, or none; a token that is due is refreshed on the way.
  CoreResult<std::optional<models::UserProfile>> active_profile();
  // Ends the server session (best effort) and clears the stored one.
  CoreResult<void> logout();
  CoreResult<CallCredentials> call_credentials();

  // ---- sign-in, registration and password flows (sign_in.cpp) -----------------------------
  // The first sign-in step: a code is e-mailed.
  CoreResult<models::LoginChallenge> request_login_code(const models::LoginDraft &draft);
  CoreResult<models::UserProfile> verify_login_code(std::string_view challenge_id,
                                                    std::string_view code);
  CoreResult<models::UserProfile> register_user(const models::RegistrationDraft &draft);
  // Stores a sign-in answer; an answer for another account than the open database's moves the
  // workspace to that account's database and asks the interface for a restart.
  CoreResult<models::UserProfile> complete_sign_in(protocol::auth::AuthResponse response);
  CoreResult<models::LoginChallenge> start_password_reset(std::string_view login,
                                                          std::string_view new_password,
                                                          std::string_view confirmation);
  CoreResult<void> verify_password_reset(std::string_view challenge_id, std::string_view code);
  // Signs this device out once the server confirmed the change.
  CoreResult<void> verify_password_change(std::string_view challenge_id, std::string_view code);
  CoreResult<models::UserProfile> verify_email_change(std::string_view challenge_id,
                                                      std::string_view code);
  CoreResult<void> create_child_account(const models::RegistrationDraft &draft);

  // ---- workspace switch (workspace_switch.cpp) --------------------------------------------
  // Stores `response` in `target` (opened on the target account's database), names the target
  // in the data folder's account selection and ends this object's session. On a failure before
  // the selection is written the new session is ended and this account stays signed in.
  CoreResult<models::UserProfile> commit_workspace_switch(const AuthSessionGuard &guard,
                                                          const std::filesystem::path &data_folder,
                                                          int64_t legacy_id, int64_t target_id,
                                                          ClientCore target,
                                                          protocol::auth::AuthResponse response);

  // ---- device keys (device_key_publication.cpp) -------------------------------------------
  // This device's identity and prekeys on the server; none (and no request) when signed out.
  CoreResult<std::optional<storage::DeviceIdentity>>
  publish_current_device_key(std::string_view token);

  // ---- chat keys (chat_keys.cpp; the rules are in chat_keys.hpp) --------------------------
  // The key to encrypt a message into `chat` with: stored, inherited from a discussion chat's
  // channel, or new for the personal notes chat and a chat that exists only on this device.
  CoreResult<crypto::SecretText> chat_key_for_write(const models::Chat &chat);
  // The key sealed for every device the server lists for the chat now, in the server's order.
  // `session_user` is the server user of the session `token` came from, when the caller knows it.
  CoreResult<std::vector<protocol::chat_key_records::ChatKeyEnvelopePayload>>
  chat_key_envelopes(std::string_view token, std::string_view chat_remote_id,
                     std::string_view chat_key, std::optional<int64_t> session_user = std::nullopt);
  // Seals the chat's stored key afresh and uploads it; two attempts, 350 ms apart. Nothing to do
  // when the chat has no key.
  CoreResult<void> upload_current_chat_key_with_retry(std::string_view token,
                                                      std::string_view chat_remote_id,
                                                      int64_t chat_id);
  // Opens the first envelope addressed to this device and stores its key. Without
  // `replacing_for`, a chat that has a key is left alone. With it (the encrypted text of a
  // message the stored keys cannot read), the envelopes are opened all the same and a key that
  // decrypts that text is kept: for reading only, unless its envelope proves a member's device
  // (chat_keys.hpp), when it replaces the stored one, which stays readable as superseded.
  CoreResult<void> import_chat_key_from_envelopes(
      int64_t chat_id, std::span<const protocol::chat_key_records::RemoteChatKeyEnvelope> envelopes,
      const std::optional<std::string> &replacing_for = std::nullopt);
  // Decrypts a text of the chat with its key, else with its superseded keys, latest first.
  CoreResult<std::string> decrypt_chat_text(int64_t chat_id, std::string_view encrypted_text);

  // ---- message import (message_import.cpp; the rules are in message_import.hpp) -----------
  // One server message of `chat` into its row; true when a new row was made. `me` is the
  // signed-in user's public id, `profile` names own messages.
  CoreResult<bool> import_remote_message(const models::Chat &chat,
                                         protocol::message_records::RemoteMessage message,
                                         std::optional<int64_t> me,
                                         const std::optional<models::UserProfile> &profile);
  // A server deletion of one message; a message not stored yet is kept from showing later.
  CoreResult<void> apply_remote_message_deleted(std::string_view remote_chat_id,
                                                std::string_view server_message_id);
  // Fills in the bodies that wait for the chat's key; the number of rows filled.
  CoreResult<uint64_t> refresh_cached_encrypted_messages(int64_t chat_id);
  // The body as the chat's keys read `encrypted_payload`; `body` itself when there is none.
  // `CoreError::Crypto` when it does not decrypt.
  CoreResult<std::string> decrypt_remote_message_body(int64_t chat_id, std::string_view body,
                                                      const std::optional<std::string> &payload);
  // The message's attachment rows in line with the server's list, `current` (the rows held now)
  // becoming the stored ones. Each keeps what this device knows of its file (a cached copy, a
  // spoiler mark); small files are fetched into the cache now, streamable media get the path of
  // their streaming cache file. A path never comes from the server.
  CoreResult<void>
  import_remote_attachments(int64_t chat_id, int64_t message_id,
                            std::vector<models::Attachment> &current,
                            const std::vector<protocol::message_records::RemoteAttachment> &remote);

  // ---- chat update import (chat_update_import.cpp) ---------------------------------------
  // Each returns the number of new rows. The change feed from the chat's stored cursor, or
  // history pages from its sync floor; `refresh_latest` (absent, true, false) says when the
  // newest page is read as well. One import per chat at a time in the process.
  CoreResult<uint64_t>
  import_remote_chat_updates(std::string_view token, const models::Chat &chat,
                             std::optional<bool> refresh_latest, std::optional<int64_t> me,
                             const std::optional<models::UserProfile> &profile);
  // The feed from `cursor`, every page; false (and nothing imported of that page) when the server
  // offers no feed for the chat.
  CoreResult<std::pair<bool, uint64_t>>
  import_message_changes(std::string_view token, const models::Chat &chat, int64_t cursor,
                         std::optional<int64_t> me,
                         const std::optional<models::UserProfile> &profile);
  // One member refresh for the chat's messages withheld since the last one: the chat's record
  // from the server, its members cached and the rows of authors among them read. Without an
  // answer the rows wait for the next import.
  CoreResult<void> refresh_members_for_withheld_messages(std::string_view token,
                                                         const models::Chat &chat);
  // In order; the first failure ends the list.
  CoreResult<uint64_t> import_remote_messages(
      const models::Chat &chat, std::vector<protocol::message_records::RemoteMessage> messages,
      std::optional<int64_t> me, const std::optional<models::UserProfile> &profile);
  CoreResult<uint64_t>
  import_remote_chat_history_latest(std::string_view token, const models::Chat &chat,
                                    std::string_view remote_chat_id, std::optional<int64_t> me,
                                    const std::optional<models::UserProfile> &profile);
  CoreResult<uint64_t>
  import_remote_chat_history_before(std::string_view token, const models::Chat &chat,
                                    std::string_view remote_chat_id, int64_t before_id,
                                    std::size_t limit, std::optional<int64_t> me,
                                    const std::optional<models::UserProfile> &profile);
  // ---- local-first texts (text_delivery.cpp) ----------------------------------------------
  // Refuses a role that may not post into the chat.
  CoreResult<void> ensure_can_write(const models::Chat &chat);
  // Stores the text as "sent_local" and returns the row; no network. Writes nothing on failure.
  CoreResult<models::Message>
  queue_text_message(int64_t chat_id, std::string text, std::optional<int64_t> reply_to_message_id,
                     std::optional<models::ForwardOrigin> forward_origin);
  // Posts one queued row and marks it synced, or failed with the error returned. Success too when
  // there is nothing left to deliver.
  CoreResult<void> deliver_text_message(int64_t message_id);
  // Both halves on the caller's thread; the row as queued.
  CoreResult<models::Message>
  send_local_text_reply_with_forward(int64_t chat_id, std::string text,
                                     std::optional<int64_t> reply_to_message_id,
                                     std::optional<models::ForwardOrigin> forward_origin);
  // The one step by which a stored message reaches the server: `body` encrypted under the chat
  // key, the key sealed for every listed device, the receipt checked and bound to the row.
  CoreResult<void> try_send_remote_message(
      const models::Chat &chat, const models::Message &message, std::string_view body,
      std::span<const protocol::message_records::AttachmentPayload> attachments);

  // ---- chats (chat_creation.cpp) ----------------------------------------------------------
  // The stored chat, or `CoreError::chat_missing`.
  CoreResult<models::Chat> ensure_chat(int64_t chat_id);
  // Signed in, the chat is made on the server first (this device's key published, a new chat
  // key, the title and description sealed under it) and stored from its answer with its members
  // and key, the key sealed for the members' devices. Signed out, it exists on this device only.
  // Blocks on the server calls.
  CoreResult<models::Chat> create_local_chat(NewChatForm form);
  // A chat this device made on the server but never stored (the process died in between) gets
  // the key kept for it under its slug: only while it has no key, only a chat this user made,
  // and only a key that opens its sealed title.
  CoreResult<void> bind_pending_chat_key(int64_t chat_id,
                                         const protocol::chat_records::RemoteChat &remote,
                                         std::optional<int64_t> own_public_user_id);

  // ---- passkeys (passkey_flows.cpp) --------------------------------------------------------
  // Each flow runs its ceremony on the given devices; the forms without them use the USB key.
  // One passkey authentication for `login`; the answer is not stored.
  CoreResult<protocol::auth::AuthResponse> passkey_auth_response(std::string_view login);
  CoreResult<protocol::auth::AuthResponse>
  passkey_auth_response(const passkeys::CeremonyDevices &devices, std::string_view login);
  // Proves the signed-in user present again; an answer for another account is refused.
  CoreResult<PasskeyStepUp> begin_passkey_step_up();
  CoreResult<PasskeyStepUp> begin_passkey_step_up(const passkeys::CeremonyDevices &devices);
  // Registers a passkey on this device, stepping up first when the account has one.
  CoreResult<models::UserProfile> register_current_device_passkey();
  CoreResult<models::UserProfile>
  register_current_device_passkey(const passkeys::CeremonyDevices &devices);
  CoreResult<models::UserProfile> register_current_device_passkey_with_current_session();
  CoreResult<models::UserProfile>
  register_current_device_passkey_with_current_session(const passkeys::CeremonyDevices &devices);
  // New recovery codes, asked for under a step-up session.
  CoreResult<protocol::passkeys::RecoveryCodesResponse> generate_recovery_codes();
  CoreResult<protocol::passkeys::RecoveryCodesResponse>
  generate_recovery_codes(const passkeys::CeremonyDevices &devices);

  // ---- profile (profile.cpp) --------------------------------------------------------------
  // Saves the edited profile: locally only when it has no auth token, else on the server first,
  // with a passkey confirmation when the phone number changed. A picked image that cannot be
  // sent (unreadable, too large, not an image) fails the save.
  CoreResult<models::UserProfile> update_profile(const models::UserProfile &edited,
                                                 const ProfileImagePicks &picked = {});
  CoreResult<models::UserProfile> update_profile(const passkeys::CeremonyDevices &devices,
                                                 const models::UserProfile &edited,
                                                 const ProfileImagePicks &picked = {});
  CoreResult<void> save_message_style(int64_t account_id,
                                      const message_style_types::MessageStyle &style);
  // "Server: … | WebSocket: … | Sync queue: … | Local SQLite: <database path>".
  std::string storage_summary() const;

  // ---- sessions, linked accounts and account switch (account_sessions.cpp) ----------------
  // This account's sessions, this device's first (marked when the server did not), then the
  // most recently active.
  CoreResult<std::vector<protocol::device_sessions::ActiveSession>> active_sessions();
  // Ends every session of the account, this device's included, and signs this device out.
  CoreResult<void> revoke_all_device_sessions();
  CoreResult<models::LinkedAccounts> linked_accounts();
  // Moves the workspace to the linked account `target_id` (a public user id); the interface then
  // restarts into it. Takes the auth refresh lock itself.
  CoreResult<void> prepare_account_switch(int64_t target_id);

  // ---- device transfer (device_transfer.cpp) -----------------------------------------------
  // New device: opens a transfer; needs no sign-in.
  CoreResult<protocol::device_transfer::DeviceTransferStartResponse> start_device_transfer();
  // New device: once approved, registers this computer's passkey and signs in; before that it
  // fails with the waiting message and may be asked again.
  CoreResult<models::UserProfile> finish_transferred_device(std::string_view transfer_id,
                                                            std::string_view secret);
  CoreResult<models::UserProfile>
  finish_transferred_device(const passkeys::CeremonyDevices &devices, std::string_view transfer_id,
                            std::string_view secret);
  // Trusted device: approves after a passkey step-up; its stored session stays as it was.
  CoreResult<void> confirm_device_transfer(std::string_view transfer_id, std::string_view secret,
                                           std::string_view display_code);
  CoreResult<void> confirm_device_transfer(const passkeys::CeremonyDevices &devices,
                                           std::string_view transfer_id, std::string_view secret,
                                           std::string_view display_code);
  // The same with the link code typed in from the new computer as the only proof (no secret).
  CoreResult<void> confirm_device_transfer(std::string_view transfer_id,
                                           std::string_view display_code);
  CoreResult<void> confirm_device_transfer(const passkeys::CeremonyDevices &devices,
                                           std::string_view transfer_id,
                                           std::string_view display_code);

  // ---- GIF library (gif_library.cpp) -------------------------------------------------------
  // Each works for `owner`, the local profile id the picker was opened for, and fails with
  // "Account changed", touching nothing, once another account (or none) is signed in.
  CoreResult<std::vector<std::pair<gif_types::Gif, bool>>> gif_library(int64_t owner);
  CoreResult<std::optional<std::vector<uint8_t>>> gif_preview(int64_t owner, std::string_view key);
  CoreResult<std::optional<std::vector<uint8_t>>> gif_media(int64_t owner, std::string_view key);
  CoreResult<void> remember_gif(int64_t owner, const gif_types::Gif &gif,
                                std::span<const uint8_t> media, bool saved);
  CoreResult<void> replace_saved_gifs(int64_t owner, std::span<const gif_types::Gif> gifs);
  // Removes the GIF from the library, saved or recent; an unknown key is no error.
  CoreResult<void> unsave_gif(int64_t owner, std::string_view key);
  // Up to 2 MiB; a GIF that is not in the library stores nothing.
  CoreResult<void> cache_gif_preview(int64_t owner, std::string_view key,
                                     std::span<const uint8_t> preview);
  CoreResult<gif_types::GifPage> search_gifs(int64_t owner, std::string_view query,
                                             std::string_view locale, std::string_view provider,
                                             std::string_view cursor);
  CoreResult<void> share_gif(int64_t owner, const gif_types::Gif &gif);

  // ---- preferences transfer (preferences_transfer.cpp) -------------------------------------
  // The access token for the account whose local profile id a job was started for; "Account
  // changed" once another account (or none) is signed in.
  CoreResult<std::string> preferences_auth_token(int64_t account_id);
  // The same for the account that opened the report window, by public user id.
  CoreResult<std::string> report_auth_token(int64_t public_user_id);
  // Seals the package under a new key and returns the transfer code to show: the key itself.
  CoreResult<crypto::SecretText> publish_preferences(int64_t account_id, std::string_view package);
  CoreResult<std::string> fetch_preferences(int64_t account_id, std::string_view code);
  CoreResult<void> revoke_preferences(int64_t account_id, std::string_view code);
  // ---- server chat rows (chat_metadata.cpp) -----------------------------------------------
  // Writes the server's record as the chat's row (see chat_metadata.hpp); a discussion chat is
  // also wired to its channel (channel row, post, key, title). The row as first written.
  CoreResult<models::Chat> upsert_remote_chat_metadata(protocol::chat_records::RemoteChat chat,
                                                       std::string_view subtitle,
                                                       std::optional<int64_t> own_public_user_id);
  // The title and description the record's `encrypted_metadata` holds, once the chat has a key.
  CoreResult<void> apply_encrypted_chat_metadata(int64_t chat_id,
                                                 const protocol::chat_records::RemoteChat &chat);
  // The server's members replace the stored ones; an empty list keeps them. The chat's members.
  CoreResult<std::vector<models::ChatMember>>
  cache_remote_chat_members(int64_t chat_id,
                            const std::vector<protocol::chat_records::RemoteChatMember> &members);

  // ---- inbound sync (inbound_sync.cpp; see inbound_sync.hpp) ------------------------------
  // Every chat the server lists: row, members, key, new messages, read state and pin; chats no
  // longer listed go. New rows plus bodies decrypted late. A failing chat does not stop the
  // others: the first failure is returned after all were visited. `thorough` re-sends every
  // chat key and reads each chat's newest page as well.
  CoreResult<uint64_t> sync_remote_state_from(bool thorough);
  // One chat by its server id; the new rows. `pin_update`: none leaves the pin, an empty text
  // clears it, a server message id pins that message when it is stored.
  CoreResult<uint64_t> sync_remote_chat_messages(std::string_view remote_chat_id,
                                                 std::optional<std::string> pin_update);
  // A realtime "message" event; 0 without a request when the message is stored or hidden,
  // unless `force`.
  CoreResult<uint64_t> sync_message_event(std::string_view remote_chat_id,
                                          const std::optional<std::string> &server_message_id,
                                          bool force);
  // Binds the event's server id to the outgoing row with that client id; false when none waits.
  CoreResult<bool> acknowledge_message_event(std::string_view remote_chat_id,
                                             std::string_view client_message_id,
                                             std::string_view server_message_id);
  // Marks the chat's outgoing messages the server reports read; a failed request ends it quietly.
  CoreResult<void> refresh_read_status(std::string_view token, int64_t chat_id);
  // Queues read receipts and sends every one waiting; those not sent stay queued.
  CoreResult<void> mark_messages_read(const std::vector<std::string> &server_message_ids);

  // ---- chat members, roles and contacts (chat_members.cpp) ---------------------------------
  // A chat without a server id changes in the store only. For a server chat the server is asked
  // first and its answer replaces the stored chat and members; a refusal changes nothing.
  // Every refusal of a rule comes before any write or request. Each returns the member list.
  CoreResult<std::vector<models::ChatMember>>
  add_chat_members(int64_t chat_id, std::vector<models::UserSearchResult> users);
  CoreResult<std::vector<models::ChatMember>> remove_chat_member(int64_t chat_id,
                                                                 int64_t public_user_id);
  // `role` is "member" (or "user") or "moderator", in any case, with blanks around.
  CoreResult<std::vector<models::ChatMember>>
  set_chat_member_role(int64_t chat_id, int64_t public_user_id, std::string_view role);
  CoreResult<std::vector<models::ChatMember>> chat_members(int64_t chat_id);
  // The server's contact list, as members of chat 0, in the server's order. Nothing is stored.
  CoreResult<std::vector<models::ChatMember>> contacts();

  // ---- chat settings, avatar, mute, pin, deletion and clearing (chat_settings.cpp) --------
  // Server first, then the row, for settings, avatar and deletion: a refused or failed request
  // changes nothing on this device. System chats refuse all but pinning and two kinds of
  // clearing.
  CoreResult<void> update_chat_settings(int64_t chat_id, ChatSettingsEdit edit);
  // `picked_image` is an image the user just picked: a file path (a relative one under the
  // application data folder) or an upload form; none removes the avatar. A file that cannot be
  // read, is larger than 1.5 MB or is not an image fails before anything is written.
  CoreResult<void> set_chat_avatar(int64_t chat_id, std::optional<std::string> picked_image);
  CoreResult<void> set_chat_muted(int64_t chat_id, bool muted);
  CoreResult<void> set_chat_pinned(int64_t chat_id, bool pinned);
  // Deletes or leaves the chat; a server chat's stored discussion chats go with it.
  CoreResult<void> delete_chat(int64_t chat_id);
  // The protected deletion: the server sends a code, and the chat goes once it is confirmed.
  CoreResult<models::LoginChallenge> start_chat_delete(int64_t chat_id);
  CoreResult<void> confirm_chat_delete(int64_t chat_id, std::string_view challenge_id,
                                       std::string_view code);
  // Removes the chat's messages on this device only; the server is not told.
  CoreResult<void> clear_chat_history(int64_t chat_id);

  // ---- message deletion, pins, reactions and polls (message_actions.cpp) ------------------
  // Refusals come before any request or write; a server refusal changes nothing here.
  // For this user only (`global` false) the row and its files go from this device and its server
  // id stays hidden from later imports; the server is not asked. For everyone the author always
  // may, others only as owner, admin or moderator of a group or channel; the server is asked first
  // when it knows the message, and the row stays as a deleted-message marker.
  CoreResult<void> delete_message(int64_t message_id, bool global);
  // A toggle: a pinned message (its own flag, or the chat's pinned message) is unpinned, any other
  // pinned. In a channel only owners, admins and moderators pin. A server chat's message must be
  // synced first.
  CoreResult<void> pin_message(int64_t chat_id, int64_t message_id);
  // Reactions and polls live on the server: the answers come back to the caller, nothing is
  // stored.
  CoreResult<reactions_ui::reaction_types::ReactionSnapshot>
  set_message_reaction(std::string_view server_message_id, std::string_view emoji, bool add);
  // No `selected` sends null; the indexes go in the caller's order, unchecked.
  CoreResult<shared::polls::PollSnapshot>
  update_poll(std::string_view server_message_id,
              const std::optional<std::vector<uint64_t>> &selected, bool close);
  CoreResult<shared::polls::PollSnapshot> poll_snapshot(std::string_view server_message_id);

  // ---- auto-delete policies and expiry (auto_delete.cpp) ----------------------------------
  // Server first; a refusal stores nothing.
  CoreResult<void> set_auto_delete_policy(const models::AutoDeletePolicy &policy);
  // The server's policy, stored before it is returned.
  CoreResult<models::AutoDeletePolicy> refresh_auto_delete_policy();
  // One expiry pass over every chat by the stored policy, at most 500 messages per chat, oldest
  // first; the number removed. Own messages the server knows are deleted for everyone first;
  // after the first server failure no more are tried, and that failure is the result (what was
  // removed stays removed). A store failure ends the pass at once.
  CoreResult<uint64_t> expire_messages();
  // The same, with `now` (Unix seconds) as the current time.
  CoreResult<uint64_t> expire_messages(int64_t now);

  // ---- location messages and live locations (locations.cpp) -------------------------------
  // Stores the location as a text message and delivers it on this thread; the row after delivery.
  // A live location needs a server chat.
  CoreResult<models::Message> send_location(int64_t chat_id,
                                            const location_ui::location_types::Location &location,
                                            std::optional<int64_t> reply_to_message_id);
  // Starts, updates or stops this user's live position in a server chat; a given position is
  // sent encrypted with the chat key and must be at most 120 s old and 60 s ahead.
  CoreResult<location_ui::location_types::LiveState> publish_participant_location(
      int64_t chat_id, std::string_view source, std::string_view action,
      std::optional<uint32_t> duration_seconds,
      const std::optional<location_ui::location_types::Location> &location);
  CoreResult<location_ui::location_types::LiveState>
  publish_participant_location(int64_t chat_id, std::string_view source, std::string_view action,
                               std::optional<uint32_t> duration_seconds,
                               const std::optional<location_ui::location_types::Location> &location,
                               int64_t now);
  // The people to draw for one user (which wins) or one chat: the current live positions that
  // decrypt, one per user, then profile positions of users not placed yet. Server failures only
  // shorten the list.
  CoreResult<std::vector<LocationMarker>> location_markers(std::optional<int64_t> chat_id,
                                                           std::optional<int64_t> public_user_id);
  CoreResult<std::vector<LocationMarker>> location_markers(std::optional<int64_t> chat_id,
                                                           std::optional<int64_t> public_user_id,
                                                           int64_t now);
  // The server's state of a stored live-location message, its position decrypted when it reads as
  // a location.
  CoreResult<location_ui::location_types::LiveState>
  live_location_state(std::string_view server_message_id);
  // ---- file messages (file_sending.cpp; the rules are in file_sending.hpp) ----------------
  // Each stores the message with its files at once ("sent_local", uploads "pending"), uploads the
  // files encrypted, sends the message and returns the stored row. Any failure after the row was
  // written marks it failed, so it can be retried; a refusal writes nothing.
  CoreResult<models::Message>
  send_local_files_typed(int64_t chat_id, std::span<const LocalFile> files,
                         std::string_view caption, std::optional<int64_t> reply_to_message_id,
                         VideoSendQuality quality, models::MessageKind kind,
                         std::optional<models::ForwardOrigin> forward_origin);
  CoreResult<models::Message> send_local_files_with_options(
      int64_t chat_id, std::span<const LocalFile> files, std::string_view caption,
      std::optional<int64_t> reply_to_message_id, VideoSendQuality quality);
  // Every file without a spoiler.
  CoreResult<models::Message> send_local_files_with_video_quality(
      int64_t chat_id, std::span<const std::filesystem::path> paths, std::string_view caption,
      std::optional<int64_t> reply_to_message_id, VideoSendQuality quality);
  CoreResult<models::Message> send_local_files(int64_t chat_id,
                                               std::span<const std::filesystem::path> paths,
                                               std::string_view caption,
                                               std::optional<int64_t> reply_to_message_id);
  CoreResult<models::Message> send_local_video_note(int64_t chat_id,
                                                    const std::filesystem::path &path,
                                                    std::optional<int64_t> reply_to_message_id);
  // "Account changed" (and nothing written) once `account_user_id` is no longer signed in.
  CoreResult<models::Message>
  send_local_animation_with_caption(int64_t account_user_id, int64_t chat_id,
                                    const std::filesystem::path &path, std::string_view caption,
                                    std::optional<int64_t> reply_to_message_id, bool spoiler);
  // A failed file message sent again: its files uploaded (resuming), then the post; the row.
  CoreResult<models::Message> resend_file_message(int64_t message_id, VideoSendQuality quality);
  // Once per process and database, before this process stores any file message or edits one:
  // the file messages an earlier process left "sent_local" mid-send become "failed", so the
  // resend takes them, and the cache copies it left half made or staged for an edit the server
  // never accepted are removed. Later calls do nothing.
  CoreResult<void> recover_interrupted_writes();
  // One result per row, in order; a chat without a server id uploads nothing. The first failure
  // ends the list (earlier files stay uploaded and are resumed by the next attempt).
  CoreResult<std::vector<remote_attachments::UploadedRemoteAttachment>>
  upload_attachments_for_remote(const models::Chat &chat,
                                std::span<const models::Attachment> attachments,
                                VideoSendQuality quality);
  CoreResult<remote_attachments::UploadedRemoteAttachment>
  upload_attachment_file(std::string_view token, std::string_view chat_key,
                         const models::Attachment &attachment, VideoSendQuality quality);
  // After the file's upload completed: its streaming variant made by the installed encoder
  // (`file_sending::set_video_variant_encoder`), sealed and posted; nothing without an encoder.
  CoreResult<void> upload_hls_variants_for_attachment(std::string_view token,
                                                      std::string_view storage_key,
                                                      const std::filesystem::path &source,
                                                      std::string_view chat_key,
                                                      VideoSendQuality quality);
  // For a video: how much of it the cached file holds, and whether that plays or is whole.
  CoreResult<void> update_video_metadata(const models::Attachment &attachment,
                                         const std::filesystem::path &cached_path);
  // A voice message's duration and transcription status ("pending", "processing" or "failed";
  // any other text is stored as "pending"), which clears a transcript stored before. The user's
  // own published message tells the server first; its failure is returned after the local write.
  CoreResult<models::Message> save_voice_metadata(int64_t message_id, int64_t duration_ms,
                                                  std::string_view status);
  // A voice message's transcript, trimmed ("voice transcript is empty" when blank), stored as
  // "completed"; the user's own published message publishes it encrypted for the chat first, and
  // nothing is stored when that fails.
  CoreResult<models::Message> save_voice_transcription(int64_t message_id,
                                                       std::string_view transcript,
                                                       std::optional<std::string> language,
                                                       std::optional<int64_t> duration_ms);

  // ---- channel discussions and subscriptions (discussions.cpp) -----------------------------
  // The post's discussion chat, opened on the server and stored with its members and key.
  CoreResult<models::Chat> open_discussion(int64_t channel_chat_id, int64_t post_id);
  // The channel post a discussion chat belongs to, shown as the channel's; none for other chats
  // and for a post that is not stored.
  CoreResult<std::optional<models::Message>> discussion_root(int64_t chat_id);
  CoreResult<discussions_ui::discussion_types::DiscussionOverview>
  discussion_overview(int64_t channel_chat_id);
  // Owners, admins and moderators only; a chat without a server id has nothing to save.
  CoreResult<void>
  save_discussion_rules(int64_t channel_chat_id,
                        const discussions_ui::discussion_types::DiscussionRules &rules);
  // Refuses a kind that the discussion's rules switch off; other chats allow every kind.
  CoreResult<void> ensure_discussion_media(int64_t chat_id, models::MessageKind kind);
  // Subscribes on the server and stores the channel with its members and key; the row upserted.
  CoreResult<models::Chat> subscribe_channel(int64_t channel_chat_id);

  // ---- forwarding (forwarding.cpp) ----------------------------------------------------------
  // Copies a synchronized message into the target chat as a new outgoing message naming its
  // origin, sent on this thread by the text or file sender; that sender's row is returned.
  // Deleted, system and poll messages are refused, and so is one the server does not have yet.
  CoreResult<models::Message> forward_message(int64_t message_id, int64_t target_chat_id);
  // A complete local file with the attachment's content: its cached copy (marked as used), the
  // original copied into the cache, or the file downloaded into the cache; the row then names
  // the cached path.
  CoreResult<std::filesystem::path> prepare_attachment_file(const models::Attachment &attachment);
  // The remote file as a verified plain file in the cache root: an identical cached file when
  // the manifest names its digest, else a new download (one copy kept when two race). `size`,
  // when the sender's record states it, must be the manifest's.
  CoreResult<std::filesystem::path>
  download_remote_attachment_to_cache(int64_t chat_id, std::string_view file_name,
                                      std::string_view storage_key,
                                      std::optional<int64_t> size = std::nullopt);
  // A local file that can start playing: the local file once it holds enough (see
  // `media_playback::readiness_threshold`), else the streaming cache file filled that far. With
  // `complete_in_background` a streaming file goes on growing after the call.
  CoreResult<std::filesystem::path>
  prepare_media_attachment_once(const models::Attachment &attachment, bool complete_in_background);
  // The same, tried once more after the chat was read again from the server.
  CoreResult<std::filesystem::path> prepare_media_attachment(const models::Attachment &attachment,
                                                             bool complete_in_background);
  // The start of the file as text, up to 256 KiB cut at a whole character.
  CoreResult<AttachmentTextPreview>
  prepare_attachment_for_preview(const models::Attachment &attachment);

  // ---- playback (media_playback.cpp) -------------------------------------------------------
  // The streaming variants of the file a player can choose from; none for a file the server
  // did not store. A variant that cannot be used is reported on standard error and left out.
  CoreResult<std::vector<hls_variants::MediaPlaybackSource>>
  media_playback_sources(const models::Attachment &attachment);
  // A copy whose `local_path` is `path`, stored when it changed.
  CoreResult<models::Attachment> attachment_with_local_path(const models::Attachment &attachment,
                                                            const std::filesystem::path &path);
  // `attachment_with_local_path`, then the video's cache state for that file.
  CoreResult<models::Attachment> record_cached_media(const models::Attachment &attachment,
                                                     const std::filesystem::path &path);
  // The cached file when enough of it is here to play; never downloads.
  CoreResult<std::filesystem::path>
  cached_media_attachment_for_playback(const models::Attachment &attachment);
  // The complete local file, downloaded to its end first when needed.
  CoreResult<std::filesystem::path>
  prepare_complete_media_attachment_for_playback(const models::Attachment &attachment);
  // Each video of the list prepared to start playing, in order; the number prepared. Stops
  // with "Video preload paused" once media previews are switched off.
  CoreResult<uint64_t> preload_video_attachments(std::span<const models::Attachment> attachments);

  // ---- streaming cache files (media_streaming.cpp) -----------------------------------------
  // The streaming cache file holds at least min(size, wanted) bytes, and at least one; the
  // largest value asks for the whole file. A file another download is filling is waited for.
  CoreResult<void> download_media_cache_until(const models::Attachment &attachment,
                                              const std::filesystem::path &cache_file,
                                              uint64_t wanted);
  // Fetches `missing` (chunk numbers, in order) with up to six workers and appends what is ready
  // until `need` bytes are there; the plain length of the cache file.
  CoreResult<uint64_t>
  download_media_chunks_parallel(std::string_view token, std::string_view chat_key,
                                 const protocol::file_transfer::FileManifestResponse &manifest,
                                 const std::filesystem::path &cache_file,
                                 const std::filesystem::path &chunks_dir,
                                 std::vector<uint64_t> missing, uint64_t total, uint64_t need);
  // Grows the attachment's streaming cache file in the background (one thread per file).
  void spawn_media_cache_completion(models::Attachment attachment);
  // The clock and sleep of this object's streaming waits.
  void set_media_waits(media_streaming::MediaWaits waits) { media_waits_ = std::move(waits); }

  // ---- editing a message (message_edit.cpp) ------------------------------------------------
  // The new text and, when `attachments` is given, the message's whole new attachment set (kept
  // and new files alike). A sent message changes on this device only after the server accepted
  // the edit; one never sent changes in the store only.
  CoreResult<void> edit_message_with_attachments(
      int64_t message_id, std::string_view text,
      const std::optional<std::vector<std::filesystem::path>> &attachments);

  // ---- message pages and search (message_pages.cpp) ----------------------------------------
  // Pages come oldest first by (sent_at, id). The newest `limit` messages; with an anchor
  // (sent_at, id) also every message from it on, however many that is.
  CoreResult<std::vector<models::Message>> messages_page(int64_t chat_id, std::size_t limit);
  CoreResult<std::vector<models::Message>>
  messages_page_from(int64_t chat_id, std::size_t limit,
                     std::optional<std::pair<int64_t, int64_t>> anchor);
  // Up to `limit` messages before the chat's message `before_message_id`. For a server chat and
  // a message the server numbered, that stretch of history is imported first; its failure fails
  // the page.
  CoreResult<std::vector<models::Message>>
  older_messages_page(int64_t chat_id, int64_t before_message_id, std::size_t limit);
  // The server's chats for free text or a link slug, each stored with its members and key, in
  // the server's order. Chats stored before a failure stay stored.
  CoreResult<std::vector<models::Chat>> search_chats(std::string_view query);
  // The chat's stored messages whose text (or voice transcript) contains the query, in any
  // case; newest first, at most `limit` clamped to 1..500.
  CoreResult<std::vector<models::Message>>
  search_local_messages(int64_t chat_id, std::string_view query, std::size_t limit);

private:
  // The chat update import before its member refresh, under the chat's lock.
  CoreResult<uint64_t>
  import_chat_updates_unrefreshed(std::string_view token, const models::Chat &chat,
                                  std::optional<bool> refresh_latest, std::optional<int64_t> me,
                                  const std::optional<models::UserProfile> &profile);
  // The stored chat, or `CoreError::chat_missing`.
  CoreResult<models::Chat> stored_chat(int64_t chat_id);
  // The public user id of the signed-in profile, when there is one and it has one.
  CoreResult<std::optional<int64_t>> own_public_user_id();

  CoreResult<models::UserProfile>
  register_passkey_with_token(const passkeys::CeremonyDevices &devices, std::string_view token);
  // The ceremony of a registration the server started, and the server's sign-in answer to it.
  CoreResult<protocol::auth::AuthResponse>
  passkey_registration_answer(const passkeys::CeremonyDevices &devices,
                              const protocol::passkeys::PasskeyOptionsResponse &options);
  // Ends a step-up session on the server, best effort.
  void end_step_up(const PasskeyStepUp &step_up) const;
  CoreResult<void> approve_device_transfer(const passkeys::CeremonyDevices &devices,
                                           std::string_view transfer_id,
                                           std::optional<std::string_view> secret,
                                           std::string_view display_code);

  storage::SqliteStore store_;
  protocol::server_endpoint::ServerEndpoint endpoint_;
  std::optional<std::string> last_sync_error_;
  std::size_t queued_messages_ = 0;
  std::size_t queued_files_ = 0;
  // Device key texts whose bundle verified, with their key: the same devices come with every
  // send (chat_keys.cpp).
  std::map<std::string, crypto::PublicKey, std::less<>> verified_device_keys_;
  media_streaming::MediaWaits media_waits_;
};

// Unix seconds from the system clock; 0 before 1970.
int64_t unix_now();

// The offset in seconds of a server timestamp's zone text ("Z", "+03:00", "-05:30"); none for a
// zone that does not read.
std::optional<int64_t> parse_timezone_offset(std::string_view zone);

// This computer's name for the server: COMPUTERNAME, else HOSTNAME, trimmed and cut to 191
// characters; "Velmora Desktop" when that leaves nothing.
std::string local_device_name();

// The first broken registration rule, as its message.
CoreResult<void> validate_registration(const models::RegistrationDraft &draft);

// Nothing when the username colour and name effect the server returned (the default colour when
// none) are the ones sent; else the bilingual failure asking for a server update.
CoreResult<void> ensure_username_appearance_saved(std::string_view sent,
                                                  const std::optional<std::string> &returned);

// The profile about to be stored keeps the local profile background and background photo.
void preserve_local_profile_background(models::UserProfile &profile,
                                       const models::UserProfile &local);

// The key text of a preferences transfer code (a slice of `code`), or "Invalid transfer code".
std::expected<std::string_view, std::string> preferences_transfer_key(std::string_view code);

// "Time zone: " and TZ (trimmed, at most 160 characters); none when TZ is unset or blank.
std::optional<std::string> local_location_hint();

} // namespace client_core::service
