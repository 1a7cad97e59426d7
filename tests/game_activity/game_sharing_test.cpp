// The own game's scan cycle, choice and sharing, and contacts' activities as the cards read them,
// on a clock the test moves and a realtime channel the test reads.
#include <gtest/gtest.h>

#include <deque>

#include "game_activity/game_activity_ui.hpp"
#include "game_activity/proposal_place.hpp"
#include "ui/toolkit/context.hpp"

namespace {

using namespace std::chrono_literals;
using client_core::game_activity::ActiveGame;
using client_core::game_activity::GameActivity;
using client_core::game_activity::GamePlatform;
using client_core::game_activity::GameState;
using client_core::realtime::RealtimeCommand;
using game_activity::Candidate;
using game_activity::DetectedGame;
using game_activity::GameActivityUi;
using game_activity::Instant;
using game_activity::RunningGame;
using game_activity::ScanResult;

const std::string phone = "0d6f3a0e-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string laptop = "1d6f3a0e-1b2c-4d5e-8f90-a1b2c3d4e5f6";

GameActivity remote_game(std::string id, GameState state = GameState::running) {
  GameActivity g;
  g.game_id = id;
  g.name = "Game " + id;
  g.state = state;
  return g;
}

RunningGame running(std::string id, Instant started, GameState state = GameState::running) {
  RunningGame game;
  game.game = {id, "Game " + id, true, GamePlatform::steam};
  game.pids = {100};
  game.exe = "/games/" + id + "/run";
  game.state = state;
  game.started = started;
  return game;
}

DetectedGame detected(std::string id, std::vector<uint32_t> pids,
                      std::optional<std::chrono::nanoseconds> running_for = std::nullopt) {
  DetectedGame game;
  game.game = {id, "Game " + id, true, std::nullopt};
  game.pids = std::move(pids);
  game.exe = "/games/" + id + "/run";
  game.running_for = running_for;
  return game;
}

Candidate candidate(std::string path, bool confident) {
  return Candidate{"Found " + path, path, confident, std::nullopt};
}

class GameSharingTest : public ::testing::Test {
protected:
  GameSharingTest() {
    game_activity::GameActivityHooks hooks;
    hooks.clock = [this] { return now; };
    hooks.refresh_registry = [] {};
    hooks.start_scan = [this](common::channel::Sender<ScanResult> results,
                              game_activity::Detector detector,
                              std::vector<game_activity::CustomGame>) {
      ++scans_started;
      if (scan_results.empty()) return false;
      ScanResult result = std::move(scan_results.front());
      scan_results.pop_front();
      result.detector = std::move(detector);
      (void)results.send(std::move(result));
      return true;
    };
    state = GameActivityUi(std::move(hooks));
    state.set_owner(1);
  }

  // One frame; gives the repaint delay it asked for.
  std::optional<double> frame() {
    ctx.begin_pass({});
    state.tick(ctx, &commands);
    return ctx.end_pass().repaint_after;
  }

  // The game-activity commands sent since the last call.
  std::vector<RealtimeCommand::GameActivity> sent() {
    std::vector<RealtimeCommand::GameActivity> out;
    while (auto command = received.try_recv())
      out.push_back(std::get<RealtimeCommand::GameActivity>(command->value));
    return out;
  }

  Instant now{std::chrono::hours(10)};
  ui::toolkit::Context ctx;
  GameActivityUi state;
  int scans_started = 0;
  std::deque<ScanResult> scan_results;
  std::pair<common::channel::Sender<RealtimeCommand>, common::channel::Receiver<RealtimeCommand>>
      channel = common::channel::Channel<RealtimeCommand>::unbounded();
  common::channel::Sender<RealtimeCommand> &commands = channel.first;
  common::channel::Receiver<RealtimeCommand> &received = channel.second;
};

// ---- choosing and sharing the own game ----------------------------------------------------------

TEST_F(GameSharingTest, OnlyAConfirmedConnectionPublishes) {
  state.running.emplace("a", running("a", now - 65s));
  frame();
  EXPECT_TRUE(sent().empty());
  state.set_connection(9);
  frame();
  const auto out = sent();
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].session_number, 9U);
  ASSERT_TRUE(out[0].activity);
  EXPECT_EQ(out[0].activity->game_id, "a");
  EXPECT_EQ(out[0].activity->elapsed_secs, 65U);
  EXPECT_EQ(out[0].activity->platform, GamePlatform::steam);
  EXPECT_FALSE(out[0].activity->is_public);
  EXPECT_EQ(state.published, out[0].activity);
  EXPECT_EQ(state.sent_at, now);
}

TEST_F(GameSharingTest, SendsAreSpacedAndRepeatedWhileTheGameRuns) {
  state.set_connection(9);
  state.running.emplace("a", running("a", now));
  frame();
  ASSERT_EQ(sent().size(), 1U);
  const Instant first = now;

  // An elapsed-only change is no change.
  now += 5s;
  frame();
  EXPECT_TRUE(sent().empty());

  // A change within 4 s of a send waits, with a repaint for when 4 s have passed.
  state.running.at("a").state = GameState::foreground;
  now = first + 7s;
  frame();
  ASSERT_EQ(sent().size(), 1U);
  const Instant second = now;
  state.running.at("a").state = GameState::background;
  now = second + 1s;
  const auto repaint = frame();
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(repaint); // by then at the latest (the fake's failed scan retries sooner)
  EXPECT_LE(*repaint, 3.01);
  now = second + 4s; // at most 4 s: still waiting
  frame();
  EXPECT_TRUE(sent().empty());
  now = second + 4s + 1ms;
  frame();
  auto out = sent();
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].activity->state, GameState::background);

  // Unchanged: again every 15 s, each copy with the current elapsed time.
  const Instant third = now;
  now = third + 14s;
  frame();
  EXPECT_TRUE(sent().empty());
  now = third + 15s;
  frame();
  out = sent();
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].activity->elapsed_secs, 26U);
}

TEST_F(GameSharingTest, TurningSharingOffSendsOneClear) {
  state.set_connection(9);
  state.running.emplace("a", running("a", now));
  frame();
  ASSERT_EQ(sent().size(), 1U);
  state.preferences.share = false;
  now += 1s; // a clear does not wait for the spacing
  frame();
  auto out = sent();
  ASSERT_EQ(out.size(), 1U);
  EXPECT_FALSE(out[0].activity);
  EXPECT_FALSE(state.published);
  for (int i = 0; i < 3; ++i) {
    now += 20s;
    frame();
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(GameSharingTest, ElapsedTimeOnlyWhenAllowedAndAnInvalidGameIsNotShared) {
  state.set_connection(9);
  state.preferences.share_elapsed = false;
  state.preferences.share_all = true;
  state.running.emplace("a", running("a", now - 10s));
  frame();
  auto out = sent();
  ASSERT_EQ(out.size(), 1U);
  EXPECT_FALSE(out[0].activity->elapsed_secs);
  EXPECT_TRUE(out[0].activity->is_public);

  // A name too long for an activity: the published one is cleared instead.
  state.running.at("a").game.name = std::string(97, 'x');
  now += 1s;
  frame();
  out = sent();
  ASSERT_EQ(out.size(), 1U);
  EXPECT_FALSE(out[0].activity);
}

TEST_F(GameSharingTest, AClosedChannelKeepsWhatWasPublished) {
  state.set_connection(9);
  state.running.emplace("a", running("a", now));
  { auto gone = std::move(channel.second); }
  frame();
  EXPECT_FALSE(state.published);
  EXPECT_FALSE(state.sent_at);
}

TEST_F(GameSharingTest, TheShownGameFollowsPreferenceThenForegroundThenStart) {
  state.running.emplace("a", running("a", now - 50s, GameState::foreground));
  state.running.emplace("b", running("b", now - 10s, GameState::background));
  state.running.emplace("c", running("c", now - 10s, GameState::background));
  // A foreground game beats one that started later.
  EXPECT_EQ(state.selected()->game.id, "a");
  state.running.at("a").state = GameState::running;
  // Equals: the latest start, then the id that sorts last.
  EXPECT_EQ(state.selected()->game.id, "c");
  state.preferences.preferred = "a";
  EXPECT_EQ(state.selected()->game.id, "a");
  // A hidden preferred game, by id or by executable, falls back to the automatic choice.
  state.preferences.hidden_executables.emplace("a", "/games/a//run");
  EXPECT_EQ(state.selected()->game.id, "c");
  state.preferences.hidden.emplace("c", "Game c");
  EXPECT_EQ(state.selected()->game.id, "b");
  state.preferences.hidden.emplace("b", "Game b");
  EXPECT_EQ(state.selected(), nullptr);
}

// ---- the scan cycle -----------------------------------------------------------------------------

TEST_F(GameSharingTest, ScansEveryFourSecondsAndKeepsStartsAcrossScans) {
  ScanResult first;
  first.games = std::vector{detected("known", {5}, 30s), detected("kept", {6, 7})};
  scan_results.push_back(std::move(first));
  const auto repaint = frame(); // starts the scan
  EXPECT_EQ(scans_started, 1);
  EXPECT_FALSE(repaint); // the scan wakes the window itself
  frame();               // takes its result; the next scan waits
  EXPECT_EQ(scans_started, 1);
  ASSERT_EQ(state.running.size(), 2U);
  EXPECT_EQ(state.running.at("known").started, now - 30s);
  const Instant kept_since = now;
  EXPECT_EQ(state.running.at("kept").started, kept_since);

  now += 4s;
  ScanResult second;
  second.games = std::vector{detected("kept", {7, 8}), detected("new", {9})};
  scan_results.push_back(std::move(second));
  frame();
  EXPECT_EQ(scans_started, 2);
  now += 1s;
  frame();
  EXPECT_EQ(state.running.at("kept").started, kept_since); // one process survived
  EXPECT_FALSE(state.running.contains("known"));

  now += 4s;
  ScanResult third;
  third.games = std::vector{detected("kept", {20})};
  scan_results.push_back(std::move(third));
  frame(); // starts it; the next frame takes the result
  frame();
  EXPECT_EQ(state.running.at("kept").started, now); // all processes new: the clock restarts

  // No scan delivers for 16 s: the list is stale and goes.
  now += 16s;
  frame();
  EXPECT_TRUE(state.running.empty());
}

TEST_F(GameSharingTest, DetectionOffOrNoOwnerStopsEverything) {
  state.running.emplace("a", running("a", now));
  state.proposal = candidate("/opt/x/x", false);
  state.preferences.detect = false;
  frame();
  EXPECT_TRUE(state.running.empty());
  EXPECT_FALSE(state.proposal);
  EXPECT_EQ(scans_started, 0);
  ASSERT_FALSE(state.proposal_widget(ctx, true));
  state.preferences.detect = true;
  state.set_owner(std::nullopt);
  frame();
  EXPECT_EQ(scans_started, 0);
}

// ---- candidates ---------------------------------------------------------------------------------

TEST_F(GameSharingTest, CandidatesBecomeTheProposalOrCatalogEntries) {
  state.preferences.dismissed = {"/opt/declined/run"};
  state.accept_candidates({candidate("/opt/declined//run", true), candidate("/opt/one/run", false),
                           candidate("/opt/two/run", false)});
  ASSERT_TRUE(state.proposal);
  EXPECT_EQ(state.proposal->path, "/opt/one/run"); // one at a time; a dismissed path never
  EXPECT_TRUE(state.preferences.custom.empty());

  // Confident with auto-add: added, and the pending proposal for the same path goes.
  state.preferences.auto_add = true;
  state.accept_candidates({candidate("/opt/one/run", true)});
  EXPECT_FALSE(state.proposal);
  ASSERT_EQ(state.preferences.custom.size(), 1U);
  const auto &added = state.preferences.custom[0];
  EXPECT_TRUE(added.automatic);
  EXPECT_EQ(added.name, "Found /opt/one/run");
  ASSERT_EQ(added.id.size(), 6U + 32U);
  EXPECT_TRUE(added.id.starts_with("local_"));
  EXPECT_EQ(added.id.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_FALSE(state.save_error);
  // A path already in the catalog is not offered again.
  state.preferences.auto_add = false;
  state.accept_candidates({candidate("/opt/one/run", false)});
  EXPECT_FALSE(state.proposal);

  ASSERT_TRUE(state.proposal_widget(ctx, true) == std::nullopt);
  state.accept_candidates({candidate("/opt/two/run", false)});
  const auto widget = state.proposal_widget(ctx, false);
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->path, "/opt/two/run");
  EXPECT_EQ(widget->language, "ru");
}

TEST_F(GameSharingTest, AnswersApplyOnlyToThePendingProposal) {
  state.accept_candidates({candidate("/opt/one/run", false)});
  state.resolve_proposal(ctx, "/opt/other/run", true); // a card of an older proposal
  ASSERT_TRUE(state.proposal);
  EXPECT_TRUE(state.preferences.custom.empty());
  state.resolve_proposal(ctx, "/opt/one//run", false);
  EXPECT_FALSE(state.proposal);
  ASSERT_EQ(state.preferences.dismissed.size(), 1U);
  EXPECT_FALSE(state.save_error);
  // Saved: the next owner switch reads the dismissal back, and it is never proposed again.
  state.set_owner(2);
  state.set_owner(1);
  ASSERT_EQ(state.preferences.dismissed.size(), 1U);
  state.accept_candidates({candidate("/opt/one/run", false), candidate("/opt/two/run", false)});
  ASSERT_TRUE(state.proposal);
  EXPECT_EQ(state.proposal->path, "/opt/two/run");
  state.resolve_proposal(ctx, "/opt/two/run", true);
  EXPECT_FALSE(state.proposal);
  ASSERT_EQ(state.preferences.custom.size(), 1U);
  EXPECT_TRUE(state.preferences.custom[0].automatic);
  EXPECT_EQ(state.preferences.dismissed.size(), 1U);
}

TEST_F(GameSharingTest, AFullCatalogTakesNothing) {
  state.preferences.auto_add = true;
  for (int i = 0; i < 256; ++i)
    state.preferences.custom.push_back(
        {"local_" + std::to_string(i), "G", "/g/" + std::to_string(i), std::nullopt, false});
  state.accept_candidates({candidate("/opt/a/run", true), candidate("/opt/b/run", false)});
  EXPECT_FALSE(state.proposal);
  EXPECT_EQ(state.preferences.custom.size(), 256U);
}

TEST_F(GameSharingTest, AddingAKnownExecutableUpdatesItsEntry) {
  state.add_game("First", "/opt/a/run", GamePlatform::gog, false);
  state.scan_started_at = now;
  state.add_game("Second", "/opt/a//run", std::nullopt, true);
  ASSERT_EQ(state.preferences.custom.size(), 1U);
  EXPECT_EQ(state.preferences.custom[0].name, "Second");
  EXPECT_EQ(state.preferences.custom[0].platform, GamePlatform::gog);
  EXPECT_TRUE(state.preferences.custom[0].automatic);
  EXPECT_FALSE(state.scan_started_at); // the next frame scans with the new catalog
}

// ---- contacts' activities -----------------------------------------------------------------------

TEST_F(GameSharingTest, ActivitiesNotHeardForFortySecondsGo) {
  (void)state.receive(7, phone, remote_game("g"));
  now += 39s;
  frame();
  EXPECT_TRUE(state.remote_activity(7));
  now += 1s;
  frame();
  EXPECT_FALSE(state.remote_activity(7));
  EXPECT_TRUE(state.remote.empty());
  EXPECT_TRUE(state.heard_at.empty());
}

TEST_F(GameSharingTest, TheForegroundDeviceThenTheLatestExpiryThenTheSmallestConnection) {
  GameActivity timed = remote_game("b");
  timed.elapsed_secs = 100;
  (void)state.receive(7, laptop, timed);
  now += 2s;
  (void)state.receive(7, phone, remote_game("a"));
  EXPECT_EQ(state.remote_activity(7)->game_id, "a"); // expires last
  now += 1s;
  (void)state.receive(7, laptop, timed);
  now += 3s;
  EXPECT_EQ(state.remote_activity(7)->game_id, "b");
  EXPECT_EQ(state.remote_activity(7)->elapsed_secs, 103U);
  // The same expiry on both: the smallest connection id, on every frame.
  state.remote.at({7, phone}).expires_at = state.remote.at({7, laptop}).expires_at;
  EXPECT_EQ(state.remote_activity(7)->game_id, "a");
  (void)state.receive(7, laptop, remote_game("b", GameState::foreground));
  now += 1s;
  (void)state.receive(7, phone, remote_game("a"));
  EXPECT_EQ(state.remote_activity(7)->game_id, "b");
  EXPECT_FALSE(state.remote_activity(8));
}

TEST_F(GameSharingTest, AProfileCountsForAtMostFortySecondsFromItsRequest) {
  const Instant requested = now;
  now += 5s;
  GameActivity bad = remote_game("bad");
  bad.name = "";
  state.receive_profile(1, 7, requested,
                        {ActiveGame{phone, remote_game("a"), 3600},
                         ActiveGame{laptop, remote_game("short"), 5},
                         ActiveGame{"not-a-uuid", remote_game("c"), 30},
                         ActiveGame{"2d6f3a0e-1b2c-4d5e-8f90-a1b2c3d4e5f6", bad, 30}});
  ASSERT_EQ(state.remote.size(), 1U); // the others expired or are invalid
  EXPECT_EQ(state.remote.at({7, phone}).expires_at, requested + 40s);
}

TEST_F(GameSharingTest, AStaleOrForeignProfileChangesNothing) {
  const Instant requested = now;
  now += 1s;
  (void)state.receive(7, phone, remote_game("live"));
  state.receive_profile(1, 7, requested, {ActiveGame{laptop, remote_game("old"), 30}});
  EXPECT_EQ(state.remote.size(), 1U);
  state.receive_profile(2, 8, now, {ActiveGame{laptop, remote_game("other"), 30}});
  EXPECT_FALSE(state.remote_activity(8));
  // A newer profile replaces what the contact's entries said.
  now += 1s;
  state.receive_profile(1, 7, now, {ActiveGame{laptop, remote_game("new"), 30}});
  EXPECT_EQ(state.remote.size(), 1U);
  EXPECT_EQ(state.remote_activity(7)->game_id, "new");
}

} // namespace

namespace {

// The real scan thread over this machine's processes: its result arrives without the interface
// waiting for it, and the frame it wakes takes it.
TEST(GameScanThread, TheScanRunsOffTheFrameAndWakesIt) {
  game_activity::GameActivityHooks hooks;
  hooks.refresh_registry = [] {};
  auto [woken, wakes] = common::channel::Channel<int>::unbounded();
  hooks.wake = [woken = std::move(woken)] { (void)woken.send(1); };
  GameActivityUi state(std::move(hooks));
  state.set_owner(1);
  ui::toolkit::Context ctx;
  ctx.begin_pass({});
  state.tick(ctx, nullptr);
  (void)ctx.end_pass();
  ASSERT_TRUE(state.scan);
  ASSERT_TRUE(wakes.recv());
  ctx.begin_pass({});
  state.tick(ctx, nullptr);
  const auto repaint = ctx.end_pass().repaint_after;
  EXPECT_TRUE(state.games_updated_at);
  ASSERT_TRUE(state.scan_seen);
  // The next cycle runs at once and wakes the window only when what it finds changes: the frame
  // asks for no timed repaint of its own.
  EXPECT_TRUE(state.scan);
  EXPECT_FALSE(repaint);
}

} // namespace

namespace {

TEST(GameProposalPlace, TheCardGoesWhereTheUserLooks) {
  using game_activity::ProposalPlace;
  struct Case {
    const char *name;
    app::ViewportInfo viewport;
    bool input_focused;
    bool suppressed;
    bool embedded;
    ProposalPlace place;
  };
  app::ViewportInfo focused;
  focused.focused = true;
  app::ViewportInfo unfocused;
  unfocused.focused = false;
  app::ViewportInfo minimized = focused;
  minimized.minimized = true;
  app::ViewportInfo occluded = focused;
  occluded.occluded = true;
  const std::vector<Case> cases{
      {"focused and visible", focused, false, false, false, ProposalPlace::in_app},
      {"the window does not say: the input focus counts",
       {},
       true,
       false,
       false,
       ProposalPlace::in_app},
      {"not focused", unfocused, true, false, false, ProposalPlace::desktop_widget},
      {"not focused, embedded", unfocused, false, false, true, ProposalPlace::in_app},
      {"hidden to the tray", focused, true, true, false, ProposalPlace::desktop_widget},
      {"minimised", minimized, true, false, false, ProposalPlace::desktop_widget},
      {"occluded", occluded, true, false, false, ProposalPlace::desktop_widget},
      {"hidden, embedded", focused, true, true, true, ProposalPlace::none},
  };
  for (const Case &c : cases)
    EXPECT_EQ(
        game_activity::proposal_place(
            game_activity::proposal_target(c.viewport, c.input_focused, c.suppressed), c.embedded),
        c.place)
        << c.name;
}

} // namespace
