// The realtime drain, the sync jobs, sign-out and the pending message notifications of the
// application state, on a headless frame host over a real SQLCipher store. The realtime worker is
// a scripted channel here and the job threads' client core calls are scripted (the threads still
// open their own store); one test runs the real worker against the fake API's websocket.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/linux_widgets.hpp"
#include "app/messenger_app.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/call_doubles.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using app::MessengerApp;
using app::SyncResult;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;
using client_core::realtime::PinnedMessageChange;
using client_core::realtime::RealtimeSignal;
using client_core::service::ClientCore;
using notifications::MessageNotification;
using velmora::testing::HeadlessFrameHost;

constexpr int64_t own_id = 11;
constexpr auto wait_limit = 20s;

// Whether a thread of this process carries the name (as the kernel keeps it, 15 bytes).
bool thread_named(std::string_view name) {
  std::error_code error;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return true;
  }
  return false;
}

// The job threads' calls: recorded in order, answered from a table (a count of 0 by default),
// optionally held until the test lets them go.
struct Script {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::map<std::string, SyncResult> answers;
  std::optional<std::string> logout_error;
  bool hold = false;
  bool hold_logout = false; // the sign-out job waits on its own

  SyncResult answer(std::string key) {
    std::unique_lock guard(lock);
    calls.push_back(key);
    changed.notify_all();
    changed.wait(guard, [&] { return key == "logout" ? !hold_logout : !hold; });
    const auto found = answers.find(key);
    return found == answers.end() ? SyncResult(0) : found->second;
  }
  void release() {
    const std::lock_guard guard(lock);
    hold = false;
    hold_logout = false;
    changed.notify_all();
  }
  // Waits until `count` calls have been made (the job threads start when they start).
  bool wait_for(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, wait_limit, [&] { return calls.size() >= count; });
  }
  std::vector<std::string> seen() {
    const std::lock_guard guard(lock);
    return calls;
  }
  void forget() {
    const std::lock_guard guard(lock);
    calls.clear();
  }
};

std::string pin_text(const PinnedMessageChange &pinned) {
  switch (pinned.kind) {
  case PinnedMessageChange::Kind::unchanged:
    return "";
  case PinnedMessageChange::Kind::clear:
    return ":clear";
  case PinnedMessageChange::Kind::set:
    return ":pin=" + pinned.id;
  }
  return "";
}

app::JobCalls scripted(std::shared_ptr<Script> script) {
  app::JobCalls calls;
  calls.chat_sync = [script](ClientCore &, const std::string &chat, const PinnedMessageChange &p) {
    return script->answer("chat:" + chat + pin_text(p));
  };
  calls.full_sync = [script](ClientCore &, bool deep) {
    return script->answer(deep ? "full:deep" : "full:quick");
  };
  calls.incoming_sync = [script](ClientCore &, const std::string &chat,
                                 const std::optional<std::string> &id, bool refresh) {
    return script->answer("in:" + chat + ":" + id.value_or("-") + (refresh ? ":refresh" : ""));
  };
  calls.logout = [script](ClientCore &core) -> app::LogoutResult {
    (void)script->answer("logout");
    if (script->logout_error) return std::unexpected(*script->logout_error);
    return app::JobCalls::real().logout(core);
  };
  return calls;
}

struct Spawned {
  std::string token;
  uint64_t generation = 0;
  client_core::realtime::SignalSender signals;
  common::channel::Receiver<client_core::realtime::RealtimeCommand> commands;
};

class RealtimeSyncTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyring_ = velmora::testing::MemoryKeyring::install();
    account_ui::RESTART.store(false);
    client_core::service::MEDIA_PREVIEWS_ENABLED.store(true);
    auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                         "account" / "messenger.sqlite3");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->connection().execute_batch(
        "INSERT INTO local_users (id, display_name, username, created_at, server_user_id, "
        "public_user_id) VALUES (1, 'ann', 'ann', 1, 110, 11);"));
    ASSERT_TRUE(
        store->set_auth_session({110, "token-ann", "refresh-ann", 4'000'000'000, std::nullopt}));
    core_.emplace(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""});
    host_.viewport_script.focused = true;
  }

  // The job threads answer before the test's folder and keyring go.
  void TearDown() override {
    script_->release();
    if (!app_) return;
    if (app_->core) settle([&] { return idle(); });
    const app::LiveThreads live = app_->live_threads;
    app_.reset();     // the incoming worker ends with its request channel
    spawned_.clear(); // and each relay with its worker's channel
    const auto until = std::chrono::steady_clock::now() + wait_limit;
    while (live.running() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
  }

  ClientCore &core() { return app_ ? *app_->core : *core_; }

  int64_t chat(std::string remote_id, std::string title, ChatKind kind = ChatKind::group,
               bool system = false) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote_id);
    c.title = std::move(title);
    c.kind = kind;
    c.is_system = system;
    auto stored = core().store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  int64_t message(int64_t chat_id, std::string server_id, std::string body,
                  std::string author = "bo", bool outgoing = false,
                  MessageKind kind = MessageKind::message) {
    client_core::models::NewMessage m;
    m.chat_id = chat_id;
    m.server_message_id = std::move(server_id);
    m.kind = kind;
    m.author_name = std::move(author);
    m.body = std::move(body);
    m.sent_at = 100;
    m.outgoing = outgoing;
    m.status = MessageStatus::delivered;
    auto stored = core().store().insert_message(m);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }

  // Builds the state with the scripted worker, jobs and dispatch.
  void start() {
    app_ = MessengerApp::new_with_core(host_, {{"/usr/bin/Velmora"}}, std::nullopt, std::nullopt,
                                       std::move(*core_));
    core_.reset();
    app_->job_calls = scripted(script_);
    app_->realtime_spawner = [this](auto, std::string token, uint64_t generation, auto signals) {
      auto [sender, receiver] =
          common::channel::Channel<client_core::realtime::RealtimeCommand>::unbounded();
      spawned_.push_back({std::move(token), generation, std::move(signals), std::move(receiver)});
      return std::move(sender);
    };
    app_->notification_dispatch.in_app = [this](MessageNotification n) {
      in_app_sounds_.push_back(std::move(n));
    };
    app_->notification_dispatch.standalone = [this](MessageNotification n) {
      desktop_.push_back(std::move(n));
    };
  }
  void frame() {
    host_.run_frame([this](app::FrameHost &h) { app_->logic(h); });
  }
  // Frames until `done` holds (or the wait limit passes); whether it did.
  bool settle(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + wait_limit;
    while (std::chrono::steady_clock::now() < until) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  bool idle() {
    return !app_->remote_sync_result.running() && !app_->incoming_sync_in_flight &&
           app_->pending_chat_syncs.empty() && !app_->pending_deep_sync &&
           !app_->pending_quick_sync && app_->pending_incoming_syncs.empty();
  }
  // The timed jobs the first frames start (the style fetch, the auto-delete sweep, the cache
  // cleanup) have answered: the style fetch's answer asks for a frame at once, and the next runs
  // are far off.
  bool first_jobs_answered() {
    return !app_->message_styles.pending_job && !app_->auto_delete.job && !app_->device_storage.job;
  }
  // Signed in and settled: the worker started, its first sync and the first frames' jobs done;
  // signals then come straight from the test's channel (the relay has its own test).
  void start_signed_in() {
    start();
    ASSERT_TRUE(
        settle([&] { return idle() && !script_->seen().empty() && first_jobs_answered(); }));
    auto [sender, receiver] = client_core::realtime::signal_channel();
    signals_.emplace(std::move(sender));
    app_->realtime_signals.emplace(std::move(receiver));
    script_->forget();
  }
  void deliver(std::vector<RealtimeSignal::Value> values) {
    for (auto &value : values)
      ASSERT_TRUE(signals_->send({app_->realtime_generation, std::move(value)}));
    frame();
  }
  static RealtimeSignal::Message from(int64_t user, std::string chat, std::string id) {
    RealtimeSignal::Message m;
    m.chat_id = std::move(chat);
    m.server_message_id = std::move(id);
    m.from_public_user_id = user;
    m.from_username = "bo";
    return m;
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  std::optional<ClientCore> core_;
  HeadlessFrameHost host_;
  std::unique_ptr<MessengerApp> app_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::vector<Spawned> spawned_;
  std::optional<client_core::realtime::SignalSender> signals_;
  std::vector<MessageNotification> in_app_sounds_;
  std::vector<MessageNotification> desktop_;
};

// ---- the worker check and the gate -------------------------------------------------------------

TEST_F(RealtimeSyncTest, ASignInStartsOneWorkerAndOneQuickSync) {
  // The quick sync is held, so the frame cannot see it already done.
  script_->hold = true;
  start();
  frame();
  ASSERT_EQ(spawned_.size(), 1U);
  EXPECT_EQ(spawned_[0].token, "token-ann");
  EXPECT_EQ(spawned_[0].generation, 1U);
  EXPECT_EQ(app_->realtime_generation, 1U);
  EXPECT_EQ(app_->realtime_token, "token-ann");
  EXPECT_TRUE(app_->remote_sync_result.running());
  script_->release();
  EXPECT_EQ(app_->game_activity.owner, own_id);
  // The relay that wakes the frame for every signal runs under its own name.
  EXPECT_TRUE(settle([] { return thread_named("velmora-realtim"); }));
  ASSERT_TRUE(settle([&] { return idle(); }));
  frame();
  EXPECT_EQ(spawned_.size(), 1U);
  EXPECT_EQ(script_->seen(), std::vector<std::string>{"full:quick"});
}

TEST_F(RealtimeSyncTest, TheGateHoldsTheAccountWorkDuringTheFirstRunSetup) {
  chat("sys-1", "Security", ChatKind::direct, true);
  start();
  app_->first_run_setup.emplace();
  app_->pending_message_notifications.push_back({"sys-1", "m", "bo", {}, 5, 0, 0});
  frame();
  frame();
  EXPECT_TRUE(spawned_.empty());
  EXPECT_FALSE(app_->remote_sync_result.running());
  EXPECT_EQ(app_->security_chat_poll_at, -10.0);
  EXPECT_EQ(app_->pending_message_notifications.size(), 1U);
  EXPECT_EQ(app_->game_activity.owner, own_id); // the owner step runs before the gate
  EXPECT_TRUE(host_.last_repaint());

  // Signed out, the owner goes the next frame.
  app_->first_run_setup.reset();
  app_->active_profile.reset();
  frame();
  EXPECT_FALSE(app_->game_activity.owner);
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(RealtimeSyncTest, ATokenRefreshRestartsTheWorkerAndAnOldSignalIsIgnored) {
  start();
  frame();
  ASSERT_TRUE(settle([&] { return idle(); }));
  // A signal of the first worker still on its way when the token changes.
  ASSERT_TRUE(spawned_[0].signals.send({1, RealtimeSignal::ServerError{"from the old worker"}}));
  app_->active_profile->auth_token = "  token-new ";
  frame();
  ASSERT_EQ(spawned_.size(), 2U);
  EXPECT_EQ(spawned_[1].token, "token-new");
  EXPECT_EQ(spawned_[1].generation, 2U);
  // The old worker's command channel closed with its sender.
  EXPECT_EQ(spawned_[0].commands.try_recv().error(), common::channel::TryRecvError::disconnected);
  // Its late signal, if the relay still passed it on, changes nothing.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(5ms);
    frame();
  }
  EXPECT_EQ(app_->status.find("old worker"), std::string::npos);
  // The new worker's signals apply, through the relay.
  ASSERT_TRUE(spawned_[1].signals.send({2, RealtimeSignal::ServerError{"new"}}));
  ASSERT_TRUE(settle([&] { return app_->status == "Realtime: new"; }));
  EXPECT_GT(host_.wakes(), 0);
}

TEST_F(RealtimeSyncTest, ALostChannelClearsTheTokenAndTheNextFrameRestarts) {
  start_signed_in();
  ASSERT_TRUE(signals_->send({app_->realtime_generation, RealtimeSignal::Disconnected{"eof"}}));
  signals_.reset(); // the relay is gone
  frame();
  // The signal queued before the end still applied; the next frame starts a worker again.
  EXPECT_EQ(app_->status, "Realtime: eof");
  EXPECT_FALSE(app_->realtime_token);
  EXPECT_EQ(spawned_.size(), 1U);
  frame();
  EXPECT_EQ(spawned_.size(), 2U);
  EXPECT_EQ(app_->realtime_generation, 2U);
  EXPECT_EQ(app_->realtime_token, "token-ann");
}

// ---- messages, echo, typing, presence ----------------------------------------------------------

TEST_F(RealtimeSyncTest, MessageRulesForStoredAndNewMessages) {
  const int64_t group = chat("g-1", "Group");
  message(group, "stored-1", "hi");
  message(group, "stored-2", "hi");
  message(group, "stored-3", "hi");
  start_signed_in();

  auto plain = from(5, "g-1", "stored-1");
  auto not_updated = from(5, "g-1", "stored-2");
  not_updated.updated = false;
  auto updated = from(5, "g-1", "stored-3");
  updated.updated = true;
  auto fresh = from(5, "g-1", " new-1 ");
  deliver({plain, not_updated, updated, fresh});
  ASSERT_TRUE(settle([&] { return idle(); }));
  // Stored without `updated`: a refresh; `updated` false: nothing; true: a refresh; new: a sync.
  // One request runs at a time: the rest merged into one entry of the chat.
  EXPECT_EQ(script_->seen(),
            (std::vector<std::string>{"in:g-1:stored-1:refresh", "in:g-1: new-1 :refresh"}));
  // Notices: the stored message without `updated` and the one with false are readable and were
  // announced at once; the new one waits for its sync; the update makes none.
  std::vector<std::string> shown;
  for (const auto &n : app_->in_app_notifications)
    shown.push_back(n.server_message_id);
  EXPECT_EQ(shown, (std::vector<std::string>{"stored-1", "stored-2"}));
  ASSERT_EQ(app_->pending_message_notifications.size(), 1U);
  EXPECT_EQ(app_->pending_message_notifications[0].server_message_id, "new-1");
  EXPECT_FALSE(app_->handled_server_message_ids.contains("stored-3"));

  // The same message again queues nothing more; a handled one or a blank id neither.
  app_->handled_server_message_ids.insert("handled");
  deliver({fresh, from(5, "g-1", "handled"), from(5, "g-1", "  ")});
  EXPECT_EQ(app_->pending_message_notifications.size(), 1U);
}

TEST_F(RealtimeSyncTest, AnOwnEchoMarksTheRowSyncedAndQueuesNothing) {
  const int64_t group = chat("g-1", "Group");
  start_signed_in();
  auto queued = app_->core->queue_text_message(group, "mine", std::nullopt, std::nullopt);
  ASSERT_TRUE(queued) << queued.error().to_string();
  app_->select_chat(group);
  ASSERT_TRUE(queued->client_message_id);

  auto echo = from(own_id, "g-1", "srv-9");
  echo.client_message_id = queued->client_message_id;
  deliver({echo});
  const auto row =
      std::ranges::find_if(app_->messages, [&](auto &m) { return m.id == queued->id; });
  ASSERT_NE(row, app_->messages.end());
  EXPECT_EQ(row->server_message_id, "srv-9");
  EXPECT_EQ(row->status, MessageStatus::synced);
  EXPECT_TRUE(app_->pending_message_notifications.empty());
  EXPECT_TRUE(app_->handled_server_message_ids.contains("srv-9"));
  EXPECT_EQ(core().store().message(queued->id).value()->server_message_id, "srv-9");
}

TEST_F(RealtimeSyncTest, TypingKeysAndNames) {
  const int64_t group = chat("g-1", "Group");
  ChatMember cy;
  cy.chat_id = group;
  cy.public_user_id = 7;
  cy.username = "cy";
  cy.first_name = "Cyril";
  cy.show_first_name = true;
  ASSERT_TRUE(core().store().replace_chat_members(group, std::span(&cy, 1)));
  start_signed_in();
  app_->select_chat(group);

  const double now = host_.headless().input().time;
  deliver({RealtimeSignal::Typing{" g-1 ", 9, "@@bob", true},
           RealtimeSignal::Typing{"g-1", 7, "cy", true},
           RealtimeSignal::Typing{"g-1", own_id, "ann", true}});
  ASSERT_EQ(app_->typing_notices.size(), 2U);
  const auto &bob = app_->typing_notices.at("g-1:9");
  EXPECT_EQ(bob.display_name, "@bob"); // the chat id differs untrimmed: no member lookup
  EXPECT_EQ(bob.chat_id, " g-1 ");
  EXPECT_GE(bob.expires_at, now + 4.0);
  EXPECT_EQ(app_->typing_notices.at("g-1:7").display_name, cy.display_name());

  // Stopping removes the notice under the key, whatever name it came with.
  deliver({RealtimeSignal::Typing{"g-1", 9, "someone", false}});
  EXPECT_FALSE(app_->typing_notices.contains("g-1:9"));
  EXPECT_EQ(app_->typing_notices.size(), 1U);
}

TEST_F(RealtimeSyncTest, PresenceReachesVisibleRowsOnly) {
  const int64_t group = chat("g-1", "Group");
  ChatMember shown;
  shown.chat_id = group;
  shown.public_user_id = 7;
  shown.username = "cy";
  shown.show_last_seen = true;
  ChatMember hidden = shown;
  hidden.public_user_id = 8;
  hidden.username = "di";
  hidden.show_last_seen = false;
  const std::vector<ChatMember> members{shown, hidden};
  ASSERT_TRUE(core().store().replace_chat_members(group, members));
  start_signed_in();
  app_->contacts = {shown, hidden};

  const auto stored = [&](int64_t user) {
    return core().store().connection().query_one<std::string>(
        "SELECT status || '|' || last_seen_label FROM chat_members WHERE public_user_id = ?1",
        user);
  };
  struct Case {
    std::string reported, status, label;
  };
  for (const Case &c : {Case{" ONLINE ", "online", "online"}, Case{"away", "away", "away"},
                        Case{"busy", "busy", "busy"}, Case{"dnd", "offline", "was online recently"},
                        Case{"", "offline", "was online recently"}}) {
    deliver({RealtimeSignal::Presence{7, c.reported}, RealtimeSignal::Presence{8, c.reported}});
    EXPECT_EQ(stored(7).value(), c.status + "|" + c.label) << c.reported;
    EXPECT_EQ(stored(8).value(), "offline|") << c.reported;
    EXPECT_EQ(app_->contacts[0].status, c.status);
    EXPECT_EQ(app_->contacts[0].last_seen_label, c.label);
    EXPECT_EQ(app_->contacts[1].status, "offline");
    EXPECT_EQ(app_->contacts[1].last_seen_label, "");
    for (const ChatMember &m : app_->members_by_chat.at(group))
      EXPECT_EQ(m.status, m.public_user_id == 7 ? c.status : "offline") << c.reported;
  }
}

TEST_F(RealtimeSyncTest, ACallChangeAsksTheCallWorkerForTheCallsStateAtOnce) {
  start_signed_in();
  auto worker = std::make_shared<velmora::testing::ScriptedCallWorker>();
  app_->calls.ui.worker.emplace(
      velmora::testing::ScriptedCallWorker::factory(worker)({}, "t", own_id, {}, true, {}));
  const auto refreshes = [&] {
    std::size_t n = 0;
    for (const auto &command : worker->sent())
      n += std::holds_alternative<client_core::calls::call_command::Refresh>(command.value);
    return n;
  };
  (void)refreshes(); // what the start asked
  frame();
  EXPECT_EQ(refreshes(), 0u) << "nothing changed";
  deliver({RealtimeSignal::CallChanged{}});
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(RealtimeSyncTest, AReactionChangeOfTheOpenChatAsksItsCardsForALoad) {
  start_signed_in();
  app_->reactions.chat_id = "g-1";
  app_->reactions.cards.emplace("m-1", reactions_ui::ReactionCard::fresh("m-1"));
  app_->reactions.next_load_at = reactions_ui::never;
  const uint64_t generation = app_->reactions.generation;
  deliver({RealtimeSignal::ReactionUpdated{"g-2", "m-1", 3}});
  EXPECT_EQ(app_->reactions.next_load_at, reactions_ui::never) << "another chat";
  deliver({RealtimeSignal::ReactionUpdated{"g-1", "m-1", 3}});
  EXPECT_EQ(app_->reactions.next_load_at, 0);
  EXPECT_EQ(app_->reactions.generation, generation + 1);
  EXPECT_EQ(app_->reactions.cards.at("m-1").wanted_version, 3);
}

TEST_F(RealtimeSyncTest, ConnectionStatusDeletionAndSecurityNotices) {
  const int64_t group = chat("g-1", "Group");
  message(group, "gone-1", "bye");
  start_signed_in();

  app_->status = "Realtime: lost";
  const uint64_t counter = app_->reaction_refresh_counter;
  app_->reaction_next_refresh = 99;
  deliver({RealtimeSignal::Connected{}});
  EXPECT_EQ(app_->status, "Realtime connected.");
  EXPECT_EQ(app_->reaction_refresh_counter, counter + 1);
  EXPECT_EQ(app_->reaction_next_refresh, 0);
  EXPECT_TRUE(app_->message_styles.refresh_wanted);
  EXPECT_TRUE(app_->game_activity.socket_connected_at);
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(script_->seen(), std::vector<std::string>{"full:deep"});

  app_->status = "Other";
  deliver({RealtimeSignal::Connected{}});
  EXPECT_EQ(app_->status, "Other");
  ASSERT_TRUE(settle([&] { return idle(); }));

  deliver({RealtimeSignal::MessageDeleted{"g-1", "gone-1"}});
  const auto gone = core().store().message_by_server_id("gone-1").value();
  EXPECT_TRUE(!gone || gone->deleted_at);

  deliver({RealtimeSignal::SecurityNotification{"security", "New sign-in"}});
  EXPECT_EQ(app_->status, "New sign-in");
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "New sign-in");
  ASSERT_EQ(desktop_.size(), 1U);
  EXPECT_EQ(desktop_[0].title, "Безопасность Velmora");
  EXPECT_EQ(desktop_[0].body, "New sign-in");
  EXPECT_TRUE(desktop_[0].sound);
  EXPECT_FALSE(desktop_[0].avatar_path);
  EXPECT_FALSE(desktop_[0].chat_link_slug);
}

TEST_F(RealtimeSyncTest, GameActivityNoticesFollowContactsAndTheWindow) {
  start_signed_in();
  ChatMember cy;
  cy.public_user_id = 7;
  cy.username = "cy";
  cy.avatar_path = "avatars/cy.png";
  app_->contacts = {cy};
  client_core::game_activity::GameActivity game;
  game.game_id = "g";
  game.name = "Chess";
  const std::string connection = "0d6f3a0e-1b2c-4d5e-8f90-a1b2c3d4e5f6";

  deliver({RealtimeSignal::GameActivityReady{3}});
  EXPECT_EQ(app_->game_activity.connection, 3U);

  deliver({RealtimeSignal::GameActivity{connection, game, 7}});
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, cy.display_name() + " теперь играет в Chess");
  // The same game again is no news; a stranger or a blocked contact is never announced.
  app_->toast.reset();
  deliver({RealtimeSignal::GameActivity{connection, game, 7},
           RealtimeSignal::GameActivity{connection, game, 99}});
  EXPECT_FALSE(app_->toast);

  app_->minimized = true;
  deliver({RealtimeSignal::GameActivity{connection, std::nullopt, 7},
           RealtimeSignal::GameActivity{connection, game, 7}});
  ASSERT_EQ(desktop_.size(), 1U);
  EXPECT_EQ(desktop_[0].title, "Игровая активность");
  EXPECT_EQ(desktop_[0].avatar_path, "avatars/cy.png");

  client_core::models::BlockedUser blocked;
  blocked.public_user_id = 7;
  app_->blocked_users = {blocked};
  deliver({RealtimeSignal::GameActivity{connection, std::nullopt, 7},
           RealtimeSignal::GameActivity{connection, game, 7}});
  EXPECT_EQ(desktop_.size(), 1U);
}

// The contact list loads only with its window: a member of a chat drawn so far, else of a stored
// direct chat, names the player too.
TEST_F(RealtimeSyncTest, AGameOfAChatMemberIsAnnouncedWithoutTheContactList) {
  const int64_t direct = chat("d-1", "Dee", ChatKind::direct);
  ChatMember dee;
  dee.chat_id = direct;
  dee.public_user_id = 8;
  dee.username = "dee";
  const std::vector<ChatMember> stored{dee};
  ASSERT_TRUE(core().store().replace_chat_members(direct, stored));
  start_signed_in();
  app_->reload_chats();
  ChatMember eve;
  eve.public_user_id = 9;
  eve.username = "eve";
  app_->members_by_chat[42] = {eve};
  client_core::game_activity::GameActivity game;
  game.game_id = "g";
  game.name = "Chess";
  const std::string connection = "0d6f3a0e-1b2c-4d5e-8f90-a1b2c3d4e5f6";
  for (const auto &[user, name] : std::vector<std::pair<int64_t, std::string>>{
           {9, eve.display_name()}, {8, dee.display_name()}}) {
    app_->toast.reset();
    deliver({RealtimeSignal::GameActivity{connection, game, user}});
    ASSERT_TRUE(app_->toast) << user;
    EXPECT_EQ(app_->toast->text, name + " теперь играет в Chess");
  }
}

// The pending game proposal goes to the desktop widget only while the window is hidden to the
// tray, and not behind the PIN lock; while the user looks at the window no widget is asked for.
TEST_F(RealtimeSyncTest, TheGameProposalGoesToTheDesktopWidgetOnlyWhileTheWindowIsHidden) {
  start_signed_in();
  velmora::testing::ScopedEnv display("DISPLAY", ":42");
  host_.display = app::DisplayKind::wayland;
  std::vector<std::string> started; // each start of a widget child (none can start here)
  linux_widgets::Launch launch;
  launch.executable = velmora::testing::test_folder() / "missing-widget";
  launch.report = [&](std::string_view line) { started.emplace_back(line); };
  linux_widgets::Widgets widgets(launch);
  app_->game_activity.proposal =
      game_activity::Candidate{"Moon Lake", "/home/u/Games/Moon Lake/run", true, std::nullopt};
  const auto widget_frame = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      widgets.begin(h);
      app_->logic(h);
      widgets.finish(h, {});
    });
  };
  widget_frame();
  EXPECT_TRUE(started.empty());
  app_->hidden_in_tray = true;
  widget_frame();
  ASSERT_EQ(started.size(), 1U);
  EXPECT_TRUE(started[0].starts_with("Could not start the desktop widget")) << started[0];
  // Behind the PIN lock the question waits: its answer would change the account.
  app_->pin_state.enabled = true;
  app_->unlocked = false;
  widgets = linux_widgets::Widgets(launch);
  widget_frame();
  EXPECT_EQ(started.size(), 1U);
  app_->pin_state.enabled = false;
  app_->unlocked = true;
  // Detection off: no card anywhere, though the proposal is pending.
  app_->game_activity.preferences.detect = false;
  widgets = linux_widgets::Widgets(launch);
  widget_frame();
  EXPECT_EQ(started.size(), 1U);
}

// ---- sync jobs ----------------------------------------------------------------------------------

TEST_F(RealtimeSyncTest, EventsOfOneChatMergeWhileARequestIsInFlight) {
  chat("g-1", "Group");
  start_signed_in();
  script_->hold = true;
  app_->start_incoming_sync("g-0", "first", false);
  app_->start_incoming_sync("g-1", "a", false);
  app_->start_incoming_sync("g-1", std::nullopt, true);
  app_->start_incoming_sync("g-1", "c", false);
  ASSERT_EQ(app_->pending_incoming_syncs.size(), 1U);
  EXPECT_EQ(app_->pending_incoming_syncs[0].server_message_id, "c");
  EXPECT_TRUE(app_->pending_incoming_syncs[0].refresh);
  script_->release();
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(script_->seen(), (std::vector<std::string>{"in:g-0:first", "in:g-1:c:refresh"}));
}

TEST_F(RealtimeSyncTest, TheOpenChatJumpsTheIncomingQueue) {
  chat("g-1", "One");
  const int64_t open = chat("g-2", "Two");
  start_signed_in();
  app_->select_chat(open);
  script_->hold = true;
  app_->start_incoming_sync("g-0", std::nullopt, false);
  app_->start_incoming_sync("g-1", std::nullopt, false);
  app_->start_incoming_sync("g-2", std::nullopt, false);
  script_->release();
  ASSERT_TRUE(settle([&] { return idle(); }));
  // Opening the chat also syncs it in the background; only the incoming queue's order counts.
  std::vector<std::string> incoming;
  for (const std::string &seen : script_->seen())
    if (seen.starts_with("in:")) incoming.push_back(seen);
  EXPECT_EQ(incoming, (std::vector<std::string>{"in:g-0:-", "in:g-2:-", "in:g-1:-"}));
}

TEST_F(RealtimeSyncTest, ALostIncomingWorkerFallsBackAndIsMadeAgain) {
  start_signed_in();
  // The worker ends: its request sender stays, but nothing reads it any more.
  auto [dead_sender, dead_receiver] =
      common::channel::Channel<app::IncomingSyncRequest>::unbounded();
  auto [result_sender, result_receiver] = common::channel::Channel<SyncResult>::unbounded();
  app_->incoming_sync_requests.emplace(std::move(dead_sender));
  app_->incoming_sync_in_flight.emplace(
      app::IncomingSyncInFlight{"g-1", std::move(result_receiver)});
  { auto gone = std::move(result_sender); }
  { auto gone = std::move(dead_receiver); }

  frame(); // "incoming message worker stopped": a chat sync of that chat
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(script_->seen(), std::vector<std::string>{"chat:g-1"});
  // The next start finds the worker gone, drops it and falls back again.
  app_->start_incoming_sync("g-2", std::nullopt, false);
  EXPECT_FALSE(app_->incoming_sync_requests);
  EXPECT_FALSE(app_->incoming_sync_in_flight);
  ASSERT_TRUE(settle([&] { return idle(); }));
  // And the start after that makes a new worker.
  app_->start_incoming_sync("g-3", std::nullopt, false);
  EXPECT_TRUE(app_->incoming_sync_requests);
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(script_->seen(), (std::vector<std::string>{"chat:g-1", "chat:g-2", "in:g-3:-"}));

  // A failed request falls back to the chat sync too.
  script_->answers["in:g-4:-"] = std::unexpected(std::string("boom"));
  app_->start_incoming_sync("g-4", std::nullopt, false);
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(script_->seen().back(), "chat:g-4");
}

TEST_F(RealtimeSyncTest, OneRemoteSlotDeepBeforeQuick) {
  start_signed_in();
  script_->hold = true;
  app_->start_remote_chat_sync("g-1", PinnedMessageChange::unchanged());
  app_->start_remote_sync_with_mode(false);
  app_->start_remote_sync_with_mode(true);
  app_->start_remote_chat_sync("g-2", PinnedMessageChange::unchanged());
  app_->start_remote_chat_sync("g-2", PinnedMessageChange::set("p-1"));
  app_->start_remote_chat_sync("g-2", PinnedMessageChange::unchanged());
  script_->release();
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(script_->seen(),
            (std::vector<std::string>{"chat:g-1", "chat:g-2:pin=p-1", "full:deep", "full:quick"}));
}

TEST_F(RealtimeSyncTest, RemoteSyncCountsAndErrorTexts) {
  start_signed_in();
  app_->status = "before";
  script_->answers["full:quick"] = 0;
  app_->start_remote_sync_with_mode(false);
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(app_->status, "before");

  struct Case {
    SyncResult answer;
    std::string status;
  };
  for (const Case &c :
       {Case{3, "Synced 3 server message(s)."}, Case{std::unexpected("boom"), "Sync: boom"},
        Case{std::unexpected("sign in before using server sync"), "Sync: boom"}}) {
    script_->answers["full:deep"] = c.answer;
    app_->start_remote_sync_with_mode(true);
    ASSERT_TRUE(settle([&] { return idle(); }));
    EXPECT_EQ(app_->status, c.status);
    EXPECT_TRUE(app_->signed_in()); // the stored session is still there
  }

  // A lost job is "sync worker stopped".
  { auto lost = app_->remote_sync_result.start(); }
  frame();
  EXPECT_EQ(app_->status, "Sync: sync worker stopped");
}

TEST_F(RealtimeSyncTest, AGoneSessionSignsOutWithItsText) {
  start_signed_in();
  ASSERT_TRUE(app_->core->store().clear_auth_session());
  app_->pending_deep_sync = true;
  script_->answers["chat:g-1"] = std::unexpected(std::string("refresh token expired"));
  app_->start_remote_chat_sync("g-1", PinnedMessageChange::unchanged());
  ASSERT_TRUE(settle([&] { return !app_->signed_in(); }));
  EXPECT_EQ(app_->sign_in_error, "Сессия истекла. Войдите снова.");
  EXPECT_FALSE(app_->pending_deep_sync);
  EXPECT_FALSE(app_->remote_sync_result.running());
}

TEST_F(RealtimeSyncTest, SystemChatsArePolledEveryTenSeconds) {
  chat("sys-1", "Security", ChatKind::direct, true);
  chat("sys-2", "Saved Messages", ChatKind::direct, true);
  chat("g-1", "Group");
  start();
  script_->hold = true;
  frame(); // the quick sync holds the slot; both system chats wait behind it
  const double first = app_->security_chat_poll_at;
  EXPECT_GE(first, 0.0);
  EXPECT_EQ(app_->pending_chat_syncs.size(), 2U);
  script_->release();
  ASSERT_TRUE(settle([&] { return idle(); }));
  auto seen = script_->seen();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0], "full:quick");
  std::sort(seen.begin() + 1, seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"full:quick", "chat:sys-1", "chat:sys-2"}));

  app_->poll_security_chat_sync(first + 9.9);
  EXPECT_TRUE(idle());
  app_->poll_security_chat_sync(first + 10.0);
  EXPECT_TRUE(app_->remote_sync_result.running());
  ASSERT_TRUE(settle([&] { return idle(); }));
}

// ---- sign-out -----------------------------------------------------------------------------------

TEST_F(RealtimeSyncTest, SignOutWaitsForTheFido2Operation) {
  start_signed_in();
  auto security = app_->security_job.start();
  app_->logout();
  EXPECT_EQ(app_->status, "Завершите или отмените операцию с USB-ключом FIDO2.");
  EXPECT_FALSE(app_->logout_job.running());
  EXPECT_TRUE(app_->signed_in());
  EXPECT_TRUE(script_->seen().empty());
}

TEST_F(RealtimeSyncTest, AFailingClearKeepsTheUserSignedIn) {
  start_signed_in();
  script_->logout_error = "database error: disk I/O error";
  app_->logout();
  ASSERT_TRUE(settle([&] { return !app_->logout_job.running(); }));
  EXPECT_EQ(app_->status, "database error: disk I/O error");
  EXPECT_TRUE(app_->signed_in());
  EXPECT_TRUE(app_->realtime_signals);
  EXPECT_EQ(app_->realtime_generation, 1U);
}

TEST_F(RealtimeSyncTest, SignOutResetsTheAccountState) {
  start_signed_in();
  auto echo = from(5, "g-1", "m-1");
  deliver({echo, RealtimeSignal::Typing{"g-1", 5, "bo", true}});
  app_->handled_server_message_ids.insert("old");
  app_->sign_in_error = "x";
  app_->sign_in_notice = "y";
  app_->surfaces.main_menu = true;
  app_->surfaces.settings_window = true;
  app_->send_workers.emplace_back();
  auto send_job = app_->send_workers.back().start();
  app_->pending_deep_sync = app_->pending_quick_sync = true;
  app_->pending_chat_syncs.push("g-9", PinnedMessageChange::unchanged());
  app_->pending_incoming_syncs.push_back({"g-8", std::nullopt, false});
  app_->older_history_available = true;

  script_->hold_logout = true;
  app_->logout();
  frame(); // the window goes on while the server is asked
  EXPECT_TRUE(app_->signed_in());
  EXPECT_TRUE(app_->logout_job.running());
  script_->release();
  ASSERT_TRUE(settle([&] { return !app_->signed_in(); }));

  EXPECT_EQ(app_->status, "You have signed out.");
  EXPECT_EQ(app_->realtime_generation, 2U);
  EXPECT_FALSE(app_->realtime_signals);
  EXPECT_FALSE(app_->realtime_commands);
  EXPECT_FALSE(app_->realtime_token);
  EXPECT_TRUE(app_->pending_message_notifications.empty());
  EXPECT_TRUE(app_->handled_server_message_ids.empty());
  EXPECT_TRUE(app_->typing_notices.empty());
  EXPECT_FALSE(app_->remote_sync_result.running());
  EXPECT_FALSE(app_->incoming_sync_in_flight);
  EXPECT_FALSE(app_->incoming_sync_requests);
  EXPECT_TRUE(app_->pending_incoming_syncs.empty());
  EXPECT_TRUE(app_->pending_chat_syncs.empty());
  EXPECT_FALSE(app_->pending_deep_sync);
  EXPECT_FALSE(app_->pending_quick_sync);
  EXPECT_EQ(app_->security_chat_poll_at, -10.0);
  EXPECT_TRUE(app_->send_workers.empty());
  EXPECT_FALSE(app_->older_history_available);
  EXPECT_FALSE(app_->surfaces.any());
  EXPECT_FALSE(app_->sign_in_error);
  EXPECT_FALSE(app_->sign_in_notice);
  EXPECT_TRUE(app_->focus_composer);
  // The stored session is gone, the worker's command channel closed.
  EXPECT_FALSE(app_->core->active_profile().value());
  EXPECT_EQ(spawned_[0].commands.try_recv().error(), common::channel::TryRecvError::disconnected);
  frame();
  EXPECT_FALSE(app_->game_activity.owner);
}

TEST_F(RealtimeSyncTest, NothingOfTheOldSessionRunsAfterTheNextSignIn) {
  start_signed_in();
  const auto old_generation = app_->realtime_generation;
  script_->hold = true;
  app_->start_remote_sync_with_mode(false); // a full sync under way
  app_->start_incoming_sync("g-1", std::nullopt, false);
  app_->start_incoming_sync("g-2", std::nullopt, false); // queued
  app_->start_remote_sync_with_mode(true);               // pending deep
  ASSERT_TRUE(script_->wait_for(2));                     // both held jobs have begun
  app_->logout();
  ASSERT_TRUE(settle([&] { return !app_->signed_in(); }));
  script_->release(); // the old jobs answer into dropped channels

  // Signed in again (the sign-in screen stores the session and the profile).
  ASSERT_TRUE(app_->core->store().set_auth_session(
      {110, "token-ann-2", "refresh-ann-2", 4'000'000'000, std::nullopt}));
  app_->active_profile = app_->core->active_profile().value();
  ASSERT_TRUE(app_->active_profile);
  script_->forget();
  frame(); // a new worker and its quick sync
  EXPECT_GT(app_->realtime_generation, old_generation);
  // A late signal of the old worker can change nothing.
  auto [sender, receiver] = client_core::realtime::signal_channel();
  app_->realtime_signals.emplace(std::move(receiver));
  ASSERT_TRUE(sender.send({old_generation, RealtimeSignal::ServerError{"late"}}));
  frame();
  EXPECT_NE(app_->status, "Realtime: late");
  ASSERT_TRUE(settle([&] { return idle(); }));
  EXPECT_EQ(script_->seen(), std::vector<std::string>{"full:quick"});
  EXPECT_EQ(spawned_.back().token, "token-ann-2");
}

TEST_F(RealtimeSyncTest, AccountSwitchCompletion) {
  start();
  app_->account_switch_in_progress = true;
  app_->account_switch_finished(host_, std::string("server error 500"), 4.0);
  EXPECT_FALSE(app_->account_switch_in_progress);
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "server error 500");
  EXPECT_FALSE(account_ui::RESTART.load());

  app_->account_switch_finished(host_, std::nullopt, 5.0);
  EXPECT_TRUE(app_->quitting);
  EXPECT_TRUE(account_ui::RESTART.load());
  EXPECT_EQ(host_.count<app::command::Close>(), 1U);
  account_ui::RESTART.store(false);
}

// ---- pending notifications ----------------------------------------------------------------------

class PendingNotificationsTest : public RealtimeSyncTest {
protected:
  void queue(std::string chat, std::string id, double received_at, int64_t user = 5,
             std::string name = "bo") {
    app_->pending_message_notifications.push_back(
        {std::move(chat), std::move(id), std::move(name), std::nullopt, user, received_at, 0});
  }
  double now() { return host_.headless().input().time; }
};

TEST_F(PendingNotificationsTest, AMessageIsAnnouncedOnceItIsStoredWithinThirtySeconds) {
  const int64_t group = chat("g-1", "Team");
  const int64_t other = chat("g-2", "Other");
  start_signed_in();
  app_->select_chat(other);
  frame();
  queue("g-1", "late", now());
  queue("g-1", "never", now() - 31.0);
  frame();
  EXPECT_TRUE(in_app_sounds_.empty());
  ASSERT_EQ(app_->pending_message_notifications.size(), 1U);
  EXPECT_EQ(app_->pending_message_notifications[0].server_message_id, "late");

  message(group, "late", "hello there", "@@ann2");
  message(group, "never", "too late");
  frame();
  ASSERT_EQ(app_->in_app_notifications.size(), 1U);
  EXPECT_EQ(app_->in_app_notifications[0].title, "Team");
  EXPECT_EQ(app_->in_app_notifications[0].body, "@@ann2: hello there");
  EXPECT_EQ(app_->in_app_notifications[0].chat_id, group);
  ASSERT_EQ(in_app_sounds_.size(), 1U);
  EXPECT_TRUE(in_app_sounds_[0].sound);
  EXPECT_TRUE(app_->pending_message_notifications.empty());
  EXPECT_TRUE(app_->handled_server_message_ids.contains("late"));

  // Announced once: the same id queued again is dropped.
  queue("g-1", "late", now());
  frame();
  EXPECT_EQ(in_app_sounds_.size(), 1U);
}

TEST_F(PendingNotificationsTest, TheOpenChatWaitsForItsReload) {
  const int64_t group = chat("g-1", "Team");
  start_signed_in();
  app_->select_chat(group);
  // Opening the chat syncs it in the background, and its end reloads the messages: let it end
  // before the message comes, or it may bring the message in on its own.
  ASSERT_TRUE(settle([&] { return idle(); }));
  message(group, "m-1", "hi");
  queue("g-1", "m-1", now());
  frame();
  EXPECT_TRUE(app_->in_app_notifications.empty());
  EXPECT_EQ(app_->pending_message_notifications.size(), 1U);
  app_->reload_messages();
  frame();
  EXPECT_EQ(app_->in_app_notifications.size(), 1U);
}

TEST_F(PendingNotificationsTest, FilteredMessagesAreHandledAndNotReadAgain) {
  const int64_t muted = chat("g-m", "Muted");
  ASSERT_TRUE(core().store().set_chat_muted(muted, true));
  const int64_t group = chat("g-1", "Team");
  message(group, "out", "mine", "ann", true);
  message(group, "sys", "joined", "bo", false, MessageKind::system);
  const int64_t deleted = message(group, "del", "gone");
  ASSERT_TRUE(core().store().mark_message_deleted_global(deleted));
  start_signed_in();
  for (const char *id : {"out", "sys", "del"})
    queue("g-1", id, now());
  queue("g-m", "m-muted", now());
  queue("g-1", "own-device", now(), own_id);
  frame();
  EXPECT_TRUE(app_->pending_message_notifications.empty());
  EXPECT_TRUE(in_app_sounds_.empty());
  EXPECT_TRUE(desktop_.empty());
  for (const char *id : {"out", "sys", "del", "m-muted", "own-device"})
    EXPECT_TRUE(app_->handled_server_message_ids.contains(id)) << id;
}

TEST_F(PendingNotificationsTest, TitlesAndBodies) {
  const int64_t group = chat("g-1", "  Team  ");
  const int64_t direct = chat("d-1", "Bo", ChatKind::direct);
  const int64_t untitled = chat("g-2", "  ");
  message(group, "g", "in group", "  @ann  ");
  message(direct, "d", "in direct", "bo");
  message(untitled, "u", "no title", "");
  start_signed_in();
  queue("g-1", "g", now());
  queue("d-1", "d", now());
  queue("g-2", "u", now(), 5, "  @cy ");
  queue("unknown", "x", now());
  message(chat("g-3", "Later"), "x", "unknown chat at queue time");
  frame();
  ASSERT_EQ(app_->in_app_notifications.size(), 4U);
  const auto &n = app_->in_app_notifications;
  EXPECT_EQ(n[0].title, "Team");
  EXPECT_EQ(n[0].body, "@ann: in group");
  EXPECT_EQ(n[1].title, "Bo");
  EXPECT_EQ(n[1].body, "in direct");
  EXPECT_EQ(n[2].title, "@cy");
  EXPECT_EQ(n[2].body, "@cy: no title");
  EXPECT_EQ(n[3].title, "@bo"); // the chat "unknown" is in neither the store nor the list
  EXPECT_EQ(n[3].body, "unknown chat at queue time");
  EXPECT_FALSE(n[3].chat_id);
}

TEST_F(PendingNotificationsTest, FourInAppNoticesAtMostAndTheyExpire) {
  const int64_t group = chat("g-1", "Team");
  for (int i = 0; i < 5; ++i)
    message(group, "m-" + std::to_string(i), "hi");
  start_signed_in();
  for (int i = 0; i < 5; ++i)
    queue("g-1", "m-" + std::to_string(i), now());
  frame();
  ASSERT_EQ(app_->in_app_notifications.size(), 4U);
  EXPECT_EQ(app_->in_app_notifications.front().server_message_id, "m-1");
  EXPECT_EQ(in_app_sounds_.size(), 5U);
  EXPECT_TRUE(desktop_.empty());
  EXPECT_EQ(host_.last_repaint(), 33ms); // the cards' animation frame
  const double shown = app_->in_app_notifications.front().shown_at;
  app_->drop_expired_in_app_notifications(shown + 7.0);
  EXPECT_EQ(app_->in_app_notifications.size(), 4U);
  app_->drop_expired_in_app_notifications(shown + 7.01);
  EXPECT_TRUE(app_->in_app_notifications.empty());
}

TEST_F(PendingNotificationsTest, InTheBackgroundTheDesktopShowsThem) {
  client_core::models::NewChat c;
  c.remote_id = "g-1";
  c.title = "Team";
  c.kind = ChatKind::group;
  c.public_link_slug = "team-link";
  c.avatar_path = "avatars/team.png";
  const int64_t group = core().store().upsert_remote_chat(c).value().id;
  message(group, "m-1", "hi");
  message(group, "m-2", "secret words");
  start_signed_in();
  host_.viewport_script.focused = false;
  queue("g-1", "m-1", now());
  frame();
  ASSERT_EQ(desktop_.size(), 1U);
  EXPECT_EQ(desktop_[0].title, "Team");
  EXPECT_EQ(desktop_[0].body, "@bo: hi");
  EXPECT_EQ(desktop_[0].chat_link_slug, "team-link");
  EXPECT_EQ(desktop_[0].avatar_path, "avatars/team.png");
  EXPECT_TRUE(app_->in_app_notifications.empty());

  // Behind the PIN lock the desktop learns only that something came.
  app_->unlocked = false;
  queue("g-1", "m-2", now());
  frame();
  ASSERT_EQ(desktop_.size(), 2U);
  EXPECT_EQ(desktop_[1].title, "Velmora");
  EXPECT_EQ(desktop_[1].body, "Новое сообщение");
  EXPECT_FALSE(desktop_[1].avatar_path);
}

TEST_F(PendingNotificationsTest, UnderThePinLockNoInAppCard) {
  const int64_t group = chat("g-1", "Team");
  message(group, "m-1", "secret words");
  start_signed_in();
  app_->unlocked = false;
  queue("g-1", "m-1", now());
  frame();
  EXPECT_TRUE(app_->in_app_notifications.empty());
  ASSERT_EQ(in_app_sounds_.size(), 1U); // the sound only
  EXPECT_EQ(in_app_sounds_[0].body.find("secret"), std::string::npos);
}

TEST_F(PendingNotificationsTest, OffOrWithoutACore) {
  const int64_t group = chat("g-1", "Team");
  message(group, "m-1", "hi");
  start_signed_in();
  app_->notifications_enabled = false;
  queue("g-1", "m-1", now());
  frame();
  EXPECT_TRUE(in_app_sounds_.empty());
  EXPECT_TRUE(app_->in_app_notifications.empty());
  EXPECT_TRUE(app_->handled_server_message_ids.contains("m-1"));

  // Without a core the records wait, unaged.
  app_->core.reset();
  queue("g-1", "m-2", now() - 100.0);
  frame();
  EXPECT_EQ(app_->pending_message_notifications.size(), 1U);
}

// ---- the real worker against the fake websocket ------------------------------------------------

TEST_F(RealtimeSyncTest, TheRealWorkerBringsAMessageEventToTheFrame) {
  namespace fake = velmora::testing::fake_api;
  fake::FakeApi api;
  api.websocket("/messenger-ws", [](const fake::Request &) {
    return fake::Upgrade::accept(
        {R"({"type":"message","chat_id":"g-1","server_message_id":"srv-1",)"
         R"("from_public_user_id":5,"from_username":"bo"})"});
  });
  std::string ws = api.base_url();
  ws.replace(0, 4, "ws");
  // The interface core talks to the fake; the job threads' calls stay scripted.
  auto store = std::move(core_->store());
  core_.emplace(std::move(store), client_core::protocol::server_endpoint::ServerEndpoint{
                                      api.base_url(), ws + "/messenger-ws"});
  const int64_t group = chat("g-1", "Team");
  start();
  app_->realtime_spawner = nullptr; // the real worker
  // The sync stores the message, as the real one would.
  app_->job_calls.incoming_sync = [group](ClientCore &job, const std::string &, const auto &id,
                                          bool) -> SyncResult {
    client_core::models::NewMessage m;
    m.chat_id = group;
    m.server_message_id = id;
    m.author_name = "bo";
    m.body = "over the wire";
    m.sent_at = 100;
    if (auto stored = job.store().insert_message(m); !stored) return std::unexpected("insert");
    return 1;
  };
  app_->select_chat(chat("g-2", "Elsewhere"));
  ASSERT_TRUE(settle([&] { return !app_->in_app_notifications.empty(); }));
  EXPECT_EQ(app_->in_app_notifications[0].body, "@bo: over the wire");
  EXPECT_TRUE(core().store().has_server_message("srv-1").value());
  EXPECT_GT(host_.wakes(), 0); // the relay woke the frame
  auto socket = api.next_socket();
  ASSERT_TRUE(socket);
  app_->logout();
  ASSERT_TRUE(settle([&] { return !app_->signed_in(); }));
  // The worker ends with its command channel: its session closes.
  bool closed = false;
  while (!closed)
    if (auto frame = socket->next_frame(); !frame || frame->kind == fake::SocketFrame::Kind::closed)
      closed = true;
}

} // namespace
