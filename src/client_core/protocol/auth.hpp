// Sign-in records: the answer of every call that starts or renews a session (`AuthResponse`),
// the server's record of the signed-in user (`AuthUser`), the request bodies of the sign-in calls
// and the mapping of an answer onto the local profile.
//
// The six sign-in calls (login, code check, code resend, registration, refresh, logout) are
// `ServerEndpoint` members declared in server_endpoint.hpp and defined in auth.cpp; they need no
// token and use the public client.
//
// The access and refresh tokens of an answer belong in the keyring session only: `into_profile`
// leaves the profile's token empty, so a stored profile never carries one; `session_token` gives
// the access token the caller keeps in its session.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client_core/models.hpp"

namespace client_core::protocol::auth {

using models::Coordinates;

struct AuthUser {
  int64_t id = 0;
  std::optional<int64_t> public_user_id;
  std::string username;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> phone;
  std::optional<std::string> avatar_path;
  std::string about;
  std::string birthday;
  std::optional<std::string> username_color;
  bool show_first_name = true;
  bool show_last_name = true;
  bool show_username_color = true;
  bool show_about = true;
  bool show_avatar = true;
  bool show_phone = false;
  bool show_email = false;
  std::string privacy_first_name;
  std::string privacy_last_name;
  std::string privacy_username_color;
  std::string privacy_about;
  std::string privacy_avatar;
  std::string privacy_phone;
  std::string privacy_email;
  std::string privacy_birthday;
  std::string privacy_last_seen;
  std::string privacy_location;
  bool location_tracking = true;
  std::optional<Coordinates> profile_coordinates;

  static std::expected<AuthUser, std::string> from_json(std::string_view text);
};

struct AuthResponse {
  std::string token;
  std::string refresh_token;
  int64_t expires_in = 0; // seconds from now
  std::optional<std::string> session_id;
  AuthUser user;

  static std::expected<AuthResponse, std::string> from_json(std::string_view text);

  // The local profile of the user (row id 0, not stored yet). Never fails.
  models::UserProfile into_profile() &&;
};

// The profile mapping as a free function, consuming the answer.
models::UserProfile into_profile(AuthResponse response);

// The access token to keep in the session: the answer's token exactly as received when it holds
// anything but white space; none otherwise.
std::optional<std::string> session_token(const AuthResponse &response);

// Exactly "everyone", "contacts" or "nobody".
bool is_audience(std::string_view text);

// ---- request bodies -------------------------------------------------------------------------

struct LoginPayload {
  std::string login; // trimmed by the caller of the body
  std::string password;
  std::string to_json() const;
};

struct VerifyLoginPayload {
  std::string challenge_id;
  std::string code;
  std::string device_name;
  std::string device_os;
  std::string to_json() const;
};

struct RefreshTokenPayload {
  std::string refresh_token;
  std::string to_json() const;
};

// Registration and child-account creation: the five name and contact fields trimmed, the
// password as typed.
struct RegisterPayload {
  std::string first_name;
  std::string last_name;
  std::string username;
  std::string email;
  std::string phone;
  std::string password;
  std::string device_name;
  std::string device_os;

  static RegisterPayload from_draft(const models::RegistrationDraft &draft,
                                    std::string_view device_name, std::string_view device_os);
  std::string to_json() const;
};

} // namespace client_core::protocol::auth
