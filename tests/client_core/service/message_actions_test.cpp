// Deleting and pinning stored messages, reactions and poll votes, against the loopback API
// server's message log and its reaction and poll desk.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chat_admin_fixture.hpp"
#include "client_core/storage/messages.hpp"
#include "records/reaction_types.hpp"
#include "shared/polls.hpp"
#include "support/fake_api/message_extras_desk.hpp"
#include "support/fake_api/message_log.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = client_core::models;
namespace fake = velmora::testing::fake_api;
using client_core::service::CoreError;
using models::ChatKind;

// Both languages sit in one string, so the reaction test compares the refusal whole and needs no
// locale.
constexpr std::string_view choose_one_emoji = "Выберите один emoji / Choose one emoji";

// Local rows and the server's log are filled separately: message() writes a row to the store,
// logged_chat() seeds the log, and a test joins the two by giving the row a seeded server id such
// as "msg-1". Effects are then read on both sides, through row() and log.messages(), while
// bodies_to() and chat_requests() show what was sent.
class MessageActions : public velmora::testing::ChatAdminFixture {
protected:
  // A stored message; `server_id` makes it synced.
  models::Message message(int64_t chat_id, std::string body, bool outgoing,
                          std::optional<std::string> server_id = std::nullopt,
                          models::MessageStatus status = models::MessageStatus::synced) {
    // The status defaults to synced even without a server id, so a test about a message still on
    // its way has to pass sent_local itself.
    models::NewMessage row;
    row.chat_id = chat_id;
    row.author_name = outgoing ? "@ann" : "@bob";
    row.body = std::move(body);
    row.outgoing = outgoing;
    row.server_message_id = std::move(server_id);
    row.status = status;
    row.sent_at = 100;
    auto stored = store().insert_message(row);
    // An ASSERT macro cannot be used in a function that returns a value, so a failed insert is
    // recorded here and the caller goes on with a default message.
    EXPECT_TRUE(stored) << stored.error().message();
    return stored ? *stored : models::Message{};
  }
  // An empty result means the row itself is gone. A message deleted for everyone still has a row,
  // with deleted_at set.
  std::optional<models::Message> row(int64_t id) { return store().message(id).value(); }
  // A cached file of the message, as a finished download leaves it.
  fs::path cached_file(int64_t message_id, const std::string &name) {
    // The file is really written to disk before the attachment points at it, so a test can check
    // the row and the file separately. The storage key comes from the name, "photo.png" giving
    // "key-photo.png", so two files in one test need different names.
    const fs::path file = write_file(cache() / name, "decrypted bytes");
    models::NewAttachment attachment;
    attachment.message_id = message_id;
    attachment.file_name = name;
    attachment.mime_type = "image/png";
    attachment.local_path = file.string();
    attachment.storage_key = "key-" + name;
    EXPECT_TRUE(store().insert_attachment(attachment));
    return file;
  }
  // A server chat whose log holds `count` messages, "msg-1" … (numbered across chats).
  int64_t logged_chat(const std::string &id, unsigned count, std::string kind = "group",
                      std::string role = "admin") {
    // The log is seeded under the same id as the chat. A count of 0 gives a chat the server knows
    // with no messages in it, and the seeded messages get no local rows from here.
    const int64_t chat_id = server_chat(id, std::move(kind), std::move(role));
    log.seed(id, count);
    return chat_id;
  }
  std::vector<std::string> bodies_to(std::string_view path) const {
    // Bodies come in the order of the requests, so comparing the whole vector checks number, order
    // and content at once. A request without a body appears as an empty string.
    std::vector<std::string> out;
    for (const auto &request : requests_to(path))
      out.push_back(request.body);
    return out;
  }

  // Both serve their routes on the base fixture's api, which exists before these members are
  // built. A route added later inside a test answers in their place for its path.
  fake::MessageLog log{api};
  fake::MessageExtrasDesk extras{api};
};

// delete_message takes no chat id, so with no row to supply one the error names chat 0. Both
// scopes are tried because they have to refuse alike.
TEST_F(MessageActions, AnUnknownMessageIsChatZero) {
  sign_in();
  for (const bool global : {false, true}) {
    auto deleted = core->delete_message(999, global);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().to_string(), "chat 0 does not exist");
  }
}

TEST_F(MessageActions, WhoMayDeleteSomeoneElsesMessageForEveryone) {
  sign_in();
  struct Case {
    ChatKind kind;
    std::string role;
    bool outgoing;
    bool allowed;
  };
  // A role counts in groups and channels but not in direct chats: a moderator may delete another's
  // message in a group and is refused in a direct chat. The author needs no role, so even a
  // channel guest may delete an own message.
  const Case cases[] = {
      {ChatKind::group, "moderator", false, true}, {ChatKind::channel, "owner", false, true},
      {ChatKind::group, "admin", false, true},     {ChatKind::direct, "moderator", false, false},
      {ChatKind::group, "member", false, false},   {ChatKind::channel, "guest", false, false},
      {ChatKind::direct, "member", true, true},    {ChatKind::channel, "guest", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.role + (c.outgoing ? " own" : " other's"));
    // A new chat for each case keeps roles apart, and a chat of this device alone leaves the
    // decision to the local permission check.
    const int64_t chat_id = local_chat(c.kind, c.role);
    const models::Message m = message(chat_id, "words", c.outgoing);
    auto deleted = core->delete_message(m.id, true);
    EXPECT_EQ(static_cast<bool>(deleted), c.allowed);
    const auto after = row(m.id);
    // Deletion for everyone keeps the row as a stub, so the row must be found whether the case is
    // allowed or refused.
    ASSERT_TRUE(after);
    if (c.allowed) {
      EXPECT_TRUE(after->deleted_at);
      EXPECT_EQ(after->body, client_core::storage::messages::deleted_message_body);
    } else {
      EXPECT_EQ(deleted.error().to_string(),
                "only the author or a chat moderator can delete messages globally");
      EXPECT_EQ(after->body, "words");
      EXPECT_FALSE(after->deleted_at);
    }
  }
  EXPECT_EQ(chat_requests(), 0u); // none of these messages reached a server
}

// The row is removed outright, which by itself would let the next import of msg-1 bring the
// message back. The hidden mark on the server id prevents that, and it has to be made locally
// because the server is not told.
TEST_F(MessageActions, DeletingForMeNeverAsksTheServerAndKeepsTheServerCopyHidden) {
  sign_in();
  const int64_t chat_id = logged_chat("c-1", 1);
  const models::Message m = message(chat_id, "message 1", false, "msg-1");
  const fs::path file = cached_file(m.id, "photo.png");

  ASSERT_TRUE(core->delete_message(m.id, false));
  EXPECT_FALSE(row(m.id));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(store().is_remote_message_hidden("msg-1").value());
  EXPECT_EQ(chat_requests(), 0u);
  EXPECT_FALSE(log.messages("c-1").at(0).deleted);
}

TEST_F(MessageActions, DeletingASyncedMessageForEveryoneAsksTheServerFirst) {
  sign_in();
  const int64_t chat_id = logged_chat("c-1", 2);
  const models::Message refused = message(chat_id, "message 1", true, "msg-1");
  const models::Message m = message(chat_id, "message 2", true, "msg-2");
  const fs::path file = cached_file(m.id, "photo.png");
  const fs::path refused_file = cached_file(refused.id, "kept.png");
  const int64_t reply = message(chat_id, "re", false).id;
  // message() has no parameter for a reply, so the link and the quoted text are written straight
  // into the row.
  ASSERT_TRUE(store().connection().execute(
      "UPDATE messages SET reply_to_message_id = ?1, reply_to_body = 'message 2' WHERE id = ?2",
      m.id, reply));

  // This takes over the route of msg-1 alone; the deletion of msg-2 still reaches the message log
  // and is carried out there.
  api.route("POST", "/messenger/messages/msg-1/delete",
            fake::Reply::json(403, R"({"error":"message is too old to delete"})"));
  auto failed = core->delete_message(refused.id, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "message is too old to delete");
  // The body, the attachment row and the cached file all outlast the refusal. Had they been
  // cleared before the answer came, the message would be lost here while the others in the chat
  // still had it.
  EXPECT_EQ(row(refused.id)->body, "message 1");
  EXPECT_EQ(row(refused.id)->attachments.size(), 1u);
  EXPECT_TRUE(fs::exists(refused_file));

  ASSERT_TRUE(core->delete_message(m.id, true));
  EXPECT_EQ(bodies_to("/messenger/messages/msg-2/delete"),
            std::vector<std::string>{R"({"scope":"global"})"});
  EXPECT_TRUE(log.messages("c-1").at(1).deleted);
  // The stub keeps its id but loses its attachments and cached file. The quote in the reply is a
  // separate copy of the text, so it has to be overwritten too or the deleted words would stay
  // readable there.
  const auto stub = row(m.id);
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->body, client_core::storage::messages::deleted_message_body);
  EXPECT_TRUE(stub->attachments.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(row(reply)->reply_to_body, client_core::storage::messages::deleted_message_body);
}

// The chat is on the server, but the row has no server id to put in a request. The deletion is
// therefore done locally and still leaves a stub with deleted_at set.
TEST_F(MessageActions, AMessageTheServerNeverGotIsDeletedForEveryoneHereOnly) {
  sign_in();
  const int64_t chat_id = logged_chat("c-1", 0);
  const models::Message pending =
      message(chat_id, "on its way", true, std::nullopt, models::MessageStatus::sent_local);
  ASSERT_TRUE(core->delete_message(pending.id, true));
  EXPECT_TRUE(row(pending.id)->deleted_at);
  EXPECT_EQ(chat_requests(), 0u);
}

// pin_message has no argument for the direction: it reads the present state and turns it round.
// The request states the result, pinned true and then false, instead of asking the server to
// toggle.
TEST_F(MessageActions, PinningTwiceOnAServerChatPinsThenUnpins) {
  sign_in();
  const int64_t chat_id = logged_chat("c-1", 1);
  const models::Message m = message(chat_id, "meet at noon", false, "msg-1");

  ASSERT_TRUE(core->pin_message(chat_id, m.id));
  // A pin lives in several places that must agree: the flag on the row, the chat's pinned id with
  // its copy of the text, and the server's log.
  EXPECT_TRUE(row(m.id)->is_pinned);
  EXPECT_EQ(chat(chat_id).pinned_message_id, m.id);
  EXPECT_EQ(chat(chat_id).pinned_message_body, "meet at noon");
  EXPECT_TRUE(log.messages("c-1").at(0).pinned);

  ASSERT_TRUE(core->pin_message(chat_id, m.id));
  EXPECT_FALSE(row(m.id)->is_pinned);
  EXPECT_EQ(chat(chat_id).pinned_message_id, std::nullopt);
  EXPECT_FALSE(log.messages("c-1").at(0).pinned);
  EXPECT_EQ(bodies_to("/messenger/chats/c-1/pin-message"),
            (std::vector<std::string>{R"({"message_id":"msg-1","pinned":true})",
                                      R"({"message_id":"msg-1","pinned":false})"}));

  // A refusal leaves the pin as it was.
  api.route("POST", "/messenger/chats/c-1/pin-message",
            fake::Reply::json(403, R"({"error":"pins are closed"})"));
  // The message is unpinned at this point, so this third call asks to pin it again, and the flag
  // must stay false when the server says no.
  auto refused = core->pin_message(chat_id, m.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "pins are closed");
  EXPECT_FALSE(row(m.id)->is_pinned);
}

TEST_F(MessageActions, TheChatsPinnedMessageWithoutItsFlagIsUnpinned) {
  const int64_t chat_id = local_chat(ChatKind::group);
  const models::Message m = message(chat_id, "meet at noon", false);
  const models::Message older = message(chat_id, "older pin", false);
  ASSERT_TRUE(store().pin_message(chat_id, older.id));
  // This makes the chat point at a message whose own flag is unset, while the older one keeps its
  // flag. The chat's pointer has to count as pinned as well, or the call below would pin the
  // message instead of unpinning it.
  ASSERT_TRUE(store().connection().execute(
      "UPDATE chats SET pinned_message_id = ?1, pinned_message_body = 'meet at noon' WHERE id = ?2",
      m.id, chat_id));

  ASSERT_TRUE(core->pin_message(chat_id, m.id));
  EXPECT_FALSE(row(m.id)->is_pinned);
  // With the current pin gone, the chat falls back to the message that is still flagged, and its
  // text is copied along with the id.
  EXPECT_EQ(chat(chat_id).pinned_message_id, older.id);
  EXPECT_EQ(chat(chat_id).pinned_message_body, "older pin");
}

TEST_F(MessageActions, PinRefusalsComeBeforeAnyRequest) {
  sign_in();
  const int64_t server = logged_chat("c-1", 0);
  const models::Message unsynced =
      message(server, "soon", true, std::nullopt, models::MessageStatus::sent_local);
  const int64_t channel = server_chat("c-2", "channel", "member");
  // It has a server id, so in the channel case the member's role is the one ground left for
  // refusal.
  const models::Message post = message(channel, "post", false, "msg-x");
  const int64_t other = local_chat(ChatKind::group);

  struct Case {
    const char *name;
    int64_t chat_id;
    int64_t message_id;
    std::string error;
  };
  // A message of another chat is reported like an unknown one, and the error names the chat that
  // was passed in, not the chat the message belongs to.
  const Case cases[] = {
      {"unsynced", server, unsynced.id, "wait until this message is synced before pinning it"},
      {"channel member", channel, post.id,
       "only admins or moderators can pin messages in channels"},
      {"another chat's message", other, post.id,
       "chat " + std::to_string(other) + " does not exist"},
      {"unknown message", server, 999, "chat " + std::to_string(server) + " does not exist"},
      {"unknown chat", 999, post.id, "chat 999 does not exist"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto pinned = core->pin_message(c.chat_id, c.message_id);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().to_string(), c.error);
  }
  EXPECT_EQ(chat_requests(), 0u);
  EXPECT_FALSE(row(post.id)->is_pinned);

  // Unpinning waits for the sync as well; the same message in a chat of this device alone is
  // pinned at once.
  ASSERT_TRUE(store().pin_message(server, unsynced.id));
  // The pin was set through the store because the core would have refused it. The error now speaks
  // of unpinning, which shows that the direction is settled before the sync check words its
  // refusal.
  auto unpin = core->pin_message(server, unsynced.id);
  ASSERT_FALSE(unpin);
  EXPECT_EQ(unpin.error().to_string(), "wait until this message is synced before unpinning it");
  const int64_t local = local_chat(ChatKind::group);
  const models::Message here =
      message(local, "here only", true, std::nullopt, models::MessageStatus::sent_local);
  ASSERT_TRUE(core->pin_message(local, here.id));
  EXPECT_TRUE(row(here.id)->is_pinned);
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(MessageActions, ReactionsAreOneEmojiAndComeBackAsTheServersSnapshot) {
  sign_in();
  const std::string thumbs = "\xF0\x9F\x91\x8D";
  std::string long_cluster = thumbs;
  // Starting from 4 bytes and adding 2 at a time, the loop stops at 66, the first size above 64.
  // The text is still one cluster, so length is the only reason to refuse it.
  while (long_cluster.size() <= 64)
    long_cluster += "\xCC\x81"; // combining marks keep it one cluster
  // In order: two clusters, one that is too long, plain letters and an empty string. They share
  // one error text, and the request count below shows that they were stopped before any request.
  for (const std::string &bad : {thumbs + thumbs, long_cluster, std::string("ok"), std::string()}) {
    auto refused = core->set_message_reaction("msg-1", bad, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), choose_one_emoji);
  }
  EXPECT_EQ(chat_requests(), 0u);

  auto added = core->set_message_reaction("msg-1", thumbs, true);
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(added->message_id, "msg-1");
  ASSERT_EQ(added->reactions.size(), 1u);
  EXPECT_EQ(added->reactions[0], (reactions_ui::reaction_types::Reaction{thumbs, 1, true}));
  auto removed = core->set_message_reaction("msg-1", thumbs, false);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_TRUE(removed->reactions.empty());
  // The version grows from one answer to the next, so a newer snapshot can be told from an older
  // one.
  EXPECT_GT(removed->version, added->version);
  // The list also holds the requests made before this test's own, so the two reaction calls are
  // looked up from its end.
  const auto sent = api.requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2].method, "PUT");
  EXPECT_EQ(sent.back().method, "DELETE");
  EXPECT_EQ(sent.back().body, R"({"emoji":")" + thumbs + R"("})");
}

TEST_F(MessageActions, PollVotesGoAsGivenAndNoSelectionIsNull) {
  sign_in();
  extras.open_poll("msg-7", 3);
  auto voted = core->update_poll("msg-7", std::vector<uint64_t>{2, 0}, false);
  ASSERT_TRUE(voted) << voted.error().to_string();
  // The choice keeps the order given, 2 before 0, and is not sorted. One voter with two options
  // adds one to counts 0 and 2 but just one to total_voters.
  EXPECT_EQ(voted->selected, (std::vector<uint64_t>{2, 0}));
  EXPECT_EQ(voted->counts, (std::vector<uint64_t>{1, 0, 1}));
  EXPECT_EQ(voted->total_voters, 1u);

  // The poll has 3 options, so index 5 is out of range. The bodies compared below include this
  // vote, so it is the server that refuses it and not a check made before sending.
  auto bad = core->update_poll("msg-7", std::vector<uint64_t>{5}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid poll option");

  auto closed = core->update_poll("msg-7", std::nullopt, true);
  ASSERT_TRUE(closed) << closed.error().to_string();
  EXPECT_TRUE(closed->closed);
  // Reading uses the same path as voting but sends no body, which accounts for the empty string at
  // the end of the expected list.
  auto read = core->poll_snapshot("msg-7");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, *closed);
  EXPECT_EQ(bodies_to("/messenger/messages/msg-7/poll"),
            (std::vector<std::string>{R"({"close":false,"selected":[2,0]})",
                                      R"({"close":false,"selected":[5]})",
                                      R"({"close":true,"selected":null})", ""}));

  auto missing = core->poll_snapshot("msg-8");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::message);
  EXPECT_TRUE(missing.error().to_string().starts_with("server failed with HTTP 404"));
}

} // namespace
