#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace velmora::testing {
namespace {

std::filesystem::path current_folder;

constexpr const char* managed_variables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                             "XDG_RUNTIME_DIR", "XDG_CACHE_HOME",
                                             "ORVANE_UPDATE_MANIFEST_URL", "ORVANE_API_URL",
                                             "PULSE_SERVER", "QIV_TILE_URL"};

std::filesystem::path make_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-test.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

} // namespace

TempHome::TempHome() : root_(make_root()) {
  for (const char* name : managed_variables) {
    const char* value = std::getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  const auto set = [&](const char* name, const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    ::setenv(name, folder.c_str(), 1);
  };
  set("HOME", root_ / "home", 0700);
  set("XDG_DATA_HOME", root_ / "home/.local/share", 0700);
  set("XDG_CONFIG_HOME", root_ / "home/.config", 0700);
  set("XDG_CACHE_HOME", root_ / "home/.cache", 0700);
  set("XDG_RUNTIME_DIR", root_ / "runtime", 0700);
  // A signed-in frame looks for updates after 8 s: from a test, never on a real host.
  ::setenv("ORVANE_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/download/latest-linux.json", 1);
  // Background jobs of a signed-in frame build their endpoint from the environment: a closed
  // loopback port unless the test points it at its fake server.
  ::setenv("ORVANE_API_URL", "http://127.0.0.1:9", 1);
  // Every map asks for tiles: from a test, never the public tile server.
  ::setenv("QIV_TILE_URL", "http://127.0.0.1:9", 1);
  // Sound goes to a server the test starts (PulseServer points this at it) or nowhere: never
  // to the sound server of the user running the tests.
  ::setenv("PULSE_SERVER", ("unix:" + (root_ / "runtime/no-sound-server").string()).c_str(), 1);
  current_folder = root_;
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  current_folder.clear();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

const std::filesystem::path& test_folder() { return current_folder; }

} // namespace velmora::testing
