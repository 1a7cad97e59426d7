/*
 * Runs the chat methods of ServerEndpoint against a local fake HTTP server and checks both the
 * requests sent and the answers read. Most routes are rows of a Call table that shared check loops
 * replay for shape, blank token, route fallback, empty answer and refused connection. Leaving a
 * chat has its own scripts, because one call can walk through three request forms, each tried bare
 * and then under the /messenger-api prefix. The last tests use ChatDirectory, a fake that keeps
 * state, so their steps depend on the ones before them.
 */
#include "client_core/protocol/chats.hpp"

#include <gtest/gtest.h>

#include "client_core/models.hpp"
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "endpoint_cases.hpp"
#include "support/fake_api/chat_directory.hpp"

namespace chats_test {
namespace {

using namespace velmora::testing::endpoint_cases;
namespace cr = client_core::protocol::chat_records;
namespace ck = client_core::protocol::chat_key_records;
namespace models = client_core::models;

// Leaves out members, description and key envelopes, so a route row that answers with it also
// needs those fields to be optional when read.
const std::string chat_answer =
    R"({"id":"c1","title":"t","kind":"group","is_private":false,"admin_only_messages":false,)"
    R"("role":"member","created_by_public_user_id":1})";
const std::string challenge =
    R"({"challenge_id":"ch","masked_email":"a***@x","expires_in_seconds":600,)"
    R"("attempts_remaining":5})";

// Pairs with the body expected in the create row. Title and description are trimmed to "Team" and
// "About", while profile_background goes out as " sky " with its blanks. Fields left unset here
// show their defaults there: allow_message_editing is true, admin_only_messages false, and the
// link URL, avatar and photo are null.
cr::CreateChatPayload creation() {
  cr::CreateChatPayload p;
  // U+3000 is a blank outside ASCII, so a trim that knows only ASCII blanks would leave it on the
  // title.
  p.title = " Team \u3000";
  p.description = "\tAbout ";
  p.kind = models::ChatKind::channel;
  p.public_link_slug = "team";
  p.member_public_user_ids = {42, -7};
  p.is_private = true;
  p.admin_only_invites = true;
  p.profile_background = " sky ";
  p.encrypted_metadata = "v1:meta";
  return p;
}

// Differs from creation() in two ways that the settings row pins down: both background fields are
// trimmed here, and a blank description is sent as an empty string, not null. The unset title does
// go out as null, which the directory test shows to mean "keep the title".
cr::ChatSettingsPayload settings() {
  cr::ChatSettingsPayload p;
  p.description = "   ";
  p.allow_message_editing = false;
  p.profile_background = " sky ";
  p.profile_background_photo = " p.png ";
  return p;
}

// One envelope names a device and one does not; the second must be written with an explicit null
// recipient_device_id. Tests also read them back by index, so the order matters.
const std::vector<ck::ChatKeyEnvelopePayload> envelopes{
    {42, std::string("d1"), "k1", "v1:a", "signal_x3dh_xchacha20poly1305"},
    {43, std::nullopt, "k2", "v1:b", "x25519_ed25519_hkdf_xchacha20poly1305"}};

// Routes whose failures follow the common loops; leaving has its own.
std::vector<Call> chat_calls() {
  // A row holds a name, the method and target expected, the body or nullopt when none is sent, the
  // answer form, two flags, the answer to serve and the call to make. The id "c 1" is there to
  // show that ids are percent-encoded as one path segment, giving c%201.
  return {
      {"list", "GET", "/messenger/chats", std::nullopt, Form::json, true, true, R"({"chats":[]})",
       [](const ServerEndpoint &e, std::string_view t) { return done(e.list_chats(t)); }},
      {"one chat", "GET", "/messenger/chats/c%201", std::nullopt, Form::json, true, true,
       chat_answer,
       [](const ServerEndpoint &e, std::string_view t) { return done(e.chat(t, "c 1")); }},
      {"search", "GET", "/messenger/chats/search?q=foo%20bar", std::nullopt, Form::json, true, true,
       R"({"chats":[]})",
       [](const ServerEndpoint &e, std::string_view t) {
         // The outer blanks go first, then the leading @, and the inner blank is encoded: " @foo
         // bar " ends as q=foo%20bar.
         return done(e.search_chats(t, " @foo bar "));
       }},
      {"create", "POST", "/messenger/chats",
       R"({"title":"Team","description":"About","kind":"channel","public_link_slug":"team",)"
       R"("public_link_url":null,"member_public_user_ids":[42,-7],"is_private":true,)"
       R"("admin_only_messages":false,"admin_only_invites":true,"allow_message_editing":true,)"
       R"("avatar_path":null,"profile_background":" sky ","profile_background_photo":null,)"
       R"("encrypted_metadata":"v1:meta"})",
       Form::json, true, true, chat_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.create_chat(t, creation()));
       }},
      {"settings", "POST", "/messenger/chats/c1/settings",
       R"({"title":null,"description":"","is_private":false,"admin_only_messages":false,)"
       R"("admin_only_invites":false,"allow_message_editing":false,"profile_background":"sky",)"
       R"("profile_background_photo":"p.png","encrypted_metadata":null})",
       Form::json, true, true, chat_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.update_chat_settings(t, "c1", settings()));
       }},
      {"remove avatar", "POST", "/messenger/chats/c1/avatar", R"({"avatar_path":null})", Form::json,
       true, true, chat_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         // Removal is an explicit null in the body; leaving the key out would not match the
         // expected request.
         return done(e.update_chat_avatar(t, "c1", std::nullopt));
       }},
      {"add members", "POST", "/messenger/chats/c1/members",
       R"({"member_public_user_ids":[42,9223372036854775807]})", Form::json, true, true,
       chat_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         // INT64_MAX catches ids that pass through a double on the way to JSON, which would round
         // it up to 9223372036854775808.
         return done(e.add_chat_members(t, "c1", {42, INT64_MAX}));
       }},
      {"remove member", "POST", "/messenger/chats/c1/members/42", "{}", Form::json, true, true,
       chat_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         // Removing a member is a POST with an empty object on the member's own path, not a
         // DELETE.
         return done(e.remove_chat_member(t, "c1", 42));
       }},
      {"member role", "POST", "/messenger/chats/c1/members/-5/role", R"({"role":"moderator"})",
       Form::json, true, true, chat_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         // The negative id has to keep its sign in the path.
         return done(e.set_chat_member_role(t, "c1", -5, "moderator"));
       }},
      {"start delete", "POST", "/messenger/chats/c1/delete-challenge", "{}", Form::json, true, true,
       challenge,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.start_chat_delete(t, "c1"));
       }},
      {"confirm delete", "POST", "/messenger/chats/c1/delete-confirm",
       R"({"challenge_id":"ch","code":"123456"})", Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         // Success carries no body here, so the call must not try to read JSON from the empty
         // answer.
         return done(e.confirm_chat_delete(t, "c1", "ch", "123456"));
       }},
      {"subscribe", "POST", "/messenger/chats/c1/subscribe", "{}", Form::json, true, true,
       chat_answer,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.subscribe_channel(t, "c1"));
       }},
      {"device keys", "GET", "/messenger/chats/c1/device-keys", std::nullopt, Form::json, true,
       true, R"({"keys":[]})",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.chat_device_keys(t, "c1"));
       }},
      {"upload envelopes", "POST", "/messenger/chats/c1/key-envelopes",
       R"({"key_envelopes":[{"recipient_public_user_id":42,"recipient_device_id":"d1",)"
       R"("recipient_key_id":"k1","encrypted_key":"v1:a",)"
       R"("algorithm":"signal_x3dh_xchacha20poly1305"},{"recipient_public_user_id":43,)"
       R"("recipient_device_id":null,"recipient_key_id":"k2","encrypted_key":"v1:b",)"
       R"("algorithm":"x25519_ed25519_hkdf_xchacha20poly1305"}]})",
       Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.upload_chat_key_envelopes(t, "c1", envelopes));
       }},
  };
}

// Kept out of chat_calls() because bare 404s on the leave route do not end this call: it goes on
// to other request forms, which the shared fallback loop's rows do not do. Tests where only the
// first request counts add it by hand.
Call leave_call() {
  return {"leave",
          "POST",
          "/messenger/chats/c1/leave",
          "{}",
          Form::no_answer,
          true,
          true,
          "",
          [](const ServerEndpoint &e, std::string_view t) {
            return done(e.delete_or_leave_chat(t, "c1"));
          }};
}

TEST(ChatRoutes, RequestShapes) {
  auto calls = chat_calls();
  calls.push_back(leave_call());
  check_request_shapes(calls);
}
TEST(ChatRoutes, BlankTokenSendsNothing) {
  auto calls = chat_calls();
  calls.push_back(leave_call());
  check_blank_tokens(calls);
}
// Leaving is absent on purpose; the LeaveChat tests below cover its longer chain.
TEST(ChatRoutes, RouteFallbackAndErrorTexts) { check_route_fallback(chat_calls()); }
TEST(ChatRoutes, EmptyAnswers) { check_empty_answers(chat_calls()); }
TEST(ChatRoutes, RefusedConnection) {
  auto calls = chat_calls();
  calls.push_back(leave_call());
  check_refused_connection(calls);
}

// An empty id would leave a hole in the path, and "." or ".." could be resolved away as dot
// segments, so that /messenger/chats/../leave becomes /messenger/leave. Percent-encoding does not
// help, since a dot is an unreserved character. The ids must therefore fail before any request is
// made.
TEST(ChatRoutes, BadIdentifiersAreRefusedBeforeSending) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  for (const std::string_view id : {"", ".", ".."}) {
    EXPECT_FALSE(endpoint.chat("tok", id));
    EXPECT_FALSE(endpoint.delete_or_leave_chat("tok", id));
    // The list must not be empty here: an empty upload succeeds without sending, so it could not
    // show that the id is refused.
    EXPECT_FALSE(endpoint.upload_chat_key_envelopes("tok", id, envelopes));
  }
  EXPECT_EQ(api.request_count(), 0u);
}

// ---- search ---------------------------------------------------------------------------------

TEST(ChatSearch, QueryPreparation) {
  // The guard wants at least two bytes after trimming and is applied before any leading @ is
  // dropped. Below that the search succeeds with no chats.
  struct Case {
    std::string query;
    std::optional<std::string> target; // none: nothing is sent
  };
  // "@@" is two bytes, passes the guard and is then stripped to an empty q. "@ foo" loses its @
  // but is not trimmed again, so the blank stays as %20. The accented letter is a single character
  // but two bytes in UTF-8, so it is sent. Of the punctuation in the last row only the slash is
  // encoded, because - . _ ~ are unreserved.
  const Case cases[] = {
      {" a ", std::nullopt},
      {"\u3000x\u2003", std::nullopt},
      {"", std::nullopt},
      {"@@", "/messenger/chats/search?q="},
      {"@foo bar", "/messenger/chats/search?q=foo%20bar"},
      {"@ foo", "/messenger/chats/search?q=%20foo"},
      {"\u00e9", "/messenger/chats/search?q=%C3%A9"},
      {" a-b.c_d~e/f ", "/messenger/chats/search?q=a-b.c_d~e%2Ff"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    fake::FakeApi api;
    api.route("GET", "/messenger/chats/search", fake::Reply::json(200, R"({"chats":[]})"));
    const ServerEndpoint endpoint{api.base_url(), ""};
    // Queries stopped by the guard are given a blank token, so their success also proves that the
    // guard runs before the sign-in check.
    const auto found = endpoint.search_chats(c.target ? "tok" : " ", c.query);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->chats.empty());
    if (!c.target) {
      EXPECT_EQ(api.request_count(), 0u);
      continue;
    }
    ASSERT_EQ(api.request_count(), 1u);
    EXPECT_EQ(api.requests()[0].target, *c.target);
  }
  // "ab" is just long enough to pass the guard, so now the blank token decides and nothing is
  // sent.
  fake::FakeApi api;
  const auto refused = ServerEndpoint{api.base_url(), ""}.search_chats("", "ab");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sign in before using server sync");
  EXPECT_EQ(api.request_count(), 0u);
}

// ---- leaving --------------------------------------------------------------------------------

const std::string leave = "/messenger/chats/c1/leave";
const std::string chat_path = "/messenger/chats/c1";
// Prefix of the second candidate: a route that is missing at its bare path is tried once more
// under this one.
const std::string prefixed = "/messenger-api";

struct LeaveScript {
  // Has to be declared before endpoint. Members are initialised in declaration order, and endpoint
  // takes its address from api.base_url().
  fake::FakeApi api;
  ServerEndpoint endpoint;

  LeaveScript() : endpoint{api.base_url(), ""} {}
  // Gives the bare and the prefixed candidate the same reply, for tests where a whole request form
  // is missing or serves.
  void both(const std::string &method, const std::string &path, const fake::Reply &reply) {
    api.route(method, path, reply);
    api.route(method, prefixed + path, reply);
  }
  // Requests in the order they arrived, written like "POST /messenger/chats/c1/leave", so one
  // comparison checks methods, targets, order and count.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto &r : api.requests())
      out.push_back(r.method + " " + r.target);
    return out;
  }
};

// The prefixed route would answer too, but a success at the first candidate must end the call
// after one request.
TEST(LeaveChat, LeaveRouteAnswers) {
  LeaveScript s;
  s.both("POST", leave, fake::Reply::status_only(204));
  ASSERT_TRUE(s.endpoint.delete_or_leave_chat("tok", "c1"));
  EXPECT_EQ(s.sent(), std::vector<std::string>{"POST " + leave});
}

// Walks the full chain: POST to the leave route, POST to the chat itself, then DELETE on the chat,
// each bare and then prefixed, six requests in all. Only the last reply varies, and it alone
// decides the result.
TEST(LeaveChat, MissingFormsMoveOnInOrder) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted);
    LeaveScript s;
    s.both("POST", leave, fake::Reply::status_only(404));
    // An HTML body holds no error text from the server, so this 405 still counts as a missing
    // route, just like an empty one.
    s.both("POST", chat_path, fake::Reply::text(405, "<html>no</html>", "text/html"));
    s.api.route("DELETE", chat_path, fake::Reply::status_only(404));
    s.api.route("DELETE", prefixed + chat_path,
                deleted ? fake::Reply::status_only(204)
                        : fake::Reply::json(403, R"({"error":"only the owner deletes"})"));
    const auto result = s.endpoint.delete_or_leave_chat("tok", "c1");
    if (deleted)
      EXPECT_TRUE(result) << result.error();
    else
      EXPECT_EQ(result.error(), "only the owner deletes");
    EXPECT_EQ(s.sent(),
              (std::vector<std::string>{"POST " + leave, "POST " + prefixed + leave,
                                        "POST " + chat_path, "POST " + prefixed + chat_path,
                                        "DELETE " + chat_path, "DELETE " + prefixed + chat_path}));
    // The request form changes the body as well: both POST forms send an empty object, DELETE
    // sends none.
    for (const auto &r : s.api.requests())
      EXPECT_EQ(r.body, r.method == "POST" ? "{}" : "");
  }
}

// Both leave candidates answer 405, then the bare chat path takes the POST. An empty 200 is enough
// for success, and no DELETE may follow, because the chat has already been left.
TEST(LeaveChat, OlderChatFormServes) {
  LeaveScript s;
  s.both("POST", leave, fake::Reply::status_only(405));
  s.api.route("POST", chat_path, fake::Reply::status_only(200));
  ASSERT_TRUE(s.endpoint.delete_or_leave_chat("tok", "c1"));
  EXPECT_EQ(s.sent(), (std::vector<std::string>{"POST " + leave, "POST " + prefixed + leave,
                                                "POST " + chat_path}));
}

// A 404 or 405 that carries the server's own JSON error is a real refusal, not a missing route,
// even when the text equals the standard reason phrase. The 500 whose body reads "404" shows that
// the choice rests on the status and not on words in the message.
TEST(LeaveChat, RefusalsEndTheLeaveWhateverTheirText) {
  struct Case {
    std::string name;
    fake::Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {"403", fake::Reply::json(403, R"({"error":"forbidden"})"), "forbidden"},
      {"404 with the server's text", fake::Reply::json(404, R"({"error":"member not found"})"),
       "member not found"},
      {"405 with the server's text", fake::Reply::json(405, R"({"error":"Method Not Allowed"})"),
       "Method Not Allowed"},
      {"500 naming a status", fake::Reply::text(500, "404"),
       "server failed with HTTP 500 Internal Server Error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LeaveScript s;
    s.api.route("POST", leave, c.reply);
    s.api.route("POST", prefixed + leave, fake::Reply::status_only(404));
    // Every later form would succeed, so moving on by mistake would turn the refusal into a
    // success and, in the DELETE form, remove the chat.
    s.both("POST", chat_path, fake::Reply::status_only(204));
    s.both("DELETE", chat_path, fake::Reply::status_only(204));
    const auto result = s.endpoint.delete_or_leave_chat("tok", "c1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(s.sent(), std::vector<std::string>{"POST " + leave});
  }
}

// In the DELETE form a bare 404 still moves on, but a bare 405 does not. The count of five is two
// leave requests, two chat POSTs and one DELETE.
TEST(LeaveChat, DeleteFormTakes405AsFinal) {
  LeaveScript s;
  s.both("POST", leave, fake::Reply::status_only(404));
  s.both("POST", chat_path, fake::Reply::status_only(404));
  s.api.route("DELETE", chat_path, fake::Reply::status_only(405));
  // Would succeed if it were reached, so the expected failure proves that the chain stopped before
  // it.
  s.api.route("DELETE", prefixed + chat_path, fake::Reply::status_only(204));
  const auto result = s.endpoint.delete_or_leave_chat("tok", "c1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "server failed with HTTP 405 Method Not Allowed");
  EXPECT_EQ(s.api.request_count(), 5u);
}

// After a dropped connection the client cannot know whether the server acted, and it tries neither
// the prefix nor another form. Only the start of the message is compared, since the rest describes
// the transport error.
TEST(LeaveChat, TransportFailureEndsIt) {
  LeaveScript s;
  s.api.route("POST", leave, fake::Reply::dropped());
  const auto result = s.endpoint.delete_or_leave_chat("tok", "c1");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("server request failed: ")) << result.error();
  EXPECT_EQ(s.api.request_count(), 1u);
}

// Both candidates answer 404, yet the text ends at the status. Reading a chat, at the end of the
// directory test, adds final_404_hint in the same situation.
TEST(ConfirmChatDelete, NoHintAfterAFinal404) {
  LeaveScript s;
  s.both("POST", "/messenger/chats/c1/delete-confirm", fake::Reply::status_only(404));
  EXPECT_EQ(s.endpoint.confirm_chat_delete("tok", "c1", "ch", "1").error(),
            "server failed with HTTP 404 Not Found");
}

// ---- chat keys ------------------------------------------------------------------------------

TEST(ChatKeys, EmptyUploadSendsNothingEvenWithoutASession) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  // The empty list is handled before the token is looked at, so even a blank token gives success.
  EXPECT_TRUE(endpoint.upload_chat_key_envelopes("", "c1", {}));
  EXPECT_TRUE(endpoint.upload_chat_key_envelopes("tok", "c1", {}));
  EXPECT_EQ(api.request_count(), 0u);
}

// A key without a device_id reads as having none, while one without a key_id fails the whole
// answer.
TEST(ChatKeys, DeviceKeyAnswers) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  api.route("GET", "/messenger/chats/c1/device-keys",
            fake::Reply::json(200, R"({"keys":[{"public_user_id":1,"key_id":"k",)"
                                   R"("public_key":"pk","algorithm":"x25519"}]})"));
  const auto keys = endpoint.chat_device_keys("tok", "c1");
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->keys.size(), 1u);
  EXPECT_FALSE(keys->keys[0].device_id);
  // Registering the same method and path again replaces the earlier reply for the next request.
  api.route("GET", "/messenger/chats/c1/device-keys",
            fake::Reply::json(200, R"({"keys":[{"public_user_id":1,"public_key":"pk",)"
                                   R"("algorithm":"x25519"}]})"));
  const auto missing = endpoint.chat_device_keys("tok", "c1");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("invalid server response: missing field `key_id`"))
      << missing.error();
}

// ---- on the chat directory ------------------------------------------------------------------

TEST(ChatDirectory, AdministrationRoundTrip) {
  // One long story on shared state: the chat, its members and their roles carry over from step to
  // step, so moving a step changes what later ones expect. Each user's token is the same word as
  // the name.
  fake::FakeApi api;
  fake::ChatDirectory directory(api);
  directory.add_user("ann", 1, "ann");
  directory.add_user("bob", 2, "bob");
  directory.add_user("eve", 3, "eve");
  const ServerEndpoint endpoint{api.base_url(), ""};

  cr::CreateChatPayload group;
  group.title = "  Friends ";
  group.kind = models::ChatKind::group;
  // Only bob is listed; the two members expected below are bob and the creator, who is added as
  // admin.
  group.member_public_user_ids = {2};
  const auto created = endpoint.create_chat("ann", group);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->title, "Friends");
  EXPECT_EQ(created->kind, "group");
  EXPECT_EQ(created->role, "admin");
  EXPECT_FALSE(created->avatar_path);
  ASSERT_EQ(created->members.size(), 2u);
  const std::string id = created->id;

  // Leaves the title unset, which must keep "Friends" and not clear it.
  cr::ChatSettingsPayload change;
  change.description = " Weekend plans ";
  change.admin_only_messages = true;
  const auto changed = endpoint.update_chat_settings("ann", id, change);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->title, "Friends"); // no title keeps it
  EXPECT_EQ(changed->description, "Weekend plans");
  EXPECT_TRUE(changed->admin_only_messages);
  EXPECT_EQ(endpoint.update_chat_settings("bob", id, change).error(),
            "only admins can change the chat");

  EXPECT_EQ(endpoint.update_chat_avatar("ann", id, std::string("files/a.png"))->avatar_path,
            "files/a.png");
  EXPECT_FALSE(endpoint.update_chat_avatar("ann", id, std::nullopt)->avatar_path);
  // User 2 is already a member, so adding {3, 2} gives three members, not four.
  EXPECT_EQ(endpoint.add_chat_members("ann", id, {3, 2})->members.size(), 3u);
  const auto promoted = endpoint.set_chat_member_role("ann", id, 2, "moderator");
  ASSERT_TRUE(promoted) << promoted.error();
  // Index 1 is bob: the creator comes first, followed by members in the order they were added.
  EXPECT_EQ(promoted->members[1].role, "moderator");
  EXPECT_EQ(endpoint.remove_chat_member("ann", id, 3)->members.size(), 2u);
  // Removing the same user a second time is an error, not a silent success.
  EXPECT_FALSE(endpoint.remove_chat_member("ann", id, 3));

  const auto mine = endpoint.list_chats("bob");
  ASSERT_TRUE(mine) << mine.error();
  ASSERT_EQ(mine->chats.size(), 1u);
  // The role in a listed chat is that of the user asking, so bob sees his promotion here although
  // ann is the admin.
  EXPECT_EQ(mine->chats[0].role, "moderator");
  EXPECT_TRUE(endpoint.list_chats("eve")->chats.empty());
  // eve was removed above and lists no chats, yet search still finds the group by the start of its
  // title.
  const auto found = endpoint.search_chats("eve", "@Frie");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->chats.size(), 1u);
  EXPECT_EQ(endpoint.chat("ann", id)->description, "Weekend plans");

  // Keys: listed devices, and envelopes that come back inside the chat.
  directory.add_device_key(id, R"({"algorithm":"x25519+ed25519","public_key":"{}","key_id":"k2",)"
                               R"("device_id":null,"public_user_id":2,"extra":[1]})");
  // The stored key has its fields in another order, an unknown extra member and a public_key whose
  // text looks like JSON. It must still read, with the null device_id as none.
  const auto keys = endpoint.chat_device_keys("ann", id);
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->keys.size(), 1u);
  EXPECT_EQ(keys->keys[0].key_id, "k2");
  EXPECT_FALSE(keys->keys[0].device_id);
  ASSERT_TRUE(endpoint.upload_chat_key_envelopes("ann", id, envelopes));
  // ann uploaded and bob reads. Both envelopes come back although they are addressed to users 42
  // and 43, so this fake does not filter them by reader.
  const auto with_keys = endpoint.chat("bob", id);
  ASSERT_TRUE(with_keys) << with_keys.error();
  ASSERT_EQ(with_keys->key_envelopes.size(), 2u);
  EXPECT_EQ(with_keys->key_envelopes[0].recipient_device_id, "d1");
  EXPECT_FALSE(with_keys->key_envelopes[1].recipient_device_id);
  EXPECT_EQ(with_keys->key_envelopes[1].algorithm, "x25519_ed25519_hkdf_xchacha20poly1305");

  // Leaving: a member leaves through the leave route; a second leave is refused and nothing
  // else is tried, so the chat stays.
  ASSERT_TRUE(endpoint.delete_or_leave_chat("bob", id));
  const auto again = endpoint.delete_or_leave_chat("bob", id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "member not found");
  // Had the refused leave gone on to the DELETE form, the chat could have been lost here.
  ASSERT_TRUE(directory.find(id));
  const auto log = api.requests();
  EXPECT_EQ(log.back().method, "POST");
  EXPECT_EQ(log.back().path, "/messenger/chats/" + id + "/leave");
  // The last two requests are bob's two leaves, both on the bare path, so nothing was sent between
  // or after them.
  EXPECT_EQ(log[log.size() - 2].path, "/messenger/chats/" + id + "/leave");

  // Deleting for everyone takes the e-mailed code.
  const auto challenge = endpoint.start_chat_delete("ann", id);
  ASSERT_TRUE(challenge) << challenge.error();
  EXPECT_EQ(challenge->delivery_method, "email");
  // A wrong code does not use up the challenge: the same challenge_id is accepted below with the
  // right code.
  EXPECT_EQ(endpoint.confirm_chat_delete("ann", id, challenge->challenge_id, "000000").error(),
            "invalid code");
  ASSERT_TRUE(
      endpoint.confirm_chat_delete("ann", id, challenge->challenge_id, *directory.delete_code(id)));
  EXPECT_FALSE(directory.find(id));
  // The refusal's 404 moves on to the second candidate, which this server does not serve.
  EXPECT_EQ(endpoint.chat("ann", id).error(),
            "server failed with HTTP 404 Not Found" + final_404_hint);
}

TEST(ChatDirectory, ChannelSubscription) {
  // Serves its routes only under the prefix, so each bare path is a 404 that the endpoint has to
  // get past.
  fake::FakeApi api(fake::Options::under("/messenger-api"));
  fake::ChatDirectory directory(api);
  directory.add_user("ann", 1, "ann");
  directory.add_user("bob", 2, "bob");
  // Put straight into the directory, with ann as the only member, so that no create request adds
  // to the count at the end.
  fake::ChatEntry channel;
  channel.id = "news";
  channel.title = "News";
  channel.kind = "channel";
  channel.created_by_public_user_id = 1;
  channel.members = {{1, "admin"}};
  directory.add_chat(channel);
  const ServerEndpoint endpoint{api.base_url(), ""};
  const auto joined = endpoint.subscribe_channel("bob", "news");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->kind, "channel");
  EXPECT_EQ(joined->members.size(), 2u);
  ASSERT_TRUE(endpoint.delete_or_leave_chat("bob", "news"));
  EXPECT_EQ(directory.find("news")->members.size(), 1u);
  // The server lives under the prefix: every call found it at the second candidate.
  EXPECT_EQ(api.request_count(), 4u);
}

} // namespace
} // namespace chats_test
