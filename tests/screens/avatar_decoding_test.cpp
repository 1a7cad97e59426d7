// The picture decoders the avatars and backgrounds share: lenient base64, straight alpha, the
// inline raster form and the limits every decode has, on real PNG, JPEG and WebP bytes.
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace av = screens::avatars;

// All four channels, alpha included, get the same byte, so a decoded pixel of the default picture
// is {200, 200, 200, 200} and a test can compare it whole. The encoder hands its output to the
// callback, which appends, so the result is right however many pieces it comes in.
std::string png_of(int w, int h, std::uint8_t value = 200) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, value);
  std::string out;
  stbi_write_png_to_func(
      [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                    static_cast<std::size_t>(size));
      },
      &out, w, h, 4, pixels.data(), w * 4);
  return out;
}

// Three channels at quality 80. JPEG is lossy, so the tests check such a picture by its size or by
// whether it decodes, not by its pixel values.
std::string jpeg_of(int w, int h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3, 90);
  std::string out;
  stbi_write_jpg_to_func(
      [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                    static_cast<std::size_t>(size));
      },
      &out, w, h, 3, pixels.data(), 80);
  return out;
}

std::string webp_of(int w, int h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 120);
  std::uint8_t *encoded = nullptr;
  // Lossless coding keeps the bytes exact, which lets a test expect 120 in each channel. The
  // encoder allocates the buffer itself, so it is copied into the string before WebPFree releases
  // it.
  const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), w, h, w * 4, &encoded);
  std::string out(reinterpret_cast<const char *>(encoded), size);
  WebPFree(encoded);
  return out;
}

// An animated WebP of w x h whose frames are filled with `values`, in order.
std::string animated_webp_of(int w, int h, const std::vector<std::uint8_t> &values) {
  WebPAnimEncoderOptions options;
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
  WebPAnimEncoder *encoder = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  // Lossless frames keep their fill value, so the test can tell from one pixel which frame it was
  // given.
  config.lossless = 1;
  int timestamp = 0;
  for (const std::uint8_t value : values) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, value);
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    // The importer fills either the ARGB or the YUV planes depending on this flag, so it has to be
    // set before the import. ARGB is the form lossless coding works on.
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    EXPECT_TRUE(WebPPictureImportRGBA(&picture, pixels.data(), w * 4));
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // A null frame ends the animation. Its timestamp closes the last real frame: three values start
  // at 0, 100 and 200 ms, and this call at 300 gives the third its 100 ms.
  EXPECT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr));
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  // The string takes its copy before WebPDataClear frees the assembled bytes.
  std::string out(reinterpret_cast<const char *>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

// Bit by bit CRC-32 as PNG chunks carry it. The mask 0 - (crc & 1) is all ones when the low bit is
// set and zero otherwise, so the polynomial is mixed in without a branch. Callers pass the chunk
// type and data together, without the length field, because that is what a PNG checksum covers.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, the order PNG uses: 13 becomes 00 00 00 0D.
void put_u32(std::string &out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Only a PNG signature and a header chunk that claims w x h: a bomb needs no pixels.
std::string png_header_claiming(std::uint32_t w, std::uint32_t h) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string chunk = "IHDR";
  put_u32(chunk, w);
  put_u32(chunk, h);
  // Depth 8, colour type 6 (RGBA), then zero for compression, filter and interlace. The explicit
  // length of 5 keeps the zero bytes, at which a plain C string would end.
  chunk += std::string("\x08\x06\x00\x00\x00", 5);
  // The length field counts the data without the four type letters: 4 + 4 + 5 = 13.
  put_u32(out, 13);
  out += chunk;
  put_u32(out, crc32(chunk));
  return out;
}

// A PNG of the given header whose pixel data is `raw` zero bytes, compressed, followed by IEND.
std::string png_with_raw_data(std::uint32_t w, std::uint32_t h, std::uint8_t depth,
                              std::uint8_t colour, std::uint8_t interlace, std::size_t raw) {
  std::string out = "\x89PNG\r\n\x1a\n";
  const auto add_chunk = [&](const std::string &chunk) {
    // Each chunk string begins with its four-letter type, which the length leaves out, so the bare
    // "IEND" is written with length 0.
    put_u32(out, static_cast<std::uint32_t>(chunk.size() - 4));
    out += chunk;
    put_u32(out, crc32(chunk));
  };
  std::string header = "IHDR";
  put_u32(header, w);
  put_u32(header, h);
  header += static_cast<char>(depth);
  header += static_cast<char>(colour);
  // The compression and filter methods, both 0, the one value PNG defines for each.
  header += std::string(2, '\0');
  header += static_cast<char>(interlace);
  add_chunk(header);
  std::string data = "IDAT";
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  const std::vector<Bytef> zeros(1 << 16, 0);
  std::vector<Bytef> buffer(1 << 16);
  // Feeds the same block of 64 KiB of zeros again and again, so 64 MiB of raw data takes 1024
  // rounds and no large allocation. The round that brings left to 0 passes Z_FINISH, and with raw
  // of 0 that is the first round, with no input.
  for (std::size_t left = raw;;) {
    const std::size_t take = std::min(left, zeros.size());
    left -= take;
    stream.next_in = const_cast<Bytef *>(zeros.data());
    stream.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    // A full output buffer may mean that deflate holds more, so it is called again until it leaves
    // room. By then it has taken the whole input block, and next_in can be pointed back at the
    // zeros.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&stream, flush);
      data.append(reinterpret_cast<const char *>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (status == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  add_chunk(data);
  add_chunk("IEND");
  return out;
}

// The span borrows the string's storage. A temporary passed here lives until the end of the full
// expression, long enough for a decode call written around it but not for a span kept in a
// variable.
std::span<const std::uint8_t> bytes(const std::string &s) {
  return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

// Appends the data to the header as padded standard base64. Bytes missing from the last group
// count as zero and their letters become '=': the single byte 0x41 gives "QQ==".
std::string inline_value(std::string_view header, const std::string &data) {
  std::string value(header);
  std::vector<std::uint8_t> raw(data.begin(), data.end());
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::uint32_t n = (raw[i] << 16) | ((i + 1 < raw.size() ? raw[i + 1] : 0) << 8) |
                            (i + 2 < raw.size() ? raw[i + 2] : 0);
    value += kAlphabet[(n >> 18) & 63];
    value += kAlphabet[(n >> 12) & 63];
    value += i + 1 < raw.size() ? kAlphabet[(n >> 6) & 63] : '=';
    value += i + 2 < raw.size() ? kAlphabet[n & 63] : '=';
  }
  return value;
}

TEST(AvatarDecoding, LenientBase64) {
  using Bytes = std::vector<std::uint8_t>;
  // White space between the letters and after the padding is skipped, and the next case shows that
  // the padding itself may be absent.
  EXPECT_EQ(av::base64_decode("aGVs\nbG8=\r\n"), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(av::base64_decode(" aG\tVs\fbG8"), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  // Decoding stops at the padding, so rubbish after it does no harm, while the same '$' before any
  // padding refuses the whole value.
  EXPECT_EQ(av::base64_decode("aGVsbG8=$$$ not base64"), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(av::base64_decode("aGVs$bG8"), std::nullopt);
  EXPECT_EQ(av::base64_decode("aGVsbG8-"), std::nullopt) << "the URL alphabet is not standard";
  // Two letters hold 12 bits: 8 make the 'A' and the other 4 are discarded.
  EXPECT_EQ(av::base64_decode("QQ"), (Bytes{'A'})) << "left-over bits are dropped";
  EXPECT_EQ(av::base64_decode(""), Bytes{});
}

TEST(AvatarDecoding, Fnv1aAgainstItsPublishedValue) {
  // FNV-1a 64 of "a", as the reference implementation prints it.
  EXPECT_EQ(ui::backgrounds::fnv1a_64("a"), 12638187200555641996ULL);
  // With no bytes to mix in, the result is the starting value of the hash.
  EXPECT_EQ(ui::backgrounds::fnv1a_64(""), 0xcbf29ce484222325ULL);
}

TEST(AvatarDecoding, StraightAlpha) {
  // Each colour is multiplied by 255 / alpha, rounded and capped: 64 at alpha 128 is 127.5 and
  // gives 128, while 200 at alpha 100 would be 510 and gives 255. Alpha 0 clears the colour, and
  // the odd thirteenth byte, not a whole pixel, is passed through.
  const std::vector<std::uint8_t> premultiplied = {128, 64, 0, 128, 200, 0, 0, 100, 9, 9, 9, 0, 7};
  EXPECT_EQ(av::premultiplied_rgba_to_rgba(premultiplied),
            (std::vector<std::uint8_t>{255, 128, 0, 128, 255, 0, 0, 100, 0, 0, 0, 0, 7}));
}

TEST(AvatarDecoding, InlineRasters) {
  const std::string png = png_of(3, 2);
  const auto image = av::decode_shared_raster(inline_value("data:image/png;base64,", png));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->at(2, 1), (std::array<std::uint8_t, 4>{200, 200, 200, 200}));
  // The header only admits the value; the bytes say what they are.
  EXPECT_TRUE(av::decode_shared_raster(inline_value("data:image/jpeg;base64,", png)));
  EXPECT_TRUE(av::decode_shared_raster(inline_value("data:image/jpeg;base64,", jpeg_of(8, 8))));

  const std::string webp = webp_of(4, 4);
  // Valid WebP bytes, so it is the inline form that refuses them; files and raw bytes of this
  // format do decode. The header must also match in case and stand at the very start, as the next
  // two lines check.
  EXPECT_FALSE(av::decode_shared_raster(inline_value("data:image/webp;base64,", webp)));
  EXPECT_FALSE(av::decode_shared_raster(inline_value("DATA:image/png;base64,", png)));
  EXPECT_FALSE(av::decode_shared_raster(" " + inline_value("data:image/png;base64,", png)));
  EXPECT_FALSE(av::decode_shared_raster("data:image/png;base64,$$$$"));
  EXPECT_FALSE(av::decode_shared_raster("data:image/png;base64"));

  std::string longest = inline_value("data:image/png;base64,", png);
  // Newlines are ignored by the base64 decoder, so the padding changes the length of the value and
  // nothing about the picture. The limit is inclusive.
  longest += std::string(av::kMaxInlineAvatarBytes - longest.size(), '\n');
  EXPECT_TRUE(av::decode_shared_raster(longest)) << "2,000,000 bytes is still allowed";
  longest += '\n';
  EXPECT_FALSE(av::decode_shared_raster(longest)) << "2,000,001 bytes";
}

TEST(AvatarDecoding, LimitsAreCheckedFromTheHeader) {
  EXPECT_FALSE(av::decode_image_bytes(bytes(png_header_claiming(20000, 20000))));
  // One row of 4097 pixels is a tiny area, so this is the limit on a side. The next line repeats
  // it with a complete picture, where missing pixel data can't be the cause of the refusal.
  EXPECT_FALSE(av::decode_image_bytes(bytes(png_header_claiming(4097, 1))));
  EXPECT_FALSE(av::decode_image_bytes(bytes(png_of(4097, 1))));
  EXPECT_TRUE(av::decode_image_bytes(bytes(png_of(4096, 1))));
  const auto largest = av::decode_image_bytes(bytes(jpeg_of(4096, 4096)));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->pixels.size(), 4096u * 4096u * 4u);
  EXPECT_FALSE(av::decode_image_bytes(bytes(std::string("GIF89a"))));
  EXPECT_FALSE(av::decode_image_bytes({}));
}

// Pixel data may not inflate past what the header's size needs: a few kilobytes of file must not
// take the decoder's buffer to hundreds of megabytes.
TEST(AvatarDecoding, PixelDataLargerThanTheHeaderIsRefused) {
  // The raw size is rows times (one filter byte + samples). For 16 x 16 RGBA that is 16 * 65 =
  // 1040 bytes, and 1041 is already refused. The last case has 16-bit RGB, 6 bytes a pixel: 3 * 31
  // = 93.
  const struct {
    std::uint32_t w, h;
    std::uint8_t depth, colour, interlace;
    std::size_t raw;
    bool decodes;
  } cases[] = {
      {16, 16, 8, 6, 0, 16 * (1 + 16 * 4), true},
      {16, 16, 8, 6, 0, 16 * (1 + 16 * 4) + 1, false},
      {16, 16, 8, 6, 0, std::size_t{64} << 20, false},
      // The seven Adam7 passes of 13 x 7 one-bit grey, rows times (filter byte + samples):
      // 1 x 2, 1 x 2, 1 x 2, 2 x 2, 2 x 2, 4 x 2 and 3 x 3 bytes.
      {13, 7, 1, 0, 1, 31, true},
      {13, 7, 1, 0, 1, 32, false},
      {5, 3, 16, 2, 0, 3 * (1 + 5 * 6), true},
  };
  for (const auto &c : cases) {
    const std::string png = png_with_raw_data(c.w, c.h, c.depth, c.colour, c.interlace, c.raw);
    EXPECT_EQ(av::decode_image_bytes(bytes(png)).has_value(), c.decodes)
        << c.w << "x" << c.h << " depth " << int(c.depth) << ", " << c.raw << " bytes of data";
  }
}

// The decoder sizes its buffer by what a data chunk claims before it reads it: a chunk claiming
// more than the file holds is refused before any decoding, wherever it stands.
TEST(AvatarDecoding, ADataChunkLongerThanTheFileIsRefused) {
  const std::string good = png_with_raw_data(16, 16, 8, 6, 0, 16 * (1 + 16 * 4));
  // The closing IEND chunk is 12 bytes: length, type and checksum, with no data.
  const std::size_t iend = good.size() - 12;
  std::string claim;
  // Claims 1,342,177,280 bytes of data with 40 bytes behind it.
  put_u32(claim, 0x50000000);
  claim += "IDAT";
  claim += std::string(40, '\0');
  EXPECT_TRUE(av::decode_image_bytes(bytes(good)));
  // After the pixel data, and right after the header where the data is still short.
  for (const std::string &png : {good.substr(0, iend) + claim, good.substr(0, 33) + claim})
    EXPECT_FALSE(av::decode_image_bytes(bytes(png))) << png.size() << " bytes";
}

// Each scan is one more pass over every block: a file of endless scans is refused, not decoded.
TEST(AvatarDecoding, AJpegOfMoreScansThanAnyEncoderWritesIsRefused) {
  const std::string jpeg = jpeg_of(16, 16);
  // FF DA starts a scan and FF D9 ends the image. The slice between them is one whole scan, header
  // and coded data, which can be repeated to give a file of any number of scans.
  const std::size_t scan = jpeg.find("\xFF\xDA");
  const std::size_t end = jpeg.rfind("\xFF\xD9");
  ASSERT_NE(scan, std::string::npos);
  ASSERT_EQ(end, jpeg.size() - 2);
  const auto with_scans = [&](std::size_t scans) {
    std::string out = jpeg.substr(0, scan);
    for (std::size_t i = 0; i < scans; ++i)
      out += jpeg.substr(scan, end - scan);
    return out + "\xFF\xD9";
  };
  // One scan rebuilds the original file, which shows that the splicing itself breaks nothing. The
  // limit then lies between 500 and 501.
  EXPECT_TRUE(av::decode_image_bytes(bytes(with_scans(1))));
  EXPECT_TRUE(av::decode_image_bytes(bytes(with_scans(500))));
  EXPECT_FALSE(av::decode_image_bytes(bytes(with_scans(501))));
}

TEST(AvatarDecoding, FilesMustBeWhatTheirExtensionSays) {
  const std::string png = png_of(5, 4);
  EXPECT_TRUE(av::decode_image_file_bytes(bytes(png), ".png"));
  EXPECT_TRUE(av::decode_image_file_bytes(bytes(png), ".PNG"));
  // Unlike the inline header, which may name the wrong raster type, a file's extension has to
  // agree with its bytes. Its case doesn't matter, but an empty one is refused.
  EXPECT_FALSE(av::decode_image_file_bytes(bytes(png), ".jpg"));
  EXPECT_FALSE(av::decode_image_file_bytes(bytes(png), ""));
  EXPECT_TRUE(av::decode_image_file_bytes(bytes(jpeg_of(4, 4)), ".jpeg"));
  const auto webp = av::decode_image_file_bytes(bytes(webp_of(6, 3)), ".webp");
  ASSERT_TRUE(webp);
  EXPECT_EQ(webp->width, 6);
  EXPECT_EQ(webp->at(5, 2), (std::array<std::uint8_t, 4>{120, 120, 120, 120}));
}

// An animation gives its first frame, within the same limits as a still picture.
TEST(AvatarDecoding, AnAnimatedWebpGivesItsFirstFrame) {
  const auto first = av::decode_image_bytes(bytes(animated_webp_of(7, 5, {40, 220, 90})));
  ASSERT_TRUE(first);
  EXPECT_EQ(std::pair(first->width, first->height), std::pair(7, 5));
  EXPECT_EQ(first->pixels.size(), 7u * 5u * 4u);
  EXPECT_EQ(first->at(6, 4), (std::array<std::uint8_t, 4>{40, 40, 40, 40}));
  // The canvas is 40 wide against the 32 passed here, while its 40 * 20 * 4 = 3200 bytes are far
  // below 1 << 20, so the side is what refuses it.
  EXPECT_FALSE(av::decode_image_bytes(bytes(animated_webp_of(40, 20, {40, 220})), {32, 1 << 20}));
}

} // namespace
