// The QR card payload and picture: the payload's reader and writer, the card's sizes, caption,
// alpha and avatar sources, and every card read back by zbarimg (an independent decoder) after
// ImageMagick flattened it on white.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "common/services.hpp"
#include "screens/message_payloads.hpp"
#include "screens/qr_card_image.hpp"
#include "screens/qr_export.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace mp = screens::message_payloads;
namespace qi = screens::qr_card_image;
using Rgba = std::array<std::uint8_t, 4>;

// ---- the payload ------------------------------------------------------------------------------

TEST(QrCardPayload, ReadsObjectsAndTheArrayFormAndRefusesEverythingElse) {
  // One text and the caption it must give; an empty optional means the text must be refused.
  struct Case {
    std::string body;
    std::optional<std::string> caption;
  };
  // The prefix is matched exactly: no lower case and nothing before it, though white space around
  // the JSON is accepted. A missing caption reads as empty and unknown keys are skipped, while a
  // repeated key, trailing text or a caption that is no string refuses the whole payload.
  const std::vector<Case> cases = {
      {R"(QIVQR/1:{"caption":"x","y":1})", "x"},
      {"QIVQR/1:{}", ""},
      {R"(QIVQR/1:["x"])", "x"},
      {"QIVQR/1:  {\"caption\":\"x\"}  \n", "x"},
      {"QIVQR/1:not json", std::nullopt},
      {"QIVQR/1:", std::nullopt},
      {R"(qivqr/1:{"caption":"x"})", std::nullopt},
      {R"( QIVQR/1:{"caption":"x"})", std::nullopt},
      {R"(QIVQR/1:{"caption":"x","caption":"y"})", std::nullopt},
      {R"(QIVQR/1:{"caption":"x"} z)", std::nullopt},
      {R"(QIVQR/1:{"caption":1})", std::nullopt},
  };
  for (const Case &c : cases) {
    const auto read = mp::QrCardPayload::decode(c.body);
    // Both sides must agree before the caption is compared; when a text was read, the expected
    // caption is therefore present too.
    ASSERT_EQ(read.has_value(), c.caption.has_value()) << c.body;
    if (read) {
      EXPECT_EQ(read->caption, *c.caption) << c.body;
    }
  }
}

TEST(QrCardPayload, WritesTheKeyAlwaysAndReadsBackWhatItWrote) {
  EXPECT_EQ(mp::QrCardPayload::encode({""}), R"(QIVQR/1:{"caption":""})");
  // Quotes, a backslash and Cyrillic letters in UTF-8: the first two need escaping in JSON, and
  // all must come back byte for byte.
  const std::string caption = "hi \"you\" \\ \xD0\xBC\xD0\xB8\xD1\x80";
  const auto body = mp::QrCardPayload::encode({caption});
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->starts_with(R"(QIVQR/1:{"caption":")"));
  // The search starts at 8, just past the prefix "QIVQR/1:". The first space found must be the one
  // after "hi", so the JSON around the caption has none.
  EXPECT_EQ(body->find(' ', 8), body->find("hi ") + 2); // no spaces but the caption's own
  ASSERT_TRUE(mp::QrCardPayload::decode(*body));
  EXPECT_EQ(mp::QrCardPayload::decode(*body)->caption, caption);
  // The byte FF cannot occur in valid UTF-8, so the writer has to return an error instead of a
  // broken payload.
  const auto bad = mp::QrCardPayload::encode({"bad \xff"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Could not encode QR card: ")) << bad.error();
}

// ---- the card ---------------------------------------------------------------------------------

Rgba pixel(const qi::QrCardPixels &card, std::size_t x, std::size_t y) {
  // Rows run from the top, four bytes a pixel. There is no range check, so x and y must lie inside
  // the card.
  const std::size_t i = (y * card.width + x) * 4;
  return {card.rgba[i], card.rgba[i + 1], card.rgba[i + 2], card.rgba[i + 3]};
}

// Makes a card with defaults for what a test does not care about. The avatar source comes last
// here, while the generator takes it third. A failure is reported and gives an empty card.
qi::QrCardPixels card_of(std::string_view payload, std::string_view caption = "",
                         float size = 18.0f, bool avatar = false, bool transparent = false,
                         const std::optional<std::string> &source = std::nullopt) {
  auto card = qi::generate_qr_card_image(payload, caption, source, size, avatar, transparent);
  EXPECT_TRUE(card) << (card ? "" : card.error());
  return card ? std::move(*card) : qi::QrCardPixels{};
}

TEST(QrCardImage, OneCharacterIsAVersionOneCodeOnACardOf248By250) {
  // The smallest code has 21 modules of 8 pixels, 168, plus a quiet zone of 32 on each side: 232.
  // The card adds 8 on the left and right (248), and 8 above and 10 below (250).
  const auto card = card_of("a");
  EXPECT_EQ(card.width, 248u);
  EXPECT_EQ(card.height, 250u);
  EXPECT_EQ(card.rgba.size(), 248u * 250u * 4u);
  // The code's square (232 = 8 x 21 + 64) starts at x = 8, y = 8; its first dark module, the
  // finder's corner, is at the grid's origin and takes the first palette stop.
  EXPECT_EQ(pixel(card, 8 + 32, 8 + 32), (Rgba{42, 139, 224, 255}));
  // One pixel up and left of the grid is still quiet zone, which pins the origin exactly.
  EXPECT_EQ(pixel(card, 8 + 31, 8 + 31), (Rgba{255, 255, 255, 255}));
  // The grid's last column is the last stop (the top-right finder is dark there).
  EXPECT_EQ(pixel(card, 8 + 32 + 167, 8 + 32), (Rgba{218, 135, 11, 255}));
  // With an avatar band the card grows by 58.
  EXPECT_EQ(card_of("a", "", 18.0f, true).height, 250u + 58u);
}

TEST(QrCardImage, CaptionScalesAndWidths) {
  // NaN fails every ordered comparison, so it can slip through a plain clamp; it must still give
  // the smallest scale.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The pairs follow size / 6, rounded and held to 2 to 5: 14.9 gives 2.48 and so 2, 15 gives 2.5
  // and so 3, 21 gives 3.5 and so 4. 100 and -7 end at the limits.
  const std::vector<std::pair<float, int>> scales = {
      {14.9f, 2}, {15.0f, 3}, {100.0f, 5}, {nan, 2},   {12.0f, 2},
      {30.0f, 5}, {-7.0f, 2}, {18.0f, 3},  {20.0f, 3}, {21.0f, 4}};
  for (const auto &[size, scale] : scales)
    EXPECT_EQ(qi::caption_scale(size), scale) << size;
  // Each letter takes five columns and a gap of one, with no gap after the last: 4 x 6 x 3 - 3 =
  // 69.
  EXPECT_EQ(qi::caption_width("abcd", 3), 69u);
  EXPECT_EQ(qi::caption_width("  abcd \n", 3), 69u);
  // A caption of blanks is empty once trimmed; taking off the last gap must not go below zero.
  EXPECT_EQ(qi::caption_width("   ", 3), 0u);
  // Cyrillic letters are four characters, drawn as four question marks of the same width.
  EXPECT_EQ(qi::caption_width("\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3", 3), 69u);
}

TEST(QrCardImage, TheCaptionIsDrawnInUpperCaseAndUnknownLettersAsQuestionMarks) {
  const auto lower = card_of("a", "abcd");
  const auto upper = card_of("a", "ABCD");
  EXPECT_EQ(lower.rgba, upper.rgba);
  // 8 above the code, the code's 232, seven glyph rows at scale 3 and 20 around the caption: 281.
  EXPECT_EQ(lower.height, 8u + 232u + 7u * 3u + 20u);
  // "A" starts with 0E: its first row lights columns 1 to 3; x0 = (248 - 69) / 2 = 89.
  const std::size_t y0 = 8 + 232 + 8;
  EXPECT_EQ(pixel(lower, 89, y0)[3], 255u);
  EXPECT_EQ(pixel(lower, 89, y0)[0], 255u); // column 0 is unlit: the white card
  // At scale 3 a column is three pixels wide, so column 1, the first lit one, starts at 89 + 3 =
  // 92.
  const Rgba lit = pixel(lower, 89 + 3, y0);
  EXPECT_EQ(lit[3], 255u);
  EXPECT_NE(lit, (Rgba{255, 255, 255, 255}));
  const auto cyrillic = card_of("a", "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3");
  const auto questions = card_of("a", "????");
  EXPECT_EQ(cyrillic.rgba, questions.rgba);
  // Guards against the check above passing because captions are not drawn at all.
  EXPECT_NE(cyrillic.rgba, lower.rgba);
}

TEST(QrCardImage, ALongCaptionWidensTheCardAndTheCodeStaysCentred) {
  const std::string caption(60, 'w');
  const auto card = card_of("a", caption);
  // 60 letters of 18 pixels less the last gap are 1,077, and with a margin of 12 on each side
  // 1,101. The short captions elsewhere fit within the code's own 248.
  EXPECT_EQ(card.width, 60u * 18u - 3u + 24u);
  const std::size_t left = (card.width - 232) / 2;
  EXPECT_EQ(pixel(card, left + 32, 8 + 32), (Rgba{42, 139, 224, 255}));
}

TEST(QrCardImage, CornersAreCutAndTransparencyReachesEveryLightPixel) {
  for (const bool transparent : {false, true}) {
    const auto card = card_of("https://velmora.app/user/42", "abcd", 18.0f, true, transparent);
    const std::size_t w = card.width, h = card.height;
    // The four corner pixels are clear in both modes, as the card's rounded shape leaves them out.
    for (const auto &[x, y] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
      EXPECT_EQ(pixel(card, x, y)[3], 0u) << x << "," << y;
    // Just inside the corner's curve, where the card's own ground shows: white, or clear when
    // transparent.
    EXPECT_EQ(pixel(card, 13, 13)[3], transparent ? 0u : 255u);
    if (!transparent) continue;
    // Every pixel is either fully clear or one of the palette's opaque ones (modules, glyphs and
    // the avatar's inside): nothing white is left.
    std::size_t clear = 0;
    for (std::size_t i = 0; i < card.rgba.size(); i += 4) {
      const bool white = card.rgba[i] == 255 && card.rgba[i + 1] == 255 && card.rgba[i + 2] == 255;
      if (card.rgba[i + 3] == 0)
        ++clear;
      else
        EXPECT_FALSE(white) << i / 4;
    }
    // The buffer has four bytes a pixel, so size / 8 is half the pixels: more than half of the
    // card must be clear.
    EXPECT_GT(clear, card.rgba.size() / 8);
    // The quiet zone is clear.
    EXPECT_EQ(pixel(card, w / 2, 66 + 10)[3], 0u);
  }
}

// 2,332 bytes is one more than the largest code holds at this error correction level; the decoding
// test below uses 2,331. An empty payload is refused as well.
TEST(QrCardImage, APayloadBeyondTheLargestVersionAndAnOversizedCardAreRefused) {
  const auto too_long =
      qi::generate_qr_card_image(std::string(2332, 'a'), "", std::nullopt, 18.0f, false, false);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().starts_with("Could not create QR code: ")) << too_long.error();
  EXPECT_FALSE(qi::generate_qr_card_image("", "", std::nullopt, 18.0f, false, false));
  // 300 characters at scale 3 would be 5,397 pixels wide.
  const auto wide =
      qi::generate_qr_card_image("a", std::string(300, 'x'), std::nullopt, 18.0f, false, false);
  // A card that would be too large gives an error of its own, apart from the one for a payload
  // that does not fit a code.
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "Could not prepare QR card pixels.");
  // At scale 5, 135 characters make a card 4,069 wide and 136 one of 4,099.
  EXPECT_TRUE(
      qi::generate_qr_card_image("a", std::string(135, 'x'), std::nullopt, 30.0f, false, false));
  // 136 x 30 - 5 + 24 = 4,099, against 4,069 for 135 letters, so the width limit lies between the
  // two.
  EXPECT_FALSE(
      qi::generate_qr_card_image("a", std::string(136, 'x'), std::nullopt, 30.0f, false, false));
}

// ---- the avatar -------------------------------------------------------------------------------

std::string png_of(int width, int height, Rgba colour) {
  // The cast comes first so that the whole product is computed as size_t and not as int.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    std::copy(colour.begin(), colour.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i));
  return *screens::qr_export::png_bytes(width, height, rgba);
}

void write(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string b64(std::string_view bytes) {
  return common::encoding::base64(
      {reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
}

Rgba centre_of(const std::vector<std::uint8_t> &avatar) {
  // The avatar is 62 x 62 pixels, so its middle is row 31, column 31: byte (31 x 62 + 31) x 4 =
  // 7,812.
  const std::size_t i = (31 * 62 + 31) * 4;
  return {avatar[i], avatar[i + 1], avatar[i + 2], avatar[i + 3]};
}

// An avatar source may be a path, relative to the data folder or absolute inside it, or an inline
// data URL. A source that cannot be used gives no picture and no error, and the card then draws
// its gradient.
TEST(QrCardAvatar, SourcesThatGiveAPictureAndSourcesThatFallBack) {
  const fs::path data = services::app_data_directory();
  const Rgba teal{0, 128, 128, 255};
  // One flat colour at 80 x 40: however the picture is fitted into the square, its centre stays
  // teal.
  write(data / "avatar" / "teal.png", png_of(80, 40, teal));
  write(data / "avatar" / "huge.png", png_of(4097, 1, teal));
  // A PNG without an extension, so its type has to be found from the content.
  write(data / "avatar" / "noext", png_of(20, 20, teal));
  // The same picture as teal.png outside the data folder: only its place can be the reason to
  // refuse it.
  const fs::path outside = velmora::testing::test_folder() / "elsewhere" / "teal.png";
  write(outside, png_of(80, 40, teal));
  // The target is accepted under its own name below, so this one is refused for being a link.
  fs::create_symlink(data / "avatar" / "teal.png", data / "avatar" / "link.png");
  // Opening a FIFO for reading waits for a writer, so this source has to be refused before an
  // ordinary read, or the test would hang.
  ASSERT_EQ(::mkfifo((data / "avatar" / "pipe.png").c_str(), 0600), 0);
  write(data / "avatar" / "big.png", std::string((10U << 20) + 1, 'x'));

  const std::string inline_png = "data:image/png;base64," + b64(png_of(10, 10, teal));
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                          "<rect width='10' height='10' fill='#008080'/></svg>";
  const std::string inline_svg = "data:image/svg+xml;base64," + b64(svg);
  write(data / "avatar" / "drawing.SVG", svg);

  // Also covers blanks around the path and an extension in upper case.
  for (const std::string &source :
       {std::string("avatar/teal.png"), (data / "avatar" / "teal.png").string(), inline_png,
        inline_svg, std::string("  avatar/drawing.SVG "), std::string("avatar/noext")}) {
    const auto avatar = qi::qr_card_avatar_source(source);
    ASSERT_TRUE(avatar) << source;
    ASSERT_EQ(avatar->size(), 62u * 62u * 4u);
    const Rgba c = centre_of(*avatar);
    // Scaling and drawing may round a channel, so the green value gets a tolerance of 2; the alpha
    // must be exact.
    EXPECT_NEAR(c[1], 128, 2) << source;
    EXPECT_EQ(c[3], 255u) << source;
  }
  // No file of this name was written, yet it gives a picture.
  EXPECT_TRUE(qi::qr_card_avatar_source("logo_Velmoro.png"));

  const std::string bad_svg = "data:image/svg+xml;base64," + b64("this is no drawing");
  // Inline sources fail here for a missing comma, invalid base64, an upper case scheme or content
  // that is no drawing. Files fail for their place, kind, size or absence.
  for (const std::optional<std::string> &source : std::vector<std::optional<std::string>>{
           std::nullopt, "", "   ", bad_svg, "data:image/png;base64", "data:image/png;base64,***",
           outside.string(), "/etc/passwd", "avatar/link.png", "avatar/pipe.png", "avatar/huge.png",
           "avatar/big.png", "avatar/missing.png", "avatar/../../elsewhere/teal.png",
           "DATA:image/png;base64,AAAA"})
    EXPECT_FALSE(qi::qr_card_avatar_source(source)) << source.value_or("(none)");
}

TEST(QrCardAvatar, WithoutAPictureTheCardDrawsTheRoundGradient) {
  for (const std::optional<std::string> &source :
       std::vector<std::optional<std::string>>{std::nullopt, "/etc/passwd", "avatar/pipe.png"}) {
    // The source is unusable but the card is still made: card_of() reports a failure if the
    // generator returns an error.
    const auto card = card_of("a", "", 18.0f, true, false, source);
    // The centre of the circle: t = 62 / 124 x 3 = 1.5, halfway between stops 1 and 2.
    EXPECT_EQ(pixel(card, (card.width - 62) / 2 + 31, 4 + 31), (Rgba{65, 17, 161, 255}));
    // Outside the circle, in the band's corner, the card shows through.
    EXPECT_EQ(pixel(card, (card.width - 62) / 2, 4), (Rgba{255, 255, 255, 255}));
  }
}

// ---- the decoder oracle -----------------------------------------------------------------------

std::string command_output(const std::string &command) {
  // pclose runs when the pointer goes out of scope and waits for the command to end. If popen
  // fails, the pointer is null, the loop is skipped and the output is empty.
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while (pipe && (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    out.append(buffer.data(), n);
  return out;
}

// The card as a PNG file, flattened on white by ImageMagick and read by zbarimg.
std::string decoded(const qi::QrCardPixels &card, const std::string &name) {
  // Goes through the real tools and not through this program's own code, so a mistake in the
  // encoder cannot cancel itself out.
  const fs::path dir = velmora::testing::test_folder() / "decode";
  fs::create_directories(dir);
  const fs::path png = dir / (name + ".png");
  const fs::path flat = dir / (name + "-flat.png");
  write(png, *screens::qr_export::png_bytes(static_cast<int>(card.width),
                                            static_cast<int>(card.height), card.rgba));
  // Clear pixels have no brightness for a decoder to read; flattening turns them white. The
  // command's output is read to its end, so the flat file is written before zbarimg starts.
  command_output("/usr/bin/convert '" + png.string() + "' -background white -flatten '" +
                 flat.string() + "' 2>&1");
  std::string out = command_output("zbarimg --quiet --raw '" + flat.string() + "' 2>/dev/null");
  // zbarimg ends each result with a line break, which is not part of the payload.
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

TEST(QrCardDecoding, EveryCardReadsBackAsItsPayload) {
  // The tools belong to the machine and not to the build, so the test is skipped where they are
  // missing.
  if (!fs::exists("/usr/bin/zbarimg") || !fs::exists("/usr/bin/convert"))
    GTEST_SKIP() << "zbar-tools and imagemagick are not installed";
  struct Case {
    // Becomes part of the file names and of the quoted shell commands, so it must be unique and
    // hold no single quote.
    std::string name;
    std::string payload;
    std::string caption;
    bool avatar;
    bool transparent;
  };
  // The first two differ in transparency alone. The others cover text outside ASCII and the
  // longest payload that fits, 2,331 bytes, where the code is densest.
  const std::vector<Case> cases = {
      {"link", "https://velmora.app/user/42", "@bob", true, false},
      {"clear", "https://velmora.app/user/42", "@bob", true, true},
      {"utf8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80", "",
       false, false},
      {"largest", std::string(2331, 'a'), "full", false, true},
  };
  for (const Case &c : cases) {
    const auto card = card_of(c.payload, c.caption, 18.0f, c.avatar, c.transparent);
    EXPECT_EQ(decoded(card, c.name), c.payload) << c.name;
  }
}

} // namespace
