// The open chat's jobs on a headless frame host over a real SQLCipher store at the default place
// (where the jobs open their own) and the loopback fake API: read receipts, channel discussions
// and subscribing, reactions, and clipboard paste and dropped files through a scripted clipboard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/json.hpp"
#include <stb_image.h>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/services.hpp"
#include "frame_jobs_fixture.hpp"
#include "screens/attachment_files.hpp"
#include "screens/clipboard_draft.hpp"
#include "screens/clipboard_paste.hpp"
#include "screens/discussions_ui.hpp"
#include "screens/read_receipts.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/discussion_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_extras_desk.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/shapes.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace std::chrono_literals;
using client_core::models::ChatKind;
using client_core::service::ClientCore;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;
namespace cd = screens::clipboard_draft;
namespace cp = screens::clipboard_paste;
namespace du = discussions_ui;
namespace rr = screens::read_receipts;

// The account the store is signed in with. Tests set the app's active profile to this plus 1 or
// plus 5 to make the account on screen differ from the one in the store, without a second sign-in.
constexpr int64_t own_account = 1; // the signed-in store's local user

// The client core has two homes in turn. SetUp builds it in core_, and start_signed_in moves it
// into the app. Helpers therefore reach it through core(), which works before and after that move,
// and most tests store their chats first, so that the app already finds them when it starts.
class ChatJobsTest : public velmora::testing::FrameJobsFixture {
protected:
  // The order matters. The API address goes into the environment before from_env_or_default reads
  // it, otherwise the core would not talk to the fake API. The store is opened at the default
  // place because jobs open a store of their own there and must see the same account and chats.
  void SetUp() override {
    FrameJobsFixture::SetUp();
    env_.emplace("ORVANE_API_URL", api_.base_url());
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store) << store.error().message();
    velmora::testing::add_signed_in_account(*store, false);
    // The store is moved in here, so nothing may use the local variable afterwards. Tests reach
    // the store through core().store().
    core_.emplace(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    // Ann is public user 110 on the server, the number that channel() puts in its member lists.
    // That is a different number from the local account id 1 the store knows her by.
    directory_.add_user("token-ann", 110, "ann");
  }

  // The app exists only after start_signed_in, and from then on it holds the one core, so the
  // check on app_ picks the live one.
  ClientCore &core() { return app_ ? *app_->core : *core_; }
  // Stores the chat as if a sync had brought it and returns its local id, which select_chat and
  // the discussion caches use as key. A failed write is reported as a test failure and gives 0.
  int64_t stored_chat(std::string remote_id, ChatKind kind, std::string role) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote_id);
    // The title is made from the field, not from the parameter, because the parameter has just
    // been moved from.
    c.title = "Chat " + *c.remote_id;
    c.kind = kind;
    c.role = std::move(role);
    auto stored = core().store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  // A channel the server knows, with Ann in it as `role` (none: not a member).
  int64_t channel(std::string id, std::string role) {
    // The chat is set up on both sides. The server entry decides what the fake API answers, and
    // the stored row decides what the app believes before it asks. User 200 owns the channel
    // whatever role Ann has.
    velmora::testing::fake_api::ChatEntry entry;
    entry.id = id;
    entry.title = "Server " + id;
    entry.kind = "channel";
    entry.created_by_public_user_id = 200;
    entry.members = {{200, "owner"}};
    // The role "guest" is what leaves Ann out of the server's member list. It is still stored
    // locally as the chat's role, so the app sees a channel she can read about but has not joined.
    if (role != "guest") entry.members.push_back({110, role});
    directory_.add_chat(entry);
    return stored_chat(std::move(id), ChatKind::channel, std::move(role));
  }
  // Hands the core over to the app and then waits until a quick sync has run and no remote sync is
  // under way, so that start-up work does not mix with what the test does next. Tests that wrap
  // the API do so before this call or rely on the fixture's own wrapper.
  void start_signed_in() {
    start(std::move(*core_));
    // A moved-from optional still counts as holding a value, so it is emptied by hand to leave the
    // app as the only owner.
    core_.reset();
    // The tests compare whole status lines and labels, so the language is fixed and not left to
    // the machine's settings.
    app_->language = client_core::localization::AppLanguage::English;
    ASSERT_TRUE(settle([&] { return quick_syncs_ > 0 && !app_->remote_sync_result.running(); }));
  }
  // One frame with a toolkit region over the screen for `step`.
  void tick(const std::function<void(ui::toolkit::Ui &, double)> &step) {
    // The Ui lives only inside the frame, so a step must not keep a reference to it. The step also
    // gets the frame's clock, which tests store when they want to compare a due time exactly.
    host_.run_frame([&](app::FrameHost &h) {
      const ui::toolkit::Rect screen = h.ctx().screen_rect();
      ui::toolkit::Ui ui(h.ctx(), ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      step(ui, h.now());
    });
  }
  // Job results are taken over in a frame, not when the worker ends, so waiting means drawing
  // frames. The condition is checked after each frame, and the short sleep gives the worker time
  // to run. When settle_limit has passed the answer is false, which callers assert on.
  bool ticked_until(const std::function<void(ui::toolkit::Ui &, double)> &step,
                    const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + settle_limit;
    while (std::chrono::steady_clock::now() < until) {
      tick(step);
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // The rule mirrors and the discussion caches are parts of one state object kept with the UI
  // context: disc() is a member of what mirrors() returns. Both are fetched again at each use.
  du::DiscussionState &mirrors() { return du::state(host_.ctx()); }
  du::DiscussionUi &disc() { return du::state(host_.ctx()).discussions; }
  rr::ReadReceipts &receipts() { return rr::state(host_.ctx()); }
  // Method and path must both match exactly. That separates loading a channel's discussions from
  // saving its rules, which use the same path with GET and POST. Requests that a wrapper answered
  // with an error are counted too.
  std::vector<Request> requests_to(std::string_view method, std::string_view path) const {
    std::vector<Request> out;
    for (Request &r : api_.requests())
      if (r.method == method && r.path == path) out.push_back(std::move(r));
    return out;
  }

  // Declared before directory_, which is constructed from it, and so destroyed after it. The
  // environment and the core are optional because both need the server's address, which SetUp asks
  // for.
  FakeApi api_;
  velmora::testing::fake_api::ChatDirectory directory_{api_};
  std::optional<velmora::testing::ScopedEnv> env_;
  std::optional<ClientCore> core_;
};

// ---- read receipts ------------------------------------------------------------------------------

class ReadReceiptJobs : public ChatJobsTest {
protected:
  // The wrapper answers the read endpoint itself and passes the rest on. With failing_ set it
  // answers 503, otherwise 204 without a body. The switch is read when a request arrives, so a
  // test can change it between two attempts.
  void SetUp() override {
    ChatJobsTest::SetUp();
    api_.wrap([this](const Request &r, const auto &next) {
      if (r.path == "/messenger/messages/read")
        return failing_.load() ? Reply::json(503, R"({"error":"try later"})")
                               : Reply::status_only(204);
      return next(r);
    });
  }
  // Runs one frame and keeps its clock in now_. A retry time is computed from the frame that took
  // the failure, so a test can compare it with now_ exactly instead of within a tolerance.
  void poll() {
    tick([&](ui::toolkit::Ui &ui, double now) {
      now_ = now;
      app_->poll_read_receipts(ui, now);
    });
  }
  bool idle() { return !receipts().worker; }
  // Goes on polling while it waits, because the poll is also what takes the worker's result and
  // clears it. Afterwards now_ is the clock of the frame that did so. If ids are left over, a
  // further poll may start the next attempt.
  bool polled_until_idle() {
    return ticked_until(
        [&](ui::toolkit::Ui &ui, double now) {
          now_ = now;
          app_->poll_read_receipts(ui, now);
        },
        [&] { return idle(); });
  }
  // One number for each request to the read endpoint, in the order they are listed: how many ids
  // it carried. Refused attempts are in it as well, which lets a test see that no further attempt
  // was made.
  std::vector<std::size_t> sent_batches() const {
    std::vector<std::size_t> sizes;
    for (const Request &r : requests_to("POST", "/messenger/messages/read"))
      sizes.push_back(nlohmann::json::parse(r.body).at("message_ids").size());
    return sizes;
  }

  // Atomic because the test sets it while the fake server reads it when answering a request.
  std::atomic<bool> failing_{false};
  double now_ = 0;
};

// The first poll starts a worker even with an empty queue, and that attempt ends as flushed
// without a request. After it an idle state must cost nothing: no new worker and no repaint asked
// for, or the window would keep drawing itself.
TEST_F(ReadReceiptJobs, TheFirstAttemptRunsWithNothingPendingAndThenNoneUntilAnIdIsShown) {
  start_signed_in();
  poll();
  ASSERT_TRUE(receipts().bound);
  EXPECT_EQ(receipts().account_id, own_account);
  EXPECT_TRUE(receipts().worker);
  ASSERT_TRUE(polled_until_idle());
  EXPECT_TRUE(receipts().flushed);
  // Nothing was queued: nothing went to the server, and nothing starts again.
  EXPECT_TRUE(sent_batches().empty());
  for (int i = 0; i < 5; ++i)
    poll();
  EXPECT_TRUE(idle());
  EXPECT_FALSE(host_.last_repaint());

  // A shown incoming message is sent once; an outgoing one and a sent one are not.
  client_core::models::Message shown;
  // Two messages that differ only in their id and direction, so that direction alone must keep the
  // second one out of the queue.
  shown.server_message_id = "m-1";
  client_core::models::Message own = shown;
  own.server_message_id = "m-2";
  own.outgoing = true;
  receipts().note_shown(shown);
  receipts().note_shown(own);
  poll();
  ASSERT_TRUE(polled_until_idle());
  EXPECT_EQ(receipts().sent, (std::set<std::string>{"m-1"}));
  EXPECT_TRUE(receipts().pending.empty());
  // The id is already in the sent set, so showing the message again, as each frame with it on
  // screen would, queues nothing.
  receipts().note_shown(shown);
  EXPECT_TRUE(receipts().pending.empty());
  EXPECT_EQ(sent_batches(), (std::vector<std::size_t>{1}));
}

TEST_F(ReadReceiptJobs, TwoHundredFiftyIdsGoAsAHundredAHundredAndFiftyOneAfterAnother) {
  start_signed_in();
  for (int i = 0; i < 250; ++i)
    receipts().pending.insert("m-" + std::to_string(1000 + i));
  // The state is marked as bound to this account by hand, since an account change empties both
  // sets and would take the ids just queued with it.
  receipts().bound = true;
  receipts().account_id = own_account;
  std::atomic<int> attempts{0};
  // Counts how many workers are asked for. Each one takes at most 100 ids, so 250 ids need three:
  // 100, 100 and 50. The detached body does not touch the counter, which only the hook itself
  // increments.
  app_->start_thread = [&](std::function<void()> body) {
    ++attempts;
    std::thread(std::move(body)).detach();
  };
  // Both conditions are needed. Between two batches the worker is gone for a moment while ids
  // still wait, so being idle alone would end the loop after the first hundred.
  const bool done =
      ticked_until([&](ui::toolkit::Ui &ui, double now) { app_->poll_read_receipts(ui, now); },
                   [&] { return idle() && receipts().pending.empty(); });
  ASSERT_TRUE(done);
  EXPECT_EQ(attempts.load(), 3);
  EXPECT_EQ(sent_batches(), (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(receipts().sent.size(), 250U);
}

// The first attempt is let through before anything is queued, so that the 10,000 ids all go
// through note_shown on a state already bound to the account. The requests are then read back id
// by id, because the count of sent ids alone would not reveal an id that went out twice.
TEST_F(ReadReceiptJobs, TenThousandShownIdsGoInHundredsEachOnce) {
  start_signed_in();
  poll();
  ASSERT_TRUE(polled_until_idle());
  client_core::models::Message shown;
  for (int i = 0; i < 10'000; ++i) {
    shown.server_message_id = "m-" + std::to_string(i);
    receipts().note_shown(shown);
    receipts().note_shown(shown); // seen twice, queued once
  }
  // An id of 10 KiB is not taken into the queue, so the size checked below stays at 10,000 and is
  // not 10,001.
  shown.server_message_id = std::string(10 * 1024, '7');
  receipts().note_shown(shown);
  ASSERT_EQ(receipts().pending.size(), 10'000u);
  const bool done =
      ticked_until([&](ui::toolkit::Ui &ui, double now) { app_->poll_read_receipts(ui, now); },
                   [&] { return idle() && receipts().pending.empty(); });
  ASSERT_TRUE(done);
  std::set<std::string> seen;
  std::size_t total = 0;
  for (const Request &r : requests_to("POST", "/messenger/messages/read")) {
    const auto ids = nlohmann::json::parse(r.body).at("message_ids");
    EXPECT_LE(ids.size(), rr::ids_per_attempt);
    for (const auto &id : ids) {
      ++total;
      EXPECT_TRUE(seen.insert(id.get<std::string>()).second) << "sent twice: " << id;
    }
  }
  EXPECT_EQ(total, 10'000u);
  EXPECT_EQ(receipts().sent.size(), 10'000u);
}

// Walks one state through three kinds of failure: a server error, a thread that cannot be started
// and an account that no longer matches. Each must set a time for the next attempt, and only the
// account change may throw queued ids away.
TEST_F(ReadReceiptJobs, AFailureKeepsTheIdsForFiveSecondsAndAnotherAccountStartsOver) {
  start_signed_in();
  poll();
  ASSERT_TRUE(polled_until_idle());
  failing_ = true;
  receipts().pending = {"m-7", "m-8"};
  poll();
  ASSERT_TRUE(polled_until_idle());
  EXPECT_EQ(receipts().pending, (std::set<std::string>{"m-7", "m-8"}));
  EXPECT_TRUE(receipts().sent.empty());
  // The wait counts from the frame that took the failure, whose clock polled_until_idle left in
  // now_.
  EXPECT_DOUBLE_EQ(receipts().next_attempt_at, now_ + rr::retry_seconds);
  // No attempt before then; the frame comes back when it is due, not in a loop.
  const std::size_t asked = sent_batches().size();
  poll();
  EXPECT_TRUE(idle());
  EXPECT_EQ(sent_batches().size(), asked);
  ASSERT_TRUE(host_.last_repaint());
  // The frame asks to be drawn again when the attempt is due. Of the five seconds a little has
  // already passed by the next poll, so the check leaves 200 ms of room rather than asking for the
  // full time.
  EXPECT_GT(*host_.last_repaint(), 4800ms);

  // A refused thread counts as a failure too.
  failing_ = false;
  // Makes the next attempt due now, which saves the test the real wait.
  receipts().next_attempt_at = 0;
  // Throws what std::thread throws when the system cannot give it another thread. The exception
  // must not leave the poll, and it must lead to the same wait as an answer with an error.
  app_->start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  // No thread runs here, so there is nothing to wait for: two frames must be enough to try, fail
  // and be idle again.
  poll();
  poll();
  EXPECT_TRUE(idle());
  EXPECT_GT(receipts().next_attempt_at, now_);
  app_->start_thread = nullptr;

  // Another account: both sets go, and its job finds the store signed in as someone else.
  receipts().sent.insert("m-1");
  // Only the profile in the app changes. The store stays signed in as account 1, so a job started
  // for account 6 finds a mismatch and sends nothing. The sets are emptied because ids seen under
  // one account must not be reported for another.
  app_->active_profile->id = own_account + 5;
  poll();
  EXPECT_EQ(receipts().account_id, own_account + 5);
  EXPECT_TRUE(receipts().pending.empty());
  EXPECT_TRUE(receipts().sent.empty());
  ASSERT_TRUE(polled_until_idle());
  EXPECT_FALSE(receipts().flushed);
  EXPECT_GT(receipts().next_attempt_at, 0.0);
  // The same check, called directly without the poll: the target taken from the app names account
  // 6 and the store answers with account 1, so the id is refused with this text.
  EXPECT_EQ(rr::send_receipts(screens::account_guard::target_of(*app_), {"m-9"}).error(),
            "Account changed");
}

// ---- channel discussions ------------------------------------------------------------------------

class DiscussionJobs : public ChatJobsTest {
protected:
  // Bookkeeping gets a clock chosen by the test in place of the frame's own. This lets a test step
  // from 100.0 to 108.001 in two calls and check the eight-second limit without waiting for it.
  void keep(double now) {
    tick([&](ui::toolkit::Ui &ui, double) { du::bookkeeping(*app_, ui.ctx(), now); });
  }
  // The chosen clock stands still while frames pass, so an entry cannot become stale and start
  // another load during the wait.
  bool kept_until(double now, const std::function<bool()> &done) {
    return ticked_until([&](ui::toolkit::Ui &ui, double) { du::bookkeeping(*app_, ui.ctx(), now); },
                        done);
  }
  std::size_t overview_loads() const {
    return requests_to("GET", "/messenger/chats/news/discussions").size();
  }

  velmora::testing::fake_api::DiscussionDesk desk_{api_};
};

// The loaded rules end up in three places: the cached overview, the file and voice mirrors, and
// the chat information for the participants switch. The answer mixes true and false values, so a
// rule copied into the wrong mirror would be noticed.
TEST_F(DiscussionJobs, AnOverviewIsFreshForEightSecondsAndFillsTheRuleMirrors) {
  desk_.set_rules_answer("news",
                         R"({"files":true,"voice":false,"video":true,"show_participants":false})");
  const int64_t news = channel("news", "owner");
  start_signed_in();
  app_->select_chat(news);
  keep(100.0);
  EXPECT_TRUE(disc().overview_job);
  EXPECT_EQ(disc().account_id, own_account);
  ASSERT_TRUE(kept_until(100.0, [&] { return !disc().overview_job; }));
  ASSERT_TRUE(disc().overviews.contains(news));
  EXPECT_EQ(disc().overviews.at(news).fetched_at, 100.0);
  EXPECT_TRUE(mirrors().discussion_files_allowed.at(news));
  EXPECT_FALSE(mirrors().discussion_voice_allowed.at(news));
  EXPECT_FALSE(app_->chat_info.show_participants.at(news));
  // While the channel is open the frame comes back each second, so the refresh needs no input.
  ASSERT_TRUE(host_.last_repaint());
  EXPECT_EQ(*host_.last_repaint(), 1000ms);

  // Exactly eight seconds after the load at 100.0 the overview still counts as fresh, and one
  // millisecond later it does not. The two requests counted at the end are the first load and this
  // refresh.
  keep(108.0);
  EXPECT_FALSE(disc().overview_job);
  keep(108.001);
  EXPECT_TRUE(disc().overview_job);
  ASSERT_TRUE(kept_until(108.001, [&] { return !disc().overview_job; }));
  EXPECT_EQ(overview_loads(), 2U);
}

TEST_F(DiscussionJobs, AnotherAccountDropsARunningLoadAndAFailedLoadWaitsWithoutMirrors) {
  // The channel is stored before the app starts, and its overview request is held back by the
  // wrapper. That gives the test a load that is certain to be still running when the account
  // changes.
  const int64_t news = channel("news", "owner");
  // Shared with the server, which may still load after the test's end.
  struct Switches {
    std::atomic<bool> hold{true};
    std::atomic<bool> fail{false};
  };
  const auto switches = std::make_shared<Switches>();
  auto &[hold, fail] = *switches;
  // The wrapper holds its own share of the switches, so a request answered late still reads valid
  // memory. The waiting loop catches the old account's load and the new one's alike until the test
  // lets both go.
  api_.wrap([switches](const Request &r, const auto &next) {
    auto &[hold, fail] = *switches;
    if (r.path == "/messenger/chats/news/discussions") {
      while (hold.load())
        std::this_thread::sleep_for(2ms);
      if (fail.load()) return Reply::json(503, R"({"error":"overview down"})");
    }
    return next(r);
  });
  start_signed_in();
  app_->select_chat(news);
  keep(10.0);
  ASSERT_TRUE(disc().overview_job);
  // Signed in as someone else: the state starts over and the old load's answer is lost.
  app_->active_profile->id = own_account + 1;
  // This one frame does two things: it drops the old load together with the old account's state,
  // and it starts a load for the new account at the same clock.
  keep(10.0);
  EXPECT_EQ(disc().account_id, own_account + 1);
  hold = false;
  ASSERT_TRUE(kept_until(10.0, [&] { return !disc().overview_job; }));
  EXPECT_TRUE(mirrors().discussion_files_allowed.empty());
  // The new account's own load found another account in the store.
  EXPECT_EQ(app_->status, "Account changed");
  // A load that failed leaves an entry with the time of the attempt. Without it the channel would
  // look as if it had not been loaded, and a new load would start in each frame.
  EXPECT_EQ(disc().overviews.at(news).fetched_at, 10.0);

  app_->active_profile->id = own_account;
  fail = true;
  // Going back to the first account starts the state over once more, so this load runs because
  // nothing is cached and not because of the ten seconds since the last one.
  keep(20.0);
  ASSERT_TRUE(kept_until(20.0, [&] { return !disc().overview_job; }));
  EXPECT_NE(app_->status.find("overview down"), std::string::npos) << app_->status;
  ASSERT_TRUE(disc().overviews.contains(news));
  EXPECT_EQ(disc().overviews.at(news).fetched_at, 20.0);
  // With nothing cached before, the entry made for a failure carries the default rules. They are
  // not copied into the mirrors, so the app does not treat them as something the server said.
  EXPECT_EQ(disc().overviews.at(news).overview.rules, du::DiscussionRules{});
  EXPECT_FALSE(mirrors().discussion_files_allowed.contains(news));
  const std::size_t loads = overview_loads();
  // Seven seconds after the failure at 20.0 the entry is still fresh, so no request may follow.
  keep(27.0);
  EXPECT_EQ(overview_loads(), loads);
}

// The wrapper forces the awkward order: the overview asked for before an edit is answered only
// once the saving of that edit has begun. The answer still holds the old rules, and taking it
// would undo on screen what the user has just changed.
TEST_F(DiscussionJobs, AQueuedEditDropsTheLoadedOverviewAndSavesRunOneAfterAnother) {
  const int64_t news = channel("news", "owner");
  const int64_t blog = channel("blog", "owner");
  // The server may still ask the wrapper after the test's end (the last overview load), so
  // what it counts outlives the test body.
  struct Counts {
    std::atomic<int> saving{0};
    std::atomic<int> most{0};
    std::atomic<int> posted{0};
  };
  const auto counts = std::make_shared<Counts>();
  // The overview request waits until the first save has arrived. Each save is then held for 250 ms
  // with a running count around it, so a second save starting in that time would push the highest
  // count to 2.
  api_.wrap([counts](const Request &r, const auto &next) {
    auto &[saving, most, posted] = *counts;
    // The overview is answered while the first save runs.
    if (r.method == "GET" && r.path == "/messenger/chats/news/discussions" && posted.load() == 0)
      while (posted.load() == 0)
        std::this_thread::sleep_for(1ms);
    if (r.method == "POST" && r.path.ends_with("/discussions")) {
      ++posted;
      most = std::max(most.load(), ++saving);
      std::this_thread::sleep_for(250ms);
      auto reply = next(r);
      --saving;
      return reply;
    }
    return next(r);
  });
  start_signed_in();
  app_->select_chat(news);
  keep(50.0);
  ASSERT_TRUE(disc().overview_job);
  du::DiscussionRules edited;
  edited.voice = true;
  // The mirror and the queue are set together, as an edit in the panel leaves them: the switch
  // shows the new value while the save is still waiting.
  mirrors().discussion_voice_allowed[news] = true;
  disc().pending_rules[news] = edited;
  disc().pending_rules[blog] = edited;
  keep(50.0);
  EXPECT_TRUE(disc().save_job);
  // Two channels were queued and one save has started. It took its entry out of the queue, and the
  // other one waits for its turn.
  EXPECT_EQ(disc().pending_rules.size(), 1U);
  ASSERT_TRUE(kept_until(50.0, [&] {
    return !disc().overview_job && !disc().save_job && disc().pending_rules.empty();
  }));
  EXPECT_EQ(counts->most.load(), 1);
  EXPECT_EQ(requests_to("POST", "/messenger/chats/news/discussions").size(), 1U);
  EXPECT_EQ(requests_to("POST", "/messenger/chats/blog/discussions").size(), 1U);
  // The overview that came while the edit waited did not undo it, and no load follows before
  // 8 s after that fetch.
  EXPECT_TRUE(mirrors().discussion_voice_allowed.at(news));
  EXPECT_FALSE(mirrors().discussion_files_allowed.contains(news));
  const std::size_t loads = overview_loads();
  // The load was stamped 50.0, so at 58.0 it is exactly eight seconds old and still fresh, and at
  // 58.5 a new one starts. The dropped answer thus counts for the timing although its rules were
  // not used.
  keep(58.0);
  EXPECT_EQ(overview_loads(), loads);
  keep(58.5);
  EXPECT_TRUE(disc().overview_job);
}

// A refused save must not leave the screen showing rules the server does not have. The mirror and
// the cached overview for the channel are both removed, which makes the next look at the channel
// load the real ones.
TEST_F(DiscussionJobs, AFailedSaveGivesTheServersRulesBack) {
  const int64_t news = channel("news", "owner");
  api_.wrap([&](const Request &r, const auto &next) {
    if (r.method == "POST" && r.path == "/messenger/chats/news/discussions")
      return Reply::json(503, R"({"error":"save refused"})");
    return next(r);
  });
  start_signed_in();
  // With no chat open no overview is loaded, so nothing but the save can change the caches. The
  // first frame binds the state to the account; entries put in before it would be emptied along
  // with the account change.
  app_->current_chat_id.reset();
  keep(5.0);
  mirrors().discussion_files_allowed[news] = true;
  disc().overviews[news] = {};
  disc().pending_rules[news] = du::DiscussionRules{true, false, false, true};
  keep(5.0);
  ASSERT_TRUE(kept_until(5.0, [&] { return !disc().save_job; }));
  EXPECT_NE(app_->status.find("save refused"), std::string::npos) << app_->status;
  EXPECT_FALSE(mirrors().discussion_files_allowed.contains(news));
  EXPECT_FALSE(disc().overviews.contains(news));
}

// The subscribe request is held back so that both clicks surely fall within one job. The second
// click meets a disabled button, and the single request counted at the end shows that it started
// nothing.
TEST_F(DiscussionJobs, ADoubleClickOnSubscribeStartsOneJobThatOpensTheChannelAsAMember) {
  const int64_t news = channel("news", "guest");
  const auto held = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> &hold = *held;
  api_.wrap([held](const Request &r, const auto &next) {
    if (r.path == "/messenger/chats/news/subscribe")
      while (held->load())
        std::this_thread::sleep_for(2ms);
    return next(r);
  });
  start_signed_in();
  app_->select_chat(news);
  keep(1.0);
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().overview_job; }));
  ui::probe::set_recording(host_.ctx(), true);
  // The button is the composer's place made smaller by 10 at the left and right and by 8 at the
  // top and bottom: from 100, 500 to 700, 566 it becomes 110, 508 to 690, 558.
  const ui::toolkit::Rect composer{{100, 500}, {700, 566}};
  const auto button = [&](ui::toolkit::Ui &ui, double) {
    ui::probe::begin_pass(ui.ctx());
    du::subscribe_button(*app_, ui, composer, news);
  };
  auto &input = host_.headless();
  input.move_pointer(composer.center());
  tick(button);
  const auto *shown = ui::probe::find(host_.ctx(), "channel-subscription");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->rect, (ui::toolkit::Rect{{110, 508}, {690, 558}}));
  EXPECT_TRUE(shown->enabled);
  // A click takes two frames, one with the button down and one with it up, because the toolkit
  // sees the pointer's state once per frame.
  for (int click = 0; click < 2; ++click) {
    input.set_button(ui::toolkit::PointerButton::primary, true);
    tick(button);
    input.set_button(ui::toolkit::PointerButton::primary, false);
    tick(button);
  }
  ASSERT_TRUE(disc().navigation_job);
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "channel-subscription")->enabled);
  hold = false;
  // The cached overview is still there while the subscription runs. It goes when the job ends,
  // since it was loaded for someone who was not a member, and the check at the end looks for
  // exactly that.
  ASSERT_TRUE(disc().overviews.contains(news));
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().navigation_job; }));
  EXPECT_EQ(requests_to("POST", "/messenger/chats/news/subscribe").size(), 1U);
  EXPECT_EQ(app_->current_chat_id, news);
  const auto stored = app_->core->store().chat(news).value();
  ASSERT_TRUE(stored);
  // The role is read from the store and not from the app's list, which shows that the job saved it
  // and that it would survive a restart.
  EXPECT_EQ(stored->role, "member");
  EXPECT_FALSE(disc().overviews.contains(news));
}

TEST_F(DiscussionJobs, AnOpenRequestReplacesARunningSubscriptionAndTheRemoteIdOpensItsChat) {
  const int64_t news = channel("news", "guest");
  const int64_t other = stored_chat("g-2", ChatKind::group, "member");
  start_signed_in();
  app_->select_chat(news);
  keep(1.0);
  // Builds a navigation job by hand whose sending end the test keeps. That stands for a
  // subscription still running, and the test decides when its answer comes.
  auto [kept, receiver] = common::channel::Channel<du::NavigationResult>::unbounded();
  disc().navigation_job.emplace(std::move(receiver));
  disc().open_request = 12345; // no such post: the job answers an error
  // The request is taken out and a new job replaces the one in place. Replacing the receiver is
  // what cuts the old job off: its later answer, which names another chat, has nobody to read it.
  du::end_of_frame(*app_, host_.ctx());
  EXPECT_FALSE(disc().open_request);
  ASSERT_TRUE(disc().navigation_job);
  // The subscription's late answer goes nowhere.
  (void)kept.send({news, std::optional<int64_t>(other)});
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().navigation_job; }));
  EXPECT_EQ(app_->current_chat_id, news);
  EXPECT_FALSE(app_->status.empty());

  // The remote id is looked up among the stored chats and opened at the end of the same frame. No
  // job is needed, because the chat is already known locally.
  disc().select_remote_chat = "g-2";
  du::end_of_frame(*app_, host_.ctx());
  EXPECT_EQ(app_->current_chat_id, other);
  EXPECT_FALSE(disc().select_remote_chat);
}

// The queue holds one entry per channel, so the second assignment replaces the first and a single
// save carries both flips. The four values are files, voice, video and participants: true, true,
// false, true gives the body compared at the end.
TEST_F(DiscussionJobs, TwoEditsBeforeTheSaveStartsGoOutAsOneSave) {
  const int64_t news = channel("news", "owner");
  start_signed_in();
  app_->current_chat_id.reset();
  keep(5.0);
  // The panel's two flips before the next frame: the newer change replaces the queued one.
  disc().pending_rules[news] = du::DiscussionRules{true, false, false, true};
  disc().pending_rules[news] = du::DiscussionRules{true, true, false, true};
  keep(5.0);
  EXPECT_TRUE(disc().save_job);
  EXPECT_TRUE(disc().pending_rules.empty());
  ASSERT_TRUE(kept_until(5.0, [&] { return !disc().save_job; }));
  const auto saves = requests_to("POST", "/messenger/chats/news/discussions");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(saves[0].body, R"({"files":true,"voice":true,"video":false,"show_participants":true})");
}

// Normally a refused save removes the mirrors and the cached overview. Here a newer change waits
// for the same channel, and removing them would make the switches jump back although that change
// is about to be sent. The failure is therefore only reported.
TEST_F(DiscussionJobs, AFailedSaveWithANewerChangeWaitingSendsThatChangeNext) {
  const int64_t news = channel("news", "owner");
  struct Script {
    std::atomic<bool> hold{true};
    std::atomic<int> posted{0};
  };
  const auto script = std::make_shared<Script>();
  api_.wrap([script](const Request &r, const auto &next) {
    // The counter goes up only for saves of this channel, because the conditions before it must
    // hold first. The first save is held and then refused, and later ones go through to the fake
    // server.
    if (r.method == "POST" && r.path == "/messenger/chats/news/discussions" &&
        ++script->posted == 1) {
      while (script->hold.load())
        std::this_thread::sleep_for(2ms);
      return Reply::json(503, R"({"error":"save refused"})");
    }
    return next(r);
  });
  start_signed_in();
  app_->current_chat_id.reset();
  keep(5.0);
  const du::DiscussionRules first{true, false, false, true};
  const du::DiscussionRules newer{true, true, false, true};
  mirrors().discussion_files_allowed[news] = true;
  disc().overviews[news] = du::CachedOverview{{first, {}}, 5.0};
  disc().pending_rules[news] = first;
  keep(5.0);
  ASSERT_TRUE(disc().save_job);
  // The user flips another switch while the first save runs.
  mirrors().discussion_voice_allowed[news] = true;
  disc().overviews[news].overview.rules = newer;
  disc().pending_rules[news] = newer;
  script->hold = false;
  // Waiting for the job alone is not enough, since it is briefly gone between the refused save and
  // the next one. The request count makes sure that the second save has been sent as well.
  ASSERT_TRUE(kept_until(5.0, [&] {
    return requests_to("POST", "/messenger/chats/news/discussions").size() == 2U &&
           !disc().save_job;
  }));
  EXPECT_NE(app_->status.find("save refused"), std::string::npos) << app_->status;
  // The waiting change keeps what the panel shows, and went out after the failed one.
  EXPECT_TRUE(mirrors().discussion_files_allowed.at(news));
  EXPECT_TRUE(mirrors().discussion_voice_allowed.at(news));
  ASSERT_TRUE(disc().overviews.contains(news));
  EXPECT_EQ(disc().overviews.at(news).overview.rules, newer);
  EXPECT_EQ(requests_to("POST", "/messenger/chats/news/discussions")[1].body, newer.to_json());
}

// At the moment of the switch one save is running and another change is queued. Both belong to the
// old account: the queued change must not be saved in the new account's name, and the running
// save's late error must not appear in its status line.
TEST_F(DiscussionJobs, AnAccountSwitchDuringASaveDropsItsResultAndEmptiesTheCaches) {
  const int64_t news = channel("news", "owner");
  const auto held = std::make_shared<std::atomic<bool>>(true);
  api_.wrap([held](const Request &r, const auto &next) {
    if (r.method == "POST" && r.path == "/messenger/chats/news/discussions") {
      while (held->load())
        std::this_thread::sleep_for(2ms);
      return Reply::json(503, R"({"error":"late refusal"})");
    }
    return next(r);
  });
  start_signed_in();
  app_->current_chat_id.reset();
  keep(5.0);
  mirrors().discussion_files_allowed[news] = true;
  disc().overviews[news] = du::CachedOverview{{du::DiscussionRules{true, false, false, true}, {}},
                                              5.0};
  disc().pending_rules[news] = du::DiscussionRules{true, false, false, true};
  keep(5.0);
  ASSERT_TRUE(disc().save_job);
  disc().pending_rules[news] = du::DiscussionRules{};
  app_->active_profile->id = own_account + 1;
  keep(5.0);
  EXPECT_EQ(disc().account_id, own_account + 1);
  // No job is left and none has started, because the queue was emptied before the bookkeeping
  // looked for the next save.
  EXPECT_FALSE(disc().save_job);
  EXPECT_TRUE(disc().overviews.empty());
  EXPECT_TRUE(disc().pending_rules.empty());
  EXPECT_TRUE(mirrors().discussion_files_allowed.empty());
  *held = false;
  // The old save's refusal is never read.
  ASSERT_TRUE(settle(
      [&] { return requests_to("POST", "/messenger/chats/news/discussions").size() == 1U; }));
  // One more frame after the request was seen, to give a late error the chance to show up in the
  // status line if something still read it.
  keep(5.0);
  EXPECT_EQ(app_->status.find("late refusal"), std::string::npos) << app_->status;
}

TEST_F(DiscussionJobs, AnOverviewThatDoesNotReadKeepsTheCachedOneAndSaysWhy) {
  const int64_t news = channel("news", "owner");
  struct Case {
    const char *body;
  };
  // The first body is valid JSON with a thread count that is not a whole number. The second
  // repeats the key "rules", which a lenient reader would accept by taking one of the two. Both
  // must be refused as a whole rather than read in part.
  const Case cases[] = {
      {R"({"rules":{},"threads":[{"message_id":"p1","chat_id":"d1","count":1.5}]})"},
      {R"({"rules":{},"rules":{},"threads":[]})"},
  };
  // The test changes the answer between loads while the server reads it on its own thread, hence
  // the lock. Both objects are shared with the wrapper so that they last as long as it does.
  const auto answer = std::make_shared<std::string>();
  const auto lock = std::make_shared<std::mutex>();
  api_.wrap([answer, lock](const Request &r, const auto &next) {
    if (r.method == "GET" && r.path == "/messenger/chats/news/discussions") {
      std::lock_guard guard(*lock);
      return Reply::json(200, *answer);
    }
    return next(r);
  });
  start_signed_in();
  app_->select_chat(news);
  {
    std::lock_guard guard(*lock);
    *answer = R"({"rules":{},"threads":[]})";
  }
  keep(0.0);
  ASSERT_TRUE(kept_until(0.0, [&] { return !disc().overview_job; }));
  const du::DiscussionOverview cached{du::DiscussionRules{true, false, false, true},
                                      {{"p1", "d1", 3}}};
  double now = 0;
  for (const Case &c : cases) {
    {
      std::lock_guard guard(*lock);
      *answer = c.body;
    }
    app_->status.clear();
    // The entry is stamped with the current clock, and the clock then moves on by nine seconds,
    // past the eight-second limit. The next frame therefore starts a load, at 9.0 for the first
    // body and at 18.0 for the second.
    disc().overviews[news] = du::CachedOverview{cached, now};
    now += 9.0;
    keep(now);
    ASSERT_TRUE(disc().overview_job) << c.body;
    ASSERT_TRUE(kept_until(now, [&] { return !disc().overview_job; })) << c.body;
    EXPECT_TRUE(app_->status.starts_with("invalid server response: ")) << app_->status;
    ASSERT_TRUE(disc().overviews.contains(news));
    EXPECT_EQ(disc().overviews.at(news).overview, cached) << c.body;
    // The old content stays but gets the time of the failed attempt. A server that keeps sending
    // unreadable answers is thus asked again only after the usual eight seconds, and the user goes
    // on seeing the last good overview.
    EXPECT_EQ(disc().overviews.at(news).fetched_at, now) << c.body;
  }
}

// Adds stored posts to the discussion fixture. Opening a discussion goes by a post's local id, and
// the request to the server by its server id, so each post needs both.
class DiscussionNavigation : public DiscussionJobs {
protected:
  // A post of the channel's as the server knows it.
  int64_t post(int64_t chat_id, std::string server_id, std::string body) {
    // Writes the post straight into the local store and returns its local id, the value an open
    // request expects. A failed write is reported and gives 0.
    client_core::models::NewMessage m;
    m.chat_id = chat_id;
    m.server_message_id = std::move(server_id);
    m.author_name = "ann";
    m.body = std::move(body);
    m.sent_at = 100;
    auto stored = core().store().insert_message(m);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  // The end-of-frame step turns an open request into a job and a remote id into an opened chat.
  // The job's answer is taken later by the bookkeeping, which is why tests call this first and
  // then wait with kept_until.
  void finish() {
    tick([&](ui::toolkit::Ui &ui, double) { du::end_of_frame(*app_, ui.ctx()); });
  }
};

// Follows one post there and back. The job makes the thread known as a chat of its own and opens
// it with the post, and the thread's stored information then names the channel by remote id, which
// is all the way back needs.
TEST_F(DiscussionNavigation, ADiscussionOpensWithItsPostInFrontAndBackLeadsToTheChannel) {
  const int64_t news = channel("news", "owner");
  const int64_t first = post(news, "p-1", "Release notes go here first.");
  start_signed_in();
  app_->select_chat(news);
  keep(1.0);
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().overview_job; }));
  disc().open_request = first;
  finish();
  EXPECT_FALSE(disc().open_request);
  ASSERT_TRUE(disc().navigation_job);
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().navigation_job; })) << app_->status;
  ASSERT_TRUE(app_->current_chat_id);
  const int64_t thread = *app_->current_chat_id;
  EXPECT_NE(thread, news);
  EXPECT_FALSE(disc().overviews.contains(news));
  // A discussion: hidden from the list, its post read with its page, its way back known.
  EXPECT_TRUE(app_->discussion_chat_ids.contains(thread));
  ASSERT_TRUE(app_->discussion_root_post);
  EXPECT_EQ(app_->discussion_root_post->first, thread);
  EXPECT_EQ(app_->discussion_root_post->second.server_message_id, "p-1");
  const auto *info = app_->discussion_info(thread);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->channel_id, "news");

  // The id is copied before the next frame runs, since that frame changes the open chat and the
  // information the pointer refers to need not stay in place.
  disc().select_remote_chat = info->channel_id;
  finish();
  EXPECT_EQ(app_->current_chat_id, news);
  EXPECT_FALSE(disc().select_remote_chat);
}

// The answer to an open request may come after the user has moved on. Its data is still taken in,
// but the chat on screen must remain the one chosen last. The second half checks that a refusal
// leaves the open chat alone and reports the server's reason.
TEST_F(DiscussionNavigation, AnotherChatChosenBeforeTheAnswerStaysAndAnUnknownPostSaysWhy) {
  const int64_t news = channel("news", "owner");
  const int64_t other = stored_chat("g-2", ChatKind::group, "member");
  const int64_t first = post(news, "p-1", "First");
  const int64_t gone = post(news, "p-gone", "Removed on the server");
  const auto held = std::make_shared<std::atomic<bool>>(true);
  api_.wrap([held](const Request &r, const auto &next) {
    if (r.path == "/messenger/chats/news/messages/p-1/discussion")
      while (held->load())
        std::this_thread::sleep_for(2ms);
    if (r.path == "/messenger/chats/news/messages/p-gone/discussion")
      return Reply::json(400, R"({"error":"post not found"})");
    return next(r);
  });
  start_signed_in();
  app_->select_chat(news);
  keep(1.0);
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().overview_job; }));
  disc().open_request = first;
  finish();
  ASSERT_TRUE(disc().navigation_job);
  app_->select_chat(other);
  // The revision is compared before and after to see that the list was marked for reading again,
  // since the answer added a thread that the list must know in order to hide it.
  const auto chats_before = app_->chats_revision;
  *held = false;
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().navigation_job; })) << app_->status;
  EXPECT_EQ(app_->current_chat_id, other);
  EXPECT_NE(app_->chats_revision, chats_before) << "the chat list is read again";
  EXPECT_FALSE(disc().overviews.contains(news));

  app_->select_chat(news);
  disc().open_request = gone;
  finish();
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().navigation_job; }));
  EXPECT_NE(app_->status.find("post not found"), std::string::npos) << app_->status;
  EXPECT_EQ(app_->current_chat_id, news);
}

TEST_F(DiscussionNavigation, CommentButtonsCountTheThreadsAndAGuestsWaitForTheSubscription) {
  const int64_t news = channel("news", "guest");
  const int64_t first = post(news, "p-1", "First");
  const int64_t second = post(news, "p-2", "Second");
  start_signed_in();
  app_->select_chat(news);
  keep(1.0);
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().overview_job; }));
  // Replaces the loaded threads with one that belongs to the first post and has three comments.
  // The second post has no thread, so its count must come out as 0.
  disc().overviews[news].overview.threads = {{"p-1", "d-1", 3}};
  auto page = app_->core->messages_page(news, 10);
  ASSERT_TRUE(page);
  const std::vector<client_core::models::Message> messages = std::move(*page);
  ASSERT_EQ(messages.size(), 2U);
  ui::probe::set_recording(host_.ctx(), true);
  const auto buttons = [&](ui::toolkit::Ui &ui, double) {
    ui::probe::begin_pass(ui.ctx());
    float top = 100.0f;
    // Draws one button for each post, with a bubble 60 high above it and 120 between posts, so
    // that the buttons do not overlap and each can be found by its post's id.
    for (const auto &m : messages) {
      app_->comment_button(ui, m, {{40.0f, top - 60.0f}, {300.0f, top}}, top);
      top += 120.0f;
    }
  };
  tick(buttons);
  for (const int64_t id : {first, second}) {
    const auto *shown = ui::probe::find(host_.ctx(), "post-comments#" + std::to_string(id));
    ASSERT_NE(shown, nullptr) << id;
    EXPECT_FALSE(shown->enabled) << "a guest cannot open a discussion";
  }
  // The order in which the page returns the two posts is not assumed, so each one is picked by its
  // id.
  EXPECT_EQ(du::comment_count(disc(), messages[0].id == first ? messages[0] : messages[1]), 3);
  EXPECT_EQ(du::comment_count(disc(), messages[0].id == second ? messages[0] : messages[1]), 0);

  // Subscribed: a member now, whose buttons open discussions.
  const ui::toolkit::Rect composer{{100, 500}, {700, 566}};
  host_.headless().move_pointer(composer.center());
  const auto panel = [&](ui::toolkit::Ui &ui, double now) {
    ui::probe::begin_pass(ui.ctx());
    app_->channel_subscription_panel(ui, composer, now);
  };
  // The first frame only puts the panel under the pointer. The press and the release follow in a
  // frame each, and the subscription starts with the completed click.
  tick(panel);
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  tick(panel);
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  tick(panel);
  ASSERT_TRUE(disc().navigation_job);
  tick(buttons);
  // While the subscription is still running the user is not yet a member, so the comment buttons
  // must stay disabled until its answer has been taken.
  EXPECT_FALSE(ui::probe::find(host_.ctx(), "post-comments#" + std::to_string(first))->enabled);
  ASSERT_TRUE(kept_until(1.0, [&] { return !disc().navigation_job; })) << app_->status;
  EXPECT_EQ(app_->current_chat_id, news);
  // The role is looked up in the app's own chat list, because that is what the next frame draws
  // from. The buttons must become usable without a new start or a change of chat.
  const auto channel_now =
      std::ranges::find(app_->chats, news, &client_core::models::Chat::id);
  ASSERT_NE(channel_now, app_->chats.end());
  EXPECT_EQ(channel_now->role, "member");
  tick(buttons);
  EXPECT_TRUE(ui::probe::find(host_.ctx(), "post-comments#" + std::to_string(first))->enabled);
}

TEST_F(DiscussionNavigation, OnlyAChannelsSentPostsThatAreNeitherDeletedNorVideoMessagesHaveAButton) {
  const int64_t news = channel("news", "owner");
  const int64_t group = stored_chat("g-2", ChatKind::group, "member");
  start_signed_in();
  app_->select_chat(news);
  using client_core::models::MessageKind;
  // The messages are made by hand and not stored: the decision rests on the message's fields and
  // its chat. A missing server id stands for a post still being sent, which the server could not
  // attach a discussion to.
  struct Case {
    const char *what;
    std::optional<std::string> server_id;
    MessageKind kind;
    bool deleted;
    bool shown;
  };
  const Case cases[] = {
      {"a sent post", "p-1", MessageKind::message, false, true},
      {"a voice message", "p-2", MessageKind::voice, false, true},
      {"a post still being sent", std::nullopt, MessageKind::message, false, false},
      {"a deleted post", "p-3", MessageKind::message, true, false},
      {"a video message", "p-4", MessageKind::video_note, false, false},
      {"a system message", "p-5", MessageKind::system, false, false},
  };
  for (const Case &c : cases) {
    client_core::models::Message m;
    m.id = 7;
    m.chat_id = news;
    m.server_message_id = c.server_id;
    m.kind = c.kind;
    if (c.deleted) m.deleted_at = 100;
    EXPECT_EQ(du::has_comment_button(*app_, m), c.shown) << c.what;
  }
  client_core::models::Message in_group;
  in_group.chat_id = group;
  in_group.server_message_id = "g-1";
  // The group is opened first so that the message belongs to the open chat, as the posts above do.
  // What is left to decide the answer is the kind of chat.
  app_->select_chat(group);
  EXPECT_FALSE(du::has_comment_button(*app_, in_group)) << "a group's message";
}

TEST(CommentButton, LabelAndPlacement) {
  EXPECT_EQ(du::comment_label("Comments", 3), "Comments (3)  \u203a");
  const ui::toolkit::Rect list{{0, 0}, {600, 800}};
  const ui::toolkit::Rect bubble{{300, 100}, {560, 180}};
  struct Case {
    ui::toolkit::Rect bubble;
    float label;
    bool outgoing;
    ui::toolkit::Rect expected;
  };
  // The button is 36 high and needs the label's width plus 36, but is at least as wide as the
  // bubble. A label of 100 needs 136, less than the bubble's 260. A label of 400 needs 436: from
  // 300 that would end at 736, so an incoming one moves left to 164, while an outgoing one keeps
  // its right edge at 560 and starts at 124. A label of 900 needs 936 and is cut to the list's
  // 600.
  const Case cases[] = {
      // As wide as the bubble, at its left or right edge.
      {bubble, 100, false, {{300, 180}, {560, 216}}},
      {bubble, 100, true, {{300, 180}, {560, 216}}},
      // A long label widens it: kept inside the list for an incoming post.
      {bubble, 400, false, {{164, 180}, {600, 216}}},
      {bubble, 400, true, {{124, 180}, {560, 216}}},
      // Never wider than the list.
      {bubble, 900, false, {{0, 180}, {600, 216}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(du::comment_button_rect(c.bubble, list, 180, c.label, c.outgoing), c.expected)
        << c.label << " " << c.outgoing;
}

TEST(DiscussionOverviewAge, EightSecondsAreStillFresh) {
  EXPECT_FALSE(du::overview_stale(100.0, 100.0));
  EXPECT_FALSE(du::overview_stale(100.0, 108.0));
  EXPECT_TRUE(du::overview_stale(100.0, 108.001));
}

// ---- reactions ----------------------------------------------------------------------------------

class ReactionJobs : public ChatJobsTest {
protected:
  // Runs one frame of the reaction handling and keeps its clock, from which the next load time is
  // computed. Tests can then check the waits of 5, 10 and 15 seconds exactly.
  void react() {
    tick([&](ui::toolkit::Ui &ui, double now) {
      now_ = now;
      app_->tick_reactions(ui, now);
    });
  }
  bool reacted_until(const std::function<bool()> &done) {
    return ticked_until(
        [&](ui::toolkit::Ui &ui, double now) {
          now_ = now;
          app_->tick_reactions(ui, now);
        },
        done);
  }
  // Stores a message from someone else with a server id, the key under which its reaction card is
  // kept. It returns nothing because a fatal assertion can only be used in a function without a
  // result.
  void message(int64_t chat_id, std::string server_id) {
    client_core::models::NewMessage m;
    m.chat_id = chat_id;
    m.server_message_id = std::move(server_id);
    m.author_name = "bo";
    m.body = "hello";
    m.sent_at = 100;
    ASSERT_TRUE(core().store().insert_message(m));
  }
  double now_ = 0;
};

// Goes through the life of a loader and then of a toggle. Failures in a row lengthen the wait and
// one success resets it, and a toggle that ends badly in either way must leave the card as it was
// before the click.
TEST_F(ReactionJobs, FailuresBackOffASilentLoaderIsReportedAndAFailedToggleIsUndone) {
  velmora::testing::fake_api::MessageExtrasDesk desk(api_);
  // Shared with the server, which may still load after the test's end.
  const auto fail = std::make_shared<std::atomic<bool>>(true);
  api_.wrap([fail](const Request &r, const auto &next) {
    if (fail->load() && r.path.ends_with("/reactions/query"))
      return Reply::json(503, R"({"error":"reactions down"})");
    return next(r);
  });
  const int64_t group = stored_chat("r-group", ChatKind::group, "member");
  message(group, "m1");
  start_signed_in();
  app_->select_chat(group);
  react();
  ASSERT_TRUE(app_->reactions.loading);
  ASSERT_TRUE(reacted_until([&] { return !app_->reactions.loading; }));
  ASSERT_TRUE(app_->reactions.error);
  EXPECT_NE(app_->reactions.error->find("reactions down"), std::string::npos);
  EXPECT_DOUBLE_EQ(app_->reactions.next_load_at, now_ + 5.0);
  react();
  EXPECT_FALSE(app_->reactions.loading);

  // A loader that ends without an answer: the second failure in a row waits twice as long.
  app_->reactions.next_load_at = 1e9;
  // The time set just before keeps the frame from starting a real load, so the only loader it can
  // deal with is this one. It must be noticed as stopped, otherwise loading would stay set and no
  // other load could start.
  app_->reactions.loading.emplace(gone<reactions_ui::LoadResult>());
  react();
  EXPECT_EQ(app_->reactions.error, "Reaction loading worker stopped");
  EXPECT_DOUBLE_EQ(app_->reactions.next_load_at, now_ + 10.0);

  // Loaded: the next load is due 15 s later, not before.
  *fail = false;
  app_->reactions.next_load_at = 0;
  react();
  ASSERT_TRUE(reacted_until([&] { return !app_->reactions.loading; }));
  EXPECT_FALSE(app_->reactions.error);
  EXPECT_DOUBLE_EQ(app_->reactions.next_load_at, now_ + 15.0);
  EXPECT_EQ(app_->reactions.failures, 0);
  react();
  EXPECT_FALSE(app_->reactions.loading);
  // This reference is used across many frames below, so it relies on the card staying in place in
  // the collection while its chat is open.
  auto &card = app_->reactions.cards.at("m1");
  EXPECT_TRUE(card.loaded);

  // A toggle that fails puts back what the card showed before the click.
  reactions_ui::ReactionSnapshot before = card.snapshot;
  reactions_ui::ReactionSnapshot optimistic = before;
  optimistic.reactions.push_back({"👍", 1, true});
  // Builds by hand the state a click leaves behind: the card shows the expected result, the
  // rollback holds what was shown before, and the pending job already has its answer, a refusal.
  card.rollback = before;
  card.snapshot = optimistic;
  card.pending.emplace(
      answered_with(reactions_ui::ToggleResult(std::unexpected("toggle refused"))));
  react();
  EXPECT_EQ(card.snapshot, before);
  EXPECT_EQ(card.error, "toggle refused");
  EXPECT_FALSE(card.rollback);
  // ...and asks for a load at once.
  EXPECT_TRUE(app_->reactions.loading);
  ASSERT_TRUE(reacted_until([&] { return !app_->reactions.loading; }));

  card.snapshot = optimistic;
  card.rollback = before;
  // The same starting state with a job that ends without any answer. It is treated like a refusal,
  // apart from the text of the error.
  card.pending.emplace(gone<reactions_ui::ToggleResult>());
  react();
  EXPECT_EQ(card.snapshot, before);
  EXPECT_EQ(card.error, "Reaction worker stopped");
}

TEST_F(ReactionJobs, AToggleShowsAtOnceTheServerDecidesAndAStoppedJobPutsTheCardBack) {
  velmora::testing::fake_api::MessageExtrasDesk desk(api_);
  const int64_t group = stored_chat("r-toggle", ChatKind::group, "member");
  message(group, "m1");
  start_signed_in();
  app_->select_chat(group);
  react();
  ASSERT_TRUE(reacted_until([&] {
    const auto card = app_->reactions.cards.find("m1");
    return card != app_->reactions.cards.end() && card->second.loaded;
  }));
  // Finds the message anew at each call and returns a copy, since the app may replace its list of
  // messages when a frame runs.
  const auto message_of = [&] {
    const auto found = std::ranges::find(app_->messages, std::optional<std::string>("m1"),
                                         &client_core::models::Message::server_message_id);
    EXPECT_NE(found, app_->messages.end());
    return *found;
  };
  const std::string thumbs = "\U0001F44D";
  auto &card = app_->reactions.cards.at("m1");
  EXPECT_TRUE(app_->reactions.picker_ready("m1"));
  // A toggle that was taken shows its result before the server has answered. While it is pending,
  // the picker is closed for this message and a second toggle is turned down, so two changes to
  // one card cannot overtake each other.
  ASSERT_TRUE(app_->reactions.toggle(message_of(), thumbs, now_));
  EXPECT_EQ(card.snapshot.reactions,
            (std::vector<reactions_ui::reaction_types::Reaction>{{thumbs, 1, true}}));
  EXPECT_EQ(card.burst, thumbs);
  EXPECT_FALSE(app_->reactions.picker_ready("m1"));
  EXPECT_FALSE(app_->reactions.toggle(message_of(), thumbs, now_));
  // A finished toggle asks for a load, so both must have ended before the card is compared. What
  // it shows then is the server's state and no longer the guess made at the click.
  ASSERT_TRUE(reacted_until([&] { return !card.pending && !app_->reactions.loading; }));
  EXPECT_FALSE(card.error);
  EXPECT_EQ(card.snapshot.reactions,
            (std::vector<reactions_ui::reaction_types::Reaction>{{thumbs, 1, true}}));
  EXPECT_GE(card.snapshot.version, 1);
  const auto puts = [&] {
    std::size_t n = 0;
    for (const Request &r : api_.requests())
      if (r.method == "PUT" && r.path == "/messenger/messages/m1/reactions") ++n;
    return n;
  };
  EXPECT_EQ(puts(), 1U);

  // An emoji the rule refuses is refused before any request, and the card shows it.
  ASSERT_TRUE(app_->reactions.toggle(message_of(), "ab", now_));
  ASSERT_TRUE(reacted_until([&] { return !card.pending; }));
  EXPECT_EQ(card.error, "Выберите один emoji / Choose one emoji");
  EXPECT_EQ(card.snapshot.reactions,
            (std::vector<reactions_ui::reaction_types::Reaction>{{thumbs, 1, true}}));
  EXPECT_EQ(puts(), 1U);

  // A job that cannot start leaves the card as it was, with the error, and takes toggles again.
  app_->reactions.start_toggle = nullptr;
  // The toggle is accepted and the thumb disappears at once, since the user's own reaction was the
  // only one. The next frame finds that no job is behind it and puts the thumb back.
  ASSERT_TRUE(app_->reactions.toggle(message_of(), thumbs, now_));
  EXPECT_TRUE(card.snapshot.reactions.empty());
  react();
  EXPECT_FALSE(card.pending);
  EXPECT_EQ(card.error, "Reaction worker stopped");
  EXPECT_EQ(card.snapshot.reactions,
            (std::vector<reactions_ui::reaction_types::Reaction>{{thumbs, 1, true}}));
  ASSERT_TRUE(reacted_until([&] { return !app_->reactions.loading; }));
  EXPECT_TRUE(app_->reactions.picker_ready("m1"));
}

// Checks the picker by what it drew and by which controls take clicks. It has three states:
// waiting, failed with a reason and a retry, and ready. Only in the last may the emoji grid be
// used.
TEST_F(ReactionJobs, ThePickerSaysWhyItWaitsAndItsRetryAsksForALoad) {
  velmora::testing::fake_api::MessageExtrasDesk desk(api_);
  const int64_t group = stored_chat("r-picker", ChatKind::group, "member");
  message(group, "m1");
  start_signed_in();
  app_->language = client_core::localization::AppLanguage::English;
  app_->select_chat(group);
  ui::probe::set_recording(host_.ctx(), true);
  react();
  const auto message_of = [&] {
    const auto found = std::ranges::find(app_->messages, std::optional<std::string>("m1"),
                                         &client_core::models::Message::server_message_id);
    EXPECT_NE(found, app_->messages.end());
    return *found;
  };
  // The texts the picker drew in the pass.
  const auto drawn = [&] {
    // Reads the text back from the shapes of the last frame on the background layer, where tick
    // puts its region. Shapes without laid-out text are skipped.
    std::vector<std::string> texts;
    for (const auto &s : host_.ctx().layer_shapes(ui::toolkit::LayerId::background()))
      if (const auto *t = std::get_if<ui::toolkit::TextShape>(&s.shape);
          t && t->galley && t->galley->job)
        texts.push_back(t->galley->job->text);
    return texts;
  };
  const auto shows = [&](std::string_view text) {
    const auto texts = drawn();
    return std::ranges::find(texts, text) != texts.end();
  };
  std::optional<std::string> picked;
  const auto picker = [&] {
    tick([&](ui::toolkit::Ui &ui, double) {
      ui::probe::begin_pass(ui.ctx());
      picked = app_->reaction_picker(ui, message_of());
    });
  };

  // Not loaded yet: the loading line over a grid that takes no clicks.
  app_->reactions.cards.at("m1").loaded = false;
  picker();
  EXPECT_TRUE(shows("Loading reactions…"));
  const auto *cell = ui::probe::find(host_.ctx(), "emoji-\U0001F600");
  ASSERT_NE(cell, nullptr);
  EXPECT_FALSE(cell->enabled);

  // 404 and 405 are read as a server that does not know reactions, where trying again does not
  // help. Another error, such as 500, gets the general text. The retry button is offered for all
  // of them.
  struct Case {
    std::string error;
    std::string_view shown;
  };
  for (const Case &c : std::vector<Case>{
           {"HTTP 405 Method Not Allowed",
            "This server does not support reactions yet. A server update is required."},
           {"HTTP 404", "This server does not support reactions yet. A server update is required."},
           {"HTTP 500 boom", "Could not load reactions. Please retry."}}) {
    app_->reactions.error = c.error;
    picker();
    EXPECT_TRUE(shows(c.shown)) << c.error;
    EXPECT_TRUE(shows("Retry")) << c.error;
    EXPECT_FALSE(ui::probe::find(host_.ctx(), "emoji-\U0001F600")->enabled) << c.error;
  }
  // A card's own error counts only while it is not loaded.
  app_->reactions.error.reset();
  // The same kind of error, this time on the single card and not on the whole load. It is shown
  // while the card is not loaded and ignored once it is, because the picker can then be used.
  app_->reactions.cards.at("m1").error = "HTTP 405";
  picker();
  EXPECT_TRUE(shows("This server does not support reactions yet. A server update is required."));
  app_->reactions.cards.at("m1").loaded = true;
  picker();
  EXPECT_FALSE(shows("This server does not support reactions yet. A server update is required."));
  EXPECT_FALSE(shows("Loading reactions…"));
  EXPECT_TRUE(ui::probe::find(host_.ctx(), "emoji-\U0001F600")->enabled);

  // Retry asks for a load at once.
  app_->reactions.error = "HTTP 500 boom";
  app_->reactions.next_load_at = reactions_ui::never;
  // Kept to see that Retry raises it by one. With the next load set to never just before, only the
  // click can make a load due.
  const uint64_t generation = app_->reactions.generation;
  picker();
  const auto *retry = ui::probe::find(host_.ctx(), "reaction-picker-retry");
  ASSERT_NE(retry, nullptr);
  host_.headless().move_pointer(retry->rect.center());
  picker();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, true);
  picker();
  host_.headless().set_button(ui::toolkit::PointerButton::primary, false);
  picker();
  EXPECT_EQ(app_->reactions.generation, generation + 1);
  EXPECT_EQ(app_->reactions.next_load_at, 0);
  EXPECT_FALSE(picked);
}

// The wait is 5 seconds doubled for each further failure: the sixth gives 160, and the seventh
// would give 320 and is held at 300. The case of 1000 failures makes sure that the doubling does
// not run out of range.
TEST(ReactionRetries, EachFailureInARowDoublesTheWaitUpToFiveMinutes) {
  for (const auto &[failures, wait] : std::vector<std::pair<int, double>>{
           {1, 5}, {2, 10}, {3, 20}, {4, 40}, {6, 160}, {7, 300}, {8, 300}, {1000, 300}})
    EXPECT_DOUBLE_EQ(reactions_ui::ReactionsUi::retry_delay(failures), wait) << failures;
}

TEST(ReactionChanges, APushedChangeOfTheOpenChatAsksForALoadAndAnAnswerWithoutNewsIsQuiet) {
  reactions_ui::ReactionsUi state;
  state.chat_id = "c1";
  state.cards.emplace("m1", reactions_ui::ReactionCard::fresh("m1"));
  state.next_load_at = reactions_ui::never;
  // A change in a chat that is not open leaves the timing alone. For the open chat the load
  // becomes due at once, and the card notes version 4 as the one it has yet to see.
  state.changed("c2", "m1", 4);
  EXPECT_EQ(state.next_load_at, reactions_ui::never);
  state.changed("c1", "m1", 4);
  EXPECT_EQ(state.next_load_at, 0);
  EXPECT_EQ(state.cards.at("m1").wanted_version, 4);

  reactions_ui::ReactionSnapshot s;
  s.message_id = "m1";
  s.version = 4;
  s.reactions = {{"❤", 1, false}};
  // No load was started here, so the two generations are made equal by hand before answers are
  // applied.
  state.loaded_generation = state.generation;
  // The result tells whether there is something new to draw. A first snapshot is news and the same
  // one again is not. A first error is news and its repetition is not. A good answer after an
  // error is news even with an unchanged snapshot, because the error goes away.
  EXPECT_TRUE(state.apply_load(std::vector{s}, 10));
  EXPECT_FALSE(state.apply_load(std::vector{s}, 20));
  EXPECT_TRUE(state.apply_load(std::unexpected(std::string("down")), 30));
  EXPECT_FALSE(state.apply_load(std::unexpected(std::string("down")), 35));
  EXPECT_TRUE(state.apply_load(std::vector{s}, 40)); // the error goes
}

// A burst marks a reaction whose count rose against what was shown before, so the first load has
// nothing to compare with and marks none. A card the answer leaves out gets an error, and a
// snapshot without a card is passed over.
TEST(ReactionGrowth, TheFirstLoadMarksNothingAndACountThatRisesIsMarked) {
  reactions_ui::ReactionsUi state;
  state.cards.emplace("m1", reactions_ui::ReactionCard::fresh("m1"));
  state.cards.emplace("m2", reactions_ui::ReactionCard::fresh("m2"));
  const auto snapshot = [](std::string id, int64_t version, int64_t hearts, int64_t thumbs) {
    reactions_ui::ReactionSnapshot s;
    s.message_id = std::move(id);
    s.version = version;
    s.reactions = {{"❤", hearts, false}, {"👍", thumbs, false}};
    return s;
  };
  state.apply_load(std::vector{snapshot("m1", 1, 2, 1), snapshot("unknown", 1, 1, 1)}, 10.0);
  EXPECT_FALSE(state.cards.at("m1").burst);
  EXPECT_EQ(state.cards.at("m2").error,
            "Message is unavailable or reactions are not supported for this message.");
  // The hearts stay at 2 and the thumbs go from 1 to 2, so the thumb is marked, with the time of
  // this load. The other card is now in the answer and loses its error.
  state.apply_load(std::vector{snapshot("m1", 2, 2, 2), snapshot("m2", 1, 0, 0)}, 20.0);
  EXPECT_EQ(state.cards.at("m1").burst, "👍");
  EXPECT_EQ(state.cards.at("m1").burst_started, 20.0);
  EXPECT_FALSE(state.cards.at("m2").error);
  // An older snapshot is not taken.
  state.apply_load(std::vector{snapshot("m1", 1, 9, 9)}, 30.0);
  EXPECT_EQ(state.cards.at("m1").snapshot.version, 2);
  EXPECT_EQ(state.cards.at("m1").burst_started, 20.0);
}

// A server's long list of reactions is compared with the one shown in one pass, not one scan of
// the shown list per reaction.
TEST(ReactionGrowth, ALongListFromTheServerIsComparedInOnePass) {
  // Comparing each new reaction with the whole shown list would take up to 60,000 times 60,000
  // steps, 3.6 billion. At this size such a scan shows up as a test that hardly ends.
  constexpr int entries = 60'000;
  reactions_ui::ReactionsUi state;
  state.cards.emplace("m1", reactions_ui::ReactionCard::fresh("m1"));
  const auto snapshot = [](int64_t version, std::string_view prefix, int64_t count) {
    reactions_ui::ReactionSnapshot s;
    s.message_id = "m1";
    s.version = version;
    s.reactions.reserve(entries);
    for (int i = 0; i < entries; ++i)
      s.reactions.push_back({std::string(prefix) + std::to_string(i), count, false});
    return s;
  };
  // The shown list gets names that the next list does not contain, so every lookup in that next
  // comparison misses, the slowest case for a scan.
  state.apply_load(std::vector{snapshot(1, "a", 1)}, 10.0);
  // None of these is shown yet and none counts above 0: nothing rose.
  state.apply_load(std::vector{snapshot(2, "b", 0)}, 20.0);
  EXPECT_FALSE(state.cards.at("m1").burst);
  EXPECT_EQ(state.cards.at("m1").snapshot.reactions.size(), std::size_t{entries});
  // Only the last entry rises.
  auto grown = snapshot(3, "b", 0);
  // The one that rises is at the very end, so the comparison has to reach the last entry to find
  // b59999.
  grown.reactions.back().count = 1;
  state.apply_load(std::vector{grown}, 30.0);
  EXPECT_EQ(state.cards.at("m1").burst, "b" + std::to_string(entries - 1));
}

// ---- clipboard paste and dropped files ----------------------------------------------------------

// A clipboard the test fills; it counts how often it is read.
class ScriptedClipboard final : public cp::Clipboard {
public:
  std::expected<std::vector<std::string>, cp::ReadError> files_answer = std::vector<std::string>{};
  // By default the clipboard holds nothing: no files, no text and no image. The flag in the error
  // tells the two kinds of failure apart. True means the clipboard holds no such data, and false
  // means it could not be opened, and the two lead to different messages.
  std::expected<cp::ClipboardImage, cp::ReadError> image_answer =
      std::unexpected(cp::ReadError{true, "no image/png data"});
  std::expected<std::string, cp::ReadError> text_answer = std::string();
  // Counts calls of any of the three kinds. A test that expects the clipboard to be left alone
  // checks for 0.
  int reads = 0;

  std::expected<std::vector<std::string>, cp::ReadError> files() override {
    ++reads;
    return files_answer;
  }
  std::expected<cp::ClipboardImage, cp::ReadError> image() override {
    ++reads;
    return image_answer;
  }
  std::expected<std::string, cp::ReadError> text() override {
    ++reads;
    return text_answer;
  }
};

// Three by two pixels with four bytes each make 24 bytes, the default. Passing 23 or 25 gives an
// image whose data does not fit its size. The byte values climb in steps of ten, so a swapped
// pixel or channel would be noticed.
cp::ClipboardImage three_by_two(std::size_t bytes = 24) {
  cp::ClipboardImage image{3, 2, {}};
  for (std::size_t i = 0; i < bytes; ++i)
    image.rgba.push_back(static_cast<uint8_t>(i * 10));
  return image;
}

class PasteAndDrop : public ChatJobsTest {
protected:
  // Opens a group and puts the scripted clipboard into the UI state before the first paste, so
  // that no test reads the clipboard of the machine it runs on. One real file is written, since
  // only existing files are accepted.
  void SetUp() override {
    ChatJobsTest::SetUp();
    chat_ = stored_chat("g-1", ChatKind::group, "member");
    start_signed_in();
    app_->select_chat(chat_);
    cp::state(host_.ctx()).clipboard = clipboard_;
    file_ = write("pick/photo.png");
  }
  static std::string write(const std::string &name) {
    const auto path = velmora::testing::test_folder() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "bytes";
    return path.string();
  }
  // One frame of the paste and drop handling, with a paste asked for or not.
  void frame_with(bool paste, std::vector<std::string> dropped = {}) {
    if (paste) host_.headless().send(ui::toolkit::EventKind::paste, "typed");
    cp::put_dropped_files(host_.ctx(), std::move(dropped));
    tick([&](ui::toolkit::Ui &ui, double now) {
      app_->handle_paste_and_drop(ui, now);
      pastes_left_ = std::ranges::count_if(ui.ctx().input().events(), [](const auto &e) {
        return e.kind == ui::toolkit::EventKind::paste;
      });
    });
  }
  // Tells no draft at all apart from a draft with an empty list of files.
  std::optional<std::vector<std::string>> draft() const {
    if (!app_->media_jobs.attachment_draft) return std::nullopt;
    return app_->media_jobs.attachment_draft->paths;
  }
  static std::filesystem::path folder() { return services::app_data_directory() / "clipboard"; }

  std::shared_ptr<ScriptedClipboard> clipboard_ = std::make_shared<ScriptedClipboard>();
  int64_t chat_ = 0;
  std::string file_;
  long pastes_left_ = 0;
};

TEST_F(PasteAndDrop, APasteReachesTheClipboardOnlyWhenNothingElseMayWantIt) {
  clipboard_->files_answer = std::vector<std::string>{file_};
  // Each row sets one condition on an otherwise plain app. The rows with Settings open show how
  // two of them combine: the open window blocks the paste unless the composer has the focus.
  struct Case {
    std::string name;
    std::function<void(app::MessengerApp &)> set;
    bool opens;
  };
  const std::vector<Case> cases{
      {"composer focused", [](auto &a) { a.composer_focused = true; }, true},
      {"nothing focused", [](auto &) {}, true},
      {"Settings open", [](auto &a) { a.surfaces.settings_window = true; }, false},
      {"Settings open, composer focused",
       [](auto &a) {
         a.surfaces.settings_window = true;
         a.composer_focused = true;
       },
       true},
      {"My profile open", [](auto &a) { a.surfaces.profile_window = true; }, false},
      {"New chat open", [](auto &a) { a.surfaces.new_chat_form = true; }, false},
      {"QR code open", [](auto &a) { a.qr_window_open = true; }, false},
      {"crop editor open", [](auto &a) { a.avatar_crop.emplace(); }, false},
      {"no chat", [](auto &a) { a.current_chat_id.reset(); }, false},
      {"a draft open", [](auto &a) { a.media_jobs.attachment_draft.emplace(); }, false},
      {"minimised", [](auto &a) { a.minimized = true; }, false},
      {"in the tray", [](auto &a) { a.hidden_in_tray = true; }, false},
  };
  for (const Case &c : cases) {
    // All rows share one app, so whatever a row can set is put back here before the next one is
    // applied. A new row that sets something else needs its reset here too.
    app_->media_jobs.attachment_draft.reset();
    app_->current_chat_id = chat_;
    app_->composer_focused = false;
    app_->surfaces = {};
    app_->qr_window_open = false;
    app_->avatar_crop.reset();
    app_->minimized = app_->hidden_in_tray = false;
    c.set(*app_);
    clipboard_->reads = 0;
    frame_with(true);
    // Only whether the clipboard was read is compared, not how often, because one paste may ask
    // for several kinds of content.
    EXPECT_EQ(clipboard_->reads > 0, c.opens) << c.name;
    if (c.opens) {
      EXPECT_EQ(draft(), std::vector<std::string>{file_}) << c.name;
      EXPECT_EQ(pastes_left_, 0) << c.name;
    } else {
      EXPECT_EQ(pastes_left_, 1) << c.name;
    }
  }
  // No paste asked for: the clipboard stays closed.
  app_->media_jobs.attachment_draft.reset();
  clipboard_->reads = 0;
  frame_with(false);
  EXPECT_EQ(clipboard_->reads, 0);
  EXPECT_FALSE(draft());
}

TEST_F(PasteAndDrop, FilesWinOverAnImageAndASavedImageIsPrivateAndGoesWithItsDraft) {
  const std::string folder_path = velmora::testing::test_folder() / "pick";
  // One good file among a folder and a path that does not exist. The file is enough for the list
  // to win, and the image offered at the same time is not even saved, as the missing folder shows.
  clipboard_->files_answer = std::vector<std::string>{file_, folder_path, "/no/such/file"};
  clipboard_->image_answer = three_by_two();
  frame_with(true);
  EXPECT_EQ(draft(), std::vector<std::string>{file_});
  EXPECT_FALSE(std::filesystem::exists(folder()));

  // An image alone is saved as PNG and becomes the draft.
  app_->media_jobs.attachment_draft.reset();
  clipboard_->files_answer = std::unexpected(cp::ReadError{true, "no text/uri-list data"});
  frame_with(true);
  ASSERT_TRUE(draft());
  ASSERT_EQ(draft()->size(), 1U);
  const std::filesystem::path saved = draft()->front();
  EXPECT_EQ(saved.parent_path(), folder());
  EXPECT_TRUE(
      saved.filename().string().starts_with("clipboard-" + std::to_string(::getpid()) + "-"));
  int w = 0, h = 0, n = 0;
  // Asks for four channels, so that the decoded data has the same layout as the 24 bytes that were
  // pasted and can be compared byte for byte.
  stbi_uc *pixels = stbi_load(saved.c_str(), &w, &h, &n, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 24), three_by_two().rgba);
  stbi_image_free(pixels);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  // What was on the clipboard may be private, so the file can be read and written by its user
  // alone, and the folder can be entered by that user alone.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // Owned by its draft and every copy of it; gone once the last of them goes.
  ASSERT_EQ(app_->media_jobs.attachment_draft->owned_files.size(), 1U);
  EXPECT_TRUE(app_->media_jobs.attachment_draft->owned_files.front()->matches(saved));
  // A frame without a paste, to show that the clean-up of left-over images does not touch a file
  // that a draft still owns.
  frame_with(false);
  EXPECT_TRUE(std::filesystem::exists(saved));
  // Copying the list shares ownership without copying the file. Closing the draft then leaves the
  // image in place for the holder of the copy, and clearing the copy deletes it.
  cd::OwnedFiles copy = app_->media_jobs.attachment_draft->owned_files;
  app_->media_jobs.attachment_draft.reset();
  frame_with(false);
  EXPECT_TRUE(std::filesystem::exists(saved));
  copy.clear();
  EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(PasteAndDrop, AnImageTheDraftRefusesGoesAtOnce) {
  ASSERT_TRUE(app_->core->store().cache_discussion(chat_, [] {
    discussions_ui::discussion_types::DiscussionInfo info;
    info.channel_id = "r-news";
    info.channel_name = "News";
    info.message_id = "m-1";
    info.rules.files = false;
    return info;
  }()));
  app_->reload_chats(); // the rules come with the chat list
  clipboard_->image_answer = three_by_two();
  frame_with(true);
  EXPECT_EQ(app_->status, "Attachments are disabled in this discussion");
  EXPECT_FALSE(draft());
  std::error_code error;
  // The image had to be saved before the draft could refuse it, so the folder exists but must be
  // empty again. If the folder were missing, is_empty would return false and the test would fail
  // with the error's text.
  EXPECT_TRUE(std::filesystem::is_empty(folder(), error)) << error.message();
}

// The name is made of a process number and a time in milliseconds, here 7 and 1000. When that name
// is taken, the second image gets -1 at the end and does not overwrite the first.
TEST_F(PasteAndDrop, TwoPastesInOneMillisecondGetFilesOfTheirOwn) {
  const auto first = cp::save_image(folder(), three_by_two(), 7, 1000);
  const auto second = cp::save_image(folder(), three_by_two(), 7, 1000);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->filename(), "clipboard-7-1000.png");
  EXPECT_EQ(second->filename(), "clipboard-7-1000-1.png");
  EXPECT_GT(std::filesystem::file_size(*first), 0U);
  EXPECT_GT(std::filesystem::file_size(*second), 0U);
  struct stat info {};
  ASSERT_EQ(::stat(second->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// Claiming a file means that it is deleted with its last owner, so the conditions are strict: a
// regular file, not a link, directly in the folder, with a name starting with "clipboard-".
// Anything looser could delete a file of the user's own.
TEST(ClipboardOwners, OnlyFilesTheFolderHoldsDirectlyAreClaimedAndEachOnce) {
  const auto dir = velmora::testing::test_folder() / "owners";
  const auto folder = dir / "clipboard";
  std::filesystem::create_directories(folder / "sub");
  const auto put = [](const std::filesystem::path &path) {
    std::ofstream(path) << "png";
    return path;
  };
  const auto outside = put(dir / "clipboard-outside.png");
  std::filesystem::create_symlink(outside, folder / "clipboard-link.png");
  struct Case {
    std::filesystem::path path;
    bool claimed;
  };
  const std::vector<Case> cases{
      {put(folder / "clipboard-"), true},
      {put(folder / "clipboard-1-2.png"), true},
      {put(folder / "clipboard.png"), false},
      {put(folder / "clipboar-1.png"), false},
      {put(folder / "sub" / "clipboard-3-4.png"), false},
      {folder / "clipboard-link.png", false},
      {outside, false},
      {folder / "clipboard-missing.png", false},
      {folder / "sub", false},
  };
  // The claimed owner is a temporary and goes at the end of each comparison, which deletes its
  // file at once. The checks after the loop use that: claimed files are gone and refused ones are
  // still there.
  for (const Case &c : cases)
    EXPECT_EQ(cd::OwnedFile::claim(c.path, folder) != nullptr, c.claimed) << c.path;
  // The unclaimed files stay; a claimed one went with its only owner.
  EXPECT_FALSE(std::filesystem::exists(folder / "clipboard-"));
  EXPECT_TRUE(std::filesystem::exists(folder / "clipboard.png"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(folder / "sub" / "clipboard-3-4.png"));
  // A folder that does not exist claims nothing.
  EXPECT_FALSE(cd::OwnedFile::claim(folder / "clipboard-1-2.png", dir / "none"));

  // Two claims of one file, the second through another spelling: one owner, one deletion after
  // both are released, on another thread for the last.
  const auto image = put(folder / "clipboard-5-6.png");
  auto one = cd::OwnedFile::claim(image, folder);
  // The path goes through a subfolder and back, so it is a different text for the same file. It
  // must lead to the same owner, or the first release would delete an image still in use.
  auto two = cd::OwnedFile::claim(folder / "sub" / ".." / "clipboard-5-6.png", folder);
  ASSERT_TRUE(one);
  EXPECT_EQ(one, two);
  EXPECT_TRUE(one->matches(folder / "." / "clipboard-5-6.png"));
  EXPECT_FALSE(one->matches(folder / "clipboard-missing.png"));
  one.reset();
  EXPECT_TRUE(std::filesystem::exists(image));
  // The last share is moved into the thread and released there, since a job on another thread may
  // be the one that finishes with the image last.
  std::thread([last = std::move(two)]() mutable { last.reset(); }).join();
  EXPECT_FALSE(std::filesystem::exists(image));
  // A new file of the same name later gets a new owner.
  put(image);
  auto again = cd::OwnedFile::claim(image, folder);
  ASSERT_TRUE(again);
  // The single share shows that the record of claimed files holds none itself. If it did, the file
  // would not be deleted when its users let go of it.
  EXPECT_EQ(again.use_count(), 1);
}

TEST(ClipboardFileLists, EntriesEndingInACarriageReturnAreTakenWithoutIt) {
  const auto dir = velmora::testing::test_folder() / "lists";
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "a.png") << "png";
  // A name with a carriage return inside is legal on Linux, so only one at the very end of an
  // entry may be taken off as part of a line ending.
  std::ofstream(dir / "b\r.txt") << "odd but real";
  const std::string a = (dir / "a.png").string();
  const std::string odd = (dir / "b\r.txt").string();
  // The list mixes existing files, a missing one and a folder, with and without the extra
  // character. Files keep their order and a repeated one stays repeated, so the result is a, odd,
  // a.
  const std::vector<std::string> listed{
      a + "\r", (dir / "folder").string(),        (dir / "missing.png").string() + "\r",
      odd,      (dir / "folder").string() + "\r", a};
  EXPECT_EQ(screens::attachment_files::accepted_clipboard_files(listed),
            (std::vector<std::string>{a, odd, a}));
}

TEST_F(PasteAndDrop, ImageErrorsAreToldUnlessTheClipboardHoldsText) {
  // One byte short of the 24 that the size calls for. The image is checked before anything is
  // written, so the folder is not even created, and the paste event stays for others.
  clipboard_->image_answer = three_by_two(23);
  frame_with(true);
  EXPECT_EQ(app_->status, "Clipboard image data is invalid.");
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "Clipboard image data is invalid.");
  EXPECT_FALSE(draft());
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_EQ(pastes_left_, 1);

  app_->status.clear();
  app_->toast.reset();
  // With text on the clipboard the user most likely wanted to paste that, and a message about an
  // image would only be in the way. The same broken image is therefore passed over in silence.
  clipboard_->text_answer = std::string("words");
  frame_with(true);
  EXPECT_TRUE(app_->status.empty());
  EXPECT_FALSE(app_->toast);
  // Text alone: nothing either.
  clipboard_->image_answer = std::unexpected(cp::ReadError{true, "no image/png data"});
  frame_with(true);
  EXPECT_TRUE(app_->status.empty());
  EXPECT_FALSE(draft());

  // Without text the reasons are told again, and their first words depend on the flag in the
  // error: the clipboard holds no image, or it could not be opened.
  clipboard_->text_answer = std::string();
  frame_with(true);
  EXPECT_EQ(app_->status, "Clipboard does not contain an image: no image/png data");
  clipboard_->image_answer = std::unexpected(cp::ReadError{false, "cannot open the X display"});
  frame_with(true);
  EXPECT_EQ(app_->status, "Could not open the clipboard: cannot open the X display");

  // A folder that cannot be made.
  std::filesystem::create_directories(folder().parent_path());
  // A plain file now stands where the folder should be, so creating the folder fails.
  std::ofstream(folder()) << "in the way";
  clipboard_->image_answer = three_by_two();
  frame_with(true);
  EXPECT_TRUE(app_->status.starts_with("Could not create the clipboard image folder: "))
      << app_->status;
}

TEST(ClipboardImageChecks, TableOfSizes) {
  // The smallest number that does not fit into 32 bits. One less passes the checks of width and
  // height, but four bytes for each of its roughly 2^64 pixels no longer fit into 64 bits, so that
  // row has to fail on the size as a whole.
  const uint64_t big = uint64_t{1} << 32;
  const std::vector<std::pair<cp::ClipboardImage, std::optional<std::string>>> cases{
      {{big, 1, {}}, "Clipboard image is too wide."},
      {{1, big, {}}, "Clipboard image is too tall."},
      {{big - 1, big - 1, {}}, "Clipboard image dimensions are invalid."},
      {three_by_two(23), "Clipboard image data is invalid."},
      {three_by_two(25), "Clipboard image data is invalid."},
      {three_by_two(), std::nullopt},
      {{0, 0, {}}, std::nullopt},
  };
  for (const auto &[image, error] : cases)
    EXPECT_EQ(cp::image_error(image), error) << image.width << "x" << image.height;
  EXPECT_EQ(cp::image_file_name(42, 0), "clipboard-42-0.png");
}

TEST(ClipboardUriList, OnlyLocalFileUrisBecomePaths) {
  // The lines end in a carriage return and newline, in a newline alone, or not at all. Comments,
  // other hosts, other schemes, a cut-off escape and an escaped NUL are passed over. An empty host
  // and "localhost" both mean this machine, spaces around an entry are trimmed, escapes are
  // decoded as UTF-8 bytes, and the scheme may be in capitals.
  const std::string body = "# copied by a file manager\r\n"
                           "file:///home/ann/My%20Photo.png\r\n"
                           "file://localhost/tmp/a.txt\n"
                           "  file:///tmp/b%C3%A9.txt  \n"
                           "file://otherhost/tmp/c.txt\n"
                           "https://example.test/d.png\n"
                           "file:///tmp/bad%2\n"
                           "file:///tmp/nul%00x\n"
                           "FILE:///tmp/upper.txt";
  EXPECT_EQ(cp::paths_of_uri_list(body),
            (std::vector<std::string>{"/home/ann/My Photo.png", "/tmp/a.txt", "/tmp/bé.txt",
                                      "/tmp/upper.txt"}));
  EXPECT_TRUE(cp::paths_of_uri_list("").empty());
}

TEST_F(PasteAndDrop, ADropOpensItsFilesAndNamesWhatItCannotTake) {
  const std::string second = write("pick/notes.txt");
  // The slash at the end leaves the path without a last component, yet the message must still name
  // the folder as "pick".
  const std::string folder_path = (velmora::testing::test_folder() / "pick").string() + "/";
  frame_with(false, {folder_path, file_, second});
  EXPECT_EQ(draft(), (std::vector<std::string>{file_, second}));
  EXPECT_EQ(app_->status, "Unsupported dropped files: pick");
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "Unsupported dropped files: pick");
  // The text file is not a media file but was accepted into the draft all the same, so being media
  // is not a condition for a drop.
  EXPECT_FALSE(screens::attachment_files::is_direct_media_path(second));
  EXPECT_TRUE(screens::attachment_files::is_direct_media_path(file_));

  // No chat open: the files are dropped with a hint.
  app_->media_jobs.attachment_draft.reset();
  app_->current_chat_id.reset();
  frame_with(false, {file_});
  EXPECT_FALSE(draft());
  EXPECT_EQ(app_->toast->text, "Choose a chat first");
}

TEST(DroppedEntries, NamesOfWhatCannotBeTaken) {
  const auto dir = velmora::testing::test_folder();
  std::filesystem::create_directories(dir / "d");
  // An entry may have a path, a name, both or neither. The last part of the path is used where it
  // can be read, then the name. With neither, with a name that is not valid UTF-8 or with the root
  // folder, which has no last part, the word "unknown" stands in.
  const std::vector<cp::DroppedEntry> entries{
      {std::nullopt, ""},
      {std::nullopt, "from a browser"},
      {dir / "d", ""},
      {std::filesystem::path(dir.string() + "/\xff\xfe"), ""},
      {std::filesystem::path("/"), ""},
  };
  const auto sorted = cp::sort_dropped(entries);
  EXPECT_TRUE(sorted.accepted.empty());
  EXPECT_EQ(sorted.rejected,
            (std::vector<std::string>{"unknown", "from a browser", "d", "unknown", "unknown"}));
}

// Runs the app's whole frame and not only the paste handling, because both the lock and the
// clearing of old images are decided there. Files with the clipboard prefix and unfinished
// temporary ones are removed, and anything else in the folder stays.
TEST_F(PasteAndDrop, NothingIsTakenUnderThePinLockAndLeftoversGoAtTheFirstFrame) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() / "clipboard-1-2.png") << "old";
  std::ofstream(folder() / ".clipboard-1-3.png.tmp-1-2") << "cut short";
  std::ofstream(folder() / "keep.txt") << "not ours";
  app_->pin_state.enabled = true;
  app_->unlocked = false;
  clipboard_->files_answer = std::vector<std::string>{file_};
  const auto show = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      // Gives the app a first frame time ten seconds back before it is shown, unless it already
      // has one.
      if (!app_->first_frame_time) app_->first_frame_time = h.now() - 10.0;
      const ui::toolkit::Rect screen = h.ctx().screen_rect();
      ui::toolkit::Ui ui(h.ctx(), ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      app_->show(h, ui);
    });
  };
  // Both ways in are tried while the app is locked: a paste and a dropped file. Neither may open a
  // draft, read the clipboard or show a message over the lock.
  host_.headless().send(ui::toolkit::EventKind::paste, "");
  cp::put_dropped_files(host_.ctx(), {file_});
  show();
  EXPECT_FALSE(draft());
  EXPECT_EQ(clipboard_->reads, 0);
  EXPECT_FALSE(app_->toast);
  // After unlocking there is still no draft, so the file dropped under the lock was thrown away
  // and not kept for later. The same file dropped again at the end is taken, which shows that the
  // lock was what stopped it.
  app_->unlocked = true;
  show();
  EXPECT_FALSE(draft());
  EXPECT_FALSE(std::filesystem::exists(folder() / "clipboard-1-2.png"));
  EXPECT_FALSE(std::filesystem::exists(folder() / ".clipboard-1-3.png.tmp-1-2"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "keep.txt"));
  cp::put_dropped_files(host_.ctx(), {file_});
  show();
  EXPECT_EQ(draft(), std::vector<std::string>{file_});
}

} // namespace
