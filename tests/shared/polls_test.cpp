/*
 * Checks the text form of a poll, the rules a poll must meet, and the JSON record of its votes.
 * The decode tests feed in hand-built text from body(), so they do not depend on the encoder,
 * while the encode and text checks start from two_options() and change one thing at a time.
 * Expected error messages are compared in full, so the order in which the rules are checked is
 * covered as well.
 */
#include "shared/polls.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using shared::polls::PollDefinition;

// The arguments are pasted in unescaped: options must be a JSON array, and extra_rules must start
// with a comma because it lands after the last key inside "rules". The count is passed separately
// from the options so that a test can make the two disagree.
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
  // The prefix is 13 bytes long, so substr(13) leaves the bare JSON. A space between prefix and
  // JSON is accepted, while one before the prefix is not.
  EXPECT_TRUE(PollDefinition::decode("[qiv-poll:v1] " + body("Q", R"(["A","B"])", 2).substr(13)));
}

TEST(PollDecode, RefusesWhatIsNoPoll) {
  // Options are compared after trimming and case folding, so "A" and " a " clash, and so do "Ä"
  // and "ä" outside ASCII. A count of 3 with two options is refused here already, without a
  // separate call to validate_text.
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
  // The limit of 16000 covers the whole text, prefix and trailing spaces included.
  padded.append(16000 - padded.size(), ' ');
  EXPECT_TRUE(PollDefinition::decode(padded).has_value());
  EXPECT_FALSE(PollDefinition::decode(padded + " ").has_value());

  // Each "я" is two bytes in UTF-8, so 100 of them make 200 bytes and still pass: the limit counts
  // characters.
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
  // The keys come in mixed order with an unknown "extra", which is ignored. The rules leave out
  // "closes_at", which reads as no deadline.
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

  // The voters entry has to stay last: a case below cuts off the final 12 characters, exactly
  // ,"voters":[] with its comma, to put another list in its place.
  const std::string base =
      R"("rules":)" + rules + R"(,"counts":[],"total_voters":0,"selected":[],"voters":[])";
  // This accepted record shows that the bad ones below fail for their own change. It also shows
  // that empty counts are not checked against an option_count of 2.
  EXPECT_TRUE(PollSnapshot::from_json("{" + base + R"(,"closed":true,"can_close":false})"));
  // In order: "can_close" missing, "closed" given twice, a negative count, a voter without
  // "public_user_id", and rules with only one of their keys.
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
  // An empty string means accepted. Answers are indexes from 0, so 3 is out of range for three
  // options. Two correct answers need multiple, which is why {0, 1} fails without it and passes
  // with it. The deadline must be later than now, and the last one accepted is now + 31'622'400,
  // here 32,622,400; one more is refused.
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
    // Success is turned into an empty string so that one comparison serves both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error(), expected) << r.option_count;
  }
  // The upper bound saturates instead of wrapping.
  EXPECT_TRUE(rules(2, {}, false, false, false, std::numeric_limits<int64_t>::max())
                  .validate(std::numeric_limits<int64_t>::max() - 5));
}

// The participants' copy is a quiz without answers. decode accepts it, but validate would refuse
// such rules with the quiz error, so that check belongs to the full poll and not to this copy.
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
  // participant_body leaves the poll it is called on unchanged.
  EXPECT_EQ(quiz.rules.correct, std::vector<uint64_t>{1});
}

namespace {

using shared::polls::PollRules;

// option_count is set by hand because nothing derives it from the list, and validate_text refuses
// a poll where the two differ.
PollDefinition two_options() {
  PollDefinition poll{"Q?", "", {"A", "B"}, {}};
  poll.rules.option_count = 2;
  return poll;
}

TEST(PollEncode, WritesTheCompactFormByteForByte) {
  PollDefinition poll = two_options();
  // An empty "correct" is left out altogether, while a missing deadline is written as null.
  EXPECT_EQ(poll.encode(),
            R"([qiv-poll:v1]{"question":"Q?","description":"","options":["A","B"],"rules":)"
            R"({"option_count":2,"public_votes":false,"multiple":false,"allow_change":false,)"
            R"("shuffle":false,"quiz":false,"closes_at":null}})");
  poll.question = "Say \"hi\"\n\\ ä";
  poll.options = {"Да", "No"};
  poll.rules.quiz = poll.rules.multiple = true;
  // The answers are written in the order given, not sorted. The negative deadline below passes
  // through as well, since neither encode nor decode compares it with the current time.
  poll.rules.correct = {1, 0};
  poll.rules.closes_at = -3;
  EXPECT_EQ(poll.encode(),
            "[qiv-poll:v1]{\"question\":\"Say \\\"hi\\\"\\n\\\\ ä\",\"description\":\"\","
            "\"options\":[\"Да\",\"No\"],\"rules\":{\"option_count\":2,\"public_votes\":false,"
            "\"multiple\":true,\"allow_change\":false,\"shuffle\":false,\"quiz\":true,"
            "\"correct\":[1,0],\"closes_at\":-3}}");
  // What is written reads back as the same poll.
  EXPECT_EQ(PollDefinition::decode(poll.encode()), poll);
}

// The text ":2," occurs only at option_count, so the replacement hits that number alone.
// 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit integer can hold.
// body() already writes "quiz", so passing it again in extra_rules repeats the key.
TEST(PollDecode, BadNumbersAndRepeatedKeysAreNoPoll) {
  for (const std::string &bad : std::vector<std::string>{
           // option_count as a float and past the unsigned range
           body("Q", R"(["A","B"])", 2)
               .replace(body("Q", R"(["A","B"])", 2).find(":2,"), 3, ":2.0,"),
           body("Q", R"(["A","B"])", 2)
               .replace(body("Q", R"(["A","B"])", 2).find(":2,"), 3, ":18446744073709551616,"),
           // a key given twice, at the top and inside the rules
           R"([qiv-poll:v1]{"question":"Q","question":"R","description":"","options":["A","B"],)"
           R"("rules":{"option_count":2,"public_votes":false,"multiple":false,)"
           R"("allow_change":false,"shuffle":false,"quiz":false}})",
           body("Q", R"(["A","B"])", 2, R"(,"quiz":true)"),
           // "shuffle" missing
           R"([qiv-poll:v1]{"question":"Q","description":"","options":["A","B"],)"
           R"("rules":{"option_count":2,"public_votes":false,"multiple":false,)"
           R"("allow_change":false,"quiz":false}})",
           body("Q", R"(["A","B"])", 2, R"(,"closes_at":1.5)"),
       })
    EXPECT_FALSE(PollDefinition::decode(bad).has_value()) << bad;
  // Absent "correct" and "closes_at" read as none; null "closes_at" too.
  const auto plain = PollDefinition::decode(body("Q", R"(["A","B"])", 2));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->rules.correct.empty());
  EXPECT_FALSE(plain->rules.closes_at);
}

TEST(PollDecode, SizeEdgesOfAValidBody) {
  // 16,000 and 16,001 bytes made of real text, not padding.
  std::string base = body("Q", R"(["A","B"])", 2);
  const std::size_t room = 16000 - base.size();
  PollDefinition poll = two_options();
  // The description stops at 1000 characters because 1001 would be refused for its own length,
  // whatever the total size.
  poll.description.assign(std::min<std::size_t>(room, 1000), 'd');
  std::string exact = poll.encode();
  // Newlines fill the rest and count towards the limit just as spaces do. The subtraction is
  // unsigned, so the encoded poll must not already be longer than 16000 bytes.
  exact.append(16000 - exact.size(), '\n');
  EXPECT_EQ(exact.size(), 16000u);
  EXPECT_TRUE(PollDefinition::decode(exact));
  EXPECT_FALSE(PollDefinition::decode(exact + "\n"));
  EXPECT_FALSE(PollDefinition::decode(std::string(" ") + poll.encode()));
  EXPECT_FALSE(PollDefinition::decode("[qiv-poll:v1]"));
  // The prefix is matched with its case.
  EXPECT_FALSE(PollDefinition::decode("[QIV-poll:v1]" + poll.encode().substr(13)));
}

TEST(PollValidateText, CharactersNotBytesAndCaseFolding) {
  std::string cyrillic_300;
  for (int i = 0; i < 300; ++i)
    cyrillic_300 += "ж";
  PollDefinition poll = two_options();
  // The poll is captured by reference, so each call checks it as last changed.
  const auto checked = [&]() {
    const auto result = poll.validate_text();
    return result ? std::string() : result.error();
  };
  const std::string question_error = "invalid poll question or option count";
  const std::string option_error = "answers must be unique, nonempty and at most 100 characters";
  poll.question = cyrillic_300;
  EXPECT_EQ(checked(), "");
  poll.question += "ж";
  EXPECT_EQ(checked(), question_error);
  poll.question = "   ";
  EXPECT_EQ(checked(), question_error);
  poll.question = "Q";
  // A blank description is allowed, unlike a blank question, but its length error uses the same
  // message as the question's.
  poll.description = "   ";
  EXPECT_EQ(checked(), "");
  poll.description = std::string(1001, 'd');
  EXPECT_EQ(checked(), question_error);
  poll.description.clear();
  // Folding maps one character to one: "Σ" equals "σ", but "ß" does not become "ss", so "Straße"
  // and "STRASSE" stay different. The row with three options has a count of 2 and fails on that
  // mismatch.
  const std::vector<std::pair<std::vector<std::string>, std::string>> options{
      {{"Ä", "ä"}, option_error},        {{"A", " a "}, option_error},
      {{"A", "\t"}, option_error},       {{"A", "A."}, ""},
      {{"Straße", "STRASSE"}, ""},       {{"Σ", "σ"}, option_error},
      {{"A", "B", "C"}, question_error},
  };
  for (const auto &[texts, expected] : options) {
    poll.options = texts;
    poll.rules.option_count = 2;
    EXPECT_EQ(checked(), expected) << texts[0] << "|" << texts[1];
  }
  // The count must match the list even inside 2..12.
  poll.options = {"A", "B"};
  poll.rules.option_count = 3;
  EXPECT_EQ(checked(), question_error);
}

TEST(PollRulesValidate, RangeOfCorrectBeforeTheQuizCheck) {
  PollRules rules;
  rules.option_count = 3;
  rules.correct = {5};
  // Not a quiz, and yet the range comes first.
  EXPECT_EQ(rules.validate(0).error(), "invalid correct answers");
  // Both the 5 and the repeated 0 are wrong here, and they share one message.
  rules.correct = {0, 5, 0};
  rules.quiz = true;
  EXPECT_EQ(rules.validate(0).error(), "invalid correct answers");
  rules.correct = {2};
  EXPECT_TRUE(rules.validate(0));
  // With now at 0 the deadline is the offset itself, so these two values sit on either side of the
  // limit.
  rules.closes_at = 31'622'400;
  EXPECT_TRUE(rules.validate(0));
  rules.closes_at = 31'622'401;
  EXPECT_EQ(rules.validate(0).error(), "poll deadline must be within the next year");
}

TEST(PollParticipantBody, HasNoCorrectKeyAndKeepsTheRest) {
  PollDefinition quiz = two_options();
  quiz.rules.quiz = true;
  quiz.rules.correct = {0};
  quiz.rules.closes_at = 99;
  const std::string members = quiz.participant_body();
  EXPECT_EQ(members.find("\"correct\""), std::string::npos);
  // The full form does contain the key, so the search above looks for text that encode really
  // writes.
  EXPECT_NE(quiz.encode().find("\"correct\":[0]"), std::string::npos);
  // Comparing with the same poll minus its answers shows that the quiz flag, the deadline and the
  // other fields are kept byte for byte.
  PollDefinition expected = quiz;
  expected.rules.correct.clear();
  EXPECT_EQ(members, expected.encode());
}

} // namespace
