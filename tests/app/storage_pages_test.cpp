// The Device storage and Auto-delete settings pages, the chat scope of the auto-delete controls
// and the Chat folders page, drawn in the settings window by the window layer each frame after
// the frame logic, over a real store at the default place (where the jobs open their own), cache
// files written by the media cache and the loopback fake API's auto-delete routes. The page
// widgets' pure parts are tested without a frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/service/media_cache.hpp"
#include "screens/device_storage_ui.hpp"
#include "screens/settings_window.hpp"
#include "signed_in_jobs_fixture.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/headless.hpp"

namespace {

using namespace std::chrono_literals;
using screens::SettingsPage;
using ui::toolkit::Id;
using ui::toolkit::LayerId;
using ui::toolkit::PointerButton;
using ui::toolkit::Rect;
using ui::toolkit::Vec2;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;
namespace dsu = device_storage_ui;
namespace ds = client_core::storage::device_storage;
namespace fs = std::filesystem;

// ---- the widgets without a frame ----------------------------------------------------------------

TEST(StorageWidgets, SizesAreFormattedByTheirUnit) {
  // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
  // megabyte, so it stays in KB and 1023.999 rounds up to "1024.0 KB". Bytes print whole, KB and
  // MB with one decimal, GB with two. No unit is larger than GB, so 2^64 / 2^30 prints as
  // 17179869184.
  const struct {
    std::uint64_t bytes;
    std::string_view text;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"},
               {1073741824, "1.00 GB"},
               {UINT64_MAX, "17179869184.00 GB"}};
  for (const auto &c : cases)
    EXPECT_EQ(dsu::storage_size(c.bytes), c.text) << c.bytes;
}

// Seven kinds of UINT64_MAX / 4 each add up to about 1.75 times what 64 bits hold. A plain sum
// would wrap to a plausible smaller number, so the total has to stop at UINT64_MAX.
TEST(StorageWidgets, TotalsSaturateAndSharesRound) {
  dsu::KindSizes sizes{};
  sizes.fill(UINT64_MAX / 4);
  EXPECT_EQ(dsu::total_size(sizes), UINT64_MAX);
  EXPECT_EQ(dsu::storage_size(dsu::total_size(sizes)), "17179869184.00 GB");
  // 33.3 goes down and 66.7 goes up, which tells rounding to the nearest percent from truncation.
  EXPECT_EQ(dsu::share_text(1, 3), "33%");
  EXPECT_EQ(dsu::share_text(2, 3), "67%");
  // An empty total must not be divided by; the share of nothing is 0%.
  EXPECT_EQ(dsu::share_text(0, 0), "0%");
  // The largest possible part and whole: multiplying the part by 100 in 64 bits would overflow
  // here and give a wrong percentage.
  EXPECT_EQ(dsu::share_text(UINT64_MAX, UINT64_MAX), "100%");
  ds::Selection only_images{};
  only_images[ds::image] = true;
  sizes = {10, 20, 30, 40, 50, 60, 70};
  // A selection covers the six file kinds, with images at index 0, so one tick yields just the
  // first size.
  EXPECT_EQ(dsu::selected_size(sizes, only_images), 10u);
  EXPECT_EQ(dsu::selected_size(sizes, ds::Selection{}), 0u);
  // 10 + 20 + 30 + 40 + 50 + 60 = 210 leaves out the seventh entry, the database, which cannot be
  // cleared as a file kind. The total below adds its 70 and reaches 280.
  EXPECT_EQ(dsu::file_kinds_size(sizes), 210u);
  EXPECT_EQ(dsu::total_size(sizes), 280u);
}

// One distinct colour per kind, with red 1, 11, 21 and so on up to 61, so that a vertex's colour
// alone tells which kind's sweep it belongs to.
std::array<ui::toolkit::Color32, dsu::kind_count> test_colours() {
  std::array<ui::toolkit::Color32, dsu::kind_count> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = ui::toolkit::Color32::from_rgb(static_cast<std::uint8_t>(10 * i + 1), 0, 0);
  return colours;
}

// With a single non-zero kind the sweep is the whole circle, which makes the segment count and the
// end points computable by hand.
TEST(StorageWidgets, TheRingOfZerosIsEmptyAndOneKindIsAFullCircleOf220Segments) {
  const Vec2 centre{100, 100};
  EXPECT_TRUE(dsu::storage_ring_mesh(centre, dsu::KindSizes{}, test_colours()).vertices.empty());

  dsu::KindSizes one{};
  one[3] = 5000;
  const auto mesh = dsu::storage_ring_mesh(centre, one, test_colours());
  // ceil(2 pi x 35) = 220 segments: 221 pairs of vertices, two triangles each.
  ASSERT_EQ(mesh.vertices.size(), 442u);
  // 220 segments x 2 triangles x 3 indices = 1320.
  EXPECT_EQ(mesh.indices.size(), 440u * 3);
  for (const auto &v : mesh.vertices)
    EXPECT_EQ(v.color, test_colours()[3]);
  // It starts at the top and closes there; inner and outer radius 59 and 81.
  EXPECT_NEAR(mesh.vertices.front().pos.x, 100, 1e-3);
  // Vertices come in pairs, the inner one first and the outer one after it. The y axis points
  // down, so the top of the ring is the centre minus the radius: 100 - 59 = 41 inside and 100 - 81
  // = 19 outside.
  EXPECT_NEAR(mesh.vertices.front().pos.y, 100 - 59, 1e-3);
  EXPECT_NEAR(mesh.vertices[1].pos.y, 100 - 81, 1e-3);
  // Index 440 is 2 x 220, the inner vertex of the 221st and last pair. The circle is closed by a
  // repeated pair at the top and not by indices that return to the first one.
  EXPECT_NEAR(mesh.vertices[440].pos.x, 100, 1e-3);
  EXPECT_NEAR(mesh.vertices[440].pos.y, 100 - 59, 1e-3);
  // An index past the vertex array would make the renderer read outside it.
  for (const std::uint32_t index : mesh.indices)
    EXPECT_LT(index, mesh.vertices.size());
}

// Each sweep gets its segments by its own angle, rounded up, so even a share far below one pixel
// keeps one segment and does not become an empty or broken strip.
TEST(StorageWidgets, ATinySweepGetsOneSegmentAndTheSweepsCloseTheCircle) {
  dsu::KindSizes sizes{};
  sizes[0] = 1;
  sizes[6] = 10'000'000'000; // a sweep of 6e-10 rad for the image
  const auto mesh = dsu::storage_ring_mesh({0, 0}, sizes, test_colours());
  // Counts a kind's vertices by colour; neighbouring kinds share no vertices, since each needs its
  // own colour at the common edge.
  const auto coloured = [&](std::size_t kind) {
    return std::ranges::count(mesh.vertices, test_colours()[kind], &ui::toolkit::Vertex::color);
  };
  EXPECT_EQ(coloured(0), 4) << "one segment: two pairs";
  // The other kind's sweep is short of the full circle by 6e-10 rad, and 219.91 still rounds up to
  // 220 segments, hence 221 pairs.
  EXPECT_EQ(coloured(6), 2 * (220 + 1));
  // Clockwise on screen: the second kind begins where the first ended and ends at the top.
  EXPECT_NEAR(mesh.vertices.back().pos.x, 0, 1e-3);
  // The last vertex is the outer one of the last pair. Its return to the top shows that the sweeps
  // add up to the full circle, without a gap left by the tiny one.
  EXPECT_NEAR(mesh.vertices.back().pos.y, -81, 1e-3);
}

// A slider hands over a double, and converting a NaN, negative or too large double straight to an
// unsigned integer is undefined in C++. The table fixes the replacements: NaN and negatives give
// 0, values beyond the range give UINT64_MAX, the rest rounds to nearest with halves going up.
TEST(StorageWidgets, SliderNumbersBecomeLimits) {
  const struct {
    double value;
    std::uint64_t limit;
  } cases[] = {{0, 0},
               {-3, 0},
               {std::nan(""), 0},
               {0.4, 0},
               {0.5, 1},
               {127.6, 128},
               {16384, 16384},
               {1e30, UINT64_MAX},
               {INFINITY, UINT64_MAX}};
  for (const auto &c : cases)
    EXPECT_EQ(dsu::limit_from_slider(c.value), c.limit) << c.value;
}

// A limit card alone in a headless pass, dragged along its slider.
TEST(StorageWidgets, DraggingPastTheEndStoresTheBoundInSteps) {
  ui::toolkit::Headless h({600, 300});
  // Starts inside the range and on a step (16 x 128), so both ends can be reached by dragging.
  std::uint64_t value = 2048;
  ui::toolkit::Response slid;
  // The scene is rebuilt on every run and writes the slider's response out, because the test needs
  // its rectangle to aim the pointer.
  const auto scene = [&](ui::toolkit::Context &ctx) {
    const Rect screen = ctx.screen_rect();
    ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), screen, screen);
    slid = dsu::storage_limit_slider(ui, "Total cache limit, MB", value, 16384, 128);
  };
  // The first run only lays the card out; until then the slider's rectangle is unknown.
  h.run(scene);
  const Rect track = slid.rect;
  h.move_pointer(track.center());
  h.run(scene);
  h.set_button(PointerButton::primary, true);
  h.run(scene);
  // Steps of 7 points do not line up with the slider's steps of 128, so the pointer often stands
  // between two values. The loop goes on for 200 points past the end, where the value must stay at
  // the bound.
  for (float x = track.center().x; x < track.max.x + 200; x += 7) {
    h.move_pointer({x, track.center().y});
    h.run(scene);
    EXPECT_EQ(value % 128, 0u) << value;
  }
  h.set_button(PointerButton::primary, false);
  h.run(scene);
  // 16384 is 128 x 128, so the upper bound is itself a step and snapping cannot stop short of it.
  EXPECT_EQ(value, 16384u);
  h.move_pointer(track.center());
  h.run(scene);
  h.set_button(PointerButton::primary, true);
  h.run(scene);
  // The other direction in a single jump: the pointer leaves the slider while the button is down,
  // and the drag still has to count and end at 0.
  h.move_pointer({track.min.x - 100, track.center().y});
  h.run(scene);
  h.set_button(PointerButton::primary, false);
  h.run(scene);
  EXPECT_EQ(value, 0u);
}

// The three limits are total MB, media MB and age in days. With media held, 600 survives while
// 1000 becomes 2048 and 9 becomes 30.
TEST(StorageWidgets, AnAnswerSparesTheHeldLimitOnly) {
  dsu::DeviceStorageUi state;
  state.policy = {1000, 600, 9};
  state.held_limit = dsu::Limit::media;
  dsu::take_stored_limits(state, {2048, 512, 30});
  EXPECT_EQ(state.policy, (ds::CachePolicy{2048, 600, 30}));
  // With nothing held, the same answer replaces the media limit too. The numbers sent are the
  // defaults, so the result equals a default CachePolicy.
  state.held_limit.reset();
  dsu::take_stored_limits(state, {2048, 512, 30});
  EXPECT_EQ(state.policy, ds::CachePolicy{});
}

// ---- the pages in the settings window -----------------------------------------------------------

class StoragePages : public velmora::testing::SignedInJobsFixture {
protected:
  void SetUp() override {
    SignedInJobsFixture::SetUp();
    // Reads back whatever the last accepted POST stored, so a fetch after a change sees the new
    // policy.
    api_.route("GET", "/users/me/auto-delete",
               [this](const Request &) { return Reply::json(200, served()); });
    api_.route("POST", "/users/me/auto-delete", [this](const Request &request) {
      {
        // The body is recorded before any waiting, and the lock is released with this block. The
        // test can therefore call posted() while the answer is still held; keeping the lock
        // through the wait would block it.
        std::lock_guard guard(lock_);
        posted_.push_back(request.body);
      }
      // A held answer waits until the test lets it go.
      for (auto until = std::chrono::steady_clock::now() + 20s;
           hold_posts_.load() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(2ms);
      // A refused request is still recorded in posted_, but served_ keeps the earlier policy, as
      // on a server that stored nothing.
      if (refuse_posts_.load()) return Reply::json(500, R"({"error":"storage is read-only"})");
      std::lock_guard guard(lock_);
      served_ = request.body;
      return Reply::status_only(204);
    });
    // A fixed window size keeps layout and scrolling the same from run to run. Some tests press at
    // offsets from the settings window's edge and depend on it.
    host_.headless().input().screen_rect = {{0, 0}, {1000, 760}};
  }
  void TearDown() override {
    // Must come before the base class's teardown: a handler still holding its answer would
    // otherwise go on waiting, up to its own 20 second limit.
    hold_posts_ = false;
    SignedInJobsFixture::TearDown();
  }

  void open(SettingsPage page) {
    // Widgets are found by id through the probe's records, so recording has to be on before the
    // first frame of the page.
    ui::probe::set_recording(host_.ctx(), true);
    app_->surfaces.settings_window = true;
    app_->window_layer.settings_page = page;
    settle_frames();
  }
  // One frame as the program runs it: the logic, then the secondary windows.
  void draw(double dt = 1.0 / 60.0) {
    // Frame time is the test's own and moves only by dt. Animations and due times follow it,
    // independent of how long the machine takes for a frame.
    time_ += dt;
    at(time_);
    host_.run_frame([&](app::FrameHost &h) {
      // Logic runs before the windows, so a job result taken in this frame is already visible in
      // what the same frame draws.
      app_->logic(h);
      auto &ctx = h.ctx();
      ui::probe::begin_pass(ctx);
      const Rect screen = ctx.screen_rect();
      ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), screen, screen);
      app_->app_windows(ui, screen, false, h.now());
    });
  }
  void settle_frames() {
    // Two frames a second apart move frame time on by two seconds without sleeping; the second one
    // draws with the layout the first one stored.
    draw(1.0);
    draw(1.0);
  }
  // Frames until `done` holds.
  bool until(const std::function<bool()> &done) {
    // The limit is in real time, not frame time, because jobs and the fake API run on their own
    // threads. A frame is drawn before the condition is first checked, and false means that time
    // ran out, so callers assert the result.
    const auto limit = std::chrono::steady_clock::now() + settle_limit;
    while (std::chrono::steady_clock::now() < limit) {
      draw();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Hover, press and release each get their own frame. A widget has to see the pointer over it
  // before the button goes down, and the button down before it goes up.
  void press_at(Vec2 at_point) {
    auto &h = host_.headless();
    h.move_pointer(at_point);
    draw();
    h.set_button(PointerButton::primary, true);
    draw();
    h.set_button(PointerButton::primary, false);
    draw();
  }
  const ui::probe::Record *probe(std::string_view id) { return ui::probe::find(host_.ctx(), id); }
  Rect window_rect() {
    // The window's rectangle as stored by its last layout, or an empty one if the window has not
    // been drawn yet.
    const auto *state = host_.ctx().area_state(Id::from_text(screens::settings_window::window_key));
    return state ? state->rect() : Rect::nothing();
  }
  // Scrolls the page until the rectangle `where` gives lies inside the window.
  void reveal(const std::function<std::optional<Rect>()> &where) {
    // The number of tries is bounded, so a target that never fits cannot hang the test. The loop
    // also ends when `where` finds nothing, and callers have to look the target up again and check
    // it.
    for (int i = 0; i < 30; ++i) {
      draw();
      const auto r = where();
      const Rect w = window_rect();
      // The target has to keep 40 points from the window's top and 14 from its bottom, so that its
      // centre is not pressed where it is covered or cut off.
      if (!r || w.is_nothing() || (r->min.y >= w.min.y + 40 && r->max.y <= w.max.y - 14)) break;
      // Scrolling goes to what lies under the pointer, so the pointer is put over the window
      // first.
      host_.headless().move_pointer(w.center());
      host_.headless().scroll({0, r->max.y > w.max.y ? -120.0f : 120.0f});
      draw(0.3);
    }
    settle_frames();
  }
  void click(std::string_view id) {
    reveal([&]() -> std::optional<Rect> {
      const auto *p = probe(id);
      return p ? std::optional(p->rect) : std::nullopt;
    });
    // Looked up again after scrolling, since the rectangle seen before has moved. A failed
    // assertion here leaves just this helper; the calling test goes on with its next line.
    const auto *p = probe(id);
    ASSERT_NE(p, nullptr) << id;
    press_at(p->rect.center());
  }
  // Where the last frame painted exactly this text, in any layer or in those of one order.
  std::optional<Rect> text_rect(std::string_view text,
                                std::optional<ui::toolkit::Order> order = std::nullopt) {
    auto &ctx = host_.ctx();
    // The first match in paint order wins, so a text drawn both on the page and in a popup is
    // found on the page. Passing an order is how a caller reaches the popup's copy.
    for (const LayerId &layer : ctx.layers_in_paint_order()) {
      if (order && layer.order != *order) continue;
      const auto &all = host_.headless().shapes(layer);
      // The smaller of the two counts bounds the loop, so the index stays inside the shape list
      // whichever is larger.
      for (std::size_t i = 0; i < std::min(all.size(), ctx.layer_shape_count(layer)); ++i) {
        const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
        if (t && t->galley && t->galley->job && t->galley->job->text == text)
          return Rect::from_min_size(t->pos, t->galley->size());
      }
    }
    return std::nullopt;
  }
  bool shows(std::string_view text) { return text_rect(text).has_value(); }
  // Shown on the page itself, not in a popup over it.
  bool on_page(std::string_view text) {
    // The settings window lives in the middle order and a dropdown's popup in the foreground.
    // Without the restriction, an open list would make each of its rows look like the current
    // choice.
    return text_rect(text, ui::toolkit::Order::middle).has_value();
  }
  // A kind row's share (the database row always has one).
  bool shows_any_percent() {
    auto &ctx = host_.ctx();
    for (const LayerId &layer : ctx.layers_in_paint_order()) {
      const auto &all = host_.headless().shapes(layer);
      for (std::size_t i = 0; i < std::min(all.size(), ctx.layer_shape_count(layer)); ++i)
        if (const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
            t && t->galley && t->galley->job && t->galley->job->text.ends_with("%") &&
            !t->galley->job->text.starts_with("Database"))
          return true;
    }
    return false;
  }
  bool enabled(std::string_view id) {
    const auto *p = probe(id);
    // A missing widget is reported as a failure of its own. Returning false alone would let
    // EXPECT_FALSE(enabled(id)) pass for an id that is not drawn at all.
    EXPECT_NE(p, nullptr) << id;
    return p && p->enabled;
  }
  // The dropdown's rows are looked for in the popup, other texts on the page.
  void click_text(std::string_view text, bool in_popup = false) {
    // The current choice's text may also be a row of the open list, so the order decides which of
    // the two is pressed.
    const auto order = in_popup ? ui::toolkit::Order::foreground : ui::toolkit::Order::middle;
    if (!in_popup) reveal([&] { return text_rect(text, order); });
    // The popup's rows take clicks once it has unfolded.
    for (int i = 0; in_popup && i < 40; ++i)
      draw();
    const auto r = text_rect(text, order);
    ASSERT_TRUE(r) << text;
    press_at(r->center());
    settle_frames();
  }

  std::string served() {
    // The API's handlers and the test thread both reach this string, so it is copied out under the
    // lock. The mutex is not recursive: do not call this while holding it.
    std::lock_guard guard(lock_);
    return served_;
  }
  std::vector<std::string> posted() {
    // Returns a copy, so a test can look at it while further requests arrive.
    std::lock_guard guard(lock_);
    return posted_;
  }

  // A cached attachment of the chat: `bytes` bytes copied into the cache by the media cache.
  fs::path cached_attachment(int64_t chat_id, const std::string &name, std::string_view mime,
                             std::string_view message_type, std::size_t bytes) {
    const fs::path source = velmora::testing::test_folder() / ("source-" + name);
    // The temporary stream closes at the end of this statement. The file is therefore flushed to
    // its full size before it is copied into the cache.
    std::ofstream(source, std::ios::binary) << std::string(bytes, 'v');
    auto copied =
        client_core::service::media_cache::copy_file_to_cache(store().path(), source, name);
    EXPECT_TRUE(copied) << copied.error();
    // The message type takes part in sorting the file into a storage kind, and the MIME type alone
    // is not enough: a video/mp4 file on an "animation" message counts as an animation.
    EXPECT_TRUE(store().connection().execute(
        "INSERT INTO messages (chat_id, server_message_id, author_name, body, sent_at, direction, "
        "status, message_type) VALUES (?1, ?2, 'Bo', '', 1, 'incoming', 'synced', ?3)",
        chat_id, "srv-" + name, std::string(message_type)));
    // Has to be read before the next insert, which would replace it with the attachment's own row
    // id.
    const int64_t message_id = store().connection().last_insert_rowid();
    // local_path ties the cached file to this attachment, and through its message to a kind.
    EXPECT_TRUE(store().connection().execute(
        "INSERT INTO attachments (message_id, file_name, mime_type, local_path, storage_key, "
        "upload_status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'complete', 1)",
        message_id, name, std::string(mime), copied ? copied->string() : std::string(),
        "file-" + name));
    return copied ? *copied : fs::path();
  }
  ds::DeviceStorageUsage usage_of(dsu::KindSizes sizes) {
    ds::DeviceStorageUsage usage;
    // The first six sizes are the file kinds, in category order. The seventh is the database,
    // which the usage keeps in a separate field: {300, 100, 0, 0, 0, 0, 600} gives 400 bytes of
    // files and 600 of other data.
    std::copy(sizes.begin(), sizes.begin() + ds::category_count, usage.category_bytes.begin());
    usage.other_local_bytes = sizes[dsu::database_kind];
    return usage;
  }

  double time_ = 10.0;
  // Guards served_ and posted_, which the API's handlers and the test thread share. The two flags
  // below are atomic instead, since the handler polls one of them without the lock.
  std::mutex lock_;
  std::string served_ = R"({"global_seconds":0,"chats":{}})";
  std::vector<std::string> posted_;
  std::atomic<bool> hold_posts_{false};
  std::atomic<bool> refuse_posts_{false};
};

// ---- device storage -----------------------------------------------------------------------------

TEST_F(StoragePages, BeforeTheFirstAnswerTheRingIsATrackAndNothingCanBeCleared) {
  start_signed_in();
  // Puts the page in its state before any answer, whatever signing in may have left there.
  app_->device_storage.usage.reset();
  open(SettingsPage::device_storage);
  EXPECT_TRUE(shows("Device storage"));
  EXPECT_TRUE(shows("0 B"));
  EXPECT_FALSE(shows_any_percent());
  EXPECT_TRUE(shows("Database and other local data: 0 B · 0%"));
  EXPECT_TRUE(shows("Clear selected · 0 B"));
  EXPECT_FALSE(enabled("clear-cache"));
  // A scan stays possible while clearing is not: it is how the sizes get known.
  EXPECT_TRUE(enabled("scan-cache"));
  // Only the track: the usage ring's mesh is empty.
  const auto &shapes = host_.headless().shapes(
      {ui::toolkit::Order::middle, Id::from_text(screens::settings_window::window_key)});
  for (const auto &clipped : shapes)
    if (const auto *mesh = std::get_if<ui::toolkit::MeshShape>(&clipped.shape))
      EXPECT_NE(mesh->vertices.size(), 442u) << "no ring";
}

TEST_F(StoragePages, KindSharesAreOfTheFilesAndTheDatabaseShareIsOfEverything) {
  start_signed_in();
  // 300 and 100 are shares of the 400 bytes of files, 75% and 25%, while the database's 600 is a
  // share of all 1000 bytes, 60%. The percentages on the page therefore do not add up to 100.
  app_->device_storage.usage = usage_of({300, 100, 0, 0, 0, 0, 600});
  open(SettingsPage::device_storage);
  EXPECT_TRUE(shows("1000 B"));
  EXPECT_TRUE(shows("75%"));
  EXPECT_TRUE(shows("25%"));
  EXPECT_TRUE(shows("Clear selected · 400 B"));
  EXPECT_TRUE(enabled("clear-cache"));
  EXPECT_TRUE(shows("Database and other local data: 600 B · 60%"));

  // Nothing selected: 0 B and disabled, though the kinds hold data.
  app_->device_storage.selection = ds::Selection{};
  draw();
  EXPECT_TRUE(shows("Clear selected · 0 B"));
  EXPECT_FALSE(enabled("clear-cache"));
  // A click on the disabled button must start no job.
  click("clear-cache");
  EXPECT_FALSE(app_->device_storage.job);
}

TEST_F(StoragePages, WithTheViewerOpenOnlyTheRescanAndTheLimitsWork) {
  start_signed_in();
  // There are files to clear and they are selected, so the open viewer is the one reason left for
  // the button to be disabled.
  app_->device_storage.usage = usage_of({300, 100, 0, 0, 0, 0, 600});
  app_->media_jobs.viewer_attachment = app::AttachmentViewer{};
  open(SettingsPage::device_storage);
  EXPECT_TRUE(shows("Close the media viewer and stop playback to clear the cache."));
  EXPECT_FALSE(enabled("clear-cache"));
  EXPECT_TRUE(enabled("scan-cache"));
  EXPECT_TRUE(enabled("save-cache-policy"));
  // Calls the starter directly, past the disabled button, because the refusal must not depend on
  // the page alone.
  app_->start_device_storage_job(dsu::CleanSelected{app_->device_storage.selection});
  EXPECT_FALSE(app_->device_storage.job) << "the starter refuses a clean";
  app_->media_jobs.viewer_attachment.reset();
  draw();
  EXPECT_FALSE(shows("Close the media viewer and stop playback to clear the cache."));
  EXPECT_TRUE(enabled("clear-cache"));
}

TEST_F(StoragePages, ClearingImagesRemovesOnlyTheirCachedCopiesAndSaysWhatWasFreed) {
  const int64_t chat_id = chat("c-media");
  // One file each of three kinds, with different sizes so that a mix-up shows in the numbers: 3000
  // + 2000 + 1000 = 6000 bytes, or 5.86 KB, shown as 5.9.
  const fs::path image = cached_attachment(chat_id, "photo.png", "image/png", "message", 3000);
  const fs::path voice = cached_attachment(chat_id, "note.ogg", "audio/ogg", "voice", 2000);
  const fs::path gif = cached_attachment(chat_id, "cat.mp4", "video/mp4", "animation", 1000);
  start_signed_in();
  open(SettingsPage::device_storage);
  click("scan-cache");
  ASSERT_TRUE(until([&] { return !app_->device_storage.job; }));
  const ds::DeviceStorageUsage before = *app_->device_storage.usage;
  EXPECT_EQ(before.category_bytes[ds::image], 3000u);
  EXPECT_EQ(before.category_bytes[ds::voice], 2000u);
  EXPECT_EQ(before.category_bytes[ds::animation], 1000u);
  EXPECT_TRUE(shows("Clear selected · 5.9 KB"));

  // Everything but Images unticked by their boxes.
  for (std::size_t kind = 1; kind < ds::category_count; ++kind)
    click("storage-kind-" + std::to_string(kind));
  // The boxes start ticked, so five clicks leave just index 0, the images.
  EXPECT_EQ(app_->device_storage.selection,
            (ds::Selection{true, false, false, false, false, false}));
  // 3000 / 1024 = 2.93, shown as 2.9 KB; the notice after clearing has to name the same amount.
  ASSERT_TRUE(shows("Clear selected · 2.9 KB"));
  click("clear-cache");
  ASSERT_TRUE(until([&] { return !app_->device_storage.job; }));
  draw();
  EXPECT_EQ(app_->device_storage.notice, "Freed: 2.9 KB. Files skipped (busy or unavailable): 0");
  EXPECT_TRUE(shows("Freed: 2.9 KB. Files skipped (busy or unavailable): 0"));
  EXPECT_FALSE(fs::exists(image));
  EXPECT_TRUE(fs::exists(voice));
  EXPECT_TRUE(fs::exists(gif));
  // No second scan is started here: the clean's own answer brings the new usage.
  EXPECT_EQ(app_->device_storage.usage->category_bytes[ds::image], 0u);
  EXPECT_EQ(app_->device_storage.usage->category_bytes[ds::voice], 2000u);
  EXPECT_EQ(app_->device_storage.usage->category_bytes[ds::animation], 1000u);
  // Images remain the only selected kind and now hold nothing, though voice notes and animations
  // still take up space.
  EXPECT_TRUE(shows("Clear selected · 0 B"));
}

TEST_F(StoragePages, MovingALimitClearsTheNoticeAndSavingKeepsIt) {
  start_signed_in();
  open(SettingsPage::device_storage);
  // Set by hand, so that the test needs no real clean to have a notice on the page.
  app_->device_storage.notice = "Freed: 1.0 KB. Files skipped (busy or unavailable): 0";
  draw();
  click("save-cache-policy");
  ASSERT_TRUE(until([&] { return !app_->device_storage.job; }));
  EXPECT_TRUE(app_->device_storage.notice) << "saving keeps the notice";

  // A click on the age card's slider, at its start.
  reveal([&] { return text_rect("30"); });
  const auto value = text_rect("30");
  ASSERT_TRUE(value);
  // The slider lies just below the value's text, and 40 points from the window's left edge is
  // close to its start. The press therefore gives an age below the default of 30 days.
  press_at({window_rect().min.x + 40, value->max.y + 20});
  EXPECT_LT(app_->device_storage.policy.max_age_days, 30u);
  EXPECT_FALSE(app_->device_storage.notice);
}

TEST_F(StoragePages, AnAnswerWhileASliderIsHeldLeavesItAndTheNextOneAfterReleaseMovesIt) {
  start_signed_in();
  open(SettingsPage::device_storage);
  reveal([&] { return text_rect("2048"); });
  const auto value = text_rect("2048");
  ASSERT_TRUE(value);
  auto &h = host_.headless();
  const float y = value->max.y + 20;
  // Pressing near the slider's start takes hold of it and pulls the value down from 2048; the
  // button then stays down while the answer arrives.
  h.move_pointer({window_rect().min.x + 40, y});
  draw();
  h.set_button(PointerButton::primary, true);
  draw();
  h.move_pointer({window_rect().min.x + 60, y});
  draw();
  // Remembered as a number, since what the drag yields depends on the slider's width. It just has
  // to differ from the stored 2048, or the checks below could not tell the two apart.
  const std::uint64_t dragged = app_->device_storage.policy.max_total_mb;
  ASSERT_LT(dragged, 2048u);
  ASSERT_EQ(app_->device_storage.held_limit, dsu::Limit::total);
  // The automatic cleanup comes due and answers with the stored limits.
  app_->device_storage.next_cleanup = 0;
  ASSERT_TRUE(until([&] { return !app_->device_storage.job && app_->device_storage.usage; }));
  draw();
  EXPECT_EQ(app_->device_storage.policy.max_total_mb, dragged) << "not moved under the pointer";
  EXPECT_EQ(app_->device_storage.policy.max_media_mb, 512u) << "the others follow the store";
  // A frame has to see the release before held_limit is cleared; from then on a stored answer may
  // move this slider again.
  h.set_button(PointerButton::primary, false);
  draw();
  EXPECT_FALSE(app_->device_storage.held_limit);
  // The drag was never saved, so the store still has 2048 and the scan's answer brings it back.
  click("scan-cache");
  ASSERT_TRUE(until([&] { return !app_->device_storage.job; }));
  EXPECT_EQ(app_->device_storage.policy.max_total_mb, 2048u) << "after release the store wins";
}

TEST_F(StoragePages, WhileAJobRunsEverythingWaitsAndTheBusyRowShows) {
  start_signed_in();
  open(SettingsPage::device_storage);
  // The test keeps the sending end and gives the page the receiving one, so the job stays
  // unfinished for exactly as long as the test wants, with no worker thread to race against.
  auto [keep, pending] = common::channel::Channel<dsu::StorageResult>::unbounded();
  app_->device_storage.job.emplace(std::move(pending));
  draw();
  EXPECT_TRUE(shows("Working…"));
  for (const std::string_view id :
       {"clear-cache", "scan-cache", "save-cache-policy", "storage-kind-0", "storage-kind-5"})
    EXPECT_FALSE(enabled(id)) << id;
  const ds::Selection before = app_->device_storage.selection;
  // A disabled box must ignore the click; otherwise the selection could change under a running
  // job.
  click("storage-kind-0");
  EXPECT_EQ(app_->device_storage.selection, before);
  // An error sent as the job's result must end the busy state like a success does, and its text
  // appears on the page.
  ASSERT_TRUE(keep.send(std::unexpected(std::string("disk on fire"))));
  ASSERT_TRUE(until([&] { return !app_->device_storage.job; }));
  draw();
  EXPECT_FALSE(shows("Working…"));
  EXPECT_TRUE(shows("disk on fire"));
}

// ---- auto-delete --------------------------------------------------------------------------------

TEST_F(StoragePages, AStoredOddValueShowsItsSeconds) {
  start_signed_in();
  // 45 seconds is not among the offered choices. The page has to show the stored number and not
  // round it to a choice or leave the field blank.
  app_->auto_delete.policy.global_seconds = 45;
  open(SettingsPage::auto_delete);
  EXPECT_TRUE(shows("45 sec"));
  app_->language = client_core::localization::AppLanguage::Russian;
  settle_frames();
  EXPECT_TRUE(shows("45 сек."));
}

TEST_F(StoragePages, AChoiceShowsUpdatingThenTheConfirmedChoice) {
  start_signed_in();
  open(SettingsPage::auto_delete);
  EXPECT_TRUE(shows(" ")) << "the status line keeps its place";
  // Set before the choice is made, so the answer cannot arrive before the in-between state has
  // been looked at.
  hold_posts_ = true;
  click_text("Off");
  click_text("1 day", true);
  ASSERT_TRUE(until([&] { return !posted().empty(); }));
  draw();
  EXPECT_TRUE(shows("Updating…"));
  EXPECT_TRUE(on_page("Off")) << "not shown as applied before the worker confirms it";
  EXPECT_EQ(app_->auto_delete.policy.global_seconds, 0);
  // The dropdown cannot open while the worker runs.
  click_text("Off");
  // "1 week" is a row of the list and not the current choice, so finding it anywhere would mean
  // that the popup had opened.
  EXPECT_FALSE(shows("1 week"));
  hold_posts_ = false;
  ASSERT_TRUE(until([&] { return !app_->auto_delete.job; }));
  draw();
  // One day is 24 x 3600 = 86400 seconds. The request carries the whole policy, with the unchanged
  // chat overrides next to the new global value.
  EXPECT_EQ(posted().back(), R"({"global_seconds":86400,"chats":{}})");
  EXPECT_TRUE(on_page("1 day"));
  EXPECT_FALSE(shows("Updating…"));
  EXPECT_EQ(app_->auto_delete.policy.global_seconds, 86400);
}

TEST_F(StoragePages, ARefusalKeepsTheOldChoiceAndShowsTheError) {
  start_signed_in();
  open(SettingsPage::auto_delete);
  refuse_posts_ = true;
  click_text("Off");
  click_text("1 hour", true);
  // Waiting for the error as well as for the job's end keeps the checks below from running before
  // the refusal has been taken in.
  ASSERT_TRUE(until([&] { return !app_->auto_delete.job && app_->auto_delete.error; }));
  draw();
  EXPECT_TRUE(on_page("Off"));
  EXPECT_FALSE(on_page("1 hour"));
  EXPECT_EQ(app_->auto_delete.policy.global_seconds, 0);
  EXPECT_TRUE(shows(*app_->auto_delete.error)) << *app_->auto_delete.error;
  // The server's own words have to reach the user within the message, not just the fact that
  // something failed.
  EXPECT_NE(app_->auto_delete.error->find("storage is read-only"), std::string::npos);
}

// The controls in chat scope, drawn alone as the chat info panel draws them.
class ChatAutoDelete : public StoragePages {
protected:
  // Draws the controls straight onto the background layer with no settings window around them, so
  // their texts are looked up in the background order. Each call runs three frames, and logic runs
  // in each, so finished jobs are taken up here too.
  void draw_for(int64_t chat_id, double dt = 0.5) {
    for (int i = 0; i < 3; ++i) {
      time_ += dt;
      at(time_);
      host_.run_frame([&](app::FrameHost &h) {
        app_->logic(h);
        auto &ctx = h.ctx();
        const Rect screen = ctx.screen_rect();
        ui::toolkit::Ui ui(ctx, LayerId::background(), Id::from_text("root"), screen, screen);
        app_->auto_delete_controls(ui, chat_id, false);
      });
    }
  }
  int64_t chat_with(std::optional<std::string> remote, client_core::models::ChatKind kind,
                    bool system) {
    // The counter gives each chat its own key, so one test can create several.
    const int64_t id = chat("c-" + std::to_string(++chats_));
    EXPECT_TRUE(store().connection().execute(
        "UPDATE chats SET remote_id = ?2, kind = ?3, is_system = ?4 WHERE id = ?1", id, remote,
        std::string(client_core::models::as_db(kind)), system ? 1 : 0));
    // The row was changed directly in the database; the application's list in memory does not know
    // of it until reloaded.
    app_->reload_chats();
    return id;
  }
  int chats_ = 0;
};

TEST_F(ChatAutoDelete, NothingForAChannelTheSystemChatOrAChatNotOnTheServer) {
  start_signed_in();
  using client_core::models::ChatKind;
  // The first three rows each break one condition: channel, system chat, no remote id. The last
  // breaks none and shows that the controls can appear at all.
  const struct {
    std::optional<std::string> remote;
    ChatKind kind;
    bool system;
    bool drawn;
  } cases[] = {{"r-1", ChatKind::channel, false, false},
               {"r-2", ChatKind::group, true, false},
               {std::nullopt, ChatKind::group, false, false},
               {"r-3", ChatKind::group, false, true}};
  for (const auto &c : cases) {
    const int64_t id = chat_with(c.remote, c.kind, c.system);
    draw_for(id);
    EXPECT_EQ(shows("Auto-delete messages"), c.drawn) << c.remote.value_or("none");
    EXPECT_EQ(shows("Use global setting"), c.drawn);
  }
  draw_for(987654);
  EXPECT_FALSE(shows("Auto-delete messages")) << "a chat not in the list";
}

TEST_F(ChatAutoDelete, UseGlobalSettingRemovesAnOverrideAndOtherwiseStartsNothing) {
  start_signed_in();
  using client_core::models::ChatKind;
  const int64_t id = chat_with("r-9", ChatKind::group, false);
  // press_at would draw the settings window scene, so the presses here go through draw_for, which
  // keeps the chat's controls on screen between the steps.
  const auto press = [&](Vec2 at_point) {
    auto &h = host_.headless();
    h.move_pointer(at_point);
    draw_for(id, 1.0 / 60);
    h.set_button(PointerButton::primary, true);
    draw_for(id, 1.0 / 60);
    h.set_button(PointerButton::primary, false);
    draw_for(id, 1.0 / 60);
    // Another one and a half seconds of frame time, so that a popup opened by the press has
    // unfolded before a row in it is pressed.
    draw_for(id, 0.5);
  };
  const auto choose = [&](std::string_view from, std::string_view to) {
    draw_for(id, 0.5);
    // The button is in the background order and the list's rows are in the foreground. This tells
    // them apart when both read "Use global setting".
    const auto button = text_rect(from, ui::toolkit::Order::background);
    ASSERT_TRUE(button) << from;
    press(button->center());
    const auto row = text_rect(to, ui::toolkit::Order::foreground);
    ASSERT_TRUE(row) << to;
    press(row->center());
  };
  // Later checks count from here, so requests made earlier do not matter.
  const std::size_t before = posted().size();
  choose("Use global setting", "Use global setting");
  EXPECT_FALSE(app_->auto_delete.job);
  EXPECT_EQ(posted().size(), before) << "no worker without an override";

  // 3600 seconds shows as "1 hour" on the button. The second override belongs to another chat and
  // has to survive the removal.
  app_->auto_delete.policy.chats["r-9"] = 3600;
  app_->auto_delete.policy.chats["other"] = 60;
  choose("1 hour", "Use global setting");
  ASSERT_TRUE(until([&] { return !app_->auto_delete.job; }));
  ASSERT_EQ(posted().size(), before + 1);
  // The request sends the whole policy without the removed entry. Leaving "other" out would delete
  // that chat's override on the server as well.
  EXPECT_EQ(posted().back(), R"({"global_seconds":0,"chats":{"other":60}})");
  EXPECT_FALSE(app_->auto_delete.policy.chats.contains("r-9"));
}

// ---- chat folders -------------------------------------------------------------------------------

TEST_F(StoragePages, FoldersReadTheirCountsAndCreateOpensAnEmptyEditor) {
  start_signed_in();
  open(SettingsPage::chat_folders);
  EXPECT_TRUE(shows("There are no folders yet. Create one and add the chats you need."));
  ASSERT_NE(probe("settings-create-chat-folder"), nullptr);

  // "Work" stays empty and "Family" gets one chat, so the two rows must show different counts.
  ASSERT_TRUE(store().create_chat_folder("Work", "desk"));
  const int64_t group = chat("c-work");
  auto family = store().create_chat_folder("Family", "");
  ASSERT_TRUE(family);
  ASSERT_TRUE(store().set_chat_folder_chat(family->id, group, true));
  // The folders were written directly to the store, so the application's copy has to be reloaded
  // before the page can show them.
  app_->reload_chat_folders();
  draw();
  EXPECT_FALSE(shows("There are no folders yet. Create one and add the chats you need."));
  EXPECT_TRUE(shows("0 / 50 chats"));
  EXPECT_TRUE(shows("1 / 50 chats"));
  app_->language = client_core::localization::AppLanguage::Russian;
  draw();
  EXPECT_TRUE(shows("0 / 50 чатов"));
  // Set back so that the rest of the test runs in English again.
  app_->language = client_core::localization::AppLanguage::English;

  // A folder row opens its editor with its chats; then create opens an empty one.
  click("settings-chat-folder-" + std::to_string(family->id));
  auto &f = app_->folder_windows;
  EXPECT_TRUE(f.folder_editor_open);
  EXPECT_EQ(f.editing_folder_id, family->id);
  EXPECT_EQ(f.folder_name_draft, "Family");
  // The editor opens with the folder's stored members, the one chat added above.
  EXPECT_EQ(f.folder_chat_ids, std::set<int64_t>{group});
  // Leaves remains in the editor's state on purpose: with the typed query and Family's name and
  // chats still there, an empty editor after create proves that they are reset.
  f.folder_picker_query = "typed";
  f.folder_editor_open = false;
  settle_frames();
  click("settings-create-chat-folder");
  EXPECT_TRUE(f.folder_editor_open);
  // No folder id marks the editor as creating; a leftover one would make saving overwrite Family.
  EXPECT_FALSE(f.editing_folder_id);
  EXPECT_TRUE(f.folder_name_draft.empty());
  EXPECT_TRUE(f.folder_description_draft.empty());
  EXPECT_TRUE(f.folder_chat_ids.empty());
  EXPECT_TRUE(f.folder_picker_query.empty());
}

} // namespace
