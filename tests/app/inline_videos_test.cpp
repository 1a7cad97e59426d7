// The timeline's inline videos on the application state: which visible videos play, the wait
// before a player opens, the muted and heard players, looping, the minimised window and a
// deleted message. Real GStreamer players over small VP8 files made per test; the clock is the
// `now` the test passes, the frame textures go to a counting uploader.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/child_process.hpp"
#include "frame_jobs_fixture.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/ui.hpp"

namespace inline_videos_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using client_core::models::Attachment;

// A second of small VP8 video.
fs::path make_webm(const fs::path &file) {
  // Twenty buffers at 20 frames a second give one second of video, which the looping test relies
  // on. A failed gst-launch marks the test as failed but still returns the path, so the caller
  // goes on with a missing or broken file.
  fs::create_directories(file.parent_path());
  const auto made = client_core::child_process::run_captured(
      {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=20", "!",
       "video/x-raw,width=64,height=48,framerate=20/1", "!", "vp8enc", "deadline=1", "!", "webmmux",
       "!", "filesink", "location=" + file.string()},
      {}, 0, 4096);
  EXPECT_TRUE(made && made->exit.success()) << (made ? made->error : made.error());
  return file;
}

Attachment video(int64_t id, const fs::path &path, int64_t message_id = 1) {
  Attachment a;
  a.id = id;
  a.message_id = message_id;
  a.file_name = "clip-" + std::to_string(id) + ".webm";
  a.mime_type = "video/webm";
  a.local_path = path.string();
  std::error_code error;
  // With an error code instead of an exception a missing file is allowed: file_size then returns
  // the largest unsigned value, which becomes -1 here.
  a.size_bytes = static_cast<int64_t>(fs::file_size(path, error));
  return a;
}

TEST(InlineVideoCandidates, TheHeardVideoComesFirstAndOnlyTwoPlay) {
  const fs::path folder = velmora::testing::test_folder() / "videos";
  fs::create_directories(folder);
  std::vector<Attachment> visible;
  for (int64_t id : {1, 2, 3}) {
    // Five bytes of text will do, since choosing candidates does not decode the file. The
    // temporary stream is closed at the end of the statement, so video() reads the full size.
    std::ofstream(folder / ("v" + std::to_string(id) + ".webm")) << "video";
    visible.push_back(video(id, folder / ("v" + std::to_string(id) + ".webm")));
  }
  EXPECT_EQ(app::inline_video_candidates(visible, std::nullopt), (std::vector<int64_t>{1, 2}));
  // The heard video 3 moves to the front and takes one of the two places, so 1 stays and 2 drops
  // out.
  EXPECT_EQ(app::inline_video_candidates(visible, 3), (std::vector<int64_t>{3, 1}));
  // The same tile twice (a message drawn in two places) counts once; a picture never plays.
  Attachment picture = visible[0];
  picture.id = 8;
  picture.mime_type = "image/png";
  picture.file_name = "p.png";
  // The list is 2, 2, the picture, 3. Were the limit applied before dropping repeats, the second 2
  // would use up a place and 3 would be missing.
  EXPECT_EQ(app::inline_video_candidates(
                std::vector<Attachment>{visible[1], visible[1], picture, visible[2]}, std::nullopt),
            (std::vector<int64_t>{2, 3}));
  // A missing file plays only when the server streams it.
  Attachment remote = video(5, folder / "absent.webm");
  EXPECT_FALSE(app::inline_video_eligible(remote));
  // With no file on disk the storage key decides: spaces around it do not matter, and a key
  // beginning with file- is accepted where blob- is not.
  remote.storage_key = " file-5a ";
  EXPECT_TRUE(app::inline_video_eligible(remote));
  remote.storage_key = "blob-5a";
  EXPECT_FALSE(app::inline_video_eligible(remote));
}

TEST(InlineVideoCandidates, ThePreferredVideoIsConsideredFirstAndTheRestKeepTheirOrder) {
  std::vector<Attachment> eight(8);
  for (std::size_t i = 0; i < eight.size(); ++i)
    eight[i].id = static_cast<int64_t>(10 + i);
  std::vector<const Attachment *> refs;
  for (const Attachment &a : eight)
    refs.push_back(&a);
  const auto ids = [](const std::vector<const Attachment *> &list) {
    std::vector<int64_t> out;
    for (const Attachment *a : list)
      out.push_back(a->id);
    return out;
  };
  // The preferred one is moved to the front, not swapped with the first: a swap for 14 would give
  // 14, 11, 12, 13, 10 and so on.
  struct Case {
    std::optional<int64_t> preferred;
    std::vector<int64_t> order;
  } cases[] = {
      {14, {14, 10, 11, 12, 13, 15, 16, 17}}, // the fifth of eight
      {10, {10, 11, 12, 13, 14, 15, 16, 17}},           {17, {17, 10, 11, 12, 13, 14, 15, 16}},
      {99, {10, 11, 12, 13, 14, 15, 16, 17}}, // not among them
      {std::nullopt, {10, 11, 12, 13, 14, 15, 16, 17}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ids(app::preferred_first(refs, c.preferred)), c.order) << c.preferred.value_or(-1);
}

TEST(InlineVideoCandidates, AStreamingDownloadPlaysOnceWhole) {
  const fs::path stream = velmora::testing::test_folder() / "files" / "media-stream" / "clip.webm";
  fs::create_directories(stream.parent_path());
  std::ofstream(stream, std::ios::binary) << std::string(300, 'v');
  Attachment a = video(4, stream);
  // Set by hand, because video() has just read the 300 bytes on disk; this announced size is what
  // the file's length is compared with.
  a.size_bytes = 1000;
  EXPECT_FALSE(app::inline_video_eligible(a)) << "300 of 1000 bytes";
  std::ofstream(stream, std::ios::binary) << std::string(1000, 'v');
  EXPECT_TRUE(app::inline_video_eligible(a));
  // Outside the streaming folder a file is taken as it is.
  const fs::path whole = velmora::testing::test_folder() / "files" / "clip.webm";
  std::ofstream(whole, std::ios::binary) << std::string(300, 'v');
  // size_bytes is still 1000 here, so the 300 against 1000 that was refused inside media-stream is
  // accepted outside it.
  a.local_path = whole.string();
  EXPECT_TRUE(app::inline_video_eligible(a));
}

// Drives the inline players mainly through refresh(), with a simulated clock in now_ and counted
// texture uploads and releases. Three real clips are made for each test; each belongs to a message
// with its own number, so deleting message 1 concerns video 1 only.
class InlineVideos : public velmora::testing::FrameJobsFixture {
protected:
  void SetUp() override {
    FrameJobsFixture::SetUp();
    FrameJobsFixture::start(velmora::testing::signed_in_core(false));
    ui::icons::set_texture_upload(
        host_.ctx(),
        [this](std::string_view, int, int, std::span<const std::uint8_t>) {
          return std::optional<ui::icons::TextureId>(++uploads_);
        },
        [this](ui::icons::TextureId) { ++releases_; });
    const fs::path folder = velmora::testing::test_folder() / "videos";
    for (int64_t id : {1, 2, 3})
      visible_.push_back(video(id, make_webm(folder / ("v" + std::to_string(id) + ".webm")), id));
  }
  void refresh(std::span<const Attachment> visible, double now) {
    app_->refresh_inline_video_previews(host_.ctx(), visible, now);
  }
  // Refreshes with the clock moving on until `done` holds; whether it did.
  bool refresh_until(std::span<const Attachment> visible, const std::function<bool()> &done) {
    // Two clocks run here. The real one bounds the wait at 30 seconds, since the players open and
    // decode in real time and need the sleeps; the app sees now_, which moves 0.02 a pass, so its
    // wait of a fifth of a second is over after about ten passes.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      now_ += 0.02;
      refresh(visible, now_);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  app::MediaJobs &jobs() { return app_->media_jobs; }

  std::vector<Attachment> visible_;
  double now_ = 100.0;
  std::uint64_t uploads_ = 0;
  std::uint64_t releases_ = 0;
};

TEST_F(InlineVideos, AVideoInViewForUnderAFifthOfASecondGetsNoPlayer) {
  const std::vector<Attachment> one{visible_[0]};
  refresh(one, 10.0);
  // At 0.19 s in view, just short of the fifth of a second, there may be neither an opening under
  // way in the receivers nor a finished preview.
  refresh(one, 10.19);
  EXPECT_TRUE(jobs().inline_video_receivers.empty());
  EXPECT_TRUE(jobs().inline_video_previews.empty());
  // Scrolled away and back: its time starts again.
  refresh({}, 10.3);
  // Counted from the first sighting at 10.0 this would be 0.4 s and open a player; counted anew it
  // is zero, and the opening starts at 10.61.
  refresh(one, 10.4);
  EXPECT_TRUE(jobs().inline_video_receivers.empty());
  refresh(one, 10.61);
  EXPECT_EQ(jobs().inline_video_receivers.size(), 1u) << "in view for 0.21 s";
}

TEST_F(InlineVideos, TwoPlayTheHeardOneWithSoundAndAFinishedOneLoops) {
  jobs().inline_video_audio_id = 3;
  ASSERT_TRUE(refresh_until(visible_, [&] { return jobs().inline_video_previews.size() == 2; }));
  EXPECT_TRUE(jobs().inline_video_previews.contains(3));
  EXPECT_TRUE(jobs().inline_video_previews.contains(1));
  EXPECT_FALSE(jobs().inline_video_previews.contains(2));
  EXPECT_FALSE(jobs().inline_video_previews.at(3).player.muted);
  EXPECT_TRUE(jobs().inline_video_previews.at(1).player.muted);
  ASSERT_TRUE(refresh_until(visible_, [&] { return jobs().inline_video_textures.size() == 2; }));
  EXPECT_EQ(jobs().inline_video_textures.at(1).width, 64);
  EXPECT_EQ(jobs().inline_video_textures.at(1).height, 48);
  EXPECT_TRUE(jobs().inline_video_previews.at(1).texture_key->starts_with("inline-video-1-"));
  // The one-second clips keep playing well past their end.
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t frames_after_end = 0;
  std::uint64_t uploads_then = 0;
  // For 2.5 real seconds uploads_then follows the counter, then it stands still. If it stops at
  // 90, the wait ends once uploads_ reaches 95. One-second clips that did not loop would have sent
  // their last frame before that.
  ASSERT_TRUE(refresh_until(visible_, [&] {
    if (std::chrono::steady_clock::now() - started < 2500ms) {
      uploads_then = uploads_;
      return false;
    }
    frames_after_end = uploads_ - uploads_then;
    return frames_after_end > 4;
  })) << "no frames came after the clips ended";
  for (auto &[id, preview] : jobs().inline_video_previews) {
    EXPECT_TRUE(preview.player.playing) << id;
    EXPECT_FALSE(preview.player.error) << *preview.player.error;
  }
  // An upload has to be either still shown or already released; a lower sum would mean a leaked
  // texture, a higher one a double release.
  EXPECT_EQ(releases_ + jobs().inline_video_textures.size(), uploads_)
      << "each replaced frame texture was freed";

  // Out of view: the players go to the pool (two at most), nobody is heard.
  refresh({}, now_ += 0.02);
  EXPECT_TRUE(jobs().inline_video_previews.empty());
  EXPECT_TRUE(jobs().inline_video_textures.empty());
  EXPECT_FALSE(jobs().inline_video_audio_id);
  EXPECT_EQ(app_->inline_player_pool.idle(), 2u);
  // The next video takes an idle player for its own file at once.
  const std::vector<Attachment> other{visible_[1]};
  // The first refresh only starts the wait; the second comes 0.3 s later and is past it. The
  // preview is there in that same call because a pooled player is reused, where a new one would
  // first show up among the receivers.
  refresh(other, now_ += 0.02);
  refresh(other, now_ += 0.3);
  EXPECT_TRUE(jobs().inline_video_previews.contains(2));
  EXPECT_EQ(app_->inline_player_pool.idle(), 1u);
  EXPECT_EQ(jobs().inline_video_previews.at(2).player.location(), visible_[1].local_path);
}

TEST_F(InlineVideos, AfterScrollingTheStalePreviewGoesBackToThePoolInTheSameFrame) {
  const std::vector<Attachment> first{visible_[0], visible_[1]};
  ASSERT_TRUE(refresh_until(first, [&] { return jobs().inline_video_previews.size() == 2; }));
  // Scrolled: the first video left the view, the third came in.
  const std::vector<Attachment> scrolled{visible_[1], visible_[2]};
  const std::vector<int64_t> wanted = app::inline_video_candidates(scrolled, std::nullopt);
  EXPECT_EQ(wanted, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(app::stale_preview_ids(jobs().inline_video_previews, wanted), std::vector<int64_t>{1});
  // Wanted ids without a preview are not stale.
  EXPECT_TRUE(app::stale_preview_ids(jobs().inline_video_previews, std::vector<int64_t>{1, 2, 3, 4})
                  .empty());
  EXPECT_EQ(app_->inline_player_pool.idle(), 0u);
  // Video 3 is first seen in this frame and still has its wait ahead, so it does not take the
  // freed player and the pool ends at one.
  refresh(scrolled, now_ += 0.02);
  EXPECT_FALSE(jobs().inline_video_previews.contains(1));
  EXPECT_TRUE(jobs().inline_video_previews.contains(2));
  EXPECT_FALSE(jobs().inline_video_textures.contains(1));
  EXPECT_EQ(app_->inline_player_pool.idle(), 1u) << "released in the frame it went stale";
  EXPECT_TRUE(app::stale_preview_ids(jobs().inline_video_previews, wanted).empty());
}

TEST_F(InlineVideos, MinimisedOnlyTheHeardVideoKeepsItsPlayer) {
  jobs().inline_video_audio_id = 2;
  ASSERT_TRUE(refresh_until(visible_, [&] { return jobs().inline_video_textures.size() == 2; }));
  // Moves the player of video 1 by hand into the viewer's pool, so that pool has something to
  // lose. Its preview entry goes with it while its texture stays, which the minimised frame must
  // clear too.
  app_->viewer_player_pool.release(
      std::move(jobs().inline_video_previews.extract(1).mapped().player));
  jobs().inline_video_first_seen[3] = now_;
  host_.viewport_script.minimized = true;
  frame();
  EXPECT_EQ(jobs().inline_video_previews.size(), 1u);
  EXPECT_TRUE(jobs().inline_video_previews.contains(2));
  EXPECT_EQ(jobs().inline_video_textures.size(), 1u);
  EXPECT_TRUE(jobs().inline_video_textures.contains(2));
  EXPECT_TRUE(jobs().inline_video_first_seen.empty());
  EXPECT_TRUE(jobs().inline_video_receivers.empty());
  EXPECT_EQ(app_->viewer_player_pool.idle(), 0u);
  EXPECT_EQ(app_->inline_player_pool.idle(), 0u);
}

TEST_F(InlineVideos, AVideoThatFailsToOpenKeepsItsCardAndIsOpenedAgain) {
  const fs::path broken = velmora::testing::test_folder() / "videos" / "broken.webm";
  std::ofstream(broken, std::ios::binary) << "not a video at all";
  const std::vector<Attachment> one{video(9, broken, 9)};
  ASSERT_TRUE(refresh_until(one, [&] { return jobs().inline_video_receivers.contains(9); }));
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  // The result is not used: the callback ends the loop after 1.5 s, and its checks run on each
  // pass until then, so a preview or texture showing up between two attempts is noticed.
  refresh_until(one, [&] {
    EXPECT_TRUE(jobs().inline_video_previews.empty());
    EXPECT_TRUE(jobs().inline_video_textures.empty()) << "the tile keeps its card";
    return std::chrono::steady_clock::now() > until;
  });
  // Each failed open is followed by the next one while the video stays in view.
  EXPECT_TRUE(jobs().inline_video_receivers.contains(9));
}

TEST_F(InlineVideos, ADeletedMessagesPlayerIsDroppedAndBothPoolsEmptied) {
  ASSERT_TRUE(refresh_until(visible_, [&] { return jobs().inline_video_previews.size() == 2; }));
  // The timeline's page holds the message of video 1.
  client_core::models::Message m;
  m.id = 1;
  m.attachments = {visible_[0]};
  app_->messages = {m};
  // Video 2 scrolled away earlier: its player idles in the inline pool.
  app_->inline_player_pool.release(
      std::move(jobs().inline_video_previews.extract(2).mapped().player));
  // The inline pool holds one player here. It would hold two if the deleted message's player were
  // returned to it, and one if only that player were dropped; zero shows that both are gone.
  app_->release_media_for_message(1);
  EXPECT_TRUE(jobs().inline_video_previews.empty());
  EXPECT_FALSE(jobs().inline_video_textures.contains(1));
  EXPECT_EQ(app_->inline_player_pool.idle(), 0u) << "not pooled, and the idle one gone";
  EXPECT_EQ(app_->viewer_player_pool.idle(), 0u);
}

} // namespace
} // namespace inline_videos_test

// ---- the viewer's text card ---------------------------------------------------------------------

namespace preview_card_test {
namespace {

namespace fs = std::filesystem;

// Draws the text card of an attachment through whole frames and reads back the painted texts. Each
// call of card() is one frame, so a test can follow the loading by calling it again.
class PreviewCard : public velmora::testing::FrameJobsFixture {
protected:
  void SetUp() override {
    FrameJobsFixture::SetUp();
    FrameJobsFixture::start(velmora::testing::signed_in_core(false));
    app_->language = client_core::localization::AppLanguage::English;
  }
  // One frame that draws the card of `a` over the screen; the texts it painted.
  std::vector<std::string> card(const client_core::models::Attachment &a) {
    host_.run_frame([&](app::FrameHost &h) {
      app_->logic(h);
      const ui::toolkit::Rect rect{{20, 20}, {620, 420}};
      ui::toolkit::Ui ui(h.ctx(), ui::toolkit::LayerId::background(),
                         ui::toolkit::Id::from_text("card"), rect, rect);
      app_->attachment_text_preview(ui, a, rect, 1.0f);
    });
    std::vector<std::string> texts;
    // Takes the text from the layout job, not from the laid-out rows, so a file of several lines
    // can be compared as one string. Shapes that are not texts, or have no galley, are passed
    // over.
    for (const auto &shape : host_.headless().shapes(ui::toolkit::LayerId::background()))
      if (const auto *text = std::get_if<ui::toolkit::TextShape>(&shape.shape);
          text && text->galley)
        texts.push_back(text->galley->job->text);
    return texts;
  }
};

TEST_F(PreviewCard, LoadsOnceThroughTheWorkerAndShowsTheTextOrTheError) {
  const fs::path log = velmora::testing::test_folder() / "build.log";
  std::ofstream(log) << "step 1 of 2\nstep 2 of 2\n";
  client_core::models::Attachment a;
  a.id = 31;
  a.file_name = "build.log";
  a.mime_type = "text/plain";
  a.local_path = log.string();
  a.size_bytes = 24;
  const auto first = card(a);
  EXPECT_NE(std::ranges::find(first, "Loading..."), first.end());
  ASSERT_TRUE(app_->media_jobs.text_preview);
  EXPECT_EQ(app_->media_jobs.text_preview->first, 31);
  std::vector<std::string> shown;
  ASSERT_TRUE(settle([&] {
    shown = card(a);
    return app_->media_jobs.text_previews.contains(31);
  }));
  // Drawn once more after the answer is stored, since the frame in which it arrived may have
  // painted the loading text.
  shown = card(a);
  EXPECT_NE(std::ranges::find(shown, "build.log"), shown.end());
  EXPECT_NE(std::ranges::find(shown, "24 B"), shown.end());
  EXPECT_NE(std::ranges::find(shown, "step 1 of 2\nstep 2 of 2\n"), shown.end());
  EXPECT_FALSE(app_->media_jobs.text_preview) << "answered: asked no more";

  // A file that is not text shows the worker's error in place of the text.
  const fs::path blob = velmora::testing::test_folder() / "blob.txt";
  // The length is given because the text holds a zero byte; without it the string would end after
  // two bytes. 0xFF and 0xFE cannot occur in UTF-8.
  std::ofstream(blob, std::ios::binary) << std::string("\xFF\xFE\x00\x01", 4);
  client_core::models::Attachment b = a;
  b.id = 32;
  b.file_name = "blob.txt";
  b.local_path = blob.string();
  ASSERT_TRUE(settle([&] {
    card(b);
    return app_->media_jobs.text_previews.contains(32);
  }));
  // A failure is stored under the id like a success. The assert comes first because calling
  // error() on a result that holds a value is undefined.
  ASSERT_FALSE(app_->media_jobs.text_previews.at(32));
  const auto error = card(b);
  EXPECT_NE(std::ranges::find(error, app_->media_jobs.text_previews.at(32).error()), error.end());
}

} // namespace
} // namespace preview_card_test
