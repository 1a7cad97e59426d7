// The recorder end to end with live test sources in place of the screen and the desktop sound:
// real encoding into a WebM file that is decoded back, the life of a recording as its updates
// tell it, pauses, the file's names, and what a recording that dies on the way leaves behind.
#include "screen_recording/recorder_support.hpp"

#include "client_core/child_process.hpp"
#include "common/step_hook.hpp"
#include "support/file_bytes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "support/webm_check.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <regex>

namespace {

using screen_recording::Command;
using screen_recording::PauseTimeline;
using screen_recording::State;
using screen_recording::Timings;
using namespace velmora::testing;

// Nanoseconds in a second, the unit of the stream times below; fractions stay in integers, so 18 *
// s / 10 is 1.8 s.
constexpr std::uint64_t s = 1'000'000'000;

// Only builds the path and creates nothing, so a test can assert that the recorder left the folder
// uncreated.
std::filesystem::path folder() { return test_folder() / "Recordings"; }

// The suffix goes after the whole name instead of replacing the extension: "a.webm" becomes
// "a.webm.part".
std::string part_of(const std::filesystem::path &final_path) {
  return final_path.string() + ".part";
}

// Goes through the recorder's own naming function, so the local time in the name follows the
// process's time zone just as the recorder's does. A different number gives a second, non-clashing
// name for the same fixed moment.
std::filesystem::path fixed_final(std::uint64_t number = 0xab) {
  const auto naming = fixed_naming(number);
  return folder() / screen_recording::recording_file_name(naming.now(), naming.number());
}

void write_file(const std::filesystem::path &path, std::string_view bytes) {
  write_all(path, bytes);
}

// ---- the life of a recording ------------------------------------------------------------------

TEST(Recorder, AStopAndTheFileDecodesWithBothTracks) {
  // No fixed naming is passed, so the time and number come from the defaults and the name can only
  // be matched against a pattern further down.
  auto run = spawn(folder(), test_sources(live_video, live_audio));
  ASSERT_TRUE(run.wait_for(State::Recording));
  // Some seconds of media, so the file holds more than the first frames.
  while (run.recorder().elapsed_seconds() < 2)
    std::this_thread::sleep_for(10ms);
  run.send(Command::Stop);
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  // The handle keeps the states read by both wait_for and finished, so this compares the whole
  // sequence and not just the latest state.
  EXPECT_EQ(run.states(), (std::vector{State::Recording, State::Saving}));

  const std::filesystem::path saved = **outcome;
  EXPECT_EQ(saved.parent_path(), folder());
  EXPECT_TRUE(std::regex_match(saved.filename().string(),
                               std::regex("Velmora_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}_"
                                          "[0-9a-f]{16}\\.webm")))
      << saved;
  EXPECT_EQ(files_in(folder()), std::vector{saved.filename().string()}) << "no part file left";

  const auto report = check_webm(saved);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->video && report->audio);
  EXPECT_EQ(report->video->codec, "video/x-vp8");
  EXPECT_EQ(report->audio->codec, "audio/x-opus");
  EXPECT_EQ(report->width, 320);
  EXPECT_EQ(report->height, 240);
  EXPECT_EQ(report->rate, 48000);
  EXPECT_EQ(report->channels, 2);
  // Two seconds reached the muxer; the decoders' last frames end a little short of that.
  EXPECT_GE(report->video->last_end, 18 * s / 10);
  EXPECT_GE(report->audio->last_end, 18 * s / 10);
}

TEST(Recorder, AStopWhileStartingSavesNothingAndLeavesNoFile) {
  // These sources never deliver a buffer, so the recorder cannot reach Recording before the stop
  // arrives, however slowly the test runs.
  auto run = spawn(folder(), test_sources(still_video, still_audio));
  run.send(Command::Stop);
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // A success that holds no path: an early stop counts neither as an error nor as a saved file.
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(run.states(), std::vector<State>{}) << "no Saving for an empty recording";
  EXPECT_EQ(files_in(folder()), std::vector<std::string>{});
}

TEST(Recorder, OneTrackAloneIsNoRecordingAndItsFileGoes) {
  struct Case {
    const char *video;
    const char *audio;
  };
  // Each case starves one track and feeds the other, so neither picture nor sound alone may count
  // as a recording.
  for (const Case &c : {Case{live_video, still_audio}, Case{still_video, live_audio}}) {
    SCOPED_TRACE(c.video);
    // The shortened wait lets the recorder give up after 1.5 s, well inside the 60 s after which
    // finished() would put in its own error.
    auto run = spawn(folder(), test_sources(c.video, c.audio), Timings{.media_wait = 1500ms});
    const auto &outcome = run.finished();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), screen_recording::no_media_text);
    EXPECT_EQ(run.states(), std::vector<State>{});
    EXPECT_EQ(files_in(folder()), std::vector<std::string>{});
  }
}

// Nobody sends a stop here, so the states end at Recording and Saving is never told. The replace
// call inserts at offset 12, directly after the word "videotestsrc". 48 buffers at 24 frames a
// second are 2 s of picture; 90 audio buffers of the default 1024 samples are 1.92 s at 48 kHz.
TEST(Recorder, SourcesThatEndAfterMediaSaveTheFileWithoutSaving) {
  // About two seconds of each, then the end of the stream.
  auto run = spawn(folder(),
                   test_sources(std::string(live_video).replace(12, 0, " num-buffers=48"),
                                "audiotestsrc is-live=true num-buffers=90"),
                   {}, fixed_naming());
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // An optional path equals a plain path only when it holds one, so this also rules out the empty
  // success.
  ASSERT_EQ(*outcome, fixed_final());
  EXPECT_EQ(run.states(), std::vector{State::Recording});
  EXPECT_EQ(files_in(folder()), std::vector{fixed_final().filename().string()});
  const auto report = check_webm(fixed_final());
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->video && report->audio);
}

// The identity element passes 60 buffers and then posts an error. At 1024 samples each that is
// about 1.3 s of sound, which leaves time for both tracks to start. The media already written is
// why the part file stays, unlike in the failures before media.
TEST(Recorder, AnErrorAfterMediaNamesTheElementAndKeepsThePartFile) {
  auto run = spawn(folder(),
                   test_sources(live_video, "audiotestsrc is-live=true ! identity name=broken "
                                            "error-after=60"),
                   {}, fixed_naming());
  const auto &outcome = run.finished();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("broken: ")) << outcome.error();
  // The message ends with the part file's path in brackets, which tells the user where the
  // unfinished recording lies.
  EXPECT_TRUE(outcome.error().ends_with(" (" + part_of(fixed_final()) + ")")) << outcome.error();
  EXPECT_EQ(run.states(), std::vector{State::Recording});
  EXPECT_EQ(files_in(folder()), std::vector{fixed_final().filename().string() + ".part"});
}

TEST(Recorder, PauseWhileStartingAndResumeWhileRecordingAreIgnored) {
  // The provider below captures this latch and the sources by reference and runs while the test
  // goes on. Both are declared before the handle, so they are destroyed after it.
  std::latch sent(1);
  auto sources = test_sources(live_video, live_audio);
  // The early commands are queued before the pipeline starts.
  auto run = spawn(folder(), [&](auto &commands) {
    // Holds the recorder in its starting phase until both commands are queued. This relies on
    // spawn returning without waiting for the provider; otherwise count_down would never be
    // reached.
    sent.wait();
    return sources(commands);
  });
  run.send(Command::Pause);
  run.send(Command::Resume);
  sent.count_down();
  ASSERT_TRUE(run.wait_for(State::Recording));
  run.send(Command::Resume);
  run.send(Command::Pause);
  ASSERT_TRUE(run.wait_for(State::Paused));
  // A second pause while paused is ignored as well: the expected states hold a single Paused.
  run.send(Command::Pause);
  run.send(Command::Resume);
  run.send(Command::Stop);
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->has_value());
  // Seven commands give four states. The first Pause and both early Resumes are ignored, then
  // Pause, Resume and Stop take effect in the order they were sent, and the repeated Pause leaves
  // no trace.
  EXPECT_EQ(run.states(),
            (std::vector{State::Recording, State::Paused, State::Recording, State::Saving}));
}

TEST(Recorder, DroppingTheHandleWhileRecordingSavesTheFile) {
  {
    auto run = spawn(folder(), test_sources(live_video, live_audio), {}, fixed_naming());
    ASSERT_TRUE(run.wait_for(State::Recording));
    // Empties the handle's optional, so send() and recorder() must not be called afterwards. The
    // file has its final name by the time this returns, so the folder can be listed without
    // polling.
    run.drop(); // waits for the thread
    EXPECT_EQ(files_in(folder()), std::vector{fixed_final().filename().string()});
  }
  const auto report = check_webm(fixed_final());
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->video && report->audio);
}

TEST(Recorder, ACancelledSourceChoiceSavesNothingAndTouchesNoFolder) {
  // A provider has three answers: an error, a set of sources, or a success holding none, which
  // means that the user cancelled the choice.
  auto run = spawn(folder(), [](auto &) -> screen_recording::SourcesResult {
    return std::optional<screen_recording::Sources>();
  });
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->has_value());
  // Stricter than an empty listing, since files_in also returns nothing for a folder that does not
  // exist.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST(Recorder, FailuresBeforeMediaAreTheirTextsAndLeaveNoFile) {
  struct Case {
    std::filesystem::path where;
    std::string video;
    std::string audio;
    std::string text; // the error's start
  };
  // A regular file where a directory is needed: "plain/sub" cannot be created beneath it, so the
  // recorder fails on the folder itself.
  write_file(test_folder() / "plain", "x");
  // The cases fail at different stages: parsing the pipeline, creating the folder, converting the
  // path to text (the byte 0xff never occurs in UTF-8) and setting the pipeline playing. The text
  // is only a prefix because the rest comes from GStreamer or the system.
  const std::vector<Case> cases = {
      {folder(), "videotestsrc ! nosuchelement", live_audio, "no element \"nosuchelement\""},
      {test_folder() / "plain" / "sub", live_video, live_audio,
       (test_folder() / "plain" / "sub").string() + ": "},
      {test_folder() / "\xff", live_video, live_audio, "Recording path is not valid UTF-8"},
      // The pipeline refuses to play: the error its element posted.
      {folder(), live_video, "pulsesrc server=unix:/nonexistent/native name=desktop_sound",
       "desktop_sound: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto run = spawn(c.where, test_sources(c.video, c.audio));
    const auto &outcome = run.finished();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with(c.text)) << outcome.error();
    EXPECT_EQ(run.states(), std::vector<State>{});
    // Holds whether the folder was never made or was made and left empty.
    EXPECT_EQ(files_in(folder()), std::vector<std::string>{});
  }
}

TEST(Recorder, AFileThatDoesNotFinishInTimeIsKeptAsItsPartFile) {
  // No time at all for the end of the stream to reach the file.
  auto run =
      spawn(folder(), test_sources(live_video, live_audio), {.finish_wait = 0ms}, fixed_naming());
  // The stop has to come after media has started. Before that there would be nothing to finish,
  // and the outcome would be an empty success.
  ASSERT_TRUE(run.wait_for(State::Recording));
  run.send(Command::Stop);
  const auto &outcome = run.finished();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(),
            "Recording file did not finish in time (" + part_of(fixed_final()) + ")");
  // Saving is told before the wait for the file begins, so it appears even though the wait fails
  // at once.
  EXPECT_EQ(run.states(), (std::vector{State::Recording, State::Saving}));
  EXPECT_EQ(files_in(folder()), std::vector{fixed_final().filename().string() + ".part"});
}

TEST(Recorder, ABusErrorIsTheElementsNameAndMessage) {
  // No recorder is started in this test, so GStreamer has to be initialised here before elements
  // and messages are made. Further calls do nothing.
  gst_init(nullptr, nullptr);
  struct Case {
    GstObject *source;
    std::string text;
  };
  GstElement *named = gst_element_factory_make("identity", "screen_source");
  // A message may have no source object; the prefix then falls back to "GStreamer" in place of an
  // element's name.
  for (const Case &c :
       {Case{GST_OBJECT(named), "screen_source: it broke"}, Case{nullptr, "GStreamer: it broke"}}) {
    GError *error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "it broke");
    // The third argument is the debug text, which must not show up in what the user reads. The
    // message takes its own copy of the error, so both are released separately.
    GstMessage *message = gst_message_new_error(c.source, error, "details for the log");
    EXPECT_EQ(screen_recording::capture_error(message), c.text);
    gst_message_unref(message);
    g_error_free(error);
  }
  gst_object_unref(named);
}

// ---- the file's names -------------------------------------------------------------------------

TEST(Recorder, AnExistingWorkingNameIsNeverWritten) {
  // The recorder would create the folder itself, but the obstacles have to be planted in it first.
  std::filesystem::create_directories(folder());
  const auto outside = test_folder() / "outside";
  write_file(outside, "keep me");
  const std::string part = part_of(fixed_final());
  struct Case {
    const char *what;
    std::function<void()> plant;
  };
  // Opening the working name must fail for whatever already holds it. Following the first link
  // would overwrite "outside", and following the dangling one would create "gone"; the checks in
  // the loop watch for both.
  const std::vector<Case> cases = {
      {"a file", [&] { write_file(part, "old part"); }},
      {"a link to a file", [&] { std::filesystem::create_symlink(outside, part); }},
      {"a dangling link", [&] { std::filesystem::create_symlink(folder() / "gone", part); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link itself and not its target, so "outside" survives from case to case. In the
    // first round there is nothing to remove, which is no error.
    std::filesystem::remove(part);
    c.plant();
    auto run = spawn(folder(), test_sources(live_video, live_audio), {}, fixed_naming());
    const auto &outcome = run.finished();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), part + ": File exists");
    // symlink_status looks at the link without following it. A plain exists() would call the
    // dangling link absent even though it is still there.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(part)));
    EXPECT_EQ(read_all(outside), "keep me");
    EXPECT_FALSE(std::filesystem::exists(folder() / "gone"));
  }
}

TEST(Recorder, AFinalNameTakenMeanwhileIsKeptAndSoIsThePartFile) {
  auto run = spawn(folder(), test_sources(live_video, live_audio), {}, fixed_naming());
  ASSERT_TRUE(run.wait_for(State::Recording));
  // The name is taken only once recording is under way, so a check at the start could not notice
  // it; the final naming step itself must refuse to replace a file.
  write_file(fixed_final(), "someone else's");
  run.send(Command::Stop);
  const auto &outcome = run.finished();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), part_of(fixed_final()) + ": File exists");
  EXPECT_EQ(read_all(fixed_final()), "someone else's");
  // Only the naming failed. The stream was ended properly first, so the part file must decode as a
  // complete recording.
  const auto report = check_webm(part_of(fixed_final()));
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->video && report->audio) << "the finished recording is in the part file";
}

TEST(Recorder, TheFinalNameIsDateTimeAndSixteenHexDigits) {
  const auto when = std::chrono::system_clock::from_time_t(1772600767);
  // The name uses local time, so UTC makes the expected text a constant. The tzset call makes the
  // C library read the changed variable.
  ScopedEnv zone("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(screen_recording::recording_file_name(when, 0xab),
            "Velmora_2026-03-04_05-06-07_00000000000000ab.webm");
  // The largest number fills all sixteen digits, while 0xab above is padded with fourteen zeros.
  // The name's length is therefore constant.
  EXPECT_EQ(screen_recording::recording_file_name(when, ~0ULL),
            "Velmora_2026-03-04_05-06-07_ffffffffffffffff.webm");
}

// ---- elapsed time and pauses ------------------------------------------------------------------

TEST(Recorder, TheElapsedSecondsAreTheLargerCounterRoundedDown) {
  struct Case {
    std::uint64_t video;
    std::uint64_t audio;
    std::uint64_t seconds;
    bool flowing;
  };
  // The larger counter is divided by a second and cut off: 61.9 s against 3 s gives 61, whichever
  // track leads, and 999,999,999 ns gives 0. Media flows only when both counters are above zero,
  // so picture without sound is not enough. The last case shows that the full 64-bit range does
  // not overflow.
  for (const Case &c : {Case{0, 0, 0, false}, Case{61'900'000'000, 3 * s, 61, true},
                        Case{3 * s, 61'900'000'000, 61, true}, Case{999'999'999, 0, 0, false},
                        Case{~0ULL, 1, ~0ULL / s, true}}) {
    screen_recording::Progress progress;
    progress.video_end = c.video;
    progress.audio_end = c.audio;
    EXPECT_EQ(progress.elapsed_seconds(), c.seconds);
    EXPECT_EQ(progress.media_flowing(), c.flowing);
  }
  // A counter only moves up: 3 leaves the 5 alone and 9 replaces it. A late buffer with an earlier
  // end thus cannot turn the elapsed time back.
  std::atomic<std::uint64_t> end{5};
  screen_recording::raise_to(end, 3);
  EXPECT_EQ(end.load(), 5U);
  screen_recording::raise_to(end, 9);
  EXPECT_EQ(end.load(), 9U);
}

TEST(PauseTimeline, TwoPausesShiftLaterBuffersAndDropLateOnes) {
  // admit answers with the time to take off a buffer's stamp, or with nothing when the buffer must
  // be dropped. The pauses here run from 10 to 13 s and from 20 to 25 s, so the shift is 3 s after
  // the first and 3 + 5 = 8 s after the second.
  PauseTimeline timeline;
  EXPECT_EQ(timeline.admit(4 * s), 0U) << "no resume yet";
  timeline.resume(5 * s);
  EXPECT_EQ(timeline.admit(5 * s), 0U) << "a resume without a pause changes nothing";
  timeline.pause(10 * s);
  EXPECT_EQ(timeline.admit(11 * s), std::nullopt);
  EXPECT_EQ(timeline.admit(std::nullopt), std::nullopt) << "paused: dropped without a time too";
  timeline.resume(13 * s);
  EXPECT_EQ(timeline.admit(14 * s), 3 * s);
  timeline.pause(20 * s);
  timeline.resume(25 * s);
  EXPECT_EQ(timeline.paused_total, 8 * s);
  EXPECT_EQ(timeline.resumed_at, 25 * s);
  EXPECT_EQ(timeline.admit(26 * s), 8 * s);
  // Judged by its stamp, not its arrival: 24 s lies before the last resume at 25 s, so the picture
  // belongs to the pause.
  EXPECT_EQ(timeline.admit(24 * s), std::nullopt) << "captured in the pause, arrived late";
  EXPECT_EQ(timeline.admit(std::nullopt), 0U) << "no time stamp: passed unchanged";
  // A resume stamped before its pause adds nothing.
  timeline.pause(30 * s);
  // The times are unsigned, so a bare 29 - 30 would wrap to a huge pause; the total has to stay at
  // 8 s.
  timeline.resume(29 * s);
  EXPECT_EQ(timeline.paused_total, 8 * s);
}

// The pause timeline on a source named like the portal's: the pipeline keeps playing and the
// file has the paused stretches cut out.
TEST(Recorder, PausesOnTheTimelineAreCutOutOfTheFile) {
  auto run = spawn(folder(), test_sources("videotestsrc name=wayland_screen is-live=true ! "
                                          "video/x-raw,width=320,height=240,framerate=24/1",
                                          live_audio));
  ASSERT_TRUE(run.wait_for(State::Recording));
  // Taken only after Recording was read, so the wall time measured from here leaves out the
  // pipeline's start.
  const auto began = std::chrono::steady_clock::now();
  // Waits for each state before going on, so the sleep covers a pause that has really begun.
  // ASSERT_TRUE returns from the enclosing function, so this lambda must return nothing.
  const auto hold = [&](std::chrono::milliseconds length) {
    run.send(Command::Pause);
    ASSERT_TRUE(run.wait_for(State::Paused));
    std::this_thread::sleep_for(length); // the pause's length is what is tested
    run.send(Command::Resume);
    ASSERT_TRUE(run.wait_for(State::Recording));
  };
  std::this_thread::sleep_for(1s);
  hold(3s);
  std::this_thread::sleep_for(1s);
  hold(5s);
  std::this_thread::sleep_for(1s);
  // Read before the stop is sent, since the file may still grow until the recorder acts on it.
  const std::uint64_t elapsed_then = run.recorder().elapsed_seconds();
  run.send(Command::Stop);
  const auto total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
          .count();
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  const auto report = check_webm(**outcome);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->video && report->audio);
  // The file starts a moment before the first Recording (the pipeline's start), so its end
  // may lie a little beyond the wall time less the pauses; kept pauses would add 8 s.
  const double expected = static_cast<double>(total) / s - 8.0;
  // Three stretches of 1 s and pauses of 3 s and 5 s make about 11 s of wall time, so about 3 s
  // are expected. The tolerance of 1.5 s would still catch either pause being kept.
  EXPECT_NEAR(static_cast<double>(report->video->last_end) / s, expected, 1.5);
  EXPECT_NEAR(static_cast<double>(report->audio->last_end) / s, expected, 1.5);
  // The elapsed seconds, taken just before the stop, are the file's time rounded down (the file
  // holds what came until the stop was acted on).
  EXPECT_GE(report->video->last_end + s / 5, elapsed_then * s);
  // With 3 elapsed seconds the file may reach 5 s at most. That leaves room for the rounding and
  // the time until the stop took effect, but not for a pause.
  EXPECT_LE(report->video->last_end, (elapsed_then + 2) * s) << "pauses excluded";
}

// ---- a recording that dies on the way ---------------------------------------------------------

// Not a test of its own (so disabled): the child that the tests below start and kill. It records
// into the folder it is given until it is killed, or stops and dies at the step it is given.
TEST(RecorderChild, DISABLED_RecordsUntilKilled) {
  const char *where = std::getenv("VELMORA_RECORDER_CHILD");
  if (where == nullptr) GTEST_SKIP() << "started by the tests below";
  static std::string step;
  if (const char *at = std::getenv("VELMORA_RECORDER_KILL_AT")) step = at;
  // SIGKILL cannot be caught: no destructor runs and nothing is flushed, so the folder is left as
  // a sudden death at exactly this step would leave it.
  common::step_hook::set([](std::string_view reached) {
    if (reached == step) ::raise(SIGKILL);
  });
  // The fixed name lets the parent process work out the same path without hearing from the child.
  auto run = spawn(where, test_sources(live_video, live_audio), {}, fixed_naming());
  ASSERT_TRUE(run.wait_for(State::Recording));
  // Without a step the child just keeps recording, and the parent chooses the moment to kill it.
  if (step.empty()) {
    std::this_thread::sleep_for(120s); // killed long before
    return;
  }
  // Guarantees at least a second of media, which the parent later checks in the file that is left.
  while (run.recorder().elapsed_seconds() < 1)
    std::this_thread::sleep_for(10ms);
  // The steps are reached while the recording is being finished, so the process is expected to die
  // during the wait that follows and not to return from it.
  run.send(Command::Stop);
  (void)run.finished();
}

// Runs this same test binary again, filtered down to the one disabled test, which needs the extra
// flag to run at all. The filter repeats that test's name and has to change with it. An empty step
// means that the child is not told to stop by itself.
client_core::child_process::Child start_child(const std::string &kill_at) {
  std::vector<std::string> environment;
  for (char **entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  // The parent's folder is handed over as a path because the child must record into it, not into a
  // folder worked out for itself.
  environment.push_back("VELMORA_RECORDER_CHILD=" + folder().string());
  if (!kill_at.empty()) environment.push_back("VELMORA_RECORDER_KILL_AT=" + kill_at);
  auto child = client_core::child_process::spawn_at(
      "/proc/self/exe",
      {"--gtest_also_run_disabled_tests",
       "--gtest_filter=RecorderChild.DISABLED_RecordsUntilKilled"},
      {.error = client_core::child_process::Stream::inherit}, {.environment = environment});
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

// What the next start finds: the killed recording as it was, and a new one beside it.
void next_start_records_beside(const std::string &left) {
  // Read before the new recording starts, so the comparison at the end proves that the old file
  // did not change by a single byte.
  const std::string before = read_all(folder() / left);
  // A different number is needed: after a kill during recording, the old part file would block the
  // same name with "File exists".
  auto run = spawn(folder(), test_sources(live_video, live_audio), {}, fixed_naming(0xcd));
  ASSERT_TRUE(run.wait_for(State::Recording));
  run.send(Command::Stop);
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, fixed_final(0xcd));
  // The listing is sorted, and the names differ first in their number, so "ab" comes before "cd"
  // and the old file stands first.
  EXPECT_EQ(files_in(folder()), (std::vector{left, fixed_final(0xcd).filename().string()}));
  EXPECT_EQ(read_all(folder() / left), before);
}

TEST(Recorder, KilledWhileRecordingLeavesAReadablePartFileAndTheNextStartRecords) {
  auto child = start_child("");
  const auto part = part_of(fixed_final());
  // Killed once a good stretch of media is on the disk.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The child needs a moment to create the file; until then the size cannot be read and counts as
  // 0, so the loop keeps waiting.
  const auto size = [&] {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(part, error);
    return error ? 0 : bytes;
  };
  while (size() < 100'000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  // Waits until the child is really gone, so nothing can still be writing when the folder is
  // examined.
  const auto exit = child.wait_exit();
  ASSERT_TRUE(exit.has_value());
  ASSERT_EQ(exit->signal, SIGKILL);

  const std::string left = fixed_final().filename().string() + ".part";
  ASSERT_EQ(files_in(folder()), std::vector{left});
  // The file never got its proper ending, so this requires the muxer's output to be readable as
  // far as it was written.
  const auto report = check_webm(part);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->video && report->audio) << "what was recorded can still be played";
  EXPECT_GT(report->video->frames, 0U);
  next_start_records_beside(left);
}

TEST(Recorder, KilledWhileTheFileIsNamedLeavesOneWholeFile) {
  struct Case {
    const char *step;
    std::string left;
  };
  const std::string final_name = fixed_final().filename().string();
  // The two steps lie on either side of the renaming. Death after closing leaves the part name,
  // death after naming leaves the final one, and in neither case may both or none exist.
  for (const Case &c :
       {Case{"recording closed", final_name + ".part"}, Case{"recording named", final_name}}) {
    SCOPED_TRACE(c.step);
    // Both rounds use the same names, and the previous one leaves two files behind.
    std::filesystem::remove_all(folder());
    auto child = start_child(c.step);
    const auto exit = child.wait_exit();
    ASSERT_TRUE(exit.has_value());
    // Also proves that the step was reached: if no step had this name, the child would finish its
    // recording and exit without a signal.
    ASSERT_EQ(exit->signal, SIGKILL);
    ASSERT_EQ(files_in(folder()), std::vector{c.left});
    const auto report = check_webm(folder() / c.left);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->video && report->audio);
    EXPECT_GE(report->video->last_end, s);
    next_start_records_beside(c.left);
  }
}

// ---- choosing the sources ---------------------------------------------------------------------

TEST(DesktopSources, TheSessionChoosesTheCapturePath) {
  auto [sender, commands] = common::channel::Channel<Command>::unbounded();
  {
    // Unset is not the same as empty here; the last block shows that an empty value still selects
    // Wayland.
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv x("DISPLAY", std::nullopt);
    const auto none = screen_recording::desktop_sources(commands);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), screen_recording::no_session_text);
  }
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv x("DISPLAY", ":99");
    // Only descriptions of the sources come back and nothing is opened, so no X server has to
    // answer on this display.
    const auto x11 = screen_recording::desktop_sources(commands);
    ASSERT_TRUE(x11.has_value() && x11->has_value());
    // Only the portal path has a capture object to keep alive alongside the pipeline.
    EXPECT_FALSE((*x11)->capture);
    EXPECT_EQ((*x11)->video, "ximagesrc use-damage=false show-pointer=true");
    EXPECT_EQ((*x11)->audio, "pulsesrc device=@DEFAULT_MONITOR@");
  }
  {
    // An empty value still means Wayland: the portal is asked, and there is none on this bus.
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    // An X display is offered too, so the failure below shows that Wayland takes precedence and
    // does not fall back to X11.
    ScopedEnv x("DISPLAY", ":99");
    const auto portal = screen_recording::desktop_sources(commands);
    ASSERT_FALSE(portal.has_value());
    EXPECT_NE(portal.error(), screen_recording::no_session_text);
  }
}

TEST(DesktopSources, WithoutAGraphicalSessionTheRecordingFailsAndTouchesNothing) {
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv x("DISPLAY", std::nullopt);
  auto recorder = screen_recording::Recorder::start(folder(), {});
  // Starting succeeds even without a session, because the sources are chosen later; the failure
  // arrives as the recording's outcome.
  ASSERT_TRUE(recorder.has_value()) << recorder.error();
  Watched run(std::move(*recorder));
  const auto &outcome = run.finished();
  ASSERT_FALSE(outcome.has_value());
  // The sentence is written out instead of using the constant, so a change to what the user reads
  // shows up here.
  EXPECT_EQ(outcome.error(), "Screen recording requires a graphical desktop session.");
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

} // namespace
