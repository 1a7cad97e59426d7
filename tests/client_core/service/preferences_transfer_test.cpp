// The preferences package under a one-time transfer code, between two computers signed in to one
// account, against a package shelf on the loopback API server; and the account-guarded token.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/json.hpp"
#include <sodium.h>

#include "support/fake_api/wire_text.hpp"
#include "support/memory_keyring.hpp"
#include "tests/client_core/service/account_fixture.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
using client_core::service::ClientCore;
using client_core::service::CoreError;
using client_core::service::preferences_transfer_key;
using nlohmann::json;
using velmora::testing::ann;

constexpr std::string_view key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

std::string hex_sha256_of(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  std::string out;
  for (unsigned char byte : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// The server's store of packages: {"ciphertext","id"} in, the same object out, by id.
struct PackageShelf {
  explicit PackageShelf(fake::FakeApi &api) {
    api.route("POST", "/users/me/client-preferences", [this](const fake::Request &request) {
      const json body = json::parse(request.body);
      if (body.size() != 2 || !body["id"].is_string() || !body["ciphertext"].is_string())
        return fake::error_reply(400, "invalid package");
      std::lock_guard guard(lock);
      packages[body["id"].get<std::string>()] = body["ciphertext"].get<std::string>();
      return fake::Reply::status_only(204);
    });
    api.route_matching("GET", "/users/me/client-preferences/*", [this](const fake::Request &r) {
      std::lock_guard guard(lock);
      const auto found = packages.find(r.wildcards.at(0));
      if (found == packages.end()) return fake::error_reply(410, "preferences package not found");
      return fake::Reply::json(200,
                               json{{"ciphertext", found->second}, {"id", found->first}}.dump());
    });
    api.route_matching("DELETE", "/users/me/client-preferences/*", [this](const fake::Request &r) {
      std::lock_guard guard(lock);
      packages.erase(r.wildcards.at(0));
      return fake::Reply::status_only(204);
    });
  }
  std::mutex lock;
  std::map<std::string, std::string> packages;
};

class PreferencesTransferTest : public velmora::testing::AccountFixture {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    first = open(legacy_database());
    ASSERT_TRUE(first);
    auto profile = sign_in(*first, ann());
    ASSERT_TRUE(profile) << profile.error().to_string();
    first_id = profile->id;
  }

  // A second computer signed in to the same account: its own database and keyring namespace.
  void open_second() {
    second = open(data_folder() / "second-computer" / "accounts" / "4200" / "messenger.sqlite3");
    ASSERT_TRUE(second);
    auto profile = sign_in(*second, ann());
    ASSERT_TRUE(profile) << profile.error().to_string();
    second_id = profile->id;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  PackageShelf shelf{api};
  std::unique_ptr<ClientCore> first, second;
  int64_t first_id = 0, second_id = 0;
};

TEST(PreferencesTransferKey, AcceptsOnlyTheExactCodeForm) {
  const std::string code = "qiv-settings-v1." + std::string(key32);
  struct Case {
    std::string code;
    bool accepted;
  };
  const Case cases[] = {
      {code, true},
      {" \n" + code + " \t\n", true},
      {"QIV-SETTINGS-V1." + std::string(key32), false},
      {"qiv-settings-v1. " + std::string(key32), false},
      {code.substr(0, code.size() - 1), false}, // the padding left out
      {"qiv-settings-v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false}, // 31 bytes
      {"qiv-settings-v1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false}, // 33 bytes
      {"qiv-settings-v1.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=", false}, // bits left over
      {"qiv-settings-v1.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd-h8=", false}, // url alphabet
      {"qiv-settings-v1.", false},
      {"", false},
  };
  for (const Case &c : cases) {
    const auto key = preferences_transfer_key(c.code);
    if (c.accepted) {
      EXPECT_EQ(key.value_or("refused"), key32) << '"' << c.code << '"';
    } else {
      ASSERT_FALSE(key) << '"' << c.code << '"';
      EXPECT_EQ(key.error(), "Invalid transfer code");
    }
  }
}

TEST_F(PreferencesTransferTest, APackageMovesToTheOtherComputerUnderItsCode) {
  open_second();
  const std::string package = R"({"emoji_recents":["🙂"],"theme":"dark"})";
  auto code = first->publish_preferences(first_id, package);
  ASSERT_TRUE(code) << code.error().to_string();
  ASSERT_EQ(code->str().size(), 16u + 44u);
  ASSERT_TRUE(code->str().starts_with("qiv-settings-v1."));
  const std::string key_text = code->str().substr(16);

  // The server holds the ciphertext under the digest of the key text and never sees the key.
  const auto posted = requests_to("/users/me/client-preferences").at(0);
  EXPECT_EQ(json::parse(posted.body)["id"], hex_sha256_of(key_text));
  EXPECT_TRUE(json::parse(posted.body)["ciphertext"].get<std::string>().starts_with(
      "xchacha20poly1305:v1:"));
  for (const fake::Request &request : api.requests())
    EXPECT_EQ(request.body.find(key_text), std::string::npos) << request.path;

  auto fetched = second->fetch_preferences(second_id, "  " + code->str() + "\n");
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(*fetched, package);

  ASSERT_TRUE(second->revoke_preferences(second_id, code->str()));
  auto gone = first->fetch_preferences(first_id, code->str());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(gone.error().to_string(), "preferences package not found");
}

TEST_F(PreferencesTransferTest, EveryPublicationHasItsOwnCodeAddressAndCiphertext) {
  auto one = first->publish_preferences(first_id, "{}");
  auto two = first->publish_preferences(first_id, "{}");
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->str(), two->str());
  const auto posts = requests_to("/users/me/client-preferences");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(json::parse(posts[0].body)["id"], json::parse(posts[1].body)["id"]);
  EXPECT_NE(json::parse(posts[0].body)["ciphertext"], json::parse(posts[1].body)["ciphertext"]);
}

TEST_F(PreferencesTransferTest, APackageOverTheLimitIsRefusedBeforeAnyRequest) {
  ASSERT_TRUE(first->publish_preferences(first_id, std::string(180'000, 'x')));
  const size_t before = api.request_count();
  auto refused = first->publish_preferences(first_id, std::string(180'001, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::file);
  EXPECT_EQ(refused.error().to_string(), "Preferences package is too large");
  EXPECT_EQ(api.request_count(), before);
}

TEST_F(PreferencesTransferTest, AFetchedObjectWithoutAUsableCiphertextIsAnInvalidPackage) {
  const std::string code = "qiv-settings-v1." + std::string(key32);
  for (const std::string &body :
       {std::string(R"({"id":"x"})"), std::string(R"({"ciphertext":5})"), std::string("[]"),
        json{{"ciphertext", std::string(262'145, 'A')}}.dump()}) {
    api.route("GET", "/users/me/client-preferences/" + hex_sha256_of(key32),
              fake::Reply::json(200, body));
    auto fetched = first->fetch_preferences(first_id, code);
    ASSERT_FALSE(fetched) << body.substr(0, 40);
    EXPECT_EQ(fetched.error().kind(), CoreError::Kind::crypto);
    EXPECT_EQ(fetched.error().to_string(), "Invalid package");
  }
  const size_t before = api.request_count();
  auto bad = first->fetch_preferences(first_id, "qiv-settings-v1.short");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::crypto);
  EXPECT_EQ(bad.error().to_string(), "Invalid transfer code");
  EXPECT_EQ(api.request_count(), before);
}

TEST_F(PreferencesTransferTest, AJobForAnotherAccountStopsBeforeAnyRequest) {
  const size_t before = api.request_count();
  const auto changed = [](const auto &result) {
    return !result && result.error().kind() == CoreError::Kind::message &&
           result.error().to_string() == "Account changed";
  };
  EXPECT_TRUE(changed(first->preferences_auth_token(first_id + 1)));
  EXPECT_TRUE(changed(first->publish_preferences(first_id + 1, "{}")));
  EXPECT_TRUE(changed(first->report_auth_token(5100)));
  EXPECT_EQ(api.request_count(), before);

  auto token = first->report_auth_token(4200);
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(*token, first->store().auth_session().value()->access_token);

  // Signed out since the job began.
  ASSERT_TRUE(first->logout());
  const size_t after_logout = api.request_count();
  EXPECT_TRUE(changed(first->fetch_preferences(first_id, "qiv-settings-v1." + std::string(key32))));
  EXPECT_EQ(api.request_count(), after_logout);
}

} // namespace
