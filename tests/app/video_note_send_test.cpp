// The video note's finishing thread over a real signed-in store at the default place and the
// loopback fake API: the note is stored in the account it was recorded for, never in whichever is
// signed in once the recording has ended, and the camera's folder goes whatever the outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/child_process.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "signed_in_jobs_fixture.hpp"
#include "support/temp_home.hpp"

namespace video_note_send_test {
namespace {

namespace fs = std::filesystem;
using client_core::models::MessageKind;

// A recording whose end waits for the test, then hands over its clip.
struct GatedRecording final : client_core::voice::VideoRecorder {
  fs::path clip;
  std::shared_future<void> gate;
  GatedRecording(fs::path c, std::shared_future<void> g) : clip(std::move(c)), gate(std::move(g)) {}
  std::optional<std::string> poll() override { return std::nullopt; }
  std::optional<client_core::voice::CameraFrame> take_frame() override { return std::nullopt; }
  std::chrono::nanoseconds duration() const override { return std::chrono::seconds(1); }
  std::expected<fs::path, std::string> finish() override {
    gate.wait();
    return clip;
  }
};

class VideoNoteSend : public velmora::testing::SignedInJobsFixture {
protected:
  // A second of VP8 in a camera folder of its own, as the recorder leaves it.
  fs::path camera_clip(const std::string &folder) {
    const fs::path dir = velmora::testing::test_folder() / "tmp" / folder;
    fs::create_directories(dir);
    const fs::path clip = dir / "video_note_1.webm";
    const auto made = client_core::child_process::run_captured(
        {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=20", "!",
         "video/x-raw,width=64,height=64,framerate=20/1", "!", "vp8enc", "deadline=1", "!",
         "webmmux", "!", "filesink", "location=" + clip.string()},
        {}, 0, 4096);
    EXPECT_TRUE(made && made->exit.success()) << (made ? made->error : made.error());
    return clip;
  }
  // Sends a recorded note in `chat_id` as the send button does; its recording ends on `gate`.
  void send_note(int64_t chat_id, const fs::path &clip, std::shared_future<void> gate) {
    auto &note = app_->window_layer.video_note;
    note.active = true;
    note.chat_id = chat_id;
    note.recording = true;
    note.recorder = std::make_unique<GatedRecording>(clip, std::move(gate));
    app_->finish_video_recording();
  }
  // The finishing thread's one answer, sent once it has removed the camera's folder.
  std::optional<app::SendWorkerResult> answer() {
    if (app_->send_workers.size() != 1) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + settle_limit;
    while (std::chrono::steady_clock::now() < until) {
      auto polled = app_->send_workers.front().poll();
      if (auto *result = std::get_if<app::SendWorkerResult>(&polled)) {
        app_->send_workers.clear();
        return std::move(*result);
      }
      if (!std::holds_alternative<app::JobPending>(polled)) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  size_t video_notes(int64_t chat_id) {
    size_t n = 0;
    for (const auto &m : store().latest_messages_from(chat_id, 50, std::nullopt).value())
      n += m.kind == MessageKind::video_note ? 1 : 0;
    return n;
  }
};

TEST_F(VideoNoteSend, ANoteWhoseAccountSignedOutMeanwhileIsStoredNowhere) {
  start_signed_in();
  const int64_t notes = chat("r-notes");
  const fs::path clip = camera_clip("qiv-video-01");
  std::promise<void> release;
  send_note(notes, clip, release.get_future().share());
  EXPECT_FALSE(app_->window_layer.video_note.active);
  // The recording is still ending when the account signs out on this device.
  ASSERT_TRUE(store().clear_auth_session());
  release.set_value();
  const auto result = answer();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->message, "Account changed");
  EXPECT_EQ(result->chat_id, notes);
  EXPECT_EQ(video_notes(notes), 0U);
  EXPECT_FALSE(fs::exists(clip.parent_path())) << "the camera's folder goes with the failure";
}

TEST_F(VideoNoteSend, ANoteIsStoredInTheAccountItWasRecordedFor) {
  start_signed_in();
  const int64_t notes = chat("r-notes");
  const fs::path clip = camera_clip("qiv-video-02");
  std::promise<void> release;
  release.set_value();
  send_note(notes, clip, release.get_future().share());
  const auto result = answer();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chat_id, notes);
  // The fake server takes no upload, but the note stands in the chat, with the cache's copy.
  EXPECT_EQ(video_notes(notes), 1U) << result->message;
  EXPECT_FALSE(fs::exists(clip.parent_path())) << "the camera's folder goes after the send";
}

} // namespace
} // namespace video_note_send_test
