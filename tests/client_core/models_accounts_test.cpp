/*
 * Checks how the account records are read from JSON: search results and profiles, blocked users,
 * linked accounts and login challenges. Small helpers build a valid answer to which a test adds or
 * from which it leaves out one detail, and the test then looks at the resulting fields or the
 * exact error text. Records may come as objects with named members or as arrays in member order,
 * and the same rules on defaults, nulls and missing values are tried on both. The last tests cover
 * the names shown for a user and the independence of copies.
 */
#include "client_core/models.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace client_core::models;

namespace {

// A search result with every required key and nothing else.
std::string minimal_user(std::string_view extra = "") {
  // The object stays open until `extra` has been added, so a test can append members, including
  // ones that are already present, to provoke a duplicate.
  std::string text = R"({"public_user_id":7,"username":"ann","first_name":"Ann","last_name":"Lee",)"
                     R"("status":"online","last_seen_label":"online")";
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// The records are inserted as raw text, so a caller can pass objects, arrays, scalars or several
// of them joined by commas.
std::string search_answer(std::string_view records) {
  return R"({"users":[)" + std::string(records) + "]}";
}

TEST(AccountRecords, SearchResultDefaults) {
  const auto list = UserSearchResult::list_from_json(search_answer(minimal_user()));
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  const UserSearchResult &user = list->front();
  EXPECT_EQ(user.public_user_id, 7);
  EXPECT_EQ(user.email, "");
  EXPECT_EQ(user.profile_background, "");
  EXPECT_FALSE(user.phone.has_value());
  EXPECT_FALSE(user.profile_coordinates.has_value());
  // Absent visibility flags do not share one default: phone, email and birthday start hidden, the
  // other six start shown. A server that leaves the flags out thus does not expose contact
  // details.
  EXPECT_TRUE(user.show_username_color && user.show_about && user.show_avatar &&
              user.show_first_name && user.show_last_name && user.show_last_seen);
  EXPECT_FALSE(user.show_phone || user.show_email || user.show_birthday);
}

// The valid record comes first, yet the caller gets no partial list: one record without a required
// field turns the whole answer into an error that names the field.
TEST(AccountRecords, OneBadRecordFailsTheWholeList) {
  const std::string without_status =
      R"({"public_user_id":8,"username":"b","first_name":"","last_name":"","last_seen_label":""})";
  const auto list =
      UserSearchResult::list_from_json(search_answer(minimal_user() + "," + without_status));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "missing field `status`");

  const auto no_label = UserSearchResult::list_from_json(search_answer(
      R"({"public_user_id":8,"username":"b","first_name":"","last_name":"","status":""})"));
  ASSERT_FALSE(no_label.has_value());
  EXPECT_EQ(no_label.error(), "missing field `last_seen_label`");
}

TEST(AccountRecords, NullOnlyInOptionalFields) {
  struct Case {
    std::string extra;
    bool reads;
  };
  // Null is accepted for fields that can be empty and means the same as leaving them out. A field
  // with a default, such as `show_phone` or `email`, may be absent but not null. Unknown members
  // are skipped however they are nested, and a repeated key is refused instead of letting the last
  // value win.
  const Case cases[] = {
      {R"("show_phone":null)", false},
      {R"("email":null)", false},
      {R"("about":null)", false},
      {R"("phone":null,"avatar_path":null,"username_color":null,)"
       R"("profile_background_photo":null,"profile_coordinates":null)",
       true},
      {R"("unknown":{"nested":[1,{"x":null}]},"other":[[]])", true},
      {R"("public_user_id":8)", false}, // repeated key
      {R"("show_phone":"true")", false},
      {R"("phone":5)", false},
  };
  for (const auto &c : cases) {
    const auto list = UserSearchResult::list_from_json(search_answer(minimal_user(c.extra)));
    EXPECT_EQ(list.has_value(), c.reads) << c.extra;
  }
  const auto with_phone =
      UserSearchResult::list_from_json(search_answer(minimal_user(R"("phone":"+1 555")")));
  ASSERT_TRUE(with_phone.has_value());
  EXPECT_EQ(with_phone->front().phone, "+1 555");
  const auto duplicate =
      UserSearchResult::list_from_json(search_answer(minimal_user(R"("username":"x")")));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error(), "duplicate field `username`");
}

TEST(AccountRecords, IntegerFieldsTakeOnlyIntegersOfTheirWidth) {
  const std::string base =
      R"("username":"a","first_name":"","last_name":"","status":"","last_seen_label":"")";
  // 9223372036854775808 is one more than the largest signed 64-bit value. 12.0 and 1e3 stand for
  // whole numbers but are written as floats, and that is enough to refuse them.
  for (const char *id : {"12.0", "\"12\"", "9223372036854775808", "1e3", "true"}) {
    const auto list = UserSearchResult::list_from_json(
        search_answer("{\"public_user_id\":" + std::string(id) + "," + base + "}"));
    EXPECT_FALSE(list.has_value()) << id;
  }
  // The lowest 64-bit value is allowed, so a reader that parses the digits first and negates
  // afterwards must not overflow.
  const auto lowest = UserSearchResult::list_from_json(
      search_answer("{\"public_user_id\":-9223372036854775808," + base + "}"));
  ASSERT_TRUE(lowest.has_value()) << lowest.error();

  const std::string challenge =
      R"({"challenge_id":"c","masked_email":"a***@b.c","expires_in_seconds":600,"attempts_remaining":)";
  // `attempts_remaining` is 32 bits wide: 2147483648 is one past its maximum. Negative counts do
  // read, so code that uses the field cannot rely on it being zero or more.
  EXPECT_FALSE(LoginChallenge::from_json(challenge + "2147483648}").has_value());
  const auto negative = LoginChallenge::from_json(challenge + "-1}");
  ASSERT_TRUE(negative.has_value()) << negative.error();
  EXPECT_EQ(negative->attempts_remaining, -1);
}

TEST(AccountRecords, LoginChallengeDefaultsAndBodyRules) {
  const std::string base =
      R"({"challenge_id":"c1","masked_email":"a***@b.c","expires_in_seconds":600,"attempts_remaining":5)";
  const auto plain = LoginChallenge::from_json(base + "}");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->delivery_method, "");
  EXPECT_FALSE(plain->available_at.has_value());

  const auto full = LoginChallenge::from_json(
      base + R"(,"delivery_method":"trusted_device","available_at":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->delivery_method, "trusted_device");
  EXPECT_EQ(full->available_at, "2026-01-01T00:00:00Z");

  // The two optional members behave differently: `delivery_method` is a string that defaults to
  // empty and refuses null, while `available_at` may hold no value and takes null as such. After
  // the closing brace whitespace is allowed and anything else is an error.
  EXPECT_FALSE(LoginChallenge::from_json(base + R"(,"delivery_method":null})").has_value());
  EXPECT_TRUE(LoginChallenge::from_json(base + R"(,"available_at":null})").has_value());
  EXPECT_TRUE(LoginChallenge::from_json(base + "} \t\r\n").has_value());
  EXPECT_FALSE(LoginChallenge::from_json(base + "} x").has_value());
  EXPECT_FALSE(LoginChallenge::from_json(base + "}{}").has_value());
}

TEST(AccountRecords, PositionalArrays) {
  // In an array the position decides the member. Four values cover the required ones, and the two
  // missing at the end take their defaults.
  const auto four = LoginChallenge::from_json(R"(["c","m",60,3])");
  ASSERT_TRUE(four.has_value()) << four.error();
  EXPECT_EQ(four->challenge_id, "c");
  EXPECT_EQ(four->expires_in_seconds, 60);
  EXPECT_EQ(four->delivery_method, "");
  EXPECT_FALSE(four->available_at.has_value());

  // With three values `attempts_remaining` has none and no default, so reading fails. The message
  // speaks of all 6 elements although 4 are enough. Too many values are refused as well, as the
  // seven below show.
  const auto three = LoginChallenge::from_json(R"(["c","m",60])");
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error(), "invalid length 3, expected struct LoginChallenge with 6 elements");
  EXPECT_FALSE(LoginChallenge::from_json(R"(["c","m",60,3,"email",null,"extra"])").has_value());
  EXPECT_TRUE(LoginChallenge::from_json(R"(["c","m",60,3,"email",null])").has_value());

  // These are 23 values in member order, ending with the status. The label, the 24th, is required,
  // so the array fails without it and reads once "now" is added. Adding, removing or moving a
  // member of the record changes this list and the counts in the messages.
  std::string values = R"("",null,7,"u","F","L",null,"",null,"","",null,)"
                       R"(true,true,true,true,true,false,false,false,true,null,"online")";
  const auto short_user = UserSearchResult::list_from_json(search_answer("[" + values + "]"));
  ASSERT_FALSE(short_user.has_value());
  EXPECT_EQ(short_user.error(),
            "invalid length 23, expected struct UserSearchResult with 24 elements");
  const auto user = UserSearchResult::list_from_json(search_answer("[" + values + ",\"now\"]"));
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(user->front().last_seen_label, "now");

  // Four values are the least a blocked user can have: id, user name, first and last name. The
  // avatar path and the blocking time come after them and may be left out.
  const auto blocked = BlockedUser::list_from_json(R"({"users":[[1,"u","",""]]})");
  ASSERT_TRUE(blocked.has_value()) << blocked.error();
  EXPECT_FALSE(blocked->front().avatar_path.has_value());
  const auto short_blocked = BlockedUser::list_from_json(R"({"users":[[1,"u",""]]})");
  ASSERT_FALSE(short_blocked.has_value());
  EXPECT_EQ(short_blocked.error(), "invalid length 3, expected struct BlockedUser with 6 elements");
}

TEST(AccountRecords, ScalarsNameTheExpectedRecord) {
  struct Case {
    std::string error;
    std::string record;
  };
  // error() is taken without first checking for success, so every input listed here has to be one
  // that fails to read.
  const Case cases[] = {
      {UserSearchResult::list_from_json(R"({"users":["x"]})").error(), "struct UserSearchResult"},
      {BlockedUser::list_from_json(R"({"users":[5]})").error(), "struct BlockedUser"},
      {LinkedAccounts::from_json(R"({"accounts":[true],"can_add":true})").error(),
       "struct LinkedAccount"},
      {LinkedAccounts::from_json("null").error(), "struct LinkedAccounts"},
      {LoginChallenge::from_json("\"text\"").error(), "struct LoginChallenge"},
  };
  for (const auto &c : cases)
    EXPECT_NE(c.error.find("expected " + c.record), std::string::npos) << c.error;
}

TEST(AccountRecords, BlockedUsersAndLinkedAccounts) {
  const auto blocked = BlockedUser::list_from_json(
      R"({"users":[{"public_user_id":3,"username":"x","first_name":"","last_name":""}],"total":1})");
  ASSERT_TRUE(blocked.has_value()) << blocked.error();
  EXPECT_EQ(blocked->front().blocked_at, "");
  EXPECT_FALSE(blocked->front().avatar_path.has_value());

  // `can_add` has no default, so an answer without it is refused even when the list is empty.
  EXPECT_FALSE(LinkedAccounts::from_json(R"({"accounts":[]})").has_value());
  const auto none = LinkedAccounts::from_json(R"({"accounts":[],"can_add":false})");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->accounts.empty());
  EXPECT_FALSE(none->can_add);
  // Members may come in any order, and one list may mix accounts written as objects with accounts
  // written as arrays.
  const auto two = LinkedAccounts::from_json(
      R"({"can_add":true,"accounts":[{"public_user_id":1,"username":"a"},[2,"b"]]})");
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(two->accounts, (std::vector<LinkedAccount>{{1, "a"}, {2, "b"}}));
  EXPECT_FALSE(LinkedAccounts::from_json(R"({"accounts":[{"public_user_id":1}],"can_add":true})")
                   .has_value());
  EXPECT_FALSE(LinkedAccounts::from_json(R"({"accounts":[],"can_add":false} 1)").has_value());
}

TEST(AccountRecords, ProfileAnswerReadsLikeASearchResult) {
  // All nine visibility flags are the opposite of their defaults, so a flag that one of the two
  // readers ignores makes the records differ. The profile text adds `game_activity` in front,
  // which has to be skipped without affecting the rest.
  const std::string keys =
      R"("profile_background":"gradient2:cone:#112233|#445566","profile_background_photo":"p.png",)"
      R"("public_user_id":9,"username":"zed","first_name":"Zed","last_name":"Z","phone":"1",)"
      R"("email":"z@e.d","avatar_path":"a.png","about":"hi","birthday":"2000-01-01",)"
      R"("username_color":"#ff0000","show_username_color":false,"show_about":false,)"
      R"("show_avatar":false,"show_first_name":false,"show_last_name":false,"show_phone":true,)"
      R"("show_email":true,"show_birthday":true,"show_last_seen":false,)"
      R"("profile_coordinates":{"latitude":1.5,"longitude":2.5,"accuracy":null,"timestamp":3},)"
      R"("status":"offline","last_seen_label":"yesterday")";
  const auto profile = UserSearchResult::from_json(
      "{\"game_activity\":{\"name\":\"x\",\"started_at\":1}," + keys + "}");
  const auto search = UserSearchResult::list_from_json(search_answer("{" + keys + "}"));
  ASSERT_TRUE(profile.has_value()) << profile.error();
  ASSERT_TRUE(search.has_value()) << search.error();
  EXPECT_EQ(*profile, search->front());
  EXPECT_TRUE(profile->show_birthday);
  ASSERT_TRUE(profile->profile_coordinates.has_value());
  EXPECT_EQ(profile->profile_coordinates->timestamp, 3);
}

TEST(AccountRecords, DisplayNames) {
  struct Case {
    std::string first, last, username, expected;
  };
  // Each name is trimmed, and those that are not empty are joined by one space. If nothing is
  // left, the user name is shown behind a single "@", with any of its own leading ones removed:
  // "@@bob" becomes "@bob". The user name is not trimmed, so " bob" gives "@ bob". The bytes C2 A0
  // are a no-break space in UTF-8 and count as blank too.
  const Case cases[] = {
      {"  Ann ", "", "ann", "Ann"},
      {"", "Lee", "lee", "Lee"},
      {" Ann", "Lee ", "x", "Ann Lee"},
      {"", " ", "@@bob", "@bob"},
      {"", "", "", "@"},
      {"", "", " bob", "@ bob"},
      {"\xC2\xA0", "", "nbsp", "@nbsp"},
  };
  for (const auto &c : cases) {
    UserSearchResult user;
    user.first_name = c.first;
    user.last_name = c.last;
    user.username = c.username;
    EXPECT_EQ(user.display_name(), c.expected) << c.username;
    // The same table serves both record types, so their naming rules cannot drift apart unnoticed.
    BlockedUser blocked{1, c.username, c.first, c.last, std::nullopt, ""};
    EXPECT_EQ(blocked.display_name(), c.expected) << c.username;
  }
}

TEST(AccountRecords, CopiesAreDeep) {
  RegistrationDraft draft{"A", "B", "c", "d@e.f", "+1", "secret"};
  RegistrationDraft copy = draft;
  // The password is overwritten at its full length, as code that wipes a secret would do. The copy
  // must keep its own characters, which also means that wiping one draft does not wipe its copies.
  draft.password.assign(draft.password.size(), '\0');
  EXPECT_EQ(copy.password, "secret");
  LinkedAccounts accounts{{{1, "a"}}, true};
  LinkedAccounts other = accounts;
  accounts.accounts.front().username = "changed";
  EXPECT_EQ(other.accounts.front().username, "a");
}

} // namespace
