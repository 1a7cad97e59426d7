#include "client_core/protocol/account_security.hpp"

#include <gtest/gtest.h>

#include "client_core/models.hpp"
#include "client_core/protocol/auth.hpp"
#include "endpoint_cases.hpp"

namespace account_security_test {
namespace {

using namespace client_core::protocol;
using namespace velmora::testing::endpoint_cases;

const std::string challenge =
    R"({"challenge_id":"c-2","masked_email":"a***@x.org","expires_in_seconds":600,)"
    R"("attempts_remaining":5})";
const std::string auth_answer =
    R"({"token":"new-tok","refresh_token":"r","expires_in":900,"user":{"id":1,"username":"a",)"
    R"("email":"new@x.org","first_name":"A","last_name":"B"}})";
const std::string verify_body = R"({"challenge_id":" c-1 ","code":" 123456 "})";
const std::string resend_body = R"({"challenge_id":"c-1"})";

std::vector<Call> security_calls() {
  return {
      {"start password reset", "POST", "/auth/password-reset",
       R"({"login":" ann@x.org ","new_password":" new pass ","new_password_confirmation":" new pass "})",
       Form::json, false, false, challenge,
       [](const ServerEndpoint &e, std::string_view) {
         return done(e.start_password_reset(" ann@x.org ", " new pass ", " new pass "));
       }},
      {"verify password reset", "POST", "/auth/password-reset/verify", verify_body, Form::no_answer,
       false, false, "",
       [](const ServerEndpoint &e, std::string_view) {
         return done(e.verify_password_reset(" c-1 ", " 123456 "));
       }},
      {"resend password reset", "POST", "/auth/password-reset/resend", resend_body, Form::json,
       false, false, challenge,
       [](const ServerEndpoint &e, std::string_view) {
         return done(e.resend_password_reset_code("c-1"));
       }},
      {"start password change", "POST", "/users/me/password-change",
       R"({"current_password":"\"old\\ ","new_password":")"
       "n\u00e9w"
       R"(","new_password_confirmation":")"
       "n\u00e9w"
       R"("})",
       Form::json, true, true, challenge,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.start_password_change(t, "\"old\\ ", "n\u00e9w", "n\u00e9w"));
       }},
      {"verify password change", "POST", "/users/me/password-change/verify", verify_body,
       Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.verify_password_change(t, " c-1 ", " 123456 "));
       }},
      {"resend password change", "POST", "/users/me/password-change/resend", resend_body,
       Form::json, true, true, challenge,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.resend_password_change_code(t, "c-1"));
       }},
      {"start e-mail change", "POST", "/users/me/email-change", R"({"new_email":"new@x.org"})",
       Form::json, true, true, challenge,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.start_email_change(t, " \tnew@x.org \n"));
       }},
      {"verify e-mail change", "POST", "/users/me/email-change/verify", verify_body, Form::json,
       true, true, auth_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.verify_email_change(t, " c-1 ", " 123456 "));
       }},
      {"resend e-mail change", "POST", "/users/me/email-change/resend", resend_body, Form::json,
       true, true, challenge,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.resend_email_change_code(t, "c-1"));
       }},
  };
}

TEST(AccountSecurityEndpoints, RequestShapes) { check_request_shapes(security_calls()); }
TEST(AccountSecurityEndpoints, BlankTokenSendsNothing) { check_blank_tokens(security_calls()); }
TEST(AccountSecurityEndpoints, RouteFallbackAndErrorTexts) {
  check_route_fallback(security_calls());
}
TEST(AccountSecurityEndpoints, EmptyAnswers) { check_empty_answers(security_calls()); }
TEST(AccountSecurityEndpoints, RefusedConnection) { check_refused_connection(security_calls()); }

TEST(AccountSecurity, AnswersAreReadIntoTheirRecords) {
  fake::FakeApi api;
  api.route("POST", "/users/me/email-change", fake::Reply::json(200, challenge));
  api.route("POST", "/users/me/email-change/verify", fake::Reply::json(200, auth_answer));
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto started = endpoint.start_email_change("tok", "   ");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->challenge_id, "c-2");
  EXPECT_EQ(started->attempts_remaining, 5);
  EXPECT_EQ(api.requests().at(0).body, R"({"new_email":""})"); // the server decides
  auto verified = endpoint.verify_email_change("tok", "c-2", "1");
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->token, "new-tok");
  EXPECT_EQ(verified->user.email, "new@x.org");

  // No partial session: an answer without the user fails whole.
  api.route("POST", "/users/me/email-change/verify",
            fake::Reply::json(200, R"({"token":"t","refresh_token":"r"})"));
  EXPECT_EQ(endpoint.verify_email_change("tok", "c-2", "1").error(),
            "invalid server response: missing field `user`");
  api.route("POST", "/users/me/email-change", fake::Reply::json(200, R"({"masked_email":"x"})"));
  EXPECT_EQ(endpoint.start_email_change("tok", "a@x.org").error(),
            "invalid server response: missing field `challenge_id`");
}

TEST(AccountSecurity, SecretsNeverReachAnErrorText) {
  // Whatever fails, the text comes from the server or the transport, never from the body sent.
  fake::FakeApi api;
  api.set_unmatched(fake::Reply::json(422, R"({"error":"password is too weak"})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  const std::string secret = "hunter2-secret";
  const std::vector<std::expected<void, std::string>> results = {
      done(endpoint.start_password_reset("ann", secret, secret)),
      done(endpoint.verify_password_reset("c", secret)),
      done(endpoint.start_password_change("tok", secret, secret, secret)),
      done(endpoint.verify_password_change("tok", "c", secret)),
      done(endpoint.verify_email_change("tok", "c", secret)),
  };
  for (const auto &result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "password is too weak");
  }
  fake::RefusedPort refused;
  const ServerEndpoint gone{"http://127.0.0.1:" + std::to_string(refused.port()), ""};
  const auto failed = gone.start_password_change("tok", secret, secret, secret);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().find(secret), std::string::npos) << failed.error();
}

TEST(AccountSecurity, ResetCallsSendNoTokenEvenWithASessionCached) {
  fake::FakeApi api;
  api.set_unmatched(fake::Reply::json(200, challenge));
  const ServerEndpoint endpoint{api.base_url(), ""};
  ASSERT_TRUE(endpoint.start_password_change("tok", "a", "b", "b"));
  ASSERT_TRUE(endpoint.verify_password_reset("c", "1"));
  ASSERT_TRUE(endpoint.resend_password_reset_code("c"));
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_FALSE(requests[1].header("authorization"));
  EXPECT_FALSE(requests[2].header("authorization"));
}

TEST(AccountSecurity, BodiesMatchTheSharedCodeRecords) {
  EXPECT_EQ(account_security::verify_code_body("c\"1", "12"),
            (request_helpers::VerifyCodePayload{"c\"1", "12"}.to_json().dump()));
}

} // namespace
} // namespace account_security_test
