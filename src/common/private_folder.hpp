// Folders of the application data folder hold accounts, keys' databases and decrypted media, so
// every folder the program makes there is private to its owner, whatever the umask.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace common::private_folder {

inline constexpr unsigned mode = 0700;

// Creates `folder` and every missing ancestor with mode 0700. Folders that already exist keep
// their mode.
std::expected<void, std::error_code> create(const std::filesystem::path &folder);

} // namespace common::private_folder
