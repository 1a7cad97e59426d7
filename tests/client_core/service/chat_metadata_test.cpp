// Encrypted chat titles and descriptions, and discussion chats wired to their channels, against
// a real store, real crypto and the loopback chat directory.
#include "client_core/service/chat_metadata.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chat_admin_fixture.hpp"
#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/message_records.hpp"

namespace {

namespace crypto = client_core::crypto;
namespace cr = client_core::protocol::chat_records;
namespace mr = client_core::protocol::message_records;
namespace service = client_core::service;
using service::CoreError;
using velmora::testing::ann_id;
using DiscussionInfo = decltype(cr::RemoteChat::discussion)::value_type;

// Random bytes in base64, the text form in which encrypt_text, set_chat_key and seal_chat_key all
// take a chat key here. Each call gives a different key, which is how a test gets one that cannot
// open the chat's metadata.
std::string new_metadata_key() {
  crypto::SecretKey key;
  crypto::random_bytes(key.span());
  return crypto::base64_encode(key.span());
}

// Encrypts the text as it stands, whereas encrypt_chat_metadata builds the JSON itself. Payloads
// with a wrong shape, or none at all, can only be made this way.
std::string sealed(const std::string &key, const std::string &text) {
  return crypto::encrypt_text(key, text).value();
}

// Starts each test signed in as Ann, with helpers that build the two server-side halves of a
// discussion: the channel that holds the key, and the discussion record that points at it.
class ChatMetadataTest : public velmora::testing::ChatAdminFixture {
protected:
  // The base fixture has to be set up before sign_in, because signing in works on what it
  // prepares.
  void SetUp() override {
    ChatAdminFixture::SetUp();
    sign_in();
  }

  // A key envelope for this device, as another member's device uploads it.
  std::string envelope_for_me(const std::string &key) {
    // The envelope names this device and its key id and is sealed to the matching public key, so
    // all three must come from the same stored identity. Mixed identities would give an envelope
    // that this device cannot match or open.
    const auto profile = store().active_profile().value().value();
    const auto identity = store().ensure_device_identity(profile.id).value();
    return R"({"recipient_public_user_id":)" + std::to_string(ann_id) +
           R"(,"recipient_device_id":")" + identity.device_id + R"(","recipient_key_id":")" +
           identity.key_id + R"(","encrypted_key":")" +
           crypto::seal_chat_key(identity.public_key, key).value() + R"(","algorithm":")" +
           std::string(crypto::sealed_box_algorithm) + R"("})";
  }

  // The channel on the server, with its key sealed for this device and its real title inside.
  void server_channel(const std::string &id, const std::string &key) {
    // Puts the channel in the directory only. The local store does not know it, so a test that
    // needs its key or title has to make the client fetch it.
    velmora::testing::fake_api::ChatEntry entry;
    entry.id = id;
    entry.title = "plain channel";
    entry.kind = "channel";
    entry.is_private = true;
    entry.profile_background = "aurora";
    entry.created_by_public_user_id = velmora::testing::bob_id;
    entry.members = {{ann_id, "member"}, {velmora::testing::bob_id, "admin"}};
    // The real title is padded with spaces and differs from the plain one. A stored "News"
    // therefore shows both that the metadata was decrypted and that it was trimmed.
    entry.encrypted_metadata = service::encrypt_chat_metadata(key, " News ", "daily").value();
    entry.key_envelopes = {envelope_for_me(key)};
    directory.add_chat(entry);
  }

  // The comments of post "p-9" of channel "ch-1", with the post as its source.
  static cr::RemoteChat discussion_record(const std::string &channel_key) {
    // Builds the record without registering it anywhere; tests pass it straight to
    // upsert_remote_chat_metadata. The ids in the discussion and in the source post agree, "ch-1"
    // and "p-9", and a test that wants a mismatch changes the post afterwards.
    cr::RemoteChat record;
    record.id = "d-1";
    record.title = "Comments";
    record.kind = "group";
    record.role = "member";
    record.created_by_public_user_id = velmora::testing::bob_id;
    record.discussion = DiscussionInfo{"ch-1", "News", "p-9", {}};
    mr::RemoteMessage post;
    post.id = 9;
    post.server_message_id = "p-9";
    post.chat_id = "ch-1";
    post.from_public_user_id = velmora::testing::bob_id;
    post.from_username = "bob";
    post.delivery_status = "sent";
    post.created_at = "2026-01-02T03:04:05Z";
    // The post is sealed with the channel's key, so its body can be read only after that key has
    // reached the device.
    post.encrypted_payload = sealed(channel_key, "the post");
    record.discussion_source = std::move(post);
    return record;
  }

  // Counting requests to the chat's own path tells a real fetch from an answer out of the store.
  size_t fetches_of(const std::string &chat) const {
    return requests_to("/messenger/chats/" + chat).size();
  }
};

TEST_F(ChatMetadataTest, EncryptedTitleAndDescriptionOnceTheKeyIsHere) {
  const int64_t id = server_chat("c-1");
  const std::string key = new_metadata_key();
  const std::string other = new_metadata_key();
  cr::RemoteChat record;
  record.id = "c-1";
  record.title = "plain";
  record.kind = "group";
  record.role = "admin";
  record.is_private = true;
  record.profile_background = "dusk";

  // Without a key the server's plain values stay, whatever the record carries.
  record.encrypted_metadata = service::encrypt_chat_metadata(key, "Real", "").value();
  // A missing key is no error: the call succeeds and leaves the row alone. The title stays "Stored
  // c-1", not the record's "plain", since this call does not copy plain values either.
  ASSERT_TRUE(core->apply_encrypted_chat_metadata(id, record));
  EXPECT_EQ(chat(id).title, "Stored c-1");
  ASSERT_TRUE(store().set_chat_key(id, key));

  struct Case {
    const char *name;
    std::string metadata;
    std::optional<std::string> error; // a crypto error's text
    std::string title;
    std::string description;
    bool written; // the record's settings came with the write
  };
  // Kept in a variable because the expected error comes from decrypting this very text with the
  // chat's own key, so the table need not spell out the crypto library's wording.
  const std::string wrong_key_text = sealed(other, R"({"title":"x","description":""})");
  // The cases fall into three groups: metadata that changes the row, metadata that is valid or
  // blank but changes nothing, and metadata that fails with a crypto error and must leave the row
  // as it was.
  const std::vector<Case> cases = {
      {"the writer's own form", service::encrypt_chat_metadata(key, " Real ", " about ").value(),
       std::nullopt, "Real", "about", true},
      {"other keys and order", sealed(key, R"({"x":[1],"description":"d","title":"t"})"),
       std::nullopt, "t", "d", true},
      {"the stored values apart from spaces",
       sealed(key, R"({"title":"  Stored c-1 ","description":" "})"), std::nullopt, "Stored c-1",
       "", false},
      {"blank", "   ", std::nullopt, "Stored c-1", "", false},
      {"another chat's key", wrong_key_text, crypto::decrypt_text(key, wrong_key_text).error(),
       "Stored c-1", "", false},
      {"not JSON", sealed(key, "title=x"), "chat metadata is invalid", "Stored c-1", "", false},
      {"no description", sealed(key, R"({"title":"x"})"), "chat metadata is invalid", "Stored c-1",
       "", false},
      {"a title that is no text", sealed(key, R"({"title":1,"description":""})"),
       "chat metadata is invalid", "Stored c-1", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the row back before each case, so that no case sees the result of the one before. The
    // values false and "calm" differ from the record's true and "dusk", which makes any settings
    // write visible.
    ASSERT_TRUE(store().update_chat_settings(id, false, false, false, true, "calm", std::nullopt,
                                             std::string("Stored c-1"), std::string("")));
    record.encrypted_metadata = c.metadata;
    auto applied = core->apply_encrypted_chat_metadata(id, record);
    if (c.error) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().kind(), CoreError::Kind::crypto);
      EXPECT_EQ(applied.error().to_string(), *c.error);
    } else {
      EXPECT_TRUE(applied) << applied.error().to_string();
    }
    const auto row = chat(id);
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.description, c.description);
    // These two fields show whether a write took place at all. In the case with "  Stored c-1 "
    // and " ", the trimmed texts equal the stored ones, so nothing is written and the row keeps
    // false and "calm" although the metadata was valid.
    EXPECT_EQ(row.is_private, c.written);
    EXPECT_EQ(row.profile_background, c.written ? "dusk" : "calm");
  }

  // The next sync of the same chat keeps the decrypted values over other plain ones.
  record.encrypted_metadata = service::encrypt_chat_metadata(key, "Real", "about").value();
  ASSERT_TRUE(core->apply_encrypted_chat_metadata(id, record));
  record.title = "plain again";
  record.description = "plain description";
  // A sync writes the plain record first and applies the encrypted metadata after it. The checks
  // come after both calls, so they cover the pair and not the state between them.
  ASSERT_TRUE(core->upsert_remote_chat_metadata(record, "", ann_id));
  ASSERT_TRUE(core->apply_encrypted_chat_metadata(id, record));
  EXPECT_EQ(chat(id).title, "Real");
  EXPECT_EQ(chat(id).description, "about");
}

TEST_F(ChatMetadataTest, DiscussionOfAChannelNotStoredFetchesAndWiresIt) {
  const std::string key = new_metadata_key();
  server_channel("ch-1", key);
  // One call does the whole chain: it writes the discussion row, fetches the unknown channel,
  // opens its key envelope, decrypts the channel's title and the source post, and then gives the
  // thread its title, settings and key.
  auto written = core->upsert_remote_chat_metadata(discussion_record(key), "sub", ann_id);
  ASSERT_TRUE(written) << written.error().to_string();
  // The returned row is a snapshot taken before the wiring, so it still has the server's title.
  // Code that needs the final values must read the row again, as chat(written->id) does below.
  EXPECT_EQ(written->title, "Comments") << "the row as first written";
  EXPECT_EQ(fetches_of("ch-1"), 1U);

  const auto channel = store().chat_by_remote_id("ch-1").value().value();
  EXPECT_EQ(channel.title, "News");
  EXPECT_EQ(channel.description, "daily");
  EXPECT_EQ(store().chat_key(channel.id).value().value().str(), key);
  EXPECT_EQ(store().message_by_server_id("p-9").value().value().body, "the post");

  const auto thread = chat(written->id);
  // The thread is named after the channel's decrypted title plus a fixed suffix: "News" gives
  // "News · Комментарии".
  EXPECT_EQ(thread.title, "News · Комментарии");
  // Privacy and background come from the channel, true and "aurora". Posting stays open to members
  // even though the parent is a channel, while inviting is left to admins.
  EXPECT_TRUE(thread.is_private);
  EXPECT_FALSE(thread.admin_only_messages);
  EXPECT_TRUE(thread.admin_only_invites);
  EXPECT_TRUE(thread.allow_message_editing);
  EXPECT_EQ(thread.profile_background, "aurora");
  EXPECT_EQ(store().chat_key(thread.id).value().value().str(), key);
  EXPECT_EQ(store().discussion_info(thread.id).value().value().message_id, "p-9");

  // Again, with the server's title already the right one: no fetch, no settings written.
  auto again = discussion_record(key);
  again.title = "News · Комментарии";
  again.profile_background = "mine"; // the channel's would come with a settings write
  // The upsert itself stores the record's "mine". A settings write after it would bring back
  // "aurora", so the surviving "mine" proves that the matching title skipped that step.
  ASSERT_TRUE(core->upsert_remote_chat_metadata(again, "sub", ann_id));
  EXPECT_EQ(fetches_of("ch-1"), 1U);
  EXPECT_EQ(chat(thread.id).profile_background, "mine");
}

TEST_F(ChatMetadataTest, DiscussionSourceOfAnotherPostIsRefused) {
  const std::string key = new_metadata_key();
  // The channel and its key are already stored, so neither a fetch nor a missing key can be the
  // reason for the refusal. Only the mismatch between the post and the discussion is left.
  const int64_t channel = server_chat("ch-1", "channel", "member");
  ASSERT_TRUE(store().set_chat_key(channel, key));
  struct Case {
    const char *name;
    std::string chat_id;
    std::string message_id;
  };
  // Each case changes just one of the two ids, so both have to match the discussion's "ch-1" and
  // "p-9". Both cases work on the same "d-1" row, which the refused call leaves in place.
  for (const Case &c : {Case{"another post", "ch-1", "p-8"}, Case{"another chat", "ch-2", "p-9"}}) {
    SCOPED_TRACE(c.name);
    auto record = discussion_record(key);
    record.discussion_source->chat_id = c.chat_id;
    record.discussion_source->server_message_id = c.message_id;
    auto refused = core->upsert_remote_chat_metadata(record, "", ann_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::invalid);
    EXPECT_EQ(refused.error().to_string(), "server returned a different discussion source");
    // The row and its discussion record stay; nothing reached the channel.
    const auto thread = store().chat_by_remote_id("d-1").value().value();
    EXPECT_EQ(thread.title, "Comments");
    EXPECT_TRUE(store().discussion_info(thread.id).value());
    EXPECT_FALSE(store().message_by_server_id(c.message_id).value());
    // The channel's key was at hand, yet the thread did not get it: the source is checked before
    // the key is passed on.
    EXPECT_EQ(store().chat_key(thread.id).value(), std::nullopt);
  }
}

TEST_F(ChatMetadataTest, AFailedChannelFetchLeavesTheDiscussionAsWritten) {
  const std::string key = new_metadata_key();
  api.route("GET", "/messenger/chats/ch-1",
            velmora::testing::fake_api::Reply::json(403, R"({"error":"channel is closed"})"));
  // The discussion row is written before the channel is fetched, so a 403 cannot undo it. The
  // caller gets the server's own text as a message error, and the thread stays without a key.
  auto failed = core->upsert_remote_chat_metadata(discussion_record(key), "", ann_id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::message);
  EXPECT_EQ(failed.error().to_string(), "channel is closed");
  const auto thread = store().chat_by_remote_id("d-1").value().value();
  EXPECT_EQ(thread.title, "Comments");
  EXPECT_TRUE(store().discussion_info(thread.id).value());
  EXPECT_EQ(store().chat_key(thread.id).value(), std::nullopt);
  EXPECT_FALSE(store().chat_by_remote_id("ch-1").value());
}

TEST_F(ChatMetadataTest, ChannelRecordNamingTheDiscussionBackIsNotFollowed) {
  // A server whose channel claims to be a discussion of the discussion chat: each would fetch
  // the other, neither ever getting a key.
  api.route("GET", "/messenger/chats/ch-1",
            velmora::testing::fake_api::Reply::json(
                200, R"({"discussion":{"channel_id":"d-1","channel_name":"x","message_id":"p-1",)"
                     R"("rules":{}},"id":"ch-1","title":"News","kind":"channel",)"
                     R"("is_private":false,"admin_only_messages":true,"role":"member",)"
                     R"("created_by_public_user_id":4201})"));
  // A fetch back would get a well-formed answer that names "ch-1" again, so the server does not
  // end the loop. The client has to.
  api.route("GET", "/messenger/chats/d-1",
            velmora::testing::fake_api::Reply::json(
                200, R"({"discussion":{"channel_id":"ch-1","channel_name":"News",)"
                     R"("message_id":"p-9","rules":{}},"id":"d-1","title":"Comments",)"
                     R"("kind":"group","is_private":false,"admin_only_messages":false,)"
                     R"("role":"member","created_by_public_user_id":4201})"));
  auto record = discussion_record(new_metadata_key());
  // Without a source post there is nothing to check or decrypt, which leaves the following of
  // channels as the one thing under test.
  record.discussion_source.reset();
  auto written = core->upsert_remote_chat_metadata(record, "", ann_id);
  ASSERT_TRUE(written) << written.error().to_string();
  // The channel is fetched once for the discussion, but the discussion named in the channel's own
  // record is not fetched in turn. That record is still saved, as the "d-1" below shows.
  EXPECT_EQ(fetches_of("ch-1"), 1U);
  EXPECT_EQ(fetches_of("d-1"), 0U);
  const auto channel = store().chat_by_remote_id("ch-1").value().value();
  EXPECT_EQ(store().discussion_info(channel.id).value().value().channel_id, "d-1");
  EXPECT_EQ(chat(written->id).title, "News · Комментарии");
}

} // namespace
