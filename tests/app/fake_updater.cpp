// Stands in for the updater beside the test binary: writes what it was started with (arguments,
// working folder, environment, open descriptors) to the file FAKE_UPDATER_RECORD names, whole by
// a rename, and exits.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

int main(int argc, char **argv) {
  const char *record = std::getenv("FAKE_UPDATER_RECORD");
  if (record == nullptr) return 2;
  // The descriptors first, before this program opens any of its own.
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
  char cwd[4096] = {};
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';

  const std::string partial = std::string(record) + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    for (int i = 1; i < argc; ++i)
      out << "arg=" << argv[i] << '\n';
    out << "cwd=" << cwd << '\n';
    for (char **e = environ; *e != nullptr; ++e)
      out << "env=" << *e << '\n';
    for (const int fd : descriptors)
      out << "fd=" << fd << '\n';
  }
  return std::rename(partial.c_str(), record) == 0 ? 0 : 3;
}
