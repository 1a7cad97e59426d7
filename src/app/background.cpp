#include "app/background.hpp"

#include "app/single_instance.hpp"

namespace background {

std::optional<std::filesystem::path> background_socket_path() {
  auto folder = app::single_instance::runtime_directory();
  if (!folder) return std::nullopt;
  return *folder / "background.sock";
}

bool request_background_shutdown() {
  const auto socket = background_socket_path();
  return socket && app::single_instance::send_to_instance(*socket, "shutdown\n");
}

} // namespace background
