/*
 * Pins down how the client turns a server address, from the environment or the built-in default,
 * into request URLs, HTTP clients and error texts. The URL, encoding and text tests compare the
 * results of direct calls and need no network. The client tests go through one cache that threads
 * share, so they depend on what earlier calls left in it and compare clients for identity. Some of
 * them also send requests to a fake server to see which token goes out. The environment tests
 * change process variables, which their fixture saves and puts back.
 */
#include "client_core/protocol/server_endpoint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/fake_api/fake_api.hpp"

namespace server_endpoint_test {
namespace {

using client_core::protocol::http_client::TransportError;
using namespace client_core::protocol::server_endpoint;
namespace fake = velmora::testing::fake_api;

// Sets the URL and leaves the other fields at their defaults; the tests send the result to a route
// registered for GET.
client_core::protocol::http_client::Request get(std::string url) {
  client_core::protocol::http_client::Request request;
  request.url = std::move(url);
  return request;
}

// ---- candidate URLs -------------------------------------------------------------------------

struct UrlCase {
  // Also becomes the suffix of the test's name, so it must be unique in the table and hold nothing
  // but letters, digits and underscores.
  const char *name;
  std::string base;
  std::string path;
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in its output instead
// of a dump of the struct.
void PrintTo(const UrlCase &c, std::ostream *out) { *out << c.name; }

class EndpointUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(EndpointUrls, ListsCandidatesInOrder) {
  const UrlCase &c = GetParam();
  const ServerEndpoint endpoint{c.base, ""};
  EXPECT_EQ(endpoint.endpoint_urls(c.path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndpointUrls,
    ::testing::Values(
        UrlCase{"slash_base_and_bare_path",
                "https://api.test/",
                "auth/login",
                {"https://api.test/auth/login", "https://api.test/messenger-api/auth/login"}},
        UrlCase{"two_trailing_slashes",
                "https://api.test//",
                "/x",
                {"https://api.test/x", "https://api.test/messenger-api/x"}},
        UrlCase{"prefixed_base_tries_bare_host_second",
                "https://api.test/messenger-api",
                "/users/me",
                {"https://api.test/messenger-api/users/me", "https://api.test/users/me"}},
        UrlCase{"prefixed_base_with_slash",
                "https://api.test/messenger-api/",
                "/users/me",
                {"https://api.test/messenger-api/users/me", "https://api.test/users/me"}},
        UrlCase{
            "prefix_is_case_sensitive",
            "https://api.test/Messenger-API",
            "/a",
            {"https://api.test/Messenger-API/a", "https://api.test/Messenger-API/messenger-api/a"}},
        UrlCase{"empty_path",
                "https://api.test",
                "",
                {"https://api.test/", "https://api.test/messenger-api/"}},
        UrlCase{"empty_base", "", "/x", {"/x", "/messenger-api/x"}},
        UrlCase{"query_copied",
                "https://api.test",
                "/users/search?q=a%20b",
                {"https://api.test/users/search?q=a%20b",
                 "https://api.test/messenger-api/users/search?q=a%20b"}},
        UrlCase{"prefix_alone", "/messenger-api", "", {"/messenger-api/", "/"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- environment ----------------------------------------------------------------------------

class EndpointFromEnv : public ::testing::Test {
protected:
  // Both variables are cleared before a test body runs, so a value in the developer's shell cannot
  // change the expected defaults.
  void SetUp() override {
    save("ORVANE_API_URL", api_);
    save("ORVANE_WS_URL", ws_);
  }
  void TearDown() override {
    restore("ORVANE_API_URL", api_);
    restore("ORVANE_WS_URL", ws_);
  }

private:
  // A slot left empty means the variable was unset, which is not the same as a slot holding an
  // empty string; restore() depends on the difference.
  static void save(const char *name, std::optional<std::string> &slot) {
    // The value is copied into the string before unsetenv() runs, because the pointer from
    // getenv() may not survive a change to the environment.
    if (const char *v = std::getenv(name)) slot = v;
    ::unsetenv(name);
  }
  static void restore(const char *name, const std::optional<std::string> &slot) {
    if (slot)
      ::setenv(name, slot->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::optional<std::string> api_, ws_;
};

TEST_F(EndpointFromEnv, UnsetGivesTheBuiltInDefaultsOnOneHost) {
  const ServerEndpoint endpoint = ServerEndpoint::from_env_or_default();
  ASSERT_TRUE(endpoint.api_url.starts_with("https://"));
  const std::string host = endpoint.api_url.substr(8);
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find('/'), std::string::npos);
  EXPECT_EQ(endpoint.ws_url, "wss://" + host + "/messenger-ws");
  EXPECT_EQ(endpoint.api_url, built_in_endpoint().api_url);
}

// Set but empty counts as set: the empty text becomes the address, while the other variable, still
// unset, gives its own default.
TEST_F(EndpointFromEnv, EmptyValueIsKeptAndTheVariablesAreIndependent) {
  ::setenv("ORVANE_API_URL", "", 1);
  ServerEndpoint endpoint = ServerEndpoint::from_env_or_default();
  EXPECT_EQ(endpoint.api_url, "");
  EXPECT_EQ(endpoint.ws_url, built_in_endpoint().ws_url);

  ::setenv("ORVANE_API_URL", " http://127.0.0.1:9/ ", 1);
  ::setenv("ORVANE_WS_URL", "ws://127.0.0.1:9/ws", 1);
  endpoint = ServerEndpoint::from_env_or_default();
  EXPECT_EQ(endpoint.api_url, " http://127.0.0.1:9/ "); // not trimmed, not checked
  EXPECT_EQ(endpoint.ws_url, "ws://127.0.0.1:9/ws");
}

TEST_F(EndpointFromEnv, ReadEveryTimeAndNonUtf8FallsBack) {
  ::setenv("ORVANE_API_URL", "https://one.test", 1);
  EXPECT_EQ(ServerEndpoint::from_env_or_default().api_url, "https://one.test");
  ::setenv("ORVANE_API_URL", "https://two.test", 1);
  EXPECT_EQ(ServerEndpoint::from_env_or_default().api_url, "https://two.test");
  ::setenv("ORVANE_API_URL", "https://\xff.test", 1);
  // The byte 0xFF cannot occur in UTF-8, and the whole value is dropped for the default rather
  // than repaired.
  EXPECT_EQ(ServerEndpoint::from_env_or_default().api_url, built_in_endpoint().api_url);
  ::setenv("ORVANE_API_URL", "https://\xed\xa0\x80.test", 1); // an encoded surrogate
  EXPECT_EQ(ServerEndpoint::from_env_or_default().api_url, built_in_endpoint().api_url);
  ::setenv("ORVANE_API_URL", "https://пример.test", 1);
  // Non-ASCII text that is valid UTF-8 passes unchanged, with no conversion to an ASCII host name.
  EXPECT_EQ(ServerEndpoint::from_env_or_default().api_url, "https://пример.test");
}

// ---- absolute URLs --------------------------------------------------------------------------

TEST(AbsoluteUrl, JoinsRelativeValuesAndKeepsAbsoluteOnes) {
  const ServerEndpoint endpoint{"https://api.test/messenger-api//", ""};
  EXPECT_EQ(endpoint.absolute_url("  https://cdn.test/a.m3u8 \n"), "https://cdn.test/a.m3u8");
  EXPECT_EQ(endpoint.absolute_url("http://cdn.test/a"), "http://cdn.test/a");
  // The scheme check is case-sensitive, so an upper-case scheme is taken for a relative path and
  // joined to the base.
  EXPECT_EQ(endpoint.absolute_url("HTTPS://cdn.test/a"),
            "https://api.test/messenger-api/HTTPS://cdn.test/a");
  EXPECT_EQ(endpoint.absolute_url("/media/1/p.m3u8"),
            "https://api.test/messenger-api/media/1/p.m3u8");
  EXPECT_EQ(endpoint.absolute_url("media/1/p.m3u8"),
            "https://api.test/messenger-api/media/1/p.m3u8");
  EXPECT_EQ(endpoint.absolute_url(""), "https://api.test/messenger-api/");
  // Trimming covers Unicode white space too: the bytes here are U+00A0 in front and U+2003 behind.
  EXPECT_EQ(endpoint.absolute_url("\xc2\xa0media\xe2\x80\x83"),
            "https://api.test/messenger-api/media");
}

// ---- encodings ------------------------------------------------------------------------------

TEST(EncodeQuery, PercentEncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(encode_query(""), "");
  EXPECT_EQ(encode_query("ann smith"), "ann%20smith");
  EXPECT_EQ(encode_query("a&b=c+d"), "a%26b%3Dc%2Bd");
  // Encoding works on bytes, not characters: é is C3 A9 in UTF-8 and becomes two escapes with
  // upper-case digits.
  EXPECT_EQ(encode_query("é"), "%C3%A9");
  EXPECT_EQ(encode_query("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_query("a/b?c#d%"), "a%2Fb%3Fc%23d%25");
  // The explicit length keeps the zero byte, where a plain literal would end the string at once.
  EXPECT_EQ(encode_query(std::string("\x00\xff", 2)), "%00%FF");
}

TEST(PathSegment, KeepsAnIdentifierOneSegment) {
  EXPECT_EQ(path_segment("a/b").value(), "a%2Fb");
  EXPECT_EQ(path_segment("3f2a-9c_e1").value(), "3f2a-9c_e1");
  EXPECT_EQ(path_segment("x..").value(), "x..");
  EXPECT_EQ(path_segment(int64_t{-42}), "-42");
  // Percent-encoding leaves dots as they are, so "." or ".." would reach the URL as a step in the
  // path. Identifiers made of nothing but dots are refused instead, while "x.." passes because it
  // holds another character.
  for (const char *refused : {"", ".", "..", "..."}) {
    const auto segment = path_segment(std::string_view(refused));
    ASSERT_FALSE(segment.has_value()) << refused;
    EXPECT_EQ(segment.error(), "invalid identifier for a server path");
  }
}

TEST(DeleteFallback, MatchesTheRouteMissingTexts) {
  for (const char *yes :
       {"server route was not found at https://api.test/x",
        "server failed with HTTP 405 Method Not Allowed", "server failed with HTTP 404 Not Found",
        "chat not found", "method not allowed here", "server route was not found"})
    EXPECT_TRUE(route_may_need_delete_fallback(yes)) << yes;
  // Case matters for the short phrases: a bare "Not Found" does not match although "chat not
  // found" does. The capitalised words count when they come inside the HTTP 404 text.
  for (const char *no :
       {"forbidden", "Not Found", "server failed with HTTP 500 Internal Server Error", ""})
    EXPECT_FALSE(route_may_need_delete_fallback(no)) << no;
}

// ---- transport texts ------------------------------------------------------------------------

TEST(DescribeRequestError, FirstMatchingPrefixThenTheCauses) {
  auto error = [](bool timeout, bool connect, bool body) {
    TransportError e;
    e.timeout = timeout;
    e.connect = connect;
    e.body = body;
    e.text = "boom";
    e.causes = {"cause", "root"};
    return e;
  };
  // The flags are tested from the most specific combination down: timeout with connect, timeout,
  // connect, body, then the general text. With all three set, the order alone decides. The error's
  // own text and its causes follow, joined by ": ".
  EXPECT_EQ(
      describe_request_error(error(true, true, true)),
      "server connection timed out (DNS/TCP/TLS; no HTTP response received): boom: cause: root");
  EXPECT_EQ(describe_request_error(error(true, false, true)),
            "server request timed out: boom: cause: root");
  EXPECT_EQ(describe_request_error(error(false, true, true)),
            "server connection failed: boom: cause: root");
  EXPECT_EQ(describe_request_error(error(false, false, true)),
            "server request body failed: boom: cause: root");
  EXPECT_EQ(describe_request_error(error(false, false, false)),
            "server request failed: boom: cause: root");
  TransportError bare;
  bare.text = "plain";
  EXPECT_EQ(describe_request_error(bare), "server request failed: plain");
}

TEST(StatusText, NumberAndStandardPhrase) {
  using client_core::protocol::http_client::status_text;
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(405), "405 Method Not Allowed");
  EXPECT_EQ(status_text(413), "413 Payload Too Large");
  EXPECT_EQ(status_text(502), "502 Bad Gateway");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // The phrase is looked up by the exact code, so 299 gets the placeholder although it lies in the
  // success range.
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// ---- the error body -------------------------------------------------------------------------

TEST(ErrorResponse, OnlyAnObjectWithAStringError) {
  EXPECT_EQ(ErrorResponse::read(R"({"error":"chat is full"})")->error, "chat is full");
  EXPECT_EQ(ErrorResponse::read(R"( {"code":7,"error":""} )")->error, "");
  // Reading is strict: a wrong type, trailing text or a repeated key is refused, and so is the
  // array form that the chat and message records accept.
  for (const char *refused :
       {"", "<html>502</html>", R"({"error":1})", R"({"error":null})", R"({"message":"x"})",
        R"({"error":"a"} x)", R"(["error"])", R"({"error":"a","error":"b"})"})
    EXPECT_FALSE(ErrorResponse::read(refused).has_value()) << refused;
}

// ---- cached clients -------------------------------------------------------------------------

TEST(CachedHttpClient, TimeoutsPerKind) {
  const auto pub = ServerEndpoint::cached_http_client(std::nullopt, false);
  // The second argument picks the shorter timeouts and the token decides about the header; the
  // last check of this test shows that the two are independent.
  const auto calls = ServerEndpoint::cached_http_client(std::string("tok"), true);
  ASSERT_TRUE(pub && calls);
  EXPECT_EQ(pub->timeouts().total, std::chrono::seconds(30));
  EXPECT_EQ(pub->timeouts().connect, std::chrono::seconds(8));
  EXPECT_FALSE(pub->sends_authorization());
  EXPECT_EQ(calls->timeouts().total, std::chrono::seconds(8));
  EXPECT_EQ(calls->timeouts().connect, std::chrono::seconds(3));
  EXPECT_TRUE(calls->sends_authorization());
  EXPECT_EQ(*ServerEndpoint::cached_http_client(std::nullopt, false), *pub); // built once
  EXPECT_FALSE(ServerEndpoint::cached_http_client(std::nullopt, true)->sends_authorization());
}

TEST(CachedHttpClient, TrimmedTokensShareOneClientAndTheHeaderCarriesTheTrimmedToken) {
  fake::FakeApi api;
  api.route("GET", "/who", fake::Reply::json(200, "{}"));
  const auto a = ServerEndpoint::cached_http_client(std::string("  tok-1\t"), false);
  const auto b = ServerEndpoint::cached_http_client(std::string("tok-1"), false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  ASSERT_TRUE(a->send(get(api.base_url() + "/who"), 64 * 1024));
  EXPECT_EQ(api.requests().at(0).header("authorization"), "Bearer tok-1");
}

TEST(CachedHttpClient, ControlCharacterTokenFailsAndKeepsThePreviousClient) {
  const auto before = ServerEndpoint::cached_http_client(std::string("good"), false);
  ASSERT_TRUE(before);
  // The length of 6 keeps the zero byte inside the token; without it the string would be just "to"
  // and hold no control character.
  for (const std::string &bad :
       std::vector<std::string>{"to\nken", "to\rken", std::string("to\0ken", 6), "tok\x7f"}) {
    const auto refused = ServerEndpoint::cached_http_client(bad, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid auth token");
  }
  // A refused token must leave the cache entry alone, so the earlier client comes back and not a
  // rebuilt one.
  EXPECT_EQ(*ServerEndpoint::cached_http_client(std::string("good"), false), *before);
  // Tab and bytes above 0x7F are accepted.
  EXPECT_TRUE(ServerEndpoint::cached_http_client(std::string("a\tb\xc3\xa9"), false));
}

TEST(CachedHttpClient, NewTokenRebuildsWhileOldHoldersKeepTheirClient) {
  fake::FakeApi api;
  api.route("GET", "/who", fake::Reply::json(200, "{}"));
  const auto old_client = ServerEndpoint::cached_http_client(std::string("old"), false);
  const auto new_client = ServerEndpoint::cached_http_client(std::string("new"), false);
  ASSERT_TRUE(old_client && new_client);
  EXPECT_FALSE(*old_client == *new_client);
  ASSERT_TRUE(old_client->send(get(api.base_url() + "/who"), 64 * 1024));
  ASSERT_TRUE(new_client->send(get(api.base_url() + "/who"), 64 * 1024));
  EXPECT_EQ(api.requests().at(0).header("authorization"), "Bearer old");
  EXPECT_EQ(api.requests().at(1).header("authorization"), "Bearer new");
  // The entry now belongs to "new", so asking for "old" again builds another client. Equality
  // therefore means identity and not equal settings: the token is the same, yet the clients
  // differ.
  EXPECT_FALSE(*ServerEndpoint::cached_http_client(std::string("old"), false) == *old_client);
}

TEST(CachedHttpClient, ThreadsAskingForOneTokenGetOneClient) {
  // The slots exist before any thread starts, so the threads write to separate elements and no
  // reallocation moves them.
  std::vector<std::optional<client_core::protocol::http_client::Client>> got(8);
  std::vector<std::thread> threads;
  for (auto &slot : got)
    threads.emplace_back([&slot] {
      // A failure leaves the slot empty, and the main thread asserts on that after the joins.
      if (auto c = ServerEndpoint::cached_http_client(std::string("shared-token"), true)) slot = *c;
    });
  for (auto &t : threads)
    t.join();
  for (const auto &slot : got) {
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot, *got.front());
  }
}

} // namespace
} // namespace server_endpoint_test
