/*
 * Checks the voice call protocol from its JSON records up to its HTTP routes. Snapshots are parsed
 * from hand-written documents with exact rules on nulls, ranges and repeated keys, and actions are
 * compared with the exact JSON they write. The route tests then send the same records through
 * ServerEndpoint to a CallDesk, which answers on top of a FakeApi. The member and snapshot
 * fragments are shared between the parsing and the route tests.
 */
#include "client_core/call_types.hpp"
#include "client_core/protocol/calls.hpp"

#include <gtest/gtest.h>

#include "client_core/protocol/server_endpoint.hpp"
#include "common/json_cursor.hpp"
#include "endpoint_cases.hpp"
#include "support/fake_api/call_desk.hpp"

namespace calls_test {
namespace {

using namespace client_core::call_types;
using client_core::protocol::server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;
namespace ca = call_action;

// Holds no forced_muted, username_color or stream. The closing brace is the last character, so
// tests can cut it off and append further keys.
const std::string member_json =
    R"({"user_id":7,"username":"ann","avatar_path":null,"invited_by":9,"session_id":"s7",)"
    R"("joined":true,"expires_at":1700000100,"muted":false,"deafened":false})";

// Wraps one member object in one call of an otherwise complete snapshot, so an error in a test can
// come from the member alone.
std::string snapshot_with_member(std::string_view member) {
  return R"({"available":true,"calls":[{"id":"c1","created_at":1700000000,"connected_once":false,)"
         R"("members":[)" +
         std::string(member) + "]}]}";
}

TEST(CallSnapshotRecord, MinimalAndFull) {
  // These two keys are enough for a snapshot; the other lists and the rules map are then empty.
  const auto minimal = CallSnapshot::from_json(R"({"calls":[],"available":false})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->available);
  EXPECT_TRUE(minimal->calls.empty() && minimal->group_calls.empty() &&
              minimal->voice_rooms.empty() && minimal->room_rules.empty());

  // Unknown keys such as extra are skipped. The source id 18446744073709551615 is the largest
  // unsigned 64-bit number, which a signed or floating-point reader could not keep exactly. Chat-2
  // appears before chat-1 and twice, for the checks on replacing and ordering at the end.
  const std::string full =
      R"({"available":true,"extra":{"x":[null]},"calls":[{"id":"c1","permanent":true,)"
      R"("chat_id":"chat-1","created_at":1700000000,"connected_once":true,"members":[)" +
      member_json.substr(0, member_json.size() - 1) +
      R"(,"username_color":"#fff","forced_muted":true,"stream":{"id":"st1","settings":)"
      R"({"source":"window","source_id":18446744073709551615,"height":1080,"fps":30,)"
      R"("include_audio":true,"profile":"motion"}}}]}],)"
      R"("group_calls":[{"id":"r1","created_at":1,"connected_once":false,"members":[]}],)"
      R"("voice_rooms":[{"id":"r1","chat_id":"chat-1","name":"Lobby","private":true,)"
      R"("allowed":[7,-8],"blocked_until":0,"can_join":true}],)"
      R"("room_rules":{"chat-2":{"create":true},"chat-1":{"delete":true,"rename":true},)"
      R"("chat-2":{"block":true}}})";
  const auto snapshot = CallSnapshot::from_json(full);
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_EQ(snapshot->calls.size(), 1u);
  const Call &call = snapshot->calls[0];
  EXPECT_TRUE(call.permanent && call.connected_once);
  EXPECT_EQ(call.chat_id, "chat-1");
  ASSERT_EQ(call.members.size(), 1u);
  const CallMember &member = call.members[0];
  EXPECT_EQ(member.user_id, 7);
  // The fragment sends avatar_path as null, which reads as no path.
  EXPECT_FALSE(member.avatar_path);
  EXPECT_EQ(member.username_color, "#fff");
  EXPECT_TRUE(member.forced_muted);
  ASSERT_TRUE(member.stream);
  EXPECT_EQ(member.stream->settings,
            (StreamSettings{StreamSourceKind::window, 18446744073709551615ull, 1080, 30, true,
                            StreamProfile::motion}));
  ASSERT_EQ(snapshot->voice_rooms.size(), 1u);
  EXPECT_EQ(snapshot->voice_rooms[0], (VoiceRoom{"r1", "chat-1", "Lobby", true, {7, -8}, 0, true}));
  ASSERT_EQ(snapshot->room_rules.size(), 2u);
  // A chat named twice keeps the rules read last.
  EXPECT_EQ(snapshot->room_rules.at("chat-2"), (VoiceRoomRules{false, false, true, false, false}));
  EXPECT_EQ(snapshot->room_rules.at("chat-1"), (VoiceRoomRules{false, true, false, false, true}));
  // The document names chat-2 first, so this shows that the map sorts by key and does not keep the
  // order of arrival.
  EXPECT_EQ(snapshot->room_rules.begin()->first, "chat-1"); // ordered by chat id
}

TEST(CallSnapshotRecord, Refusals) {
  // A row without an error must parse. Otherwise the error is a fragment that has to appear
  // somewhere in the message, so the reader may add a position or other context.
  struct Case {
    const char *name;
    std::string body;
    std::optional<std::string> error;
  };
  // The member without its closing brace. Each row that uses it must add the brace itself, as in m
  // followed by ,"stream":null} for a member whose stream is null.
  const std::string m = member_json.substr(0, member_json.size() - 1);
  // Null is accepted for optional values such as stream, chat_id and username_color, and under
  // unknown keys, but refused for flags, lists and maps, even those that may be left out. The
  // number rows sit just past the limits: 9223372036854775808 is one above the largest i64 and
  // 4294967296 one above the largest u32. 1e3 is refused as well, although its value is whole.
  // Repeating a known key is an error, while the unknown x may appear twice.
  const Case cases[] = {
      {"no calls", R"({"available":true,"group_calls":[],"voice_rooms":[],"room_rules":{}})",
       "missing field `calls`"},
      {"member without forced_muted", snapshot_with_member(member_json), std::nullopt},
      {"member without deafened",
       snapshot_with_member(R"({"user_id":7,"username":"a","invited_by":9,"session_id":"s",)"
                            R"("joined":true,"expires_at":1,"muted":false})"),
       "missing field `deafened`"},
      {"stream null", snapshot_with_member(m + R"(,"stream":null})"), std::nullopt},
      {"permanent null",
       R"({"available":true,"calls":[{"id":"c","permanent":null,"created_at":1,)"
       R"("connected_once":false,"members":[]}]})",
       "expected a boolean"},
      {"unknown null key", R"({"available":true,"calls":[],"x":null})", std::nullopt},
      {"profile in capitals",
       snapshot_with_member(m +
                            R"(,"stream":{"id":"s","settings":{"source":"screen",)"
                            R"("height":1,"fps":1,"include_audio":false,"profile":"Motion"}}})"),
       "unknown variant `Motion`"},
      {"unknown source",
       snapshot_with_member(m +
                            R"(,"stream":{"id":"s","settings":{"source":"tab",)"
                            R"("height":1,"fps":1,"include_audio":false,"profile":"motion"}}})"),
       "unknown variant `tab`"},
      {"negative height",
       snapshot_with_member(m +
                            R"(,"stream":{"id":"s","settings":{"source":"screen",)"
                            R"("height":-1,"fps":1,"include_audio":false,"profile":"motion"}}})"),
       "u32"},
      {"fps with a fraction",
       snapshot_with_member(m +
                            R"(,"stream":{"id":"s","settings":{"source":"screen",)"
                            R"("height":1,"fps":1.5,"include_audio":false,"profile":"motion"}}})"),
       "u32"},
      {"known key twice", R"({"available":true,"available":true,"calls":[]})",
       "duplicate field `available`"},
      {"rules key twice inside one chat",
       R"({"available":true,"calls":[],"room_rules":{"c":{"create":true,"create":false}}})",
       "duplicate field `create`"},
      {"room rules as a list", R"({"available":true,"calls":[],"room_rules":[]})",
       "expected a map"},
      {"array form", R"([true,[]])", "expected struct CallSnapshot"},
      {"not a record", "null", "expected struct CallSnapshot"},
      {"empty document", "", "EOF"},
      {"unknown keys inside every record",
       R"({"available":true,"calls":[{"id":"c","x":{"y":[{}]},"created_at":1,)"
       R"("connected_once":false,"members":[)" +
           m +
           R"(,"x":[1,{"z":null}],"stream":{"id":"s","x":null,"settings":{"x":[],)"
           R"("source":"screen","height":1,"fps":1,"include_audio":false,"profile":"motion"}}}]}],)"
           R"("voice_rooms":[{"x":{},"id":"r","chat_id":"c","name":"n","private":false,)"
           R"("allowed":[],"blocked_until":0}],"room_rules":{"c":{"x":[null],"x":1}}})",
       std::nullopt},
      {"optional texts null",
       R"({"available":true,"calls":[{"id":"c","chat_id":null,"created_at":1,)"
       R"("connected_once":false,"members":[)" +
           m + R"(,"username_color":null}]}]})",
       std::nullopt},
      {"group calls null", R"({"available":true,"calls":[],"group_calls":null})",
       "expected a sequence"},
      {"voice rooms null", R"({"available":true,"calls":[],"voice_rooms":null})",
       "expected a sequence"},
      {"room rules null", R"({"available":true,"calls":[],"room_rules":null})", "expected a map"},
      {"rule flag null", R"({"available":true,"calls":[],"room_rules":{"c":{"block":null}}})",
       "expected a boolean"},
      {"forced_muted null", snapshot_with_member(m + R"(,"forced_muted":null})"),
       "expected a boolean"},
      {"can_join null",
       R"({"available":true,"calls":[],"voice_rooms":[{"id":"r","chat_id":"c","name":"n",)"
       R"("private":false,"allowed":[],"blocked_until":0,"can_join":null}]})",
       "expected a boolean"},
      {"allowed holds a text",
       R"({"available":true,"calls":[],"voice_rooms":[{"id":"r","chat_id":"c","name":"n",)"
       R"("private":false,"allowed":["7"],"blocked_until":0}]})",
       "expected i64"},
      {"call null in the list", R"({"available":true,"calls":[null]})", "expected struct Call"},
      {"created_at past i64",
       R"({"available":true,"calls":[{"id":"c","created_at":9223372036854775808,)"
       R"("connected_once":false,"members":[]}]})",
       "expected i64"},
      {"created_at with an exponent",
       R"({"available":true,"calls":[{"id":"c","created_at":1e3,)"
       R"("connected_once":false,"members":[]}]})",
       "expected i64"},
      {"height past u32",
       snapshot_with_member(m + R"(,"stream":{"id":"s","settings":{"source":"screen",)"
                                R"("height":4294967296,"fps":1,"include_audio":false,)"
                                R"("profile":"motion"}}})"),
       "u32"},
      {"negative source id",
       snapshot_with_member(m +
                            R"(,"stream":{"id":"s","settings":{"source":"screen","source_id":-1,)"
                            R"("height":1,"fps":1,"include_audio":false,"profile":"motion"}}})"),
       "u64"},
      {"settings null", snapshot_with_member(m + R"(,"stream":{"id":"s","settings":null}})"),
       "expected struct StreamSettings"},
      {"username a number", snapshot_with_member(R"({"user_id":7,"username":7})"),
       "expected a string"},
      {"trailing text", R"({"available":true,"calls":[]} x)", ""},
  };
  for (const Case &c : cases) {
    // Adds the row's name to a failure message, since the rows share the same assertions.
    SCOPED_TRACE(c.name);
    const auto snapshot = CallSnapshot::from_json(c.body);
    if (!c.error) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // snapshot that parsed.
      EXPECT_TRUE(snapshot) << snapshot.error();
    } else {
      // Has to be an ASSERT, because error() may be read only when parsing really failed.
      ASSERT_FALSE(snapshot);
      EXPECT_NE(snapshot.error().find(*c.error), std::string::npos) << snapshot.error();
    }
  }
  // A chat with an empty rules object still gets its entry, with each flag off. If the entry were
  // dropped, at("c") would throw.
  const auto empty_rules =
      CallSnapshot::from_json(R"({"available":true,"calls":[],"room_rules":{"c":{}}})");
  ASSERT_TRUE(empty_rules) << empty_rules.error();
  EXPECT_EQ(empty_rules->room_rules.at("c"), VoiceRoomRules{});
}

TEST(CallActionWriter, EveryVariant) {
  // No source id is given, and the expected JSON writes it as null instead of leaving the key out.
  const StreamSettings settings{StreamSourceKind::system_picker, std::nullopt, 720, 15, false,
                                StreamProfile::clarity};
  // The quote in the name checks escaping: Q" must be written as Q\" inside the JSON text.
  const VoiceRoom room{"0b7e", "chat-1", "Q\"", false, {}, 0, false};
  struct Case {
    CallAction action;
    const char *json;
  };
  // The outer braces build the CallAction and the inner ones the variant it holds. Each text
  // starts with the action name, followed by the fields in a fixed order, because the strings are
  // compared whole. Create uses 9223372036854775807, the largest i64, to show that big ids are
  // written in full.
  const Case cases[] = {
      {{ca::RoomRules{"chat-1", {true, false, true, false, true}}},
       R"({"action":"room_rules","chat_id":"chat-1","rules":{"create":true,"delete":false,)"
       R"("block":true,"privacy":false,"rename":true}})"},
      {{ca::RoomSave{room}},
       R"({"action":"room_save","room":{"id":"0b7e","chat_id":"chat-1","name":"Q\"",)"
       R"("private":false,"allowed":[],"blocked_until":0,"can_join":false}})"},
      {{ca::RoomDelete{"r"}}, R"({"action":"room_delete","room_id":"r"})"},
      {{ca::Moderate{"c", -2, true, false}},
       R"({"action":"moderate","call_id":"c","user_id":-2,"kick":true,"muted":false})"},
      {{ca::CreateGroup{"chat"}}, R"({"action":"create_group","chat_id":"chat"})"},
      {{ca::Create{9223372036854775807}}, R"({"action":"create","user_id":9223372036854775807})"},
      {{ca::Invite{"c", 5}}, R"({"action":"invite","call_id":"c","user_id":5})"},
      {{ca::Join{"room-1"}}, R"({"action":"join","call_id":"room-1"})"},
      {{ca::Leave{"c"}}, R"({"action":"leave","call_id":"c"})"},
      {{ca::Disconnect{"c", "s"}}, R"({"action":"disconnect","call_id":"c","session_id":"s"})"},
      {{ca::State{"c", "s", true, true}},
       R"({"action":"state","call_id":"c","session_id":"s","muted":true,"deafened":true})"},
      {{ca::Heartbeat{"c", "s"}}, R"({"action":"heartbeat","call_id":"c","session_id":"s"})"},
      {{ca::StreamStart{"c", "s", settings}},
       R"({"action":"stream_start","call_id":"c","session_id":"s","settings":{)"
       R"("source":"system_picker","source_id":null,"height":720,"fps":15,)"
       R"("include_audio":false,"profile":"clarity"}})"},
      {{ca::StreamStop{"c", "s", "st"}},
       R"({"action":"stream_stop","call_id":"c","session_id":"s","stream_id":"st"})"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.action.to_json(), c.json);
}

TEST(StreamSettingsAndSession, WrittenThenReadBack) {
  const StreamSettings settings{StreamSourceKind::screen, 3, 1440, 60, true, StreamProfile::motion};
  std::string out;
  // append_json adds to the end of the string and does not clear it, which is why out has to be
  // emptied before the session is written below.
  settings.append_json(out);
  EXPECT_EQ(out, R"({"source":"screen","source_id":3,"height":1440,"fps":60,)"
                 R"("include_audio":true,"profile":"motion"})");
  // read_document runs the given reader over the whole text, so the record needs just a
  // from_cursor function to be read on its own.
  const auto back = common::json_cursor::read_document(out, &StreamSettings::from_cursor);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, settings);

  const VoiceSession session{"wss://m/r", "t\u00e9"};
  out.clear();
  session.append_json(out);
  EXPECT_EQ(out, "{\"endpoint\":\"wss://m/r\",\"token\":\"t\u00e9\"}");
  EXPECT_EQ(*common::json_cursor::read_document(out, &VoiceSession::from_cursor), session);
  // The missing key is noticed at the closing brace, which is the 16th character of
  // {"endpoint":"e"}.
  EXPECT_EQ(
      common::json_cursor::read_document(R"({"endpoint":"e"})", &VoiceSession::from_cursor).error(),
      "missing field `token` at line 1 column 16");
  // One fault per document: a null token, a number as endpoint, a repeated key, the array form and
  // no keys at all.
  for (const char *bad : {R"({"endpoint":"e","token":null})", R"({"endpoint":1,"token":"t"})",
                          R"({"endpoint":"e","token":"t","token":"t"})", R"(["e","t"])", "{}"})
    EXPECT_FALSE(common::json_cursor::read_document(bad, &VoiceSession::from_cursor)) << bad;
}

// The check looks at the length and the alphabet, not at where the dashes stand.
TEST(CallIds, ThirtySixHexDigitsOrDashes) {
  using client_core::protocol::calls::valid_call_id;
  EXPECT_TRUE(valid_call_id("0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5b"));
  // Has no dashes at all and mixes upper and lower case, yet passes, since it is 36 hex digits
  // long.
  EXPECT_TRUE(valid_call_id("0123456789abcdefABCDEF0123456789abcd"));
  // The last group is one digit short, which makes 35 characters.
  EXPECT_FALSE(valid_call_id("0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5"));
  // The length is right at 36, but g is not a hex digit.
  EXPECT_FALSE(valid_call_id("0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5g"));
  // A valid id followed by a slash is 37 characters long, so a good beginning is not enough.
  EXPECT_FALSE(valid_call_id("0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5b/"));
  EXPECT_FALSE(valid_call_id(""));
}

// ---- the routes on the fake call server ---------------------------------------------------------

TEST(CallRoutes, RequestsAndAnswers) {
  fake::FakeApi api;
  // The desk is built on top of api, so api has to be declared first and is destroyed last.
  fake::CallDesk desk(api);
  desk.set_snapshot(snapshot_with_member(member_json));
  const ServerEndpoint endpoint{api.base_url(), ""};

  // The padded token is accepted and, as the recorded header below shows, goes out as "Bearer
  // tok".
  const auto snapshot = endpoint.call_snapshot(" tok ");
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_EQ(snapshot->calls.size(), 1u);
  const auto after = endpoint.call_action("tok", {ca::Join{"c1"}});
  ASSERT_TRUE(after) << after.error();
  // An action answers with a whole snapshot. The desk still holds the one set above, so both calls
  // must give equal values.
  EXPECT_EQ(*after, *snapshot);
  EXPECT_EQ(desk.actions(), std::vector<std::string>{R"({"action":"join","call_id":"c1"})"});

  const std::string id = "0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
  const auto session = endpoint.voice_session("tok", id);
  ASSERT_TRUE(session) << session.error();
  // The desk builds both values from the id, so a match shows that the requested id reached it
  // unchanged.
  EXPECT_EQ(session->endpoint, "wss://media.test/rooms/" + id);
  EXPECT_EQ(session->token, "media-token-" + id);

  // Three calls on root paths that answer at once leave exactly three requests, in call order.
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/calls");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[1].target, "/calls");
  EXPECT_EQ(requests[1].body, R"({"action":"join","call_id":"c1"})");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[2].target, "/calls/" + id + "/session");
  // The session request has nothing to say but still sends an empty JSON object as its body.
  EXPECT_EQ(requests[2].body, "{}");
}

// Unlike the profile calls, which stop at a blank token, the call routes leave that judgement to
// the server. A bad call id is refused before anything is sent.
TEST(CallRoutes, BlankTokenIsSentAndBadIdsAreNot) {
  fake::FakeApi api;
  fake::CallDesk desk(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  const auto snapshot = endpoint.call_snapshot("");
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), "invalid token");
  // One request was made, so "invalid token" is the server's answer and not a check in the client.
  EXPECT_EQ(api.request_count(), 1u);
  // The ids are one character short, wrong in the last digit, and a relative path. An accepted id
  // becomes part of /calls/<id>/session, so one with slashes or dots would change which route is
  // asked.
  for (const char *id :
       {"0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5", "0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5g",
        "../../users/me/sessions/revoke-x"}) {
    const auto session = endpoint.voice_session("tok", id);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "invalid call id");
  }
  // Still the single request from the blank token, so none of the three ids was sent.
  EXPECT_EQ(api.request_count(), 1u);
}

TEST(CallRoutes, FallbackAndErrors) {
  // Served only under the prefix: the root answers 404 first.
  fake::FakeApi api(fake::Options::under("/messenger-api"));
  fake::CallDesk desk(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  // Success here needs the second candidate, because the root path has nothing to answer with.
  ASSERT_TRUE(endpoint.call_snapshot("tok"));
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/calls");
  EXPECT_EQ(requests[1].target, "/messenger-api/calls");

  // A second fake server, with root routes alone, so its errors do not mix with the routes of the
  // first.
  fake::FakeApi bad;
  bad.route("POST", "/calls", fake::Reply::json(200, R"({"available":true})"));
  bad.route("GET", "/calls", fake::Reply::json(503, R"({"error":"calls are down"})"));
  const ServerEndpoint other{bad.base_url(), ""};
  // The position is part of the message for call answers: {"available":true} is 18 characters
  // long, and the closing brace is where calls is found missing.
  EXPECT_EQ(other.call_action("tok", {ca::Leave{"c"}}).error(),
            "invalid server response: missing field `calls` at line 1 column 18");
  // A 503 ends the call with the server's own text. Had it moved on to the prefixed path, which
  // has no route, the error would be about a 404.
  EXPECT_EQ(other.call_snapshot("tok").error(), "calls are down");
  // The id is valid, so the request is sent, but no session route exists. Both candidates answer
  // 404 and the message is the status line followed by the hint.
  const auto missing = other.voice_session("tok", "0b7e2f1a-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("server failed with HTTP 404 Not Found. "))
      << missing.error();
}

} // namespace
} // namespace calls_test
