/*
 * Exercises the two report calls of ServerEndpoint, filing a report on a chat and listing the
 * caller's own reports, against a fake API. The table from report_calls() goes through the shared
 * check functions, which cover what both calls have in common. The remaining tests start their own
 * fake, script its answer and compare the decoded value or the start of the error text.
 */
#include "client_core/protocol/reports.hpp"

#include <gtest/gtest.h>

#include "endpoint_cases.hpp"

namespace reports_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::reports;
using namespace velmora::testing::endpoint_cases;

// The category holds a character outside ASCII and the comment is empty, so the expected body
// shows that the first travels as plain UTF-8 and the second is sent as "" instead of being left
// out.
const Report report{"3f2b8c1e9a7d4e6f8b0c1d2e3f405162", "Spam \u203a Ads", ""};

std::vector<Call> report_calls() {
  return {
      {"submit", "POST", "/chats/chat-7/report",
       R"({"id":"3f2b8c1e9a7d4e6f8b0c1d2e3f405162","category":")"
       "Spam \u203a Ads"
       R"(","comment":""})",
       Form::json, true, true, R"({"id":"r-1"})",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.submit_report(t, "chat-7", report));
       }},
      {"mine", "GET", "/reports/mine", std::nullopt, Form::json, true, true, "[]",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.my_reports(t)); }},
  };
}

TEST(ReportEndpoints, RequestShapes) { check_request_shapes(report_calls()); }
TEST(ReportEndpoints, BlankTokenSendsNothing) { check_blank_tokens(report_calls()); }
TEST(ReportEndpoints, RouteFallbackAndErrorTexts) { check_route_fallback(report_calls()); }
TEST(ReportEndpoints, EmptyAnswers) { check_empty_answers(report_calls()); }
TEST(ReportEndpoints, RefusedConnection) { check_refused_connection(report_calls()); }

TEST(Reports, SubmitAnswersTheServersId) {
  struct Case {
    const char *body;
    std::optional<std::string> id; // none: invalid
  };
  const Case cases[] = {
      {R"({"id":"r-1"})", "r-1"},
      {R"({"status":"open","id":"r-2","created_at":5})", "r-2"},
      {R"({"status":"stored"})", std::nullopt}, // stored or not, the answer is unusable
      {R"({"id":12})", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    fake::FakeApi api;
    api.route("POST", "/chats/c/report", fake::Reply::json(201, c.body));
    // The route answers 201, so success here does not depend on the status being exactly 200.
    auto id = ServerEndpoint{api.base_url(), ""}.submit_report("tok", "c", report);
    if (c.id) {
      ASSERT_TRUE(id) << id.error();
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id);
      // rfind with start position 0 can match only at the beginning, which makes this a prefix
      // test; the rest of the message stays free.
      EXPECT_EQ(id.error().rfind("invalid server response: ", 0), 0u) << id.error();
    }
  }
}

TEST(Reports, ChatIdIsOnePathSegment) {
  fake::FakeApi api;
  // Answers whatever path arrives, so a wrongly escaped id shows up in the recorded target and not
  // as a 404.
  api.set_unmatched(fake::Reply::json(200, R"({"id":"r"})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  ASSERT_TRUE(endpoint.submit_report("tok", "a/b?c", report));
  EXPECT_EQ(api.requests().at(0).target, "/chats/a%2Fb%3Fc/report");
  // Escaping cannot help with ".", since URL normalisation drops a dot segment and would turn the
  // path into /chats/report. The count staying at 1 shows the call failed before sending.
  EXPECT_FALSE(endpoint.submit_report("tok", ".", report));
  EXPECT_EQ(api.request_count(), 1u);
}

TEST(Reports, ReceiptsAreReadStrictly) {
  struct Case {
    const char *name;
    std::string body;
    std::optional<std::vector<ReportReceipt>> receipts; // none: invalid
  };
  // The valid rows cover an empty list, a negative time, the largest int64 value, keys in another
  // order and an unknown key. The others show that a number is not converted from text, a fraction
  // or null.
  const Case cases[] = {
      {"empty", "[]", std::vector<ReportReceipt>{}},
      {"two in server order",
       R"([{"id":"b","category":"Spam","status":"open","created_at":-5,"x":null},)"
       R"({"created_at":9223372036854775807,"status":"closed","category":"","id":"a"}])",
       std::vector<ReportReceipt>{{"b", "Spam", "open", -5},
                                  {"a", "", "closed", 9223372036854775807}}},
      {"created_at as text", R"([{"id":"a","category":"","status":"","created_at":"1"}])",
       std::nullopt},
      {"created_at as a fraction", R"([{"id":"a","category":"","status":"","created_at":1.5}])",
       std::nullopt},
      {"created_at null", R"([{"id":"a","category":"","status":"","created_at":null}])",
       std::nullopt},
      {"no status", R"([{"id":"a","category":"","created_at":1}])", std::nullopt},
      {"an object, not a list", R"({"reports":[]})", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route("GET", "/reports/mine", fake::Reply::json(200, c.body));
    auto mine = ServerEndpoint{api.base_url(), ""}.my_reports("tok");
    if (c.receipts) {
      ASSERT_TRUE(mine) << mine.error();
      EXPECT_EQ(*mine, *c.receipts);
    } else {
      ASSERT_FALSE(mine);
      EXPECT_EQ(mine.error().rfind("invalid server response: ", 0), 0u) << mine.error();
    }
  }
}

} // namespace
} // namespace reports_test
