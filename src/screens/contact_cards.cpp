#include "screens/contact_cards.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <vector>

#include "common/encoding.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"
#include "screens/message_payloads.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/lanczos.hpp"

namespace screens::contact_cards {
namespace fs = std::filesystem;
namespace {

constexpr int max_source_side = 8192;

// Whether `path` (canonical) lies below `root` (canonical).
bool inside(const fs::path &path, const fs::path &root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return p != path.end();
}

bool in_media_cache(const fs::path &canonical, const fs::path &data_root) {
  if (!inside(canonical, data_root)) return false;
  const fs::path rest = canonical.lexically_relative(data_root);
  for (auto part = rest.begin(); part != rest.end(); ++part) {
    if (std::next(part) == rest.end()) break; // the file's own name does not count
    if (*part == "files") return true;
  }
  return false;
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels; // premultiplied RGBA
};

std::optional<Picture> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > max_source_bytes) return std::nullopt;
  const auto *data = reinterpret_cast<const stbi_uc *>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // Dimensions first, so a header that claims a huge picture never allocates it.
  if (stbi_info_from_memory(data, length, &w, &h, &channels) == 0) return std::nullopt;
  if (w <= 0 || h <= 0 || w > max_source_side || h > max_source_side) return std::nullopt;
  stbi_uc *pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  // The centred square, premultiplied for the resampler, over white where it is transparent.
  const int m = std::min(w, h);
  const int left = (w - m) / 2;
  const int top = (h - m) / 2;
  Picture square{m, m, std::vector<std::uint8_t>(static_cast<std::size_t>(m) * m * 4)};
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < m; ++x) {
      const std::size_t from = (static_cast<std::size_t>(top + y) * w + left + x) * 4;
      const std::size_t to = (static_cast<std::size_t>(y) * m + x) * 4;
      const unsigned a = pixels[from + 3];
      for (int c = 0; c < 3; ++c)
        square.pixels[to + c] = static_cast<std::uint8_t>((pixels[from + c] * a + 127) / 255);
      square.pixels[to + 3] = static_cast<std::uint8_t>(a);
    }
  stbi_image_free(pixels);
  return square;
}

void append_bytes(void *context, void *data, int size) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                              static_cast<std::size_t>(size));
}

// The square resized to `side` and flattened over white, as JPEG bytes.
std::optional<std::string> jpeg(const Picture &square, int side) {
  std::vector<std::uint8_t> resized(static_cast<std::size_t>(side) * side * 4);
  if (!ui::toolkit::lanczos3_resize(square.pixels, square.width, square.height, resized, side,
                                    side))
    return std::nullopt;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * side * 3);
  for (std::size_t i = 0, o = 0; i < resized.size(); i += 4) {
    const unsigned a = resized[i + 3];
    for (int c = 0; c < 3; ++c)
      rgb[o++] = static_cast<std::uint8_t>(std::min(255u, resized[i + c] + (255 - a)));
  }
  std::string out;
  if (stbi_write_jpg_to_func(append_bytes, &out, side, side, 3, rgb.data(), thumbnail_quality) == 0)
    return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> inline_bytes(std::string_view value) {
  if (!message_payloads::accepted_inline_image(value)) return std::nullopt;
  const auto comma = value.find(',');
  return common::encoding::decode_base64(value.substr(comma + 1));
}

} // namespace

std::optional<fs::path> own_picture_file(std::string_view value) {
  const std::string_view text = common::utf8::trim(value);
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  auto base = services::try_app_data_directory();
  if (!base) return std::nullopt;
  const fs::path given(text);
  const fs::path candidate = given.is_absolute() ? given : *base / given;
  std::error_code error;
  const fs::path canonical = fs::canonical(candidate, error);
  if (error || !fs::is_regular_file(canonical, error)) return std::nullopt;
  const fs::path avatar_root = fs::canonical(*base / "avatar", error);
  if (!error && inside(canonical, avatar_root)) return canonical;
  const fs::path data_root = fs::canonical(*base / "data", error);
  if (!error && in_media_cache(canonical, data_root)) return canonical;
  return std::nullopt;
}

std::optional<std::string> contact_thumbnail(std::string_view value, int longest_side) {
  if (longest_side <= 0) return std::nullopt;
  const std::string_view text = common::utf8::trim(value);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (text.starts_with("data:")) {
    bytes = inline_bytes(text);
  } else if (const auto file = own_picture_file(text)) {
    if (auto read = ui::icons::read_bounded_file(*file, max_source_bytes))
      bytes.emplace(read->begin(), read->end());
  }
  if (!bytes) return std::nullopt;
  const auto square = decode(*bytes);
  if (!square) return std::nullopt;
  int side = std::min(longest_side, square->width);
  std::optional<std::string> made;
  for (int attempt = 0; attempt < 3 && side > 0; ++attempt, side /= 2) {
    made = jpeg(*square, side);
    if (!made) return std::nullopt;
    if (made->size() <= thumbnail_target_bytes) break;
  }
  if (!made) return std::nullopt;
  const std::span<const std::uint8_t> jpeg_bytes(
      reinterpret_cast<const std::uint8_t *>(made->data()), made->size());
  return "data:image/jpeg;base64," + common::encoding::base64(jpeg_bytes);
}

} // namespace screens::contact_cards
