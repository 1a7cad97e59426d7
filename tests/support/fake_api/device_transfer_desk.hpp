// The server's side of signing in a new device through a trusted one, as the fake API plays it.
//
// Mounted on a `FakeApi`, it answers the five transfer routes under "/auth/device-transfer":
// start (no token: opens a transfer with a fresh UUID, secret and six-digit code), inspect and
// approve (a bearer token and the display code), status and cancel (no token: the secret). Each
// proof body must hold both "secret" and "display_code" (text or null). Answers are written from
// the wire tables; a wrong proof is 403, an unknown transfer 404, a finished one 409.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

struct OpenTransfer {
  std::string transfer_id;
  std::string secret;
  std::string display_code;
  std::string device_name;
  std::string device_os;
  std::optional<std::string> location;
  std::string status = "pending";           // "pending", "approved" or "cancelled"
  std::optional<std::string> approved_with; // the bearer token of the approval
  int64_t expires_in_seconds = 600;
};

class DeviceTransferDesk {
public:
  explicit DeviceTransferDesk(FakeApi &api);

  std::vector<OpenTransfer> transfers() const;
  // Opens a transfer as a new computer's start would, without a request.
  OpenTransfer open(std::string device_name, std::string device_os,
                    std::optional<std::string> location);
  // Moves a transfer on ("approved", "cancelled", "expired") as the server's own clock would.
  void set_status(std::string_view transfer_id, std::string status);
  // Lets a transfer's remaining lifetime run out (or below zero) without waiting.
  void set_expires_in(std::string_view transfer_id, int64_t seconds);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
