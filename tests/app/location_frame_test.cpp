// The location steps of the frame, the live-state poll and the reaction refresh jobs, over a real
// SQLCipher store at the default place (where the jobs open their own) and the loopback fake API.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "common/json.hpp"

#include "app/messenger_app.hpp"
#include "client_core/account_ui.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "signed_in_jobs_fixture.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_extras_desk.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace std::chrono_literals;
using app::MessengerApp;
using client_core::models::Message;
using client_core::service::ClientCore;
using location_ui::Coordinates;
using location_ui::Event;
using location_ui::location_types::LiveState;
using location_ui::location_types::Location;
using velmora::testing::HeadlessFrameHost;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;

constexpr int64_t own_account = 1; // the signed-in store's local user
constexpr auto settle_limit = velmora::testing::FrameJobsFixture::settle_limit;

std::string live_body(double latitude, std::optional<int64_t> expires_at = 4'000'000'000) {
  Location location;
  location.type = "location_live";
  location.coordinates = {latitude, 20.0, std::nullopt, 100};
  location.expires_at = expires_at;
  auto body = location.encode();
  EXPECT_TRUE(body);
  return body.value_or("");
}

std::string static_body() {
  Location location;
  location.coordinates = {1.0, 2.0, std::nullopt, 100};
  return location.encode().value_or("");
}

Message page_message(int64_t id, std::string body, std::optional<std::string> server_id,
                     bool deleted = false) {
  Message m;
  m.id = id;
  m.body = std::move(body);
  m.server_message_id = std::move(server_id);
  if (deleted) m.deleted_at = 5;
  return m;
}

// A point `metres` north of `from` on the distance's sphere.
Coordinates north_of(const Coordinates &from, double metres) {
  Coordinates to = from;
  to.latitude += metres / 6'371'000.0 * 180.0 / 3.14159265358979323846;
  return to;
}

// A share entry whose far end the test keeps.
location_ui::LiveShare share(std::string key,
                             std::vector<common::channel::Receiver<std::monostate>> &ends) {
  auto [sender, receiver] = common::channel::Channel<std::monostate>::unbounded();
  ends.push_back(std::move(receiver));
  return {std::move(key), std::move(sender)};
}

class LocationFrameTest : public velmora::testing::SignedInJobsFixture {
protected:
  void stored_message(int64_t chat_id, std::string server_id, std::string body) {
    client_core::models::NewMessage m;
    m.chat_id = chat_id;
    m.server_message_id = std::move(server_id);
    m.author_name = "bo";
    m.body = std::move(body);
    m.sent_at = 100;
    m.status = client_core::models::MessageStatus::delivered;
    EXPECT_TRUE(core().store().insert_message(m));
  }
  // Signed in, its first sync answered.
  void start_signed_in() {
    start(std::move(*core_));
    core_.reset();
    app_->language = client_core::localization::AppLanguage::English;
    ASSERT_TRUE(settle([&] { return quick_syncs_ > 0 && !app_->remote_sync_result.running(); }));
    quick_syncs_ = 0;
  }
};

// ---- the pure parts -----------------------------------------------------------------------------

TEST(LocationKeys, OnlySentUndeletedLiveLocationsGiveKeys) {
  const std::vector<Message> page{
      page_message(1, live_body(1), "deleted", true), page_message(2, static_body(), "static"),
      page_message(3, live_body(1), std::nullopt), page_message(4, live_body(1), "live"),
      page_message(5, "plain text", "text")};
  EXPECT_EQ(location_ui::live_location_keys(page), std::vector<std::string>{"live"});
}

TEST(LocationShares, ForgettingAKeyDropsEveryEntryOfItAndKeepsTheRestInOrder) {
  std::vector<common::channel::Receiver<std::monostate>> ends;
  location_ui::LocationUi ui;
  ui.live_shares.push_back(share("a", ends));
  ui.live_shares.push_back(share("b", ends));
  ui.live_shares.push_back(share("a", ends));
  ui.live_shares.push_back(share("c", ends));
  ui.forget_live_share("absent");
  ASSERT_EQ(ui.live_shares.size(), 4U);
  ui.forget_live_share("a");
  ASSERT_EQ(ui.live_shares.size(), 2U);
  EXPECT_EQ(ui.live_shares[0].key, "b");
  EXPECT_EQ(ui.live_shares[1].key, "c");
  // Forgetting drops the sender unsent: the share's thread sees its channel closed, no stop.
  for (const std::size_t i : {0U, 2U}) {
    EXPECT_TRUE(ends[i].senders_gone());
    EXPECT_FALSE(ends[i].try_recv().has_value());
  }
  EXPECT_FALSE(ends[1].senders_gone());
}

TEST(LocationMap, FitRouteCentresTheBoxAndZoomsIntoTheViewport) {
  location_ui::Map map;
  map.fit_route(500, 300); // no route: nothing changes
  EXPECT_FALSE(map.zoom);
  EXPECT_EQ(map.view_id, 0U);

  // Two points 1 m apart: the zoom stops at 16.
  const Coordinates a{52.0, 13.0, std::nullopt, 0};
  map.route = {a, north_of(a, 1.0)};
  const uint64_t before = location_ui::Map::NEXT_CENTER.load();
  map.fit_route(1160, 250);
  EXPECT_EQ(map.zoom, 16.0);
  EXPECT_EQ(map.view_id, before);
  EXPECT_EQ(location_ui::Map::NEXT_CENTER.load(), before + 1);

  // Across the antimeridian the centre lies on it, not at 0°.
  map.route = {{10.0, 179.0, std::nullopt, 0}, {-10.0, -179.0, std::nullopt, 0}};
  map.fit_route(680, 100);
  EXPECT_NEAR(std::abs(map.center_longitude), 180.0, 1e-6);
  EXPECT_NEAR(map.center_latitude, 0.0, 1e-6);
  // The height binds: log2((100 - 32) / span of 20° of latitude at zoom 0).
  const double span_y = 256.0 * 20.0 / 360.0 * 1.0; // near the equator Mercator ~ linear
  EXPECT_NEAR(*map.zoom, std::clamp(std::log2(68.0 / span_y), 1.0, 16.0), 0.05);
}

TEST(LocationCards, ALiveStateRewritesOnlyLocationBodies) {
  LiveState stopped;
  stopped.stopped = true;
  stopped.expires_at = 77;
  // A plain body with a state that carries no position stays as it is.
  EXPECT_FALSE(location_ui::live_card_body("plain text", stopped));
  // The message's own position with the state's timing and flag.
  const auto body = location_ui::live_card_body(live_body(3.0), stopped);
  ASSERT_TRUE(body);
  const auto card = Location::decode(*body);
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->stopped);
  EXPECT_EQ(card->expires_at, 77);
  EXPECT_EQ(card->coordinates.latitude, 3.0);
  // The state's own position wins.
  stopped.location = Location::decode(live_body(9.0));
  const auto moved = Location::decode(location_ui::live_card_body(live_body(3.0), stopped).value());
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->coordinates.latitude, 9.0);
}

// ---- the jobs -----------------------------------------------------------------------------------

TEST_F(LocationFrameTest, TheLivePollKeepsTheKeysThatAnsweredInOrder) {
  const int64_t group = chat("r-group");
  for (const char *key : {"k1", "k2", "k3"})
    stored_message(group, key, live_body(1.0));
  const auto state = [](int64_t updated) {
    return Reply::json(200, R"({"expires_at":4000000000,"stopped":false,"updated_at":)" +
                                std::to_string(updated) + R"(,"encrypted_payload":null})");
  };
  api_.route("GET", "/messenger/messages/k1/location", state(11));
  api_.route("GET", "/messenger/messages/k2/location", Reply::json(500, R"({"error":"down"})"));
  api_.route("GET", "/messenger/messages/k3/location", state(33));
  const std::vector<std::string> keys{"k1", "k2", "k3"};

  const auto states = location_ui::poll_live_states(target_for(own_account), keys);
  ASSERT_EQ(states.size(), 2U);
  EXPECT_EQ(states[0].first, "k1");
  EXPECT_EQ(states[0].second.updated_at, 11);
  EXPECT_EQ(states[1].first, "k3");
  EXPECT_EQ(states[1].second.updated_at, 33);
  std::vector<std::string> asked;
  for (const Request &r : api_.requests())
    asked.push_back(r.path);
  EXPECT_EQ(asked, (std::vector<std::string>{"/messenger/messages/k1/location",
                                             "/messenger/messages/k2/location",
                                             "/messenger/messages/k3/location"}));

  // Another account signed in meanwhile: nothing is asked, the list is empty.
  const std::size_t before = api_.request_count();
  EXPECT_TRUE(location_ui::poll_live_states(target_for(own_account + 1), keys).empty());
  EXPECT_TRUE(location_ui::poll_live_states(target_for(std::nullopt), keys).empty());
  EXPECT_EQ(api_.request_count(), before);
}

TEST_F(LocationFrameTest, ReactionsAreAskedInBatchesAndAFailedBatchDiscardsTheRest) {
  velmora::testing::fake_api::MessageExtrasDesk desk(api_);
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i)
    ids.push_back("m" + std::to_string(i));
  std::atomic<int> fail_at{0};
  std::atomic<int> seen{0};
  api_.wrap([&](const Request &r, const auto &next) {
    if (r.path.ends_with("/reactions/query") && ++seen == fail_at.load())
      return Reply::json(500, R"({"error":"query failed"})");
    return next(r);
  });

  auto all = reactions_ui::load_snapshots(target_for(own_account), "r-chat", ids);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 250U);
  EXPECT_EQ(all->front().message_id, "m0");
  EXPECT_EQ(all->back().message_id, "m249");
  std::vector<std::size_t> sizes;
  for (const Request &r : api_.requests()) {
    EXPECT_EQ(r.path, "/messenger/chats/r-chat/reactions/query");
    EXPECT_EQ(r.header("Authorization"), "Bearer token-ann");
    sizes.push_back(nlohmann::json::parse(r.body)["message_ids"].size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));

  seen = 0;
  fail_at = 3;
  const auto failed = reactions_ui::load_snapshots(target_for(own_account), "r-chat", ids);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("query failed"), std::string::npos) << failed.error();

  EXPECT_EQ(reactions_ui::load_snapshots(target_for(own_account + 1), "r-chat", ids).error(),
            "Account changed");
  EXPECT_EQ(reactions_ui::load_snapshots(target_for(std::nullopt), "r-chat", ids).error(),
            "Account changed");
  // No ids: an empty list, without a request.
  const std::size_t before = api_.request_count();
  EXPECT_EQ(reactions_ui::load_snapshots(target_for(own_account), "r-chat", {}).value().size(), 0U);
  EXPECT_EQ(api_.request_count(), before);
}

// ---- the frame ----------------------------------------------------------------------------------

TEST_F(LocationFrameTest, TheReactionUpkeepLoadsTheOpenChatsCardsAndStartsOverForAnotherChat) {
  velmora::testing::fake_api::MessageExtrasDesk desk(api_);
  const int64_t group = chat("r-group");
  const int64_t other = chat("r-other");
  stored_message(group, "m1", "hello");
  stored_message(group, "m2", "there");
  start_signed_in();
  app_->select_chat(group);
  const auto tick = [&] {
    host_.run_frame([&](app::FrameHost &h) {
      const ui::toolkit::Rect screen = h.ctx().screen_rect();
      ui::toolkit::Ui ui(h.ctx(), ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("root"), screen, screen);
      app_->tick_reactions(ui, h.now());
    });
  };
  const auto settled = [&](const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + settle_limit;
    while (std::chrono::steady_clock::now() < until) {
      tick();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  ASSERT_TRUE(settled([&] {
    return app_->reactions.cards.size() == 2 && !app_->reactions.loading &&
           std::ranges::all_of(app_->reactions.cards,
                               [](const auto &c) { return c.second.loaded; });
  }));
  EXPECT_EQ(app_->reactions.account, own_account);
  EXPECT_EQ(app_->reactions.chat_id, "r-group");
  EXPECT_FALSE(app_->reactions.error);
  // The next load is due 15 s later, at a frame drawn for another reason: the answer brought
  // news and asked for its frame; the frame after it asks for none and loads nothing.
  EXPECT_DOUBLE_EQ(app_->reactions.next_load_at, host_.now() + 15);
  tick();
  EXPECT_FALSE(host_.last_repaint());
  EXPECT_FALSE(app_->reactions.loading);
  // A frame 15 s on loads the same cards again; the same answer asks for no frame.
  host_.headless().input().time = host_.now() + 15;
  tick();
  EXPECT_TRUE(app_->reactions.loading);
  ASSERT_TRUE(settled([&] { return !app_->reactions.loading; }));
  EXPECT_FALSE(host_.last_repaint());

  // Another chat: the cards start over.
  app_->select_chat(other);
  tick();
  EXPECT_EQ(app_->reactions.chat_id, "r-other");
  EXPECT_TRUE(app_->reactions.cards.empty());
  EXPECT_FALSE(app_->reactions.loading);
}

TEST_F(LocationFrameTest, TheLivePollRunsOnItsOwnCycleAndWakesTheWindowOnlyForNews) {
  const int64_t group = chat("r-group");
  const std::string own_body = live_body(1.0);
  stored_message(group, "k1", own_body);
  api_.route("GET", "/messenger/messages/k1/location",
             Reply::json(200, R"({"expires_at":1234,"stopped":true,"updated_at":9,)"
                              R"("encrypted_payload":null})"));
  start_signed_in();
  // The first chat shown may be this one already: a cycle that runs keeps the pace it began with.
  app_->live_poll_interval = 30ms;
  app_->location.live_state_receiver.reset();
  app_->location.live_poll_stop.reset();
  app_->select_chat(group);
  const auto polls = [&] {
    std::size_t n = 0;
    for (const Request &r : api_.requests())
      n += r.path == "/messenger/messages/k1/location" ? 1 : 0;
    return n;
  };
  // Opening the chat also syncs it, and the sync's end reloads the messages from the store: the
  // next frame lays the live state over them again, so the card is read after that frame.
  ASSERT_TRUE(settle([&] {
    return app_->location.live_states.contains("k1") && !app_->remote_sync_result.running() &&
           app_->pending_chat_syncs.empty();
  }));
  frame();
  // The card shows the server's state; the store keeps the message as it came.
  ASSERT_EQ(app_->messages.size(), 1U);
  const auto card = Location::decode(app_->messages[0].body);
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->stopped);
  EXPECT_EQ(card->expires_at, 1234);
  EXPECT_EQ(core().store().message_by_server_id("k1").value()->body, own_body);
  // The window sleeps through the polls: no deadline of theirs.
  EXPECT_FALSE(app_->location_deadline(host_.now()));
  ASSERT_TRUE(app_->location.live_state_receiver);

  // The polls go on at the cycle's own pace; unchanged answers stay in the cycle (its own test
  // shows they neither reach the window nor wake it).
  const std::size_t before = polls();
  ASSERT_TRUE(settle([&] { return polls() >= before + 3; }));
  frame();
  EXPECT_TRUE(app_->location.live_state_receiver) << "the cycle still runs";

  // News on the server: its answer wakes the window and the card follows.
  const int wakes = host_.wakes();
  api_.route("GET", "/messenger/messages/k1/location",
             Reply::json(200, R"({"expires_at":5678,"stopped":false,"updated_at":10,)"
                              R"("encrypted_payload":null})"));
  const auto woken_until = std::chrono::steady_clock::now() + settle_limit;
  while (host_.wakes() == wakes && std::chrono::steady_clock::now() < woken_until)
    std::this_thread::sleep_for(2ms);
  ASSERT_GT(host_.wakes(), wakes);
  ASSERT_TRUE(settle([&] {
    const auto moved = Location::decode(app_->messages[0].body);
    return moved && moved->expires_at == 5678 && !moved->stopped;
  }));
  EXPECT_EQ(app_->location.live_seen->at(0).second.updated_at, 10);

  // Another chat without live locations: the cycle ends at once.
  app_->select_chat(chat("r-plain"));
  ASSERT_TRUE(settle([&] { return !app_->location.live_state_receiver; }));
  EXPECT_FALSE(app_->location.live_poll_stop);
  const std::size_t last = polls();
  frame();
  EXPECT_EQ(polls(), last);
}

TEST(LivePollCycle, ItSendsTheFirstAnswerThatDiffersAndEndsWhenItsStopGoes) {
  LiveState first;
  first.updated_at = 1;
  LiveState second;
  second.updated_at = 2;
  std::atomic<int> polled{0};
  std::atomic<int> woken{0};
  location_ui::LivePollCycle cycle;
  cycle.interval = 1ms;
  cycle.seen = location_ui::LiveStates{{"k", first}};
  // The second poll could not open the account: no answer, and the cycle goes on.
  cycle.poll = [&]() -> std::optional<location_ui::LiveStates> {
    if (++polled == 2) return std::nullopt;
    return location_ui::LiveStates{{"k", polled < 4 ? first : second}};
  };
  {
    auto [results, answers] = common::channel::Channel<location_ui::LiveStates>::unbounded();
    auto [stop, stopped] = common::channel::Channel<std::monostate>::unbounded();
    location_ui::run_live_poll_cycle(cycle, results, stopped, [&] { ++woken; });
    EXPECT_EQ(polled.load(), 4);
    EXPECT_EQ(woken.load(), 1);
    auto answer = answers.try_recv();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at(0).second.updated_at, 2);
    EXPECT_FALSE(answers.try_recv());
  }
  // Without a seen answer the first poll is sent at once.
  {
    polled = 10;
    cycle.seen.reset();
    auto [results, answers] = common::channel::Channel<location_ui::LiveStates>::unbounded();
    auto [stop, stopped] = common::channel::Channel<std::monostate>::unbounded();
    location_ui::run_live_poll_cycle(cycle, results, stopped, {});
    EXPECT_EQ(polled.load(), 11);
    EXPECT_TRUE(answers.try_recv());
  }
  // A cycle waiting out its interval ends as soon as the window drops its stop, polling nothing.
  {
    polled = 0;
    cycle.seen = location_ui::LiveStates{{"k", first}};
    cycle.interval = std::chrono::hours(1);
    auto [results, answers] = common::channel::Channel<location_ui::LiveStates>::unbounded();
    auto [stop, stopped] = common::channel::Channel<std::monostate>::unbounded();
    std::thread waiting([&, results = std::move(results), stopped = std::move(stopped)]() mutable {
      location_ui::run_live_poll_cycle(cycle, results, stopped, {});
    });
    { auto dropped = std::move(stop); }
    waiting.join();
    EXPECT_EQ(polled.load(), 0);
    EXPECT_FALSE(answers.try_recv());
  }
}

TEST_F(LocationFrameTest, EventsAreAppliedInOrderAndSharesEndAsTheirKeysSay) {
  start_signed_in();
  std::vector<common::channel::Receiver<std::monostate>> ends;
  // Two events on one receiver, and an ended receiver still holding one.
  {
    auto [sender, receiver] = common::channel::Channel<Event>::unbounded();
    auto [stop, stop_end] = common::channel::Channel<std::monostate>::unbounded();
    ends.push_back(std::move(stop_end));
    ASSERT_TRUE(sender.send(Event{Event::SendFailed{"first"}}));
    ASSERT_TRUE(sender.send(Event{Event::LiveStarted{std::move(stop), "participant:1:ab"}}));
    app_->location.event_receivers.push_back(std::move(receiver));
    {
      auto [ended_sender, ended] = common::channel::Channel<Event>::unbounded();
      ASSERT_TRUE(ended_sender.send(Event{Event::LiveFailed{"second"}}));
      app_->location.event_receivers.push_back(std::move(ended));
    } // its job ended; the first one's sender stays open
    app_->location.live_starting = true;
    app_->location.chat_info_map.next_refresh = 50;
    frame();
    EXPECT_EQ(app_->status, "second");
    EXPECT_EQ(app_->location.status, "second");
    EXPECT_FALSE(app_->location.live_starting);
    ASSERT_EQ(app_->location.live_shares.size(), 1U);
    EXPECT_EQ(app_->location.live_shares[0].key, "participant:1:ab");
    EXPECT_EQ(app_->location.chat_info_map.next_refresh, 0);
    EXPECT_EQ(app_->location.event_receivers.size(), 1U);
    // A running share ticks once a second.
    EXPECT_EQ(app_->location_deadline(host_.now()), 1.0);
    EXPECT_LE(*app_->repaint_inputs(host_.now()).next_deadline, 1.0);

    // Its end: no sync, the live states untouched.
    app_->location.live_states["k"] = LiveState{};
    ASSERT_TRUE(sender.send(Event{Event::Finished{"participant:1:ab"}}));
    frame();
  }
  frame(); // the first job has ended now
  EXPECT_TRUE(app_->location.live_shares.empty());
  EXPECT_TRUE(ends[0].senders_gone());
  EXPECT_TRUE(app_->location.live_states.contains("k"));
  EXPECT_TRUE(app_->location.event_receivers.empty());
  settle([&] { return !app_->remote_sync_result.running(); });
  EXPECT_EQ(deep_syncs_.load(), 0);

  // A live-location message stopped: its state goes, the poll starts over, one deep sync.
  app_->location.live_seen = location_ui::LiveStates{};
  app_->location.event_receivers.push_back(answered_with(Event{Event::Finished{"k"}}));
  frame();
  EXPECT_FALSE(app_->location.live_states.contains("k"));
  EXPECT_FALSE(app_->location.live_seen);
  ASSERT_TRUE(settle([&] { return deep_syncs_.load() == 1; }));

  // A static point sent: the page and the list are read again, then as above.
  const int64_t group = chat("r-new");
  app_->location.event_receivers.push_back(answered_with(Event{Event::Finished{""}}));
  ASSERT_TRUE(
      settle([&] { return !app_->remote_sync_result.running() && deep_syncs_.load() == 2; }));
  EXPECT_TRUE(std::ranges::any_of(app_->chats, [&](const auto &c) { return c.id == group; }));
}

TEST_F(LocationFrameTest, TheStateFollowsTheAccountAndTrackingOffStopsEverything) {
  start_signed_in();
  std::vector<common::channel::Receiver<std::monostate>> ends;
  // Another owner: shares are told to stop, the state starts over for this account.
  app_->location.owner = own_account + 5;
  app_->location.live_shares.push_back(share("a", ends));
  app_->location.places.push_back({});
  frame();
  EXPECT_EQ(app_->location.owner, own_account);
  EXPECT_TRUE(app_->location.live_shares.empty());
  EXPECT_TRUE(app_->location.places.empty());
  EXPECT_TRUE(ends[0].try_recv().has_value());

  // Tracking off: answers on their way are lost, shares stop.
  app_->location.live_shares.push_back(share("b", ends));
  app_->location.profile_receiver =
      answered_with<location_ui::ProfileResult>(*app_->active_profile);
  app_->location.device_receiver = answered_with<location_ui::PositionResult>(Coordinates{});
  app_->location.profile_location_requested = true;
  app_->active_profile->privacy.location_tracking = false;
  const std::string status_before = app_->status;
  frame();
  EXPECT_FALSE(app_->location.profile_receiver);
  EXPECT_FALSE(app_->location.device_receiver);
  EXPECT_TRUE(app_->location.live_shares.empty());
  EXPECT_TRUE(ends[1].try_recv().has_value());
  EXPECT_EQ(app_->status, status_before);
}

TEST_F(LocationFrameTest, ProfileAnswersAreShownOnlyWhenAskedForAndOnlyForThisAccount) {
  start_signed_in();
  auto &loc = app_->location;
  // Saved, as asked by the user.
  client_core::models::UserProfile saved = *app_->active_profile;
  saved.privacy.coordinates = Coordinates{5.0, 6.0, std::nullopt, 1};
  loc.profile_receiver = answered_with<location_ui::ProfileResult>(saved);
  loc.profile_location_requested = true;
  frame();
  EXPECT_EQ(app_->active_profile->privacy.coordinates, saved.privacy.coordinates);
  EXPECT_EQ(app_->status, "Location saved to profile");
  ASSERT_TRUE(app_->toast);
  EXPECT_EQ(app_->toast->text, "Location saved to profile");
  EXPECT_FALSE(loc.profile_location_requested);

  // Another user's profile: dropped, the flag kept.
  app_->status.clear();
  client_core::models::UserProfile other = saved;
  other.id = own_account + 1;
  loc.profile_receiver = answered_with<location_ui::ProfileResult>(other);
  loc.profile_location_requested = true;
  frame();
  EXPECT_EQ(app_->active_profile->id, own_account);
  EXPECT_TRUE(loc.profile_location_requested);
  EXPECT_EQ(app_->status, "");

  // An error of the automatic refresh: nothing shown.
  loc.profile_location_requested = false;
  loc.profile_receiver =
      answered_with<location_ui::ProfileResult>(std::unexpected(std::string("no fix")));
  frame();
  EXPECT_EQ(app_->status, "");
  EXPECT_FALSE(loc.profile_receiver);

  // The job gone while the user waits with the box ticked.
  loc.draft = location_ui::Draft{};
  loc.draft->save_to_profile = true;
  loc.profile_location_requested = true;
  loc.profile_receiver = gone<location_ui::ProfileResult>();
  frame();
  EXPECT_EQ(loc.status, "Location saving was interrupted");
  EXPECT_EQ(app_->status, "Location saving was interrupted");
  EXPECT_EQ(app_->toast->text, "Location saving was interrupted");
  EXPECT_FALSE(loc.draft->save_to_profile);
}

TEST_F(LocationFrameTest, TheProfileRefreshRunsEveryFiveMinutesOnlyWithFocus) {
  start_signed_in();
  std::atomic<int> reads{0};
  app_->device_position = [&]() -> location_ui::PositionResult {
    ++reads;
    return std::unexpected(std::string("no fix"));
  };
  auto &loc = app_->location;
  // Without a saved location nothing starts.
  frame();
  EXPECT_FALSE(loc.profile_receiver);
  app_->active_profile->privacy.coordinates = Coordinates{1.0, 1.0, std::nullopt, 1};
  host_.viewport_script.focused = false;
  frame();
  EXPECT_FALSE(loc.profile_receiver);
  EXPECT_FALSE(app_->location_deadline(host_.now()));
  const std::string status_before = app_->status;

  host_.viewport_script.focused = true;
  frame();
  ASSERT_TRUE(loc.profile_receiver);
  EXPECT_FALSE(loc.profile_location_requested);
  EXPECT_NEAR(loc.next_profile_location_at, host_.now() + 300.0, 0.05);
  ASSERT_TRUE(settle([&] { return !loc.profile_receiver; }));
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(app_->status, status_before); // a failed automatic refresh shows nothing
  frame();
  EXPECT_FALSE(loc.profile_receiver); // not before 300 s
  const auto deadline = app_->location_deadline(host_.now());
  ASSERT_TRUE(deadline);
  EXPECT_GT(*deadline, 290.0);
}

TEST_F(LocationFrameTest, TheProfileRefreshWaitsWhileThePickerReadsThePosition) {
  start_signed_in();
  auto &loc = app_->location;
  app_->active_profile->privacy.coordinates = Coordinates{1.0, 1.0, std::nullopt, 1};
  host_.viewport_script.focused = true;
  // The picker's own position read runs: its sender is still held.
  auto [sender, receiver] = common::channel::Channel<location_ui::PositionResult>::unbounded();
  loc.device_receiver.emplace(std::move(receiver));
  frame();
  EXPECT_FALSE(loc.profile_receiver);
  // Once it answered, the refresh is due at once.
  ASSERT_TRUE(sender.send(location_ui::PositionResult(std::unexpected(std::string("x")))));
  frame();
  EXPECT_FALSE(loc.device_receiver);
  frame();
  EXPECT_TRUE(loc.profile_receiver);
  ASSERT_TRUE(settle([&] { return !loc.profile_receiver; }));
}

TEST_F(LocationFrameTest, APositionMovesTheSelectedPointAndIsSavedWhenAsked) {
  start_signed_in();
  auto &loc = app_->location;
  const Coordinates found{48.1, 11.5, 12.0, 1};
  // No point selected: nothing moves.
  loc.device_receiver = answered_with<location_ui::PositionResult>(found);
  frame();
  EXPECT_FALSE(loc.device_receiver);
  EXPECT_EQ(loc.map.center_latitude, 0.0);

  loc.draft = location_ui::Draft{};
  loc.draft->name = "Old";
  loc.draft->save_to_profile = true;
  loc.route = location_search::Route{};
  loc.map.route = {Coordinates{}, Coordinates{}};
  loc.status = "old";
  app_->device_position = [] { return location_ui::PositionResult(Coordinates{}); };
  loc.device_receiver = answered_with<location_ui::PositionResult>(found);
  const uint64_t serial = location_ui::Map::NEXT_CENTER.load();
  frame();
  EXPECT_TRUE(loc.profile_receiver);
  EXPECT_TRUE(loc.profile_location_requested);
  EXPECT_EQ(loc.map.zoom, 14.0);
  EXPECT_GE(loc.map.view_id, serial);
  EXPECT_EQ(loc.map.center_latitude, 48.1);
  EXPECT_EQ(loc.draft->coordinates, found);
  EXPECT_TRUE(loc.draft->from_device);
  EXPECT_FALSE(loc.draft->name);
  EXPECT_FALSE(loc.route);
  EXPECT_TRUE(loc.map.route.empty());
  EXPECT_FALSE(loc.status);
  ASSERT_TRUE(settle([&] { return !loc.profile_receiver; }));

  // A lookup that failed clears the box and says why.
  loc.device_receiver =
      answered_with<location_ui::PositionResult>(std::unexpected(std::string("x")));
  frame();
  EXPECT_EQ(loc.status, "x");
  EXPECT_FALSE(loc.draft->save_to_profile);
  loc.device_receiver = gone<location_ui::PositionResult>();
  frame();
  EXPECT_EQ(loc.status, "Location lookup was interrupted");
}

TEST_F(LocationFrameTest, RoutesAndPlacesReachTheWindowOnlyWhenTheyFit) {
  start_signed_in();
  auto &loc = app_->location;
  const Coordinates point{52.5, 13.4, std::nullopt, 1};
  loc.draft = location_ui::Draft{};
  loc.draft->coordinates = point;
  const auto route_to = [&](Coordinates destination) {
    location_search::Route route;
    route.destination = destination;
    route.points = {Coordinates{52.4, 13.3, std::nullopt, 1}, destination};
    return route;
  };
  struct Case {
    double screen_w, screen_h, metres;
    bool taken;
    double fit_w, fit_h;
  };
  for (const Case c : {Case{1280, 720, 0.5, true, 1160, 250}, Case{800, 450, 0.5, true, 680, 100},
                       Case{800, 600, 1.0, false, 0, 0}}) {
    SCOPED_TRACE(c.screen_w);
    host_.headless().input().screen_rect = {
        {0, 0}, {static_cast<float>(c.screen_w), static_cast<float>(c.screen_h)}};
    loc.route.reset();
    loc.map = location_ui::Map{};
    const auto route = route_to(north_of(point, c.metres * 1.0001));
    loc.route_receiver = answered_with<location_ui::RouteResult>(route);
    frame();
    EXPECT_FALSE(loc.route_receiver);
    EXPECT_EQ(loc.route.has_value(), c.taken);
    if (!c.taken) {
      EXPECT_TRUE(loc.map.route.empty());
      continue;
    }
    location_ui::Map expected;
    expected.route = route.points;
    expected.fit_route(c.fit_w, c.fit_h);
    EXPECT_EQ(loc.map.route, route.points);
    EXPECT_EQ(loc.map.zoom, expected.zoom);
    EXPECT_EQ(loc.map.center_latitude, expected.center_latitude);
  }
  // Once the picker drew its map, the route fits that map's width, not the screen's.
  {
    host_.headless().input().screen_rect = {{0, 0}, {1280, 720}};
    loc.route.reset();
    loc.map = location_ui::Map{};
    loc.map_view_width = 392;
    const auto route = route_to(north_of(point, 0.5));
    loc.route_receiver = answered_with<location_ui::RouteResult>(route);
    frame();
    location_ui::Map expected;
    expected.route = route.points;
    expected.fit_route(392, 250);
    EXPECT_EQ(loc.map.zoom, expected.zoom);
    EXPECT_EQ(loc.map.center_longitude, expected.center_longitude);
    loc.map_view_width = 0;
  }
  // A route of one point, and one without a selected point, change nothing.
  location_search::Route lonely;
  lonely.destination = point;
  lonely.points = {point};
  loc.route.reset();
  loc.route_receiver = answered_with<location_ui::RouteResult>(lonely);
  frame();
  EXPECT_FALSE(loc.route);
  loc.route_receiver = gone<location_ui::RouteResult>();
  frame();
  EXPECT_EQ(loc.status, "Routing stopped");

  loc.places.push_back({});
  loc.search_receiver =
      answered_with<location_ui::PlacesResult>(std::vector<location_search::Place>{});
  frame();
  EXPECT_TRUE(loc.places.empty());
  EXPECT_EQ(loc.status, "No places found");
  loc.search_receiver = gone<location_ui::PlacesResult>();
  frame();
  EXPECT_EQ(loc.status, "Place search stopped");
}

} // namespace
