#include "client_core/protocol/preferences.hpp"

#include <gtest/gtest.h>
#include "common/json.hpp"

#include "client_core/models.hpp"
#include "endpoint_cases.hpp"

namespace preferences_test {
namespace {

using namespace client_core::protocol;
using namespace velmora::testing::endpoint_cases;
namespace models = client_core::models;
using message_style_types::MessageStyle;

const std::string package_id = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const MessageStyle style{{1, 2, 3}, {40, 50, 60}, {255, 0, 128}};
const std::string style_json =
    R"({"selection_border":[1,2,3],"selection_fill":[40,50,60],"username_background":[255,0,128]})";

models::AutoDeletePolicy policy() {
  models::AutoDeletePolicy p;
  p.global_seconds = 86400;
  p.chats = {{"b-chat", 0}, {"a-chat", 3600}};
  return p;
}

std::vector<Call> preference_calls() {
  return {
      {"fetch package", "GET", "/users/me/client-preferences/" + package_id, std::nullopt,
       Form::json, true, true, R"({"ciphertext":"abc","id":"x"})",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.fetch_preferences(t, package_id));
       }},
      {"publish package", "POST", "/users/me/client-preferences",
       R"({"ciphertext":"c\u0001ph","id":")" + package_id + R"("})", Form::no_answer, true, true,
       "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.publish_preferences(t, package_id, "c\x01ph"));
       }},
      {"revoke package", "DELETE", "/users/me/client-preferences/" + package_id, std::nullopt,
       Form::delete_, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.revoke_preferences(t, package_id));
       }},
      {"save style", "POST", "/users/me/message-style", style_json, Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.save_message_style(t, style));
       }},
      {"fetch styles", "POST", "/users/message-styles", R"(["12","-4"])", Form::json, true, true,
       "{}",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.fetch_message_styles(t, {"12", "-4"}));
       }},
      {"read auto-delete", "GET", "/users/me/auto-delete", std::nullopt, Form::json, true, true,
       R"({"global_seconds":0,"chats":{}})",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.auto_delete_policy(t)); }},
      {"write auto-delete", "POST", "/users/me/auto-delete",
       R"({"global_seconds":86400,"chats":{"a-chat":3600,"b-chat":0}})", Form::no_answer, true,
       true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.set_auto_delete_policy(t, policy()));
       }},
  };
}

TEST(PreferenceEndpoints, RequestShapes) { check_request_shapes(preference_calls()); }
TEST(PreferenceEndpoints, BlankTokenSendsNothing) { check_blank_tokens(preference_calls()); }
TEST(PreferenceEndpoints, RouteFallbackAndErrorTexts) { check_route_fallback(preference_calls()); }
TEST(PreferenceEndpoints, EmptyAnswers) { check_empty_answers(preference_calls()); }
TEST(PreferenceEndpoints, RefusedConnection) { check_refused_connection(preference_calls()); }

TEST(Preferences, FetchGivesAnyJsonValue) {
  struct Case {
    const char *body;
    std::optional<nlohmann::json> value; // none: invalid
  };
  const Case cases[] = {
      {R"({"ciphertext":"abc","id":"x","updated_at":5})",
       nlohmann::json{{"ciphertext", "abc"}, {"id", "x"}, {"updated_at", 5}}},
      {"[1,2]", nlohmann::json::array({1, 2})},
      {" \"text\" ", nlohmann::json("text")},
      {R"({"ciphertext":"a","ciphertext":"b"})", std::nullopt},
      {"{} x", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    fake::FakeApi api;
    api.route("GET", "/users/me/client-preferences/" + package_id, fake::Reply::json(200, c.body));
    auto fetched = ServerEndpoint{api.base_url(), ""}.fetch_preferences("tok", package_id);
    if (c.value) {
      ASSERT_TRUE(fetched) << fetched.error();
      EXPECT_EQ(*fetched, *c.value);
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().rfind("invalid server response: ", 0), 0u) << fetched.error();
    }
  }
}

TEST(Preferences, PackageIdIsOnePathSegment) {
  fake::FakeApi api;
  api.set_unmatched(fake::Reply::status_only(204));
  const ServerEndpoint endpoint{api.base_url(), ""};
  EXPECT_TRUE(endpoint.revoke_preferences("tok", "../x?y"));
  EXPECT_EQ(api.requests().at(0).target, "/users/me/client-preferences/..%2Fx%3Fy");
  EXPECT_FALSE(endpoint.revoke_preferences("tok", ".."));
  EXPECT_FALSE(endpoint.fetch_preferences("tok", ""));
  EXPECT_EQ(api.request_count(), 1u);
}

TEST(Preferences, StyleMaps) {
  struct Case {
    const char *name;
    std::vector<std::string> ids;
    std::string request;
    std::string answer;
    std::optional<std::map<std::string, MessageStyle>> styles; // none: invalid
  };
  const MessageStyle zero{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  const Case cases[] = {
      {"empty list and map", {}, "[]", "{}", std::map<std::string, MessageStyle>{}},
      {"whatever ids the server answers for",
       {"7"},
       R"(["7"])",
       R"({"9":)" + style_json +
           R"(,"10":{"selection_border":[0,0,0],"selection_fill":[0,0,0],"username_background":[0,0,0]}})",
       std::map<std::string, MessageStyle>{{"10", zero}, {"9", style}}},
      {"a style with a key of its own",
       {"1"},
       R"(["1"])",
       R"({"1":{"selection_border":[0,0,0],"selection_fill":[0,0,0],"username_background":[0,0,0],"x":1}})",
       std::nullopt},
      {"a channel out of range",
       {"1"},
       R"(["1"])",
       R"({"1":{"selection_border":[256,0,0],"selection_fill":[0,0,0],"username_background":[0,0,0]}})",
       std::nullopt},
      {"a style without a key keeps its default",
       {"1"},
       R"(["1"])",
       R"({"1":{"selection_border":[0,0,0],"selection_fill":[0,0,0]}})",
       std::map<std::string, MessageStyle>{
           {"1", MessageStyle{{0, 0, 0}, {0, 0, 0}, MessageStyle{}.username_background}}}},
      {"a list, not a map", {"1"}, R"(["1"])", "[]", std::nullopt},
      {"an id twice",
       {"1"},
       R"(["1"])",
       R"({"1":)" + style_json + R"(,"1":)" + style_json + "}",
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route("POST", "/users/message-styles", fake::Reply::json(200, c.answer));
    auto styles = ServerEndpoint{api.base_url(), ""}.fetch_message_styles("tok", c.ids);
    EXPECT_EQ(api.requests().at(0).body, c.request);
    if (c.styles) {
      ASSERT_TRUE(styles) << styles.error();
      EXPECT_EQ(*styles, *c.styles);
    } else {
      ASSERT_FALSE(styles);
      EXPECT_EQ(styles.error().rfind("invalid server response: ", 0), 0u) << styles.error();
    }
  }
}

TEST(Preferences, AutoDeletePolicyIsRead) {
  fake::FakeApi api;
  api.route("GET", "/users/me/auto-delete",
            fake::Reply::json(200, R"({"global_seconds":60,"chats":{"c-1":0,"c-2":604800}})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto read = endpoint.auto_delete_policy("tok");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->global_seconds, 60);
  EXPECT_EQ(read->chats, (std::map<std::string, int64_t>{{"c-1", 0}, {"c-2", 604800}}));
  api.route("GET", "/users/me/auto-delete", fake::Reply::json(200, ""));
  EXPECT_EQ(endpoint.auto_delete_policy("tok").error().rfind("invalid server response: ", 0), 0u);
}

} // namespace
} // namespace preferences_test
