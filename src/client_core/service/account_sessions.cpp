// The account's server sessions, the accounts linked to it, and the switch to one of them.
//
// The switch holds the auth refresh lock from reading the current account's token until the
// commit has written the new selection, so no refresh or other sign-in can interleave; it works
// with two client cores, this one on the current account's database and one on the target's.
// After it returns the interface restarts the program into the target account.
#include <algorithm>
#include <utility>

#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/device_sessions.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/session_order.hpp"
#include "client_core/storage/account_storage.hpp"
#include "common/services.hpp"

namespace client_core::service {

using protocol::device_sessions::ActiveSession;

namespace session_order {
namespace {

// Marks this device's entry when the server marked none: by the stored session id, else by this
// device's id. At most one entry is marked.
void mark_current(std::vector<ActiveSession> &sessions,
                  const std::optional<std::string> &session_id,
                  const std::optional<std::string> &device_id) {
  if (std::any_of(sessions.begin(), sessions.end(),
                  [](const ActiveSession &s) { return s.current; }))
    return;
  if (session_id) {
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const ActiveSession &s) { return s.id == *session_id; });
    if (found != sessions.end()) {
      found->current = true;
      return;
    }
  }
  if (!device_id) return;
  const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const ActiveSession &s) {
    return s.device_id == *device_id;
  });
  if (found != sessions.end()) found->current = true;
}

} // namespace

void order_for_display(std::vector<ActiveSession> &sessions,
                       const std::optional<std::string> &session_id,
                       const std::optional<std::string> &device_id) {
  mark_current(sessions, session_id, device_id);
  // Byte-wise text order of the server's times: a prefix sorts before the longer text.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const ActiveSession &a, const ActiveSession &b) {
                     if (a.current != b.current) return a.current;
                     return a.last_active_at > b.last_active_at;
                   });
}

} // namespace session_order

CoreResult<std::vector<ActiveSession>> ClientCore::active_sessions() {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  const crypto::WipeOnExit wipe_token(*token);

  auto identity = publish_current_device_key(*token);
  if (!identity) return std::unexpected(std::move(identity.error()));
  std::optional<std::string> device_id;
  if (*identity) device_id = (*identity)->device_id;

  auto session = store_.auth_session();
  if (!session) return std::unexpected(CoreError::database(std::move(session.error())));
  std::optional<std::string> session_id;
  if (*session) {
    session_id = (*session)->session_id;
    crypto::wipe((*session)->access_token);
    crypto::wipe((*session)->refresh_token);
  }

  auto listed = endpoint_.active_sessions(*token);
  if (!listed) return std::unexpected(CoreError::message(std::move(listed.error())));
  std::vector<ActiveSession> sessions = std::move(listed->sessions);
  session_order::order_for_display(sessions, session_id, device_id);
  return sessions;
}

CoreResult<void> ClientCore::revoke_all_device_sessions() {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto revoked = endpoint_.revoke_all_device_sessions(*token);
  crypto::wipe(*token);
  if (!revoked) return std::unexpected(CoreError::message(std::move(revoked.error())));
  // Under the lock, so a refresh in flight cannot store its session again after the clearing.
  auto guard = lock_auth_session();
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (auto cleared = store_.clear_auth_session(); !cleared)
    return std::unexpected(CoreError::database(std::move(cleared.error())));
  return {};
}

CoreResult<models::LinkedAccounts> ClientCore::linked_accounts() {
  std::string token;
  {
    auto guard = lock_auth_session();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto taken = account_auth_token_locked(*guard);
    if (!taken) return std::unexpected(std::move(taken.error()));
    token = std::move(*taken);
  } // the lock is not held across the request
  auto accounts = endpoint_.linked_accounts(token);
  crypto::wipe(token);
  if (!accounts) return std::unexpected(CoreError::message(std::move(accounts.error())));
  return std::move(*accounts);
}

CoreResult<void> ClientCore::prepare_account_switch(int64_t target_id) {
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  const std::optional<int64_t> own_id = *profile ? (*profile)->public_user_id : std::nullopt;
  if (*profile && (*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);
  if (!own_id || target_id <= 0 || target_id == *own_id)
    return std::unexpected(CoreError::message("account is unavailable"));

  auto app_data = services::try_app_data_directory();
  if (!app_data) return std::unexpected(CoreError::file(std::move(app_data.error())));
  const std::filesystem::path data = *app_data / "data";
  const auto selection = storage::account_storage::selection(data);
  const int64_t legacy_id = selection ? selection->legacy : *own_id;

  auto target = open_account_database(data, {legacy_id, target_id});
  if (!target) return std::unexpected(std::move(target.error()));

  auto guard = lock_auth_session();
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto token = account_auth_token_locked(*guard);
  if (!token) return std::unexpected(std::move(token.error()));
  auto answer = endpoint_.switch_account(*token, target_id, local_device_name());
  crypto::wipe(*token);
  if (!answer) return std::unexpected(CoreError::message(std::move(answer.error())));
  auto committed = commit_workspace_switch(*guard, data, legacy_id, target_id, std::move(*target),
                                           std::move(*answer));
  if (!committed) return std::unexpected(std::move(committed.error()));
  if (committed->auth_token) crypto::wipe(*committed->auth_token);
  return {};
}

} // namespace client_core::service
