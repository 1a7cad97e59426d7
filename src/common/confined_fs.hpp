// File operations confined to one folder tree, for folders that hold private data (the decrypted
// media cache above all).
//
// Every operation is relative to an open folder descriptor, and every folder below it is opened
// with O_NOFOLLOW, so a symbolic link planted anywhere in the tree is never followed: a link is
// removed as a link, never as what it points to, and a folder swapped for a link between two
// steps is refused instead of entered. Nothing here acts on a path string after checking it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace common::confined_fs {

// One component that names an entry of a folder: not empty, not "." or "..", no "/" and no NUL.
bool is_entry_name(std::string_view name);

// A name from outside input (a playlist, a server answer) that may become one file name here:
// an entry name that also holds no backslash, so no reader on any system takes it for a path.
bool is_plain_name(std::string_view name);

// The part of `inner` below `root` when `inner` lies strictly inside `root`, compared component
// by component. Both are expected to be canonical already; equal paths give none.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path &root,
                                                    const std::filesystem::path &inner);

enum class EntryKind { missing, file, folder, link, other };

// What an entry is and, for a file, its length and times, read without following it.
struct EntryInfo {
  EntryKind kind = EntryKind::missing;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
  std::chrono::system_clock::time_point accessed;
};

// One open descriptor, closed by its one owner.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor &&other) noexcept;
  Descriptor &operator=(Descriptor &&other) noexcept;
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor();

  operator int() const { return fd_; }

private:
  int fd_ = -1;
};

// An open file of a confined folder: written from its start, or read.
class File {
public:
  File(File &&other) noexcept = default;
  File &operator=(File &&other) noexcept = default;

  // Writes all of `bytes` at the current position.
  std::expected<void, std::error_code> write(std::span<const uint8_t> bytes);
  // Fills `into` from the current position; fewer bytes only at the end of the file.
  std::expected<std::size_t, std::error_code> read(std::span<uint8_t> into) const;
  // Flushes the written bytes to the disk.
  std::expected<void, std::error_code> sync();

  int descriptor() const { return fd_; }

private:
  friend class Folder;
  explicit File(int fd) : fd_(fd) {}
  Descriptor fd_;
};

// An open folder.
class Folder {
public:
  // Opens `path` as a folder; a last component that is a symbolic link is refused.
  static std::expected<Folder, std::error_code> open(const std::filesystem::path &path);

  Folder(Folder &&other) noexcept = default;
  Folder &operator=(Folder &&other) noexcept = default;

  // The folder `name` inside this one; a link or anything but a folder is refused.
  std::expected<Folder, std::error_code> child(std::string_view name) const;
  // Each component of the relative path `below` in turn, as `child` does.
  std::expected<Folder, std::error_code> descend(const std::filesystem::path &below) const;

  // What `name` is, without following it.
  EntryKind entry(std::string_view name) const;
  // Removes `name`: a file or a link is unlinked, a folder is removed with everything in it.
  // A missing entry counts as removed.
  std::expected<void, std::error_code> remove(std::string_view name) const;
  // Marks the file `name` as just used: its access time becomes now, its modification time
  // stays. The file is never opened and a link is not followed.
  std::expected<void, std::error_code> touch(std::string_view name) const;

  // The names of the folder's entries ("." and ".." left out), in the order the system gives.
  std::expected<std::vector<std::string>, std::error_code> names() const;
  // `name` as it is: a link is described as a link.
  std::expected<EntryInfo, std::error_code> info(std::string_view name) const;
  // Unlinks the file or link `name`; a folder is refused, never emptied.
  std::expected<void, std::error_code> remove_file(std::string_view name) const;
  // Opens the regular file `name` for reading; a link, a folder, a pipe or a device is refused
  // (opening never blocks on a pipe).
  std::expected<File, std::error_code> open_file(std::string_view name) const;
  // The folder `name` inside this one, made (mode 0700) when it is missing.
  std::expected<Folder, std::error_code> make_child(std::string_view name) const;
  // Creates or truncates the regular file `name` (mode 0600) for writing; a link is refused.
  std::expected<File, std::error_code> create_file(std::string_view name) const;
  // Opens the regular file `name` for writing at its end, creating it (mode 0600) when missing;
  // a link is refused.
  std::expected<File, std::error_code> append_file(std::string_view name) const;
  // Cuts the existing regular file `name` to `length` bytes; a link is refused.
  std::expected<void, std::error_code> truncate_file(std::string_view name, uint64_t length) const;
  // The whole file `name`; files longer than `max_bytes` are refused (file_too_large).
  std::expected<std::vector<uint8_t>, std::error_code> read_file(std::string_view name,
                                                                 std::size_t max_bytes) const;
  // Writes `bytes` under a temporary name, flushes it and renames it to `name`, so `name`
  // only ever holds a whole file.
  std::expected<void, std::error_code> write_file(std::string_view name,
                                                  std::span<const uint8_t> bytes) const;
  // Renames `from` to `to` inside this folder, replacing `to`.
  std::expected<void, std::error_code> rename(std::string_view from, std::string_view to) const;
  // The size of the regular file `name`; none for anything else (a link included).
  std::optional<int64_t> file_size(std::string_view name) const;

  int descriptor() const { return fd_; }

private:
  explicit Folder(int fd) : fd_(fd) {}
  Descriptor fd_;
};

} // namespace common::confined_fs
