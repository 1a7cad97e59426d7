// Deleting chats, headless over a real store in the default place with the loopback fake API's
// chat routes as the server: the confirmation modal of the chat menus and what it runs, and the
// "Delete chat" window with its verification and confirmation jobs and their results.
#include <gtest/gtest.h>

#include <future>
#include <system_error>

#include "layer_windows_fixture.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/secondary_windows.hpp"
#include "support/fake_api/chat_directory.hpp"

namespace {

namespace cd = screens::chat_deletion;
using client_core::models::Chat;
using client_core::models::ChatKind;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using velmora::testing::fake_api::ChatDirectory;
using velmora::testing::fake_api::ChatEntry;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;
using velmora::testing::layer_windows::Windows;

// ---- the confirmation's texts -----------------------------------------------------------------

TEST(ChatActionTexts, EachActionAndKindHasItsTitleAndOnlyLeavingSetsTheLeaveFlag) {
  struct Case {
    cd::ChatAction action;
    ChatKind kind;
    std::string_view title;
    std::string_view title_ru;
    std::string_view button;
    bool leave;
  };
  // The chat's kind makes no difference to clearing. For delete_or_leave it decides both the words
  // and the flag: a direct chat is removed with leave false, a group or a channel is left with
  // leave true.
  const Case cases[] = {
      {cd::ChatAction::clear_history, ChatKind::direct, "Clear history?", "Очистить историю?",
       "Clear", false},
      {cd::ChatAction::clear_history, ChatKind::channel, "Clear history?", "Очистить историю?",
       "Clear", false},
      {cd::ChatAction::delete_or_leave, ChatKind::direct, "Remove chat from the list?",
       "Удалить чат из списка?", "Remove", false},
      {cd::ChatAction::delete_or_leave, ChatKind::group, "Leave chat?", "Покинуть чат?", "Leave",
       true},
      {cd::ChatAction::delete_or_leave, ChatKind::channel, "Leave chat?", "Покинуть чат?", "Leave",
       true},
  };
  for (const Case &c : cases) {
    const auto texts = cd::action_texts(c.action, c.kind);
    // The texts come back as an optional value, so this must stop the test before the fields are
    // read through it.
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->title_en, c.title);
    EXPECT_EQ(texts->title_ru, c.title_ru);
    EXPECT_EQ(texts->button_en, c.button);
    EXPECT_EQ(texts->leave, c.leave) << c.title;
  }
  // With no action there is nothing to confirm, and the result is empty.
  EXPECT_FALSE(cd::action_texts(cd::ChatAction::none, ChatKind::group));
}

// ---- the fixture --------------------------------------------------------------------------------

class Deletion : public Windows {
protected:
  // The user must be known to the directory before the program starts. The id 11 is the one
  // server_chat names as creator and admin of its chats.
  void start_signed_in() {
    directory.add_user("token-ann", 11, "ann");
    start();
  }
  // A chat the server holds with Ann as its admin, and its stored row.
  int64_t server_chat(const std::string &id, ChatKind kind, std::string title) {
    // Builds the same chat twice, first as the server's entry and then as the local row. Both
    // carry the same id, which is how a request for the row finds the entry. The title is copied
    // into the entry here and moved only later, so the order of the two halves matters.
    ChatEntry entry;
    entry.id = id;
    entry.title = title;
    entry.kind = kind == ChatKind::direct    ? "direct"
                 : kind == ChatKind::channel ? "channel"
                                             : "group";
    entry.created_by_public_user_id = 11;
    entry.members = {{11, "admin"}, {42, "member"}};
    directory.add_chat(entry);
    client_core::models::NewChat chat;
    chat.remote_id = id;
    chat.title = std::move(title);
    chat.kind = kind;
    chat.role = "owner";
    auto stored = app->core->store().upsert_remote_chat(chat);
    EXPECT_TRUE(stored);
    // The row went straight into the store, so the program's list in memory has to be read again
    // before listed can find it.
    app->reload_chats();
    // A failed insert has already been reported by the expectation above. The test then goes on
    // with 0 in place of a row id.
    return stored ? stored->id : 0;
  }
  // The state belongs to the host's context, so the tests and the window's code read and change
  // the same object.
  cd::State &deletion() { return cd::state(host.ctx()); }
  // Looks in the list the program holds in memory, while stored asks the database. A deletion has
  // to show in both, and the tests check them separately.
  bool listed(int64_t chat_id) const {
    return std::ranges::find(app->chats, chat_id, &Chat::id) != app->chats.end();
  }
  bool stored(int64_t chat_id) const {
    // Two layers are unpacked: the read itself may fail, and a read that worked may find no row.
    // Either one counts as not stored.
    auto found = app->core->store().chat(chat_id);
    return found && found->has_value();
  }
  // One frame of the deletion step with the window layer drawn after it, as the program runs.
  void deletion_frame(double dt = 1.0 / 60.0) {
    // Results are applied before the window is drawn, so an answer that has arrived is already
    // visible in the frame that follows in the same step.
    host.run_frame([&](app::FrameHost &h) { cd::apply_results(*app, h, time + dt); });
    frame(dt);
  }
  // Runs whole deletion frames until the condition holds. The condition is tested after a frame,
  // so at least one round of results has been applied. The limit of 20 seconds is longer than the
  // 15 a held route in these tests waits at most, so a route that gives up by itself can still be
  // seen.
  bool settle_deletion(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      deletion_frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The window asked the server for the chat's code and shows the challenge.
  void open_with_challenge(int64_t chat_id) {
    // Starting only launches the job. The challenge appears in the state when a later frame
    // applies the job's answer, hence the wait.
    cd::start_destructive_chat_delete(*app, host.ctx(), chat_id);
    ASSERT_TRUE(settle_deletion([&] { return deletion().challenge.has_value(); }));
  }
  // Collects the texts painted in the dialog's own foreground layer, so words elsewhere on the
  // screen cannot satisfy a check. A text shape is skipped when it has no galley or no job to read
  // the string from.
  std::vector<std::string> modal_texts() {
    std::vector<std::string> out;
    const LayerId layer{ui::toolkit::Order::foreground, Id::from_text("chat-action-warning")};
    const auto &all = host.headless().shapes(layer);
    // Only as many shapes as the context counts for this layer are read, and never more than the
    // list holds.
    const std::size_t n = std::min(all.size(), host.ctx().layer_shape_count(layer));
    for (std::size_t i = 0; i < n; ++i)
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape))
        if (t->galley && t->galley->job) out.push_back(t->galley->job->text);
    return out;
  }
  // Compares whole texts, not parts: "Leave" is found as the button's label and is not satisfied
  // by the title "Leave chat?".
  bool modal_shows(std::string_view text) {
    // Kept in a named variable because the search returns an iterator into it, which must still be
    // valid when it is compared with end().
    const std::vector<std::string> texts = modal_texts();
    return std::ranges::find(texts, text) != texts.end();
  }

  // The fake server comes from the base fixture, so it exists before the directory is built on it
  // and outlives it.
  ChatDirectory directory{api};
};

// ---- the confirmation modal -----------------------------------------------------------------

TEST_F(Deletion, TheModalAsksToRemoveADirectChatAndToLeaveAChannel) {
  start(false);
  const int64_t direct = local_chat("Bo", ChatKind::direct);
  const int64_t channel = local_chat("News", ChatKind::channel);
  // Asking only records the chat and the action. The dialog appears in the frames drawn
  // afterwards.
  deletion().ask(direct, cd::ChatAction::delete_or_leave);
  frame();
  frame();
  EXPECT_TRUE(modal_shows("Remove chat from the list?"));
  EXPECT_TRUE(
      modal_shows("The chat and its local history will be removed from your list. Continue?"));
  EXPECT_TRUE(modal_shows("Bo"));
  EXPECT_FALSE(modal_shows("Leave chat?"));
  // A second request while the dialog is up replaces the first. One frame later the channel's
  // words are there and the direct chat's are gone.
  deletion().ask(channel, cd::ChatAction::delete_or_leave);
  frame();
  EXPECT_TRUE(modal_shows("Leave chat?"));
  EXPECT_TRUE(modal_shows("Leave"));
  EXPECT_FALSE(modal_shows("Remove chat from the list?"));
  // The words are chosen while drawing, so a change of language reaches a dialog that is already
  // open.
  app->language = client_core::localization::AppLanguage::Russian;
  frame();
  EXPECT_TRUE(modal_shows("Покинуть чат?"));
}

TEST_F(Deletion, EscapeOrAClickOutsideClearsTheActionWithoutRunningIt) {
  start(false);
  const int64_t chat = local_chat("Bo", ChatKind::direct);
  // Running an action writes a status such as "Chat deleted.", so an unchanged status is evidence
  // that nothing ran.
  const std::string status = app->status;
  deletion().ask(chat, cd::ChatAction::delete_or_leave);
  frame();
  frame();
  ASSERT_NE(ui::probe::find(host.ctx(), "chat-action-confirm"), nullptr);
  host.headless().press_key(ui::toolkit::Key::escape);
  frame();
  EXPECT_EQ(deletion().pending_action, cd::ChatAction::none);
  // One more frame after the action was cleared, so that anything Escape might have set off would
  // have had its chance before the chat is looked up.
  frame();
  EXPECT_TRUE(listed(chat));
  EXPECT_TRUE(stored(chat));
  EXPECT_EQ(app->status, status);

  // A click on the dim around the dialog.
  deletion().ask(chat, cd::ChatAction::clear_history);
  frame();
  frame();
  auto &h = host.headless();
  // A point near the corner lies outside the dialog. The move, the press and the release each get
  // their own frame.
  h.move_pointer({5.0f, 5.0f});
  frame();
  h.set_button(PointerButton::primary, true);
  frame();
  h.set_button(PointerButton::primary, false);
  frame();
  EXPECT_EQ(deletion().pending_action, cd::ChatAction::none);
  EXPECT_TRUE(listed(chat));

  // Cancel too.
  deletion().ask(chat, cd::ChatAction::clear_history);
  frame();
  frame();
  click("chat-action-cancel");
  EXPECT_EQ(deletion().pending_action, cd::ChatAction::none);
  EXPECT_EQ(app->status, status);
}

TEST_F(Deletion, ConfirmingRemovesTheOpenDirectChatOrClearsItsHistory) {
  start(false);
  const int64_t chat = local_chat("Bo", ChatKind::direct);
  stored_message(chat, "hello", 100);
  app->select_chat(chat);
  ASSERT_EQ(app->messages.size(), 1u);

  deletion().ask(chat, cd::ChatAction::clear_history);
  frame();
  frame();
  click("chat-action-confirm");
  EXPECT_EQ(deletion().pending_action, cd::ChatAction::none);
  EXPECT_EQ(app->status, "Chat history cleared.");
  EXPECT_TRUE(app->messages.empty());
  // Clearing the history empties the open chat but does not close it, unlike the removal further
  // down.
  EXPECT_EQ(app->current_chat_id, chat);
  // Read through the core and not from the program's list, so it shows that the stored messages
  // went too and not just those on the screen.
  EXPECT_TRUE(app->core->messages_page(chat, 10)->empty());

  app->surfaces.chat_context_menu = true; // menus still open close with the action
  deletion().ask(chat, cd::ChatAction::delete_or_leave);
  frame();
  frame();
  click("chat-action-confirm");
  EXPECT_EQ(app->status, "Chat deleted.");
  EXPECT_FALSE(app->current_chat_id);
  EXPECT_FALSE(listed(chat));
  EXPECT_FALSE(stored(chat));
  EXPECT_FALSE(app->surfaces.chat_context_menu);
}

TEST_F(Deletion, LeavingAServerChannelAsksTheServerFirst) {
  start_signed_in();
  const int64_t channel = server_chat("c-news", ChatKind::channel, "News");
  const int64_t other = local_chat("Notes");
  // Another chat is open while the channel is left, so the test can tell that the selection is not
  // touched.
  app->select_chat(other);
  deletion().ask(channel, cd::ChatAction::delete_or_leave);
  frame();
  frame();
  click("chat-action-confirm");
  // Counted right after the click without waiting: the request and the removal have to be finished
  // within the click's own frames.
  EXPECT_EQ(requests_to("/messenger/chats/c-news/leave"), 1u);
  EXPECT_EQ(app->status, "Chat left.");
  EXPECT_FALSE(listed(channel));
  EXPECT_EQ(app->current_chat_id, other);
}

TEST_F(Deletion, AnActionWhoseChatWentIsDroppedSilently) {
  start(false);
  const int64_t chat = local_chat("Bo", ChatKind::direct);
  const std::string status = app->status;
  deletion().ask(chat, cd::ChatAction::delete_or_leave);
  // The row disappears between the question and the first frame, as when a chat goes away while
  // its dialog is about to show.
  ASSERT_TRUE(app->core->store().delete_chat(chat));
  app->reload_chats();
  frame();
  EXPECT_EQ(deletion().pending_action, cd::ChatAction::none);
  EXPECT_EQ(ui::probe::find(host.ctx(), "chat-action-confirm"), nullptr);
  EXPECT_EQ(app->status, status);
}

TEST_F(Deletion, TheChatMenusRowsAskForConfirmationInsteadOfActing) {
  start(false);
  const int64_t chat = local_chat("Team");
  // The menu is set up by hand: its chat, its anchor and an opening time five seconds back, and
  // last the flag that shows it.
  app->window_layer.context_menu_chat_id = chat;
  app->window_layer.chat_context_menu_anchor = {200.0f, 200.0f};
  app->window_layer.menu_opened_at = time - 5.0;
  app->surfaces.chat_context_menu = true;
  frame(0.5);
  frame(0.5);
  click("chat-menu-delete");
  // The row only hands its chat and action to the confirmation and closes the menu. The chat is
  // still listed, because nothing runs until the dialog is confirmed.
  EXPECT_EQ(deletion().pending_action, cd::ChatAction::delete_or_leave);
  EXPECT_EQ(deletion().action_chat_id, chat);
  EXPECT_FALSE(app->surfaces.chat_context_menu);
  EXPECT_TRUE(listed(chat));
}

// ---- the "Delete chat" window ----------------------------------------------------------------

TEST_F(Deletion, ACodeDeletesTheOpenChatForGoodAndADoubleClickStartsOneDelete) {
  start_signed_in();
  const int64_t chat = server_chat("c-1", ChatKind::group, "Team");
  stored_message(chat, "hello", 100);
  app->select_chat(chat);
  app->surfaces.chat_more_menu = true;
  cd::start_destructive_chat_delete(*app, host.ctx(), chat);
  // The window is open with its target at once, before the server has answered. The challenge
  // follows with a later frame.
  EXPECT_TRUE(deletion().open);
  EXPECT_EQ(deletion().target, chat);
  ASSERT_TRUE(settle_deletion([&] { return deletion().challenge.has_value(); }));
  EXPECT_EQ(deletion().challenge->masked_email, "a***@example.com");
  EXPECT_EQ(requests_to("/messenger/chats/c-1/delete-challenge"), 1u);
  // No code yet: the button does nothing.
  cd::confirm_destructive_chat_delete(*app, host.ctx());
  EXPECT_FALSE(deletion().deleting());

  // The spaces around the code have to be dropped before it is sent, or the directory would not
  // accept it and the window would stay open.
  deletion().code = client_core::crypto::SecretText("  " + *directory.delete_code("c-1") + " ");
  frame();
  const auto *button = ui::probe::find(host.ctx(), "confirm-destructive-chat-delete");
  ASSERT_NE(button, nullptr);
  // Two presses in quick succession.
  auto &h = host.headless();
  h.move_pointer(button->rect.center());
  frame();
  // Each round clicks the button and then also calls the function directly, so the delete is asked
  // for four times. The first starts the job, and the others must find it running or the window
  // already closed.
  for (int i = 0; i < 2; ++i) {
    h.set_button(PointerButton::primary, true);
    frame(0.02);
    h.set_button(PointerButton::primary, false);
    frame(0.02);
    cd::confirm_destructive_chat_delete(*app, host.ctx());
  }
  ASSERT_TRUE(settle_deletion([&] { return !deletion().open; }));
  // One request for the four attempts. A second would ask the server to delete a chat that is
  // already gone.
  EXPECT_EQ(requests_to("/messenger/chats/c-1/delete-confirm"), 1u);
  EXPECT_FALSE(deletion().target);
  EXPECT_FALSE(deletion().challenge);
  EXPECT_FALSE(deletion().error);
  EXPECT_FALSE(app->current_chat_id);
  EXPECT_TRUE(app->messages.empty());
  EXPECT_FALSE(app->surfaces.chat_more_menu);
  EXPECT_FALSE(listed(chat));
  EXPECT_FALSE(stored(chat));
  EXPECT_FALSE(directory.find("c-1"));
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "Chat and all its data were deleted.");

  // Started again over the same account, the program lists its other chats but not this one.
  const int64_t kept = local_chat("Notes");
  // The old program is destroyed first, so its store is closed before the same database is opened
  // again from the default place.
  app.reset();
  auto store = client_core::storage::SqliteStore::open_default();
  ASSERT_TRUE(store);
  start_app(client_core::service::ClientCore(
      std::move(*store),
      client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default()));
  // The new program gets its list from the database, so a deleted chat that came back here would
  // have survived on disk.
  app->reload_chats();
  EXPECT_TRUE(listed(kept));
  EXPECT_FALSE(listed(chat));
  EXPECT_FALSE(stored(chat));
}

TEST_F(Deletion, DeletingAnotherChatKeepsTheOpenOne) {
  start_signed_in();
  const int64_t open_chat = local_chat("Notes");
  stored_message(open_chat, "kept", 100);
  const int64_t chat = server_chat("c-2", ChatKind::channel, "News");
  app->select_chat(open_chat);
  open_with_challenge(chat);
  deletion().code = client_core::crypto::SecretText(*directory.delete_code("c-2"));
  cd::confirm_destructive_chat_delete(*app, host.ctx());
  ASSERT_TRUE(settle_deletion([&] { return !deletion().open; }));
  EXPECT_EQ(app->current_chat_id, open_chat);
  // The open chat's messages stay loaded. The clean-up of the view belongs to the case where the
  // deleted chat is the open one.
  EXPECT_EQ(app->messages.size(), 1u);
  EXPECT_FALSE(listed(chat));
  EXPECT_TRUE(listed(open_chat));
}

TEST_F(Deletion, AWrongCodeShowsTheServersTextAndTheWindowStaysForAnotherTry) {
  start_signed_in();
  const int64_t chat = server_chat("c-3", ChatKind::group, "Team");
  open_with_challenge(chat);
  deletion().code = client_core::crypto::SecretText(std::string("000000"));
  cd::confirm_destructive_chat_delete(*app, host.ctx());
  // Waits for the job to end and not for the window to close, since a refused code leaves the
  // window open.
  ASSERT_TRUE(settle_deletion([&] { return !deletion().deleting(); }));
  EXPECT_TRUE(deletion().open);
  EXPECT_EQ(deletion().error, "invalid code");
  // The challenge is kept after a refusal, so another code can be tried without asking for a new
  // one.
  EXPECT_TRUE(deletion().challenge);
  EXPECT_TRUE(listed(chat));
  EXPECT_FALSE(app->toast);
  // "Resend code" asks again, forgetting the message and the typed code.
  frame();
  click("resend-chat-delete-code");
  EXPECT_FALSE(deletion().error);
  EXPECT_TRUE(deletion().code.empty());
  frame();
  EXPECT_FALSE(enabled("resend-chat-delete-code")); // while the new code is on its way
  // This wait means something because the resend has dropped the earlier challenge. The one found
  // here is the answer to the second request.
  ASSERT_TRUE(settle_deletion([&] { return deletion().challenge.has_value(); }));
  EXPECT_EQ(requests_to("/messenger/chats/c-3/delete-challenge"), 2u);
}

TEST_F(Deletion, ClosingDuringTheDeleteNeverShowsItsResult) {
  // The promise holds the server's answer back until the test lets it go. The handler keeps a
  // shared future, which can be copied along with it, and waits 15 seconds at most, so a test that
  // stops early does not block the server for good.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  api.route("POST", "/messenger/chats/c-4/delete-confirm", [released](const Request &) {
    released.wait_for(std::chrono::seconds(15));
    // The answer reports success, the outcome that would show a toast if it were still applied.
    return Reply::status_only(204);
  });
  start_signed_in();
  const int64_t chat = server_chat("c-4", ChatKind::group, "Team");
  open_with_challenge(chat);
  deletion().code = client_core::crypto::SecretText(std::string("123456"));
  cd::confirm_destructive_chat_delete(*app, host.ctx());
  ASSERT_TRUE(deletion().deleting());
  // The request must have reached the server before the window is closed. Otherwise the test might
  // close it before the delete had really begun.
  ASSERT_TRUE(settle([&] { return requests_to("/messenger/chats/c-4/delete-confirm") == 1; }));
  frame();
  click("chat-delete-close");
  EXPECT_FALSE(deletion().open);
  EXPECT_FALSE(deletion().deleting());
  EXPECT_FALSE(deletion().verifying());
  EXPECT_TRUE(deletion().code.empty());
  release->set_value();
  // All worker threads have ended, so the late result exists by now. The frames that follow give
  // it several chances to be applied, and it must not be.
  ASSERT_TRUE(settle([&] { return app->live_threads.running() == 0; }));
  for (int i = 0; i < 5; ++i)
    deletion_frame();
  EXPECT_FALSE(app->toast);
  EXPECT_FALSE(deletion().open);
  EXPECT_FALSE(deletion().error);
}

TEST_F(Deletion, AFirstChatsLateAnswerChangesNothingInTheWindowOfTheNext) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  api.route("POST", "/messenger/chats/c-8/delete-confirm", [released](const Request &) {
    released.wait_for(std::chrono::seconds(15));
    return Reply::status_only(204);
  });
  start_signed_in();
  const int64_t first = server_chat("c-8", ChatKind::group, "Team");
  const int64_t next = server_chat("c-9", ChatKind::group, "Board");
  open_with_challenge(first);
  deletion().code = client_core::crypto::SecretText(std::string("123456"));
  cd::confirm_destructive_chat_delete(*app, host.ctx());
  ASSERT_TRUE(settle([&] { return requests_to("/messenger/chats/c-8/delete-confirm") == 1; }));
  frame();
  click("chat-delete-close");
  // The next chat's code is asked for while the first delete still runs (the server answers
  // one request at a time, so its answer follows the first's).
  cd::start_destructive_chat_delete(*app, host.ctx(), next);
  release->set_value();
  // The first chat's delete never produces a challenge, so the one awaited here belongs to the
  // second chat.
  ASSERT_TRUE(settle_deletion([&] { return deletion().challenge.has_value(); }));
  ASSERT_TRUE(settle([&] { return app->live_threads.running() == 0; }));
  for (int i = 0; i < 5; ++i)
    deletion_frame();
  // The first answer was a success, which would have closed this window and shown a toast had it
  // been taken for the second chat's.
  EXPECT_TRUE(deletion().open);
  EXPECT_EQ(deletion().target, next);
  EXPECT_TRUE(deletion().challenge);
  EXPECT_FALSE(deletion().error);
  EXPECT_FALSE(app->toast);
  EXPECT_TRUE(listed(next));
}

TEST_F(Deletion, AChallengeForAClosedWindowIsDropped) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  start_signed_in();
  const int64_t chat = server_chat("c-5", ChatKind::group, "Team");
  // The route for this chat's code is held back, so the window can be closed while the request is
  // still waiting.
  api.route("POST", "/messenger/chats/c-5/delete-challenge", [released](const Request &) {
    released.wait_for(std::chrono::seconds(15));
    return Reply::json(200, "{\"challenge_id\":\"x\",\"masked_email\":\"a***@example.com\","
                            "\"expires_in_seconds\":600,\"attempts_remaining\":5}");
  });
  cd::start_destructive_chat_delete(*app, host.ctx(), chat);
  frame();
  // The window can be closed before any challenge has come, and that is the moment tested here.
  EXPECT_NE(ui::probe::find(host.ctx(), "chat-delete-close"), nullptr);
  click("chat-delete-close");
  release->set_value();
  ASSERT_TRUE(settle([&] { return app->live_threads.running() == 0; }));
  deletion_frame();
  EXPECT_FALSE(deletion().open);
  EXPECT_FALSE(deletion().challenge);
  EXPECT_EQ(ui::probe::find(host.ctx(), "chat-delete-close"), nullptr);
}

TEST_F(Deletion, BothJobsRefuseAnotherAccountAndAskTheServerNothing) {
  start_signed_in();
  const int64_t chat = server_chat("c-6", ChatKind::group, "Team");
  open_with_challenge(chat);
  // The opening itself made requests, so the count is taken after it and compared at the end.
  const std::size_t asked = api.request_count();
  app->active_profile->id = 99; // the account the window was opened for is no longer active
  deletion().code = client_core::crypto::SecretText(*directory.delete_code("c-6"));
  cd::confirm_destructive_chat_delete(*app, host.ctx());
  ASSERT_TRUE(settle_deletion([&] { return !deletion().deleting(); }));
  // The code is the right one, so the refusal comes from the account alone. The unchanged request
  // count below shows that the job compares accounts before it talks to the server.
  EXPECT_EQ(deletion().error, "Account changed");
  EXPECT_TRUE(stored(chat));
  cd::start_destructive_chat_delete(*app, host.ctx(), chat);
  ASSERT_TRUE(settle_deletion([&] { return !deletion().verifying(); }));
  EXPECT_EQ(deletion().error, "Account changed");
  EXPECT_FALSE(deletion().challenge);
  EXPECT_EQ(api.request_count(), asked);
  EXPECT_TRUE(directory.find("c-6"));
}

TEST_F(Deletion, JobsWithoutAThreadAreReportedAsStopped) {
  start_signed_in();
  const int64_t chat = server_chat("c-7", ChatKind::group, "Team");
  open_with_challenge(chat);
  // Throws what std::thread throws when the system has no thread to give. The error must not
  // escape from the start functions. It has to turn up as a result in the next frame.
  app->start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  deletion().code = client_core::crypto::SecretText(std::string("123456"));
  cd::confirm_destructive_chat_delete(*app, host.ctx());
  deletion_frame();
  EXPECT_EQ(deletion().error, "Chat deletion confirmation worker stopped.");
  // The window stays open with its error, so the user can try again. The next call does so and
  // gets the other job's message.
  EXPECT_TRUE(deletion().open);
  cd::start_destructive_chat_delete(*app, host.ctx(), chat);
  deletion_frame();
  EXPECT_EQ(deletion().error, "Chat deletion verification worker stopped.");
  EXPECT_TRUE(stored(chat));
}

// ---- window placement -------------------------------------------------------------------------

TEST_F(Deletion, AContentTallWindowOpensCentredAndWhollyOnASmallScreen) {
  // A low screen, 520 high, so a tall window has to be fitted and not merely centred.
  host.headless().input().screen_rect = {{0, 0}, {800, 520}};
  start();
  namespace sw = screens::secondary_windows;
  app->open_user_qr_code(host.ctx(), 11, "@ann", std::nullopt);
  ASSERT_TRUE(app->qr_image);
  for (int i = 0; i < 4; ++i) {
    frame(0.1);
    const Rect shown = host.ctx().area_state_or_insert(Id::from_text("qr-code"), {}).rect();
    if (i == 0) continue; // measured in the first pass
    EXPECT_GE(shown.min.y, 0.0f);
    EXPECT_LE(shown.max.y, 520.0f);
    // As much room above as below it.
    EXPECT_NEAR(shown.min.y, 520.0f - shown.max.y, 2.0f) << shown.min.y << " " << shown.max.y;
  }
  // The same for the deletion window.
  const int64_t chat = local_chat("Team");
  // The state is set by hand, so the window shows without a request to the server.
  deletion().open = true;
  deletion().target = chat;
  frame();
  frame();
  const Rect shown = host.ctx().area_state_or_insert(Id::from_text("chat-delete"), {}).rect();
  // The area lookup gives an answer even for an area that was never drawn. The height shows that
  // the window was really laid out before its position is judged.
  EXPECT_GT(shown.height(), 100.0f);
  EXPECT_NEAR(shown.min.y, 520.0f - shown.max.y, 2.0f);
}

} // namespace

namespace {

// The "Delete chat" body as the flow's state says, one state after the other: the code being
// asked for, the prompt of each delivery method, the code being checked, and an error.
TEST_F(Deletion, TheBodyShowsWhatTheFlowIsDoing) {
  start_signed_in();
  const int64_t chat = server_chat("c-9", ChatKind::group, "Team");
  cd::State &d = deletion();
  d.open = true;
  d.target = chat;
  // The sending end stays alive and silent in this test, so the state looks like a job that is
  // still waiting for its answer.
  auto [asking, asked] = common::channel::Channel<cd::VerificationResult>::unbounded();
  d.verification.receiver.emplace(std::move(asked));
  open_frames();
  EXPECT_TRUE(painted("chat-delete", "Warning: deleting the chat permanently removes"));
  EXPECT_TRUE(painted("chat-delete", "Sending a verification code…"));
  EXPECT_FALSE(painted("chat-delete", "Verification code"));
  d.verification.receiver.reset();

  struct Case {
    const char *method;
    const char *prompt;
  };
  // The method is compared exactly. An empty one and the upper-case spelling both fall back to the
  // email prompt, and only the lower-case "trusted_device" names the bot chat.
  for (const Case &c :
       {Case{"", "Enter the code sent to your email:"},
        Case{"email", "Enter the code sent to your email:"},
        Case{"trusted_device", "Enter the code from the protected Velmora bot chat:"},
        Case{"TRUSTED_DEVICE", "Enter the code sent to your email:"}}) {
    d.challenge = client_core::models::LoginChallenge{"ch-1",   "a***@example.test", 600, 5,
                                                      c.method, std::nullopt};
    frame();
    EXPECT_TRUE(painted("chat-delete", c.prompt)) << c.method;
    EXPECT_TRUE(painted("chat-delete", "a***@example.test"));
    EXPECT_FALSE(painted("chat-delete", "Sending a verification code…"));
  }

  // The challenge is still set when the confirmation begins, so the code field stays and the
  // progress line is added to it.
  auto [checking, checked] = common::channel::Channel<cd::ConfirmationResult>::unbounded();
  d.confirmation.receiver.emplace(std::move(checked));
  frame();
  EXPECT_TRUE(painted("chat-delete", "Verification code")) << "the field stays above the line";
  EXPECT_TRUE(painted("chat-delete", "Verifying the code and deleting the chat…"));
  // The job has to be gone before the error is looked at, since the state would otherwise still
  // say that a delete is running.
  d.confirmation.receiver.reset();
  d.error = "Invalid code";
  frame();
  EXPECT_TRUE(painted("chat-delete", "Invalid code"));
  d.close_window();
}

} // namespace
