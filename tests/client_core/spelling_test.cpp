/*
 * Runs the spell checker on short Russian and English texts and checks which words it reports, at
 * which byte ranges and with which suggestions. The Spelling tests share one SpellChecker, built
 * before the first of them and deleted after the last, so its word cache carries over from test to
 * test. Most tests go through check() or words(), which keep the order of the reported errors. The
 * dictionary test stands apart and passes small dictionary texts straight to verify_dictionary.
 */
#include "client_core/spelling.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace client_core::spelling;

namespace client_core::spelling {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of ByteRange. The brackets show a half-open range: end is one past the last byte.
void PrintTo(const ByteRange &range, std::ostream *out) {
  *out << "[" << range.start << ", " << range.end << ")";
}
} // namespace client_core::spelling

namespace {

class Spelling : public ::testing::Test {
protected:
  // Runs once for the whole suite, not once per test, so the dictionaries are loaded a single
  // time.
  static void SetUpTestSuite() {
    auto created = SpellChecker::create();
    ASSERT_TRUE(created.has_value()) << created.error();
    checker_ = new SpellChecker(std::move(*created));
  }
  static void TearDownTestSuite() {
    delete checker_;
    checker_ = nullptr;
  }
  static std::vector<SpellError> check(std::string_view text) { return checker_->check(text); }
  // Drops ranges and suggestions but keeps order and repeats, so a word misspelt twice appears
  // twice in the result.
  static std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    for (const SpellError &error : check(text))
      result.push_back(error.word);
    return result;
  }
  static SpellChecker *checker_;
};
SpellChecker *Spelling::checker_ = nullptr;

bool contains(const std::vector<std::string> &list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(Spelling, MisspeltWordsOfBothLanguages) {
  const auto errors = check("Я написал превет и a wrod here.");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].word, "превет");
  // Offsets count UTF-8 bytes, not letters: "Я" (2), a space (1), "написал" (14) and a space (1)
  // put the start at 18, and the six two-byte letters of "превет" end at 30.
  EXPECT_EQ(errors[0].range, (ByteRange{18, 30}));
  EXPECT_LE(errors[0].suggestions.size(), SpellChecker::max_suggestions);
  EXPECT_TRUE(contains(errors[0].suggestions, "привет"));
  EXPECT_EQ(errors[1].word, "wrod");
  EXPECT_LE(errors[1].suggestions.size(), SpellChecker::max_suggestions);
  EXPECT_TRUE(contains(errors[1].suggestions, "word"));
  EXPECT_TRUE(check("Привет, как дела? Hello, how are you?").empty());
}

TEST_F(Spelling, WordsAreTakenWhole) {
  // The apostrophe belongs to the word. Splitting there would look up "don" and "t" separately,
  // and the next case would not come back as the single word "wo'rd".
  EXPECT_TRUE(check("I don't know").empty());
  EXPECT_EQ(words("I wo'rd know"), std::vector<std::string>{"wo'rd"});
  // The letter "ё" is Russian: a word with it is checked, and a correct one passes.
  EXPECT_TRUE(check("ёлка").empty());
  EXPECT_EQ(words("ёлкка"), std::vector<std::string>{"ёлкка"});
}

TEST_F(Spelling, WordsOutsideBothScriptsAreNeverReported) {
  // The cases are letters joined to digits, a word mixing Latin and Cyrillic letters, a Latin
  // letter outside the plain alphabet, and single letters. All of them pass unreported although
  // none is a correct word.
  for (const char *text : {"abc1", "xqz2 99qqz", "hell\xD0\xBE", // a Cyrillic "о" at the end
                           "w\xD0\xBErd", "na\xC3\xAFvee", "q", "ж"})
    EXPECT_TRUE(check(text).empty()) << text;
}

TEST_F(Spelling, WordLengthLimits) {
  // The limit lies between 96 and 97 letters: 97 are passed over without an error, 96 are still
  // looked up and reported.
  const std::string long_word(97, 'q');
  EXPECT_TRUE(check(long_word).empty());
  const std::string almost(96, 'q');
  EXPECT_EQ(words(almost), std::vector<std::string>{almost});
}

TEST_F(Spelling, MarkdownCodeHtmlLinkTargetsAndImagesAreSkipped) {
  // In order: code span, fenced block, indented block, HTML block, attribute of an inline tag,
  // link destination, autolink, image with its alt text, and image title.
  for (const char *text :
       {"a `wrod` b", "```\nwrod\n```\n", "    wrod qqzx\n", "<div>\nwrod\n</div>\n",
        "x <span title=\"wrod\"> y", "[link](wrod)", "see <https://wrod.example>",
        "![wrod](qqzx.png)", "![alt wrod](x.png \"qqzx\")"})
    EXPECT_TRUE(check(text).empty()) << text;
  // A link's text is checked, its destination is not.
  EXPECT_EQ(words("[wrod](qqzx)"), std::vector<std::string>{"wrod"});
  // Brackets with no destination after them form no link, so "zzqq" is ordinary text and is
  // checked.
  EXPECT_EQ(words("[wrod](qqzx) and [zzqq]"), (std::vector<std::string>{"wrod", "zzqq"}));
}

TEST_F(Spelling, AddressesHandlesAndReferencesAreSkipped) {
  // Opening punctuation before an address does not hide it from the filter, as the second and
  // third cases show. An underscore between letters makes the token a handle, unlike underscores
  // around a word.
  for (const char *text :
       {"https://wrod.example", "(http://wrod.example)", "\"<[https://qqzx", "qqzx@wrod", "@wrod",
        "wrod_qqzx", "#wrod", "www.wrod", "attachment-index:wrod", "qiv-wrod"})
    EXPECT_TRUE(check(text).empty()) << text;
  // A token is skipped through its trailing space, and only that token.
  EXPECT_EQ(words("wrod@x qqzx"), std::vector<std::string>{"qqzx"});
  // "@" inside a link's source does not hide the link text.
  EXPECT_EQ(words("[wrod](mailto:a@b.example)"), std::vector<std::string>{"wrod"});
  // A lone "#" and a closed "#x#" are not hashtags.
  EXPECT_EQ(words("# wrod"), std::vector<std::string>{"wrod"});
  EXPECT_EQ(words("#wrod#"), std::vector<std::string>{"wrod"});
}

TEST_F(Spelling, UnderscoresAroundAWordAreCut) {
  const auto errors = check("a __wrod__ b");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].word, "wrod");
  // The range covers the bare word: "a", a space and two underscores take bytes 0 to 3, so "wrod"
  // is 4 to 8 and a replacement would leave the underscores in place.
  EXPECT_EQ(errors[0].range, (ByteRange{4, 8}));
}

TEST_F(Spelling, OverLongTextIsNotChecked) {
  std::string text;
  // Fills the text to four bytes below the limit, so that "wrod" ends exactly on it and is still
  // reported. One more space passes the limit, and then the whole text is left unchecked rather
  // than cut.
  while (text.size() < SpellChecker::max_text_bytes - 4)
    text += "a ";
  text.resize(SpellChecker::max_text_bytes - 4);
  text += "wrod";
  EXPECT_EQ(check(text).size(), 1u);
  text += " ";
  EXPECT_TRUE(check(text).empty());
}

TEST_F(Spelling, AnswersAreCached) {
  const std::string text = "wrod and wrod, превет";
  const auto first = check(text);
  // Taken after the first pass, which has already looked up each word of the text. An unchanged
  // count after the second pass shows that no entry was added for a word seen before.
  const std::size_t cached = checker_->cached_words();
  const auto second = check(text);
  EXPECT_EQ(first, second);
  // The repeated "wrod" counts twice: each occurrence is an error of its own, though the answer
  // for the word is the same.
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(checker_->cached_words(), cached);
}

TEST(SpellingDictionary, AFailedLoadIsAnError) {
  // The last argument is a word the loaded dictionary has to know. The list holds one entry,
  // "house", after its count line, so this load passes; an empty list fails the same probe.
  EXPECT_TRUE(verify_dictionary("tiny", "SET UTF-8\n", "1\nhouse\n", "house").has_value());
  const auto empty = verify_dictionary("tiny", "SET UTF-8\n", "", "house");
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().find("tiny dictionary did not load"), std::string::npos);
  EXPECT_FALSE(verify_dictionary("tiny", "", "garbage", "house").has_value());
}

} // namespace
