// The window layer's account windows headless over a real signed-in store, talking to the
// loopback fake API: the blocked users window with its search and unblock, the sign-in e-mail
// change and the password change in their two stages.
#include <gtest/gtest.h>

#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/crypto.hpp"
#include "screens/blocked_users.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/layer_frames.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
namespace blocked = screens::blocked_users;
using client_core::crypto::SecretText;
using client_core::models::BlockedUser;

// Ten characters long, which is the length the code fields cut to and the Verify buttons wait for.
// SetUp gives it to the desk as the account's code, so a test can type it without reading it from
// anywhere.
constexpr std::string_view ann_code = "K7Q2M9X4PA";

// Leaving out both names gives a user whose display name falls back to the handle, as the rows and
// filter tests need.
BlockedUser user(int64_t id, std::string username, std::string first = "", std::string last = "") {
  BlockedUser u;
  u.public_user_id = id;
  u.username = std::move(username);
  u.first_name = std::move(first);
  u.last_name = std::move(last);
  return u;
}

// ---- the filter ---------------------------------------------------------------------------------

TEST(BlockedUsersFilter, MatchesUsernamesAndNamesWithFullLowerCasing) {
  // The capitals are on different sides on purpose: dima's first name is stored in lower case,
  // while his last name and KATE_W are stored with capitals. Both the query and the stored text
  // have to be folded for the cases below to match.
  const std::vector<BlockedUser> users = {user(1, "bob"), user(2, "dima", "дмитрий", "Орлов"),
                                          user(3, "KATE_W", "Kate")};
  struct Case {
    const char *name;
    std::string typed;
    std::vector<int64_t> shown;
  };
  // Lower-casing that handled ASCII alone would leave "ДМИТ" as typed and miss "дмитрий". "  bo "
  // becomes "bo" and finds bob only, while "   " trims to nothing and so filters nothing out.
  const Case cases[] = {
      {"nothing typed", "", {1, 2, 3}},
      {"spaces only", "   ", {1, 2, 3}},
      {"capitals find a lower-case first name", "ДМИТ", {2}},
      {"a last name through the display name", "орлов", {2}},
      {"a username typed in another case", "kate_", {3}},
      {"surrounding space is trimmed", "  bo ", {1}},
      {"nobody", "zed", {}},
  };
  for (const Case &c : cases) {
    // The ids are compared as a vector, so the order of the list has to survive the filter as well
    // as its members.
    std::vector<int64_t> ids;
    for (const BlockedUser &u : blocked::filtered(users, blocked::normalized_query(c.typed)))
      ids.push_back(u.public_user_id);
    EXPECT_EQ(ids, c.shown) << c.name;
  }
  // Leading @ signs are collapsed before one is added, so "@@bob" and "bob" both give "@bob".
  EXPECT_EQ(blocked::handle(user(4, "@@bob")), "@bob");
  EXPECT_EQ(blocked::handle(user(5, "bob")), "@bob");
}

// ---- the windows --------------------------------------------------------------------------------

class AccountWindows : public velmora::testing::LayerFrames {
protected:
  // The order matters: the desk has to open the session first, because its tokens are written into
  // the store that the app then starts from. A failed assertion in here keeps the test body from
  // running.
  void SetUp() override {
    fake::DeskAccount ann;
    ann.user_id = 110;
    ann.public_user_id = 11;
    ann.login = "ann";
    ann.password = "correct horse";
    ann.code = std::string(ann_code);
    ann.email = "ann.lee@example.test";
    desk.emplace(api, std::vector<fake::DeskAccount>{ann});
    // The session is opened by the internal user id 110, not by the public id 11.
    tokens = desk->start_session(110);

    // The SQL puts the same address into the local store as the desk holds for the account, so
    // client and server agree before a test changes it.
    start_app(velmora::testing::signed_in_core_at(
        api.base_url(),
        {110, tokens.access_token, tokens.refresh_token, 4'000'000'000, tokens.session_id},
        "UPDATE local_users SET email = 'ann.lee@example.test' WHERE id = 1;"));
    ASSERT_TRUE(app->signed_in());
    frame();
  }
  // Matches the whole path and ignores the method. The requests are returned as copies in the
  // order the API recorded them, so a test can go on sending while it holds the result.
  std::vector<fake::Request> requests_to(std::string_view path) {
    std::vector<fake::Request> found;
    for (const fake::Request &r : api.requests())
      if (r.path == path) found.push_back(r);
    return found;
  }

  // The API is declared before the desk that is built on it, so the desk is destroyed first. The
  // desk is optional because it can only be built in SetUp, once the account is filled in.
  fake::FakeApi api;
  std::optional<fake::AuthDesk> desk;
  fake::DeskTokens tokens;
};

// ---- blocked users ------------------------------------------------------------------------------

TEST_F(AccountWindows, BlockedRowsShowNamesAndHandlesAndAnEmptySearch) {
  // One user without names and one with both, the second with a doubled @ in the stored username,
  // so each way of filling a row's two lines is on screen at once.
  app->blocked_users = {user(7, "bob"), user(8, "@@carol", "Carol", "Diaz")};
  app->blocked_users_open = true;
  open_frames();
  EXPECT_TRUE(painted("blocked-users", "Blocked users"));
  EXPECT_EQ(painted_exactly("blocked-users", "@bob"), 2) << "no names: the handle on both lines";
  EXPECT_EQ(painted_exactly("blocked-users", "Carol Diaz"), 1);
  EXPECT_EQ(painted_exactly("blocked-users", "@carol"), 1) << "exactly one @";
  EXPECT_FALSE(painted("blocked-users", "@@"));
  // The public user id after the # tells the rows' buttons apart.
  ASSERT_NE(widget("unblock-user#7"), nullptr);

  // The query is written straight into the app's state. The rows are filtered while drawing, so it
  // takes a frame before the empty text appears and the button goes.
  app->blocked_users_query = "nobody like this";
  frame();
  EXPECT_TRUE(painted("blocked-users", "The list is empty"));
  EXPECT_EQ(widget("unblock-user#7"), nullptr);
  EXPECT_EQ(app->blocked_users.size(), 2u) << "searching never changes the list";

  click("blocked-users-close");
  EXPECT_FALSE(app->blocked_users_open);
}

TEST_F(AccountWindows, UnblockRemovesEveryEntryOfTheUserWithTheTokenSent) {
  std::string deleted_path;
  // The handler writes to a local by reference, so deleted_path has to outlive the click that
  // triggers it.
  api.route_matching("DELETE", "/users/*/block", [&](const fake::Request &r) {
    deleted_path = r.path;
    return fake::Reply::status_only(204);
  });
  // User 7 stands on both sides of user 9. Removing only the first match would leave two entries,
  // and removing by position could take the wrong one; a single request has to clear both.
  app->blocked_users = {user(7, "bob"), user(9, "eve"), user(7, "bob")};
  app->blocked_users_open = true;
  open_frames();
  click("unblock-user#7");
  EXPECT_EQ(deleted_path, "/users/7/block");
  const auto sent = requests_to("/users/7/block");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + tokens.access_token);
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].public_user_id, 9);
}

TEST_F(AccountWindows, ARefusedUnblockKeepsTheListAndShowsTheServersText) {
  api.route_matching("DELETE", "/users/*/block", [](const fake::Request &) {
    return fake::Reply::json(403, R"({"error":"user cannot be unblocked yet"})");
  });
  // A separate copy, so the comparison after the refusal covers every field and the order, not
  // just the size.
  const std::vector<BlockedUser> list = {user(7, "bob"), user(9, "eve")};
  app->blocked_users = list;
  app->blocked_users_open = true;
  open_frames();
  click("unblock-user#9");
  EXPECT_EQ(app->blocked_users, list);
  EXPECT_EQ(app->status, "user cannot be unblocked yet");

  // Without a client core the request is not made at all.
  app->core.reset();
  // Counted after the core is gone, so the difference covers this click alone.
  const std::size_t before = api.request_count();
  click("unblock-user#9");
  EXPECT_EQ(api.request_count(), before);
  EXPECT_EQ(app->blocked_users, list);
}

TEST_F(AccountWindows, RefreshingTheBlockedListReplacesItOrKeepsItWithTheError) {
  // The reply carries empty names and a null avatar_path, and the entry still has to be accepted.
  api.route("GET", "/users/me/blocked",
            fake::Reply::json(200, R"({"users":[{"public_user_id":5,"username":"zoe",)"
                                   R"("first_name":"","last_name":"","avatar_path":null}]})"));
  app->blocked_users = {user(7, "bob")};
  app->refresh_blocked_users();
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].username, "zoe");

  // Registering the same method and path again takes the place of the earlier reply. The list now
  // holds zoe from the first refresh, so a failed one must neither empty it nor bring bob back.
  api.route("GET", "/users/me/blocked", fake::Reply::json(500, R"({"error":"try later"})"));
  app->refresh_blocked_users();
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].username, "zoe");
  EXPECT_EQ(app->status, "try later");
}

// ---- the sign-in e-mail -------------------------------------------------------------------------

TEST_F(AccountWindows, EmailChangeAsksForACodeThenSwitchesTheAddress) {
  app->open_email_change_window();
  open_frames();
  // The mask keeps two characters of the local part: ann.lee has seven, giving "an" and five
  // stars.
  EXPECT_TRUE(painted("email-change", "an*****@example.test"));
  app->new_email_input = "ab";
  frame();
  EXPECT_FALSE(enabled("email-change-start"));
  app->new_email_input = "a@";
  frame();
  EXPECT_TRUE(enabled("email-change-start")) << "only the @ is checked";

  // The spaces around the address are there to be trimmed; the body checked below must not contain
  // them.
  app->new_email_input = "  new.address@example.test ";
  click("email-change-start");
  ASSERT_TRUE(app->email_change_challenge) << app->email_change_error.value_or("");
  const auto started = requests_to("/users/me/email-change");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].body, R"({"new_email":"new.address@example.test"})");
  EXPECT_EQ(started[0].header("Authorization"), "Bearer " + tokens.access_token);
  frame();
  // This hint begins with "a***", which is neither the app's mask of the old address (an*****) nor
  // of the new one (ne********): the window paints the text that came with the challenge.
  EXPECT_TRUE(painted("email-change", "Code sent to a***@example.test"));

  // A wrong code stays with the server's text under it.
  app->email_change_code = SecretText(std::string("WRONGCODE1"));
  // Ten characters long, so the length check lets it through and it is the server that refuses it.
  click("email-change-verify");
  EXPECT_EQ(app->email_change_error, "invalid code");
  EXPECT_EQ(app->email_change_code, "WRONGCODE1");
  EXPECT_TRUE(app->email_change_open);

  // Nine characters keep Verify off; a pasted twelve are cut to ten.
  app->email_change_code = SecretText(std::string(ann_code.substr(0, 9)));
  frame();
  EXPECT_FALSE(enabled("email-change-verify"));
  EXPECT_TRUE(enabled("email-change-resend"));
  // The cut happens while the window is drawn, so the frame has to come before the checks:
  // K7Q2M9X4PAZZ is then K7Q2M9X4PA and Verify turns on.
  app->email_change_code = SecretText(std::string(ann_code) + "ZZ");
  frame();
  EXPECT_EQ(app->email_change_code, ann_code);
  EXPECT_TRUE(enabled("email-change-verify"));
  click("email-change-verify");
  ASSERT_TRUE(app->active_profile) << app->email_change_error.value_or("");
  // The message is evaluated only when the check fails, that is when an error is present, so the
  // optional is not dereferenced while empty.
  EXPECT_FALSE(app->email_change_error) << *app->email_change_error;
  EXPECT_EQ(app->active_profile->email, "new.address@example.test");
  EXPECT_FALSE(app->email_change_open);
  EXPECT_FALSE(app->email_change_challenge);
  EXPECT_TRUE(app->email_change_code.empty());
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "Email changed");
  ASSERT_TRUE(app->profile_windows.profile_editor_source);
  EXPECT_EQ(app->profile_windows.profile_editor_source->email, "new.address@example.test")
      << "the editor follows the profile";

  app->open_email_change_window();
  open_frames();
  // The eleven characters of new.address show as two letters and eight stars, so the number of
  // stars does not always equal the number of hidden characters.
  EXPECT_TRUE(painted("email-change", "ne********@example.test"));
  EXPECT_FALSE(painted("email-change", "an*****@example.test"));
}

TEST_F(AccountWindows, EmailResendReplacesTheChallengeAndARefusalShowsItsText) {
  app->open_email_change_window();
  app->new_email_input = "other@example.test";
  app->start_email_change();
  ASSERT_TRUE(app->email_change_challenge);
  // Copied as a string, because the resend replaces the challenge it is read from.
  const std::string id = app->email_change_challenge->challenge_id;
  open_frames();
  // A half-typed code, so that the emptied field after the resend proves something.
  app->email_change_code = SecretText(std::string("12345"));
  click("email-change-resend");
  ASSERT_TRUE(app->email_change_challenge);
  EXPECT_EQ(app->email_change_challenge->challenge_id, id);
  EXPECT_TRUE(app->email_change_code.empty());
  EXPECT_EQ(requests_to("/users/me/email-change/resend").size(), 1u);

  // An address the server refuses keeps the address stage with the server's words.
  app->open_email_change_window();
  // Takes over from the desk's own answer for this path. The challenge left from the first round
  // must be gone too, or the window would stay on the code stage.
  api.route("POST", "/users/me/email-change",
            fake::Reply::json(409, R"({"error":"this address is already in use"})"));
  app->new_email_input = "taken@example.test";
  app->start_email_change();
  EXPECT_FALSE(app->email_change_challenge);
  EXPECT_EQ(app->email_change_error, "this address is already in use");
  EXPECT_EQ(app->new_email_input, "taken@example.test");
}

// ---- the password -------------------------------------------------------------------------------

TEST_F(AccountWindows, SendCodeCountsBytesAndWantsTheSameRepeat) {
  app->open_password_change_window();
  open_frames();
  struct Case {
    const char *name;
    std::string current, next, repeat;
    bool ready;
  };
  // The limit is eight bytes of UTF-8, not eight letters: "пара" is 4 × 2 = 8 and passes, "пар" is
  // 3 × 2 = 6 and does not. The repeat is compared exactly, so unlike the e-mail address a
  // trailing space is not trimmed away.
  const Case cases[] = {
      {"seven ASCII bytes", "old", "1234567", "1234567", false},
      {"eight ASCII bytes", "old", "12345678", "12345678", true},
      {"four Cyrillic letters are eight bytes", "old", "пара", "пара", true},
      {"three Cyrillic letters are six bytes", "old", "пар", "пар", false},
      {"a repeat with a trailing space", "old", "12345678", "12345678 ", false},
      {"no current password", "", "12345678", "12345678", false},
  };
  for (const Case &c : cases) {
    app->current_password_input = SecretText(c.current);
    app->new_password_input = SecretText(c.next);
    app->repeat_password_input = SecretText(c.repeat);
    frame();
    EXPECT_EQ(enabled("password-change-start"), c.ready) << c.name;
  }

  // Called anyway, a mismatch is refused here with all three fields kept.
  app->current_password_input = SecretText(std::string("correct horse"));
  app->new_password_input = SecretText(std::string("12345678"));
  // Same length as the new password and different only in the last character, so nothing but the
  // comparison can refuse it. The unchanged request count shows that this happens before anything
  // is sent.
  app->repeat_password_input = SecretText(std::string("12345679"));
  const std::size_t before = api.request_count();
  app->start_password_change();
  EXPECT_EQ(app->password_change_error, "New passwords do not match");
  EXPECT_EQ(api.request_count(), before);
  EXPECT_EQ(app->current_password_input, "correct horse");
  EXPECT_EQ(app->new_password_input, "12345678");
  EXPECT_EQ(app->repeat_password_input, "12345679");
}

TEST_F(AccountWindows, AWrongCurrentPasswordKeepsTheFieldsWithTheServersText) {
  app->open_password_change_window();
  app->current_password_input = SecretText(std::string("not it"));
  // Long enough and repeated correctly, so the local checks pass and the refusal comes from the
  // server.
  app->new_password_input = SecretText(std::string("new horse battery"));
  app->repeat_password_input = SecretText(std::string("new horse battery"));
  open_frames();
  click("password-change-start");
  EXPECT_FALSE(app->password_change_challenge);
  EXPECT_EQ(app->password_change_error, "current password is wrong");
  EXPECT_EQ(app->current_password_input, "not it");
  EXPECT_EQ(app->new_password_input, "new horse battery");
}

TEST_F(AccountWindows, BackAndClosingLeaveEmptyFields) {
  app->open_password_change_window();
  app->current_password_input = SecretText(std::string("correct horse"));
  app->new_password_input = SecretText(std::string("new horse battery"));
  app->repeat_password_input = SecretText(std::string("new horse battery"));
  open_frames();
  click("password-change-start");
  ASSERT_TRUE(app->password_change_challenge) << app->password_change_error.value_or("");
  const auto sent = requests_to("/users/me/password-change");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"current_password":"correct horse","new_password":)"
            R"("new horse battery","new_password_confirmation":"new horse battery"})");
  // The passwords are wiped as soon as the server accepts them, since the second stage works from
  // the challenge and the code alone. After a refusal they are kept for another try.
  EXPECT_TRUE(app->current_password_input.empty() && app->new_password_input.empty() &&
              app->repeat_password_input.empty());
  frame();
  EXPECT_TRUE(painted("password-change", "Confirm the change"));

  // A code and an error are planted so that Back has something to clear besides the challenge.
  app->password_change_code = SecretText(std::string("12345"));
  app->password_change_error = "an earlier error";
  click("password-change-back");
  EXPECT_FALSE(app->password_change_challenge);
  EXPECT_FALSE(app->password_change_error);
  EXPECT_TRUE(app->password_change_code.empty());
  frame();
  ASSERT_NE(widget("password-change-start"), nullptr) << "the passwords stage again";
  // Start is off because the passwords were wiped when the code was requested; going back does not
  // restore them.
  EXPECT_FALSE(enabled("password-change-start"));

  // Closing drops everything: the window opens again empty.
  app->current_password_input = SecretText(std::string("typed"));
  // Put in by hand, so closing is tested on the code stage with a password still typed, without
  // another round to the server.
  app->password_change_challenge = client_core::models::LoginChallenge{
      "c-9", "a***@example.test", 600, 5, "email", std::nullopt};
  frame();
  click("password-change-close");
  EXPECT_FALSE(app->password_change_open);
  EXPECT_TRUE(app->current_password_input.empty());
  EXPECT_FALSE(app->password_change_challenge);
  // The flag is set directly instead of calling open_password_change_window, so the empty window
  // can only be the work of closing.
  app->password_change_open = true;
  open_frames();
  ASSERT_NE(widget("password-change-start"), nullptr);
}

TEST_F(AccountWindows, AnAcceptedCodeEndsEverySessionAndSignsOut) {
  app->open_password_change_window();
  app->current_password_input = SecretText(std::string("correct horse"));
  app->new_password_input = SecretText(std::string("new horse battery"));
  app->repeat_password_input = SecretText(std::string("new horse battery"));
  app->start_password_change();
  ASSERT_TRUE(app->password_change_challenge);
  open_frames();

  // While a security job runs sign-out would refuse, so the code cannot be sent then.
  auto [sender, receiver] = common::channel::Channel<app::SecurityWorkerMessage>::unbounded();
  // The sender stays in scope and sends nothing, so the job counts as running until clear() is
  // called below.
  app->security_job.attach(std::move(receiver));
  app->password_change_code = SecretText(std::string(ann_code));
  frame();
  EXPECT_FALSE(enabled("password-change-verify"));
  // Called directly, past the disabled button: the method has to hold the same guard itself.
  app->verify_password_change(time);
  EXPECT_TRUE(app->password_change_challenge) << "nothing was sent";
  EXPECT_TRUE(requests_to("/users/me/password-change/verify").empty());
  app->security_job.clear();
  frame();
  EXPECT_TRUE(enabled("password-change-verify"));

  click("password-change-verify");
  EXPECT_FALSE(app->password_change_open);
  EXPECT_FALSE(app->password_change_challenge);
  EXPECT_TRUE(app->password_change_code.empty());
  EXPECT_FALSE(desk->session_live(tokens.session_id));
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "Password changed and all sessions terminated. Sign in again.");
  // Sign-out finishes in a later poll, not in the click. The loop waits at most 1000 × 5 ms, about
  // five seconds, and ends as soon as the app is signed out.
  for (int i = 0; i < 1000 && app->signed_in(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app->poll_logout();
  }
  EXPECT_FALSE(app->signed_in());
  ASSERT_TRUE(app->toast) << "the toast stays for the signed-out screen";
  EXPECT_EQ(desk->accounts()[0].password, "new horse battery");
}

TEST_F(AccountWindows, PasswordResendReplacesTheChallengeAndEmptiesTheCode) {
  app->current_password_input = SecretText(std::string("correct horse"));
  app->new_password_input = SecretText(std::string("new horse battery"));
  app->repeat_password_input = SecretText(std::string("new horse battery"));
  app->password_change_open = true;
  app->start_password_change();
  ASSERT_TRUE(app->password_change_challenge);
  open_frames();
  // Eleven digits, cut to ten in the next frame just as in the e-mail window.
  app->password_change_code = SecretText(std::string("12345678901"));
  frame();
  EXPECT_EQ(app->password_change_code, "1234567890");
  click("password-change-resend");
  EXPECT_TRUE(app->password_change_challenge);
  EXPECT_TRUE(app->password_change_code.empty());
  EXPECT_FALSE(app->password_change_error);
  EXPECT_EQ(requests_to("/users/me/password-change/resend").size(), 1u);
}

TEST_F(AccountWindows, SigningOutClosesTheWindowsAndWipesWhatWasTyped) {
  app->blocked_users = {user(7, "bob")};
  app->blocked_users_open = true;
  app->open_email_change_window();
  app->email_change_code = SecretText(std::string("12345"));
  app->open_password_change_window();
  app->current_password_input = SecretText(std::string("correct horse"));
  // This only begins the sign-out; the polls below have to see it through before the state can be
  // checked.
  app->logout();
  for (int i = 0; i < 1000 && app->signed_in(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app->poll_logout();
  }
  // Fatal on purpose: if the wait ran out, the checks below would be looking at a session that is
  // still signed in.
  ASSERT_FALSE(app->signed_in());
  EXPECT_FALSE(app->blocked_users_open || app->email_change_open || app->password_change_open);
  EXPECT_TRUE(app->blocked_users.empty());
  EXPECT_TRUE(app->email_change_code.empty());
  EXPECT_TRUE(app->current_password_input.empty());
}

} // namespace
