/*
 * Checks the discussion cache, which keeps one JSON record per chat. Sound records go in through
 * the store, damaged ones through plain SQL, and each way of reading is then checked for how it
 * treats damage: a single read reports an error, the channel lookup skips the chat, and the id
 * list and whole-cache read still include it.
 */
#include "rows_test_support.hpp"

namespace {

using discussions_ui::discussion_types::DiscussionInfo;
using velmora::testing::RowsTest;
namespace store = client_core::storage;

class DiscussionTest : public RowsTest {
protected:
  // Neighbouring rules get opposite values, so mixing up two adjacent ones changes the record and
  // its text.
  static DiscussionInfo info(std::string channel, std::string post = "post-1") {
    DiscussionInfo record;
    record.channel_id = std::move(channel);
    record.channel_name = "News";
    record.message_id = std::move(post);
    record.rules.files = true;
    record.rules.voice = false;
    record.rules.video = true;
    record.rules.show_participants = false;
    return record;
  }
  // A failed assertion leaves only this helper; the calling test carries on.
  void cache(int64_t chat, const DiscussionInfo &record) {
    auto done = store().cache_discussion(chat, record);
    ASSERT_TRUE(done) << done.error().message();
  }
  // Bypasses the store's encoding, the way to get text into the table that it would not produce
  // itself.
  void put_raw(int64_t chat, const std::string &value) {
    auto done = store().connection().execute(
        "INSERT INTO discussion_cache(chat_id, value) VALUES (?1, ?2)", chat, value);
    ASSERT_TRUE(done) << done.error().message();
  }
};

TEST_F(DiscussionTest, TheNewestCopyReplacesTheOldOneAndIsStoredCompact) {
  const int64_t chat = add_chat("thread");
  // The read succeeds and holds no record: a chat that was never cached is not an error.
  EXPECT_EQ(store().discussion_info(chat).value(), std::nullopt);
  cache(chat, info("ch-1", "post-1"));
  const DiscussionInfo newer = info("ch-1", "post-2");
  cache(chat, newer);
  EXPECT_EQ(store().discussion_info(chat).value(), newer);
  // One row comes back, so the second write replaced the first. The exact text also fixes the
  // member order and the absence of spaces.
  EXPECT_EQ(texts("SELECT value FROM discussion_cache"),
            (std::vector<std::string>{
                "{\"channel_id\":\"ch-1\",\"channel_name\":\"News\",\"message_id\":\"post-2\","
                "\"rules\":{\"files\":true,\"voice\":false,\"video\":true,"
                "\"show_participants\":false}}"}));
}

TEST_F(DiscussionTest, ADamagedCopyIsAConversionError) {
  const int64_t chat = add_chat("thread");
  // Three kinds of damage: members missing, no JSON at all, and a number where the channel id
  // should be text.
  for (const char *value : {"{}", "not json",
                            "{\"channel_id\":1,\"channel_name\":\"n\","
                            "\"message_id\":\"m\",\"rules\":{}}"}) {
    exec("DELETE FROM discussion_cache");
    put_raw(chat, value);
    auto read = store().discussion_info(chat);
    ASSERT_FALSE(read) << value;
    EXPECT_EQ(read.error().kind(), store::StoreError::Kind::conversion) << value;
    EXPECT_NE(read.error().message().find("index: 0"), std::string::npos);
  }
}

TEST_F(DiscussionTest, ChannelDiscussionsSkipDamagedCopiesAndMatchBytes) {
  const int64_t first = add_chat("a");
  const int64_t broken = add_chat("b");
  const int64_t other = add_chat("c");
  const int64_t second = add_chat("d");
  const int64_t similar = add_chat("e");
  cache(first, info("ch-1"));
  // Names ch-1 but lacks the closing brace, so the lookup by channel must pass over it without
  // failing.
  put_raw(broken, "{\"channel_id\":\"ch-1\"");
  cache(other, info("ch-2"));
  cache(second, info("ch-1", "post-9"));
  // Differs from ch-1 only in letter case and must not match it.
  cache(similar, info("CH-1"));
  EXPECT_EQ(store().discussion_chats_for_channel("ch-1").value(),
            (std::vector<int64_t>{first, second}));
  EXPECT_EQ(store().discussion_chats_for_channel("ch-3").value(), std::vector<int64_t>{});
  EXPECT_EQ(store().discussion_chat_ids().value(),
            (std::set<int64_t>{first, broken, other, second, similar}));
  // The whole cache: the damaged copy is a discussion chat without a record.
  const auto cached = store().discussion_cache().value();
  ASSERT_EQ(cached.size(), 5u);
  // at() throws for an absent key, so this proves that the damaged chat is present with an empty
  // record.
  EXPECT_FALSE(cached.at(broken));
  ASSERT_TRUE(cached.at(second));
  EXPECT_EQ(cached.at(second)->message_id, "post-9");
  EXPECT_EQ(cached.at(similar)->channel_id, "CH-1");
}

TEST_F(DiscussionTest, AnEmptyCacheAndDeletedChats) {
  EXPECT_TRUE(store().discussion_chat_ids().value().empty());
  const int64_t chat = add_chat("thread");
  cache(chat, info("ch-1"));
  // Deleting the chat takes its cached record along; the test never clears the cache itself.
  exec("DELETE FROM chats");
  EXPECT_TRUE(store().discussion_chat_ids().value().empty());
  // A chat that does not exist cannot be cached.
  EXPECT_FALSE(store().cache_discussion(chat + 1, info("ch-1")));
}

} // namespace
