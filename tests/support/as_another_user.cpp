/*
 * Runs one gtest case of the current executable as an unprivileged user and reports its result and
 * log. The constructor gathers the program, and the loaded libraries that user could not reach, in
 * a fresh folder under /tmp. command() then supplies the words that drop privileges and start the
 * copy there. run_test_as_nobody joins these into one shell line, waits for it, and reads the log
 * back.
 */
#include "support/as_another_user.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Must stay equal to the --reuid and --regid numbers in command(), or the child could not enter
// the folder.
constexpr uid_t nobody = 65534;

// Whether a user who is neither the owner nor in the group can read the file: every folder on
// its way must be open to others as well.
bool others_can_read(const fs::path &file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || (info.st_mode & S_IROTH) == 0) return false;
  // For /root/build/t this checks /root/build, /root and then /, so a /root of mode 0700 gives
  // false.
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path()) return true;
  }
}

// The shared libraries mapped into this process.
std::set<fs::path> loaded_libraries() {
  std::set<fs::path> libraries;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const fs::path path = line.substr(slash);
    // Matching anywhere in the name also takes versioned names such as libx.so.3; the set merges a
    // library's several mappings.
    if (path.filename().string().find(".so") != std::string::npos) libraries.insert(path);
  }
  return libraries;
}

// A hard link keeps a large file from being copied; a file others cannot read, or one on another
// file system, is copied and handed to nobody.
void place(const fs::path &from, const fs::path &to) {
  struct stat info {};
  // A link shares the source's owner and mode, so only a file others can already read may be
  // linked.
  if (::stat(from.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0 &&
      ::link(from.c_str(), to.c_str()) == 0)
    return;
  fs::copy_file(from, to);
  if (::chown(to.c_str(), nobody, nobody) != 0)
    throw std::system_error(errno, std::generic_category(), "chown " + to.string());
  fs::permissions(to, fs::perms::owner_all);
}

// Closes the quotes around each inner one: it's becomes 'it'\''s'.
std::string quoted(const std::string &word) {
  std::string out = "'";
  for (const char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

} // namespace

NobodysCopy::NobodysCopy(const fs::path &program) {
  std::string pattern = "/tmp/velmora-nobody.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  // mkdtemp has replaced the X's in place and made the folder with mode 0700, so after the chown
  // its owner is nobody.
  folder_ = pattern;
  if (::chown(folder_.c_str(), nobody, nobody) != 0)
    throw std::system_error(errno, std::generic_category(), "chown " + folder_.string());
  program_ = folder_ / program.filename();
  place(program, program_);
  for (const fs::path &library : loaded_libraries()) {
    if (!others_can_read(library) && !fs::exists(folder_ / library.filename()))
      place(library, folder_ / library.filename());
  }
}

NobodysCopy::~NobodysCopy() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::vector<std::string> NobodysCopy::command() const {
  return {"setpriv",
          "--reuid=65534",
          "--regid=65534",
          "--clear-groups",
          "env",
          "-C",
          folder_.string(),
          "LD_LIBRARY_PATH=" + folder_.string(),
          program_.string()};
}

ChildTestRun run_test_as_nobody(std::string_view test_name, std::string_view variable,
                                const fs::path &value, const fs::path &log_path) {
  const NobodysCopy copy(fs::read_symlink("/proc/self/exe"));
  std::string command = std::string(variable) + "=" + quoted(value.string());
  for (const std::string &word : copy.command())
    command += " " + quoted(word);
  // The calling shell opens the log before setpriv runs, so the child needs no right to write
  // there.
  command += " --gtest_filter=" + quoted(std::string(test_name)) +
             " --gtest_also_run_disabled_tests > " + quoted(log_path.string()) + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log_path, std::ios::binary);
  ChildTestRun run;
  run.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // gtest also exits 0 when the filter matches no test, hence the search for the line counting one
  // passed.
  run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               run.log.find("[  PASSED  ] 1 test") != std::string::npos;
  return run;
}

} // namespace velmora::testing
