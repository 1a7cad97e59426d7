#include "screens/attachment_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <cerrno>
#include <cstdio>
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
std::expected<FILE *, std::string> open_regular(const std::filesystem::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
    ::close(fd);
    return std::unexpected(os_error(error));
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error(error));
  }
  return file;
}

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
    auto file = open_regular(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto name = namer.next(path);
    if (!name) {
      std::fclose(*file);
      return std::unexpected(std::move(name.error()));
    }
    // The source reads the file when the archive is written, and closes it.
    zip_source_t *source = zip_source_filep(za, *file, 0, -1);
    if (source == nullptr) {
      std::fclose(*file);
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
