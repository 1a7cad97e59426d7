// Stands in for the installed program: appends one record of how it was started (process id,
// arguments, working folder, environment, open descriptors) to the file FAKE_APP_RECORD names,
// then stays running for FAKE_APP_SECONDS (none: it exits at once). A record ends with "end", so
// a reader never takes a half-written one.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

int main(int argc, char **argv) {
  std::vector<int> descriptors;
  if (DIR *fds = ::opendir("/proc/self/fd")) {
    while (const dirent *entry = ::readdir(fds)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const int fd = std::atoi(name.c_str());
      if (fd != ::dirfd(fds)) descriptors.push_back(fd);
    }
    ::closedir(fds);
  }
  const char *record = std::getenv("FAKE_APP_RECORD");
  if (record == nullptr) return 2;
  char cwd[4096] = {};
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  std::string text = "pid=" + std::to_string(::getpid()) + "\n";
  for (int i = 0; i < argc; ++i)
    text += "arg=" + std::string(argv[i]) + "\n";
  text += "cwd=" + std::string(cwd) + "\n";
  for (char **e = environ; *e != nullptr; ++e)
    text += "env=" + std::string(*e) + "\n";
  for (const int fd : descriptors)
    text += "fd=" + std::to_string(fd) + "\n";
  text += "end\n";
  const int out = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) return 3;
  // One write: records of two copies never interleave.
  if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 4;
  ::close(out);
  if (const char *seconds = std::getenv("FAKE_APP_SECONDS")) ::sleep(std::atoi(seconds));
  return 0;
}
