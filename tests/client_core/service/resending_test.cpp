// Forwards and edits of stored messages against the loopback API server: forwards name their
// origin and go out as ordinary posts; edits reach the server encrypted and change the message
// on this device only once the server has accepted them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "chat_admin_fixture.hpp"
#include "client_core/crypto.hpp"
#include "client_core/formatting.hpp"
#include "support/fake_api/message_log.hpp"

namespace {

namespace models = client_core::models;
namespace crypto = client_core::crypto;
namespace formatting = client_core::formatting;
namespace fake = velmora::testing::fake_api;
using client_core::service::CoreError;
using velmora::testing::ann_id;
using velmora::testing::bob_id;

// A fresh random key in the base64 form that both the store and decrypt_text take.
std::string new_chat_key() {
  crypto::SecretKey key;
  crypto::random_bytes(key.span());
  return crypto::base64_encode(key.span());
}

// One signed-in device against the fake server. The fixture remembers the key of each keyed chat,
// so a test can decrypt what was posted and compare it with what the device stored.
class Resending : public velmora::testing::ChatAdminFixture {
protected:
  void SetUp() override {
    ChatAdminFixture::SetUp();
    sign_in();
  }

  // A server chat whose key this device holds.
  int64_t keyed_chat(const std::string &id, const std::string &kind = "group",
                     const std::string &role = "admin") {
    const int64_t chat = server_chat(id, kind, role);
    // Every chat gets its own key, so a payload encrypted under the source chat's key would not
    // open with the target's.
    keys[chat] = new_chat_key();
    EXPECT_TRUE(store().set_chat_key(chat, keys[chat]));
    return chat;
  }
  // Returns void because ASSERT_TRUE needs that. A failed statement ends only this helper, not the
  // test that called it.
  void exec(const std::string &sql) {
    auto done = store().connection().execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }
  int64_t count(const std::string &sql) {
    return store().connection().query_one<int64_t>(sql).value();
  }
  // The message must exist: the first value() unwraps the store's result, the second the optional
  // row.
  models::Message row(int64_t id) { return store().message(id).value().value(); }

  // A stored message as the import leaves it: synced unless no server id is given.
  int64_t put(int64_t chat, const std::string &author, const std::string &body,
              std::optional<std::string> server_id = std::nullopt, bool outgoing = false,
              models::MessageKind kind = models::MessageKind::message) {
    models::NewMessage m;
    m.chat_id = chat;
    m.server_message_id = server_id;
    m.kind = kind;
    m.author_name = author;
    m.body = body;
    m.outgoing = outgoing;
    // Times rise by one with each stored message (1000, 1001, 1002), so that no two share a time
    // and the order stays fixed.
    m.sent_at = 1000 + (next_sent++);
    // The server id decides the status: with one the message counts as synced, without one it
    // exists only on this device.
    m.status = server_id ? models::MessageStatus::synced : models::MessageStatus::sent_local;
    auto stored = store().insert_message(m);
    EXPECT_TRUE(stored) << stored.error().message();
    return stored ? stored->id : 0;
  }
  // Ann's text, posted through the fake and synced.
  models::Message sent(int64_t chat, const std::string &text) {
    // The two empty arguments stand for no reply and no forward origin.
    auto posted = core->send_local_text_reply_with_forward(chat, text, std::nullopt, std::nullopt);
    EXPECT_TRUE(posted) << posted.error().to_string();
    return posted ? row(posted->id) : models::Message{};
  }
  nlohmann::json last_post() {
    const auto bodies = log.send_bodies();
    // Before the first post this is JSON null. Looking up a key in it gives null again, so a
    // comparison with the expected text fails instead of crashing.
    return bodies.empty() ? nlohmann::json() : nlohmann::json::parse(bodies.back());
  }

  fake::MessageLog log{api};
  // Base64 keys by local chat id, filled by keyed_chat.
  std::map<int64_t, std::string> keys;
  int64_t next_sent = 0;
};

// ---- forwarding -----------------------------------------------------------------------------

TEST_F(Resending, ForwardRefusalsWriteAndSendNothing) {
  const int64_t source = keyed_chat("src");
  const int64_t target = keyed_chat("dst");
  const int64_t deleted = put(source, "bob", "gone", "m-1");
  // Deletion and failure are set by SQL because put writes just the synced and sent_local states.
  exec("UPDATE messages SET deleted_at = 5 WHERE id = " + std::to_string(deleted));
  const int64_t failed = put(source, "ann", "not yet", std::nullopt, true);
  exec("UPDATE messages SET status = 'failed' WHERE id = " + std::to_string(failed));
  struct Case {
    int64_t message;
    std::string error;
  };
  // Building the table also stores its messages, before the first forward runs. The queued and the
  // failed message both lack a server id and get the same answer, and 9999 is an id that no
  // message has.
  const Case cases[] = {
      {put(source, "bob", "[qiv-poll:v1]{}", "m-2", false, models::MessageKind::poll),
       "this message cannot be forwarded"},
      {put(source, "system", "joined", "m-3", false, models::MessageKind::system),
       "this message cannot be forwarded"},
      {deleted, "this message cannot be forwarded"},
      {put(source, "ann", "queued", std::nullopt, true), "wait until the message is synchronized"},
      {failed, "wait until the message is synchronized"},
      {9999, "message is not available"},
  };
  for (const Case &c : cases) {
    auto refused = core->forward_message(c.message, target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
  // Counted once after the loop: a single refusal that left a row in the target or posted
  // something would show here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE chat_id = " + std::to_string(target)), 0);
  EXPECT_TRUE(log.send_bodies().empty());
}

TEST_F(Resending, ForwardsKeepTheirOrigin) {
  const int64_t channel = keyed_chat("news", "channel", "member");
  // The title is what a forwarded channel post must carry as chat_name; the server id "news"
  // becomes its chat_id.
  exec("UPDATE chats SET title = 'News' WHERE id = " + std::to_string(channel));
  const int64_t group = keyed_chat("grp");
  // The name's capitals differ from the author text used below, so finding Bob's id depends on a
  // match that ignores case.
  put_member(group, bob_id, "BoB", "member");
  const int64_t target = keyed_chat("dst");

  models::ForwardOrigin earlier;
  earlier.message_id = "first-post";
  earlier.user_public_id = 99;
  earlier.username = "zed";
  earlier.chat_kind = "direct";
  const int64_t reforward = put(group, "bob", "passed on", "m-5");
  // Marks the stored message as one that was itself forwarded, from user 99 in a direct chat.
  exec("UPDATE messages SET forwarded_from_message_id = 'first-post', "
       "forwarded_from_user_public_id = 99, forwarded_from_username = 'zed', "
       "forwarded_from_chat_kind = 'direct' WHERE id = " +
       std::to_string(reforward));

  // The expected origin of the copy; an empty optional means that the field must be absent, not
  // merely blank.
  struct Case {
    int64_t message;
    std::string server_id;
    std::optional<int64_t> user;
    std::optional<std::string> username;
    std::optional<std::string> chat_id;
    std::optional<std::string> chat_name;
    std::string kind;
  };
  // A channel post names the channel and no user. In a group the author text is stripped: " @@bob
  // " becomes "bob" and gets Bob's id from the member list, while "@carol" is no member and keeps
  // just the name. The message that was already forwarded keeps user 99, "zed" and "direct", but
  // its message id becomes "m-5", the one being forwarded, not "first-post".
  const Case cases[] = {
      {put(channel, "News", "post", "m-1"), "m-1", std::nullopt, std::nullopt, "news", "News",
       "channel"},
      {put(group, " @@bob ", "hi", "m-2"), "m-2", bob_id, "bob", std::nullopt, std::nullopt,
       "group"},
      {put(group, "@carol", "hey", "m-3"), "m-3", std::nullopt, "carol", std::nullopt, std::nullopt,
       "group"},
      {put(group, "@ann", "mine", "m-4", true), "m-4", ann_id, "ann", std::nullopt, std::nullopt,
       "group"},
      {reforward, "m-5", 99, "zed", std::nullopt, std::nullopt, "direct"},
  };
  for (const Case &c : cases) {
    auto forwarded = core->forward_message(c.message, target);
    ASSERT_TRUE(forwarded) << forwarded.error().to_string();
    // The origin is read back from the stored copy, so this checks what was saved and not just
    // what the call returned.
    const models::Message copy = row(forwarded->id);
    EXPECT_EQ(copy.chat_id, target);
    EXPECT_TRUE(copy.outgoing);
    EXPECT_EQ(copy.status, models::MessageStatus::synced);
    ASSERT_TRUE(copy.forwarded_from) << c.server_id;
    const models::ForwardOrigin &origin = *copy.forwarded_from;
    EXPECT_EQ(origin.message_id, c.server_id);
    EXPECT_EQ(origin.user_public_id, c.user) << c.server_id;
    EXPECT_EQ(origin.username, c.username) << c.server_id;
    EXPECT_EQ(origin.chat_id, c.chat_id) << c.server_id;
    EXPECT_EQ(origin.chat_name, c.chat_name) << c.server_id;
    EXPECT_EQ(origin.chat_kind, c.kind) << c.server_id;
    // The post must name the same message as the local row, or other devices would show a
    // different origin.
    EXPECT_EQ(last_post()["forwarded_from_message_id"], c.server_id);
  }
  // One post for each case, so no forward was sent twice.
  EXPECT_EQ(log.messages("dst").size(), std::size(cases));
}

TEST_F(Resending, ForwardCarriesTheWholeDocumentOrThePlainBody) {
  const int64_t source = keyed_chat("src");
  const int64_t target = keyed_chat("dst");
  auto article = formatting::Document::parse("# Title\n\nsome *text*", formatting::Mode::post);
  ASSERT_TRUE(article);
  // Font and size are fields of the document and not part of its text, so they would be lost if a
  // forward carried the text alone.
  article->font = "serif";
  article->font_size = 18;
  // The encoded document is stored as the message body. Reading the row splits it again into
  // document and plain source text, which is why the copy's body below is the bare markup.
  const int64_t rich = put(source, "bob", article->encode(), "m-1");
  const int64_t plain = put(source, "bob", "just words", "m-2");

  auto copy = core->forward_message(rich, target);
  ASSERT_TRUE(copy) << copy.error().to_string();
  const models::Message forwarded = row(copy->id);
  ASSERT_TRUE(forwarded.document);
  EXPECT_EQ(forwarded.document->mode, formatting::Mode::post);
  EXPECT_EQ(forwarded.document->font, "serif");
  EXPECT_EQ(forwarded.document->font_size, 18);
  EXPECT_EQ(forwarded.body, "# Title\n\nsome *text*");
  // The server has the whole document too, so the other devices show its mode and font.
  const auto sent_rich = formatting::Document::decode(
      crypto::decrypt_text(keys[target], last_post()["encrypted_payload"].get<std::string>())
          .value_or(""));
  // This must be checked before the second forward, because last_post looks at the newest post.
  ASSERT_TRUE(sent_rich);
  EXPECT_EQ(sent_rich->mode, formatting::Mode::post);
  EXPECT_EQ(sent_rich->font, "serif");

  auto simple = core->forward_message(plain, target);
  ASSERT_TRUE(simple) << simple.error().to_string();
  EXPECT_EQ(row(simple->id).body, "just words");
  // What reached the server is the text's document under the target chat's key.
  auto opened =
      crypto::decrypt_text(keys[target], last_post()["encrypted_payload"].get<std::string>());
  ASSERT_TRUE(opened);
  // Even plain words are wrapped into a document for the server, although the local row keeps them
  // bare.
  EXPECT_EQ(*opened, formatting::message_body("just words").value());
  // The readable body field stays empty; the text travels in the encrypted payload alone.
  EXPECT_EQ(last_post()["body"], "");
}

// ---- editing ----------------------------------------------------------------------------------

TEST_F(Resending, EditRefusalsChangeNothing) {
  const int64_t chat = local_chat(ChatKind::group);
  struct Case {
    int64_t message;
    std::string text;
    std::string error;
  };
  // Text made up of white space counts as empty. An unknown message is reported through its chat,
  // hence "chat 0" for id 424242. Polls, animations and video notes are refused whoever wrote
  // them: the poll is Bob's, the other two are Ann's own.
  const Case cases[] = {
      {put(chat, "ann", "kept", std::nullopt, true), " \n\t ", "message body is empty"},
      {424242, "new", "chat 0 does not exist"},
      {put(chat, "bob", "[qiv-poll:v1]{}", "m-1", false, models::MessageKind::poll), "new",
       "Published polls and video messages cannot be edited"},
      {put(chat, "ann", "gif", "m-2", true, models::MessageKind::animation), "new",
       "Published polls and video messages cannot be edited"},
      {put(chat, "ann", "round", "m-3", true, models::MessageKind::video_note), "new",
       "Published polls and video messages cannot be edited"},
  };
  for (const Case &c : cases) {
    // Without a file set the edit concerns the text alone and leaves the attachments as they are.
    auto refused = core->edit_message_with_attachments(c.message, c.text, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
  // No message in the store was edited before, so a single edit time would reveal a refused edit
  // that was written after all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE edited_at IS NOT NULL"), 0);
}

TEST_F(Resending, EditRightsFollowRoleAuthorAndChatSetting) {
  struct Case {
    std::string role;
    bool outgoing;
    bool editing_allowed;
    // Empty where the edit must succeed.
    std::optional<std::string> error;
  };
  // The chat setting binds members, even for their own messages, but not the moderator, who edits
  // Bob's message while editing is switched off. A member or guest is refused someone else's
  // message although editing is allowed.
  const Case cases[] = {
      {"member", true, true, std::nullopt},
      {"member", true, false, "message editing is disabled in this chat"},
      {"member", false, true, "only your messages can be edited"},
      {"moderator", false, false, std::nullopt},
      {"owner", false, true, std::nullopt},
      {"guest", false, true, "only your messages can be edited"},
  };
  for (const Case &c : cases) {
    // A new chat for each case, so role and setting do not carry over from the one before.
    const int64_t chat = local_chat(ChatKind::group, c.role);
    // to_string turns the bool into 1 or 0, which fits the integer column.
    exec("UPDATE chats SET allow_message_editing = " + std::to_string(c.editing_allowed) +
         " WHERE id = " + std::to_string(chat));
    // No server id, so an allowed edit is settled on the device; that is why no chat request is
    // expected at the end. The kind also shows that voice messages can be edited, unlike
    // animations and video notes.
    const int64_t message = put(chat, c.outgoing ? "@ann" : "bob", "before", std::nullopt,
                                c.outgoing, models::MessageKind::voice);
    auto edited = core->edit_message_with_attachments(message, "after", std::nullopt);
    // Success maps to an empty optional, so one comparison covers both outcomes: a wrong error
    // text, a missing error and an unexpected one.
    EXPECT_EQ(edited ? std::nullopt : std::optional(edited.error().to_string()), c.error) << c.role;
    EXPECT_EQ(row(message).body, c.error ? "before" : "after") << c.role;
  }
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(Resending, EditOfAnUnsentMessageStaysLocalAndKeepsItsForm) {
  const int64_t chat = local_chat(ChatKind::group);
  auto article = formatting::Document::parse("old", formatting::Mode::article);
  ASSERT_TRUE(article);
  // Values to recognise later: the edit passes new text only, so mode, font and size can come from
  // nowhere but the stored document.
  article->font = "mono";
  article->font_size = 14;
  const int64_t rich = put(chat, "@ann", article->encode(), std::nullopt, true);
  const int64_t plain = put(chat, "@ann", "old plain", std::nullopt, true);

  // The spaces around the text are trimmed, leaving "new **bold**", while the markup inside stays
  // as typed.
  ASSERT_TRUE(core->edit_message_with_attachments(rich, "  new **bold**  ", std::nullopt));
  const models::Message document = row(rich);
  ASSERT_TRUE(document.document);
  EXPECT_EQ(document.body, "new **bold**");
  EXPECT_EQ(document.document->mode, formatting::Mode::article);
  EXPECT_EQ(document.document->font, "mono");
  EXPECT_EQ(document.document->font_size, 14);
  EXPECT_TRUE(document.edited_at);
  // An edit does not turn a local message into one that waits to be sent.
  EXPECT_EQ(document.status, models::MessageStatus::sent_local);

  // A message stored without a document stays without one, even when the new text contains markup.
  ASSERT_TRUE(core->edit_message_with_attachments(plain, "new **plain**", std::nullopt));
  EXPECT_EQ(row(plain).body, "new **plain**");
  EXPECT_FALSE(row(plain).document);
  // Looks at the raw column, since row() would show the same body for an encoded document. A match
  // means that the bare text was stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE body = 'new **plain**'"), 1);
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(Resending, EditOfASentMessageGoesEncryptedAndWaitsForTheServer) {
  const int64_t chat = keyed_chat("grp");
  const models::Message message = sent(chat, "first words");
  ASSERT_TRUE(message.server_message_id);
  // The path needs the id given by the server, so the message has to be posted first.
  const std::string edit_path = "/messenger/messages/" + *message.server_message_id + "/edit";

  ASSERT_TRUE(core->edit_message_with_attachments(message.id, "second words", std::nullopt));
  auto edits = requests_to(edit_path);
  ASSERT_EQ(edits.size(), 1u);
  const auto body = nlohmann::json::parse(edits[0].body);
  EXPECT_EQ(body["body"], "");
  EXPECT_FALSE(body.contains("attachments")); // the server keeps the files
  // The payload must open with this chat's own key, the one other members hold.
  auto opened = crypto::decrypt_text(keys[chat], body["encrypted_payload"].get<std::string>());
  ASSERT_TRUE(opened);
  auto document = formatting::Document::decode(*opened);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->source, "second words");
  EXPECT_EQ(row(message.id).body, "second words");
  EXPECT_EQ(row(message.id).status, models::MessageStatus::synced);
  // The fake server marks the message as edited, so the request changed the existing post.
  EXPECT_TRUE(log.messages("grp").at(0).edited);

  // Refused: the stored message stays as it was.
  api.route("POST", edit_path, fake::Reply::json(403, R"({"error":"edit window closed"})"));
  const auto before = row(message.id);
  auto refused = core->edit_message_with_attachments(message.id, "third words", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "edit window closed");
  EXPECT_EQ(row(message.id).body, "second words");
  // The first edit already set an edit time, so the test compares with the earlier value and does
  // not expect an empty one.
  EXPECT_EQ(row(message.id).edited_at, before.edited_at);

  // A server message in a chat this device no longer links to the server is not edited.
  exec("UPDATE chats SET remote_id = NULL WHERE id = " + std::to_string(chat));
  auto unlinked = core->edit_message_with_attachments(message.id, "fourth", std::nullopt);
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(unlinked.error().to_string(),
            "This chat exists only on this device and is not linked to a server chat. Create or "
            "open the chat again after server synchronization.");
  EXPECT_EQ(row(message.id).body, "second words");
  // Two requests in all, the accepted and the refused one; the edit in the unlinked chat was
  // stopped before anything was sent.
  EXPECT_EQ(requests_to(edit_path).size(), 2u);
}

} // namespace
