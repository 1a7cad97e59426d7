/*
 * Pins down the JSON contract of discussion rules, the discussion info that embeds them, and the
 * overview that pairs rules with a list of threads. The rules object is lenient about missing keys
 * and fills in defaults, while the records around it insist on their own keys. Writing is compact
 * with a fixed key order, so the expected texts are compared byte for byte.
 */
#include "records/discussion_types.hpp"

#include <gtest/gtest.h>

namespace {

using namespace discussions_ui::discussion_types;

TEST(DiscussionRules, DefaultsForMissingKeys) {
  // An empty object gives the same rules as default construction: participants are shown and the
  // other three flags are off. Changing a default in the struct therefore also changes what stored
  // text without that key means.
  const auto empty = DiscussionRules::from_json("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, DiscussionRules{});
  EXPECT_TRUE(empty->show_participants);
  const auto hidden = DiscussionRules::from_json(R"({"show_participants":false,"x":1})");
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(*hidden, (DiscussionRules{false, false, false, false}));
  // A number does not stand in for a boolean, and a repeated key is refused even when both values
  // agree.
  EXPECT_FALSE(DiscussionRules::from_json(R"({"files":1})").has_value());
  EXPECT_FALSE(DiscussionRules::from_json(R"({"files":true,"files":true})").has_value());
}

TEST(DiscussionRules, WrittenCompactInOrderAndReadBack) {
  const DiscussionRules rules{false, true, true, false};
  EXPECT_EQ(rules.to_json(),
            R"({"files":false,"voice":true,"video":true,"show_participants":false})");
  // The parsed result is compared directly with a plain value. A failed parse holds an error and
  // compares unequal, so no separate success check is needed.
  EXPECT_EQ(DiscussionRules::from_json(rules.to_json()), rules);
  EXPECT_EQ(DiscussionRules{}.to_json(),
            R"({"files":false,"voice":false,"video":false,"show_participants":true})");
}

TEST(DiscussionInfo, CompactFormRoundTrips) {
  // The quote inside the id makes the round trip cover escaping in both directions.
  const DiscussionInfo info{"c\"1", "News", "m7", {true, false, true, true}};
  EXPECT_EQ(info.to_json(),
            R"({"channel_id":"c\"1","channel_name":"News","message_id":"m7",)"
            R"("rules":{"files":true,"voice":false,"video":true,"show_participants":true}})");
  const auto read = DiscussionInfo::from_json(info.to_json());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, info);
}

TEST(DiscussionInfo, RequiresEveryKey) {
  EXPECT_FALSE(
      DiscussionInfo::from_json(R"({"channel_id":"c","channel_name":"n","message_id":"m"})"));
  EXPECT_FALSE(DiscussionInfo::from_json(R"({"channel_id":"c","channel_name":"n","rules":{}})"));
  EXPECT_FALSE(DiscussionInfo::from_json(
      R"({"channel_id":1,"channel_name":"n","message_id":"m","rules":{}})"));
  // The rules key must be present, but its object may be empty. This accepted text also shows that
  // the refusals above come from the missing or mistyped key and not from the empty rules.
  EXPECT_TRUE(DiscussionInfo::from_json(
      R"({"channel_id":"c","channel_name":"n","message_id":"m","rules":{}})"));
}

} // namespace

namespace {

TEST(DiscussionOverviewRecord, RulesAndThreads) {
  namespace dt = discussions_ui::discussion_types;
  const auto overview = dt::DiscussionOverview::from_json(
      R"({"threads":[{"count":3,"chat_id":"d1","message_id":"p1","x":null}],"rules":{},"y":1})");
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_EQ(overview->rules, dt::DiscussionRules{});
  ASSERT_EQ(overview->threads.size(), 1u);
  // The summary is built in the order message, chat, count, which differs from the key order in
  // the text above; fields are matched by key.
  EXPECT_EQ(overview->threads[0], (dt::DiscussionSummary{"p1", "d1", 3}));
  struct Case {
    const char *body;
    const char *error;
  };
  // Absent and null are different here: a missing files flag takes its default, but a null one is
  // an error. The expected strings are fragments, looked up anywhere in the message.
  const Case refused[] = {
      {R"({"threads":[]})", "missing field `rules`"},
      {R"({"rules":{}})", "missing field `threads`"},
      {R"({"rules":{},"threads":[{"chat_id":"d","message_id":"p"}]})", "missing field `count`"},
      {R"({"rules":{},"threads":[{"chat_id":"d","message_id":"p","count":1.5}]})", "i64"},
      {R"({"rules":{},"threads":null})", "expected a sequence"},
      {R"({"rules":{"files":null},"threads":[]})", "expected a boolean"},
      {R"({"rules":{},"rules":{},"threads":[]})", "duplicate field `rules`"},
      {R"({"rules":{},"threads":[{"chat_id":"d","chat_id":"e","message_id":"p","count":1}]})",
       "duplicate field `chat_id`"},
  };
  for (const Case &c : refused) {
    const auto read = dt::DiscussionOverview::from_json(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

} // namespace
