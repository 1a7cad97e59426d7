// The timeline's bubbles in a real window on the test's X server, clock fixed: one conversation
// with an older day and today, a system label, a read outgoing message with its check, a
// deleted message, an edited delivered one, a forward, a reply under the unread divider and a
// contact card; and a security notice in the system chat. Loose screenshots of both ends of
// the conversation and of the notice, an XTest click on the reply that jumps to the quoted
// message, and one on the card's Write button.
#include "support/gui/gui_harness.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "screens/message_bubble.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace timeline_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;
using client_core::models::NewMessage;

double fixed_time = 40.0;

constexpr std::string_view kCard =
    R"(QIVCONTACT/1:{"public_user_id":77,"username":"@@cara","display_name":"Cara Diaz",)"
    R"("phone":"+49 30 1234567","profile_background":"gradient2:parallel:#3A7BD5|#00D2FF"})";
constexpr std::string_view kNotice =
    R"(VELMORA_EVENT:{"kind":"new_sign_in","title_ru":"Новый вход","title_en":"New sign-in",)"
    R"("body_ru":"Вход с **Linux, Firefox**.","body_en":"Someone signed in on **Linux, Firefox**.",)"
    R"("code":"482913","session_id":"sess-2","action_ru":"Завершить сеанс",)"
    R"("action_en":"End that session"})";

class TimelineOnScreen : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    keyring = velmora::testing::MemoryKeyring::install();
    EventLoopOptions options;
    options.clock = [] { return fixed_time; };
    loop = make_loop(std::move(options));
    ASSERT_TRUE(loop);
    window = make_window(*loop, small_window(1000, 760));
    ASSERT_TRUE(window);
    ui::icons::use_renderer(ctx, window->renderer());
    host = std::make_unique<velmora::testing::ContextFrameHost>(ctx);

    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    // Fixed times of day, so the clock texts do not change from run to run.
    const int64_t today = now - now % 86400;
    const int64_t older = today - 2 * 86400;
    const auto chat = [&](std::string remote, std::string title, ChatKind kind, bool system) {
      client_core::models::NewChat c;
      c.remote_id = std::move(remote);
      c.title = std::move(title);
      c.kind = kind;
      c.is_system = system;
      c.updated_at = now;
      return store->upsert_remote_chat(c)->id;
    };
    int serial = 0;
    const auto add = [&](int64_t chat_id, NewMessage m) {
      m.chat_id = chat_id;
      m.server_message_id = "s-" + std::to_string(++serial);
      if (m.author_name.empty()) m.author_name = m.outgoing ? "me" : "ann";
      auto row = store->insert_message(m);
      EXPECT_TRUE(row);
      return row ? row->id : 0;
    };
    team = chat("r-team", "Release team", ChatKind::group, false);
    notices = chat("r-notices", "Velmora", ChatKind::direct, true);
    NewMessage m;
    m.body = "Shall we ship the release on Friday?";
    m.sent_at = older + 15 * 3600;
    m.status = MessageStatus::read;
    first = add(team, m);
    m = {};
    m.body = "Yes, the release notes are ready.";
    m.outgoing = true;
    m.sent_at = older + 15 * 3600 + 120;
    m.status = MessageStatus::read;
    notes = add(team, m);
    m = {};
    m.kind = MessageKind::system;
    m.body = "bob joined the group";
    m.sent_at = older + 15 * 3600 + 300;
    m.status = MessageStatus::read;
    add(team, m);
    m = {};
    m.author_name = "bob";
    m.body = "an old draft";
    m.sent_at = today + 9 * 3600;
    m.deleted_at = today + 9 * 3600 + 30;
    m.status = MessageStatus::read;
    add(team, m);
    m = {};
    m.body = "The build is green.";
    m.outgoing = true;
    m.sent_at = today + 9 * 3600 + 300;
    m.edited_at = today + 9 * 3600 + 360;
    m.status = MessageStatus::delivered;
    add(team, m);
    m = {};
    m.body = "Release party at six, everyone is welcome!";
    m.sent_at = today + 9 * 3600 + 600;
    m.status = MessageStatus::read;
    client_core::models::ForwardOrigin origin;
    origin.message_id = "s-cara-1";
    origin.user_public_id = 77;
    origin.username = "cara";
    m.forwarded_from = origin;
    add(team, m);
    m = {};
    m.author_name = "bob";
    m.body = "Great, thanks! I read them at velmora.app/notes";
    m.sent_at = today + 9 * 3600 + 720;
    m.status = MessageStatus::delivered; // unread from here on
    m.reply_to_message_id = notes;
    m.reply_to_body = "Yes, the release notes are ready.";
    reply = add(team, m);
    m = {};
    m.body = std::string(kCard);
    m.sent_at = today + 9 * 3600 + 900;
    m.status = MessageStatus::delivered;
    card = add(team, m);
    m = {};
    m.author_name = "Velmora";
    m.body = std::string(kNotice);
    m.sent_at = today + 8 * 3600;
    m.status = MessageStatus::read;
    notice = add(notices, m);

    const std::vector<std::string> args{"Velmora"};
    app = app::MessengerApp::new_with_core(
        *host, args, std::nullopt, std::nullopt,
        client_core::service::ClientCore(
            std::move(*store),
            client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
    app->language = client_core::localization::AppLanguage::English;
    app->select_chat(team);
    ui::probe::set_recording(ctx, true);
    settle();
    origin_at = window->position();
  }

  void draw(Context &c) {
    ui::probe::begin_pass(c);
    const Rect screen = c.screen_rect();
    c.layer_painter(LayerId::background())
        .rect_filled(screen, {}, Color32::from_rgb(250, 252, 255));
    velmora::testing::draw_main_screen(*app, c, c.input().time);
    Ui root(c, LayerId::background(), Id::from_text("window-layer"), screen, screen);
    app->app_windows(root, screen, false, c.input().time);
  }
  void settle(double step = 0.25) {
    int quiet = 0;
    for (int round = 0; round < 80 && quiet < 3; ++round) {
      fixed_time += step;
      const auto due = loop->wait(std::chrono::milliseconds(40));
      quiet = due.empty() ? quiet + 1 : 0;
      for (auto *w : due)
        run_pass(*w, ctx, [this](Context &c) { draw(c); });
    }
  }
  void click_at(float x, float y) {
    move_pointer(sx(x), sy(y));
    settle();
    press_button();
    settle(0.01);
    release_button();
    settle(0.01);
    settle();
  }
  const ui::probe::Record *bubble(int64_t id) {
    return ui::probe::find(ctx, "timeline-message#" + std::to_string(id));
  }
  int sx(float x) const { return origin_at[0] + static_cast<int>(x); }
  int sy(float y) const { return origin_at[1] + static_cast<int>(y); }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<Window> window;
  Context ctx;
  std::unique_ptr<velmora::testing::ContextFrameHost> host;
  std::unique_ptr<app::MessengerApp> app;
  int64_t team = 0, notices = 0, first = 0, notes = 0, reply = 0, card = 0, notice = 0;
  std::array<int, 2> origin_at{};
};

TEST_F(TimelineOnScreen, TheNewestBubblesUnderTheUnreadDivider) {
  move_pointer(sx(990), sy(750));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "timeline_newest",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(TimelineOnScreen, TheOlderDayAboveToday) {
  move_pointer(sx(900), sy(250));
  settle();
  for (int i = 0; i < 30; ++i)
    click(sx(900), sy(250), 4);
  settle();
  move_pointer(sx(990), sy(750));
  settle();
  EXPECT_FALSE(app->keep_messages_at_newest);
  auto image = capture_window(window->native_handle());
  // The older day's pill names a date that moves with the calendar.
  const auto *oldest = bubble(first);
  EXPECT_NE(oldest, nullptr);
  if (oldest) cover(image, 560, static_cast<int>(oldest->rect.min.y) - 40, 200, 36);
  EXPECT_TRUE(
      matches_reference(image, "timeline_oldest", {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(TimelineOnScreen, AClickOnTheReplyJumpsToTheQuotedMessage) {
  const auto *replied = bubble(reply);
  ASSERT_NE(replied, nullptr);
  EXPECT_EQ(bubble(notes), nullptr) << "the quoted message is out of view at first";
  // The quote lies under the sender row, 12 points in.
  click_at(replied->rect.min.x + 60, replied->rect.min.y + 10 + 21 + 8 + 16);
  EXPECT_FALSE(app->keep_messages_at_newest) << "the timeline left the newest for the quote";
  const auto *quoted = bubble(notes);
  ASSERT_NE(quoted, nullptr);
  EXPECT_LT(quoted->rect.min.y, 300.0f);
}

TEST_F(TimelineOnScreen, TheCardsWriteButtonOpensANewChatWithThatUser) {
  const auto *shown = bubble(card);
  ASSERT_NE(shown, nullptr);
  click_at(shown->rect.center().x, shown->rect.max.y - 100 + 12 + 19);
  ASSERT_EQ(app->new_chat_results.size(), 1u);
  EXPECT_EQ(app->new_chat_results[0].public_user_id, 77);
  EXPECT_EQ(app->new_chat_results[0].username, "@@cara");
}

TEST_F(TimelineOnScreen, ASecurityNoticeInTheSystemChat) {
  app->select_chat(notices);
  move_pointer(sx(990), sy(750));
  settle();
  ASSERT_NE(bubble(notice), nullptr);
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "timeline_security_notice",
                                {.per_channel = 24, .differing_pixels = 1500}));
  // A plain click on the text shows the hidden code, a second one hides it again.
  const Rect shown = bubble(notice)->rect;
  click_at(shown.min.x + 40, shown.min.y + 10 + 21 + 8 + 8);
  EXPECT_TRUE(screens::message_bubble::spoilers_revealed(ctx, 0, notices, notice));
  click_at(shown.min.x + 40, shown.min.y + 10 + 21 + 8 + 8);
  EXPECT_FALSE(screens::message_bubble::spoilers_revealed(ctx, 0, notices, notice));
}

} // namespace
} // namespace timeline_window_test
