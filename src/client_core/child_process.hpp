// Helper programs started by name with an argument vector, never through a shell.
//
// A child gets exactly three descriptors: standard input, output and error, each a pipe to us or
// the null device; every other descriptor is closed in the child. The program is searched on the
// `PATH` as execvp does, and a program that cannot be started is reported as such (no child is
// left behind). A `Child` owns its process: dropping it closes our pipe ends, then kills and
// reaps the process if it is still running, so no zombie outlives the handle.
//
// Writes to a child never raise SIGPIPE in this process: a closed pipe is an error value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace client_core::child_process {

enum class Stream { pipe, null };

struct Stdio {
  Stream input = Stream::null;
  Stream output = Stream::null;
  // Standard error always goes to the null device.
};

class Child {
public:
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  Child(Child &&other) noexcept;
  Child &operator=(Child &&other) noexcept;
  ~Child();

  // Our ends of the child's standard input and output; -1 when not piped or already closed.
  int input_fd() const { return input_fd_; }
  int output_fd() const { return output_fd_; }

  // Writes all of `bytes`; false when the pipe is closed or broken.
  bool write_all(std::string_view bytes);
  void close_input();
  void close_output();

  // Waits for the exit; the exit status, or none when it ended by a signal or cannot be waited
  // for. Both pipe ends stay as they are.
  std::optional<int> wait();
  // Closes both pipe ends, kills the process if it still runs and reaps it.
  void abandon();

private:
  friend std::optional<Child> spawn(const std::vector<std::string> &argv, Stdio stdio);
  Child(pid_t pid, int input_fd, int output_fd)
      : pid_(pid), input_fd_(input_fd), output_fd_(output_fd) {}

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
};

// Starts argv[0] (searched on the PATH) with the arguments argv[1…]; none when it cannot be
// started.
std::optional<Child> spawn(const std::vector<std::string> &argv, Stdio stdio);

} // namespace client_core::child_process
