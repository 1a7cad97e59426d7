/*
 * Tests sending, editing, deleting, pinning, reading and paging of chat messages over HTTP. A
 * table of calls goes through the shared endpoint checks, which compare exact requests and error
 * texts. The sending tests then drive the retry loop with scripted replies and a recorded list of
 * waits, so they can count attempts without sleeping. The last group uses a message log that
 * stores what it receives, and there ids, change cursors and read marks follow from the order of
 * the calls. Whether a payload has a client message id decides if it may be sent more than once.
 */
#include "client_core/protocol/messages.hpp"

#include <gtest/gtest.h>

#include "client_core/protocol/message_records.hpp"
#include "endpoint_cases.hpp"
#include "support/fake_api/message_log.hpp"

namespace messages_test {
namespace {

using namespace velmora::testing::endpoint_cases;
using namespace std::chrono_literals;
namespace mr = client_core::protocol::message_records;
namespace msg = client_core::protocol::messages;
namespace http = client_core::protocol::http_client;

// A null client_message_id must be readable, since a message sent without one gets such a receipt.
const std::string receipt = R"({"chat_id":"c1","server_message_id":"s1","client_message_id":null})";
const std::string message =
    R"({"id":1,"server_message_id":"m1","chat_id":"c1","from_public_user_id":7,)"
    R"("from_username":"a","delivery_status":"sent","attachments":[]})";
const std::string page = R"({"messages":[],"change_cursor":3,"more_changes":false})";

// Has no client message id, so a send with this payload is never repeated. Tests that need retries
// start from with_client_id instead.
mr::SendMessagePayload plain_send() {
  mr::SendMessagePayload p;
  p.encrypted_payload = "v1:abc";
  p.message_type = "message";
  return p;
}

// Fills the optional parts that plain_send leaves empty, so that one expected body can show where
// each of them is written.
mr::SendMessagePayload full_send() {
  mr::SendMessagePayload p = plain_send();
  // The members are given by position: three options, public votes, then four switches that are
  // off. The empty member after them has no key in the expected body, while the absent closing
  // time after that is written as null.
  p.poll = shared::polls::PollRules{3, true, false, false, false, false, {}, std::nullopt};
  p.message_type = "poll";
  p.client_message_id = "cm-1";
  p.reply_to_message_id = "m0";
  p.forwarded_from_message_id = "m9";
  // The absent value before the metadata is the sha256, which goes out as null rather than being
  // dropped.
  p.attachments = {
      {"a.png", "image/png", 10, 8, 24, "zstd", "complete", 100, "sk-1", std::nullopt, "meta"}};
  p.key_envelopes = {{42, std::nullopt, "k1", "v1:env", "x25519_ed25519_hkdf_xchacha20poly1305"}};
  return p;
}

// Targets and bodies are compared as literal text, so a row fixes the order of query parameters
// and JSON keys as well as their values. The lambda gets the token from the check that runs it,
// which lets the same rows serve for blank tokens too.
std::vector<Call> message_calls() {
  return {
      {"send", "POST", "/messenger/chats/c1/messages",
       R"({"receipt_only":true,"body":"","encrypted_payload":"v1:abc","message_type":"message",)"
       R"("client_message_id":null,"reply_to_message_id":null,"attachments":[],)"
       R"("key_envelopes":[]})",
       Form::json, true, true, receipt,
       [](const ServerEndpoint &e, std::string_view t) {
         // Absent parts fall into two groups here. The client id and the reply id are written as
         // null, but the poll and the forwarded id have no key at all.
         return done(e.send_message(t, "c1", plain_send()));
       }},
      {"edit keeping the files", "POST", "/messenger/messages/m1/edit",
       R"({"body":"","encrypted_payload":"v1:x"})", Form::json, true, true, message,
       [](const ServerEndpoint &e, std::string_view t) {
         // No attachment list means no attachments key, and the server then leaves the message's
         // files as they are.
         return done(e.edit_message(t, "m1", "", std::string("v1:x"), std::nullopt));
       }},
      {"edit replacing the files", "POST", "/messenger/messages/m1/edit",
       R"({"body":"plain","encrypted_payload":null,"attachments":[]})", Form::json, true, true,
       message,
       [](const ServerEndpoint &e, std::string_view t) {
         // An empty list is not the same as no list: it is written as [] and replaces the files
         // with nothing. Mixing up the two would delete files on a plain text edit.
         return done(
             e.edit_message(t, "m1", "plain", std::nullopt, std::vector<mr::AttachmentPayload>{}));
       }},
      {"delete locally", "POST", "/messenger/messages/m1/delete", R"({"scope":"local"})",
       Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.delete_message(t, "m1", false));
       }},
      {"delete for everyone", "POST", "/messenger/messages/m1/delete", R"({"scope":"global"})",
       Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.delete_message(t, "m1", true));
       }},
      {"pin", "POST", "/messenger/chats/c1/pin-message", R"({"message_id":"m1","pinned":true})",
       Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.pin_message(t, "c1", std::string("m1"), true));
       }},
      {"unpin", "POST", "/messenger/chats/c1/pin-message", R"({"message_id":null,"pinned":false})",
       Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         // Unpinning names no message; the id is sent as null together with pinned false.
         return done(e.pin_message(t, "c1", std::nullopt, false));
       }},
      {"mark read", "POST", "/messenger/messages/read", R"({"message_ids":["a","b"]})",
       Form::no_answer, true, true, "",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.mark_messages_read(t, {"a", "b"}));
       }},
      {"read status", "POST", "/messenger/messages/read-status", R"({"message_ids":["a"]})",
       Form::json, true, true, R"(["a"])",
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.message_read_status(t, {"a"}));
       }},
      {"history after, limit 0", "GET", "/messenger/chats/c1/messages?limit=1&after_id=5",
       std::nullopt, Form::json, true, true, page,
       [](const ServerEndpoint &e, std::string_view t) {
         // A limit of 0 is raised to 1 instead of being sent as it is.
         return done(e.chat_history_after(t, "c1", 5, 0));
       }},
      {"history before, limit 250", "GET", "/messenger/chats/c1/messages?limit=100&before_id=-3",
       std::nullopt, Form::json, true, true, page,
       [](const ServerEndpoint &e, std::string_view t) {
         // The limit of 250 is cut to 100, while the message id is passed through unchecked, even
         // when negative.
         return done(e.chat_history_before(t, "c1", -3, 250));
       }},
      {"latest history", "GET", "/messenger/chats/c1/messages?limit=50&latest=true", std::nullopt,
       Form::json, true, true, page,
       [](const ServerEndpoint &e, std::string_view t) {
         return done(e.chat_history_latest(t, "c1", 50));
       }},
      {"first changes", "GET", "/messenger/chats/c1/messages?limit=100&after_change=-1&latest=true",
       std::nullopt, Form::json, true, true, page,
       [](const ServerEndpoint &e, std::string_view t) {
         // The cursor -1 means that the caller has none yet. It is still sent, and it switches
         // latest to true; the next row, with cursor 42, has latest false.
         return done(e.chat_message_changes(t, "c1", -1, 100));
       }},
      {"changes after a cursor", "GET",
       "/messenger/chats/c%2F1/messages?limit=7&after_change=42&latest=false", std::nullopt,
       Form::json, true, true, page,
       [](const ServerEndpoint &e, std::string_view t) {
         // The slash in the chat id must be escaped as %2F, or it would split the path and address
         // a different route.
         return done(e.chat_message_changes(t, "c/1", 42, 7));
       }},
  };
}

TEST(MessageRoutes, RequestShapes) { check_request_shapes(message_calls()); }
TEST(MessageRoutes, BlankTokenSendsNothing) { check_blank_tokens(message_calls()); }
TEST(MessageRoutes, RouteFallbackAndErrorTexts) { check_route_fallback(message_calls()); }
TEST(MessageRoutes, EmptyAnswers) { check_empty_answers(message_calls()); }
TEST(MessageRoutes, RefusedConnection) { check_refused_connection(message_calls()); }

TEST(MessageRoutes, SendBodyWithEveryOptionalPart) {
  fake::FakeApi api;
  api.route("POST", "/messenger/chats/c1/messages", fake::Reply::json(200, receipt));
  const ServerEndpoint endpoint{api.base_url(), ""};
  ASSERT_TRUE(endpoint.send_message("tok", "c1", full_send()));
  // Shows the places of the optional keys: the poll stands between receipt_only and body, and the
  // forwarded id follows the reply id. The order matters because the message log used further down
  // refuses bodies whose keys come in another order.
  EXPECT_EQ(api.requests().at(0).body,
            R"({"receipt_only":true,"poll":{"option_count":3,"public_votes":true,)"
            R"("multiple":false,"allow_change":false,"shuffle":false,"quiz":false,)"
            R"("closes_at":null},"body":"","encrypted_payload":"v1:abc","message_type":"poll",)"
            R"("client_message_id":"cm-1","reply_to_message_id":"m0",)"
            R"("forwarded_from_message_id":"m9","attachments":[{"file_name":"a.png",)"
            R"("mime_type":"image/png","size_bytes":10,"compressed_size_bytes":8,)"
            R"("encrypted_size_bytes":24,"compression":"zstd","upload_status":"complete",)"
            R"("upload_progress":100,"storage_key":"sk-1","sha256":null,)"
            R"("encrypted_metadata":"meta"}],"key_envelopes":[{"recipient_public_user_id":42,)"
            R"("recipient_device_id":null,"recipient_key_id":"k1","encrypted_key":"v1:env",)"
            R"("algorithm":"x25519_ed25519_hkdf_xchacha20poly1305"}]})");
}

TEST(MessageRoutes, ReadStatusMustBeTexts) {
  fake::FakeApi api;
  // One number among the texts makes the whole answer invalid; the good id before it is not
  // returned on its own.
  api.route("POST", "/messenger/messages/read-status", fake::Reply::json(200, R"(["a",1])"));
  const auto read = ServerEndpoint{api.base_url(), ""}.message_read_status("tok", {"a"});
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("invalid server response: ")) << read.error();
}

// Checks both ends of the range 1 to 100 and the nearest values outside it.
TEST(MessageRoutes, PageLimitsAreClamped) {
  EXPECT_EQ(msg::clamp_page_limit(0), 1u);
  EXPECT_EQ(msg::clamp_page_limit(1), 1u);
  EXPECT_EQ(msg::clamp_page_limit(100), 100u);
  EXPECT_EQ(msg::clamp_page_limit(101), 100u);
}

// ---- sending again --------------------------------------------------------------------------

// Answers each request with the next reply of its list, the last one from then on.
fake::Handler in_turn(std::vector<fake::Reply> replies) {
  // The counter lives behind a shared pointer so that copies of the handler advance one count, and
  // so that the lambda, whose captures are const, can still change it.
  auto next = std::make_shared<size_t>(0);
  return [replies = std::move(replies), next](const fake::Request &) {
    // With three replies the requests get indexes 0, 1, 2, 2 and so on. The list must hold at
    // least one reply, since even the first request reads an element.
    const size_t i = std::min(*next, replies.size() - 1);
    ++*next;
    return replies[i];
  };
}

// Collects the outcome of one send and the pauses it asked for. A newly made one holds an empty
// receipt and so counts as a success until the result is assigned.
struct SendRun {
  std::expected<mr::MessageReceipt, std::string> result;
  std::vector<std::chrono::milliseconds> waits;
};

SendRun send_through(const fake::FakeApi &api, const mr::SendMessagePayload &payload,
                     const http::Client &client) {
  SendRun run;
  // The wait callback notes the pause and returns at once. The tests therefore see the exact
  // back-off steps, and the number of attempts at a failing candidate is one more than the number
  // of waits.
  run.result = msg::send_with_retries(ServerEndpoint{api.base_url(), ""}, client,
                                      "/messenger/chats/c1/messages", payload,
                                      [&](std::chrono::milliseconds d) { run.waits.push_back(d); });
  return run;
}

// The second limit is never longer than the total: 10s gives 10s and 5s, and 300ms gives 300ms for
// both. It is written as 5000ms because std::min needs both arguments to have the same type. The
// token is set on the client here, so send_through does not take one.
http::Client test_client(std::chrono::milliseconds total = 10s) {
  return *http::Client::build({{total, std::min(total, 5000ms)}, "Bearer tok", {}});
}

// The client message id lets a server recognise a repeated send, and having it is what allows the
// retry loop to repeat at all.
mr::SendMessagePayload with_client_id() {
  mr::SendMessagePayload p = plain_send();
  p.client_message_id = "cm-7";
  return p;
}

const std::string receipt_7 =
    R"({"chat_id":"c1","server_message_id":"s7","client_message_id":"cm-7"})";

TEST(SendRetry, RepeatsOnTheSameCandidateWithTheSameBody) {
  fake::FakeApi api;
  api.route("POST", "/messenger/chats/c1/messages",
            in_turn({fake::Reply::text(502, "bad gateway"), fake::Reply::json(200, receipt_7)}));
  const SendRun run = send_through(api, with_client_id(), test_client());
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.result->server_message_id, "s7");
  // One failure means one pause, and the first pause is 200ms.
  EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{200ms}));
  const auto log = api.requests();
  ASSERT_EQ(log.size(), 2u);
  // The repeat must match the first body byte for byte, client message id included, or the server
  // could not tell that it is the same message.
  EXPECT_EQ(log[0].body, log[1].body);
  EXPECT_EQ(log[1].target, "/messenger/chats/c1/messages");
}

// Covers the upper limit of the retry loop and which answer's text is reported once the attempts
// run out: the last one.
TEST(SendRetry, AtMostThreeAttemptsPerCandidate) {
  struct Case {
    std::string name;
    std::vector<fake::Reply> root;
    std::optional<fake::Reply> prefixed;
    std::string error;
    size_t requests;
  };
  const std::vector<Case> cases{
      {"429 three times: the third answer's text",
       {fake::Reply::json(429, R"({"error":"slow down 1"})"),
        fake::Reply::json(429, R"({"error":"slow down 2"})"),
        fake::Reply::json(429, R"({"error":"slow down 3"})")},
       std::nullopt,
       "slow down 3",
       3},
      {"503 three times",
       {fake::Reply::status_only(503)},
       std::nullopt,
       "server failed with HTTP 503 Service Unavailable",
       3},
      {"404, then 500 three times on the second candidate",
       {fake::Reply::status_only(404)},
       fake::Reply::text(500, "oops"),
       "server failed with HTTP 500 Internal Server Error",
       4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    // A list with one reply repeats it for every attempt, which is how a single 503 stands for
    // three.
    api.route("POST", "/messenger/chats/c1/messages", in_turn(c.root));
    if (c.prefixed) api.route("POST", "/messenger-api/messenger/chats/c1/messages", *c.prefixed);
    const SendRun run = send_through(api, with_client_id(), test_client());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), c.error);
    // The waits are the same in all cases, including the one that starts with a 404. Moving to the
    // second candidate costs no pause, and that candidate gets its full three attempts, which
    // makes 1 + 3 = 4 requests.
    EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
    EXPECT_EQ(api.request_count(), c.requests);
  }
}

TEST(SendRetry, TimeOutsEndTheCallAtTheFirstCandidate) {
  fake::FakeApi api;
  // The answer comes after 5s, far beyond the 300ms the client allows, so each attempt times out.
  // The second candidate would answer at once, and the checks below show that it is never asked.
  api.route("POST", "/messenger/chats/c1/messages", fake::Reply::json(200, receipt_7).after(5s));
  api.route("POST", "/messenger-api/messenger/chats/c1/messages",
            fake::Reply::json(200, receipt_7));
  const SendRun run = send_through(api, with_client_id(), test_client(300ms));
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().starts_with("server request timed out: ")) << run.result.error();
  EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
  const auto log = api.requests();
  ASSERT_EQ(log.size(), 3u);
  for (const auto &request : log)
    EXPECT_EQ(request.path, "/messenger/chats/c1/messages");
}

TEST(SendRetry, WithoutAClientIdEveryCandidateGetsOneAttempt) {
  // A 503, a 429 and a dropped connection are repeated when there is a client id. Without one the
  // server may already have stored the message, and a repeat could create a second copy.
  for (const fake::Reply &reply :
       {fake::Reply::status_only(503), fake::Reply::status_only(429), fake::Reply::dropped()}) {
    fake::FakeApi api;
    api.route("POST", "/messenger/chats/c1/messages", reply);
    const SendRun run = send_through(api, plain_send(), test_client());
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(run.waits.empty());
    // One request in total also shows that none of these failures moves on to the second
    // candidate.
    EXPECT_EQ(api.request_count(), 1u);
  }
}

TEST(SendRetry, RefusalsAndSuccessesAreNotRepeated) {
  // These statuses are a decision by the server that the same body would meet again, so the first
  // answer is final even though a client id is present.
  for (const int status : {400, 401, 403, 409, 422}) {
    fake::FakeApi api;
    api.route("POST", "/messenger/chats/c1/messages",
              fake::Reply::json(status, R"({"error":"no"})"));
    const SendRun run = send_through(api, with_client_id(), test_client());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "no");
    EXPECT_EQ(api.request_count(), 1u);
  }
  fake::FakeApi api;
  // The status says success but the chat id is a number, so the receipt cannot be read. That is
  // reported as an error and not sent again, because the server has accepted the message.
  api.route("POST", "/messenger/chats/c1/messages", fake::Reply::json(200, R"({"chat_id":1})"));
  const SendRun run = send_through(api, with_client_id(), test_client());
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().starts_with("invalid server response: ")) << run.result.error();
  EXPECT_EQ(api.request_count(), 1u);
}

TEST(SendRetry, RefusedConnectionIsTriedThreeTimes) {
  fake::RefusedPort refused;
  SendRun run;
  run.result = msg::send_with_retries(
      ServerEndpoint{"http://127.0.0.1:" + std::to_string(refused.port()), ""}, test_client(),
      "/messenger/chats/c1/messages", with_client_id(),
      [&](std::chrono::milliseconds d) { run.waits.push_back(d); });
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().starts_with("server connection failed: ")) << run.result.error();
  // No server is there to count requests, so the two waits stand for the three attempts.
  EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
}

// ---- on the message log -----------------------------------------------------------------------

TEST(SendRetry, DroppedAnswerIsSentAgainAndMakesOneMessage) {
  fake::FakeApi api;
  fake::MessageLog log(api);
  // The log stores the message and then loses the answer, which to the client looks the same as a
  // message that never arrived.
  log.drop_answers_after_storing(1);
  const ServerEndpoint endpoint{api.base_url(), ""};
  const auto sent = endpoint.send_message("ann", "c1", with_client_id());
  ASSERT_TRUE(sent) << sent.error();
  const auto messages = log.messages("c1");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(sent->server_message_id, messages[0].server_message_id);
  EXPECT_EQ(sent->client_message_id, "cm-7");
  EXPECT_EQ(sent->chat_id, "c1");
  const auto bodies = log.send_bodies();
  // Two sends reached the log, yet it holds one message, and the receipt of the repeat names that
  // stored message.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);

  // A server that does not recognise the repeat stores it twice: the client did send again.
  log.set_deduplicate(false);
  log.drop_answers_after_storing(1);
  // A new client id is used so that this send cannot be confused with the first message, which the
  // log already knows.
  mr::SendMessagePayload other = with_client_id();
  other.client_message_id = "cm-8";
  ASSERT_TRUE(endpoint.send_message("ann", "c1", other));
  // One message from before plus two copies of cm-8.
  EXPECT_EQ(log.messages("c1").size(), 3u);

  // Without a client message id nothing is sent again.
  log.set_deduplicate(true);
  log.drop_answers_after_storing(1);
  const auto lost = endpoint.send_message("ann", "c1", plain_send());
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().starts_with("server request failed: ")) << lost.error();
  // Two sends for cm-7, two for cm-8 and a single one for the payload without an id.
  EXPECT_EQ(log.send_bodies().size(), 5u);
}

TEST(MessageLog, RefusesBodiesOffTheTable) {
  fake::FakeApi api;
  fake::MessageLog log(api);
  // A correct ending shared by the first four cases, so that the fault in each of them lies in the
  // opening keys alone.
  const std::string tail = R"("message_type":"message","client_message_id":null,)"
                           R"("reply_to_message_id":null,"attachments":[],"key_envelopes":[]})";
  struct Case {
    std::string body;
    std::string error;
  };
  // The log checks key order, types, the fixed receipt_only value, compact spacing and the number
  // of keys. Leaving out a null value is refused too: the last envelope has no
  // recipient_device_id, and four keys are one too few.
  const Case cases[] = {
      {R"({"body":"","receipt_only":true,"encrypted_payload":null,)" + tail,
       "fake: expected key receipt_only, got body"},
      {R"({"receipt_only":true,"body":null,"encrypted_payload":null,)" + tail,
       "fake: wrong type for body"},
      {R"({"receipt_only":false,"body":"","encrypted_payload":null,)" + tail,
       "fake: receipt_only is always true"},
      {R"({"receipt_only": true,"body":"","encrypted_payload":null,)" + tail,
       "fake: body is not compact JSON"},
      {R"({"receipt_only":true,"body":"","encrypted_payload":null,"message_type":"message",)"
       R"("client_message_id":null,"reply_to_message_id":null,"attachments":[]})",
       "fake: body has 7 keys"},
      {R"({"receipt_only":true,"body":"","encrypted_payload":null,"message_type":"message",)"
       R"("client_message_id":null,"reply_to_message_id":null,"attachments":[],)"
       R"("key_envelopes":[{"recipient_public_user_id":1,"recipient_key_id":"k",)"
       R"("encrypted_key":"e","algorithm":"a"}]})",
       "fake: envelope: body has 4 keys"},
  };
  const auto client = test_client();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    // Posts the text directly through the HTTP client, because the endpoint builds its bodies
    // itself and would not produce these.
    const auto answer = client.send({http::Method::post,
                                     api.base_url() + "/messenger/chats/c1/messages",
                                     c.body,
                                     "application/json",
                                     {}},
                                    64 * 1024);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, R"({"error":")" + c.error + R"("})");
  }
  EXPECT_TRUE(log.messages("c1").empty());
}

TEST(MessageLog, EditDeletePinReadAndPages) {
  fake::FakeApi api;
  fake::MessageLog log(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  // Seeds ids 1 to 5, named msg-1 to msg-5, so the message that ann sends next is the sixth.
  log.seed("c1", 5);
  mr::SendMessagePayload p = with_client_id();
  p.attachments = full_send().attachments;
  p.key_envelopes = full_send().key_envelopes;
  const auto sent = endpoint.send_message("ann", "c1", p);
  ASSERT_TRUE(sent) << sent.error();

  const auto latest = endpoint.chat_history_latest("ann", "c1", 2);
  ASSERT_TRUE(latest) << latest.error();
  ASSERT_EQ(latest->messages.size(), 2u);
  // The latest page still runs from older to newer: seeded message 5 first, then ann's new one.
  EXPECT_EQ(latest->messages[0].id, 5);
  const auto &mine = latest->messages[1];
  EXPECT_EQ(mine.server_message_id, sent->server_message_id);
  EXPECT_EQ(mine.encrypted_payload, "v1:abc");
  ASSERT_EQ(mine.attachments.size(), 1u);
  EXPECT_EQ(mine.attachments[0].storage_key, "sk-1");
  ASSERT_EQ(mine.key_envelopes.size(), 1u);
  EXPECT_EQ(mine.key_envelopes[0].recipient_public_user_id, 42);
  // The null device id sent in the envelope comes back as absent, not as zero.
  EXPECT_FALSE(mine.key_envelopes[0].recipient_device_id);

  const auto after = endpoint.chat_history_after("ann", "c1", 2, 2);
  ASSERT_TRUE(after) << after.error();
  // After id 2 with a limit of 2 gives messages 3 and 4, starting right behind the given id, which
  // is itself left out.
  ASSERT_EQ(after->messages.size(), 2u);
  EXPECT_EQ(after->messages[0].id, 3);
  const auto before = endpoint.chat_history_before("ann", "c1", 3, 250);
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(before->messages.size(), 2u);
  // Before id 3 there are just messages 1 and 2, again in ascending order, so the second entry is
  // the one nearest to the given id.
  EXPECT_EQ(before->messages[1].id, 2);

  const auto first = endpoint.chat_message_changes("ann", "c1", -1, 100);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->change_cursor);
  // Taken before the edit, the deletions and the pin, so that the later queries return those
  // changes and nothing older.
  const int64_t cursor = *first->change_cursor;
  EXPECT_EQ(cursor, log.change_cursor("c1"));

  const auto edited = endpoint.edit_message("ann", sent->server_message_id, "",
                                            std::string("v1:new"), std::nullopt);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->encrypted_payload, "v1:new");
  EXPECT_TRUE(edited->edited_at);
  EXPECT_EQ(edited->attachments.size(), 1u); // the files stay
  // Edits are tied to the sender, and a refused edit must leave no entry among the changes read
  // below.
  EXPECT_EQ(
      endpoint.edit_message("bob", sent->server_message_id, "", std::nullopt, std::nullopt).error(),
      "only the sender can edit");
  ASSERT_TRUE(endpoint.delete_message("ann", "msg-1", true));
  // A local deletion is not a change for the chat. The two pages below hold three changes, from
  // the edit, the global deletion and the pin, and none for msg-2.
  ASSERT_TRUE(endpoint.delete_message("ann", "msg-2", false));
  ASSERT_TRUE(endpoint.pin_message("ann", "c1", std::string("msg-3"), true));

  const auto changes = endpoint.chat_message_changes("ann", "c1", cursor, 2);
  ASSERT_TRUE(changes) << changes.error();
  // With a limit of 2 the edit and the global deletion fill the page, and the flag tells the
  // caller that the pin is still to come.
  EXPECT_TRUE(changes->more_changes);
  ASSERT_EQ(changes->messages.size(), 2u);
  EXPECT_EQ(changes->messages[0].server_message_id, sent->server_message_id);
  EXPECT_TRUE(changes->messages[1].deleted_at);
  // Continues from the cursor that came with the previous page; using the old cursor again would
  // return the same two changes.
  const auto rest = endpoint.chat_message_changes("ann", "c1", *changes->change_cursor, 2);
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_FALSE(rest->more_changes);
  ASSERT_EQ(rest->messages.size(), 1u);
  EXPECT_TRUE(rest->messages[0].is_pinned);
  // Once nothing more is left, the client's cursor equals the log's own, so the next query would
  // start from the present state.
  EXPECT_EQ(rest->change_cursor, log.change_cursor("c1"));

  ASSERT_TRUE(endpoint.mark_messages_read("bob", {"msg-4", sent->server_message_id}));
  EXPECT_EQ(log.read_ids(), (std::vector<std::string>{"msg-4", sent->server_message_id}));
  const auto read = endpoint.message_read_status("ann", {"msg-3", sent->server_message_id});
  ASSERT_TRUE(read) << read.error();
  // Bob has not read msg-3, so it is missing from the answer: the result lists the ids that were
  // read and is not a flag for each id asked about.
  EXPECT_EQ(*read, std::vector<std::string>{sent->server_message_id});
}

} // namespace
} // namespace messages_test
