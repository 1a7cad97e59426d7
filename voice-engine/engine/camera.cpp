#include "engine/camera.hpp"

#include <turbojpeg.h>

#include <array>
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

// Clamps to 0..255 and rounds half away from zero (the values are never negative once clamped).
// Exact without a library call: the whole part and the fraction of a value below 256 are both
// exact floats. Branch-free, so the conversion loops vectorise.
inline uint8_t clamp_round(float value) {
  const float clamped = std::min(std::max(value, 0.0F), 255.0F);
  const int whole = static_cast<int>(clamped);
  return static_cast<uint8_t>(whole +
                              static_cast<int>(clamped - static_cast<float>(whole) >= 0.5F));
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

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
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

namespace {

// Each term of the arithmetic for every byte value, computed as the formula computes it, so a
// sum of looked-up terms is bit for bit the formula's.
struct Terms {
  std::array<float, 256> y_r, y_g, y_b, quarter;
};

const Terms &terms() {
  static const Terms table = [] {
    Terms t{};
    for (int v = 0; v < 256; ++v) {
      const auto f = static_cast<float>(v);
      t.y_r[v] = 0.257F * f + 16.0F;
      t.y_g[v] = 0.504F * f;
      t.y_b[v] = 0.098F * f;
      t.quarter[v] = f * 0.25F;
    }
    return t;
  }();
  return table;
}

} // namespace

void rgb_to_i420(std::span<const uint8_t> rgb, uint32_t width, uint32_t height,
                 rtc::I420Buffer &out) {
  const Terms &t = terms();
  const rtc::I420PlanesMut planes = out.data_mut();
  const rtc::I420Buffer::Strides strides = out.strides();
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *p = rgb.data() + y * row_bytes;
    uint8_t *row = planes.y.data() + static_cast<std::size_t>(y) * strides.y;
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      row[x] = clamp_round((t.y_r[p[0]] + t.y_g[p[1]]) + t.y_b[p[2]]);
    }
  }
  const uint32_t chroma_width = (width + 1) / 2;
  const uint32_t chroma_height = (height + 1) / 2;
  for (uint32_t cy = 0; cy < chroma_height; ++cy) {
    // Edge pixels repeat when a side is odd.
    const uint8_t *top = rgb.data() + 2 * cy * row_bytes;
    const uint8_t *bottom = rgb.data() + std::min(2 * cy + 1, height - 1) * row_bytes;
    uint8_t *u_row = planes.u.data() + static_cast<std::size_t>(cy) * strides.u;
    uint8_t *v_row = planes.v.data() + static_cast<std::size_t>(cy) * strides.v;
    for (uint32_t cx = 0; cx < chroma_width; ++cx) {
      const std::size_t x0 = static_cast<std::size_t>(2 * cx) * 3;
      const std::size_t x1 = static_cast<std::size_t>(std::min(2 * cx + 1, width - 1)) * 3;
      float mean[3];
      for (std::size_t k = 0; k < 3; ++k) {
        mean[k] = ((t.quarter[top[x0 + k]] + t.quarter[top[x1 + k]]) + t.quarter[bottom[x0 + k]]) +
                  t.quarter[bottom[x1 + k]];
      }
      u_row[cx] = clamp_round(((-0.148F * mean[0] + 128.0F) - 0.291F * mean[1]) + 0.439F * mean[2]);
      v_row[cx] = clamp_round(((0.439F * mean[0] + 128.0F) - 0.368F * mean[1]) - 0.071F * mean[2]);
    }
  }
}

std::expected<rtc::I420Buffer, std::string> frame_from_base64(std::string_view text) {
  if (text.size() > max_base64_length) {
    return std::unexpected(std::string(too_large_text));
  }
  auto jpeg = decode_base64(text);
  if (!jpeg) {
    return std::unexpected(std::move(jpeg.error()));
  }
  TjHandle decoder;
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
  const std::size_t rgb_size = static_cast<std::size_t>(width) * height * 3;
  if (rgb_size > decoder_allocation_limit) {
    return std::unexpected(std::string("Memory limit exceeded"));
  }
  std::vector<uint8_t> rgb(rgb_size);
  // TJPF_RGB expands grey pictures and has no alpha.
  if (tjDecompress2(decoder.handle, jpeg->data(), static_cast<unsigned long>(jpeg->size()),
                    rgb.data(), width, width * 3, height, TJPF_RGB, TJFLAG_STOPONWARNING) != 0) {
    return std::unexpected(std::string(tjGetErrorStr2(decoder.handle)));
  }
  rtc::I420Buffer buffer =
      rtc::I420Buffer::create(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  rgb_to_i420(rgb, static_cast<uint32_t>(width), static_cast<uint32_t>(height), buffer);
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
