// Asks a background process of this user to end: "shutdown\n" to the background socket in the
// runtime folder. Nobody in this program listens there; the socket only exists while such a
// process runs.
#pragma once

#include <filesystem>
#include <optional>

namespace background {

// The background process's socket, in the private runtime folder; none when that folder cannot
// be used.
std::optional<std::filesystem::path> background_socket_path();

// True when "shutdown\n" was written to the background socket.
bool request_background_shutdown();

} // namespace background
