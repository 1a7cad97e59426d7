// Sign-in by e-mailed code, registration, the password and e-mail confirmations, and the finish
// that every sign-in shares.
//
// Each call runs on a background job's own `ClientCore` and keeps nothing between calls; the
// screens hold the challenge ids. `complete_sign_in` decides where an answer goes: into the open
// database when it is the account already in use, else into that account's own database through
// the workspace switch, after which the interface restarts into it.
#include <filesystem>
#include <type_traits>
#include <utility>

#include "client_core/account_ui.hpp"
#include "client_core/crypto.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/registration_phone.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/storage/account_storage.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"

namespace client_core::service {
namespace {

namespace account_storage = storage::account_storage;
using protocol::auth::AuthResponse;

// Goes out with the login code check and with the registration, the two calls here that sign this
// device in; `create_child_account` sends no device details.
constexpr std::string_view device_os = "linux";
// Counted in characters, while the upper limit below is counted in bytes: eight Cyrillic letters
// satisfy this minimum and already take 16 bytes.
constexpr std::size_t password_min_chars = 8;
constexpr std::size_t new_password_max_bytes = 72;

bool is_blank(std::string_view text) { return common::utf8::is_blank(text); }

CoreError message(std::string_view text) { return CoreError::message(std::string(text)); }

// Turns the endpoint's plain error text into a `CoreError` and passes a good answer through, so
// that calls which only forward a result need no error branch of their own.
template <class T> CoreResult<T> from_server(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(CoreError::message(std::move(result.error())));
  // A void result has no value to move out, so the two cases need separate returns chosen at
  // compile time.
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// Only tests that the number can be normalized; the normalized form is dropped and the draft goes
// on as it was typed.
bool valid_phone(std::string_view typed) {
  return registration_phone::normalized_phone(typed).has_value();
}

// Where a sign-in answer belongs when it is not the open database's account.
struct OtherAccount {
  std::filesystem::path data_folder;
  // The legacy id of the stored selection or, when there is no selection yet, the id saved in the
  // open database.
  int64_t legacy_id = 0;
  int64_t new_id = 0;
};

} // namespace

// Stops at the first field that fails, so the user sees one message at a time. `register_user` and
// `create_child_account` both run it before they send the draft, and it leaves the draft
// unchanged.
CoreResult<void> validate_registration(const models::RegistrationDraft &draft) {
  if (is_blank(draft.first_name)) return std::unexpected(message("first name is required"));
  if (is_blank(draft.last_name)) return std::unexpected(message("last name is required"));
  if (is_blank(draft.username)) return std::unexpected(message("username is required"));
  if (is_blank(draft.email)) return std::unexpected(message("email is required"));
  if (!valid_phone(draft.phone)) return std::unexpected(message("enter a valid phone number"));
  // Spaces at the ends do not count towards the minimum: seven letters with a space on each side
  // are 7 characters here and are refused.
  if (common::utf8::char_count(common::utf8::trim(draft.password)) < password_min_chars)
    return std::unexpected(message("password must be at least 8 characters"));
  return {};
}

// The first of two steps: the returned challenge carries what the caller needs for
// `verify_login_code`. Nothing is stored on this device yet.
CoreResult<models::LoginChallenge> ClientCore::request_login_code(const models::LoginDraft &draft) {
  if (is_blank(draft.login) || is_blank(draft.password))
    return std::unexpected(message("login and password are required"));
  return from_server(endpoint_.login(draft));
}

// The second step: a right code brings the full sign-in answer, which `complete_sign_in` then
// stores. An error from the server returns before local state is touched.
CoreResult<models::UserProfile> ClientCore::verify_login_code(std::string_view challenge_id,
                                                              std::string_view code) {
  if (is_blank(challenge_id) || is_blank(code))
    return std::unexpected(message("verification code is required"));
  auto answer = endpoint_.verify_login_code(challenge_id, code, local_device_name(), device_os);
  if (!answer) return std::unexpected(CoreError::message(std::move(answer.error())));
  return complete_sign_in(std::move(*answer));
}

// The server's answer to a registration is already a sign-in, so it takes the same finish as a
// verified code, without a challenge in between.
CoreResult<models::UserProfile> ClientCore::register_user(const models::RegistrationDraft &draft) {
  if (auto valid = validate_registration(draft); !valid) return std::unexpected(valid.error());
  auto answer = endpoint_.register_account(draft, local_device_name(), device_os);
  if (!answer) return std::unexpected(CoreError::message(std::move(answer.error())));
  return complete_sign_in(std::move(*answer));
}

// The answer is moved into one of two paths, the workspace switch or the open database. An error
// can come after the server has accepted the sign-in, because storing, switching and key
// publishing all follow it.
CoreResult<models::UserProfile> ClientCore::complete_sign_in(AuthResponse response) {
  // Whether the answer is for another account than the one whose database this object has open;
  // anything that cannot be told keeps the answer here.
  const auto other_account = [&]() -> std::optional<OtherAccount> {
    // A missing, zero or negative id cannot choose an account database, so such an answer stays
    // with the open one.
    const std::optional<int64_t> new_id = response.user.public_user_id;
    if (!new_id || *new_id <= 0) return std::nullopt;
    const auto app_data = services::try_app_data_directory();
    if (!app_data) return std::nullopt;
    const std::filesystem::path data = *app_data / "data";
    const std::optional<account_storage::Selection> selection = account_storage::selection(data);
    const std::filesystem::path active =
        selection ? account_storage::database(data, selection->legacy, selection->active)
                  : data / account_storage::database_file_name;
    // The switch is only for an object that has the active database open; with another path open,
    // the answer is stored where this object already works.
    if (store_.path() != active) return std::nullopt;
    int64_t current = 0;
    int64_t legacy = 0;
    if (selection) {
      current = selection->active;
      legacy = selection->legacy;
    } else {
      // Without a selection the saved id serves as both the current and the legacy id: with 5
      // saved and an answer for 9, the result is legacy 5 and new 9. With no saved id, or a failed
      // read, there is no account to switch from.
      const auto saved = store_.saved_public_user_id();
      if (!saved || !*saved) return std::nullopt;
      current = legacy = **saved;
    }
    // The same account signing in again only renews the session in its own database.
    if (current == *new_id) return std::nullopt;
    return OtherAccount{data, legacy, *new_id};
  }();

  if (other_account) {
    // The target is opened before the session lock is taken, so a database that cannot be opened
    // ends the attempt with the lock untouched.
    auto target = open_account_database(
        other_account->data_folder,
        account_storage::Selection{other_account->legacy_id, other_account->new_id});
    if (!target) return std::unexpected(std::move(target.error()));
    auto guard = lock_auth_session();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto profile =
        commit_workspace_switch(*guard, other_account->data_folder, other_account->legacy_id,
                                other_account->new_id, std::move(*target), std::move(response));
    // Set only after the switch has succeeded; a failed one returns its error and asks for no
    // restart.
    if (profile) account_ui::RESTART.store(true);
    return profile;
  }

  auto profile = persist_auth_response(std::move(response));
  if (!profile) return profile;
  // Publishing needs the token, so it follows the storing of the session; a profile without a
  // token skips it and still counts as signed in.
  if (profile->auth_token) {
    auto published = publish_current_device_key(*profile->auth_token);
    // The session stays stored: the next start finds the user signed in.
    if (!published) return std::unexpected(std::move(published.error()));
  }
  return profile;
}

// All checks run locally before the request, and the first failure decides the message. The
// passwords are compared byte for byte and are not trimmed.
CoreResult<models::LoginChallenge> ClientCore::start_password_reset(std::string_view login,
                                                                    std::string_view new_password,
                                                                    std::string_view confirmation) {
  if (is_blank(login)) return std::unexpected(message("login is required"));
  if (new_password != confirmation)
    return std::unexpected(message("new password confirmation does not match"));
  if (common::utf8::char_count(new_password) < password_min_chars)
    return std::unexpected(message("new password must be at least 8 characters"));
  // Letters outside ASCII reach this limit sooner: 37 Cyrillic letters are 74 bytes and are
  // refused, 36 are exactly 72 and pass.
  if (new_password.size() > new_password_max_bytes)
    return std::unexpected(message("new password must not exceed 72 bytes"));
  return from_server(
      endpoint_.start_password_reset(common::utf8::trim(login), new_password, confirmation));
}

// Works without a session: the challenge id and the code are all that is sent, and nothing is
// stored or cleared here.
CoreResult<void> ClientCore::verify_password_reset(std::string_view challenge_id,
                                                   std::string_view code) {
  if (is_blank(challenge_id) || is_blank(code))
    return std::unexpected(message("verification code is required"));
  return from_server(endpoint_.verify_password_reset(challenge_id, code));
}

// After the server accepts the change, the stored session is cleared. An error from the lock or
// the clearing therefore does not mean that the old password still holds.
CoreResult<void> ClientCore::verify_password_change(std::string_view challenge_id,
                                                    std::string_view code) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto changed = endpoint_.verify_password_change(*token, challenge_id, code);
  // Wiped before the result is looked at, so the success and the error path both leave no token
  // text behind in this variable.
  crypto::wipe(*token);
  if (!changed) return std::unexpected(CoreError::message(std::move(changed.error())));
  // Under the lock, so a refresh in flight cannot store its session again after the clearing.
  auto guard = lock_auth_session();
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (auto cleared = store_.clear_auth_session(); !cleared)
    return std::unexpected(CoreError::database(std::move(cleared.error())));
  return {};
}

// The answer goes straight to `persist_auth_response`: the account is the one already open, so the
// workspace choice and the key publishing of `complete_sign_in` are not run.
CoreResult<models::UserProfile> ClientCore::verify_email_change(std::string_view challenge_id,
                                                                std::string_view code) {
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto answer = endpoint_.verify_email_change(*token, challenge_id, code);
  crypto::wipe(*token);
  if (!answer) return std::unexpected(CoreError::message(std::move(answer.error())));
  return persist_auth_response(std::move(*answer));
}

// Creates the account under the signed-in user's token. No answer is stored, so the present
// session and the open database stay as they are.
CoreResult<void> ClientCore::create_child_account(const models::RegistrationDraft &draft) {
  if (auto valid = validate_registration(draft); !valid) return std::unexpected(valid.error());
  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto created = endpoint_.create_child_account(*token, draft);
  crypto::wipe(*token);
  return from_server(std::move(created));
}

} // namespace client_core::service
