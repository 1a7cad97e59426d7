// Where the API server is and how every call reaches it.
//
// `ServerEndpoint` is a plain value of two URLs, built by each job from the environment. A path
// is tried at one or two candidate URLs (the base as configured, and the base with or without
// "/messenger-api"). HTTP clients come from three process-wide caches (public, authenticated,
// calls), each one mutex around one (token, client) entry, so pooled connections and TLS sessions
// are reused until the token changes. Transport failures become the user-facing texts of
// `describe_request_error`. The request loops over the candidates are member templates declared
// here and defined in request_helpers.hpp; include that header to call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "client_core/protocol/http_client.hpp"

namespace message_style_types {
struct MessageStyle;
} // namespace message_style_types

namespace client_core::protocol::device_keys {
struct DeviceKeyResponse;
} // namespace client_core::protocol::device_keys

namespace client_core::models {
struct AutoDeletePolicy;
struct BlockedUser;
struct LinkedAccounts;
struct LoginDraft;
struct LoginChallenge;
struct RegistrationDraft;
struct UserProfile;
struct UserSearchResult;
} // namespace client_core::models

namespace client_core::protocol::chat_records {
struct RemoteChatMember;
struct ChatListResponse;
struct ChatSearchResponse;
struct CreateChatPayload;
struct ChatSettingsPayload;
} // namespace client_core::protocol::chat_records

namespace client_core::protocol::message_records {
struct RemoteMessage;
struct MessageReceipt;
struct MessageHistoryResponse;
struct SendMessagePayload;
struct AttachmentPayload;
} // namespace client_core::protocol::message_records

namespace client_core::protocol::chat_key_records {
struct ChatDeviceKeysResponse;
struct ChatKeyEnvelopePayload;
} // namespace client_core::protocol::chat_key_records

namespace client_core::call_types {
struct CallAction;
struct CallSnapshot;
struct VoiceSession;
} // namespace client_core::call_types

namespace reactions_ui::reaction_types {
struct ReactionSnapshot;
} // namespace reactions_ui::reaction_types

namespace gif_types {
struct Gif;
struct GifPage;
} // namespace gif_types

namespace shared::polls {
struct PollSnapshot;
} // namespace shared::polls

namespace location_ui::location_types {
struct LiveAction;
struct LiveState;
struct ParticipantLocation;
} // namespace location_ui::location_types

namespace discussions_ui::discussion_types {
struct DiscussionRules;
struct DiscussionOverview;
} // namespace discussions_ui::discussion_types

namespace client_core::protocol::chat_records {
struct RemoteChat;
} // namespace client_core::protocol::chat_records

namespace client_core::protocol::device_sessions {
struct ActiveSessionsResponse;
} // namespace client_core::protocol::device_sessions

namespace client_core::protocol::reports {
struct Report;
struct ReportReceipt;
} // namespace client_core::protocol::reports

namespace client_core::protocol::device_transfer {
struct DeviceTransferStartResponse;
struct DeviceTransferDetails;
struct DeviceTransferStatus;
} // namespace client_core::protocol::device_transfer

namespace client_core::protocol::auth {
struct AuthResponse;
} // namespace client_core::protocol::auth

namespace client_core::protocol::user_profile {
struct UserProfileDetails;
} // namespace client_core::protocol::user_profile

namespace client_core::protocol::passkeys {
struct PasskeyStatusResponse;
struct PasskeyOptionsResponse;
struct RecoveryCodesResponse;
struct RecoveryCodeStatusResponse;
} // namespace client_core::protocol::passkeys

namespace client_core::protocol::file_transfer {
struct InitFileUploadResponse;
struct UploadStatusResponse;
struct FileManifestResponse;
struct FileChunkResponse;
} // namespace client_core::protocol::file_transfer

namespace client_core::protocol::media_variants {
struct UploadMediaVariantRequest;
struct MediaVariantsResponse;
} // namespace client_core::protocol::media_variants

namespace client_core::protocol::server_endpoint {

using namespace std::chrono_literals;

inline constexpr http_client::Timeouts standard_timeouts{30'000ms, 8'000ms};
inline constexpr http_client::Timeouts calls_timeouts{8'000ms, 3'000ms};

inline constexpr std::string_view api_prefix = "/messenger-api";
inline constexpr std::string_view websocket_path = "/messenger-ws";

// The server's body of a failed call: {"error": text}; unknown keys ignored.
struct ErrorResponse {
  std::string error;

  // None unless `body` is exactly such an object.
  static std::optional<ErrorResponse> read(std::string_view body);
};

struct ServerEndpoint {
  std::string api_url; // used as it stands; trailing "/" ignored when URLs are formed
  std::string ws_url;

  // ORVANE_API_URL and ORVANE_WS_URL, read on every call; unset or non-UTF-8 gives the defaults.
  static ServerEndpoint from_env_or_default();

  // The one or two URLs a path is tried at, in order.
  std::vector<std::string> endpoint_urls(std::string_view path) const;
  // A server-relative URL made absolute against `api_url`; http(s) URLs stay as they are.
  std::string absolute_url(std::string_view value) const;

  // The cached client for a token (trimmed; none for public calls) and client kind.
  static std::expected<http_client::Client, std::string>
  cached_http_client(const std::optional<std::string> &token, bool for_calls);

  // ---- request loops (request_helpers.hpp) -----------------------------------------------
  template <class T>
  static std::expected<T, std::string> json_or_error(http_client::Response response);
  template <class T>
  std::expected<T, std::string> get_json_with_fallback(const http_client::Client &client,
                                                       std::string_view path) const;
  template <class B, class T>
  std::expected<T, std::string> post_json_with_fallback(const http_client::Client &client,
                                                        std::string_view path, const B &body) const;
  template <class B, class T>
  std::expected<T, std::string> post_json_with_retries(const http_client::Client &client,
                                                       std::string_view path, const B &body) const;
  template <class B>
  std::expected<void, std::string> post_empty_with_fallback(const http_client::Client &client,
                                                            std::string_view path,
                                                            const B &body) const;
  std::expected<void, std::string> delete_with_fallback(const http_client::Client &client,
                                                        std::string_view path) const;
  // `body_limit`: the most the caller's bytes can be; a longer answer fails the call.
  std::expected<std::vector<uint8_t>, std::string>
  get_bytes_with_fallback(const http_client::Client &client, std::string_view path,
                          size_t body_limit) const;

  // ---- device keys (device_keys.hpp) -----------------------------------------------------
  std::expected<device_keys::DeviceKeyResponse, std::string>
  publish_device_key(std::string_view token, std::string_view device_id,
                     const std::optional<std::string> &device_name, std::string_view key_id,
                     std::string_view public_key, std::string_view algorithm) const;

  // The `AUTHENTICATED` client for a session token, trimmed; a blank token gives "sign in
  // before using server sync" and nothing is sent.
  static std::expected<http_client::Client, std::string>
  authenticated_client(std::string_view token);

  // ---- sign-in and tokens (auth.hpp): the public client, no token ------------------------
  std::expected<models::LoginChallenge, std::string> login(const models::LoginDraft &draft) const;
  std::expected<auth::AuthResponse, std::string>
  verify_login_code(std::string_view challenge_id, std::string_view code,
                    std::string_view device_name, std::string_view device_os) const;
  std::expected<models::LoginChallenge, std::string>
  resend_login_code(std::string_view challenge_id) const;
  // The registration call ("register" is a C++ keyword).
  std::expected<auth::AuthResponse, std::string>
  register_account(const models::RegistrationDraft &draft, std::string_view device_name,
                   std::string_view device_os) const;
  std::expected<auth::AuthResponse, std::string>
  refresh_session(std::string_view refresh_token) const;
  std::expected<void, std::string> revoke_session(std::string_view refresh_token) const;

  // ---- the user's profile (user_profile.hpp) ---------------------------------------------
  std::expected<auth::AuthResponse, std::string> current_user(std::string_view token) const;
  std::expected<auth::AuthResponse, std::string>
  update_profile(std::string_view token, const models::UserProfile &profile,
                 const std::optional<std::string> &avatar_path,
                 const std::optional<std::string> &encrypted_profile_payload,
                 const std::optional<std::string> &profile_background_photo) const;
  std::expected<user_profile::UserProfileDetails, std::string>
  user_profile(std::string_view token, int64_t public_user_id) const;

  // ---- passkeys and recovery codes (passkeys.hpp) ------------------------------------------
  std::expected<passkeys::PasskeyStatusResponse, std::string>
  passkey_status(std::string_view token) const;
  std::expected<passkeys::PasskeyOptionsResponse, std::string>
  start_passkey_registration(std::string_view token, std::string_view device_name,
                             std::string_view device_os,
                             const std::optional<std::string> &location) const;
  // For an account arriving by device transfer: the public client, the transfer in the body.
  std::expected<passkeys::PasskeyOptionsResponse, std::string>
  start_transferred_passkey_registration(std::string_view transfer_id,
                                         std::string_view transfer_secret,
                                         std::string_view device_name, std::string_view device_os,
                                         const std::optional<std::string> &location) const;
  std::expected<auth::AuthResponse, std::string>
  finish_passkey_registration(std::string_view ceremony_id,
                              const nlohmann::ordered_json &credential) const;
  std::expected<passkeys::PasskeyOptionsResponse, std::string>
  start_passkey_authentication(std::string_view login, std::string_view device_name,
                               std::string_view device_os) const;
  std::expected<auth::AuthResponse, std::string>
  finish_passkey_authentication(std::string_view ceremony_id,
                                const nlohmann::ordered_json &credential) const;
  std::expected<passkeys::RecoveryCodeStatusResponse, std::string>
  recovery_code_status(std::string_view token) const;
  std::expected<passkeys::RecoveryCodesResponse, std::string>
  generate_recovery_codes(std::string_view token) const;

  // ---- contacts, blocking and user search (contacts.hpp) ---------------------------------
  std::expected<std::vector<chat_records::RemoteChatMember>, std::string>
  contacts(std::string_view token) const;
  std::expected<void, std::string> add_contact(std::string_view token,
                                               int64_t public_user_id) const;
  std::expected<void, std::string> remove_contact(std::string_view token,
                                                  int64_t public_user_id) const;
  std::expected<std::vector<models::BlockedUser>, std::string>
  blocked_users(std::string_view token) const;
  std::expected<void, std::string> block_user(std::string_view token, int64_t public_user_id) const;
  std::expected<void, std::string> unblock_user(std::string_view token,
                                                int64_t public_user_id) const;
  // A query under two bytes (after trimming) gives an empty list at once, before the token check.
  std::expected<std::vector<models::UserSearchResult>, std::string>
  search_users(std::string_view token, std::string_view query) const;
  // The call worker's search: the calls client, no length guard and no token check.
  std::expected<std::vector<models::UserSearchResult>, std::string>
  call_search_users(std::string_view token, std::string_view query) const;

  // ---- linked and child accounts (accounts.hpp) ------------------------------------------
  std::expected<models::LinkedAccounts, std::string> linked_accounts(std::string_view token) const;
  std::expected<auth::AuthResponse, std::string> switch_account(std::string_view token,
                                                                int64_t public_user_id,
                                                                std::string_view device_name) const;
  std::expected<void, std::string>
  create_child_account(std::string_view token, const models::RegistrationDraft &draft) const;

  // ---- device sessions (device_sessions.hpp) ---------------------------------------------
  std::expected<device_sessions::ActiveSessionsResponse, std::string>
  active_sessions(std::string_view token) const;
  std::expected<void, std::string> revoke_device_session(std::string_view token,
                                                         std::string_view session_id) const;
  std::expected<void, std::string> revoke_all_device_sessions(std::string_view token) const;

  // ---- password reset, password and e-mail change (account_security.hpp) -----------------
  // The reset calls are signed out: the public client, no token.
  std::expected<models::LoginChallenge, std::string>
  start_password_reset(std::string_view login, std::string_view new_password,
                       std::string_view confirmation) const;
  std::expected<void, std::string> verify_password_reset(std::string_view challenge_id,
                                                         std::string_view code) const;
  std::expected<models::LoginChallenge, std::string>
  resend_password_reset_code(std::string_view challenge_id) const;
  std::expected<models::LoginChallenge, std::string>
  start_password_change(std::string_view token, std::string_view current_password,
                        std::string_view new_password, std::string_view confirmation) const;
  std::expected<void, std::string> verify_password_change(std::string_view token,
                                                          std::string_view challenge_id,
                                                          std::string_view code) const;
  std::expected<models::LoginChallenge, std::string>
  resend_password_change_code(std::string_view token, std::string_view challenge_id) const;
  std::expected<models::LoginChallenge, std::string>
  start_email_change(std::string_view token, std::string_view new_email) const;
  std::expected<auth::AuthResponse, std::string> verify_email_change(std::string_view token,
                                                                     std::string_view challenge_id,
                                                                     std::string_view code) const;
  std::expected<models::LoginChallenge, std::string>
  resend_email_change_code(std::string_view token, std::string_view challenge_id) const;

  // ---- preferences, message styles and auto-delete (preferences.hpp) ---------------------
  // The stored package as any JSON value; the caller reads its "ciphertext".
  std::expected<nlohmann::json, std::string> fetch_preferences(std::string_view token,
                                                               std::string_view package_id) const;
  std::expected<void, std::string> publish_preferences(std::string_view token,
                                                       std::string_view package_id,
                                                       std::string_view ciphertext) const;
  std::expected<void, std::string> revoke_preferences(std::string_view token,
                                                      std::string_view package_id) const;
  std::expected<void, std::string>
  save_message_style(std::string_view token, const message_style_types::MessageStyle &style) const;
  // Public user id → style, for whatever ids the server answers for.
  std::expected<std::map<std::string, message_style_types::MessageStyle>, std::string>
  fetch_message_styles(std::string_view token,
                       const std::vector<std::string> &public_user_ids) const;
  std::expected<models::AutoDeletePolicy, std::string>
  auto_delete_policy(std::string_view token) const;
  std::expected<void, std::string>
  set_auto_delete_policy(std::string_view token, const models::AutoDeletePolicy &policy) const;

  // ---- reports (reports.hpp) -------------------------------------------------------------
  // The server's id of the stored report.
  std::expected<std::string, std::string> submit_report(std::string_view token,
                                                        std::string_view chat_id,
                                                        const reports::Report &report) const;
  std::expected<std::vector<reports::ReportReceipt>, std::string>
  my_reports(std::string_view token) const;

  // ---- device transfer (device_transfer.hpp) ---------------------------------------------
  // Start, status and cancel are the new device's and carry no token.
  std::expected<device_transfer::DeviceTransferStartResponse, std::string>
  start_device_transfer(std::string_view device_name, std::string_view device_os,
                        const std::optional<std::string> &location) const;
  std::expected<device_transfer::DeviceTransferDetails, std::string>
  inspect_device_transfer(std::string_view token, std::string_view transfer_id,
                          std::optional<std::string_view> secret,
                          std::optional<std::string_view> display_code) const;
  std::expected<void, std::string>
  approve_device_transfer(std::string_view token, std::string_view transfer_id,
                          std::optional<std::string_view> secret,
                          std::optional<std::string_view> display_code) const;
  std::expected<device_transfer::DeviceTransferStatus, std::string>
  device_transfer_status(std::string_view transfer_id, std::string_view secret) const;
  std::expected<void, std::string> cancel_device_transfer(std::string_view transfer_id,
                                                          std::string_view secret) const;

  // ---- file upload and download (file_transfer.hpp) --------------------------------------
  std::expected<file_transfer::InitFileUploadResponse, std::string>
  init_file_upload(std::string_view token, std::string_view file_name, std::string_view mime_type,
                   int64_t original_size_bytes, int64_t compressed_size_bytes,
                   int64_t encrypted_size_bytes, int32_t chunk_size, int32_t chunk_count,
                   std::string_view compression, const std::optional<std::string> &sha256,
                   const std::optional<std::string> &compressed_sha256) const;
  std::expected<file_transfer::UploadStatusResponse, std::string>
  upload_status(std::string_view token, std::string_view storage_key) const;
  std::expected<void, std::string> upload_file_chunk(std::string_view token,
                                                     std::string_view storage_key, uint64_t index,
                                                     std::string_view data,
                                                     std::string_view sha256) const;
  std::expected<void, std::string> complete_file_upload(std::string_view token,
                                                        std::string_view storage_key) const;
  std::expected<file_transfer::FileManifestResponse, std::string>
  file_manifest(std::string_view token, std::string_view storage_key) const;
  std::expected<file_transfer::FileChunkResponse, std::string>
  download_file_chunk(std::string_view token, std::string_view storage_key, uint64_t index) const;
  // `range` is (start, end), end inclusive; end below start gives no bytes and sends nothing.
  std::expected<std::vector<uint8_t>, std::string>
  download_file_range(std::string_view token, std::string_view storage_key,
                      std::pair<uint64_t, uint64_t> range) const;

  // ---- streaming media variants (media_variants.hpp) -------------------------------------
  // An empty list succeeds at once and sends nothing.
  std::expected<void, std::string> upload_media_variants(
      std::string_view token, std::string_view file_id,
      const std::vector<media_variants::UploadMediaVariantRequest> &variants) const;
  std::expected<media_variants::MediaVariantsResponse, std::string>
  media_variants(std::string_view token, std::string_view file_id) const;
  std::expected<std::vector<uint8_t>, std::string>
  download_media_playlist(std::string_view token, std::string_view file_id,
                          std::string_view variant) const;
  std::expected<std::vector<uint8_t>, std::string>
  download_media_segment(std::string_view token, std::string_view file_id, std::string_view variant,
                         std::string_view segment_name) const;

  // ---- messages (messages.hpp) -----------------------------------------------------------
  // Sent again on the same candidate only when `message` carries a client message id.
  std::expected<message_records::MessageReceipt, std::string>
  send_message(std::string_view token, std::string_view chat_id,
               const message_records::SendMessagePayload &message) const;
  // No `attachments` keeps the message's files.
  std::expected<message_records::RemoteMessage, std::string> edit_message(
      std::string_view token, std::string_view message_id, std::string_view body,
      const std::optional<std::string> &encrypted_payload,
      const std::optional<std::vector<message_records::AttachmentPayload>> &attachments) const;
  // `global` deletes for every member, otherwise for this account only.
  std::expected<void, std::string> delete_message(std::string_view token,
                                                  std::string_view message_id, bool global) const;
  std::expected<void, std::string> pin_message(std::string_view token, std::string_view chat_id,
                                               const std::optional<std::string> &message_id,
                                               bool pinned) const;
  std::expected<void, std::string>
  mark_messages_read(std::string_view token, const std::vector<std::string> &message_ids) const;
  // The asked ids the server counts as read.
  std::expected<std::vector<std::string>, std::string>
  message_read_status(std::string_view token, const std::vector<std::string> &message_ids) const;
  // History pages: `limit` is clamped to 1..100.
  std::expected<message_records::MessageHistoryResponse, std::string>
  chat_history_after(std::string_view token, std::string_view chat_id, int64_t after_id,
                     size_t limit) const;
  std::expected<message_records::MessageHistoryResponse, std::string>
  chat_history_before(std::string_view token, std::string_view chat_id, int64_t before_id,
                      size_t limit) const;
  std::expected<message_records::MessageHistoryResponse, std::string>
  chat_history_latest(std::string_view token, std::string_view chat_id, size_t limit) const;
  // The change feed after `change_cursor`; -1 asks for the newest page and the current cursor.
  std::expected<message_records::MessageHistoryResponse, std::string>
  chat_message_changes(std::string_view token, std::string_view chat_id, int64_t change_cursor,
                       size_t limit) const;

  // ---- chats (chats.hpp) -----------------------------------------------------------------
  std::expected<chat_records::ChatListResponse, std::string>
  list_chats(std::string_view token) const;
  std::expected<chat_records::RemoteChat, std::string> chat(std::string_view token,
                                                            std::string_view chat_id) const;
  // A query under two bytes (after trimming) finds nothing at once, before the token check.
  std::expected<chat_records::ChatSearchResponse, std::string>
  search_chats(std::string_view token, std::string_view query) const;
  std::expected<chat_records::RemoteChat, std::string>
  create_chat(std::string_view token, const chat_records::CreateChatPayload &chat) const;
  std::expected<chat_records::RemoteChat, std::string>
  update_chat_settings(std::string_view token, std::string_view chat_id,
                       const chat_records::ChatSettingsPayload &settings) const;
  // No path removes the avatar.
  std::expected<chat_records::RemoteChat, std::string>
  update_chat_avatar(std::string_view token, std::string_view chat_id,
                     const std::optional<std::string> &avatar_path) const;
  std::expected<chat_records::RemoteChat, std::string>
  add_chat_members(std::string_view token, std::string_view chat_id,
                   const std::vector<int64_t> &public_user_ids) const;
  std::expected<chat_records::RemoteChat, std::string>
  remove_chat_member(std::string_view token, std::string_view chat_id,
                     int64_t public_user_id) const;
  std::expected<chat_records::RemoteChat, std::string>
  set_chat_member_role(std::string_view token, std::string_view chat_id, int64_t public_user_id,
                       std::string_view role) const;
  // Deleting for everyone: the server e-mails a code, and only a 2xx to its confirmation counts.
  std::expected<models::LoginChallenge, std::string>
  start_chat_delete(std::string_view token, std::string_view chat_id) const;
  std::expected<void, std::string> confirm_chat_delete(std::string_view token,
                                                       std::string_view chat_id,
                                                       std::string_view challenge_id,
                                                       std::string_view code) const;
  // Leaves the chat (or the channel subscription); see chats.hpp for the forms it tries.
  std::expected<void, std::string> delete_or_leave_chat(std::string_view token,
                                                        std::string_view chat_id) const;
  std::expected<chat_records::RemoteChat, std::string>
  subscribe_channel(std::string_view token, std::string_view chat_id) const;

  // ---- chat keys (chat_key_records.hpp) --------------------------------------------------
  std::expected<chat_key_records::ChatDeviceKeysResponse, std::string>
  chat_device_keys(std::string_view token, std::string_view chat_id) const;
  // An empty list succeeds at once and sends nothing, even without a session.
  std::expected<void, std::string> upload_chat_key_envelopes(
      std::string_view token, std::string_view chat_id,
      const std::vector<chat_key_records::ChatKeyEnvelopePayload> &envelopes) const;

  // ---- reactions, GIFs and voice transcription (message_extras.hpp) ----------------------
  // PUT adds the reaction, DELETE removes it; both carry {"emoji":…}.
  std::expected<reactions_ui::reaction_types::ReactionSnapshot, std::string>
  set_message_reaction(std::string_view token, std::string_view message_id, std::string_view emoji,
                       bool add) const;
  std::expected<std::vector<reactions_ui::reaction_types::ReactionSnapshot>, std::string>
  reaction_snapshots(std::string_view token, std::string_view chat_id,
                     const std::vector<std::string> &message_ids) const;
  // Absent indexes are sent as null; `close` closes the poll instead of voting.
  std::expected<shared::polls::PollSnapshot, std::string>
  update_poll(std::string_view token, std::string_view message_id,
              const std::optional<std::vector<uint64_t>> &selected, bool close) const;
  std::expected<shared::polls::PollSnapshot, std::string>
  poll_snapshot(std::string_view token, std::string_view message_id) const;
  std::expected<gif_types::GifPage, std::string>
  search_gifs(std::string_view token, std::string_view text, std::string_view locale,
              const std::optional<std::string> &cursor, std::string_view provider) const;
  std::expected<void, std::string> share_gif(std::string_view token,
                                             const gif_types::Gif &gif) const;
  std::expected<message_records::RemoteMessage, std::string>
  save_voice_transcription_status(std::string_view token, std::string_view message_id,
                                  const std::optional<std::string> &encrypted_payload,
                                  const std::optional<std::string> &language,
                                  std::optional<int64_t> duration_ms,
                                  std::string_view status) const;

  // ---- calls (calls.hpp): the calls client, no token check -------------------------------
  std::expected<call_types::CallSnapshot, std::string>
  call_action(std::string_view token, const call_types::CallAction &action) const;
  std::expected<call_types::CallSnapshot, std::string> call_snapshot(std::string_view token) const;
  std::expected<call_types::VoiceSession, std::string>
  voice_session(std::string_view token, std::string_view call_id) const;

  // ---- live locations (locations.hpp) ----------------------------------------------------
  // No hint after a final 404 here, unlike the other location routes.
  std::expected<location_ui::location_types::LiveState, std::string>
  location_state(std::string_view token, std::string_view message_id) const;
  std::expected<location_ui::location_types::LiveState, std::string>
  location_action(std::string_view token, std::string_view message_id,
                  const location_ui::location_types::LiveAction &action) const;
  std::expected<location_ui::location_types::LiveState, std::string>
  participant_location_action(std::string_view token, std::string_view chat_id,
                              const location_ui::location_types::LiveAction &action) const;
  // `path` is the caller's: "/messenger/chats/{id}/locations" or "/messenger/users/{id}/locations".
  std::expected<std::vector<location_ui::location_types::ParticipantLocation>, std::string>
  participant_locations(std::string_view token, std::string_view path) const;

  // ---- channel discussions (discussions.hpp) ---------------------------------------------
  std::expected<chat_records::RemoteChat, std::string>
  open_discussion(std::string_view token, std::string_view chat_id,
                  std::string_view message_id) const;
  std::expected<discussions_ui::discussion_types::DiscussionOverview, std::string>
  discussion_overview(std::string_view token, std::string_view chat_id) const;
  std::expected<discussions_ui::discussion_types::DiscussionRules, std::string>
  update_discussion_rules(std::string_view token, std::string_view chat_id,
                          const discussions_ui::discussion_types::DiscussionRules &rules) const;
};

// The built-in endpoint of this build.
ServerEndpoint built_in_endpoint();

// The user-facing text of a transport failure, its causes joined with ": ".
std::string describe_request_error(http_client::TransportError error);

// Whether a failed call's text says the route is missing (the next form may be tried).
bool route_may_need_delete_fallback(std::string_view error_text);

// Percent-encodes every byte but ASCII letters, digits and "-._~" (space is %20).
std::string encode_query(std::string_view value);

// An identifier as one path segment: percent-encoded as `encode_query`; empty or dots-only
// identifiers are refused before anything is sent.
std::expected<std::string, std::string> path_segment(std::string_view id);
std::string path_segment(int64_t id);

// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view text);

} // namespace client_core::protocol::server_endpoint
