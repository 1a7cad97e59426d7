/*
 * Exercises the stored sign-in, which is kept in two places: the session itself in the keyring and
 * a marker text in the auth_token column of local_users. The tests seed users, store or clear the
 * session through store(), then compare the session read back, the rows and the cache folder.
 * Injected keyring errors show that a failed step leaves rows and cached files as they were.
 */
#include "rows_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::secure_storage::SecureSession;
using velmora::testing::RowsTest;
namespace store = client_core::storage;

// Server user id 5 matches the row 'five' of add_users, so that row has to receive the marker.
const SecureSession session_of_5{5, "access", "refresh", 99, "s-1"};

class AuthSessionTest : public RowsTest {
protected:
  // 'five' starts without a marker while the other two carry one, so storing a session has to set
  // one row and clear two. The times 1, 2 and 3 differ, which makes any rewrite visible.
  void add_users() {
    exec("INSERT INTO local_users (display_name, created_at, server_user_id, auth_token, "
         "updated_at) VALUES ('five', 1, 5, NULL, 1), ('nine', 1, 9, 'secure-storage:v1', 2), "
         "('none', 1, NULL, 'secure-storage:v1', 3)");
  }
};

TEST_F(AuthSessionTest, StoringMarksOnlyTheRowsOfItsServerUser) {
  add_users();
  ASSERT_TRUE(store().set_auth_session(session_of_5));
  EXPECT_EQ(store().auth_session().value(), session_of_5);
  EXPECT_EQ(texts("SELECT COALESCE(auth_token, '<none>') FROM local_users ORDER BY id"),
            (std::vector<std::string>{"secure-storage:v1", "<none>", "<none>"}));
  // A single distinct time means the rows that lost their marker were stamped together with the
  // one that gained it.
  EXPECT_EQ(one("SELECT COUNT(DISTINCT updated_at) FROM local_users"), 1);
  EXPECT_GT(one("SELECT MIN(updated_at) FROM local_users"), 1000);
}

TEST_F(AuthSessionTest, KeyringFailureOnStoreLeavesTheTable) {
  add_users();
  keyring->fail_write("Platform secure storage failure: locked");
  auto stored = store().set_auth_session(session_of_5);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), store::StoreError::Kind::wrapped);
  EXPECT_NE(stored.error().message().find("locked"), std::string::npos);
  // The query joins token and time, so "secure-storage:v12" is the marker "secure-storage:v1"
  // followed by the untouched time 2.
  EXPECT_EQ(texts("SELECT COALESCE(auth_token, '<none>') || updated_at FROM local_users"),
            (std::vector<std::string>{"<none>1", "secure-storage:v12", "secure-storage:v13"}));
}

TEST_F(AuthSessionTest, KeyringFailureOnSignOutKeepsMarkersAndCache) {
  add_users();
  write_file(cache() / "photo.jpg");
  keyring->fail_delete("Platform secure storage failure: no bus");
  auto cleared = store().clear_auth_session();
  ASSERT_FALSE(cleared);
  EXPECT_NE(cleared.error().message().find("no bus"), std::string::npos);
  EXPECT_EQ(one("SELECT COUNT(*) FROM local_users WHERE auth_token = 'secure-storage:v1'"), 2);
  EXPECT_TRUE(fs::exists(cache() / "photo.jpg"));
}

TEST_F(AuthSessionTest, SignOutClearsEverythingButNeverFollowsALink) {
  add_users();
  ASSERT_TRUE(store().set_auth_session(session_of_5));
  const fs::path outside = write_file(folder() / "outside" / "keep.txt");
  write_file(cache() / "a" / "photo.jpg");
  // Deleting the cache through this link would reach keep.txt outside it.
  fs::create_directory_symlink(outside.parent_path(), cache() / "a" / "link");
  ASSERT_TRUE(store().clear_auth_session());
  EXPECT_EQ(store().auth_session().value(), std::nullopt);
  EXPECT_EQ(one("SELECT COUNT(*) FROM local_users WHERE auth_token IS NOT NULL"), 0);
  // symlink_status does not follow links, so a dangling link left at this path would still count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache())));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(AuthSessionTest, SignOutRemovesACacheThatIsALinkAsALink) {
  const fs::path outside = write_file(folder() / "elsewhere" / "keep.txt");
  // Here the cache path itself is the link: it has to go while its target keeps its content.
  fs::create_directory_symlink(outside.parent_path(), cache());
  ASSERT_TRUE(store().clear_auth_session());
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache())));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(AuthSessionTest, SignOutWithoutCacheSucceeds) {
  add_users();
  ASSERT_FALSE(fs::exists(cache()));
  ASSERT_TRUE(store().clear_auth_session());
  EXPECT_EQ(one("SELECT COUNT(*) FROM local_users WHERE auth_token IS NULL"), 3);
}

TEST_F(AuthSessionTest, AStoredSessionThatDoesNotParseIsAnError) {
  // JSON cut off after the colon: this has to be an error, not the empty result that a signed-out
  // user gets.
  keyring->put("active-session", "{\"server_user_id\":");
  auto session = store().auth_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "the authentication session in secure storage is invalid");
}

} // namespace
