// The recording strips' geometry, the voice strip's count-in on a stepped clock, its level
// history and send rule, and the time texts of both strips.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "screens/recording_strips.hpp"

namespace recording_strips_test {
namespace {

namespace rs = screens::recording_strips;
using namespace std::chrono_literals;

// A recorder whose clock and level the test sets; it counts how often it was cancelled.
class SteppedRecorder : public client_core::voice::VoiceRecorder {
public:
  void cancel() override {}
  float level() const override { return level_value; }
  std::chrono::nanoseconds elapsed() const override { return recorded; }
  bool is_paused() const override { return paused; }
  float level_value = 0.5f;
  std::chrono::nanoseconds recorded{};
  bool paused = false;
};

struct Starter {
  int starts = 0;
  SteppedRecorder *last = nullptr;
  std::optional<std::string> refuse;
  rs::StartRecorder function() {
    return [this]() -> std::expected<rs::RecorderPtr, std::string> {
      ++starts;
      if (refuse) return std::unexpected(*refuse);
      auto made = std::make_unique<SteppedRecorder>();
      last = made.get();
      return made;
    };
  }
};

TEST(VoiceStrip, CountsInThenStartsTheRecorderOnceAt3_6Seconds) {
  rs::VoiceRecordingSession session;
  session.created_at = 0.0;
  Starter starter;
  const auto start = starter.function();
  struct Step {
    double at;
    int digit;
  };
  for (const Step s :
       {Step{0.0, 3}, Step{0.5, 3}, Step{0.7, 2}, Step{1.7, 1}, Step{2.7, 0}, Step{3.59, 0}}) {
    const auto state = rs::advance_voice_session(session, s.at, start);
    EXPECT_TRUE(state.counting_in) << s.at;
    EXPECT_EQ(state.digit, s.digit) << s.at;
  }
  EXPECT_EQ(starter.starts, 0);
  EXPECT_TRUE(session.levels.empty());
  for (const double at : {3.6, 3.7, 10.0}) {
    const auto state = rs::advance_voice_session(session, at, start);
    EXPECT_FALSE(state.counting_in);
    EXPECT_FALSE(state.error);
  }
  EXPECT_EQ(starter.starts, 1);
  EXPECT_TRUE(session.recorder);
  // A clock that went back counts as no time at all.
  rs::VoiceRecordingSession early;
  early.created_at = 50.0;
  EXPECT_EQ(rs::advance_voice_session(early, 10.0, start).digit, 3);
}

TEST(VoiceStrip, ARecorderThatCannotStartReportsItsError) {
  rs::VoiceRecordingSession session;
  Starter starter;
  starter.refuse = "no microphone";
  const auto state = rs::advance_voice_session(session, 4.0, starter.function());
  EXPECT_EQ(state.error, "no microphone");
  EXPECT_FALSE(session.recorder);
}

TEST(VoiceStrip, SendWaitsFor0_35RecordedSecondsPausesLeftOut) {
  rs::VoiceRecordingSession session;
  Starter starter;
  const auto start = starter.function();
  rs::advance_voice_session(session, 4.0, start);
  ASSERT_NE(starter.last, nullptr);
  starter.last->recorded = 340ms; // the recorder's own time leaves its pauses out
  starter.last->paused = true;
  auto state = rs::advance_voice_session(session, 60.0, start);
  EXPECT_TRUE(state.paused);
  EXPECT_FALSE(rs::can_send_note(state.recorded));
  starter.last->recorded = 350ms;
  state = rs::advance_voice_session(session, 61.0, start);
  EXPECT_TRUE(rs::can_send_note(state.recorded));
}

TEST(VoiceStrip, KeepsAtMost54LevelsClamped) {
  std::vector<float> levels;
  for (int i = 0; i < 60; ++i)
    rs::push_level(levels, static_cast<float>(i) / 10.0f);
  ASSERT_EQ(levels.size(), 54u);
  EXPECT_FLOAT_EQ(levels.front(), 0.6f); // the six oldest went
  EXPECT_FLOAT_EQ(levels.back(), 1.0f);
  rs::push_level(levels, -3.0f);
  EXPECT_EQ(levels.size(), 54u);
  EXPECT_FLOAT_EQ(levels.back(), 0.0f);
}

TEST(RecordingStrips, GeometryAndTheNarrowCancelButton) {
  // A wide panel: the strip from 16 in to 10 before the send button, the pause square at the end.
  const auto wide = rs::strip_geometry(0, 600, 50, true);
  EXPECT_EQ(wide.strip.min, (ui::toolkit::Vec2{16, 31}));
  EXPECT_EQ(wide.strip.max, (ui::toolkit::Vec2{590, 69}));
  ASSERT_TRUE(wide.pause);
  EXPECT_FLOAT_EQ(wide.pause->width(), 32.0f); // the inner height
  EXPECT_FLOAT_EQ(wide.pause->max.x, 587.0f);
  EXPECT_FLOAT_EQ(wide.cancel.width(), 112.0f);
  EXPECT_FLOAT_EQ(wide.cancel.max.x, 359.0f); // centred on the inner centre
  EXPECT_GE(wide.cancel.width(), rs::kNarrowCancel);
  // A narrow one: the cancel button shrinks below 72 and shows as an icon.
  const auto narrow = rs::strip_geometry(0, 140, 50, true);
  EXPECT_LT(narrow.cancel.width(), rs::kNarrowCancel);
  EXPECT_LE(narrow.cancel.max.x, narrow.pause->min.x - 3.0f);
  // During the count-in there is no pause button.
  EXPECT_FALSE(rs::strip_geometry(0, 600, 50, false).pause);
}

TEST(RecordingStrips, TimeTextsShowTheSessionsOwnLimit) {
  EXPECT_EQ(rs::recording_time_text(42.2), "0:42");
  EXPECT_EQ(rs::recording_time_text(64.6), "1:05");
  EXPECT_EQ(rs::video_time_text(42, 300, 108), "0:42 / 5:00");
  EXPECT_EQ(rs::video_time_text(65, 300, 107), "1:05");
  EXPECT_EQ(rs::video_time_text(65, 60, 200), "1:05 / 1:00");
}

} // namespace
} // namespace recording_strips_test
