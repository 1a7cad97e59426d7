// The device-session jobs of the security pages: load the list, end one session, end them all.
// Each is a security job (one at a time, in the security slot); the frame applies its message
// (security_results.cpp). A session is ended only when it is in the list the user was shown, so a
// session id from anywhere else (a message card) never ends another device's session unseen.
#include "app/messenger_app.hpp"
#include "app/security_worker_start.hpp"

#include <algorithm>

#include "client_core/crypto.hpp"

namespace app {
namespace {

namespace sw = security_worker;
using client_core::service::ClientCore;
using security_jobs::start_worker;
using security_jobs::texts_of;

} // namespace

void MessengerApp::load_active_sessions() {
  if (!core || security_job.running()) return;
  start_worker<sw::ActiveSessions>(*this, std::nullopt,
                                   [](ClientCore &c) { return texts_of(c.active_sessions()); });
}

void MessengerApp::revoke_active_session(std::string session_id) {
  if (security_job.running() || !active_sessions_loaded) return;
  const auto shown = std::ranges::find(active_sessions, session_id,
                                       [](const auto &session) { return session.id; });
  if (shown == active_sessions.end()) return;
  const bool current = shown->current;
  ending_current_session = current;
  start_worker<sw::SessionRevoked>(
      *this, std::nullopt,
      [session_id = std::move(session_id),
       current](ClientCore &c) -> std::expected<std::vector<sw::ActiveSession>, std::string> {
        auto token = c.auth_token();
        if (!token) return std::unexpected(token.error().to_string());
        const client_core::crypto::WipeOnExit wipe(*token);
        if (auto revoked = c.endpoint().revoke_device_session(*token, session_id); !revoked)
          return std::unexpected(std::move(revoked.error()));
        // This device's own session is gone: there is nothing left to list with it.
        if (current) return std::vector<sw::ActiveSession>{};
        return texts_of(c.active_sessions());
      });
}

void MessengerApp::revoke_all_active_sessions() {
  if (security_job.running()) return;
  start_worker<sw::AllSessionsRevoked>(
      *this, std::nullopt, [](ClientCore &c) { return texts_of(c.revoke_all_device_sessions()); });
}

void MessengerApp::open_password_change_window() {
  password_change_open = true;
  clear_password_change();
}

void MessengerApp::open_email_change_window() {
  email_change_open = true;
  new_email_input.clear();
  email_change_code = client_core::crypto::SecretText{};
  email_change_challenge.reset();
  email_change_error.reset();
}

void MessengerApp::open_blocked_users_window() {
  blocked_users_open = true;
  blocked_users_query.clear();
  refresh_blocked_users();
}

} // namespace app
