/*
 * Carries passkey ceremonies and recovery codes between the client and the server: payload structs
 * write the request bodies, answer structs read the replies, and the ServerEndpoint members choose
 * a client and a path and join the two. A ceremony takes two calls: the start call returns options
 * with a ceremony_id, and the matching finish call sends that id with the credential and yields an
 * AuthResponse. The members here do not remember the ceremony, so the caller has to carry the id
 * from one call to the other. The first step that fails ends a call with its error text.
 */
#include "client_core/protocol/passkeys.hpp"

#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "common/json_writer.hpp"
#include "common/strict_json.hpp"

namespace client_core::protocol::passkeys {
namespace {

namespace jw = common::json_writer;
namespace sj = common::strict_json;
using request_helpers::FieldReader;

// Gives the answer readers below one shared check that the value is a JSON object. `record` only
// names the expected type in the message, such as "invalid type: expected struct
// PasskeyStatusResponse", and has no influence on the check.
std::expected<sj::ObjectReader, std::string> object_of(const nlohmann::json &value,
                                                       std::string_view record) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected("invalid type: expected struct " + std::string(record));
  return reader;
}

} // namespace

// A signed-in registration without a location gives
// {"device_name":"Laptop","device_os":"Linux","location":null,"transfer_id":null,"transfer_secret":null}.
// The keys follow the order of these calls, and close() ends the object, so a new field has to be
// added before it.
std::string PasskeyRegistrationStartPayload::to_json() const {
  std::string out;
  jw::ObjectWriter(out)
      .string("device_name", device_name)
      .string("device_os", device_os)
      .nullable_string("location", location)
      .nullable_string("transfer_id", transfer_id)
      .nullable_string("transfer_secret", transfer_secret)
      .close();
  return out;
}

// The literals hold the keys and commas, while append_string supplies each value as a complete
// JSON string. A further field therefore needs its own leading comma and no quotes around its
// value.
std::string PasskeyAuthenticationStartPayload::to_json() const {
  std::string out = "{\"login\":";
  jw::append_string(out, login);
  out += ",\"device_name\":";
  jw::append_string(out, device_name);
  out += ",\"device_os\":";
  jw::append_string(out, device_os);
  out += '}';
  return out;
}

// The credential is inserted as a JSON value, not as a quoted string. Since it is an ordered_json,
// dump() keeps its keys in the order they were inserted.
std::string PasskeyCeremonyFinishPayload::to_json() const {
  std::string out = "{\"ceremony_id\":";
  jw::append_string(out, ceremony_id);
  out += ",\"credential\":";
  out += credential.dump(); // throws on text that is not UTF-8; the request helper catches it
  out += '}';
  return out;
}

std::expected<PasskeyStatusResponse, std::string>
PasskeyStatusResponse::from_json(const nlohmann::json &value) {
  auto reader = object_of(value, "PasskeyStatusResponse");
  if (!reader) return std::unexpected(std::move(reader.error()));
  PasskeyStatusResponse out;
  FieldReader f(*reader);
  f.required("registered", out.registered);
  f.required("passkey_count", out.passkey_count);
  // FieldReader collects a failure in `error` instead of returning it from each read, so this
  // single check covers both fields. It must come before `out` is returned, or a missing key would
  // pass as a default value.
  if (f.error) return std::unexpected(std::move(*f.error));
  return out;
}

std::expected<PasskeyOptionsResponse, std::string>
PasskeyOptionsResponse::from_json(const nlohmann::json &value) {
  auto reader = object_of(value, "PasskeyOptionsResponse");
  if (!reader) return std::unexpected(std::move(reader.error()));
  PasskeyOptionsResponse out;
  FieldReader f(*reader);
  f.required("ceremony_id", out.ceremony_id);
  f.required("origin", out.origin);
  // The pointer may be dereferenced only after the error check below, because a missing key leaves
  // no value to point to. The value is then copied into the answer, which stays usable after the
  // parsed document is gone.
  const nlohmann::json *public_key = f.raw_required("public_key");
  if (f.error) return std::unexpected(std::move(*f.error));
  out.public_key = *public_key;
  return out;
}

// Reads both keys first and looks into the list afterwards, so a missing "remaining" is reported
// before a wrongly typed "codes". An empty array is accepted and gives no codes. The number in
// "remaining" is not compared with the length of the list.
std::expected<RecoveryCodesResponse, std::string>
RecoveryCodesResponse::from_json(const nlohmann::json &value) {
  auto reader = object_of(value, "RecoveryCodesResponse");
  if (!reader) return std::unexpected(std::move(reader.error()));
  RecoveryCodesResponse out;
  FieldReader f(*reader);
  const nlohmann::json *codes = f.raw_required("codes");
  f.required("remaining", out.remaining);
  if (f.error) return std::unexpected(std::move(*f.error));
  if (!codes->is_array())
    return std::unexpected("invalid type: " + std::string(sj::kind_name(*codes)) +
                           " in `codes`, expected a sequence");
  // One element that cannot be read as text fails the whole answer; the codes gathered so far are
  // dropped with `out`, so the caller never gets a partial list.
  for (const nlohmann::json &code : *codes) {
    auto text = sj::as<std::string>(code, "codes");
    if (!text) return std::unexpected(std::move(text.error()));
    out.codes.push_back(std::move(*text));
  }
  return out;
}

std::expected<RecoveryCodeStatusResponse, std::string>
RecoveryCodeStatusResponse::from_json(const nlohmann::json &value) {
  auto reader = object_of(value, "RecoveryCodeStatusResponse");
  if (!reader) return std::unexpected(std::move(reader.error()));
  RecoveryCodeStatusResponse out;
  FieldReader f(*reader);
  f.required("remaining", out.remaining);
  if (f.error) return std::unexpected(std::move(*f.error));
  return out;
}

} // namespace client_core::protocol::passkeys

namespace client_core::protocol::server_endpoint {

namespace pk = passkeys;

std::expected<pk::PasskeyStatusResponse, std::string>
ServerEndpoint::passkey_status(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return get_json_with_fallback<pk::PasskeyStatusResponse>(*client, pk::passkey_status_path);
}

// Leaves both transfer fields null, since here the authenticated client stands for the account.
// The transferred variant below posts the same payload type to the same path with those two fields
// filled.
std::expected<pk::PasskeyOptionsResponse, std::string>
ServerEndpoint::start_passkey_registration(std::string_view token, std::string_view device_name,
                                           std::string_view device_os,
                                           const std::optional<std::string> &location) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  const pk::PasskeyRegistrationStartPayload body{std::string(device_name), std::string(device_os),
                                                 location, std::nullopt, std::nullopt};
  return post_json_with_retries<pk::PasskeyRegistrationStartPayload, pk::PasskeyOptionsResponse>(
      *client, pk::registration_start_path, body);
}

// Without a session token, the transfer id and secret in the body are what tie this request to an
// account. Both are always written as text, even when the caller passes empty views, and never as
// null.
std::expected<pk::PasskeyOptionsResponse, std::string>
ServerEndpoint::start_transferred_passkey_registration(
    std::string_view transfer_id, std::string_view transfer_secret, std::string_view device_name,
    std::string_view device_os, const std::optional<std::string> &location) const {
  auto client = cached_http_client(std::nullopt, false);
  if (!client) return std::unexpected(std::move(client.error()));
  const pk::PasskeyRegistrationStartPayload body{std::string(device_name), std::string(device_os),
                                                 location, std::string(transfer_id),
                                                 std::string(transfer_secret)};
  return post_json_with_retries<pk::PasskeyRegistrationStartPayload, pk::PasskeyOptionsResponse>(
      *client, pk::registration_start_path, body);
}

// Expects the ceremony_id from the answer of either registration start call, since both lead to
// this one finish path. The credential is copied into the body, so the caller's object is left
// untouched.
std::expected<auth::AuthResponse, std::string>
ServerEndpoint::finish_passkey_registration(std::string_view ceremony_id,
                                            const nlohmann::ordered_json &credential) const {
  auto client = cached_http_client(std::nullopt, false);
  if (!client) return std::unexpected(std::move(client.error()));
  const pk::PasskeyCeremonyFinishPayload body{std::string(ceremony_id), credential};
  return post_json_with_fallback<pk::PasskeyCeremonyFinishPayload, auth::AuthResponse>(
      *client, pk::registration_finish_path, body);
}

// Runs before any session exists, so the account is named only by `login` in the body. The answer
// has the same type as that of a registration start; the caller must remember which ceremony it
// began in order to choose the matching finish call.
std::expected<pk::PasskeyOptionsResponse, std::string>
ServerEndpoint::start_passkey_authentication(std::string_view login, std::string_view device_name,
                                             std::string_view device_os) const {
  auto client = cached_http_client(std::nullopt, false);
  if (!client) return std::unexpected(std::move(client.error()));
  const pk::PasskeyAuthenticationStartPayload body{std::string(login), std::string(device_name),
                                                   std::string(device_os)};
  return post_json_with_fallback<pk::PasskeyAuthenticationStartPayload, pk::PasskeyOptionsResponse>(
      *client, pk::authentication_start_path, body);
}

// Sends the same payload type and reads the same answer type as finish_passkey_registration, and
// only the path differs. The compiler would not notice the two paths being swapped, so check them
// when editing either method.
std::expected<auth::AuthResponse, std::string>
ServerEndpoint::finish_passkey_authentication(std::string_view ceremony_id,
                                              const nlohmann::ordered_json &credential) const {
  auto client = cached_http_client(std::nullopt, false);
  if (!client) return std::unexpected(std::move(client.error()));
  const pk::PasskeyCeremonyFinishPayload body{std::string(ceremony_id), credential};
  return post_json_with_fallback<pk::PasskeyCeremonyFinishPayload, auth::AuthResponse>(
      *client, pk::authentication_finish_path, body);
}

// Shares its path with generate_recovery_codes, and the HTTP method tells them apart: this GET
// returns only the remaining count, not the codes.
std::expected<pk::RecoveryCodeStatusResponse, std::string>
ServerEndpoint::recovery_code_status(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return get_json_with_fallback<pk::RecoveryCodeStatusResponse>(*client, pk::recovery_codes_path);
}

// The POST needs no input, so EmptyPayload serves as its body. The codes themselves come back in
// this answer, while recovery_code_status gives just a number, so the caller should show or keep
// them now.
std::expected<pk::RecoveryCodesResponse, std::string>
ServerEndpoint::generate_recovery_codes(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  return post_json_with_fallback<request_helpers::EmptyPayload, pk::RecoveryCodesResponse>(
      *client, pk::recovery_codes_path, request_helpers::EmptyPayload{});
}

} // namespace client_core::protocol::server_endpoint
