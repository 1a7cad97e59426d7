#include "screens/contact_cards.hpp"

#include <stb_image_write.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <vector>

#include "common/encoding.hpp"
#include "common/services.hpp"
#include "common/utf8.hpp"
#include "screens/message_payloads.hpp"
#include "ui/avatars.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/lanczos.hpp"

namespace screens::contact_cards {
namespace fs = std::filesystem;
namespace {

using Picture = ui::toolkit::RgbaImage; // premultiplied

std::optional<Picture> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > max_source_bytes) return std::nullopt;
  const auto image = screens::avatars::decode_image_bytes(bytes);
  if (!image) return std::nullopt;
  // Premultiplied for the resampler; flattened over white where it is transparent.
  Picture square = screens::avatars::premultiplied_centred_square(*image);
  if (square.width <= 0) return std::nullopt;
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
  return screens::avatars::stored_picture_file(fs::path(text));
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
