/*
 * Replaces a file by creating a temporary beside it, filling and flushing that, then renaming it
 * over the target; it also reads files whole and clears leftovers. write and write_via differ in
 * who picks the temporary's name, and both hand the open descriptor to finish, which unlinks the
 * temporary when a step up to the rename fails. parse_temporary_name takes apart what
 * temporary_name builds, so the two must change together or remove_stale_temporaries stops
 * recognising leftovers. Both removal functions walk through remove_entries and judge files by
 * own_file_age.
 */
#include "common/atomic_file.hpp"

#include "common/step_hook.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace common::atomic_file {
namespace {

std::string failure(std::string_view action, const std::filesystem::path& path, int error) {
  return std::string(action) + " " + path.string() + ": " + std::strerror(error);
}

// Owns one descriptor and closes it on every return path; a copy would close the same number
// twice, hence the deleted copies.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes early so that the caller sees the result. The field becomes -1 even on failure, so the
  // destructor cannot close a number that another thread may have been given since.
  int release_close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

private:
  int fd_;
};

constexpr std::string_view temporary_marker = ".tmp-";

// The name `temporary_name` gives: "." + target + ".tmp-{pid}-{counter}-{random}".
struct TemporaryName {
  // A view into the string given to parse_temporary_name, valid only while that string lives.
  std::string_view target;
  pid_t writer = 0;
};
// For ".settings.json.tmp-412-0-77" the marker is at 14, so the target is "settings.json" and the
// writer 412.
std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  // The last marker counts, since a target's own name may contain ".tmp-". A position of 0 or 1
  // would leave no target.
  const auto marker = name.rfind(temporary_marker);
  if (marker == std::string_view::npos || marker <= 1) return std::nullopt;
  std::string_view numbers = name.substr(marker + temporary_marker.size());
  long long parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto [end, error] =
        std::from_chars(numbers.data(), numbers.data() + numbers.size(), parts[i]);
    // from_chars accepts a minus sign, so "--5" would otherwise pass as a separator followed by
    // -5.
    if (error != std::errc() || end == numbers.data() || parts[i] < 0) return std::nullopt;
    numbers.remove_prefix(static_cast<std::size_t>(end - numbers.data()));
    if (i < 2) {
      if (!numbers.starts_with('-')) return std::nullopt;
      numbers.remove_prefix(1);
    }
  }
  // Trailing text disqualifies the name, and the limit check keeps the cast to pid_t from changing
  // the number.
  if (!numbers.empty() || parts[0] > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return TemporaryName{name.substr(1, marker - 1), static_cast<pid_t>(parts[0])};
}

std::filesystem::path temporary_name(const std::filesystem::path& folder,
                                     const std::filesystem::path& file_name) {
  // The counter separates names within this process, across threads too; the random part makes a
  // clash with a leftover from an earlier process of the same pid unlikely. The generator is per
  // thread because it has no locking.
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string name = "." + file_name.string() + std::string(temporary_marker) +
                           std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
                           "-" + std::to_string(random() % 1000000);
  return folder / name;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes, flushes and renames an open temporary over `path`, then flushes the folder.
std::expected<void, std::string> finish(Descriptor& file, const std::filesystem::path& temporary,
                                        const std::filesystem::path& path,
                                        std::string_view contents, std::optional<mode_t> mode) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // The callers pass errno as an argument, so it is read before unlink can overwrite it.
  auto abandon = [&](std::string_view action, int error) {
    ::unlink(temporary.c_str());
    return std::unexpected(failure(action, path, error));
  };
  // open() applied the umask; a caller that names a mode asked for exactly that one.
  if (mode && ::fchmod(file.get(), *mode) != 0) return abandon("cannot set mode of", errno);
  if (!write_all(file.get(), contents)) return abandon("cannot write", errno);
  // Flushing has to precede the rename, or a power loss could leave the final name pointing at
  // incomplete contents.
  if (::fsync(file.get()) != 0) return abandon("cannot flush", errno);
  if (file.release_close() != 0) return abandon("cannot close", errno);
  step_hook::reached("temporary written");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon("cannot replace", errno);

  // From here on the rename has happened: an error means that the new contents are in place but
  // may not survive a power loss.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(failure("cannot open folder", folder, errno));
  Descriptor directory(dir);
  if (::fsync(directory.get()) != 0) return std::unexpected(failure("cannot flush folder", folder, errno));
  return {};
}

// O_EXCL refuses any existing name, links included, so the temporary that finish may unlink is one
// this call created.
constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

} // namespace

std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view contents,
                                       mode_t mode) {
  if (path.filename().empty()) return std::unexpected("cannot write " + path.string() + ": not a file name");
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";

  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_name(folder, path.filename());
    fd = ::open(temporary.c_str(), create_flags, mode);
    // Only a name already taken is worth another try; other errors would recur under a new name.
    if (fd < 0 && errno != EEXIST) return std::unexpected(failure("cannot create", temporary, errno));
  }
  if (fd < 0) return std::unexpected(failure("cannot create", temporary, EEXIST));
  Descriptor file(fd);
  return finish(file, temporary, path, contents, mode);
}

std::expected<void, std::string> write_via(const std::filesystem::path& temporary,
                                           const std::filesystem::path& path,
                                           std::string_view contents,
                                           std::optional<mode_t> mode) {
  if (path.filename().empty() || temporary.filename().empty())
    return std::unexpected("cannot write " + path.string() + ": not a file name");
  // The comparison is by path text, so "a/x" and "./a/y" count as different folders. Staying in
  // one folder also means that flushing it covers the rename.
  if (temporary.parent_path() != path.parent_path())
    return std::unexpected("cannot write " + path.string() + ": temporary file in another folder");
  // With no mode the umask reduces 0666 here and finish leaves the result alone.
  const int fd = ::open(temporary.c_str(), create_flags, mode.value_or(0666));
  if (fd < 0) return std::unexpected(failure("cannot create", temporary, errno));
  Descriptor file(fd);
  return finish(file, temporary, path, contents, mode);
}

std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  Descriptor file(fd);
  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    // Subtracting cannot wrap, as contents never exceeds max_bytes. With a limit of 20000 and
    // 16384 bytes held, 3616 more fit and 3617 give EFBIG.
    if (static_cast<std::size_t>(got) > max_bytes - contents.size()) return std::unexpected(EFBIG);
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return contents;
}

// A modification time in the future gives a negative age, which is below any positive limit.
std::optional<std::chrono::system_clock::duration> own_file_age(const std::filesystem::path &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
    return std::nullopt;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - modified;
}

namespace {

// Unlinks the entries of `folder` that `doomed` picks; the number removed. Stepped with an error
// code: a folder that fails part-way ends the walk, never the program.
template <class Doomed>
std::size_t remove_entries(const std::filesystem::path &folder, Doomed doomed) {
  std::error_code error;
  std::size_t removed = 0;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error))
    if (doomed(entries->path()) && ::unlink(entries->path().c_str()) == 0) ++removed;
  // An entry whose unlink fails, such as a directory, is not counted and does not stop the walk.
  return removed;
}

} // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path &folder,
                                     const std::function<bool(std::string_view)> &ours,
                                     std::chrono::seconds age) {
  return remove_entries(folder, [&](const std::filesystem::path &path) {
    const std::string name = path.filename().string(); // the parsed target views it
    const auto parsed = parse_temporary_name(name);
    if (!parsed || !ours(parsed->target)) return false;
    const auto file_age = own_file_age(path);
    if (!file_age) return false;
    // A writer that is gone finishes nothing; one still running had `age` to finish.
    const bool writer_gone =
        parsed->writer != ::getpid() && ::kill(parsed->writer, 0) != 0 && errno == ESRCH;
    // With an age of 60 seconds, a five-second-old temporary goes at once if its process no longer
    // exists, but stays if that process runs. A kill refused for lack of permission still proves
    // the process exists, so only ESRCH counts as gone.
    return writer_gone || *file_age >= age;
  });
}

std::size_t remove_own_files(const std::filesystem::path &folder,
                             const std::function<bool(std::string_view)> &ours,
                             std::chrono::seconds age) {
  return remove_entries(folder, [&](const std::filesystem::path &path) {
    // The name is tested first, so files that ours rejects are never examined further.
    if (!ours(path.filename().native())) return false;
    const auto file_age = own_file_age(path);
    return file_age && *file_age >= age;
  });
}

} // namespace common::atomic_file
