// The main screen's sidebar and chat area in a real window on the test's X server, with a fixed
// frame clock: a screenshot of three chats beside an open chat of three messages, two lines typed
// into the composer through XTest, a click on a row, and the wheel over the timeline. The window
// layer lies over them: the main menu opened by the sidebar's button and closed by Escape, and a
// chat's context menu with its mute submenu opened by the pointer, each with a screenshot. The
// rows show an avatar from a stored file, one from inline data and one of initials; the open
// chat's messages hold underlined links.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/channel.hpp"
#include "common/clock.hpp"
#include "screens/sidebar.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/sample_pictures.hpp"
#include "support/temp_home.hpp"
#include "ui/avatars.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace main_screen_window_test {
namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;

// A 64 x 64 teal-to-blue PNG and a 64 x 64 green-to-amber one.
constexpr std::string_view teal_png = velmora::testing::sample_pictures::teal_png;
constexpr std::string_view green_png = velmora::testing::sample_pictures::green_png;

class MainScreenOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 640);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    const auto chat = [&](std::string remote, std::string title, ChatKind kind, int64_t age,
                          std::optional<std::string> avatar = std::nullopt) {
      client_core::models::NewChat c;
      c.remote_id = std::move(remote);
      c.title = std::move(title);
      c.kind = kind;
      c.avatar_path = std::move(avatar);
      c.updated_at = now - age;
      return store->upsert_remote_chat(c)->id;
    };
    const auto message = [&](int64_t chat_id, std::string author, std::string body, int64_t at,
                             bool outgoing) {
      client_core::models::NewMessage m;
      m.chat_id = chat_id;
      m.server_message_id = "s-" + std::to_string(chat_id) + "-" + std::to_string(at);
      m.author_name = std::move(author);
      m.body = std::move(body);
      m.sent_at = at;
      m.outgoing = outgoing;
      m.status = MessageStatus::read;
      ASSERT_TRUE(store->insert_message(m));
    };
    // The design team's picture is a stored file; Alice's comes inline, as a server sends it.
    const auto green = screens::avatars::base64_decode(green_png);
    ASSERT_TRUE(green);
    const std::filesystem::path stored = screens::avatars::avatar_directory() / "design.png";
    std::filesystem::create_directories(stored.parent_path());
    std::ofstream(stored, std::ios::binary)
        .write(reinterpret_cast<const char *>(green->data()),
               static_cast<std::streamsize>(green->size()));
    design = chat("r-design", "Design team", ChatKind::group, 2 * 3600, "avatar/design.png");
    alice = chat("r-alice", "Alice Park", ChatKind::direct, 26 * 3600,
                 "data:image/png;base64," + std::string(teal_png));
    news = chat("r-news", "Release notes", ChatKind::channel, 3 * 86400);
    message(design, "mia", "Morning! The new glass header is in the build: velmora.app/glass",
            1'700'000'000, false);
    message(design, "me", "Looks good here, notes at https://velmora.app/notes.", 1'700'000'060,
            true);
    message(design, "bo", "Shipping it with tonight's build then.", 1'700'000'120, false);
    for (int i = 0; i < 60; ++i)
      message(alice, "alice", "Line " + std::to_string(i) + " of a long talk", 1'700'000'000 + i,
              false);
    message(news, "news", "Version 2 is out.", 1'700'000'000, false);
    // Messages move their chat's time; the rows show ages that hold for the day.
    for (const auto &[id, age] :
         {std::pair{design, 2 * 3600}, {alice, 26 * 3600}, {news, 3 * 86400}})
      ASSERT_TRUE(store->connection().execute_batch(
          "UPDATE chats SET updated_at = " + std::to_string(now - age) +
          " WHERE id = " + std::to_string(id) + ";"));

    start(std::move(*store), design);
  }

  int64_t design = 0, alice = 0, news = 0;
};

TEST_F(MainScreenOnScreen, ThreeChatsBesideAnOpenChatOfThreeMessages) {
  // The pointer away from every row, so no card is lifted.
  move_pointer(sx(990), sy(630));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "main_screen_three_chats",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(MainScreenOnScreen, TypedLinesGrowTheComposer) {
  move_pointer(sx(990), sy(630));
  settle();
  ASSERT_TRUE(app->composer_focused);
  const auto type = [](std::string_view text) {
    for (const char c : text)
      c == ' ' ? press_keys({"space"}) : type_character(c);
  };
  type("two lines");
  press_keys({"Shift_L", "Return"});
  type("for the glass");
  settle();
  EXPECT_EQ(app->composer_text, "two lines\nfor the glass");
  EXPECT_TRUE(app->send_workers.empty()) << "Shift+Enter adds a line, it sends nothing";
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "main_screen_composer",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(MainScreenOnScreen, AClickOpensAChatAndTheWheelScrollsItsTimeline) {
  const Rect row = widget("chat-row#" + std::to_string(alice)).rect;
  click_at(row.center().x, row.center().y);
  ASSERT_EQ(app->current_chat_id, alice);
  EXPECT_TRUE(app->keep_messages_at_newest);
  // Three wheel steps up over the timeline leave the newest messages.
  for (int i = 0; i < 3; ++i)
    click(sx(700), sy(350), 4);
  settle();
  EXPECT_FALSE(app->keep_messages_at_newest);
  // Back down to the end: the timeline follows the newest again.
  for (int i = 0; i < 40; ++i)
    click(sx(700), sy(350), 5);
  settle();
  EXPECT_TRUE(app->keep_messages_at_newest);
}

TEST_F(MainScreenOnScreen, TheMenuButtonOpensTheMainMenuAndEscapeClosesIt) {
  const Rect button = widget("sidebar-main-menu").rect;
  click_at(button.center().x, button.center().y);
  ASSERT_TRUE(app->surfaces.main_menu) << "the opening click keeps the menu";
  move_pointer(sx(990), sy(630));
  settle();
  EXPECT_TRUE(app->surfaces.main_menu);
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "window_layer_main_menu",
                                {.per_channel = 24, .differing_pixels = 1500}));
  press_keys({"Escape"});
  settle();
  EXPECT_FALSE(app->surfaces.main_menu);
}

// The header writes the opening time the menu layer's outside-click guard reads: the opening
// click itself closes nothing, and a later click outside does.
TEST_F(MainScreenOnScreen, TheHeadersMoreButtonOpensItsMenu) {
  const Rect more = widget("chat-header-more").rect;
  click_at(more.center().x, more.center().y);
  move_pointer(sx(more.center().x - 100), sy(more.max.y + 30));
  settle();
  ASSERT_TRUE(app->surfaces.chat_more_menu);
  EXPECT_NE(ui::probe::find(ctx, "chat-more-mute"), nullptr) << "the menu's rows are drawn";
  click_at(300, 600);
  EXPECT_FALSE(app->surfaces.chat_more_menu);
}

TEST_F(MainScreenOnScreen, AChatMenuOpensItsMuteSubmenuUnderThePointer) {
  const Rect row = widget("chat-row#" + std::to_string(alice)).rect;
  app->window_layer.context_menu_chat_id = alice;
  app->window_layer.chat_context_menu_anchor = {row.center().x, row.center().y};
  app->window_layer.menu_opened_at = clock;
  app->surfaces.chat_context_menu = true;
  // Setting the flags asks for no frame: the pointer's move brings one.
  move_pointer(sx(700), sy(420));
  settle();
  const Rect mute = widget("chat-menu-mute").rect;
  move_pointer(sx(mute.center().x), sy(mute.center().y));
  settle();
  ASSERT_TRUE(app->window_layer.mute_submenu_open);
  EXPECT_FALSE(app->window_layer.mute_submenu_in_more_menu);
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()),
                                "window_layer_chat_menu_submenu",
                                // The background's light moves with the clock, which runs on
                                // over the tests before this one.
                                {.per_channel = 40, .differing_pixels = 3000}));
  // A click outside both closes the menu and the submenu together.
  click_at(900, 600);
  EXPECT_FALSE(app->surfaces.chat_context_menu);
  EXPECT_FALSE(app->window_layer.mute_submenu_open);
}

// Pinned, muted and unread rows; the Channels tab; the folder list and one folder's page.
TEST_F(MainScreenOnScreen, TabsFoldersAndMarkedRows) {
  auto &store = app->core->store();
  ASSERT_TRUE(store.connection().execute_batch(
      "UPDATE chats SET unread_count = 3 WHERE id = " + std::to_string(design) +
      "; UPDATE chats SET unread_count = 120, is_muted = 1 WHERE id = " + std::to_string(alice) +
      "; UPDATE chats SET is_muted = 1 WHERE id = " + std::to_string(news) + ";"));
  app->set_chat_pinned(news, true);
  ASSERT_EQ(app->status, "Chat pinned.");
  ASSERT_EQ(app->chats.front().id, news);
  auto folder = store.create_chat_folder("Work", "Design and releases");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(store.set_chat_folder_chat(folder->id, design, true));
  ASSERT_TRUE(store.set_chat_folder_chat(folder->id, news, true));
  ASSERT_TRUE(store.create_chat_folder("Family", ""));
  app->reload_chat_folders();
  move_pointer(sx(700), sy(420));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "sidebar_marked_rows",
                                {.per_channel = 40, .differing_pixels = 3000}));

  const Rect channels = widget("sidebar-filter-channels").rect;
  click_at(channels.center().x, channels.center().y);
  EXPECT_EQ(app->chat_filter, screens::sidebar::ChatFilter::Channels);
  move_pointer(sx(700), sy(420));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "sidebar_channels_tab",
                                {.per_channel = 40, .differing_pixels = 3000}));

  const Rect all = widget("sidebar-filter-all").rect;
  click_at(all.center().x, all.center().y);
  const Rect folders = widget("sidebar-folders").rect;
  click_at(folders.center().x, folders.center().y);
  ASSERT_EQ(app->sidebar_section, screens::sidebar::SidebarSection::folders());
  move_pointer(sx(700), sy(420));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "sidebar_folder_list",
                                {.per_channel = 40, .differing_pixels = 3000}));

  const Rect work = widget("chat-folder-row#" + std::to_string(folder->id)).rect;
  click_at(work.center().x, work.center().y);
  ASSERT_EQ(app->sidebar_section, screens::sidebar::SidebarSection::folder(folder->id));
  move_pointer(sx(700), sy(420));
  settle();
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "sidebar_folder_page",
                                {.per_channel = 40, .differing_pixels = 3000}));
}

TEST_F(MainScreenOnScreen, TypedTextShowsTheFoundUsersAboveTheChats) {
  using Result = screens::sidebar::SidebarSearchResult;
  std::vector<std::string> queries;
  std::vector<common::channel::Sender<Result>> senders;
  app->sidebar_search.starter = [&](const std::string &query) {
    auto [sender, receiver] = common::channel::Channel<Result>::unbounded();
    queries.push_back(query);
    senders.push_back(std::move(sender));
    return std::move(receiver);
  };
  const Rect menu = widget("sidebar-main-menu").rect;
  click_at(menu.max.x + 60, menu.center().y);
  type_character('c');
  type_character('a');
  settle();
  EXPECT_EQ(app->sidebar_search_text, "ca");
  // The pause has passed on the test's clock; the next frame starts the search.
  move_pointer(sx(990), sy(630));
  settle();
  ASSERT_EQ(queries, std::vector<std::string>{"ca"});

  // What the worker stored of the found chats shows once its result is taken.
  client_core::models::NewChat cafes;
  cafes.remote_id = "r-cafes";
  cafes.title = "Local cafes";
  cafes.kind = ChatKind::channel;
  cafes.updated_at = common::clock::now_unix() - 5 * 86400;
  ASSERT_TRUE(app->core->store().upsert_remote_chat(cafes));
  client_core::models::UserSearchResult cara;
  cara.public_user_id = 6100;
  cara.username = "cara";
  cara.status = "online";
  cara.username_color = "#00A86B";
  cara.show_username_color = true;
  client_core::models::UserSearchResult carlos;
  carlos.public_user_id = 6200;
  carlos.username = "@@carlos";
  carlos.first_name = "Carlos";
  carlos.last_name = "Mendes";
  carlos.status = "offline";
  ASSERT_TRUE(senders[0].send(Result{{}, {cara, carlos}, {}}));
  move_pointer(sx(980), sy(620)); // a frame takes the result
  settle();
  ASSERT_EQ(app->sidebar_search.found_users.size(), 2u);
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "sidebar_found_users",
                                {.per_channel = 40, .differing_pixels = 3000}));

  // One more letter: the next search finds nobody and says so.
  click_at(menu.max.x + 60, menu.center().y);
  type_character('z');
  settle();
  move_pointer(sx(990), sy(630));
  settle();
  ASSERT_EQ(queries.size(), 2u);
  ASSERT_TRUE(senders[1].send(Result{{}, {}, {}}));
  move_pointer(sx(980), sy(620));
  settle();
  EXPECT_TRUE(app->sidebar_search.found_users.empty());
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "sidebar_no_users_found",
                                {.per_channel = 40, .differing_pixels = 3000}));
}

} // namespace
} // namespace main_screen_window_test
