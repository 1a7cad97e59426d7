/*
 * Drives ServerEndpoint::publish_device_key and publish_device_keys against a fake HTTP API,
 * checking both the returned std::expected and the requests the fake recorded. The answering side,
 * either a DeviceKeyDirectory or explicit routes, is attached to the FakeApi before the call under
 * test. The single-key tests cover request shape, token handling, route fallback and error texts.
 * The last two tests cover the pair: the identity key goes first and decides the result, then the
 * prekey bundle, whose failure is tolerated.
 */
#include "client_core/protocol/device_keys.hpp"

#include <gtest/gtest.h>

#include "client_core/protocol/request_helpers.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"

namespace device_keys_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::device_keys;
using server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;

// The bundle is itself JSON, yet it travels as a string value, so its quotes must show up escaped
// in the request body.
const std::string bundle_text =
    R"({"version":1,"algorithm":"x25519+ed25519","x25519_public_key":"QQ=="})";
// The leading ". " joins the hint to the error text before it, as in "server failed with HTTP 404
// Not Found. " followed by the hint.
const std::string hint = ". " + std::string(request_helpers::final_404_hint);

TEST(DeviceKeyPublication, SendsTheFiveKeysInOrderWithANullNameAndTheBundleAsText) {
  fake::FakeApi api;
  fake::DeviceKeyDirectory directory(api);
  const ServerEndpoint endpoint{api.base_url(), ""};

  // The blanks and newline around the token are deliberate: the header check below expects plain
  // "Bearer tok", so the token has to be trimmed before it is sent.
  auto echo = endpoint.publish_device_key("  tok\n", "dev-1", std::nullopt, "x25519-abc",
                                          bundle_text, identity_algorithm);
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, (DeviceKeyResponse{"dev-1", "x25519-abc", bundle_text, "x25519+ed25519"}));

  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/users/me/device-key");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Compared as raw text, not as parsed JSON, so a changed key order or a dropped device_name
  // fails here. An absent name must be written as an explicit null.
  EXPECT_EQ(requests[0].body,
            R"({"device_id":"dev-1","device_name":null,"key_id":"x25519-abc","public_key":)"
            R"("{\"version\":1,\"algorithm\":\"x25519+ed25519\",\"x25519_public_key\":\"QQ==\"}",)"
            R"("algorithm":"x25519+ed25519"})");
  const auto stored = directory.find("dev-1", identity_algorithm);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->public_key, bundle_text);
  EXPECT_EQ(stored->device_name, std::nullopt);
}

TEST(DeviceKeyPublication, BlankTokenSendsNothing) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  // A token of nothing but whitespace counts as no token, and the call has to fail before any
  // connection is made.
  auto result = endpoint.publish_device_key(" \t\n", "d", "n", "k", "p", "a");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "sign in before using server sync");
  EXPECT_EQ(api.request_count(), 0u);
}

TEST(DeviceKeyPublication, AnswerReadingAndFallback) {
  struct Case {
    const char *name;
    fake::Reply root;
    fake::Reply prefixed;
    // An empty string is a third state: the call must fail, but only the "invalid server response:
    // " prefix is checked. Other texts must match exactly.
    std::optional<std::string> error; // none: success
    // Total over both routes. 1 means the prefixed route was not tried; 2 means a 404 or 405 on
    // the first route led on to it.
    size_t requests;
  };
  const std::string echo = R"({"device_id":"x","key_id":"y","public_key":"z","algorithm":"w"})";
  // Rows that expect one request give the prefixed route a 500, so an unwanted second attempt
  // would change the outcome as well as the count.
  const Case cases[] = {
      {"different echo is still success", fake::Reply::json(200, echo), fake::Reply::json(500, ""),
       std::nullopt, 1},
      {"405 then the prefixed route", fake::Reply::status_only(405), fake::Reply::json(201, echo),
       std::nullopt, 2},
      {"missing algorithm",
       fake::Reply::json(200, R"({"device_id":"x","key_id":"y","public_key":"z"})"),
       fake::Reply::json(500, ""), "invalid server response: missing field `algorithm`", 1},
      {"non-text key id",
       fake::Reply::json(200, R"({"device_id":"x","key_id":7,"public_key":"z","algorithm":"w"})"),
       fake::Reply::json(500, ""), "", 1},
      {"server error text", fake::Reply::json(409, R"({"error":"device revoked"})"),
       fake::Reply::json(500, ""), "device revoked", 1},
      {"final 404 carries the hint", fake::Reply::status_only(404), fake::Reply::status_only(404),
       "server failed with HTTP 404 Not Found" + hint, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route("POST", "/users/me/device-key", c.root);
    api.route("POST", "/messenger-api/users/me/device-key", c.prefixed);
    const ServerEndpoint endpoint{api.base_url(), ""};
    auto result = endpoint.publish_device_key("t", "d", "Orvane desktop", "k", "p", "a");
    if (!c.error) {
      ASSERT_TRUE(result) << result.error();
      // The call sent "d" but the answer says "x": the echo is handed back as read and a mismatch
      // with the request is no error.
      EXPECT_EQ(result->device_id, "x");
    } else if (c.error->empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().rfind("invalid server response: ", 0), 0u) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    }
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), c.requests);
    // The fallback must repeat the same body, so each recorded request is compared with the first.
    for (const auto &request : requests)
      EXPECT_EQ(request.body, requests[0].body);
  }
}

TEST(DeviceKeyPublication, TransportFailureEndsAtOnce) {
  fake::RefusedPort refused;
  const ServerEndpoint endpoint{"http://127.0.0.1:" + std::to_string(refused.port()), ""};
  auto result = endpoint.publish_device_key("t", "d", std::nullopt, "k", "p", "a");
  ASSERT_FALSE(result);
  // Only the prefix is fixed; the rest of the message is left open.
  EXPECT_EQ(result.error().rfind("server connection failed: ", 0), 0u) << result.error();
}

TEST(DeviceKeysPublished, IdentityThenPrekeyBundleUnderTheDesktopName) {
  fake::FakeApi api;
  fake::DeviceKeyDirectory directory(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  const PublishedIdentity identity{"dev-9", "x25519-k", bundle_text};
  // The callback supplies the prekey bundle as a pair of key id and public key text, or an error.
  // Here it succeeds, so two keys reach the directory.
  auto result = publish_device_keys(endpoint, "tok", identity, [] {
    return std::expected<std::pair<std::string, std::string>, std::string>(
        std::pair{std::string("signal-x25519-k"), std::string(R"({"version":1})")});
  });
  ASSERT_TRUE(result) << result.error();
  const auto keys = directory.keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].algorithm, "x25519+ed25519");
  EXPECT_EQ(keys[0].key_id, "x25519-k");
  EXPECT_EQ(keys[1].algorithm, "signal-x3dh+ratchet:v1");
  EXPECT_EQ(keys[1].key_id, "signal-x25519-k");
  EXPECT_EQ(keys[1].public_key, R"({"version":1})");
  // Neither the identity nor the callback carries a device name, so publish_device_keys itself has
  // to add it, to both keys.
  for (const auto &key : keys) {
    EXPECT_EQ(key.device_id, "dev-9");
    EXPECT_EQ(key.device_name, "Orvane desktop");
  }
}

TEST(DeviceKeysPublished, PrekeyFailuresAreIgnoredIdentityFailureIsNot) {
  fake::FakeApi api;
  fake::DeviceKeyDirectory directory(api);
  const ServerEndpoint endpoint{api.base_url(), ""};
  const PublishedIdentity identity{"dev", "kid", bundle_text};
  const PrekeyBundleSource bundle = [] {
    return std::expected<std::pair<std::string, std::string>, std::string>(
        std::pair{std::string("signal-kid"), std::string("{}")});
  };

  // Only the prekey algorithm is refused, so the identity key in the same run is still accepted.
  directory.fail_algorithm("signal-x3dh+ratchet:v1",
                           fake::Reply::json(500, R"({"error":"no prekeys today"})"));
  EXPECT_TRUE(publish_device_keys(endpoint, "tok", identity, bundle));
  // Here the bundle source fails before there is anything to send, and the result is still
  // success.
  EXPECT_TRUE(publish_device_keys(endpoint, "tok", identity, [] {
    return std::expected<std::pair<std::string, std::string>, std::string>(
        std::unexpected(std::string("signal private key is missing")));
  }));
  // Two runs published the same identity, yet one entry remains: republishing adds no duplicate,
  // and neither prekey attempt stored anything.
  EXPECT_EQ(directory.keys().size(), 1u);

  directory.fail_algorithm("x25519+ed25519", fake::Reply::json(503, R"({"error":"busy"})"));
  // Records whether the source was called. A refused identity must end the run before the prekey
  // bundle is even requested.
  bool asked = false;
  auto failed = publish_device_keys(endpoint, "tok", identity, [&] {
    asked = true;
    return bundle();
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "busy");
  EXPECT_FALSE(asked);
}

} // namespace
} // namespace device_keys_test
