/*
 * Checks UTF-8 validation, trimming and counting, then the JSON string writer, which has to cope
 * with ill-formed bytes by replacing them.
 */
#include "common/utf8.hpp"

#include "common/json_writer.hpp"

#include <gtest/gtest.h>

namespace {

namespace utf8 = common::utf8;

TEST(Utf8, Validity) {
  for (const char *good : {"", "abc", "é", "日本", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"})
    EXPECT_TRUE(utf8::valid(good)) << good;
  // Among these are overlong forms, the surrogate U+D800 (ED A0 80), U+110000 just past the last
  // code point (F4 90 80 80) and sequences cut short.
  for (const char *bad : {"\xFF", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xC3", "a\x80", "\xE2\x82"})
    EXPECT_FALSE(utf8::valid(bad));
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(utf8::trim(" \t\u00A0a b\u3000\u2028"), "a b");
  EXPECT_EQ(utf8::trim_end("\u200Ba "), "\u200Ba"); // zero-width space is not white space
  EXPECT_EQ(utf8::trim_start("\u0085x"), "x");
  EXPECT_TRUE(utf8::is_blank("\u2000\u205F "));
  EXPECT_FALSE(utf8::is_blank("\xFF"));
  // Three letters plus the stray byte, which counts as one character.
  EXPECT_EQ(utf8::char_count("aжя\xFF"), 4u);
}

TEST(JsonWriter, EscapesLikeTheStoredForms) {
  std::string out;
  common::json_writer::append_string(out, std::string("\"\\\x01\x1F\x7F\b\f\n\r\t/é", 13));
  EXPECT_EQ(out, "\"\\\"\\\\\\u0001\\u001f\x7F\\b\\f\\n\\r\\t/é\"");
  out.clear();
  // The literal is split because `\x82b` would be read as one hex escape.
  common::json_writer::append_string(out, "a\xE2\x82"
                                          "b");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD"
                 "b\""); // one replacement per maximal ill-formed part
}

} // namespace
