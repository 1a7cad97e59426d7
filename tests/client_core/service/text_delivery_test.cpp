// The local-first text road against the loopback API server: queue, deliver, acknowledge, and the
// second device reading the post. Each device is an account of its own (folder, database,
// keyring namespace).
#include "client_core/service/sending.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "client_core/formatting.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/protocol/messages.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/message_import.hpp"
#include "store_sql.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace {

namespace storage = client_core::storage;
namespace models = client_core::models;
namespace fake = velmora::testing::fake_api;
namespace sending = client_core::service::sending;
using client_core::service::ClientCore;
using client_core::service::CoreError;

// The same id is written out again in the chat row that make_device inserts and in send_route
// further down, so changing it means changing all three together.
constexpr const char *chat_remote_id = "chat-1";
// Row id of the shared chat in every device's own database. make_device inserts the chat with this
// id, so both devices can use one constant although their stores are separate.
constexpr int64_t delivery_chat_id = 1;
constexpr int64_t far_future = 4'000'000'000; // no refresh during a test

// One simulated client: its account data and the running core on top of its database. The core is
// held by unique_ptr, so a Device can be moved but not copied. The path is kept because some tests
// open a second connection to the same database while a delivery is running.
struct Device {
  std::string name;
  int64_t public_user_id = 0;
  std::string token;
  std::filesystem::path path;
  std::unique_ptr<ClientCore> core;

  // The store lives inside the core, so the reference is valid only while the core exists, and no
  // call may come before make_device has set it.
  storage::SqliteStore &store() { return core->store(); }
  void exec(const std::string &sql) { velmora::testing::exec_sql(store(), sql); }
  int64_t count(const std::string &sql) { return velmora::testing::count_sql(store(), sql); }
  // Reads the row afresh from the database. Models returned by queue() are snapshots that do not
  // follow later changes, so status checks after a delivery go through here. A failed read or an
  // absent row throws and ends the test.
  models::Message row(int64_t id) { return store().message(id).value().value(); }
  // Queues without delivering. The failure check is EXPECT because an ASSERT cannot be used in a
  // function that returns a value; after a failure the test goes on with an empty Message.
  models::Message queue(std::string text, std::optional<int64_t> reply = std::nullopt) {
    auto queued = core->queue_text_message(delivery_chat_id, std::move(text), reply, std::nullopt);
    EXPECT_TRUE(queued) << queued.error().to_string();
    return queued ? *queued : models::Message{};
  }
};

// Holds the fake server's parts and builds devices against them. A test normally makes its
// devices, describes the chat to the server with add_chat, puts a chat key in the sender's store,
// and only then queues and delivers.
class TextDelivery : public ::testing::Test {
protected:
  // Installed before a test body runs, so each device made there already finds the in-memory
  // keyring.
  void SetUp() override { keyring = velmora::testing::MemoryKeyring::install(); }

  // A signed-in device with the shared chat (direct unless said otherwise) and its keys published.
  Device make_device(std::string name, int64_t public_user_id, std::string_view kind = "direct") {
    // Static, so the number goes on rising across the tests of one process and no two devices
    // share an account folder. The first device gets 701.
    static int64_t next_account = 700;
    const int64_t account = ++next_account;
    // The core stays null until the store has its rows and session, because the store is moved
    // into it further down.
    Device device{name, public_user_id, "token-" + name, {}, nullptr};
    device.path = velmora::testing::test_folder() / name / "accounts" / std::to_string(account) /
                  "messenger.sqlite3";
    auto store = storage::SqliteStore::open(device.path);
    EXPECT_TRUE(store) << store.error().message();
    // Kept different from the public id, 110 against 11 for ann, so that code mixing up the two
    // ids would not pass by luck.
    const int64_t server_user_id = public_user_id * 10;
    // Only the local side of the chat is created here, under row id 1 and the given kind. The
    // server learns of the chat separately through add_chat. The user row also has id 1, which is
    // the author id the first test expects.
    EXPECT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, '" +
        name + "', '" + name + "', 1, " + std::to_string(server_user_id) + ", " +
        std::to_string(public_user_id) +
        ");"
        "INSERT INTO chats (id, remote_id, title, kind, updated_at) VALUES (1, 'chat-1', "
        "'shared', '" +
        std::string(kind) + "', 1);"));
    // The session is stored before the core takes the store over, so the core starts out signed
    // in. The far expiry keeps token refreshes out of the request counts.
    EXPECT_TRUE(store->set_auth_session(
        {server_user_id, device.token, "refresh-" + name, far_future, std::nullopt}));
    // The store is moved from here, so the local variable must not be used again; later access
    // goes through device.store().
    device.core = std::make_unique<ClientCore>(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{api.base_url(), ""});
    // The server is told which user the token belongs to before the token is used to publish the
    // key on the next line.
    chats.add_user(device.token, public_user_id, name);
    // Two checks in one: the call has to succeed, and the flag it returns has to be true.
    auto identity = device.core->publish_current_device_key(device.token);
    EXPECT_TRUE(identity && *identity);
    // The fake keeps published keys and the key lists of chats in separate directories, so this
    // device's keys are copied over by hand, picked out by its token. The tests call add_chat
    // afterwards, so the keys are filed under the chat id before the chat entry itself is added.
    for (const auto &key : device_keys.keys())
      if (key.token == device.token)
        chats.add_device_key(chat_remote_id, fake::device_key_json(public_user_id, key));
    return device;
  }

  // Describes the chat on the server's side. The kind should match the one given to make_device,
  // since the local rows are not touched here. Everyone joins with the plain role of member.
  void add_chat(std::string_view kind, const std::vector<Device *> &members) {
    fake::ChatEntry chat;
    chat.id = chat_remote_id;
    chat.title = "shared";
    chat.kind = std::string(kind);
    for (const Device *member : members)
      chat.members.push_back({member->public_user_id, "member"});
    chats.add_chat(std::move(chat));
  }

  // Counts attempts, not messages: a post sent again after a lost answer adds a second body here
  // while the log still holds one message.
  size_t posts() { return log.send_bodies().size(); }

  // Held for the whole test, so the keyring lives as long as the fixture.
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  // Declared before the three directories, because each of them is constructed with a reference to
  // it and members are initialised in this order and destroyed in reverse.
  fake::FakeApi api;
  fake::ChatDirectory chats{api};
  fake::DeviceKeyDirectory device_keys{api};
  fake::MessageLog log{api};
};

} // namespace

TEST_F(TextDelivery, QueuedAtOnceAsSentLocalWithItsOwnClientId) {
  Device ann = make_device("ann", 11);
  // Taken after make_device, which already made requests to publish the key. Comparing with this
  // number later shows that queueing itself sent none.
  const size_t requests = api.requests().size();
  // The blanks around the text are there to be trimmed: the body checked below is the bare word.
  const models::Message first = ann.queue("  hi  ");
  EXPECT_EQ(first.status, models::MessageStatus::sent_local);
  EXPECT_TRUE(first.outgoing);
  EXPECT_EQ(first.author_name, "@ann");
  // The author id is the row in local_users, not the public id 11 or the server id 110.
  EXPECT_EQ(first.author_id, 1);
  EXPECT_EQ(first.body, "hi");
  ASSERT_TRUE(first.document);
  // The column holds the encoded document, while the model gives its plain text back as the body.
  // This has to run before the second message is queued, since that one has the same text and
  // would make the count 2.
  EXPECT_EQ(ann.count("SELECT count(*) FROM messages WHERE body = '" +
                      client_core::formatting::message_body("hi").value() + "'"),
            1);
  const models::Message second = ann.queue("hi");
  for (const auto *m : {&first, &second}) {
    ASSERT_TRUE(m->client_message_id);
    EXPECT_TRUE(m->client_message_id->starts_with("local-1-"));
    // The prefix local-1- is 8 characters long and 44 more follow it, so the whole id has 52.
    EXPECT_EQ(m->client_message_id->size(), 8u + 44u);
  }
  // Two messages with the same text still need different ids, because the server recognises a
  // repeated post by this id.
  EXPECT_NE(first.client_message_id, second.client_message_id);
  EXPECT_EQ(ann.store().chat(delivery_chat_id).value()->subtitle, "hi");
  EXPECT_EQ(api.requests().size(), requests); // no network

  // A reply quotes a message of the same chat only; a reply to a row that is gone is none.
  const models::Message reply = ann.queue("re", first.id);
  EXPECT_EQ(reply.reply_to_message_id, first.id);
  EXPECT_EQ(reply.reply_to_body, "hi");
  // Puts message 50 into a second chat, so that the reply below, queued in chat 1, points at a row
  // that exists but belongs elsewhere.
  ann.exec("INSERT INTO chats (id, title, kind, updated_at) VALUES (2, 'other', 'direct', 1);"
           "INSERT INTO messages (id, chat_id, author_name, body, sent_at, direction, status) "
           "VALUES (50, 2, 'x', 'elsewhere', 1, 'incoming', 'synced')");
  // The id of the foreign message is kept, but its text is not quoted. For an id without a row, as
  // with 999 below, the reply link itself is dropped and the text is still queued.
  const models::Message stray = ann.queue("re", 50);
  EXPECT_EQ(stray.reply_to_message_id, 50);
  EXPECT_FALSE(stray.reply_to_body);
  const models::Message gone = ann.queue("re", 999);
  EXPECT_FALSE(gone.reply_to_message_id);
  EXPECT_EQ(gone.body, "re");

  // Signed out, the author is "You".
  ASSERT_TRUE(ann.store().clear_auth_session());
  EXPECT_EQ(ann.queue("x").author_name, "You");
  // No author id can be given either, as it would come from the signed-in account.
  EXPECT_FALSE(ann.queue("y").author_id);
}

// Every case must be refused while queueing, before a row is written; the row count at the end
// covers all of them at once.
TEST_F(TextDelivery, RefusalsStoreNothing) {
  Device ann = make_device("ann", 11);
  // A quiz that names no correct answer. Other checks come ahead of that one: the same poll gets
  // the quiz error in the plain case, but the server chat error when it is forwarded or when the
  // chat has no remote id.
  const std::string poll =
      R"([qiv-poll:v1]{"question":"Q?","description":"","options":["A","B"],"rules":{)"
      R"("option_count":2,"public_votes":false,"multiple":false,"allow_change":false,)"
      R"("shuffle":false,"quiz":true,"closes_at":null}})";
  struct Case {
    std::string setup;
    std::string text;
    bool forwarded;
    std::string error;
  };
  // The cases share one database and their setups add up, so the order matters. The direct kind
  // set in the fourth case stays for the later ones, and the last setup removes the remote id that
  // ensure_chat is checked for below. 'Owner' with a capital is refused as lacking permission,
  // while 'owner' gets as far as the poll checks.
  const std::vector<Case> cases{
      {"", " \n\t ", false, "message body is empty"},
      {"UPDATE chats SET role = 'member', kind = 'channel'", "hi", false,
       "you do not have permission to post in this chat"},
      {"UPDATE chats SET role = 'member', kind = 'group', admin_only_messages = 1", "hi", false,
       "you do not have permission to post in this chat"},
      {"UPDATE chats SET role = 'guest', kind = 'direct'", "hi", false,
       "subscribe to the chat before posting"},
      {"UPDATE chats SET role = 'Owner'", "hi", false,
       "you do not have permission to post in this chat"},
      {"UPDATE chats SET role = 'owner'", poll, false,
       "quiz requires correct answers and cannot allow vote changes"},
      {"", poll, true, "Polls require a server chat and cannot be forwarded"},
      {"UPDATE chats SET remote_id = NULL", poll, false,
       "Polls require a server chat and cannot be forwarded"},
  };
  for (const auto &c : cases) {
    if (!c.setup.empty()) ann.exec(c.setup);
    // An origin with nothing but a message id is enough for the text to count as forwarded.
    std::optional<models::ForwardOrigin> origin;
    if (c.forwarded) {
      origin.emplace();
      origin->message_id = "m-1";
    }
    auto queued = ann.core->queue_text_message(delivery_chat_id, c.text, std::nullopt, origin);
    // This must be an ASSERT, because error() may only be read when there is no value.
    ASSERT_FALSE(queued) << c.setup;
    EXPECT_EQ(queued.error().to_string(), c.error) << c.setup;
  }
  // No chat has row id 5, so queueing and ensure_chat both have to report it with the same text.
  auto missing = ann.core->queue_text_message(5, "hi", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "chat 5 does not exist");
  EXPECT_EQ(ann.core->ensure_chat(5).error().to_string(), "chat 5 does not exist");
  EXPECT_EQ(ann.core->ensure_chat(delivery_chat_id).value().remote_id,
            std::nullopt); // set just above
  EXPECT_EQ(ann.count("SELECT count(*) FROM messages"), 0);
}

// Follows three texts from the queue to the server and on to a second device, starting with a
// delivery that fails for want of a key.
TEST_F(TextDelivery, DeliveredInOrderEncryptedSyncedAndReadOnTheOtherDevice) {
  Device ann = make_device("ann", 11);
  Device bob = make_device("bob", 22);
  add_chat("direct", {&ann, &bob});
  const std::vector<std::string> texts{"one", "**two**", "three"};
  std::vector<models::Message> queued;
  for (const auto &text : texts)
    queued.push_back(ann.queue(text));
  // The first delivery in a chat with no key yet cannot make one: only the notes chat may.
  auto unkeyed = ann.core->deliver_text_message(queued[0].id);
  ASSERT_FALSE(unkeyed);
  EXPECT_EQ(unkeyed.error().to_string(), client_core::service::chat_keys::not_provisioned);
  // The refused row keeps its client id and can be delivered again: the loop below starts with
  // this very message. The zero post count shows that the missing key was noticed before anything
  // was sent.
  EXPECT_EQ(ann.row(queued[0].id).status, models::MessageStatus::failed);
  EXPECT_EQ(ann.row(queued[0].id).client_message_id, queued[0].client_message_id);
  EXPECT_EQ(posts(), 0u);

  // Creates the key directly in Ann's store, which the delivery itself refused to do. The text is
  // kept to compare it with the key Bob ends up with.
  const std::string key = ann.store().ensure_chat_key(delivery_chat_id).value().str();
  for (const auto &m : queued) {
    auto delivered = ann.core->deliver_text_message(m.id);
    ASSERT_TRUE(delivered) << delivered.error().to_string();
  }
  // The server lists posts in the order they arrived, so comparing by index also checks that the
  // order of queueing was kept.
  const auto logged = log.messages(chat_remote_id);
  ASSERT_EQ(logged.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // The clear body is sent empty; the text travels only inside the encrypted payload.
    EXPECT_EQ(logged[i].body, "");
    EXPECT_EQ(logged[i].client_message_id, queued[i].client_message_id);
    EXPECT_EQ(logged[i].message_type, "message");
    ASSERT_TRUE(logged[i].encrypted_payload);
    // This prefix goes with direct chats. The group test below expects a different one for the
    // same kind of text.
    EXPECT_TRUE(logged[i].encrypted_payload->starts_with("double-ratchet:xchacha20poly1305:v1:"));
    // The document as stored: its one text form, so the formatting reaches the other devices.
    EXPECT_EQ(ann.core->decrypt_chat_text(delivery_chat_id, *logged[i].encrypted_payload).value(),
              client_core::formatting::message_body(texts[i]).value());
    // An empty list would leave Bob without a way to the key, since he opens it from the envelopes
    // that arrive with a message.
    EXPECT_NE(logged[i].key_envelopes, "[]");
    // The queued model still says sent_local, so the new status and the server id have to come
    // from the database.
    const auto row = ann.row(queued[i].id);
    EXPECT_EQ(row.status, models::MessageStatus::synced);
    EXPECT_EQ(row.server_message_id, logged[i].server_message_id);
  }
  // Nothing is left to deliver: a second run posts nothing.
  ASSERT_TRUE(ann.core->deliver_text_message(queued[1].id));
  EXPECT_EQ(posts(), texts.size());

  // Bob opens the key from the envelopes that came with the post and reads it.
  auto history = bob.core->endpoint().chat_history_latest(bob.token, chat_remote_id, 10);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->messages.size(), texts.size());
  // One message is enough here: its envelopes bring the chat key, which also has to open its
  // payload.
  const auto &last = history->messages.back();
  // The key has to be imported before the decryption below, because Bob's store was never given
  // one in this test.
  ASSERT_TRUE(bob.core->import_chat_key_from_envelopes(delivery_chat_id, last.key_envelopes));
  ASSERT_TRUE(last.encrypted_payload);
  // What decrypts is the encoded document, not plain text, so it is decoded before its source is
  // compared.
  const auto read = client_core::formatting::Document::decode(
      bob.core->decrypt_chat_text(delivery_chat_id, *last.encrypted_payload).value());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->source, "three");
  // Bob holds the same key as Ann, not one that his own device made.
  EXPECT_EQ(bob.store().chat_key(delivery_chat_id).value().value().str(), key);
}

TEST_F(TextDelivery, GroupTextsTravelUnderTheSenderKeyScheme) {
  Device ann = make_device("ann", 11, "group");
  // A group of one is enough, since only the sending side and the scheme of the payload are looked
  // at.
  add_chat("group", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  // Both halves in one call: the row as queued comes back, the stored one is synced.
  auto m = ann.core->send_local_text_reply_with_forward(delivery_chat_id, "hello group",
                                                        std::nullopt, std::nullopt);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->status, models::MessageStatus::sent_local);
  EXPECT_EQ(ann.row(m->id).status, models::MessageStatus::synced);
  const auto logged = log.messages(chat_remote_id);
  ASSERT_EQ(logged.size(), 1u);
  // The scheme follows the kind of the chat. The decryption below needs no hint about it, as the
  // same call reads both forms.
  EXPECT_TRUE(logged[0].encrypted_payload->starts_with("sender-key:xchacha20poly1305:v1:"));
  EXPECT_EQ(ann.core->decrypt_chat_text(delivery_chat_id, *logged[0].encrypted_payload).value(),
            client_core::formatting::message_body("hello group").value());
}

TEST_F(TextDelivery, RetryReusesTheClientIdAndMakesNoDuplicate) {
  Device ann = make_device("ann", 11);
  add_chat("direct", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  const auto m = ann.queue("once");

  // The server stores the post and the answer is lost: the post is sent again with the same id,
  // recognised, and makes one message.
  log.drop_answers_after_storing(1);
  ASSERT_TRUE(ann.core->deliver_text_message(m.id));
  const auto logged = log.messages(chat_remote_id);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(ann.row(m.id).server_message_id, logged[0].server_message_id);
  EXPECT_EQ(ann.row(m.id).status, models::MessageStatus::synced);
  // Delivered once, a later run has nothing to do.
  ASSERT_TRUE(ann.core->deliver_text_message(m.id));
  const auto bodies = log.send_bodies();
  // One body for the post whose answer was lost and one for the resend. The later run adds none,
  // or there would be three.
  ASSERT_EQ(bodies.size(), 2u);
  // The bodies are equal byte for byte, encrypted payload included, so the resend repeats the
  // first post and does not merely reuse its id.
  EXPECT_EQ(bodies[0], bodies[1]);
  for (const auto &body : bodies)
    EXPECT_EQ(nlohmann::json::parse(body).at("client_message_id"), *m.client_message_id);
}

// Unlike the test before it, here the attempts run out, and a later call has to pick up a row that
// is marked failed although the server has the message.
TEST_F(TextDelivery, AFailedRowTheServerHoldsIsRetriedIntoOneMessage) {
  Device ann = make_device("ann", 11);
  add_chat("direct", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  const auto m = ann.queue("held");

  // Every answer is lost: the server holds the message, the row is failed with the error.
  log.drop_answers_after_storing(client_core::protocol::messages::send_attempts);
  auto failed = ann.core->deliver_text_message(m.id);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().to_string().empty());
  EXPECT_EQ(ann.row(m.id).status, models::MessageStatus::failed);
  // The server has given the message an id, but the answer carrying it never arrived, so the row
  // cannot know it yet.
  EXPECT_FALSE(ann.row(m.id).server_message_id);
  ASSERT_EQ(log.messages(chat_remote_id).size(), 1U);

  // "Retry sending": the same client id, recognised, bound to the one message.
  ASSERT_TRUE(ann.core->deliver_text_message(m.id));
  const auto logged = log.messages(chat_remote_id);
  ASSERT_EQ(logged.size(), 1U);
  const auto row = ann.row(m.id);
  EXPECT_EQ(row.status, models::MessageStatus::synced);
  EXPECT_EQ(row.server_message_id, logged[0].server_message_id);
  const auto bodies = log.send_bodies();
  // The first delivery used up all send_attempts posts and the retry needed one more, because its
  // answer got through.
  ASSERT_EQ(bodies.size(), size_t(client_core::protocol::messages::send_attempts) + 1);
  for (const auto &body : bodies)
    EXPECT_EQ(nlohmann::json::parse(body).at("client_message_id"), *m.client_message_id);
}

// Runs the import test once for each chat kind; the parameter is the kind as text.
class SecondDevice : public TextDelivery, public ::testing::WithParamInterface<const char *> {};

// What Ann delivers, Bob's device gets through its own per-chat import: the key from the
// envelopes that came with the posts, the bodies decrypted, the rows incoming and synced.
TEST_P(SecondDevice, ReadsTheDeliveredTextsThroughTheImport) {
  const std::string kind = GetParam();
  // The kind has to agree in both local databases and on the server, as it decides which
  // encryption scheme the texts use.
  Device ann = make_device("ann", 11, kind);
  Device bob = make_device("bob", 22, kind);
  add_chat(kind, {&ann, &bob});
  // Only Ann gets a key. Bob's store starts without one, so the equal key below can only have come
  // through the import.
  const std::string key = ann.store().ensure_chat_key(delivery_chat_id).value().str();
  std::vector<models::Message> sent;
  for (const std::string text : {"first", "**second**"}) {
    sent.push_back(ann.queue(text));
    ASSERT_TRUE(ann.core->deliver_text_message(sent.back().id));
  }

  auto profile = bob.store().active_profile();
  ASSERT_TRUE(profile && *profile);
  // The import works on the chat model, which carries the remote id, so it is read from Bob's own
  // store first.
  const models::Chat chat = bob.core->ensure_chat(delivery_chat_id).value();
  auto imported = bob.core->import_remote_chat_updates(bob.token, chat, std::nullopt, 22, *profile);
  ASSERT_TRUE(imported) << imported.error().to_string();
  // The import returns how many messages it took in, which is both of them.
  EXPECT_EQ(*imported, sent.size());
  EXPECT_EQ(bob.store().chat_key(delivery_chat_id).value().value().str(), key);
  EXPECT_EQ(bob.count("SELECT count(*) FROM messages"), int64_t(sent.size()));
  for (const auto &m : sent) {
    const std::string server_id = ann.row(m.id).server_message_id.value();
    // The helper returns the number a query yields, so it also serves to look up an id. The server
    // id is the link, as the two databases give out their row ids independently.
    const int64_t id =
        bob.count("SELECT id FROM messages WHERE server_message_id = '" + server_id + "'");
    const models::Message row = bob.row(id);
    // For the text with bold marks this compares the plain body on both sides, so the formatting
    // has to survive sending and import.
    EXPECT_EQ(row.body, m.body);
    EXPECT_FALSE(row.outgoing);
    EXPECT_FALSE(row.body.starts_with(client_core::service::message_import::placeholder_prefix));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SecondDevice, ::testing::Values("direct", "group"));

TEST_F(TextDelivery, NothingToDeliverIsSuccessWithoutAPost) {
  Device ann = make_device("ann", 11);
  add_chat("direct", {&ann});
  // With a key in place, a row wrongly taken for deliverable would reach the server and show up in
  // posts().
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  // Each change turns a freshly queued text into a row that is not to be sent: already bound to a
  // server message, deleted, incoming, of another type, or carrying an attachment.
  const std::vector<std::string> changes{
      "UPDATE messages SET server_message_id = 's-1', status = 'synced'",
      "UPDATE messages SET deleted_at = 5",
      "UPDATE messages SET direction = 'incoming'",
      "UPDATE messages SET message_type = 'voice'",
      "UPDATE messages SET message_type = 'system'",
      "INSERT INTO attachments (message_id, file_name, mime_type, local_path, created_at) VALUES "
      "({id}, 'a', 'text/plain', 'a', 1)",
  };
  for (const auto &change : changes) {
    const auto m = ann.queue("x");
    std::string sql = change;
    // The insert names its message by the four characters of {id}, so for message 6 it begins with
    // (6, 'a'. The updates have no such mark and get a WHERE clause, so rows of earlier rounds
    // stay as they were.
    if (const auto at = sql.find("{id}"); at != std::string::npos)
      sql.replace(at, 4, std::to_string(m.id));
    else
      sql += " WHERE id = " + std::to_string(m.id);
    ann.exec(sql);
    EXPECT_TRUE(ann.core->deliver_text_message(m.id)) << change;
  }
  // A message id without a row counts as nothing to deliver, not as an error.
  EXPECT_TRUE(ann.core->deliver_text_message(999));
  EXPECT_EQ(posts(), 0u);
}

TEST_F(TextDelivery, ChatOnlyOnThisDevice) {
  Device ann = make_device("ann", 11);
  ann.exec("UPDATE chats SET remote_id = NULL");
  const auto m = ann.queue("local");
  // While signed in this is final for the row: there is no remote chat to post to, so it becomes
  // failed.
  auto refused = ann.core->deliver_text_message(m.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), sending::local_only_chat);
  EXPECT_EQ(ann.row(m.id).status, models::MessageStatus::failed);

  // Signed out it waits as it is.
  ASSERT_TRUE(ann.store().clear_auth_session());
  const auto waiting = ann.queue("later");
  ASSERT_TRUE(ann.core->deliver_text_message(waiting.id));
  // The chat still has no remote id, yet nothing fails: being signed out is decided first and
  // leaves the row queued.
  EXPECT_EQ(ann.row(waiting.id).status, models::MessageStatus::sent_local);
  EXPECT_EQ(posts(), 0u);
}

TEST_F(TextDelivery, DeletedForEveryoneWhileQueuedIsNeverPosted) {
  Device ann = make_device("ann", 11);
  add_chat("direct", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  const auto m = ann.queue("regret");
  // The deletion is in the database before the delivery starts, so the delivery has to read the
  // row's current state, not trust that it was queued.
  ASSERT_TRUE(ann.store().mark_message_deleted_global(m.id));
  ASSERT_TRUE(ann.core->deliver_text_message(m.id));
  EXPECT_EQ(posts(), 0u);
  EXPECT_FALSE(ann.row(m.id).server_message_id);
}

namespace {

// The receipt as the server writes it.
std::string receipt(std::string_view chat, std::string_view server_id,
                    const std::optional<std::string> &client_id) {
  nlohmann::ordered_json out{{"chat_id", chat}, {"server_message_id", server_id}};
  // When there is no id the field is still written, as null. Both branches are spelled as json so
  // that the conditional has a single type.
  out["client_message_id"] = client_id ? nlohmann::json(*client_id) : nlohmann::json(nullptr);
  return out.dump();
}

// Has to match the path the client builds from the chat's remote id. A route set under it answers
// in place of the message log.
const std::string send_route = "/messenger/chats/chat-1/messages";

} // namespace

TEST_F(TextDelivery, AReceiptForAnotherMessageFailsTheRow) {
  Device ann = make_device("ann", 11);
  add_chat("direct", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  const auto m = ann.queue("x");
  // One field is wrong at a time: another chat, another client id, and no client id. The message
  // stays the same, so the second and third rounds also deliver a row that has already failed.
  for (const auto &answer : {receipt("chat-2", "s-1", m.client_message_id),
                             receipt("chat-1", "s-1", std::string("local-1-other")),
                             receipt("chat-1", "s-1", std::nullopt)}) {
    api.route("POST", send_route, fake::Reply::json(200, answer));
    auto refused = ann.core->deliver_text_message(m.id);
    ASSERT_FALSE(refused) << answer;
    EXPECT_EQ(refused.error().to_string(), sending::receipt_mismatch);
    EXPECT_EQ(ann.row(m.id).status, models::MessageStatus::failed);
    // The receipt did name s-1, but an id from an answer that does not match must not be bound to
    // the row.
    EXPECT_FALSE(ann.row(m.id).server_message_id);
  }
}

TEST_F(TextDelivery, AFailureAfterTheRealtimeAcknowledgementIsSuccess) {
  Device ann = make_device("ann", 11);
  add_chat("direct", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  const auto m = ann.queue("raced");
  // While the post is on its way, the realtime acknowledgement binds the row; then the post fails.
  const auto path = ann.path;
  // The handler runs while the delivery is waiting for its answer, which puts the acknowledgement
  // between the post and its result. It writes through a connection of its own to the same
  // database. Should that fail, the handler ignores it and the checks below catch it.
  api.route("POST", send_route, [&, path](const fake::Request &) {
    auto other = storage::SqliteStore::open(path);
    if (other)
      (void)other->acknowledge_outgoing_message(delivery_chat_id, *m.client_message_id, "s-77");
    return fake::Reply::json(400, R"({"error":"try later"})");
  });
  // After the failed post the row has to be looked at again: it already has a server id, so the
  // call reports success and does not mark it failed.
  ASSERT_TRUE(ann.core->deliver_text_message(m.id));
  const auto row = ann.row(m.id);
  EXPECT_EQ(row.server_message_id, "s-77");
  EXPECT_EQ(row.status, models::MessageStatus::synced);

  // Without the acknowledgement the server's own text is the error.
  const auto plain = ann.queue("plain");
  // Replaces the handler above, so this time nothing binds the row while the post is under way.
  api.route("POST", send_route, fake::Reply::json(400, R"({"error":"try later"})"));
  auto failed = ann.core->deliver_text_message(plain.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "try later");
  EXPECT_EQ(ann.row(plain.id).status, models::MessageStatus::failed);
}

TEST_F(TextDelivery, DeletedForEveryoneDuringThePostIsWithdrawn) {
  Device ann = make_device("ann", 11);
  add_chat("direct", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  const auto m = ann.queue("regret");
  const auto path = ann.path;
  // The deletion lands after the client has sent the post and before it sees the receipt. The
  // receipt itself is correct, so the client learns of a server message that must not stay.
  api.route("POST", send_route, [&, path](const fake::Request &) {
    auto other = storage::SqliteStore::open(path);
    if (other) (void)other->mark_message_deleted_global(m.id);
    return fake::Reply::json(200, receipt("chat-1", "s-5", m.client_message_id));
  });
  // The path holds the id from the receipt, so the request only arrives here if the client took
  // s-5 from that answer.
  api.route("POST", "/messenger/messages/s-5/delete", fake::Reply::status_only(204));
  ASSERT_TRUE(ann.core->deliver_text_message(m.id));
  std::vector<std::string> deletes;
  for (const auto &request : api.requests())
    if (request.path == "/messenger/messages/s-5/delete") deletes.push_back(request.body);
  // Exactly one delete, and with global scope, so that the message goes away for the other members
  // too.
  EXPECT_EQ(deletes, std::vector<std::string>{R"({"scope":"global"})"});
  const auto row = ann.row(m.id);
  // The row is bound to the server message and stays deleted; neither change overwrites the other.
  EXPECT_EQ(row.server_message_id, "s-5");
  EXPECT_TRUE(row.deleted_at);
}

TEST_F(TextDelivery, AFailedWithdrawalIsReported) {
  Device ann = make_device("ann", 11);
  add_chat("direct", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(delivery_chat_id));
  const auto m = ann.queue("regret");
  const auto path = ann.path;
  api.route("POST", send_route, [&, path](const fake::Request &) {
    auto other = storage::SqliteStore::open(path);
    if (other) (void)other->mark_message_deleted_global(m.id);
    return fake::Reply::json(200, receipt("chat-1", "s-6", m.client_message_id));
  });
  // The post and its receipt go through as before, but the server refuses the delete.
  api.route("POST", "/messenger/messages/s-6/delete",
            fake::Reply::json(403, R"({"error":"not allowed"})"));
  // The message is still on the server at this point, so the call must fail and pass on the
  // server's reason.
  auto failed = ann.core->deliver_text_message(m.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "not allowed");
}
