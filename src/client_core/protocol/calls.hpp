// The call routes: one call request, the calls state and a media session for one call.
//
// They run on the calls client (8 s in all, 3 s to connect) and skip the token check: a blank
// token is sent, and the server's refusal is the error. A voice-session call id must be 36 bytes
// of hexadecimal digits or "-"; any other id gives "invalid call id" and nothing is sent.
#pragma once

#include <string_view>

namespace client_core::protocol::calls {

inline constexpr std::string_view calls_path = "/calls";
inline constexpr std::string_view invalid_call_id = "invalid call id";

bool valid_call_id(std::string_view call_id);

} // namespace client_core::protocol::calls
