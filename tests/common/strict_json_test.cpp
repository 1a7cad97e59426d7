/*
 * Pins down which texts the strict JSON parser accepts, the error and position it gives for the
 * rest, and how parsed values convert to C++ types. The first tests feed tables of texts to
 * `parse`; later ones cover the variants that keep key order or tolerate repeated keys. `as` and
 * `ObjectReader` work on a document that has already been parsed, so their errors carry no
 * position.
 */
#include "common/strict_json.hpp"

#include <gtest/gtest.h>

namespace sj = common::strict_json;

namespace {

// One row of the acceptance table. The text is a `std::string` because some rows hold a NUL byte
// or megabytes of brackets, which a plain C string would cut short or make awkward to build.
struct ParseCase {
  // Becomes the suffix of the test's name through the lambda at the end of the suite, so it must
  // be unique and hold only letters, digits and underscores, as gtest requires.
  const char* name;
  std::string text;
  bool accepted;
  // Looked for anywhere in the error of a refused text; accepted rows never use it.
  const char* error_part = "";
};

// gtest finds this by argument-dependent lookup and prints the short name instead of the struct's
// raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class StrictParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StrictParse, AcceptsOrRefuses) {
  const ParseCase& c = GetParam();
  const auto parsed = sj::parse(c.text);
  EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
  // The expectation above does not stop the test, so this checks again that there is an error
  // before reading it.
  if (!c.accepted && parsed.has_value() == false) {
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
}

// Repeated keys count per object: `k` twice in one nested object is refused, but once in each of
// two siblings is fine. The unclosed text of 4 << 20 = 4194304 brackets must fail on depth, which
// shows that reading stops at the limit and does not run to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictParse,
    ::testing::Values(
        ParseCase{"object", R"({"a":1,"b":[true,null,"x"]})", true},
        ParseCase{"surrounding_white_space", " \n\t{\"a\":1} \r\n", true},
        ParseCase{"scalar_root", "42", true},
        ParseCase{"repeated_key", R"({"a":1,"a":2})", false, "duplicate field `a`"},
        ParseCase{"repeated_key_nested", R"({"x":{"k":1,"k":1}})", false, "duplicate field `k`"},
        ParseCase{"same_key_in_sibling_objects", R"([{"k":1},{"k":2}])", true},
        ParseCase{"trailing_value", R"({"a":1} {})", false},
        ParseCase{"trailing_garbage", "1x", false}, ParseCase{"empty", "", false},
        ParseCase{"only_space", "   ", false}, ParseCase{"trailing_comma", "[1,]", false},
        ParseCase{"comment", "[1] // no", false},
        ParseCase{"number_too_large_for_double", "1e400", false, "number out of range"},
        ParseCase{"invalid_utf8_in_string", std::string("\"\xff\""), false},
        ParseCase{"lone_surrogate_escape", R"("\ud800")", false},
        ParseCase{"nul_byte_after_value", std::string("1\0garbage", 9), false},
        ParseCase{"depth_at_cap", std::string(127, '[') + std::string(127, ']'), true},
        ParseCase{"depth_over_cap", std::string(128, '[') + std::string(128, ']'), false,
                  "recursion limit exceeded"},
        ParseCase{"depth_bomb_unclosed", std::string(4 << 20, '['), false,
                  "recursion limit exceeded"},
        ParseCase{"depth_bomb_objects",
                  [] {
                    // Opens 100000 objects and closes none, so the depth limit has to act on
                    // objects as well as on lists.
                    std::string s;
                    for (int i = 0; i < 100000; ++i)
                      s += "{\"a\":";
                    return s;
                  }(),
                  false, "recursion limit exceeded"}),
    [](const auto &info) { return std::string(info.param.name); });

// The reader's syntax texts, each completed with where reading stopped: the line from 1 and the
// bytes read on it.
TEST(StrictParse, SyntaxTextsWithTheirPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {" \n \n", "EOF while parsing a value at line 3 column 0"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 2})", "expected `,` or `}` at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,\n}", "trailing comma at line 2 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[x]", "expected value at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[nul", "expected ident at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {R"(["\x"])", "invalid escape at line 1 column 4"},
      {R"(["ab)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {"1x", "trailing characters at line 1 column 2"},
      {std::string("\"a\x01b\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("1\0", 2), "trailing characters at line 1 column 2"},
      {std::string("[1,\0]", 5), "expected value at line 1 column 4"},
      {std::string("\"a\0\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {"[\n" + std::string(127, '['), "recursion limit exceeded at line 2 column 127"},
  };
  for (const auto &[text, expected] : cases) {
    const auto parsed = sj::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), expected) << text;
  }
}

// What a type error says it met, for each kind of JSON value.
TEST(StrictNumbers, TypeErrorsDescribeTheValueMet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"-5", "invalid type: integer `-5`, expected a string"},
      {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected a string"},
      {"[1]", "invalid type: sequence, expected a string"},
      {R"({"a":1})", "invalid type: map, expected a string"},
  };
  for (const auto &[text, expected] : cases) {
    const auto value = sj::parse(text);
    ASSERT_TRUE(value) << text;
    // The name passed as second argument does not appear in these messages; a caller that wants it
    // must add it.
    EXPECT_EQ(sj::as<std::string>(*value, "key").error(), expected) << text;
  }
  // A string of digits is not converted to a number.
  EXPECT_EQ(sj::as<int64_t>(*sj::parse(R"("5")"), "key").error(),
            R"(invalid type: string "5", expected i64)");
  // 300 is of the right kind but outside 0 to 255, so the text says `invalid value` and not
  // `invalid type`.
  EXPECT_EQ(sj::as<uint8_t>(*sj::parse("300"), "key").error(),
            "invalid value: integer `300`, expected u8");
}

TEST(StrictParse, CustomDepthCap) {
  // The cap itself is already too deep: with 3, two nested lists pass and three fail, just as 127
  // pass and 128 fail by default.
  EXPECT_TRUE(sj::parse("[[1]]", 3).has_value());
  EXPECT_FALSE(sj::parse("[[[1]]]", 3).has_value());
}

TEST(StrictParse, OrderedKeepsInputOrder) {
  const auto parsed = sj::parse_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(parsed.has_value());
  // The default nlohmann object sorts its keys and would write `a` first.
  EXPECT_EQ(parsed->dump(), R"({"z":1,"a":2})");
  EXPECT_FALSE(sj::parse_ordered(R"({"z":1,"z":2})").has_value());
}

TEST(StrictParse, OrderedRefusesRepeatsPerObjectAmongManyKeys) {
  // Keys are checked per object: siblings and nested objects may reuse a name.
  const auto nested = sj::parse_ordered(R"({"a":{"a":1,"b":[{"a":2},{"a":3}]},"b":{"a":4}})");
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_EQ(nested->dump(), R"({"a":{"a":1,"b":[{"a":2},{"a":3}]},"b":{"a":4}})");
  EXPECT_EQ(sj::parse_ordered(R"({"a":{"x":1,"y":2,"x":3}})").error(), "duplicate field `x`");

  // Many keys in one object, a repeat of the first at the very end.
  std::string text = "{";
  // Large enough to make a slow repeat check show: comparing every key with all earlier ones would
  // take about 1.8 billion comparisons.
  constexpr int count = 60000;
  for (int i = 0; i < count; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a comma at the end. It is cut off here to close a valid object, and kept
  // further down so that the repeated `k0` can follow it.
  const auto distinct = sj::parse_ordered(text.substr(0, text.size() - 1) + "}");
  ASSERT_TRUE(distinct.has_value()) << distinct.error();
  EXPECT_EQ(distinct->size(), static_cast<std::size_t>(count));
  EXPECT_EQ(distinct->begin().key(), "k0");
  EXPECT_EQ(sj::parse_ordered(text + "\"k0\":0}").error(), "duplicate field `k0`");
}

TEST(StrictNumbers, IntegersFloatsAndWidths) {
  // 4294967296 is 2^32, one more than a `uint32_t` holds, and `max_u64` is 2^64 - 1, which fits
  // only the unsigned 64-bit type.
  const auto doc = sj::parse(
      R"({"small":7,"neg":-3,"big":4294967296,"max_u64":18446744073709551615,"f":1.0,"e":1e3})");
  ASSERT_TRUE(doc.has_value());
  const auto& j = *doc;
  EXPECT_EQ(sj::as<int32_t>(j["small"], "small").value(), 7);
  EXPECT_EQ(sj::as<uint8_t>(j["small"], "small").value(), 7);
  EXPECT_EQ(sj::as<int64_t>(j["neg"], "neg").value(), -3);
  EXPECT_FALSE(sj::as<uint64_t>(j["neg"], "neg").has_value());
  EXPECT_FALSE(sj::as<int32_t>(j["big"], "big").has_value());
  EXPECT_FALSE(sj::as<uint32_t>(j["big"], "big").has_value());
  EXPECT_EQ(sj::as<int64_t>(j["big"], "big").value(), 4294967296);
  EXPECT_FALSE(sj::as<int64_t>(j["max_u64"], "max_u64").has_value());
  EXPECT_EQ(sj::as<uint64_t>(j["max_u64"], "max_u64").value(), 18446744073709551615ull);
  // A float is never an integer, even when it has no fraction.
  const auto refused = sj::as<int64_t>(j["f"], "f");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid type: floating point `1.0`, expected i64");
  EXPECT_FALSE(sj::as<int64_t>(j["e"], "e").has_value());
  // Integers are acceptable where a float is asked for.
  EXPECT_DOUBLE_EQ(sj::as<double>(j["small"], "small").value(), 7.0);
  EXPECT_DOUBLE_EQ(sj::as<double>(j["e"], "e").value(), 1000.0);
}

TEST(ObjectReader, RequiredOptionalAndUnknown) {
  const auto doc = sj::parse(R"({"id":5,"name":"n","note":null,"extra":true})");
  ASSERT_TRUE(doc.has_value());
  auto reader = sj::ObjectReader::of(*doc);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->required<int64_t>("id").value(), 5);
  EXPECT_EQ(reader->required<std::string>("name").value(), "n");
  // For an optional member, null and absence both give `nullopt`. A required one tells them apart
  // below: absence is a missing field, null is a type error.
  EXPECT_EQ(reader->optional<std::string>("note").value(), std::nullopt);
  EXPECT_EQ(reader->optional<std::string>("absent").value(), std::nullopt);
  EXPECT_EQ(reader->required<std::string>("absent").error(), "missing field `absent`");
  EXPECT_EQ(reader->required<std::string>("note").error(), "invalid type: null, expected a string");
  EXPECT_EQ(reader->required<bool>("id").error(), "invalid type: integer `5`, expected a boolean");
  // The reader remembers which names were asked for, so `refuse_unknown` belongs after all the
  // reads. Only `extra` has not been requested yet; once the next line reads it, the same check
  // passes.
  EXPECT_EQ(reader->refuse_unknown().error(), "unknown field `extra`");
  EXPECT_TRUE(reader->required<bool>("extra").value());
  EXPECT_TRUE(reader->refuse_unknown().has_value());
}

TEST(ObjectReader, RefusesNonObjects) {
  const auto doc = sj::parse("[1]");
  ASSERT_TRUE(doc.has_value());
  EXPECT_FALSE(sj::ObjectReader::of(*doc).has_value());
}

TEST(StrictParse, KeepsTheLastRepeatedKeyOnlyInTheNamedMember) {
  // Repeats are allowed only directly inside the top-level member with the given name. The
  // refusals below cover a repeat of that member itself, one in another member, one a level deeper
  // and one in a nested member of the same name.
  const auto kept = sj::parse_keeping_last_in(R"({"chats":{"a":1,"a":2},"x":{"b":1}})", "chats");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["chats"]["a"], 2);
  EXPECT_FALSE(sj::parse_keeping_last_in(R"({"chats":{},"chats":{}})", "chats").has_value());
  EXPECT_FALSE(sj::parse_keeping_last_in(R"({"x":{"a":1,"a":2}})", "chats").has_value());
  EXPECT_FALSE(
      sj::parse_keeping_last_in(R"({"chats":{"n":{"a":1,"a":2}}})", "chats").has_value());
  EXPECT_FALSE(sj::parse_keeping_last_in(R"({"y":{"chats":{"a":1,"a":2}}})", "chats").has_value());
}

TEST(StrictParse, KeepingLastTakesTheLastRepeatedKeyAtEveryDepthAndRefusesTheRest) {
  // The second `a` replaces 1, and inside it the second `b` replaces the whole list, leaving
  // `{"a":{"b":3}}`. The repeated `c` in the discarded list causes no error either.
  const auto kept = sj::parse_keeping_last(R"({"a":1,"a":{"b":[{"c":1,"c":2}],"b":3}})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, nlohmann::json::parse(R"({"a":{"b":3}})"));
  // Tolerating repeats relaxes nothing else here: trailing text, a number out of range and 200
  // nested lists still fail.
  for (const std::string &text : {std::string(R"({"a":1} x)"), std::string(R"({"a":1e400})"),
                                  std::string(200, '[') + std::string(200, ']')})
    EXPECT_FALSE(sj::parse_keeping_last(text).has_value()) << text.substr(0, 20);
}

} // namespace
