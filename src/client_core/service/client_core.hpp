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
//   chat_keys.cpp     chat keys for writing, their envelopes both ways (see chat_keys.hpp)
//   text_delivery.cpp queuing a text locally and delivering it (rules in sending.hpp)
//   chat_creation.cpp the stored chat by id; public link slugs (chat_creation.hpp)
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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/models.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/storage/account_storage.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/poisonable_mutex.hpp"

namespace client_core::protocol::auth {
struct AuthResponse;
} // namespace client_core::protocol::auth

namespace client_core::protocol::chat_key_records {
struct RemoteChatKeyEnvelope;
} // namespace client_core::protocol::chat_key_records

namespace client_core::passkeys {
struct CeremonyDevices;
} // namespace client_core::passkeys

namespace client_core::service {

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
  CoreResult<std::vector<protocol::chat_key_records::ChatKeyEnvelopePayload>>
  chat_key_envelopes(std::string_view token, std::string_view chat_remote_id,
                     std::string_view chat_key);
  // Seals the chat's stored key afresh and uploads it; two attempts, 350 ms apart. Nothing to do
  // when the chat has no key.
  CoreResult<void> upload_current_chat_key_with_retry(std::string_view token,
                                                      std::string_view chat_remote_id,
                                                      int64_t chat_id);
  // Opens the first envelope addressed to this device and stores its key. Without
  // `replacing_for`, a chat that has a key is left alone. With it (the encrypted text of a
  // message the stored keys cannot read), the envelopes are opened all the same and a key that
  // decrypts that text replaces the stored one, which stays readable as superseded.
  CoreResult<void> import_chat_key_from_envelopes(
      int64_t chat_id, std::span<const protocol::chat_key_records::RemoteChatKeyEnvelope> envelopes,
      const std::optional<std::string> &replacing_for = std::nullopt);
  // Decrypts a text of the chat with its key, else with its superseded keys, latest first.
  CoreResult<std::string> decrypt_chat_text(int64_t chat_id, std::string_view encrypted_text);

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

private:
  CoreResult<models::UserProfile>
  register_passkey_with_token(const passkeys::CeremonyDevices &devices, std::string_view token);
  // Ends a step-up session on the server, best effort.
  void end_step_up(const PasskeyStepUp &step_up) const;

  storage::SqliteStore store_;
  protocol::server_endpoint::ServerEndpoint endpoint_;
  std::optional<std::string> last_sync_error_;
  std::size_t queued_messages_ = 0;
  std::size_t queued_files_ = 0;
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

// "Time zone: " and TZ (trimmed, at most 160 characters); none when TZ is unset or blank.
std::optional<std::string> local_location_hint();

} // namespace client_core::service
