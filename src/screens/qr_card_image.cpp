/*
 * Draws a QR card as straight-alpha RGBA pixels: the code in the middle, an optional round avatar
 * above it and an optional bitmap-font caption below. The payload is encoded first, because the
 * module count sets the card's size; the size is checked before any pixel buffer is made, and then
 * the layers are painted in turn. Whatever form an avatar source takes, it ends as one square
 * buffer of fixed size, and a source that gives none is replaced by a gradient, so a bad avatar
 * does not fail the card. Code, caption and fallback avatar take their colours from the same
 * four-stop palette.
 */
#include "screens/qr_card_image.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include "client_core/models.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "ui/avatars.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/image.hpp"
#include "ui/toolkit/lanczos.hpp"

extern "C" {
// The two symbols mark the first byte of the embedded logo and the position just past its last
// one; only the difference of their addresses gives the length.
extern const char velmora_embed_velmora_logo_png_begin[];
extern const char velmora_embed_velmora_logo_png_end[];
}

namespace screens::qr_card_image {
namespace {

namespace av = screens::avatars;
namespace fs = std::filesystem;
using Rgba = std::array<std::uint8_t, 4>;

// Stop i sits at position i of palette_color, so callers scale a 0 to 1 fraction by 3. Adding a
// stop means changing that factor and the highest segment index, 2, as well.
constexpr std::array<Rgba, 4> stops = {{
    {42, 139, 224, 255},
    {1, 20, 193, 255},
    {129, 14, 130, 255},
    {218, 135, 11, 255},
}};
// Four bytes per pixel. Every avatar buffer must have exactly this size, since round_mask and
// blend_image index it without checking.
constexpr std::size_t avatar_bytes = static_cast<std::size_t>(avatar_side) * avatar_side * 4;
// The corner loop at the end of generate_qr_card_image writes this radius out as 13.5 and 196, so
// the three change together.
constexpr int corner_radius = 14;
constexpr std::string_view inline_prefix = "data:image/";

// The caption font: seven rows of five bits (0x10 the leftmost column) for the codes 32 to 95.
using Glyph = std::array<std::uint8_t, 7>;
constexpr Glyph question = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04};

// Every slot starts as the question mark, so a code in the range with no entry below, such as a
// colon or a slash, still draws something visible.
constexpr std::array<Glyph, 64> make_font() {
  std::array<Glyph, 64> font{};
  for (Glyph &g : font)
    g = question;
  // Valid only for codes 32 to 95: '@' (64) goes to slot 32 and '_' (95) to slot 63, the last one.
  const auto set = [&](char c, Glyph g) { font[static_cast<std::size_t>(c - 32)] = g; };
  set(' ', {0, 0, 0, 0, 0, 0, 0});
  set('-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00});
  set('.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C});
  set('0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E});
  set('1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E});
  set('2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F});
  set('3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E});
  set('4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02});
  set('5', {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E});
  set('6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E});
  set('7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08});
  set('8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E});
  set('9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E});
  set('@', {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0E});
  set('A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11});
  set('B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E});
  set('C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E});
  set('D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E});
  set('E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F});
  set('F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10});
  set('G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F});
  set('H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11});
  set('I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E});
  set('J', {0x01, 0x01, 0x01, 0x01, 0x11, 0x11, 0x0E});
  set('K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11});
  set('L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F});
  set('M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11});
  set('N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11});
  set('O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E});
  set('P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10});
  set('Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D});
  set('R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11});
  set('S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E});
  set('T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04});
  set('U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E});
  set('V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04});
  set('W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A});
  set('X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11});
  set('Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04});
  set('Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F});
  set('_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F});
  return font;
}
constexpr std::array<Glyph, 64> font = make_font();

// One scalar value's glyph: Latin lower case drawn as upper case, all else outside 32 ... 95 as
// the question mark.
const Glyph &glyph_of(std::string_view character) {
  // A character of several UTF-8 bytes has no glyph here. A stray single byte above 95 is caught
  // by the range check further down.
  if (character.size() != 1) return question;
  // Plain char may be signed; without the cast a byte above 127 could be negative in the
  // comparisons.
  auto c = static_cast<unsigned char>(character[0]);
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  if (c < 32 || c > 95) return question;
  return font[c - 32U];
}

// Calls f once per UTF-8 character. Both the width count and the drawing go through here, so they
// agree on how many cells a caption has.
template <class F> void for_each_character(std::string_view text, F &&f) {
  for (std::size_t pos = 0; pos < text.size();) {
    // At least one byte is consumed, so a length of 0 cannot make the loop run forever.
    const std::size_t length = std::max<std::size_t>(common::utf8::char_length(text, pos), 1);
    f(text.substr(pos, length));
    pos += length;
  }
}

struct QrFree {
  void operator()(QRcode *code) const { QRcode_free(code); }
};

std::expected<std::unique_ptr<QRcode, QrFree>, std::string> encode(std::string_view payload) {
  // Cleared so that the switch below sees a reason set during this call and not one left by
  // earlier code.
  errno = 0;
  QRcode *code = nullptr;
  // An empty payload never reaches the library; code stays null and the EINVAL branch supplies the
  // message.
  if (payload.empty()) {
    errno = EINVAL;
  } else if (payload.find('\0') != std::string_view::npos) {
    // The mode analysis reads a C string: a payload with a NUL goes as bytes.
    code =
        QRcode_encodeData(static_cast<int>(std::min<std::size_t>(payload.size(), 1U << 20)),
                          reinterpret_cast<const unsigned char *>(payload.data()), 0, QR_ECLEVEL_M);
  } else {
    // A string_view need not end in a NUL, which the C function needs, hence the copy. Version 0
    // lets the library pick the smallest version that fits, and the final 1 keeps the case of
    // letters.
    const std::string text(payload);
    code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  }
  // Ownership passes to the unique_ptr only for a symbol with a usable width; any other result is
  // freed here and reported as a failure.
  if (code != nullptr && code->width > 0) return std::unique_ptr<QRcode, QrFree>(code);
  if (code != nullptr) QRcode_free(code);
  std::string why;
  switch (errno) {
  case ERANGE:
    why = "the data is too long for the largest QR version";
    break;
  case EINVAL:
    why = "there is no data to encode";
    break;
  case ENOMEM:
    why = "out of memory";
    break;
  default:
    why = errno != 0 ? std::strerror(errno) : "the encoder failed";
  }
  return std::unexpected("Could not create QR code: " + why);
}

// Source-over of a straight-alpha pixel onto another.
void blend(std::uint8_t *dst, const std::uint8_t *src) {
  const float sa = static_cast<float>(src[3]) / 255.0f;
  // Leaves the target untouched and also keeps oa above zero for the division below.
  if (sa <= 0.0f) return;
  const float da = static_cast<float>(dst[3]) / 255.0f;
  const float oa = sa + da * (1.0f - sa);
  for (int c = 0; c < 3; ++c) {
    const float v =
        (static_cast<float>(src[c]) * sa + static_cast<float>(dst[c]) * da * (1.0f - sa)) / oa;
    dst[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  }
  dst[3] = static_cast<std::uint8_t>(std::clamp(std::lround(oa * 255.0f), 0L, 255L));
}

// Clips at the right and bottom edges of the card only; left and top are unsigned, so a caller
// must not compute them from a negative difference.
void blend_image(std::vector<std::uint8_t> &card, std::size_t card_width, std::size_t card_height,
                 const std::uint8_t *image, std::size_t width, std::size_t height, std::size_t left,
                 std::size_t top) {
  for (std::size_t y = 0; y < height && top + y < card_height; ++y)
    for (std::size_t x = 0; x < width && left + x < card_width; ++x)
      blend(&card[((top + y) * card_width + left + x) * 4], &image[(y * width + x) * 4]);
}

// A decoded picture scaled to cover the avatar square (its centred square, Lanczos-3), straight
// alpha again.
std::optional<std::vector<std::uint8_t>> cover(const ui::toolkit::RgbaImage &image) {
  // Resizing works on premultiplied colour, so the hidden colour of transparent pixels does not
  // bleed into the edges.
  const ui::toolkit::RgbaImage square = av::premultiplied_centred_square(image);
  if (square.width <= 0 || square.height <= 0) return std::nullopt;
  std::vector<std::uint8_t> out(avatar_bytes);
  if (!ui::toolkit::lanczos3_resize(square.pixels, square.width, square.height, out, avatar_side,
                                    avatar_side))
    return std::nullopt;
  // Divides the alpha back out, rounding to nearest: colour 64 at alpha 128 becomes (64 * 255 +
  // 64) / 128 = 128. Resampling can leave a colour above its alpha, so 130 at alpha 128 would give
  // 259 and is held at 255. Alpha 0 and 255 need no division.
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const unsigned a = out[i + 3];
    if (a == 0 || a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>(std::min(255U, (out[i + c] * 255U + a / 2) / a));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> svg_avatar(std::span<const std::uint8_t> svg) {
  // From bytes and with no base file: the drawing can reach no other file.
  auto pixels = ui::icons::render_svg_rgba(svg, avatar_side, avatar_side);
  if (!pixels || pixels->size() != avatar_bytes) return std::nullopt;
  return pixels;
}

// Only a view: the string must outlive the span, so do not pass a temporary whose bytes are used
// later.
std::span<const std::uint8_t> bytes_of(const std::string &text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

constexpr av::ImageLimits avatar_limits{max_avatar_image_side,
                                        static_cast<std::size_t>(max_avatar_image_side) *
                                            max_avatar_image_side * 4};

// The length is checked before decoding, so an oversized value costs no decode buffer. Four
// characters carry three bytes, and the extra 4096 leaves room for the header before the comma.
std::optional<std::vector<std::uint8_t>> inline_avatar(std::string_view value) {
  // Base64 of at most the byte limit.
  if (value.size() > max_avatar_bytes / 3 * 4 + 4096) return std::nullopt;
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto bytes = av::base64_decode(value.substr(comma + 1));
  if (!bytes) return std::nullopt;
  const std::string header = common::text_case::to_lower_ascii(value.substr(0, comma));
  // Only the part before the comma is searched, so the letters "svg" inside the encoded data do
  // not select the SVG renderer.
  if (header.find("svg") != std::string::npos) return svg_avatar(*bytes);
  const auto image = av::decode_image_bytes(*bytes, avatar_limits);
  return image ? cover(*image) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> file_avatar(std::string_view value) {
  const fs::path path = av::resolve_avatar_path(value);
  // symlink_status examines the link itself, where status would look at its target. With the error
  // code a missing path does not throw; it goes on to the read.
  std::error_code error;
  // The value may come from another user's profile: a link is not followed anywhere.
  if (fs::is_symlink(fs::symlink_status(path, error))) return std::nullopt;
  const bool svg = common::text_case::to_lower_ascii(path.extension().string()) == ".svg";
  const auto bytes = av::read_stored_image_file(
      path, svg ? std::min(max_avatar_bytes, av::kMaxSvgImageBytes) : max_avatar_bytes);
  if (!bytes) return std::nullopt;
  if (svg) return svg_avatar(bytes_of(*bytes));
  auto image =
      av::decode_image_file_bytes(bytes_of(*bytes), path.extension().string(), avatar_limits);
  // When the attempt that is given the extension fails, the same bytes are tried without it.
  if (!image) image = av::decode_image_bytes(bytes_of(*bytes), avatar_limits);
  return image ? cover(*image) : std::nullopt;
}

// The colour runs diagonally: where x + y is 62 the fraction is 0.5, which is palette position
// 1.5, halfway between the second and third stops.
std::vector<std::uint8_t> gradient_avatar() {
  std::vector<std::uint8_t> out(avatar_bytes);
  for (int y = 0; y < avatar_side; ++y)
    for (int x = 0; x < avatar_side; ++x) {
      const Rgba c = palette_color(std::min(1.0f, static_cast<float>(x + y) / 124.0f) * 3.0f);
      std::copy(c.begin(), c.end(), &out[(static_cast<std::size_t>(y) * avatar_side + x) * 4]);
    }
  return out;
}

// Fades the rim over 1.5 pixels: at distance 28.75 an alpha of 255 becomes 127, and beyond 29.5 it
// is 0. The centre 30.5 is the middle of pixel indexes 0 to 61, so it must follow any change of
// avatar_side.
void round_mask(std::vector<std::uint8_t> &avatar) {
  for (int y = 0; y < avatar_side; ++y)
    for (int x = 0; x < avatar_side; ++x) {
      const float dx = static_cast<float>(x) - 30.5f;
      const float dy = static_cast<float>(y) - 30.5f;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t &a = avatar[(static_cast<std::size_t>(y) * avatar_side + x) * 4 + 3];
      if (d > 29.5f)
        a = 0;
      else if (d > 28.0f)
        a = static_cast<std::uint8_t>(
            std::clamp(static_cast<float>(a) * (29.5f - d) / 1.5f, 0.0f, 255.0f));
    }
}

} // namespace

std::string public_profile_link(int64_t user_id) {
  return "https://" + client_core::models::public_link_host() + "/user/" + std::to_string(user_id);
}

// Position 1.5 lies halfway between stops 1 and 2 and gives 65, 17, 161, with fractions cut off.
// Positions below 0 give the first stop. From 3 upwards the segment stays at 2 with f held at 1,
// which gives the last stop.
Rgba palette_color(float t) {
  const int i = std::min(static_cast<int>(std::floor(t)), 2);
  const int lo = std::max(i, 0);
  const float f = std::clamp(t - static_cast<float>(lo), 0.0f, 1.0f);
  Rgba out{};
  for (std::size_t c = 0; c < 4; ++c) {
    const float from = stops[static_cast<std::size_t>(lo)][c];
    const float to = stops[static_cast<std::size_t>(lo) + 1][c];
    out[c] = static_cast<std::uint8_t>(std::clamp(from + (to - from) * f, 0.0f, 255.0f));
  }
  return out;
}

int caption_scale(float caption_size) {
  // NaN is sorted out first because clamp would pass it through, and converting it to int is
  // undefined. A size of 15 gives 2.5 and rounds to 3; the result stays within 2 to 5.
  const float sixth = std::isnan(caption_size) || caption_size < 0.0f ? 0.0f : caption_size / 6.0f;
  return static_cast<int>(std::clamp(std::round(sixth), 2.0f, 5.0f));
}

std::size_t caption_width(std::string_view caption, int scale) {
  const std::string_view trimmed = common::utf8::trim(caption);
  if (trimmed.empty()) return 0;
  std::size_t count = 0;
  for_each_character(trimmed, [&](std::string_view) { ++count; });
  const auto s = static_cast<std::size_t>(scale);
  // Each cell is five columns plus one of gap, and the gap after the last character is dropped:
  // five characters at scale 2 take 5 * 12 - 2 = 58 pixels. The early return for an empty caption
  // keeps this subtraction from wrapping.
  return count * 6 * s - s;
}

// Returns nullopt for a missing, blank or undecodable source alike; the caller then draws the
// gradient. The logo value and the inline form are tested first, since whatever remains is taken
// as a file path.
std::optional<std::vector<std::uint8_t>>
qr_card_avatar_source(const std::optional<std::string> &source) {
  if (!source) return std::nullopt;
  const std::string_view value = common::utf8::trim(*source);
  if (value.empty()) return std::nullopt;
  if (value == av::kProductLogoValue) {
    const std::span<const std::uint8_t> logo(
        reinterpret_cast<const std::uint8_t *>(velmora_embed_velmora_logo_png_begin),
        static_cast<std::size_t>(velmora_embed_velmora_logo_png_end -
                                 velmora_embed_velmora_logo_png_begin));
    const auto image = av::decode_image_bytes(logo);
    return image ? cover(*image) : std::nullopt;
  }
  if (value.starts_with(inline_prefix)) return inline_avatar(value);
  return file_avatar(value);
}

std::expected<QrCardPixels, std::string>
generate_qr_card_image(std::string_view payload, std::string_view caption,
                       const std::optional<std::string> &avatar_source, float caption_size,
                       bool show_avatar, bool transparent) {
  auto code = encode(payload);
  if (!code) return std::unexpected(std::move(code.error()));
  const auto n = static_cast<std::size_t>((*code)->width);
  const std::size_t grid = module_pixels * n;
  const std::size_t side = grid + 2 * quiet_zone_pixels;
  const std::uint8_t light_alpha = transparent ? 0 : 255;

  const std::string_view text = common::utf8::trim(caption);
  const int scale = caption_scale(caption_size);
  const std::size_t text_w = caption_width(text, scale);
  // The additions are margins on both sides together, so a caption keeps at least 12 pixels left
  // and right. The code is centred with (width - side) / 2 in unsigned arithmetic, so 80 must stay
  // at least twice quiet_zone_pixels.
  const std::size_t width = std::max({grid + 80, text_w + 24, std::size_t{240}});
  // The avatar is painted from row 4, so 66 has to leave room for avatar_side rows above the
  // code's square.
  const std::size_t top = show_avatar ? 66 : 8;
  // The caption's 20 spare rows are 8 above the text, matching y0 below, and 12 under it; at scale
  // 3 it adds 21 + 20 = 41 rows.
  const std::size_t height =
      top + side + (text.empty() ? 10 : 7 * static_cast<std::size_t>(scale) + 20);
  if (width > max_card_side || height > max_card_side)
    return std::unexpected(std::string(prepare_error));

  // The code on its own square: the columns of the grid run through the palette.
  std::vector<std::uint8_t> square(side * side * 4, 255);
  for (std::size_t i = 3; i < square.size(); i += 4)
    square[i] = light_alpha;
  std::vector<Rgba> column(grid);
  // Dividing by grid - 1 makes the last column land exactly on the last stop.
  for (std::size_t x = 0; x < grid; ++x)
    column[x] =
        palette_color(std::min(1.0f, static_cast<float>(x) / static_cast<float>(grid - 1)) * 3.0f);
  // One byte per module, row by row; only the lowest bit tells dark from light, the others are the
  // library's own flags.
  const unsigned char *modules = (*code)->data;
  for (std::size_t y = 0; y < grid; ++y)
    for (std::size_t x = 0; x < grid; ++x)
      if ((modules[(y / module_pixels) * n + x / module_pixels] & 1) != 0) {
        std::uint8_t *px = &square[((y + quiet_zone_pixels) * side + x + quiet_zone_pixels) * 4];
        std::copy(column[x].begin(), column[x].end(), px);
      }

  QrCardPixels card;
  card.width = width;
  card.height = height;
  card.rgba.assign(width * height * 4, 255);
  for (std::size_t i = 3; i < card.rgba.size(); i += 4)
    card.rgba[i] = light_alpha;
  // With a transparent card the light modules have alpha 0, so the blend skips them and only the
  // dark ones land.
  blend_image(card.rgba, width, height, square.data(), side, side, (width - side) / 2, top);

  if (show_avatar) {
    std::vector<std::uint8_t> avatar =
        qr_card_avatar_source(avatar_source).value_or(std::vector<std::uint8_t>{});
    // An empty buffer, meaning no usable source, fails this test too, so the mask below gets a
    // buffer of the right size.
    if (avatar.size() != avatar_bytes) avatar = gradient_avatar();
    round_mask(avatar);
    blend_image(card.rgba, width, height, avatar.data(), avatar_side, avatar_side,
                (width - avatar_side) / 2, 4);
  }

  if (!text.empty()) {
    const std::size_t x0 = (width - text_w) / 2;
    const std::size_t y0 = top + side + 8;
    const auto s = static_cast<std::size_t>(scale);
    std::size_t k = 0;
    for_each_character(text, [&](std::string_view character) {
      const Glyph &g = glyph_of(character);
      for (std::size_t row = 0; row < 7; ++row)
        for (std::size_t col = 0; col < 5; ++col) {
          if ((g[row] & (0x10U >> col)) == 0) continue;
          for (std::size_t dy = 0; dy < s; ++dy)
            for (std::size_t dx = 0; dx < s; ++dx) {
              // Pixels from the caption's left edge, used for both place and colour, so the
              // palette spans the whole caption. Character 2 at scale 3, column 4, dx 1 gives 36 +
              // 12 + 1 = 49.
              const std::size_t offset = k * 6 * s + col * s + dx;
              const std::size_t px = x0 + offset;
              const std::size_t py = y0 + row * s + dy;
              if (px >= width || py >= height) continue;
              const Rgba c = palette_color(
                  std::min(1.0f, static_cast<float>(offset) /
                                     static_cast<float>(std::max<std::size_t>(text_w, 1))) *
                  3.0f);
              std::copy(c.begin(), c.end(), &card.rgba[(py * width + px) * 4]);
            }
        }
      ++k;
    });
  }

  // Hard rounded corners.
  for (std::size_t y = 0; y < std::min<std::size_t>(height, corner_radius); ++y)
    for (std::size_t x = 0; x < std::min<std::size_t>(width, corner_radius); ++x) {
      // Distance from the corner arc's centre, compared squared with 14 * 14 = 196: pixel (4, 4)
      // gives 180.5 and stays, (3, 4) gives 200.5 and is cleared. The other three corners are
      // mirrored from the same test. This runs last so that no later layer paints over a cleared
      // corner.
      const float dx = 13.5f - static_cast<float>(x);
      const float dy = 13.5f - static_cast<float>(y);
      if (dx * dx + dy * dy <= 196.0f) continue;
      for (const auto &[cx, cy] :
           {std::pair{x, y}, std::pair{width - 1 - x, y}, std::pair{x, height - 1 - y},
            std::pair{width - 1 - x, height - 1 - y}})
        card.rgba[(cy * width + cx) * 4 + 3] = 0;
    }
  return card;
}

} // namespace screens::qr_card_image
