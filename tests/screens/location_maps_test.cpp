// The map tiles against the fake API's tile server (real PNG pictures; scripted 404, delay, a body
// that is no picture, over-long bodies) with file times set here; the map view's geometry and
// its frames headless; the location card's texts, links, card maps and frames; the info panels'
// map section across a subject switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app/program.hpp"
#include "client_core/models.hpp"
#include "screens/location_card.hpp"
#include "screens/location_map.hpp"
#include "screens/location_provider.hpp"
#include "screens/location_ui.hpp"
#include "screens/map_tiles.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/map_desk.hpp"
#include "support/kill_at_step.hpp"
#include "support/scoped_env.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
namespace tk = ui::toolkit;
using location_ui::Coordinates;
using location_ui::Map;
using location_ui::TileKey;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits for a state, never a fixed time.
template <class F> bool eventually(F done, std::chrono::seconds limit = 20s) {
  // The state is tested before the clock, so one that already holds returns at once. When time
  // runs out the result is false and nothing else is reported, so callers wrap the call in an
  // assertion.
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The fake's tile server as the program's tile base.
struct TileServer {
  // Declared first because the desk and the variable are both built from it. They are destroyed in
  // reverse, so the old tile address is back before the server stops.
  fake::FakeApi api;
  fake::MapDesk maps{api};
  velmora::testing::ScopedEnv env{"QIV_TILE_URL", api.base_url() + fake::MapDesk::tile_prefix};

  // Counts requests by path whatever the answer was, so a 404 counts as well. A tile served from
  // the cache adds nothing, which is how the tests tell a download from a cache hit.
  std::size_t tile_requests() const {
    std::size_t n = 0;
    for (const auto &r : api.requests())
      if (r.path.starts_with(fake::MapDesk::tile_prefix)) ++n;
    return n;
  }
};

// Moves the file's times back by the given seconds; a negative value puts them in the future.
// Fractions are cut, so the file is at least that old. The assertion leaves only this helper, not
// the test that called it.
void set_age(const fs::path &path, std::int64_t seconds) {
  const auto now = std::chrono::system_clock::now();
  const auto at = std::chrono::system_clock::to_time_t(now) - seconds;
  const timespec times[2] = {{at, 0}, {at, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reads the raw bytes, and gives an empty string for a file that cannot be opened.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---- tiles --------------------------------------------------------------------------------------

TEST(MapTiles, PathsComeOnlyFromKeysInRange) {
  const fs::path folder = "/x";
  EXPECT_EQ(location_ui::tile_cache_path(folder, {12, 2200, 1343}), folder / "12-2200-1343.png");
  // Zoom runs from 1 to 18, and x and y from 0 to 2^z - 1. At zoom 2 there are four columns, 0 to
  // 3, so x = 4 is the first one outside.
  for (const TileKey bad : {TileKey{0, 0, 0}, TileKey{19, 0, 0}, TileKey{2, 4, 0},
                            TileKey{2, 0, -1}, TileKey{1, -1, 0}})
    EXPECT_FALSE(location_ui::tile_cache_path(folder, bad)) << bad.z << " " << bad.x;
  EXPECT_EQ(location_ui::tile_texture_name({12, 2200, 1343}), "map-(12, 2200, 1343)");
  // The refusal comes from tile() itself, so a bad key cannot reach the network or name a file in
  // the cache.
  EXPECT_FALSE(location_ui::tile({19, 0, 0}));
}

TEST(MapTiles, AFreshCacheFileIsUsedAWeekOldOneIsDownloadedAgainAndItsFailureFailsTheTile) {
  TileServer server;
  const TileKey key{3, 4, 2};
  auto first = location_ui::tile(key);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(server.tile_requests(), 1u);
  const fs::path file = *location_ui::tile_cache_path(location_ui::tile_cache_folder(), key);
  EXPECT_EQ(read_file(file), fake::MapDesk::tile_png(3, 4, 2)) << "the bytes as sent";
  // No temporary left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(file.parent_path()))
    ++entries;
  // The folder holds the tile and nothing else, so the file written on the way was renamed and not
  // copied.
  EXPECT_EQ(entries, 1u);
  const auto agent = server.api.requests().back().header("User-Agent");
  ASSERT_TRUE(agent);
  EXPECT_TRUE(agent->starts_with("Velmora/")) << *agent;
  EXPECT_EQ(std::count(agent->begin(), agent->end(), '.'), 1 + 1) << *agent; // x.y and the site

  // A week is 604,800 seconds. One second less is still fresh, so the request count must not move.
  set_age(file, 604'799);
  ASSERT_TRUE(location_ui::tile(key));
  EXPECT_EQ(server.tile_requests(), 1u) << "still fresh";

  // At exactly a week the file is stale. The server now answers 404, which shows whether the old
  // bytes would be passed off as a success.
  set_age(file, 604'800);
  server.maps.answer_tiles(fake::Reply::status_only(404));
  EXPECT_FALSE(location_ui::tile(key)) << "the stale file is not used";
  EXPECT_EQ(server.tile_requests(), 2u);

  // A time ahead of the clock does not count as fresh, or a wrong clock at download could keep a
  // tile in use long past its week.
  set_age(file, -3600); // a time in the future
  // An empty optional takes the scripted answer away, and the desk serves its own pictures again.
  server.maps.answer_tiles(std::nullopt);
  ASSERT_TRUE(location_ui::tile(key));
  EXPECT_EQ(server.tile_requests(), 3u);
}

// A download killed between its flushed temporary and the rename: no torn tile counts as fresh,
// and the next start removes the temporary it left, nothing else.
TEST(MapTiles, ADownloadKilledBeforeItsRenameLeavesOnlyATemporaryThatTheNextStartRemoves) {
  TileServer server;
  // A finished tile beside the one that gets interrupted, to show that the clean-up leaves
  // complete files alone.
  ASSERT_TRUE(location_ui::tile({3, 4, 3}));
  const fs::path folder = location_ui::tile_cache_folder();
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto &entry : fs::directory_iterator(folder))
      out.insert(entry.path().filename().string());
    return out;
  };
  // An old temporary of a name that is no tile's is not the cache's to remove.
  std::ofstream(folder / ".notes.png.tmp-1-1-1") << "not ours";
  // The file is made an hour old, so it is its name that saves it from the clean-up and not its
  // being recent.
  set_age(folder / ".notes.png.tmp-1-1-1", 3600);
  const TileKey key{3, 4, 2};
  EXPECT_TRUE(
      velmora::testing::killed_at_step("temporary written", [&] { (void)location_ui::tile(key); }));
  const auto left = names();
  // The three are the foreign file, the finished tile and the temporary of the interrupted one.
  ASSERT_EQ(left.size(), 3u);
  // The tile's real name appears only with the rename. If it were here, the next lookup would take
  // it for a fresh tile.
  EXPECT_FALSE(left.contains("3-4-2.png"));
  EXPECT_TRUE(std::ranges::any_of(left, [](const std::string &n) {
    return n.starts_with(".3-4-2.png.tmp-");
  })) << "the kill left its temporary";

  app::program::remove_crash_leftovers();
  EXPECT_EQ(names(), (std::set<std::string>{".notes.png.tmp-1-1-1", "3-4-3.png"}));
  // The interrupted key is not spoiled: the same tile can be loaded again and ends with the full
  // bytes under its real name.
  ASSERT_TRUE(location_ui::tile(key));
  EXPECT_EQ(read_file(folder / "3-4-2.png"), fake::MapDesk::tile_png(3, 4, 2));
}

TEST(MapTiles, SizeAndPictureLimits) {
  TileServer server;
  const std::string png = fake::MapDesk::tile_png(5, 1, 1);
  // A picture with trailing bytes up to the limit is a picture still.
  std::string exactly = png + std::string(1'000'000 - png.size(), '\0');
  server.maps.answer_tiles(fake::Reply::text(200, exactly, "image/png"));
  EXPECT_TRUE(location_ui::tile({5, 1, 1}));
  server.maps.answer_tiles(fake::Reply::text(200, exactly + "x", "image/png"));
  // Each answer is tried under a key of its own, so the tile cached by the first case cannot stand
  // in for a later one.
  const auto large = location_ui::tile({5, 1, 2});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "Map tile is too large");

  // Looks for the file under its final name. A refused body must not be there, or it would be used
  // as fresh for a week.
  const auto cached = [](TileKey k) {
    return fs::exists(*location_ui::tile_cache_path(location_ui::tile_cache_folder(), k));
  };
  EXPECT_FALSE(cached({5, 1, 2}));
  server.maps.answer_tiles(fake::Reply::text(200, "<html>busy</html>", "text/html"));
  EXPECT_FALSE(location_ui::tile({5, 1, 3}));
  EXPECT_FALSE(cached({5, 1, 3})) << "a body that is no picture is not cached";

  // 1025 pixels wide: refused on its header.
  std::string wide = png;
  // A PNG keeps its width big-endian in bytes 16 to 19, behind the 8-byte signature and the length
  // and type of the first chunk. 0x0401 is 1025.
  wide[16] = 0, wide[17] = 0, wide[18] = 0x04, wide[19] = 0x01;
  server.maps.answer_tiles(fake::Reply::text(200, wide, "image/png"));
  EXPECT_FALSE(location_ui::tile({5, 1, 4}));
  EXPECT_FALSE(cached({5, 1, 4}));

  // The body itself is a good picture, so the 300 ms limit against a 3 s delay is what makes this
  // load fail.
  server.maps.answer_tiles(fake::Reply::text(200, png, "image/png").after(3s));
  location_ui::TileSettings quick;
  quick.timeout = 300ms;
  EXPECT_FALSE(location_ui::tile({5, 1, 5}, quick)) << "a slow server times out";
}

TEST(MapTiles, AMapLoadsTwoAtATimeAndTwoMapsOfOneKeyDownloadItOnce) {
  TileServer server;
  // The delay keeps the first two loads running while the next requests are made. With instant
  // answers a slot could be free again and the third request would be accepted.
  server.maps.answer_tiles(
      fake::Reply::text(200, fake::MapDesk::tile_png(4, 1, 1), "image/png").after(400ms));
  Map map;
  const auto now = Clock::now();
  EXPECT_TRUE(location_ui::request_tile(map, {4, 1, 1}, {}, now));
  EXPECT_TRUE(location_ui::request_tile(map, {4, 2, 1}, {}, now));
  EXPECT_FALSE(location_ui::request_tile(map, {4, 3, 1}, {}, now)) << "three visible, two loads";
  // This list spans all maps, not one: it is what stops a second map from loading a key that is
  // already on its way.
  EXPECT_EQ(location_ui::running_tile_jobs().size(), 2u);
  Map other;
  // The other map has both slots free, so the refusal comes from the key that is already loading
  // and not from the limit of two.
  EXPECT_FALSE(location_ui::request_tile(other, {4, 1, 1}, {}, now)) << "one key loads once";
  ASSERT_TRUE(eventually([] { return location_ui::running_tile_jobs().empty(); }));
  server.maps.answer_tiles(std::nullopt);
  // Accepted again now that the key is free. The new job finds the file the first map's load
  // wrote, so the count below stays at two.
  EXPECT_TRUE(location_ui::request_tile(other, {4, 1, 1}, {}, now));
  ASSERT_TRUE(eventually([] { return location_ui::running_tile_jobs().empty(); }));
  EXPECT_EQ(server.tile_requests(), 2u) << "the second map found the cache file";
}

TEST(MapTiles, ALoadThatThrowsFreesItsSlotAndAFailureWaitsSixtySeconds) {
  Map map;
  const auto start = Clock::now();
  // An exception in the loader must neither end the program nor keep the slot, since two such
  // losses would stop a map from loading for good.
  const location_ui::TileLoader throws = [](const TileKey &) -> location_ui::TileResult {
    throw std::runtime_error("disk on fire");
  };
  ASSERT_TRUE(location_ui::request_tile(map, {2, 1, 1}, {}, start, throws));
  ASSERT_TRUE(eventually([] { return location_ui::running_tile_jobs().empty(); }));
  tk::Headless headless;
  // A finished job only leaves its result waiting. Collecting moves the key from pending to failed
  // and stamps it with the time given, from which the wait is counted.
  headless.run([&](tk::Context &ctx) { location_ui::collect_tiles(map, ctx, start); });
  EXPECT_TRUE(map.pending_tiles.empty());
  ASSERT_TRUE(map.failed_tiles.contains({2, 1, 1}));
  const location_ui::TileLoader works = [](const TileKey &k) -> location_ui::TileResult {
    const std::string png = fake::MapDesk::tile_png(k.z, k.x, k.y);
    return std::vector<std::uint8_t>(png.begin(), png.end());
  };
  // At exactly 60 s the key is still held back; half a second later it may be tried again. The
  // times are passed in, so the test does not have to wait for them.
  EXPECT_FALSE(location_ui::request_tile(map, {2, 1, 1}, {}, start + 60s, works));
  EXPECT_TRUE(location_ui::request_tile(map, {2, 1, 1}, {}, start + 60500ms, works));
}

// A texture maker that counts what lives.
struct Textures {
  // An id is here from its upload until its release, so an empty set means that nothing leaked.
  std::set<std::uint64_t> live;
  std::vector<std::string> names;
  std::uint64_t next = 1;
  // Both callbacks hold a pointer to this object, so it must outlive each texture made through
  // them. The tests declare their map after it, which destroys the map first.
  void bind(tk::Context &ctx) {
    ui::icons::set_texture_upload(
        ctx,
        [this](std::string_view name, int, int,
               std::span<const std::uint8_t>) -> std::optional<tk::TextureId> {
          names.emplace_back(name);
          live.insert(next);
          return next++;
        },
        [this](tk::TextureId id) { live.erase(id); });
  }
};

TEST(MapTiles, BytesBecomeTexturesOnTheInterfaceThreadAndNonPicturesFail) {
  tk::Headless headless;
  Textures textures;
  textures.bind(headless.ctx());
  Map map;
  // Stands in for a finished worker: the result is already in the channel when the map gets the
  // receiving end, so one collect is enough and no thread takes part.
  const auto feed = [&](TileKey key, std::string bytes) {
    auto [sender, receiver] = common::channel::Channel<location_ui::TileResult>::unbounded();
    (void)sender.send(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    map.pending_tiles.emplace(key, std::move(receiver));
  };
  feed({3, 1, 1}, fake::MapDesk::tile_png(3, 1, 1));
  feed({3, 1, 2}, "not a picture");
  {
    // A channel closed without a value is what a worker that died leaves behind. It has to end as
    // a failed tile, or the key would stay pending and never be asked for again.
    auto [sender, receiver] = common::channel::Channel<location_ui::TileResult>::unbounded();
    map.pending_tiles.emplace(TileKey{3, 1, 3}, std::move(receiver));
  } // the sender gone without a word
  headless.run([&](tk::Context &ctx) { location_ui::collect_tiles(map, ctx); });
  EXPECT_TRUE(map.pending_tiles.empty());
  ASSERT_EQ(map.tiles.size(), 1u);
  // Only real pictures reach the upload; the bad bytes are turned away before a texture is made.
  EXPECT_EQ(textures.names, std::vector<std::string>{"map-(3, 1, 1)"});
  EXPECT_TRUE(map.failed_tiles.contains({3, 1, 2}));
  EXPECT_TRUE(map.failed_tiles.contains({3, 1, 3}));
  // Assigning an empty map destroys the tile textures, and each gives its id back through the
  // release callback.
  map = Map{};
  EXPECT_TRUE(textures.live.empty()) << "a dropped map frees its textures";
}

TEST(MapTiles, PastSixtyFourTexturesOnlyTheViewsAreKept) {
  tk::Headless headless;
  Textures textures;
  textures.bind(headless.ctx());
  Map map;
  const auto release = ui::icons::texture_release(headless.ctx());
  // These are all 64 tiles of zoom 3, eight by eight. The one of zoom 4 added below makes 65, one
  // over the limit, so pruning has to act.
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y)
      map.tiles.emplace(TileKey{3, x, y}, location_ui::TileTexture(textures.next++, release));
  map.tiles.emplace(TileKey{4, 0, 0}, location_ui::TileTexture(textures.next++, release));
  // The ids were handed out without going through the upload, so they are entered by hand. Without
  // this the releases would find nothing to remove and the count at the end would not match.
  for (const auto &[key, texture] : map.tiles)
    textures.live.insert(texture.id());
  // Zoom 3 at tile size 256, the centre on tile (4, 4), a view of 256 × 256 points.
  const location_ui::TileView view{3, 256, 2048, 4.5 * 256, 4.5 * 256, 256, 256};
  // The world is 8 × 256 = 2048 wide and the centre is at 1152, so the view runs from 1024 to 1280
  // on both axes, which is tile (4, 4). Tile (0, 0) is far outside and has to go.
  location_ui::prune_tiles(map, view);
  EXPECT_LT(map.tiles.size(), 65u);
  EXPECT_FALSE(map.tiles.contains({4, 0, 0})) << "another zoom";
  EXPECT_TRUE(map.tiles.contains({3, 4, 4}));
  EXPECT_FALSE(map.tiles.contains({3, 0, 0}));
  EXPECT_EQ(textures.live.size(), map.tiles.size()) << "pruned textures are freed";
}

// ---- the view -----------------------------------------------------------------------------------

TEST(MapView, ProjectionClampsAtTheWebMercatorEdge) {
  // The width of the whole world in points, here one tile of 256. The projection functions take it
  // in place of a zoom level.
  const double w = 256;
  // Web Mercator sends the poles to infinity, so latitudes are cut at 85.05112878, where the world
  // map becomes a square. Without the cut, 90 would give no usable position.
  EXPECT_DOUBLE_EQ(location_ui::project_y(90, w), location_ui::project_y(85.05112878, w));
  EXPECT_NEAR(location_ui::project_y(85.05112878, w), 0.0, 1e-6);
  EXPECT_NEAR(location_ui::project_y(-85.05112878, w), w, 1e-6);
  EXPECT_NEAR(location_ui::unproject_latitude(-10, w), 85.05112878, 1e-6);
  // Unlike latitude, longitude wraps: 64 of 256 past the right edge is a quarter turn beyond 180,
  // which is -90.
  EXPECT_NEAR(location_ui::unproject_longitude(w + 64, w), -90.0, 1e-9);
}

TEST(MapView, AWheelNotchIsAThirdOfALevelAndTheAnchorStaysPut) {
  EXPECT_DOUBLE_EQ(location_ui::wheel_zoom(1, location_ui::WheelUnit::line), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(location_ui::wheel_zoom(180, location_ui::WheelUnit::point), 1.0);
  EXPECT_DOUBLE_EQ(location_ui::wheel_zoom(1, location_ui::WheelUnit::page), 1.0);
  // The world point under the anchor at zoom 3 is the one under it at zoom 3 1/3.
  const double last = 3, shown = 3 + 1.0 / 3.0;
  const double cx = 900, cy = 700, dx = 60, dy = -40;
  // The result is in the world of the new zoom, 2^(1/3), about 1.26 times larger. The anchor at x
  // = 960 moves to about 1209.5, and taking off its offset of 60 gives a centre of about 1149.5.
  const auto [nx, ny] = location_ui::anchored_center(cx, cy, dx, dy, last, shown);
  const double k = std::exp2(shown - last);
  // Scaling the anchor back to the old zoom must give the point it started from; moving just the
  // centre would let the map slide under the pointer.
  EXPECT_NEAR((nx + dx) / k, cx + dx, 1e-9);
  EXPECT_NEAR((ny + dy) / k, cy + dy, 1e-9);
}

TEST(MapView, FitRouteAcrossTheAntimeridianCentresOnIt) {
  Map map;
  // The points lie two degrees apart across the 180th meridian. A plain mean of the longitudes
  // would be 0, on the far side of the world.
  map.route = {{10, 179, std::nullopt, 0}, {10, -179, std::nullopt, 0}};
  map.fit_route(400, 300);
  // The absolute value is compared because 180 and -180 are the same meridian and either is a
  // right answer.
  EXPECT_NEAR(std::fabs(map.center_longitude), 180.0, 1e-6);
  Map near;
  // Two points that all but coincide. Fitting so small an extent has no natural end, so the zoom
  // is held at 16.
  near.route = {{55.75, 37.62, std::nullopt, 0}, {55.75000001, 37.62, std::nullopt, 0}};
  near.fit_route(400, 300);
  EXPECT_EQ(near.zoom, 16.0);
}

// One map frame of a 400 × 300 window; `input` sets the pass's input first.
struct MapFrame {
  tk::Headless headless{{400, 300}};
  Map map;
  std::optional<Coordinates> picked;
  // Recording has to be on before the first frame, otherwise find() has nothing to return.
  MapFrame() { ui::probe::set_recording(headless.ctx(), true); }
  // The input is set before the pass that reads it. picked is overwritten by each run, so it tells
  // about the last frame and does not gather earlier ones.
  void run(const std::function<void()> &input = {}, bool pick = false) {
    if (input) input();
    headless.run([&](tk::Context &ctx) {
      // The Ui is new in each frame but has the same id, which lets the map's widgets be
      // recognised from one frame to the next. Tests that draw the map themselves repeat this id
      // for that reason.
      tk::Ui ui(ctx, tk::LayerId{}, tk::Id::from_text("map-test"), ctx.screen_rect(),
                ctx.screen_rect());
      picked = map.show(ui, std::nullopt, pick, 200);
    });
  }
  const ui::probe::Record *find(std::string_view id) { return ui::probe::find(headless.ctx(), id); }
};

TEST(MapView, ZoomButtonsStepByLevelsAndStopAtTheEnds) {
  // Points the tile loads at a local port where no server is expected, so the map is drawn without
  // pictures and no request leaves the machine.
  velmora::testing::ScopedEnv offline{"QIV_TILE_URL", "http://127.0.0.1:9"};
  MapFrame frame;
  frame.run();
  EXPECT_EQ(frame.map.zoom, 2.0) << "a new map shows zoom 2";
  const auto *in = frame.find("map-zoom-in");
  ASSERT_TRUE(in);
  // The centre is copied before the click, since the click draws further frames and the record
  // belongs to an earlier one.
  const tk::Vec2 plus = in->rect.center();
  frame.headless.click(plus, [&](tk::Context &ctx) {
    tk::Ui ui(ctx, tk::LayerId{}, tk::Id::from_text("map-test"), ctx.screen_rect(),
              ctx.screen_rect());
    (void)frame.map.show(ui, std::nullopt, false, 200);
  });
  EXPECT_EQ(frame.map.zoom, 3.0);
  // Set directly to reach the end without pressing the button 15 times. 18 and 1 are the same ends
  // that bound a tile's key.
  frame.map.zoom = 18.0;
  frame.run();
  EXPECT_FALSE(frame.find("map-zoom-in")->enabled) << "\"+\" is off at 18";
  EXPECT_TRUE(frame.find("map-zoom-out")->enabled);
  frame.map.zoom = 1.0;
  frame.run();
  EXPECT_FALSE(frame.find("map-zoom-out")->enabled);
}

TEST(MapView, TheWheelZoomsAThirdAroundThePointerAndPickingReturnsTheCentre) {
  velmora::testing::ScopedEnv offline{"QIV_TILE_URL", "http://127.0.0.1:9"};
  MapFrame frame;
  frame.map.center(50, 10);
  frame.map.zoom = 6.0;
  frame.run();
  const auto *area = frame.find("location-map");
  ASSERT_TRUE(area);
  // 80 to the right of the centre and 30 above it, since y grows downwards. Away from the centre,
  // a zoom that ignored the pointer would be noticed.
  const tk::Vec2 at{area->rect.center().x + 80, area->rect.center().y - 30};
  frame.headless.move_pointer(at);
  // One frame with the pointer in place but no wheel, so the map already counts as hovered when
  // the wheel turns.
  frame.run();
  // The place under the pointer, at zoom 6.
  const double w0 = 256.0 * 64;
  // At zoom 6 the world is 256 × 64 = 16,384 wide. The pointer's offset is added to the projected
  // centre and the sum turned back into a latitude, giving the place to follow.
  const double under_lat = location_ui::unproject_latitude(location_ui::project_y(50, w0) - 30, w0);
  const double under_lon =
      location_ui::unproject_longitude(location_ui::project_x(10, w0) + 80, w0);
  // This scroll counts as one notch: the zoom is expected to rise by a third of a level.
  frame.run([&] { frame.headless.scroll({0, 50}); });
  EXPECT_NEAR(*frame.map.zoom, 6.0 + 1.0 / 3.0, 1e-9);
  // The map is drawn on until it rests, because the centre is compared in the next step and must
  // be final.
  frame.headless.settle([&](tk::Context &ctx) {
    tk::Ui ui(ctx, tk::LayerId{}, tk::Id::from_text("map-test"), ctx.screen_rect(),
              ctx.screen_rect());
    (void)frame.map.show(ui, std::nullopt, false, 200);
  });
  // The same place is under the pointer at the new zoom.
  const double w1 = 256.0 * std::exp2(6.0 + 1.0 / 3.0);
  // The place's distance from the new centre is still the pointer's offset of 80, within half a
  // point. The vertical check below does the same for -30.
  EXPECT_NEAR(location_ui::project_x(under_lon, w1) -
                  location_ui::project_x(frame.map.center_longitude, w1),
              80.0, 0.5);
  EXPECT_NEAR(location_ui::project_y(under_lat, w1) -
                  location_ui::project_y(frame.map.center_latitude, w1),
              -30.0, 0.5);
  // The status while no tile could load.
  EXPECT_FALSE(frame.map.failed_tiles.empty() && frame.map.pending_tiles.empty());

  // Picking is on, but the pointer merely rests on the map. Reporting a place here would move a
  // chosen point without the user having done anything.
  frame.run({}, true);
  EXPECT_FALSE(frame.picked) << "no click, no drag: nothing picked";
}

TEST(MapView, APinchIsTheLog2OfItsSpread) {
  struct Case {
    float platform;
    std::optional<float> touch;
    double levels;
  };
  // The level is the base 2 logarithm of the spread, so 4 gives 2 and 0.5 gives -1. For 0 and NaN
  // the logarithm gives no usable number, and the answer must be 0 or the zoom itself would be
  // ruined.
  const Case cases[] = {
      {1.0f, std::nullopt, 0.0},  {2.0f, std::nullopt, 1.0},
      {0.5f, std::nullopt, -1.0}, {2.0f, 4.0f, 2.0}, // a touch gesture wins over the platform's
      {1.0f, 0.0f, 0.0},          {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0},
  };
  for (const Case &c : cases) {
    tk::InputState input;
    input.zoom_factor = c.platform;
    if (c.touch) input.multi_touch = tk::MultiTouch{{}, *c.touch, {}};
    EXPECT_DOUBLE_EQ(location_ui::pinch_zoom(input), c.levels) << c.platform;
  }
}

TEST(MapView, APinchOverTheMapZoomsByItsSpreadAroundThePointerAndWinsOverTheWheel) {
  velmora::testing::ScopedEnv offline{"QIV_TILE_URL", "http://127.0.0.1:9"};
  MapFrame frame;
  frame.map.center(50, 10);
  frame.map.zoom = 6.0;
  frame.run();
  const auto *area = frame.find("location-map");
  ASSERT_TRUE(area);
  // The rectangle is copied, as the frames drawn below record the map anew.
  const tk::Rect map = area->rect;
  // Outside the map a pinch zooms nothing.
  frame.headless.move_pointer({map.center().x, map.min.y - 20});
  frame.run([&] { frame.headless.input().zoom_factor = 2.0f; });
  EXPECT_DOUBLE_EQ(*frame.map.zoom, 6.0);

  const tk::Vec2 at{map.center().x - 60, map.center().y + 40};
  frame.headless.move_pointer(at);
  frame.run();
  const double w0 = 256.0 * 64;
  const double under_lat = location_ui::unproject_latitude(location_ui::project_y(50, w0) + 40, w0);
  const double under_lon =
      location_ui::unproject_longitude(location_ui::project_x(10, w0) - 60, w0);
  // Fingers spread to twice their distance, with a wheel notch in the same frame: one level.
  frame.run([&] {
    // A spread of 2 is one level, 6 to 7. If the wheel were added, the result would be 7 1/3,
    // which the exact comparison below would catch.
    frame.headless.input().multi_touch = tk::MultiTouch{at, 2.0f, {}};
    frame.headless.scroll({0, 50});
  });
  EXPECT_DOUBLE_EQ(*frame.map.zoom, 7.0);
  frame.headless.settle([&](tk::Context &ctx) {
    tk::Ui ui(ctx, tk::LayerId{}, tk::Id::from_text("map-test"), ctx.screen_rect(),
              ctx.screen_rect());
    (void)frame.map.show(ui, std::nullopt, false, 200);
  });
  // The world at zoom 7 is 256 × 128 wide, twice that of zoom 6, so the followed place is
  // projected anew before its distance is taken.
  const double w1 = 256.0 * 128;
  EXPECT_NEAR(location_ui::project_x(under_lon, w1) -
                  location_ui::project_x(frame.map.center_longitude, w1),
              -60.0, 0.5);
  EXPECT_NEAR(location_ui::project_y(under_lat, w1) -
                  location_ui::project_y(frame.map.center_latitude, w1),
              40.0, 0.5);
  // A pinch together halves it back.
  frame.run([&] { frame.headless.input().zoom_factor = 0.5f; });
  EXPECT_DOUBLE_EQ(*frame.map.zoom, 6.0);
}

TEST(MapView, ADragMovesTheViewStopsAtTheWorldsEdgeAndWrapsEastWest) {
  velmora::testing::ScopedEnv offline{"QIV_TILE_URL", "http://127.0.0.1:9"};
  MapFrame frame;
  // Close to both edges the drag has to meet: at zoom 3 the world is 2048 wide, the top is about
  // 230 points away and the antimeridian about 57. The drag covers 300 each way.
  frame.map.center(80, 170);
  frame.map.zoom = 3.0;
  frame.run();
  const auto *area = frame.find("location-map");
  ASSERT_TRUE(area);
  tk::Vec2 at = area->rect.center();
  frame.headless.move_pointer(at);
  frame.run();
  frame.headless.set_button(tk::PointerButton::primary, true);
  // The press gets a frame of its own before the pointer moves, so the drag starts at the map's
  // centre.
  frame.run({}, true);
  // Down and left: north past the edge of the world, and east across the antimeridian.
  for (int i = 0; i < 30; ++i) {
    // The map follows the pointer, so moving it down shows what lies further north, and moving it
    // left what lies further east.
    at = {at.x - 10, at.y + 10};
    frame.headless.move_pointer(at);
    frame.run({}, true);
  }
  ASSERT_TRUE(frame.picked) << "picking while dragged gives the centre";
  EXPECT_NEAR(frame.picked->latitude, frame.map.center_latitude, 1e-9);
  EXPECT_NEAR(frame.map.center_latitude, location_ui::kMaxLatitude, 1e-6) << "the world's edge";
  // 300 points are about 53 degrees at this zoom. 170 + 53 is past 180 and comes out near -137,
  // whereas latitude stops at its limit.
  EXPECT_LT(frame.map.center_longitude, 0.0) << "wrapped round to the west";
  frame.headless.set_button(tk::PointerButton::primary, false);
  frame.run();
}

// ---- the card -----------------------------------------------------------------------------------

location_ui::Location live(std::optional<std::int64_t> expires, bool stopped, std::int64_t fix) {
  location_ui::Location l;
  l.type = "location_live";
  // The last two values are the accuracy in metres and the time of the fix, which the tests set
  // apart from the expiry.
  l.coordinates = {55.75, 37.62, 12.4, fix};
  l.expires_at = expires;
  l.stopped = stopped;
  return l;
}

TEST(LocationCard, LiveStateTitlesAndTheLastUpdate) {
  const std::int64_t now = 1'700'000'000;
  // A share that expires at this very second is over; it needs at least one second left to count
  // as running.
  EXPECT_FALSE(location_ui::live_active(live(now, false, now), now));
  EXPECT_EQ(location_ui::card_title(live(now, false, now), false, true), "Live location ended");
  EXPECT_TRUE(location_ui::live_active(live(now + 1, false, now), now));
  // Without an expiry a share runs until it is stopped, and a stop ends it whatever the expiry
  // says.
  EXPECT_TRUE(location_ui::live_active(live(std::nullopt, false, now), now));
  EXPECT_FALSE(location_ui::live_active(live(std::nullopt, true, now), now));
  // The second argument says whether the share is running, and the third picks English over
  // Russian.
  EXPECT_EQ(location_ui::card_title(live(std::nullopt, false, now), true, true), "Live location");
  EXPECT_EQ(location_ui::card_title(live(std::nullopt, false, now), true, false),
            "Трансляция геопозиции");
  auto named = live(std::nullopt, false, now);
  // A name made of spaces counts as none and falls back to the type's title. A real name, as in "
  // Cafe " below, is shown with its spaces untouched.
  named.name = "   ";
  EXPECT_EQ(location_ui::card_title(named, true, true), "Live location");
  named.type = "location_static";
  EXPECT_EQ(location_ui::card_title(named, false, true), "Location");
  named.name = " Cafe ";
  EXPECT_EQ(location_ui::card_title(named, false, true), " Cafe ");

  const Coordinates fix{1, 2, std::nullopt, now - 120};
  // 120 seconds is the last age shown plainly; from 121 on the note about no recent location is
  // added.
  EXPECT_EQ(location_ui::last_update_text(fix, now, true), "Last update: 120 s");
  EXPECT_EQ(location_ui::last_update_text(fix, now + 1, true),
            "Last update: 121 s \xC2\xB7 no recent location");
  // Here the fix is 380 seconds ahead of the clock, as happens when two devices disagree. The age
  // stops at 0 and is not shown as negative.
  EXPECT_EQ(location_ui::last_update_text(fix, now - 500, true), "Last update: 0 s");

  // Whole metres, halves away from zero, any size a peer may send written out.
  for (const auto &[metres, shown] :
       {std::pair{12.4, "12"}, std::pair{12.5, "13"}, std::pair{13.5, "14"}, std::pair{0.0, "0"},
        std::pair{100000.0, "100000"}, std::pair{1e19, "10000000000000000000"}})
    EXPECT_EQ(location_ui::card_accuracy_text(metres, true),
              std::string("Accuracy: \xC2\xB1") + shown + " m");
  // The literal is split because a hex escape takes in each hex digit that follows, and would
  // swallow the 7.
  EXPECT_EQ(location_ui::card_accuracy_text(7, false), "Точность: \xC2\xB1" "7 m");
}

TEST(LocationCard, RouteLinksRoundTripAndAreReadStrictly) {
  const Coordinates sydney{-33.8688, 151.2093, std::nullopt, 0};
  const std::string link = location_ui::route_link(sydney);
  // Both numbers are written with seven decimals and a dot, the form the reader below takes back
  // without loss for these values.
  EXPECT_EQ(link, "qiv-route:-33.8688000,151.2093000");
  const auto back = location_ui::route_destination(link, 42);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->latitude, -33.8688);
  EXPECT_EQ(back->longitude, 151.2093);
  // The link carries no time, so the timestamp is the one the caller passes in, and the accuracy
  // stays empty.
  EXPECT_EQ(back->timestamp, 42);
  EXPECT_FALSE(back->accuracy);
  // Each entry breaks one rule: a missing or empty number, a space, capitals in the scheme, a
  // latitude above 90, a third number, NaN. Links come in with messages, so nothing is repaired or
  // half read.
  for (const char *bad : {"qiv-route:55.75", "qiv-route: 55.75,37.62", "QIV-ROUTE:55.75,37.62",
                          "qiv-route:95,37", "qiv-route:55.75,37.62,1", "qiv-route:55.75,",
                          "qiv-route:nan,37", "qiv-route:55.75,37.62 ", "https://x/"})
    EXPECT_FALSE(location_ui::route_destination(bad, 1)) << bad;
  EXPECT_EQ(location_ui::external_map_link(sydney),
            "https://www.openstreetmap.org/?mlat=-33.8688000&mlon=151.2093000"
            "#map=16/-33.8688000/151.2093000");
}

TEST(LocationCard, TheThirtyThirdCardClearsTheMapsAndAMovedLiveCardRecentres) {
  location_ui::CardMaps maps;
  // Fills the maps to the limit of 32 without going over it, so nothing may have been cleared yet.
  for (std::int64_t id = 1; id <= 32; ++id)
    (void)location_ui::card_map(maps, id, {10, 10, std::nullopt, 0});
  EXPECT_EQ(maps.clears, 0u);
  (void)location_ui::card_map(maps, 5, {10, 10, std::nullopt, 0});
  EXPECT_EQ(maps.clears, 0u) << "a card already there";
  auto fresh = location_ui::card_map(maps, 33, {10, 10, std::nullopt, 0});
  EXPECT_EQ(maps.clears, 1u);
  // The whole set is emptied and not just its oldest entry, so the new card is the one left.
  EXPECT_EQ(maps.maps.size(), 1u);
  EXPECT_EQ(fresh->map.zoom, 14.0);
  fresh->map.zoom = 5.0;
  const auto before = fresh->map.view_id;
  // The same card with a new latitude. The entry is reused, but the view goes back to the place
  // and to zoom 14, so a moving share stays in sight.
  auto moved = location_ui::card_map(maps, 33, {11, 10, std::nullopt, 5});
  EXPECT_EQ(moved, fresh);
  EXPECT_EQ(moved->map.zoom, 14.0) << "even when the user had zoomed";
  EXPECT_EQ(moved->map.center_latitude, 11.0);
  // The new view_id marks the recentred view as another one than the view the user had moved.
  EXPECT_NE(moved->map.view_id, before);
}

client_core::models::Message location_message(std::int64_t id, const location_ui::Location &l) {
  client_core::models::Message m;
  m.id = id;
  m.chat_id = 1;
  m.author_name = "bob";
  // The encoded form is read without a check, so callers must pass a location that can be encoded.
  m.body = *l.encode();
  m.sent_at = 1'700'000'000;
  return m;
}

TEST(LocationCard, ACardDrawsItsMapOnlyOnScreenAndReturnsItsLinks) {
  velmora::testing::ScopedEnv offline{"QIV_TILE_URL", "http://127.0.0.1:9"};
  tk::Headless headless{{600, 800}};
  ui::probe::set_recording(headless.ctx(), true);
  location_ui::Location place;
  place.type = "location_static";
  place.coordinates = {55.7539, 37.6208, 30, 1'700'000'000};
  place.name = "Cafe Pushkin";
  place.address = "Tverskoy Boulevard 26A";
  const auto m = location_message(77, place);
  location_ui::CardInputs in;
  float height = 0;
  std::optional<std::string> link;
  // Makes a frame function for one position. The row is copied, as the function outlives the call
  // that made it, while the height and the link are written to the test's own variables.
  const auto draw = [&](tk::Rect row) {
    return [&, row](tk::Context &ctx) {
      height = location_ui::card_row_height(ctx, m, place, in);
      tk::Ui ui(ctx, tk::LayerId{}, tk::Id::from_text("timeline"), ctx.screen_rect(),
                ctx.screen_rect());
      auto out = location_ui::message_card(ui, m, place, in, row);
      // A click takes more than one frame and the link comes out of just one of them, so it is
      // kept and not overwritten by a later empty result.
      if (out.open_link) link = out.open_link;
    };
  };
  // Off screen: space only, no map.
  headless.run(draw(tk::Rect::from_min_size({0, 2000}, {600, 500})));
  // A card outside the view takes up its room but gets no map, so a long chat does not load tiles
  // for places nobody sees.
  EXPECT_TRUE(location_ui::card_maps(headless.ctx())->maps.empty());
  headless.run(draw(tk::Rect::from_min_size({0, 0}, {600, 500})));
  EXPECT_EQ(location_ui::card_maps(headless.ctx())->maps.size(), 1u);
  EXPECT_GT(height, location_ui::kCardMapRoom + 100);
  const auto *route = ui::probe::find(headless.ctx(), "location-card-route");
  ASSERT_TRUE(route);
  // The row starts at y = 0, so the link's lower edge can be compared with the card's height
  // directly.
  EXPECT_LT(route->rect.max.y, height) << "the links lie inside the card";
  headless.click(route->rect.center(), draw(tk::Rect::from_min_size({0, 0}, {600, 500})));
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, "qiv-route:55.7539000,37.6208000");
  // Emptied so that the second click cannot pass on the link of the first.
  link.reset();
  const auto *open = ui::probe::find(headless.ctx(), "location-card-open");
  ASSERT_TRUE(open);
  headless.click(open->rect.center(), draw(tk::Rect::from_min_size({0, 0}, {600, 500})));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->starts_with("https://www.openstreetmap.org/?mlat=55.7539000")) << *link;
  // The map's loads read the tile address this test set: they end before it is put back.
  EXPECT_TRUE(eventually([] { return location_ui::running_tile_jobs().empty(); }));
}

TEST(LocationCard, ARunningLiveCardAsksForFramesOnlyWhileItIsSeen) {
  velmora::testing::ScopedEnv offline{"QIV_TILE_URL", "http://127.0.0.1:9"};
  tk::Headless headless{{600, 800}};
  location_ui::Location live;
  live.type = "location_live";
  live.coordinates = {55.7539, 37.6208, 30, location_provider::now()};
  // The share still has an hour to run by the real clock, so it cannot expire while the test waits
  // for the loads.
  live.expires_at = location_provider::now() + 3600;
  const auto m = location_message(78, live);
  const location_ui::CardInputs in;
  const auto draw = [&](tk::Rect row) {
    return [&, row](tk::Context &ctx) {
      tk::Ui ui(ctx, tk::LayerId{}, tk::Id::from_text("timeline"), ctx.screen_rect(),
                ctx.screen_rect());
      (void)location_ui::message_card(ui, m, live, in, row);
    };
  };
  const tk::Rect on_screen = tk::Rect::from_min_size({0, 0}, {600, 500});
  // The map's tile loads (to a closed port) ask for frames while they run: frames until a frame
  // finds none running and starts none.
  const auto tiles_done = [&](const auto &frame) {
    return eventually([&] {
      headless.run(frame);
      return location_ui::running_tile_jobs().empty();
    });
  };
  // Past the map's first loads the halo's breathing sets the pace.
  ASSERT_TRUE(tiles_done(draw(on_screen)));
  headless.settle(draw(on_screen), 20);
  auto asked = headless.run(draw(on_screen)).repaint_after;
  ASSERT_TRUE(asked);
  // The card must ask for its next frame no later than the halo's pace; the tiny addition takes up
  // rounding.
  EXPECT_LE(*asked, location_ui::kPulseFrameSeconds + 1e-9);

  // Scrolled away: nothing of it moves on screen, so it asks for nothing.
  const tk::Rect away = tk::Rect::from_min_size({0, 2000}, {600, 500});
  // The first frame away may still carry a request from when the card was seen, so the second one
  // is judged.
  headless.run(draw(away));
  EXPECT_FALSE(headless.run(draw(away)).repaint_after);

  // Animations off: the halo stands still, and the seconds of the last update tick once a second.
  tk::Style still = headless.ctx().style();
  // A zero animation time is how the style says that nothing should move.
  still.animation_time = 0.0f;
  headless.ctx().set_style(still);
  ASSERT_TRUE(tiles_done(draw(on_screen)));
  headless.settle(draw(on_screen), 20);
  asked = headless.run(draw(on_screen)).repaint_after;
  ASSERT_TRUE(asked);
  // The bound is turned round here: with the halo still, asking sooner than the one-second tick
  // would draw frames that change nothing.
  EXPECT_GE(*asked, location_ui::kLastUpdateTickSeconds - 1e-9);

  // An ended share neither breathes nor counts.
  live.stopped = true;
  // The default style brings the animations back, so the silence checked below comes from the
  // ended share and not from the still style.
  headless.ctx().set_style(tk::Style{});
  // The state is part of the message's body, so the message is built again after the change and
  // agrees with the location passed beside it.
  const auto ended = location_message(78, live);
  const auto draw_ended = [&](tk::Context &ctx) {
    tk::Ui ui(ctx, tk::LayerId{}, tk::Id::from_text("timeline"), ctx.screen_rect(),
              ctx.screen_rect());
    (void)location_ui::message_card(ui, ended, live, in, on_screen);
  };
  ASSERT_TRUE(tiles_done(draw_ended));
  headless.settle(draw_ended, 20);
  EXPECT_FALSE(headless.run(draw_ended).repaint_after);
  EXPECT_TRUE(eventually([] { return location_ui::running_tile_jobs().empty(); }));
}

// ---- the section ------------------------------------------------------------------------------

TEST(SectionMap, ASubjectSwitchMidLoadKeepsOnlyTheNewMarkers) {
  location_ui::SectionMap section;
  const screens::account_guard::AccountTarget nobody;
  std::vector<std::function<void()>> jobs;
  // Keeps the jobs and starts no thread, so the test decides when each load ends. Returning true
  // reports the job as started.
  const location_ui::SectionMap::Spawn keep = [&](std::function<void()> job) {
    jobs.push_back(std::move(job));
    return true;
  };
  EXPECT_TRUE(section.advance(5, false, true, 100.0, 300, nobody, keep, {}));
  ASSERT_EQ(jobs.size(), 1u);
  // The panel shows another user before the first load ends.
  EXPECT_TRUE(section.advance(6, false, true, 100.1, 300, nobody, keep, {}));
  // A second load was started although the first has not ended: a new subject does not wait for
  // the old one's answer.
  ASSERT_EQ(jobs.size(), 2u);
  jobs[0](); // the first user's load ends: its list goes nowhere
  // The second job is never run, so a marker found here could only have come from the user who is
  // no longer shown.
  EXPECT_TRUE(section.section_markers.empty());
  EXPECT_EQ(section.subject, 6);
}

} // namespace
