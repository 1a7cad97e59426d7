// The three code-confirmed account changes: a password reset (signed out), a password change and
// an e-mail change (signed in).
//
// Each flow is start → verify → resend, nine `ServerEndpoint` members declared in
// server_endpoint.hpp and defined in account_security.cpp. A start call sends the new values and
// answers with a `LoginChallenge`; verify sends the challenge id and the typed code; resend asks
// for a fresh code. Values are sent as given (only the new e-mail address is trimmed); callers
// check them first. Passwords and codes are never part of an error text, and every buffer here
// that held one is wiped when the call ends.
#pragma once

#include <string>
#include <string_view>

namespace client_core::protocol::account_security {

inline constexpr std::string_view password_reset_path = "/auth/password-reset";
inline constexpr std::string_view password_reset_verify_path = "/auth/password-reset/verify";
inline constexpr std::string_view password_reset_resend_path = "/auth/password-reset/resend";
inline constexpr std::string_view password_change_path = "/users/me/password-change";
inline constexpr std::string_view password_change_verify_path = "/users/me/password-change/verify";
inline constexpr std::string_view password_change_resend_path = "/users/me/password-change/resend";
inline constexpr std::string_view email_change_path = "/users/me/email-change";
inline constexpr std::string_view email_change_verify_path = "/users/me/email-change/verify";
inline constexpr std::string_view email_change_resend_path = "/users/me/email-change/resend";

// {"login", "new_password", "new_password_confirmation"}.
std::string password_reset_body(std::string_view login, std::string_view new_password,
                                std::string_view confirmation);
// {"current_password", "new_password", "new_password_confirmation"}.
std::string password_change_body(std::string_view current_password, std::string_view new_password,
                                 std::string_view confirmation);
// {"new_email"}, the address trimmed.
std::string email_change_body(std::string_view new_email);
// The code confirmation {"challenge_id", "code"}.
std::string verify_code_body(std::string_view challenge_id, std::string_view code);

} // namespace client_core::protocol::account_security
