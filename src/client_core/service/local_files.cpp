#include "client_core/service/local_files.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <sys/random.h>
#include <sys/stat.h>

#include "common/encoding.hpp"
#include "common/sha256.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace client_core::service::local_files {
namespace {

bool is_kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// From the system's random source; this library stands below the crypto one.
bool fill_random(std::span<uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

} // namespace

std::string sanitize_cache_name(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const char c = name[at];
    if (static_cast<unsigned char>(c) < 0x80) {
      mapped += is_kept(c) ? c : '_';
      ++at;
    } else {
      mapped += '_';
      at += common::utf8::char_length(name, at);
    }
  }

  std::string joined;
  joined.reserve(mapped.size());
  for (std::size_t at = 0; at < mapped.size();) {
    if (mapped.compare(at, 2, "..") == 0) {
      joined += '_';
      at += 2;
    } else {
      joined += mapped[at++];
    }
  }

  const std::size_t first = joined.find_first_not_of("_.");
  if (first == std::string::npos) return std::string(fallback_cache_name);
  const std::size_t last = joined.find_last_not_of("_.");
  std::string result = joined.substr(first, last - first + 1);
  if (result.size() > max_cache_name_chars) result.resize(max_cache_name_chars);
  return result;
}

std::string mime_from_path(std::string_view path) {
  static constexpr std::string_view unknown = "application/octet-stream";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types = {{
      {"png", "image/png"},   {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"},    {"gif", "image/gif"},
      {"mp4", "video/mp4"},   {"mov", "video/quicktime"},  {"m4v", "video/x-m4v"},
      {"webm", "video/webm"}, {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},
      {"mp3", "audio/mpeg"},  {"m4a", "audio/mp4"},        {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},   {"flac", "audio/flac"},      {"pdf", "application/pdf"},
      {"txt", "text/plain"},  {"zip", "application/zip"},
  }};
  std::string_view name = path;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(unknown);
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !common::utf8::valid(extension)) return std::string(unknown);
  const std::string lower = common::text_case::to_lower(extension);
  for (const auto &[known, type] : types)
    if (lower == known) return std::string(type);
  return std::string(unknown);
}

std::string hex_sha256(std::span<const uint8_t> bytes) {
  return common::encoding::hex(common::sha256::of(bytes));
}

std::expected<std::filesystem::path, IoError> create_private_temp_dir(std::string_view prefix) {
  const auto failure = [](std::error_code code) { return IoError{code, code.message()}; };
  const char *variable = std::getenv("TMPDIR");
  const std::filesystem::path base =
      variable != nullptr && *variable != '\0' ? std::filesystem::path(variable) : "/tmp";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<uint8_t, 16> random{};
    if (!fill_random(random))
      return std::unexpected(failure(std::error_code(errno, std::generic_category())));
    std::filesystem::path folder =
        base / (std::string(prefix) + "-" + common::encoding::hex(random));
    // mkdir applies the umask; the mode is set again so the folder is 0700 whatever it is.
    if (::mkdir(folder.c_str(), 0700) == 0) {
      if (::chmod(folder.c_str(), 0700) != 0) {
        const std::error_code error(errno, std::generic_category());
        ::rmdir(folder.c_str());
        return std::unexpected(failure(error));
      }
      return folder;
    }
    if (errno != EEXIST)
      return std::unexpected(failure(std::error_code(errno, std::generic_category())));
  }
  return std::unexpected(
      IoError{std::make_error_code(std::errc::file_exists), std::string(temp_dir_exhausted)});
}

} // namespace client_core::service::local_files
