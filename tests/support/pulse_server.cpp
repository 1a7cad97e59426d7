#include "support/pulse_server.hpp"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {
namespace {

namespace cp = client_core::child_process;

// Ours with `extra` (NAME=value) in place of the same names.
std::vector<std::string> environment_with(const std::vector<std::string> &extra) {
  std::vector<std::string> environment;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string &e : extra)
      replaced = replaced || e.starts_with(name);
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

bool succeeds(const std::vector<std::string> &argv) {
  auto child = cp::spawn_from_path(argv, {});
  return child && child->wait() == 0;
}

} // namespace

PulseServer::PulseServer(const std::filesystem::path &folder,
                         const std::vector<std::string> &extra_modules) {
  std::filesystem::create_directories(folder);
  const auto socket = folder / "native";
  env_.emplace("PULSE_SERVER", "unix:" + socket.string());
  std::vector<std::string> argv = {
      "pulseaudio",
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--disable-shm=yes",
      "-L",
      "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1",
      "-L",
      "module-null-sink sink_name=vsink sink_properties=device.description=Velmora_Test_Sink",
      "-L",
      "module-sine-source source_name=vsine rate=48000 frequency=440"};
  for (const std::string &module : extra_modules) {
    argv.push_back("-L");
    argv.push_back(module);
  }
  auto server = cp::spawn_from_path(
      argv, {},
      {.environment = environment_with(
           {"HOME=" + folder.string(), "XDG_RUNTIME_DIR=" + folder.string(),
            // On a session bus a second server finds the bus name taken
            // and ends: each test's server stays off the bus.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-bus").string()})});
  if (!server) return;
  server_.emplace(std::move(*server));
  // The server answers once its modules are loaded; that takes a moment on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!succeeds({"pactl", "info"})) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ready_ = succeeds({"pactl", "set-default-source", "vsine"});
}

} // namespace velmora::testing
