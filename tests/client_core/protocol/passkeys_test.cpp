// Passkey and recovery-code endpoints against the fake API server, and both ceremonies end to end:
// options from the server, a software FIDO2 key, and the server's own checks of the credential.
#include "client_core/protocol/passkeys.hpp"

#include <gtest/gtest.h>

#include "client_core/passkeys.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/passkey_server.hpp"
#include "support/passkeys/soft_authenticator.hpp"

namespace passkeys_test {
namespace {

using namespace client_core::protocol;
using namespace client_core::protocol::passkeys;
using server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;
namespace ceremony = client_core::passkeys;
using velmora::testing::passkeys::SoftDevices;
using velmora::testing::passkeys::SoftKey;

const std::string hint = ". " + std::string(request_helpers::final_404_hint);

// The fake server on "localhost", whose https origin the client accepts for it.
struct PasskeyWorld {
  fake::FakeApi api;
  fake::PasskeyServer server;
  ServerEndpoint endpoint;
  std::shared_ptr<SoftKey> key = std::make_shared<SoftKey>();
  SoftDevices soft{{key}, {}};

  explicit PasskeyWorld(std::string origin = "https://localhost", std::string rp_id = "localhost")
      : server(api, fake::PasskeyServerConfig{std::move(origin), std::move(rp_id)}),
        endpoint{api.base_url("localhost"), ""} {}

  std::vector<fake::Request> requests_to(std::string_view path) const {
    std::vector<fake::Request> out;
    for (const fake::Request &r : api.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // Status, start, ceremony and finish of a registration for the signed-in account.
  std::expected<auth::AuthResponse, std::string> register_passkey() {
    auto options =
        endpoint.start_passkey_registration("session-token", "Desk", "linux", std::nullopt);
    if (!options) return std::unexpected(options.error());
    auto credential = ceremony::register_passkey(soft.devices(), endpoint.api_url, options->origin,
                                                 options->public_key);
    if (!credential) return std::unexpected(credential.error());
    return endpoint.finish_passkey_registration(options->ceremony_id, *credential);
  }

  std::expected<auth::AuthResponse, std::string> sign_in() {
    auto options = endpoint.start_passkey_authentication("ann", "Desk", "linux");
    if (!options) return std::unexpected(options.error());
    auto credential = ceremony::authenticate(soft.devices(), endpoint.api_url, options->origin,
                                             options->public_key);
    if (!credential) return std::unexpected(credential.error());
    return endpoint.finish_passkey_authentication(options->ceremony_id, *credential);
  }
};

TEST(PasskeyEndpoints, RegistrationEndToEnd) {
  PasskeyWorld world;
  auto before = world.endpoint.passkey_status(" session-token\n");
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->registered);
  EXPECT_EQ(before->passkey_count, 0);

  auto session = world.register_passkey();
  ASSERT_TRUE(session) << session.error() << " / " << world.server.last_refusal().value_or("");
  EXPECT_EQ(session->token, "passkey-token-1");
  EXPECT_EQ(session->user.id, 42);

  auto after = world.endpoint.passkey_status("session-token");
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->registered);
  EXPECT_EQ(after->passkey_count, 1);

  const auto start = world.requests_to("/auth/passkey/register/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].header("Authorization"), "Bearer session-token");
  EXPECT_EQ(start[0].header("Content-Type"), "application/json");
  EXPECT_EQ(start[0].body, R"({"device_name":"Desk","device_os":"linux","location":null,)"
                           R"("transfer_id":null,"transfer_secret":null})");
  const auto finish = world.requests_to("/auth/passkey/register/finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].header("Authorization"), std::nullopt);
  EXPECT_TRUE(finish[0].body.starts_with(R"({"ceremony_id":"reg-1","credential":{"id":")"))
      << finish[0].body;
  EXPECT_EQ(world.key->open_handles, 0);
}

TEST(PasskeyEndpoints, SignInEndToEndSendsNoToken) {
  PasskeyWorld world;
  ASSERT_TRUE(world.register_passkey());
  auto session = world.sign_in();
  ASSERT_TRUE(session) << session.error() << " / " << world.server.last_refusal().value_or("");
  EXPECT_EQ(session->token, "passkey-token-2");
  auto again = world.sign_in();
  ASSERT_TRUE(again) << again.error() << " / " << world.server.last_refusal().value_or("");

  const auto start = world.requests_to("/auth/passkey/authenticate/start");
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0].body, R"({"login":"ann","device_name":"Desk","device_os":"linux"})");
  EXPECT_EQ(start[0].header("Authorization"), std::nullopt);
  const auto finish = world.requests_to("/auth/passkey/authenticate/finish");
  ASSERT_EQ(finish.size(), 2u);
  EXPECT_EQ(finish[0].header("Authorization"), std::nullopt);
}

TEST(PasskeyEndpoints, TransferredRegistrationUsesTheTransferInsteadOfAToken) {
  PasskeyWorld world;
  auto options = world.endpoint.start_transferred_passkey_registration(
      "transfer-1", "transfer-secret", "Desk", "linux", std::string("Berlin"));
  ASSERT_TRUE(options) << options.error();
  auto credential = ceremony::register_passkey(world.soft.devices(), world.endpoint.api_url,
                                               options->origin, options->public_key);
  ASSERT_TRUE(credential) << credential.error();
  auto session = world.endpoint.finish_passkey_registration(options->ceremony_id, *credential);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(world.server.passkey_count(), 1u);

  const auto start = world.requests_to("/auth/passkey/register/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(start[0].body, R"({"device_name":"Desk","device_os":"linux","location":"Berlin",)"
                           R"("transfer_id":"transfer-1","transfer_secret":"transfer-secret"})");
}

TEST(PasskeyEndpoints, AServerSendingAForeignOriginOrRelyingPartyIsRefused) {
  struct Case {
    const char *name;
    std::string origin;
    std::string rp_id;
    std::string error;
  };
  const Case cases[] = {
      {"foreign origin", "https://evil.example", "evil.example",
       "invalid passkey origin: the origin's host `evil.example` is not the API host `localhost`"},
      {"plain http origin", "http://localhost", "localhost",
       "invalid passkey origin: the origin `http://localhost` does not use https"},
      {"foreign relying party", "https://localhost", "evil.example",
       "invalid passkey registration options: the relying party id `evil.example` is not the "
       "origin's host or a parent domain of it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PasskeyWorld world(c.origin, c.rp_id);
    auto result = world.register_passkey();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(*world.soft.hid_opened, 0);
    EXPECT_TRUE(world.key->made.empty());
    EXPECT_TRUE(world.requests_to("/auth/passkey/register/finish").empty());
  }
}

TEST(RecoveryCodes, ReadAndRenewed) {
  PasskeyWorld world;
  world.server.set_remaining_codes(3);
  auto status = world.endpoint.recovery_code_status("session-token");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->remaining, 3);

  auto step_up = world.register_passkey();
  ASSERT_TRUE(step_up) << step_up.error();
  auto renewed = world.endpoint.generate_recovery_codes(step_up->token);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(renewed->codes.size(), 10u);
  EXPECT_EQ(renewed->codes.front(), "code-1-1");
  EXPECT_EQ(renewed->remaining, 10);
  auto second = world.endpoint.generate_recovery_codes(step_up->token);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->codes.front(), "code-2-1");

  auto now = world.endpoint.recovery_code_status("session-token");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->remaining, 10);

  const auto posts = world.requests_to("/users/me/recovery-codes");
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[1].method, "POST");
  EXPECT_EQ(posts[1].body, "{}");
  EXPECT_EQ(posts[1].header("Authorization"), "Bearer " + step_up->token);
  EXPECT_EQ(posts[0].method, "GET");
  EXPECT_EQ(posts[0].body, "");
}

TEST(PasskeyEndpoints, BlankTokenSendsNothing) {
  fake::FakeApi api;
  const ServerEndpoint endpoint{api.base_url(), ""};
  const std::string blank = " \t\n";
  const std::string expected = "sign in before using server sync";
  EXPECT_EQ(endpoint.passkey_status(blank).error(), expected);
  EXPECT_EQ(endpoint.start_passkey_registration(blank, "d", "linux", std::nullopt).error(),
            expected);
  EXPECT_EQ(endpoint.recovery_code_status("").error(), expected);
  EXPECT_EQ(endpoint.generate_recovery_codes(blank).error(), expected);
  EXPECT_EQ(api.request_count(), 0u);
}

TEST(PasskeyEndpoints, AnswerReading) {
  struct Case {
    const char *name;
    std::string path;
    std::string body;
    std::optional<std::string> error; // none: read
  };
  const Case cases[] = {
      {"status", "/users/me/passkeys/status", R"({"registered":true,"passkey_count":2,"x":1})",
       std::nullopt},
      {"status without passkey_count", "/users/me/passkeys/status", R"({"registered":true})",
       "invalid server response: missing field `passkey_count`"},
      {"status with a text count", "/users/me/passkeys/status",
       R"({"registered":true,"passkey_count":"2"})", "invalid server response: "},
      {"status repeating a key", "/users/me/passkeys/status",
       R"({"registered":true,"registered":false,"passkey_count":2})", "invalid server response: "},
      {"codes", "/users/me/recovery-codes", R"({"remaining":4})", std::nullopt},
      {"codes without remaining", "/users/me/recovery-codes", R"({})",
       "invalid server response: missing field `remaining`"},
      {"options without public_key", "/auth/passkey/authenticate/start",
       R"({"ceremony_id":"c","origin":"https://localhost"})",
       "invalid server response: missing field `public_key`"},
      {"options with a null public_key", "/auth/passkey/authenticate/start",
       R"({"ceremony_id":"c","origin":"https://localhost","public_key":null})", std::nullopt},
      {"new codes with a number inside", "/users/me/recovery-codes/new",
       R"({"codes":["a",1],"remaining":2})", "invalid server response: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    const ServerEndpoint endpoint{api.base_url(), ""};
    std::optional<std::string> error;
    if (c.path == "/users/me/passkeys/status") {
      api.route("GET", c.path, fake::Reply::json(200, c.body));
      auto r = endpoint.passkey_status("t");
      if (!r)
        error = r.error();
      else
        EXPECT_EQ(r->passkey_count, 2);
    } else if (c.path == "/users/me/recovery-codes") {
      api.route("GET", c.path, fake::Reply::json(200, c.body));
      auto r = endpoint.recovery_code_status("t");
      if (!r)
        error = r.error();
      else
        EXPECT_EQ(r->remaining, 4);
    } else if (c.path == "/users/me/recovery-codes/new") {
      api.route("POST", "/users/me/recovery-codes", fake::Reply::json(200, c.body));
      auto r = endpoint.generate_recovery_codes("t");
      if (!r) error = r.error();
    } else {
      api.route("POST", c.path, fake::Reply::json(200, c.body));
      auto r = endpoint.start_passkey_authentication("ann", "d", "linux");
      if (!r)
        error = r.error();
      else
        EXPECT_TRUE(r->public_key.is_null());
    }
    if (!c.error) {
      EXPECT_EQ(error, std::nullopt);
    } else if (c.error->ends_with(": ")) {
      ASSERT_TRUE(error);
      EXPECT_TRUE(error->starts_with(*c.error)) << *error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(PasskeyEndpoints, RouteFallback) {
  const std::string status = R"({"registered":false,"passkey_count":0})";
  struct Case {
    const char *name;
    fake::Reply root;
    fake::Reply prefixed;
    std::optional<std::string> error;
    size_t requests;
  };
  const Case cases[] = {
      {"405 then 200", fake::Reply::status_only(405), fake::Reply::json(200, status), std::nullopt,
       2},
      {"404 then 200", fake::Reply::status_only(404), fake::Reply::json(200, status), std::nullopt,
       2},
      {"405 twice: no hint", fake::Reply::status_only(405), fake::Reply::status_only(405),
       "server failed with HTTP 405 Method Not Allowed", 2},
      {"404 twice: the hint", fake::Reply::status_only(404),
       fake::Reply::json(404, R"({"error":"no passkeys here"})"), "no passkeys here" + hint, 2},
      {"500 ends the call", fake::Reply::json(500, R"({"error":"down"})"),
       fake::Reply::json(200, status), "down", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route("GET", "/users/me/passkeys/status", c.root);
    api.route("GET", "/messenger-api/users/me/passkeys/status", c.prefixed);
    const ServerEndpoint endpoint{api.base_url(), ""};
    auto result = endpoint.passkey_status("t");
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result) << result.error();
    }
    EXPECT_EQ(api.request_count(), c.requests);
  }
}

TEST(PasskeyEndpoints, RefusedConnectionEndsTheCallAtOnce) {
  fake::RefusedPort refused;
  const ServerEndpoint endpoint{"http://127.0.0.1:" + std::to_string(refused.port()), ""};
  auto result = endpoint.start_passkey_registration("t", "d", "linux", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("server connection failed: ")) << result.error();
  auto finish = endpoint.finish_passkey_authentication("c", nlohmann::ordered_json::object());
  ASSERT_FALSE(finish);
  EXPECT_TRUE(finish.error().starts_with("server connection failed: ")) << finish.error();
}

TEST(PasskeyEndpoints, FinishBodyEmbedsTheCredentialUnchanged) {
  nlohmann::ordered_json credential = nlohmann::ordered_json::object();
  credential["id"] = "x";
  credential["rawId"] = "x";
  credential["response"] = {{"b", 1}, {"a", nullptr}};
  credential["type"] = "public-key";
  const PasskeyCeremonyFinishPayload body{"c-1", credential};
  EXPECT_EQ(body.to_json(), R"({"ceremony_id":"c-1","credential":{"id":"x","rawId":"x",)"
                            R"("response":{"b":1,"a":null},"type":"public-key"}})");
}

} // namespace
} // namespace passkeys_test
