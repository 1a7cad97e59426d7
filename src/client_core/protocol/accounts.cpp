#include "client_core/protocol/accounts.hpp"

#include "client_core/models.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "client_core/protocol/sensitive.hpp"
#include "common/json_writer.hpp"

namespace client_core::protocol::accounts {

namespace jw = common::json_writer;

std::string AccountSwitchPayload::to_json() const {
  std::string out = "{\"device_name\":";
  jw::append_string(out, device_name);
  out += ",\"device_os\":";
  jw::append_string(out, switch_device_os);
  out += ",\"public_user_id\":";
  jw::append_int(out, public_user_id);
  out += '}';
  return out;
}

} // namespace client_core::protocol::accounts

namespace client_core::protocol::server_endpoint {

namespace detail = request_helpers::detail;

std::expected<models::LinkedAccounts, std::string>
ServerEndpoint::linked_accounts(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return detail::json_loop<models::LinkedAccounts>(*this, *client, http_client::Method::get,
                                                   accounts::accounts_path, std::nullopt);
}

std::expected<auth::AuthResponse, std::string>
ServerEndpoint::switch_account(std::string_view token, int64_t public_user_id,
                               std::string_view device_name) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  const accounts::AccountSwitchPayload body{std::string(device_name), public_user_id};
  return detail::json_loop<auth::AuthResponse>(*this, *client, http_client::Method::post,
                                               accounts::switch_path, body.to_json());
}

std::expected<void, std::string>
ServerEndpoint::create_child_account(std::string_view token,
                                     const models::RegistrationDraft &draft) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  // A child account is not signed in on this device, so it names no device.
  auth::RegisterPayload payload = auth::RegisterPayload::from_draft(draft, "", "");
  const crypto::WipeOnExit wiped(payload.password);
  return sensitive::post_no_answer(*this, *client, accounts::accounts_path, payload.to_json());
}

} // namespace client_core::protocol::server_endpoint
