// The server's sign-in desk, as the fake API plays it.
//
// Mounted on a `FakeApi`, it answers the sign-in and session routes for its accounts:
// - POST "/auth/login" {"login","password"}: a `LoginChallenge` for a known login and password;
// - POST "/auth/login/verify" {"challenge_id","code","device_name","device_os"}: a sign-in
//   answer (`AuthResponse`) for the right code, starting a new session;
// - POST "/auth/refresh" {"refresh_token"}: rotation. The current refresh token of a session
//   gives a new access and refresh token; a refresh token that was already rotated away is a
//   reuse, answered 401 "refresh token was reused or expired", and ends that whole session; an
//   unknown one is 401 "invalid refresh token";
// - POST "/auth/logout" {"refresh_token"}: ends that session (204, also for unknown tokens);
// - GET "/users/me" (and "/users/me/profile"): the user of a live access token, as a sign-in answer
// without tokens and
//   with the session id; 401 {"error":"unauthorized"} otherwise.
// Access tokens are shaped like signed tokens whose payload carries the "session_id" claim.
// Tokens that the passkey desk issued count as live sessions here once it is attached.
#pragma once

#include <cstdint>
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
};

struct DeskTokens {
  std::string access_token;
  std::string refresh_token;
  std::string session_id;
};

class AuthDesk {
public:
  explicit AuthDesk(FakeApi &api, std::vector<DeskAccount> accounts = {DeskAccount{}});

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

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
