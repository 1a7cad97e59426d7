// Signing in on a new computer by approval from one already signed in (the trusted device).
//
// New device: `start_device_transfer` opens the transfer, `finish_transferred_device` is asked
// again until the approval is there, then registers this computer's own passkey and signs in.
// Trusted device: `confirm_device_transfer` proves the user present with a passkey step-up and
// approves with that step-up session, which lives in memory only and is ended afterwards; its
// stored session is never swapped out, so nothing has to be put back and a passkey of another
// account is refused before it can act. The transfer secret and display code are the caller's
// views; no copy of them is made here and no error text carries them.
#include <string>
#include <utility>

#include "client_core/passkeys.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/device_transfer.hpp"
#include "client_core/protocol/passkeys.hpp"
#include "client_core/service/client_core.hpp"

namespace client_core::service {
namespace {

constexpr std::string_view device_os = "linux";

} // namespace

CoreResult<protocol::device_transfer::DeviceTransferStartResponse>
ClientCore::start_device_transfer() {
  auto started =
      endpoint_.start_device_transfer(local_device_name(), device_os, local_location_hint());
  if (!started) return std::unexpected(CoreError::message(std::move(started.error())));
  return std::move(*started);
}

CoreResult<models::UserProfile> ClientCore::finish_transferred_device(std::string_view transfer_id,
                                                                      std::string_view secret) {
  return finish_transferred_device(passkeys::linux_devices(), transfer_id, secret);
}

CoreResult<models::UserProfile>
ClientCore::finish_transferred_device(const passkeys::CeremonyDevices &devices,
                                      std::string_view transfer_id, std::string_view secret) {
  auto status = endpoint_.device_transfer_status(transfer_id, secret);
  if (!status) return std::unexpected(CoreError::message(std::move(status.error())));
  if (!protocol::device_transfer::is_approved(*status))
    return std::unexpected(
        CoreError::message("trusted device approval is still " + status->status + " (expires in " +
                           std::to_string(status->expires_in_seconds) + " seconds)"));

  auto options = endpoint_.start_transferred_passkey_registration(
      transfer_id, secret, local_device_name(), device_os, local_location_hint());
  if (!options) return std::unexpected(CoreError::message(std::move(options.error())));
  auto answer = passkey_registration_answer(devices, *options);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return complete_sign_in(std::move(*answer));
}

CoreResult<void> ClientCore::confirm_device_transfer(std::string_view transfer_id,
                                                     std::string_view secret,
                                                     std::string_view display_code) {
  return confirm_device_transfer(passkeys::linux_devices(), transfer_id, secret, display_code);
}

CoreResult<void> ClientCore::confirm_device_transfer(const passkeys::CeremonyDevices &devices,
                                                     std::string_view transfer_id,
                                                     std::string_view secret,
                                                     std::string_view display_code) {
  return approve_device_transfer(devices, transfer_id, secret, display_code);
}

CoreResult<void> ClientCore::confirm_device_transfer(std::string_view transfer_id,
                                                     std::string_view display_code) {
  return confirm_device_transfer(passkeys::linux_devices(), transfer_id, display_code);
}

CoreResult<void> ClientCore::confirm_device_transfer(const passkeys::CeremonyDevices &devices,
                                                     std::string_view transfer_id,
                                                     std::string_view display_code) {
  return approve_device_transfer(devices, transfer_id, std::nullopt, display_code);
}

CoreResult<void> ClientCore::approve_device_transfer(const passkeys::CeremonyDevices &devices,
                                                     std::string_view transfer_id,
                                                     std::optional<std::string_view> secret,
                                                     std::string_view display_code) {
  auto profile = store_.active_profile();
  if (!profile) return std::unexpected(CoreError::database(std::move(profile.error())));
  if (!*profile) return std::unexpected(CoreError::message("sign in before approving a device"));
  if ((*profile)->auth_token) crypto::wipe(*(*profile)->auth_token);

  auto step_up = begin_passkey_step_up(devices);
  if (!step_up) return std::unexpected(std::move(step_up.error()));
  auto approved = endpoint_.approve_device_transfer(step_up->step_up_session.access_token,
                                                    transfer_id, secret, display_code);
  end_step_up(*step_up);
  if (!approved) return std::unexpected(CoreError::message(std::move(approved.error())));
  return {};
}

} // namespace client_core::service
