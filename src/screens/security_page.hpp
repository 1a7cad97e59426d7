// The security page of the settings window and the account's device sessions: the masked sign-in
// address, the PIN row's words, and one device row as the PIN code and passkey page and this page
// draw it. The page itself is `MessengerApp::settings_security_page`, the device list
// `MessengerApp::device_sessions_section` and the session jobs `load_active_sessions`,
// `revoke_active_session` and `revoke_all_active_sessions` (src/app/session_jobs.cpp).
//
// Device list: not loaded -> loading (one job in the security slot) -> loaded, or failed (the
// error line; no new load for `sessions_retry_seconds`) -> loading ... A visit through the PIN row
// marks it not loaded again. Only a session of the loaded list is ever ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client_core/protocol/device_sessions.hpp"
#include "ui/toolkit/ui.hpp"

namespace screens::security_page {

// A failed device-list load waits this long before the page loads it again.
inline constexpr double sessions_retry_seconds = 5.0;

// The address trimmed, then: the first two characters of the part before the first "@", 3 to 8
// stars (the part's length less 2), "@" and everything after it; "***" without an "@".
std::string mask_email_for_ui(std::string_view address);

// The PIN length the PIN page starts with: the stored one when it is 5 or more, else 4.
int pin_length_preset(int stored_length);

// The texts of one device row in the interface language.
struct DeviceRowTexts {
  std::string current_suffix; // " · current"
  std::string last_active;    // "last active"
  std::string this_device;    // "This device"
  std::string terminate;      // "Terminate"
};

// One framed device row: the name (with the current suffix), the system and the last activity,
// and "This device" or the Terminate button ("terminate-device-session", in a scope salted with
// the session id, enabled when not busy). True in the frame its Terminate button was clicked.
bool device_session_row(ui::toolkit::Ui &ui,
                        const client_core::protocol::device_sessions::ActiveSession &session,
                        bool busy, const DeviceRowTexts &texts);

// The pages' waiting mark: a dot turning on a ring, 18 points square.
void spinner(ui::toolkit::Ui &ui, double now);

} // namespace screens::security_page
