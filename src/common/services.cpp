#include "common/services.hpp"

#include "common/xdg.hpp"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace services {
namespace {

const std::filesystem::path app_folder = std::filesystem::path("orvane") / "velmora";

std::optional<std::filesystem::path> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd *found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1U << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

} // namespace

std::expected<std::filesystem::path, std::string> try_app_data_directory() {
  if (auto data_home = common::xdg::absolute_path_variable("XDG_DATA_HOME"))
    return *data_home / app_folder;

  const char *home = std::getenv("HOME");
  if (home != nullptr && *home != '\0')
    return std::filesystem::path(home) / ".local" / "share" / app_folder;
  if (auto account_home = passwd_home()) return *account_home / ".local" / "share" / app_folder;

  std::error_code error;
  auto working = std::filesystem::current_path(error);
  if (error) return std::filesystem::path(".") / app_folder;
  return working / app_folder;
}

std::filesystem::path app_data_directory() { return *try_app_data_directory(); }

} // namespace services
