#include "engine/camera.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

namespace engine::camera {

namespace {

constexpr uint8_t invalid = 0xFF;

constexpr std::array<uint8_t, 256> alphabet_values() {
  std::array<uint8_t, 256> values{};
  values.fill(invalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t index = 0; index < alphabet.size(); ++index) {
    values[static_cast<uint8_t>(alphabet[index])] = static_cast<uint8_t>(index);
  }
  return values;
}

constexpr std::array<uint8_t, 256> values = alphabet_values();

std::string symbol_error(std::string_view what, uint8_t byte, std::size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

struct TjHandle {
  tjhandle handle = tjInitDecompress();
  ~TjHandle() {
    if (handle != nullptr) {
      tjDestroy(handle);
    }
  }
  TjHandle() = default;
  TjHandle(const TjHandle &) = delete;
  TjHandle &operator=(const TjHandle &) = delete;
};

} // namespace

namespace {

std::expected<std::vector<uint8_t>, std::string> decode_base64_careful(std::string_view text);

// Whole groups of four symbols into three bytes each; false at the first byte outside the
// alphabet (the careful pass below then finds it and names it).
bool decode_quads(std::string_view text, std::size_t quads, uint8_t *out) {
  uint32_t seen = 0;
  for (std::size_t at = 0; at < quads; ++at, out += 3) {
    const auto *q = reinterpret_cast<const uint8_t *>(text.data()) + 4 * at;
    const uint32_t a = values[q[0]];
    const uint32_t b = values[q[1]];
    const uint32_t c = values[q[2]];
    const uint32_t d = values[q[3]];
    seen |= a | b | c | d;
    const uint32_t bits = a << 18 | b << 12 | c << 6 | d;
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
  }
  return (seen & 0xC0) == 0; // every symbol's value is below 64; "=" is not a symbol
}

} // namespace

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
  // The common case: canonical text whose quads, all but the last, hold no padding.
  if (text.size() % 4 == 0 && text.size() >= 4) {
    const std::size_t full = text.size() / 4 - 1;
    std::vector<uint8_t> out(full * 3);
    if (decode_quads(text, full, out.data())) {
      auto last = decode_base64_careful(text.substr(full * 4));
      if (!last) {
        // The same check on the whole text names the right offset.
        return decode_base64_careful(text);
      }
      out.insert(out.end(), last->begin(), last->end());
      return out;
    }
  }
  return decode_base64_careful(text);
}

namespace {

std::expected<std::vector<uint8_t>, std::string> decode_base64_careful(std::string_view text) {
  // Symbols up to the first "=", then only padding.
  std::size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    const auto byte = static_cast<uint8_t>(text[symbols]);
    if (values[byte] == invalid) {
      return std::unexpected(symbol_error("Invalid symbol ", byte, symbols));
    }
    ++symbols;
  }
  for (std::size_t at = symbols; at < text.size(); ++at) {
    if (text[at] != '=') {
      // Padding in the middle of the text: the "=" is the stray symbol.
      return std::unexpected(symbol_error("Invalid symbol ", '=', symbols));
    }
  }
  const std::size_t padding = text.size() - symbols;
  if (symbols % 4 == 1) {
    return std::unexpected("Invalid input length: " + std::to_string(symbols));
  }
  const std::size_t expected_padding = (4 - symbols % 4) % 4;
  if (padding != expected_padding) {
    return std::unexpected(std::string("Invalid padding"));
  }
  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (std::size_t at = 0; at < symbols; ++at) {
    bits = bits << 6 | values[static_cast<uint8_t>(text[at])];
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
      bits &= (1U << count) - 1;
    }
  }
  if (count > 0 && bits != 0) {
    // Bits left over in the last symbol must be zero.
    const std::size_t last = symbols - 1;
    return std::unexpected(
        symbol_error("Invalid last symbol ", static_cast<uint8_t>(text[last]), last));
  }
  return out;
}

} // namespace

namespace {

// Rounds half away from zero. Every value of the conversion lies in 16..240 (the coefficients
// of each formula sum to at most 0.859 and 0.439 on either side of its offset), so the clamp to
// 0..255 never changes one and is left out; the whole part and the fraction of such a value are
// both exact floats.
inline uint8_t round_in_range(float value) {
  const int whole = static_cast<int>(value);
  const float fraction = value - static_cast<float>(whole);
  return static_cast<uint8_t>(whole + (fraction >= 0.5F ? 1 : 0));
}

// The arithmetic on RGBX words (R in the lowest byte), in the formula's own order of operations.
// A chroma sample's mean of four quarters is exact in floats, so it is the sum of the four bytes
// times 0.25. Written without branches or tables so the loops vectorise; on x86-64 a copy for
// AVX2 is chosen at load time when the processor has it (no FMA: the formula rounds each step).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target_clones("avx2", "default")))
#endif
void rgbx_to_planes(const uint32_t *pixels, uint32_t width, uint32_t height, uint8_t *y_plane,
                    uint32_t stride_y, uint8_t *u_plane, uint32_t stride_u, uint8_t *v_plane,
                    uint32_t stride_v) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t *p = pixels + static_cast<std::size_t>(y) * width;
    uint8_t *row = y_plane + static_cast<std::size_t>(y) * stride_y;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = p[x];
      const auto r = static_cast<float>(v & 0xFF);
      const auto g = static_cast<float>((v >> 8) & 0xFF);
      const auto b = static_cast<float>((v >> 16) & 0xFF);
      row[x] = round_in_range(((0.257F * r + 16.0F) + 0.504F * g) + 0.098F * b);
    }
  }
  const uint32_t chroma_width = (width + 1) / 2;
  const uint32_t chroma_height = (height + 1) / 2;
  const uint32_t paired = width / 2; // samples with two real columns
  for (uint32_t cy = 0; cy < chroma_height; ++cy) {
    // Edge pixels repeat when a side is odd.
    const uint32_t *top = pixels + static_cast<std::size_t>(2 * cy) * width;
    const uint32_t *bottom =
        pixels + static_cast<std::size_t>(std::min(2 * cy + 1, height - 1)) * width;
    uint8_t *u_row = u_plane + static_cast<std::size_t>(cy) * stride_u;
    uint8_t *v_row = v_plane + static_cast<std::size_t>(cy) * stride_v;
    const auto sample = [&](uint32_t cx, uint32_t x1) {
      const uint32_t x0 = 2 * cx;
      const uint32_t a = top[x0];
      const uint32_t b = top[x1];
      const uint32_t c = bottom[x0];
      const uint32_t d = bottom[x1];
      // R and B side by side in 16-bit halves: four bytes sum to at most 1020.
      const uint32_t red_blue = (a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF);
      const uint32_t green =
          ((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) + ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF);
      const float mean_r = static_cast<float>(red_blue & 0xFFFF) * 0.25F;
      const float mean_g = static_cast<float>(green) * 0.25F;
      const float mean_b = static_cast<float>(red_blue >> 16) * 0.25F;
      u_row[cx] = round_in_range(((-0.148F * mean_r + 128.0F) - 0.291F * mean_g) + 0.439F * mean_b);
      v_row[cx] = round_in_range(((0.439F * mean_r + 128.0F) - 0.368F * mean_g) - 0.071F * mean_b);
    };
    for (uint32_t cx = 0; cx < paired; ++cx) {
      sample(cx, 2 * cx + 1);
    }
    if (paired < chroma_width) {
      sample(paired, 2 * paired); // the last column repeats
    }
  }
}

void rgbx_to_i420(const uint32_t *pixels, uint32_t width, uint32_t height, rtc::I420Buffer &out) {
  const rtc::I420PlanesMut planes = out.data_mut();
  const rtc::I420Buffer::Strides strides = out.strides();
  rgbx_to_planes(pixels, width, height, planes.y.data(), strides.y, planes.u.data(), strides.u,
                 planes.v.data(), strides.v);
}

} // namespace

void rgb_to_i420(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                 rtc::I420Buffer &out) {
  std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t at = 0; at < pixels.size(); ++at) {
    pixels[at] = static_cast<uint32_t>(rgb[3 * at]) | static_cast<uint32_t>(rgb[3 * at + 1]) << 8 |
                 static_cast<uint32_t>(rgb[3 * at + 2]) << 16;
  }
  rgbx_to_i420(pixels.data(), width, height, out);
}

std::expected<rtc::I420Buffer, std::string> frame_from_base64(std::string_view text) {
  if (text.size() > max_base64_length) {
    return std::unexpected(std::string(too_large_text));
  }
  auto jpeg = decode_base64(text);
  if (!jpeg) {
    return std::unexpected(std::move(jpeg.error()));
  }
  // One decoder per thread, kept: making one allocates its tables.
  thread_local const TjHandle decoder;
  if (decoder.handle == nullptr) {
    return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  }
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(decoder.handle, jpeg->data(), static_cast<unsigned long>(jpeg->size()),
                          &width, &height, &subsampling, &colorspace) != 0) {
    return std::unexpected(std::string(tjGetErrorStr2(decoder.handle)));
  }
  // Refused on the header alone, before any pixel is allocated.
  if (width <= 0 || height <= 0 || width > max_side || height > max_side) {
    return std::unexpected(std::string(size_limit_text));
  }
  const std::size_t pixel_count = static_cast<std::size_t>(width) * height;
  if (pixel_count * 4 > decoder_allocation_limit) {
    return std::unexpected(std::string("Memory limit exceeded"));
  }
  // 8-bit RGB in one word a pixel (the fourth byte unused): TJPF_RGBX expands grey pictures and
  // carries no alpha. Left uninitialised, as the decoder writes every pixel.
  static_assert(std::endian::native == std::endian::little, "R is the word's lowest byte");
  // Kept per thread between frames: a fresh block this size would be mapped and faulted in
  // page by page for every frame.
  thread_local std::vector<uint32_t> pixels;
  if (pixels.size() < pixel_count) {
    pixels.resize(pixel_count);
  }
  if (tjDecompress2(decoder.handle, jpeg->data(), static_cast<unsigned long>(jpeg->size()),
                    reinterpret_cast<unsigned char *>(pixels.data()), width, width * 4, height,
                    TJPF_RGBX, TJFLAG_STOPONWARNING) != 0) {
    return std::unexpected(std::string(tjGetErrorStr2(decoder.handle)));
  }
  rtc::I420Buffer buffer =
      rtc::I420Buffer::create(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  rgbx_to_i420(pixels.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), buffer);
  return buffer;
}

std::expected<void, std::string> Camera::capture(std::string_view text) const {
  auto buffer = frame_from_base64(text);
  if (!buffer) {
    return std::unexpected(std::move(buffer.error()));
  }
  (void)source.capture_frame(
      rtc::VideoFrame{rtc::VideoRotation::R0, 0, std::nullopt, std::move(*buffer)});
  return {};
}

void republished(std::optional<Camera> &camera, std::string_view previous_track_sid,
                 std::string_view new_track_sid) {
  if (camera && camera->publication_id == previous_track_sid) {
    camera->publication_id = new_track_sid;
  }
}

} // namespace engine::camera
