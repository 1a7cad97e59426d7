// Signing in on a new computer through one that is already signed in (the trusted device).
//
// Five `ServerEndpoint` members declared in server_endpoint.hpp and defined in
// device_transfer.cpp. The flow, driven by the client core and the screens:
//   1. new device, signed out: `start_device_transfer` opens the transfer; the answer's display
//      code and id are shown, its secret kept in memory only;
//   2. trusted device: `inspect_device_transfer` with the typed id and code shows what asks;
//   3. trusted device: `approve_device_transfer` with a freshly stepped-up session's token;
//   4. new device: `device_transfer_status` with its secret, once per "approved?" from the user;
//      only the exact status "approved" counts;
//   5. new device: `cancel_device_transfer` with its secret, or the transfer expires.
// The secret and the display code are the server's opaque texts. They never enter an error text,
// and every buffer here that held one (request bodies, the start answer, the start record) is
// wiped when dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace client_core::protocol::device_transfer {

inline constexpr std::string_view start_path = "/auth/device-transfer";
inline constexpr std::string_view approved_status = "approved";

// {"device_name", "device_os", "location"}; the location is null when there is none, never left
// out.
struct DeviceTransferStartPayload {
  std::string device_name;
  std::string device_os;
  std::optional<std::string> location;

  std::string to_json() const;
};

// The new device's copy of an open transfer; all five fields required.
struct DeviceTransferStartResponse {
  std::string transfer_id;
  std::string secret; // the new device's proof; never shown
  std::string display_code;
  std::string qr_uri;
  int64_t expires_in_seconds = 0;

  DeviceTransferStartResponse() = default;
  DeviceTransferStartResponse(const DeviceTransferStartResponse &) = default;
  DeviceTransferStartResponse(DeviceTransferStartResponse &&other) noexcept;
  DeviceTransferStartResponse &operator=(const DeviceTransferStartResponse &other);
  DeviceTransferStartResponse &operator=(DeviceTransferStartResponse &&other) noexcept;
  ~DeviceTransferStartResponse(); // wipes the secret and the display code

  bool operator==(const DeviceTransferStartResponse &) const = default;

  static std::expected<DeviceTransferStartResponse, std::string>
  from_json(const nlohmann::json &value);
};

// {"secret", "display_code"}, both always written, null for an absent one. The new device sends
// its secret, the trusted device the typed code. Views: the payload holds no copy.
struct DeviceTransferProofPayload {
  std::optional<std::string_view> secret;
  std::optional<std::string_view> display_code;

  std::string to_json() const;
};

struct DeviceTransferDetails {
  std::string transfer_id;
  std::string device_name;
  std::string device_os;
  std::optional<std::string> location;
  std::string requested_at; // the server's text
  std::string expires_at;   // the server's text
  std::string status;

  bool operator==(const DeviceTransferDetails &) const = default;

  static std::expected<DeviceTransferDetails, std::string> from_json(const nlohmann::json &value);
};

struct DeviceTransferStatus {
  std::string status;
  int64_t expires_in_seconds = 0; // may be negative

  bool operator==(const DeviceTransferStatus &) const = default;

  static std::expected<DeviceTransferStatus, std::string> from_json(const nlohmann::json &value);
};

// Exactly "approved", byte for byte: case or surrounding blanks make it a status to show only.
bool is_approved(const DeviceTransferStatus &status);

// "/auth/device-transfer/{id}/{action}", the id as one percent-encoded segment.
std::expected<std::string, std::string> transfer_path(std::string_view transfer_id,
                                                      std::string_view action);

} // namespace client_core::protocol::device_transfer
