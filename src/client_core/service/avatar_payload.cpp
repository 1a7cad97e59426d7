#include "client_core/service/avatar_payload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "common/confined_fs.hpp"
#include "common/encoding.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"

namespace client_core::service::avatar_payload {
namespace {

constexpr std::string_view white_space = " \t\n\r\f\v";
constexpr std::string_view unreadable_text = "the image file could not be read";
constexpr std::string_view too_large_text = "the image file is larger than 1.5 MB";
constexpr std::string_view not_image_text = "the file is not a PNG, JPEG, GIF or WebP image";

bool starts_with_bytes(std::span<const uint8_t> bytes, std::size_t at, std::string_view magic) {
  if (bytes.size() < at + magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (bytes[at + i] != static_cast<uint8_t>(magic[i])) return false;
  return true;
}

// The MIME type the first bytes show, or none.
std::optional<std::string_view> image_mime(std::span<const uint8_t> bytes) {
  if (starts_with_bytes(bytes, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with_bytes(bytes, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(bytes, 0, "GIF87a") || starts_with_bytes(bytes, 0, "GIF89a"))
    return "image/gif";
  if (starts_with_bytes(bytes, 0, "RIFF") && starts_with_bytes(bytes, 8, "WEBP"))
    return "image/webp";
  return std::nullopt;
}

// At most max_image_bytes + 1 bytes are read, so a huge file or a device costs no more than a
// refused one. O_NONBLOCK keeps a FIFO from blocking the open; it is refused as not regular.
std::expected<std::vector<uint8_t>, std::string> read_limited(const std::filesystem::path &file) {
  const common::confined_fs::Descriptor fd(
      ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd < 0) return std::unexpected(std::string(unreadable_text));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(std::string(unreadable_text));
  if (static_cast<uint64_t>(info.st_size) > max_image_bytes)
    return std::unexpected(std::string(too_large_text));
  // Room for one byte past the limit tells a file that grew since fstat from one that fits.
  std::vector<uint8_t> bytes(max_image_bytes + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string(unreadable_text));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_image_bytes) return std::unexpected(std::string(too_large_text));
  bytes.resize(filled);
  return bytes;
}

} // namespace

std::optional<std::string> avatar_payload_for_remote(std::string_view stored_value) {
  const std::size_t first = stored_value.find_first_not_of(white_space);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t last = stored_value.find_last_not_of(white_space);
  const std::string_view trimmed = stored_value.substr(first, last - first + 1);
  if (!trimmed.starts_with(upload_form_prefix)) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::string, std::string>
picked_image_upload_form(const std::filesystem::path &file) {
  if (file.empty()) return std::unexpected(std::string(unreadable_text));
  std::filesystem::path resolved = file;
  if (file.is_relative()) {
    auto base = services::try_app_data_directory();
    if (!base) return std::unexpected(std::string(unreadable_text));
    resolved = *base / file;
  }
  auto bytes = read_limited(resolved);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto mime = image_mime(*bytes);
  if (!mime) return std::unexpected(std::string(not_image_text));

  std::string form = "data:";
  form.reserve(form.size() + mime->size() + 8 + common::encoding::base64_length(bytes->size()));
  form += *mime;
  form += ";base64,";
  common::encoding::append_base64(form, *bytes);
  return form;
}

std::expected<std::string, std::string> picked_upload_form(std::string_view picked) {
  if (auto form = avatar_payload_for_remote(picked)) return std::move(*form);
  return picked_image_upload_form(std::filesystem::path(std::string(common::utf8::trim(picked))));
}

} // namespace client_core::service::avatar_payload
