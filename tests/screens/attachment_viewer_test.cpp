// The attachment viewer: its arithmetic (fade, steps, zoom) as tables, and the viewer itself in
// the headless main screen over a real store: opened from a tile, stepped, zoomed and closed.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "app/messenger_app.hpp"
#include "client_core/child_process.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "screens/attachment_bubbles.hpp"
#include "screens/attachment_files.hpp"
#include "screens/attachment_media_player.hpp"
#include "screens/attachment_viewer.hpp"
#include "screens/chat_overlays.hpp"
#include "screens/save_dialog.hpp"
#include "support/kill_at_step.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/headless_frame_host.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"

namespace {

namespace av = screens::attachment_viewer;
namespace amp = screens::attachment_media_player;
namespace fs = std::filesystem;
namespace fake = velmora::testing::fake_api;
using ui::toolkit::Key;
using ui::toolkit::PointerButton;
using ui::toolkit::Vec2;

TEST(AttachmentViewerSteps, WrapAndGoNowhereWhenTheCurrentOneIsGone) {
  struct Case {
    std::size_t count;
    std::optional<std::size_t> current;
    int step;
    std::optional<std::size_t> expected;
  };
  // Three attachments wrap at both ends, 2 forward to 0 and 0 back to 2. A single one gives no
  // step instead of a step to itself, and an index equal to the count is treated like a current
  // one that is gone. The 99 below is just for the failure message.
  for (const Case c : std::vector<Case>{{0, std::nullopt, 1, std::nullopt},
                                        {1, 0, 1, std::nullopt},
                                        {1, 0, -1, std::nullopt},
                                        {3, 2, 1, 0},
                                        {3, 0, -1, 2},
                                        {3, 1, 1, 2},
                                        {3, std::nullopt, 1, std::nullopt},
                                        {3, std::nullopt, -1, std::nullopt},
                                        {3, 3, 1, std::nullopt},
                                        {2, 0, 1, 1}})
    EXPECT_EQ(av::step_index(c.count, c.current, c.step), c.expected)
        << c.count << " " << c.current.value_or(99) << " " << c.step;
}

TEST(AttachmentPlayerScreen, TimeSeekQualityAndStreamedVariant) {
  // Times are rounded to the nearest second before they are split, so 59.6 becomes a full minute
  // and 3599.4 stays below the hour. The hours' place appears once it is needed: 3900 seconds read
  // 1:05:00.
  for (const auto &[seconds, text] :
       std::vector<std::pair<double, std::string>>{{65 * 60.0, "1:05:00"},
                                                   {59.6, "1:00"},
                                                   {3599.4, "59:59"},
                                                   {-3.0, "0:00"},
                                                   {0.0, "0:00"}})
    EXPECT_EQ(amp::media_time_text(seconds), text) << seconds;
  // No duration yet, or none at all: a click seeks nowhere.
  EXPECT_EQ(amp::seek_time(50, 0, 100, std::nullopt), std::nullopt);
  EXPECT_EQ(amp::seek_time(50, 0, 100, 0.0), std::nullopt);
  // Half way along a track from 0 to 100 is half of ten seconds; a pointer left of the track
  // counts as its start.
  EXPECT_EQ(amp::seek_time(50, 0, 100, 10.0), 5.0);
  EXPECT_EQ(amp::seek_time(-20, 0, 100, 10.0), 0.0);
  media_player::MediaSnapshot snapshot;
  // The label of the quality in use is no choice by itself; it takes a list of labels to pick
  // from.
  snapshot.quality_label = "AuTo";
  EXPECT_FALSE(amp::has_quality_choice(snapshot));
  snapshot.quality_labels = {"720p", "1080p"};
  EXPECT_TRUE(amp::has_quality_choice(snapshot));
  EXPECT_TRUE(amp::streamed_variant("/data/files/media-hls/abc/index.m3u8"));
  EXPECT_FALSE(amp::streamed_variant("/data/files/media-stream/clip.mp4"));
  // The folder's bare name is no path to a variant inside it.
  EXPECT_FALSE(amp::streamed_variant("media-hls"));
}

TEST(AttachmentViewerFade, ClosingDuringTheFadeInFadesOutFromTheClose) {
  // Opened at 10, closed at 10.05 while still fading in.
  EXPECT_NEAR(av::viewer_fade(10.05, 10.0, 0.0, false, 0.0f).progress, 0.05 / 0.22, 1e-5);
  // Progress jumps to 1 at the close and runs down from there in 0.16 s, although the fade-in had
  // come to only about 0.23 of its 0.22 s run. So 0.08 s after the close it is at 0.5, and at
  // 10.21 it has reached 0.
  EXPECT_FLOAT_EQ(av::viewer_fade(10.05, 10.0, 10.05, true, 0.0f).progress, 1.0f);
  EXPECT_NEAR(av::viewer_fade(10.13, 10.0, 10.05, true, 0.0f).progress, 0.5f, 1e-4);
  EXPECT_FLOAT_EQ(av::viewer_fade(10.21, 10.0, 10.05, true, 0.0f).progress, 0.0f);
  // A step keeps the backdrop opaque while the content comes in; closing fades it again.
  EXPECT_FLOAT_EQ(av::viewer_fade(10.0, 10.0, 0.0, false, 1.0f).alpha, 1.0f);
  // Same moment as above but without a slide direction: a first opening brings the backdrop in
  // from nothing.
  EXPECT_FLOAT_EQ(av::viewer_fade(10.0, 10.0, 0.0, false, 0.0f).alpha, 0.0f);
  // The slide direction left over from a step must not hold the backdrop opaque once the viewer is
  // closing.
  EXPECT_LT(av::viewer_fade(10.1, 9.0, 10.05, true, -1.0f).alpha, 1.0f);
}

TEST(AttachmentViewerZoom, TheAnchorsImagePointStaysAndZoomStaysWithin1To12) {
  const Vec2 texture{800, 400}, view{400, 400};
  // The wheel over a corner: the image point under the pointer stays under it.
  av::ZoomState state;
  const Vec2 anchor{190, -90}; // from the view's centre
  // A point of the picture is drawn at pan + zoom × point from the view's centre; this is that
  // formula turned round.
  const auto image_point = [&](const av::ZoomState &s) {
    return (anchor - s.pan) / s.zoom; // in 1× image points from the image centre
  };
  const Vec2 before = image_point(state);
  // For example, from 1× and no pan, going to 3× needs a pan of minus twice the anchor, (-380,
  // 180), for the anchor to fall on the same point of the picture.
  state = av::zoom_about(state, 3.0f, anchor);
  EXPECT_NEAR(image_point(state).x, before.x, 1e-4);
  EXPECT_NEAR(image_point(state).y, before.y, 1e-4);
  EXPECT_FLOAT_EQ(av::zoom_about(state, 40.0f, {}).zoom, 12.0f);
  EXPECT_FLOAT_EQ(av::zoom_about(state, 0.1f, {}).zoom, 1.0f);

  // Fitted whole: a wide picture is letterboxed at 1×, and no drag moves it.
  EXPECT_EQ(av::zoomed_size(texture, view, 1.0f), (Vec2{400, 200}));
  // The pan's limit on each axis is half of what the picture exceeds the view by. Fitted, 400 by
  // 200 exceeds it nowhere, so the pan is zero. At 2× the picture is 800 by 400, which leaves (800
  // - 400) / 2 = 200 sideways and nothing up or down.
  EXPECT_EQ(av::clamp_pan({50, -30}, av::zoomed_size(texture, view, 1.0f), view), (Vec2{0, 0}));
  // A tiny picture is enlarged to the view.
  EXPECT_EQ(av::zoomed_size({10, 10}, view, 1.0f), (Vec2{400, 400}));
  // At 2× it pans as far as it reaches beyond the view.
  EXPECT_EQ(av::clamp_pan({900, 90}, av::zoomed_size(texture, view, 2.0f), view), (Vec2{200, 0}));
}

TEST(AttachmentCopy, ACopyReplacesTheDestinationWholeAndNeverTheSourceItself) {
  const fs::path folder = velmora::testing::test_folder() / "copies";
  fs::create_directories(folder);
  const fs::path source = folder / "source.bin";
  { std::ofstream(source, std::ios::binary) << "the attachment's bytes"; }
  const fs::path destination = folder / "saved.bin";
  { std::ofstream(destination, std::ios::binary) << "older and longer content than the new one"; }
  ASSERT_TRUE(screens::attachment_files::copy_attachment_file(source, destination));
  std::ifstream in(destination, std::ios::binary);
  // The old content was longer than the new, so bytes left over from writing into the file in
  // place would show here.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the attachment's bytes");

  // Onto itself, also by another name for the same file: refused, the file kept.
  const auto same =
      screens::attachment_files::copy_attachment_file(source, folder / "." / "source.bin");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "the destination is the attachment's own file");
  // The size proves that the refusal came before the file was opened for writing, which would have
  // emptied it.
  EXPECT_EQ(fs::file_size(source), std::string("the attachment's bytes").size());
  // A folder that does not exist: an error, and nothing left behind.
  EXPECT_FALSE(screens::attachment_files::copy_attachment_file(source, folder / "none" / "x.bin"));
  // The two entries are source.bin and saved.bin: the failed copy made neither the absent folder
  // nor a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// Killed once the copy is whole but before it replaced anything: the user's folder holds what it
// held before, the older file untouched and no hidden copy that nothing would ever remove.
TEST(AttachmentCopy, ACopyKilledBeforeItsRenameLeavesTheUsersFolderAsItWas) {
  const fs::path folder = velmora::testing::test_folder() / "killed-copies";
  // Starts from an empty folder, because the test compares the complete list of names in it.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path source = folder / "source.bin";
  { std::ofstream(source, std::ios::binary) << std::string(300'000, 'n'); }
  const fs::path destination = folder / "saved.bin";
  { std::ofstream(destination, std::ios::binary) << "the user's own file"; }
  // The call is meant to end with the kill and not return, so its result is dropped. The text
  // names the point in the copying code where that happens.
  EXPECT_TRUE(velmora::testing::killed_at_step("attachment copied", [&] {
    (void)screens::attachment_files::copy_attachment_file(source, destination);
  }));
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"saved.bin", "source.bin"}));
  std::ifstream in(destination, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file");
  // Run to its end, the copy replaces the file whole with the source's permissions.
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(screens::attachment_files::copy_attachment_file(source, destination));
  EXPECT_EQ(fs::file_size(destination), 300'000u);
  EXPECT_EQ(fs::status(destination).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// Returns nothing because ASSERT_NE can only be used in a function without a return value. Four
// channels give rows of w * 4 bytes, the stride passed as the last argument.
void write_png(const fs::path &path, int w, int h) {
  fs::create_directories(path.parent_path());
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w * h * 4), 200);
  ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, pixels.data(), w * 4), 0);
}

class AttachmentViewerScreen : public ::testing::Test {
protected:
  // The fake chat directory and the fake message log are given the same user id, and the group
  // lists it as its member.
  static constexpr int64_t self_id = 11;

  void SetUp() override {
    // The keyring in memory is installed before the store is opened and the account added, so the
    // steps after it find it in place.
    keyring_ = velmora::testing::MemoryKeyring::install();
    auto opened = client_core::storage::SqliteStore::open(velmora::testing::test_folder() /
                                                          "account" / "messenger.sqlite3");
    ASSERT_TRUE(opened);
    velmora::testing::add_signed_in_account(*opened, false);
    core_.emplace(std::move(*opened),
                  client_core::protocol::server_endpoint::ServerEndpoint{api_.base_url(), ""});
    chats_.add_user("token-ann", self_id, "ann");
    log_.add_user("token-ann", self_id, "ann");
    // Fixed positions used by the tests, such as a click at (30, 380), are meant for a screen of
    // this size.
    host_.headless().input().screen_rect = {{0, 0}, {1180, 760}};
    fake::ChatEntry entry;
    entry.id = "r-team";
    entry.title = "Team";
    entry.kind = "group";
    entry.members = {{self_id, "member"}};
    chats_.add_chat(std::move(entry));
    // The server's chat and this local one are tied by the remote id r-team. What is kept in
    // `group_` is the local row's id, which attach() and start() use.
    client_core::models::NewChat c;
    c.remote_id = "r-team";
    c.title = "Team";
    c.kind = client_core::models::ChatKind::group;
    auto stored = core_->store().upsert_remote_chat(c);
    ASSERT_TRUE(stored);
    group_ = stored->id;
  }
  void TearDown() override {
    // Waits up to 5 s for the app's threads to end, because the members they may use are destroyed
    // right after this. A test that never called start() has no app and passes straight through.
    for (int i = 0; i < 1000 && app_ && app_->live_threads.running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // A message with one attachment; a picture's file is written unless `missing`.
  int64_t
  attach(std::string name, std::string mime, int64_t sent_at, bool missing = false,
         bool spoiler = false,
         client_core::models::MessageKind kind = client_core::models::MessageKind::message) {
    client_core::models::NewMessage m;
    m.chat_id = group_;
    // The server id is made from the time, so two attachments of one test need different times to
    // become two messages.
    m.server_message_id = "msg-" + std::to_string(sent_at);
    m.author_name = "bo";
    m.body = "";
    m.sent_at = sent_at;
    m.status = client_core::models::MessageStatus::read;
    m.kind = kind;
    client_core::models::NewAttachment a;
    a.file_name = name;
    a.mime_type = std::move(mime);
    // The path comes from the name alone. A test that wants content other than a picture passes
    // `missing` and writes its own file to this place.
    const fs::path local = velmora::testing::test_folder() / name;
    a.local_path = local.string();
    a.size_bytes = 3000;
    a.upload_status = "complete";
    a.upload_progress = 100;
    a.spoiler = spoiler;
    // Picture bytes are written whatever the name and MIME type say, so notes.tar.gz and x.sh hold
    // a PNG too.
    if (!missing) write_png(local, 320, 200);
    auto stored = core_->store().insert_message_with_attachments(m, std::span(&a, 1));
    EXPECT_TRUE(stored);
    // This is the attachment's id, the one tiles and the viewer go by, not the message's. A failed
    // insert has already been reported and gives 0.
    return stored && !stored->second.empty() ? stored->second.front().id : 0;
  }
  void start() {
    // The core is moved into the app and the holder emptied, so attach() and any other use of
    // `core_` must come before start().
    app_ = app::MessengerApp::new_with_core(host_, args_, std::nullopt, std::nullopt,
                                            std::move(*core_));
    core_.reset();
    // The tests compare status texts word for word, so the language is fixed and not taken from
    // the environment.
    app_->language = client_core::localization::AppLanguage::English;
    ui::probe::set_recording(host_.ctx(), true);
    // No GPU here: every picture gets a texture id of its own.
    ui::icons::set_texture_upload(host_.ctx(), [this](std::string_view, int, int, auto) {
      return std::optional<ui::icons::TextureId>(++textures_);
    });
    app_->select_chat(group_);
    // A few frames lay out the chat, so the tiles are recorded and can be clicked when start()
    // returns.
    for (int i = 0; i < 5; ++i)
      frame();
  }
  void frame() {
    // The interface runs on this clock, a sixtieth of a second per frame whatever the real time
    // is. Waits are therefore counted in frames: 20 of them are a third of a second, longer than
    // the fade-in of 0.22 s.
    time_ += 1.0 / 60.0;
    host_.headless().input().time = time_;
    host_.run_frame([&](app::FrameHost &host) {
      ui::toolkit::Context &ctx = host.ctx();
      // Begins a new set of records, so what a test looks up afterwards is what this frame drew.
      ui::probe::begin_pass(ctx);
      if (separate_) app_->attachment_viewer_window(host);
      velmora::testing::draw_main_screen(*app_, ctx, host.now());
      const ui::toolkit::Rect screen = ctx.screen_rect();
      ui::toolkit::Ui root(ctx, ui::toolkit::LayerId::background(),
                           ui::toolkit::Id::from_text("root"), screen, screen);
      app_->app_windows(root, screen, false, host.now());
      // Comes after the drawing, so a picture taken over here can be seen in the next frame at the
      // earliest.
      app_->apply_media_loads(host);
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i)
      frame();
  }
  // Moving, pressing and releasing take a frame each, as the widgets have to see them one after
  // another. A click thus lasts three frames, 0.05 s, and two calls in a row make a double click.
  void click_at(Vec2 at) {
    host_.headless().move_pointer(at);
    frame();
    host_.headless().set_button(PointerButton::primary, true);
    frame();
    host_.headless().set_button(PointerButton::primary, false);
    frame();
  }
  void click(std::string_view id) {
    const auto *record = ui::probe::find(host_.ctx(), id);
    // Fails with the widget's name if it was not drawn in the last frame, and leaves the test to
    // go on without the click.
    ASSERT_NE(record, nullptr) << id;
    click_at(record->rect.center());
  }
  void key(Key k) {
    host_.headless().press_key(k);
    frame();
  }
  // A second of small VP8 video at the attachment's path.
  void write_video(std::string_view name) {
    const fs::path file = velmora::testing::test_folder() / name;
    // 20 frames at 20 a second make the one second of video that the tests on playing and looping
    // rely on.
    const auto made = client_core::child_process::run_captured(
        {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=20", "!",
         "video/x-raw,width=64,height=48,framerate=20/1", "!", "vp8enc", "deadline=1", "!",
         "webmmux", "!", "filesink", "location=" + file.string()},
        {}, 0, 4096);
    ASSERT_TRUE(made && made->exit.success()) << (made ? made->error : made.error());
  }
  // Frames until `done` holds (20 s at most), the player's clock being the wall's.
  template <class F> bool frames_until(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is asked before the first frame, so nothing is drawn if it holds already.
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      // Players and workers run in real time and not on the frame clock, so each round gives them
      // a moment instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      frame();
    }
    return true;
  }
  // Says the same as shown(), for a test whose own variable called `shown` hides that name.
  std::optional<int64_t> shown_id() const { return shown(); }
  std::optional<int64_t> shown() const {
    const auto &viewer = app_->media_jobs.viewer_attachment;
    // A closing viewer still exists until its fade-out is over, but it no longer counts as showing
    // anything.
    return viewer && !viewer->closing ? std::optional(viewer->attachment.id) : std::nullopt;
  }
  // Frames until the viewer's fade-out has removed it.
  void until_closed() {
    // 40 frames are about 0.67 s, well beyond the 0.16 s of the fade-out.
    for (int i = 0; i < 40 && app_->media_jobs.viewer_attachment; ++i)
      frame();
    EXPECT_FALSE(app_->media_jobs.viewer_attachment.has_value());
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring_;
  fake::FakeApi api_;
  // This and the log below are built on the fake server, so they stay declared after it and are
  // destroyed before it.
  fake::ChatDirectory chats_{api_};
  fake::MessageLog log_{api_};
  std::optional<client_core::service::ClientCore> core_;
  velmora::testing::HeadlessFrameHost host_;
  std::vector<std::string> args_{"/usr/bin/Velmora"};
  // Declared after the host and the fake server, so the app is destroyed while both still exist.
  std::unique_ptr<app::MessengerApp> app_;
  int64_t group_ = 0;
  double time_ = 0;
  bool separate_ = false; // the viewer in a window of its own
  ui::icons::TextureId textures_ = 0;
};

TEST_F(AttachmentViewerScreen, ATileOpensTheViewerAndTheArrowsStepThroughAllWrapping) {
  const int64_t first = attach("one.png", "image/png", 1001);
  const int64_t second = attach("notes.tar.gz", "application/gzip", 1002);
  const int64_t third = attach("three.png", "image/png", 1003);
  start();
  // The third attachment is the newest and the last in order, so the first step already has to
  // wrap.
  click("attachment-tile#" + std::to_string(third));
  ASSERT_EQ(shown(), third);
  frames(20);
  key(Key::arrow_right); // next on the last shows the first
  EXPECT_EQ(shown(), first);
  // 1 stands for a step forward; the new content slides in according to this sign.
  EXPECT_EQ(app_->media_jobs.viewer_attachment->slide_direction, 1.0f);
  key(Key::arrow_left);
  EXPECT_EQ(shown(), third);
  key(Key::arrow_left);
  EXPECT_EQ(shown(), second); // a file takes part too
  frames(20);
  click("viewer-nav#next");
  EXPECT_EQ(shown(), third);
}

TEST_F(AttachmentViewerScreen, OneAttachmentHasNoNavigationAndEscapeClosesOnce) {
  const int64_t only = attach("one.png", "image/png", 1001);
  start();
  click("attachment-tile#" + std::to_string(only));
  ASSERT_EQ(shown(), only);
  frames(20);
  EXPECT_EQ(ui::probe::find(host_.ctx(), "viewer-nav#next"), nullptr);
  // With nothing to step to, the key neither moves nor closes the viewer.
  key(Key::arrow_right);
  EXPECT_EQ(shown(), only);
  key(Key::escape);
  ASSERT_TRUE(app_->media_jobs.viewer_attachment);
  EXPECT_TRUE(app_->media_jobs.viewer_attachment->closing);
  // Kept to compare with after the repeated key, because a later start would draw the fade-out out
  // for as long as the key is held.
  const double closed_at = app_->media_jobs.viewer_attachment->closing_started_at;
  // A held Escape's repeats do not restart the fade-out.
  host_.headless().input().events.push_back(
      ui::toolkit::Event::of_key({Key::escape, true, {}, true}));
  frame();
  if (app_->media_jobs.viewer_attachment) {
    EXPECT_EQ(app_->media_jobs.viewer_attachment->closing_started_at, closed_at);
  }
  until_closed();
}

TEST_F(AttachmentViewerScreen, TheBackdropClosesAPictureAndADoubleClickZoomsTo2AndBack) {
  const int64_t only = attach("one.png", "image/png", 1001);
  start();
  click("attachment-tile#" + std::to_string(only));
  frames(20);
  const auto *image = ui::probe::find(host_.ctx(), "viewer-image");
  ASSERT_NE(image, nullptr);
  const Vec2 centre = image->rect.center();
  click_at(centre);
  click_at(centre); // within the double-click delay
  ASSERT_TRUE(app_->media_jobs.viewer_attachment);
  EXPECT_FLOAT_EQ(app_->media_jobs.viewer_attachment->zoom, 2.0f);
  // Half a second passes, so the next click starts a new pair and is not taken as a third click of
  // the last one.
  frames(30);
  click_at(centre);
  click_at(centre);
  EXPECT_FLOAT_EQ(app_->media_jobs.viewer_attachment->zoom, 1.0f);
  frames(30);
  // Between the content's side and the window's edge, below the header: the backdrop.
  click_at({image->rect.min.x - 8.0f, image->rect.center().y + 120.0f});
  ASSERT_TRUE(app_->media_jobs.viewer_attachment);
  EXPECT_TRUE(app_->media_jobs.viewer_attachment->closing);
  until_closed();
}

// Each way of zooming, from a given zoom, over a picture opened at fit.
TEST_F(AttachmentViewerScreen, TheZoomTable) {
  const int64_t only = attach("one.png", "image/png", 1001);
  start();
  click("attachment-tile#" + std::to_string(only));
  frames(20);
  const auto *probe = ui::probe::find(host_.ctx(), "viewer-image");
  ASSERT_NE(probe, nullptr);
  const ui::toolkit::Rect image = probe->rect;
  auto &input = host_.headless().input();
  // `from` is the zoom set before the act and `expected` the one after it. An act either queues
  // input for the frame that follows or, like the clicks, runs frames of its own.
  struct Case {
    std::string_view name;
    float from;
    std::function<void()> act;
    float expected;
  };
  const auto double_click = [&] {
    click_at(image.center());
    click_at(image.center());
  };
  // The centre and the factor are captured by value because the returned function runs after this
  // call has ended; the input is the host's own and may be captured by reference.
  const auto pinch = [&](Vec2 centre, float factor) {
    return [&input, centre, factor] {
      input.multi_touch = ui::toolkit::MultiTouch{centre, factor, {}};
    };
  };
  // A step of the keys or the zoom bar multiplies or divides by 1.25: 1.25 becomes 1.5625 and 2.5
  // becomes 2. Results are held between 1 and 12, so plus at 11 gives 12 and not 13.75. Plus and
  // equals do the same. A double click returns to fit above 1.01 and goes to 2 at 1.01 or below.
  const std::vector<Case> cases{
      {"wheel away", 1.0f,
       [&] {
         input.scroll_delta = {0, 100};
       },
       std::exp(0.25f)},
      {"wheel toward, clamped", 1.0f,
       [&] {
         input.scroll_delta = {0, -100};
       },
       1.0f},
      {"pinch over the image", 1.0f, pinch(image.center(), 1.5f), 1.5f},
      {"pinch outside the image", 1.0f, pinch({image.center().x, image.min.y - 30.0f}, 1.5f), 1.0f},
      {"platform zoom", 2.0f, [&] { input.zoom_factor = 0.5f; }, 1.0f},
      {"plus", 1.0f, [&] { host_.headless().press_key(Key::plus); }, 1.25f},
      {"equals", 2.0f, [&] { host_.headless().press_key(Key::equals); }, 2.5f},
      {"minus", 2.5f, [&] { host_.headless().press_key(Key::minus); }, 2.0f},
      {"minus at fit", 1.0f, [&] { host_.headless().press_key(Key::minus); }, 1.0f},
      {"zero", 7.0f, [&] { host_.headless().press_key(Key::num0); }, 1.0f},
      {"plus at the top", 11.0f, [&] { host_.headless().press_key(Key::plus); }, 12.0f},
      {"double click above 1.01", 1.02f, double_click, 1.0f},
      {"double click at 1.01", 1.01f, double_click, 2.0f},
      {"zoom bar in", 1.25f, [&] { click("viewer-zoom-in"); }, 1.5625f},
      {"zoom bar out at fit", 1.0f, [&] { click("viewer-zoom-out"); }, 1.0f},
      {"zoom bar's percentage", 6.0f, [&] { click("viewer-zoom-fit"); }, 1.0f},
  };
  for (const Case &c : cases) {
    auto &viewer = *app_->media_jobs.viewer_attachment;
    // Written straight into the viewer, so each case starts at its own zoom and does not depend on
    // the result of the one before.
    viewer.zoom = c.from;
    viewer.pan_x = viewer.pan_y = 0.0f;
    // Puts the pointer back over the picture, since a case may have left it on the zoom bar.
    host_.headless().move_pointer(image.center());
    frames(25); // past the double-click delay of the case before
    c.act();
    frame();
    // The viewer is looked up again here, after the act and its frame have run.
    EXPECT_NEAR(app_->media_jobs.viewer_attachment->zoom, c.expected, 1e-4) << c.name;
  }

  // The wheel over a corner keeps the picture's point under the pointer there.
  auto &viewer = *app_->media_jobs.viewer_attachment;
  viewer.zoom = 2.0f;
  viewer.pan_x = viewer.pan_y = 0.0f;
  const Vec2 corner = image.center() + Vec2{40.0f, -30.0f};
  host_.headless().move_pointer(corner);
  frame();
  // Takes the pan and the picture's centre off the pointer's position and divides by the zoom. At
  // 2× without a pan the point is (40, -30) / 2 = (20, -15).
  const auto picture_point = [&] {
    const auto &v = *app_->media_jobs.viewer_attachment;
    return (corner - image.center() - Vec2{v.pan_x, v.pan_y}) / v.zoom;
  };
  const Vec2 before = picture_point();
  input.scroll_delta = {0, 80};
  frame();
  // Makes sure the wheel did zoom; otherwise the point would have stayed in place for no reason.
  EXPECT_GT(app_->media_jobs.viewer_attachment->zoom, 2.0f);
  EXPECT_NEAR(picture_point().x, before.x, 1e-3);
  EXPECT_NEAR(picture_point().y, before.y, 1e-3);

  // The zoom bar's label: the stored zoom in its shortest exact form.
  EXPECT_EQ(av::zoom_label(1.0f), "100%");
  // The hundredths are kept: 1.25 × 1.25 shows as 156.25% and is not rounded to 156%.
  EXPECT_EQ(av::zoom_label(1.5625f), "156.25%");
  EXPECT_EQ(av::zoom_label(2.5f), "250%");
}

TEST_F(AttachmentViewerScreen, AStepFromAnAttachmentThatLeftTheChatClosesTheViewer) {
  attach("one.png", "image/png", 1001);
  const int64_t second = attach("two.png", "image/png", 1002);
  start();
  click("attachment-tile#" + std::to_string(second));
  ASSERT_EQ(shown(), second);
  frames(20);
  // Its message was deleted while it was shown.
  std::erase_if(app_->messages, [&](const auto &message) {
    // The message is taken out of the loaded list alone; the viewer holds its own copy of the
    // attachment and goes on showing it.
    return std::ranges::any_of(message.attachments, [&](const auto &a) { return a.id == second; });
  });
  // Another picture is still in the chat, but without a current place there is no next one, so the
  // viewer closes instead of jumping to it.
  key(Key::arrow_right);
  ASSERT_TRUE(app_->media_jobs.viewer_attachment);
  EXPECT_TRUE(app_->media_jobs.viewer_attachment->closing);
  // While it fades out the viewer keeps the attachment it had.
  EXPECT_EQ(app_->media_jobs.viewer_attachment->attachment.id, second);
  until_closed();
}

TEST_F(AttachmentViewerScreen, ThePlayersBackdropKeepsTheViewerOpen) {
  const int64_t video = attach("clip.mp4", "video/mp4", 1001, true);
  start();
  // Opened through the app and not by a tile, as the test is about the viewer alone. No file was
  // written for this video.
  app_->open_attachment_viewer(host_.ctx(), *app_->viewer_media_attachments().begin(), time_);
  ASSERT_EQ(shown(), video);
  frames(20);
  // Far left and half way down the screen, beside the player. A click beside a picture closes the
  // viewer; beside a video it must not.
  click_at({30.0f, 380.0f});
  EXPECT_EQ(shown(), video);
}

TEST_F(AttachmentViewerScreen, RevealingACoveredVideoPlaysItToItsEndAndSpaceToggles) {
  // Passed as missing so that no PNG is written to the path, which write_video() then fills; the
  // last argument covers it as a spoiler.
  const int64_t video = attach("clip.webm", "video/webm", 1001, true, true);
  write_video("clip.webm");
  start();
  app_->open_attachment_viewer(host_.ctx(), app_->viewer_media_attachments().front(), time_);
  ASSERT_EQ(shown(), video);
  frames(20);
  auto &jobs = app_->media_jobs;
  // Both are asked because a player that is still being opened is not yet in `viewer_player`.
  EXPECT_FALSE(jobs.viewer_player || jobs.viewer_player_open); // covered: nothing plays
  key(Key::space);
  EXPECT_FALSE(jobs.viewer_player || jobs.viewer_player_open);
  click("viewer-spoiler");
  // Revealing is enough to start playing; no click on the play button is made.
  ASSERT_TRUE(frames_until([&] { return jobs.viewer_player && jobs.viewer_player->playing; }))
      << jobs.viewer_player_error.value_or("");
  EXPECT_EQ(jobs.viewer_player_attachment, video);
  key(Key::space);
  EXPECT_FALSE(jobs.viewer_player->playing);
  key(Key::space);
  EXPECT_TRUE(jobs.viewer_player->playing);
  ASSERT_TRUE(frames_until([&] { return jobs.viewer_player->finished; }));
  // A finished player still has a picture to show, and its controls stay with it.
  ASSERT_TRUE(frames_until([&] { return jobs.viewer_frame_texture.has_value(); }));
  EXPECT_NE(ui::probe::find(host_.ctx(), "viewer-player-play"), nullptr);
  EXPECT_EQ(ui::probe::find(host_.ctx(), "viewer-player-error"), nullptr);
  // Hiding it again stops the player.
  click("viewer-spoiler");
  EXPECT_FALSE(jobs.viewer_player || jobs.viewer_player_open);
}

TEST(MediaSettingsMenu, SpeedsRunFromAQuarterToTwoInTwentiethsAndOutsideClicksAreThePointers) {
  // The track runs from 0.25 to 2.0 in a straight line and is rounded to steps of 0.05. At 0.02
  // that is 0.25 + 0.02 × 1.75 = 0.285, which rounds to 0.3; at 0.01 it is 0.2675 and falls back
  // to 0.25. The middle, 1.125, lies between two steps and goes up to 1.15. Positions off the
  // track count as its ends.
  const std::vector<std::pair<float, double>> speeds{{0.0f, 0.25},    {1.0f, 2.0},   {0.5f, 1.15},
                                                     {-3.0f, 0.25},   {7.0f, 2.0},   {0.4286f, 1.0},
                                                     {0.5714f, 1.25}, {0.01f, 0.25}, {0.02f, 0.3}};
  for (const auto &[t, expected] : speeds)
    EXPECT_NEAR(amp::speed_at(t), expected, 1e-9) << t;
  // Every speed on offer is a whole number of twentieths.
  for (int i = 0; i <= 1000; ++i) {
    const double speed = amp::speed_at(static_cast<float>(i) / 1000.0f);
    EXPECT_NEAR(speed * 20.0, std::round(speed * 20.0), 1e-9);
  }

  const ui::toolkit::Rect menu{{100, 100}, {320, 200}}, button{{300, 210}, {334, 244}};
  // Feeds two passes: the button goes down in the first and, 0.05 s later, comes up in the second
  // if a click is wanted. Otherwise it stays held, which must not count as a click.
  const auto clicked_at = [&](std::optional<Vec2> at, bool click) {
    ui::toolkit::InputState input;
    ui::toolkit::RawInput raw;
    raw.pointer = at;
    raw.buttons[1] = true;
    input.begin(raw, false);
    raw.buttons[1] = !click;
    raw.time = 0.05;
    input.begin(raw, false);
    return amp::clicked_outside_media_settings(input, menu, button);
  };
  EXPECT_TRUE(clicked_at(Vec2{50, 50}, true));    // any button counts
  EXPECT_FALSE(clicked_at(Vec2{50, 50}, false));  // held, not clicked
  // The point is the menu's far corner, so the edge itself belongs to the menu.
  EXPECT_FALSE(clicked_at(Vec2{320, 200}, true)); // on the menu's corner
  // This is the middle of the button, outside the menu, so it is the button's own area that saves
  // it.
  EXPECT_FALSE(clicked_at(Vec2{317, 227}, true)); // on the settings button
  EXPECT_FALSE(clicked_at(std::nullopt, true));   // no pointer known
}

TEST_F(AttachmentViewerScreen, TheSettingsMenusSpeedTrackAndAClickOutside) {
  attach("clip.webm", "video/webm", 1001, true);
  write_video("clip.webm");
  start();
  app_->open_attachment_viewer(host_.ctx(), app_->viewer_media_attachments().front(), time_);
  auto &jobs = app_->media_jobs;
  ASSERT_TRUE(frames_until([&] { return jobs.viewer_player.has_value(); }))
      << jobs.viewer_player_error.value_or("");
  click("viewer-player-play");
  // The first click may have paused or started the player, depending on how far it had come; this
  // second one leaves it paused in either case.
  if (jobs.viewer_player->playing) click("viewer-player-play");
  click("viewer-player-settings");
  ASSERT_TRUE(jobs.media_settings_open);
  frames(30); // the menu opens
  const auto *found = ui::probe::find(host_.ctx(), "media-settings#speed");
  ASSERT_NE(found, nullptr);
  const ui::toolkit::Rect row = found->rect; // the records go with the next pass
  const float track_left = row.min.x + amp::kSpeedTrackLeft;
  // With the left end above, this gives the track inside the row, so clicks on its ends and its
  // middle must produce the speeds for 0, 1 and 0.5.
  const float track_right = row.max.x - 2.0f;
  for (const auto &[x, expected] : std::vector<std::pair<float, double>>{
           {track_left, 0.25}, {track_right, 2.0}, {(track_left + track_right) / 2.0f, 1.15}}) {
    click_at({x, row.center().y});
    // Asks the player for its rate, so the click is followed through to playback and not just to
    // the menu.
    EXPECT_NEAR(jobs.viewer_player->playback_rate(), expected, 1e-9) << x;
    EXPECT_TRUE(jobs.media_settings_open); // a speed leaves the menu open
  }
  // A local file plays its one "Original" source, shown chosen; choosing it again still closes.
  const auto *original = ui::probe::find(host_.ctx(), "media-settings#quality-Original");
  ASSERT_NE(original, nullptr);
  click_at(original->rect.center());
  EXPECT_FALSE(jobs.media_settings_open);
  // A click on the settings button is not one outside: it toggles the menu as the button's own.
  frames(30);
  // Opens the menu again after the choice of a quality closed it. The frames between the clicks
  // let it finish opening or closing.
  click("viewer-player-settings");
  frames(30);
  ASSERT_TRUE(jobs.media_settings_open);
  click("viewer-player-settings");
  EXPECT_FALSE(jobs.media_settings_open);
  click("viewer-player-settings");
  frames(30);
  ASSERT_TRUE(jobs.media_settings_open);
  // Up and to the left of the speed row, on neither the menu nor its button.
  click_at({row.min.x - 80.0f, row.min.y - 60.0f});
  EXPECT_FALSE(jobs.media_settings_open);
}

TEST_F(AttachmentViewerScreen, TextPreviewsScrollInsideTheirAreaEachKeepingItsPlace) {
  const int64_t first = attach("first.log", "text/plain", 1001, true);
  const int64_t second = attach("second.log", "text/plain", 1002, true);
  for (const std::string name : {"first.log", "second.log"}) {
    std::ofstream out(velmora::testing::test_folder() / name);
    // 400 lines are more than the area shows, so there is something to scroll.
    for (int i = 0; i < 400; ++i)
      out << name << " line " << i << "\n";
  }
  start();
  click("attachment-tile#" + std::to_string(first));
  ASSERT_EQ(shown(), first);
  // The text moves up as it is scrolled, so the top of its field serves as a measure of the scroll
  // position. There is none until the preview has been loaded and drawn.
  const auto text_top = [&]() -> std::optional<float> {
    const auto *field = ui::probe::find(host_.ctx(), "attachment-text-preview");
    if (field == nullptr) return std::nullopt;
    return field->rect.min.y;
  };
  ASSERT_TRUE(frames_until([&] { return text_top().has_value(); }));
  frames(20);
  const float top = *text_top();
  const auto close = ui::probe::find(host_.ctx(), "viewer-close")->rect;
  // The wheel over the text scrolls the text alone.
  host_.headless().move_pointer({close.min.x - 300.0f, top + 200.0f});
  // Four turns of 120 downwards. The check below asks for more than 100 points and not for an
  // exact distance.
  for (int i = 0; i < 4; ++i) {
    host_.headless().input().scroll_delta = {0, -120};
    frame();
  }
  // Gives the scrolling time to come to rest, as the position is compared exactly later on.
  frames(40);
  const float scrolled = *text_top();
  EXPECT_LT(scrolled, top - 100.0f);
  // The header did not move with the text, so the viewer around it was not scrolled.
  EXPECT_EQ(ui::probe::find(host_.ctx(), "viewer-close")->rect, close);
  // The second file starts at its top; the first comes back where it was left.
  key(Key::arrow_right);
  ASSERT_EQ(shown(), second);
  ASSERT_TRUE(frames_until([&] { return text_top().has_value(); }));
  frames(30);
  // The same top as the first file had before scrolling: the place of one file is not handed on to
  // the next.
  EXPECT_FLOAT_EQ(*text_top(), top);
  key(Key::arrow_left);
  ASSERT_EQ(shown(), first);
  frames(30);
  EXPECT_FLOAT_EQ(*text_top(), scrolled);
}

TEST_F(AttachmentViewerScreen, AnAnimationStaysMutedAndLoops) {
  // The kind of the message makes this an animation; the file is an ordinary WebM video.
  attach("loop.webm", "video/webm", 1001, true, false, client_core::models::MessageKind::animation);
  write_video("loop.webm");
  start();
  app_->open_attachment_viewer(host_.ctx(), app_->viewer_media_attachments().front(), time_);
  auto &jobs = app_->media_jobs;
  ASSERT_TRUE(frames_until([&] { return jobs.viewer_player && jobs.viewer_player->playing; }));
  click("viewer-player-mute");
  // Set once here and asked again after the loop, since starting over must not turn the sound back
  // on.
  EXPECT_TRUE(jobs.viewer_player->muted);
  // The video lasts a second, so a position beyond 0.6 followed by one below 0.3 can only mean
  // that it started again.
  ASSERT_TRUE(frames_until([&] { return jobs.viewer_player->position > 0.6; }));
  // Past its end it starts again from the beginning, never showing Finished.
  ASSERT_TRUE(frames_until(
      [&] { return jobs.viewer_player->position < 0.3 && jobs.viewer_player->playing; }));
  EXPECT_FALSE(jobs.viewer_player->finished);
  EXPECT_TRUE(jobs.viewer_player->muted);
}

TEST_F(AttachmentViewerScreen, APlayerThatCannotOpenShowsItsErrorAndTheStatus) {
  attach("broken.webm", "video/webm", 1001, true);
  { std::ofstream(velmora::testing::test_folder() / "broken.webm") << "not a video"; }
  start();
  app_->open_attachment_viewer(host_.ctx(), app_->viewer_media_attachments().front(), time_);
  auto &jobs = app_->media_jobs;
  // The failure may come while the player is being opened or from a player that opened and then
  // reported it; either will do.
  ASSERT_TRUE(frames_until([&] {
    return jobs.viewer_player_error.has_value() ||
           (jobs.viewer_player && jobs.viewer_player->error);
  }));
  // One more frame draws the error that the last one brought in.
  frame();
  EXPECT_NE(ui::probe::find(host_.ctx(), "viewer-player-error"), nullptr);
  // The error stays until the user asks again: no new open starts by itself.
  frames(10);
  EXPECT_FALSE(jobs.viewer_player_open);
}

TEST_F(AttachmentViewerScreen, TheSeparateWindowTogglesFullscreenAndEscapeLeavesItFirst) {
  attach("one.png", "image/png", 1001);
  // Set before start(), so the first frames already go through the viewer's own window.
  separate_ = true;
  start();
  app_->open_attachment_viewer(host_.ctx(), app_->viewer_media_attachments().front(), time_);
  frames(20);
  const auto shown = host_.windows_in(std::nullopt, app::viewer_window_id);
  // One window under the viewer's id, titled with the file's name.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "one.png");
  EXPECT_EQ(shown[0].spec.inner_size, (std::array<float, 2>{1000, 700}));
  EXPECT_EQ(shown[0].spec.min_inner_size, (std::array<float, 2>{480, 320}));
  // Checks that a command was sent and that it went to the viewer's window. The reference points
  // into the host's list, so it is used at once and not kept.
  const auto last_command = [&]() -> const app::ViewportCommand & {
    EXPECT_FALSE(host_.window_commands.empty());
    EXPECT_EQ(host_.window_commands.back().window_id, app::viewer_window_id);
    return host_.window_commands.back().command;
  };
  key(Key::f11);
  ASSERT_TRUE(std::holds_alternative<app::command::Fullscreen>(last_command()));
  EXPECT_TRUE(std::get<app::command::Fullscreen>(last_command()).fullscreen);
  // The headless host records commands but carries out none, so the test plays the window
  // manager's part and reports the new state itself.
  auto &report = host_.window_reports[std::string(app::viewer_window_id)];
  report.fullscreen = true;
  frame();
  // Fullscreen, Escape first leaves it, and the viewer stays.
  key(Key::escape);
  // The command now asks for windowed mode, and the viewer is still there, so this Escape was
  // spent on leaving fullscreen.
  EXPECT_FALSE(std::get<app::command::Fullscreen>(last_command()).fullscreen);
  EXPECT_TRUE(shown_id().has_value());
  // Reported as left, as a window manager would do after the command.
  report.fullscreen = false;
  frame();
  click("viewer-minimize");
  ASSERT_TRUE(std::holds_alternative<app::command::Minimized>(last_command()));
  // The window manager's close request closes the viewer, and then its window goes.
  report.close_requested = true;
  frames(2); // the window's report of one frame is read in the next
  report.close_requested = false;
  EXPECT_FALSE(shown_id().has_value());
  until_closed();
  // With the viewer gone one more frame is drawn without it, after which the host has no such
  // window.
  frame();
  EXPECT_TRUE(host_.windows_in(std::nullopt, app::viewer_window_id).empty());
}

// A click beside the picture closes the viewer over the main window, and in its own window only
// while that covers the screen; F11 asks nothing of the main window.
TEST_F(AttachmentViewerScreen, AnOutsideClickClosesByHostAndF11OnlyInItsOwnWindow) {
  attach("one.png", "image/png", 1001);
  for (const bool separate : {false, true}) {
    separate_ = separate;
    // The app is started in the first round and used again in the second, because start() moves
    // the core away and cannot run twice.
    if (!app_) start();
    app_->open_attachment_viewer(host_.ctx(), app_->viewer_media_attachments().front(), time_);
    frames(20);
    const auto *image = ui::probe::find(host_.ctx(), "viewer-image");
    ASSERT_NE(image, nullptr) << separate;
    const Vec2 beside{image->rect.min.x - 8.0f, image->rect.center().y + 120.0f};
    // Counted before the key so that what earlier frames and rounds sent does not matter.
    const std::size_t commands = host_.window_commands.size();
    key(Key::f11);
    // One new command in the viewer's own window, none over the main one.
    EXPECT_EQ(host_.window_commands.size(), commands + (separate ? 1u : 0u)) << separate;
    auto &report = host_.window_reports[std::string(app::viewer_window_id)];
    // F11 has just asked for fullscreen, but the window is to be tested as a windowed one first,
    // so that is what gets reported.
    report.fullscreen = false;
    frames(2);
    if (separate) {
      click_at(beside); // windowed: the desktop lies beside it
      EXPECT_TRUE(shown().has_value());
      // Now the window covers the screen, and the same click at the same place has to close the
      // viewer.
      report.fullscreen = true;
      frames(2);
    }
    click_at(beside);
    EXPECT_FALSE(shown().has_value()) << separate;
    until_closed();
    report.fullscreen = false;
    frames(2);
  }
}

TEST_F(AttachmentViewerScreen, AMissingPictureWaitsForItsPreparationThenSaysItIsNotAvailable) {
  const int64_t missing = attach("gone.png", "image/png", 1001, true);
  start();
  click("attachment-tile#" + std::to_string(missing));
  ASSERT_EQ(shown(), missing);
  // The preparation runs on a worker, and while it runs the viewer says it is loading. On a
  // loaded machine the worker may have answered within the click's frames already.
  ASSERT_TRUE(app_->media_jobs.download || !app_->status.empty()) << "no preparation started";
  // The job carries the id of the attachment it is for.
  if (app_->media_jobs.download) EXPECT_EQ(app_->media_jobs.download->first, missing);
  frame();
  if (app_->media_jobs.download)
    EXPECT_NE(ui::probe::find(host_.ctx(), "viewer-loading"), nullptr);
  // The worker cannot make it local: its error becomes the status, and the notice stays.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Limited to 20 s, so a worker that gives no answer fails the assertion below instead of hanging
  // the test.
  while (app_->media_jobs.download && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    frame();
  }
  ASSERT_FALSE(app_->media_jobs.download);
  EXPECT_FALSE(app_->status.empty());
  frame();
  EXPECT_NE(ui::probe::find(host_.ctx(), "viewer-unavailable"), nullptr);
  // The failure is told inside the viewer; it does not close by itself.
  EXPECT_EQ(shown(), missing);
}

TEST_F(AttachmentViewerScreen, APictureThatDoesNotDecodeShowsThePlaceholder) {
  const int64_t broken = attach("broken.png", "image/png", 1001, true);
  {
    std::ofstream out(velmora::testing::test_folder() / "broken.png", std::ios::binary);
    // The signature is that of a real PNG, so the file is taken for a picture and fails only when
    // it is decoded.
    out << "\x89PNG\r\n\x1a\n but nothing of a picture follows";
  }
  start();
  click("attachment-tile#" + std::to_string(broken));
  ASSERT_EQ(shown(), broken);
  frames(20);
  // The same notice serves for a picture that is not there and for one that cannot be read.
  EXPECT_NE(ui::probe::find(host_.ctx(), "viewer-unavailable"), nullptr);
  EXPECT_EQ(ui::probe::find(host_.ctx(), "viewer-image"), nullptr);
  key(Key::escape);
  until_closed();
}

TEST_F(AttachmentViewerScreen, AHiddenSpoilerHidesOpenAndItsContentOnlyRevealsIt) {
  const int64_t covered = attach("secret.png", "image/png", 1001, false, true);
  start();
  // Kept for later, because the spoiler's id is worked out from the attachment when the effect is
  // asked about.
  const auto attachment = app_->viewer_media_attachments().front();
  app_->open_attachment_viewer(host_.ctx(), attachment, time_);
  ASSERT_EQ(shown(), covered);
  // A covered attachment is opened with a spoiler id other than 0.
  EXPECT_NE(app_->media_jobs.viewer_attachment->spoiler_id, 0u);
  frames(20);
  // Neither the button that opens the file nor the picture is drawn, so the cover cannot be got
  // round from the header.
  EXPECT_EQ(ui::probe::find(host_.ctx(), "viewer-open"), nullptr);
  EXPECT_EQ(ui::probe::find(host_.ctx(), "viewer-image"), nullptr);
  ASSERT_NE(ui::probe::find(host_.ctx(), "viewer-spoiler"), nullptr);
  // A click on the covered content reveals it, and the viewer stays open.
  click_at(host_.headless().input().screen_rect.center());
  EXPECT_TRUE(
      effects::spoiler_open(host_.ctx(), screens::attachment_bubbles::spoiler_id(attachment)));
  EXPECT_EQ(shown(), covered);
  // Half a second for the cover to go before the picture and the button are looked for.
  frames(30);
  EXPECT_NE(ui::probe::find(host_.ctx(), "viewer-open"), nullptr);
  EXPECT_NE(ui::probe::find(host_.ctx(), "viewer-image"), nullptr);
  // The eye button hides it again.
  click("viewer-spoiler");
  EXPECT_FALSE(
      effects::spoiler_open(host_.ctx(), screens::attachment_bubbles::spoiler_id(attachment)));
}

TEST_F(AttachmentViewerScreen, APdfGoesToTheSystemAndLeavesTheViewerAlone) {
  attach("paper.pdf", "application/pdf", 1001, true);
  start();
  app_->open_attachment_viewer(host_.ctx(), app_->viewer_media_attachments().front(), time_);
  // No viewer is made even for a moment. The file was not written, so handing it to the system
  // ends in the status below.
  EXPECT_FALSE(app_->media_jobs.viewer_attachment.has_value());
  EXPECT_EQ(app_->status, "The file is not downloaded yet.");
}

// The save dialog's answers, one per call; none: cancelled.
class ScriptedSaveDialog : public screens::file_dialog::SaveDialog {
public:
  // Two levels of absence: an answer without a value is a cancelled dialog, while a list that has
  // run out is an error.
  std::vector<std::optional<std::string>> answers;
  // Keeps the name offered by each request, so a test can check what the user would have been
  // shown.
  std::vector<std::string> proposed;
  std::expected<std::optional<std::string>, std::string>
  save_file(const screens::file_dialog::SaveFileRequest &request) override {
    proposed.push_back(request.current_name);
    // A dialog the test did not plan for becomes an error and so shows up in the status.
    if (answers.empty()) return std::unexpected("no answer scripted");
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

std::string read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class AttachmentFileActions : public AttachmentViewerScreen {
protected:
  void finish_action() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The action ends when a frame takes over its worker's result, so frames have to go on while
    // waiting.
    while (app_->media_jobs.attachment_action && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame();
    }
    ASSERT_FALSE(app_->media_jobs.attachment_action);
  }
  // Shared with the app, which a test hands it to after start(); the test keeps its own hold to
  // script answers and read the proposals.
  std::shared_ptr<ScriptedSaveDialog> dialog_ = std::make_shared<ScriptedSaveDialog>();
};

TEST_F(AttachmentFileActions, ADangerousFileIsNeverOpenedOrRevealedOrPrepared) {
  // The MIME type is harmless and the file holds a PNG, so the extension alone makes it dangerous.
  attach("x.sh", "text/plain", 1001);
  start();
  const auto script = app_->viewer_media_attachments().front();
  app_->open_attachment(script);
  EXPECT_EQ(app_->status, "Potentially dangerous file. Use Save as to download it first.");
  // No job was started: the refusal comes before any worker is set to prepare the file.
  EXPECT_FALSE(app_->media_jobs.attachment_action);
  // Emptied so that the same text below can only come from the second call.
  app_->status.clear();
  app_->reveal_attachment(script);
  EXPECT_EQ(app_->status, "Potentially dangerous file. Use Save as to download it first.");
  EXPECT_FALSE(app_->media_jobs.attachment_action);
}

TEST_F(AttachmentFileActions, SaveAsFromTheViewerCopiesTheBytesAndACancelSaysNothing) {
  const int64_t id = attach("one.png", "image/png", 1001);
  start();
  app_->media_jobs.save_dialog = dialog_;
  click("attachment-tile#" + std::to_string(id));
  frames(20);
  // A marker text: if it is still there after the cancel, nothing was reported.
  app_->status = "before";
  dialog_->answers = {std::nullopt};
  click("viewer-save");
  finish_action();
  EXPECT_EQ(app_->status, "before");
  ASSERT_EQ(dialog_->proposed, std::vector<std::string>{"one.png"});

  const fs::path destination = velmora::testing::test_folder() / "saved" / "copy.png";
  // The folder must exist, because a copy into a missing one is an error. It is also new, so its
  // entries can be counted afterwards.
  fs::create_directories(destination.parent_path());
  dialog_->answers = {destination.string()};
  click("viewer-save");
  finish_action();
  EXPECT_EQ(app_->status, "Attachment saved.");
  EXPECT_EQ(read_all(destination), read_all(velmora::testing::test_folder() / "one.png"));
  // The copy went through a temporary that is gone now.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()),
      1);
}

TEST_F(AttachmentFileActions, TheMessageMenuOpensTheFirstPictureAndCopiesTheFirstPath) {
  // One message with a file first and a picture second.
  client_core::models::NewMessage m;
  m.chat_id = group_;
  m.server_message_id = "msg-two";
  m.author_name = "bo";
  m.sent_at = 1001;
  m.status = client_core::models::MessageStatus::read;
  std::vector<client_core::models::NewAttachment> files(2);
  // The tuples hold references to the two elements, so the assignments below reach `files` itself
  // and not copies.
  for (auto &[a, name, mime] :
       std::vector<std::tuple<client_core::models::NewAttachment &, std::string, std::string>>{
           {files[0], "notes.tar.gz", "application/gzip"}, {files[1], "two.png", "image/png"}}) {
    a.file_name = name;
    a.mime_type = mime;
    a.local_path = (velmora::testing::test_folder() / name).string();
    a.size_bytes = 3000;
    a.upload_status = "complete";
    a.upload_progress = 100;
    write_png(a.local_path, 320, 200);
  }
  auto stored = core_->store().insert_message_with_attachments(m, files);
  ASSERT_TRUE(stored);
  const int64_t message = stored->first.id;
  // The picture is the second attachment of the message, and its id is the one expected in the
  // viewer.
  const int64_t picture = stored->second[1].id;
  start();
  const auto open_menu = [&] {
    // Sets the state that a right click on the message would lead to, so that just the menu's own
    // entries are tested.
    app_->window_layer.context_menu_message_id = message;
    app_->surfaces.message_context_menu = true;
    frames(25); // past the open animation and the click guard
  };
  open_menu();
  click("message-menu-open-attachment");
  // The file stands first in the message, yet the menu opened the picture; copying a path further
  // down takes the first attachment whatever it is.
  EXPECT_EQ(shown(), picture);
  EXPECT_FALSE(app_->surfaces.message_context_menu);
  key(Key::escape);
  until_closed();

  open_menu();
  click("message-menu-copy-path");
  EXPECT_FALSE(app_->surfaces.message_context_menu);
  finish_action();
  EXPECT_EQ(app_->status, "Attachment path copied.");
  // Read after the action, since preparing the file may have changed the path kept in the loaded
  // message.
  const std::string cached = app_->viewer_media_attachments().front().local_path;
  EXPECT_EQ(host_.last_copied(), fs::canonical(cached).string());

  // A message that is gone only closes the menu.
  app_->surfaces.message_context_menu = true;
  // No loaded message has this id, so there is nothing to copy and no action may be started.
  app_->copy_first_attachment_path(host_.ctx(), message + 100);
  EXPECT_FALSE(app_->surfaces.message_context_menu);
  EXPECT_FALSE(app_->media_jobs.attachment_action);

  // The same attachment shown in two loaded messages gets the path in both.
  client_core::models::Message copy = app_->messages.front();
  // A new message id with the same attachment ids makes the second place where the attachment
  // appears.
  copy.id = message + 1;
  app_->messages.push_back(copy);
  app_->remember_attachment_local_path(stored->second[0].id, "/elsewhere/notes.tar.gz");
  EXPECT_EQ(app_->messages.front().attachments.front().local_path, "/elsewhere/notes.tar.gz");
  EXPECT_EQ(app_->messages.back().attachments.front().local_path, "/elsewhere/notes.tar.gz");
}

TEST_F(AttachmentFileActions, SavingOntoTheCachedFileItselfIsRefusedAndKeepsIt) {
  const int64_t id = attach("one.png", "image/png", 1001);
  start();
  app_->media_jobs.save_dialog = dialog_;
  const fs::path first = velmora::testing::test_folder() / "first.png";
  dialog_->answers = {first.string()};
  // The first save is there to have the attachment prepared; what follows needs the path that this
  // leaves behind.
  app_->save_attachment_as(app_->viewer_media_attachments().front());
  finish_action();
  ASSERT_EQ(app_->status, "Attachment saved.");
  // The prepared file is remembered on the loaded message: that is now the cached copy.
  const std::string cached = app_->viewer_media_attachments().front().local_path;
  // The message no longer points at the file the test wrote, so the next save is aimed at a
  // different file, the app's own copy.
  ASSERT_NE(cached, (velmora::testing::test_folder() / "one.png").string());
  const std::string bytes = read_all(cached);
  ASSERT_FALSE(bytes.empty());
  // The user picks that very copy as the destination, which makes source and destination one file.
  dialog_->answers = {cached};
  app_->save_attachment_as(app_->viewer_media_attachments().front());
  finish_action();
  EXPECT_EQ(app_->status,
            "Could not save attachment: the destination is the attachment's own file");
  // Read again from disk: the refusal left the content as it was, so the attachment can still be
  // shown and saved elsewhere.
  EXPECT_EQ(read_all(cached), bytes);
  EXPECT_EQ(app_->viewer_media_attachments().front().id, id);
}

} // namespace
