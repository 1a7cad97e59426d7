// The chat menus headless over a real store with the loopback fake API as the server: the click
// guard, muting with labels (and a timed mute ending), the custom minutes, "Stop and block",
// leaving from the context menu and the bot-chat prompt of the deletion window.
#include <gtest/gtest.h>

#include "layer_windows_fixture.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/report_ui.hpp"
#include "screens/window_layer.hpp"
#include "support/fake_api/chat_directory.hpp"

namespace {

namespace cd = screens::chat_deletion;
namespace wl = screens::window_layer;
using client_core::models::Chat;
using client_core::models::ChatKind;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;
using velmora::testing::fake_api::ChatDirectory;
using velmora::testing::fake_api::ChatEntry;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;
using velmora::testing::layer_windows::Windows;

// Opens the chat menus by writing the app's state directly, then drives them with real frames and
// clicks. The checks look at three places: the menu flags, the chats loaded in memory and the
// store.
class ChatMenus : public Windows {
protected:
  // The opening time must be set along with the flag, because a press outside is judged by how
  // long the menu has been open. The frames at the end lay the menu out, so that its rows can be
  // clicked.
  void open_context_menu(int64_t chat_id, Vec2 anchor = {300, 120}) {
    app->window_layer.context_menu_chat_id = chat_id;
    app->window_layer.chat_context_menu_anchor = anchor;
    app->window_layer.menu_opened_at = time;
    app->surfaces.chat_context_menu = true;
    open_frames();
  }
  // The context menu is opened and laid out first, since the submenu is placed beside it. The
  // second flag ties the submenu to this menu and not to the "more" menu.
  void open_mute_submenu(int64_t chat_id) {
    open_context_menu(chat_id);
    app->window_layer.mute_submenu_open = true;
    app->window_layer.mute_submenu_in_more_menu = false;
    open_frames();
  }
  // The pointer leads into app->chats and does not survive a reload of that list, so look the chat
  // up again after every action.
  const Chat *loaded(int64_t chat_id) const {
    const auto found = std::ranges::find(app->chats, chat_id, &Chat::id);
    return found == app->chats.end() ? nullptr : &*found;
  }
  // Reads the store and not the loaded list, so a test can tell a saved mute from one held only in
  // memory. A failed read or a missing chat also gives false.
  bool stored_muted(int64_t chat_id) {
    auto chat = app->core->store().chat(chat_id);
    return chat && *chat && (*chat)->is_muted;
  }
  bool any_chat_menu() const {
    return app->surfaces.chat_context_menu || app->surfaces.chat_more_menu ||
           app->window_layer.mute_submenu_open;
  }
  // A press outside every menu when `since` seconds have passed since the menu opened.
  void click_outside_after(double since) {
    auto &h = host.headless();
    // The pointer gets a frame of its own, so that it is already outside the menus when the button
    // goes down.
    h.move_pointer({960, 660});
    frame();
    // The press is handled one frame, a sixtieth of a second, after the current time. Adding that
    // step makes the menu exactly `since` seconds old in that frame: for 0.10 it opened 0.10
    // before the press, not before this line.
    app->window_layer.menu_opened_at = time + 1.0 / 60.0 - since;
    h.set_button(PointerButton::primary, true);
    frame();
    // The release needs its own frame, or the next call would not start with a new press.
    h.set_button(PointerButton::primary, false);
    frame();
  }
  // Counts exact matches among all requests the fake server has received so far, so a test can
  // prove that a request went out once or not at all.
  std::size_t requests_matching(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const Request &r : api.requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }
};

TEST_F(ChatMenus, AClickOutsideIsTheOpeningClickForATenthOfASecondThenClosesEveryChatMenu) {
  start();
  const int64_t chat = local_chat("Team");
  open_mute_submenu(chat);
  app->surfaces.chat_more_menu = true;
  app->select_chat(chat);
  open_frames();
  // At an age of 0.10 the press still counts as the click that opened the menu, so nothing closes.
  click_outside_after(0.10);
  EXPECT_TRUE(app->surfaces.chat_context_menu);
  EXPECT_TRUE(app->surfaces.chat_more_menu);
  // The second press comes at an age of 0.20 and closes the context menu, the "more" menu and the
  // submenu together.
  click_outside_after(0.20);
  EXPECT_FALSE(any_chat_menu());
}

TEST_F(ChatMenus, NearTheRightEdgeTheSubmenuOpensLeftOfTheMenu) {
  start();
  const int64_t chat = local_chat("Team");
  // The sum is 1284, so there is no room for the submenu on the right.
  open_context_menu(chat, {640, 100}); // 640 + 350 + 286 + 8 > 1000
  app->window_layer.mute_submenu_open = true;
  open_frames();
  const auto *menu = host.ctx().area_state(ui::toolkit::Id::from_text("chat-context-menu-layer"));
  const auto *sub = host.ctx().area_state(ui::toolkit::Id::from_text("chat-mute-submenu-layer"));
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(sub, nullptr);
  // The submenu's right edge ends 6 units before the menu's left edge, so the two do not overlap.
  EXPECT_NEAR(sub->rect().max.x, menu->rect().min.x - 6.0f, 0.5f);
  EXPECT_EQ(sub->rect().size(), wl::mute_submenu_size);
}

TEST_F(ChatMenus, ThirtyMinutesMutesWithItsLabelUntilTheTimeHasPassed) {
  start();
  int64_t unix_now = 1'800'000'000;
  // The lambda holds unix_now by reference, so adding to the variable moves the app's clock
  // without waiting.
  app->unix_clock = [&] { return unix_now; };
  const int64_t chat = local_chat("Team");
  open_mute_submenu(chat);
  click("mute-30");
  EXPECT_EQ(app->status, "Notifications muted for 30m.");
  EXPECT_EQ(app->mute_labels[chat], "30m");
  ASSERT_NE(loaded(chat), nullptr);
  EXPECT_TRUE(loaded(chat)->is_muted);
  EXPECT_FALSE(any_chat_menu());
  // The frame sleeps until the mute ends, and no longer.
  ASSERT_TRUE(app->mute_deadline());
  // The deadline is the time left and not a moment on the clock: 30 * 60 = 1800 seconds, exact
  // because the test's clock has not moved.
  EXPECT_EQ(*app->mute_deadline(), 1800.0);

  // After 1740 of the 1800 seconds the mute and its label must both still be there.
  unix_now += 29 * 60;
  app->lift_ended_mutes();
  EXPECT_TRUE(stored_muted(chat));
  EXPECT_EQ(app->mute_labels[chat], "30m");
  // Exactly 1800 seconds have now passed. Reaching the end time is enough to lift the mute, which
  // clears the stored flag, the loaded chat, the label and the deadline.
  unix_now += 60;
  app->lift_ended_mutes();
  EXPECT_FALSE(stored_muted(chat));
  EXPECT_FALSE(loaded(chat)->is_muted);
  EXPECT_FALSE(app->mute_labels.contains(chat));
  EXPECT_FALSE(app->mute_deadline());
}

TEST_F(ChatMenus, ATimedMuteStillEndsAfterARestartAndStaysWithItsAccount) {
  start();
  int64_t unix_now = 1'800'000'000;
  app->unix_clock = [&] { return unix_now; };
  const int64_t chat = local_chat("Team");
  open_mute_submenu(chat);
  click("mute-30");
  ASSERT_TRUE(stored_muted(chat));

  // The program stops and starts again over the same account.
  app.reset();
  auto store = client_core::storage::SqliteStore::open_default();
  ASSERT_TRUE(store);
  // The path is copied now because the store is moved into the new core just below.
  const std::filesystem::path database = store->path();
  start_app(client_core::service::ClientCore(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default()));
  // The test clock went away with the first app, so the new one needs it again before mutes are
  // checked.
  app->unix_clock = [&] { return unix_now; };
  // No time has passed, so this call has to bring back the saved label without ending the mute.
  app->lift_ended_mutes();
  EXPECT_EQ(app->mute_labels[chat], "30m");
  EXPECT_TRUE(stored_muted(chat));
  unix_now += 30 * 60;
  app->lift_ended_mutes();
  EXPECT_FALSE(stored_muted(chat));
  EXPECT_FALSE(app->mute_labels.contains(chat));

  // Another account's database: none of these labels or timers.
  app->mute_labels[chat] = "30m";
  // The end lies 60 seconds ahead, so if the entries vanish below, it is the change of account
  // that removed them and not the clock.
  app->mute_ends_at[chat] = unix_now + 60;
  ASSERT_TRUE(app->save_timed_mutes());
  // This folder lies beside the first account's folder, which gives a separate database with no
  // saved mutes.
  auto other = client_core::storage::SqliteStore::open(database.parent_path().parent_path() /
                                                       "other" / "messenger.sqlite3");
  ASSERT_TRUE(other) << other.error().message();
  // Only the core is replaced. The app's maps still hold the first account's label and timer, and
  // the next call has to drop them.
  app->core.emplace(client_core::service::ClientCore(
      std::move(*other),
      client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default()));
  app->lift_ended_mutes();
  EXPECT_TRUE(app->mute_labels.empty());
  EXPECT_TRUE(app->mute_ends_at.empty());
}

TEST_F(ChatMenus, TheCustomTimeTakesTheDraggedMinutesAndSixtyUntouched) {
  start();
  const int64_t team = local_chat("Team");
  const int64_t board = local_chat("Board");
  open_mute_submenu(team);
  click("mute-custom");
  EXPECT_EQ(app->mute_labels[team], "60m");
  EXPECT_EQ(app->status, "Notifications muted for 60m.");
  // The stored end is a moment in time, so taking the current time away leaves the length: 60 * 60
  // seconds.
  EXPECT_EQ(app->mute_ends_at[team] - app->now_unix(), 3600);

  open_mute_submenu(board);
  // Dragging 6 to the right adds 30 minutes to the untouched 60.
  drag("chat-mute-custom-minutes", {6, 0});
  EXPECT_EQ(app->window_layer.custom_mute_minutes, 90u);
  EXPECT_TRUE(app->window_layer.mute_submenu_open); // dragging is no choice
  click("mute-custom");
  EXPECT_EQ(app->mute_labels[board], "90m");
  // Kept for the next custom mute while the program runs.
  EXPECT_EQ(app->window_layer.custom_mute_minutes, 90u);
}

TEST_F(ChatMenus, MutingForeverDropsATimerAndUnmutingForgetsTheLabel) {
  start();
  const int64_t chat = local_chat("Team");
  open_mute_submenu(chat);
  click("mute-30");
  // A choice closes the menus, so the submenu has to be opened again for the next one.
  open_mute_submenu(chat);
  click("mute-forever");
  EXPECT_EQ(app->mute_labels[chat], "\u221E");
  // If the timer of the first choice stayed, it would lift the endless mute after 30 minutes.
  EXPECT_FALSE(app->mute_ends_at.contains(chat));
  open_mute_submenu(chat);
  click("mute-sound"); // "Unmute" while muted
  EXPECT_EQ(app->status, "Notifications enabled.");
  EXPECT_FALSE(app->mute_labels.contains(chat));
  EXPECT_FALSE(stored_muted(chat));
}

TEST_F(ChatMenus, TheRowsOfLaterWindowsOpenThem) {
  start();
  const int64_t chat = local_chat("Ops", ChatKind::group, "r-ops");
  open_context_menu(chat);
  click("chat-menu-report");
  ASSERT_NE(report_ui::current(host.ctx()), nullptr);
  EXPECT_EQ(report_ui::current(host.ctx())->chat_id, chat);
  open_context_menu(chat);
  click("chat-menu-folder");
  EXPECT_TRUE(app->folder_windows.folder_assign_open);
  EXPECT_EQ(app->folder_windows.assign_chat_id, chat);
  EXPECT_FALSE(app->surfaces.chat_context_menu);

  // The folder window is closed by its flag before the other menu is opened, so it does not stay
  // open over the next click.
  app->folder_windows.folder_assign_open = false;
  app->select_chat(chat);
  app->window_layer.chat_more_menu_anchor = {300, 80};
  app->window_layer.menu_opened_at = time;
  app->surfaces.chat_more_menu = true;
  open_frames();
  // An old error is planted to show that opening the export window clears it.
  app->export_error = "an old error";
  click("chat-more-export");
  EXPECT_TRUE(app->export_window.open);
  EXPECT_EQ(app->export_window.chat_id, chat);
  EXPECT_EQ(app->export_window.chat_title, "Ops");
  EXPECT_FALSE(app->export_error);
  EXPECT_FALSE(app->surfaces.chat_more_menu);
}

// ---- stop and block ---------------------------------------------------------------------------

class StopAndBlock : public ChatMenus {
protected:
  // The block route reads `refusal` when a request arrives, so a test may set it at any time
  // before blocking.
  void SetUp() override {
    ChatMenus::SetUp();
    api.route_matching("POST", "/users/*/block", [this](const Request &) {
      // The text goes into the JSON unescaped, so it must not contain quotes or backslashes.
      if (!refusal.empty()) return Reply::json(403, "{\"error\":\"" + refusal + "\"}");
      return Reply::status_only(204);
    });
    // This list names user 42 whoever was blocked, so the tests count the block requests to see
    // who was really meant.
    api.route("GET", "/users/me/blocked",
              Reply::json(200, "{\"users\":[{\"public_user_id\":42,\"username\":\"bo\","
                               "\"first_name\":\"Bo\",\"last_name\":\"\",\"blocked_at\":"
                               "\"2026-12-28\"}]}"));
  }
  // The chat's members as the store keeps them (the chat list reloads them).
  void store_members(int64_t chat, std::vector<client_core::models::ChatMember> members) {
    // The members are stored before the reload, because the reload reads them from there.
    ASSERT_TRUE(app->core->store().replace_chat_members(chat, members));
    app->reload_chats();
  }
  std::string refusal; // the server's text when it refuses to block
};

TEST_F(StopAndBlock, WithoutTheMembersOrTheOwnIdNobodyIsBlocked) {
  start();
  const int64_t chat = local_chat("Bo", ChatKind::direct, "r-bo");
  app->members_by_chat.erase(chat);
  open_context_menu(chat);
  click("chat-menu-block");
  EXPECT_EQ(toast(), "Chat user was not found");
  // The user first in the list while the own id is unknown: that may be the user.
  app->members_by_chat[chat] = {member(11, "Ann"), member(42)};
  // Without the own id, member 11 cannot be told apart from the user, so nobody is blocked
  // although 42 is also in the list.
  app->active_profile->public_user_id.reset();
  app->stop_and_block_chat(chat, time);
  EXPECT_EQ(toast(), "Chat user was not found");
  // Now the own id is known, but the only member left is the user, so there is again nobody to
  // block.
  app->active_profile->public_user_id = 11;
  app->members_by_chat[chat] = {member(11, "Ann")};
  app->stop_and_block_chat(chat, time);
  EXPECT_EQ(toast(), "Chat user was not found");
  EXPECT_EQ(requests_matching("POST", "/users/11/block"), 0u);
  EXPECT_FALSE(stored_muted(chat));
}

TEST_F(StopAndBlock, TheOtherMemberIsBlockedAndTheChatMuted) {
  start();
  const int64_t chat = local_chat("Bo", ChatKind::direct, "r-bo");
  store_members(chat, {member(11, "Ann"), member(42)});
  open_context_menu(chat);
  click("chat-menu-block");
  EXPECT_EQ(requests_matching("POST", "/users/42/block"), 1u);
  EXPECT_EQ(toast(), "User blocked: Bo");
  EXPECT_EQ(app->status, "User blocked: Bo");
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].public_user_id, 42);
  // The mute has to reach both the loaded chat and the store.
  EXPECT_TRUE(loaded(chat)->is_muted);
  EXPECT_TRUE(stored_muted(chat));
  EXPECT_FALSE(app->surfaces.chat_context_menu);
}

TEST_F(StopAndBlock, TheServersRefusalIsShownAndNothingChanges) {
  refusal = "you cannot block this user";
  start();
  const int64_t chat = local_chat("Bo", ChatKind::direct, "r-bo");
  app->members_by_chat[chat] = {member(42)};
  app->stop_and_block_chat(chat, time);
  EXPECT_EQ(toast(), "you cannot block this user");
  EXPECT_EQ(app->status, "you cannot block this user");
  EXPECT_TRUE(app->blocked_users.empty());
  // A refused block must not leave the chat muted.
  EXPECT_FALSE(stored_muted(chat));
}

// ---- leaving and the deletion window's prompt -------------------------------------------------

class ServerChats : public ChatMenus {
protected:
  // Creates the same chat on the fake server and in the local store under one remote id, and
  // returns the local id. User 11 is its creator and admin. The title is copied into the entry
  // first, since the last line moves it away.
  int64_t server_chat(const std::string &id, ChatKind kind, std::string title) {
    ChatEntry entry;
    entry.id = id;
    entry.title = title;
    entry.kind = kind == ChatKind::direct    ? "direct"
                 : kind == ChatKind::channel ? "channel"
                                             : "group";
    entry.created_by_public_user_id = 11;
    entry.members = {{11, "admin"}, {42, "member"}};
    directory.add_chat(entry);
    return local_chat(std::move(title), kind, id);
  }
  ChatDirectory directory{api};
};

TEST_F(ServerChats, LeavingAGroupFromTheContextMenuKeepsTheOpenChat) {
  directory.add_user("token-ann", 11, "ann");
  start();
  const int64_t open = local_chat("Notes");
  stored_message(open, "kept", 100);
  const int64_t group = server_chat("g-1", ChatKind::group, "Team");
  app->select_chat(open);
  // The label and timer are planted so that the test can see them removed with the chat.
  app->mute_labels[group] = "30m";
  app->mute_ends_at[group] = app->now_unix() + 60;
  open_context_menu(group);
  click("chat-menu-delete");
  // The menu row only records the pending action; the request goes out once the confirmation is
  // clicked.
  ASSERT_EQ(cd::state(host.ctx()).pending_action, cd::ChatAction::delete_or_leave);
  // One more frame draws the confirmation window, so that its button can be clicked.
  frame();
  click("chat-action-confirm");
  EXPECT_EQ(app->status, "Chat left.");
  EXPECT_EQ(requests_matching("POST", "/messenger/chats/g-1/leave"), 1u);
  // The group was left from its context menu while another chat was open, so that chat and its one
  // message must stay as they were.
  EXPECT_EQ(app->current_chat_id, open);
  EXPECT_EQ(app->messages.size(), 1u);
  EXPECT_EQ(loaded(group), nullptr);
  EXPECT_FALSE(app->mute_labels.contains(group));
  EXPECT_FALSE(app->mute_ends_at.contains(group));
}

TEST_F(ServerChats, ATrustedDeviceChallengeAsksForTheBotChatsCode) {
  directory.add_user("token-ann", 11, "ann");
  // This answer sets the delivery method to a trusted device and leaves the masked email empty,
  // which is what selects the bot-chat prompt.
  api.route("POST", "/messenger/chats/g-2/delete-challenge",
            Reply::json(200, "{\"challenge_id\":\"t-1\",\"masked_email\":\"\","
                             "\"delivery_method\":\"trusted_device\",\"expires_in_seconds\":600,"
                             "\"attempts_remaining\":5}"));
  start();
  const int64_t group = server_chat("g-2", ChatKind::group, "Team");
  cd::start_destructive_chat_delete(*app, host.ctx(), group);
  // The challenge arrives later, so each try runs a frame that applies finished results until the
  // challenge is there.
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &h) { cd::apply_results(*app, h, time); });
    return cd::state(host.ctx()).challenge.has_value();
  }));
  // The frames above only applied results. The deletion window needs a frame of its own before its
  // text can be checked.
  frame();
  EXPECT_TRUE(painted("chat-delete", "Enter the code from the protected Velmora bot chat:"));
  EXPECT_FALSE(painted("chat-delete", "Enter the code sent to your email:"));
}

} // namespace
