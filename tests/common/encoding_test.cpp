/*
 * Checks the hex and Base64 codecs, the SHA-256 forms and the JSON object writer against fixed
 * texts and against one another. Base64 gets the closest look: a byte sequence has one accepted
 * spelling per form, so tests cover encoding, refusal of other spellings and agreement between two
 * decoders. Decoders that write into a caller's buffer return the number of bytes written, or
 * nothing when they refuse.
 */
#include "common/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/confined_fs.hpp"
#include "common/json_writer.hpp"
#include "common/sha256.hpp"
#include "support/temp_home.hpp"

namespace {

namespace enc = common::encoding;
using enc::Base64;

// Converts char by char and keeps the bit pattern, so "\xfb" becomes the byte 251.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  const std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(enc::hex(bytes), "000fa0ff");
  EXPECT_EQ(enc::hex({}), "");
}

TEST(Base64, EncodesEachFormLikeRfc4648) {
  // The last row shows where the alphabets part: FB FF BF splits into the 6-bit values 62, 63, 62,
  // 63, written +/+/ in the standard alphabet and -_-_ in the URL one.
  struct Case {
    std::string_view bytes, standard, unpadded, url;
  };
  // RFC 4648 section 10, plus bytes that differ between the two alphabets.
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
  };
  for (const Case &c : cases) {
    const auto raw = bytes_of(c.bytes);
    EXPECT_EQ(enc::base64(raw), c.standard);
    EXPECT_EQ(enc::base64(raw, Base64::standard_unpadded), c.unpadded);
    EXPECT_EQ(enc::base64(raw, Base64::url_unpadded), c.url);
    EXPECT_EQ(enc::base64_length(raw.size()), c.standard.size());
    EXPECT_EQ(enc::base64_length(raw.size(), Base64::url_unpadded), c.url.size());
    EXPECT_EQ(enc::decode_base64(c.standard), raw) << c.standard;
    EXPECT_EQ(enc::decode_base64(c.unpadded, Base64::standard_unpadded), raw) << c.unpadded;
    EXPECT_EQ(enc::decode_base64(c.url, Base64::url_unpadded), raw) << c.url;
    EXPECT_EQ(enc::decode_base64url(c.url), raw) << c.url;
    // decode_base64url also takes full padding. The number of = signs is the difference between
    // the two standard lengths: for "f" that is 4 - 2, giving "Zg==".
    EXPECT_EQ(enc::decode_base64url(
                  c.standard.empty() ? ""
                                     : std::string(c.url) +
                                           std::string(c.standard.size() - c.unpadded.size(), '=')),
              raw);
  }
}

TEST(Base64, RefusesEveryOtherSpelling) {
  // Zh== is refused because h is 33, binary 100001, and the byte f uses just its top two bits; the
  // leftover four must be zero, as in g, which is 32. A lone Z carries 6 bits, too few for a byte.
  const struct {
    std::string_view text;
    Base64 form;
  } refused[] = {
      {"Zg=", Base64::standard},        {"Zg", Base64::standard},
      {"Zh==", Base64::standard},       {"Zg===", Base64::standard},
      {"Z===", Base64::standard},       {"=Zg=", Base64::standard},
      {"Zm 9v", Base64::standard},      {"Zm9v\n", Base64::standard},
      {"-_-_", Base64::standard},       {"Zg==", Base64::standard_unpadded},
      {"Z", Base64::standard_unpadded}, {"Zh", Base64::standard_unpadded},
      {"+/+/", Base64::url_unpadded},   {"Zm9vY", Base64::url_unpadded},
  };
  for (const auto &c : refused)
    EXPECT_FALSE(enc::decode_base64(c.text, c.form)) << c.text;
  EXPECT_FALSE(enc::decode_base64url("Zg="));
  EXPECT_FALSE(enc::decode_base64url("Zm9v="));
}

// Regression: libsodium 1.0.18 decodes each byte from 0x80 up as one of the alphabet's
// characters, which gave a canonical text many spellings.
TEST(Base64, RefusesBytesOutsideAscii) {
  // Each text is canonical with '/' (or '_') where the high byte stands.
  ASSERT_TRUE(enc::decode_base64("//////////8="));
  ASSERT_TRUE(enc::decode_base64("AAA/", Base64::standard_unpadded));
  ASSERT_TRUE(enc::decode_base64("__8", Base64::url_unpadded));
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char c = static_cast<char>(byte);
    std::string standard = "//////////8=";
    // Replacing one character leaves the length and padding right, so a refusal can come only from
    // the high byte.
    standard[8] = c;
    EXPECT_FALSE(enc::decode_base64(standard)) << byte;
    EXPECT_FALSE(enc::decode_base64(std::string("AAA") + c, Base64::standard_unpadded)) << byte;
    EXPECT_FALSE(enc::decode_base64(std::string("_") + c + "8", Base64::url_unpadded)) << byte;
    EXPECT_FALSE(enc::decode_base64url(std::string("_") + c + "8=")) << byte;
  }
}

// The table reader for public bytes reads exactly what the constant-time reader reads: every
// text of up to three characters over a small alphabet with padding, plus longer ones.
TEST(Base64, PublicReaderAgreesWithTheStrictReader) {
  const std::string_view chars = "AZgh09+/-_=\x80 ";
  std::vector<std::string> texts = {
      "Zm9vYmFy", "Zm9vYmE=", "Zm9vYg==",     "Zm9vYh==", "Zm9vYmF=", "Zm9vYmE",         "Zm9vYg",
      "+/+/",     "-_-_",     "//////////8=", "Zm9v\n",   "Zm9vY",    "Zm9vYmFyYmF6cXV4"};
  texts.emplace_back();
  // The loops build texts of one to four characters from 13 choices, 13 + 169 + 2197 + 28561 in
  // all, next to the empty text and the listed ones. Four characters make a whole group, so
  // padding turns up in all its positions.
  for (const char a : chars) {
    texts.emplace_back(1, a);
    for (const char b : chars) {
      texts.push_back(std::string{a, b});
      for (const char c : chars) {
        texts.push_back(std::string{a, b, c});
        for (const char d : chars)
          texts.push_back(std::string{a, b, c, d});
      }
    }
  }
  for (const Base64 form : {Base64::standard, Base64::standard_unpadded, Base64::url_unpadded}) {
    for (const std::string &text : texts) {
      // Both buffers are sized for the whole text, so neither reader should refuse for lack of
      // room.
      std::vector<uint8_t> strict(enc::base64_capacity(text.size()));
      std::vector<uint8_t> table(enc::base64_capacity(text.size()));
      const auto a = enc::decode_base64_into(text, strict, form);
      const auto b = enc::decode_public_base64_into(text, table, form);
      ASSERT_EQ(a, b) << text << " form " << static_cast<int>(form);
      if (a) {
        // The count marks how much was decoded; bytes after it are not compared.
        EXPECT_TRUE(std::equal(strict.begin(), strict.begin() + static_cast<std::ptrdiff_t>(*a),
                               table.begin()))
            << text;
      }
    }
  }
}

TEST(Base64, DecodesIntoACallersBuffer) {
  std::vector<uint8_t> out(enc::base64_capacity(8));
  EXPECT_EQ(enc::decode_base64_into("Zm9vYmE=", out), 5u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "fooba");
  std::vector<uint8_t> small(2);
  // Five bytes do not fit in two, so the call refuses and does not return a shortened result.
  EXPECT_FALSE(enc::decode_base64_into("Zm9vYmE=", small));
}

TEST(Sha256, BufferStreamAndFileFormsAgree) {
  // FIPS 180-2 "abc".
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(enc::hex(common::sha256::of("abc")), abc);
  EXPECT_EQ(enc::hex(common::sha256::of_large(bytes_of("abc")).value()), abc);
  // Splitting the input into "a" and "bc" must not change the digest.
  common::sha256::Hasher hasher;
  hasher.add("a");
  hasher.add(bytes_of("bc"));
  EXPECT_EQ(enc::hex(hasher.finish().value()), abc);
  EXPECT_FALSE(hasher.finish()); // spent
  EXPECT_EQ(enc::hex(common::sha256::of("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const auto folder = common::confined_fs::Folder::open(velmora::testing::test_folder());
  ASSERT_TRUE(folder);
  // Larger than one read block, so the blocks are joined.
  const std::string big(200 * 1024 + 7, 'x');
  // The length, 204807, is odd, so it is not a multiple of any even block size and the end of the
  // file falls inside a block.
  ASSERT_TRUE(folder->write_file(
      "big", std::span(reinterpret_cast<const uint8_t *>(big.data()), big.size())));
  auto file = folder->open_file("big");
  ASSERT_TRUE(file);
  EXPECT_EQ(common::sha256::of_file(*file), common::sha256::of(big));
}

TEST(JsonObjectWriter, WritesKeysInOrderWithEveryKindOfValue) {
  std::string body;
  // The calls append to body in order, and close adds the final brace. The callback given to value
  // appends raw JSON, so its text is not escaped.
  common::json_writer::ObjectWriter(body)
      .string("a", "x\"y")
      .nullable_string("b", std::nullopt)
      .nullable_string("c", std::string("z"))
      .integer("d", -5)
      .boolean("e", true)
      .null("f")
      .value("g", [](std::string &out) { out += "[1,2]"; })
      .close();
  EXPECT_EQ(body, R"({"a":"x\"y","b":null,"c":"z","d":-5,"e":true,"f":null,"g":[1,2]})");
  std::string empty;
  common::json_writer::ObjectWriter(empty).close();
  EXPECT_EQ(empty, "{}");
  const std::string long_text(5000, '\x01');
  std::string escaped;
  common::json_writer::ObjectWriter(escaped).string("k", long_text).close();
  EXPECT_EQ(escaped.size(), 5000u * 6 + 8);
}

} // namespace
