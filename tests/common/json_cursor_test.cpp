/*
 * Runs JSON texts through a cursor that can either build a value or step over it, and compares the
 * results with those of the strict document parser. The two helpers hand a callback to
 * `read_document`, so a failure comes back as one error text that ends in a line and column. The
 * later tests pin the depth limit, the wording of type errors, the decimal form of floats and the
 * reading of numbers too large for a float.
 */
#include "common/json_cursor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/record_reader.hpp"
#include "common/strict_json.hpp"

namespace {

using common::json_cursor::Cursor;
using common::json_cursor::read_document;

std::expected<nlohmann::json, std::string> read_whole(std::string_view text) {
  return read_document(text, [](Cursor &c) { return c.read_value(); });
}

// Steps over the value without building it. The callback turns success into `true`, so both
// helpers return a `std::expected` with a string error and can be tested the same way.
std::expected<bool, std::string> skip_whole(std::string_view text) {
  return read_document(text, [](Cursor &c) -> std::expected<bool, std::string> {
    if (auto r = c.skip_value(); !r) return std::unexpected(std::move(r.error()));
    return true;
  });
}

TEST(JsonCursor, ReadsWhatTheDocumentReaderReads) {
  for (const char *text : {R"({"a":[1,-2,3.5,"x\u00e9\ud83d\ude00",true,false,null],"b":{}})",
                           " [ ] ", "\"\\n\\t\\/\"", "-0", "1e3", "18446744073709551615",
                           "18446744073709551616", "-9223372036854775808"}) {
    SCOPED_TRACE(text);
    const auto ours = read_whole(text);
    const auto theirs = common::strict_json::parse(text);
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_EQ(*ours, *theirs);
    EXPECT_TRUE(skip_whole(text));
  }
}

TEST(JsonCursor, MalformedTextsAndWhereReadingStopped) {
  struct Case {
    const char *text;
    const char *error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[x]", "expected value at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\q\"", "invalid escape at line 1 column 4"},
      {"\"\\uZZZZ\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                    "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const auto ours = read_whole(c.text);
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error(), c.error);
  }
}

TEST(JsonCursor, SkippingNeedsNoDepthLimitButReadingHasOne) {
  // 100000 nested lists must be skipped without error, while building a value stops far earlier:
  // 127 levels are read, and the 128th opening bracket is refused at column 128.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(skip_whole(deep));
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i)
      s += "{\"k\":";
    s += "0";
    s += std::string(5000, '}');
    return s;
  }();
  EXPECT_TRUE(skip_whole(deep_objects));

  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_whole(ok));
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const auto refused = read_whole(too_deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonCursor, DescribesWhatItMetForTypeErrors) {
  struct Case {
    const char *text;
    const char *error;
  };
  // Scalars are consumed before they are described, so `null` reports column 4. A list or map is
  // reported before its opening bracket: ` [1]` gives column 1, for the space alone, and `{}`
  // gives column 0. An exponent or a negative zero makes a number floating point.
  const Case cases[] = {
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"12", "invalid type: integer `12`, expected a string at line 1 column 2"},
      {"-3", "invalid type: integer `-3`, expected a string at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected a string at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected a string at line 1 column 2"},
      {"\"a\\n\\\"\"", "invalid type: string \"a\\n\\\"\", expected a string at line 1 column 7"},
      {" [1]", "invalid type: sequence, expected a string at line 1 column 1"},
      {"{}", "invalid type: map, expected a string at line 1 column 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The `int` is never produced; it only gives the callback a success type, since it returns an
    // error every time.
    const auto read = read_document(c.text, [](Cursor &cursor) -> std::expected<int, std::string> {
      return cursor.invalid_type("a string");
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(JsonCursor, FloatTextIsTheShortestPlainDecimal) {
  EXPECT_EQ(common::json_cursor::float_text(1.5), "1.5");
  EXPECT_EQ(common::json_cursor::float_text(100.0), "100.0");
  // No exponent is written, and a whole number still ends in `.0`. Digits beyond those needed to
  // identify the double become zeros, which is why 2^64 reads 18446744073709552000.0 below.
  EXPECT_EQ(common::json_cursor::float_text(1e20), "100000000000000000000.0");
  EXPECT_EQ(common::json_cursor::float_text(1.5e-7), "0.00000015");
  EXPECT_EQ(common::json_cursor::float_text(0.1), "0.1");
  EXPECT_EQ(common::json_cursor::float_text(-2.25), "-2.25");
  EXPECT_EQ(common::json_cursor::float_text(18446744073709551616.0), "18446744073709552000.0");
}

TEST(RecordReader, NumbersBeyondAFloatReadAsInfiniteFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  // 1e39 lies above the largest finite float, about 3.4028e38, and must become infinity instead of
  // an error; 3.4e38 is just below that and stays finite.
  const std::pair<const char *, float> cases[] = {
      {"1e39", inf}, {"-1e300", -inf}, {"3.4e38", 3.4e38F}, {"-0.5", -0.5F}, {"7", 7.0F}};
  for (const auto &[text, expected] : cases) {
    Cursor cursor(text);
    const auto read = common::record_reader::read_scalar<float>(cursor);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, expected) << text;
  }
}

} // namespace
