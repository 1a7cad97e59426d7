// Voice and video notes in a real window on the test's X server, clock fixed: the voice strip
// counting in, then recording with its level ring and timer; the video strip at 0:42 of its five
// minutes; and a voice bubble half played (a real player on an Opus file of a test tone, its bars
// from that file) with its transcript open; and three pictures of one message in two rows. Loose
// screenshots of each.
#include "support/gui/main_screen_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/messenger_app.hpp"
#include "client_core/child_process.hpp"
#include "client_core/media_player.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "client_core/voice.hpp"
#include "common/clock.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"

namespace recording_window_test {
namespace {

using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageKind;
using client_core::models::MessageStatus;
using client_core::models::NewMessage;

// A microphone whose level and time the test sets.
class SteadyRecorder : public client_core::voice::VoiceRecorder {
public:
  void cancel() override {}
  float level() const override { return 0.55f; }
  std::chrono::nanoseconds elapsed() const override { return std::chrono::seconds(12); }
};

// A camera recording 42 seconds long.
class RecordingCamera : public client_core::voice::VideoRecorder {
public:
  std::optional<std::string> poll() override { return std::nullopt; }
  std::optional<client_core::voice::CameraFrame> take_frame() override { return std::nullopt; }
  std::chrono::nanoseconds duration() const override { return std::chrono::seconds(42); }
};

class RecordingOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    open_window(1000, 640);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const int64_t now = common::clock::now_unix();
    const int64_t today = now - now % 86400;
    client_core::models::NewChat c;
    c.remote_id = "r-bob";
    c.title = "Bob";
    c.kind = ChatKind::direct;
    c.updated_at = now;
    bob = store->upsert_remote_chat(c)->id;
    NewMessage m;
    m.chat_id = bob;
    m.server_message_id = "s-1";
    m.author_name = "bob";
    m.body = "Are you free for a call later?";
    m.sent_at = today + 9 * 3600;
    m.status = MessageStatus::read;
    ASSERT_TRUE(store->insert_message(m));
    if (with_voice_note) {
      tone = velmora::testing::test_folder() / "tone.ogg";
      auto made = client_core::child_process::run_captured(
          {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "freq=330", "num-buffers=282", "!",
           "audioconvert", "!", "opusenc", "!", "oggmux", "!", "filesink",
           "location=" + tone.string()},
          {}, 0, 4096);
      ASSERT_TRUE(made && made->exit.success() && std::filesystem::exists(tone));
      m = {};
      m.chat_id = bob;
      m.server_message_id = "s-2";
      m.kind = MessageKind::voice;
      m.author_name = "bob";
      m.sent_at = today + 9 * 3600 + 60;
      m.status = MessageStatus::read;
      auto row = store->insert_message(m);
      ASSERT_TRUE(row);
      voice = row->id;
      client_core::models::NewAttachment a;
      a.message_id = voice;
      a.file_name = "voice-note.ogg";
      a.mime_type = "audio/ogg";
      a.local_path = tone.string();
      a.size_bytes = static_cast<int64_t>(std::filesystem::file_size(tone));
      ASSERT_TRUE(store->insert_attachment(a));
      ASSERT_TRUE(store->save_voice_transcription(
          voice, "Running ten minutes late, start the review without me.", std::nullopt, "en", 6000,
          "completed"));
    }
    if (with_pictures) {
      m = {};
      m.chat_id = bob;
      m.server_message_id = "s-3";
      m.author_name = "bob";
      m.body = "The office through the day.";
      m.sent_at = today + 9 * 3600 + 120;
      m.status = MessageStatus::read;
      auto row = store->insert_message(m);
      ASSERT_TRUE(row);
      const char *sources[] = {"testsrc=size=180x120", "rgbtestsrc=size=180x120",
                               "smptebars=size=180x120"};
      for (int i = 0; i < 3; ++i) {
        const auto path =
            velmora::testing::test_folder() / ("office-" + std::to_string(i) + ".png");
        auto made = client_core::child_process::run_captured(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", sources[i],
             "-frames:v", "1", path.string()},
            {}, 0, 4096);
        ASSERT_TRUE(made && made->exit.success() && std::filesystem::exists(path));
        client_core::models::NewAttachment a;
        a.message_id = row->id;
        a.file_name = path.filename().string();
        a.mime_type = "image/png";
        a.local_path = path.string();
        a.size_bytes = static_cast<int64_t>(std::filesystem::file_size(path));
        // Bob's pictures came whole from the server: no upload to show.
        a.upload_status = "complete";
        a.upload_progress = 100;
        ASSERT_TRUE(store->insert_attachment(a));
      }
    }
    start(std::move(*store), bob);
    // The chat rows' texts were made before the language was set.
    app->reload_chats();
    window->request_repaint();
    settle();
  }

  // Frames on a clock that stands still, so a count-in or a timer keeps its value.
  void still_frames() {
    settle_rounds = 6;
    window->request_repaint();
    settle(0.0);
  }

  // The window with the chat row's age covered: the messages are dated 09:00 today, so the row
  // reads "now" before that hour and the hours since it after.
  ui::toolkit::RgbaImage window_without_row_age() {
    // The pointer rests below the chat list, where nothing swells under it.
    move_pointer(sx(5), sy(635));
    settle();
    ui::toolkit::RgbaImage image = capture_window(window->native_handle());
    if (const auto *row = ui::probe::find(ctx, "chat-row#" + std::to_string(bob)))
      cover(image, static_cast<int>(row->rect.max.x) - 48, static_cast<int>(row->rect.min.y), 48,
            28);
    return image;
  }

  bool with_voice_note = false;
  bool with_pictures = false;
  std::filesystem::path tone;
  int64_t bob = 0, voice = 0;
};

TEST_F(RecordingOnScreen, TheVoiceStripCountsInThenShowsItsLevelAndTimer) {
  auto &session = app->window_layer.voice_note_recording.emplace();
  session.created_at = clock - 1.0; // the count-in's second digit
  still_frames();
  EXPECT_EQ(ui::probe::find(ctx, "voice-strip-pause"), nullptr);
  EXPECT_TRUE(matches_reference(window_without_row_age(), "voice_strip_count_in",
                                {.per_channel = 24, .differing_pixels = 900}));

  session.created_at = clock - 20.0;
  session.recorder = std::make_unique<SteadyRecorder>();
  still_frames();
  EXPECT_NE(ui::probe::find(ctx, "voice-strip-pause"), nullptr);
  const auto *send = ui::probe::find(ctx, "voice-strip-send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->enabled);
  EXPECT_TRUE(matches_reference(window_without_row_age(), "voice_strip_recording",
                                {.per_channel = 24, .differing_pixels = 900}));
  app->window_layer.voice_note_recording.reset();
}

TEST_F(RecordingOnScreen, TheVideoStripAt42SecondsOfFiveMinutes) {
  // Without both permissions the window layer ends a video note at once.
  app->camera_permission_expires_at = common::clock::now_unix() + 3600;
  app->microphone_permission_expires_at = common::clock::now_unix() + 3600;
  auto &note = app->window_layer.video_note;
  note.active = true;
  note.chat_id = bob;
  note.recording = true;
  note.recorder = std::make_unique<RecordingCamera>();
  note.started_at = app->window_layer.steady_now();
  note.first_frame_at = clock;
  still_frames();
  const auto *send = ui::probe::find(ctx, "video-strip-send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->enabled);
  EXPECT_TRUE(matches_reference(window_without_row_age(), "video_strip_recording",
                                {.per_channel = 24, .differing_pixels = 900}));
  app->cancel_video_recording();
}

class VoiceBubbleOnScreen : public RecordingOnScreen {
protected:
  void SetUp() override {
    with_voice_note = true;
    RecordingOnScreen::SetUp();
  }
};

TEST_F(VoiceBubbleOnScreen, HalfPlayedWithItsTranscriptOpen) {
  ASSERT_TRUE(media_player::initialize_gstreamer());
  auto player =
      media_player::MediaPlayer::open_location_with_quality_sources(tone.string(), {}, false);
  ASSERT_TRUE(player) << player.error();
  auto bars = client_core::voice::VoicePipeline::waveform_file(tone, 64);
  ASSERT_TRUE(bars) << bars.error();
  auto &entry = app->voice_playbacks.try_emplace(voice, voice).first->second;
  entry.bars = std::move(*bars);
  entry.transcript_open = true;
  player->pending_seek = 3.0;
  player->position = 3.0;
  player->try_pending_seek(true);
  entry.player.emplace(std::move(*player));
  window->request_repaint();
  settle();
  // An Ogg seek lands near its target, not on it.
  EXPECT_NEAR(app->voice_playbacks.at(voice).player->poll().position, 3.0, 0.6);
  EXPECT_TRUE(matches_reference(window_without_row_age(), "voice_bubble_half_played",
                                {.per_channel = 24, .differing_pixels = 1500}));
  app->voice_playbacks.clear();
}

class PicturesOnScreen : public RecordingOnScreen {
protected:
  void SetUp() override {
    with_pictures = true;
    RecordingOnScreen::SetUp();
  }
};

TEST_F(PicturesOnScreen, ThreePicturesFlowInTwoRows) {
  EXPECT_TRUE(matches_reference(window_without_row_age(), "three_picture_tiles",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

} // namespace
} // namespace recording_window_test
