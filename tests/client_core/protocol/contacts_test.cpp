/*
 * Checks the contact, block and user search methods of ServerEndpoint against a local fake HTTP
 * server. The Call table goes through the same shared loops as the chat routes, and here every row
 * takes part in all of them. The remaining tests cover how a search query is prepared, how the
 * call search differs from the ordinary one, and how strictly the JSON lists of users are read.
 */
#include "client_core/protocol/contacts.hpp"

#include <gtest/gtest.h>

#include "client_core/protocol/server_endpoint.hpp"
#include "endpoint_cases.hpp"

namespace contacts_test {
namespace {

using namespace client_core::protocol;
using namespace velmora::testing::endpoint_cases;
namespace models = client_core::models;

const std::string empty_users = R"({"users":[]})";

std::vector<Call> contact_calls() {
  // Adding and blocking are POSTs with an empty object; undoing either is a DELETE on the same
  // path without a body. The ids 7, 9007199254740993 and -3 show that a user id reaches the path
  // digit for digit, sign included.
  return {
      {"contacts", "GET", "/users/me/contacts", std::nullopt, Form::json, true, true, empty_users,
       [](const ServerEndpoint &e, std::string_view t) { return done(e.contacts(t)); }},
      {"add contact", "POST", "/users/7/contact", "{}", Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.add_contact(t, 7)); }},
      {"remove contact", "DELETE", "/users/7/contact", std::nullopt, Form::delete_, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.remove_contact(t, 7)); }},
      {"blocked users", "GET", "/users/me/blocked", std::nullopt, Form::json, true, true,
       empty_users,
       [](const ServerEndpoint &e, std::string_view t) { return done(e.blocked_users(t)); }},
      {"block user", "POST", "/users/9007199254740993/block", "{}", Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         // This is 2^53 + 1, the first whole number a double cannot hold; a detour through one
         // would block user 9007199254740992 instead.
         return done(e.block_user(t, 9007199254740993));
       }},
      {"unblock user", "DELETE", "/users/-3/block", std::nullopt, Form::delete_, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.unblock_user(t, -3)); }},
      {"search users", "GET", "/users/search?q=ann%20smith", std::nullopt, Form::json, true, true,
       empty_users,
       [](const ServerEndpoint &e, std::string_view t) {
         // Trimmed, stripped of the leading @ and then encoded, which leaves ann%20smith.
         return done(e.search_users(t, " @ann smith "));
       }},
      // The call worker's search checks no token: a blank one is sent as it is.
      {"call search users", "GET", "/users/search?q=", std::nullopt, Form::json, true, false,
       empty_users,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.call_search_users(t, ""));
       }},
  };
}

TEST(ContactEndpoints, RequestShapes) { check_request_shapes(contact_calls()); }
TEST(ContactEndpoints, BlankTokenSendsNothing) { check_blank_tokens(contact_calls()); }
TEST(ContactEndpoints, RouteFallbackAndErrorTexts) { check_route_fallback(contact_calls()); }
TEST(ContactEndpoints, EmptyAnswers) { check_empty_answers(contact_calls()); }
TEST(ContactEndpoints, RefusedConnection) { check_refused_connection(contact_calls()); }

TEST(UserSearch, QueryGuardStripAndEncoding) {
  // After trimming, a query needs at least two bytes; a shorter one gives an empty list without a
  // request. Leading @ signs are dropped only after that check.
  struct Case {
    const char *query;
    std::optional<std::string> target; // none: an empty list, nothing sent
  };
  // "  a\n" trims to one byte and stays local, while "@@" passes with two bytes and is then sent
  // as an empty q. Only leading @ signs go: in "a@b&c=d" the inner one is kept as %40, and & and =
  // are encoded too, or they would split the query string.
  const Case cases[] = {
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"a", std::nullopt},
      {"  a\n", std::nullopt},
      {"я", "/users/search?q=%D1%8F"}, // one letter, two bytes
      {"@ann smith", "/users/search?q=ann%20smith"},
      {"@@", "/users/search?q="},
      {"@@x", "/users/search?q=x"},
      {"a@b&c=d", "/users/search?q=a%40b%26c%3Dd"},
      {" Zoë_-.~ ", "/users/search?q=Zo%C3%AB_-.~"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    fake::FakeApi api;
    api.route("GET", "/users/search", fake::Reply::json(200, empty_users));
    const ServerEndpoint endpoint{api.base_url(), ""};
    auto found = endpoint.search_users("tok", c.query);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
    // Taken before the second search below, so the checks on it concern the first call alone.
    const auto requests = api.requests();
    if (!c.target) {
      EXPECT_TRUE(requests.empty());
      // The guard comes before the token check.
      EXPECT_TRUE(endpoint.search_users("  ", c.query));
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].target, *c.target);
      // The query is long enough here, so the blank token is what stops the call.
      EXPECT_EQ(endpoint.search_users("  ", c.query).error(), "sign in before using server sync");
    }
  }
}

// The call search has neither the length guard nor the token check: " x " is trimmed to one letter
// and still sent, with a blank token. Trimming and dropping the @ work as in the ordinary search.
TEST(UserSearch, CallSearchSendsEvenBlankOnTheCallsClient) {
  fake::FakeApi api;
  api.route("GET", "/users/search", fake::Reply::json(200, empty_users));
  const ServerEndpoint endpoint{api.base_url(), ""};
  ASSERT_TRUE(endpoint.call_search_users("  ", " x "));
  ASSERT_TRUE(endpoint.call_search_users("tok", "@ann"));
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/users/search?q=x");
  EXPECT_EQ(requests[1].target, "/users/search?q=ann");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer tok");

  // The calls client keeps its own pool: one more connection for it, none for the second
  // interface search on the same token.
  fake::FakeApi fresh;
  // A second server is used so that the connection count starts at zero.
  fresh.route("GET", "/users/search", fake::Reply::json(200, empty_users));
  const ServerEndpoint other{fresh.base_url(), ""};
  ASSERT_TRUE(other.search_users("tok", "ann"));
  ASSERT_TRUE(other.call_search_users("tok", "ann"));
  ASSERT_TRUE(other.search_users("tok", "ann"));
  // The first search opens a connection, the call search opens its own, and the third request
  // reuses the first one. A pool shared by both clients would give 1, and no reuse at all would
  // give 3.
  EXPECT_EQ(fresh.connection_count(), 2u);
}

// One bad member fails the whole list; the caller never gets the members that did read.
TEST(ContactAnswers, ListsAreReadWholeOrNotAtAll) {
  const std::string member =
      R"({"public_user_id":5,"username":"ann","first_name":"Ann","last_name":"Lee","role":"member",)"
      R"("show_phone":true,"phone":"+1","status":"online","unknown":{"x":[1]}})";
  // A member may also come as an array of values in field order. This one holds 21 of the 23: role
  // is the last given, and status and last_seen_label fall back to their defaults.
  const std::string minimal_array =
      R"([6,"bob","Bob","Ray",null,"",null,"","",null,)"
      R"(true,true,true,true,true,false,false,false,true,null,"owner"])";
  // The error is a fragment to look for, not the full message, because some messages go on with
  // the place of the fault.
  struct Case {
    const char *name;
    std::string body;
    std::optional<std::string> error; // none: reads
    size_t count = 0;
  };
  // A known field given twice is an error, but repeated unknown ones are skipped, as is an unknown
  // value nested 300 arrays deep. A defaulted flag may be absent but not null, and an id written
  // as the string "5" is not converted to a number.
  const Case cases[] = {
      {"two members in server order", R"({"users":[)" + member + "," + minimal_array + "]}",
       std::nullopt, 2},
      {"empty list", R"({"users":[],"total":0})", std::nullopt, 0},
      {"no users", R"({"contacts":[]})", "invalid server response: missing field `users`"},
      {"users twice", R"({"users":[],"users":[]})", "duplicate field `users`"},
      {"member without role",
       R"({"users":[{"public_user_id":5,"username":"a","first_name":"","last_name":""}]})",
       "invalid server response: missing field `role`"},
      {"array form too short", R"({"users":[[6,"bob","Bob","Ray"]]})",
       "invalid server response: invalid length 4, expected struct RemoteChatMember with 23 "
       "elements"},
      {"a repeated unknown key and a deep unknown value are skipped",
       R"({"users":[{"public_user_id":5,"username":"a","first_name":"","last_name":"","role":"m",)"
       R"("extra":1,"extra":2,"deep":)" +
           std::string(300, '[') + std::string(300, ']') + "}]}",
       std::nullopt, 1},
      {"a failure names its place",
       R"({"users":[{"public_user_id":"5","username":"a","first_name":"","last_name":"",)"
       R"("role":"m"}]})",
       " at line 1 column "},
      {"null in a defaulted flag",
       R"({"users":[{"public_user_id":5,"username":"a","first_name":"","last_name":"","role":"m",)"
       R"("show_avatar":null}]})",
       "invalid server response: invalid type: null, expected a boolean"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route("GET", "/users/me/contacts", fake::Reply::json(200, c.body));
    auto contacts = ServerEndpoint{api.base_url(), ""}.contacts("tok");
    if (!c.error) {
      ASSERT_TRUE(contacts) << contacts.error();
      ASSERT_EQ(contacts->size(), c.count);
    } else {
      ASSERT_FALSE(contacts);
      EXPECT_NE(contacts.error().find(*c.error), std::string::npos) << contacts.error();
      // Whatever the fault, the message must begin with this text, which the fragment check above
      // does not ensure.
      EXPECT_EQ(contacts.error().rfind("invalid server response: ", 0), 0u);
    }
    // Only the first case has two members, so this block checks the values from that body alone.
    if (c.count == 2) {
      const chat_records::RemoteChatMember &ann = (*contacts)[0];
      EXPECT_EQ(ann.public_user_id, 5);
      EXPECT_EQ(ann.phone, "+1");
      EXPECT_TRUE(ann.show_phone);
      EXPECT_EQ(ann.status, "online");
      EXPECT_EQ(ann.email, "");
      // None of these flags is in ann's object, so this fixes the defaults: avatar, about and last
      // seen are shown, e-mail and birthday are not.
      EXPECT_TRUE(ann.show_avatar && ann.show_about && ann.show_last_seen);
      EXPECT_FALSE(ann.show_email || ann.show_birthday);
      const chat_records::RemoteChatMember &bob = (*contacts)[1];
      EXPECT_EQ(bob.role, "owner");
      EXPECT_EQ(bob.status, "offline"); // absent at the end of the array form
      EXPECT_EQ(bob.last_seen_label, "");
    }
  }
}

// Entries in these two lists carry no role, which a contact must have, so they cannot be read by
// the contact rules.
TEST(ContactAnswers, BlockedAndSearchLists) {
  fake::FakeApi api;
  api.route("GET", "/users/me/blocked",
            fake::Reply::json(200, R"({"users":[{"public_user_id":4,"username":"eve",)"
                                   R"("first_name":"Eve","last_name":"","avatar_path":null,)"
                                   R"("blocked_at":"2026-12-01T10:00:00Z"}]})"));
  api.route("GET", "/users/search",
            fake::Reply::json(200, R"({"users":[{"public_user_id":8,"username":"ann",)"
                                   R"("first_name":"Ann","last_name":"Lee","status":"online",)"
                                   R"("last_seen_label":""}]})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto blocked = endpoint.blocked_users("tok");
  ASSERT_TRUE(blocked) << blocked.error();
  ASSERT_EQ(blocked->size(), 1u);
  EXPECT_EQ((*blocked)[0].public_user_id, 4);
  EXPECT_EQ((*blocked)[0].blocked_at, "2026-12-01T10:00:00Z");
  auto found = endpoint.search_users("tok", "ann");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].username, "ann");

  // Replaces the reply registered above. The list must be under "users" here too; a "blocked" key
  // is an unknown field and does not stand in for it.
  api.route("GET", "/users/me/blocked", fake::Reply::json(200, R"({"blocked":[]})"));
  EXPECT_EQ(endpoint.blocked_users("tok").error(),
            "invalid server response: missing field `users`");
}

} // namespace
} // namespace contacts_test
