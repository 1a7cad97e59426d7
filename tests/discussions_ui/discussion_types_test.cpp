/*
 * Checks how discussion settings and the record holding them are read from JSON and written back.
 * The rules fill in defaults for missing keys, while the record refuses to be read without its
 * own.
 */
#include "discussions_ui/discussion_types.hpp"

#include <gtest/gtest.h>

namespace {

using namespace discussions_ui::discussion_types;

TEST(DiscussionRules, DefaultsForMissingKeys) {
  const auto empty = DiscussionRules::from_json("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, DiscussionRules{});
  EXPECT_TRUE(empty->show_participants);
  // `show_participants` is the one flag that defaults to true, so turning it off leaves all four
  // false. The unknown key `x` is ignored.
  const auto hidden = DiscussionRules::from_json(R"({"show_participants":false,"x":1})");
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(*hidden, (DiscussionRules{false, false, false, false}));
  EXPECT_FALSE(DiscussionRules::from_json(R"({"files":1})").has_value());
  EXPECT_FALSE(DiscussionRules::from_json(R"({"files":true,"files":true})").has_value());
}

TEST(DiscussionInfo, CompactFormRoundTrips) {
  // The flags are in the order files, voice, video, show_participants. The quote in the id checks
  // escaping both ways.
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
  // `rules` must be present but may be empty, since its keys have defaults.
  EXPECT_TRUE(DiscussionInfo::from_json(
      R"({"channel_id":"c","channel_name":"n","message_id":"m","rules":{}})"));
}

} // namespace
