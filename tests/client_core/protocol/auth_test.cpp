/*
 * Checks sign-in and profile handling at two levels. The record tests parse JSON directly into
 * AuthResponse and AuthUser and map the result to the stored profile. The endpoint tests send real
 * calls to a FakeApi and compare the recorded requests, the parsed answers and the error texts.
 * Each test owns its fake server, so routes and request counts start fresh, and a few JSON
 * fragments are shared to build the answers.
 */
#include "client_core/protocol/auth.hpp"

#include <gtest/gtest.h>

#include "client_core/protocol/request_helpers.hpp"
#include "client_core/protocol/user_profile.hpp"
#include "support/fake_api/fake_api.hpp"

namespace auth_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::auth;
using server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;
namespace models = client_core::models;

// Taking the text from request_helpers keeps the expected errors in step with its wording; the
// leading ". " is the separator placed after the server's message.
const std::string hint = ". " + std::string(request_helpers::final_404_hint);

// Holds just the five keys a user must have. Dropping one would make the answers built on it fail
// to parse.
const std::string minimal_user =
    R"({"id":7,"username":"ann","email":"a@x.org","first_name":"Ann","last_name":"Lee"})";

// The extra text is spliced in just before the user key, so it must be empty or hold complete
// members that end in a comma. For example, "x":1, gives
// ..."session_id":"s-1","x":1,"user":{...}}. The user argument must be a whole JSON object.
std::string answer_with(const std::string &user, const std::string &extra = "") {
  return R"({"token":"tok","refresh_token":"ref","expires_in":900,"session_id":"s-1",)" + extra +
         R"("user":)" + user + "}";
}

const std::string challenge =
    R"({"challenge_id":"c-1","masked_email":"a***@x.org","expires_in_seconds":600,)"
    R"("attempts_remaining":5})";

// ---- records --------------------------------------------------------------------------------

TEST(AuthRecords, ResponseDefaultsAndNulls) {
  // The user is the one required key here: missing texts read as empty, a missing lifetime as 0
  // and a missing session id as no value.
  auto only_user = AuthResponse::from_json(R"({"user":)" + minimal_user + "}");
  ASSERT_TRUE(only_user) << only_user.error();
  EXPECT_EQ(only_user->token, "");
  EXPECT_EQ(only_user->refresh_token, "");
  EXPECT_EQ(only_user->expires_in, 0);
  EXPECT_FALSE(only_user->session_id);

  // The session id is optional, so null means the same as leaving it out.
  auto null_session = AuthResponse::from_json(R"({"session_id":null,"user":)" + minimal_user + "}");
  ASSERT_TRUE(null_session) << null_session.error();
  EXPECT_FALSE(null_session->session_id);

  // Absent and null differ for these keys. Leaving token out gives the default, but
  // {"token":null,"user":{...}} is refused because null is not of the key's type.
  for (const char *key : {"token", "refresh_token", "expires_in"})
    EXPECT_FALSE(AuthResponse::from_json("{\"" + std::string(key) +
                                         "\":null,\"user\":" + minimal_user + "}"))
        << key;
  // The record reader reports the bare message; the endpoint methods put "invalid server response:
  // " in front of it.
  EXPECT_EQ(AuthResponse::from_json(R"({"token":"t"})").error(), "missing field `user`");
}

TEST(AuthRecords, UserRequiredKeysAndTypes) {
  EXPECT_EQ(
      AuthUser::from_json(R"({"username":"a","email":"","first_name":"","last_name":""})").error(),
      "missing field `id`");
  // Several missing: the first of id, username, email, first_name, last_name is named.
  EXPECT_EQ(AuthUser::from_json(R"({"id":1,"last_name":""})").error(), "missing field `username`");
  // A show flag may be left out but not sent as null, since its type is a plain boolean.
  auto null_flag = AuthUser::from_json(
      R"({"id":1,"username":"a","email":"","first_name":"","last_name":"","show_phone":null})");
  ASSERT_FALSE(null_flag);
  EXPECT_EQ(null_flag.error(), "invalid type: null, expected a boolean");
  // A repeated known key is an error even when both values are valid; neither the first nor the
  // last one wins.
  EXPECT_FALSE(AuthUser::from_json(
      R"({"id":1,"id":2,"username":"a","email":"","first_name":"","last_name":""})"));
}

TEST(AuthRecords, MinimalUserMapsToTheDefaultProfile) {
  auto response = AuthResponse::from_json(answer_with(minimal_user));
  ASSERT_TRUE(response) << response.error();
  // The response is moved into the mapping, so its fields must not be read afterwards.
  const models::UserProfile p = into_profile(std::move(*response));
  // The server's id 7 goes to server_user_id, while id stays 0. Mixing the two up would tie the
  // profile to the wrong number.
  EXPECT_EQ(p.id, 0);
  EXPECT_EQ(p.server_user_id, 7);
  EXPECT_FALSE(p.public_user_id);
  EXPECT_FALSE(p.phone);
  EXPECT_FALSE(p.avatar_path);
  EXPECT_EQ(p.about, "");
  EXPECT_EQ(p.birthday, "");
  EXPECT_EQ(p.personal_channel, "");
  // The minimal answer names no colour or background, so these values come from the mapping's own
  // defaults.
  EXPECT_EQ(p.username_color, "#2A8BE0");
  EXPECT_EQ(p.profile_background, "solid:#C47A38");
  EXPECT_FALSE(p.profile_background_photo);
  EXPECT_TRUE(p.show_first_name && p.show_last_name && p.show_username_color && p.show_about &&
              p.show_avatar);
  // Phone and email are the two details hidden by default, and the flags here agree with the
  // "nobody" audiences checked below.
  EXPECT_FALSE(p.show_phone || p.show_email);
  const models::ProfilePrivacy &v = p.privacy;
  // Looping over pointers to the fields avoids copying the strings; they point into p, which
  // outlives the loop.
  for (const std::string *everyone :
       {&v.first_name, &v.last_name, &v.username_color, &v.about, &v.avatar, &v.last_seen})
    EXPECT_EQ(*everyone, "everyone");
  EXPECT_EQ(v.phone, "nobody");
  EXPECT_EQ(v.email, "nobody");
  EXPECT_EQ(v.birthday, "contacts");
  EXPECT_EQ(v.location, "contacts");
  EXPECT_TRUE(v.location_tracking);
  EXPECT_FALSE(v.coordinates);
  EXPECT_EQ(p.updated_at, 0);
  // The token belongs in the keyring session, never in the profile that gets stored.
  EXPECT_FALSE(p.auth_token);
}

// An audience that matches a known word exactly is kept, whatever its show flag says; otherwise
// the flag decides between "everyone" and "nobody". So "contacts" with show_phone false stays
// "contacts". "Everyone" has the wrong case, and show_about false turns it into "nobody". "
// nobody" has a leading space, and show_email true turns it into "everyone".
TEST(AuthRecords, AudienceRuleAndUsernameColour) {
  const std::string user =
      R"({"id":1,"username":"a","email":"e","first_name":" F ","last_name":"L",)"
      R"("privacy_about":"Everyone","show_about":false,"privacy_phone":"contacts",)"
      R"("show_phone":false,"privacy_email":" nobody","show_email":true,)"
      R"("privacy_birthday":"nobody","privacy_last_seen":"contacts","username_color":"",)"
      R"("profile_coordinates":{"latitude":1.5,"longitude":2.5,"timestamp":9}})";
  auto response = AuthResponse::from_json(answer_with(user));
  ASSERT_TRUE(response) << response.error();
  const models::UserProfile p = into_profile(std::move(*response));
  EXPECT_EQ(p.first_name, " F "); // nothing is trimmed
  EXPECT_EQ(p.privacy.about, "nobody");
  EXPECT_EQ(p.privacy.phone, "contacts");
  EXPECT_EQ(p.privacy.email, "everyone");
  EXPECT_EQ(p.privacy.birthday, "nobody");
  EXPECT_EQ(p.privacy.last_seen, "contacts");
  // An empty colour is a value and is kept. The null colour further down counts as missing and
  // gets the default, so the two must not be treated alike.
  EXPECT_EQ(p.username_color, "");
  ASSERT_TRUE(p.privacy.coordinates);
  EXPECT_EQ(p.privacy.coordinates->timestamp, 9);

  auto null_colour = AuthResponse::from_json(answer_with(
      R"({"id":1,"username":"a","email":"e","first_name":"F","last_name":"L","username_color":null})"));
  ASSERT_TRUE(null_colour);
  EXPECT_EQ(into_profile(std::move(*null_colour)).username_color, "#2A8BE0");
}

// A token made of blanks yields no session token at all. Any other token is passed on unchanged,
// outer spaces included, so " tok " is not shortened to "tok".
TEST(AuthRecords, SessionTokenKeepsTheTokenAsReceived) {
  AuthResponse response;
  response.token = "   ";
  EXPECT_FALSE(session_token(response));
  response.token = " tok ";
  EXPECT_EQ(session_token(response), " tok ");
}

// ---- the sign-in calls ----------------------------------------------------------------------

TEST(SignIn, LoginTrimsTheLoginOnlyAndSendsNoToken) {
  fake::FakeApi api;
  api.route("POST", "/auth/login", fake::Reply::json(200, challenge));
  // The login loses its outer spaces and line break, but the password keeps its spaces because
  // they may be part of it.
  auto answer = ServerEndpoint{api.base_url(), ""}.login({"  ann@x.org \n", " secret "});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->challenge_id, "c-1");
  // Declared by value, so the request is a copy that does not depend on the list it was taken
  // from.
  const auto request = api.requests().at(0);
  EXPECT_EQ(request.body, R"({"login":"ann@x.org","password":" secret "})");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // Signing in happens before there is a token, so the header must be missing altogether.
  EXPECT_FALSE(request.header("authorization"));
}

TEST(SignIn, VerifyAndRegisterBodies) {
  fake::FakeApi api;
  api.route("POST", "/auth/login/verify", fake::Reply::json(200, answer_with(minimal_user)));
  api.route("POST", "/auth/register", fake::Reply::json(201, answer_with(minimal_user)));
  const ServerEndpoint endpoint{api.base_url(), ""};
  // The code is sent as typed, spaces included; this method does no trimming of its own.
  auto verified = endpoint.verify_login_code("c-1", " 123 ", "Desk", "linux");
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->token, "tok");
  // The registration fields are trimmed except the password: "\tLee" is sent as "Lee" and " pw "
  // stays " pw ".
  models::RegistrationDraft draft{" Ann ", "\tLee", " ann ", " a@x.org ", " +100 ", " pw "};
  auto registered = endpoint.register_account(draft, "Desk", "linux");
  ASSERT_TRUE(registered) << registered.error();
  // Requests are recorded in call order, so index 0 is the verification and index 1 the
  // registration.
  const auto requests = api.requests();
  EXPECT_EQ(requests.at(0).body,
            R"({"challenge_id":"c-1","code":" 123 ","device_name":"Desk","device_os":"linux"})");
  EXPECT_EQ(requests.at(1).body,
            R"({"firstName":"Ann","lastName":"Lee","username":"ann","email":"a@x.org",)"
            R"("phone":"+100","password":" pw ","device_name":"Desk","device_os":"linux"})");
  for (const auto &request : requests)
    EXPECT_FALSE(request.header("authorization"));
}

TEST(SignIn, RefreshAndRevoke) {
  fake::FakeApi api;
  // Token rotation: every refresh answers a new pair and retires the old refresh token.
  int generation = 0;
  // The one refresh token the fake server accepts at this moment. Both handlers capture it by
  // reference, so a refresh at once changes what logout accepts.
  std::string current = "ref-0";
  api.route("POST", "/auth/refresh", [&](const fake::Request &request) {
    // The whole body is compared, so an extra key or different spacing would also be answered with
    // 401.
    if (request.body != R"({"refresh_token":")" + current + R"("})")
      return fake::Reply::json(401, R"({"error":"refresh token is not valid"})");
    // The token changes before the answer is built. The first refresh therefore raises generation
    // to 1 and answers tok-1 with ref-1, and ref-0 stops working.
    current = "ref-" + std::to_string(++generation);
    return fake::Reply::json(200, R"({"token":"tok-)" + std::to_string(generation) +
                                      R"(","refresh_token":")" + current +
                                      R"(","expires_in":900,"user":)" + minimal_user + "}");
  });
  api.route("POST", "/auth/logout", [&](const fake::Request &request) {
    if (request.body != R"({"refresh_token":")" + current + R"("})")
      return fake::Reply::json(401, R"({"error":"session has ended"})");
    // Logout succeeds with a status and no body, so revoke_session must not try to parse an
    // answer.
    return fake::Reply::status_only(204);
  });
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto first = endpoint.refresh_session("ref-0");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->token, "tok-1");
  // A refused refresh leaves current alone, so ref-1 from the first answer is still valid for the
  // final revoke.
  EXPECT_EQ(endpoint.refresh_session("ref-0").error(), "refresh token is not valid");
  EXPECT_EQ(endpoint.revoke_session("ref-0").error(), "session has ended");
  EXPECT_TRUE(endpoint.revoke_session(first->refresh_token));
}

TEST(SignIn, FinalNotFoundCarriesTheHintOnlyForJsonAnswers) {
  fake::FakeApi api;
  // This reply serves any path without a route, so both the root and the prefixed candidate answer
  // 404.
  api.set_unmatched(fake::Reply::json(404, R"({"error":"no such route"})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  EXPECT_EQ(endpoint.refresh_session("r").error(), "no such route" + hint);
  // Revoking reads no JSON answer, and its final 404 is reported without the hint that refreshing
  // gets.
  EXPECT_EQ(endpoint.revoke_session("r").error(), "no such route");
  // Two calls with two candidate paths each make 4 requests. The count has to be taken before the
  // login below adds more.
  EXPECT_EQ(api.request_count(), 4u); // both candidates, once each
  // With no JSON error text to quote, the message is built from the status line, and the hint
  // still follows it.
  api.set_unmatched(fake::Reply::status_only(404));
  EXPECT_EQ(endpoint.login({"a", "b"}).error(), "server failed with HTTP 404 Not Found" + hint);
}

TEST(SignIn, AnswersThatDoNotFitAreInvalid) {
  fake::FakeApi api;
  // A status of 200 is not enough: the body must also parse, and here the required user is
  // missing.
  api.route("POST", "/auth/login/verify", fake::Reply::json(200, R"({"token":"t"})"));
  api.route("POST", "/auth/refresh",
            fake::Reply::json(200, R"({"token":null,"user":)" + minimal_user + "}"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  EXPECT_EQ(endpoint.verify_login_code("c", "1", "d", "linux").error(),
            "invalid server response: missing field `user`");
  // Only the prefix is compared, which leaves the wording of the type error to the reader.
  EXPECT_TRUE(endpoint.refresh_session("r").error().starts_with("invalid server response: "));
}

TEST(SignIn, ResendEndsAtTheFirstTransportFailure) {
  fake::FakeApi api;
  // The first candidate drops the connection while the prefixed one would give a good answer. An
  // error together with a count of 1 proves that a transport failure ends the call, unlike a 404,
  // which moves on to the next path.
  api.route("POST", "/auth/login/resend", fake::Reply::dropped());
  api.route("POST", "/messenger-api/auth/login/resend", fake::Reply::json(200, challenge));
  auto answer = ServerEndpoint{api.base_url(), ""}.resend_login_code("c-1");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("server request failed: ")) << answer.error();
  ASSERT_EQ(api.request_count(), 1u);
  EXPECT_EQ(api.requests()[0].body, R"({"challenge_id":"c-1"})");
}

// ---- the profile calls ----------------------------------------------------------------------

TEST(Profile, BlankTokenSendsNothing) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  const std::string blank = "sign in before using server sync";
  // A token of spaces or tabs counts as blank, the same as an empty one.
  EXPECT_EQ(endpoint.current_user(" ").error(), blank);
  EXPECT_EQ(endpoint.update_profile("", models::UserProfile{}, {}, {}, {}).error(), blank);
  EXPECT_EQ(endpoint.user_profile("\t", 42).error(), blank);
  // The refusal comes from the client itself: nothing reached the server.
  EXPECT_EQ(api.request_count(), 0u);
}

TEST(Profile, CurrentUserFallsBackToTheProfileRoute) {
  fake::FakeApi api;
  // Just the third candidate is routed. The two paths tried before it answer 404, which makes the
  // call move on to the profile route.
  api.route("GET", "/users/me/profile", fake::Reply::json(200, answer_with(minimal_user)));
  auto me = ServerEndpoint{api.base_url(), ""}.current_user("tok");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->user.id, 7);
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/users/me");
  EXPECT_EQ(requests[1].path, "/messenger-api/users/me");
  EXPECT_EQ(requests[2].path, "/users/me/profile");
  // The token has to go along on the fallback request too, not just on the first one.
  EXPECT_EQ(requests[2].header("authorization"), "Bearer tok");
}

// The body is compared as one string, so the order of the keys, the explicit nulls and the
// trimming are all pinned. Adding or moving a key in the writer means changing this text as well.
TEST(Profile, UpdateBodyHasItsThirtyOneKeysInOrder) {
  fake::FakeApi api;
  api.route("POST", "/users/me/profile", fake::Reply::json(200, answer_with(minimal_user)));
  models::UserProfile p;
  p.first_name = " Ann ";
  p.last_name = "Lee";
  p.username = "ann";
  p.email = " a@x.org";
  // A phone that is blank after trimming is sent as null rather than as an empty text.
  p.phone = "  ";
  p.avatar_path = "ignored.png"; // the avatar comes from the argument
  p.about = "hi ";
  p.birthday = "2000-01-01";
  p.username_color = " #112233 ";
  // The background keeps its outer spaces, while the colour set just above is trimmed to
  // "#112233".
  p.profile_background = " solid:#000000 ";
  // The other show flags stay at the model's own default, which is false. That differs from a
  // profile mapped from a server answer, where the name flags start as true.
  p.show_first_name = true;
  p.privacy.about = "Contacts"; // sent as stored
  // The avatar argument wins over the path stored in the profile, so "a.png" is sent and
  // "ignored.png" is not.
  auto saved =
      ServerEndpoint{api.base_url(), ""}.update_profile("tok", p, "a.png", "enc", std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(api.requests().at(0).body,
            R"({"profile_background":" solid:#000000 ","profile_background_photo":null,)"
            R"("firstName":"Ann","lastName":"Lee","username":"ann","email":"a@x.org",)"
            R"("phone":null,"avatar_path":"a.png","about":"hi","birthday":"2000-01-01",)"
            R"("username_color":"#112233","show_first_name":true,"show_last_name":false,)"
            R"("show_username_color":false,"show_about":false,"show_avatar":false,)"
            R"("show_phone":false,"show_email":false,"privacy_first_name":"everyone",)"
            R"("privacy_last_name":"everyone","privacy_username_color":"everyone",)"
            R"("privacy_about":"Contacts","privacy_avatar":"everyone","privacy_phone":"nobody",)"
            R"("privacy_email":"nobody","privacy_birthday":"contacts",)"
            R"("privacy_last_seen":"everyone","privacy_location":"contacts",)"
            R"("location_tracking":true,"profile_coordinates":null,)"
            R"("encrypted_profile_payload":"enc"})");
}

// Members without the outer braces, so that a route can add more keys before closing the object.
// No comma follows the last one, so an addition must begin with its own.
const std::string search_keys =
    R"("public_user_id":42,"username":"bo","first_name":"Bo","last_name":"",)"
    R"("status":"online","last_seen_label":"now")";

TEST(Profile, UserProfileReadsTheCardAndTheGameActivity) {
  fake::FakeApi api;
  // The unknown key x beside ttl_secs is skipped. Inside the activity object the rule is stricter,
  // as the route for user 46 shows with its key extra.
  api.route("GET", "/users/42/profile",
            fake::Reply::json(200, "{" + search_keys +
                                       R"(,"game_activity":[{"connection_id":"c","activity":)"
                                       R"({"game_id":"g","name":"G","state":"running",)"
                                       R"("automatic":true},"ttl_secs":30,"x":1}]})"));
  // One activity the activity reader refuses fails the whole answer.
  api.route("GET", "/users/46/profile",
            fake::Reply::json(200, "{" + search_keys +
                                       R"(,"game_activity":[{"connection_id":"c","activity":)"
                                       R"({"game_id":"g","name":"G","state":"running",)"
                                       R"("automatic":true,"extra":1},"ttl_secs":30}]})"));
  // This answer still carries public_user_id 42 although 43 is asked for, and the call succeeds,
  // so the id in the answer is not compared with the requested one.
  api.route("GET", "/users/43/profile", fake::Reply::json(200, "{" + search_keys + "}"));
  api.route("GET", "/users/44/profile",
            fake::Reply::json(200, R"({"public_user_id":44,"username":"x","first_name":"",)"
                                   R"("last_name":"","status":"online"})"));
  // The key appears twice, first as null and then as a list. The error must name the duplicate.
  api.route(
      "GET", "/users/45/profile",
      fake::Reply::json(200, "{" + search_keys + R"(,"game_activity":null,"game_activity":[]})"));
  const ServerEndpoint endpoint{api.base_url(), ""};
  auto card = endpoint.user_profile("tok", 42);
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->user.public_user_id, 42);
  ASSERT_TRUE(card->game_activity);
  ASSERT_EQ(card->game_activity->size(), 1u);
  EXPECT_EQ(card->game_activity->at(0).connection_id, "c");
  EXPECT_EQ(card->game_activity->at(0).activity.game_id, "g");
  EXPECT_TRUE(card->game_activity->at(0).activity.automatic);
  EXPECT_EQ(card->game_activity->at(0).ttl_secs, 30u);

  auto without = endpoint.user_profile("tok", 43);
  ASSERT_TRUE(without) << without.error();
  // A missing activity list gives no value, which callers can tell apart from an empty list.
  EXPECT_FALSE(without->game_activity);

  EXPECT_EQ(endpoint.user_profile("tok", 44).error(),
            "invalid server response: missing field `last_seen_label`");
  auto refused = endpoint.user_profile("tok", 46);
  ASSERT_FALSE(refused);
  // Searching for a fragment leaves the text around the reader's message free to change.
  EXPECT_NE(refused.error().find("unknown field `extra`"), std::string::npos) << refused.error();
  auto twice = endpoint.user_profile("tok", 45);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `game_activity`"), std::string::npos)
      << twice.error();
}

} // namespace
} // namespace auth_test
