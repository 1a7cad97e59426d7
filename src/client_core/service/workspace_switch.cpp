// The last step of moving the client to another account's database.
//
// Writes, in this order: the new account's session and profile (through the target store), the
// account selection "active-account.json" (a temporary file renamed over it), and last the end of
// the old account's session. Until the rename the old account is the one a start opens, so any
// failure before it ends the new session again and leaves the old account signed in; after it,
// ending the old session is best effort. The caller holds the auth refresh lock throughout.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <sodium.h>

#include "client_core/crypto.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/account_storage.hpp"
#include "common/atomic_file.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

// "active-account-" + 16 lower-case hex digits of a random 64-bit number + ".tmp": the name other
// programs looking at the data folder know as the selection's temporary file.
std::filesystem::path selection_temporary(const std::filesystem::path &data_folder) {
  uint64_t number = 0;
  randombytes_buf(&number, sizeof number);
  char name[48];
  std::snprintf(name, sizeof name, "active-account-%016" PRIx64 ".tmp", number);
  return data_folder / name;
}

std::string selection_json(int64_t legacy_id, int64_t target_id) {
  return "{\"legacy\":" + std::to_string(legacy_id) + ",\"active\":" + std::to_string(target_id) +
         "}";
}

} // namespace

CoreResult<models::UserProfile> ClientCore::commit_workspace_switch(
    const AuthSessionGuard &guard, const std::filesystem::path &data_folder, int64_t legacy_id,
    int64_t target_id, ClientCore target, protocol::auth::AuthResponse response) {
  std::string new_refresh_token = response.refresh_token;
  const crypto::WipeOnExit wipe_refresh(new_refresh_token);

  if (response.user.public_user_id != target_id || common::utf8::is_blank(new_refresh_token))
    return std::unexpected(CoreError::message("the server returned an unexpected account"));

  // A failure after the server issued the new session: end it, here and there.
  const auto abandon = [&](CoreError error) -> CoreResult<models::UserProfile> {
    (void)target.endpoint_.revoke_session(new_refresh_token);
    (void)target.store_.clear_auth_session();
    return std::unexpected(std::move(error));
  };

  auto profile = target.persist_auth_response_locked(guard, std::move(response));
  if (!profile) return abandon(std::move(profile.error()));

  const std::filesystem::path selection =
      data_folder / storage::account_storage::selection_file_name;
  if (auto written = common::atomic_file::write_via(selection_temporary(data_folder), selection,
                                                    selection_json(legacy_id, target_id));
      !written) {
    // Flushing the folder can fail after the rename; the new selection then stands and the new
    // session must not be ended under it.
    const storage::account_storage::Selection wanted{legacy_id, target_id};
    if (storage::account_storage::read_selection(data_folder) != wanted)
      return abandon(CoreError::file(std::move(written.error())));
  }

  // The selection names the new account now; the old one only has to be signed out.
  if (auto old = store_.auth_session(); old && *old) {
    if (!common::utf8::is_blank((*old)->refresh_token))
      (void)endpoint_.revoke_session((*old)->refresh_token);
    crypto::wipe((*old)->access_token);
    crypto::wipe((*old)->refresh_token);
  }
  (void)store_.clear_auth_session();
  return profile;
}

} // namespace client_core::service
