// Permission failures for tests that run as root: one disabled test of the running executable is
// run again as the user nobody (through setpriv), with one environment variable telling it where
// to work. The parent prepares the files and checks them afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

struct ChildTestRun {
  bool passed = false; // exited 0 with its one test passed
  std::string log;     // its standard output and error
};

// `test_name` is "Suite.DISABLED_Name"; the log goes to `log_path`, which nobody must be able to
// write (a file in a folder of mode 0755 or more open).
ChildTestRun run_test_as_nobody(std::string_view test_name, std::string_view variable,
                                const std::filesystem::path &value,
                                const std::filesystem::path &log_path);

// A program as the user nobody can start it: the build folder may lie in a folder other users
// cannot enter (a home folder of mode 0700, /root). The program and the libraries this process
// loaded from such folders are linked (or copied) into a fresh folder only nobody may enter,
// removed again with this object.
class NobodysCopy {
public:
  explicit NobodysCopy(const std::filesystem::path &program);
  NobodysCopy(const NobodysCopy &) = delete;
  NobodysCopy &operator=(const NobodysCopy &) = delete;
  ~NobodysCopy();

  const std::filesystem::path &folder() const { return folder_; }
  // The words that start the copy as nobody, in its folder; its arguments follow.
  std::vector<std::string> command() const;

private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

} // namespace velmora::testing
