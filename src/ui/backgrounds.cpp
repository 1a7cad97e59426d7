/*
 * Turns an RGBA picture into a JPEG draft on disk and hands back its path as text.
 * save_draft_background_image drives the rest: it creates the folder, builds a name from the key's
 * hash and the current time, and lets save_background_jpeg check, encode and write the picture. A
 * step that fails ends the chain, and its text travels up as the error. No state is kept between
 * calls.
 */
#include "ui/backgrounds.hpp"

#include "common/atomic_file.hpp"
#include "common/private_folder.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"

#include "common/json.hpp"
#include <stb_image_write.h>

#include <chrono>

namespace ui::backgrounds {
namespace fs = std::filesystem;

namespace {

// The encoder delivers its output in pieces, so each one is appended; context must point to a
// std::string.
void append_bytes(void *context, void *data, int size) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                              static_cast<std::size_t>(size));
}

// A clock set before 1970 gives 0, so the file name never holds a minus sign.
std::int64_t now_unix_nanoseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanoseconds > 0 ? static_cast<std::int64_t>(nanoseconds) : 0;
}

} // namespace

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast, bytes above 127 would be sign-extended where char is signed and change the
    // upper bits of the hash. The unsigned product wraps modulo 2^64.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

fs::path background_directory() { return services::app_data_directory() / "avatar" / "background"; }

std::string draft_background_file_name(std::string_view key, std::int64_t unix_nanoseconds) {
  return "draft_bg_" + std::to_string(fnv1a_64(key)) + "_" +
         std::to_string(unix_nanoseconds > 0 ? unix_nanoseconds : 0) + ".jpg";
}

std::expected<void, std::string> save_background_jpeg(const toolkit::RgbaImage &image,
                                                      const fs::path &path) {
  constexpr std::string_view prefix = "Could not save the background: ";
  const auto width = static_cast<std::size_t>(std::max(image.width, 0));
  const auto height = static_cast<std::size_t>(std::max(image.height, 0));
  // The exact byte count keeps the copy loop below inside both buffers, and 65535 is the largest
  // side a JPEG header can hold.
  if (width == 0 || height == 0 || image.pixels.size() != width * height * 4 || width > 65535 ||
      height > 65535)
    return std::unexpected(std::string(prefix) + "the image has no valid size");
  std::vector<std::uint8_t> rgb(width * height * 3);
  for (std::size_t i = 0, o = 0; i < image.pixels.size(); i += 4) {
    rgb[o++] = image.pixels[i];
    rgb[o++] = image.pixels[i + 1];
    rgb[o++] = image.pixels[i + 2];
  }
  std::string jpeg;
  if (stbi_write_jpg_to_func(append_bytes, &jpeg, image.width, image.height, 3, rgb.data(),
                             kJpegQuality) == 0 ||
      jpeg.empty())
    return std::unexpected(std::string(prefix) + "the JPEG encoder failed");
  // Beside the old file and renamed over it: a failed write leaves the old image whole.
  if (auto written = common::atomic_file::write(path, jpeg); !written)
    return std::unexpected(std::string(prefix) + written.error());
  return {};
}

std::expected<std::string, std::string> save_draft_background_image(toolkit::RgbaImage image,
                                                                    std::string_view key) {
  const fs::path folder = background_directory();
  if (auto made = common::private_folder::create(folder); !made)
    return std::unexpected("Could not create the background folder: " + made.error().message());
  const fs::path path = folder / draft_background_file_name(key, now_unix_nanoseconds());
  if (auto saved = save_background_jpeg(image, path); !saved) return std::unexpected(saved.error());
  std::string text;
  common::utf8::append_valid(text, path.native());
  return text;
}

} // namespace ui::backgrounds
