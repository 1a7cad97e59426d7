// The place picker and the location jobs headless over a real store in the default place, with
// the loopback fake API as the server and as the map services: the search, the map and its
// fields, the route and its link, the sends, the live-sharing loop on a test clock, and the stop
// at an orderly exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/json.hpp"

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "support/account_target.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/location_desk.hpp"
#include "support/fake_api/map_desk.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/headless_frame_host.hpp"
#include "support/memory_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace std::chrono_literals;
using app::MessengerApp;
using client_core::models::ChatKind;
using location_ui::Coordinates;
using location_ui::Event;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;
using velmora::testing::ScopedEnv;
using velmora::testing::target_for;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;

// Whole seconds of wall time, the unit of the timestamps in the fixes below. The live loop
// measures its waits on a separate steady clock, which the tests replace.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each test calls start() itself, then works by setting fields of app->location, drawing frames
// and reading the probe's records. Background jobs deliver their results through receivers that
// are only looked at inside a frame, so a test that waits for a job has to keep drawing, which is
// what settle() does.
class Picker : public ::testing::Test {
protected:
  void SetUp() override {
    // The keyring goes in before start() opens the store and signs the account in.
    keyring = velmora::testing::MemoryKeyring::install();
    // Tall enough for the whole picker without scrolling.
    host.headless().input().screen_rect = {{0, 0}, {1100, 1400}};
    location_search::reset_searches();
    // The location desk gets the same wall time that the tests stamp on their fixes, once per
    // test.
    locations.set_now(unix_now());
  }
  void TearDown() override {
    // Without start(), or when it gave up early, there is no app and nothing to stop.
    if (!app) return;
    // The stop comes first, because a live sharing would otherwise run on while the wait below
    // sits out its whole time. Variables local to a test body are already gone at this point, so a
    // test whose job uses them must wait for that job itself.
    app->location.stop_all_shares();
    wait_for_jobs();
  }
  // Waits for at most 2000 x 10 ms = 20 s and returns either way; it reports no failure of its
  // own.
  void wait_for_jobs() {
    for (int i = 0; i < 2000 && app->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(10ms);
  }
  // Signed in with tracking on, the server chat "Team" open.
  void start() {
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store);
    velmora::testing::add_signed_in_account(*store, false);
    // The ScopedEnv members were set when the fixture was constructed, so the endpoint read from
    // the environment here is the loopback server's.
    client_core::service::ClientCore core(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
    const std::vector<std::string> args{"Velmora"};
    app = MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt, std::move(core));
    // The tests compare status texts and the Accept-Language header in English, whatever the
    // machine's own language is.
    app->language = client_core::localization::AppLanguage::English;
    // shown(), enabled() and the pointer helpers find controls only through what the probe
    // records, so recording starts before the first frame.
    ui::probe::set_recording(host.ctx(), true);
    set_tracking(true);
    team = chat("Team", "c-team");
    app->current_chat_id = team;
    app->reload_messages();
    frame();
  }
  // Changes both the stored profile and the app's copy, so that a job working from the core and
  // the window working from app->active_profile see the same setting.
  void set_tracking(bool on) {
    auto profile = app->core->active_profile();
    ASSERT_TRUE(profile && *profile);
    (*profile)->privacy.location_tracking = on;
    (*profile)->privacy.location = "contacts";
    (*profile)->first_name = "Ann"; // a profile without a name is not saved
    ASSERT_TRUE(app->core->store().save_profile(**profile));
    app->active_profile = **profile;
  }
  // Builds one chat on both sides, in the local store and at the fake server, under the same
  // remote id. The order matters: the device key is published before the key list is copied into
  // the chat's directory entry, and the app reloads its chats last, when all of it is in place.
  int64_t chat(std::string title, std::string remote) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote);
    c.title = std::move(title);
    c.kind = ChatKind::group;
    c.role = "owner";
    auto stored = app->core->store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(app->core->store().ensure_chat_key(stored->id));
    // The server knows the chat with this device in it, so sends reach its message log.
    directory.add_user("token-ann", 11, "ann");
    // The chat directory and the message log each keep their own users, so the token is made known
    // to both.
    messages.add_user("token-ann", 11, "ann");
    const auto identity = app->core->publish_current_device_key("token-ann");
    EXPECT_TRUE(identity && *identity);
    // Only keys published under this account's token are attached to the chat, with the same user
    // number 11 that the member list uses.
    for (const auto &key : device_keys.keys())
      if (key.token == "token-ann")
        directory.add_device_key(c.remote_id.value_or(""),
                                 velmora::testing::fake_api::device_key_json(11, key));
    velmora::testing::fake_api::ChatEntry entry;
    entry.id = c.remote_id.value_or("");
    entry.title = c.title;
    entry.kind = "group";
    entry.members = {{11, "owner"}};
    directory.add_chat(std::move(entry));
    app->reload_chats();
    return stored ? stored->id : 0;
  }
  // One frame of the location steps and the window layer's location window.
  void frame(double dt = 1.0 / 60.0) {
    // The interface's time moves only here. A call with dt = 0 draws a frame without letting any
    // interface time pass.
    time += dt;
    host.headless().input().time = time;
    host.run_frame([&](app::FrameHost &h) {
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      // Results are applied before the window is drawn, so what a job has delivered shows in the
      // same frame. The requests are ticked after the window, so a click is acted on in the frame
      // that saw it.
      app->apply_location_results(h, h.now());
      const Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), screen, screen);
      app->location_window(ui, h.now());
      app->tick_locations(h, h.now());
      // The status window only returns which sharing is to stop; the stop itself is carried out
      // after it has been drawn.
      if (const auto stop = app->live_location_status(ctx)) app->stop_location(*stop);
    });
  }
  // Draws frames until the condition holds, for up to 20 s of real time. The interface's clock
  // stands still meanwhile, so a slow job does not age anything on screen. The condition is
  // checked after each frame and so sees that frame's probe records; a false return is left to the
  // caller's ASSERT_TRUE.
  bool settle(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      frame(0.0);
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  const ui::probe::Record *shown(const std::string &id) { return ui::probe::find(host.ctx(), id); }
  // False both for a disabled control and for one that was not drawn. Where the difference
  // matters, a test also checks shown().
  bool enabled(const std::string &id) {
    const auto *found = shown(id);
    return found != nullptr && found->enabled;
  }
  // Windows take their size from the last pass: `id` is aimed at once it stopped moving.
  void settle_place(const std::string &id) {
    std::optional<Rect> last;
    // Two passes in a row with the same rectangle count as settled. After 60 frames it gives up
    // silently, and the callers then check themselves that the control exists.
    for (int i = 0; i < 60; ++i) {
      frame();
      const auto *found = shown(id);
      if (found == nullptr) continue;
      if (last && *last == found->rect) return;
      last = found->rect;
    }
  }
  // Move, press and release each get a frame of their own, so the toolkit sees the pointer over
  // the control before the button goes down, and the press as a separate step from the release.
  void click(const std::string &id) {
    settle_place(id);
    const auto *found = shown(id);
    ASSERT_NE(found, nullptr) << id;
    // The centre is copied out before the next frame, because every frame begins a new probe pass.
    const Vec2 at = found->rect.center();
    auto &h = host.headless();
    h.move_pointer(at);
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    h.set_button(PointerButton::primary, false);
    frame();
  }
  // A press at the middle of `id`, moved by `by` over a few frames, then released.
  void drag(const std::string &id, Vec2 by) {
    settle_place(id);
    const auto *found = shown(id);
    ASSERT_NE(found, nullptr) << id;
    const Vec2 from = found->rect.center();
    auto &h = host.headless();
    h.move_pointer(from);
    frame();
    h.set_button(PointerButton::primary, true);
    frame();
    for (int i = 1; i <= 4; ++i) {
      // Quarter steps from the starting point: a drag by 100 passes 25, 50 and 75 before it
      // reaches 100. Each position is computed from the start, not from the previous step, so
      // rounding does not add up.
      h.move_pointer(from + by * (static_cast<float>(i) / 4.0f));
      frame();
    }
    h.set_button(PointerButton::primary, false);
    frame();
  }
  // Compares the path alone; the query string is a separate field of the request.
  std::vector<Request> requests_to(std::string_view prefix) const {
    std::vector<Request> out;
    for (const Request &r : api.requests())
      if (r.path.starts_with(prefix)) out.push_back(r);
    return out;
  }
  // The actions the server took for the chats' live positions, in order.
  std::vector<std::string> live_actions() const {
    std::vector<std::string> out;
    // Each recorded body is JSON. A body without an action makes at() throw, which fails the test
    // rather than leaving a gap in the list.
    for (const std::string &body : locations.actions())
      out.push_back(nlohmann::json::parse(body).at("action").get<std::string>());
    return out;
  }

  // Members are constructed in this order and destroyed in reverse. The server therefore exists
  // before the desks that take it and the variables that hold its address, and it outlives the
  // app.
  FakeApi api;
  velmora::testing::fake_api::LocationDesk locations{api};
  velmora::testing::fake_api::MapDesk maps{api};
  velmora::testing::fake_api::MessageLog messages{api};
  velmora::testing::fake_api::ChatDirectory directory{api};
  velmora::testing::fake_api::DeviceKeyDirectory device_keys{api};
  ScopedEnv api_url{"ORVANE_API_URL", api.base_url()};
  ScopedEnv geocoder{"QIV_GEOCODER_URL", api.base_url()};
  ScopedEnv router{"QIV_ROUTER_URL", api.base_url()};
  // Tiles get a path of their own, so the map's tile requests never count among the "/api/" or
  // "/route/" requests that the tests look for.
  ScopedEnv tiles{"QIV_TILE_URL", api.base_url() + "/tiles"};
  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  // Declared before app, which is created with it, so the host is destroyed after the app.
  velmora::testing::HeadlessFrameHost host;
  std::unique_ptr<MessengerApp> app;
  int64_t team = 0;
  double time = 100.0;
};

// ---- the texts and rules ------------------------------------------------------------------------

TEST(PickerTexts, RouteSummaryDirectionsAccuracyAndLiveKeys) {
  location_search::Route route;
  // The fields of a point are latitude, longitude, accuracy in metres (nullopt when unknown) and
  // timestamp in Unix seconds.
  route.origin = {55.75, 37.6, std::nullopt, 0};
  route.distance = 1234;
  route.duration = 61;
  // Minutes are rounded up: 61 s gives 2 min, while exactly 60 s below stays at 1 min. The
  // distance is shown with one decimal, so 1234 m becomes 1.2 km.
  EXPECT_EQ(location_ui::route_summary(route), "\xF0\x9F\x9A\x97 1.2 km \xC2\xB7 2 min");
  route.duration = 60;
  EXPECT_EQ(location_ui::route_summary(route), "\xF0\x9F\x9A\x97 1.2 km \xC2\xB7 1 min");
  // A router's answer is only known to be finite: sizes past any integer are written out.
  route.distance = 1e22;
  // Both values come out at 1e19 (1e22 / 1000 and 6e20 / 60), above the roughly 9.2e18 that a
  // signed 64-bit integer can hold, so a conversion to one would be undefined.
  route.duration = 6e20;
  EXPECT_EQ(location_ui::route_summary(route),
            "\xF0\x9F\x9A\x97 10000000000000000000.0 km \xC2\xB7 10000000000000000000 min");
  route.distance = 1234;
  route.duration = 60;
  // The link puts latitude before longitude, with seven decimals and the origin first. The
  // router's own request path uses the opposite order within each point.
  EXPECT_EQ(location_ui::directions_url(route, {55.7616, -37.2, std::nullopt, 0}),
            "https://www.openstreetmap.org/directions?engine=fossgis_osrm_car&route="
            "55.7500000,37.6000000;55.7616000,-37.2000000");
  // The shortest digits that read back, never in exponent form (a city-level fix is 1e5 m).
  for (const auto &[metres, shown] : {std::pair{12.5, "12.5"}, std::pair{30.0, "30"},
                                      std::pair{100000.0, "100000"}, std::pair{2.5e6, "2500000"},
                                      std::pair{0.00001, "0.00001"}, std::pair{0.0, "0"}})
    EXPECT_EQ(location_ui::accuracy_text("Accuracy", metres),
              std::string("Accuracy: \xC2\xB1") + shown + " m");

  // A key has three parts: the fixed word, a whole number and a non-empty text. The bad ones below
  // each break one rule: empty text, empty number, a letter in the number, another form
  // altogether, and a missing third part.
  EXPECT_EQ(location_ui::parse_live_key("participant:42:abc"),
            (std::pair<int64_t, std::string>{42, "abc"}));
  for (const char *bad :
       {"participant:42:", "participant::abc", "participant:4x:abc", "m-42", "participant:42"})
    EXPECT_FALSE(location_ui::parse_live_key(bad)) << bad;
  // Only these exact values count, and 0 is one of them. A range check would not do, since 600
  // lies between two valid durations and is still refused.
  for (const uint32_t seconds : {0u, 900u, 3600u, 28800u})
    EXPECT_TRUE(location_ui::valid_live_duration(seconds));
  for (const uint32_t seconds : {600u, 1u, 28801u})
    EXPECT_FALSE(location_ui::valid_live_duration(seconds));
}

// ---- the window ---------------------------------------------------------------------------------

TEST_F(Picker, TheAttachMenuOpensAFreshPickerForTheOpenChatOnly) {
  start();
  // Leftovers of an earlier picker; opening a new one has to clear each of them.
  app->location.search_text = "old";
  app->location.places.push_back({});
  app->location.status = "old";
  app->surfaces.attachment_menu = true;
  ASSERT_TRUE(app->open_location());
  EXPECT_FALSE(app->surfaces.attachment_menu);
  ASSERT_TRUE(app->location.draft);
  EXPECT_EQ(app->location.draft->chat_id, team);
  EXPECT_EQ(app->location.draft->live_duration, 900u);
  // Two seconds of slack, since the clock may tick over between opening the picker and this
  // comparison.
  EXPECT_LE(std::abs(app->location.draft->coordinates.timestamp - unix_now()), 2);
  EXPECT_TRUE(app->location.search_text.empty());
  EXPECT_TRUE(app->location.places.empty());
  EXPECT_FALSE(app->location.status);
  EXPECT_EQ(app->location.map.zoom, 2.0);
  frame();
  frame();
  EXPECT_TRUE(shown("live-location-duration"));
  // A new draft offers no live sharing before the device position came.
  EXPECT_FALSE(enabled("share-live-location"));
  // A point on the map can be sent as it stands; only live sharing depends on the point being the
  // device's.
  EXPECT_TRUE(enabled("send-location"));

  // Without an open chat nothing opens.
  app->location.draft.reset();
  // The draft was cleared just above, so one found after the call could only have been made by it.
  app->current_chat_id.reset();
  EXPECT_FALSE(app->open_location());
  EXPECT_FALSE(app->location.draft);
}

TEST_F(Picker, SearchWantsTwoCharactersAndTheServiceGetsTheQuery) {
  start();
  ASSERT_TRUE(app->open_location());
  struct Case {
    const char *text;
    bool allowed;
  };
  // The length is counted after trimming: " a " is three characters long but leaves one and is
  // refused, " ab " leaves two and is allowed.
  for (const Case c : {Case{"a", false}, Case{"    ", false}, Case{" a ", false},
                       Case{" ab ", true}, Case{"кафе", true}}) {
    app->location.search_text = c.text;
    frame();
    EXPECT_EQ(enabled("place-search"), c.allowed) << c.text;
  }
  app->location.search_text = " cafe ";
  frame();
  click("place-search");
  // The field keeps what was typed, spaces included; only the query sent to the service is
  // trimmed.
  EXPECT_EQ(app->location.search_text, " cafe ");
  // The receiver exists for as long as the search is under way, so its absence means that the
  // answer has been taken in.
  ASSERT_TRUE(settle([&] { return !app->location.search_receiver; }));
  const auto asked = requests_to("/api/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "q=cafe&limit=8");
  EXPECT_EQ(asked[0].header("Accept-Language"), "en");
  ASSERT_FALSE(app->location.places.empty());
  frame();
  EXPECT_TRUE(shown("place-result#0"));
  EXPECT_FALSE(app->location.status);
}

TEST_F(Picker, APickedResultThenADraggedMapForgetsTheNameAddressAndRoute) {
  start();
  ASSERT_TRUE(app->open_location());
  location_search::Place cafe;
  cafe.coordinates = {55.7637, 37.6050, std::nullopt, 5};
  cafe.name = "Cafe Pushkin";
  cafe.address = "Tverskoy Boulevard 26A";
  app->location.places = {cafe};
  frame();
  click("place-result#0");
  auto &draft = *app->location.draft;
  EXPECT_EQ(draft.name, "Cafe Pushkin");
  EXPECT_EQ(draft.address, "Tverskoy Boulevard 26A");
  EXPECT_EQ(draft.coordinates, cafe.coordinates);
  EXPECT_EQ(app->location.map.zoom, 14.0);
  EXPECT_DOUBLE_EQ(app->location.map.center_latitude, 55.7637);
  EXPECT_TRUE(shown("location-place-name"));

  // The route is planted by hand, with no router involved. It lives in two places, the summary's
  // route and the line drawn on the map, and moving the point has to clear both.
  location_search::Route route;
  route.destination = cafe.coordinates;
  route.points = {Coordinates{55.75, 37.6, std::nullopt, 5}, cafe.coordinates};
  app->location.route = route;
  app->location.map.route = route.points;
  frame();
  EXPECT_TRUE(shown("location-open-navigation"));
  drag("location-map", {40, 25});
  ASSERT_TRUE(app->location.draft);
  EXPECT_FALSE(app->location.draft->name);
  EXPECT_FALSE(app->location.draft->address);
  EXPECT_FALSE(app->location.route);
  EXPECT_TRUE(app->location.map.route.empty());
  // The new latitude depends on the map's projection and zoom, so the test asks only that it
  // changed.
  EXPECT_NE(app->location.draft->coordinates.latitude, 55.7637);
  EXPECT_FALSE(shown("location-open-navigation"));
}

TEST_F(Picker, DraggingTheLatitudeDropsTheAccuracyAndRecentres) {
  start();
  ASSERT_TRUE(app->open_location());
  app->location.draft->coordinates = {10.0, 20.0, 8.0, unix_now()};
  app->location.draft->from_device = true;
  frame();
  EXPECT_TRUE(shown("location-accuracy"));
  // The field moves by 0.0001 degrees per unit of drag, so 100 units turn 10.0 into 10.01. The
  // tolerance of 0.0005 allows for about five units lost at the start of the drag.
  drag("location-latitude", {100, 0});
  const auto &draft = *app->location.draft;
  EXPECT_NEAR(draft.coordinates.latitude, 10.01, 0.0005);
  EXPECT_FALSE(draft.coordinates.accuracy);
  // A point edited by hand is no longer the device's. The accuracy goes as well, because it
  // described the old fix.
  EXPECT_FALSE(draft.from_device);
  EXPECT_EQ(app->location.map.zoom, 14.0);
  EXPECT_DOUBLE_EQ(app->location.map.center_latitude, draft.coordinates.latitude);
  frame();
  EXPECT_FALSE(shown("location-accuracy"));
}

TEST_F(Picker, ARouteLinkSetsThePointAndStartsTheRouteWithoutAClick) {
  start();
  const Coordinates here{55.7500000, 37.6000000, 10.0, unix_now()};
  // The app asks this function for the device's position whenever it needs one; here it supplies
  // the start of the route.
  app->device_position = [here] { return location_ui::PositionResult(here); };
  const Coordinates cafe{55.7637000, 37.6050000, std::nullopt, 0};
  app->open_route_link(cafe);
  ASSERT_TRUE(app->location.draft);
  EXPECT_EQ(app->location.draft->coordinates, cafe);
  EXPECT_EQ(app->location.map.zoom, 14.0);
  frame();
  // The link only leaves a request behind; a single frame is enough for it to be picked up and
  // cleared.
  EXPECT_FALSE(app->location.route_requested);
  ASSERT_TRUE(settle([&] { return app->location.route.has_value(); }));
  const auto asked = requests_to("/route/v1/driving/");
  ASSERT_EQ(asked.size(), 1u);
  // The router takes longitude before latitude, the device's position first and the chosen point
  // second.
  EXPECT_EQ(asked[0].path, "/route/v1/driving/37.6000000,55.7500000;37.6050000,55.7637000");
  EXPECT_FALSE(app->location.map.route.empty());
  frame();
  EXPECT_TRUE(shown("location-route-summary"));
  EXPECT_TRUE(shown("location-open-navigation"));
}

TEST_F(Picker, ARouteThatArrivesAfterThePointMovedDrawsNothing) {
  start();
  const Coordinates here{55.75, 37.6, 10.0, unix_now()};
  app->device_position = [here] { return location_ui::PositionResult(here); };
  // The router holds its answer until the point has moved.
  std::mutex lock;
  // The release flag is guarded by the mutex, because the handler waits for it outside the test's
  // own thread.
  std::condition_variable changed;
  bool release = false;
  api.route("GET", "/route/v1/driving/37.6000000,55.7500000;37.6050000,55.7637000",
            [&](const Request &) {
              std::unique_lock hold(lock);
              // The wait is capped at 20 s, so a test that fails before the release does not leave
              // the request hanging for good.
              changed.wait_for(hold, 20s, [&] { return release; });
              return Reply::json(200, R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",)"
                                      R"("coordinates":[[37.6,55.75],[37.605,55.7637]]},)"
                                      R"("distance":1500.0,"duration":300.0}]})");
            });
  ASSERT_TRUE(app->open_location());
  app->location.draft->coordinates = {55.7637, 37.605, std::nullopt, 0};
  frame();
  click("route-location");
  ASSERT_TRUE(app->location.route_receiver);
  // A few metres away: 0.0001 degrees of latitude is about 11 m.
  drag("location-latitude", {10, 0});
  // Moving the point does not abandon the running request. The outdated answer therefore really
  // arrives and has to be turned away then.
  ASSERT_TRUE(app->location.route_receiver);
  {
    const std::lock_guard hold(lock);
    release = true;
  }
  changed.notify_all();
  // Only once the receiver is gone has the answer been handled; before that, an empty route would
  // prove nothing.
  ASSERT_TRUE(settle([&] { return !app->location.route_receiver; }));
  EXPECT_FALSE(app->location.route);
  EXPECT_TRUE(app->location.map.route.empty());
  frame();
  EXPECT_FALSE(shown("location-open-navigation"));
}

TEST_F(Picker, APointOutOfRangeIsNeverSent) {
  start();
  ASSERT_TRUE(app->open_location());
  // The point counts as the device's and has a current timestamp, so the latitude of 95 is all
  // that keeps live sharing disabled. Below, changing the latitude alone enables both buttons.
  app->location.draft->from_device = true;
  app->location.draft->coordinates = {95.0, 20.0, std::nullopt, unix_now()};
  frame();
  EXPECT_FALSE(enabled("send-location"));
  EXPECT_FALSE(enabled("share-live-location"));
  app->location.draft->coordinates.latitude = 45.0;
  frame();
  EXPECT_TRUE(enabled("send-location"));
  EXPECT_TRUE(enabled("share-live-location"));
}

TEST_F(Picker, FindMyLocationMakesThePointTheDevicesAndOffersLiveSharing) {
  start();
  const Coordinates here{48.1, 11.5, 12.0, unix_now()};
  app->device_position = [here] { return location_ui::PositionResult(here); };
  ASSERT_TRUE(app->open_location());
  frame();
  EXPECT_TRUE(shown("location-copyright"));
  click("locate-device");
  ASSERT_TRUE(settle([&] { return !app->location.device_receiver; }));
  frame();
  // The whole fix is taken over, including its accuracy and timestamp, not just the position.
  EXPECT_EQ(app->location.draft->coordinates, here);
  EXPECT_TRUE(app->location.draft->from_device);
  EXPECT_TRUE(enabled("share-live-location"));
  EXPECT_TRUE(shown("location-accuracy"));

  // Where the desktop has no location service, the window says so and a map point still goes.
  app->device_position = [] {
    return location_ui::PositionResult(std::unexpected(std::string("GeoClue: no service")));
  };
  // This second attempt fails. Its receiver still has to go away, and the draft has to stay usable
  // for the drag that follows.
  click("locate-device");
  ASSERT_TRUE(settle([&] { return !app->location.device_receiver; }));
  frame();
  EXPECT_EQ(app->location.status, "GeoClue: no service");
  EXPECT_TRUE(shown("location-status"));
  drag("location-map", {30, 0});
  EXPECT_TRUE(enabled("send-location"));
  click("send-location");
  // The window closes on the click, while the send runs on in the background; its event receiver
  // disappears once it is done.
  EXPECT_FALSE(app->location.draft);
  ASSERT_TRUE(settle([&] { return app->location.event_receivers.empty(); }));
  const auto page = app->core->messages_page(team, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  // The message is stored locally with a body that reads back as a location.
  EXPECT_TRUE(location_ui::location_types::Location::decode(page->front().body));
}

TEST_F(Picker, SavingToTheProfileWithoutAPositionFindsItFirstThenSavesIt) {
  start();
  // The server stores the profile and answers with the point it was given.
  std::atomic<int> saves{0};
  api.route("POST", "/users/me/profile", [&](const Request &request) {
    ++saves;
    const nlohmann::json body = nlohmann::json::parse(request.body);
    // The sign-in answer's user, from what was sent.
    nlohmann::json user{{"id", 110},
                        {"public_user_id", 11},
                        {"username", "ann"},
                        {"email", ""},
                        {"first_name", body["firstName"]},
                        {"last_name", body["lastName"]},
                        {"phone", nullptr},
                        {"avatar_path", body["avatar_path"]},
                        {"about", ""},
                        {"birthday", body["birthday"]},
                        {"username_color", body["username_color"]},
                        {"profile_coordinates", body["profile_coordinates"]}};
    // The visibility flags go back as they were sent, so the answer does not change the profile's
    // other settings.
    for (const char *flag : {"show_first_name", "show_last_name", "show_username_color",
                             "show_about", "show_avatar", "show_phone", "show_email"})
      user[flag] = body[flag];
    return Reply::json(
        200,
        nlohmann::json{{"token", ""}, {"refresh_token", ""}, {"expires_in", 3600}, {"user", user}}
            .dump());
  });
  const Coordinates here{48.1, 11.5, 12.0, unix_now()};
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  // Holds the position back until the test has looked at the state in between.
  app->device_position = [&]() -> location_ui::PositionResult {
    std::unique_lock hold(lock);
    changed.wait_for(hold, 20s, [&] { return release; });
    return here;
  };
  ASSERT_TRUE(app->open_location());
  frame();
  click("location-save-to-profile");
  ASSERT_TRUE(app->location.draft->save_to_profile);
  // No position yet: the device is asked first, and nothing is saved meanwhile.
  EXPECT_TRUE(app->location.device_receiver);
  EXPECT_FALSE(app->location.profile_receiver);
  EXPECT_FALSE(shown("location-saved-to-profile"));
  {
    const std::lock_guard hold(lock);
    release = true;
  }
  changed.notify_all();
  // This wait has to come first. No profile receiver exists until the position has arrived, so
  // waiting only for its absence would succeed before the save had begun.
  ASSERT_TRUE(settle([&] { return app->location.profile_location_requested; }));
  ASSERT_TRUE(settle([&] { return !app->location.profile_receiver; }));
  // Exactly one save: finding the position must not set off a second one.
  EXPECT_EQ(saves.load(), 1);
  EXPECT_EQ(app->status, "Location saved to profile");
  ASSERT_TRUE(app->active_profile->privacy.coordinates);
  EXPECT_DOUBLE_EQ(app->active_profile->privacy.coordinates->latitude, 48.1);
  frame();
  EXPECT_TRUE(shown("location-saved-to-profile"));
  EXPECT_TRUE(app->location.draft->from_device);
}

// ---- the send job -------------------------------------------------------------------------------

class SendJobs : public Picker {
protected:
  // Builds a job directly, without the window, so nothing has checked the draft beforehand and the
  // job's own checks are what is tested. The target is taken from the core and the active profile
  // at the time of the call.
  location_ui::SendJob job(bool live, Coordinates point, bool from_device) {
    location_ui::SendJob j;
    j.draft.chat_id = team;
    j.draft.coordinates = point;
    j.draft.from_device = from_device;
    j.live = live;
    j.target = target_for(*app->core, app->active_profile->id);
    return j;
  }
  // Runs the job on the calling thread, so every event is already queued when it returns. The
  // channel is unbounded, so the job never blocks although nobody reads until it has ended.
  std::vector<Event> run(const location_ui::SendJob &j) {
    auto [sender, receiver] = common::channel::Channel<Event>::unbounded();
    location_ui::run_send_job(j, sender, [] {});
    std::vector<Event> events;
    while (auto e = receiver.try_recv())
      events.push_back(std::move(*e));
    return events;
  }
  // The text of the first failure, whether of a single send or of a live sharing, or an empty
  // string when nothing failed.
  static std::string failure(const std::vector<Event> &events) {
    for (const Event &e : events) {
      if (const auto *f = std::get_if<Event::SendFailed>(&e.value)) return f->text;
      if (const auto *f = std::get_if<Event::LiveFailed>(&e.value)) return f->text;
    }
    return "";
  }
};

TEST_F(SendJobs, ADevicePointIsSentUntil120SecondsAndRefusedFrom121) {
  start();
  const auto stale = run(job(false, {1.0, 2.0, 5.0, unix_now() - 121}, true));
  EXPECT_EQ(failure(stale), "Location is out of date. Find your location again.");
  // A refused send leaves no message behind, not even locally.
  EXPECT_TRUE(app->core->messages_page(team, 10)->empty());
  // 120 s old at the check (the send itself refreshes nothing of a device point).
  const auto fresh = run(job(false, {1.0, 2.0, 5.0, unix_now() - 119}, true));
  EXPECT_EQ(failure(fresh), "");
  ASSERT_EQ(fresh.size(), 1u);
  // A single send finishes with an empty key; a live sharing finishes with the key it reported at
  // its start.
  EXPECT_EQ(std::get<Event::Finished>(fresh[0].value).key, "");
  EXPECT_EQ(app->core->messages_page(team, 10)->size(), 1u);
}

TEST_F(SendJobs, ALiveDurationOf600IsRefusedBeforeAnyRequest) {
  start();
  auto j = job(true, {1.0, 2.0, 5.0, unix_now()}, true);
  j.draft.live_duration = 600;
  // Counted after start(), which may itself talk to the server, so that only the job's requests
  // could change the number.
  const std::size_t before = api.requests().size();
  const auto events = run(j);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Event::LiveFailed>(events[0].value).text, "Invalid location duration");
  EXPECT_EQ(api.requests().size(), before);
}

TEST_F(SendJobs, LiveSharingAndDevicePointsNeedTracking) {
  start();
  // Switched off before the jobs are built, as start() had turned it on.
  set_tracking(false);
  EXPECT_EQ(failure(run(job(true, {1.0, 2.0, 5.0, unix_now()}, true))),
            "Location tracking is disabled");
  EXPECT_EQ(failure(run(job(false, {1.0, 2.0, 5.0, unix_now()}, true))),
            "Location tracking is disabled");
  // A point chosen by hand needs no tracking.
  EXPECT_EQ(failure(run(job(false, {1.0, 2.0, std::nullopt, 0}, false))), "");
}

// ---- the live loop on a test clock --------------------------------------------------------------

// A clock that moves 10 s with every wait; the test ends the sharing after `waits` waits.
struct TestClock {
  // Atomic, because the loop may run on a job's thread while the test reads the counters.
  std::atomic<int64_t> seconds{0};
  std::atomic<int> waits{0};
  int stop_after = 1000;
  bool hold = false; // each wait lasts until a stop comes, as a real one would for 10 s
  // Returns the two functions the loop uses: the current time, and a wait that answers true when
  // the sharing is to end. Both keep a pointer to this object, so it must outlive the job.
  location_ui::LiveClock clock() {
    return {[this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds)); },
            [this](common::channel::Receiver<location_ui::StopSignal> &stop,
                   std::chrono::seconds span) {
              if (hold) {
                // A stop or a closed channel ends the wait with true. If neither comes within 30 s
                // of real time the answer is false, and the test's time has not moved.
                auto signal = stop.recv_for(std::chrono::seconds(30));
                return signal || signal.error() == common::channel::TryRecvError::disconnected;
              }
              // A stop that is already queued, or a closed channel, ends the sharing before the
              // time advances and before this wait is counted.
              if (auto signal = stop.try_recv();
                  signal || signal.error() == common::channel::TryRecvError::disconnected)
                return true;
              seconds += span.count();
              // The comparison comes after the increment: with stop_after = 4, waits 1 to 4 return
              // false and the fifth returns true, which leaves room for four reads.
              return ++waits > stop_after;
            }};
  }
};

class LiveLoop : public SendJobs {
protected:
  // Runs a live sharing to its end; its events in order.
  std::vector<Event> share(location_ui::PositionSource position, TestClock &clock) {
    // The first point is start_fix; later ones come from the given position source. The clock is
    // used by pointer, so the caller keeps it alive until run() returns.
    auto j = job(true, start_fix, true);
    j.position = std::move(position);
    j.clock = clock.clock();
    return run(j);
  }
  // Counts events by their place in the variant's list of types, so a number passed here depends
  // on the order of those types.
  static int count_of(const std::vector<Event> &events, std::size_t index) {
    int n = 0;
    for (const Event &e : events)
      n += e.value.index() == index ? 1 : 0;
    return n;
  }
  std::size_t updates() const {
    const auto all = live_actions();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), "update"));
  }
  // Stamped when the fixture is constructed, so it is still recent enough to pass the age check of
  // a device point.
  Coordinates start_fix{55.75, 37.61, 10.0, unix_now()};
};

TEST_F(LiveLoop, UnchangedFixesArePublishedOncePerMinute) {
  start();
  TestClock clock;
  // The fourteenth wait ends the loop at 140 s, before a third minute is complete.
  clock.stop_after = 13; // 130 s
  const Coordinates same = start_fix;
  const auto events = share([same] { return location_ui::PositionResult(same); }, clock);
  EXPECT_EQ(failure(events), "");
  // At 60 s and at 120 s.
  EXPECT_EQ(updates(), 2u);
  const auto all = live_actions();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "start");
  EXPECT_EQ(all.back(), "stop");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<Event::LiveStarted>(events.front().value));
  // The key of the start event comes back in the final one, which lets the receiver tell which
  // sharing has ended.
  EXPECT_EQ(std::get<Event::Finished>(events.back().value).key,
            std::get<Event::LiveStarted>(events.front().value).key);
}

TEST_F(LiveLoop, NewerFixesArePublishedAfterEveryWait) {
  start();
  TestClock clock;
  // Four reads cover only 40 s, less than the minute after which an unchanged fix would be
  // repeated. All four updates therefore come from the newer timestamps.
  clock.stop_after = 4;
  std::atomic<int64_t> stamp{start_fix.timestamp};
  const auto events = share(
      [&] {
        return location_ui::PositionResult(Coordinates{55.75, 37.61, 10.0, ++stamp});
      },
      clock);
  EXPECT_EQ(failure(events), "");
  EXPECT_EQ(updates(), 4u);
}

TEST_F(LiveLoop, TwoFailedReadsAndAGoodOneStartTheCountAfresh) {
  start();
  TestClock clock;
  // Nine waits give nine reads. Reads 3, 6 and 9 succeed, which makes three updates and six
  // failures.
  clock.stop_after = 9;
  std::atomic<int> reads{0};
  std::atomic<int64_t> stamp{start_fix.timestamp};
  // fail, fail, fix, fail, fail, fix, …: never three in a row.
  const auto events = share(
      [&]() -> location_ui::PositionResult {
        if (++reads % 3 != 0) return std::unexpected(std::string("no fix yet"));
        return Coordinates{55.75, 37.61, 10.0, ++stamp};
      },
      clock);
  EXPECT_EQ(reads.load(), 9);
  EXPECT_EQ(count_of(events, 1), 6); // SendFailed for each failed read
  EXPECT_EQ(updates(), 3u);
  EXPECT_EQ(live_actions().back(), "stop");
}

TEST_F(LiveLoop, ThreeFailedReadsInARowEndTheSharingWithStop) {
  start();
  TestClock clock;
  const auto events = share(
      [] { return location_ui::PositionResult(std::unexpected(std::string("no fix"))); }, clock);
  // The clock would allow 1000 waits, so stopping after three is the loop's own decision.
  EXPECT_EQ(clock.waits.load(), 3);
  EXPECT_EQ(count_of(events, 1), 3);
  EXPECT_EQ(live_actions(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_TRUE(std::holds_alternative<Event::Finished>(events.back().value));
}

TEST_F(LiveLoop, AStopDuringAReadEndsTheSharingAfterThatRead) {
  start();
  TestClock clock;
  std::mutex lock;
  std::condition_variable changed;
  bool reading = false, release = false;
  std::atomic<int64_t> stamp{start_fix.timestamp};
  auto [sender, receiver] = common::channel::Channel<Event>::unbounded();
  auto j = job(true, start_fix, true);
  j.clock = clock.clock();
  // Announces that a read has begun and then blocks, so the stop below is certain to arrive in the
  // middle of it.
  j.position = [&]() -> location_ui::PositionResult {
    std::unique_lock hold(lock);
    reading = true;
    changed.notify_all();
    changed.wait_for(hold, 20s, [&] { return release; });
    return Coordinates{55.75, 37.61, 10.0, ++stamp};
  };
  // The job returns only when the sharing has ended, so it needs a thread of its own while the
  // test steers it.
  std::thread sharing([&] { location_ui::run_send_job(j, sender, [] {}); });
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, 20s, [&] { return reading; }));
  }
  // No waiting is needed: the start event is sent before the first read, and that read is known to
  // have begun.
  auto started = receiver.try_recv();
  ASSERT_TRUE(started);
  auto &live = std::get<Event::LiveStarted>(started->value);
  ASSERT_TRUE(live.stop.send(location_ui::StopSignal{}));
  {
    const std::lock_guard hold(lock);
    release = true;
  }
  changed.notify_all();
  // Joined before the checks, so the list of actions is complete, and before the mutex and the
  // flags used by the read go out of scope.
  sharing.join();
  // The read's fix still went out, then the next wait saw the stop.
  EXPECT_EQ(live_actions(), (std::vector<std::string>{"start", "update", "stop"}));
  // The first wait led to the read. The second found the stop already queued and returned before
  // being counted.
  EXPECT_EQ(clock.waits.load(), 1);
}

TEST_F(LiveLoop, AnInterfaceGoneAtTheStartGetsStopAndNoMoreEvents) {
  start();
  auto j = job(true, start_fix, true);
  TestClock clock;
  j.clock = clock.clock();
  std::atomic<int> reads{0};
  j.position = [&] {
    ++reads;
    return location_ui::PositionResult(std::unexpected(std::string("unused")));
  };
  auto [sender, receiver] = common::channel::Channel<Event>::unbounded();
  { auto gone = std::move(receiver); }
  // The receiver is destroyed before the job starts, so the start event cannot be delivered. The
  // server has already been told of the sharing by then, hence the stop, and the position is never
  // read.
  location_ui::run_send_job(j, sender, [] {});
  EXPECT_EQ(live_actions(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(reads.load(), 0);
}

// ---- the window's live sharing and the exit -----------------------------------------------------

TEST_F(Picker, TheLiveStatusWindowStopsTheSharingItShows) {
  start();
  TestClock clock;
  // Set before the sharing is started, since the app hands this clock to the job.
  app->live_clock = clock.clock();
  std::atomic<int64_t> stamp{unix_now()};
  app->device_position = [&] {
    return location_ui::PositionResult(Coordinates{55.75, 37.61, 10.0, ++stamp});
  };
  // Between two reads the sharing waits for the window's clock; here it holds still.
  clock.hold = true;
  ASSERT_TRUE(app->open_location());
  app->location.draft->coordinates = {55.75, 37.61, 10.0, unix_now()};
  app->location.draft->from_device = true;
  frame();
  click("share-live-location");
  EXPECT_FALSE(app->location.draft);
  // Marks the time between the click and the start event, in which there is no entry to stop yet.
  EXPECT_TRUE(app->location.live_starting);
  ASSERT_TRUE(settle([&] { return shown("live-location-stop") != nullptr; }));
  EXPECT_FALSE(app->location.live_starting);
  EXPECT_TRUE(shown("live-location-status"));
  click("live-location-stop");
  // The entry goes away once the job reports its end, by which time the stop has reached the
  // server.
  ASSERT_TRUE(settle([&] { return app->location.live_shares.empty(); }));
  EXPECT_FALSE(shown("live-location-stop"));
  const auto actions = live_actions();
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.front(), "start");
  EXPECT_EQ(actions.back(), "stop");
  // The job may still be using the clock and the stamp, which are local to this test.
  wait_for_jobs();
  // 900 s asked for by the new draft.
  EXPECT_EQ(nlohmann::json::parse(locations.actions().front()).at("duration_seconds"), 900);
}

TEST_F(Picker, AnExitPublishesStopForASharingThatIsStillReading) {
  start();
  std::mutex lock;
  std::condition_variable changed;
  bool reading = false, release = false;
  TestClock clock;
  app->live_clock = clock.clock();
  const Coordinates here{55.75, 37.61, 10.0, unix_now()};
  app->device_position = [&]() -> location_ui::PositionResult {
    std::unique_lock hold(lock);
    reading = true;
    changed.notify_all();
    // A position read that outlasts the exit's budget.
    changed.wait_for(hold, 20s, [&] { return release; });
    return here;
  };
  ASSERT_TRUE(app->open_location());
  app->location.draft->coordinates = here;
  app->location.draft->from_device = true;
  app->location.draft->live_duration = 0;
  frame();
  ASSERT_TRUE(enabled("share-live-location"));
  click("share-live-location");
  ASSERT_TRUE(settle([&] { return !app->location.live_shares.empty(); }));
  frame();
  EXPECT_TRUE(shown("live-location-stop"));
  {
    std::unique_lock hold(lock);
    // The clock does not hold here, so the first wait passes at once and the loop goes straight
    // into the blocked read. The exit has to begin only after that.
    ASSERT_TRUE(changed.wait_for(hold, 20s, [&] { return reading; }));
  }
  const auto before_exit = std::chrono::steady_clock::now();
  // The read stays blocked throughout, so the loop cannot publish its own stop and the exit has to
  // do it. The budget is 2 s; the check allows one more second for the work around it.
  app->stop_live_shares_for_exit(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - before_exit, 3s);
  const auto actions = live_actions();
  // Counted before the read is released, so this one stop is the exit's.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "stop"), 1);
  EXPECT_TRUE(app->location.live_shares.empty());
  {
    const std::lock_guard hold(lock);
    release = true;
  }
  changed.notify_all();
  wait_for_jobs(); // the loop uses the test's clock and lock until it ends
}

} // namespace
