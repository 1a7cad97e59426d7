#include "shared/polls.hpp"

#include <gtest/gtest.h>

namespace {

using shared::polls::PollDefinition;

std::string body(std::string_view question, std::string_view options, int count,
                 std::string_view extra_rules = "") {
  return "[qiv-poll:v1]{\"question\":\"" + std::string(question) +
         "\",\"description\":\"\",\"options\":" + std::string(options) +
         ",\"rules\":{\"option_count\":" + std::to_string(count) +
         ",\"public_votes\":false,\"multiple\":false,\"allow_change\":false,\"shuffle\":false,"
         "\"quiz\":false" +
         std::string(extra_rules) + "}}";
}

TEST(PollDecode, ReadsTheThreeFields) {
  const auto poll = PollDefinition::decode(body("Q?", R"(["A","B"])", 2, R"(,"closes_at":null)"));
  ASSERT_TRUE(poll.has_value());
  EXPECT_EQ(poll->question, "Q?");
  EXPECT_EQ(poll->description, "");
  EXPECT_EQ(poll->options, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(poll->rules.closes_at.has_value());
  EXPECT_TRUE(PollDefinition::decode("[qiv-poll:v1] " + body("Q", R"(["A","B"])", 2).substr(13)));
}

TEST(PollDecode, RefusesWhatIsNoPoll) {
  for (const std::string &bad : std::vector<std::string>{
           std::string("[qiv-poll:v1]"), std::string("[qiv-poll:v1]junk"),
           " " + body("Q", R"(["A","B"])", 2), body("   ", R"(["A","B"])", 2),
           body("Q", R"(["A","B"])", 3), body("Q", R"(["A"," a "])", 2),
           body("Q", R"(["Ä","ä"])", 2), body("Q", R"(["A",""])", 2),
           body("Q", R"(["A","B"])", 2) + "x",
           std::string(R"([qiv-poll:v1]{"question":"Q","options":["A","B"],"rules":{}})"),
           body("Q", R"(["A","B"])", 2, R"(,"correct":[-1])")}) {
    EXPECT_FALSE(PollDefinition::decode(bad).has_value()) << bad;
  }
}

TEST(PollDecode, LengthAndCharacterLimits) {
  std::string padded = body("Q", R"(["A","B"])", 2);
  padded.append(16000 - padded.size(), ' ');
  EXPECT_TRUE(PollDefinition::decode(padded).has_value());
  EXPECT_FALSE(PollDefinition::decode(padded + " ").has_value());

  std::string option_100;
  for (int i = 0; i < 100; ++i)
    option_100 += "я";
  EXPECT_TRUE(PollDefinition::decode(body("Q", "[\"" + option_100 + "\",\"B\"]", 2)));
  EXPECT_FALSE(PollDefinition::decode(body("Q", "[\"" + option_100 + "я\",\"B\"]", 2)));
  EXPECT_TRUE(PollDefinition::decode(body(std::string(300, 'q'), R"(["A","B"])", 2)));
  EXPECT_FALSE(PollDefinition::decode(body(std::string(301, 'q'), R"(["A","B"])", 2)));
}

} // namespace
