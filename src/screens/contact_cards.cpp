/*
 * Turns a profile picture value into a small JPEG data URL. The value is taken either as inline
 * base64 or as the path of a stored file, and both ways end in one byte buffer. That buffer is
 * decoded once to premultiplied pixels, then scaled, flattened and encoded until the result is
 * small enough. A step that fails ends the call with none, and calls share no mutable state here.
 */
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

// The size limit is tested here too because inline bytes never pass through the bounded file read.
std::optional<Picture> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > max_source_bytes) return std::nullopt;
  const auto image = screens::avatars::decode_image_bytes(bytes);
  if (!image) return std::nullopt;
  // jpeg() divides by the larger dimension, so a picture without area must stop here.
  if (image->width <= 0 || image->height <= 0) return std::nullopt;
  // Premultiplied for the resampler; flattened over white where it is transparent.
  Picture whole = *image;
  whole.pixels = screens::avatars::rgba_to_premultiplied(image->pixels);
  return whole;
}

// stb hands over the encoded file in pieces, so each call appends; `context` must point to a
// std::string.
void append_bytes(void *context, void *data, int size) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                              static_cast<std::size_t>(size));
}

// The whole picture fitted into a square of `side` (its aspect kept, never enlarged) and flattened
// over white, as JPEG bytes.
std::optional<std::string> jpeg(const Picture &picture, int side) {
  // 800x600 at side 200 gives scale 0.25 and 200x150, while 100x50 keeps scale 1.
  const double scale =
      std::min(1.0, static_cast<double>(side) / std::max(picture.width, picture.height));
  // Truncation could leave a very thin picture without pixels: 2000x4 at side 96 has a height of
  // 0.19, raised to 1.
  const int width = std::max(1, static_cast<int>(picture.width * scale));
  const int height = std::max(1, static_cast<int>(picture.height * scale));
  std::vector<std::uint8_t> resized(static_cast<std::size_t>(width) * height * 4);
  if (!ui::toolkit::lanczos3_resize(picture.pixels, picture.width, picture.height, resized, width,
                                    height))
    return std::nullopt;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  // Premultiplied colour over white is colour + (255 - alpha), so a clear pixel becomes 0 + 255.
  // Lanczos can overshoot and leave a colour above its alpha: 130 with alpha 120 makes 265, which
  // would wrap without the clamp.
  for (std::size_t i = 0, o = 0; i < resized.size(); i += 4) {
    const unsigned a = resized[i + 3];
    for (int c = 0; c < 3; ++c)
      rgb[o++] = static_cast<std::uint8_t>(std::min(255u, resized[i + c] + (255 - a)));
  }
  std::string out;
  if (stbi_write_jpg_to_func(append_bytes, &out, width, height, 3, rgb.data(), thumbnail_quality) ==
      0)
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
  // System calls end a path at the first NUL, so the name checked and the name opened could
  // differ.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  return screens::avatars::stored_picture_file(fs::path(text));
}

std::optional<std::string> contact_thumbnail(std::string_view value, int longest_side) {
  if (longest_side <= 0) return std::nullopt;
  const std::string_view text = common::utf8::trim(value);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (text.starts_with("data:")) {
    // A value starting with "data:" is never tried as a path, even when its inline form is
    // refused.
    bytes = inline_bytes(text);
  } else if (const auto file = own_picture_file(text)) {
    if (auto read = ui::icons::read_bounded_file(*file, max_source_bytes))
      bytes.emplace(read->begin(), read->end());
  }
  if (!bytes) return std::nullopt;
  // Decoded once outside the loop, so each attempt scales the full picture and not an already
  // reduced one.
  const auto picture = decode(*bytes);
  if (!picture) return std::nullopt;
  std::optional<std::string> made;
  // The side, its half, its quarter; still too large at the quarter is no thumbnail at all.
  for (int attempt = 0, side = longest_side; attempt < 3 && side > 0; ++attempt, side /= 2) {
    made = jpeg(*picture, side);
    if (!made) return std::nullopt;
    // The limit counts JPEG bytes; base64 then adds a third, so 24,000 bytes become 32,000
    // characters after the prefix.
    if (made->size() <= thumbnail_target_bytes) break;
    // Dropping the oversized result lets the test after the loop tell failure from success.
    made.reset();
  }
  if (!made) return std::nullopt;
  const std::span<const std::uint8_t> jpeg_bytes(
      reinterpret_cast<const std::uint8_t *>(made->data()), made->size());
  return "data:image/jpeg;base64," + common::encoding::base64(jpeg_bytes);
}

} // namespace screens::contact_cards
