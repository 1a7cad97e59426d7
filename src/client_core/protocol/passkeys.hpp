// Passkey and recovery-code endpoints: the passkey status of the account, the start and finish
// calls of the two WebAuthn ceremonies (also the registration of an account arriving by device
// transfer) and the one-time recovery codes.
//
// The methods are `ServerEndpoint` members declared in server_endpoint.hpp and defined in
// passkeys.cpp. They only carry the server's options to the ceremony (client_core/passkeys.hpp)
// and its credential back: the finish calls, the sign-in start and the transferred registration
// use the public client and send no token; the others need the session token. Nothing is
// retried, cached or stored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace client_core::protocol::passkeys {

inline constexpr std::string_view passkey_status_path = "/users/me/passkeys/status";
inline constexpr std::string_view registration_start_path = "/auth/passkey/register/start";
inline constexpr std::string_view registration_finish_path = "/auth/passkey/register/finish";
inline constexpr std::string_view authentication_start_path = "/auth/passkey/authenticate/start";
inline constexpr std::string_view authentication_finish_path = "/auth/passkey/authenticate/finish";
inline constexpr std::string_view recovery_codes_path = "/users/me/recovery-codes";

// ---- request bodies -------------------------------------------------------------------------

// All five keys every time, null for an absent value.
struct PasskeyRegistrationStartPayload {
  std::string device_name;
  std::string device_os;
  std::optional<std::string> location;
  std::optional<std::string> transfer_id;
  std::optional<std::string> transfer_secret;

  std::string to_json() const;
};

struct PasskeyAuthenticationStartPayload {
  std::string login;
  std::string device_name;
  std::string device_os;

  std::string to_json() const;
};

// The ceremony's credential goes in unchanged.
struct PasskeyCeremonyFinishPayload {
  std::string ceremony_id;
  nlohmann::ordered_json credential;

  std::string to_json() const;
};

// ---- answers: every listed key required, unknown keys ignored ---------------------------------

struct PasskeyStatusResponse {
  bool registered = false;
  int64_t passkey_count = 0;

  static std::expected<PasskeyStatusResponse, std::string> from_json(const nlohmann::json &value);
};

struct PasskeyOptionsResponse {
  std::string ceremony_id;
  std::string origin;
  nlohmann::json public_key; // any JSON value, handed to the ceremony

  static std::expected<PasskeyOptionsResponse, std::string> from_json(const nlohmann::json &value);
};

struct RecoveryCodesResponse {
  std::vector<std::string> codes;
  int64_t remaining = 0;

  static std::expected<RecoveryCodesResponse, std::string> from_json(const nlohmann::json &value);
};

struct RecoveryCodeStatusResponse {
  int64_t remaining = 0;

  static std::expected<RecoveryCodeStatusResponse, std::string>
  from_json(const nlohmann::json &value);
};

} // namespace client_core::protocol::passkeys
