// Channel discussions and subscriptions against the loopback API server: a channel subscribed, a
// post's discussion opened and read, the rules saved by moderators only and the media they allow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"

#include "chat_admin_fixture.hpp"
#include "support/fake_api/discussion_desk.hpp"

namespace {

namespace models = client_core::models;
namespace dt = discussions_ui::discussion_types;
using models::MessageKind;
using velmora::testing::ann_id;

// One text holds both languages, and the tests compare it whole.
constexpr std::string_view disabled =
    "Этот тип вложений запрещён в обсуждениях канала / This media type is disabled in discussions";

// Adds a discussion desk to the chat fixture. The tests compare local state with the requests the
// server received, so a check made only on the client shows up as no request.
class Discussions : public velmora::testing::ChatAdminFixture {
protected:
  // Writes a post straight into the local store, without a request. A nullopt server id makes a
  // post the server does not know. Returns the local row id, or 0 after a recorded failure.
  int64_t post(int64_t chat_id, std::optional<std::string> server_id,
               MessageKind kind = MessageKind::message, bool outgoing = false) {
    models::NewMessage message;
    message.chat_id = chat_id;
    message.server_message_id = std::move(server_id);
    message.kind = kind;
    message.author_name = "editor";
    message.body = "the post";
    message.outgoing = outgoing;
    message.status = models::MessageStatus::synced;
    auto stored = store().insert_message(message);
    EXPECT_TRUE(stored) << stored.error().message();
    return stored ? stored->id : 0;
  }
  // Counts requests whose path contains "discussion" anywhere, both for opening a thread and for
  // saving rules. Paths such as /subscribe are not counted.
  size_t discussion_requests() const {
    size_t n = 0;
    for (const auto &request : api.requests())
      if (request.path.find("discussion") != std::string::npos) ++n;
    return n;
  }

  velmora::testing::fake_api::DiscussionDesk desk{api};
};

TEST_F(Discussions, AChannelSubscribedAndAPostsDiscussionOpenedAndRead) {
  sign_in();
  // Starts as a guest; subscribing below keeps the same local chat id and does not create a second
  // chat.
  const int64_t channel = server_chat("news", "channel", "guest");
  auto subscribed = core->subscribe_channel(channel);
  ASSERT_TRUE(subscribed) << subscribed.error().to_string();
  EXPECT_EQ(subscribed->id, channel);
  EXPECT_EQ(subscribed->title, "Server news");
  EXPECT_EQ(member_roles(channel).size(), 2u);
  EXPECT_EQ(requests_to("/messenger/chats/news/subscribe").at(0).body, "{}");

  // Set before the discussion is opened, as the rules cached with it come from the server's
  // answer.
  desk.set_rules_answer("news",
                        R"({"files":false,"voice":true,"video":false,"show_participants":true})");
  // Stored as outgoing and written by "editor", so the later check can tell that discussion_root
  // changes both for display.
  const int64_t root = post(channel, "p9", MessageKind::message, true);
  auto opened = core->open_discussion(channel, root);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_NE(opened->id, channel);
  EXPECT_EQ(opened->remote_id, "discussion-1");
  // The stored discussion is titled after its channel, whatever the server called it.
  EXPECT_EQ(opened->title, "Server news · Комментарии");
  // The link back to the channel is kept as server ids, "news" and "p9", not as local row ids.
  const auto info = store().discussion_info(opened->id).value();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->channel_id, "news");
  EXPECT_EQ(info->message_id, "p9");
  EXPECT_TRUE(info->rules.voice);
  // Opening it again finds the same chat.
  EXPECT_EQ(core->open_discussion(channel, root).value().id, opened->id);

  // The root shows as the channel's post, under the channel's current title.
  auto shown = core->discussion_root(opened->id);
  // Two checks: the read succeeded, and a root post was found.
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->id, root);
  EXPECT_EQ((*shown)->author_name, "Server news");
  // The row is the same as root, but shown as the channel's: the author "editor" becomes "Server
  // news" and outgoing turns from true to false.
  EXPECT_FALSE((*shown)->outgoing);

  auto overview = core->discussion_overview(channel);
  ASSERT_TRUE(overview) << overview.error().to_string();
  // Must hold before threads[0] is read, hence ASSERT and not EXPECT.
  ASSERT_EQ(overview->threads.size(), 1u);
  EXPECT_EQ(overview->threads[0].message_id, "p9");
  EXPECT_EQ(overview->threads[0].chat_id, "discussion-1");
  EXPECT_TRUE(overview->rules.voice);

  // What the discussion allows: voice only.
  const std::vector<std::pair<MessageKind, bool>> kinds{
      {MessageKind::message, false},    {MessageKind::animation, false},
      {MessageKind::poll, false},       {MessageKind::voice, true},
      {MessageKind::video_note, false}, {MessageKind::system, false}};
  // Each kind is tried in the discussion and in the channel itself. The channel has no discussion
  // information of its own, so the rules do not apply there and every kind passes, even those
  // refused in the thread.
  for (const auto &[kind, allowed] : kinds) {
    auto checked = core->ensure_discussion_media(opened->id, kind);
    EXPECT_EQ(checked.has_value(), allowed) << models::as_db(kind);
    if (!checked) {
      EXPECT_EQ(checked.error().to_string(), disabled);
    }
    EXPECT_TRUE(core->ensure_discussion_media(channel, kind)) << models::as_db(kind);
  }
  const auto file = write_file(velmora::testing::test_folder() / "pick" / "a.png", "png");
  const std::vector<client_core::service::LocalFile> files{{file, false}};
  // Sending applies the same rules as the direct check: the picture is refused because files are
  // off. Nothing may be left in the chat afterwards, not even a failed message.
  auto refused = core->send_local_files_with_options(opened->id, files, "", std::nullopt,
                                                     client_core::service::VideoSendQuality::P1080);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), disabled);
  EXPECT_EQ(store().latest_messages_from(opened->id, 10, std::nullopt).value().size(), 0u);
}

TEST_F(Discussions, OpeningRefusalsComeBeforeAnyRequest) {
  sign_in();
  const int64_t channel = server_chat("news", "channel");
  const int64_t other = server_chat("other", "group");
  struct Case {
    int64_t post;
    std::string error;
  };
  // Building the table also stores the posts. The first three have a server id but the wrong kind
  // or the wrong chat. The last two, a post without a server id and an id that is not stored, both
  // give the empty body error.
  const std::vector<Case> cases{
      {post(channel, "v1", MessageKind::video_note), "This message has no discussion"},
      {post(channel, "s1", MessageKind::system), "This message has no discussion"},
      {post(other, "o1"), "This message has no discussion"},
      {post(channel, std::nullopt), "message body is empty"},
      {9999, "message body is empty"},
  };
  for (const Case &c : cases) {
    auto opened = core->open_discussion(channel, c.post);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), c.error);
  }
  EXPECT_EQ(core->open_discussion(777, 1).error().to_string(), "chat 777 does not exist");
  const int64_t local = local_chat(ChatKind::channel);
  // A channel that exists only locally has no server id to ask with, so it is reported like a chat
  // that does not exist, the same as 777 above.
  const auto unlinked = core->open_discussion(local, post(local, "l1"));
  EXPECT_EQ(unlinked.error().kind(), client_core::service::CoreError::Kind::chat_missing);
  EXPECT_EQ(core->subscribe_channel(local).error().to_string(),
            "chat " + std::to_string(local) + " does not exist");
  EXPECT_EQ(core->discussion_overview(local).error().kind(),
            client_core::service::CoreError::Kind::chat_missing);
  // Checked once at the end, so it covers every refusal above: none of them reached the server's
  // discussion paths.
  EXPECT_EQ(discussion_requests(), 0u);
}

TEST_F(Discussions, OnlyModeratorsSaveRules) {
  sign_in();
  // In the order files, voice, video, show_participants, as the request body below shows. The
  // values alternate, so swapping two neighbours would be noticed.
  const dt::DiscussionRules rules{true, false, true, false};
  const int64_t local_member = local_chat(ChatKind::channel, "member");
  const int64_t local_owner = local_chat(ChatKind::channel, "owner");
  const int64_t server_member = server_chat("news", "channel", "member");
  // The role alone decides: a plain member is refused whether or not the chat is on the server.
  for (int64_t chat : {local_member, server_member})
    EXPECT_EQ(core->save_discussion_rules(chat, rules).error().to_string(),
              "Only moderators can change discussions");
  // An owner may save rules for a channel without a server id, and they stay local: the request
  // count is still zero.
  EXPECT_TRUE(core->save_discussion_rules(local_owner, rules));
  EXPECT_EQ(discussion_requests(), 0u);

  const int64_t server_moderator = server_chat("tech", "channel", "moderator");
  ASSERT_TRUE(core->save_discussion_rules(server_moderator, rules));
  const auto saved = requests_to("/messenger/chats/tech/discussions");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].method, "POST");
  EXPECT_EQ(saved[0].body,
            R"({"files":true,"voice":false,"video":true,"show_participants":false})");
  // The overview returns the rules just saved, equal in all fields.
  EXPECT_EQ(core->discussion_overview(server_moderator).value().rules, rules);
}

TEST_F(Discussions, TheRootPostOfADiscussion) {
  const int64_t plain = local_chat(ChatKind::group);
  // A chat without discussion information is no error: the call succeeds and holds nothing.
  EXPECT_EQ(core->discussion_root(plain).value(), std::nullopt);

  const int64_t thread = local_chat(ChatKind::group, "member", std::nullopt, false, "Comments");
  // Links the thread to channel "gone", which has no chat row here, and to post "p7", with default
  // rules.
  ASSERT_TRUE(store().cache_discussion(thread, {"gone", "Old Channel", "p7", {}}));
  EXPECT_EQ(core->discussion_root(thread).value(), std::nullopt); // post not stored

  // The post lies in an unrelated group, which shows that the root is found by its server message
  // id and not through the channel.
  const int64_t holder = local_chat(ChatKind::group);
  const int64_t root = post(holder, "p7", MessageKind::message, true);
  auto shown = core->discussion_root(thread);
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->id, root);
  // With no channel row to give a current title, the title cached with the discussion is shown.
  EXPECT_EQ((*shown)->author_name, "Old Channel");
  EXPECT_FALSE((*shown)->outgoing);
  // Without discussion information every kind may be sent.
  for (MessageKind kind : {MessageKind::message, MessageKind::voice, MessageKind::video_note})
    EXPECT_TRUE(core->ensure_discussion_media(plain, kind));
}

} // namespace
