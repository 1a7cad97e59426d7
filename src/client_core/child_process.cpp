/*
 * Starts child processes with posix_spawn and wraps the pid and our pipe ends in a `Child`. The
 * public spawn functions and `run_captured` go through `start`, which turns a `Stdio` and
 * `Options` into pipes, file actions and signal attributes and hands our ends to the handle. A
 * descriptor or pid of -1 means closed, not piped or already reaped, and the methods test for it
 * before they act. `run_captured` must empty both output pipes before it waits for the exit, and
 * whoever reaps a child clears `pid_` so that it is not waited for or killed twice.
 */
#include "client_core/child_process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace client_core::child_process {
namespace {

// Sets the descriptor to -1, so closing twice does nothing; the number could by then belong to
// another file opened in this process.
void close_fd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes whatever ends it still holds. `start` takes our ends out and leaves the child's ends
// here: a write end kept open in this process would keep a reader from seeing the end of the pipe.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  bool open() {
    int fds[2];
    // Close-on-exec from the start, so a program another thread starts at the same moment does not
    // inherit the ends. The dup2 in the child gives the standard descriptor without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  bool ready = false;
  SpawnAttributes() { ready = posix_spawnattr_init(&attributes) == 0; }
  ~SpawnAttributes() {
    if (ready) posix_spawnattr_destroy(&attributes);
  }
};

// Blocks SIGPIPE on this thread for one write and swallows a SIGPIPE the write raised, so a
// child that went away becomes EPIPE instead of ending the process.
class SigpipeGuard {
public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the write is not ours to swallow; the destructor leaves it
    // in place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_) == 0;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    if (raised_ && !was_pending_) {
      // Takes the signal out with a zero timeout while it is still blocked. Restoring the mask
      // first would deliver it, and its default action ends the process.
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void note_broken_pipe() { raised_ = true; }

private:
  sigset_t pipe_set_;
  sigset_t old_;
  bool blocked_ = false;
  bool was_pending_ = false;
  bool raised_ = false;
};

} // namespace

Child::Child(Child &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_fd_(std::exchange(other.input_fd_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      error_fd_(std::exchange(other.error_fd_, -1)) {}

Child &Child::operator=(Child &&other) noexcept {
  if (this != &other) {
    abandon();
    pid_ = std::exchange(other.pid_, -1);
    input_fd_ = std::exchange(other.input_fd_, -1);
    output_fd_ = std::exchange(other.output_fd_, -1);
    error_fd_ = std::exchange(other.error_fd_, -1);
  }
  return *this;
}

Child::~Child() { abandon(); }

bool Child::write_all(std::string_view bytes) {
  if (input_fd_ < 0) return false;
  SigpipeGuard guard;
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) guard.note_broken_pipe();
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::expected<void, std::string>
Child::write_all_by(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  if (input_fd_ < 0) return std::unexpected(std::string(std::strerror(EBADF)));
  // A blocking write of more than the pipe has room for could sleep past the deadline, even after
  // poll reported room. The flag is set once and stays.
  const int flags = ::fcntl(input_fd_, F_GETFL);
  if (flags < 0 ||
      ((flags & O_NONBLOCK) == 0 && ::fcntl(input_fd_, F_SETFL, flags | O_NONBLOCK) < 0))
    return std::unexpected(std::string(std::strerror(errno)));
  SigpipeGuard guard;
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EPIPE) guard.note_broken_pipe();
      return std::unexpected(std::string(std::strerror(errno)));
    }
    // Rounded up, so the last 0.4 ms become a wait of 1 ms rather than a timeout of 0. The
    // deadline is looked at only when the pipe is full: bytes the pipe takes at once are written
    // even after it.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("write timed out"));
    pollfd ready{input_fd_, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

void Child::close_input() { close_fd(input_fd_); }
void Child::close_output() { close_fd(output_fd_); }
void Child::close_error() { close_fd(error_fd_); }

std::optional<int> Child::wait() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  // Cleared on failure too, so a later wait or the destructor does not touch a pid the system may
  // have given to another process.
  pid_ = -1;
  if (done < 0 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::expected<std::optional<Exit>, std::string> Child::try_wait() {
  if (pid_ < 0) return std::unexpected(std::string(std::strerror(ECHILD)));
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (done == 0) return std::optional<Exit>{};
  pid_ = -1;
  // A child ended by SIGKILL gives {0, 9}, one that exits with 3 gives {3, 0}; `success` needs
  // both numbers to be 0.
  if (WIFSIGNALED(status)) return Exit{0, WTERMSIG(status)};
  return Exit{WEXITSTATUS(status), 0};
}

std::expected<Exit, std::string> Child::wait_exit() {
  if (pid_ < 0) return std::unexpected(std::string(std::strerror(ECHILD)));
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return std::unexpected(std::string(std::strerror(errno)));
  pid_ = -1;
  if (WIFSIGNALED(status)) return Exit{0, WTERMSIG(status)};
  return Exit{WEXITSTATUS(status), 0};
}

void Child::abandon() {
  close_input();
  close_output();
  close_error();
  if (pid_ < 0) return;
  int status = 0;
  // 0 means the child is still running. It has not been reaped, so its pid cannot have passed to
  // another process and the kill hits the right one; the wait after it reaps the killed child.
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

static std::string error_text(int error) { return std::strerror(error); }

// The file actions run in the child in the order they are added: the three standard descriptors
// first, then the folder, and the closing of everything above 2 last, because the pipe ends copied
// by dup2 usually lie there. An early return leaves the pipes to their destructors, which close
// both ends.
std::expected<Child, std::string> start(const std::vector<std::string> &argv, Stdio stdio,
                                        const Options &options, bool search_path) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(error_text(ENOENT));
  if (stdio.output == Stream::descriptor && stdio.output_descriptor < 0)
    return std::unexpected(error_text(EBADF));
  if (stdio.input == Stream::descriptor || stdio.error == Stream::descriptor)
    return std::unexpected(error_text(EINVAL));
  Pipe input;
  Pipe output;
  Pipe error_pipe;
  if (stdio.input == Stream::pipe && !input.open()) return std::unexpected(error_text(errno));
  if (stdio.output == Stream::pipe && !output.open()) return std::unexpected(error_text(errno));
  if (stdio.error == Stream::pipe && !error_pipe.open()) return std::unexpected(error_text(errno));

  FileActions files;
  SpawnAttributes attributes;
  if (!files.ready || !attributes.ready) return std::unexpected(error_text(ENOMEM));
  auto *actions = &files.actions;
  bool ok = true;
  if (stdio.input == Stream::pipe)
    ok = ok && posix_spawn_file_actions_adddup2(actions, input.read, STDIN_FILENO) == 0;
  else if (stdio.input != Stream::inherit)
    ok = ok &&
         posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
  if (stdio.output == Stream::pipe)
    ok = ok && posix_spawn_file_actions_adddup2(actions, output.write, STDOUT_FILENO) == 0;
  else if (stdio.output == Stream::descriptor)
    ok = ok &&
         posix_spawn_file_actions_adddup2(actions, stdio.output_descriptor, STDOUT_FILENO) == 0;
  else if (stdio.output != Stream::inherit)
    ok = ok &&
         posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0;
  if (stdio.error == Stream::pipe)
    ok = ok && posix_spawn_file_actions_adddup2(actions, error_pipe.write, STDERR_FILENO) == 0;
  else if (stdio.error != Stream::inherit)
    ok = ok &&
         posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
  // The folder changes before the program is executed, so a relative path with a slash in argv[0]
  // is looked up from the new folder.
  if (options.working_folder)
    ok = ok && posix_spawn_file_actions_addchdir_np(actions, options.working_folder->c_str()) == 0;
  // Whatever else this process holds open stays out of the child.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1) == 0;

  // The child starts with default signal handling and an empty mask, whatever ours are.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The handling of these two signals cannot be changed, so they are left out of the set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  ok = ok && posix_spawnattr_setsigmask(&attributes.attributes, &none) == 0;
  ok = ok && posix_spawnattr_setsigdefault(&attributes.attributes, &all) == 0;
  ok = ok && posix_spawnattr_setflags(&attributes.attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  if (!ok) return std::unexpected(error_text(EINVAL));

  // The arrays point into the strings of `argv` and `options`, which outlive the call; the API
  // wants them mutable and ended by a null pointer.
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char *> environment;
  // A given but empty environment leaves just the null pointer: the child then gets no variables,
  // not ours.
  if (options.environment) {
    environment.reserve(options.environment->size() + 1);
    for (const std::string &entry : *options.environment)
      environment.push_back(const_cast<char *>(entry.c_str()));
    environment.push_back(nullptr);
  }
  char **envp = options.environment ? environment.data() : environ;

  pid_t pid = -1;
  // Both functions return the error number instead of setting errno. posix_spawnp searches the
  // PATH only for a name without a slash.
  const int error =
      search_path ? posix_spawnp(&pid, args[0], actions, &attributes.attributes, args.data(), envp)
                  : posix_spawn(&pid, args[0], actions, &attributes.attributes, args.data(), envp);
  if (error != 0) return std::unexpected(error_text(error));

  // Our ends move to the handle, -1 where nothing is piped. The child's ends stay in the `Pipe`
  // objects and close on return, so the end of the child's output can be seen.
  return Child(pid, std::exchange(input.write, -1), std::exchange(output.read, -1),
               std::exchange(error_pipe.read, -1));
}

std::optional<Child> spawn(const std::vector<std::string> &argv, Stdio stdio) {
  auto child = start(argv, stdio, {}, /*search_path=*/true);
  if (!child) return std::nullopt;
  return std::move(*child);
}

std::expected<Child, std::string> spawn_from_path(const std::vector<std::string> &argv, Stdio stdio,
                                                  const Options &options) {
  return start(argv, stdio, options, /*search_path=*/true);
}

std::expected<Child, std::string> spawn_at(const std::string &program,
                                           const std::vector<std::string> &args, Stdio stdio,
                                           const Options &options) {
  if (program.empty() || program.front() != '/') return std::unexpected(error_text(ENOENT));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return start(argv, stdio, options, /*search_path=*/false);
}

// Reads both output pipes of a child until both are at their end: a child blocked on a full error
// pipe while we wait on its output (or the other way round) would never end.
struct Drain {
  static std::expected<void, std::string> run(Child &child, Captured &captured, size_t output_limit,
                                              size_t error_limit) {
    std::array<char, 16384> buffer{};
    while (child.output_fd_ >= 0 || child.error_fd_ >= 0) {
      // poll skips entries with a negative descriptor, so a closed stream keeps its place and
      // index 0 stays the output, 1 the error output.
      std::array<pollfd, 2> fds{pollfd{child.output_fd_, POLLIN, 0},
                                pollfd{child.error_fd_, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(error_text(errno));
      }
      for (size_t which = 0; which < fds.size(); ++which) {
        // A hang-up or error sets revents as well as data does; the read then returns what is
        // left, 0 at the end, or the error.
        if (fds[which].fd < 0 || fds[which].revents == 0) continue;
        int &fd = which == 0 ? child.output_fd_ : child.error_fd_;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(error_text(errno));
        if (n == 0) {
          close_fd(fd);
          continue;
        }
        const std::string_view got(buffer.data(), static_cast<size_t>(n));
        if (which == 0) {
          // The head is kept: with a limit of 10 and 8 bytes stored, a read of 5 adds 2. What goes
          // beyond is still read, so the child does not block.
          if (captured.output.size() < output_limit)
            captured.output.append(got.substr(0, output_limit - captured.output.size()));
        } else {
          // Here the tail is kept: 8 bytes plus 5 make 13, and with a limit of 10 the first 3 are
          // erased.
          captured.error.append(got);
          if (captured.error.size() > error_limit)
            captured.error.erase(0, captured.error.size() - error_limit);
        }
      }
    }
    return {};
  }
};

std::expected<Captured, std::string> run_captured(const std::vector<std::string> &argv,
                                                  const Options &options, size_t output_limit,
                                                  size_t error_limit) {
  auto child = start(argv, {Stream::null, Stream::pipe, -1, Stream::pipe}, options,
                     /*search_path=*/true);
  if (!child) return std::unexpected(std::move(child.error()));
  Captured captured;
  // On a failed read the return destroys `child`, which kills and reaps it.
  if (auto drained = Drain::run(*child, captured, output_limit, error_limit); !drained)
    return std::unexpected(std::move(drained.error()));
  auto exit = child->wait_exit();
  if (!exit) return std::unexpected(std::move(exit.error()));
  captured.exit = *exit;
  return captured;
}

void reap_child(Child child, std::function<void()> after_exit) {
  child.close_input();
  child.close_output();
  child.close_error();
  if (child.pid_ < 0) return;
  // Taken out of the handle, whose destructor would otherwise kill the child when this function
  // returns.
  const pid_t pid = std::exchange(child.pid_, -1);
  try {
    std::thread([pid, after_exit = std::move(after_exit)] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (after_exit) after_exit();
    }).detach();
  } catch (const std::system_error &) {
    // No thread to wait with: the child keeps running and stays a zombie once it ends, which
    // is better than killing what the user started.
  }
}

} // namespace client_core::child_process
