// Helper programs started by name with an argument vector, never through a shell.
//
// A child gets exactly three descriptors: standard input, output and error, each a pipe to us, the
// null device, ours (inherited) or (for standard output) a descriptor the caller hands over; every
// other descriptor is closed in the child. `run_captured` runs a child to its end with both its
// output pipes read together, so a child that writes much to one of them never blocks on it.
// `spawn` and `spawn_from_path` search the program on the `PATH` as execvp does, `spawn_at` takes
// an absolute path as it is; a program that cannot be started is reported as such (no child is left
// behind). A child inherits our working folder and environment unless `Options` names others. A
// `Child` owns its process: dropping it closes our pipe ends, then kills and reaps the process if
// it is still running, so no zombie outlives the handle; `reap_child` lets a child run on its own
// and reaps it when it ends.
//
// Writes to a child never raise SIGPIPE in this process: a closed pipe is an error value.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace client_core::child_process {

enum class Stream { pipe, null, descriptor, inherit };

struct Stdio {
  Stream input = Stream::null;
  Stream output = Stream::null;
  // With `Stream::descriptor` as output: what the child gets as its standard output. The caller
  // keeps its own copy and closes it after the start.
  int output_descriptor = -1;
  // A pipe to us, the null device or ours.
  Stream error = Stream::null;
};

struct Options {
  // The child's working folder; ours when none.
  std::optional<std::filesystem::path> working_folder;
  // The child's whole environment as "NAME=value" entries; ours when none.
  std::optional<std::vector<std::string>> environment;
};

// How a child ended: its exit code, or the signal that ended it.
struct Exit {
  int code = 0;
  int signal = 0;
  bool success() const { return signal == 0 && code == 0; }
};

class Child {
public:
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  Child(Child &&other) noexcept;
  Child &operator=(Child &&other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // Our ends of the child's standard input and output; -1 when not piped or already closed.
  int input_fd() const { return input_fd_; }
  int output_fd() const { return output_fd_; }
  int error_fd() const { return error_fd_; }

  // Writes all of `bytes`; false when the pipe is closed or broken.
  bool write_all(std::string_view bytes);
  // Writes all of `bytes` unless the child has not taken them by `deadline` ("write timed out");
  // otherwise the system's error text. The input is non-blocking from the first such call on.
  std::expected<void, std::string> write_all_by(std::string_view bytes,
                                                std::chrono::steady_clock::time_point deadline);
  void close_input();
  void close_output();
  void close_error();

  // Waits for the exit; the exit status, or none when it ended by a signal or cannot be waited
  // for. Both pipe ends stay as they are.
  std::optional<int> wait();
  // Asks without waiting: the exit once the child has ended (it is reaped then), none while it
  // runs, the system's error text when it cannot be asked.
  std::expected<std::optional<Exit>, std::string> try_wait();
  // Waits for the exit and tells how the child ended; the system's error text when it cannot be
  // waited for.
  std::expected<Exit, std::string> wait_exit();
  // Closes our pipe ends, kills the process if it still runs and reaps it.
  void abandon();

private:
  friend std::expected<Child, std::string> start(const std::vector<std::string> &argv, Stdio stdio,
                                                 const Options &options, bool search_path);
  friend void reap_child(Child child, std::function<void()> after_exit);
  friend struct Drain;
  Child(pid_t pid, int input_fd, int output_fd, int error_fd)
      : pid_(pid), input_fd_(input_fd), output_fd_(output_fd), error_fd_(error_fd) {}

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
};

// Starts argv[0] (searched on the PATH) with the arguments argv[1…]; none when it cannot be
// started.
std::optional<Child> spawn(const std::vector<std::string> &argv, Stdio stdio);

// The same, with the system's error text when it cannot be started.
std::expected<Child, std::string> spawn_from_path(const std::vector<std::string> &argv, Stdio stdio,
                                                  const Options &options = {});

// Starts the program at the absolute path `program` with the arguments `args`; the system's error
// text when it cannot be started.
std::expected<Child, std::string> spawn_at(const std::string &program,
                                           const std::vector<std::string> &args, Stdio stdio,
                                           const Options &options = {});

// What a child run to its end wrote and how it ended.
struct Captured {
  Exit exit;
  std::string output; // the first bytes of its standard output, up to the limit
  std::string error;  // the last bytes of its standard error, up to the limit
};

// Runs argv[0] (searched on the PATH, or the path itself when it holds a "/") with standard input
// from the null device, until it ends, keeping at most `output_limit` bytes of its output and the
// last `error_limit` bytes of its error output; the rest is read and dropped. The system's error
// text when it cannot be started or its pipes cannot be read.
std::expected<Captured, std::string> run_captured(const std::vector<std::string> &argv,
                                                  const Options &options, size_t output_limit,
                                                  size_t error_limit);

// Closes our pipe ends and hands the child to a detached thread that waits for it to end, so the
// child runs on its own and leaves no zombie. Without a thread to spare the child is let go
// unreaped rather than killed. `after_exit`, when given, runs on that thread once the child has
// ended (to remove what was left for it).
void reap_child(Child child, std::function<void()> after_exit = {});

} // namespace client_core::child_process
