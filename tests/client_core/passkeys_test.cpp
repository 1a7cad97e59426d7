// Passkey ceremonies with a software FIDO2 key, whose credentials are checked the way a relying
// party checks them (libcbor, libsodium, OpenSSL), and the real libfido2 path on a machine with no
// key attached.
#include "client_core/passkeys.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include "common/json.hpp"

#include "client_core/url.hpp"
#include "client_core/webauthn.hpp"
#include "support/passkeys/soft_authenticator.hpp"
#include "support/passkeys/webauthn_verifier.hpp"

namespace {

namespace fs = std::filesystem;
namespace pk = client_core::passkeys;
namespace wa = client_core::webauthn;
namespace wv = velmora::testing::passkeys;
using velmora::testing::passkeys::SoftDevices;
using velmora::testing::passkeys::SoftKey;
using json = nlohmann::json;

const std::string api_url = "https://api.example.com";
const std::string origin = "https://api.example.com";
const std::string challenge_text = "AAECAwQFBgcICQoLDA0ODw"; // bytes 0..15
const std::string user_handle_text = "dS00Mg";               // "u-42"

const std::string registration_advice =
    ". Connect one CTAP2-compatible USB key, make sure Linux grants access to /dev/hidraw and a "
    "PIN prompt (pinentry, Zenity or KDialog) is available, then touch the key when it flashes";
const std::string authentication_advice =
    ". Connect the USB key that holds this passkey, make sure Linux grants access to /dev/hidraw "
    "and a PIN prompt (pinentry, Zenity or KDialog) is available, then touch the key when it "
    "flashes";

json creation_options(const std::optional<std::string> &rp_id = "api.example.com",
                      const std::string &attestation = "direct",
                      const std::string &verification = "preferred") {
  json rp = {{"name", "Velmora"}};
  if (rp_id) rp["id"] = *rp_id;
  return {{"publicKey",
           {{"rp", rp},
            {"user", {{"id", user_handle_text}, {"name", "ann"}, {"displayName", "Ann Lee"}}},
            {"challenge", challenge_text},
            {"pubKeyCredParams", json::array({{{"type", "public-key"}, {"alg", -8}},
                                              {{"type", "public-key"}, {"alg", -7}}})},
            {"timeout", 60000},
            {"authenticatorSelection", {{"userVerification", verification}}},
            {"attestation", attestation}}},
          {"ignored", true}};
}

json request_options(const std::optional<std::string> &rp_id = "api.example.com",
                     const std::string &verification = "preferred") {
  json inner = {{"challenge", challenge_text}, {"userVerification", verification}};
  if (rp_id) inner["rpId"] = *rp_id;
  return {{"publicKey", inner}, {"mediation", "optional"}};
}

std::vector<std::string> keys_of(const nlohmann::ordered_json &object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it)
    keys.push_back(it.key());
  return keys;
}

size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

json client_data_of(const nlohmann::ordered_json &credential) {
  const auto bytes =
      wv::from_base64url(credential["response"]["clientDataJSON"].get<std::string>());
  EXPECT_TRUE(bytes);
  return json::parse(std::string(bytes->begin(), bytes->end()));
}

bool is_unpadded_base64url(const std::string &text) {
  return !text.empty() && text.find_first_of("=+/") == std::string::npos &&
         wv::from_base64url(text).has_value();
}

// A registration, its checks as a relying party makes them, and the COSE key it produced.
wv::ByteString register_and_check(const pk::CeremonyDevices &devices, const std::string &rp_id,
                                  const std::string &attestation) {
  auto credential =
      pk::register_passkey(devices, api_url, origin, creation_options(rp_id, attestation));
  EXPECT_TRUE(credential) << credential.error();
  if (!credential) return {};
  EXPECT_EQ(keys_of(*credential),
            (std::vector<std::string>{"id", "rawId", "response", "type", "extensions"}));
  EXPECT_EQ(keys_of((*credential)["response"]),
            (std::vector<std::string>{"attestationObject", "clientDataJSON", "transports"}));
  EXPECT_EQ((*credential)["type"], "public-key");
  EXPECT_EQ((*credential)["extensions"], nlohmann::ordered_json::object());
  EXPECT_EQ((*credential)["response"]["transports"], nlohmann::ordered_json::array({"usb"}));
  EXPECT_EQ((*credential)["id"], (*credential)["rawId"]);
  for (const char *field : {"attestationObject", "clientDataJSON"})
    EXPECT_TRUE(is_unpadded_base64url((*credential)["response"][field].get<std::string>()));

  const json client_data = client_data_of(*credential);
  EXPECT_EQ(client_data, json::parse(R"({"type":"webauthn.create","challenge":")" + challenge_text +
                                     R"(","origin":")" + origin + R"(","crossOrigin":false})"));

  const auto object_bytes =
      wv::from_base64url((*credential)["response"]["attestationObject"].get<std::string>());
  const auto object = wv::parse_attestation_object(*object_bytes);
  EXPECT_TRUE(object);
  if (!object) return {};
  EXPECT_EQ(object->keys, (std::vector<std::string>{"fmt", "attStmt", "authData"}));
  const auto auth_data = wv::parse_auth_data(object->auth_data);
  EXPECT_TRUE(auth_data);
  if (!auth_data) return {};
  EXPECT_EQ(auth_data->rp_id_hash, wv::sha256_of(rp_id));
  EXPECT_EQ(wv::to_base64url(auth_data->credential_id), (*credential)["rawId"].get<std::string>());
  if (attestation == "none") {
    EXPECT_EQ(object->fmt, "none");
    EXPECT_TRUE(object->statement_empty);
  } else {
    EXPECT_EQ(object->fmt, "packed");
    const std::string raw_client_data = client_data.dump();
    const auto decoded =
        wv::from_base64url((*credential)["response"]["clientDataJSON"].get<std::string>());
    wv::ByteString message = object->auth_data;
    const auto hash = wv::sha256_of(std::string(decoded->begin(), decoded->end()));
    message.insert(message.end(), hash.begin(), hash.end());
    EXPECT_TRUE(wv::verify_with_cose_key(auth_data->cose_key, message, object->statement_sig));
  }
  return auth_data->cose_key;
}

TEST(PasskeyCeremony, RegistrationThenSignInVerifyAsARelyingPartyChecksThem) {
  for (const int algorithm : {wa::cose_eddsa, wa::cose_es256}) {
    SCOPED_TRACE(algorithm);
    auto key = std::make_shared<SoftKey>();
    key->algorithms = {algorithm};
    SoftDevices soft{{key}, {}};
    const auto devices = soft.devices();
    const wv::ByteString cose_key = register_and_check(devices, "api.example.com", "direct");
    ASSERT_FALSE(cose_key.empty());
    EXPECT_EQ(wv::cose_algorithm(cose_key), algorithm);
    ASSERT_EQ(key->made.size(), 1u);
    EXPECT_EQ(key->made[0].algorithms, (std::vector<int>{wa::cose_eddsa, wa::cose_es256}));
    EXPECT_EQ(key->made[0].user_name, "ann");
    EXPECT_EQ(wv::to_base64url(key->made[0].user_id), user_handle_text);
    EXPECT_EQ(key->made[0].timeout, std::chrono::milliseconds(60000));

    auto assertion = pk::authenticate(devices, api_url, origin, request_options());
    ASSERT_TRUE(assertion) << assertion.error();
    EXPECT_EQ(keys_of(*assertion),
              (std::vector<std::string>{"id", "rawId", "response", "extensions", "type"}));
    EXPECT_EQ(keys_of((*assertion)["response"]),
              (std::vector<std::string>{"authenticatorData", "clientDataJSON", "signature",
                                        "userHandle"}));
    EXPECT_EQ((*assertion)["response"]["userHandle"], user_handle_text);
    const json client_data = client_data_of(*assertion);
    EXPECT_EQ(client_data["type"], "webauthn.get");
    EXPECT_EQ(client_data["challenge"], challenge_text);
    EXPECT_EQ(client_data["origin"], origin);

    const auto raw_client_data =
        wv::from_base64url((*assertion)["response"]["clientDataJSON"].get<std::string>());
    const auto auth_data =
        wv::from_base64url((*assertion)["response"]["authenticatorData"].get<std::string>());
    const auto signature =
        wv::from_base64url((*assertion)["response"]["signature"].get<std::string>());
    ASSERT_TRUE(raw_client_data && auth_data && signature);
    wv::ByteString message = *auth_data;
    const auto hash = wv::sha256_of(std::string(raw_client_data->begin(), raw_client_data->end()));
    message.insert(message.end(), hash.begin(), hash.end());
    EXPECT_TRUE(wv::verify_with_cose_key(cose_key, message, *signature));
    const auto parsed = wv::parse_auth_data(*auth_data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->rp_id_hash, wv::sha256_of("api.example.com"));
    EXPECT_EQ(parsed->counter, 1u);
    EXPECT_EQ(key->open_handles, 0) << "the key is closed when the ceremony returns";
  }
}

TEST(PasskeyCeremony, NoneConveyanceGivesTheNoneStatement) {
  auto key = std::make_shared<SoftKey>();
  SoftDevices soft{{key}, {}};
  EXPECT_FALSE(register_and_check(soft.devices(), "api.example.com", "none").empty());
}

TEST(PasskeyCeremony, OriginAndRelyingPartyAreFixedByTheClient) {
  struct Case {
    const char *name;
    std::string api;
    std::string origin;
    std::optional<std::string> rp_id; // none: left out of the options (the origin's host)
    std::optional<std::string> error; // none: the ceremony runs
  };
  const std::string reg = "invalid passkey registration options: ";
  const Case cases[] = {
      {"the API host itself", api_url, origin, "api.example.com", std::nullopt},
      {"rp id left out", api_url, origin, std::nullopt, std::nullopt},
      {"a parent domain", api_url, origin, "example.com", std::nullopt},
      {"a port on the origin", api_url, "https://api.example.com:8443", "api.example.com",
       std::nullopt},
      {"host case and a path are normalised", api_url, "https://API.Example.com/login",
       "api.example.com", std::nullopt},
      {"an IP host as itself", "http://127.0.0.1:8080", "https://127.0.0.1", "127.0.0.1",
       std::nullopt},
      {"localhost as itself", "http://localhost:8080", "https://localhost", "localhost",
       std::nullopt},
      {"two spellings of one IPv6 host", "http://[::1]:8080", "https://[0:0:0:0:0:0:0:1]", "[::1]",
       std::nullopt},
      {"not a URL", api_url, "not a url", "api.example.com",
       "invalid passkey origin: `not a url` is not an absolute URL"},
      {"plain http", api_url, "http://api.example.com", "api.example.com",
       "invalid passkey origin: the origin `http://api.example.com` does not use https"},
      {"plain http on localhost", "http://localhost:8080", "http://localhost", "localhost",
       "invalid passkey origin: the origin `http://localhost` does not use https"},
      {"a foreign host", api_url, "https://evil.example", "evil.example",
       "invalid passkey origin: the origin's host `evil.example` is not the API host "
       "`api.example.com`"},
      {"the API host as a prefix", api_url, "https://api.example.com.evil.example",
       "api.example.com.evil.example",
       "invalid passkey origin: the origin's host `api.example.com.evil.example` is not the API "
       "host `api.example.com`"},
      {"a sub-domain of the API host", api_url, "https://login.api.example.com", "example.com",
       "invalid passkey origin: the origin's host `login.api.example.com` is not the API host "
       "`api.example.com`"},
      {"credentials in the origin", api_url, "https://u:p@api.example.com", "api.example.com",
       "invalid passkey origin: the origin `https://u:p@api.example.com` carries credentials"},
      {"no API host configured", "", origin, "api.example.com",
       "invalid passkey origin: no API host is configured to check the origin against"},
      {"a suffix off a label boundary", api_url, origin, "ample.com",
       reg + "the relying party id `ample.com` is not the origin's host or a parent domain of it"},
      {"a public suffix of one label", api_url, origin, "com",
       reg + "the relying party id `com` is not the origin's host or a parent domain of it"},
      {"a foreign rp id", api_url, origin, "evil.example",
       reg + "the relying party id `evil.example` is not the origin's host or a parent domain of "
             "it"},
      {"a child of the host", api_url, origin, "x.api.example.com",
       reg + "the relying party id `x.api.example.com` is not the origin's host or a parent "
             "domain of it"},
      {"upper case", api_url, origin, "API.example.com",
       reg + "the relying party id `API.example.com` is not the origin's host or a parent "
             "domain of it"},
      {"a trailing dot", api_url, origin, "example.com.",
       reg + "the relying party id `example.com.` is not the origin's host or a parent domain of "
             "it"},
      {"empty", api_url, origin, "",
       reg + "the relying party id `` is not the origin's host or a parent domain of it"},
      {"part of an IP address", "http://127.0.0.1:8080", "https://127.0.0.1", "0.0.1",
       reg + "the relying party id `0.0.1` is not the origin's host or a parent domain of it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto key = std::make_shared<SoftKey>();
    SoftDevices soft{{key}, {}};
    const auto devices = soft.devices();
    auto registered = pk::register_passkey(devices, c.api, c.origin, creation_options(c.rp_id));
    if (!c.error) {
      ASSERT_TRUE(registered) << registered.error();
      auto signed_in = pk::authenticate(devices, c.api, c.origin, request_options(c.rp_id));
      ASSERT_TRUE(signed_in) << signed_in.error();
      const json client_data = client_data_of(*signed_in);
      const auto parsed = client_core::url::parse_absolute(c.origin);
      ASSERT_TRUE(parsed);
      std::string expected_origin = "https://" + parsed->host;
      if (parsed->port) expected_origin += ":" + std::to_string(*parsed->port);
      EXPECT_EQ(client_data["origin"], expected_origin);
      EXPECT_EQ(key->made.at(0).rp_id, c.rp_id.value_or(parsed->host));
      continue;
    }
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), *c.error);
    auto signed_in = pk::authenticate(devices, c.api, c.origin, request_options(c.rp_id));
    ASSERT_FALSE(signed_in);
    std::string expected = *c.error;
    if (expected.starts_with(reg))
      expected = "invalid passkey authentication options: " + expected.substr(reg.size());
    EXPECT_EQ(signed_in.error(), expected);
    EXPECT_EQ(*soft.hid_opened, 0) << "refused before any key is touched";
    EXPECT_EQ(key->opened, 0);
  }
}

TEST(PasskeyCeremony, UnreadableOptions) {
  struct Case {
    const char *name;
    json options;
    std::string error;
  };
  json no_user = creation_options();
  no_user["publicKey"].erase("user");
  json bad_challenge = creation_options();
  bad_challenge["publicKey"]["challenge"] = "not base64url!";
  json no_algorithm = creation_options();
  no_algorithm["publicKey"]["pubKeyCredParams"] =
      json::array({{{"type", "public-key"}, {"alg", -65535}}});
  json text_timeout = creation_options();
  text_timeout["publicKey"]["timeout"] = "soon";
  const Case cases[] = {
      {"no publicKey", json{{"mediation", "optional"}},
       "invalid passkey registration options: missing field `publicKey`"},
      {"not an object", json::array(), "invalid passkey registration options: invalid type: "},
      {"no user", no_user, "invalid passkey registration options: missing field `user`"},
      {"bad challenge", bad_challenge,
       "invalid passkey registration options: invalid base64url in `challenge`"},
      {"no supported algorithm", no_algorithm,
       "invalid passkey registration options: no supported algorithm in `pubKeyCredParams`"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto key = std::make_shared<SoftKey>();
    SoftDevices soft{{key}, {}};
    auto result = pk::register_passkey(soft.devices(), api_url, origin, c.options);
    ASSERT_FALSE(result);
    if (c.error.ends_with(": ")) // the JSON reader's own wording follows
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    else
      EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(*soft.hid_opened, 0);
  }
  auto key = std::make_shared<SoftKey>();
  SoftDevices soft{{key}, {}};
  auto timeout = pk::register_passkey(soft.devices(), api_url, origin, text_timeout);
  ASSERT_FALSE(timeout);
  EXPECT_TRUE(timeout.error().starts_with("invalid passkey registration options: "));
  auto missing = pk::authenticate(soft.devices(), api_url, origin, json{{"mediation", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid passkey authentication options: missing field `publicKey`");
}

TEST(PasskeyCeremony, FindingTheOneKey) {
  struct Case {
    const char *name;
    int keys;
    bool ctap2;
    std::optional<std::string> list_failure;
    std::string error;
  };
  const Case cases[] = {
      {"no key", 0, true, std::nullopt, std::string(pk::no_key_text)},
      {"two keys", 2, true, std::nullopt, std::string(pk::several_keys_text)},
      {"a U2F-only key", 1, false, std::nullopt, std::string(pk::not_ctap2_text)},
      {"listing fails", 1, true, "permission denied",
       "could not enumerate FIDO2 USB keys: permission denied"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<SoftKey>> keys;
    for (int i = 0; i < c.keys; ++i) {
      keys.push_back(std::make_shared<SoftKey>());
      keys.back()->ctap2 = c.ctap2;
    }
    pk::CeremonyDevices devices = SoftDevices{keys, {}}.devices();
    if (c.list_failure) {
      devices.open_usb_hid =
          [&]() -> std::expected<std::unique_ptr<wa::UsbHidAccess>, std::string> {
        auto usb = std::make_unique<velmora::testing::passkeys::SoftUsb>(keys);
        usb->list_failure = c.list_failure;
        return std::unique_ptr<wa::UsbHidAccess>(std::move(usb));
      };
    }
    auto registered = pk::register_passkey(devices, api_url, origin, creation_options());
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), c.error) << "not wrapped in a ceremony text";
    auto signed_in = pk::authenticate(devices, api_url, origin, request_options());
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error(), c.error);
    for (const auto &key : keys) {
      EXPECT_TRUE(key->made.empty());
      EXPECT_EQ(key->open_handles, 0);
    }
  }
  pk::CeremonyDevices no_hid = SoftDevices{}.devices();
  no_hid.open_usb_hid = []() -> std::expected<std::unique_ptr<wa::UsbHidAccess>, std::string> {
    return std::unexpected(std::string("no hidraw"));
  };
  auto result = pk::register_passkey(no_hid, api_url, origin, creation_options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not initialize Linux USB HID access: no hidraw");
}

TEST(PasskeyCeremony, PinRequests) {
  struct Case {
    const char *name;
    std::optional<std::string> key_pin;
    std::string verification;
    std::vector<std::optional<std::string>> answers; // what the prompt gives, in turn
    std::optional<std::string> error_description;    // none: success
    int prompts;
    std::vector<std::optional<std::string>> pins_seen;
  };
  const Case cases[] = {
      {"no PIN on the key", std::nullopt, "preferred", {}, std::nullopt, 0, {std::nullopt}},
      {"PIN asked before the command", "1234", "preferred", {"1234"}, std::nullopt, 1, {"1234"}},
      {"prompt cancelled", "1234", "required", {std::nullopt}, "Cancelled", 1, {}},
      {"wrong, then right",
       "1234",
       "preferred",
       {"0000", "1234"},
       std::nullopt,
       2,
       {"0000", "1234"}},
      {"wrong three times",
       "1234",
       "preferred",
       {"1", "2", "3", "4"},
       "FIDO_ERR_PIN_INVALID",
       3,
       {"1", "2", "3"}},
      {"discouraged: asked only when the key insists",
       "1234",
       "discouraged",
       {"1234"},
       std::nullopt,
       1,
       {std::nullopt, "1234"}},
      {"discouraged and cancelled",
       "1234",
       "discouraged",
       {std::nullopt},
       "Cancelled",
       1,
       {std::nullopt}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto key = std::make_shared<SoftKey>();
    key->pin = c.key_pin;
    SoftDevices soft{{key}, c.answers};
    auto result =
        pk::register_passkey(soft.devices(), api_url, origin,
                             creation_options("api.example.com", "direct", c.verification));
    if (c.error_description) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "FIDO2 security-key registration failed: " + *c.error_description +
                                    registration_advice);
    } else {
      ASSERT_TRUE(result) << result.error();
    }
    EXPECT_EQ(*soft.pin_requests, c.prompts);
    EXPECT_EQ(key->pins_seen, c.pins_seen);
    EXPECT_EQ(key->open_handles, 0);
  }
}

TEST(PasskeyCeremony, SignInFailuresCarryTheSignInText) {
  auto key = std::make_shared<SoftKey>(); // holds no credential for the relying party
  SoftDevices soft{{key}, {}};
  auto result = pk::authenticate(soft.devices(), api_url, origin, request_options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "FIDO2 security-key authentication failed: FIDO_ERR_NO_CREDENTIALS" +
                                authentication_advice);

  key->pin = "1234";
  auto cancelled = pk::authenticate(soft.devices(), api_url, origin, request_options());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(),
            "FIDO2 security-key authentication failed: Cancelled" + authentication_advice);
}

TEST(PasskeyCeremony, NoThreadOutlivesACeremony) {
  const size_t before = thread_count();
  auto key = std::make_shared<SoftKey>();
  SoftDevices soft{{key}, {}};
  ASSERT_TRUE(pk::register_passkey(soft.devices(), api_url, origin, creation_options()));
  ASSERT_TRUE(pk::authenticate(soft.devices(), api_url, origin, request_options()));
  (void)pk::authenticate(api_url, origin, request_options()); // the real USB path
  EXPECT_EQ(thread_count(), before);
}

bool hidraw_present() {
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator("/dev", ignored))
    if (entry.path().filename().string().starts_with("hidraw")) return true;
  return false;
}

TEST(PasskeyCeremony, RealUsbPathWithNoKeyAttached) {
  if (hidraw_present()) GTEST_SKIP() << "a HID device is attached to this machine";
  auto registered = pk::register_passkey(api_url, origin, creation_options());
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(),
            "no accessible FIDO2 USB key found; connect the key and check /dev/hidraw permissions");
  auto signed_in = pk::authenticate(api_url, origin, request_options());
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error(), registered.error());
  auto authenticator = pk::linux_usb_authenticator();
  ASSERT_FALSE(authenticator);
  EXPECT_EQ(authenticator.error(), registered.error());
}

TEST(AbsoluteUrl, SerialisedHostAndPort) {
  struct Case {
    const char *url;
    std::string host;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"https://API.Example.COM:443/x", "api.example.com", std::nullopt},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example", std::nullopt},
      // ASCII names are only lower-cased; hyphen, empty-label and trailing-dot rules are off.
      {"https://XN--bcher-kva.example/", "xn--bcher-kva.example", std::nullopt},
      {"https://Ex-Ample.COM./", "ex-ample.com.", std::nullopt},
      {"https://a-.-b.c", "a-.-b.c", std::nullopt},
      {"https://..", "..", std::nullopt},
      {"https://1.2.3.4.", "1.2.3.4", std::nullopt},
      {"https://b\xC3\xBC"
       "cher.example:8443",
       "xn--bcher-kva.example", 8443},
      {"https://0x7f.1:8443", "127.0.0.1", 8443},
      {"http://[::1]:80/", "[::1]", std::nullopt},
      {"wss://h.example:", "h.example", std::nullopt},
      // IPv6 hosts in their one canonical form: the first longest zero run compressed, IPv4
      // pieces in hex, lower case, no leading zeros.
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]", std::nullopt},
      {"http://[::1.2.3.4]/", "[::102:304]", std::nullopt},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]", std::nullopt},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", std::nullopt},
      {"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]", std::nullopt},
      {"http://[0:1:0:1:0:1:0:1]/", "[0:1:0:1:0:1:0:1]", std::nullopt},
      {"http://[ABCD::0DEF]:8080/", "[abcd::def]", 8080},
      {"http://[::]/", "[::]", std::nullopt},
      {"http://[1::]/", "[1::]", std::nullopt},
      // Opaque hosts: C0 controls and non-ASCII bytes percent-encoded, the rest kept as written.
      {"sc://\xC3\xB1/", "%C3%B1", std::nullopt},
      {"sc://a\x01"
       "b",
       "a%01b", std::nullopt},
      {"sc://a\x7F/", "a%7F", std::nullopt},
      {"sc://A~B%2f/", "A~B%2f", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = client_core::url::parse_absolute(c.url);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
  }
}

TEST(Base64url, RoundTripsAndRefusesOtherAlphabets) {
  const std::vector<uint8_t> bytes = {0xFB, 0xFF, 0x00, 0x01};
  EXPECT_EQ(wa::base64url_encode(bytes), "-_8AAQ");
  EXPECT_EQ(wa::base64url_decode("-_8AAQ"), bytes);
  EXPECT_EQ(wa::base64url_decode("-_8AAQ=="), bytes);
  EXPECT_EQ(wa::base64url_decode(""), std::vector<uint8_t>{});
  for (const char *bad : {"+/8AAQ", "-_8AAQ=", "A", "-_8AAR", "ab cd"})
    EXPECT_EQ(wa::base64url_decode(bad), std::nullopt) << bad;
}

} // namespace
