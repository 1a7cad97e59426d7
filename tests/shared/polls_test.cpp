#include "shared/polls.hpp"

#include <gtest/gtest.h>

#include <limits>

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

namespace {

TEST(PollSnapshotRecord, AllSevenKeys) {
  using shared::polls::PollSnapshot;
  const std::string rules = R"({"option_count":2,"public_votes":true,"multiple":false,)"
                            R"("allow_change":true,"shuffle":false,"quiz":false})";
  const auto snapshot = PollSnapshot::from_json(
      R"({"can_close":true,"closed":false,"voters":[{"selected":[1],"username":"ann",)"
      R"("public_user_id":-5}],"selected":[1],"total_voters":1,"counts":[0,1],"rules":)" +
      rules + R"(,"extra":[]})");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->rules.option_count, 2u);
  EXPECT_TRUE(snapshot->rules.public_votes && snapshot->rules.allow_change);
  EXPECT_FALSE(snapshot->rules.closes_at);
  EXPECT_EQ(snapshot->counts, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(snapshot->total_voters, 1u);
  EXPECT_EQ(snapshot->selected, std::vector<uint64_t>{1});
  ASSERT_EQ(snapshot->voters.size(), 1u);
  EXPECT_EQ(snapshot->voters[0], (shared::polls::PollVoter{-5, "ann", {1}}));
  EXPECT_TRUE(snapshot->can_close);
  EXPECT_FALSE(snapshot->closed);

  const std::string base =
      R"("rules":)" + rules + R"(,"counts":[],"total_voters":0,"selected":[],"voters":[])";
  EXPECT_TRUE(PollSnapshot::from_json("{" + base + R"(,"closed":true,"can_close":false})"));
  for (const std::string &bad : std::vector<std::string>{
           "{" + base + R"(,"closed":true})",
           "{" + base + R"(,"closed":true,"can_close":false,"closed":false})",
           R"({"counts":[-1],"total_voters":0,"selected":[],"voters":[],"closed":true,)"
           R"("can_close":false,"rules":)" +
               rules + "}",
           "{" + base.substr(0, base.size() - 12) +
               R"(,"voters":[{"username":"a","selected":[]}],)"
               R"("closed":true,"can_close":false})",
           R"({"closed":true,"can_close":false,"counts":[],"total_voters":0,"selected":[],)"
           R"("voters":[],"rules":{"option_count":2}})",
       })
    EXPECT_FALSE(PollSnapshot::from_json(bad)) << bad;
}

} // namespace

TEST(PollRulesValidate, FirstBrokenRuleWins) {
  using shared::polls::PollRules;
  constexpr int64_t now = 1'000'000;
  const auto rules = [](uint64_t count, std::vector<uint64_t> correct, bool quiz,
                        bool multiple = false, bool allow_change = false,
                        std::optional<int64_t> closes_at = std::nullopt) {
    PollRules r;
    r.option_count = count;
    r.correct = std::move(correct);
    r.quiz = quiz;
    r.multiple = multiple;
    r.allow_change = allow_change;
    r.closes_at = closes_at;
    return r;
  };
  const std::string quiz_text = "quiz requires correct answers and cannot allow vote changes";
  const std::string deadline = "poll deadline must be within the next year";
  const std::vector<std::pair<PollRules, std::string>> cases{
      {rules(2, {}, false), ""},
      {rules(12, {}, false, true, true, now + 31'622'400), ""},
      {rules(1, {}, false), "poll requires 2 to 12 options"},
      {rules(13, {}, false), "poll requires 2 to 12 options"},
      {rules(3, {3}, true), "invalid correct answers"},
      {rules(3, {1, 1}, true, true), "invalid correct answers"},
      {rules(3, {1}, false), "only quizzes can have correct answers"},
      {rules(3, {}, true), quiz_text},
      {rules(3, {0, 1}, true), quiz_text},
      {rules(3, {0}, true, false, true), quiz_text},
      {rules(3, {0, 1}, true, true), ""},
      {rules(2, {}, false, false, false, now), deadline},
      {rules(2, {}, false, false, false, now + 31'622'401), deadline},
  };
  for (const auto &[r, expected] : cases) {
    const auto checked = r.validate(now);
    EXPECT_EQ(checked ? std::string() : checked.error(), expected) << r.option_count;
  }
  // The upper bound saturates instead of wrapping.
  EXPECT_TRUE(rules(2, {}, false, false, false, std::numeric_limits<int64_t>::max())
                  .validate(std::numeric_limits<int64_t>::max() - 5));
}

TEST(PollParticipantBody, QuizAnswersLeftOut) {
  PollDefinition quiz{"Q?", "", {"A", "B"}, {}};
  quiz.rules.option_count = 2;
  quiz.rules.quiz = true;
  quiz.rules.correct = {1};
  const auto members = PollDefinition::decode(quiz.participant_body());
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->rules.correct.empty());
  EXPECT_TRUE(members->rules.quiz);
  EXPECT_EQ(members->options, quiz.options);
  EXPECT_EQ(quiz.rules.correct, std::vector<uint64_t>{1});
}
