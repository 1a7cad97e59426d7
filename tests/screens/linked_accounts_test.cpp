// Linked and child accounts over the loopback fake API's account desk ("/auth/accounts", list and
// create) and a real store: the list's forms, the child phone check, the creation's results and
// the account each worker was started for.
#include <gtest/gtest.h>

#include "app/messenger_app.hpp"
#include "common/utf8.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/state_frames.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
using client_core::models::LinkedAccount;
using client_core::models::LinkedAccounts;

// Runs the app on a real store against a fake server that knows two linked accounts. The store,
// the desk and the session must all speak of user 42, since the workers under test compare the
// account they were started for with the stored one.
class LinkedAccountFrames : public velmora::testing::StateFrames {
protected:
  void SetUp() override {
    // Installed before start() runs the callback that saves the session's tokens in the store.
    keyring_ = velmora::testing::MemoryKeyring::install();
    // ann keeps DeskAccount's defaults. The session below and the stored row both use user 42 and
    // the tests expect public id 4200, so a change of those defaults has to be followed here.
    fake::DeskAccount ann;
    fake::DeskAccount bob;
    bob.user_id = 43;
    bob.public_user_id = 4300;
    // The doubled sign is deliberate: the list has to show this login as "@bob".
    bob.login = "@@bob";
    desk_.emplace(api_, std::vector<fake::DeskAccount>{ann, bob});
    desk_->link_accounts(ann.user_id, bob.user_id);
    const fake::DeskTokens tokens = desk_->start_session(42);
    start(args_, [&](client_core::storage::SqliteStore &store) {
      EXPECT_TRUE(store.connection().execute_batch(
          "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
          "public_user_id) VALUES (1, 'Ann Lee', 'ann', 1, 42, 4200);"));
      EXPECT_TRUE(store.set_auth_session(
          {42, tokens.access_token, tokens.refresh_token, 4'000'000'000, tokens.session_id}));
    });
    ASSERT_TRUE(app().signed_in());
    // My profile and the main menu paint in their own layers.
    text_layers_.push_back({ui::toolkit::Order::middle, ui::toolkit::Id::from_text("my-profile")});
    text_layers_.push_back(
        {ui::toolkit::Order::middle, ui::toolkit::Id::from_text("main-menu-panel")});
  }
  // Draws frames until a list or an error is there, for 4000 rounds of at least 2 ms. It returns
  // silently when time runs out, so callers check the result. If either value is already set it
  // returns without a frame, so old values must be reset before waiting for a new load.
  void await_list() {
    for (int i = 0; i < 4000 && !app().linked_accounts && !app().linked_accounts_error; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
  }
  // Fills in a valid form in which just the phone varies, so a refusal can be put down to the
  // phone. The values follow the draft's member order.
  void fill_child(std::string phone) {
    app().child_account_draft = {
        "Kid", "Lee", "kid_lee", "kid@example.test", std::move(phone), "long enough password"};
  }

  // The order of these members matters: api_ comes before api_url_ and desk_, which are built on
  // it. Destruction runs backwards, so the variable is put back and the desk is gone before the
  // server goes.
  velmora::testing::TempHome home_;
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  fake::FakeApi api_;
  velmora::testing::ScopedEnv api_url_{"ORVANE_API_URL", api_.base_url()};
  std::optional<fake::AuthDesk> desk_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
};

TEST(LinkedAccountNames, OneLeadingAtSign) {
  // All leading at signs are dropped and one is put in front, so a login made of nothing but signs
  // ends as a single "@".
  EXPECT_EQ(app::linked_account_display_name("@@bob"), "@bob");
  EXPECT_EQ(app::linked_account_display_name("ann"), "@ann");
  EXPECT_EQ(app::linked_account_display_name("@@@"), "@");
}

TEST_F(LinkedAccountFrames, MyProfileLoadsTheListAndOffersAddAccount) {
  app().surfaces.profile_window = true;
  // Drawing the profile window is what starts the load; the test makes no call for it.
  frame();
  await_list();
  ASSERT_TRUE(app().linked_accounts) << app().linked_accounts_error.value_or("");
  // The list may have arrived during the last frame of the wait, so one more frame is drawn before
  // its rows are looked up.
  frame();
  EXPECT_NE(widget("linked-account#4300"), nullptr);
  EXPECT_TRUE(painted("@bob"));
  ASSERT_NE(widget("profile-add-account"), nullptr);
  click("profile-add-account");
  EXPECT_TRUE(app().child_account_open);
}

TEST_F(LinkedAccountFrames, TheCurrentAccountIsMarkedOnlyByAPublicId) {
  // The list is put in place directly. Its closing false is can_add, which hides the add button.
  app().linked_accounts =
      LinkedAccounts{{LinkedAccount{4200, "ann"}, LinkedAccount{4300, "bob"}}, false};
  app().surfaces.profile_window = true;
  frame();
  // 4200 is the profile's own public id, so that row carries the "Active" mark and is not a
  // button, while 4300 can be pressed.
  EXPECT_EQ(widget("linked-account#4200"), nullptr);
  EXPECT_NE(widget("linked-account#4300"), nullptr);
  EXPECT_TRUE(painted("Active"));
  EXPECT_EQ(widget("profile-add-account"), nullptr) << "can_add is false";

  // With no id to compare, no row may count as the current one, not even the one with the same
  // name.
  app().active_profile->public_user_id.reset();
  frame();
  frame();
  EXPECT_NE(widget("linked-account#4200"), nullptr) << "no current account without an id";
  EXPECT_NE(widget("linked-account#4300"), nullptr);
}

TEST_F(LinkedAccountFrames, TheCompactFormWithAnErrorDrawsNothing) {
  app().linked_accounts_error = "server down";
  app().surfaces.main_menu = true;
  for (int i = 0; i < 10; ++i)
    frame();
  // Proves that the menu has been painted, without which the absences checked below would hold for
  // an empty screen too.
  ASSERT_TRUE(painted("My profile")) << "the menu is drawn";
  EXPECT_FALSE(painted("server down"));
  EXPECT_FALSE(painted("Reload accounts"));
  EXPECT_EQ(widget("profile-add-account"), nullptr);
  // If an error started a new load by itself, a server that is down would be asked again with each
  // drawn frame.
  EXPECT_FALSE(app().linked_accounts_job.running()) << "only Reload starts a load again";

  app().surfaces.main_menu = false;
  app().surfaces.profile_window = true;
  frame();
  frame();
  EXPECT_TRUE(painted("server down"));
  EXPECT_TRUE(painted("Reload accounts"));
}

TEST_F(LinkedAccountFrames, NoLoadWithoutAProfile) {
  app().active_profile.reset();
  app().load_linked_accounts();
  EXPECT_FALSE(app().linked_accounts_job.running());
}

TEST_F(LinkedAccountFrames, TheChildPhoneGoesThroughThePhoneRule) {
  struct Case {
    std::string phone;
    bool passes;
  };
  // Together the cases fix the rule: 7 to 15 digits, a plus sign only in front, no letters, and a
  // limit on the length as a whole. The last entry has an allowed 15 digits and is refused for its
  // 41 bytes.
  const std::vector<Case> cases = {
      {"123456", false},
      {"1234567", true},
      {"1234567890123456", false},
      {"12+34567890", false},
      {"+7 900 12a 45 67", false},
      {"+1234567" + std::string(25, ' ') + "89012345", false}, // 41 bytes, 15 digits
  };
  // The spaces stand inside the number, so trimming leaves them and the rule really sees 41 bytes:
  // 8 + 25 + 8.
  ASSERT_EQ(common::utf8::trim(cases.back().phone).size(), 41u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.phone);
    // The form is filled anew for each case, since the case that passes empties it.
    fill_child(c.phone);
    app().child_account_error.reset();
    app().submit_child_account();
    // A refused phone must stop the submit before a worker starts, so the job's state right after
    // the call tells the two outcomes apart.
    EXPECT_EQ(app().security_job.running(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(app().child_account_error, "Enter a valid phone number");
      EXPECT_EQ(app().child_account_draft.phone, c.phone) << "the form is kept";
      EXPECT_EQ(app().child_account_draft.password, "long enough password");
    } else {
      // Lets the accepted submit finish, so that the next case does not find the job still
      // running.
      until_idle();
    }
  }
}

TEST_F(LinkedAccountFrames, ASuccessEmptiesTheFormReloadsAndToasts) {
  app().child_account_open = true;
  // Gives the success something to drop, so that the empty list checked below is a change and not
  // the starting state.
  app().linked_accounts = LinkedAccounts{{}, true};
  fill_child("+7 900 123 45 67");
  app().submit_child_account();
  until_idle();
  EXPECT_EQ(app().toast ? app().toast->text : "", "Account created");
  EXPECT_FALSE(app().child_account_open);
  EXPECT_TRUE(app().child_account_draft.first_name.empty());
  EXPECT_TRUE(app().child_account_draft.phone.empty());
  EXPECT_FALSE(app().child_account_error);
  EXPECT_FALSE(app().linked_accounts) << "dropped until the reload answers";
  // The reload is still open here because its result is taken while the list is drawn, and the
  // profile window is closed in this test.
  EXPECT_TRUE(app().linked_accounts_job.running());
  ASSERT_TRUE(desk_->last_registration_body());
  // The phone rule checks the number without rewriting it: the spaces travel to the server as they
  // were entered.
  EXPECT_NE(desk_->last_registration_body()->find("+7 900 123 45 67"), std::string::npos)
      << "the phone as typed";
}

TEST_F(LinkedAccountFrames, AFailureEmptiesOnlyThePassword) {
  // This scripted answer replaces the desk's own for the one path, so the form passes the local
  // checks and fails at the server.
  api_.route("POST", "/auth/accounts",
             fake::Reply::json(409, R"({"error":"username is already taken"})"));
  app().child_account_open = true;
  fill_child("+7 900 123 45 67");
  app().submit_child_account();
  until_idle();
  ASSERT_TRUE(app().child_account_error);
  EXPECT_NE(app().child_account_error->find("username is already taken"), std::string::npos)
      << *app().child_account_error;
  EXPECT_TRUE(app().child_account_open);
  // The password must be typed again after a failure, while the fields checked below stay for
  // correction.
  EXPECT_TRUE(app().child_account_draft.password.empty());
  EXPECT_EQ(app().child_account_draft.first_name, "Kid");
  EXPECT_EQ(app().child_account_draft.username, "kid_lee");
  EXPECT_EQ(app().child_account_draft.email, "kid@example.test");
  EXPECT_EQ(app().child_account_draft.phone, "+7 900 123 45 67");
}

// The store's row has id 1 while the profile is given 77. Each worker has to notice the difference
// before it sends anything, or a child account could be created under the wrong parent.
TEST_F(LinkedAccountFrames, AWorkerForAnotherAccountAnswersAccountChanged) {
  // The interface believes another local account is signed in than the store has selected.
  app().active_profile->id = 77;
  fill_child("+7 900 123 45 67");
  app().submit_child_account();
  until_idle();
  EXPECT_EQ(app().child_account_error, "Account changed");
  EXPECT_FALSE(desk_->last_registration_body()) << "nothing reached the server";

  // Both values are cleared because await_list() returns at once when either is set, and would
  // then report the state from before this load.
  app().linked_accounts.reset();
  app().linked_accounts_error.reset();
  app().load_linked_accounts();
  // The list takes its load's result while it is drawn.
  app().surfaces.profile_window = true;
  await_list();
  EXPECT_EQ(app().linked_accounts_error, "Account changed");
}

} // namespace
