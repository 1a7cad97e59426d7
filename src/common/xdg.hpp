// Folders named by environment variables under the XDG base directory rule.
#pragma once

#include <filesystem>
#include <optional>

namespace common::xdg {

// The value of the environment variable `name` when it is an absolute path; none when it is unset,
// empty or relative, which the rule says to ignore.
std::optional<std::filesystem::path> absolute_path_variable(const char *name);

} // namespace common::xdg
