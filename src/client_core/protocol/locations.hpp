// The live-location routes: the state of one live location message, an action on it, the
// caller's own position in a chat, and the positions others share.
//
// The state read has rules of its own: a final 404 gives the server's text or the status alone,
// without the update hint the other record routes add.
#pragma once

#include <string_view>

namespace client_core::protocol::locations {

inline constexpr std::string_view location_api_unavailable = "Location API is unavailable";

} // namespace client_core::protocol::locations
