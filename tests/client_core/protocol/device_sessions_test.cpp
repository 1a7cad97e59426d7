/*
 * Checks the three session calls of ServerEndpoint: listing, revoking one and revoking all. A
 * table of Call rows describes each call once and feeds the shared checks from endpoint_cases,
 * which cover request shape, blank tokens, route fallback, empty answers and refused connections.
 * The remaining tests cover what that table can't: how strictly the session list is parsed, and
 * how a session id is placed in the URL path.
 */
#include "client_core/protocol/device_sessions.hpp"

#include <gtest/gtest.h>

#include "endpoint_cases.hpp"

namespace device_sessions_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::device_sessions;
using namespace velmora::testing::endpoint_cases;

// Each row holds a name, the method, path and body expected on the wire, the answer form, two
// flags, a sample answer and the call itself. The flags are true because these calls use the
// token. done() turns the differing result types into one, so that the rows can share a signature.
std::vector<Call> session_calls() {
  return {
      {"active sessions", "GET", "/users/me/sessions", std::nullopt, Form::json, true, true,
       R"({"sessions":[]})",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.active_sessions(t)); }},
      {"revoke one", "DELETE", "/users/me/sessions/5f0c-a_b", std::nullopt, Form::delete_, true,
       true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         // The id mixes digits, letters, "-" and "_", which must reach the path unescaped, as the
         // row's expected path shows.
         return done(e.revoke_device_session(t, "5f0c-a_b"));
       }},
      {"revoke all", "POST", "/users/me/sessions/revoke-all", "{}", Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         // The call has no parameters, but the row still expects the body "{}" instead of an empty
         // one.
         return done(e.revoke_all_device_sessions(t));
       }},
  };
}

TEST(DeviceSessionEndpoints, RequestShapes) { check_request_shapes(session_calls()); }
TEST(DeviceSessionEndpoints, BlankTokenSendsNothing) { check_blank_tokens(session_calls()); }
TEST(DeviceSessionEndpoints, RouteFallbackAndErrorTexts) { check_route_fallback(session_calls()); }
TEST(DeviceSessionEndpoints, EmptyAnswers) { check_empty_answers(session_calls()); }
TEST(DeviceSessionEndpoints, RefusedConnection) { check_refused_connection(session_calls()); }

// A complete session object plus an "ip" key that ActiveSession has no place for, so reading it
// also shows that unknown keys are skipped.
const std::string full_session =
    R"({"id":"s-1","device_id":"dev-1","device_name":"Desk","device_os":"linux",)"
    R"("created_at":"2026-12-01 10:00","last_active_at":"today","expires_at":"2027-01-01",)"
    R"("current":true,"ip":"127.0.0.1"})";

TEST(ActiveSessions, AnswerReading) {
  struct Case {
    const char *name;
    std::string body;
    std::optional<std::string> error; // none: reads
    // Defaults to empty so that the error rows can leave it out.
    std::vector<ActiveSession> sessions = {};
  };
  const ActiveSession desk{"s-1",   "dev-1",      "Desk", "linux", "2026-12-01 10:00",
                           "today", "2027-01-01", true};
  // The missing device id is reached in two ways below: the key is absent in the object form and
  // null in the array form. Both must read as nullopt.
  const ActiveSession phone{"s-2", std::nullopt, "Phone", "android", "a", "b", "c", false};
  // Records may also arrive as arrays with fields by position. In "[[[...]]]" the outer array is
  // the response, the middle one its sessions list and the inner one a session. A session needs
  // all 8 elements, so the row that stops before current has 7 and is refused.
  const Case cases[] = {
      {"object forms, extra keys at both levels",
       R"({"sessions":[)" + full_session +
           R"(,{"id":"s-2","device_name":"Phone","device_os":"android","created_at":"a",)"
           R"("last_active_at":"b","expires_at":"c","current":false}],"total":2})",
       std::nullopt,
       {desk, phone}},
      {"array forms",
       R"([[["s-2",null,"Phone","android","a","b","c",false]]])",
       std::nullopt,
       {phone}},
      {"empty list", R"({"sessions":[]})", std::nullopt, {}},
      {"no current",
       R"({"sessions":[{"id":"s","device_name":"","device_os":"","created_at":"",)"
       R"("last_active_at":"","expires_at":""}]})",
       "invalid server response: missing field `current`"},
      {"null device name",
       R"({"sessions":[{"id":"s","device_name":null,"device_os":"","created_at":"",)"
       R"("last_active_at":"","expires_at":"","current":true}]})",
       "invalid server response: invalid type: null, expected a string"},
      {"array form of seven", R"({"sessions":[["s",null,"P","a","a","b","c"]]})",
       "invalid server response: invalid length 7, expected struct ActiveSession with 8 elements"},
      {"no sessions", R"({"devices":[]})", "invalid server response: missing field `sessions`"},
      {"sessions twice", R"({"sessions":[],"sessions":[]})", "duplicate field `sessions`"},
      {"time as a number",
       R"({"sessions":[{"id":"s","device_name":"","device_os":"","created_at":5,)"
       R"("last_active_at":"","expires_at":"","current":true}]})",
       "invalid server response: invalid type: integer `5`, expected a string"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route("GET", "/users/me/sessions", fake::Reply::json(200, c.body));
    auto listed = ServerEndpoint{api.base_url(), ""}.active_sessions("tok");
    if (c.error) {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error().rfind("invalid server response: ", 0), 0u) << listed.error();
      // The expected text is searched for, not compared whole, because some rows, such as the
      // duplicate field one, give just a fragment of the message.
      EXPECT_NE(listed.error().find(*c.error), std::string::npos) << listed.error();
      continue;
    }
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->sessions, c.sessions);
  }
}

TEST(ActiveSessions, SessionIdIsOnePathSegment) {
  fake::FakeApi api;
  // Answers 204 on any path, so the test can look at the target that was sent without registering
  // the escaped route.
  api.set_unmatched(fake::Reply::status_only(204));
  const ServerEndpoint endpoint{api.base_url(), ""};
  EXPECT_TRUE(endpoint.revoke_device_session("tok", "a/b?c d"));
  // "/" becomes %2F, "?" becomes %3F and the space %20. Left raw, the slash would add a segment
  // and the question mark would start a query.
  EXPECT_EQ(api.requests().at(0).target, "/users/me/sessions/a%2Fb%3Fc%20d");
  // Escaping can't help with these: an empty id leaves no segment, and dot segments have a special
  // meaning in URL paths. They are refused before sending, so the request count stays at 1.
  for (const char *refused : {"", ".", ".."}) {
    EXPECT_FALSE(endpoint.revoke_device_session("tok", refused)) << refused;
  }
  EXPECT_EQ(api.request_count(), 1u);
}

} // namespace
} // namespace device_sessions_test
