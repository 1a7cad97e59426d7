/*
 * Sends the requests for three account changes that a typed code confirms, each as one call that
 * returns the result or an error text. Every endpoint member first gets an HTTP client, public for
 * the reset and bound to the token for the other two changes, returns early if that fails, and
 * then posts to its path. No member stores anything about a flow, so the caller carries the
 * challenge id from the start call to verify and resend. Bodies with passwords or codes go through
 * the `sensitive` helpers; resend bodies hold only an id and use post_json_with_retries.
 */
#include "client_core/protocol/account_security.hpp"

#include "client_core/models.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "client_core/protocol/sensitive.hpp"

namespace client_core::protocol::account_security {

std::string password_reset_body(std::string_view login, std::string_view new_password,
                                std::string_view confirmation) {
  // The confirmation is a field of its own and is not compared with the new password here, so a
  // mismatch is sent as it stands.
  return sensitive::object_of({{"login", login},
                               {"new_password", new_password},
                               {"new_password_confirmation", confirmation}});
}

std::string password_change_body(std::string_view current_password, std::string_view new_password,
                                 std::string_view confirmation) {
  // There is no login field as in the reset: the request goes out on the signed-in client, and the
  // current password is sent along with the new one.
  return sensitive::object_of({{"current_password", current_password},
                               {"new_password", new_password},
                               {"new_password_confirmation", confirmation}});
}

std::string email_change_body(std::string_view new_email) {
  // The address sent can differ from the text the caller holds if that had spaces around it.
  // Passwords are not trimmed in the other bodies, because a space can be part of one.
  return sensitive::object_of({{"new_email", server_endpoint::trim(new_email)}});
}

std::string verify_code_body(std::string_view challenge_id, std::string_view code) {
  // Shared by all three verify calls: the body does not say which change it confirms, only the
  // path does. The code is handled as text, so a leading zero as in "004217" is not lost.
  return sensitive::object_of({{"challenge_id", challenge_id}, {"code", code}});
}

} // namespace client_core::protocol::account_security

namespace client_core::protocol::server_endpoint {

namespace as = account_security;
using models::LoginChallenge;
using request_helpers::ResendCodePayload;

namespace {

std::expected<http_client::Client, std::string> public_client() {
  // The empty optional stands for the missing token, as a user who is resetting a password has no
  // session to take one from.
  return ServerEndpoint::cached_http_client(std::nullopt, false);
}

} // namespace

// ---- password reset: signed out, the public client ------------------------------------------

std::expected<LoginChallenge, std::string>
ServerEndpoint::start_password_reset(std::string_view login, std::string_view new_password,
                                     std::string_view confirmation) const {
  auto client = public_client();
  // Returns before the body is built, so without a client no further copy of the passwords is made
  // here.
  if (!client) return std::unexpected(std::move(client.error()));
  return sensitive::post_json<LoginChallenge>(
      *this, *client, as::password_reset_path,
      as::password_reset_body(login, new_password, confirmation));
}

std::expected<void, std::string>
ServerEndpoint::verify_password_reset(std::string_view challenge_id, std::string_view code) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  // Success carries no data, so a finished reset gives the caller no session; signing in is a
  // separate step.
  return sensitive::post_no_answer(*this, *client, as::password_reset_verify_path,
                                   as::verify_code_body(challenge_id, code));
}

std::expected<LoginChallenge, std::string>
ServerEndpoint::resend_password_reset_code(std::string_view challenge_id) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  // The payload owns its copy of the id. The answer is a whole LoginChallenge like the one from
  // the start call, so the caller can replace the one it holds.
  return post_json_with_retries<ResendCodePayload, LoginChallenge>(
      *client, as::password_reset_resend_path, ResendCodePayload{std::string(challenge_id)});
}

// ---- password change: signed in --------------------------------------------------------------

std::expected<LoginChallenge, std::string>
ServerEndpoint::start_password_change(std::string_view token, std::string_view current_password,
                                      std::string_view new_password,
                                      std::string_view confirmation) const {
  // All three password-change members need the token again, because none of them keeps the client
  // for the next step.
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return sensitive::post_json<LoginChallenge>(
      *this, *client, as::password_change_path,
      as::password_change_body(current_password, new_password, confirmation));
}

std::expected<void, std::string>
ServerEndpoint::verify_password_change(std::string_view token, std::string_view challenge_id,
                                       std::string_view code) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // Reports only success or an error; no new token comes back through this call.
  return sensitive::post_no_answer(*this, *client, as::password_change_verify_path,
                                   as::verify_code_body(challenge_id, code));
}

std::expected<LoginChallenge, std::string>
ServerEndpoint::resend_password_change_code(std::string_view token,
                                            std::string_view challenge_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // Neither password is needed for a fresh code, so the caller does not have to hold on to them
  // after the start call.
  return post_json_with_retries<ResendCodePayload, LoginChallenge>(
      *client, as::password_change_resend_path, ResendCodePayload{std::string(challenge_id)});
}

// ---- e-mail change: signed in ----------------------------------------------------------------

std::expected<LoginChallenge, std::string>
ServerEndpoint::start_email_change(std::string_view token, std::string_view new_email) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // The body holds neither a password nor a code, so it takes the general request loop instead of
  // sensitive::post_json. It is already serialised text, unlike the payload struct the resend
  // calls pass.
  return request_helpers::detail::json_loop<LoginChallenge>(
      *this, *client, http_client::Method::post, as::email_change_path,
      as::email_change_body(new_email));
}

std::expected<auth::AuthResponse, std::string>
ServerEndpoint::verify_email_change(std::string_view token, std::string_view challenge_id,
                                    std::string_view code) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // Unlike the other two verify calls, this one parses an AuthResponse, so the caller has a result
  // to take over and not just a success to check.
  return sensitive::post_json<auth::AuthResponse>(*this, *client, as::email_change_verify_path,
                                                  as::verify_code_body(challenge_id, code));
}

std::expected<LoginChallenge, std::string>
ServerEndpoint::resend_email_change_code(std::string_view token,
                                         std::string_view challenge_id) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // Only the id is sent, not the address, so correcting a mistyped address takes a new
  // start_email_change.
  return post_json_with_retries<ResendCodePayload, LoginChallenge>(
      *client, as::email_change_resend_path, ResendCodePayload{std::string(challenge_id)});
}

} // namespace client_core::protocol::server_endpoint
