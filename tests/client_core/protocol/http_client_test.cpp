/*
 * Exercises the HTTP client over sockets, mostly against fake servers that a test starts for
 * itself. A test registers routes, builds a client through client(), sends, and then checks two
 * sides: the result the caller gets and the request log the server kept. Results come in two
 * layers: a TransportError when there is no answer to hand over, and a Response whose body_error
 * is set when the head arrived but the body did not arrive whole. Later tests cover what must not
 * leave the client, such as a token, a body or a forged header, and the streaming calls.
 */
#include "client_core/protocol/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "client_core/protocol/server_endpoint.hpp"
#include "support/fake_api/fake_api.hpp"

namespace http_client_test {
namespace {

using namespace client_core::protocol::http_client;
using client_core::protocol::server_endpoint::describe_request_error;
namespace fake = velmora::testing::fake_api;
using namespace std::chrono_literals;

// One mebibyte, far above the answers of the tests that pass it, so the body limit stays out of
// their way; the limit itself is tested with 1024 bytes.
constexpr size_t test_limit = 1024 * 1024;

// Short limits keep the hang tests fast; the production values are checked elsewhere. Other
// tests get room for a first TLS handshake under the sanitizers.
constexpr Timeouts hang_timeouts{400ms, 250ms};
constexpr Timeouts roomy_timeouts{10s, 10s};

// Leaves the method at Request's default. The tests rely on that being GET, since their routes are
// registered under that name.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

Request with_method(Method method, std::string url) {
  Request request = get(std::move(url));
  request.method = method;
  return request;
}

// EXPECT is used because the fatal ASSERT macros return without a value and so do not compile in a
// function that returns a Client.
Client client(std::optional<std::string> authorization = std::nullopt,
              std::optional<std::string> ca_file = std::nullopt,
              Timeouts timeouts = roomy_timeouts) {
  auto built = Client::build({timeouts, std::move(authorization), std::move(ca_file)});
  EXPECT_TRUE(built.has_value());
  return *built;
}

// Gives "text: cause: cause", the form describe_request_error puts after its own prefix, so tests
// can compare the two. Without causes the text stands alone.
std::string joined(const TransportError &error) {
  std::string text = error.text;
  for (const auto &cause : error.causes)
    text += ": " + cause;
  return text;
}

TEST(HttpClient, SendsMethodBodyAndHeadersAndReadsTheAnswer) {
  fake::FakeApi api;
  // The handler puts what it received into the answer, the body after "got:" and the method in a
  // header, so one exchange checks both directions. The query plays no part in finding the route:
  // the request below adds ?k=v and still lands here.
  api.route("POST", "/echo", [](const fake::Request &r) {
    fake::Reply reply = fake::Reply::text(201, "got:" + r.body);
    reply.headers.emplace_back("X-Seen", r.method);
    return reply;
  });
  api.route("DELETE", "/thing/1", fake::Reply::status_only(204));
  const Client c = client("Bearer abc");

  const auto posted = c.send({Method::post,
                              api.base_url() + "/echo?k=v",
                              R"({"a":1})",
                              "application/json",
                              {{"Range", "bytes=0-1"}}},
                             test_limit);
  ASSERT_TRUE(posted) << joined(posted.error());
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, R"(got:{"a":1})");
  // The server wrote X-Seen; the lookup ignores letter case, as HTTP header names require.
  EXPECT_EQ(posted->header("x-seen"), "POST");
  EXPECT_FALSE(posted->body_error);

  const auto deleted =
      c.send(with_method(Method::delete_, api.base_url() + "/thing/1"), test_limit);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);

  const auto log = api.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/echo?k=v");
  EXPECT_EQ(log[0].body, R"({"a":1})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("authorization"), "Bearer abc");
  EXPECT_EQ(log[0].header("range"), "bytes=0-1");
  // An Expect header would ask the server for an interim 100 Continue before the body is sent,
  // which can cost a wait when the server does not answer it.
  EXPECT_FALSE(log[0].header("expect"));
  EXPECT_EQ(log[1].method, "DELETE");
  EXPECT_EQ(log[1].body, "");
  // A request without a body must not claim a content type either.
  EXPECT_FALSE(log[1].header("content-type"));
}

TEST(HttpClient, ReusesOneConnectionAcrossRequests) {
  fake::FakeApi api;
  api.route("GET", "/a", fake::Reply::json(200, "{}"));
  const Client c = client();
  // All three requests go through the copy, and the server sees one connection, so a copied client
  // keeps its connection open from call to call.
  const Client copy = c;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(copy.send(get(api.base_url() + "/a"), test_limit));
  EXPECT_EQ(api.connection_count(), 1u);
}

// HTTP libraries often repeat a request when a kept connection turns out to be dead. For a POST
// that could carry out an action twice, so the client has to report the failure instead.
TEST(HttpClient, NeverSendsARequestAgainAfterAReusedConnectionDies) {
  fake::FakeApi api;
  api.route("GET", "/ok", fake::Reply::json(200, "{}"));
  api.route("POST", "/drop", fake::Reply::dropped());
  const Client c = client();
  // Leaves an open connection behind for the POST. Without this request the POST would open a
  // fresh one and the reuse case would not be reached.
  ASSERT_TRUE(c.send(get(api.base_url() + "/ok"), test_limit));
  const auto sent =
      c.send({Method::post, api.base_url() + "/drop", "{}", "application/json", {}}, test_limit);
  ASSERT_FALSE(sent);
  // The wording differs from a drop on a fresh connection, tested further down, which reports
  // "Server returned nothing (no headers, no data)". The dropped flag is set in both cases.
  EXPECT_EQ(describe_request_error(sent.error()),
            "server request failed: connection closed without an answer");
  EXPECT_TRUE(sent.error().dropped);
  EXPECT_EQ(api.request_count(), 2u);                           // the POST arrived once
  ASSERT_TRUE(c.send(get(api.base_url() + "/ok"), test_limit)); // the client goes on working
}

// Each request carries its own query, such as "3-4" for thread 3 and round 4, and the server
// returns it as the body. An answer handed to the wrong thread therefore does not count as good.
TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  fake::FakeApi api;
  api.route("GET", "/n", [](const fake::Request &r) { return fake::Reply::json(200, r.query); });
  const Client c = client("Bearer shared");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // t is captured by value because the loop changes it while earlier threads may still run; the
  // client, the server and the counter are shared by reference.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string q = std::to_string(t) + "-" + std::to_string(i);
        const auto sent = c.send(get(api.base_url() + "/n?" + q), test_limit);
        if (sent && sent->body == q) ++good;
      }
    });
  // Joining first makes the count final and the request log complete before they are checked: 6
  // threads times 5 requests is 30.
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(good.load(), 30);
  for (const auto &request : api.requests())
    EXPECT_EQ(request.header("authorization"), "Bearer shared");
}

TEST(HttpClient, TokenNeverInErrorTexts) {
  fake::RefusedPort refused;
  fake::FakeApi api;
  api.route("GET", "/drop", fake::Reply::dropped());
  const Client c = client("Bearer very-secret-token");
  // Three failures at different stages: no connection, a connection dropped after the request, and
  // a URL refused because plain http is limited to loopback hosts.
  for (const std::string &url :
       {"http://127.0.0.1:" + std::to_string(refused.port()) + "/x", api.base_url() + "/drop",
        std::string("http://example.invalid/")}) {
    const auto sent = c.send(get(url), test_limit);
    ASSERT_FALSE(sent);
    EXPECT_EQ(describe_request_error(sent.error()).find("very-secret-token"), std::string::npos);
  }
}

TEST(HttpClient, RefusedPortIsAConnectFailure) {
  fake::RefusedPort refused;
  const auto sent =
      client().send(get("http://127.0.0.1:" + std::to_string(refused.port()) + "/x"), test_limit);
  ASSERT_FALSE(sent);
  // Only connect is set: nothing timed out, and a connection that was never made does not count as
  // dropped.
  EXPECT_TRUE(sent.error().connect);
  EXPECT_FALSE(sent.error().timeout);
  EXPECT_FALSE(sent.error().dropped);
  EXPECT_EQ(sent.error().text, "Couldn't connect to server");
  // back() on an empty vector is undefined, so this check has to be fatal.
  ASSERT_FALSE(sent.error().causes.empty());
  // The last cause is the innermost one, here the operating system's message.
  EXPECT_EQ(sent.error().causes.back(), "Connection refused");
  EXPECT_EQ(describe_request_error(sent.error()),
            "server connection failed: " + joined(sent.error()));
}

TEST(HttpClient, SilentTlsHandshakeIsAConnectTimeout) {
  // Accepts the TCP connection but sends nothing, so the TLS handshake cannot finish. The
  // handshake counts as part of connecting, hence timeout and connect are both set.
  fake::SilentPort silent;
  const auto sent =
      client(std::nullopt, std::nullopt, hang_timeouts)
          .send(get("https://127.0.0.1:" + std::to_string(silent.port()) + "/x"), test_limit);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().timeout);
  EXPECT_TRUE(sent.error().connect);
  EXPECT_EQ(sent.error().text, "Timeout was reached");
  EXPECT_EQ(describe_request_error(sent.error()),
            "server connection timed out (DNS/TCP/TLS; no HTTP response received): " +
                joined(sent.error()));
}

TEST(HttpClient, NoAnswerAfterConnectingIsARequestTimeout) {
  // The same kind of silent server over plain http: without a handshake, connecting is done once
  // TCP is up, so the wait that runs out belongs to the request and connect stays unset.
  fake::SilentPort silent;
  const auto sent =
      client(std::nullopt, std::nullopt, hang_timeouts)
          .send(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/x"), test_limit);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().timeout);
  EXPECT_FALSE(sent.error().connect);
  EXPECT_EQ(describe_request_error(sent.error()),
            "server request timed out: " + joined(sent.error()));

  fake::FakeApi api;
  // Here the server knows the route but holds the answer back for 5 s, far past both hang limits,
  // and the outcome is the same.
  api.route("GET", "/slow", fake::Reply::json(200, "{}").after(5s));
  const auto slow = client(std::nullopt, std::nullopt, hang_timeouts)
                        .send(get(api.base_url() + "/slow"), test_limit);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().timeout);
  EXPECT_FALSE(slow.error().connect);
}

TEST(HttpClient, DroppedConnectionWithoutAnswer) {
  fake::FakeApi api;
  api.route("GET", "/drop", fake::Reply::dropped());
  const auto sent = client().send(get(api.base_url() + "/drop"), test_limit);
  ASSERT_FALSE(sent);
  // A drop sets none of the other flags, so a caller that looks just at timeout and connect would
  // not recognise it.
  EXPECT_FALSE(sent.error().timeout || sent.error().connect || sent.error().body);
  EXPECT_TRUE(sent.error().dropped);
  EXPECT_EQ(sent.error().text, "Server returned nothing (no headers, no data)");
  EXPECT_EQ(describe_request_error(sent.error()), "server request failed: " + joined(sent.error()));
}

// Once the status and headers are in, a failing body does not turn the result into an error: send
// succeeds with status 200 and the failure sits in body_error. Callers have to look there before
// they use the body.
TEST(HttpClient, BodyCutShortOrStalledIsReportedOnTheResponse) {
  fake::FakeApi api;
  api.route("GET", "/short", fake::Reply::json(200, R"({"name":"abcdef"})").cut_short());
  api.route("GET", "/stall", fake::Reply::json(200, R"({"name":"abcdef"})").stalled());
  const auto cut = client().send(get(api.base_url() + "/short"), test_limit);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 200);
  ASSERT_TRUE(cut->body_error);
  EXPECT_EQ(cut->body_error->text, "Transferred a partial file");

  // With the roomy limits the stalled body could hold the test for 10 s.
  const auto stalled = client(std::nullopt, std::nullopt, hang_timeouts)
                           .send(get(api.base_url() + "/stall"), test_limit);
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->body_error);
  EXPECT_TRUE(stalled->body_error->timeout);
}

TEST(HttpClient, RefusesPlainHttpOffLoopbackAndOtherSchemes) {
  struct Case {
    std::string url;
    std::string text;
  };
  for (const Case &c :
       {Case{"http://example.invalid/x", "plain http is allowed only for loopback hosts"},
        Case{"http://10.0.0.1/x", "plain http is allowed only for loopback hosts"},
        Case{"ftp://127.0.0.1/x", "unsupported URL scheme"},
        Case{"file:///etc/passwd", "unsupported URL scheme"}, Case{"/x", "invalid URL"},
        Case{"", "invalid URL"}}) {
    const auto sent = client().send(get(c.url), test_limit);
    ASSERT_FALSE(sent) << c.url;
    EXPECT_EQ(sent.error().text, c.text) << c.url;
    EXPECT_FALSE(sent.error().connect) << c.url;
  }
  // Loopback spellings that may speak plain http.
  fake::FakeApi api;
  api.route("GET", "/ok", fake::Reply::json(200, "{}"));
  for (const char *host : {"127.0.0.1", "localhost", "LOCALHOST", "127.1"})
    EXPECT_TRUE(client().send(get(api.base_url(host) + "/ok"), test_limit)) << host;
}

TEST(HttpClient, VerifiesTheServerCertificate) {
  fake::FakeApi api(fake::Options::https());
  api.route("GET", "/ok", fake::Reply::json(200, "{}"));
  // This client was given no CA file, so nothing it trusts vouches for the fake's certificate. The
  // check is part of the TLS handshake, which is why the failure counts as connect.
  const auto refused = client().send(get(api.base_url() + "/ok"), test_limit);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().connect);
  EXPECT_EQ(describe_request_error(refused.error()),
            "server connection failed: " + joined(refused.error()));
  // The handshake fails before a request is written, so headers, and with them a token, would not
  // have gone out either.
  EXPECT_EQ(api.request_count(), 0u);

  const auto trusted =
      client(std::nullopt, api.ca_file()).send(get(api.base_url() + "/ok"), test_limit);
  ASSERT_TRUE(trusted) << joined(trusted.error());
  EXPECT_EQ(trusted->status, 200);
}

// Two https servers on the loopback, two origins, one trust file for both.
struct TwoOrigins {
  // Members are initialised in the order they are declared: first has to come before bundle, whose
  // initialiser already reads first.ca_file().
  fake::FakeApi first{fake::Options::https()};
  fake::FakeApi other{fake::Options::https()};
  std::string bundle;
  TwoOrigins() : bundle(first.ca_file() + ".both") {
    // The stream closes when the constructor ends, so the file is written out before a client
    // reads it.
    std::ofstream out(bundle);
    out << std::ifstream(first.ca_file()).rdbuf() << std::ifstream(other.ca_file()).rdbuf();
  }
};

TEST(HttpClient, RedirectToAnotherOriginDropsTheToken) {
  TwoOrigins servers;
  // Both servers run at once on different ports, and the port is part of an origin, so this
  // redirect leaves the first origin. It is followed because the DELETE carries no body.
  servers.first.route("DELETE", "/go",
                      fake::Reply::redirect(307, servers.other.base_url("localhost") + "/landed"));
  servers.other.route("DELETE", "/landed", fake::Reply::json(200, R"({"ok":true})"));
  const auto sent =
      client("Bearer secret-token", servers.bundle)
          .send(with_method(Method::delete_, servers.first.base_url() + "/go"), test_limit);
  ASSERT_TRUE(sent) << joined(sent.error());
  EXPECT_EQ(sent->body, R"({"ok":true})");
  // Fatal, because the next check indexes the log.
  ASSERT_EQ(servers.first.request_count(), 1u);
  EXPECT_EQ(servers.first.requests()[0].header("authorization"), "Bearer secret-token");
  ASSERT_EQ(servers.other.request_count(), 1u);
  EXPECT_FALSE(servers.other.requests()[0].header("authorization"));
  EXPECT_EQ(servers.other.requests()[0].method, "DELETE"); // 307 keeps the method
}

// A body can hold a password: a 307 or 308 to another origin, which would send it again there,
// fails the request; the same redirect within the origin is followed with the body.
TEST(HttpClient, RedirectNeverSendsABodyToAnotherOrigin) {
  TwoOrigins servers;
  // 307 and 308 both demand the same method and body at the new address, unlike 303, which turns
  // into a GET.
  for (const int status : {307, 308}) {
    servers.first.route("POST", "/login",
                        fake::Reply::redirect(status, servers.other.base_url("localhost") + "/x"));
    const auto sent = client(std::nullopt, servers.bundle)
                          .send({Method::post,
                                 servers.first.base_url() + "/login",
                                 R"({"password":"hunter2"})",
                                 "application/json",
                                 {}},
                                test_limit);
    ASSERT_FALSE(sent) << status;
    EXPECT_EQ(describe_request_error(sent.error()),
              "server request failed: redirect refused: a request body is never sent on to "
              "another origin");
  }
  EXPECT_EQ(servers.other.request_count(), 0u);

  // A Location without a host stays on the server that sent it, so the body may be sent again.
  servers.first.route("PUT", "/here", fake::Reply::redirect(308, "/there"));
  servers.first.route("PUT", "/there", fake::Reply::json(200, "{}"));
  const auto same =
      client(std::nullopt, servers.bundle)
          .send({Method::put, servers.first.base_url() + "/here", "{}", "application/json", {}},
                test_limit);
  ASSERT_TRUE(same) << joined(same.error());
  // The last logged request is the one to "/there", which has to carry the body a second time.
  EXPECT_EQ(servers.first.requests().back().body, "{}");
}

// The limit holds for every status, and a redirect whose body passes it is not followed.
TEST(HttpClient, BodyLimitHoldsForEveryStatus) {
  // https matters here: redirects are followed only to https, so over plain http "/next" would
  // stay unasked for that reason and the count below would prove nothing about the limit.
  fake::FakeApi api(fake::Options::https());
  api.route("GET", "/error", fake::Reply::text(500, std::string(2048, 'e')));
  fake::Reply redirect = fake::Reply::redirect(302, "/next");
  redirect.body = std::string(2048, 'r');
  api.route("GET", "/redirect", redirect);
  api.route("GET", "/next", fake::Reply::json(200, "{}"));
  // Exactly 1024 bytes, to show that a body as long as the limit still passes.
  api.route("GET", "/exact", fake::Reply::text(404, std::string(1024, 'x')));
  const Client c = client(std::nullopt, api.ca_file());
  for (const char *path : {"/error", "/redirect"}) {
    const auto sent = c.send(get(api.base_url() + path), 1024);
    // Passing the limit still yields a Response, with body_over_limit set next to body_error, so
    // the caller can tell an overlong body from a broken one and still read the status.
    ASSERT_TRUE(sent) << path;
    EXPECT_TRUE(sent->body_over_limit) << path;
    ASSERT_TRUE(sent->body_error) << path;
    EXPECT_EQ(sent->body_error->text, "the answer is longer than its limit of 1024 bytes");
    EXPECT_LE(sent->body.size(), 1024u);
  }
  EXPECT_EQ(api.request_count(), 2u); // "/next" never asked for
  const auto exact = c.send(get(api.base_url() + "/exact"), 1024);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->body_error);
  EXPECT_EQ(exact->body.size(), 1024u);
}

TEST(HttpClient, RedirectWithinTheOriginKeepsTheTokenAnd303BecomesGet) {
  fake::FakeApi api(fake::Options::https());
  // 303 tells the client to fetch the new address with GET and no body. The token stays because
  // scheme, host and port do not change.
  api.route("POST", "/start", fake::Reply::redirect(303, "/next"));
  api.route("GET", "/next", fake::Reply::json(200, "{}"));
  const auto sent =
      client("Bearer t", api.ca_file())
          .send({Method::post, api.base_url() + "/start", "{}", "application/json", {}},
                test_limit);
  ASSERT_TRUE(sent) << joined(sent.error());
  const auto log = api.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[1].header("authorization"), "Bearer t");
}

TEST(HttpClient, RedirectsOnlyToHttpsAndNotForever) {
  fake::FakeApi api;
  fake::FakeApi target;
  // A direct plain http request to this loopback server would be allowed, but a redirect to it is
  // not: the rule for redirects is stricter than the one for the first URL.
  api.route("GET", "/to-http", fake::Reply::redirect(302, target.base_url() + "/x"));
  const auto refused = client("Bearer t").send(get(api.base_url() + "/to-http"), test_limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe_request_error(refused.error()),
            "server request failed: redirect refused: redirects are followed only to https");
  EXPECT_EQ(target.request_count(), 0u);

  fake::FakeApi looping(fake::Options::https());
  looping.route("GET", "/loop", fake::Reply::redirect(302, "/loop"));
  const auto endless =
      client(std::nullopt, looping.ca_file()).send(get(looping.base_url() + "/loop"), test_limit);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().text, "too many redirects");
  // The first request plus one for each redirect followed; the answer after that is one redirect
  // too many.
  EXPECT_EQ(looping.request_count(), static_cast<size_t>(max_redirects + 1));
}

TEST(HttpClient, RefusesHeaderInjection) {
  fake::FakeApi api;
  Request request = get(api.base_url() + "/x");
  // Written out as it stands, the line break would end the Range header and start a forged
  // Authorization header.
  request.headers = {{"Range", "bytes=0-1\r\nAuthorization: Bearer stolen"}};
  const auto sent = client().send(request, test_limit);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "invalid request header");
  // A name may not hold a separator either: this pair would go out as "X-A: b: c", a header X-A
  // with the value "b: c".
  request.headers = {{"X-A: b", "c"}};
  EXPECT_FALSE(client().send(request, test_limit));
  EXPECT_EQ(api.request_count(), 0u);
}

TEST(HttpClient, BuildRefusesAControlCharacterInTheAuthorization) {
  // The check comes at build time, so a bad value fails before there is a client to send with.
  const auto built = Client::build({hang_timeouts, "Bearer a\r\nX-Evil: 1", {}});
  ASSERT_FALSE(built);
}

TEST(HttpClient, HeadReadsTheHeadersOfABodilessAnswer) {
  fake::FakeApi api;
  fake::Reply reply = fake::Reply::status_only(200);
  reply.content_length = 123456;
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  api.route("HEAD", "/file", reply);
  // A limit of 0 is enough, since an answer to HEAD has no body. Its Content-Length tells the size
  // a GET would return, so the client must not wait for 123456 bytes or report them missing.
  const auto head = client().send(with_method(Method::head, api.base_url() + "/file"), 0);
  ASSERT_TRUE(head) << joined(head.error());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), "123456");
  EXPECT_EQ(head->header("accept-ranges"), "bytes");
  EXPECT_FALSE(head->body_error);
  EXPECT_EQ(api.requests().at(0).method, "HEAD");
}

TEST(HttpClient, StreamHandsTheBodyOverInBoundedBlocks) {
  fake::FakeApi api(fake::Options::https()); // redirects are followed only to https
  // The size is odd, so it does not divide into blocks of an even size and the last block is a
  // short one.
  std::string large(1'000'003, '\0');
  // Gives a pattern that runs through all 256 byte values, zero included, before it repeats: i =
  // 37 gives 259, which is stored as 3. Text handling that stops at a zero byte would show up.
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 7);
  api.route("GET", "/large", fake::Reply::text(200, large));
  api.route("GET", "/moved", fake::Reply::redirect(307, "/large"));
  const Client c = client(std::nullopt, api.ca_file());

  for (const char *path : {"/large", "/moved"}) {
    std::string received;
    int starts = 0;
    size_t largest = 0;
    BodySink sink;
    // Runs once the final status is known and before the first block, so the head it gets has no
    // body yet.
    sink.start = [&](const Response &head) {
      ++starts;
      EXPECT_EQ(head.status, 200);
      EXPECT_TRUE(head.body.empty());
      return true;
    };
    sink.block = [&](std::string_view block) {
      largest = std::max(largest, block.size());
      received += block;
      return true;
    };
    const auto streamed = c.stream(get(api.base_url() + path), sink);
    ASSERT_TRUE(streamed) << joined(streamed.error());
    EXPECT_EQ(streamed->status, 200);
    EXPECT_TRUE(streamed->body.empty());
    EXPECT_FALSE(streamed->body_error);
    EXPECT_FALSE(streamed->stopped);
    EXPECT_EQ(starts, 1) << path; // never for the redirect
    EXPECT_LE(largest, stream_block_size);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two bodies of a million
    // bytes, as EXPECT_EQ would.
    EXPECT_TRUE(received == large) << path;
  }
}

TEST(HttpClient, StreamStopsWhenTheReceiverSaysSoAndReportsBrokenBodies) {
  fake::FakeApi api;
  api.route("GET", "/big", fake::Reply::text(200, std::string(4'000'000, 'b')));
  api.route("GET", "/empty", fake::Reply::status_only(204));
  api.route("GET", "/cut", fake::Reply::text(200, std::string(10'000, 'c')).cut_short());
  const Client c = client();

  size_t seen = 0;
  // The start callback may be left null. The block callback answers false once 100'000 bytes have
  // been seen, which ends the transfer early.
  BodySink by_block{nullptr, [&](std::string_view block) {
                      seen += block.size();
                      return seen < 100'000;
                    }};
  const auto stopped = c.stream(get(api.base_url() + "/big"), by_block);
  ASSERT_TRUE(stopped);
  // Stopping is the receiver's decision and not a failure, so it is reported in its own flag and
  // body_error stays unset.
  EXPECT_TRUE(stopped->stopped);
  EXPECT_FALSE(stopped->body_error);
  // Before the last block seen was below 100'000, so the total can pass that mark by less than one
  // block, provided no block follows the refusal.
  EXPECT_LT(seen, 200'000u);

  bool block_called = false;
  // The head callback returns false for the 200 it gets, so the block callback must not run at
  // all; if it did, it would set block_called.
  BodySink by_head{[](const Response &head) { return head.status != 200; },
                   [&](std::string_view) { return block_called = true; }};
  const auto refused = c.stream(get(api.base_url() + "/big"), by_head);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->stopped);
  EXPECT_FALSE(block_called);

  int empty_starts = 0;
  BodySink counting{[&](const Response &head) {
                      ++empty_starts;
                      return head.status == 204;
                    },
                    [](std::string_view) { return true; }};
  const auto empty = c.stream(get(api.base_url() + "/empty"), counting);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty_starts, 1); // a bodiless answer still shows its head
  EXPECT_FALSE(empty->stopped);

  const auto cut = c.stream(get(api.base_url() + "/cut"),
                            BodySink{nullptr, [](std::string_view) { return true; }});
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->body_error);
  EXPECT_FALSE(cut->stopped);
  // A sink without a block callback is refused with an error. The missing start callback cannot be
  // the cause, since by_block has none either.
  EXPECT_FALSE(c.stream(get(api.base_url() + "/big"), BodySink{}).has_value());
}

} // namespace
} // namespace http_client_test
