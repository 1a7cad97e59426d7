// The chat list, timeline and folder reloads and the send job results, over a real SQLCipher
// store filled through the client core's own writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "records/discussion_types.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using app::MessengerApp;
using app::SendWorkerResult;
using client_core::models::Chat;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;
using client_core::models::NewMessage;
using client_core::service::ClientCore;
using velmora::testing::HeadlessFrameHost;

// Tests fill the store first, call start() to hand the core to the app, then act on the app and
// compare its state. Rows written after start() stay unseen by the app until something reloads
// them.
class ChatViewsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The in-memory keyring goes in before the store is opened, so whatever the opening asks of a
    // keyring is answered by this one.
    keyring_ = velmora::testing::MemoryKeyring::install();
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    core_.emplace(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
  }

  // The state goes, and the jobs it started end, before the test's folder and keyring.
  void TearDown() override {
    // Tests that never build the app, or that reset it themselves, have nothing left to wait for
    // here.
    if (!app_) return;
    // Copied before the reset, because the app's own member goes with it; the copy still follows
    // the count of running threads.
    const app::LiveThreads live = app_->live_threads;
    app_.reset();
    // The realtime relays end with their workers' channels.
    realtime_signals_.clear();
    EXPECT_TRUE(live.wait_until_ended(20s)) << live.running() << " job thread(s) still running";
  }

  // The core lives in core_ until start() moves it into the app, so the helpers below go through
  // this and work on both sides of that call.
  ClientCore &core() { return app_ ? *app_->core : *core_; }

  // A failure is recorded but does not stop the test: the helper returns 0 and the caller goes on
  // with that id. The other helpers that return an id do the same.
  int64_t local_chat(std::string title) {
    client_core::service::NewChatForm form;
    form.title = std::move(title);
    form.kind = client_core::models::ChatKind::group;
    auto chat = core().create_local_chat(std::move(form));
    EXPECT_TRUE(chat) << (chat ? "" : chat.error().to_string());
    return chat ? chat->id : 0;
  }
  // Writes the row a server chat would have, remote id included, without any request. The fixed
  // subtitle lets a test tell a stored subtitle from one made out of a message.
  int64_t server_chat(std::string remote_id, std::string title, bool system = false) {
    client_core::models::NewChat chat;
    chat.remote_id = std::move(remote_id);
    chat.title = std::move(title);
    chat.subtitle = "stored subtitle";
    chat.is_system = system;
    auto stored = core().store().upsert_remote_chat(chat);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  int64_t sent(int64_t chat_id, std::string text) {
    auto m = core().queue_text_message(chat_id, std::move(text), std::nullopt, std::nullopt);
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    return m ? m->id : 0;
  }
  // Inserts the row directly, so a test picks the server id, time, kind and status itself. With
  // the defaults and a server id the message counts as unread, which the unread anchor test relies
  // on.
  int64_t incoming(int64_t chat_id, std::string body, std::optional<std::string> server_id,
                   int64_t sent_at, MessageKind kind = MessageKind::message,
                   MessageStatus status = MessageStatus::delivered) {
    NewMessage m;
    m.chat_id = chat_id;
    m.server_message_id = std::move(server_id);
    m.kind = kind;
    m.author_name = "bo";
    m.body = std::move(body);
    m.sent_at = sent_at;
    m.status = status;
    auto stored = core().store().insert_message(m);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  // The ASSERT leaves this helper alone, not the calling test, which carries on with the failure
  // recorded.
  void discussion(int64_t chat_id) {
    discussions_ui::discussion_types::DiscussionInfo info;
    info.channel_id = "channel";
    info.message_id = "post";
    ASSERT_TRUE(core().store().cache_discussion(chat_id, info));
  }
  // The app reads its lists while it is being built, so what was stored before this call is listed
  // without a reload. The reset then drops the moved-from core; from here on core() returns the
  // app's.
  void start() {
    app_ = MessengerApp::new_with_core(host_, args_, std::nullopt, std::nullopt, std::move(*core_));
    core_.reset();
  }
  // The reference points into app_->chats, so it must not be kept across a reload. For an id that
  // is not listed the test fails, and the static empty chat gives the caller something valid to
  // read.
  const Chat &chat_in_list(int64_t id) {
    static const Chat none;
    for (const Chat &c : app_->chats)
      if (c.id == id) return c;
    ADD_FAILURE() << "chat " << id << " not listed";
    return none;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  std::optional<ClientCore> core_;
  // The host and the arguments are declared before app_, so they are destroyed after it; the app
  // is built from both.
  HeadlessFrameHost host_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
  std::unique_ptr<MessengerApp> app_;
  // Holds the realtime channels open for as long as the app should believe its worker is alive.
  // TearDown clears it before waiting, since the relay threads run until these go.
  std::vector<client_core::realtime::SignalSender> realtime_signals_;
};

// ---- chat list ---------------------------------------------------------------------------------

TEST_F(ChatViewsTest, ChatRowsShowPreviewsOfTheirLastMessage) {
  const int64_t plain = local_chat("Plain");
  sent(plain, "first");
  // The later message supplies the preview, with its outer blanks removed and the run of spaces
  // and line break inside reduced to one space.
  sent(plain, "  hello \n  world ");
  const int64_t deleted = local_chat("Deleted");
  ASSERT_TRUE(core().store().mark_message_deleted_global(sent(deleted, "gone")));
  const int64_t empty = server_chat("r-empty", "Empty");
  const std::string event = R"(VELMORA_EVENT:{"title_ru":"Вход","title_en":"Sign-in",)"
                            R"("body_ru":"Новый","body_en":"New","code":"4242"})";
  const int64_t system = server_chat("r-system", "Saved Messages", true);
  incoming(system, event, "s-1", 100);
  // Same body as in the system chat above, but is_system is false here. That flag decides whether
  // the text is read as an event.
  const int64_t forged = server_chat("r-forged", "Group");
  incoming(forged, event, "s-2", 100);
  start();

  EXPECT_EQ(chat_in_list(plain).subtitle, "hello world");
  EXPECT_EQ(chat_in_list(deleted).subtitle, "Сообщение удалено");
  EXPECT_EQ(chat_in_list(empty).subtitle, "stored subtitle");
  // The title and body are joined, and the code is masked: 4242 must not show up in the chat list.
  EXPECT_EQ(chat_in_list(system).subtitle, "Вход Новый Код / Code: [secret]");
  // A member's copy of an event is only text.
  EXPECT_EQ(chat_in_list(forged).subtitle, event);
  // The member lists are loaded along with the chats, so their number has to match the list's.
  EXPECT_EQ(app_->members_by_chat.size(), app_->chats.size());
  EXPECT_EQ(MessengerApp::saved_messages_chat_id(app_->chats), system);
  // The first chat of the list opened with its page.
  ASSERT_TRUE(app_->current_chat_id);
  EXPECT_EQ(*app_->current_chat_id, app_->chats.front().id);
}

// The row texts are built when the list is read, so a language switch needs its own pass over
// them. The test covers that pass, its revision count and a full reload afterwards.
TEST_F(ChatViewsTest, ChatRowSummariesFollowTheInterfaceLanguage) {
  using client_core::localization::AppLanguage;
  const int64_t files = server_chat("r-files", "Design review");
  const int64_t message = incoming(files, "The specs", "s-files", 100);
  client_core::models::NewAttachment archive;
  archive.message_id = message;
  archive.file_name = "specs.zip";
  archive.mime_type = "application/zip";
  archive.local_path = "/nowhere/specs.zip";
  archive.size_bytes = 3900;
  // The row then reads as a count of files followed by the message text: one archive and "The
  // specs" give "Files (1): The specs".
  ASSERT_TRUE(core().store().insert_attachment(archive));
  const int64_t deleted = local_chat("Deleted");
  ASSERT_TRUE(core().store().mark_message_deleted_global(sent(deleted, "gone")));
  start();

  struct Case {
    AppLanguage language;
    std::string_view files;
    std::string_view deleted;
  };
  // Switched after the list was read, as the settings and first-run setup do, and back.
  for (const Case &c : {Case{AppLanguage::English, "Files (1): The specs", "Message deleted"},
                        Case{AppLanguage::Russian, "Файлы (1): The specs", "Сообщение удалено"},
                        Case{AppLanguage::English, "Files (1): The specs", "Message deleted"}}) {
    SCOPED_TRACE(client_core::localization::app_language::code(c.language));
    app_->language = c.language;
    // The revision tells the sidebar that its lists are out of date. It has to rise by exactly one
    // per switch: no rise would leave old texts on screen, and a rise on the repeated call would
    // rebuild the lists for nothing.
    const uint64_t revision = app_->chats_revision;
    app_->follow_language_in_chat_rows();
    EXPECT_EQ(chat_in_list(files).subtitle, c.files);
    EXPECT_EQ(chat_in_list(deleted).subtitle, c.deleted);
    EXPECT_EQ(app_->chats_revision, revision + 1) << "the sidebar's lists are built again";
    app_->follow_language_in_chat_rows();
    EXPECT_EQ(app_->chats_revision, revision + 1) << "nothing read again while it stays";
    // A later reload keeps the language.
    app_->reload_chats();
    EXPECT_EQ(chat_in_list(files).subtitle, c.files);
  }
}

TEST_F(ChatViewsTest, OpenChatGoneOpensTheFirstNonDiscussionChat) {
  const int64_t a = local_chat("A");
  const int64_t b = local_chat("B");
  const int64_t c = local_chat("C");
  sent(a, "in a");
  start();
  app_->select_chat(c);
  // Deleted in the store behind the app's back while it is open, so the app learns of it in the
  // reload. By then B is a discussion, which leaves A as the one chat that may open in its place.
  ASSERT_TRUE(core().store().delete_chat(c));
  discussion(b);
  app_->reload_chats();
  EXPECT_EQ(app_->current_chat_id, a);
  ASSERT_EQ(app_->messages.size(), 1U);
  EXPECT_EQ(app_->messages.front().body, "in a");
  EXPECT_TRUE(app_->discussion_chat_ids.contains(b));
  ASSERT_NE(app_->discussion_info(b), nullptr) << "its record comes with the list";
  EXPECT_EQ(app_->discussion_info(b)->message_id, "post");
  EXPECT_EQ(app_->discussion_info(a), nullptr);
  // A damaged copy still makes a discussion chat, without rules.
  ASSERT_TRUE(core().store().connection().execute(
      "UPDATE discussion_cache SET value = '{' WHERE chat_id = ?1", b));
  app_->reload_chats();
  EXPECT_TRUE(app_->discussion_chat_ids.contains(b));
  EXPECT_EQ(app_->discussion_info(b), nullptr);
  // Puts a readable record back before the next part, which needs B to be an ordinary discussion
  // again.
  discussion(b);
  app_->reload_chats();

  // An open discussion stays open; once it goes, only discussions are left: none opens.
  discussion(a);
  // Being a discussion bars a chat from being opened automatically, but does not close one that is
  // already open.
  app_->reload_chats();
  EXPECT_EQ(app_->current_chat_id, a);
  ASSERT_TRUE(core().store().delete_chat(a));
  app_->reload_chats();
  // B is still listed, so the empty selection comes from the discussion rule and not from an empty
  // list.
  EXPECT_EQ(app_->chats.size(), 1U);
  EXPECT_EQ(app_->current_chat_id, std::nullopt);
  EXPECT_TRUE(app_->messages.empty());
  EXPECT_FALSE(app_->older_history_available);
}

// Needs no app or store: the lookup is static and works on a list made by hand. Chat 1 has the
// title but is no system chat, and chat 2 is a system chat with another title, so 3 is the first
// to meet both conditions.
TEST_F(ChatViewsTest, SavedMessagesIsASystemChatByTitle) {
  const auto chat = [](int64_t id, std::string title, bool system) {
    Chat c;
    c.id = id;
    c.title = std::move(title);
    c.is_system = system;
    return c;
  };
  std::vector<Chat> list = {chat(1, "Saved messages", false), chat(2, "Saved", true),
                            chat(3, "SAVED MESSAGES", true), chat(4, "Избранное", true)};
  EXPECT_EQ(MessengerApp::saved_messages_chat_id(list), 3);
  // With 3 out, the Russian title on 4 is the next match.
  list[2].is_system = false;
  EXPECT_EQ(MessengerApp::saved_messages_chat_id(list), 4);
  list[3].title = "избранное"; // only the ASCII form ignores case
  EXPECT_EQ(MessengerApp::saved_messages_chat_id(list), std::nullopt);
}

// ---- the open chat's page ----------------------------------------------------------------------

TEST_F(ChatViewsTest, ReloadKeepsEveryLoadedMessageBackToTheOldest) {
  // A newly opened chat loads the latest 100 messages, so of 160 the page starts at index 60. The
  // rising times give the messages a fixed order.
  const int64_t chat = server_chat("r-1", "Long");
  for (int i = 0; i < 160; ++i)
    incoming(chat, "m" + std::to_string(i), "s" + std::to_string(i), 1000 + i);
  start();
  app_->select_chat(chat);
  ASSERT_EQ(app_->messages.size(), 100U);
  EXPECT_EQ(app_->messages.front().body, "m60");
  // An older page was loaded: 150 messages in all.
  auto older = core().messages_page(chat, 150);
  ASSERT_TRUE(older);
  app_->messages = std::move(*older);
  // Now 161 are stored and 150 loaded. A reload by count would fetch the latest 150 and start at
  // m11, losing the message at the top; reloading back to the oldest loaded one gives 151, still
  // starting at m10.
  incoming(chat, "newest", "s-new", 5000);
  app_->reload_messages();
  ASSERT_EQ(app_->messages.size(), 151U);
  EXPECT_EQ(app_->messages.front().body, "m10");
  EXPECT_EQ(app_->messages.back().body, "newest");
}

TEST_F(ChatViewsTest, UnreadAnchorOnlyForAFreshlyOpenedChat) {
  const int64_t chat = server_chat("r-1", "Unread");
  // This row and the next three each miss one condition for being unread: it is already read, of
  // the system kind, without a server id, or deleted. The anchor has to pass over all four and
  // land on the message sent at 14.
  incoming(chat, "read", "s1", 10, MessageKind::message, MessageStatus::read);
  incoming(chat, "system", "s2", 11, MessageKind::system);
  incoming(chat, "no server id", std::nullopt, 12);
  const int64_t removed = incoming(chat, "deleted", "s3", 13);
  ASSERT_TRUE(core().store().mark_message_deleted_global(removed));
  const int64_t first = incoming(chat, "first unread", "s4", 14);
  incoming(chat, "second unread", "s5", 15);
  // A chat holding one message of the user's own: nothing in it is unread, so no anchor is set and
  // all_read turns true.
  const int64_t other = local_chat("Other");
  sent(other, "own");
  start();

  app_->select_chat(chat);
  EXPECT_EQ(app_->first_unread_message_id, first);
  EXPECT_FALSE(app_->all_read);
  // Later reloads keep the anchor.
  app_->reload_messages();
  EXPECT_EQ(app_->first_unread_message_id, first);

  app_->select_chat(other);
  EXPECT_EQ(app_->first_unread_message_id, std::nullopt);
  EXPECT_TRUE(app_->all_read);
}

TEST_F(ChatViewsTest, OlderHistoryByRemoteIdOrAFullPage) {
  const int64_t remote = server_chat("r-1", "Remote");
  const int64_t local = local_chat("Local");
  const int64_t full = local_chat("Full");
  // Both chats get 30 messages, well under a page, so the remote id alone makes the difference:
  // the server may hold more, while for a local chat the store is all there is.
  for (int i = 0; i < 30; ++i) {
    incoming(remote, "r", "s" + std::to_string(i), 100 + i);
    sent(local, "l");
  }
  // Exactly one page of 100. A full page is taken as a sign of more, so the flag is true although
  // nothing older is stored here.
  for (int i = 0; i < 100; ++i)
    sent(full, "f");
  start();
  app_->select_chat(remote);
  EXPECT_TRUE(app_->older_history_available);
  app_->select_chat(local);
  EXPECT_FALSE(app_->older_history_available);
  app_->select_chat(full);
  EXPECT_TRUE(app_->older_history_available);
}

TEST_F(ChatViewsTest, SelectionKeepsOnlyMessagesStillThere) {
  const int64_t chat = local_chat("Sel");
  const int64_t one = sent(chat, "one");
  const int64_t two = sent(chat, "two");
  sent(chat, "three");
  start();
  app_->select_chat(chat);
  app_->selection_mode = true;
  app_->selected_message_ids = {one, two};
  // Ids of messages that are gone must leave the selection, or a later action would be aimed at
  // them. The mode lasts while one selected message remains and ends with the last, even though
  // "three" is still in the chat.
  ASSERT_TRUE(core().store().delete_message_local(one));
  app_->reload_messages();
  EXPECT_EQ(app_->selected_message_ids, std::set<int64_t>{two});
  EXPECT_TRUE(app_->selection_mode);
  ASSERT_TRUE(core().store().delete_message_local(two));
  app_->reload_messages();
  EXPECT_TRUE(app_->selected_message_ids.empty());
  EXPECT_FALSE(app_->selection_mode);
}

TEST_F(ChatViewsTest, FailingPageReadKeepsThePreviousPage) {
  const int64_t chat = local_chat("Fail");
  sent(chat, "kept");
  start();
  app_->select_chat(chat);
  ASSERT_EQ(app_->messages.size(), 1U);
  // Renaming the table makes the next page read fail while the connection stays usable. The status
  // is cleared after it, so any text found there later comes from the failed reload.
  ASSERT_TRUE(core().store().connection().execute_batch("ALTER TABLE messages RENAME TO gone;"));
  app_->status.clear();
  app_->reload_messages();
  EXPECT_FALSE(app_->status.empty());
  ASSERT_EQ(app_->messages.size(), 1U);
  // The old page stays on screen: a failed read must not look like an empty chat.
  EXPECT_EQ(app_->messages.front().body, "kept");
}

// ---- folders and chat links --------------------------------------------------------------------

TEST_F(ChatViewsTest, FolderGoneReturnsTheSidebarToTheOverview) {
  auto work = core().store().create_chat_folder("Work", "");
  auto home = core().store().create_chat_folder("Home", "");
  ASSERT_TRUE(work && home);
  start();
  ASSERT_EQ(app_->chat_folders.size(), 2U);
  // The first reload shows that a folder which still exists stays open; the second runs after its
  // deletion and must leave no dead folder id in the sidebar.
  app_->sidebar_section = screens::sidebar::SidebarSection::folder(home->id);
  app_->reload_chat_folders();
  EXPECT_EQ(app_->sidebar_section.open_folder(), home->id);
  ASSERT_TRUE(core().store().delete_chat_folder(home->id));
  app_->reload_chat_folders();
  ASSERT_EQ(app_->chat_folders.size(), 1U);
  EXPECT_EQ(app_->sidebar_section, screens::sidebar::SidebarSection::folders());
}

TEST_F(ChatViewsTest, AnotherChatResetsTheOldChatsStateAndTheSameChatKeepsIt) {
  const int64_t a = server_chat("r-a", "A");
  const int64_t b = server_chat("r-b", "B");
  incoming(b, "read", "s1", 10, MessageKind::message, MessageStatus::read);
  const int64_t unread = incoming(b, "unread", "s2", 11);
  start();
  app_->select_chat(a);
  // Fills the state that belongs to one chat. The ids are made up and match no stored message on
  // purpose, as the test is about what gets cleared and not about the messages.
  const auto busy = [&] {
    app_->window_layer.voice_note_recording.emplace();
    app_->selection_mode = true;
    app_->selected_message_ids = {1};
    app_->window_layer.pending_forward_ids = {7};
    app_->window_layer.pending_forward_preview = "fwd";
    app_->reply_to_message_id = 3;
    app_->editing_message_id = 4;
  };
  busy();
  // Choosing the open chat again is no switch, so a click on its row must not cost the user a
  // running recording, a pending forward or a reply.
  app_->select_chat(a);
  EXPECT_TRUE(app_->window_layer.voice_note_recording) << "the same chat keeps its recording";
  EXPECT_EQ(app_->window_layer.pending_forward_ids, std::vector<int64_t>{7});
  EXPECT_EQ(app_->reply_to_message_id, 3);
  EXPECT_TRUE(app_->keep_messages_at_newest) << "nothing unread in A";

  app_->select_chat(b);
  EXPECT_FALSE(app_->window_layer.voice_note_recording);
  EXPECT_FALSE(app_->selection_mode);
  EXPECT_TRUE(app_->selected_message_ids.empty());
  EXPECT_TRUE(app_->window_layer.pending_forward_ids.empty());
  EXPECT_TRUE(app_->window_layer.pending_forward_preview.empty());
  EXPECT_FALSE(app_->reply_to_message_id) << "a reply never crosses into another chat";
  EXPECT_FALSE(app_->editing_message_id);
  EXPECT_EQ(app_->current_chat_id, b);
  EXPECT_EQ(app_->first_unread_message_id, unread);
  // Staying at the newest message and starting at the first unread one exclude each other; the
  // unread message in B decides for the second.
  EXPECT_FALSE(app_->keep_messages_at_newest) << "the timeline goes to the first unread";
}

// The reply target is checked again when sending, as a second guard behind the reset on a chat
// switch. The id belongs to a message in A while B is open, so the text is sent and the reply is
// dropped.
TEST_F(ChatViewsTest, AStaleReplyTargetIsDroppedAtSend) {
  const int64_t a = local_chat("A");
  const int64_t b = local_chat("B");
  const int64_t quoted = sent(a, "in a");
  start();
  app_->select_chat(b);
  app_->reply_to_message_id = quoted; // set behind the chat switch's back
  app_->composer_text = "hello";
  app_->send_current_message();
  ASSERT_FALSE(app_->messages.empty());
  EXPECT_EQ(app_->messages.back().body, "hello");
  EXPECT_EQ(app_->messages.back().reply_to_message_id, std::nullopt);
}

TEST_F(ChatViewsTest, PinningReportsAndMovesTheChatUp) {
  const int64_t first = local_chat("First");
  const int64_t second = local_chat("Second");
  start();
  // The order of two empty chats is not assumed, so the test takes whichever is last. Pinning the
  // first one would prove nothing about moving up.
  const int64_t bottom = app_->chats.back().id;
  ASSERT_TRUE(bottom == first || bottom == second);
  app_->set_chat_pinned(bottom, true);
  EXPECT_EQ(app_->status, "Chat pinned.");
  EXPECT_EQ(app_->chats.front().id, bottom);
  EXPECT_TRUE(app_->chats.front().is_pinned);
  app_->set_chat_pinned(bottom, false);
  EXPECT_EQ(app_->status, "Chat unpinned.");
  // After unpinning, the chat's place is left open; its flag is what gets checked.
  EXPECT_FALSE(chat_in_list(bottom).is_pinned);
}

// A slug is looked up among the loaded chats, and the server is asked about the rest. The form
// check stands before that request, so a malformed slug ends with the status text and no job.
TEST_F(ChatViewsTest, ALinkSlugOutsideTheAlphabetAsksNoServer) {
  client_core::models::NewChat team;
  team.remote_id = "r-team";
  team.title = "Team";
  team.public_link_slug = "team-1";
  ASSERT_TRUE(core().store().upsert_remote_chat(team));
  local_chat("Other");
  start();
  app_->select_chat_by_public_link_slug(" /Team-1/ ");
  ASSERT_TRUE(app_->current_chat_id);
  EXPECT_EQ(chat_in_list(*app_->current_chat_id).title, "Team");
  EXPECT_EQ(app_->status, "Opened chat from public link.");

  // In turn: a path, an overlong slug, a space, a doubled hyphen, a leading hyphen and a letter
  // outside ASCII.
  for (const std::string &bad : {std::string("../x"), std::string(300, 'a'), std::string("a b"),
                                 std::string("a--b"), std::string("-a"), std::string("\xD0\xB0")}) {
    app_->status.clear();
    app_->select_chat_by_public_link_slug(bad);
    // Looked at straight after the call with no frame in between, so a search that had been
    // started would still show as running.
    EXPECT_FALSE(app_->chat_search_job.running()) << bad;
    EXPECT_EQ(app_->status, "Chat link received. Sync chats or join the chat to open it here.")
        << bad;
  }
  // The length limit is inclusive: 64 letters pass and 65 do not.
  EXPECT_TRUE(app::valid_link_slug(std::string(64, 'a')));
  EXPECT_FALSE(app::valid_link_slug(std::string(65, 'a')));
}

TEST_F(ChatViewsTest, LinkSlugOpensALoadedChatIgnoringCaseAndSlashes) {
  client_core::models::NewChat team;
  team.remote_id = "r-team";
  team.title = "Team";
  team.public_link_slug = "team";
  ASSERT_TRUE(core().store().upsert_remote_chat(team));
  const int64_t other = local_chat("Other");
  args_ = {"/usr/bin/Velmora"};
  // start() passes no slug, so the app is built by hand here to cover a link given at launch. The
  // blanks, slashes and capitals must not matter, and the loaded chat opens without a search.
  app_ = MessengerApp::new_with_core(host_, args_, std::string(" /TEAM/ "), std::nullopt,
                                     std::move(*core_));
  core_.reset();
  ASSERT_TRUE(app_->current_chat_id);
  EXPECT_EQ(chat_in_list(*app_->current_chat_id).title, "Team");
  EXPECT_EQ(app_->status, "Opened chat from public link.");
  EXPECT_FALSE(app_->chat_search_job.running());
  (void)other;
}

TEST_F(ChatViewsTest, UnknownSlugAsksTheServerOffTheInterfaceThread) {
  local_chat("Other");
  start();
  app_->select_chat_by_public_link_slug("elsewhere");
  // Nothing waited: the search runs as a job (against a server that is not there), counted with
  // the state's other job threads.
  EXPECT_TRUE(app_->chat_search_job.running());
  // A lower bound, since other jobs of the app may be running too.
  EXPECT_GE(app_->live_threads.running(), 1);
  EXPECT_EQ(app_->requested_chat_slug, "elsewhere");
  // The answer is taken in by the app's frames, so frames have to run while the test waits. 500
  // rounds of 10 ms give it at least 5 seconds of waiting before the check below fails.
  for (int i = 0; i < 500 && app_->chat_search_job.running(); ++i) {
    std::this_thread::sleep_for(10ms);
    host_.run_frame([&](app::FrameHost &h) { app_->logic(h); });
  }
  EXPECT_FALSE(app_->chat_search_job.running());
  // The failed search ends in the same text as a malformed slug, and the interface carries on.
  EXPECT_EQ(app_->status, "Chat link received. Sync chats or join the chat to open it here.");
}

TEST_F(ChatViewsTest, ASearchWhoseStateWentIsDroppedAndItsThreadStillCounted) {
  local_chat("Other");
  start();
  app_->select_chat_by_public_link_slug("elsewhere");
  // Taken before the reset, as in TearDown. The wait has to happen in the test itself, because
  // TearDown returns at once when it finds no app.
  const app::LiveThreads live = app_->live_threads;
  app_.reset();
  // The job holds its own store: it ends by itself, its answer unread.
  EXPECT_TRUE(live.wait_until_ended(20s));
}

// ---- job threads -------------------------------------------------------------------------------

// What a job captured, slow to go (a store closing, say).
struct SlowToGo {
  // Both pointers are shared by all copies: gone is the flag the test reads at the end, and the
  // use count of copies tells how many objects are alive. The int itself is never read.
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<int> copies = std::make_shared<int>(0);
  SlowToGo() = default;
  // Declaring the copy constructor leaves the type without a move, so a move copies as well. No
  // object is left with an empty pointer, and the use count stays equal to the number of live
  // objects.
  SlowToGo(const SlowToGo &) = default;
  ~SlowToGo() {
    // Copies that go while others remain return at once. The last one waits 200 ms before setting
    // the flag, which makes the gap between the end of the job's function and the end of its
    // captures wide enough to observe.
    if (copies.use_count() != 1) return; // not the last copy
    std::this_thread::sleep_for(200ms);
    gone->store(true);
  }
};

TEST_F(ChatViewsTest, AJobThreadIsCountedUntilEverythingItHoldsIsGone) {
  start();
  std::shared_ptr<std::atomic<bool>> gone;
  {
    SlowToGo held;
    // Keeps the flag alone and not a SlowToGo, which would raise the count and stop the job's copy
    // from being the last.
    gone = held.gone;
    // The order of the screens' jobs: the held parts first, the frame's wake-up last.
    ASSERT_TRUE(app::start_worker(*app_, [held, done = app_->worker_done()] { done(); }));
  }
  const app::LiveThreads live = app_->live_threads;
  ASSERT_TRUE(live.wait_until_ended(20s));
  // A thread counted out when its function returned, before its captures were destroyed, would let
  // the wait end early and leave this false.
  EXPECT_TRUE(gone->load());
}

// ---- send job results --------------------------------------------------------------------------

TEST_F(ChatViewsTest, ResultsOfOneFrameReloadOnceAndTheLaterTextWins) {
  const int64_t chat = local_chat("Send");
  start();
  app_->select_chat(chat);
  // Starting a slot returns its sending end, so the test plays the job: it decides when a result
  // arrives. The third one stays silent for the first frame.
  auto first = app_->send_workers.emplace_back().start();
  auto second = app_->send_workers.emplace_back().start();
  auto pending = app_->send_workers.emplace_back().start();
  sent(chat, "delivered by the job");
  // A result carries its text, the chat it belongs to and whether it succeeded.
  ASSERT_TRUE(first.send({"Message sent in background.", chat, true}));
  ASSERT_TRUE(second.send({"Unknown success text", chat, true}));
  host_.run_frame([&](app::FrameHost &h) { app_->poll_send_workers(h, 5.0); });
  // Both results arrive in one frame and the later text stays. It is not a known message, so it is
  // shown as it came, whereas the known one further down appears in Russian.
  EXPECT_EQ(app_->status, "Unknown success text");
  EXPECT_FALSE(app_->toast);
  EXPECT_EQ(chat_in_list(chat).subtitle, "delivered by the job");
  ASSERT_EQ(app_->messages.size(), 1U);
  ASSERT_EQ(app_->send_workers.size(), 1U);
  // The silent job is still running, so a frame must be asked for within 120 ms; without it the
  // result could wait until the user moves the mouse.
  ASSERT_TRUE(host_.last_repaint());
  EXPECT_LE(*host_.last_repaint(), 120ms);

  ASSERT_TRUE(pending.send({"Message sent in background.", chat, true}));
  host_.run_frame([&](app::FrameHost &h) { app_->poll_send_workers(h, 6.0); });
  EXPECT_EQ(app_->status, "Сообщение отправлено в фоне.");
  EXPECT_TRUE(app_->send_workers.empty());
  // Nothing runs: no frame is asked for on the jobs' behalf.
  EXPECT_FALSE(host_.last_repaint() && *host_.last_repaint() <= 120ms);
}

TEST_F(ChatViewsTest, AnotherChatsFailureOnlyToasts) {
  const int64_t open = local_chat("Open");
  const int64_t other = local_chat("Other");
  start();
  app_->select_chat(open);
  app_->status = "before";
  auto job = app_->send_workers.emplace_back().start();
  // The result is for a chat that is not open. Its failure shows as a toast stamped with the
  // frame's time, while the status text, which speaks for the open chat, stays as it was.
  ASSERT_TRUE(job.send({"Could not send: offline", other, false}));
  host_.run_frame([&](app::FrameHost &h) { app_->poll_send_workers(h, 2.0); });
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "Could not send: offline");
  EXPECT_EQ(app_->toast->shown_at, 2.0);
  EXPECT_EQ(app_->status, "before");
  // With no chat open every result reaches the status text.
  app_->current_chat_id.reset();
  auto again = app_->send_workers.emplace_back().start();
  ASSERT_TRUE(again.send({"Could not send: offline", other, false}));
  host_.run_frame([&](app::FrameHost &h) { app_->poll_send_workers(h, 3.0); });
  EXPECT_EQ(app_->status, "Could not send: offline");
}

TEST_F(ChatViewsTest, LostJobsAreNamed) {
  const int64_t chat = local_chat("Lost");
  start();
  app_->select_chat(chat);
  { auto gone = app_->send_workers.emplace_back().start(); }
  { auto gone = app_->voice_transcription_workers[42].start(); }
  // This sending end is kept, so job 43 still counts as running. The two above lost theirs at the
  // end of their blocks without sending anything, which is how a job that died looks to the app.
  auto waiting = app_->voice_transcription_workers[43].start();
  host_.run_frame([&](app::FrameHost &h) { app_->poll_send_workers(h, 1.0); });
  // Transcriptions are collected first, so the send job's text comes last.
  EXPECT_EQ(app_->status, "Отправка остановлена.");
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "Отправка остановлена.");
  EXPECT_TRUE(app_->send_workers.empty());
  // The lost job 42 is removed and the running one stays, so collecting lost jobs must not empty
  // the whole map.
  EXPECT_EQ(app_->voice_transcription_workers.size(), 1U);
  EXPECT_TRUE(app_->voice_transcription_workers.contains(43));

  { auto drop = std::move(waiting); }
  // Now the transcription is the one loss in this frame, so its text is no longer covered by the
  // send job's.
  host_.run_frame([&](app::FrameHost &h) { app_->poll_send_workers(h, 1.1); });
  EXPECT_EQ(app_->status, "Voice transcription worker stopped.");
  EXPECT_TRUE(app_->voice_transcription_workers.empty());
}

TEST_F(ChatViewsTest, WhileJobsRunTheOpenChatReloadsAtMostEveryQuarterSecond) {
  const int64_t chat = local_chat("Busy");
  start();
  app_->select_chat(chat);
  auto job = app_->send_workers.emplace_back().start();
  // The time is passed in by hand, so the interval can be tested without sleeping. The job never
  // answers, so the reloads seen here come from the timer and not from a result.
  const auto frame_at = [&](double now) {
    host_.run_frame([&](app::FrameHost &h) { app_->poll_send_workers(h, now); });
  };
  sent(chat, "one");
  frame_at(10.0);
  EXPECT_EQ(app_->messages.size(), 1U);
  sent(chat, "two");
  frame_at(10.2);
  EXPECT_EQ(app_->messages.size(), 1U); // within 0.25 s of the last reload
  ASSERT_TRUE(host_.last_repaint());
  EXPECT_LE(*host_.last_repaint(), 120ms);
  // 0.26 s after the reload at 10.0, so the next one is due. The frame at 10.2 must not have
  // restarted the interval, or this reload would have to wait until 10.45.
  frame_at(10.26);
  EXPECT_EQ(app_->messages.size(), 2U);
}

TEST_F(ChatViewsTest, TheFrameTakesSendResultsWhenSignedIn) {
  // The user row and the session below carry the same server user id, 110, and together they make
  // the app count as signed in.
  ASSERT_TRUE(core().store().connection().execute_batch(
      "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
      "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"));
  ASSERT_TRUE(core().store().set_auth_session(
      {110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}));
  start();
  ASSERT_TRUE(app_->signed_in());
  // The signed-in frame starts the realtime worker and a sync: neither talks to a server here. The
  // worker stays (its signal channel open), so the frame does not start it, and a sync, again.
  app_->realtime_spawner = [this](auto, auto, auto, client_core::realtime::SignalSender signals) {
    realtime_signals_.push_back(std::move(signals));
    return common::channel::Channel<client_core::realtime::RealtimeCommand>::unbounded().first;
  };
  app_->job_calls.full_sync = [](ClientCore &, bool) { return app::SyncResult(0); };
  auto job = app_->send_workers.emplace_back().start();
  // The store has no chats, so none is open and the result for chat 0 goes to the status text
  // instead of a toast.
  ASSERT_TRUE(job.send({"Could not send: offline", 0, false}));
  // Runs the app's whole frame logic, where the tests above call poll_send_workers themselves, and
  // so shows that a normal signed-in frame collects the results.
  host_.run_frame([&](app::FrameHost &h) { app_->logic(h); });
  EXPECT_TRUE(app_->send_workers.empty());
  EXPECT_EQ(app_->status, "Could not send: offline");
  // The sync's result is taken in by frames as well. 2000 rounds of 5 ms allow it at least 10
  // seconds, and the test ends with no sync left running.
  for (int i = 0; i < 2000 && app_->remote_sync_result.running(); ++i) {
    std::this_thread::sleep_for(5ms);
    host_.run_frame([&](app::FrameHost &h) { app_->logic(h); });
  }
  EXPECT_FALSE(app_->remote_sync_result.running());
}

} // namespace
