// The recorder on an X display of its own (Xvfb, 1280 × 800) with the desktop sound from the
// monitor of a PulseAudio server of the test's own: the sources the desktop gives, as the
// program starts them.
#include "screen_recording/recorder_support.hpp"

#include "support/pulse_server.hpp"
#include "support/temp_home.hpp"
#include "support/webm_check.hpp"

#include <gtest/gtest.h>

namespace {

using screen_recording::Command;
using screen_recording::State;
using namespace velmora::testing;

TEST(RecorderOnX11, APausedRecordingIsStoppedAndDecodesAtTheScreensSize) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs inside tests/support/run-with-xvfb.sh";
  PulseServer pulse(test_folder() / "pulse");
  ASSERT_TRUE(pulse.ready());
  const auto folder = test_folder() / "Videos" / "Recordings";

  // The program's sources; the file may take longer to close on a loaded test machine.
  auto started = screen_recording::Recorder::spawn(folder, {}, screen_recording::desktop_sources,
                                                   {.finish_wait = 30s});
  ASSERT_TRUE(started.has_value()) << started.error();
  Watched run(std::move(*started));
  ASSERT_TRUE(run.wait_for(State::Recording));
  while (run.recorder().elapsed_seconds() < 1)
    std::this_thread::sleep_for(10ms);
  run.send(Command::Pause);
  ASSERT_TRUE(run.wait_for(State::Paused));
  // Stopped while paused: the pipeline plays again so the end of the stream gets through.
  run.send(Command::Stop);
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(run.states(), (std::vector{State::Recording, State::Paused, State::Saving}));
  EXPECT_EQ((*outcome)->parent_path(), folder);

  const auto report = check_webm(**outcome);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->video && report->audio);
  EXPECT_EQ(report->video->codec, "video/x-vp8");
  EXPECT_EQ(report->audio->codec, "audio/x-opus");
  EXPECT_EQ(report->width, 1280);
  EXPECT_EQ(report->height, 800);
  EXPECT_EQ(report->rate, 48000);
  EXPECT_EQ(report->channels, 2);
  EXPECT_GE(report->video->last_end, 1'000'000'000U);
}

} // namespace
