// The stored sign-in session and its refresh.
//
// The session lives in the keyring (through the store). A token that expires within the refresh
// margin is renewed under the process-wide auth refresh lock, which is held across the refresh
// request: threads that find the same token due wait, read the session again under the lock and
// use the renewed token without a second refresh. Every decision made on a session read before
// the lock is made again on a session read under it.
#include <algorithm>
#include <limits>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/client_core.hpp"
#include "common/encoding.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

using secure_storage::SecureSession;

constexpr int64_t refresh_margin_seconds = 30;
constexpr int64_t lowest_lifetime_seconds = 60;
constexpr int64_t highest_lifetime_seconds = 86400;
constexpr int64_t unknown_expiry = std::numeric_limits<int64_t>::max();

// Server texts that mean the refresh token is dead for good.
constexpr std::string_view reused_refresh_text = "refresh token was reused or expired";
constexpr std::string_view invalid_refresh_text = "invalid refresh token";

bool is_blank(std::string_view text) { return common::utf8::is_blank(text); }

bool needs_refresh(const SecureSession &session, int64_t now) {
  if (is_blank(session.refresh_token)) return false;
  return session.access_expires_at == unknown_expiry ||
         session.access_expires_at <= now + refresh_margin_seconds;
}

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
    return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
    return std::numeric_limits<int64_t>::min();
  return a + b;
}

// Holds a session read from the store and wipes its tokens when it goes.
struct ReadSession {
  std::optional<SecureSession> value;
  ReadSession() = default;
  explicit ReadSession(std::optional<SecureSession> session) : value(std::move(session)) {}
  ReadSession(ReadSession &&) = default;
  ReadSession &operator=(ReadSession &&) = default;
  ~ReadSession() {
    if (!value) return;
    crypto::wipe(value->access_token);
    crypto::wipe(value->refresh_token);
  }
};

CoreResult<ReadSession> read_session(storage::SqliteStore &store) {
  auto session = store.auth_session();
  if (!session) return std::unexpected(CoreError::database(std::move(session.error())));
  return ReadSession(std::move(*session));
}

CoreResult<std::string> usable_access_token(const SecureSession &session) {
  if (is_blank(session.access_token))
    return std::unexpected(CoreError::message("authentication session is empty"));
  return session.access_token;
}

// The "session_id" claim of a signed token's payload, read without checking anything: it only
// decides whether the token is fit for account management.
bool has_session_claim(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return false;
  std::string_view part = token.substr(first + 1);
  if (const std::size_t next = part.find('.'); next != std::string_view::npos)
    part = part.substr(0, next);
  const auto bytes = common::encoding::decode_base64(part, common::encoding::Base64::url_unpadded);
  if (!bytes) return false;
  const auto claims = common::strict_json::parse(
      std::string_view(reinterpret_cast<const char *>(bytes->data()), bytes->size()));
  if (!claims || !claims->is_object()) return false;
  const auto found = claims->find("session_id");
  return found != claims->end() && found->is_string();
}

} // namespace

CoreResult<AuthSessionGuard> lock_auth_session() {
  static common::PoisonableMutex lock;
  auto guard = lock.lock();
  if (!guard)
    return std::unexpected(CoreError::message("authentication refresh lock is unavailable"));
  return std::move(*guard);
}

CoreResult<std::string> ClientCore::auth_token() {
  std::optional<int64_t> session_user;
  return auth_token(session_user);
}

CoreResult<std::string> ClientCore::auth_token(std::optional<int64_t> &session_user) {
  session_user.reset();
  auto first = read_session(store_);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!first->value)
    return std::unexpected(CoreError::message("sign in before using server search"));
  if (!needs_refresh(*first->value, unix_now())) {
    auto token = usable_access_token(*first->value);
    if (token) session_user = first->value->server_user_id;
    return token;
  }

  auto guard = lock_auth_session();
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto again = read_session(store_);
  if (!again) return std::unexpected(std::move(again.error()));
  if (!again->value)
    return std::unexpected(CoreError::message("authentication session is missing"));
  if (needs_refresh(*again->value, unix_now()))
    return refresh_auth_session_locked(*guard, again->value->refresh_token);
  // Another thread refreshed while this one waited.
  return usable_access_token(*again->value);
}

CoreResult<std::string> ClientCore::account_auth_token_locked(const AuthSessionGuard &guard) {
  auto session = read_session(store_);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!session->value) return std::unexpected(CoreError::message("sign in to manage accounts"));
  const SecureSession &stored = *session->value;
  if (has_session_claim(stored.access_token) && !needs_refresh(stored, unix_now()))
    return stored.access_token;
  // A refresh with a blank token can only be refused, and the refusal signs the user out; the
  // server judges the token it has instead.
  if (is_blank(stored.refresh_token)) {
    if (is_blank(stored.access_token))
      return std::unexpected(CoreError::message("sign in to manage accounts"));
    return stored.access_token;
  }
  return refresh_auth_session_locked(guard, stored.refresh_token);
}

CoreResult<std::string> ClientCore::refresh_auth_session_locked(const AuthSessionGuard &guard,
                                                                std::string_view refresh_token) {
  auto answer = endpoint_.refresh_session(refresh_token);
  if (!answer) {
    std::string text = std::move(answer.error());
    if (text.find(reused_refresh_text) != std::string::npos ||
        text.find(invalid_refresh_text) != std::string::npos) {
      if (auto cleared = store_.clear_auth_session(); !cleared)
        return std::unexpected(CoreError::database(std::move(cleared.error())));
    }
    return std::unexpected(CoreError::message(std::move(text)));
  }
  std::string token = answer->token;
  auto stored = persist_auth_response_locked(guard, std::move(*answer));
  if (!stored) {
    crypto::wipe(token);
    return std::unexpected(std::move(stored.error()));
  }
  return token;
}

CoreResult<std::string> ClientCore::refresh_rejected_auth_token(std::string_view rejected_token) {
  static constexpr std::string_view expired_text =
      "Session expired. Sign in again to save your profile.";
  auto guard = lock_auth_session();
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto session = read_session(store_);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!session->value) return std::unexpected(CoreError::message(std::string(expired_text)));
  const SecureSession &stored = *session->value;
  if (stored.access_token != rejected_token && !needs_refresh(stored, unix_now()))
    return stored.access_token;
  if (is_blank(stored.refresh_token))
    return std::unexpected(CoreError::message(std::string(expired_text)));
  return refresh_auth_session_locked(*guard, stored.refresh_token);
}

CoreResult<models::UserProfile>
ClientCore::persist_auth_response(protocol::auth::AuthResponse response) {
  auto guard = lock_auth_session();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return persist_auth_response_locked(*guard, std::move(response));
}

CoreResult<models::UserProfile>
ClientCore::persist_auth_response_locked(const AuthSessionGuard &,
                                         protocol::auth::AuthResponse response) {
  const int64_t user_id = response.user.id;
  const int64_t lifetime =
      std::clamp(response.expires_in, lowest_lifetime_seconds, highest_lifetime_seconds);
  auto previous = read_session(store_);
  if (!previous) return std::unexpected(std::move(previous.error()));
  const std::optional<SecureSession> &before = previous->value;
  const SecureSession *same_user = before && before->server_user_id == user_id ? &*before : nullptr;

  // An answer without a refresh token continues a session; it must be this account's.
  if (is_blank(response.refresh_token)) {
    const bool continues = same_user != nullptr &&
                           (!response.session_id || response.session_id == same_user->session_id);
    if (!continues) return std::unexpected(CoreError::message("the active account changed"));
  }

  const bool has_token = !is_blank(response.token);
  SecureSession next;
  next.server_user_id = user_id;
  next.access_token = has_token ? response.token : same_user ? same_user->access_token : "";
  // The expiry belongs to the access token kept; another user's never applies here.
  if (has_token || same_user == nullptr)
    next.access_expires_at = saturating_add(unix_now(), lifetime);
  else
    next.access_expires_at = same_user->access_expires_at;
  next.refresh_token = !is_blank(response.refresh_token) ? response.refresh_token
                       : same_user                       ? same_user->refresh_token
                                                         : "";
  next.session_id = response.session_id ? response.session_id
                    : same_user         ? same_user->session_id
                                        : std::nullopt;

  if (auto stored = store_.set_auth_session(next); !stored)
    return std::unexpected(CoreError::database(std::move(stored.error())));
  models::UserProfile profile = std::move(response).into_profile();
  profile.auth_token = next.access_token;
  auto saved = store_.save_profile(profile);
  if (profile.auth_token) crypto::wipe(*profile.auth_token);
  crypto::wipe(next.access_token);
  crypto::wipe(next.refresh_token);
  if (!saved) return std::unexpected(CoreError::database(std::move(saved.error())));
  return std::move(*saved);
}

CoreResult<std::optional<models::UserProfile>> ClientCore::active_profile() {
  auto session = read_session(store_);
  if (!session) return std::unexpected(std::move(session.error()));
  if (session->value) {
    // Only for its side effect: a token that is due gets refreshed now.
    if (auto token = auth_token()) crypto::wipe(*token);
  }
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  return std::move(*profile);
}

CoreResult<void> ClientCore::logout() {
  auto guard = lock_auth_session();
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto session = read_session(store_);
  if (!session) return std::unexpected(std::move(session.error()));
  if (session->value && !is_blank(session->value->refresh_token))
    (void)endpoint_.revoke_session(session->value->refresh_token); // best effort
  if (auto cleared = store_.clear_auth_session(); !cleared)
    return std::unexpected(CoreError::database(std::move(cleared.error())));
  return {};
}

CoreResult<CallCredentials> ClientCore::call_credentials() {
  protocol::server_endpoint::ServerEndpoint copy = endpoint_;
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  return CallCredentials{std::move(copy), std::move(*token)};
}

} // namespace client_core::service
