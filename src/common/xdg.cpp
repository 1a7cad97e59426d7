/*
 * Takes a folder from the environment by its leading slash alone, without asking whether it
 * exists.
 */
#include "common/xdg.hpp"

#include <cstdlib>

namespace common::xdg {

std::optional<std::filesystem::path> absolute_path_variable(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

} // namespace common::xdg
