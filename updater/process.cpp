/*
 * Starts programs, waits for them and puts their end into words. start() builds its strings and
 * pointer arrays before the fork, so the child has only system calls to make. A pipe that closes
 * on exec tells the parent whether the exec worked. A pid that start() returns still has to be
 * reaped, for which wait() gives the raw status that describe_wait_status() turns into text.
 */
#include "updater/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace updater::process {
namespace {

namespace fs = std::filesystem;

// The pointers lead into `texts`, which must outlive them and stay unchanged. The final null is
// the end mark that exec expects.
std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> out;
  out.reserve(texts.size() + 1);
  for (std::string &text : texts)
    out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// In the child: tells the parent why the exec failed, then ends.
[[noreturn]] void fail_child(int report) {
  // Saved first, because the write may change errno. _exit skips the exit handlers and stdio
  // buffers copied from the parent.
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

} // namespace

// Closes what it held before, so assigning an empty Fd() is a way to close early.
Fd &Fd::operator=(Fd &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string error_text(int error) { return std::system_category().message(error); }

std::expected<pid_t, std::string> start(const Command &command) {
  std::error_code error;
  // The child changes folder before the exec, so a relative "tools/x" would otherwise be looked up
  // in the wrong place. With an image the path serves only as argv[0].
  const fs::path executable =
      command.image >= 0 ? command.program : fs::absolute(command.program, error);
  if (error) return std::unexpected(error.message());
  std::vector<std::string> argv{command.program.string()};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> envp = command.environment;
  const std::vector<char *> argv_pointers = pointers(argv);
  const std::vector<char *> envp_pointers = pointers(envp);
  const std::string folder = command.working_folder ? command.working_folder->string() : "";

  const Fd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_device) return std::unexpected(error_text(errno));
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  Fd report_read(report_pipe[0]);
  Fd report_write(report_pipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(error_text(errno));
  if (pid == 0) {
    const int report = report_write.get();
    if (command.detached) (void)::setsid();
    for (int stream = 0; stream <= 2; ++stream)
      if (::dup2(null_device.get(), stream) < 0) fail_child(report);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) fail_child(report);
    // Whatever reached us without close-on-exec stays with us.
    (void)::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // The call above marks descriptors instead of closing them, so the report pipe and the image
    // still work here. Clearing the image's flag has to come after it, or it would be set again.
    if (command.image >= 0) {
      // A script reads itself through /dev/fd/N, so its file must stay open across the exec.
      if (::fcntl(command.image, F_SETFD, 0) != 0) fail_child(report);
      ::fexecve(command.image, argv_pointers.data(), envp_pointers.data());
    } else {
      ::execve(executable.c_str(), argv_pointers.data(), envp_pointers.data());
    }
    // Reached only when the exec has failed, as a successful one does not return.
    fail_child(report);
  }
  // While the parent held a write end, the read below would never see the end of the pipe after a
  // successful exec.
  report_write = Fd();
  int child_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  // A whole int means a step failed: a missing program sends ENOENT, and the child is reaped here
  // since the caller gets no pid. No bytes mean the exec closed the pipe.
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error_text(child_error));
  }
  return pid;
}

std::expected<int, std::string> wait(pid_t pid) {
  int status = 0;
  for (;;) {
    // The status is still encoded: on Linux exit(3) arrives as 768.
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::unexpected(error_text(errno));
  }
}

// Exit code 3 gives "exit status: 3", and a kill gives "signal: 9 (SIGKILL)".
std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(signal);
    if (const char *name = ::sigabbrev_np(signal)) text += " (SIG" + std::string(name) + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  if (WIFSTOPPED(status))
    return "stopped (not terminated) by signal: " + std::to_string(WSTOPSIG(status));
  return "unrecognised wait status: " + std::to_string(status);
}

std::optional<fs::path> find_on_path(std::string_view name, std::string_view path_variable) {
  std::size_t begin = 0;
  // `<=` lets a trailing colon, or an empty variable, still count as one empty entry. "/a::/b"
  // tries /a, the working folder and /b in turn.
  while (begin <= path_variable.size()) {
    std::size_t end = path_variable.find(':', begin);
    if (end == std::string_view::npos) end = path_variable.size();
    const std::string_view folder = path_variable.substr(begin, end - begin);
    // An empty entry is the working folder, as for execvp.
    const fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / name;
    // A folder can carry the execute bit as well, so access() alone would accept one.
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

} // namespace updater::process
