// USB FIDO2 keys through libfido2: the machine's keys and one opened key as a CTAP2
// authenticator. libfido2 stays inside the source file.
//
// Keys that only speak U2F (CTAP1) are refused when opened; a PIN given to a command runs the
// key's PIN protocol inside libfido2, which keeps no copy of it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "client_core/webauthn.hpp"

namespace client_core::fido2_usb {

std::expected<std::unique_ptr<webauthn::UsbHidAccess>, std::string> open_usb_hid();

} // namespace client_core::fido2_usb
