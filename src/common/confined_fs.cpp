/*
 * Carries out file operations relative to open folder descriptors, so work stays tied to the
 * opened folder even when its path is renamed meanwhile. A Folder comes from Folder::open, then
 * from child, descend or make_child; methods that take a name check it with is_entry_name,
 * directly or through the method they call, and files are handed out as File objects that own
 * their descriptor. Removal is a recursion between remove_in and remove_tree_in. Failures travel
 * as error codes built from errno.
 */
#include "common/confined_fs.hpp"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace common::confined_fs {
namespace {

namespace fs = std::filesystem;

// Deeper trees are refused rather than walked: each level holds a descriptor.
constexpr int max_tree_depth = 128;
// O_NOFOLLOW covers only the last component of a path, which is why descend opens one component at
// a time.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno, so it must run before any other call that could overwrite it.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::error_code invalid_name() { return std::make_error_code(std::errc::invalid_argument); }

// Parts finer than the system clock's tick are dropped by the cast; 5 s and 250000000 ns become
// 5.25 s after the epoch.
std::chrono::system_clock::time_point time_point_of(const timespec &time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// Can answer `link` only for a mode read without following links; a following stat would report
// the target's kind.
EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

// The entry names of the open folder `fd` ("." and ".." left out), read through a fresh open of
// it so the listing has an offset of its own.
std::expected<std::vector<std::string>, std::error_code> names_in(int fd) {
  // A duplicated descriptor would share its read offset with `fd`, and a second listing would
  // start where the first one stopped.
  const int listed = ::openat(fd, ".", folder_flags);
  if (listed < 0) return std::unexpected(last_error());
  // On success the stream owns `listed` and closedir closes it; only on failure is it closed by
  // hand.
  DIR *listing = ::fdopendir(listed);
  if (listing == nullptr) {
    // Saved first, since close may change errno.
    const std::error_code error = last_error();
    ::close(listed);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before the loop and saved before closedir.
  errno = 0;
  while (const dirent *item = ::readdir(listing)) {
    const std::string_view entry = item->d_name;
    if (entry != "." && entry != "..") names.emplace_back(entry);
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
  return names;
}

// Declared ahead because the two removers call each other: remove_in passes `depth` on unchanged,
// remove_tree_in adds one for each entry inside.
std::expected<void, std::error_code> remove_in(int parent, const std::string &name, int depth);

// Empties and removes the folder `name` of `parent`.
std::expected<void, std::error_code> remove_tree_in(int parent, const std::string &name,
                                                    int depth) {
  // Folder::remove starts at depth 0, so a folder at depth 128 is still walked and one at 129 is
  // refused.
  if (depth > max_tree_depth)
    return std::unexpected(std::make_error_code(std::errc::too_many_links));
  const int fd = ::openat(parent, name.c_str(), folder_flags);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    // Swapped for a link or a file since the unlink attempt: remove that as it is.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    }
    // Holds the error of the second unlink when that was tried, otherwise the one of openat.
    return std::unexpected(last_error());
  }
  // Stays open for the whole walk, so entries are looked up in this very folder even if `name` is
  // renamed meanwhile.
  const Descriptor folder(fd);
  auto names = names_in(folder);
  if (!names) return std::unexpected(names.error());
  // Starts as success and keeps the first error; the remaining siblings are still removed, but the
  // folder itself then stays.
  std::expected<void, std::error_code> result;
  for (const std::string &entry : *names) {
    auto removed = remove_in(folder, entry, depth + 1);
    if (!removed && result) result = removed;
  }
  if (!result) return result;
  // Removes only an empty folder: an entry added after the listing makes this fail, and the caller
  // gets that error.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_in(int parent, const std::string &name, int depth) {
  // Unlinking first never follows anything; only a real folder is walked.
  if (::unlinkat(parent, name.c_str(), 0) == 0) return {};
  if (errno == ENOENT) return {};
  // Linux answers EISDIR for a folder, POSIX names EPERM. EPERM can also mean a file that may not
  // be unlinked; opening that as a folder fails with ENOTDIR, and the repeated unlink reports the
  // real error.
  if (errno == EISDIR || errno == EPERM) return remove_tree_in(parent, name, depth);
  return std::unexpected(last_error());
}

} // namespace

// NUL is refused because the system calls take C strings: a view holding "a", NUL, "b" would
// otherwise act on the entry "a".
bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_plain_name(std::string_view name) {
  return is_entry_name(name) && name.find('\\') == std::string_view::npos;
}

// Whole components are compared, so root "/a/b" with inner "/a/bc" gives none, while root "/a/b/"
// with inner "/a/b/c/d" gives "c/d".
std::optional<fs::path> relative_below(const fs::path &root, const fs::path &inner) {
  auto root_part = root.begin();
  auto inner_part = inner.begin();
  for (; root_part != root.end(); ++root_part, ++inner_part) {
    // A trailing separator of `root` shows as one empty last component.
    if (root_part->empty() && std::next(root_part) == root.end()) break;
    if (inner_part == inner.end() || *root_part != *inner_part) return std::nullopt;
  }
  fs::path below;
  for (; inner_part != inner.end(); ++inner_part) {
    if (inner_part->empty()) continue;
    // Refuses "." and ".." in the rest, as a ".." could climb back out of `root`.
    if (!is_entry_name(inner_part->native())) return std::nullopt;
    below /= *inner_part;
  }
  if (below.empty()) return std::nullopt;
  return below;
}

std::expected<Folder, std::error_code> Folder::open(const fs::path &path) {
  // Links in the earlier components of `path` are still followed; the confinement begins at the
  // folder opened here.
  const int fd = ::open(path.c_str(), folder_flags);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(fd);
}

// The source is left at -1, which the destructor skips, so a descriptor is closed once.
Descriptor::Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Folder, std::error_code> Folder::child(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // The copy supplies the terminating NUL that a string_view need not have.
  const int fd = ::openat(fd_, std::string(name).c_str(), folder_flags);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(fd);
}

std::expected<Folder, std::error_code> Folder::descend(const fs::path &below) const {
  // Works on a duplicate, so this folder stays open and an empty `below` yields a second handle to
  // the same folder.
  const int first = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (first < 0) return std::unexpected(last_error());
  Folder current(first);
  for (const fs::path &part : below) {
    if (part.empty()) continue;
    // child also refuses "..", "." and the "/" that begins an absolute path, so the walk can only
    // go down.
    auto next = current.child(part.native());
    if (!next) return std::unexpected(next.error());
    // The assignment closes the level above, so the walk's open descriptors don't grow with the
    // depth of the path.
    current = std::move(*next);
  }
  return current;
}

EntryKind Folder::entry(std::string_view name) const {
  if (!is_entry_name(name)) return EntryKind::missing;
  struct stat info {};
  // Only ENOENT counts as missing; an entry that can't be examined is `other`, so it isn't taken
  // for absent.
  if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? EntryKind::missing : EntryKind::other;
  return kind_of(info.st_mode);
}

std::expected<void, std::error_code> Folder::remove(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  return remove_in(fd_, std::string(name), 0);
}

std::expected<void, std::error_code> Folder::touch(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // The first element is the access time, the second the modification time; the special nanosecond
  // values make the seconds irrelevant.
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  if (::utimensat(fd_, std::string(name).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  return {};
}

std::expected<std::vector<std::string>, std::error_code> Folder::names() const {
  return names_in(fd_);
}

std::expected<EntryInfo, std::error_code> Folder::info(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  struct stat info {};
  if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  EntryInfo entry;
  entry.kind = kind_of(info.st_mode);
  // Size and times are filled in for every kind, not only files. A negative size becomes 0 instead
  // of wrapping to a huge unsigned number.
  entry.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  entry.modified = time_point_of(info.st_mtim);
  entry.accessed = time_point_of(info.st_atim);
  return entry;
}

std::expected<void, std::error_code> Folder::remove_file(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // Unlike remove, a missing entry is an error here.
  if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<File, std::error_code> Folder::open_file(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  const int fd =
      ::openat(fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  // Takes ownership before the checks, so each early return closes the descriptor. The type is
  // read from the open file, not from its name, which could point elsewhere by then.
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return file;
}

// ---- files ----------------------------------------------------------------------------------

std::expected<void, std::error_code> File::write(std::span<const uint8_t> bytes) {
  // The system may take fewer bytes than offered: if 4 of 10 are accepted, the next round offers
  // the other 6. After an error, part of the data may already be in the file.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// Loops over short reads, so a result below into.size() means the end was reached: 5 bytes left
// and room for 8 give 5. The file position moves although the method is const.
std::expected<size_t, std::error_code> File::read(std::span<uint8_t> into) const {
  size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::read(fd_, into.data() + done, into.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::expected<void, std::error_code> File::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<Folder, std::error_code> Folder::make_child(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // An existing entry is accepted here and judged by child, which refuses a file or link of that
  // name. An existing folder keeps its own mode.
  if (::mkdirat(fd_, std::string(name).c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(last_error());
  return child(name);
}

std::expected<File, std::error_code> Folder::create_file(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // An existing file is emptied by the open itself and keeps its mode; 0600 applies only to a new
  // one.
  const int fd = ::openat(fd_, std::string(name).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  // O_NOFOLLOW refuses a link; a fifo or device in its place is refused here.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode))
    return std::unexpected(std::make_error_code(std::errc::not_supported));
  return file;
}

std::expected<File, std::error_code> Folder::append_file(std::string_view name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // O_APPEND puts each write at the current end, even after another writer has extended the file.
  // O_NONBLOCK makes a fifo without a reader fail at once; one with a reader is caught by the type
  // check.
  const int fd =
      ::openat(fd_, std::string(name).c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode))
    return std::unexpected(std::make_error_code(std::errc::not_supported));
  return file;
}

std::expected<void, std::error_code> Folder::truncate_file(std::string_view name,
                                                           uint64_t length) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // Without O_CREAT a missing file is an error rather than a new empty one.
  const int fd =
      ::openat(fd_, std::string(name).c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const Descriptor owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode))
    return std::unexpected(std::make_error_code(std::errc::not_supported));
  // A `length` above the current size extends the file with zero bytes: 100 on a 40-byte file adds
  // 60.
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::vector<uint8_t>, std::error_code> Folder::read_file(std::string_view name,
                                                                       size_t max_bytes) const {
  auto file = open_file(name);
  if (!file) return std::unexpected(file.error());
  struct stat info {};
  if (::fstat(file->descriptor(), &info) != 0) return std::unexpected(last_error());
  // Checked before the buffer is allocated, so `max_bytes` also bounds the memory taken; a size
  // equal to it passes.
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > max_bytes)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  auto read = file->read(bytes);
  if (!read) return std::unexpected(read.error());
  // The file may have shrunk since its size was read; bytes added since then are not returned.
  bytes.resize(*read);
  return bytes;
}

std::expected<void, std::error_code> Folder::write_file(std::string_view name,
                                                        std::span<const uint8_t> bytes) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // A name of this writer's own, so writers of one file never share a temporary.
  static std::atomic<uint64_t> serial{0};
  // For "a.txt" in process 42 the first name is ".a.txt.42-0.part": the process id separates
  // processes, the atomic counter separates threads.
  const std::string temporary = "." + std::string(name) + "." + std::to_string(::getpid()) + "-" +
                                std::to_string(serial.fetch_add(1)) + ".part";
  const int fd =
      ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Nothing is unlinked here: with O_EXCL a failure can mean that the name already belongs to
  // someone else.
  if (fd < 0) return std::unexpected(last_error());
  File file{fd};
  auto written = file.write(bytes);
  // Flushed before the rename, so `name` isn't switched to contents that have yet to reach the
  // disk.
  if (written) written = file.sync();
  if (written) written = rename(temporary, name);
  // After a successful rename the temporary name is gone. The unlink's own result is dropped so
  // that the first error is the one returned.
  if (!written) (void)::unlinkat(fd_, temporary.c_str(), 0);
  return written;
}

std::expected<void, std::error_code> Folder::rename(std::string_view from,
                                                    std::string_view to) const {
  if (!is_entry_name(from) || !is_entry_name(to)) return std::unexpected(invalid_name());
  // Both names are looked up in the same descriptor, so the entry can't leave this folder; a link
  // is renamed itself.
  if (::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) != 0)
    return std::unexpected(last_error());
  return {};
}

std::optional<int64_t> Folder::file_size(std::string_view name) const {
  if (!is_entry_name(name)) return std::nullopt;
  struct stat info {};
  if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  // A folder or link has a size of its own in st_size, so the kind is checked before it is used.
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

} // namespace common::confined_fs
