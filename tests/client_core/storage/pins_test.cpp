/*
 * Checks that the pins marked on messages and the pin copied onto their chat stay in step through
 * the store's pin, unpin, clear and refresh calls. Rows are set up with plain SQL, the store is
 * called, and the tables are then read back with SQL, apart from the pinned list, which is read
 * through the store. The fixture puts the chat's `updated_at` at 1, so a call that moves the chat
 * shows as a larger number.
 */
#include <functional>

#include "rows_test_support.hpp"

namespace {

using velmora::testing::RowsTest;
namespace store = client_core::storage;

class PinTest : public RowsTest {
protected:
  void SetUp() override {
    RowsTest::SetUp();
    chat = add_chat("c");
    exec("UPDATE chats SET updated_at = 1");
  }
  std::string chat_pin() {
    // There is no WHERE clause, so a test must keep to the one chat of the fixture. NULL columns
    // read as 'none', and a chat without a pin gives "none none".
    return one<std::string>("SELECT COALESCE(pinned_message_id, 'none') || ' ' || "
                            "COALESCE(pinned_message_body, 'none') FROM chats");
  }
  int64_t chat = 0;
};

TEST_F(PinTest, PinningTwiceKeepsTheFirstPinTime) {
  const int64_t id = add_message(chat, 5, "first words");
  ASSERT_TRUE(store().pin_message(chat, id));
  const int64_t pinned_at = one("SELECT pinned_at FROM messages");
  // Only a time in milliseconds passes this bound: the present is about 1.7e12 in milliseconds but
  // 1.7e9 in seconds.
  EXPECT_GT(pinned_at, 100'000'000'000);
  EXPECT_EQ(chat_pin(), std::to_string(id) + " first words");
  EXPECT_GT(one("SELECT updated_at FROM chats"), 1000);
  // Back to 1, because a second move within the same clock tick could not be told from none.
  exec("UPDATE chats SET updated_at = 1");
  ASSERT_TRUE(store().pin_message(chat, id));
  EXPECT_EQ(one("SELECT pinned_at FROM messages"), pinned_at);
  EXPECT_EQ(one("SELECT updated_at FROM chats"), 1) << "a pin that comes again moves nothing";
  EXPECT_EQ(chat_pin(), std::to_string(id) + " first words");
}

TEST_F(PinTest, PinningAMissingMessageIsNoRows) {
  auto pinned = store().pin_message(chat, 99);
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().kind(), store::StoreError::Kind::no_rows);
  EXPECT_EQ(chat_pin(), "none none");
  EXPECT_EQ(one("SELECT updated_at FROM chats"), 1);
}

TEST_F(PinTest, UnpinningFallsBackToTheNewestRemainingPin) {
  const int64_t older =
      add_message(chat, 5, "older **one**", ", is_pinned, pinned_at", ", 1, 1700000000000");
  const int64_t newer =
      add_message(chat, 6, "newer", ", is_pinned, pinned_at", ", 1, 1700000005000");
  ASSERT_TRUE(store().unpin_message(chat, newer));
  // The chat holds the preview of the body rather than its raw text, so the expected value goes
  // through the same function.
  EXPECT_EQ(chat_pin(),
            std::to_string(older) + " " + client_core::formatting::preview("older **one**"));
  ASSERT_TRUE(store().unpin_message(chat, older));
  EXPECT_EQ(chat_pin(), "none none");
}

TEST_F(PinTest, PinTimesInSecondsRankAsMilliseconds) {
  // 1.7e9 seconds ranks as 1.7e12 ms: above 1.6e12, below 1.8e12.
  const int64_t seconds =
      add_message(chat, 1, "seconds", ", is_pinned, pinned_at", ", 1, 1700000000");
  add_message(chat, 2, "ms", ", is_pinned, pinned_at", ", 1, 1600000000000");
  ASSERT_TRUE(store().refresh_chat_pin_from_latest(chat));
  EXPECT_EQ(chat_pin(), std::to_string(seconds) + " seconds");
  // The send time ranks it instead: 1750000000 seconds is 1.75e12 ms, above the 1.7e12 of the row
  // before.
  const int64_t by_sent_at =
      add_message(chat, 1750000000, "sent", ", is_pinned", ", 1"); // no pin time at all
  ASSERT_TRUE(store().refresh_chat_pin_from_latest(chat));
  EXPECT_EQ(chat_pin(), std::to_string(by_sent_at) + " sent");
}

TEST_F(PinTest, ClearingAChatWithoutPinsKeepsItsPlace) {
  add_message(chat, 1, "x");
  ASSERT_TRUE(store().clear_chat_pin(chat));
  EXPECT_EQ(one("SELECT updated_at FROM chats"), 1);
  const int64_t id = add_message(chat, 2, "y");
  ASSERT_TRUE(store().pin_message(chat, id));
  // Pinning has just moved the chat, so the mark is reset to show that clearing a real pin moves
  // it again.
  exec("UPDATE chats SET updated_at = 1");
  ASSERT_TRUE(store().clear_chat_pin(chat));
  EXPECT_EQ(chat_pin(), "none none");
  EXPECT_GT(one("SELECT updated_at FROM chats"), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE is_pinned <> 0 OR pinned_at IS NOT NULL"), 0);
}

TEST_F(PinTest, PinnedListLeavesOutDeletedMessages) {
  const int64_t shown = add_message(chat, 1, "x", ", is_pinned", ", 1");
  add_message(chat, 2, "y", ", is_pinned, deleted_at", ", 1, 5");
  add_message(chat, 3, "z");
  auto pinned = store().pinned_messages(chat);
  ASSERT_TRUE(pinned);
  ASSERT_EQ(pinned->size(), 1U);
  EXPECT_EQ(pinned->front().id, shown);
}

TEST_F(PinTest, ARefusedChatUpdateLeavesTheMessagePinsAsTheyWere) {
  const int64_t pinned =
      add_message(chat, 5, "pinned", ", is_pinned, pinned_at", ", 1, 1700000000000");
  const int64_t other = add_message(chat, 6, "other");
  exec("UPDATE chats SET pinned_message_id = " + std::to_string(pinned) +
       ", pinned_message_body = 'pinned'");
  // Created after the chat's pin is set by hand, since it would refuse that UPDATE as well. Each
  // action below has to change this column, so it fails, and its change to the messages must be
  // rolled back with it.
  exec("CREATE TRIGGER refuse_pin BEFORE UPDATE OF pinned_message_id ON chats "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto pins = [&] {
    return one<std::string>("SELECT group_concat(id || ':' || is_pinned || ':' || "
                            "COALESCE(pinned_at, '-'), ',') FROM messages");
  };
  const std::string before = pins();
  const struct {
    const char *action;
    std::function<store::StoreResult<void>()> run;
  } cases[] = {
      {"pin", [&] { return store().pin_message(chat, other); }},
      {"unpin", [&] { return store().unpin_message(chat, pinned); }},
      {"clear", [&] { return store().clear_chat_pin(chat); }},
  };
  // `before` is taken once, so each case relies on the one before it having left no trace.
  for (const auto &c : cases) {
    EXPECT_FALSE(c.run()) << c.action;
    EXPECT_EQ(pins(), before) << c.action;
    EXPECT_EQ(chat_pin(), std::to_string(pinned) + " pinned") << c.action;
  }
}

} // namespace
