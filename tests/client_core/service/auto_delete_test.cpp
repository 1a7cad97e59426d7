// The auto-delete policy on the loopback server and in the store, and expiry passes run at a
// given time.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chat_admin_fixture.hpp"
#include "support/fake_api/message_log.hpp"

namespace {

namespace models = client_core::models;
namespace fake = velmora::testing::fake_api;
using models::ChatKind;
using models::MessageStatus;

constexpr int64_t now = 2'000'000'000;
constexpr int64_t day = 86'400;

class AutoDelete : public velmora::testing::ChatAdminFixture {
protected:
  void SetUp() override {
    ChatAdminFixture::SetUp();
    sign_in();
  }

  static models::AutoDeletePolicy policy(int64_t global,
                                         std::map<std::string, int64_t> chats = {}) {
    models::AutoDeletePolicy p;
    p.global_seconds = global;
    p.chats = std::move(chats);
    return p;
  }
  void store_policy(const models::AutoDeletePolicy &p) {
    ASSERT_TRUE(store().save_auto_delete_policy(p));
  }
  models::AutoDeletePolicy stored_policy() { return store().auto_delete_policy().value(); }

  struct Row {
    int64_t age = 2 * day; // seconds before `now`
    bool outgoing = false;
    std::optional<std::string> server_id = std::nullopt;
    MessageStatus status = MessageStatus::synced;
    models::MessageKind kind = models::MessageKind::message;
  };
  int64_t add(int64_t chat_id, const Row &r) {
    models::NewMessage row;
    row.chat_id = chat_id;
    row.author_name = r.outgoing ? "@ann" : "@bob";
    row.body = "words";
    row.outgoing = r.outgoing;
    row.server_message_id = r.server_id;
    row.status = r.status;
    row.kind = r.kind;
    row.sent_at = now - r.age;
    auto stored = store().insert_message(row);
    EXPECT_TRUE(stored) << stored.error().message();
    return stored ? stored->id : 0;
  }
  bool exists(int64_t id) { return store().message(id).value().has_value(); }
  int64_t count(int64_t chat_id) {
    return store()
        .connection()
        .query_one<int64_t>("SELECT COUNT(*) FROM messages WHERE chat_id = ?1", chat_id)
        .value();
  }
  uint64_t pass(int64_t at = now) {
    auto removed = core->expire_messages(at);
    EXPECT_TRUE(removed) << removed.error().to_string();
    return removed ? *removed : 0;
  }
  size_t delete_requests() const {
    size_t n = 0;
    for (const auto &request : api.requests())
      if (request.path.ends_with("/delete")) ++n;
    return n;
  }

  fake::MessageLog log{api};
};

TEST_F(AutoDelete, APolicyIsStoredOnlyOnceTheServerTookIt) {
  std::vector<std::string> posted;
  std::string served = R"({"chats":{"c-2":0},"global_seconds":3600})";
  api.route("POST", "/users/me/auto-delete", [&](const fake::Request &request) {
    posted.push_back(request.body);
    if (posted.size() == 2) return fake::Reply::json(400, R"({"error":"lifetime too short"})");
    return fake::Reply::status_only(204);
  });
  api.route("GET", "/users/me/auto-delete",
            [&](const fake::Request &) { return fake::Reply::json(200, served); });

  ASSERT_TRUE(core->set_auto_delete_policy(policy(day, {{"c-1", 60}})));
  EXPECT_EQ(posted.back(), R"({"global_seconds":86400,"chats":{"c-1":60}})");
  EXPECT_EQ(stored_policy().to_json(), policy(day, {{"c-1", 60}}).to_json());

  auto refused = core->set_auto_delete_policy(policy(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "lifetime too short");
  EXPECT_EQ(stored_policy().global_seconds, day);

  auto refreshed = core->refresh_auto_delete_policy();
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->to_json(), policy(3600, {{"c-2", 0}}).to_json());
  EXPECT_EQ(stored_policy().to_json(), refreshed->to_json());

  api.route("GET", "/users/me/auto-delete",
            fake::Reply::json(500, R"({"error":"policy store is down"})"));
  ASSERT_FALSE(core->refresh_auto_delete_policy());
  EXPECT_EQ(stored_policy().global_seconds, 3600);
}

TEST_F(AutoDelete, EachChatFollowsItsOwnEntryElseTheGlobalLifetime) {
  const int64_t kept_server = server_chat("c-kept");
  const int64_t short_server = server_chat("c-short");
  const int64_t plain_server = server_chat("c-plain");
  const int64_t local = local_chat(ChatKind::group);
  const int64_t system = local_chat(ChatKind::direct, "admin", std::nullopt, true, "Velmora");
  struct Case {
    const char *name;
    models::AutoDeletePolicy policy;
    std::vector<int64_t> emptied; // the chats whose two-day-old message goes
  };
  const Case cases[] = {
      {"off", policy(0), {}},
      {"global", policy(day), {kept_server, short_server, plain_server, local}},
      {"a chat switched off",
       policy(day, {{"c-kept", 0}, {"other", 60}}),
       {short_server, plain_server, local}},
      {"only one chat", policy(0, {{"c-short", 60}}), {short_server}},
      {"a lifetime longer than the age", policy(3 * day), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().connection().execute("DELETE FROM messages"));
    for (const int64_t chat_id : {kept_server, short_server, plain_server, local, system})
      add(chat_id, {});
    store_policy(c.policy);
    EXPECT_EQ(pass(), c.emptied.size());
    for (const int64_t chat_id : {kept_server, short_server, plain_server, local, system}) {
      const bool emptied =
          std::find(c.emptied.begin(), c.emptied.end(), chat_id) != c.emptied.end();
      EXPECT_EQ(count(chat_id), emptied ? 0 : 1) << "chat " << chat_id;
    }
  }
  EXPECT_EQ(chat_requests(), 0u); // received messages go from this device only
}

TEST_F(AutoDelete, AtMostFiveHundredPerChatOldestFirst) {
  const int64_t chat_id = local_chat(ChatKind::group);
  ASSERT_TRUE(store().connection().execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
      "INSERT INTO messages (chat_id, author_name, body, sent_at, direction, status) "
      "SELECT ?1, 'Bob', 'old', ?2 - 1200 + i, 'incoming', 'synced' FROM n",
      chat_id, now - 2 * day));
  const int64_t system_message = add(chat_id, {.kind = models::MessageKind::system});
  store_policy(policy(day));
  const auto oldest = [&] {
    return store()
        .connection()
        .query_one<int64_t>("SELECT MIN(sent_at) FROM messages WHERE message_type <> 'system'")
        .value();
  };
  EXPECT_EQ(pass(), 500u);
  EXPECT_EQ(oldest(), now - 2 * day - 1200 + 501);
  EXPECT_EQ(pass(), 500u);
  EXPECT_EQ(pass(), 200u);
  EXPECT_EQ(pass(), 0u);
  EXPECT_EQ(count(chat_id), 1);
  EXPECT_TRUE(exists(system_message));
}

TEST_F(AutoDelete, OwnMessagesGoForEveryoneAndMessagesOnTheirWayStay) {
  const int64_t chat_id = server_chat("c-1");
  log.seed("c-1", 1);
  const int64_t synced = add(chat_id, {.outgoing = true, .server_id = "msg-1"});
  const int64_t waiting = add(chat_id, {.outgoing = true, .status = MessageStatus::sent_local});
  const int64_t failed = add(chat_id, {.outgoing = true, .status = MessageStatus::failed});
  const int64_t stub = add(chat_id, {.outgoing = true, .server_id = "msg-gone"});
  ASSERT_TRUE(store().mark_message_deleted_global(stub));
  const int64_t young = add(chat_id, {.age = 60, .outgoing = true, .server_id = "msg-young"});
  store_policy(policy(day));

  EXPECT_EQ(pass(), 3u);
  EXPECT_FALSE(exists(synced));
  EXPECT_TRUE(log.messages("c-1").at(0).deleted);
  EXPECT_TRUE(exists(waiting));
  EXPECT_FALSE(exists(failed));
  EXPECT_FALSE(exists(stub));
  EXPECT_TRUE(exists(young));
  EXPECT_EQ(delete_requests(), 1u); // the stub was withdrawn before and is not asked again
  EXPECT_TRUE(store().is_remote_message_hidden("msg-1").value());
}

TEST_F(AutoDelete, AServerRefusalStopsFurtherServerDeletionsButNotTheLocalOnes) {
  const int64_t first = server_chat("c-1");
  const int64_t second = server_chat("c-2");
  ASSERT_TRUE(store().connection().execute(
      "UPDATE chats SET updated_at = CASE id WHEN ?1 THEN 20 ELSE 10 END", first));
  log.seed("c-1", 2);
  const int64_t refused = add(first, {.age = 3 * day, .outgoing = true, .server_id = "msg-1"});
  const int64_t not_tried = add(first, {.outgoing = true, .server_id = "msg-2"});
  const int64_t failed = add(first, {.outgoing = true, .status = MessageStatus::failed});
  const int64_t received = add(second, {});
  api.route("POST", "/messenger/messages/msg-1/delete",
            fake::Reply::json(403, R"({"error":"deleting is paused"})"));
  store_policy(policy(day));

  auto result = core->expire_messages(now);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "deleting is paused");
  EXPECT_TRUE(exists(refused));
  EXPECT_TRUE(exists(not_tried));
  EXPECT_FALSE(exists(failed));
  EXPECT_FALSE(exists(received));
  EXPECT_EQ(delete_requests(), 1u);

  // The next pass tries again.
  api.route("POST", "/messenger/messages/msg-1/delete", fake::Reply::status_only(204));
  EXPECT_EQ(pass(), 2u);
  EXPECT_EQ(count(first), 0);
}

TEST_F(AutoDelete, AClockBefore1970CountsAsTimeZero) {
  const int64_t chat_id = local_chat(ChatKind::group);
  const int64_t at_zero = add(chat_id, {.age = now});
  const int64_t later = add(chat_id, {.age = now - 10});
  store_policy(policy(1));
  EXPECT_EQ(pass(-5), 0u); // the cut-off is time 0 minus a second
  store_policy(policy(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(pass(std::numeric_limits<int64_t>::min()), 0u);
  store_policy(policy(1));
  EXPECT_EQ(pass(1), 1u);
  EXPECT_FALSE(exists(at_zero));
  EXPECT_TRUE(exists(later));
}

} // namespace
