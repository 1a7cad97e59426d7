// Every test runs with its own temporary folder as home: HOME and the XDG folders point into it,
// so no test reads or writes the real user's data, and the release manifest address points at a
// closed loopback port, so no update check leaves the machine. The test main installs one per test.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velmora::testing {

class TempHome {
public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome();

  const std::filesystem::path& root() const { return root_; }

private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// The running test's folder (its TempHome root); empty outside a test.
const std::filesystem::path& test_folder();

} // namespace velmora::testing
