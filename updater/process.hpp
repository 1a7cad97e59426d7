// Starting and waiting for the updater's children without a shell. A child gets the null device
// as its standard streams and no other descriptor of ours, except the one open file it is made
// from when it runs from a descriptor. The updater has a single thread, so a plain fork is safe;
// what the child does between fork and exec is async-signal-safe anyway, since the tests drive
// the same code from a threaded process.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater::process {

// An owned descriptor, closed when dropped.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

private:
  int fd_ = -1;
};

struct Command {
  // The child's argv[0] and, unless `image` is set, the file executed (made absolute before the
  // working folder changes, so a relative path means what it meant to us).
  std::filesystem::path program;
  // An open executable to run instead of the file at `program`: exactly its bytes run.
  int image = -1;
  std::vector<std::string> args; // after argv[0]
  std::vector<std::string> environment;
  std::optional<std::filesystem::path> working_folder;
  // In a session of its own: it outlives us and is never waited for.
  bool detached = false;
};

// The child's process id, or the system's text when it could not be started (then no child is
// left behind).
std::expected<pid_t, std::string> start(const Command &command);

// Blocks until the child ends; its raw wait status, or the system's text.
std::expected<int, std::string> wait(pid_t pid);

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string describe_wait_status(int status);

// The system's text for an errno value.
std::string error_text(int error);

// The first executable regular file called `name` in the folders of `path_variable`.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view path_variable);

} // namespace updater::process
