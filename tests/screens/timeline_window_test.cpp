// The timeline's bubbles in a real window on the test's X server, clock fixed: one conversation
// with an older day and today, a system label, a read outgoing message with its check, a
// deleted message, an edited delivered one, a forward, a reply under the unread divider and a
// contact card; and a security notice in the system chat. Loose screenshots of both ends of
// the conversation and of the notice, an XTest click on the reply that jumps to the quoted
// message, and one on the card's Write button.
#include "support/dev_server/dev_server.hpp"
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <set>
#include <span>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/formatting.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "screens/message_bubble.hpp"
#include "screens/secondary_windows.hpp"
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

constexpr std::string_view kCard =
    R"(QIVCONTACT/1:{"public_user_id":77,"username":"@@cara","display_name":"Cara Diaz",)"
    R"("phone":"+49 30 1234567","profile_background":"gradient2:parallel:#3A7BD5|#00D2FF"})";
constexpr std::string_view kNotice =
    R"(VELMORA_EVENT:{"kind":"new_sign_in","title_ru":"Новый вход","title_en":"New sign-in",)"
    R"("body_ru":"Вход с **Linux, Firefox**.","body_en":"Someone signed in on **Linux, Firefox**.",)"
    R"("code":"482913","session_id":"sess-2","action_ru":"Завершить сеанс",)"
    R"("action_en":"End that session"})";

// No server answers here, so the reaction load is held rather than left to fail at its own
// pace: a menu opened meanwhile shows the picker still loading, the same in every run. The load
// stays held while the sender lives.
common::channel::Sender<reactions_ui::LoadResult> hold_reactions_loading(app::MessengerApp &app) {
  auto [held, loading] = common::channel::Channel<reactions_ui::LoadResult>::unbounded();
  app.reactions.loading.emplace(std::move(loading));
  app.reactions.error.reset();
  for (auto &[id, card] : app.reactions.cards)
    card = reactions_ui::ReactionCard::fresh(id);
  return std::move(held);
}

class TimelineOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 760);
    ASSERT_FALSE(HasFatalFailure());

    auto store = open_store();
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
    green = add(team, m);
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

    start(std::move(*store), team);
  }

  const ui::probe::Record *bubble(int64_t id) {
    return ui::probe::find(ctx, "timeline-message#" + std::to_string(id));
  }

  int64_t team = 0, notices = 0, first = 0, notes = 0, green = 0, reply = 0, card = 0, notice = 0;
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
  ASSERT_EQ(app->new_chat.search_results.size(), 1u);
  EXPECT_EQ(app->new_chat.search_results[0].public_user_id, 77);
  EXPECT_EQ(app->new_chat.search_results[0].username, "@@cara");
}

TEST_F(TimelineOnScreen, AnOwnMessagesMenuAndItsDeleteDialogForEveryone) {
  // A few turns of the wheel up, to the own message above the forward.
  move_pointer(sx(900), sy(250));
  settle();
  for (int i = 0; i < 30 && (!bubble(green) || bubble(green)->rect.min.y < 120); ++i) {
    click(sx(900), sy(250), 4);
    settle();
  }
  move_pointer(sx(990), sy(750));
  settle();
  const auto *shown = bubble(green);
  ASSERT_NE(shown, nullptr);
  // The reactions still loading: the picker says so over its greyed grid.
  const auto held = hold_reactions_loading(*app);
  click_at(shown->rect.min.x + 30, shown->rect.max.y - 14, 3);
  ASSERT_TRUE(app->surfaces.message_context_menu);
  EXPECT_EQ(app->window_layer.context_menu_message_id, green);
  EXPECT_NE(ui::probe::find(ctx, "message-menu-edit"), nullptr) << "an own message's menu";
  EXPECT_NE(ui::probe::find(ctx, "reaction-picker-loading"), nullptr);
  // The chat rows' ages and the width left to their last lines move with the time of day.
  const auto without_row_texts = [&] {
    auto image = capture_window(window->native_handle());
    cover(image, 80, 110, 216, 135);
    return image;
  };
  EXPECT_TRUE(matches_reference(without_row_texts(), "message_menu",
                                {.per_channel = 24, .differing_pixels = 1500}));
  const auto *row = ui::probe::find(ctx, "message-menu-delete");
  ASSERT_NE(row, nullptr);
  click_at(row->rect.center().x, row->rect.center().y);
  EXPECT_FALSE(app->surfaces.message_context_menu);
  move_pointer(sx(990), sy(750));
  settle();
  EXPECT_TRUE(matches_reference(without_row_texts(), "message_delete_dialog",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(TimelineOnScreen, TwoSelectedMessagesGoThroughThePickerIntoTheComposer) {
  const auto *shown = bubble(reply);
  ASSERT_NE(shown, nullptr);
  const auto held = hold_reactions_loading(*app);
  click_at(shown->rect.min.x + 40, shown->rect.max.y - 14, 3);
  ASSERT_TRUE(app->surfaces.message_context_menu);
  const auto *select = ui::probe::find(ctx, "message-menu-select");
  ASSERT_NE(select, nullptr);
  click_at(select->rect.center().x, select->rect.center().y);
  ASSERT_TRUE(app->selection_mode);
  settle();
  const auto *marker = ui::probe::find(ctx, "selection-marker#" + std::to_string(card));
  ASSERT_NE(marker, nullptr);
  click_at(marker->rect.center().x, marker->rect.center().y);
  EXPECT_EQ(app->selected_message_ids, (std::set<int64_t>{reply, card}));
  move_pointer(sx(990), sy(750));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "message_selection_bar",
                                {.per_channel = 24, .differing_pixels = 1500}));

  const auto *forward = ui::probe::find(ctx, "selection-forward");
  ASSERT_NE(forward, nullptr);
  click_at(forward->rect.center().x, forward->rect.center().y);
  ASSERT_TRUE(app->surfaces.forward_picker);
  move_pointer(sx(990), sy(750));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "forward_picker",
                                {.per_channel = 24, .differing_pixels = 1500}));

  const auto *target = ui::probe::find(ctx, "forward-chat#" + std::to_string(team));
  ASSERT_NE(target, nullptr);
  click_at(target->rect.center().x, target->rect.center().y);
  EXPECT_FALSE(app->surfaces.forward_picker);
  EXPECT_FALSE(app->selection_mode);
  EXPECT_EQ(app->window_layer.pending_forward_ids, (std::vector<int64_t>{reply, card}));
  // Away from where the other tests rest the pointer, so their own move still wakes the window.
  move_pointer(sx(985), sy(745));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "composer_forwarding",
                                {.per_channel = 24, .differing_pixels = 1500}));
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

namespace timeline_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;
using client_core::models::NewMessage;

// A group the way the development server seeds its release log: 150 messages ten minutes apart
// over two days (the last at three in the morning), two of them pinned, Bob's last sixteen
// checks unread.
class GroupTimelineOnScreen : public MainScreenWindow {
protected:
  static constexpr int kEntries = 150;
  static constexpr int kUnreadChecks = 16;

  void SetUp() override {
    open_window(1000, 760);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    // Fixed times of day, so the clock texts do not change from run to run.
    const int64_t today = now - now % 86400;
    client_core::models::NewChat c;
    c.remote_id = "r-releases";
    c.title = "Release log";
    c.kind = ChatKind::group;
    c.updated_at = now;
    group = store->upsert_remote_chat(c)->id;
    for (int n = 1; n <= kEntries; ++n) {
      NewMessage m;
      m.chat_id = group;
      m.server_message_id = "s-release-" + std::to_string(n);
      m.sent_at = today + 3 * 3600 - int64_t{kEntries - n} * 600;
      m.outgoing = n % 2 == 1;
      m.author_name = m.outgoing ? "me" : "bob";
      m.body = m.outgoing ? "Nightly build " + std::to_string(n) + " is green."
                          : "Checked build " + std::to_string(n - 1) + ": all fine.";
      m.status = !m.outgoing && n > kEntries - 2 * kUnreadChecks ? MessageStatus::delivered
                                                                 : MessageStatus::read;
      m.is_pinned = n == 125 || n == 141;
      if (m.is_pinned) m.pinned_at = (*m.sent_at + 60) * 1000;
      auto row = store->insert_message(m);
      ASSERT_TRUE(row);
      ids.push_back(row->id);
    }
    start(std::move(*store), group);
    for (const auto &m : app->messages)
      if (!first_today && m.sent_at >= today) first_today = m.id;
  }

  const ui::probe::Record *bubble(int64_t id) {
    return ui::probe::find(ctx, "timeline-message#" + std::to_string(id));
  }
  // The pointer moved away and back to its resting place: the window draws what changed.
  void rest_pointer() {
    move_pointer(sx(985), sy(745));
    settle();
    move_pointer(sx(990), sy(750));
    settle();
  }
  RgbaImage shot() {
    auto image = capture_window(window->native_handle());
    // The chat row's age of the last message moves with the time of day.
    cover(image, 236, 112, 60, 26);
    return image;
  }

  int64_t group = 0;
  std::optional<int64_t> first_today;
  std::vector<int64_t> ids;
};

TEST_F(GroupTimelineOnScreen, OpensAtTheUnreadDividerWithTheWayToTheLatest) {
  rest_pointer();
  const int64_t first_unread = ids[kEntries - 2 * kUnreadChecks + 1];
  ASSERT_NE(bubble(first_unread), nullptr);
  EXPECT_NE(ui::probe::find(ctx, "timeline-go-latest"), nullptr);
  EXPECT_TRUE(matches_reference(shot(), "timeline_group_unread",
                                {.per_channel = 24, .differing_pixels = 1500}));
  click_on("timeline-go-latest");
  rest_pointer();
  EXPECT_TRUE(app->keep_messages_at_newest);
  EXPECT_NE(bubble(ids.back()), nullptr);
  EXPECT_EQ(ui::probe::find(ctx, "timeline-go-latest"), nullptr);
}

TEST_F(GroupTimelineOnScreen, TheDayDividerAtMidnight) {
  ASSERT_TRUE(first_today);
  app->chat_overlays.scroll_to_message_id = first_today;
  // The pointer's moves wake the window for the jump.
  for (int i = 0; i < 5 && app->chat_overlays.scroll_to_message_id; ++i) {
    move_pointer(sx(980.0f + static_cast<float>(i)), sy(740));
    settle();
  }
  rest_pointer();
  const auto *shown = bubble(*first_today);
  ASSERT_NE(shown, nullptr);
  // Its pill says "Today": the last day is always today.
  EXPECT_TRUE(matches_reference(shot(), "timeline_group_day",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(GroupTimelineOnScreen, TwoSelectedMessages) {
  app->selection_mode = true;
  app->selected_message_ids = {ids[kEntries - 2 * kUnreadChecks],
                               ids[kEntries - 2 * kUnreadChecks + 1]};
  rest_pointer();
  EXPECT_TRUE(matches_reference(shot(), "timeline_group_selection",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(GroupTimelineOnScreen, ThePinnedBarsSecondPin) {
  click_on("pinned-cascade-tab");
  rest_pointer();
  EXPECT_EQ(app->chat_overlays.pin_navigation[group].index, 1u);
  EXPECT_NE(bubble(ids[124]), nullptr) << "the first pin shown at the click is jumped to";
  EXPECT_TRUE(matches_reference(shot(), "timeline_group_second_pin",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(GroupTimelineOnScreen, TwoNamesTyping) {
  for (const auto &[user, name] : {std::pair{11, std::string("zoe")}, {12, "Bob"}})
    app->typing_notices["r-releases:" + std::to_string(user)] =
        screens::composer::TypingNotice{"r-releases", name, name, user, 1e9};
  rest_pointer();
  EXPECT_EQ(app->active_typing_text(clock), "Bob and zoe are typing...");
  EXPECT_TRUE(matches_reference(shot(), "timeline_group_typing",
                                {.per_channel = 24, .differing_pixels = 2500}));
}

// Bo's picture and voice note in a group the user only reads and writes in: the picture's menu
// with its file rows, the narrow delete dialog a plain member gets for someone else's message, and
// the search window finding the voice note by its transcript.
class MessageMenusOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 720);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    client_core::models::NewChat c;
    c.remote_id = "r-design";
    c.title = "Design";
    c.kind = ChatKind::group;
    auto chat = store->upsert_remote_chat(c);
    ASSERT_TRUE(chat);
    const int64_t now = common::clock::now_unix();
    const int64_t day = now - now % 86400; // today's midnight, so the clock texts stay
    NewMessage m;
    m.chat_id = chat->id;
    m.server_message_id = "s-voice";
    m.author_name = "bo";
    m.body = "Voice message";
    m.sent_at = day + 9 * 3600;
    m.status = MessageStatus::read;
    auto voice = store->insert_message(m);
    ASSERT_TRUE(voice);
    voice_ = voice->id;
    ASSERT_TRUE(store->save_voice_transcription(
        voice_, "The new release banner goes live on Monday morning", std::nullopt, "en", 6000,
        "done"));
    m.server_message_id = "s-picture";
    m.body = "The banner for the release\tpage,\nfinal version";
    m.sent_at = day + 9 * 3600 + 300;
    client_core::models::NewAttachment a;
    a.file_name = "banner.png";
    a.mime_type = "image/png";
    const std::filesystem::path local = velmora::testing::test_folder() / "banner.png";
    a.local_path = local.string();
    a.size_bytes = 48213;
    a.upload_status = "complete";
    a.upload_progress = 100;
    {
      const int w = 480, h = 300;
      RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4))};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          std::uint8_t *p = &image.pixels[static_cast<std::size_t>((y * w + x) * 4)];
          p[0] = static_cast<std::uint8_t>(60 + 150 * x / w);
          p[1] = static_cast<std::uint8_t>(110 + 110 * y / h);
          p[2] = 220;
          p[3] = 255;
        }
      ASSERT_TRUE(write_png(local.string(), image));
    }
    auto picture = store->insert_message_with_attachments(m, std::span(&a, 1));
    ASSERT_TRUE(picture);
    picture_ = picture->first.id;
    start(std::move(*store), chat->id);
    settle();
  }
  void rest_pointer() {
    move_pointer(sx(990), sy(710));
    settle();
  }
  int64_t voice_ = 0, picture_ = 0;
};

TEST_F(MessageMenusOnScreen, APicturesMenuAndTheNarrowDeleteDialog) {
  const auto *shown = ui::probe::find(ctx, "timeline-message#" + std::to_string(picture_));
  ASSERT_NE(shown, nullptr);
  const auto held = hold_reactions_loading(*app);
  click_at(shown->rect.min.x + 40, shown->rect.max.y - 14, 3);
  ASSERT_TRUE(app->surfaces.message_context_menu);
  for (const char *row : {"message-menu-open-attachment", "message-menu-reveal-attachment",
                          "message-menu-save-attachment", "message-menu-copy-path"})
    EXPECT_NE(ui::probe::find(ctx, row), nullptr) << row;
  EXPECT_EQ(ui::probe::find(ctx, "message-menu-edit"), nullptr) << "someone else's picture";
  rest_pointer();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "message_menu_picture",
                                {.per_channel = 24, .differing_pixels = 1500}));
  click_on("message-menu-delete");
  rest_pointer();
  ASSERT_NE(ui::probe::find(ctx, "message-delete-dialog"), nullptr);
  EXPECT_EQ(widget("message-delete-dialog").rect.width(), 318.0f);
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()),
                                "message_delete_dialog_narrow",
                                {.per_channel = 24, .differing_pixels = 1500}));
  click_on("message-delete-cancel");
}

TEST_F(MessageMenusOnScreen, TheSearchFindsTheVoiceNoteByItsTranscript) {
  app->chat_overlays.search_in_chat_open = true;
  screens::secondary_windows::state(ctx).chat_search.text = "Release";
  rest_pointer();
  ASSERT_NE(ui::probe::find(ctx, "chat-search-hit#" + std::to_string(voice_)), nullptr);
  ASSERT_NE(ui::probe::find(ctx, "chat-search-hit#" + std::to_string(picture_)), nullptr);
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "chat_search_transcript",
                                {.per_channel = 24, .differing_pixels = 1500}));
  click_on("chat-search-hit#" + std::to_string(voice_));
  EXPECT_FALSE(app->chat_overlays.search_in_chat_open) << "the jump closes the window";
  EXPECT_NE(ui::probe::find(ctx, "timeline-message#" + std::to_string(voice_)), nullptr);
}

} // namespace
} // namespace timeline_window_test

namespace timeline_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;

// The development server's formatted post, as a received document: bold, italic, a closed
// spoiler, inline code and a fenced SQL block coloured by its language.
class RichTextOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 760);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    client_core::models::NewChat c;
    c.remote_id = "r-news";
    c.title = "Velmora news";
    c.kind = client_core::models::ChatKind::channel;
    c.updated_at = now;
    chat = store->upsert_remote_chat(c)->id;
    client_core::models::NewMessage m;
    m.chat_id = chat;
    m.server_message_id = "s-rich";
    m.author_name = "ann";
    auto body =
        client_core::formatting::message_body(velmora::testing::dev_server::rich_text_message);
    ASSERT_TRUE(body) << body.error();
    m.body = *body;
    m.sent_at = now - now % 86400 + 10 * 3600; // a fixed time of day
    m.status = client_core::models::MessageStatus::read;
    auto row = store->insert_message(m);
    ASSERT_TRUE(row);
    message = row->id;
    start(std::move(*store), chat);
  }

  int64_t chat = 0, message = 0;
};

TEST_F(RichTextOnScreen, TheFormattedPostsBubble) {
  const auto *drawn = ui::probe::find(ctx, "timeline-message#" + std::to_string(message));
  ASSERT_NE(drawn, nullptr);
  ASSERT_TRUE(app->messages.size() == 1 && app->messages.front().document)
      << "the post is stored as a document";
  const Rect r = drawn->rect;
  const auto image = capture_window(window->native_handle());
  EXPECT_TRUE(matches_reference(crop(image, static_cast<int>(r.min.x), static_cast<int>(r.min.y),
                                     static_cast<int>(r.width()), static_cast<int>(r.height())),
                                "timeline_rich_text",
                                {.per_channel = 24, .differing_pixels = 600}));
}

} // namespace
} // namespace timeline_window_test

namespace timeline_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;

// Bob's article from the development server as a received channel post with its three pictures:
// every kind of block, a spoiler, a secret and a collapsible section, closed and then opened by
// XTest clicks.
class DocumentOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(900, 740);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    client_core::models::NewChat c;
    c.remote_id = "r-notes";
    c.title = std::string(velmora::testing::dev_server::field_notes_title);
    c.kind = client_core::models::ChatKind::channel;
    c.updated_at = now;
    chat = store->upsert_remote_chat(c)->id;
    client_core::models::NewMessage m;
    m.chat_id = chat;
    m.server_message_id = "s-article";
    m.author_name = "bob";
    const auto article = client_core::formatting::Document::parse(
        velmora::testing::dev_server::field_notes_article, client_core::formatting::Mode::article);
    ASSERT_TRUE(article) << article.error();
    m.body = article->encode();
    m.sent_at = now - now % 86400 + 10 * 3600; // a fixed time of day
    m.status = client_core::models::MessageStatus::read;
    std::vector<client_core::models::NewAttachment> files;
    const std::array<std::array<int, 2>, 3> sizes{{{480, 270}, {360, 270}, {320, 320}}};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      client_core::models::NewAttachment a;
      a.file_name = "picture-" + std::to_string(i + 1) + ".png";
      a.mime_type = "image/png";
      const auto local = velmora::testing::test_folder() / a.file_name;
      a.local_path = local.string();
      a.size_bytes = 20000;
      a.upload_status = "complete";
      a.upload_progress = 100;
      const int w = sizes[i][0], h = sizes[i][1];
      RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4))};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          std::uint8_t *p = &image.pixels[static_cast<std::size_t>((y * w + x) * 4)];
          p[0] = static_cast<std::uint8_t>(60 + 60 * i + 100 * x / w);
          p[1] = static_cast<std::uint8_t>(120 + 100 * y / h);
          p[2] = static_cast<std::uint8_t>(200 - 50 * i);
          p[3] = 255;
        }
      ASSERT_TRUE(write_png(local.string(), image));
      files.push_back(std::move(a));
    }
    auto row = store->insert_message_with_attachments(m, files);
    ASSERT_TRUE(row);
    message = row->first.id;
    start(std::move(*store), chat);
  }

  // The message's part inside the window.
  RgbaImage shot() {
    const auto *drawn = ui::probe::find(ctx, "timeline-message#" + std::to_string(message));
    EXPECT_NE(drawn, nullptr);
    const auto image = capture_window(window->native_handle());
    if (!drawn) return image;
    const Rect r = drawn->rect.intersected(
        Rect{{0, 0}, {static_cast<float>(image.width), static_cast<float>(image.height)}});
    return crop(image, static_cast<int>(r.min.x), static_cast<int>(r.min.y),
                static_cast<int>(r.width()), static_cast<int>(r.height()));
  }

  // A closed spoiler's particles keep the window drawing, so settling would take its longest:
  // a few rounds of frames instead.
  void few_frames(int rounds = 4) {
    const int limit = settle_rounds;
    settle_rounds = rounds;
    settle(0.01);
    settle_rounds = limit;
  }

  // A click in the middle of the widget the probe names, with a short press: a press over a few
  // settling rounds of the particles' frames would outlast a click.
  void quick_click(const std::string &id) {
    const auto *found = ui::probe::find(ctx, id);
    ASSERT_NE(found, nullptr) << id;
    move_pointer(sx(found->rect.center().x), sy(found->rect.center().y));
    few_frames();
    press_button();
    few_frames(1);
    release_button();
    few_frames();
  }

  // Wheel steps up until the section, the spoiler and the secret are in view, the section's
  // header below the chat's.
  void scroll_to_the_controls() {
    const Rect timeline = widget("timeline-message#" + std::to_string(message)).rect;
    const float below = widget("chat-header#" + std::to_string(chat)).rect.max.y + 4.0f;
    const auto in_view = [&] {
      const auto *section = ui::probe::find(ctx, "document-section");
      return section && section->rect.min.y >= below &&
             ui::probe::find(ctx, "document-spoiler") && ui::probe::find(ctx, "document-secret");
    };
    for (int step = 0; step < 180 && !in_view(); ++step) {
      click(sx(timeline.center().x), sy(400), 4);
      few_frames();
    }
    move_pointer(sx(2), sy(2));
    settle();
  }

  // What the suite's X server's clipboard holds, read by another X client while the window
  // draws (it answers the reader from its frames).
  std::optional<std::string> clipboard() {
    auto reading = std::async(std::launch::async, []() -> std::optional<std::string> {
      FILE *pipe = ::popen("timeout 20 xclip -selection clipboard -o", "r");
      if (pipe == nullptr) return std::nullopt;
      std::string out;
      std::array<char, 4096> buffer{};
      std::size_t n = 0;
      while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
      if (::pclose(pipe) != 0) return std::nullopt;
      return out;
    });
    for (int i = 0;
         i < 800 && reading.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
         ++i)
      few_frames(1);
    return reading.get();
  }

  int64_t chat = 0, message = 0;
};

TEST_F(DocumentOnScreen, TheArticleClosedThenOpened) {
  ASSERT_TRUE(app->messages.size() == 1 && app->messages.front().document);
  // The newest end: the three pictures in their grid, the third under its cover. The pointer
  // rests outside, so no hover text shows.
  move_pointer(sx(2), sy(2));
  settle();
  EXPECT_TRUE(matches_reference(shot(), "timeline_document_media",
                                {.per_channel = 24, .differing_pixels = 1500}));
  scroll_to_the_controls();
  EXPECT_TRUE(matches_reference(shot(), "timeline_document_closed",
                                {.per_channel = 24, .differing_pixels = 1500}));
  quick_click("document-spoiler");
  quick_click("document-secret");
  quick_click("document-section");
  settle();
  EXPECT_NE(ui::probe::find(ctx, "document-secret-copy"), nullptr);
  move_pointer(sx(2), sy(2));
  settle();
  EXPECT_TRUE(matches_reference(shot(), "timeline_document_open",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

// A drag over the line with the closed spoiler copies bullets in its place, through the real
// X clipboard; "Copy secret" puts the hidden secret itself there.
TEST_F(DocumentOnScreen, CopiedTextKeepsTheSpoilerClosedAndCopySecretGivesTheSecret) {
  scroll_to_the_controls();
  const auto *spoiler = ui::probe::find(ctx, "document-spoiler");
  const auto *secret = ui::probe::find(ctx, "document-secret");
  ASSERT_TRUE(spoiler && secret);
  const Rect cover = spoiler->rect;
  const Rect hidden = secret->rect;
  // From inside "codename is" to just before the secret, in small steps so the press becomes a
  // drag.
  const float y = cover.center().y;
  const float from = std::max(cover.min.x - 30.0f, 1.0f);
  move_pointer(sx(from), sy(y));
  few_frames();
  press_button();
  few_frames(2);
  for (float x = from; x < hidden.min.x - 4.0f; x += 20.0f) {
    move_pointer(sx(x), sy(y));
    few_frames(2);
  }
  move_pointer(sx(hidden.min.x - 4.0f), sy(y));
  few_frames(2);
  release_button();
  few_frames();
  press_keys({"Control_L", "c"});
  few_frames();
  const auto copied = clipboard();
  ASSERT_TRUE(copied);
  // One bullet per hidden character of "Borealis", and never the word.
  std::string bullets;
  for (int i = 0; i < 8; ++i)
    bullets += "\xE2\x80\xA2"; // •
  EXPECT_NE(copied->find(" " + bullets + ", and the beta"), std::string::npos) << *copied;
  EXPECT_EQ(copied->find("Borealis"), std::string::npos) << *copied;
  EXPECT_EQ(copied->find("VLM-2417"), std::string::npos) << *copied;

  quick_click("document-secret-copy");
  const auto secret_text = clipboard();
  ASSERT_TRUE(secret_text);
  EXPECT_EQ(*secret_text, "VLM-2417");
}

} // namespace
} // namespace timeline_window_test
