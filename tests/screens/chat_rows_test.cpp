/*
 * Checks the text a chat row or a one-line label shows for a message body: long text is cut by
 * characters and ends in three dots, and an encoded poll is replaced by its question. The poll
 * tests share one sample poll, encoded to a body as a message would carry it.
 */
#include "ui/chat_rows.hpp"

#include "shared/polls.hpp"

#include <gtest/gtest.h>

namespace {

using screens::chat_rows::trim_for_row;

shared::polls::PollDefinition lunch_poll() {
  shared::polls::PollDefinition poll;
  poll.question = "Where do we have lunch today?";
  poll.options = {"Canteen", "Park"};
  poll.rules.option_count = 2;
  return poll;
}

TEST(TrimForRow, CutsByCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // A text over the limit keeps max - 1 characters before the dots: "hello!" at 5 gives "hell...",
  // and limits 0 and 1 both leave only the dots. Text that merely starts like a poll is cut as
  // plain text.
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},
      {"hello!", 5, "hell..."},
      {"", 0, ""},
      {"ab", 0, "..."},
      {"ab", 1, "..."},
      {"привет мир", 4, "при..."},
      {"😀😀😀", 2, "😀..."},
      {"a\xFF\xFE"
       "bc",
       3, "a\xFF..."}, // an ill-formed byte is one character
      {"[qiv-poll:v1]not json", 12, "[qiv-poll:v..."},
  };
  for (const Case &c : cases)
    EXPECT_EQ(trim_for_row(c.text, c.max), c.expected) << c.text << " " << c.max;
}

TEST(TrimForRow, APollShowsItsQuestion) {
  const std::string body = lunch_poll().encode();
  // Makes sure the body really decodes as a poll, so a failure below points to the row text.
  ASSERT_TRUE(shared::polls::PollDefinition::decode(body).has_value());
  EXPECT_EQ(trim_for_row(body, 100), "📊 Where do we have lunch today?");
  // The picture and the space count as characters: nine of them, up to the "d", stay before the
  // dots.
  EXPECT_EQ(trim_for_row(body, 10), "📊 Where d...");
}

// A one-line label of a body (a search hit, the delete preview) names a poll by its question too;
// other texts only lose their line breaks.
TEST(OneLineRowText, APollShowsItsQuestionOnOneLine) {
  using screens::chat_rows::one_line_row_text;
  const std::string body = lunch_poll().encode();
  EXPECT_EQ(one_line_row_text(body, 100), "📊 Where do we have lunch today?");
  EXPECT_EQ(one_line_row_text(body, 10), "📊 Where d...");
  EXPECT_EQ(one_line_row_text("[qiv-poll:v1]not json", 12), "[qiv-poll:v...");
  EXPECT_EQ(one_line_row_text("two\nlines", 20), "two lines");
}

} // namespace
