// The QR card picture: the payload's QR code painted with the card palette on a card with rounded
// corners, the round avatar above it and the caption in a 5 x 7 pixel font below it. Pure: plain
// RGBA buffers in and out, no window and no network; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace screens::qr_card_image {

struct QrCardPixels {
  std::vector<std::uint8_t> rgba; // width x height, rows from the top, straight alpha
  std::size_t width = 0;
  std::size_t height = 0;
};

inline constexpr int module_pixels = 8;
inline constexpr int quiet_zone_pixels = 32;
inline constexpr int avatar_side = 62;
inline constexpr float default_caption_size = 18.0f;
// A card larger than this on either side is no texture every GPU takes.
inline constexpr std::size_t max_card_side = 4096;
// Avatar pictures: the file or decoded data at most this large, at most 4096 pixels a side.
inline constexpr std::size_t max_avatar_bytes = 10U << 20;
inline constexpr int max_avatar_image_side = 4096;

inline constexpr std::string_view prepare_error = "Could not prepare QR card pixels.";

// The palette's colour at t in 0 ... 3 (the four stops), as the card paints it.
std::array<std::uint8_t, 4> palette_color(float t);
// round(size / 6), halves away from zero, a negative or NaN size as 0, then limited to 2 ... 5.
int caption_scale(float caption_size);
// The pixel width of the trimmed caption at `scale`: characters x 6 x scale - scale, 0 when empty.
std::size_t caption_width(std::string_view caption, int scale);

// The 62 x 62 straight-alpha avatar the source stands for, before its round mask: the built-in
// logo, an inline "data:image/" picture (SVG or raster) or a stored picture file of the
// application data folder (a regular file, no link, at most 10 MiB and 4096 pixels a side); none
// for a blank source and for anything that cannot be read (the card then draws its gradient).
std::optional<std::vector<std::uint8_t>>
qr_card_avatar_source(const std::optional<std::string> &source);

// A user's public profile link: "https://" + the public link host + "/user/" + the decimal id.
std::string public_profile_link(int64_t user_id);

// The card of `payload`, or "Could not create QR code: …" when the payload does not fit a QR code
// at level M, or "Could not prepare QR card pixels." for a card beyond 4096 pixels a side.
std::expected<QrCardPixels, std::string>
generate_qr_card_image(std::string_view payload, std::string_view caption,
                       const std::optional<std::string> &avatar_source, float caption_size,
                       bool show_avatar, bool transparent);

} // namespace screens::qr_card_image
