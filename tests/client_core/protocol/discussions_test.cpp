/*
 * Runs the three discussion methods of ServerEndpoint through the shared endpoint checks, then
 * through two scripted servers. The table from discussion_calls() feeds the four DiscussionRoutes
 * tests, so a row added there is covered by all of them. The remaining test holds what a table row
 * cannot express: state that one call leaves for the next, and how answers with absent fields are
 * read.
 */
#include <gtest/gtest.h>

#include "client_core/protocol/chat_records.hpp"
#include "records/discussion_types.hpp"
#include "endpoint_cases.hpp"
#include "support/fake_api/discussion_desk.hpp"

namespace discussions_test {
namespace {

using namespace velmora::testing::endpoint_cases;
namespace dt = discussions_ui::discussion_types;

const std::string chat_answer =
    R"({"id":"d1","title":"t","kind":"group","is_private":false,"admin_only_messages":false,)"
    R"("role":"member","created_by_public_user_id":1})";

std::vector<Call> discussion_calls() {
  return {
      {"open discussion", "POST", "/messenger/chats/k1/messages/p9/discussion", "{}", Form::json,
       true, true, chat_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.open_discussion(t, "k1", "p9"));
       }},
      {"overview", "GET", "/messenger/chats/k1/discussions", std::nullopt, Form::json, true, true,
       R"({"rules":{},"threads":[]})",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.discussion_overview(t, "k1"));
       }},
      {"save rules", "POST", "/messenger/chats/k1/discussions",
       R"({"files":true,"voice":false,"video":true,"show_participants":false})", Form::json, true,
       true, "{}",
       [](const ServerEndpoint &e, std::string_view t) {
         // The four flags go out in the order files, voice, video, show_participants. Mixed values
         // let the exact body comparison notice most swaps of two fields.
         return done(e.update_discussion_rules(t, "k1", {true, false, true, false}));
       }},
  };
}

TEST(DiscussionRoutes, RequestShapes) { check_request_shapes(discussion_calls()); }
TEST(DiscussionRoutes, BlankTokenSendsNothing) { check_blank_tokens(discussion_calls()); }
TEST(DiscussionRoutes, RouteFallbackAndErrorTexts) { check_route_fallback(discussion_calls()); }
TEST(DiscussionRoutes, RefusedConnection) { check_refused_connection(discussion_calls()); }

TEST(Discussions, OnTheFake) {
  fake::FakeApi api(fake::Options::under("/messenger-api"));
  fake::DiscussionDesk desk(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  // The root answers 404 first; the second candidate serves the chat.
  auto chat = endpoint.open_discussion("tok", "k1", "p9");
  ASSERT_TRUE(chat) << chat.error();
  ASSERT_TRUE(chat->discussion);
  EXPECT_EQ(chat->discussion->channel_id, "k1");
  EXPECT_EQ(chat->discussion->message_id, "p9");
  EXPECT_EQ(chat->discussion->rules, dt::DiscussionRules{});
  ASSERT_TRUE(chat->discussion_source);
  EXPECT_EQ(chat->discussion_source->server_message_id, "p9");
  EXPECT_EQ(api.request_count(), 2u);

  // The server's {} means the defaults.
  auto defaults = endpoint.update_discussion_rules("tok", "k1", {});
  ASSERT_TRUE(defaults) << defaults.error();
  auto saved = endpoint.update_discussion_rules("tok", "k1", {true, true, false, false});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (dt::DiscussionRules{true, true, false, false}));
  // Relies on both earlier steps: the single thread listed is the one open_discussion created, and
  // the rules are those of the last update, not the defaults saved before it.
  auto overview = endpoint.discussion_overview("tok", "k1");
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_EQ(overview->rules, *saved);
  ASSERT_EQ(overview->threads.size(), 1u);
  EXPECT_EQ(overview->threads[0].chat_id, chat->id);
  EXPECT_EQ(overview->threads[0].message_id, "p9");

  // This server keeps no state and gives fixed replies, so whatever the client returns below comes
  // from the answer body alone.
  fake::FakeApi empty_rules;
  empty_rules.route("POST", "/messenger/chats/k/discussions", fake::Reply::json(200, "{}"));
  empty_rules.route(
      "GET", "/messenger/chats/k/discussions",
      fake::Reply::json(200, R"({"rules":{},"threads":[{"message_id":"p","chat_id":"d"}]})"));
  const ServerEndpoint other{empty_rules.base_url(), ""};
  // The answer wins over the request. Three flags were sent as true, yet {} reads as the defaults:
  // the first three off and show_participants on.
  EXPECT_EQ(*other.update_discussion_rules("tok", "k", {true, true, true, false}),
            (dt::DiscussionRules{false, false, false, true}));
  // A thread's count has no default, unlike the rules. Column 55 is the closing brace of the
  // thread object, where the reader learns that the field is absent, so changing the scripted body
  // moves this number.
  EXPECT_EQ(other.discussion_overview("tok", "k").error(),
            "invalid server response: missing field `count` at line 1 column 55");
}

} // namespace
} // namespace discussions_test
