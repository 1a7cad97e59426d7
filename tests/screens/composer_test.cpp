// The composer and the chat area's bottom row, headless over a real SQLCipher store, with sends
// going through the delivery threads to the loopback API server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json.hpp"

#include "app/messenger_app.hpp"
#include "client_core/formatting.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/utf8.hpp"
#include "screens/chat_area.hpp"
#include "screens/composer.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/headless_frame_host.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fake = velmora::testing::fake_api;
using app::MessengerApp;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;
using client_core::service::ClientCore;
using screens::composer::composer_content_rows;
using ui::toolkit::Key;
using ui::toolkit::Modifiers;
using ui::toolkit::Rect;

// ---- pure parts ------------------------------------------------------------------------------

TEST(ComposerRows, ClustersPerRowAndLines) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  std::string families;
  for (int i = 0; i < 50; ++i)
    families += family;
  struct Case {
    std::string text;
    float width;
    std::size_t rows;
  };
  const Case cases[] = {
      {"", 400, 1},
      {"a", 400, 1},
      {"a\n", 400, 2},
      {std::string(100, 'x'), 400, 2}, // 50 a row
      {std::string(50, 'x'), 400, 1},
      {families, 400, 1}, // 50 clusters of 5 characters each
      {"a\r\nb", 400, 2},
      {"\n\n\n\n", 400, 5},
      {"abc", 3, 3}, // narrower than one cluster: one a row
      {"abc", -1, 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(composer_content_rows(c.text, c.width), c.rows) << c.text.size() << " " << c.width;
  // A 100 KB draft of short lines stays linear and sizes the panel like three lines.
  std::string big;
  while (big.size() < 100 * 1024)
    big += "line\n";
  EXPECT_EQ(composer_content_rows(big, 400), 100 * 1024 / 5 + 1);
  EXPECT_EQ(screens::chat_area::composer_height(composer_content_rows(big, 400)), 110.0f);
}

TEST(CanWriteChat, RolesAndKinds) {
  struct Case {
    const char *role;
    ChatKind kind;
    bool admin_only;
    bool can;
  };
  const Case cases[] = {
      {"owner", ChatKind::channel, true, true},    {"admin", ChatKind::channel, false, true},
      {"moderator", ChatKind::group, true, true},  {"member", ChatKind::direct, false, true},
      {"member", ChatKind::group, false, true},    {"member", ChatKind::group, true, false},
      {"member", ChatKind::channel, false, false}, {"guest", ChatKind::channel, false, false},
      {"guest", ChatKind::group, false, false},    {"Owner", ChatKind::direct, false, false},
  };
  for (const Case &c : cases) {
    Chat chat;
    chat.role = c.role;
    chat.kind = c.kind;
    chat.admin_only_messages = c.admin_only;
    EXPECT_EQ(screens::composer::can_write_chat(chat), c.can) << c.role;
  }
}

TEST(TypingLine, OrderNamesAndExpiry) {
  using screens::composer::TypingNotice;
  const screens::composer::TypingWords words{"is typing...", "are typing...", "and",
                                             "and others are typing..."};
  screens::composer::TypingNotices notices;
  const auto add = [&](std::string chat, int64_t user, std::string name, double expires) {
    notices[chat + ":" + std::to_string(user)] = TypingNotice{chat, name, name, user, expires};
  };
  EXPECT_EQ(typing_line(notices, "c", 10, words), std::nullopt);
  add("c", 2, "Boris", 14);
  EXPECT_EQ(typing_line(notices, "c", 10, words), "Boris is typing...");
  add("c", 1, "anna", 14);
  add("other", 3, "Aaron", 14);
  EXPECT_EQ(typing_line(notices, "c", 10, words), "anna and Boris are typing...");
  add("c", 4, "Cleo", 20);
  EXPECT_EQ(typing_line(notices, "c", 10, words), "anna, Boris and others are typing...");
  EXPECT_EQ(typing_line(notices, "c", 14, words), "Cleo is typing...")
      << "a notice whose time is up counts no more, pruned or not";
}

// ---- the composer in the chat area -------------------------------------------------------------

constexpr int64_t far_future = 4'000'000'000;
const std::string send_route = "/messenger/chats/r-direct/messages";

class ComposerScreen : public ::testing::Test {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"));
    ASSERT_TRUE(
        store->set_auth_session({110, "token-ann", "refresh-ann", far_future, std::nullopt}));
    core_.emplace(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint{api_.base_url(), ""});
    chats_.add_user("token-ann", 11, "ann");
    auto identity = core_->publish_current_device_key("token-ann");
    ASSERT_TRUE(identity && *identity);
    host_.headless().input().screen_rect = {{0, 0}, {1180, 760}};
  }
  void TearDown() override {
    // The delivery threads end with their queues; give them no work left to race the server.
    if (!app_) return;
    wait_for_sends();
    const app::LiveThreads live = app_->live_threads;
    app_.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (live.running() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  int64_t chat(std::string remote, std::string title, ChatKind kind, std::string role = "member",
               bool admin_only = false) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote);
    c.title = std::move(title);
    c.kind = kind;
    c.role = std::move(role);
    c.admin_only_messages = admin_only;
    auto stored = store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  // The direct chat with ann alone on the server, its key ready.
  int64_t direct_chat() {
    const int64_t id = chat("r-direct", "Bob", ChatKind::direct);
    fake::ChatEntry entry;
    entry.id = "r-direct";
    entry.title = "Bob";
    entry.kind = "direct";
    entry.members.push_back({11, "member"});
    chats_.add_chat(std::move(entry));
    for (const auto &key : device_keys_.keys())
      if (key.token == "token-ann")
        chats_.add_device_key("r-direct", fake::device_key_json(11, key));
    EXPECT_TRUE(store().ensure_chat_key(id));
    return id;
  }
  client_core::storage::SqliteStore &store() { return app_ ? app_->core->store() : core_->store(); }

  void start() {
    app_ = MessengerApp::new_with_core(host_, args_, std::nullopt, std::nullopt, std::move(*core_));
    core_.reset();
    app_->language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(host_.ctx(), true);
  }
  // One pass: the send results, then the sidebar and the chat area in the root view's rectangles.
  void frame() {
    host_.run_frame([&](app::FrameHost &host) {
      ui::probe::begin_pass(host.ctx());
      app_->poll_send_workers(host, host.now());
      velmora::testing::draw_main_screen(*app_, host.ctx(), host.now());
    });
  }
  void wait_for_sends() {
    for (int i = 0; i < 400 && !app_->send_workers.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      frame();
    }
    ASSERT_TRUE(app_->send_workers.empty()) << "a delivery never reported";
  }
  bool painted_text(std::string_view text) {
    const auto layer = ui::toolkit::LayerId::background();
    const auto &all = host_.headless().shapes(layer);
    const std::size_t n = std::min(all.size(), host_.ctx().layer_shape_count(layer));
    for (std::size_t i = 0; i < n; ++i)
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape))
        if (t->galley && t->galley->job && t->galley->job->text.starts_with(text)) return true;
    return false;
  }
  const ui::probe::Record *probe(std::string_view id) { return ui::probe::find(host_.ctx(), id); }
  // The composer's height, read off the Send button, which sits on its centre line 10 points
  // above the area's bottom edge.
  float composer_height() {
    const auto *send = probe("composer-send");
    EXPECT_NE(send, nullptr);
    return send ? 2.0f * (760.0f - 10.0f - send->rect.center().y) : 0.0f;
  }
  void click(ui::toolkit::Vec2 at) {
    host_.headless().move_pointer(at);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
    frame();
    host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
    frame();
  }
  void type(std::string text) {
    host_.headless().send(ui::toolkit::EventKind::text, std::move(text));
    frame();
  }
  void key(Key k, Modifiers m = {}) {
    host_.headless().press_key(k, m);
    host_.headless().input().modifiers = m;
    frame();
    host_.headless().input().modifiers = {};
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  fake::FakeApi api_;
  fake::ChatDirectory chats_{api_};
  fake::DeviceKeyDirectory device_keys_{api_};
  fake::MessageLog log_{api_};
  std::optional<ClientCore> core_;
  velmora::testing::HeadlessFrameHost host_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
  std::unique_ptr<MessengerApp> app_;
};

TEST_F(ComposerScreen, TheBottomRowFollowsThePostingRights) {
  const int64_t channel = chat("r-channel", "News", ChatKind::channel);
  const int64_t admins = chat("r-admins", "Board", ChatKind::group, "member", true);
  const int64_t own_channel = chat("r-own", "Mine", ChatKind::channel, "admin");
  const int64_t guest = chat("r-guest", "Open", ChatKind::channel, "guest");
  const int64_t direct = chat("r-d", "Bob", ChatKind::direct);
  start();
  const std::string notice = "Owners, administrators and moderators can post";
  struct Case {
    int64_t chat;
    bool notice;
    bool composer;
  };
  for (const Case c :
       {Case{channel, true, false}, Case{admins, true, false}, Case{direct, false, true},
        Case{own_channel, false, true}, Case{guest, false, false}}) {
    app_->select_chat(c.chat);
    frame();
    EXPECT_EQ(painted_text(notice), c.notice) << c.chat;
    EXPECT_EQ(probe("composer-input") != nullptr, c.composer) << c.chat;
  }
  // Editing a message keeps the composer even where the user may not post.
  app_->select_chat(channel);
  app_->editing_message_id = 1;
  frame();
  EXPECT_FALSE(painted_text(notice));
  EXPECT_NE(probe("composer-input"), nullptr);
}

TEST_F(ComposerScreen, HeightFollowsTheDraftAndFocusFollowsTheKeyboard) {
  const int64_t direct = chat("r-d", "Bob", ChatKind::direct);
  start();
  app_->select_chat(direct);
  frame();
  frame();
  EXPECT_TRUE(app_->composer_focused) << "an opened chat puts the keyboard in the composer";
  struct Case {
    std::string draft;
    float height;
  };
  std::string huge;
  while (huge.size() < 100 * 1024)
    huge += "word ";
  for (const Case &c : {Case{"", 66}, Case{"one line", 66}, Case{"one\ntwo", 88},
                        Case{"1\n2\n3\n4\n5", 110}, Case{huge, 110}}) {
    app_->composer_text = c.draft;
    frame();
    EXPECT_EQ(composer_height(), c.height) << c.draft.size();
  }
  app_->composer_text.clear();
  frame();

  // A click on the timeline takes the focus away; one on the field gives it back.
  click({900, 300});
  EXPECT_FALSE(app_->composer_focused);
  const auto *input = probe("composer-input");
  ASSERT_NE(input, nullptr);
  click(input->rect.center());
  EXPECT_TRUE(app_->composer_focused);

  // Shift+Enter and Ctrl+Enter add lines; nothing is sent.
  type("a");
  key(Key::enter, {false, true, false});
  type("b");
  key(Key::enter, {true, false, false});
  type("c");
  EXPECT_EQ(app_->composer_text, "a\nb\nc");
  EXPECT_EQ(composer_height(), 110.0f);
  EXPECT_TRUE(app_->send_workers.empty());
}

TEST_F(ComposerScreen, EnterSendsOneEncryptedPostAndTheRowShowsItWasSent) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  ASSERT_TRUE(app_->composer_focused);

  // A blank draft sends nothing, by Enter or by the button.
  type("   ");
  key(Key::enter);
  const auto *send = probe("composer-send");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->enabled);
  click(send->rect.center());
  EXPECT_TRUE(app_->messages.empty());
  EXPECT_TRUE(app_->send_workers.empty());
  EXPECT_EQ(app_->composer_text, "   ");

  app_->composer_text.clear();
  click(probe("composer-input")->rect.center());
  type("hello bob");
  key(Key::enter);
  EXPECT_EQ(app_->composer_text, "") << "the draft goes once it is stored";
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].body, "hello bob");
  wait_for_sends();

  const auto logged = log_.messages("r-direct");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].body, "") << "the server never reads the text";
  ASSERT_TRUE(logged[0].encrypted_payload);
  EXPECT_EQ(logged[0].encrypted_payload->find("hello bob"), std::string::npos);
  frame();
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].status, MessageStatus::synced);
  EXPECT_EQ(app_->messages[0].server_message_id, logged[0].server_message_id);
  EXPECT_TRUE(painted_text("hello bob"));
  bool sent_mark = false;
  for (const auto &shape : host_.headless().shapes(ui::toolkit::LayerId::background()))
    if (const auto *t = std::get_if<ui::toolkit::TextShape>(&shape.shape))
      if (t->galley && t->galley->job && t->galley->job->text.ends_with(" | synced"))
        sent_mark = true;
  EXPECT_TRUE(sent_mark);
}

TEST_F(ComposerScreen, ARefusedSendStaysWithItsTextShownFailed) {
  const int64_t direct = direct_chat();
  api_.route("POST", send_route, fake::Reply::json(403, R"({"error":"not allowed"})"));
  start();
  app_->select_chat(direct);
  frame();
  frame();
  type("keep me");
  key(Key::enter);
  wait_for_sends();
  frame();
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].status, MessageStatus::failed);
  EXPECT_EQ(app_->messages[0].body, "keep me");
  EXPECT_EQ(app_->status, "not allowed");
  EXPECT_TRUE(painted_text("keep me"));
  bool failed_mark = false;
  for (const auto &shape : host_.headless().shapes(ui::toolkit::LayerId::background()))
    if (const auto *t = std::get_if<ui::toolkit::TextShape>(&shape.shape))
      if (t->galley && t->galley->job && t->galley->job->text.ends_with(" | failed"))
        failed_mark = true;
  EXPECT_TRUE(failed_mark);
}

TEST_F(ComposerScreen, AHugeDraftIsSentWholeOrRefusedWithTheCoresText) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  frame();
  frame();
  const auto draft = [](std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
      text += "word ";
    return text;
  };
  // 100 KB is within what a message holds: it goes whole.
  const std::string fits = draft(100 * 1024);
  app_->composer_text = fits;
  frame();
  EXPECT_EQ(composer_height(), 110.0f);
  key(Key::enter);
  EXPECT_TRUE(app_->composer_text.empty());
  wait_for_sends();
  ASSERT_EQ(log_.messages("r-direct").size(), 1u);
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->messages[0].body, std::string(common::utf8::trim(fits)));
  EXPECT_EQ(app_->messages[0].status, MessageStatus::synced);

  // Past it the core refuses: its text is shown and the draft stays as typed.
  const std::string too_big = draft(200 * 1024);
  const auto refusal = client_core::formatting::message_body(common::utf8::trim(too_big));
  ASSERT_FALSE(refusal);
  app_->composer_text = too_big;
  frame();
  EXPECT_EQ(composer_height(), 110.0f);
  key(Key::enter);
  EXPECT_EQ(app_->composer_text, too_big);
  EXPECT_EQ(app_->status, refusal.error());
  EXPECT_EQ(app_->messages.size(), 1u);
  EXPECT_TRUE(app_->send_workers.empty());
}

TEST_F(ComposerScreen, SomeoneTypingShowsAboveTheComposer) {
  const int64_t direct = direct_chat();
  start();
  app_->select_chat(direct);
  app_->typing_notices["r-direct:12"] = {"r-direct", "bob", "Bob", 12, host_.now() + 4};
  frame();
  EXPECT_TRUE(painted_text("Bob is typing..."));
  app_->typing_notices["r-direct:12"].expires_at = 0;
  frame();
  EXPECT_FALSE(painted_text("Bob is typing..."));
}

} // namespace
