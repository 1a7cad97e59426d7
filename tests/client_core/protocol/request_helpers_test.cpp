/*
 * Runs the request loops of ServerEndpoint against a scripted fake API and checks when a call
 * moves from its first candidate path to the second. A Scripted pair of answers drives most tests:
 * the first reply decides whether the call ends or goes on, and the request count shows which
 * happened. The JSON, no-answer and bytes loops move on after 404 or 405, the delete loop after
 * 404 alone. A transport failure ends the call at once. Later tests cover error texts, size limits
 * and the direct reading of a response.
 */
#include "client_core/protocol/request_helpers.hpp"

#include <gtest/gtest.h>

#include "support/fake_api/fake_api.hpp"

namespace request_helpers_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::request_helpers;
using server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;
namespace sj = common::strict_json;
using namespace std::chrono_literals;

// Passed explicitly by the bytes tests, since that form takes its limit as an argument. A body of
// exactly 1048576 bytes is accepted and one of 1048577 is refused.
constexpr size_t bytes_limit = 1024 * 1024;

// A small answer record of the shape every API record has: required keys, unknown keys skipped.
struct Item {
  std::string name;
  int64_t count = 0;

  // Returns the reader's error unchanged; the loop puts "invalid server response: " in front of
  // it. For {"name":"a"} the name is read, count is not found, and the caller sees "invalid server
  // response: missing field `count`".
  static std::expected<Item, std::string> from_json(const nlohmann::json &value) {
    auto reader = sj::ObjectReader::of(value);
    if (!reader) return std::unexpected(reader.error());
    auto name = reader->required<std::string>("name");
    if (!name) return std::unexpected(name.error());
    auto count = reader->required<int64_t>("count");
    if (!count) return std::unexpected(count.error());
    return Item{std::move(*name), *count};
  }
};

// The other reader form: the record takes the answer text and parses it itself.
struct Tally {
  int64_t total = 0;

  // Parse errors and field errors leave by the same error channel, so a caller cannot tell from
  // the type whether the text or a field was bad.
  static std::expected<Tally, std::string> from_json(std::string_view text) {
    auto parsed = sj::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    auto reader = sj::ObjectReader::of(*parsed);
    if (!reader) return std::unexpected(reader.error());
    auto total = reader->required<int64_t>("total");
    if (!total) return std::unexpected(total.error());
    return Tally{*total};
  }
};

// A body whose writer gives its compact text itself.
struct Marked {
  // "ids" stands before "at", which a key-sorting writer would reverse. The same text arriving at
  // the server therefore proves that it was sent as written here.
  std::string to_json() const { return R"({"ids":[3,1],"at":null})"; }
};

// The ". " joins the advice to whatever error comes before it, giving for example "no such route.
// " followed by the advice. Expected errors without this suffix assert that no advice was added.
const std::string hint = ". " + std::string(final_404_hint);

// The limits are wide enough that an ordinary fake answer does not run into them. "Bearer t" is
// the value that the body test later expects in the authorization header.
http_client::Client test_client() {
  return *http_client::Client::build({{10s, 10s}, "Bearer t", {}});
}

// Short limits for the tests that wait for a time-out.
http_client::Client hang_client() {
  // Both limits must stay well under the 3 s delay used by the time-out test, or the late answer
  // would arrive in time and the call would not fail as expected.
  return *http_client::Client::build({{400ms, 250ms}, "Bearer t", {}});
}

// The fake answers "/r" with `first` and "/messenger-api/r" with `second`.
struct Scripted {
  // Must be declared before endpoint: members are initialised in declaration order, and endpoint
  // is built from the address of the running fake.
  fake::FakeApi api;
  ServerEndpoint endpoint;

  // Registers both paths for the three methods, so one script can serve every kind of loop. The
  // base has no prefix, which makes "/r" the first candidate and "/messenger-api/r" the second.
  Scripted(fake::Reply first, fake::Reply second) : endpoint{api.base_url(), ""} {
    for (const char *method : {"GET", "POST", "DELETE"}) {
      api.route(method, "/r", first);
      api.route(method, "/messenger-api/r", second);
    }
  }
};

// Has no error body, so when it is the last answer the error falls back to the status line,
// "server failed with HTTP 404 Not Found".
const fake::Reply not_found = fake::Reply::status_only(404);
const fake::Reply item_reply = fake::Reply::json(200, R"({"name":"a","count":2})");

// ---- the JSON-answer loop -------------------------------------------------------------------

TEST(AdviceSentence, AsksForAServerUpdateAndTheProxyPath) {
  // Looks for separate fragments, leaving the wording between them free to change. The closing
  // full stop matters because the advice is the end of a longer message.
  const std::string_view advice = final_404_hint;
  EXPECT_NE(advice.find("API server is up to date"), std::string_view::npos);
  EXPECT_NE(advice.find("proxies the path"), std::string_view::npos);
  EXPECT_NE(advice.find("/messenger-api/"), std::string_view::npos);
  EXPECT_TRUE(advice.ends_with("."));
}

struct JsonCase {
  const char *name;
  fake::Reply first;
  fake::Reply second;
  // Value and error are both strings, so a row that expects a failure has to wrap its text in
  // std::unexpected; a bare string would mean the name of a decoded record.
  std::expected<std::string, std::string> expected; // the record's name, or the error
  // 1 means the first answer ended the call, 2 means the second candidate was asked as well.
  size_t requests;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure instead
// of a dump of the struct's bytes.
void PrintTo(const JsonCase &c, std::ostream *out) { *out << c.name; }

class JsonLoop : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonLoop, GetAndPostEndAlike) {
  const JsonCase &c = GetParam();
  // A new Scripted in each pass starts the request count from zero. The POST passes "/r" and the
  // GET passes "r", so the shared expectations also show that a missing leading slash makes no
  // difference.
  for (const bool post : {false, true}) {
    Scripted s(c.first, c.second);
    const auto got = post ? s.endpoint.post_json_with_fallback<EmptyPayload, Item>(
                                test_client(), "/r", EmptyPayload{})
                          : s.endpoint.get_json_with_fallback<Item>(test_client(), "r");
    if (c.expected) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->name, *c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected.error());
    }
    EXPECT_EQ(s.api.request_count(), c.requests);
  }
}

// When both candidates fail, the last answer supplies the error: "x" from the first is dropped in
// favour of "no such route". The advice is added after a final 404 but not after a final 405. An
// empty "error" text is passed on as it is, without falling back to the status line. In the
// trailing text row the object fills columns 1 to 22 and a space takes 23, so the stray x is
// reported at column 24.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonLoop,
    ::testing::Values(
        JsonCase{"not_found_then_record", not_found, item_reply, "a", 2},
        JsonCase{"method_not_allowed_then_record", fake::Reply::status_only(405), item_reply, "a",
                 2},
        JsonCase{"not_found_twice_with_error_body", fake::Reply::json(404, R"({"error":"x"})"),
                 fake::Reply::json(404, R"({"error":"no such route"})"),
                 std::unexpected("no such route" + hint), 2},
        JsonCase{"not_found_twice_without_error_body", not_found,
                 fake::Reply::text(404, "<html>Not Found</html>", "text/html"),
                 std::unexpected("server failed with HTTP 404 Not Found" + hint), 2},
        JsonCase{"method_not_allowed_at_the_last", not_found, fake::Reply::status_only(405),
                 std::unexpected(std::string("server failed with HTTP 405 Method Not Allowed")), 2},
        JsonCase{"server_error_ends_the_call", fake::Reply::json(500, R"({"error":"boom"})"),
                 item_reply, std::unexpected(std::string("boom")), 1},
        JsonCase{"html_bad_gateway", fake::Reply::text(502, "<html>bad</html>", "text/html"),
                 item_reply,
                 std::unexpected(std::string("server failed with HTTP 502 Bad Gateway")), 1},
        JsonCase{"status_without_phrase", fake::Reply::text(599, "<html>?</html>", "text/html"),
                 item_reply,
                 std::unexpected(std::string("server failed with HTTP 599 <unknown status code>")),
                 1},
        JsonCase{"not_found_then_status_without_phrase", not_found, fake::Reply::status_only(499),
                 std::unexpected(std::string("server failed with HTTP 499 <unknown status code>")),
                 2},
        JsonCase{"empty_error_text", fake::Reply::json(400, R"({"error":""})"), item_reply,
                 std::unexpected(std::string("")), 1},
        JsonCase{"no_content", fake::Reply::status_only(204), item_reply,
                 std::unexpected(std::string(
                     "invalid server response: EOF while parsing a value at line 1 column 0")),
                 1},
        JsonCase{"empty_ok", fake::Reply::json(200, ""), item_reply,
                 std::unexpected(std::string(
                     "invalid server response: EOF while parsing a value at line 1 column 0")),
                 1},
        JsonCase{"repeated_key", fake::Reply::json(200, R"({"name":"a","name":"b","count":1})"),
                 item_reply,
                 std::unexpected(std::string("invalid server response: duplicate field `name`")),
                 1},
        JsonCase{"trailing_text", fake::Reply::json(200, R"({"name":"a","count":1} x)"), item_reply,
                 std::unexpected(std::string(
                     "invalid server response: trailing characters at line 1 column 24")),
                 1},
        JsonCase{"missing_key", fake::Reply::json(200, R"({"name":"a"})"), item_reply,
                 std::unexpected(std::string("invalid server response: missing field `count`")), 1},
        JsonCase{"unknown_key_skipped",
                 fake::Reply::json(201, R"({"extra":[1],"count":5,"name":"z"})"), item_reply, "z",
                 1}),
    [](const auto &info) { return std::string(info.param.name); });

// The 200 status arrives before the body breaks off, so this counts as a bad answer and not as a
// failed request, and the second candidate is not tried although it would succeed.
TEST(JsonLoop, ShortBodyOfAnAnswerIsAnInvalidResponse) {
  Scripted s(fake::Reply::json(200, R"({"name":"a","count":2})").cut_short(), item_reply);
  const auto got = s.endpoint.get_json_with_fallback<Item>(test_client(), "/r");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("invalid server response: Transferred a partial file"))
      << got.error();
}

// The first candidate answers 404, so the same payload goes out twice. Comparing both log entries
// shows that nothing is used up or lost by the first attempt, neither the body nor the headers.
TEST(JsonLoop, EveryCandidateGetsTheSameCompactBody) {
  Scripted s(not_found, item_reply);
  const auto got = s.endpoint.post_json_with_fallback<VerifyCodePayload, Item>(
      test_client(), "/r", VerifyCodePayload{"c-1", "123456"});
  ASSERT_TRUE(got) << got.error();
  const auto log = s.api.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/r");
  EXPECT_EQ(log[1].target, "/messenger-api/r");
  for (const auto &request : log) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"challenge_id":"c-1","code":"123456"})");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer t");
  }
}

TEST(JsonLoop, BodiesAreWrittenInRecordOrderOrSortedForFreeObjects) {
  struct Case {
    // std::function hides the different payload types of the calls, which are template arguments,
    // so that they fit in one table.
    std::function<std::expected<Item, std::string>(const ServerEndpoint &)> call;
    std::string body;
  };
  // The lambdas capture this by reference, so it has to outlive the table.
  const auto client = test_client();
  const std::vector<Case> cases{
      {[&](const ServerEndpoint &e) {
         return e.post_json_with_retries<ResendCodePayload, Item>(client, "/r", {"c-9"});
       },
       R"({"challenge_id":"c-9"})"},
      {[&](const ServerEndpoint &e) {
         return e.post_json_with_fallback<EmptyPayload, Item>(client, "/r", {});
       },
       "{}"},
      {[&](const ServerEndpoint &e) {
         // nlohmann::json keeps object keys sorted, so public_user_id, given first here, comes
         // last in the text. The null entry is written out and not skipped.
         return e.post_json_with_fallback<nlohmann::json, Item>(
             client, "/r",
             nlohmann::json{
                 {"public_user_id", 42}, {"device_os", "linux"}, {"device_name", nullptr}});
       },
       R"({"device_name":null,"device_os":"linux","public_user_id":42})"},
  };
  for (const Case &c : cases) {
    // Both paths succeed, so the first answer ends the call and the single logged request is the
    // one to compare.
    Scripted s(item_reply, item_reply);
    ASSERT_TRUE(c.call(s.endpoint));
    ASSERT_EQ(s.api.request_count(), 1u);
    EXPECT_EQ(s.api.requests()[0].body, c.body);
  }
}

// Uses the types that handle text themselves and expects the loop to treat them as it does the
// others: unknown keys are skipped, and a refusal by from_json, here for "7" in quotes, gets the
// usual prefix.
TEST(JsonLoop, TextReadersAndTextWritersWorkAlike) {
  Scripted s(fake::Reply::json(200, R"({"total":7,"more":true})"), item_reply);
  const auto got = s.endpoint.post_json_with_fallback<Marked, Tally>(test_client(), "/r", Marked{});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->total, 7);
  EXPECT_EQ(s.api.requests().at(0).body, R"({"ids":[3,1],"at":null})");

  Scripted bad(fake::Reply::json(200, R"({"total":"7"})"), item_reply);
  const auto refused = bad.endpoint.get_json_with_fallback<Tally>(test_client(), "/r");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid server response: ")) << refused.error();
}

// The byte 0xff cannot occur in UTF-8, so the payload cannot be written as JSON text. Both routes
// would answer with a record; the count of 0 shows that the call stopped before reaching either.
TEST(JsonLoop, BodyThatIsNotUtf8IsRefusedBeforeSending) {
  Scripted s(item_reply, item_reply);
  const auto got = s.endpoint.post_json_with_fallback<ResendCodePayload, Item>(
      test_client(), "/r", ResendCodePayload{"bad\xff"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("invalid request body: ")) << got.error();
  EXPECT_EQ(s.api.request_count(), 0u);
}

TEST(JsonLoop, PrefixedServerReachedFromEitherBase) {
  // The server lives under "/messenger-api": a bare base finds it second.
  fake::FakeApi prefixed(fake::Options::under("/messenger-api"));
  prefixed.route("GET", "/users/me", item_reply);
  // The added slash checks that a base ending in "/" still joins to a usable path. The first
  // request misses the prefix, and the second one finds the route, which makes two.
  const ServerEndpoint bare{prefixed.base_url() + "/", ""};
  ASSERT_TRUE(bare.get_json_with_fallback<Item>(test_client(), "/users/me"));
  EXPECT_EQ(prefixed.request_count(), 2u);

  // The server at the root: a prefixed base finds it second.
  fake::FakeApi root;
  root.route("GET", "/users/me", item_reply);
  // Here the candidates come in the opposite order: the given prefix is tried first, and the path
  // without it is the fallback.
  const ServerEndpoint with_prefix{root.base_url() + "/messenger-api/", ""};
  ASSERT_TRUE(with_prefix.get_json_with_fallback<Item>(test_client(), "/users/me"));
  const auto log = root.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/messenger-api/users/me");
  EXPECT_EQ(log[1].target, "/users/me");
}

// ---- transport failures end every loop ------------------------------------------------------

TEST(TransportFailure, EndsTheCallAtTheFirstCandidate) {
  // The short limits matter for the delayed reply; the dropped one fails without waiting for them.
  const auto client = hang_client();
  for (const bool drop : {true, false}) {
    // Dropped without an answer, or answered after the client's time-out.
    Scripted s(drop ? fake::Reply::dropped() : fake::Reply::json(200, "{}").after(3s), item_reply);
    // The part after the colon is libcurl's own text for the failure. The part before it tells a
    // time-out from other request failures.
    const std::string expected_prefix = drop ? "server request failed: Server returned nothing"
                                             : "server request timed out: Timeout was reached";
    const auto json = s.endpoint.post_json_with_retries<EmptyPayload, Item>(client, "/r", {});
    const auto empty = s.endpoint.post_empty_with_fallback(client, "/r", EmptyPayload{});
    const auto deleted = s.endpoint.delete_with_fallback(client, "/r");
    const auto bytes = s.endpoint.get_bytes_with_fallback(client, "/r", bytes_limit);
    // One success among the four would make this fail, and the error() calls below need all four
    // to hold an error.
    ASSERT_FALSE(json || empty || deleted || bytes);
    for (const std::string &error : {json.error(), empty.error(), deleted.error(), bytes.error()})
      EXPECT_TRUE(error.starts_with(expected_prefix)) << error;
    EXPECT_EQ(s.api.request_count(), 4u); // one per call: the second candidate never asked
    for (const auto &request : s.api.requests())
      EXPECT_EQ(request.path, "/r");
  }
}

// The message joins libcurl's general text with the system's reason at the end. What stands
// between them is not compared, because it can hold the address, the port or a duration.
TEST(TransportFailure, RefusedConnectionGivesTheConnectText) {
  fake::RefusedPort refused;
  const ServerEndpoint endpoint{"http://127.0.0.1:" + std::to_string(refused.port()), ""};
  const auto got = endpoint.post_json_with_retries<EmptyPayload, Item>(test_client(), "/r", {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("server connection failed: Couldn't connect to server: "))
      << got.error();
  EXPECT_TRUE(got.error().ends_with(": Connection refused")) << got.error();
}

// With an empty base the URL is just a path, without scheme or host. The failure is reported
// through the same text as other request failures, so callers need no separate case for it.
TEST(TransportFailure, UnusableBaseFailsAsARequestFailure) {
  const ServerEndpoint endpoint{"", ""};
  const auto got = endpoint.get_json_with_fallback<Item>(test_client(), "/x");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("server request failed: invalid URL: ")) << got.error();
}

// ---- the no-answer, delete and bytes loops --------------------------------------------------

TEST(NoAnswerLoop, SuccessWithoutReadingAndErrorsWithoutHint) {
  const auto client = test_client();
  {
    // The body is not JSON, and the call still succeeds: for this form a 2xx status is enough.
    Scripted s(not_found, {200, {}, "not json at all"});
    EXPECT_TRUE(s.endpoint.post_empty_with_fallback(client, "/r", EmptyPayload{}));
    EXPECT_EQ(s.api.request_count(), 2u);
  }
  {
    // A 405 moves this loop on, unlike the delete loop. The body of the last request is checked,
    // so the free object must have reached the second candidate intact.
    Scripted s(fake::Reply::status_only(405), fake::Reply::status_only(204));
    EXPECT_TRUE(s.endpoint.post_empty_with_fallback(client, "/r", nlohmann::json{{"ids", {1, 2}}}));
    EXPECT_EQ(s.api.requests().back().body, R"({"ids":[1,2]})");
  }
  {
    // A final 404 gives the server's text alone; the JSON loop would have added the advice here.
    Scripted s(not_found, fake::Reply::json(404, R"({"error":"gone"})"));
    const auto got = s.endpoint.post_empty_with_fallback(client, "/r", EmptyPayload{});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "gone");
  }
  {
    Scripted s(not_found, not_found);
    const auto got = s.endpoint.post_empty_with_fallback(client, "/r", EmptyPayload{});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "server failed with HTTP 404 Not Found");
  }
  {
    // The second path would have answered 200, so the count of 1 shows that a 409 is taken as the
    // server's decision and is not retried elsewhere.
    Scripted s(fake::Reply::json(409, R"({"error":"already a contact"})"), item_reply);
    const auto got = s.endpoint.post_empty_with_fallback(client, "/r", EmptyPayload{});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "already a contact");
    EXPECT_EQ(s.api.request_count(), 1u);
  }
}

TEST(DeleteLoop, OnlyNotFoundMovesOn) {
  const auto client = test_client();
  {
    // The second candidate would accept the delete, yet it must not be asked: a 405 is final for
    // this loop.
    Scripted s(fake::Reply::status_only(405), fake::Reply::status_only(204));
    const auto got = s.endpoint.delete_with_fallback(client, "/r");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "server failed with HTTP 405 Method Not Allowed");
    EXPECT_EQ(s.api.request_count(), 1u);
  }
  {
    // A 404 does move on, and the repeated request is again a DELETE with no body.
    Scripted s(not_found, fake::Reply::status_only(204));
    EXPECT_TRUE(s.endpoint.delete_with_fallback(client, "/r"));
    const auto log = s.api.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "DELETE");
    EXPECT_EQ(log[1].body, "");
  }
  {
    Scripted s(not_found, fake::Reply::json(404, R"({"error":"no such contact"})"));
    const auto got = s.endpoint.delete_with_fallback(client, "/r");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "no such contact");
  }
}

TEST(BytesLoop, BodyBytesExactlyAndErrorsWithoutHint) {
  const auto client = test_client();
  // The length is given because the data starts with a zero byte; built from the pointer alone the
  // string would be empty. Three raw bytes, seven characters and the newline make 11.
  const std::string binary("\x00\x01\xff#EXTM3U\n", 11);
  {
    Scripted s(fake::Reply::status_only(405),
               fake::Reply::text(200, binary, "application/octet-stream"));
    const auto got = s.endpoint.get_bytes_with_fallback(client, "/r", bytes_limit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(got->begin(), got->end()), binary);
  }
  {
    // No content is a valid empty result here, whereas the JSON loop reports the same 204 as an
    // invalid response.
    Scripted s(fake::Reply::status_only(204), item_reply);
    const auto got = s.endpoint.get_bytes_with_fallback(client, "/r", bytes_limit);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
  }
  {
    Scripted s(not_found, not_found);
    const auto got = s.endpoint.get_bytes_with_fallback(client, "/r", bytes_limit);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "server failed with HTTP 404 Not Found");
  }
  {
    // Bytes that arrived before the break are not returned as a shorter result; the call fails as
    // a whole.
    Scripted s(fake::Reply::json(200, binary).cut_short(), item_reply);
    const auto got = s.endpoint.get_bytes_with_fallback(client, "/r", bytes_limit);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("invalid server response: Transferred a partial file"))
        << got.error();
  }
  {
    // The time runs out after the answer has begun, so the error is an invalid response and not
    // "server request timed out". The client with short limits keeps the wait brief.
    Scripted s(fake::Reply::json(200, binary).stalled(), item_reply);
    const auto got = s.endpoint.get_bytes_with_fallback(hang_client(), "/r", bytes_limit);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("invalid server response: Timeout was reached"))
        << got.error();
  }
}

// Every form reads at most its limit of an answer, whatever the status: a server that sends more
// ends the call there with the limit in its text, and a redirect with such a body is not followed.
TEST(AnswerLimits, EveryFormStopsAtItsLimitForEveryStatus) {
  const auto client = test_client();
  // One byte over the limit is the smallest body that must be refused. Spaces are legal JSON
  // whitespace, so without the check the error would be one about parsing.
  const std::string json_over(json_answer_limit + 1, ' ');
  const std::string error_over(error_answer_limit + 1, ' ');
  const std::string json_limit_text =
      "the answer is longer than its limit of " + std::to_string(json_answer_limit) + " bytes";
  const std::string error_limit_text =
      "the answer is longer than its limit of " + std::to_string(error_answer_limit) + " bytes";
  {
    Scripted s(fake::Reply::json(200, json_over), item_reply);
    EXPECT_EQ(s.endpoint.get_json_with_fallback<Item>(client, "/r").error(),
              "invalid server response: " + json_limit_text);
  }
  {
    // The JSON form applies its own limit to error answers too. The status stays in the message,
    // because an oversized body leaves no "error" text to show.
    Scripted s(fake::Reply::json(500, json_over), item_reply);
    EXPECT_EQ(s.endpoint.get_json_with_fallback<Item>(client, "/r").error(),
              "server failed with HTTP 500 Internal Server Error: " + json_limit_text);
  }
  {
    // The no-answer and delete forms use the error limit instead, as an error text is what they
    // read from a body.
    Scripted s(fake::Reply::json(400, error_over), item_reply);
    EXPECT_EQ(s.endpoint.post_empty_with_fallback(client, "/r", EmptyPayload{}).error(),
              "server failed with HTTP 400 Bad Request: " + error_limit_text);
    EXPECT_EQ(s.endpoint.delete_with_fallback(client, "/r").error(),
              "server failed with HTTP 400 Bad Request: " + error_limit_text);
  }
  {
    // A 2xx of a no-answer call is success: its body is not what the call reads.
    Scripted s(fake::Reply::json(200, error_over), item_reply);
    EXPECT_TRUE(s.endpoint.post_empty_with_fallback(client, "/r", EmptyPayload{}));
  }
  {
    Scripted s(fake::Reply::text(200, std::string(bytes_limit + 1, 'x')), item_reply);
    EXPECT_EQ(s.endpoint.get_bytes_with_fallback(client, "/r", bytes_limit).error(),
              "invalid server response: the answer is longer than its limit of " +
                  std::to_string(bytes_limit) + " bytes");
    Scripted exact(fake::Reply::text(200, std::string(bytes_limit, 'x')), item_reply);
    EXPECT_EQ(exact.endpoint.get_bytes_with_fallback(client, "/r", bytes_limit)->size(),
              bytes_limit);
  }
  {
    fake::FakeApi api(fake::Options::https());
    // The target would answer with a good record, so following the redirect would make the call
    // succeed. The 302 error and the single request show that it was not followed.
    fake::Reply redirect = fake::Reply::redirect(302, "/messenger-api/r");
    redirect.body = json_over;
    api.route("GET", "/r", redirect);
    api.route("GET", "/messenger-api/r", item_reply);
    // The fake serves HTTPS with its own certificate, so this client is given the matching CA
    // file; the shared client would fail during the handshake.
    const auto trusting = *http_client::Client::build({{10s, 10s}, "Bearer t", api.ca_file()});
    const ServerEndpoint endpoint{api.base_url(), ""};
    EXPECT_EQ(endpoint.get_json_with_fallback<Item>(trusting, "/r").error(),
              "server failed with HTTP 302 Found: " + json_limit_text);
    EXPECT_EQ(api.request_count(), 1u);
  }
}

// json_or_error is static and takes a finished response, so no server is needed. The last field is
// empty when the body was read whole. When it holds a transport error, even the well-formed
// {"error":"x"} is ignored in favour of the status line.
TEST(JsonOrError, ReadsAResponseDirectly) {
  http_client::Response ok{200, {}, R"({"name":"n","count":1})", std::nullopt};
  EXPECT_EQ(ServerEndpoint::json_or_error<Item>(ok)->name, "n");
  http_client::Response failed{503, {}, R"({"error":"maintenance"})", std::nullopt};
  EXPECT_EQ(ServerEndpoint::json_or_error<Item>(failed).error(), "maintenance");
  http_client::TransportError cut;
  cut.text = "Transferred a partial file";
  http_client::Response broken{500, {}, R"({"error":"x"})", cut}; // an unreadable error body
  EXPECT_EQ(ServerEndpoint::json_or_error<Item>(broken).error(),
            "server failed with HTTP 500 Internal Server Error");
}

} // namespace
} // namespace request_helpers_test
