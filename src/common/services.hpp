// The application data folder: every layer, from the store up, keeps its files there.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace services {

// The application data folder, "orvane/velmora" under the XDG data home. Follows the XDG base
// directory rule: XDG_DATA_HOME counts only when it is an absolute path; otherwise
// $HOME/.local/share, with the passwd entry's home when HOME is unset or empty; the working folder
// only when no home can be found. Creates nothing. The error side exists for callers' sake; a
// folder is always returned.
std::expected<std::filesystem::path, std::string> try_app_data_directory();

// The same folder for the program shell, which has no use for the error side.
std::filesystem::path app_data_directory();

} // namespace services
