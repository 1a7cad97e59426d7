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
  ASSERT_TRUE(shared::polls::PollDefinition::decode(body).has_value());
  EXPECT_EQ(trim_for_row(body, 100), "📊 Where do we have lunch today?");
  EXPECT_EQ(trim_for_row(body, 10), "📊 Where d...");
}

} // namespace
