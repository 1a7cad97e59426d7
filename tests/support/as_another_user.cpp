#include "support/as_another_user.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace velmora::testing {

ChildTestRun run_test_as_nobody(std::string_view test_name, std::string_view variable,
                                const std::filesystem::path &value,
                                const std::filesystem::path &log_path) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(variable) + "=" + value.string() +
                              " setpriv --reuid=65534 --regid=65534 --clear-groups " + exe +
                              " --gtest_filter=" + std::string(test_name) +
                              " --gtest_also_run_disabled_tests > " + log_path.string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log_path, std::ios::binary);
  ChildTestRun run;
  run.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               run.log.find("[  PASSED  ] 1 test") != std::string::npos;
  return run;
}

} // namespace velmora::testing
