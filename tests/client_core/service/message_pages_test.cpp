// Timeline pages, older history pulled from the loopback server, the server's chat search and
// the text search of a chat's stored messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/formatting.hpp"
#include "client_core/service/client_core.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace {

namespace models = client_core::models;
namespace storage = client_core::storage;
namespace fake = velmora::testing::fake_api;
using client_core::service::ClientCore;
using client_core::service::CoreError;

// Same user as the 70 in SetUp: the local_users row holds 70 as server_user_id and 7 as
// public_user_id. The session is saved under 70, while the fake directory and the chat members use
// 7.
constexpr int64_t me = 7;
constexpr int64_t server_chat = 1; // "chat-1"
constexpr int64_t local_chat = 2;  // no server id
constexpr int64_t far_future = 4'000'000'000;

// googletest builds a fresh fixture for each test, so request counts start at zero every time. The
// core works on a real SQLite file and talks to a fake server, which lets a test check both the
// stored rows and the requests that were sent.
class MessagePages : public ::testing::Test {
protected:
  void SetUp() override {
    // Installed before the store is opened and the session saved; keep that order when changing
    // the setup.
    keyring = velmora::testing::MemoryKeyring::install();
    auto store = storage::SqliteStore::open(velmora::testing::test_folder() / "accounts" / "1" /
                                            "messenger.sqlite3");
    ASSERT_TRUE(store) << store.error().message();
    // The ids written here must match the constants above. Only chat 1 has a remote_id; the NULL
    // on chat 2 is what makes it a purely local chat in the tests.
    ASSERT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, 'me', 'me', 1, 70, 7);"
        "INSERT INTO chats (id, remote_id, title, kind, updated_at) VALUES "
        "(1, 'chat-1', 'shared', 'group', 1), (2, NULL, 'notes', 'group', 1);"));
    ASSERT_TRUE(store->set_auth_session({70, "token", "refresh", far_future, std::nullopt}));
    // The store is moved into the core, so from here on everything, the SQL helpers included,
    // reaches it through core->store().
    core = std::make_unique<ClientCore>(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    // The token has to equal the one saved in the session, since it ties the core's requests to
    // user 7 on the fake server.
    directory.add_user("token", me, "me");
  }

  // ASSERT_TRUE returns only from this helper. A failed statement marks the test as failed, but
  // the calling test body runs on.
  void exec(const std::string &sql) {
    auto done = core->store().connection().execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }
  // Meant for queries that yield exactly one integer, such as a COUNT or the lookup of a single
  // id.
  int64_t count(const std::string &sql) {
    return core->store().connection().query_one<int64_t>(sql).value();
  }
  // A stored message with the given local id, time and text.
  void put(int64_t chat, int64_t id, int64_t sent_at, const std::string &body,
           std::optional<int64_t> sequence = std::nullopt) {
    // The body goes between the SQL quotes as it is, so callers pass text without single quotes.
    // With no sequence the column is NULL, which marks a message the server has not numbered.
    exec("INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status, "
         "server_sequence_id) VALUES (" +
         std::to_string(id) + ", " + std::to_string(chat) + ", 'a', '" + body + "', " +
         std::to_string(sent_at) + ", 'incoming', 'synced', " +
         (sequence ? std::to_string(*sequence) : "NULL") + ")");
  }

  static std::vector<int64_t> ids(const std::vector<models::Message> &messages) {
    std::vector<int64_t> out;
    for (const auto &message : messages)
      out.push_back(message.id);
    return out;
  }
  static std::vector<std::string> bodies(const std::vector<models::Message> &messages) {
    std::vector<std::string> out;
    for (const auto &message : messages)
      out.push_back(message.body);
    return out;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed result
  // is reported and becomes an empty list, so the caller's comparison still runs.
  std::vector<models::Message>
  page(client_core::service::CoreResult<std::vector<models::Message>> r) {
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<models::Message>{};
  }
  // Counts from the start of the test, so a later check that expects the same number proves that
  // no further request was made.
  size_t history_requests() {
    size_t n = 0;
    for (const auto &request : api.requests())
      if (request.path == "/messenger/chats/chat-1/messages") ++n;
    return n;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  // Declared before log and directory, which are built on it, and before core. Members are
  // destroyed in reverse order, so the core is gone before the server it talks to.
  fake::FakeApi api;
  fake::MessageLog log{api};
  fake::ChatDirectory directory{api};
  // A pointer, because the core can only be built in SetUp, once the store is open and seeded.
  std::unique_ptr<ClientCore> core;
};

TEST_F(MessagePages, NewestPageOldestFirstAndDownToTheAnchor) {
  // Ids out of time order, and ties on sent_at broken by id.
  put(local_chat, 5, 100, "a");
  put(local_chat, 3, 200, "b");
  put(local_chat, 4, 200, "c");
  put(local_chat, 1, 300, "d");
  put(local_chat, 2, 400, "e");
  put(server_chat, 6, 250, "other chat");

  EXPECT_EQ(ids(page(core->messages_page(local_chat, 100))), (std::vector<int64_t>{5, 3, 4, 1, 2}));
  // The limit picks the newest messages, yet they come back oldest first: 1 at time 300, then 2 at
  // 400.
  EXPECT_EQ(ids(page(core->messages_page(local_chat, 2))), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(page(core->messages_page(local_chat, 0)).empty());
  // An anchor older than the newest `limit`: everything from it on, more than asked.
  EXPECT_EQ(ids(page(core->messages_page_from(local_chat, 1, std::pair<int64_t, int64_t>{200, 4}))),
            (std::vector<int64_t>{4, 1, 2}));
  // Here the anchor is the newest message, so counting from it would give one row. The limit of 4
  // reaches further back and wins.
  EXPECT_EQ(ids(page(core->messages_page_from(local_chat, 4, std::pair<int64_t, int64_t>{400, 2}))),
            (std::vector<int64_t>{3, 4, 1, 2}));
  // The largest size_t does not fit SQLite's signed 64-bit integers; such a limit must still
  // return the whole chat.
  EXPECT_EQ(ids(page(core->messages_page(local_chat, std::numeric_limits<std::size_t>::max()))),
            (std::vector<int64_t>{5, 3, 4, 1, 2}));

  for (auto missing : {core->messages_page(99, 10), core->older_messages_page(99, 1, 10),
                       core->search_local_messages(99, "a", 10)}) {
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "chat 99 does not exist");
  }
  // Paging from the newest end and failing on an unknown chat are both settled from the local
  // store alone.
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(MessagePages, OlderPagesComeFromTheServerInOrderWithoutDuplicates) {
  log.seed("chat-1", 150, true);
  auto chat = core->store().chat(server_chat).value().value();
  ASSERT_TRUE(core->import_remote_chat_history_latest("token", chat, "chat-1", me, std::nullopt));
  const int64_t newest_page = count("SELECT COUNT(*) FROM messages WHERE chat_id = 1");
  // The size of an imported page is not fixed here, only bounded. Below 130 at least 21 older
  // messages remain, enough for a full page of 20 and a non-empty rest.
  ASSERT_GT(newest_page, 20);
  ASSERT_LT(newest_page, 130);
  // Sequences run from 1 to 150. If the import stored 50 messages, they are 101 to 150 and the
  // oldest is 151 - 50 = 101.
  const int64_t oldest_sequence = 151 - newest_page;
  // Pages are anchored by local message id, while the test reasons in server sequences, so this
  // translates one into the other.
  const auto stored_id = [&](int64_t sequence) {
    return count("SELECT id FROM messages WHERE server_sequence_id = " + std::to_string(sequence));
  };
  const auto expected = [](int64_t from, int64_t to) {
    std::vector<std::string> out;
    for (int64_t n = from; n <= to; ++n)
      out.push_back("message " + std::to_string(n));
    return out;
  };

  // Each page reaches back from its anchor, whether the stretch is stored yet or not.
  int64_t anchor = stored_id(oldest_sequence);
  // The first round has to fetch the stretch, the second finds it stored. Both must give the same
  // 20 messages, with the anchor itself left out.
  for (int round = 0; round < 2; ++round) {
    auto older = page(core->older_messages_page(server_chat, anchor, 20));
    EXPECT_EQ(bodies(older), expected(oldest_sequence - 20, oldest_sequence - 1));
  }
  // Grows by 20 and not 40: the second round added no rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE chat_id = 1"), newest_page + 20);

  // The last page is short, and the whole timeline reads back in order, each message once.
  anchor = stored_id(oldest_sequence - 20);
  auto rest = page(core->older_messages_page(server_chat, anchor, 100));
  EXPECT_EQ(bodies(rest), expected(1, oldest_sequence - 21));
  EXPECT_EQ(bodies(page(core->messages_page(server_chat, 1000))), expected(1, 150));
  EXPECT_EQ(count("SELECT COUNT(DISTINCT server_message_id) FROM messages WHERE chat_id = 1"), 150);
}

// A request needs both a chat with a server id and an anchor with a sequence. Message 2 has only
// the sequence, message 4 only the chat, and message 5 has both.
TEST_F(MessagePages, OlderPageAsksTheServerOnlyForNumberedServerHistory) {
  put(local_chat, 1, 10, "old");
  put(local_chat, 2, 20, "anchor", 5);
  put(server_chat, 3, 10, "stored before");
  put(server_chat, 4, 20, "not on the server yet");
  put(server_chat, 5, 30, "numbered", 9);

  EXPECT_EQ(bodies(page(core->older_messages_page(local_chat, 2, 10))),
            (std::vector<std::string>{"old"}));
  EXPECT_EQ(bodies(page(core->older_messages_page(server_chat, 4, 10))),
            (std::vector<std::string>{"stored before"}));
  EXPECT_EQ(history_requests(), 0u);

  // A failed import fails the page, stored messages or not.
  api.route("GET", "/messenger/chats/chat-1/messages",
            fake::Reply::json(503, R"({"error":"history is resting"})"));
  // Messages 3 and 4 are stored and older than this anchor, but they are not returned as a partial
  // page.
  auto failed = core->older_messages_page(server_chat, 5, 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "history is resting");
  // Exactly one request: the 503 is not retried.
  EXPECT_EQ(history_requests(), 1u);

  // An anchor of another chat is the store's missing row, and asks nothing.
  auto foreign = core->older_messages_page(server_chat, 2, 10);
  ASSERT_FALSE(foreign);
  // Message 2 exists, but in the local chat. The unchanged count below shows that the anchor is
  // checked before the server is asked.
  EXPECT_EQ(foreign.error().kind(), CoreError::Kind::database);
  EXPECT_EQ(history_requests(), 1u);
}

TEST_F(MessagePages, ChatSearchStoresWhatTheServerFinds) {
  fake::ChatEntry open_group;
  open_group.id = "g-1";
  open_group.title = "Привет team";
  open_group.kind = "group";
  open_group.public_link_slug = "team";
  open_group.public_link_url = "https://velmora.test/team";
  open_group.members = {{me, "member"}};
  directory.add_chat(open_group);
  // Copied so that kind and membership stay equal; the two groups differ in id, title, links and
  // the private flag.
  fake::ChatEntry private_group = open_group;
  private_group.id = "g-2";
  private_group.title = "Привет private";
  private_group.is_private = true;
  private_group.public_link_slug = "hidden";
  private_group.public_link_url = "https://velmora.test/hidden";
  directory.add_chat(private_group);
  // What this device already knew of the private chat's link stays.
  models::NewChat known;
  known.remote_id = "g-2";
  known.title = "known";
  known.kind = models::ChatKind::group;
  known.role = "member";
  known.public_link_slug = "kept";
  ASSERT_TRUE(core->store().upsert_remote_chat(known));

  const auto searches = [&] {
    size_t n = 0;
    for (const auto &request : api.requests())
      n += request.path == "/messenger/chats/search";
    return n;
  };
  // One character after trimming, or a bare @, gives an empty success rather than an error, and no
  // request is sent.
  for (const char *too_short : {"a", "  b ", "@"}) {
    auto none = core->search_chats(too_short);
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty());
  }
  EXPECT_EQ(searches(), 0u);

  // A single letter again, but this one is searched: in UTF-8 it takes two bytes, where "a" takes
  // one.
  auto found = core->search_chats("П");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(searches(), 1u);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].remote_id, "g-1");
  EXPECT_EQ((*found)[0].public_link_slug, "team");
  EXPECT_EQ((*found)[1].remote_id, "g-2");
  // The server's title replaces the stored "known", while the slug on the next line keeps its
  // local value.
  EXPECT_EQ((*found)[1].title, "Привет private");
  EXPECT_EQ((*found)[1].public_link_slug, "kept");
  EXPECT_NE((*found)[1].public_link_url, private_group.public_link_url);
  // The returned ids are local ones, so each hit can be read back from the store, with the
  // searching user as its one member.
  for (const auto &chat : *found) {
    auto stored = core->store().chat(chat.id).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, chat.title);
    auto members = core->store().chat_members(chat.id).value();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].public_user_id, me);
  }

  // Without a session there is no search.
  ASSERT_TRUE(core->store().clear_auth_session());
  // The query is long enough to be searched, so the failure comes from the missing session and not
  // from the length check.
  EXPECT_FALSE(core->search_chats("Привет"));
}

TEST_F(MessagePages, LocalSearchMatchesTextAndTranscriptsNewestFirst) {
  put(local_chat, 1, 100, "привет всем");
  put(local_chat, 2, 300, "Hello WORLD");
  put(local_chat, 3, 300, "world peace");
  put(local_chat, 4, 200, "nothing here");
  put(server_chat, 5, 999, "world of another chat");
  // Builds the stored form of a formatted message, so that row 6 holds a document instead of plain
  // text.
  auto document = client_core::formatting::message_body("**Жирный** мир");
  ASSERT_TRUE(document);
  exec("INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status, "
       "voice_transcript) VALUES (6, 2, 'a', '" +
       *document +
       "', 150, 'incoming', 'synced', NULL), (7, 2, 'a', '', 50, 'incoming', "
       "'synced', 'голосовое: Привет из машины')");

  struct Case {
    const char *query;
    std::size_t limit;
    std::vector<int64_t> hits;
  };
  // Message 5 also contains "world" and has the latest time, but it belongs to the other chat and
  // must never show up. For "o", messages 2, 3 and 4 all match, and 3 is the newest by time and
  // then id.
  const Case cases[] = {
      {"WORLD", 10, {3, 2}},                  // equal times: the larger id first
      {"  world ", 1, {3}},                   // trimmed; the limit cuts
      {"ПРИВЕТ", 10, {1, 7}},                 // non-ASCII case, and the voice transcript
      {"**жирный**", 10, {6}},                // a document is searched by its source
      {"   ", 10, {}},                        // nothing to look for
      {"absent", 10, {}},      {"o", 0, {3}}, // a limit of 0 gives one hit
  };
  for (const Case &c : cases) {
    auto hits = core->search_local_messages(local_chat, c.query, c.limit);
    ASSERT_TRUE(hits) << hits.error().to_string();
    EXPECT_EQ(ids(*hits), c.hits) << c.query;
  }

  // One statement for all 600 rows, with ids left to SQLite. Times run from 1000 to 1599, so row n
  // is newer than row n - 1.
  std::string many = "INSERT INTO messages (chat_id, author_name, body, sent_at, direction, "
                     "status) VALUES ";
  for (int n = 0; n < 600; ++n)
    many += std::string(n ? ", " : "") + "(2, 'a', 'bulk " + std::to_string(n) + "', " +
            std::to_string(1000 + n) + ", 'incoming', 'synced')";
  exec(many);
  auto capped = core->search_local_messages(local_chat, "BULK", 1000);
  ASSERT_TRUE(capped);
  // All 600 rows match and 1000 were asked for, yet a search returns at most 500. Newest first,
  // that leaves bulk 599 down to bulk 100.
  ASSERT_EQ(capped->size(), 500u);
  EXPECT_EQ(capped->front().body, "bulk 599");
  EXPECT_EQ(capped->back().body, "bulk 100");
}

} // namespace
