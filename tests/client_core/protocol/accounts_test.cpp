/*
 * Drives the account listing, switching and child creation calls of ServerEndpoint against a fake
 * API and checks what is sent and how answers are read. One table of calls feeds five shared
 * checks, and each test builds its own copy of that table. The other tests route hand-written
 * answers, make a call and compare the value or the exact error text.
 */
#include "client_core/protocol/accounts.hpp"

#include <gtest/gtest.h>

#include "client_core/models.hpp"
#include "client_core/protocol/auth.hpp"
#include "endpoint_cases.hpp"

namespace accounts_test {
namespace {

using namespace client_core::protocol;
using namespace velmora::testing::endpoint_cases;
namespace models = client_core::models;

const std::string auth_answer =
    R"({"token":"other-tok","refresh_token":"other-ref","expires_in":900,"session_id":"s-9",)"
    R"("user":{"id":42,"public_user_id":4200,"username":"kid","email":"k@x.org",)"
    R"("first_name":"Kid","last_name":"Lee"}})";

// Each field carries outer whitespace so the expected body can show the trimming: " Kid " is sent
// as "Kid", while " pass word " must arrive with its spaces intact.
const models::RegistrationDraft child_form{" Kid ",      "\tLee ", " kid ",
                                           " k@x.org\n", " +100 ", " pass word "};

// A row pairs the expected method, path, body and sample answer with a lambda that makes the call.
// The methods answer different types, so each lambda passes its result through done to fit one
// table.
std::vector<Call> account_calls() {
  return {
      {"linked accounts", "GET", "/auth/accounts", std::nullopt, Form::json, true, true,
       R"({"accounts":[],"can_add":true})",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.linked_accounts(t)); }},
      {"switch account", "POST", "/auth/accounts/switch",
       R"({"device_name":"  Desk top ","device_os":"linux","public_user_id":42})", Form::json, true,
       true, auth_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         // The name is sent untrimmed. The caller gives no system name, so the "linux" in the
         // expected body is added by the endpoint.
         return done(e.switch_account(t, 42, "  Desk top "));
       }},
      {"create child account", "POST", "/auth/accounts",
       R"({"firstName":"Kid","lastName":"Lee","username":"kid","email":"k@x.org",)"
       R"("phone":"+100","password":" pass word ","device_name":"","device_os":""})",
       Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.create_child_account(t, child_form));
       }},
  };
}

TEST(AccountEndpoints, RequestShapes) { check_request_shapes(account_calls()); }
TEST(AccountEndpoints, BlankTokenSendsNothing) { check_blank_tokens(account_calls()); }
TEST(AccountEndpoints, RouteFallbackAndErrorTexts) { check_route_fallback(account_calls()); }
TEST(AccountEndpoints, EmptyAnswers) { check_empty_answers(account_calls()); }
TEST(AccountEndpoints, RefusedConnection) { check_refused_connection(account_calls()); }

TEST(AccountSwitch, AnswerIsTheOtherAccountsSession) {
  fake::FakeApi api;
  api.route("POST", "/auth/accounts/switch", fake::Reply::json(200, auth_answer));
  auto session = ServerEndpoint{api.base_url(), ""}.switch_account("tok", -7, "Desk");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->token, "other-tok");
  EXPECT_EQ(session->session_id, "s-9");
  EXPECT_EQ(session->user.public_user_id, 4200);
  EXPECT_EQ(api.requests().at(0).body,
            R"({"device_name":"Desk","device_os":"linux","public_user_id":-7})");

  // Routing the same method and path again replaces the earlier answer, so the next call reads a
  // body without a user.
  api.route("POST", "/auth/accounts/switch", fake::Reply::json(200, R"({"token":"t"})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  EXPECT_EQ(endpoint.switch_account("tok", 1, "Desk").error(),
            "invalid server response: missing field `user`");
}

TEST(LinkedAccounts, AnswerReading) {
  struct Case {
    const char *name;
    std::string body;
    std::optional<std::string> error; // none: reads
  };
  const Case cases[] = {
      {"two accounts",
       R"({"accounts":[{"public_user_id":1,"username":"a"},)"
       R"({"username":"b","public_user_id":-2,"x":0}],"can_add":false})",
       std::nullopt},
      {"empty and can add", R"({"can_add":true,"accounts":[]})", std::nullopt},
      {"no can_add", R"({"accounts":[]})", "invalid server response: missing field `can_add`"},
      {"no accounts", R"({"can_add":true})", "invalid server response: missing field `accounts`"},
      {"account without username", R"({"accounts":[{"public_user_id":1}],"can_add":true})",
       "invalid server response: missing field `username`"},
      {"account without id", R"({"accounts":[{"username":"a"}],"can_add":true})",
       "invalid server response: missing field `public_user_id`"},
  };
  // A new FakeApi per row keeps one row's route from answering another.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route("GET", "/auth/accounts", fake::Reply::json(200, c.body));
    auto linked = ServerEndpoint{api.base_url(), ""}.linked_accounts("tok");
    if (c.error) {
      ASSERT_FALSE(linked);
      EXPECT_EQ(linked.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(linked) << linked.error();
    // Success rows are told apart by their list: an empty one must come with can_add true, a
    // filled one with false. A new success row has to fit one of these two branches.
    if (linked->accounts.empty()) {
      EXPECT_TRUE(linked->can_add);
    } else {
      EXPECT_EQ(linked->accounts, (std::vector<models::LinkedAccount>{{1, "a"}, {-2, "b"}}));
      EXPECT_FALSE(linked->can_add);
    }
  }
}

TEST(ChildAccount, AnyTwoHundredIsSuccessAndFinal404HasNoHint) {
  fake::FakeApi api;
  api.route("POST", "/auth/accounts", fake::Reply::json(201, R"({"id":99})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  EXPECT_TRUE(endpoint.create_child_account("tok", child_form));
  // Both candidate paths answer 404 with different texts, so the error shows which one was
  // reported: the last. The exact match also proves that no hint is appended.
  api.route("POST", "/auth/accounts", fake::Reply::json(404, R"({"error":"no children"})"));
  api.route("POST", "/messenger-api/auth/accounts",
            fake::Reply::json(404, R"({"error":"no children here"})"));
  EXPECT_EQ(endpoint.create_child_account("tok", child_form).error(), "no children here");
  // The prefixed route still answers 404, so getting "username taken" shows that a 409 on the
  // first path ends the call.
  api.route("POST", "/auth/accounts", fake::Reply::json(409, R"({"error":"username taken"})"));
  EXPECT_EQ(endpoint.create_child_account("tok", child_form).error(), "username taken");
}

} // namespace
} // namespace accounts_test
