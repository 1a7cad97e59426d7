#include "client_core/protocol/device_transfer.hpp"

#include "client_core/protocol/request_helpers.hpp"
#include "client_core/protocol/sensitive.hpp"
#include "common/json_writer.hpp"

namespace client_core::protocol::device_transfer {

namespace sj = common::strict_json;
namespace jw = common::json_writer;
using request_helpers::FieldReader;

std::string DeviceTransferStartPayload::to_json() const {
  std::string out = "{\"device_name\":";
  jw::append_string(out, device_name);
  out += ",\"device_os\":";
  jw::append_string(out, device_os);
  out += ",\"location\":";
  if (location)
    jw::append_string(out, *location);
  else
    out += "null";
  out += '}';
  return out;
}

// ---- the start record: its secrets are wiped wherever a copy of it ends ---------------------

DeviceTransferStartResponse::DeviceTransferStartResponse(
    DeviceTransferStartResponse &&other) noexcept
    : transfer_id(std::move(other.transfer_id)), secret(std::move(other.secret)),
      display_code(std::move(other.display_code)), qr_uri(std::move(other.qr_uri)),
      expires_in_seconds(other.expires_in_seconds) {
  // A short text is copied by a move, so the source's inline bytes still hold it.
  crypto::wipe(other.secret);
  crypto::wipe(other.display_code);
}

DeviceTransferStartResponse &
DeviceTransferStartResponse::operator=(const DeviceTransferStartResponse &other) {
  if (this != &other) {
    crypto::wipe(secret);
    crypto::wipe(display_code);
    transfer_id = other.transfer_id;
    secret = other.secret;
    display_code = other.display_code;
    qr_uri = other.qr_uri;
    expires_in_seconds = other.expires_in_seconds;
  }
  return *this;
}

DeviceTransferStartResponse &
DeviceTransferStartResponse::operator=(DeviceTransferStartResponse &&other) noexcept {
  if (this != &other) {
    crypto::wipe(secret);
    crypto::wipe(display_code);
    transfer_id = std::move(other.transfer_id);
    secret = std::move(other.secret);
    display_code = std::move(other.display_code);
    qr_uri = std::move(other.qr_uri);
    expires_in_seconds = other.expires_in_seconds;
    crypto::wipe(other.secret);
    crypto::wipe(other.display_code);
  }
  return *this;
}

DeviceTransferStartResponse::~DeviceTransferStartResponse() {
  crypto::wipe(secret);
  crypto::wipe(display_code);
}

std::expected<DeviceTransferStartResponse, std::string>
DeviceTransferStartResponse::from_json(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DeviceTransferStartResponse out;
  FieldReader f(*reader);
  f.required("transfer_id", out.transfer_id);
  f.required("secret", out.secret);
  f.required("display_code", out.display_code);
  f.required("qr_uri", out.qr_uri);
  f.required("expires_in_seconds", out.expires_in_seconds);
  if (f.error) return std::unexpected(std::move(*f.error));
  return out;
}

std::string DeviceTransferProofPayload::to_json() const {
  return sensitive::object_of({{"secret", secret}, {"display_code", display_code}});
}

std::expected<DeviceTransferDetails, std::string>
DeviceTransferDetails::from_json(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DeviceTransferDetails out;
  FieldReader f(*reader);
  f.required("transfer_id", out.transfer_id);
  f.required("device_name", out.device_name);
  f.required("device_os", out.device_os);
  f.optional("location", out.location);
  f.required("requested_at", out.requested_at);
  f.required("expires_at", out.expires_at);
  f.required("status", out.status);
  if (f.error) return std::unexpected(std::move(*f.error));
  return out;
}

std::expected<DeviceTransferStatus, std::string>
DeviceTransferStatus::from_json(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DeviceTransferStatus out;
  FieldReader f(*reader);
  f.required("status", out.status);
  f.required("expires_in_seconds", out.expires_in_seconds);
  if (f.error) return std::unexpected(std::move(*f.error));
  return out;
}

bool is_approved(const DeviceTransferStatus &status) { return status.status == approved_status; }

std::expected<std::string, std::string> transfer_path(std::string_view transfer_id,
                                                      std::string_view action) {
  auto segment = server_endpoint::path_segment(transfer_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return std::string(start_path) + "/" + *segment + "/" + std::string(action);
}

} // namespace client_core::protocol::device_transfer

namespace client_core::protocol::server_endpoint {

namespace dt = device_transfer;
namespace detail = request_helpers::detail;

namespace {

std::expected<http_client::Client, std::string> public_client() {
  return ServerEndpoint::cached_http_client(std::nullopt, false);
}

std::optional<std::string> proof_body(std::optional<std::string_view> secret,
                                      std::optional<std::string_view> display_code) {
  return dt::DeviceTransferProofPayload{secret, display_code}.to_json();
}

} // namespace

std::expected<dt::DeviceTransferStartResponse, std::string>
ServerEndpoint::start_device_transfer(std::string_view device_name, std::string_view device_os,
                                      const std::optional<std::string> &location) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  const dt::DeviceTransferStartPayload payload{std::string(device_name), std::string(device_os),
                                               location};
  // The JSON-answer loop, run here so that the answer, which holds the secret, is wiped.
  auto response = detail::send_over_candidates(
      *this, *client, http_client::Method::post, dt::start_path, payload.to_json(),
      request_helpers::Fallback::on_404_or_405, request_helpers::json_answer_limit);
  if (!response) return std::unexpected(std::move(response.error()));
  const crypto::WipeOnExit wiped(response->body);
  if (response->status < 200 || response->status > 299) {
    std::string error = detail::failed_call_error(*response);
    if (response->status == 404) error = detail::with_final_404_hint(std::move(error));
    return std::unexpected(std::move(error));
  }
  if (response->body_error)
    return std::unexpected("invalid server response: " +
                           detail::body_error_text(*response->body_error));
  auto parsed = common::strict_json::parse(response->body);
  if (!parsed) return std::unexpected("invalid server response: " + parsed.error());
  auto record = dt::DeviceTransferStartResponse::from_json(*parsed);
  sensitive::wipe(*parsed);
  if (!record) return std::unexpected("invalid server response: " + record.error());
  return record;
}

std::expected<dt::DeviceTransferDetails, std::string>
ServerEndpoint::inspect_device_transfer(std::string_view token, std::string_view transfer_id,
                                        std::optional<std::string_view> secret,
                                        std::optional<std::string_view> display_code) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = dt::transfer_path(transfer_id, "inspect");
  if (!path) return std::unexpected(std::move(path.error()));
  return sensitive::post_json<dt::DeviceTransferDetails>(*this, *client, *path,
                                                         proof_body(secret, display_code));
}

std::expected<void, std::string>
ServerEndpoint::approve_device_transfer(std::string_view token, std::string_view transfer_id,
                                        std::optional<std::string_view> secret,
                                        std::optional<std::string_view> display_code) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = dt::transfer_path(transfer_id, "approve");
  if (!path) return std::unexpected(std::move(path.error()));
  return sensitive::post_no_answer(*this, *client, *path, proof_body(secret, display_code));
}

std::expected<dt::DeviceTransferStatus, std::string>
ServerEndpoint::device_transfer_status(std::string_view transfer_id,
                                       std::string_view secret) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = dt::transfer_path(transfer_id, "status");
  if (!path) return std::unexpected(std::move(path.error()));
  return sensitive::post_json<dt::DeviceTransferStatus>(*this, *client, *path,
                                                        proof_body(secret, std::nullopt));
}

std::expected<void, std::string>
ServerEndpoint::cancel_device_transfer(std::string_view transfer_id,
                                       std::string_view secret) const {
  auto client = public_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = dt::transfer_path(transfer_id, "cancel");
  if (!path) return std::unexpected(std::move(path.error()));
  return sensitive::post_no_answer(*this, *client, *path, proof_body(secret, std::nullopt));
}

} // namespace client_core::protocol::server_endpoint
