// The order in which the account's device sessions are shown: this device's session first, then
// the others by their last activity, newest first. Pure; the server's list is taken as it came.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client_core/protocol/device_sessions.hpp"

namespace client_core::service::session_order {

// When the server marked no session as current, marks the first whose id is `session_id` (this
// device's stored session), failing that the first whose device id is `device_id`. Then sorts
// stably: current sessions first, the rest by `last_active_at` compared byte by byte, greatest
// first (of two texts where one is a prefix of the other, the longer comes first).
void order_for_display(std::vector<protocol::device_sessions::ActiveSession> &sessions,
                       const std::optional<std::string> &session_id,
                       const std::optional<std::string> &device_id);

} // namespace client_core::service::session_order
