// The attachment viewer in a real window on the test's X server, in Russian: a picture opened by
// an XTest click on its tile, at 1× and after a double click at 2×, and a file's notice. Loose
// screenshots.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/messenger_app.hpp"
#include "app/window_frame_host.hpp"
#include "client_core/child_process.hpp"
#include "client_core/service/attachment_preview.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "screens/attachment_media_player.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"

namespace attachment_viewer_window_test {
namespace {

using namespace velmora::testing::gui;
namespace fs = std::filesystem;

// A picture with a diagonal gradient and a dark square in its upper left quarter, so that the
// zoom shows.
void write_picture(const fs::path &path, int w, int h) {
  ui::toolkit::RgbaImage image{w, h,
                               std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4))};
  auto &pixels = image.pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t *p = &pixels[static_cast<std::size_t>((y * w + x) * 4)];
      const bool square = x > w / 8 && x < w / 3 && y > h / 8 && y < h / 3;
      p[0] = square ? 30 : static_cast<std::uint8_t>(80 + 150 * x / w);
      p[1] = square ? 40 : static_cast<std::uint8_t>(120 + 100 * y / h);
      p[2] = square ? 60 : 210;
      p[3] = 255;
    }
  ASSERT_TRUE(write_png(path.string(), image));
}

// The window without its bottom 44 pixels: the footer names the test's own temporary folder.
ui::toolkit::RgbaImage without_footer(ui::toolkit::RgbaImage image) {
  image.height = std::max(image.height - 44, 0);
  image.pixels.resize(static_cast<std::size_t>(image.width * image.height * 4));
  return image;
}

class AttachmentViewerOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 720);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    client_core::models::NewChat c;
    c.remote_id = "r-team";
    c.title = "Team";
    c.kind = client_core::models::ChatKind::group;
    auto chat = store->upsert_remote_chat(c);
    ASSERT_TRUE(chat);
    const auto add = [&](std::string name, std::string mime, int64_t sent_at, bool write,
                         bool spoiler = false) {
      client_core::models::NewMessage m;
      m.chat_id = chat->id;
      m.server_message_id = "msg-" + std::to_string(sent_at);
      m.author_name = "bo";
      m.sent_at = sent_at;
      m.status = client_core::models::MessageStatus::read;
      client_core::models::NewAttachment a;
      a.file_name = name;
      a.mime_type = std::move(mime);
      const fs::path local = velmora::testing::test_folder() / name;
      a.local_path = local.string();
      a.size_bytes = 48213;
      a.upload_status = "complete";
      a.upload_progress = 100;
      a.spoiler = spoiler;
      if (write) write_picture(local, 640, 400);
      auto stored = store->insert_message_with_attachments(m, std::span(&a, 1));
      EXPECT_TRUE(stored);
      return stored ? stored->second.front().id : 0;
    };
    notes_ = add("notes.txt", "text/plain", 1'699'999'800, false);
    secret_ = add("secret.png", "image/png", 1'699'999'900, true, true);
    picture_ = add("sunset.png", "image/png", 1'700'000'000, true);
    archive_ = add("backup.tar.gz", "application/gzip", 1'700'000'100, false);
    // The spoiler's cover in the timeline never rests: short rounds, or a held press would
    // outlast a click.
    settle_rounds = 6;
    start(std::move(*store), chat->id,
          detached_ ? std::make_unique<app::WindowFrameHost>(*window, ctx, app::Waker{}, loop.get())
                    : nullptr);
    app->language = client_core::localization::AppLanguage::Russian;
    settle();
  }
  // The worker's answers (the text preview's) are taken each frame, as the program does.
  void draw(ui::toolkit::Context &c) override {
    MainScreenWindow::draw(c);
    app->apply_media_loads(*host);
  }
  int64_t picture_ = 0, archive_ = 0, notes_ = 0, secret_ = 0;
  bool detached_ = false; // the program's own frame host, which opens the viewer's window
};

// The viewer in a window of its own beside the main one, drawn within the main window's frames.
class DetachedViewerOnScreen : public AttachmentViewerOnScreen {
protected:
  void SetUp() override {
    detached_ = true;
    AttachmentViewerOnScreen::SetUp();
  }
  // As the program's loop: what is due runs the main frame, which draws the viewer's window.
  template <class F> bool turn_until(F done) {
    auto &frames = static_cast<app::WindowFrameHost &>(*host);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      clock += 0.05;
      window->request_repaint();
      const auto due = loop->wait(std::chrono::milliseconds(40));
      if (!frames.frame_due(*window, due)) continue;
      frames.begin_frame();
      ui::toolkit::run_pass(*window, ctx, [&](ui::toolkit::Context &c) {
        app->attachment_viewer_window(frames);
        draw(c);
      });
      (void)frames.end_frame();
    }
    return true;
  }
};

TEST_F(DetachedViewerOnScreen, F11FillsTheScreenEscapeLeavesItAndTheCloseMessageCloses) {
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto list = app->viewer_media_attachments();
  const auto picture = std::ranges::find(list, picture_, &client_core::models::Attachment::id);
  ASSERT_NE(picture, list.end());
  app->open_attachment_viewer(ctx, *picture, clock);
  std::optional<::Window> viewer;
  ASSERT_TRUE(turn_until([&] {
    XSync(display, False);
    viewer = window_named("", "sunset.png");
    return viewer.has_value();
  })) << "no viewer window";
  ASSERT_TRUE(turn_until([&] { return app->media_jobs.viewer_window_report.focused.has_value(); }));
  // F11 with the viewer's window holding the keyboard.
  XSetInputFocus(display, *viewer, RevertToParent, CurrentTime);
  XSync(display, False);
  int rounds = 0;
  ASSERT_TRUE(turn_until([&] { return ++rounds > 10; }));
  press_keys({"F11"});
  ASSERT_TRUE(turn_until([&] {
    return app->media_jobs.viewer_window_report.fullscreen.value_or(false);
  })) << "the viewer's window did not go full screen";
  // Xvfb has no window manager to grant the request: the test gives the window the screen.
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  XMoveResizeWindow(display, *viewer, 0, 0, static_cast<unsigned>(screen_width),
                    static_cast<unsigned>(DisplayHeight(display, DefaultScreen(display))));
  XSync(display, False);
  const bool covers = turn_until([&] {
    XWindowAttributes a;
    XGetWindowAttributes(display, *viewer, &a);
    return a.width == screen_width;
  });
  {
    XWindowAttributes a;
    XGetWindowAttributes(display, *viewer, &a);
    ASSERT_TRUE(covers) << a.width << "x" << a.height << " of " << screen_width;
  }
  rounds = 0;
  ASSERT_TRUE(turn_until([&] { return ++rounds > 20; }));
  EXPECT_TRUE(matches_reference(without_footer(capture_window(*viewer)),
                                "attachment_viewer_detached_fullscreen",
                                {.per_channel = 24, .differing_pixels = 3000}));
  // Escape leaves full screen first, and the viewer stays.
  press_keys({"Escape"});
  ASSERT_TRUE(
      turn_until([&] { return !app->media_jobs.viewer_window_report.fullscreen.value_or(true); }));
  EXPECT_TRUE(app->media_jobs.viewer_attachment && !app->media_jobs.viewer_attachment->closing);

  // The window manager's close, as a window manager sends it: the viewer closes, and its window
  // goes with it.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = *viewer;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, *viewer, False, NoEventMask, &close);
  XSync(display, False);
  ASSERT_TRUE(turn_until([&] { return !app->media_jobs.viewer_attachment.has_value(); }))
      << "the close message did not close the viewer";
  EXPECT_TRUE(turn_until([&] {
    XSync(display, False);
    return !window_named("", "sunset.png").has_value();
  })) << "the viewer's window stayed";
  XCloseDisplay(display);
}

TEST_F(AttachmentViewerOnScreen, APictureAt1And2AndAFilesNotice) {
  click_on("attachment-tile#" + std::to_string(picture_));
  ASSERT_TRUE(app->media_jobs.viewer_attachment);
  settle();
  EXPECT_TRUE(matches_reference(without_footer(capture_window(window->native_handle())),
                                "attachment_viewer_1x",
                                {.per_channel = 24, .differing_pixels = 1500}));

  const auto image = widget("viewer-image").rect;
  const float x = image.center().x - image.width() / 6.0f;
  const float y = image.center().y - image.height() / 6.0f;
  move_pointer(sx(x), sy(y));
  settle();
  for (int i = 0; i < 2; ++i) {
    press_button(1);
    settle(0.01);
    release_button(1);
    settle(0.01);
  }
  settle();
  ASSERT_FLOAT_EQ(app->media_jobs.viewer_attachment->zoom, 2.0f);
  EXPECT_TRUE(matches_reference(without_footer(capture_window(window->native_handle())),
                                "attachment_viewer_2x",
                                {.per_channel = 24, .differing_pixels = 1500}));

  // One step more on the zoom bar: 250%.
  click_on("viewer-zoom-in");
  ASSERT_FLOAT_EQ(app->media_jobs.viewer_attachment->zoom, 2.5f);
  settle();
  EXPECT_TRUE(matches_reference(without_footer(capture_window(window->native_handle())),
                                "attachment_viewer_250",
                                {.per_channel = 24, .differing_pixels = 1500}));

  click_on("viewer-nav#next");
  ASSERT_EQ(app->media_jobs.viewer_attachment->attachment.id, archive_);
  EXPECT_TRUE(matches_reference(without_footer(capture_window(window->native_handle())),
                                "attachment_viewer_file_notice",
                                {.per_channel = 24, .differing_pixels = 1500}));

  click_on("viewer-close");
  EXPECT_FALSE(app->media_jobs.viewer_attachment.has_value());
}

TEST_F(AttachmentViewerOnScreen, ATextFilesPreviewAndASpoilersCover) {
  const auto list = app->viewer_media_attachments();
  const auto notes = std::ranges::find(list, notes_, &client_core::models::Attachment::id);
  ASSERT_NE(notes, list.end());
  // This store is no signed-in account's, which the preview worker checks: its answer is put in
  // place, as the worker would give it.
  std::string text = "Release checklist\n\n";
  for (int i = 1; i <= 60; ++i)
    text += std::to_string(i) + ". Step " + std::to_string(i) +
            " of the release is checked and signed off.\n";
  app->media_jobs.text_previews[notes_] =
      client_core::service::AttachmentTextPreview{"notes.txt", text, text.size(), false};
  move_pointer(sx(500), sy(400)); // away from the header's buttons and their tooltips
  app->open_attachment_viewer(ctx, *notes, clock);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ui::probe::find(ctx, "attachment-text-preview") == nullptr &&
         std::chrono::steady_clock::now() < limit)
    settle(0.05);
  ASSERT_NE(ui::probe::find(ctx, "attachment-text-preview"), nullptr) << [&] {
    const auto found = app->media_jobs.text_previews.find(notes_);
    return found == app->media_jobs.text_previews.end() ? std::string("no answer")
           : found->second                              ? std::string("an answer")
                                                        : found->second.error();
  }();
  settle();
  EXPECT_TRUE(matches_reference(without_footer(capture_window(window->native_handle())),
                                "attachment_viewer_text_preview",
                                {.per_channel = 24, .differing_pixels = 1500}));

  click_on("viewer-nav#next");
  ASSERT_EQ(app->media_jobs.viewer_attachment->attachment.id, secret_);
  settle();
  ASSERT_NE(ui::probe::find(ctx, "viewer-spoiler"), nullptr);
  EXPECT_EQ(ui::probe::find(ctx, "viewer-open"), nullptr);
  EXPECT_TRUE(matches_reference(without_footer(capture_window(window->native_handle())),
                                "attachment_viewer_spoiler",
                                {.per_channel = 48, .differing_pixels = 6000}));
}

// Ten seconds of a still colour pattern, paused at its start with the speed menu open.
class AttachmentPlayerOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 720);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    client_core::models::NewChat c;
    c.remote_id = "r-team";
    c.title = "Team";
    c.kind = client_core::models::ChatKind::group;
    auto chat = store->upsert_remote_chat(c);
    ASSERT_TRUE(chat);
    const fs::path local = velmora::testing::test_folder() / "colours.webm";
    const auto made = client_core::child_process::run_captured(
        {"gst-launch-1.0", "-q", "videotestsrc", "pattern=colors", "num-buffers=200", "!",
         "video/x-raw,width=320,height=180,framerate=20/1", "!", "vp8enc", "deadline=1", "!",
         "webmmux", "!", "filesink", "location=" + local.string()},
        {}, 0, 4096);
    ASSERT_TRUE(made && made->exit.success());
    client_core::models::NewMessage m;
    m.chat_id = chat->id;
    m.server_message_id = "msg-1";
    m.author_name = "bo";
    m.sent_at = 1'700'000'000;
    m.status = client_core::models::MessageStatus::read;
    client_core::models::NewAttachment a;
    a.file_name = "colours.webm";
    a.mime_type = "video/webm";
    a.local_path = local.string();
    a.size_bytes = static_cast<int64_t>(fs::file_size(local));
    a.upload_status = "complete";
    a.upload_progress = 100;
    ASSERT_TRUE(store->insert_message_with_attachments(m, std::span(&a, 1)));
    start(std::move(*store), chat->id);
    app->language = client_core::localization::AppLanguage::Russian;
    settle();
  }
  // Rounds until `done` holds; the player's clock is the wall's.
  template <class F> bool settle_until(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      settle(0.05);
    }
    return true;
  }
};

TEST_F(AttachmentPlayerOnScreen, ThePlayerWithItsSettingsMenu) {
  app->open_attachment_viewer(ctx, app->viewer_media_attachments().front(), clock);
  move_pointer(sx(500), sy(300)); // a pass, so the viewer draws
  auto &jobs = app->media_jobs;
  // Short rounds: the video plays in the timeline too, so the window never goes quiet.
  settle_rounds = 4;
  ASSERT_TRUE(settle_until([&] { return jobs.viewer_player && jobs.viewer_frame_texture; }))
      << jobs.viewer_player_error.value_or("");
  click_on("viewer-player-play"); // pause
  ASSERT_FALSE(jobs.viewer_player->playing);
  const auto seek = widget("viewer-player-seek").rect;
  click_at(seek.min.x + 1.0f, seek.center().y); // back to its start
  click_on("viewer-player-settings");
  ASSERT_TRUE(jobs.media_settings_open);
  settle();
  // 1.25x lies 4/7 along the speed track; the menu stays open.
  const auto row = widget("media-settings#speed").rect;
  const float track_left = row.min.x + screens::attachment_media_player::kSpeedTrackLeft;
  click_at(track_left + (row.max.x - 2.0f - track_left) * 4.0f / 7.0f, row.center().y);
  EXPECT_DOUBLE_EQ(jobs.viewer_player->playback_rate(), 1.25);
  ASSERT_TRUE(jobs.media_settings_open);
  settle();
  EXPECT_TRUE(matches_reference(without_footer(capture_window(window->native_handle())),
                                "attachment_viewer_player_menu",
                                {.per_channel = 40, .differing_pixels = 1500})); // lossy frames
  // A click outside it closes it.
  click_at(widget("viewer-video-surface").rect.center().x, 120.0f);
  EXPECT_FALSE(jobs.media_settings_open);
}

} // namespace
} // namespace attachment_viewer_window_test
