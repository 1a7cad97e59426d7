// The server's sign-in desk, as the fake API plays it.
//
// Mounted on a `FakeApi`, it answers the sign-in and session routes for its accounts:
// - POST "/auth/login" {"login","password"}: a `LoginChallenge` for a known login (or e-mail
//   address) and password;
// - POST "/auth/login/resend" {"challenge_id"}: the same challenge again, with a new code when
//   codes are mailed (`mail_codes`);
// - POST "/auth/login/verify" {"challenge_id","code","device_name","device_os"}: a sign-in
//   answer (`AuthResponse`) for the right code, starting a new session;
// - POST "/auth/refresh" {"refresh_token"}: rotation. The current refresh token of a session
//   gives a new access and refresh token; a refresh token that was already rotated away is a
//   reuse, answered 401 "refresh token was reused or expired", and ends that whole session; an
//   unknown one is 401 "invalid refresh token";
// - POST "/auth/logout" {"refresh_token"}: ends that session (204, also for unknown tokens);
// - GET "/users/me" (and "/users/me/profile"): the user of a live access token, as a sign-in answer
//   without tokens and with the session id; 401 {"error":"unauthorized"} otherwise;
// - POST "/auth/register" (the registration fields and the device): a new account, signed in;
//   409 "username is already taken" for a login the desk knows;
// - POST "/auth/password-reset" {"login","new_password","new_password_confirmation"}: a code
//   challenge; "/auth/password-reset/verify" {"challenge_id","code"} then sets the password (204);
// - POST "/users/me/password-change" and its "/verify" (live token): the same for the signed-in
//   account, ending all its sessions;
// - POST "/users/me/email-change" {"new_email"} and its "/verify" (live token): the new address,
//   answered as a sign-in answer without tokens;
// - POST "/users/me/password-change/resend" and "/users/me/email-change/resend" {"challenge_id"}
//   (live token): that challenge of the account again, with a new code when codes are mailed;
// - POST "/auth/accounts" (live token, the registration fields): a child account (201, no body);
// - GET "/auth/accounts" (live token): every other desk account as linked, "can_add" true;
// - POST "/auth/accounts/switch" {"device_name","device_os","public_user_id"} (live token): a
//   sign-in answer with a new session for that other account; 404 for an unknown one;
// - POST "/users/me/sessions/revoke-all" (live token): ends every session of that account (204);
// - POST "/users/me/profile" (live token, the profile fields): the saved user, as a sign-in answer
//   without tokens echoing the body; a hidden about, phone or e-mail is left out.
// Every code challenge has its kind; a code for one kind is "challenge not found" for another.
// Access tokens are shaped like signed tokens whose payload carries the "session_id" claim.
// Tokens that the passkey desk issued count as live sessions here once it is attached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

class PasskeyServer;

struct DeskAccount {
  int64_t user_id = 42;
  int64_t public_user_id = 4200;
  std::string login = "ann";
  std::string password = "correct horse";
  std::string code = "123456";
  std::string first_name = "Ann";
  std::string last_name = "Lee";
  std::string email = {}; // empty: login + "@example.test"
  // The username colour value of the profile, shown to others; empty: none sent.
  std::string username_color = {};
  std::string avatar_path = {}; // a data URL or a path
  // The profile's own lines, sent shown; empty: none sent.
  std::string about = {};
  std::string birthday = {}; // "1994-05-17"
  std::string phone = {};
};

// Where a challenge's code goes: the account and the code.
using CodeMailer = std::function<void(const DeskAccount &, const std::string &code)>;

struct DeskTokens {
  std::string access_token;
  std::string refresh_token;
  std::string session_id;
};

class AuthDesk {
public:
  explicit AuthDesk(FakeApi &api, std::vector<DeskAccount> accounts = {DeskAccount{}});

  // From now on every challenge gets a fresh random code of 10 letters and digits, handed to
  // `mailer` (under the desk's lock: it must not call the desk) in place of the accounts' fixed
  // codes.
  void mail_codes(CodeMailer mailer);
  // The account of a live access token, none for any other token.
  std::optional<DeskAccount> account_of_token(const std::string &access_token) const;
  // Also answers the device list, for whoever asks for it (tests that play it themselves don't):
  // GET "/users/me/sessions" (live token) lists the account's live sessions, the caller's
  // current; DELETE "/users/me/sessions/{id}" (live token) ends that session of the account
  // (204), 404 {"error":"session not found"} for any other.
  void serve_sessions(FakeApi &api);
  // Starts a session for an account as a sign-in would, without a request.
  DeskTokens start_session(int64_t user_id);
  // The access tokens live now are refused from here on (as after their expiry); refresh
  // tokens stay valid.
  void expire_access_tokens();
  // Every "/auth/refresh" answer waits until `release_refreshes` (for tests that make many
  // threads meet a refresh in flight); `refreshes_waiting` counts the requests held.
  void hold_refreshes();
  void release_refreshes();
  size_t refreshes_waiting() const;
  // Blocks until at least `count` refreshes are held.
  void wait_for_held_refreshes(size_t count) const;
  // Answers given as `expires_in` from now on (3600 by default).
  void set_expires_in(int64_t seconds);
  // Sessions the passkey desk started are accepted (access and refresh tokens).
  void accept_tokens_of(const PasskeyServer &passkeys);

  size_t refresh_count() const;                    // "/auth/refresh" requests, answered or refused
  size_t rotation_count() const;                   // refreshes that issued new tokens
  std::vector<std::string> ended_sessions() const; // session ids, in the order they ended
  bool session_live(const std::string &session_id) const;
  std::vector<DeskAccount> accounts() const;
  // The last registration or child-account body, as sent.
  std::optional<std::string> last_registration_body() const;
  // Links two accounts by their user ids: each lists the other and may switch into it. An account
  // made through "/auth/accounts" is linked to its maker; no others are.
  void link_accounts(int64_t user_a, int64_t user_b);
  // The last accepted account switch body, as sent.
  std::optional<std::string> last_switch_body() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
