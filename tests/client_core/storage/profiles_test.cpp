/*
 * Checks how the store saves a user's profile in `local_users` and picks the row that counts as
 * signed in. Secrets live in the keyring: the token and profile key columns hold the marker
 * 'secure-storage:v1', and a read puts the session's token in place of the marker. Tests therefore
 * sign in before they save, and those about older data insert rows by hand to get states such as a
 * plain key, a marker without its key or unreadable privacy settings.
 */
#include "client_core/storage/profiles.hpp"

#include "rows_test_support.hpp"

namespace {

using client_core::models::UserProfile;
using client_core::secure_storage::SecureSession;
using velmora::testing::RowsTest;
namespace store = client_core::storage;
namespace profiles = client_core::storage::profiles;

class ProfileTest : public RowsTest {
protected:
  // An ASSERT here ends only this helper, not the test that called it. Signing in also changes the
  // rows that the session's user already has, so its order relative to hand-written rows matters.
  void sign_in(int64_t server_user_id) {
    ASSERT_TRUE(store().set_auth_session({server_user_id, "live-access", "live-refresh", 9, {}}));
  }
  // The padded first name lets a test see the trimming, and the token equals the access token that
  // `sign_in` stores.
  static UserProfile profile_of(int64_t server_user_id, std::optional<int64_t> public_user_id) {
    UserProfile profile;
    profile.server_user_id = server_user_id;
    profile.public_user_id = public_user_id;
    profile.first_name = " Ann ";
    profile.username = "ann";
    profile.auth_token = "live-access";
    return profile;
  }
  // A failed save is reported here and gives back an empty profile, so the caller's later checks
  // still run.
  UserProfile saved(const UserProfile &profile) {
    auto result = store().save_profile(profile);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? *result : UserProfile{};
  }
  // A failed read also becomes nullopt, and only the EXPECT tells it from being signed out.
  std::optional<UserProfile> active() {
    auto result = store().active_profile();
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? *result : std::nullopt;
  }
};

// The signed-in user: a non-blank token column, newest `updated_at`, larger id on a tie.
TEST_F(ProfileTest, ActiveProfileIsTheNewestRowWithAToken) {
  // 'c' is newest at 9 but its token is blank, and 'd' is older at 4. 'a' and 'b' tie at 5, so
  // 'b', inserted later with the larger id, wins.
  exec("INSERT INTO local_users (display_name, created_at, auth_token, updated_at, username) "
       "VALUES ('a', 1, 'tok', 5, 'a'), ('b', 1, 'tok', 5, 'b'), ('c', 1, '   ', 9, 'c'), "
       "('d', 1, 'tok', 4, 'd')");
  const auto profile = active();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->username, "b");
  EXPECT_EQ(profile->auth_token, "tok"); // no keyring session: the column's own text
}

// The id alone, for a session whose server user the caller read already: the same row, and none
// where the profile read would find none.
TEST_F(ProfileTest, TheActiveProfileIdIsTheRowTheProfileReadFinds) {
  const auto id_for = [&](int64_t server_user) {
    auto id = store().active_profile_id(server_user);
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    return id ? *id : std::nullopt;
  };
  EXPECT_EQ(id_for(7), std::nullopt);
  // Signed in first: signing in marks and stamps every row of the session's user.
  sign_in(7);
  // Row 5 is newest but blank, rows 3 and 4 tie at 5, and row 6 of user 8 is older, which leaves
  // row 4.
  exec("INSERT INTO local_users (id, display_name, created_at, server_user_id, auth_token, "
       "updated_at) VALUES (3, 'a', 1, 7, 'secure-storage:v1', 5), (4, 'b', 1, 7, "
       "'secure-storage:v1', 5), (5, 'c', 1, 7, '  ', 9), (6, 'd', 1, 8, 'secure-storage:v1', 4)");
  const auto profile = active();
  ASSERT_TRUE(profile);
  EXPECT_EQ(id_for(7), profile->id);
  EXPECT_EQ(profile->id, 4);
  // The newest row belongs to another server user than the session's: signed out.
  EXPECT_EQ(id_for(8), std::nullopt);
}

TEST_F(ProfileTest, AMarkerWithoutAKeyringSessionIsSignedOut) {
  exec("INSERT INTO local_users (display_name, created_at, server_user_id, auth_token, "
       "updated_at) VALUES ('a', 1, 7, 'secure-storage:v1', 5)");
  EXPECT_EQ(active(), std::nullopt);
  // The same row becomes active once a session for its server user exists, and its token is then
  // the session's, not the marker.
  sign_in(7);
  const auto profile = active();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->auth_token, "live-access");
}

TEST_F(ProfileTest, ASessionOfAnotherServerUserHidesTheRow) {
  exec("INSERT INTO local_users (display_name, created_at, server_user_id, auth_token, "
       "updated_at) VALUES ('a', 1, 8, 'secure-storage:v1', 5)");
  sign_in(7);
  // The marker is written again after signing in, so that the mismatch of users 8 and 7 is all
  // that can hide the row.
  exec("UPDATE local_users SET auth_token = 'secure-storage:v1'");
  EXPECT_EQ(active(), std::nullopt);
}

TEST_F(ProfileTest, PrivacyFallsBackToTheLegacyFlags) {
  // The settings text does not parse, so the flags decide the fields they cover: 1 gives
  // "everyone" and 0 gives "nobody". Fields without a flag take fixed values.
  exec("INSERT INTO local_users (display_name, created_at, auth_token, updated_at, "
       "privacy_settings, show_phone, show_email, show_about) VALUES "
       "('a', 1, 'tok', 5, 'not json', 1, 0, 0)");
  auto profile = active();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->privacy.phone, "everyone");
  EXPECT_EQ(profile->privacy.email, "nobody");
  EXPECT_EQ(profile->privacy.about, "nobody");
  EXPECT_EQ(profile->privacy.first_name, "everyone");
  EXPECT_EQ(profile->privacy.birthday, "contacts");
  EXPECT_EQ(profile->privacy.last_seen, "everyone");
  EXPECT_EQ(profile->privacy.location, client_core::models::ProfilePrivacy::defaults().location);

  // An empty object does parse, so the result is the plain defaults although the flag columns
  // still hold 1, 0 and 0.
  exec("UPDATE local_users SET privacy_settings = '{}'");
  profile = active();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->privacy.to_json(), client_core::models::ProfilePrivacy::defaults().to_json());
}

TEST_F(ProfileTest, SaveNormalisesAndKeepsWhatTheServerLeftOut) {
  sign_in(7);
  UserProfile profile = profile_of(7, 70);
  profile.phone = "   ";
  profile.username_color = "";
  profile.profile_background = "  ";
  profile.avatar_path = "/a.png";
  UserProfile stored = saved(profile);
  EXPECT_EQ(stored.first_name, "Ann");
  EXPECT_EQ(stored.phone, std::nullopt);
  EXPECT_EQ(stored.username_color, "#2A8BE0");
  EXPECT_EQ(stored.profile_background, "solid:#C47A38");
  EXPECT_EQ(stored.auth_token, "live-access");
  // The column gets only the marker, while the returned profile carries the live token.
  EXPECT_EQ(one<std::string>("SELECT auth_token FROM local_users"), "secure-storage:v1");
  EXPECT_EQ(one<std::string>("SELECT display_name FROM local_users"), stored.display_name());

  // For `save_profile` a missing avatar means the server did not send one, so the stored path
  // stays. The public id 70 matches the first row, so no second one appears.
  profile.avatar_path.reset();
  stored = saved(profile);
  EXPECT_EQ(stored.avatar_path, "/a.png");
  EXPECT_EQ(one("SELECT COUNT(*) FROM local_users"), 1);

  // For `update_profile` a missing avatar is a removal, so the same empty field now clears the
  // path.
  stored.avatar_path.reset();
  auto updated = store().update_profile(stored);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(updated->avatar_path, std::nullopt);
}

TEST_F(ProfileTest, ANewProfileKeyGoesToTheKeyringAtOnce) {
  sign_in(7);
  const UserProfile stored = saved(profile_of(7, 70));
  EXPECT_EQ(one<std::string>("SELECT profile_key FROM local_users"), "secure-storage:v1");
  // The keyring entry is named after the local row id, so row 4 has "private-profile-key-4". The
  // name depends on the row, not on the server's user id.
  const auto key = keyring->stored("private-profile-key-" + std::to_string(stored.id));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 44U);
  // Saving again keeps that key.
  saved(profile_of(7, 70));
  EXPECT_EQ(keyring->stored("private-profile-key-" + std::to_string(stored.id)), key);
}

TEST_F(ProfileTest, APlainKeyInTheTableMovesIntoTheKeyring) {
  // The row has no server user id, so the save finds it through public id 70. Its key must move
  // over unchanged, not be replaced by a new one.
  exec("INSERT INTO local_users (id, display_name, created_at, public_user_id, profile_key, "
       "updated_at) VALUES (4, 'a', 1, 70, 'old-plain-key', 1)");
  sign_in(7);
  saved(profile_of(7, 70));
  EXPECT_EQ(keyring->stored("private-profile-key-4"), "old-plain-key");
  EXPECT_EQ(one<std::string>("SELECT profile_key FROM local_users"), "secure-storage:v1");
}

TEST_F(ProfileTest, AMarkerWhoseKeyIsMissingGetsANewKeyInTheKeyring) {
  // The marker promises a keyring entry that was never stored. The save must make a key rather
  // than fail or leave the marker pointing at nothing.
  exec("INSERT INTO local_users (id, display_name, created_at, public_user_id, profile_key, "
       "updated_at) VALUES (4, 'a', 1, 70, 'secure-storage:v1', 1)");
  sign_in(7);
  saved(profile_of(7, 70));
  const auto key = keyring->stored("private-profile-key-4");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 44U);
}

TEST_F(ProfileTest, KeyringFailureWhileResolvingTheKeyWritesNothing) {
  exec("INSERT INTO local_users (id, display_name, created_at, public_user_id, profile_key, "
       "updated_at, username) VALUES (4, 'a', 1, 70, 'secure-storage:v1', 1, 'before')");
  sign_in(7);
  // Set after signing in, so that only the save meets the failing keyring. An unreadable key is
  // not a missing one: the save stops with the keyring's error, and the username stays 'before'
  // instead of becoming "ann".
  keyring->fail_read("Platform secure storage failure: locked");
  auto result = store().save_profile(profile_of(7, 70));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("locked"), std::string::npos);
  EXPECT_EQ(one<std::string>("SELECT username FROM local_users"), "before");
}

TEST_F(ProfileTest, WithoutPublicIdEverySaveInsertsAndNoTokenIsNoRows) {
  sign_in(7);
  // Without a public id there is nothing to match an existing row by, so two equal saves leave two
  // rows, each with a key marker of its own.
  saved(profile_of(7, std::nullopt));
  saved(profile_of(7, std::nullopt));
  EXPECT_EQ(one("SELECT COUNT(*) FROM local_users"), 2);
  EXPECT_EQ(one("SELECT COUNT(*) FROM local_users WHERE profile_key = 'secure-storage:v1'"), 2);

  // Emptied so that no row of the earlier saves is left with a token. The tokenless save then ends
  // in the no-rows error, even though user 7 has a session.
  exec("DELETE FROM local_users");
  UserProfile tokenless = profile_of(7, 80);
  tokenless.auth_token.reset();
  auto result = store().save_profile(tokenless);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Query returned no rows");
}

TEST_F(ProfileTest, SavedPublicIdIgnoresTheToken) {
  EXPECT_EQ(store().saved_public_user_id().value(), std::nullopt);
  // None of these rows has a token. 'b' is newest at 9 but has no server user id, so it is passed
  // over, and 'a' at 3 beats 'c' at 2.
  exec("INSERT INTO local_users (display_name, created_at, server_user_id, public_user_id, "
       "updated_at) VALUES ('a', 1, 7, 70, 3), ('b', 1, NULL, 90, 9), ('c', 1, 8, 80, 2)");
  EXPECT_EQ(store().saved_public_user_id().value(), 70);
}

// The profile is saved after every sign-in and profile answer: after a first save no other
// compiles a statement.
TEST_F(ProfileTest, SavingAgainCompilesNothing) {
  sign_in(7);
  saved(profile_of(7, 70));
  // Counted after the first save, which may still compile. The changed `about` text gives each
  // later save something new to write.
  const int64_t compiled = store().connection().compiled_statements();
  for (int i = 0; i < 3; ++i) {
    UserProfile profile = profile_of(7, 70);
    profile.about = "about " + std::to_string(i);
    EXPECT_EQ(saved(profile).about, profile.about);
  }
  EXPECT_EQ(store().connection().compiled_statements(), compiled);
}

TEST(ProfileNormalisers, TrimAndDefault) {
  EXPECT_EQ(profiles::normalized_username_color("  #FF0000 "), "#FF0000");
  EXPECT_EQ(profiles::normalized_username_color("\t "), "#2A8BE0");
  // Only blanks lead to the default: other text is trimmed and kept, without a check that it is a
  // colour.
  EXPECT_EQ(profiles::normalized_username_color("not-a-colour"), "not-a-colour");
  EXPECT_EQ(profiles::normalized_profile_background(""), "solid:#C47A38");
  EXPECT_EQ(profiles::normalized_profile_background(" gradient2:cone "), "gradient2:cone");
}

} // namespace
