/*
 * Exercises the auto-delete policy, stored as one JSON text per local user. The owner is the
 * signed-in user with the latest updated_at, so the tests change local_users and then save or read
 * through the store to see whose policy applies. Reading falls back to "off" when nothing usable
 * is stored, whereas saving without a signed-in user fails.
 */
#include "rows_test_support.hpp"

namespace {

using client_core::models::AutoDeletePolicy;
using velmora::testing::RowsTest;
namespace store = client_core::storage;

class AutoDeleteTest : public RowsTest {
protected:
  // The id comes from the connection's latest insert, so no other insert may run between the two
  // statements.
  int64_t add_user(const std::string &token, int64_t updated_at) {
    auto done = store().connection().execute(
        "INSERT INTO local_users (display_name, created_at, auth_token, updated_at) "
        "VALUES ('u', 1, ?1, ?2)",
        token, updated_at);
    EXPECT_TRUE(done);
    return db->connection().last_insert_rowid();
  }
  static AutoDeletePolicy policy(int64_t global, std::map<std::string, int64_t> chats = {}) {
    AutoDeletePolicy p;
    p.global_seconds = global;
    p.chats = std::move(chats);
    return p;
  }
  // ASSERT_TRUE needs a void function, and it leaves only this helper: the calling test goes on
  // after a failed read.
  void expect_policy(const AutoDeletePolicy &expected) {
    auto read = store().auto_delete_policy();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->global_seconds, expected.global_seconds);
    EXPECT_EQ(read->chats, expected.chats);
  }
  // Gives "<user id> <json>", so one comparison checks both the owner and the stored text.
  std::vector<std::string> rows() {
    return texts("SELECT user_id || ' ' || policy FROM auto_delete_preferences ORDER BY user_id");
  }
};

TEST_F(AutoDeleteTest, ANewDatabaseHasAutoDeleteOff) { expect_policy(policy(0)); }

TEST_F(AutoDeleteTest, ASavedPolicyReadsBackEqual) {
  add_user("secure-storage:v1", 5);
  const AutoDeletePolicy saved = policy(86400, {{"chat-b", 60}, {"chat-a", 0}});
  ASSERT_TRUE(store().save_auto_delete_policy(saved));
  expect_policy(saved);
  // The second policy has no chats, so reading it back equal shows that a save replaces the old
  // one and does not merge.
  ASSERT_TRUE(store().save_auto_delete_policy(policy(3600)));
  expect_policy(policy(3600));
  EXPECT_EQ(one("SELECT COUNT(*) FROM auto_delete_preferences"), 1);
}

TEST_F(AutoDeleteTest, SavingWithNobodySignedInIsAnErrorAndWritesNothing) {
  // Three ways of being signed out: an empty token, a blank one and NULL.
  add_user("", 5);
  add_user("   ", 6);
  exec("INSERT INTO local_users (display_name, created_at, updated_at) VALUES ('none', 1, 7)");
  auto saved = store().save_auto_delete_policy(policy(60));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), store::StoreError::Kind::no_rows);
  EXPECT_TRUE(rows().empty());
  expect_policy(policy(0));
}

TEST_F(AutoDeleteTest, TheNewestSignedInUserOwnsThePolicy) {
  const int64_t older = add_user("t", 10);
  const int64_t newer = add_user("t", 20);
  add_user(" ", 30); // blank token: signed out
  ASSERT_TRUE(store().save_auto_delete_policy(policy(60)));
  EXPECT_EQ(rows(), (std::vector<std::string>{std::to_string(newer) + " " + policy(60).to_json()}));

  exec("UPDATE local_users SET updated_at = 20 WHERE id = " + std::to_string(older));
  ASSERT_TRUE(store().save_auto_delete_policy(policy(120)));
  // On equal times the larger id wins.
  EXPECT_EQ(rows().size(), 1U);
  expect_policy(policy(120));

  // Time 30 now beats 20. The blank-token row also has time 30 and a larger id, so it would win if
  // signed-out rows counted.
  exec("UPDATE local_users SET updated_at = 30 WHERE id = " + std::to_string(older));
  expect_policy(policy(0)); // the older user has never stored one
  ASSERT_TRUE(store().save_auto_delete_policy(policy(7)));
  expect_policy(policy(7));
  EXPECT_EQ(rows().size(), 2U);
}

TEST_F(AutoDeleteTest, AnUnreadableStoredPolicyReadsAsOffUntilTheNextSave) {
  const int64_t user = add_user("t", 1);
  // Text that is not JSON, a repeated key, and a value of the wrong type.
  for (const char *stored : {"not json", "{\"global_seconds\":1,\"global_seconds\":2}",
                             "{\"global_seconds\":\"soon\"}"}) {
    exec("DELETE FROM auto_delete_preferences");
    auto put = store().connection().execute(
        "INSERT INTO auto_delete_preferences (user_id, policy) VALUES (?1, ?2)", user, stored);
    ASSERT_TRUE(put);
    expect_policy(policy(0));
    // Reading must not repair or remove the text it could not use.
    EXPECT_EQ(texts("SELECT policy FROM auto_delete_preferences"),
              std::vector<std::string>{stored});
  }
  ASSERT_TRUE(store().save_auto_delete_policy(policy(30, {{"c", 5}})));
  expect_policy(policy(30, {{"c", 5}}));
}

} // namespace
