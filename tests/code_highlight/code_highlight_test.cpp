/*
 * Runs ch::spans over short snippets and compares the result with expected lists of coloured byte
 * ranges. A table covers what differs between languages, and later tests cover unknown names,
 * multi-byte characters and malformed UTF-8. Results of the table and of the multi-byte snippet
 * also go through expect_well_formed, whose rules do not depend on the language.
 */
#include "code_highlight/code_highlight.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ch = code_highlight;

namespace {

constexpr ch::Rgba K = ch::keyword_colour;
constexpr ch::Rgba N = ch::number_colour;
constexpr ch::Rgba S = ch::string_colour;
constexpr ch::Rgba C = ch::comment_colour;

struct Case {
  const char *name;
  std::string code;
  std::string language;
  std::vector<ch::Span> expected;
};

// Wraps the text under a span in brackets for failure messages, so {0, 6} and {7, 8} over "SeLeCt
// 1" print as [SeLeCt][1]. Colours are not shown.
std::string text(const std::vector<ch::Span> &spans, std::string_view code) {
  std::string out;
  for (const auto &span : spans)
    out += "[" + std::string(code.substr(span.start, span.end - span.start)) + "]";
  return out;
}

// Every offset starts a UTF-8 character (or is the end), spans ascend and never overlap.
void expect_well_formed(const std::vector<ch::Span> &spans, std::string_view code) {
  std::size_t last = 0;
  for (const auto &span : spans) {
    EXPECT_LE(last, span.start);
    EXPECT_LT(span.start, span.end);
    EXPECT_LE(span.end, code.size());
    for (std::size_t at : {span.start, span.end}) {
      // An end may equal code.size(), where there is no byte to look at.
      if (at < code.size()) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for
        // them: 0xA9 gives 0x80, while the lead byte 0xC3 gives 0xC0.
        EXPECT_NE(static_cast<unsigned char>(code[at]) & 0xC0, 0x80) << "offset " << at;
      }
    }
    last = span.end;
  }
}

} // namespace

TEST(CodeHighlight, SpansByLanguage) {
  const std::vector<Case> cases{
      {"sql any case", "SeLeCt 1", "sql", {{0, 6, K}, {7, 8, N}}},
      {"sql word in capitals", "SeLeCt 1", "SQL", {{0, 6, K}, {7, 8, N}}},
      {"python hash in string, quotes in comment", R"("# x" # "q")", "py", {{0, 5, S}, {6, 11, C}}},
      {"identifier whole, one number run", "x1 1x2.5_e", "c", {{3, 10, N}}},
      {"unclosed string across lines", "\"abc\nd", "js", {{0, 6, S}}},
      {"block comment search starts past the opener", "/*/ x */", "c", {{0, 8, C}}},
      {"python True is a keyword, true is not", "True true", "python", {{0, 4, K}}},
      {"slashes in a C string", R"(s = "a//b"; // c)", "cpp", {{4, 10, S}, {12, 16, C}}},
      {"keyword inside a longer word", "iffy if_ if", "c", {{9, 11, K}}},
      {"escaped quote", R"("a\"b" 'c')", "c", {{0, 6, S}, {7, 10, S}}},
      {"only the first word counts", "let x", "  rust extra words", {{0, 3, K}}},
      {"line comment stops before the line feed", "# a\nfi", "bash", {{0, 3, C}, {4, 6, K}}},
      {"php hash comment", "# x\necho", "php", {{0, 3, C}, {4, 8, K}}},
      {"sql dash comment and block", "-- a\n/* b", "sql", {{0, 4, C}, {5, 9, C}}},
      {"lua has no block comment", "/* end", "lua", {{3, 6, K}}},
      {"html comment", "<!-- a --> auto", "html", {{0, 10, C}, {11, 15, K}}},
      {"ini semicolon, values ignore case", "; x\nYES", "ini", {{0, 3, C}, {4, 7, K}}},
      {"erlang percent", "% x\nfun", "erlang", {{0, 3, C}, {4, 7, K}}},
      {"dockerfile ignores case", "from x", "Dockerfile", {{0, 4, K}}},
      {"json has no comments", "// true", "json", {{3, 7, K}}},
      {"a lone dash is no comment", "-", "lua", {}},
      {"ten-byte word", "function", "javascript", {{0, 8, K}}},
  };
  for (const Case &c : cases) {
    const auto got = ch::spans(c.code, c.language);
    EXPECT_EQ(got, c.expected) << c.name << ": " << text(got, c.code);
    expect_well_formed(got, c.code);
  }
}

TEST(CodeHighlight, UnknownOrEmptyLanguageGivesNothing) {
  // The snippet has a keyword, a number and a string for a language such as c, so an empty result
  // comes from the name. Near misses such as python3 and javascripts show that a name must match
  // whole.
  for (const char *language : {"python3", "text", "", "   ", "abcdefghijk", "javascripts", "c+"})
    EXPECT_TRUE(ch::spans("if x = 1 // \"s\"", language).empty()) << language;
  EXPECT_TRUE(ch::spans("x + y", "c").empty()); // no token of the four classes
}

TEST(CodeHighlight, NonAsciiStaysOnCharacterBoundaries) {
  // An escaped multi-byte character, a word of a letter and a superscript digit, a snowman.
  const std::string code = "\"\\\xC3\xA9\" \xC3\xA9\xC2\xB2 \xE2\x98\x83 1\xCC\x81 \xC2\xB2";
  // The string takes bytes 0 to 4, its escape covering both bytes of the accented letter. The
  // digit 1 sits at 15, and the combining accent at 16 stays outside the number.
  const auto got = ch::spans(code, "c");
  EXPECT_EQ(got, (std::vector<ch::Span>{{0, 5, S}, {15, 16, N}})) << text(got, code);
  expect_well_formed(got, code);

  // An escape as the code's last bytes, and malformed UTF-8, end the scan cleanly.
  for (const std::string &bad : {std::string("'\\"), std::string("'\\\xE2\x98"),
                                 std::string("\xFF\xFE if \xC3"), std::string("\"\xE2\x98")}) {
    const auto spans = ch::spans(bad, "c");
    for (const auto &span : spans)
      EXPECT_LE(span.end, bad.size());
  }
  EXPECT_EQ(ch::spans("\xFF if", "c"), (std::vector<ch::Span>{{2, 4, K}}));
}
