// The account's session list, revoke-all, linked accounts and the switch to a linked account,
// against the fake API's sign-in desk over HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "support/fake_api/wire_text.hpp"
#include "support/memory_keyring.hpp"
#include "tests/client_core/service/account_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
using client_core::service::ClientCore;
using client_core::service::CoreError;
using nlohmann::json;
using velmora::testing::ann;

// Each test begins with Ann signed in on the legacy database, holding one live session at the
// desk. The ids of that session and of this device are read back from the store rather than
// assumed, so a test can build server answers that match them.
class AccountSessionsTest : public velmora::testing::AccountFixture {
protected:
  void SetUp() override {
    // The keyring is replaced before the database opens, so the session that the sign-in stores
    // goes to the in-memory one.
    keyring = velmora::testing::MemoryKeyring::install();
    core = open(legacy_database());
    ASSERT_TRUE(core);
    auto profile = sign_in(*core, ann());
    // This must hold before the next line, which dereferences the stored session; without a
    // sign-in that optional would be empty.
    ASSERT_TRUE(profile) << profile.error().to_string();
    session_id = core->store().auth_session().value()->session_id.value();
    device_id = core->store().ensure_device_identity(profile->id).value().device_id;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<ClientCore> core;
  std::string session_id;
  std::string device_id;
};

// One row of a canned session list. It holds just the fields that decide the order and the mark; a
// row that leaves out `current` is unmarked.
struct Listed {
  std::string id;
  std::optional<std::string> device_id;
  std::string last_active_at;
  bool current = false;
};

// Turns a row into the server's JSON. A missing device id is sent as null, not left out, and the
// remaining fields are constant because no expectation depends on them.
json session_json(const Listed &s) {
  return json{{"id", s.id},
              {"device_id", s.device_id ? json(*s.device_id) : json(nullptr)},
              {"device_name", "box " + s.id},
              {"device_os", "linux"},
              {"created_at", "2026-01-01T00:00:00Z"},
              {"last_active_at", s.last_active_at},
              {"expires_at", "2026-12-31T00:00:00Z"},
              {"current", s.current}};
}

// The mark is decided first, then the rest is sorted by activity, newest first. In the first case
// b (April) precedes a and c, which tie in March. In the second, b and c both carry this device's
// id, yet only b is marked, being earlier in the server's list although c was active later. In the
// third, x is marked by the server and stays first despite its older time and our matching session
// id.
TEST_F(AccountSessionsTest, ThisDeviceComesFirstThenTheMostRecentlyActive) {
  struct Case {
    const char *name;
    std::vector<Listed> listed;
    std::vector<std::string> order; // ids, the marked one first
    std::string marked;
  };
  const std::string ours = session_id;
  const Case cases[] = {
      {"marked by the stored session id",
       {{"a", std::nullopt, "2026-03-01T10:00:00Z"},
        {ours, std::nullopt, "2026-01-01T10:00:00Z"},
        {"b", device_id, "2026-04-01T10:00:00Z"},
        {"c", std::nullopt, "2026-03-01T10:00:00Z"}},
       {ours, "b", "a", "c"}, // equal times keep the server's order
       ours},
      {"marked by this device's id when no session id matches",
       {{"a", std::nullopt, "2026-03-01T10:00:00"},
        {"b", device_id, "2026-01-01T10:00:00Z"},
        {"c", device_id, "2026-05-01T10:00:00Z"},
        {"d", std::nullopt, "2026-03-01T10:00:00Z"}},
       {"b", "c", "d", "a"}, // a text that is a prefix of another sorts below it
       "b"},
      {"the server's mark stands",
       {{ours, device_id, "2026-05-01T10:00:00Z"}, {"x", std::nullopt, "2026-01-01", true}},
       {"x", ours},
       "x"},
  };
  // Counted after the sign-in, so that only the three listings below can supply the three further
  // publications.
  const size_t published_before = requests_to("/users/me/device-key").size();
  for (const Case &c : cases) {
    json body = json::object();
    body["sessions"] = json::array();
    for (const Listed &s : c.listed)
      body["sessions"].push_back(session_json(s));
    api.route("GET", "/users/me/sessions", fake::Reply::json(200, body.dump()));
    auto sessions = core->active_sessions();
    ASSERT_TRUE(sessions) << sessions.error().to_string();
    std::vector<std::string> order;
    std::vector<std::string> marked;
    for (const auto &s : *sessions) {
      order.push_back(s.id);
      if (s.current) marked.push_back(s.id);
    }
    // The order and the mark are compared separately: a right order with two marked rows, or with
    // none, still fails.
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(marked, std::vector<std::string>{c.marked}) << c.name;
  }
  // Each listing publishes this device's key first.
  EXPECT_GE(requests_to("/users/me/device-key").size(), published_before + 3);
}

// The second session belongs to the same user but was started at the desk, so its end shows that
// the call reaches beyond the session that makes it.
TEST_F(AccountSessionsTest, RevokeAllEndsEverySessionAndSignsThisDeviceOut) {
  const fake::DeskTokens other = desk.start_session(42);
  ASSERT_TRUE(core->revoke_all_device_sessions());
  EXPECT_FALSE(core->store().auth_session().value());
  EXPECT_FALSE(desk.session_live(session_id));
  EXPECT_FALSE(desk.session_live(other.session_id));
  EXPECT_EQ(requests_to("/users/me/sessions/revoke-all").at(0).body, "{}");
}

// The canned 403 answers in place of the desk, so the desk's session would end only through some
// other request. The stored session is compared whole, which also catches a changed token or
// expiry.
TEST_F(AccountSessionsTest, ARefusedRevokeAllChangesNothingHere) {
  const auto before = core->store().auth_session().value();
  api.route("POST", "/users/me/sessions/revoke-all", fake::error_reply(403, "step-up required"));
  auto refused = core->revoke_all_device_sessions();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(refused.error().to_string(), "step-up required");
  EXPECT_EQ(core->store().auth_session().value(), before);
  EXPECT_TRUE(desk.session_live(session_id));
}

// The fixture links Ann and Bob both ways, and Ann's list holds Bob alone, without herself.
TEST_F(AccountSessionsTest, LinkedAccountsComeFromTheServer) {
  auto linked = core->linked_accounts();
  ASSERT_TRUE(linked) << linked.error().to_string();
  ASSERT_EQ(linked->accounts.size(), 1u);
  EXPECT_EQ(linked->accounts[0].public_user_id, 5100);
  EXPECT_EQ(linked->accounts[0].username, "bob");
  EXPECT_TRUE(linked->can_add);
}

// 4200 is Ann's own public id, while 0 and -1 belong to no account. The refusal is made locally:
// the request count stands still and no selection file appears.
TEST_F(AccountSessionsTest, ASwitchToNoOtherAccountIsRefusedBeforeAnyRequest) {
  const size_t before = api.request_count();
  for (const int64_t target : {int64_t{4200}, int64_t{0}, int64_t{-1}}) {
    auto refused = core->prepare_account_switch(target);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::message);
    EXPECT_EQ(refused.error().to_string(), "account is unavailable");
  }
  EXPECT_EQ(api.request_count(), before);
  EXPECT_FALSE(fs::exists(data_folder() / "active-account.json"));
  EXPECT_TRUE(desk.session_live(session_id));
}

// A switch has three effects to check: the selection file names the new account, Bob's session
// lies in his own database, and Ann's session is gone both here and at the desk.
TEST_F(AccountSessionsTest, ASwitchMovesTheWorkspaceToTheLinkedAccount) {
  ASSERT_TRUE(core->prepare_account_switch(5100));

  const json sent = json::parse(desk.last_switch_body().value());
  // Compared as parsed JSON, so the order of keys in the request is free.
  EXPECT_EQ(sent,
            (json{{"device_name", "test-box"}, {"device_os", "linux"}, {"public_user_id", 5100}}));
  std::ifstream selection(data_folder() / "active-account.json");
  // Compared as text, so here the order of keys and the lack of spaces count.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(selection), {}),
            R"({"legacy":4200,"active":5100})");

  // Bob's session is in his own database; Ann is signed out here and on the server.
  auto bob = open(account_database(5100));
  ASSERT_TRUE(bob);
  const auto bob_session = bob->store().auth_session().value();
  ASSERT_TRUE(bob_session);
  // 51 is Bob's server user id; the request, the selection file and the folder name use his public
  // id, 5100.
  EXPECT_EQ(bob_session->server_user_id, 51);
  EXPECT_TRUE(desk.session_live(bob_session->session_id.value()));
  EXPECT_EQ(bob->store().active_profile().value()->username, "bob");
  EXPECT_FALSE(core->store().auth_session().value());
  EXPECT_FALSE(desk.session_live(session_id));
}

// The server's refusal must come through before anything local changes: no selection file is
// written and Ann's session stays, here and at the desk.
TEST_F(AccountSessionsTest, AFailedSwitchLeavesThisAccountSignedIn) {
  api.route("POST", "/auth/accounts/switch", fake::error_reply(403, "account is locked"));
  auto refused = core->prepare_account_switch(5100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "account is locked");
  EXPECT_FALSE(fs::exists(data_folder() / "active-account.json"));
  EXPECT_TRUE(core->store().auth_session().value());
  EXPECT_TRUE(desk.session_live(session_id));
}

} // namespace
