#include "common/private_folder.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace common::private_folder {

std::expected<void, std::error_code> create(const std::filesystem::path &folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return {};
  std::filesystem::path partial;
  for (const std::filesystem::path &part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) == 0) {
      // mkdir's mode passes through the umask; chmod does not.
      if (::chmod(partial.c_str(), mode) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
      continue;
    }
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

} // namespace common::private_folder
