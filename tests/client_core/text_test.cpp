#include "client_core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace g = client_core::text::graphemes;

namespace {

using Span = std::pair<std::size_t, std::size_t>;

const std::string kAccented = "e\xCC\x81x";                   // e, U+0301, x
const std::string kFlag = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6"; // U+1F1FA U+1F1E6
// woman, ZWJ, man, ZWJ, girl, ZWJ, boy: one cluster of seven characters.
const std::string kFamily = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA8\xE2\x80\x8D"
                            "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
// thumbs up with a medium skin tone: two characters.
const std::string kThumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";

TEST(Graphemes, CombiningMarkBoundaries) {
  EXPECT_EQ(g::floor(kAccented, 1), 0u);
  EXPECT_EQ(g::ceil(kAccented, 1), 2u);
  EXPECT_EQ(g::floor(kAccented, 2), 2u);
  EXPECT_EQ(g::ceil(kAccented, 3), 3u);
  EXPECT_EQ(g::selection(kAccented, 1, 1), Span(2, 2));
  EXPECT_EQ(g::selection(kAccented, 1, 3), Span(0, 3));
  EXPECT_EQ(g::selection(kAccented, 3, 1), Span(3, 3));
  EXPECT_EQ(g::count(kAccented), 2u);
}

TEST(Graphemes, TruncateNeverEndsInsideACluster) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {kAccented, 2, "e\xCC\x81"}, {kAccented, 1, ""},
      {kAccented, 3, kAccented},   {kAccented, 50, kAccented},
      {"ab" + kFamily, 5, "ab"},   {"ab" + kFamily, 9, "ab" + kFamily},
      {kFlag + kFlag, 3, kFlag},   {"", 0, ""},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    g::truncate(text, c.limit);
    EXPECT_EQ(text, c.expected) << "limit " << c.limit;
  }
}

TEST(Graphemes, FlagIsOneClusterOfTwoCharacters) {
  EXPECT_EQ(g::count(kFlag), 1u);
  EXPECT_EQ(g::char_count(kFlag), 2u);
  EXPECT_EQ(g::floor(kFlag, 1), 0u);
  EXPECT_EQ(g::ceil(kFlag, 1), 2u);

  std::string text = "a" + kFlag + "b";
  const std::size_t caret = g::replace(text, 2, 3, "X");
  EXPECT_EQ(text, "aXb");
  EXPECT_EQ(caret, 2u);
}

TEST(Graphemes, ZwjSequenceAndSkinToneStayWhole) {
  EXPECT_EQ(g::count(kFamily), 1u);
  EXPECT_EQ(g::char_count(kFamily), 7u);
  EXPECT_EQ(g::count(kThumb + kFamily + "a"), 3u);

  std::string text = "x" + kFamily + "y";
  // Deleting "one character" in the middle of the family removes the whole family.
  const std::size_t caret = g::replace(text, 3, 4, "");
  EXPECT_EQ(text, "xy");
  EXPECT_EQ(caret, 1u);

  text = kThumb;
  EXPECT_EQ(g::selection(text, 1, 1), Span(2, 2));
  EXPECT_EQ(g::selection(text, 1, 2), Span(0, 2));
}

TEST(Graphemes, ByteIndexCountsScalarValues) {
  const std::string text = "a\xC3\xA9"; // "aé"
  EXPECT_EQ(g::byte_index(text, 0), 0u);
  EXPECT_EQ(g::byte_index(text, 1), 1u);
  EXPECT_EQ(g::byte_index(text, 2), 3u);
  EXPECT_EQ(g::byte_index(text, 10), 3u);
  EXPECT_EQ(g::byte_index(kFamily, 2), 7u);
}

TEST(Graphemes, IndicesPastTheEndMeanTheEnd) {
  for (const std::string &text : {kAccented, kFlag, kFamily, std::string("abc")}) {
    const std::size_t chars = g::char_count(text);
    EXPECT_EQ(g::ceil(text, chars + 5), chars);
    EXPECT_EQ(g::floor(text, chars + 5), chars);
    EXPECT_EQ(g::selection(text, chars + 1, chars + 9), (Span(chars, chars)));
  }
  EXPECT_EQ(g::ceil("", 3), 0u);
  EXPECT_EQ(g::floor("", 3), 0u);
  EXPECT_EQ(g::count(""), 0u);
}

TEST(Graphemes, ReplaceOnEmptyTextReturnsACaretOnABoundary) {
  std::string text;
  EXPECT_EQ(g::replace(text, 0, 0, "x\xCC\x81"), 2u);
  EXPECT_EQ(text, "x\xCC\x81");

  text.clear();
  EXPECT_EQ(g::replace(text, 7, 7, "ab"), 2u);
  EXPECT_EQ(text, "ab");
}

TEST(Graphemes, InsertedMarkJoinsItsNeighbourAndTheCaretRoundsUp) {
  // A combining mark typed after "e" joins it; the caret lands after the joined cluster.
  std::string text = "ex";
  EXPECT_EQ(g::replace(text, 1, 1, "\xCC\x81"), 2u);
  EXPECT_EQ(text, kAccented);

  // A regional indicator inserted before a lone one forms a flag; the caret skips the whole flag.
  text = "\xF0\x9F\x87\xA6z";
  EXPECT_EQ(g::replace(text, 0, 0, "\xF0\x9F\x87\xBA"), 2u);
  EXPECT_EQ(text, kFlag + "z");
}

TEST(Graphemes, ReplaceOverASelectionWidensToClusters) {
  std::string text = "a" + kAccented + "b"; // a e ́ x b
  // Selecting from inside "é" through "x" replaces both whole clusters.
  EXPECT_EQ(g::replace(text, 2, 4, "Q"), 2u);
  EXPECT_EQ(text, "aQb");
}

TEST(Graphemes, BoundariesOnLaterLinesAreThoseOfTheWholeText) {
  // A flag, a line feed, two flags; then CR LF and a combining mark on the last line.
  const std::string flag = "\U0001F1E9\U0001F1EA";
  const std::string text = flag + "\n" + flag + flag + "\r\ne\u0301!";
  // Characters: 0-1 flag, 2 LF, 3-4 flag, 5-6 flag, 7 CR, 8 LF, 9-10 e + mark, 11 "!".
  struct Case {
    std::size_t n, floor, ceil;
  };
  for (const Case &c : std::vector<Case>{{1, 0, 2},
                                         {3, 3, 3},
                                         {4, 3, 5},
                                         {6, 5, 7},
                                         {8, 7, 9}, // between CR and LF
                                         {10, 9, 11},
                                         {12, 12, 12},
                                         {40, 12, 12}}) {
    EXPECT_EQ(g::floor(text, c.n), c.floor) << c.n;
    EXPECT_EQ(g::ceil(text, c.n), c.ceil) << c.n;
  }
  EXPECT_EQ(g::count(text), 7u);
}

TEST(Graphemes, IllFormedBytesStayInsideTheText) {
  const std::string text = "a\xFF\xC3z\xE2\x82";
  const std::size_t chars = g::char_count(text);
  EXPECT_EQ(chars, 5u);
  EXPECT_EQ(g::byte_index(text, chars), text.size());
  EXPECT_EQ(g::floor(text, 100), chars);
  std::string copy = text;
  g::truncate(copy, 2);
  EXPECT_EQ(copy, "a\xFF");
}

} // namespace

namespace {

TEST(Graphemes, ReplaceWithAViewOfItsOwnText) {
  std::string text = "abcdefghijklmnopqrst";
  const std::string expected = text + text.substr(1);
  EXPECT_EQ(g::replace(text, 0, 1, std::string_view(text)), 20u);
  EXPECT_EQ(text, expected);
}

} // namespace
