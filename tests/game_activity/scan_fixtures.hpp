// What the scan tests lay out: a folder shaped like /proc (exe links, stat lines, command lines,
// the uptime file) and real child processes run from a copy of a sleeping program placed where a
// game would be installed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/file_bytes.hpp"

extern char **environ;

namespace scan_fixtures {

namespace fs = std::filesystem;

// A /proc look-alike: "self" and "uptime", then one folder per process.
class FakeProc {
public:
  explicit FakeProc(fs::path root, std::string_view uptime = "5000.50 9000.00\n")
      : root_(std::move(root)) {
    fs::create_directories(root_ / "self");
    velmora::testing::write_all(root_ / "uptime", uptime);
  }

  const fs::path &root() const { return root_; }

  static std::string stat_line(uint32_t pid, std::string_view name, uint64_t start_ticks) {
    std::string line = std::to_string(pid) + " (" + std::string(name) + ") S";
    for (int field = 4; field <= 21; ++field)
      line += " 0";
    return line + " " + std::to_string(start_ticks) + " 0 0 0\n";
  }

  // One process; no command line file when `command_line` is none, no stat file without a start.
  fs::path add(uint32_t pid, const fs::path &exe,
               std::optional<std::string_view> command_line = std::string_view(),
               std::optional<uint64_t> start_ticks = 100, std::string_view name = "game") {
    const fs::path folder = root_ / std::to_string(pid);
    fs::create_directories(folder);
    fs::create_symlink(exe, folder / "exe");
    if (command_line) velmora::testing::write_all(folder / "cmdline", *command_line);
    if (start_ticks)
      velmora::testing::write_all(folder / "stat", stat_line(pid, name, *start_ticks));
    return folder;
  }

  // The age a process started at `start_ticks` has under this uptime.
  static std::chrono::nanoseconds age(double uptime, uint64_t start_ticks) {
    const double seconds =
        uptime - static_cast<double>(start_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
  }

private:
  fs::path root_;
};

// A child running `program` (a copy of sleep) until the test ends.
class Child {
public:
  explicit Child(const fs::path &program) {
    const std::string path = program.native();
    std::string seconds = "600";
    char *argv[] = {const_cast<char *>(path.c_str()), seconds.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0) pid_ = pid;
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  bool running() const { return pid_ > 0; }

  // Waits until /proc shows the child running `program` (posix_spawn may return before).
  bool wait_for_exec(const fs::path &program) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const fs::path link = "/proc/" + std::to_string(pid_) + "/exe";
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      if (fs::read_symlink(link, error) == program) return true;
      std::this_thread::yield();
    }
    return false;
  }

private:
  pid_t pid_ = -1;
};

// A copy of the system's sleep program at `target`, executable.
inline fs::path copy_of_sleep(const fs::path &target) {
  fs::create_directories(target.parent_path());
  fs::copy_file("/bin/sleep", target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return fs::canonical(target);
}

} // namespace scan_fixtures
