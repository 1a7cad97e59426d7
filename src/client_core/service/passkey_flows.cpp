// The client core's side of passkeys: the server exchanges around a FIDO2 ceremony.
//
// A step-up proves again that the signed-in user is present and yields a fresh server session
// for one sensitive request (a further passkey, recovery codes). That session is used from memory
// and ended on the server afterwards; the stored session is never replaced by it, so there is
// nothing to put back, a token refresh on another thread in between stays valid, and the result
// of the sensitive request cannot be lost to a failed restore. An answer for another account
// than the signed-in one is refused.
#include <algorithm>
#include <utility>

#include "client_core/crypto.hpp"
#include "client_core/passkeys.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/passkeys.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/client_core.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

using protocol::auth::AuthResponse;
using protocol::passkeys::RecoveryCodesResponse;

constexpr std::string_view device_os = "linux";

bool is_blank(std::string_view text) { return common::utf8::is_blank(text); }

CoreError message(std::string_view text) { return CoreError::message(std::string(text)); }

void wipe_answer(AuthResponse &answer) {
  crypto::wipe(answer.token);
  crypto::wipe(answer.refresh_token);
}

// Whether the signed-in account has a passkey.
CoreResult<bool> has_passkey(const protocol::server_endpoint::ServerEndpoint &endpoint,
                             std::string_view token) {
  auto status = endpoint.passkey_status(token);
  if (!status) return std::unexpected(CoreError::message(std::move(status.error())));
  return status->registered;
}

} // namespace

PasskeyStepUp::~PasskeyStepUp() {
  crypto::wipe(step_up_session.access_token);
  crypto::wipe(step_up_session.refresh_token);
}

void ClientCore::end_step_up(const PasskeyStepUp &step_up) const {
  if (!is_blank(step_up.step_up_session.refresh_token))
    (void)endpoint_.revoke_session(step_up.step_up_session.refresh_token); // best effort
}

CoreResult<AuthResponse> ClientCore::passkey_auth_response(std::string_view login) {
  return passkey_auth_response(passkeys::linux_devices(), login);
}

CoreResult<AuthResponse> ClientCore::passkey_auth_response(const passkeys::CeremonyDevices &devices,
                                                           std::string_view login) {
  const std::string_view trimmed = common::utf8::trim(login);
  if (trimmed.empty()) return std::unexpected(message("login is required"));
  auto options = endpoint_.start_passkey_authentication(trimmed, local_device_name(), device_os);
  if (!options) return std::unexpected(CoreError::message(std::move(options.error())));
  auto credential =
      passkeys::authenticate(devices, endpoint_.api_url, options->origin, options->public_key);
  if (!credential) return std::unexpected(CoreError::message(std::move(credential.error())));
  auto answer = endpoint_.finish_passkey_authentication(options->ceremony_id, *credential);
  if (!answer) return std::unexpected(CoreError::message(std::move(answer.error())));
  return std::move(*answer);
}

CoreResult<PasskeyStepUp> ClientCore::begin_passkey_step_up() {
  return begin_passkey_step_up(passkeys::linux_devices());
}

CoreResult<PasskeyStepUp>
ClientCore::begin_passkey_step_up(const passkeys::CeremonyDevices &devices) {
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  if (!*profile) return std::unexpected(message("sign in before verifying a passkey"));
  const models::UserProfile &signed_in = **profile;
  const std::string login = !is_blank(signed_in.username) ? signed_in.username : signed_in.email;
  const std::optional<int64_t> account = signed_in.server_user_id;
  if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);

  auto answer = passkey_auth_response(devices, login);
  if (!answer) return std::unexpected(std::move(answer.error()));

  PasskeyStepUp step_up;
  secure_storage::SecureSession &session = step_up.step_up_session;
  session.server_user_id = answer->user.id;
  session.access_token = std::move(answer->token);
  session.refresh_token = std::move(answer->refresh_token);
  session.session_id = answer->session_id;
  session.access_expires_at = unix_now() + std::clamp<int64_t>(answer->expires_in, 60, 86400);
  wipe_answer(*answer);

  if (!account || *account != session.server_user_id) {
    end_step_up(step_up);
    return std::unexpected(message("passkey belongs to another account"));
  }
  if (is_blank(session.access_token)) {
    end_step_up(step_up);
    return std::unexpected(message("passkey verification did not create a session"));
  }
  return step_up;
}

CoreResult<models::UserProfile> ClientCore::register_current_device_passkey() {
  return register_current_device_passkey(passkeys::linux_devices());
}

CoreResult<models::UserProfile>
ClientCore::register_current_device_passkey(const passkeys::CeremonyDevices &devices) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto registered = has_passkey(endpoint_, *token);
  if (!registered) {
    crypto::wipe(*token);
    return std::unexpected(std::move(registered.error()));
  }
  // A first passkey needs no step-up.
  if (!*registered) {
    auto result = register_passkey_with_token(devices, *token);
    crypto::wipe(*token);
    return result;
  }
  crypto::wipe(*token);

  auto step_up = begin_passkey_step_up(devices);
  if (!step_up) return std::unexpected(std::move(step_up.error()));
  auto result = register_passkey_with_token(devices, step_up->step_up_session.access_token);
  end_step_up(*step_up);
  // On success the registration's own session is stored; on failure the stored session was never
  // touched.
  return result;
}

CoreResult<models::UserProfile> ClientCore::register_current_device_passkey_with_current_session() {
  return register_current_device_passkey_with_current_session(passkeys::linux_devices());
}

CoreResult<models::UserProfile> ClientCore::register_current_device_passkey_with_current_session(
    const passkeys::CeremonyDevices &devices) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto result = register_passkey_with_token(devices, *token);
  crypto::wipe(*token);
  return result;
}

CoreResult<models::UserProfile>
ClientCore::register_passkey_with_token(const passkeys::CeremonyDevices &devices,
                                        std::string_view token) {
  auto options = endpoint_.start_passkey_registration(token, local_device_name(), device_os,
                                                      local_location_hint());
  if (!options) return std::unexpected(CoreError::message(std::move(options.error())));
  auto answer = passkey_registration_answer(devices, *options);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return persist_auth_response(std::move(*answer));
}

CoreResult<AuthResponse>
ClientCore::passkey_registration_answer(const passkeys::CeremonyDevices &devices,
                                        const protocol::passkeys::PasskeyOptionsResponse &options) {
  auto credential =
      passkeys::register_passkey(devices, endpoint_.api_url, options.origin, options.public_key);
  if (!credential) return std::unexpected(CoreError::message(std::move(credential.error())));
  auto answer = endpoint_.finish_passkey_registration(options.ceremony_id, *credential);
  if (!answer) return std::unexpected(CoreError::message(std::move(answer.error())));
  return std::move(*answer);
}

CoreResult<RecoveryCodesResponse> ClientCore::generate_recovery_codes() {
  return generate_recovery_codes(passkeys::linux_devices());
}

CoreResult<RecoveryCodesResponse>
ClientCore::generate_recovery_codes(const passkeys::CeremonyDevices &devices) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto registered = has_passkey(endpoint_, *token);
  crypto::wipe(*token);
  if (!registered) return std::unexpected(std::move(registered.error()));
  if (!*registered)
    return std::unexpected(message("register a passkey before generating recovery codes"));

  auto step_up = begin_passkey_step_up(devices);
  if (!step_up) return std::unexpected(std::move(step_up.error()));
  auto codes = endpoint_.generate_recovery_codes(step_up->step_up_session.access_token);
  end_step_up(*step_up);
  // The stored session was never swapped, so nothing is left to restore and the codes the server
  // issued always reach the caller.
  if (!codes) return std::unexpected(CoreError::message(std::move(codes.error())));
  return std::move(*codes);
}

} // namespace client_core::service
