// The PIN code and passkey page's workers: a passkey of this device, the recovery-code count, a
// new set of recovery codes and the approval of a new desktop. Each is a security job (one at a
// time, in the security slot); the frame applies its message (security_results.cpp).
#include "app/messenger_app.hpp"
#include "app/security_worker_start.hpp"

#include <memory>

#include "client_core/crypto.hpp"
#include "client_core/passkeys.hpp"
#include "client_core/protocol/passkeys.hpp"

namespace app {
namespace {

namespace sw = security_worker;
using client_core::crypto::SecretText;
using client_core::service::ClientCore;
using security_jobs::start_worker;
using security_jobs::texts_of;

constexpr std::string_view confirm_with_key_en = "Confirm the action with your FIDO2 USB key…";
constexpr std::string_view confirm_with_key_ru = "Подтвердите действие USB-ключом FIDO2…";

} // namespace

void MessengerApp::check_or_create_passkey_from_settings() {
  if (!core || security_job.running()) return;
  security_page_notice.reset();
  security_page_error.reset();
  start_worker<sw::PasskeyChecked>(*this, std::nullopt, [devices = passkey_devices](ClientCore &c) {
    return texts_of(devices ? c.register_current_device_passkey(*devices)
                            : c.register_current_device_passkey());
  });
}

void MessengerApp::load_recovery_code_status() {
  if (!core || security_job.running()) return;
  start_worker<sw::RecoveryCodeStatus>(*this, std::nullopt,
                                       [](ClientCore &c) -> std::expected<int64_t, std::string> {
                                         auto token = c.auth_token();
                                         // A token that cannot be had (or refreshed) reaches no
                                         // server.
                                         if (!token)
                                           return std::unexpected(token.error().to_string());
                                         const client_core::crypto::WipeOnExit wipe(*token);
                                         auto status = c.endpoint().recovery_code_status(*token);
                                         if (!status)
                                           return std::unexpected(std::move(status.error()));
                                         return status->remaining;
                                       });
}

void MessengerApp::generate_recovery_codes() {
  if (!core || security_job.running()) return;
  // The old codes go at the click, before the answer.
  new_recovery_codes.clear();
  security_page_error.reset();
  start_worker<sw::RecoveryCodes>(
      *this, std::nullopt,
      [devices =
           passkey_devices](ClientCore &c) -> std::expected<std::vector<SecretText>, std::string> {
        auto answer = devices ? c.generate_recovery_codes(*devices) : c.generate_recovery_codes();
        if (!answer) return std::unexpected(answer.error().to_string());
        std::vector<SecretText> codes;
        codes.reserve(answer->codes.size());
        for (std::string &code : answer->codes) {
          codes.emplace_back(std::string_view(code));
          client_core::crypto::wipe(code);
        }
        return codes;
      });
}

void MessengerApp::confirm_transfer_approval() {
  if (!core || security_job.running() || !transfer_details) return;
  // The request the user reviewed, with the code it was reviewed with: never a field edited since.
  std::string transfer_id = transfer_details->transfer_id;
  auto code = std::make_shared<const SecretText>(std::string_view(transfer_reviewed_code.text));
  security_page_error.reset();
  security_page_notice = tr(confirm_with_key_ru, confirm_with_key_en);
  start_worker<sw::TransferApproved>(
      *this, std::nullopt,
      [transfer_id = std::move(transfer_id), code, devices = passkey_devices](ClientCore &c) {
        return texts_of(devices ? c.confirm_device_transfer(*devices, transfer_id, code->view())
                                : c.confirm_device_transfer(transfer_id, code->view()));
      });
}

} // namespace app
