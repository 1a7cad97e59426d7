#include "screens/attachment_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace screens::attachment_zip {
namespace {

// 1980-01-01 00:00:00, the earliest date a ZIP entry can carry.
constexpr zip_uint16_t dos_time = 0;
constexpr zip_uint16_t dos_date = (0 << 9) | (1 << 5) | 1;
// A regular file readable and writable by its owner alone.
constexpr zip_uint32_t entry_mode = S_IFREG | 0600;

std::string lossy(const std::string &bytes) {
  std::string out;
  common::utf8::append_valid(out, bytes);
  return out;
}

// A name no reader can take for a folder or a step up.
std::string flat(std::string name) {
  for (char &c : name)
    if (c == '/' || c == '\\') c = '_';
  if (name == "." || name == "..") name.assign(name.size(), '_');
  return name;
}

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

struct ArchiveDiscard {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};

std::string archive_error(zip_t *archive) { return zip_strerror(archive); }

// The names taken so far, in lower case, and the next file's name.
class Namer {
public:
  std::expected<std::string, std::string> next(const std::filesystem::path &path) {
    if (!path.has_filename()) return std::unexpected(std::string(no_name_text));
    const std::filesystem::path name_only = path.filename();
    std::string candidate = flat(lossy(name_only.string()));
    if (used_.contains(common::text_case::to_lower(candidate))) {
      const std::string stem = flat(lossy(name_only.stem().string()));
      const std::string extension =
          name_only.has_extension() ? flat(lossy(name_only.extension().string())) : std::string();
      for (int n = 2; used_.contains(common::text_case::to_lower(candidate)); ++n)
        candidate = stem + " (" + std::to_string(n) + ")" + extension;
    }
    used_.insert(common::text_case::to_lower(candidate));
    return candidate;
  }

private:
  std::set<std::string> used_;
};

// The file opened for reading without blocking and checked to be a regular file, so a FIFO
// swapped in under the name never holds the packing.
std::expected<int, int> open_regular(const std::filesystem::path &path, off_t &size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
    ::close(fd);
    return std::unexpected(error);
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size = info.st_size;
  return fd;
}

// One entry's data, opened only while the library writes that entry: a draft of more files than
// the process may hold open is packed all the same.
struct FileSource {
  std::filesystem::path path;
  off_t size = 0;
  int fd = -1;
  zip_error_t error{};

  static zip_int64_t call(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command) {
    auto *source = static_cast<FileSource *>(self);
    switch (command) {
    case ZIP_SOURCE_OPEN: {
      off_t size = 0;
      auto fd = open_regular(source->path, size);
      if (!fd) {
        zip_error_set(&source->error, ZIP_ER_OPEN, fd.error());
        return -1;
      }
      if (source->fd >= 0) ::close(source->fd);
      source->fd = *fd;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      ssize_t n = 0;
      do
        n = ::read(source->fd, data, length);
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        zip_error_set(&source->error, ZIP_ER_READ, errno);
        return -1;
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (source->fd >= 0) ::close(source->fd);
      source->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto *st = static_cast<zip_stat_t *>(data);
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(source->size);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      if (source->fd >= 0) ::close(source->fd);
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_INVAL, 0);
      return -1;
    }
  }
};

} // namespace

std::expected<std::vector<std::string>, std::string>
entry_names(const std::vector<std::filesystem::path> &paths) {
  Namer namer;
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto &path : paths) {
    auto name = namer.next(path);
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

std::expected<void, std::string> pack_zip(const std::vector<std::filesystem::path> &paths,
                                          const std::filesystem::path &archive_path) {
  // Created (or truncated) first, so that a folder that refuses it is told by the system, with
  // the mode the library keeps when it writes the archive in its place.
  {
    const int fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error(errno));
    ::close(fd);
  }
  int code = 0;
  std::unique_ptr<zip_t, ArchiveDiscard> archive(
      zip_open(archive_path.c_str(), ZIP_TRUNCATE, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_t *za = archive.get();
  Namer namer;
  for (const auto &path : paths) {
    // Checked here so that the system's own text tells why; read again when the entry is written.
    off_t size = 0;
    const auto fd = open_regular(path, size);
    if (!fd) return std::unexpected(os_error(fd.error()));
    ::close(*fd);
    auto name = namer.next(path);
    if (!name) return std::unexpected(std::move(name.error()));
    auto *state = new FileSource{path, size, -1, {}};
    zip_error_init(&state->error);
    zip_source_t *source = zip_source_function(za, &FileSource::call, state);
    if (source == nullptr) {
      zip_error_fini(&state->error);
      delete state;
      return std::unexpected(archive_error(za));
    }
    const zip_int64_t index = zip_file_add(za, name->c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return std::unexpected(archive_error(za));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(za, i, dos_time, dos_date, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, entry_mode << 16) != 0 ||
        zip_file_set_encryption(za, i, ZIP_EM_NONE, nullptr) != 0)
      return std::unexpected(archive_error(za));
  }
  // The entries are read and written here; a read failure of one of the files shows here too.
  if (zip_close(za) != 0) return std::unexpected(archive_error(za));
  (void)archive.release(); // closed: nothing is left to discard
  return {};
}

} // namespace screens::attachment_zip
