// The package the updater runs: opened once inside the update cache without following a link,
// copied into a sealed in-memory file while it is hashed, and admitted only when the signature
// beside it verifies over that digest. What runs is the sealed copy, so bytes changed on disk
// after the check never run.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/process.hpp"

namespace updater::package_check {

struct Refusal {
  std::string text; // one log line; for a missing package the system's text of it
  bool outside_cache = false;
  // Nothing is at the installer's path: it cannot be started, which is no failed check.
  bool missing = false;
};

// A read-only descriptor of the verified copy, ready to be executed.
std::expected<process::Fd, Refusal> load_verified(const std::filesystem::path &installer,
                                                  const std::filesystem::path &cache,
                                                  std::string_view key_text);

} // namespace updater::package_check
