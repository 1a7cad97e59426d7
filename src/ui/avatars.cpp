/*
 * Turns image bytes from files or data URLs into RGBA pixels, and keeps the texture cache's
 * records of failed images and memoised keys. Magic bytes decide the format (for files the
 * extension must agree), then WebP goes to libwebp and the other known formats to stb_image. Both
 * routes compare the header's size with the limits before they decode pixels, and the stb_image
 * route also examines PNG data and JPEG scans beforehand. Decoded pixels have straight alpha;
 * premultiplying is a separate step.
 */
#include "ui/avatars.hpp"

#include <stb_image.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace screens::avatars {
namespace {

enum class ImageFormat : std::uint8_t { unknown, png, jpeg, gif, bmp, webp };

// Goes by the leading bytes alone. Each test checks the length first, so empty or short input ends
// as unknown. WebP needs two tests, because RIFF is a container that other formats share and the
// name WEBP stands at offset 8.
ImageFormat format_of(std::span<const std::uint8_t> b) {
  const auto starts = [&](std::initializer_list<std::uint8_t> magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), b.begin() + at);
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::png;
  if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::jpeg;
  if (starts({'G', 'I', 'F', '8'})) return ImageFormat::gif;
  if (starts({'B', 'M'})) return ImageFormat::bmp;
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return ImageFormat::webp;
  return ImageFormat::unknown;
}

// Accepts the extension with or without one leading dot and in any ASCII case, so ".JPG" and
// "jpeg" both give jpeg. An empty extension is unknown.
ImageFormat format_of_extension(std::string_view extension) {
  std::string e(extension);
  if (e.starts_with('.')) e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (e == "png") return ImageFormat::png;
  if (e == "jpg" || e == "jpeg") return ImageFormat::jpeg;
  if (e == "gif") return ImageFormat::gif;
  if (e == "bmp") return ImageFormat::bmp;
  if (e == "webp") return ImageFormat::webp;
  return ImageFormat::unknown;
}

// Both limits are inclusive. The product is taken in size_t, as an int would overflow on large
// sides: 30000 × 30000 × 4 is 3.6 billion bytes.
bool within_limits(int w, int h, ImageLimits limits) {
  return w > 0 && h > 0 && w <= limits.max_side && h <= limits.max_side &&
         static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4 <= limits.max_decoded_bytes;
}

using Decoded = std::expected<ui::toolkit::RgbaImage, std::string>;

// Reads four bytes, most significant first, without a bounds check: the caller must make sure that
// at + 4 is within the data.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

// The bytes a PNG's pixel data inflates to for its header: per row a filter byte and the row's
// packed samples, per pass when interlaced. None for a header no decoder accepts.
std::optional<std::uint64_t> png_raw_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t depth,
                                           std::uint8_t colour, std::uint8_t interlace) {
  std::uint64_t channels = 0;
  switch (colour) {
  case 0:
    channels = 1;
    break;
  case 2:
    channels = 3;
    break;
  case 3:
    channels = 1;
    break;
  case 4:
    channels = 2;
    break;
  case 6:
    channels = 4;
    break;
  default:
    return std::nullopt;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
  // The + 7 rounds a row up to whole bytes. Ten pixels of one 1-bit channel take (10 + 7) / 8 = 2
  // bytes, plus the filter byte, so 3 a row. An empty pass has no rows and so no filter bytes
  // either.
  const auto rows = [&](std::uint64_t pw, std::uint64_t ph) {
    return pw == 0 || ph == 0 ? 0 : ph * (1 + (pw * channels * depth + 7) / 8);
  };
  if (interlace == 0) return rows(w, h);
  // The seven Adam7 passes, each as first column, first row, column step and row step.
  constexpr std::uint8_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto &p : passes) {
    // Counts the columns this pass touches, rounding up. With w = 5 the second pass starts at
    // column 4 and gets (5 - 4 + 8 - 1) / 8 = 1; with w = 4 it gets 0, and the comparison avoids
    // an unsigned wrap-around.
    const std::uint64_t pw = w > p[0] ? (std::uint64_t{w} - p[0] + p[2] - 1) / p[2] : 0;
    const std::uint64_t ph = h > p[1] ? (std::uint64_t{h} - p[1] + p[3] - 1) / p[3] : 0;
    total += rows(pw, ph);
  }
  return total;
}

// The decoder grows its inflate buffer for whatever the pixel data holds, so a small file whose
// data inflates far past its header's size would take gigabytes. The data is inflated here into
// a small buffer first and refused once it passes what the header's size needs. The decoder
// also grows its buffer for the length a data chunk claims before it reads the chunk, so a data
// chunk that runs past the end of the file is refused too. Any other file this walk cannot follow
// is left to the decoder, which refuses it. Gives the reason a file is refused.
std::optional<std::string> png_data_problem(std::span<const std::uint8_t> bytes) {
  // Skips the 8-byte signature; the caller has already matched it, so the subtractions from
  // bytes.size() below start from a valid offset.
  std::size_t at = 8;
  const auto chunk = [&](std::size_t offset)
      -> std::optional<std::pair<std::string_view, std::span<const std::uint8_t>>> {
    // A chunk is 12 bytes besides its data: length, type and CRC. Offsets only advance past chunks
    // that were found to fit, so an offset is never beyond the end and this subtraction cannot
    // wrap.
    if (bytes.size() - offset < 12) return std::nullopt;
    const std::uint32_t length = be32(bytes, offset);
    // Compared with what remains instead of added to the offset, so a huge claimed length cannot
    // overflow the sum.
    if (length > bytes.size() - offset - 12) return std::nullopt;
    return std::pair{std::string_view(reinterpret_cast<const char *>(bytes.data() + offset + 4), 4),
                     bytes.subspan(offset + 8, length)};
  };
  // A data chunk whose length passes the end of the file; its CRC may be all that is missing.
  const auto data_runs_past_end = [&](std::size_t offset) {
    // Needs only the length and type, 8 bytes, since chunk() has already turned this one down.
    // Leaving the CRC out of the comparison means that complete data without its CRC is not
    // reported here.
    return bytes.size() - offset >= 8 &&
           std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + 8), "IDAT") &&
           be32(bytes, offset) > bytes.size() - offset - 8;
  };
  auto first = chunk(at);
  if (!first) return std::nullopt;
  const bool raw_deflate = first->first == "CgBI"; // Apple's variant: deflate without zlib header
  // In this variant the CgBI chunk stands before the header, so the walk steps over it and reads
  // the next chunk as IHDR.
  if (raw_deflate) {
    at += 12 + first->second.size();
    first = chunk(at);
    if (!first) return std::nullopt;
  }
  // The header fields read below lie in 13 bytes: width at 0, height at 4, depth at 8, colour type
  // at 9 and interlace at 12.
  if (first->first != "IHDR" || first->second.size() < 13) return std::nullopt;
  const auto header = first->second;
  const auto expected =
      png_raw_bytes(be32(header, 0), be32(header, 4), header[8], header[9], header[12]);
  if (!expected) return std::nullopt;

  // From here `at` stays on the first chunk after the header: the walk below uses its own offset,
  // and the inflating loop then starts again from `at`.
  at += 12 + first->second.size();
  // The decoder gathers every data chunk before it inflates any, so all of them are walked.
  for (std::size_t walk = at;;) {
    const auto next = chunk(walk);
    if (!next) {
      if (data_runs_past_end(walk)) return std::string("PNG data runs past the end of the file");
      break;
    }
    if (next->first == "IEND") break;
    walk += 12 + next->second.size();
  }

  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate data; 15 expects the zlib header and
  // checksum.
  if (inflateInit2(&stream, raw_deflate ? -15 : 15) != Z_OK) return std::nullopt;
  // Overwritten on each round: the output is only counted, so memory use stays at 32 KB however
  // much the data inflates to.
  std::array<Bytef, 32768> sink{};
  std::uint64_t inflated = 0;
  bool fits = true, ended = false;
  while (fits && !ended) {
    const auto next = chunk(at);
    if (!next || next->first == "IEND") break;
    at += 12 + next->second.size();
    // The data chunks form one deflate stream, so other chunks between them are skipped while the
    // inflate state carries on.
    if (next->first != "IDAT") continue;
    stream.next_in = const_cast<Bytef *>(next->second.data());
    stream.avail_in = static_cast<uInt>(next->second.size());
    // Also on while the sink fills: inflate may hold output past the chunk's last input byte.
    do {
      stream.next_out = sink.data();
      stream.avail_out = static_cast<uInt>(sink.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      inflated += sink.size() - stream.avail_out;
      // Tested after each filling of the sink, so the count passes the expected size by at most
      // 32768 bytes before the loop stops. Data shorter than expected is not refused here.
      fits = inflated <= *expected;
      if (status == Z_STREAM_END)
        ended = true;
      else if (status != Z_OK)
        break;
    } while ((stream.avail_in > 0 || stream.avail_out == 0) && fits && !ended);
    if (stream.avail_in > 0 && !ended) break; // damaged data: the decoder says so
  }
  // Every way out of the loop passes here, so zlib's state is freed before the result is chosen.
  inflateEnd(&stream);
  if (!fits) return std::string("PNG data is larger than its image");
  return std::nullopt;
}

std::string too_large(int w, int h) {
  return "Image is too large: " + std::to_string(w) + " × " + std::to_string(h) + " pixels";
}

// An animated WebP's first frame, drawn on its canvas.
Decoded decode_webp_first_frame(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  WebPAnimDecoderOptions options;
  if (WebPAnimDecoderOptionsInit(&options) == 0)
    return std::unexpected(std::string("Corrupt WebP data"));
  // Straight alpha, as the other decoding routes give it; MODE_rgbA would be the premultiplied
  // form.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  // The decoder reads from `bytes` without owning them, so they must stay alive as long as it
  // does. The deleter also covers each early return.
  const std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(
      WebPAnimDecoderNew(&data, &options), &WebPAnimDecoderDelete);
  WebPAnimInfo info{};
  if (!decoder || WebPAnimDecoderGetInfo(decoder.get(), &info) == 0)
    return std::unexpected(std::string("Corrupt WebP data"));
  // Capped before the cast, so that a canvas side above INT_MAX cannot turn negative.
  const int w = static_cast<int>(std::min<std::uint32_t>(info.canvas_width, INT_MAX));
  const int h = static_cast<int>(std::min<std::uint32_t>(info.canvas_height, INT_MAX));
  if (!within_limits(w, h, limits)) return std::unexpected(too_large(w, h));
  std::uint8_t *canvas = nullptr;
  int timestamp = 0;
  if (WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) == 0 || canvas == nullptr)
    return std::unexpected(std::string("Corrupt WebP data"));
  // The canvas belongs to the decoder and goes away with it, so the pixels are copied out before
  // returning.
  return ui::toolkit::RgbaImage{
      w, h, std::vector<std::uint8_t>(canvas, canvas + static_cast<std::size_t>(w) * h * 4)};
}

Decoded decode_webp(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(std::string("Invalid WebP header"));
  const int w = features.width, h = features.height;
  // Comes before both the pixel allocation and the animation route, so an oversized header costs
  // neither.
  if (!within_limits(w, h, limits)) return std::unexpected(too_large(w, h));
  if (features.has_animation != 0) return decode_webp_first_frame(bytes, limits);
  ui::toolkit::RgbaImage image{w, h,
                               std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  // Decodes straight into the image's own buffer; a stride of w * 4 means rows without padding.
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                         w * 4) == nullptr)
    return std::unexpected(std::string("Corrupt WebP data"));
  return image;
}

std::string stb_reason() {
  const char *reason = stbi_failure_reason();
  return reason != nullptr ? std::string(reason) : std::string("unknown decoder error");
}

// The decoder runs over every block of the image once per scan and takes any number of scans,
// so a small file of many tiny scans would keep it busy for minutes. The markers are walked here
// (linear in the file) and more scans than any encoder writes are refused.
constexpr std::size_t max_jpeg_scans = 500;

// Counts start-of-scan markers and stops at the end-of-image marker or wherever the structure
// breaks off, returning the count so far. Damaged files therefore still reach the decoder unless
// they have already passed the limit.
std::size_t jpeg_scans(std::span<const std::uint8_t> b) {
  std::size_t scans = 0;
  // Starts after the two-byte start-of-image marker.
  for (std::size_t at = 2; at + 1 < b.size();) {
    if (b[at] != 0xFF) return scans; // not a marker: the decoder says what is wrong
    const std::uint8_t marker = b[at + 1];
    // Moves one byte only, because the second 0xFF may itself begin the real marker.
    if (marker == 0xFF) { // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) return scans;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length follows
      at += 2;
      continue;
    }
    if (at + 3 >= b.size()) return scans;
    // The stored length counts its own two bytes but not the marker. FF DA 00 0C thus advances 2 +
    // 12 = 14 bytes. Even a length of 0 advances by 2, so the walk cannot stand still.
    at += 2 + ((std::size_t{b[at + 2]} << 8) | b[at + 3]);
    if (marker != 0xDA) continue;
    ++scans;
    // The entropy-coded data runs to the next marker other than a stuffed byte or a restart.
    while (at + 1 < b.size() &&
           !(b[at] == 0xFF && b[at + 1] != 0x00 && !(b[at + 1] >= 0xD0 && b[at + 1] <= 0xD7)))
      ++at;
  }
  return scans;
}

Decoded decode_stb(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  // stb_image takes the length as an int, so a larger file could not be passed on whole.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(std::string("Image file is too large"));
  const auto *data = reinterpret_cast<const stbi_uc *>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // The header's size first, so a bomb of a header never allocates what it claims. The decoder
  // refuses a huge PNG header without saying why, so its size is read here.
  if (bytes.size() >= 24 && format_of(bytes) == ImageFormat::png &&
      std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) {
    // Width and height follow the signature (8 bytes), the chunk length (4) and the type (4). Zero
    // sides and sides above INT_MAX are not judged here but fall through to the decoder.
    const std::uint32_t pw = be32(bytes, 16), ph = be32(bytes, 20);
    if (pw <= static_cast<std::uint32_t>(INT_MAX) && ph <= static_cast<std::uint32_t>(INT_MAX) &&
        pw > 0 && ph > 0 && !within_limits(static_cast<int>(pw), static_cast<int>(ph), limits))
      return std::unexpected(too_large(static_cast<int>(pw), static_cast<int>(ph)));
  }
  if (stbi_info_from_memory(data, length, &w, &h, &channels) == 0)
    return std::unexpected(stb_reason());
  if (!within_limits(w, h, limits)) return std::unexpected(too_large(w, h));
  // Run only once the size is accepted, because the amount of inflating it allows is derived from
  // that size.
  if (format_of(bytes) == ImageFormat::png)
    if (auto problem = png_data_problem(bytes)) return std::unexpected(std::move(*problem));
  if (format_of(bytes) == ImageFormat::jpeg && jpeg_scans(bytes) > max_jpeg_scans)
    return std::unexpected(std::string("JPEG has too many scans"));
  // The last argument asks for four channels whatever the file holds; `channels` receives the
  // file's own count and must not be used to size the copy.
  stbi_uc *pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (pixels == nullptr) return std::unexpected(stb_reason());
  ui::toolkit::RgbaImage image{
      w, h, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * h * 4)};
  // stb_image owns this buffer, so it goes back to its own free function once copied.
  stbi_image_free(pixels);
  return image;
}

// The format only picks the library: stb_image recognises PNG, JPEG, GIF and BMP from the bytes by
// itself.
Decoded decode_as(std::span<const std::uint8_t> bytes, ImageFormat format, ImageLimits limits) {
  switch (format) {
  case ImageFormat::unknown:
    return std::unexpected(std::string("Unknown image format"));
  case ImageFormat::webp:
    return decode_webp(bytes, limits);
  default:
    return decode_stb(bytes, limits);
  }
}

// Drops the error text for callers that only need to know whether there is an image.
std::optional<ui::toolkit::RgbaImage> kept(Decoded decoded) {
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Built at compile time. It has 256 entries, so any byte can index it once cast to unsigned char,
// and -1 marks the characters outside the alphabet.
constexpr std::array<std::int8_t, 256> base64_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}

// What tells a changed file from the one that failed. No time means it could not be read; two such
// stamps are equal, so a file that stays missing counts as unchanged and one that appears counts
// as changed.
struct FileStamp {
  std::optional<std::filesystem::file_time_type> modified;
  std::uintmax_t size = 0;
};

// Uses the error_code overloads, so a missing or unreadable file gives an empty stamp instead of
// an exception.
FileStamp stamp_of(const std::filesystem::path &path) {
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) return {};
  const auto size = std::filesystem::file_size(path, error);
  return {modified, error ? 0 : size};
}

} // namespace

// True while a failed key should not be tried again. The record is erased, and false returned,
// once the retry time has come or a periodic look shows that the file has changed. `failure`
// refers into the map, so nothing may use it after an erase.
bool TextureCache::resting(const std::string &key) {
  const auto found = failures.find(key);
  if (found == failures.end()) return false;
  Failure &failure = found->second;
  const auto at = now();
  if (at >= failure.retry_at) {
    failures.erase(found);
    return false;
  }
  if (failure.file && at >= failure.next_file_check) {
    // Moved on before the file is looked at, so frequent calls ask the file system at most once
    // per kFailedFileCheck.
    failure.next_file_check = at + kFailedFileCheck;
    const FileStamp stamp = stamp_of(*failure.file);
    if (stamp.modified != failure.modified || stamp.size != failure.size) {
      failures.erase(found);
      return false;
    }
  }
  return true;
}

// Starts the wait that resting() enforces. The file is stamped now, as the state to compare later
// looks with. Another failure of the same key replaces the record and so starts the wait anew.
void TextureCache::failed(const std::string &key, std::optional<std::filesystem::path> file) {
  const auto at = now();
  Failure failure{at + kRetryAfterFailure, at + kFailedFileCheck, std::move(file), {}, 0};
  if (failure.file) {
    const FileStamp stamp = stamp_of(*failure.file);
    failure.modified = stamp.modified;
    failure.size = stamp.size;
  }
  failures.insert_or_assign(key, std::move(failure));
}

std::size_t TextureCache::SampledHash::operator()(std::string_view value) const {
  // Inline values run to megabytes: their head and tail are mostly the format's, so the middle
  // is sampled too. Equal samples only cost a comparison of the whole values.
  constexpr std::size_t kSample = 64;
  const std::hash<std::string_view> hash;
  // Values of up to 64 bytes are hashed whole by this first sample. The length is mixed in so that
  // long values with equal samples but different sizes usually differ.
  std::size_t h = hash(value.substr(0, kSample)) ^ (value.size() * 0x9E3779B97F4A7C15ULL);
  if (value.size() > kSample) {
    // Takes 64 bytes around the middle: from offset 468 for 1000 bytes. The shortest value to get
    // here, 65 bytes, gives 32 - 32 = 0, so the offset cannot wrap.
    h = h * 31 + hash(value.substr(value.size() / 2 - kSample / 2, kSample));
    h = h * 31 + hash(value.substr(value.size() - kSample));
  }
  return h;
}

// Looks the value up and calls `make` only on a miss. Null means `make` gave no key; that is not
// remembered, so the next call tries again. The pointer leads into the memo, which a later call
// may clear, so it should not be kept across calls.
const std::string *
TextureCache::key_for(KeyMemo &memo, const std::string &value,
                      std::optional<std::string> (*make)(const std::optional<std::string> &)) {
  if (const auto found = memo.find(std::string_view(value)); found != memo.end())
    return &found->second;
  auto key = make(value);
  if (!key) return nullptr;
  constexpr std::size_t kMemoBytes = 64U << 20;
  constexpr std::size_t kMemoEntries = 4096;
  // Both memos share one budget and are emptied together, with no order of age kept. This happens
  // before the new entry goes in, so the returned key survives, and even a value above the byte
  // limit is stored.
  if (memo_bytes + value.size() > kMemoBytes ||
      avatar_keys.size() + background_keys.size() >= kMemoEntries) {
    avatar_keys.clear();
    background_keys.clear();
    memo_bytes = 0;
  }
  memo_bytes += value.size() + key->size();
  return &memo.emplace(value, std::move(*key)).first->second;
}

// Divides the colours by alpha, rounding to nearest: a channel of 64 at alpha 128 gives (64 × 255
// + 64) / 128 = 128. The min caps a channel that exceeds its alpha. Up to three bytes after the
// last whole pixel are copied unchanged.
std::vector<std::uint8_t> premultiplied_rgba_to_rgba(std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  const std::size_t whole = pixels.size() / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    const unsigned a = pixels[i + 3];
    // Avoids a division by zero; a fully transparent pixel has no colour to recover.
    if (a == 0) {
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), 4, std::uint8_t{0});
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>(std::min(255U, (pixels[i + c] * 255U + a / 2) / a));
  }
  return out;
}

// Multiplies the colours by alpha with rounding, leaving alpha as it is: 128 at alpha 128 gives
// (16384 + 127) / 255 = 64. Bytes after the last whole pixel stay unchanged.
std::vector<std::uint8_t> rgba_to_premultiplied(std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    const unsigned a = out[i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>((out[i + c] * a + 127) / 255);
  }
  return out;
}

// Cuts the largest centred square: 100 × 60 gives 60 × 60 from column 20. When the spare width or
// height is odd, the extra line is cut from the right or bottom. An image without area, or with
// fewer pixels than its size needs, gives an empty one.
ui::toolkit::RgbaImage premultiplied_centred_square(const ui::toolkit::RgbaImage &image) {
  const int m = std::min(image.width, image.height);
  if (m <= 0 || image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return {};
  const int left = (image.width - m) / 2;
  const int top = (image.height - m) / 2;
  ui::toolkit::RgbaImage square{m, m,
                                std::vector<std::uint8_t>(static_cast<std::size_t>(m) * m * 4)};
  const std::size_t row = static_cast<std::size_t>(m) * 4;
  for (int y = 0; y < m; ++y)
    std::copy_n(image.pixels.begin() +
                    static_cast<std::ptrdiff_t>(
                        (static_cast<std::size_t>(top + y) * image.width + left) * 4),
                row, square.pixels.begin() + static_cast<std::ptrdiff_t>(y * row));
  // Done after the crop, so the cut-off pixels are not converted.
  square.pixels = rgba_to_premultiplied(square.pixels);
  return square;
}

// Ignores ASCII spaces and line breaks, stops at the first '=' without reading what follows, and
// gives nothing for any other foreign character. Padding is not required, and empty text gives an
// empty result.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static constexpr auto kValues = base64_values();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int pending = 0;
  for (const char c : text) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    pending += 6;
    // `bits` holds `pending` unread bits. For "TWE=", T and W make 12 bits, 1238: the top 8 give
    // 77 and the low 4, 6, remain. E makes it 6 × 64 + 4 = 388 in 10 bits, which gives 97. Bits
    // left at the end are dropped.
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> pending));
      bits &= (1U << pending) - 1;
    }
  }
  return out;
}

std::optional<ui::toolkit::RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                         ImageLimits limits) {
  return kept(decode_as(bytes, format_of(bytes), limits));
}

// The extension must name a known format and the bytes must match it, so a PNG renamed to .jpg is
// refused rather than decoded as what it is. The messages repeat the extension as the caller wrote
// it.
std::expected<ui::toolkit::RgbaImage, std::string>
decode_image_file_bytes_or_error(std::span<const std::uint8_t> bytes, std::string_view extension,
                                 ImageLimits limits) {
  const ImageFormat format = format_of_extension(extension);
  if (format == ImageFormat::unknown)
    return std::unexpected("Unsupported image format: " + std::string(extension));
  if (format != format_of(bytes))
    return std::unexpected("The file is not a " + std::string(extension) + " image");
  return decode_as(bytes, format, limits);
}

std::optional<ui::toolkit::RgbaImage> decode_image_file_bytes(std::span<const std::uint8_t> bytes,
                                                              std::string_view extension,
                                                              ImageLimits limits) {
  return kept(decode_image_file_bytes_or_error(bytes, extension, limits));
}

// Accepts only base64 PNG and JPEG data URLs with exactly these lower-case prefixes. The length is
// checked on the text, before any decoding. The format then comes from the decoded bytes.
std::optional<ui::toolkit::RgbaImage> decode_shared_raster(std::string_view value) {
  if (value.size() < kMinInlineImageBytes || value.size() > kMaxInlineAvatarBytes)
    return std::nullopt;
  if (!value.starts_with("data:image/png;base64,") && !value.starts_with("data:image/jpeg;base64,"))
    return std::nullopt;
  const auto bytes = base64_decode(value.substr(value.find(',') + 1));
  if (!bytes) return std::nullopt;
  return decode_image_bytes(*bytes);
}

} // namespace screens::avatars
