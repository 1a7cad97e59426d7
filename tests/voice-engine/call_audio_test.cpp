// The call worker's audio: the capture processing and loopback echo removal, pushed audio sources,
// and the audio device module, against a PulseAudio server of the test's own where devices are
// involved and the synthetic device elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_core/child_process.hpp"
#include "native/audio_device.hpp"
#include "native/audio_processing.hpp"
#include "native/audio_source.hpp"
#include "native/call_audio.hpp"
#include "native/peer_connection.hpp"
#include "native/runtime.hpp"
#include "native/track_core.hpp"
#include "native/packet_trailer.hpp"
#include "native/video_source.hpp"
#include "rtc/audio_source.hpp"
#include "rtc/media_stream.hpp"
#include "rtc/packet_trailer.hpp"
#include "rtc/peer_connection_factory.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using livekit_ffi::AudioProcessing;
using livekit_ffi::CaptureConfig;

// The upper bound for one wait. A condition that comes true earlier ends the wait within about 5
// ms, so a long limit costs time only when a test fails.
constexpr auto deadline = 30s;

// Waits for a condition that other threads make true; never a fixed sleep.
bool eventually(const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  // One more look after the time is up, for a condition that came true during the last sleep.
  return done();
}

// ---- capture processing

TEST(CallCapture, AppliedOnceThenOnlyTheVolumeIsResent) {
  auto module = AudioProcessing::create(AudioProcessing::Role::Call, nullptr);
  ASSERT_TRUE(module);
  EXPECT_FALSE(module->config().echo_canceller);
  // The result says whether the processing configuration was applied anew. It is true here because
  // a fresh module has the echo canceller off.
  EXPECT_TRUE(livekit_ffi::ConfigureCallCapture(*module, true, 2, true, 1.0));
  const CaptureConfig applied = module->config();
  EXPECT_TRUE(applied.echo_canceller);
  EXPECT_TRUE(applied.noise_suppression);
  // The caller's level 2 is the library's level 1, since the caller's 0 stands for off.
  EXPECT_EQ(applied.noise_suppression_level, 1);
  // Gain control means the second controller with its adaptive digital part; the first one has to
  // stay off.
  EXPECT_TRUE(applied.gain_controller2);
  EXPECT_TRUE(applied.adaptive_digital);
  EXPECT_FALSE(applied.gain_controller1);
  EXPECT_FLOAT_EQ(applied.headroom_db, 6.0F);
  EXPECT_FLOAT_EQ(applied.max_gain_db, 18.0F);
  EXPECT_FALSE(livekit_ffi::ConfigureCallCapture(*module, true, 2, true, 1.0));
  // Only the volume differs, so the result is false, yet the new gain must be in effect on the
  // next line.
  EXPECT_FALSE(livekit_ffi::ConfigureCallCapture(*module, true, 2, true, 0.25));
  EXPECT_FLOAT_EQ(module->capture_post_gain(), 0.25F);
  EXPECT_EQ(module->config(), applied);
  // Switching the echo canceller off is a change of configuration, so this one is applied again.
  EXPECT_TRUE(livekit_ffi::ConfigureCallCapture(*module, false, 2, true, 0.25));
}

TEST(CallCapture, VolumesAreClampedAndNonFiniteOnesPlayAtOne) {
  auto module = AudioProcessing::create(AudioProcessing::Role::Call, nullptr);
  ASSERT_TRUE(module);
  const struct {
    double given;
    float sent;
  } cases[] = {{2.5, 2.0F},
               {-0.5, 0.0F},
               {std::numeric_limits<double>::quiet_NaN(), 1.0F},
               {std::numeric_limits<double>::infinity(), 1.0F},
               {-std::numeric_limits<double>::infinity(), 1.0F},
               {0.5, 0.5F}};
  // One module serves all the cases, so each volume must replace the one before. NaN follows a
  // gain of 0 and has to give 1, which shows that such a value is not simply ignored. Infinity
  // gives 1 as well, not the upper limit of 2.
  for (const auto &entry : cases) {
    livekit_ffi::ConfigureCallCapture(*module, false, 0, false, entry.given);
    EXPECT_FLOAT_EQ(module->capture_post_gain(), entry.sent) << entry.given;
  }
}

TEST(CallCapture, NoiseSuppressionLevels) {
  const struct {
    uint8_t level;
    bool on;
    int library_level;
  } cases[] = {{0, false, 0}, {1, true, 0}, {2, true, 1},
               {3, true, 2},  {4, true, 3}, {200, true, 3}};
  for (const auto &entry : cases) {
    // A fresh module for each case, so that no level is left over from the case before. Levels 1
    // to 4 become 0 to 3, and 200 is held at 3.
    auto module = AudioProcessing::create(AudioProcessing::Role::Call, nullptr);
    ASSERT_TRUE(module);
    livekit_ffi::ConfigureCallCapture(*module, false, entry.level, false, 1.0);
    EXPECT_EQ(module->config().noise_suppression, entry.on) << int(entry.level);
    EXPECT_EQ(module->config().noise_suppression_level, entry.library_level) << int(entry.level);
  }
}

TEST(CallCapture, ThePostGainScalesTheProcessedAudio) {
  auto module = AudioProcessing::create(AudioProcessing::Role::Call, nullptr);
  ASSERT_TRUE(module);
  livekit_ffi::ConfigureCallCapture(*module, false, 0, false, 0.5);
  // 960 samples are 480 frames of two channels, 10 ms at 48 kHz. With echo cancelling, noise
  // suppression and gain control off, the gain alone changes them: 1000 at 0.5 is 500.
  std::vector<int16_t> chunk(960, 1000);
  ASSERT_EQ(module->ProcessStream(chunk.data(), 480, 48000, 2), 0);
  EXPECT_EQ(chunk[100], 500);
  livekit_ffi::ConfigureCallCapture(*module, false, 0, false, 2.0);
  // 30000 doubled is 60000, past the 16-bit range, and must stop at 32767 instead of wrapping to a
  // negative value.
  std::vector<int16_t> loud(960, 30000);
  ASSERT_EQ(module->ProcessStream(loud.data(), 480, 48000, 2), 0);
  EXPECT_EQ(loud[100], 32767);
}

TEST(CallCapture, TheFactoryAppliesItOnTheWorkerThread) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, true);
  // Level 4 and volume 3.0 have to come out as 3 and 2.0, the same mapping and clamping as in the
  // direct calls above. The values are read back straight away, so the call must not return before
  // the worker thread has applied them.
  factory->configure_capture(true, 4, false, 3.0);
  EXPECT_TRUE(factory->call_processing()->config().echo_canceller);
  EXPECT_EQ(factory->call_processing()->config().noise_suppression_level, 3);
  EXPECT_FLOAT_EQ(factory->call_processing()->capture_post_gain(), 2.0F);
}

// ---- loopback echo removal

TEST(LoopbackFilter, OnlyBlocksOf960SamplesAreTaken) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  // One sample too few, one too many, none, and two whole blocks. Even 1920 is refused, so a
  // caller has to split its audio into blocks itself, and a refused block must come back
  // untouched.
  for (std::size_t size : {959U, 961U, 0U, 1920U}) {
    std::vector<int16_t> samples(size, 1234);
    const std::vector<int16_t> before = samples;
    EXPECT_FALSE(factory->filter_loopback(samples)) << size;
    EXPECT_EQ(samples, before) << size;
  }
  std::vector<int16_t> block(960, 0);
  EXPECT_TRUE(factory->filter_loopback(block));
  // A reference without a loopback module behind it can still be made and asked for its name.
  livekit_ffi::LoopbackRenderReference reference(nullptr);
  EXPECT_EQ(reference.ToString(), "QIV loopback render reference");
}

// The far end reaches the loopback module while its filter is in use, and not before.
TEST(LoopbackFilter, ThePlayedReferenceIsFedWhileTheFilterIsInUse) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  // The reference is the render step of the call processing, which is how played audio gets to the
  // loopback filter. The cast fails if something else is installed there.
  const auto *reference = dynamic_cast<const livekit_ffi::LoopbackRenderReference *>(
      factory->call_processing()->render_step());
  ASSERT_NE(reference, nullptr);
  const std::vector<int16_t> played(960, 500);
  // Nobody has asked for filtering yet, so these five chunks must not be passed on.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(factory->call_processing()->ProcessReverseStream(played.data(), 480, 48000, 2), 0);
  }
  EXPECT_EQ(reference->forwarded(), 0U);
  // A refused block is no use of the filter.
  std::vector<int16_t> wrong(959, 0);
  EXPECT_FALSE(factory->filter_loopback(wrong));
  ASSERT_EQ(factory->call_processing()->ProcessReverseStream(played.data(), 480, 48000, 2), 0);
  EXPECT_EQ(reference->forwarded(), 0U);
  std::vector<int16_t> block(960, 0);
  ASSERT_TRUE(factory->filter_loopback(block));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(factory->call_processing()->ProcessReverseStream(played.data(), 480, 48000, 2), 0);
  }
  // Just the three chunks played after the accepted block count; the six before it are not made up
  // for.
  EXPECT_EQ(reference->forwarded(), 3U);
}

double energy(const std::vector<int16_t> &samples, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) {
    // Squares are summed as doubles because integers would overflow: one full-scale sample already
    // gives about 1.07 billion.
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  return sum;
}

// What the filter took away in one run, in decibels. A run fills at most one of the two fields and
// leaves the other at zero, so a test reads the one that matches its run.
struct EchoRun {
  double echo_removed_db = 0;
  double desktop_lost_db = 0;
};

// 12 s of coloured noise played out, heard back 40 ms later at half its level, with or without
// desktop sound of its own (a 1 kHz tone); what the filter takes away after the first 10 s.
EchoRun run_loopback(bool with_echo, bool with_desktop) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  constexpr std::size_t chunk = 960;
  // Interleaved samples, both channels counted: 48000 * 2 * 12 is 1,152,000.
  constexpr std::size_t total = 48000 * 2 * 12;
  // 3840 samples. The number is even, so the echo of a left sample falls on a left sample.
  constexpr std::size_t delay = 48000 * 2 * 40 / 1000;
  // The fixed seed gives the same noise in each run, so the measured decibels can be compared
  // between runs.
  std::mt19937 random(7);
  std::normal_distribution<double> white(0.0, 1.0);
  // Pink-ish noise: white noise through a one-pole low-pass, per channel.
  std::vector<int16_t> played(total);
  double left = 0;
  double right = 0;
  for (std::size_t i = 0; i < total; i += 2) {
    // The filter settles at a standard deviation of about 1900, far below the clamp, which is
    // there for the rare extreme. The clamp must come before the cast, since a double outside the
    // 16-bit range has no defined conversion.
    left = 0.95 * left + 0.05 * white(random) * 12000;
    right = 0.95 * right + 0.05 * white(random) * 12000;
    played[i] = static_cast<int16_t>(std::clamp(left, -32000.0, 32000.0));
    played[i + 1] = static_cast<int16_t>(std::clamp(right, -32000.0, 32000.0));
  }
  std::vector<int16_t> captured(total, 0);
  for (std::size_t i = 0; i < total; ++i) {
    double value = 0;
    if (with_echo && i >= delay) {
      // Half the level is about 6 dB below what was played.
      value += played[i - delay] / 2.0;
    }
    if (with_desktop) {
      // i / 2 is the frame number, so both channels carry the same tone. With the echo at most
      // 16000 and the tone at most 3000, the sum stays within 16 bits.
      value += 3000 * std::sin(2 * M_PI * 1000 * double(i / 2) / 48000);
    }
    captured[i] = static_cast<int16_t>(value);
  }
  // The filter works in place, so the unfiltered capture is kept for the comparison.
  std::vector<int16_t> filtered = captured;
  for (std::size_t at = 0; at + chunk <= total; at += chunk) {
    // Each played chunk goes in before the captured chunk of the same 10 ms, as the filter needs
    // the reference first. The very first one comes before the filter has been used and so is not
    // forwarded, which is long over by the time anything is measured.
    EXPECT_EQ(
        factory->call_processing()->ProcessReverseStream(played.data() + at, chunk / 2, 48000, 2),
        0);
    EXPECT_TRUE(factory->filter_loopback(std::span<int16_t>(filtered.data() + at, chunk)));
  }
  // Only the last two seconds are measured, which leaves the filter ten seconds to adapt.
  const std::size_t from = 48000 * 2 * 10;
  // Energy before over energy after: a hundredth of the energy left is 20 dB. The floor of 1.0
  // avoids a division by zero when the filter leaves complete silence.
  const double removed_db =
      10 * std::log10(energy(captured, from, total) / std::max(energy(filtered, from, total), 1.0));
  // With an echo in the capture the loss is counted as echo removed, even if desktop sound is
  // mixed in. It counts as desktop sound lost only in a run without echo.
  return EchoRun{with_echo ? removed_db : 0, with_desktop && !with_echo ? removed_db : 0};
}

// What the call plays out reaches the loopback module through the render side of the call
// processing: desktop sound that carries that playout 40 ms later loses it, and desktop sound of
// its own stays.
TEST(LoopbackFilter, AColouredNoiseEchoBehindThePlayedReferenceIsRemoved) {
  const EchoRun echo = run_loopback(true, false);
  RecordProperty("echo_removed_db", std::to_string(echo.echo_removed_db));
  // At 15 dB about a thirtieth of the echo's energy is left.
  EXPECT_GE(echo.echo_removed_db, 15.0);
  const EchoRun desktop = run_loopback(false, true);
  RecordProperty("desktop_lost_db", std::to_string(desktop.desktop_lost_db));
  // A loss of 6 dB would leave a quarter of the tone's energy. Together the two limits rule out a
  // filter that removes the echo by turning everything down.
  EXPECT_LE(desktop.desktop_lost_db, 6.0);
}

// ---- field trials

TEST(FieldTrials, EachProviderAnswersItsOwnKeyOnly) {
  std::vector<std::unique_ptr<livekit_ffi::FieldTrialsView>> members;
  members.push_back(std::make_unique<livekit_ffi::ZeroPlayoutDelayFieldTrials>());
  members.push_back(std::make_unique<livekit_ffi::EnableWarpFieldTrials>());
  livekit_ffi::CompositeFieldTrials both(std::move(members));
  auto copy = both.CreateCopy();
  // The copy has to answer like the composite it came from, so it must carry both members with it.
  for (const livekit_ffi::FieldTrialsView *trials :
       {static_cast<livekit_ffi::FieldTrialsView *>(&both), copy.get()}) {
    EXPECT_EQ(trials->Lookup("WebRTC-ForcePlayoutDelay"), "min_ms:0,max_ms:0");
    EXPECT_EQ(trials->Lookup("WebRTC-IceHandshakeDtls"), "Enabled");
    // One letter too many and one too few: a key must match in full, not by its beginning.
    EXPECT_EQ(trials->Lookup("WebRTC-IceHandshakeDtlsX"), "");
    EXPECT_EQ(trials->Lookup("WebRTC-ForcePlayoutDela"), "");
    EXPECT_EQ(trials->Lookup(""), "");
  }
  auto warp_only = livekit_ffi::create_peer_connection_factory_with_options(false, true);
  ASSERT_NE(warp_only->field_trials(), nullptr);
  // The second option alone brings its own answer and leaves the playout delay unset.
  EXPECT_EQ(warp_only->field_trials()->Lookup("WebRTC-ForcePlayoutDelay"), "");
  EXPECT_EQ(warp_only->field_trials()->Lookup("WebRTC-IceHandshakeDtls"), "Enabled");
  auto neither = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  // With neither option there is no provider at all, so callers of field_trials() must expect
  // null.
  EXPECT_EQ(neither->field_trials(), nullptr);
}

// ---- pushed sources

// Keeps what a source delivered.
class Recorder : public livekit_ffi::AudioSink {
public:
  void OnData(const int16_t *samples, int bits, int rate, std::size_t channels,
              std::size_t frames) override {
    // Chunks arrive on the source's thread while the test reads the counts, so both sides take the
    // lock.
    std::lock_guard lock(mutex);
    EXPECT_EQ(bits, 16);
    rates.push_back(rate);
    chunk_sizes.push_back(frames * channels);
    bool silent = true;
    for (std::size_t i = 0; i < frames * channels; ++i) {
      // A single non-zero sample makes the chunk not silent. One such sample among 960 adds 1 to
      // loud_samples and leaves silent_chunks as it is.
      silent = silent && samples[i] == 0;
      if (samples[i] != 0) {
        ++loud_samples;
      }
    }
    silent_chunks += silent ? 1 : 0;
  }
  std::size_t chunks() {
    std::lock_guard lock(mutex);
    return chunk_sizes.size();
  }
  std::size_t silent() {
    std::lock_guard lock(mutex);
    return silent_chunks;
  }
  std::size_t loud() {
    std::lock_guard lock(mutex);
    return loud_samples;
  }

  // Public so that a test can hold it while it reads the vectors. The mutex is not recursive, so a
  // test that holds it must read the fields directly; calling chunks(), silent() or loud() would
  // lock it a second time.
  std::mutex mutex;
  std::vector<int> rates;
  std::vector<std::size_t> chunk_sizes;
  std::size_t silent_chunks = 0;
  std::size_t loud_samples = 0;
};

TEST(AudioSource, WithNothingPushedSinksGetSilenceEvery10ms) {
  auto source = livekit_ffi::new_audio_track_source({}, 48000, 2, 100);
  auto recorder = std::make_shared<Recorder>();
  source->AddSink(recorder);
  ASSERT_TRUE(eventually([&] { return recorder->silent() >= 10; }));
  std::lock_guard lock(recorder->mutex);
  // With no audio pushed, each recorded chunk has to be a silent one. The fields are read directly
  // because the lock is already held.
  EXPECT_EQ(recorder->silent_chunks, recorder->chunk_sizes.size());
  for (std::size_t size : recorder->chunk_sizes) {
    EXPECT_EQ(size, 960U);
  }
}

TEST(AudioSource, CompletionsWaitWhileMoreThanTheQueueIsBuffered) {
  auto source = livekit_ffi::new_audio_track_source({}, 48000, 2, 100);
  // A 100 ms queue at 48 kHz in stereo is 9600 samples, and twice that is 19200, so this is one
  // sample over the limit.
  const std::vector<int16_t> ones(19201, 1);
  // More than twice the queue at once is refused outright.
  EXPECT_FALSE(source->capture_frame(ones.data(), 19201, 48000, 2, 9600, [] {}));
  std::atomic<int> done{0};
  // A queue's worth completes at once.
  ASSERT_TRUE(source->capture_frame(ones.data(), 9600, 48000, 2, 4800, [&] { ++done; }));
  // Checked without waiting, so the completion must have run inside the call.
  EXPECT_EQ(done, 1);
  // Empties the queue so that the next push starts from a known fill.
  source->clear_buffer();
  // Above the queue the completion waits for the ticks to drain it, and a push meanwhile is
  // refused.
  ASSERT_TRUE(source->capture_frame(ones.data(), 9600 + 960 * 3, 48000, 2, 6240, [&] { ++done; }));
  EXPECT_FALSE(source->capture_frame(ones.data(), 960, 48000, 2, 480, [] {}));
  // The count reaching 2 shows that the completion ran once the buffer had drained to the queue
  // size, which the next line checks.
  ASSERT_TRUE(eventually([&] { return done == 2; }));
  EXPECT_LE(source->buffered(), 9600U);
}

TEST(AudioSource, LessThan10msWaitsWhileTheTickSendsSilence) {
  auto source = livekit_ffi::new_audio_track_source({}, 48000, 2, 100);
  auto recorder = std::make_shared<Recorder>();
  // One sample short of the 960 that a tick sends.
  const std::vector<int16_t> ones(959, 1);
  ASSERT_TRUE(source->capture_frame(ones.data(), 959, 48000, 2, 479, [] {}));
  // The sink is added after the push, so each chunk it hears was sent while the 959 samples were
  // already waiting.
  source->AddSink(recorder);
  ASSERT_TRUE(eventually([&] { return recorder->silent() >= 3; }));
  // The short rest is neither sent, padded with silence nor thrown away.
  EXPECT_EQ(source->buffered(), 959U);
  EXPECT_EQ(recorder->loud(), 0U);
}

TEST(AudioSource, ACompletionPendingWhenTheSourceGoesIsDroppedUncalled) {
  // A 10 s queue pushed twice full: its completion would wait 100 s of ticks.
  auto source = livekit_ffi::new_audio_track_source({}, 48000, 2, 10000);
  // Counts its own destruction. The completion below owns one, so the count shows when the source
  // lets go of the callback, whether or not it was called.
  struct Guard {
    // Shared, because the counter has to be readable after the guard is gone.
    std::shared_ptr<std::atomic<int>> dropped;
    ~Guard() { ++*dropped; }
  };
  auto dropped = std::make_shared<std::atomic<int>>(0);
  auto called = std::make_shared<std::atomic<int>>(0);
  // 1,920,000 samples are exactly twice the queue of 960,000 and so are still accepted. The
  // surplus is 1000 ticks of 960 samples, so the completion cannot run before the source is
  // released below.
  const std::vector<int16_t> ones(2 * 960000, 1);
  auto guard = std::make_unique<Guard>();
  guard->dropped = dropped;
  // The guard is moved into the callback, which makes the callback move-only. There is thus one
  // guard in all, and the count of 1 at the end cannot come from a destroyed copy.
  ASSERT_TRUE(source->capture_frame(ones.data(), ones.size(), 48000, 2, 960000,
                                    [guard = std::move(guard), called] { ++*called; }));
  EXPECT_EQ(*dropped, 0);
  // Checked right after the reset, so the source must drop a waiting completion while it is being
  // destroyed and not later on another thread.
  source.reset();
  EXPECT_EQ(*called, 0);
  EXPECT_EQ(*dropped, 1);
}

// Keeps the frames a video source delivered.
class FrameRecorder : public livekit_ffi::VideoSourceSink {
public:
  // No lock here: the tests read the frames right after on_captured_frame returns, which relies on
  // delivery on the calling thread.
  void OnFrame(const livekit_ffi::VideoFrame &frame) override { frames.push_back(frame); }
  std::vector<livekit_ffi::VideoFrame> frames;
};

livekit_ffi::VideoFrame grey_frame(int width, int height, int64_t timestamp_us) {
  livekit_ffi::VideoFrame frame{.width = width, .height = height, .timestamp_us = timestamp_us};
  // I420 is one full-size plane and two planes of half the width and height, each rounded up. A 3
  // by 3 frame needs 9 + 2 * 4 = 17 bytes.
  frame.i420.assign(static_cast<std::size_t>(width) * height +
                        2 * static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2),
                    100);
  return frame;
}

TEST(VideoSource, AnUnsetSizeTakesTheFirstFramesAndFramesAreAlignedToFour) {
  auto unset = livekit_ffi::new_video_track_source({0, 0}, true);
  EXPECT_TRUE(unset->is_screencast());
  auto recorder = std::make_shared<FrameRecorder>();
  unset->AddSink(recorder);
  ASSERT_TRUE(unset->on_captured_frame(grey_frame(322, 241, 1000), {}));
  ASSERT_TRUE(unset->on_captured_frame(grey_frame(640, 480, 2000), {}));
  // The source reports the first frame's size before alignment, and the second frame does not
  // change it.
  EXPECT_EQ(unset->video_resolution(), (livekit_ffi::VideoResolution{322, 241}));
  ASSERT_EQ(recorder->frames.size(), 2U);
  // 322 by 241 is cut down to the next multiples of four, 320 by 240, and the pixel buffer must
  // shrink with it to 115,200 bytes.
  EXPECT_EQ(recorder->frames[0].width, 320);
  EXPECT_EQ(recorder->frames[0].height, 240);
  EXPECT_EQ(recorder->frames[0].i420.size(), 320U * 240 * 3 / 2);
  EXPECT_EQ(recorder->frames[0].i420[0], 100);
  EXPECT_EQ(recorder->frames[1].width, 640);
  // Re-timed onto the local clock, and never backwards.
  EXPECT_GT(recorder->frames[1].timestamp_us, recorder->frames[0].timestamp_us);
  // The given time jumps back from 2000 to 0, and the delivered time must still go up.
  ASSERT_TRUE(unset->on_captured_frame(grey_frame(640, 480, 0), {}));
  EXPECT_GT(recorder->frames[2].timestamp_us, recorder->frames[1].timestamp_us);

  auto sized = livekit_ffi::new_video_track_source({1280, 720}, false);
  ASSERT_TRUE(sized->on_captured_frame(grey_frame(640, 480, 0), {}));
  // A size given at creation stays as it is, even when the frames are smaller.
  EXPECT_EQ(sized->video_resolution(), (livekit_ffi::VideoResolution{1280, 720}));
  // Too small to align, or shorter than its size says: dropped.
  EXPECT_FALSE(sized->on_captured_frame(grey_frame(3, 3, 0), {}));
  livekit_ffi::VideoFrame short_frame = grey_frame(64, 64, 0);
  // A 64 by 64 frame needs 6144 bytes. Accepting 100 would mean reading past the end of the
  // buffer.
  short_frame.i420.resize(100);
  EXPECT_FALSE(sized->on_captured_frame(short_frame, {}));
}

// Keeps what a source recorded with its trailer handler, and the timing events it announced.
class TrailerRecorder : public livekit_ffi::PacketTrailerHandler {
public:
  struct Stored {
    int64_t capture_us;
    uint64_t user_timestamp;
    uint32_t frame_id;
    std::vector<uint8_t> user_data;
  };
  struct Timing {
    livekit_ffi::VideoPublishTimingStage stage;
    uint64_t user_timestamp;
    uint32_t frame_id;
  };
  void store_frame_metadata(int64_t capture_us, uint64_t user_timestamp, uint32_t frame_id,
                            std::span<const uint8_t> user_data) const override {
    // The user data arrives as a view, so it is copied to outlast the call.
    stored.push_back({capture_us, user_timestamp, frame_id, {user_data.begin(), user_data.end()}});
  }
  void emit_publish_timing(livekit_ffi::VideoPublishTimingStage stage, uint64_t user_timestamp,
                           uint32_t frame_id) const override {
    timings.push_back({stage, user_timestamp, frame_id});
  }
  // Mutable because the handler's functions are const and still have to record.
  mutable std::vector<Stored> stored;
  mutable std::vector<Timing> timings;
};

TEST(VideoSource, MetadataGoesToTheTrailerHandlerAndEachFrameIsAnnouncedCaptured) {
  auto source = livekit_ffi::new_video_track_source({640, 480}, false);
  EXPECT_FALSE(source->needs_denoising());
  EXPECT_FALSE(source->remote());
  auto recorder = std::make_shared<FrameRecorder>();
  source->AddSink(recorder);
  // Without a handler metadata has nowhere to go, and the frame is delivered all the same.
  const livekit_ffi::FrameMetadata tagged{
      .present = true, .user_timestamp = 1'700'000'000'123, .frame_id = 7, .user_data = {1, 2}};
  // The frame is delivered without a handler, so it becomes frames[0]. The one tagged frame
  // recorded below is therefore frames[1].
  ASSERT_TRUE(source->on_captured_frame(grey_frame(64, 64, 1000), tagged));

  auto first = std::make_shared<TrailerRecorder>();
  source->set_packet_trailer_handler(first);
  ASSERT_TRUE(source->on_captured_frame(grey_frame(64, 64, 2000), tagged));
  ASSERT_EQ(first->stored.size(), 1U);
  EXPECT_EQ(first->stored[0].user_timestamp, 1'700'000'000'123U);
  EXPECT_EQ(first->stored[0].frame_id, 7U);
  EXPECT_EQ(first->stored[0].user_data, (std::vector<uint8_t>{1, 2}));
  // Recorded against the re-timed capture time the frame is sent with.
  ASSERT_EQ(recorder->frames.size(), 2U);
  EXPECT_EQ(first->stored[0].capture_us, recorder->frames[1].timestamp_us);
  ASSERT_EQ(first->timings.size(), 1U);
  EXPECT_EQ(first->timings[0].stage, livekit_ffi::VideoPublishTimingStage::Captured);
  EXPECT_EQ(first->timings[0].frame_id, 7U);

  // A frame without metadata records nothing and is still announced, with zeros.
  livekit_ffi::FrameMetadata absent = tagged;
  // The user timestamp and frame id stay filled in and just the flag is cleared. The zeros
  // expected below show that the flag decides, not the values.
  absent.present = false;
  ASSERT_TRUE(source->on_captured_frame(grey_frame(64, 64, 3000), absent));
  EXPECT_EQ(first->stored.size(), 1U);
  ASSERT_EQ(first->timings.size(), 2U);
  EXPECT_EQ(first->timings[1].user_timestamp, 0U);
  EXPECT_EQ(first->timings[1].frame_id, 0U);

  // A dropped frame keeps its metadata but is not announced; a replaced handler hears nothing.
  ASSERT_FALSE(source->on_captured_frame(grey_frame(3, 3, 4000), tagged));
  EXPECT_EQ(first->timings.size(), 2U);
  auto second = std::make_shared<TrailerRecorder>();
  // From here the first handler's counts must stand still while the second one starts from zero.
  source->set_packet_trailer_handler(second);
  ASSERT_TRUE(source->on_captured_frame(grey_frame(64, 64, 5000), tagged));
  EXPECT_EQ(first->timings.size(), 2U);
  EXPECT_EQ(second->stored.size(), 1U);
  EXPECT_EQ(second->timings.size(), 1U);
  // Null takes the handler away; frames are still accepted afterwards.
  source->set_packet_trailer_handler(nullptr);
  ASSERT_TRUE(source->on_captured_frame(grey_frame(64, 64, 6000), tagged));
  EXPECT_EQ(second->timings.size(), 1U);
}

TEST(TypedTracks, AVideoHandlesTrailerSlotIsSharedByCopiesOnly) {
  auto runtime = livekit_ffi::RtcRuntime::create();
  auto core = std::make_shared<livekit_ffi::TrackCore>();
  core->kind = "video";
  core->id = "camera";
  const rtc::RtcVideoTrack track(runtime->get_or_create_video_track(core));
  EXPECT_FALSE(track.packet_trailer_handler().has_value());
  auto first = std::make_shared<TrailerRecorder>();
  auto second = std::make_shared<TrailerRecorder>();
  const rtc::RtcVideoTrack copy = track;
  track.set_packet_trailer_handler(rtc::PacketTrailerHandler(first));
  copy.set_packet_trailer_handler(rtc::PacketTrailerHandler(second));
  ASSERT_TRUE(track.packet_trailer_handler().has_value());
  // The second handler was set through the copy and is read back through the original, so both
  // share one slot.
  EXPECT_EQ(track.packet_trailer_handler()->native(), second);
  // The first handler was released with its replacement.
  EXPECT_EQ(first.use_count(), 1);
  // A handle built anew for the same native track starts with an empty slot.
  const rtc::RtcVideoTrack again(runtime->get_or_create_video_track(core));
  // The runtime returns the same native track for the same core, so the empty slot below must
  // belong to the handle and not to the track.
  EXPECT_EQ(again.native(), track.native());
  EXPECT_FALSE(again.packet_trailer_handler().has_value());
}

TEST(AudioSource, OptionsSetTheThreeGivenAndLeaveTheRestToTheEngine) {
  auto source = livekit_ffi::new_audio_track_source(
      {.echo_cancellation = true, .noise_suppression = false, .auto_gain_control = true}, 48000, 2,
      0);
  // The three given options come back as set values, with false kept apart from not set. The
  // others stay empty, which leaves the choice to the engine.
  const livekit_ffi::AudioOptions options = source->options();
  EXPECT_EQ(options.echo_cancellation, std::optional<bool>(true));
  EXPECT_EQ(options.noise_suppression, std::optional<bool>(false));
  EXPECT_EQ(options.auto_gain_control, std::optional<bool>(true));
  EXPECT_FALSE(options.highpass_filter.has_value());
  EXPECT_FALSE(options.stereo_swapping.has_value());
  EXPECT_TRUE(source->is_external_source());
  EXPECT_FALSE(source->remote());
  EXPECT_EQ(source->state(), livekit_ffi::TrackState::Live);

  // The device's track: echo cancellation and noise suppression on, gain control off.
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto device = factory->create_device_audio_track("microphone");
  ASSERT_TRUE(device);
  // The options belong to the source behind the device track, so they are read through the track's
  // core.
  const livekit_ffi::AudioOptions device_options = device->core()->audio_source->options();
  EXPECT_EQ(device_options.echo_cancellation, std::optional<bool>(true));
  EXPECT_EQ(device_options.noise_suppression, std::optional<bool>(true));
  EXPECT_EQ(device_options.auto_gain_control, std::optional<bool>(false));
}

TEST(NativeAudioSource, QueueSizesAndTheirRule) {
  auto rejected = rtc::NativeAudioSource::create({}, 48000, 2, 15);
  // 15 ms is not a whole number of 10 ms ticks. Zero is allowed and selects direct mode.
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message, "queue_size_ms must be a multiple of 10");
  for (uint32_t queue : {0U, 10U, 100U}) {
    EXPECT_TRUE(rtc::NativeAudioSource::create({}, 48000, 2, queue).has_value()) << queue;
  }
  EXPECT_EQ(rtc::NativeAudioSource::create({}, 48000, 2, 100)->queue_size_samples(), 9600U);
  EXPECT_EQ(rtc::NativeAudioSource::create({}, 44100, 1, 10)->queue_size_samples(), 441U);
}

TEST(NativeAudioSource, DirectModeTakesExactly10ms) {
  // A queue of 0 ms selects direct mode, where a frame goes straight to the sinks and must be
  // exactly one 10 ms block.
  auto source = rtc::NativeAudioSource::create({}, 48000, 2, 0);
  ASSERT_TRUE(source.has_value());
  auto recorder = std::make_shared<Recorder>();
  source->native()->AddSink(recorder);
  const std::vector<int16_t> samples(1920, 5);
  // 1920 samples are 960 frames, twice what is allowed; 961 samples do not divide into two
  // channels. The 882 samples at 44.1 kHz would be a correct 10 ms, but the source was made for 48
  // kHz and does not resample.
  const struct {
    std::size_t size;
    uint32_t rate;
    const char *error;
  } cases[] = {
      {960, 48000, nullptr},
      {1920, 48000, "direct capture requires 10ms frames: got 960 frames, expected 480"},
      {961, 48000, "frame.data length not divisible by channel count"},
      {0, 48000, "direct capture requires 10ms frames: got 0 frames, expected 480"},
      {882, 44100, "sample_rate and num_channels don't match"},
  };
  for (const auto &entry : cases) {
    // The last field is 0 in each case, the accepted one included, so the verdict comes from the
    // length of the data.
    auto result = source->capture_frame(
        {std::span<const int16_t>(samples.data(), entry.size), entry.rate, 2, 0});
    if (entry.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << entry.size;
    } else {
      // Stops here on an unexpected success, since reading the error of a result that has none is
      // undefined.
      ASSERT_FALSE(result.has_value()) << entry.size;
      EXPECT_EQ(result.error().message, entry.error);
    }
  }
  std::lock_guard lock(recorder->mutex);
  // The accepted block alone reached the sink. No waiting is needed because direct mode delivers
  // within the call.
  ASSERT_EQ(recorder->chunk_sizes.size(), 1U);
  EXPECT_EQ(recorder->chunk_sizes[0], 960U);
  EXPECT_EQ(recorder->rates[0], 48000);
}

TEST(NativeAudioSource, QueuedModeSendsAQueueAtATimeAndWaitsForEach) {
  auto source = rtc::NativeAudioSource::create({}, 48000, 2, 100);
  ASSERT_TRUE(source.has_value());
  auto recorder = std::make_shared<Recorder>();
  source->native()->AddSink(recorder);
  // Two and a half queues of 9600. It is also exactly 25 ticks of 960, so no rest shorter than 10
  // ms is left in the buffer and the full count can be reached.
  const std::vector<int16_t> samples(24000, 7);
  EXPECT_TRUE(source->capture_frame({samples, 48000, 2, 12000}).has_value());
  // The call returns once the last chunk is taken: at most one queue is left to play.
  EXPECT_LE(source->native()->buffered(), 9600U);
  ASSERT_TRUE(eventually([&] { return recorder->loud() >= 24000; }));
  // Waiting for at least 24000 and then checking for equality shows that no sample was lost and
  // none was sent twice.
  EXPECT_EQ(recorder->loud(), 24000U);
  // An empty frame is a success in queued mode, whereas direct mode refuses it.
  EXPECT_TRUE(source->capture_frame({{}, 48000, 2, 0}).has_value());
  auto mismatch = source->capture_frame({samples, 44100, 2, 12000});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message, "sample_rate and num_channels don't match");
}

TEST(AudioTrackVolume, ClampedAndNonFiniteAtOne) {
  const struct {
    double given;
    double played;
  } cases[] = {{-1.0, 0.0},
               {0.5, 0.5},
               {3.5, 2.0},
               {2.5, 2.0},
               {-0.5, 0.0},
               {std::numeric_limits<double>::quiet_NaN(), 1.0},
               {std::numeric_limits<double>::infinity(), 1.0}};
  for (const auto &entry : cases) {
    // Exact comparison is right here: a result is either the given value or one of the limits 0, 1
    // and 2. NaN and infinity play at 1 and not at a limit.
    EXPECT_EQ(rtc::playout_volume(entry.given), entry.played) << entry.given;
  }
}

// ---- the typed factory

TEST(TypedFactory, LogLinesLoseOneLineEnding) {
  const struct {
    const char *line;
    const char *kept;
  } cases[] = {{"a\r\n", "a"},   {"a\n", "a"},           {"a\n\n", "a\n"},
               {"a \r", "a \r"}, {"a\r\n\r\n", "a\r\n"}, {"", ""}};
  for (const auto &entry : cases) {
    // One \n goes, together with a \r right before it. A \r alone is kept, and of two line endings
    // the first stays.
    EXPECT_EQ(rtc::strip_line_ending(entry.line), entry.kept);
  }
}

TEST(TypedFactory, ConfigurationCrossesWithTheTransportCountedOneHigher) {
  const struct {
    rtc::IceTransportsType type;
    int32_t native;
  } cases[] = {{rtc::IceTransportsType::Relay, 1},
               {rtc::IceTransportsType::NoHost, 2},
               {rtc::IceTransportsType::All, 3}};
  for (const auto &entry : cases) {
    rtc::RtcConfiguration configuration;
    configuration.ice_transport_type = entry.type;
    // The three types cross as 1, 2 and 3, so none of them may arrive as 0.
    EXPECT_EQ(rtc::to_native(configuration).ice_transport_type, entry.native);
  }
  rtc::RtcConfiguration configuration;
  configuration.ice_servers = {{{"turn:127.0.0.1:3478", "stun:127.0.0.1"}, "user", "secret"}};
  configuration.continual_gathering_policy = rtc::ContinualGatheringPolicy::GatherContinually;
  configuration.enable_sctp_snap = true;
  const livekit_ffi::RtcConfiguration native = rtc::to_native(configuration);
  ASSERT_EQ(native.ice_servers.size(), 1U);
  // Both addresses belong to one server entry and share its user name and password; they must not
  // be split into two servers.
  EXPECT_EQ(native.ice_servers[0].urls.size(), 2U);
  EXPECT_EQ(native.ice_servers[0].username, "user");
  EXPECT_EQ(native.ice_servers[0].password, "secret");
  EXPECT_EQ(native.continual_gathering_policy, 1);
  EXPECT_TRUE(native.enable_sctp_snap);
}

TEST(TypedFactory, TracksConnectionsAndDevicesThroughOneHandle) {
  // Keeps the connection below on the loopback address. The call comes before the first factory of
  // this test.
  livekit_ffi::pin_ice_local_addresses({"127.0.0.1"});
  auto factory = rtc::PeerConnectionFactory::with_options(false, true);
  EXPECT_TRUE(rtc::log_sink_installed());
  auto again = rtc::PeerConnectionFactory::with_options(false, false);
  // Each typed factory has a native factory of its own, even though the two exist side by side.
  EXPECT_NE(factory.native(), again.native());

  auto connection = factory.create_peer_connection({});
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  connection->close();
  auto source = rtc::NativeAudioSource::create({}, 48000, 2, 0);
  ASSERT_TRUE(source.has_value());
  const rtc::RtcAudioTrack track = factory.create_audio_track("screen-audio", *source);
  EXPECT_EQ(track.id(), "screen-audio");
  EXPECT_TRUE(track.enabled());
  // The result says whether anything changed. The track starts enabled, so enabling it gives false
  // and disabling it gives true.
  EXPECT_FALSE(track.set_enabled(true));
  EXPECT_TRUE(track.set_enabled(false));
  EXPECT_EQ(track.state(), rtc::RtcTrackState::Live);
  EXPECT_EQ(factory.create_device_audio_track("microphone").id(), "microphone");
  const std::string uuid = factory.create_random_uuid();
  // 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(uuid.size(), 36U);
  EXPECT_NE(uuid, factory.create_random_uuid());

  // Nothing acquired: no devices, and an unbalanced release changes nothing.
  EXPECT_EQ(factory.playout_devices(), 0);
  // A device that cannot be asked for its identifier is named by its index, here with no devices
  // at all.
  EXPECT_EQ(factory.recording_device_guid(2), "index:2");
  factory.release_platform_adm();
  EXPECT_EQ(factory.platform_adm_ref_count(), 0);
  EXPECT_FALSE(factory.enable_builtin_aec(true));
  EXPECT_FALSE(factory.builtin_ns_is_available());
  std::vector<int16_t> block(960, 0);
  EXPECT_TRUE(factory.filter_loopback(block));
  std::vector<int16_t> short_block(959, 3);
  EXPECT_FALSE(factory.filter_loopback(short_block));
  // A refused block keeps its contents in the typed interface too.
  EXPECT_EQ(short_block, std::vector<int16_t>(959, 3));

  // The capture settings cross as given; the native side clamps what it must.
  factory.configure_capture(true, 9, false, 5.0);
  EXPECT_TRUE(factory.native()->call_processing()->config().echo_canceller);
  // Level 9 comes out as 3 and volume 5.0 as 2.0.
  EXPECT_EQ(factory.native()->call_processing()->config().noise_suppression_level, 3);
  EXPECT_FLOAT_EQ(factory.native()->call_processing()->capture_post_gain(), 2.0F);
}

TEST(TypedTracksDeath, NativeStatesMapByNumberAndAThirdStopsTheProcess) {
  EXPECT_EQ(rtc::track_state(livekit_ffi::TrackState::Live), rtc::RtcTrackState::Live);
  EXPECT_EQ(rtc::track_state(livekit_ffi::TrackState::Ended), rtc::RtcTrackState::Ended);
  // The statement runs in a child process, so stopping there does not end the test run. The cast
  // makes a value that the enum does not name.
  EXPECT_DEATH(rtc::track_state(static_cast<livekit_ffi::TrackState>(2)), "unknown TrackState");
}

TEST(TypedTracks, EachKindGetsItsHandleAndStreamsListThemInOrder) {
  auto runtime = livekit_ffi::RtcRuntime::create();
  std::vector<std::shared_ptr<livekit_ffi::TrackCore>> cores;
  for (const char *kind : {"audio", "video", "audio"}) {
    auto core = std::make_shared<livekit_ffi::TrackCore>();
    core->kind = kind;
    // The number is the core's position in the list, read before it is added, so the ids are
    // audio0, video1 and audio2.
    core->id = std::string(kind) + std::to_string(cores.size());
    cores.push_back(core);
  }
  auto audio = rtc::new_media_stream_track(runtime->get_or_create_media_stream_track(cores[0]));
  ASSERT_TRUE(audio.has_value());
  EXPECT_TRUE(std::holds_alternative<rtc::RtcAudioTrack>(*audio));
  EXPECT_EQ(rtc::debug_text(*audio),
            "Audio(RtcAudioTrack { id: \"audio0\", enabled: true, state: Live })");
  auto video = rtc::new_media_stream_track(runtime->get_or_create_media_stream_track(cores[1]));
  ASSERT_TRUE(video.has_value());
  ASSERT_TRUE(std::holds_alternative<rtc::RtcVideoTrack>(*video));
  // The core ends after the handle was built, and the handle must report it. It therefore asks the
  // track for its state and does not keep a copy.
  cores[1]->end();
  EXPECT_EQ(std::get<rtc::RtcVideoTrack>(*video).state(), rtc::RtcTrackState::Ended);

  auto data = std::make_shared<livekit_ffi::TrackCore>();
  // A kind that is neither audio nor video must give an error and not fall back to one of the two
  // handles.
  data->kind = "data";
  auto unknown = rtc::new_media_stream_track(runtime->get_or_create_media_stream_track(data));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown track kind");

  const rtc::MediaStream stream(
      std::make_shared<livekit_ffi::MediaStream>(runtime, "user-7", cores));
  EXPECT_EQ(stream.id(), "user-7");
  // The stream sorts the mixed list by kind and keeps the order within each kind, so audio2 is the
  // second audio track although it was third in the list.
  ASSERT_EQ(stream.audio_tracks().size(), 2U);
  EXPECT_EQ(stream.audio_tracks()[1].id(), "audio2");
  ASSERT_EQ(stream.video_tracks().size(), 1U);
  // The video track shows as Ended because its core was ended above.
  EXPECT_EQ(rtc::debug_text(stream),
            "MediaStream { id: \"user-7\", audio_tracks: [RtcAudioTrack { id: \"audio0\", "
            "enabled: true, state: Live }, RtcAudioTrack { id: \"audio2\", enabled: true, state: "
            "Live }], video_tracks: [RtcVideoTrack { id: \"video1\", enabled: true, state: Ended "
            "}] }");
}

// ---- devices

TEST(SyntheticDevice, PlayoutBeforeAnyAcquirePullsEvery10ms) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  const auto &devices = factory->audio_device();
  EXPECT_EQ(devices->playout_devices(), 0);
  EXPECT_EQ(devices->recording_devices(), 0);
  EXPECT_EQ(devices->playout_device_guid(0), "index:0");
  EXPECT_EQ(devices->playout_device_name(0), "");
  // An identifier has to match a device that exists, and there is none. The plain index below is
  // not checked against a list and so is accepted.
  EXPECT_FALSE(devices->set_playout_device_by_guid("index:0"));
  // A plain index is remembered all the same.
  EXPECT_TRUE(devices->set_playout_device(1));
  EXPECT_TRUE(devices->start_playout());
  // Starting to record succeeds although nothing records, so a caller has to ask Recording() for
  // the real state.
  EXPECT_TRUE(devices->start_recording());
  EXPECT_FALSE(devices->adm()->Recording());
  // The count grows as playout pulls audio from the call, which shows that the synthetic device
  // keeps the call running without a sound card.
  ASSERT_TRUE(eventually([&] { return factory->audio_transport().played_chunks() >= 10; }));
  EXPECT_TRUE(devices->adm()->synthetic().Playing());
  // Playing() is checked right after the stop, so the stop must take effect before it returns.
  EXPECT_TRUE(devices->stop_playout());
  EXPECT_FALSE(devices->adm()->synthetic().Playing());
}

// What GStreamer logged, for the lines the device module writes.
class LogLines {
public:
  LogLines()
      : sink_(livekit_ffi::new_log_sink([this](std::string line, livekit_ffi::LoggingSeverity) {
          // Log lines can come from other threads, so the list is guarded here and in contains().
          std::lock_guard lock(mutex_);
          lines_.push_back(std::move(line));
        })) {}
  bool contains(const std::string &text) {
    std::lock_guard lock(mutex_);
    for (const std::string &line : lines_) {
      // Matches part of a line, so text that the logger puts around the message does not matter.
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last on purpose. Members are destroyed in reverse order, so the sink goes before the
  // mutex and the list that its callback uses. It is also built last, when both already exist.
  std::unique_ptr<livekit_ffi::LogSink> sink_;
};

// Before any acquire the proxy answers for a module without devices, remembers what it is told
// and never opens the sound server.
TEST(AdmProxy, BeforeAnyAcquireItAnswersWithoutTheSoundServer) {
  livekit_ffi::AdmProxy proxy(livekit_ffi::RtcRuntime::create());
  EXPECT_TRUE(proxy.Initialized());
  // Starts from a value other than the expected one, so the check fails if the call writes
  // nothing.
  livekit_ffi::AudioLayer layer = livekit_ffi::AudioLayer::PlatformDefault;
  EXPECT_EQ(proxy.ActiveAudioLayer(&layer), 0);
  EXPECT_EQ(layer, livekit_ffi::AudioLayer::Dummy);
  EXPECT_EQ(proxy.PlayoutDevices(), 0);
  char name[livekit_ffi::device_name_size] = {};
  char guid[livekit_ffi::device_name_size] = {};
  // There is no device 0, so the name queries fail, while the count above is an ordinary 0.
  EXPECT_EQ(proxy.PlayoutDeviceName(0, name, guid), -1);
  EXPECT_EQ(proxy.RecordingDeviceName(0, name, guid), -1);
  EXPECT_EQ(proxy.SetPlayoutDevice(livekit_ffi::WindowsDeviceType::DefaultDevice), 0);

  // Pairs each availability query with its answer through member pointers, so one loop checks them
  // all. Playout alone is available, because the synthetic device can take it.
  const struct {
    const char *what;
    int32_t (livekit_ffi::AdmProxy::*query)(bool *);
    bool answer;
  } availability[] = {
      {"playout", &livekit_ffi::AdmProxy::PlayoutIsAvailable, true},
      {"recording", &livekit_ffi::AdmProxy::RecordingIsAvailable, false},
      {"speaker volume", &livekit_ffi::AdmProxy::SpeakerVolumeIsAvailable, false},
      {"microphone volume", &livekit_ffi::AdmProxy::MicrophoneVolumeIsAvailable, false},
      {"speaker mute", &livekit_ffi::AdmProxy::SpeakerMuteIsAvailable, false},
      {"microphone mute", &livekit_ffi::AdmProxy::MicrophoneMuteIsAvailable, false},
  };
  for (const auto &entry : availability) {
    // Set to the opposite of the expected answer, so a query that leaves its output alone is
    // caught.
    bool available = !entry.answer;
    EXPECT_EQ((proxy.*entry.query)(&available), 0) << entry.what;
    EXPECT_EQ(available, entry.answer) << entry.what;
  }
  bool available = false;
  EXPECT_EQ(proxy.StereoPlayoutIsAvailable(&available), 0);
  EXPECT_TRUE(available);
  EXPECT_EQ(proxy.StereoRecordingIsAvailable(&available), 0);
  EXPECT_FALSE(available);

  uint32_t volume = 7;
  // Volume and mute need a real device, so they fail here. Initialising the speaker and the
  // microphone below succeeds all the same, so that a caller's start-up goes through.
  EXPECT_EQ(proxy.SetSpeakerVolume(10), -1);
  EXPECT_EQ(proxy.SpeakerVolume(&volume), -1);
  EXPECT_EQ(proxy.MaxMicrophoneVolume(&volume), -1);
  bool muted = false;
  EXPECT_EQ(proxy.SetMicrophoneMute(true), -1);
  EXPECT_EQ(proxy.SpeakerMute(&muted), -1);
  EXPECT_EQ(proxy.InitSpeaker(), 0);
  EXPECT_TRUE(proxy.SpeakerIsInitialized());
  EXPECT_EQ(proxy.InitMicrophone(), 0);
  // InitMicrophone returned 0, but the microphone does not count as initialised.
  EXPECT_FALSE(proxy.MicrophoneIsInitialized());
  EXPECT_FALSE(proxy.BuiltInAGCIsAvailable());
  EXPECT_EQ(proxy.EnableBuiltInAGC(true), -1);
  EXPECT_EQ(proxy.SetObserver(nullptr), 0);

  // Stereo: on for playout and off for recording until told otherwise.
  bool stereo = false;
  EXPECT_EQ(proxy.StereoPlayout(&stereo), 0);
  EXPECT_TRUE(stereo);
  EXPECT_EQ(proxy.StereoRecording(&stereo), 0);
  EXPECT_FALSE(stereo);
  EXPECT_EQ(proxy.SetStereoPlayout(false), 0);
  EXPECT_EQ(proxy.SetStereoRecording(true), 0);
  EXPECT_EQ(proxy.StereoPlayout(&stereo), 0);
  // Each setting is read back after it was changed away from its default, so the answers cannot be
  // fixed ones.
  EXPECT_FALSE(stereo);
  EXPECT_EQ(proxy.StereoRecording(&stereo), 0);
  EXPECT_TRUE(stereo);

  // Playout goes to the synthetic device; recording has nowhere to go.
  EXPECT_EQ(proxy.InitPlayout(), 0);
  EXPECT_TRUE(proxy.PlayoutIsInitialized());
  EXPECT_EQ(proxy.StartPlayout(), 0);
  EXPECT_TRUE(proxy.Playing());
  uint16_t delay = 9;
  // The delay starts at 9 to show that the call really writes the 0.
  EXPECT_EQ(proxy.PlayoutDelay(&delay), 0);
  EXPECT_EQ(delay, 0);
  EXPECT_EQ(proxy.InitRecording(), 0);
  // Initialising and starting to record both return 0 without effect; the state queries tell the
  // truth.
  EXPECT_FALSE(proxy.RecordingIsInitialized());
  EXPECT_EQ(proxy.StartRecording(), 0);
  EXPECT_FALSE(proxy.Recording());
  EXPECT_EQ(proxy.StopPlayout(), 0);
  EXPECT_FALSE(proxy.Playing());
  // After all these calls no platform module has been made. Only an acquire may create one.
  EXPECT_FALSE(proxy.platform_created());
  EXPECT_EQ(proxy.Terminate(), 0);
  EXPECT_FALSE(proxy.Initialized());
}

// A platform module whose devices a test lists: the sound server reports a GUID for every
// device, so the devices without one only exist here.
class ListedDevices : public livekit_ffi::AudioDeviceModule {
public:
  // The proxy owns the module it creates, so the test keeps hold of this shared part to set the
  // devices and the Init() result and to read the choice. A `chosen` of -1 means that nothing was
  // chosen.
  struct Shared {
    std::vector<std::pair<std::string, std::string>> devices; // name, GUID
    int32_t init_code = 0;
    std::atomic<int> chosen{-1};
  };
  explicit ListedDevices(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  int32_t RegisterAudioCallback(livekit_ffi::AudioTransport *) override { return 0; }
  int32_t Init() override { return shared_->init_code; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return static_cast<int16_t>(shared_->devices.size()); }
  int32_t PlayoutDeviceName(uint16_t index, char name[livekit_ffi::device_name_size],
                            char guid[livekit_ffi::device_name_size]) override {
    // An index past the end fails like a query to a real module, which leads the controller to its
    // index form.
    if (index >= shared_->devices.size()) {
      return -1;
    }
    // snprintf cuts a long name to the buffer and still ends it with a zero.
    std::snprintf(name, livekit_ffi::device_name_size, "%s",
                  shared_->devices[index].first.c_str());
    std::snprintf(guid, livekit_ffi::device_name_size, "%s",
                  shared_->devices[index].second.c_str());
    return 0;
  }
  int32_t SetPlayoutDevice(uint16_t index) override {
    shared_->chosen = index;
    return 0;
  }
  using livekit_ffi::AudioDeviceModule::SetPlayoutDevice;

private:
  std::shared_ptr<Shared> shared_;
};

TEST(AudioDeviceController, ADeviceWithoutAGuidIsNamedAndChosenByItsIndex) {
  auto runtime = livekit_ffi::RtcRuntime::create();
  auto listed = std::make_shared<ListedDevices::Shared>();
  // Two devices share a name and two have no GUID, so selection by index, by GUID and by name each
  // get a case of their own.
  listed->devices = {{"Speakers", "speakers"},
                     {"Headset", ""},
                     {"Speakers", "other"},
                     {"HDMI", ""},
                     {"Dock", "dock"}};
  // The proxy calls this function when it needs the platform module, so no module exists before
  // the acquire below.
  auto proxy = std::make_shared<livekit_ffi::AdmProxy>(
      runtime, [listed] { return std::make_unique<ListedDevices>(listed); });
  livekit_ffi::AudioDeviceController devices(runtime, proxy);
  ASSERT_TRUE(devices.acquire_platform_adm());
  // Device 3 has no GUID and is named by its index; device 4 has one and keeps it.
  EXPECT_EQ(devices.playout_device_guid(3), "index:3");
  EXPECT_EQ(devices.playout_device_name(3), "HDMI");
  EXPECT_EQ(devices.playout_device_guid(4), "dock");
  // The index form accepts a space before the number and a negative zero, but no trailing letters,
  // and it must name an existing device: with five devices, index:5 is out of range. Identifiers
  // without that form are matched as GUID or name, so "Headset" finds device 1, and the shared
  // name "Speakers" finds the first of the two.
  const struct {
    const char *id;
    int chosen;
  } cases[] = {
      {"index:3", 3},  {"index: 3", 3}, {"index:5", -1},   {"index:3x", -1}, {"index:", -1},
      {"index:x", -1}, {"Headset", 1},  {"Speakers", 0},   {"other", 2},     {"HDMI", 3},
      {"", -1},        {"dock", 4},     {"index:-0", 0},   {"speakers", 0},  {"nothing", -1},
  };
  for (const auto &entry : cases) {
    // Reset before each case, so that a refused identifier shows that the module was not told to
    // switch at all.
    listed->chosen = -1;
    EXPECT_EQ(devices.set_playout_device_by_guid(entry.id), entry.chosen >= 0) << entry.id;
    EXPECT_EQ(listed->chosen, entry.chosen) << entry.id;
  }
}

TEST(AdmProxy, APlatformModuleThatCannotStartIsLoggedAndCountsNoUser) {
  // Created before the proxies so that it hears their first messages.
  LogLines log;
  auto runtime = livekit_ffi::RtcRuntime::create();
  // A factory function that yields no module. The acquire has to fail without counting a user, or
  // a later release would be out of balance.
  livekit_ffi::AdmProxy missing(runtime, [] { return nullptr; });
  EXPECT_FALSE(missing.AcquirePlatformAdm());
  EXPECT_EQ(missing.platform_adm_ref_count(), 0);
  EXPECT_TRUE(log.contains("AdmProxy: CreateAudioDeviceModule returned nullptr"));
  EXPECT_TRUE(log.contains("AdmProxy::AcquirePlatformAdm() - Failed to create Platform ADM"));

  auto listed = std::make_shared<ListedDevices::Shared>();
  listed->init_code = -3;
  livekit_ffi::AdmProxy failing(runtime,
                                [listed] { return std::make_unique<ListedDevices>(listed); });
  EXPECT_FALSE(failing.AcquirePlatformAdm());
  EXPECT_EQ(failing.platform_adm_ref_count(), 0);
  // A module whose Init() failed is not kept, which is what lets a later acquire start afresh.
  EXPECT_FALSE(failing.platform_created());
  EXPECT_TRUE(log.contains("AdmProxy: Platform ADM Init() failed with error=-3"));
  // A later acquire tries again.
  listed->init_code = 0;
  EXPECT_TRUE(failing.AcquirePlatformAdm());
  EXPECT_EQ(failing.platform_adm_ref_count(), 1);
}

// Without a sound server of the test's own the tests reach none: the environment names a socket
// in the test's folder that nobody serves.
TEST(AdmProxy, TestsNeverReachTheUsersSoundServer) {
  const char *server = std::getenv("PULSE_SERVER");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(std::string(server), "unix:" + (velmora::testing::test_folder() /
                                            "runtime/no-sound-server").string());
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  const auto &devices = factory->audio_device();
  // Both outcomes are accepted: the acquire may fail, or succeed with empty lists. What must not
  // happen is that a real device shows up.
  if (devices->acquire_platform_adm()) {
    EXPECT_EQ(devices->playout_devices(), 0);
    EXPECT_EQ(devices->recording_devices(), 0);
    devices->release_platform_adm();
  }
}

// Runs each test against a PulseAudio server of its own. The server starts when the fixture is
// built, before SetUp, and each test gets a new factory, so no chosen device or user count carries
// over.
class Devices : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check the
    // server themselves.
    ASSERT_TRUE(server_.ready());
    factory_ = livekit_ffi::create_peer_connection_factory_with_options(false, false);
    devices_ = factory_->audio_device();
  }

  // The sink our playout stream plays into, by the sound server's name.
  std::string playing_sink() {
    auto sinks = client_core::child_process::run_captured({"pactl", "list", "short", "sinks"}, {},
                                                          1 << 16, 1 << 12);
    auto inputs = client_core::child_process::run_captured(
        {"pactl", "list", "short", "sink-inputs"}, {}, 1 << 16, 1 << 12);
    // A failed query gives the same empty name as no stream at all, so a test that waits for an
    // empty name cannot tell the two apart.
    if (!sinks || !inputs) {
      return {};
    }
    std::istringstream input_lines(inputs->output);
    std::string line;
    std::string sink_index;
    while (std::getline(input_lines, line)) {
      std::istringstream fields(line);
      std::string index;
      // A line of this list starts with the stream's index and then its sink's index. The last
      // line wins, so this expects one playout stream at a time.
      fields >> index >> sink_index;
    }
    std::istringstream sink_lines(sinks->output);
    while (std::getline(sink_lines, line)) {
      std::istringstream fields(line);
      std::string index;
      std::string name;
      fields >> index >> name;
      // Turns the sink's index into its name. With a stream line "3 1 ..." and a sink line "1
      // alpha ..." the answer is "alpha". The check for empty covers the case where nothing is
      // playing.
      if (!sink_index.empty() && index == sink_index) {
        return name;
      }
    }
    return {};
  }

  // Three sinks: vsink "Velmora_Test_Sink", alpha "beta", beta "Velmora_Test_Sink".
  velmora::testing::PulseServer server_{
      velmora::testing::test_folder() / "pulse",
      {"module-null-sink sink_name=alpha sink_properties=device.description=beta",
       "module-null-sink sink_name=beta sink_properties=device.description=Velmora_Test_Sink"}};
  // Declared after the server, so both pointers are released before the server goes away.
  std::shared_ptr<livekit_ffi::PeerConnectionFactory> factory_;
  std::shared_ptr<livekit_ffi::AudioDeviceController> devices_;
};

TEST_F(Devices, TwoAcquiresAndOneReleaseKeepPlatformPlayout) {
  LogLines log;
  // Allows the platform module to play. Nothing has acquired it yet, so the start below still goes
  // to the synthetic device.
  devices_->set_adm_playout_enabled(true);
  ASSERT_TRUE(devices_->start_playout());
  EXPECT_TRUE(devices_->adm()->synthetic().Playing());
  ASSERT_TRUE(devices_->acquire_platform_adm());
  // The first acquire moves running playout over to the sound server without a new start, and the
  // synthetic device has to stop, or the call's audio would be pulled twice.
  EXPECT_TRUE(devices_->adm()->platform_playing());
  EXPECT_FALSE(devices_->adm()->synthetic().Playing());
  ASSERT_TRUE(devices_->acquire_platform_adm());
  EXPECT_EQ(devices_->platform_adm_ref_count(), 2);
  ASSERT_TRUE(eventually([&] { return playing_sink() == "vsink"; }));

  devices_->release_platform_adm();
  EXPECT_EQ(devices_->platform_adm_ref_count(), 1);
  // One user is left, so playout must stay on the platform.
  EXPECT_TRUE(devices_->adm()->platform_playing());
  devices_->release_platform_adm();
  EXPECT_EQ(devices_->platform_adm_ref_count(), 0);
  EXPECT_FALSE(devices_->adm()->platform_playing());
  // The last release hands playout back to the synthetic device, so the call's audio keeps being
  // pulled. The stream must also vanish from the sound server, which takes a moment and is waited
  // for.
  EXPECT_TRUE(devices_->adm()->synthetic().Playing());
  ASSERT_TRUE(eventually([&] { return playing_sink().empty(); }));

  // One release too many is logged and changes nothing.
  devices_->release_platform_adm();
  EXPECT_EQ(devices_->platform_adm_ref_count(), 0);
  EXPECT_TRUE(log.contains("AdmProxy::ReleasePlatformAdm() called with ref_count=0"));
  EXPECT_TRUE(devices_->adm()->synthetic().Playing());
}

TEST_F(Devices, ListsNamesAndIdentifiersFromTheSoundServer) {
  ASSERT_TRUE(devices_->acquire_platform_adm());
  ASSERT_EQ(devices_->playout_devices(), 3);
  // The identifier is the sink's name on the server and the device name is its description. The
  // two differ here, so swapping them would be noticed.
  EXPECT_EQ(devices_->playout_device_guid(0), "vsink");
  EXPECT_EQ(devices_->playout_device_name(0), "Velmora_Test_Sink");
  EXPECT_EQ(devices_->playout_device_guid(1), "alpha");
  EXPECT_EQ(devices_->playout_device_name(1), "beta");
  EXPECT_EQ(devices_->playout_device_guid(2), "beta");
  // A failed query gives an empty name and the index form.
  EXPECT_EQ(devices_->playout_device_guid(9), "index:9");
  EXPECT_EQ(devices_->playout_device_name(9), "");
  // The sine source and the three sinks' monitors.
  EXPECT_EQ(devices_->recording_devices(), 4);
  // Four recording devices have the indices 0 to 3, so 3 is the last valid one and 4 is refused.
  EXPECT_TRUE(devices_->set_recording_device_by_guid("index:3"));
  EXPECT_FALSE(devices_->set_recording_device_by_guid("index:4"));
}

TEST_F(Devices, SelectionByIdentifier) {
  ASSERT_TRUE(devices_->acquire_platform_adm());
  // Far longer than a device name; it must be refused as unknown and not cut off and compared.
  const std::string long_name(10 * 1024, 'a');
  // With three sinks the valid indices are 0 to 2, so index:3 is the first one out of range. The
  // bytes 0xFF 0xFE are not valid UTF-8 and must be refused like any unknown name.
  const struct {
    std::string id;
    bool selects;
  } cases[] = {
      {"beta", true},              // the GUID of one sink beats the name of another
      {"Velmora_Test_Sink", true}, // a name alone: the first such device
      {"index:1", true},
      {"index: 1", true},
      {"index:3", false},
      {"index:7", false},
      {"index:x", false},
      {"index:", false},
      {"index:1x", false},
      {"index:-1", false},
      {"", false},
      {long_name, false},
      {"\xff\xfe", false},
      {"no such sink", false},
  };
  for (const auto &entry : cases) {
    EXPECT_EQ(devices_->set_playout_device_by_guid(entry.id), entry.selects)
        << entry.id.substr(0, 20);
  }
}

TEST_F(Devices, TheChosenDeviceIsTheOnePlayedTo) {
  // "beta" is one sink's name and the other's description: the name wins.
  ASSERT_TRUE(devices_->acquire_platform_adm());
  // Device 1 has this as its description and device 2 as its server name. Taking the first match
  // of either kind would play to alpha.
  ASSERT_TRUE(devices_->set_playout_device_by_guid("beta"));
  devices_->set_adm_playout_enabled(true);
  ASSERT_TRUE(devices_->start_playout());
  EXPECT_TRUE(eventually([&] { return playing_sink() == "beta"; })) << playing_sink();
  ASSERT_TRUE(devices_->stop_playout());
  // A name alone picks the first device of that name.
  ASSERT_TRUE(devices_->set_playout_device_by_guid("Velmora_Test_Sink"));
  ASSERT_TRUE(devices_->start_playout());
  EXPECT_TRUE(eventually([&] { return playing_sink() == "vsink"; })) << playing_sink();
}

TEST_F(Devices, AnIndexChosenBeforeTheFirstAcquireIsApplied) {
  // Index 1 is alpha in the server's list. There is no list yet, so the proxy has to remember the
  // number and pass it on at the acquire.
  ASSERT_TRUE(devices_->set_playout_device(1));
  devices_->set_adm_playout_enabled(true);
  ASSERT_TRUE(devices_->start_playout());
  ASSERT_TRUE(devices_->acquire_platform_adm());
  EXPECT_TRUE(eventually([&] { return playing_sink() == "alpha"; })) << playing_sink();
  // Playout switched off moves it to the synthetic device while users remain.
  devices_->set_adm_playout_enabled(false);
  EXPECT_TRUE(devices_->adm()->synthetic().Playing());
  EXPECT_TRUE(eventually([&] { return playing_sink().empty(); }));
  devices_->set_adm_playout_enabled(true);
  // Playout returns to the chosen sink without a new start or a new choice.
  EXPECT_TRUE(eventually([&] { return playing_sink() == "alpha"; })) << playing_sink();
}

// Counts the device list changes it hears of.
class DeviceChanges : public livekit_ffi::AudioDeviceObserver {
public:
  void OnDevicesUpdated() override { ++updates; }
  // Atomic because the changes may be reported on another thread while the test waits for the
  // count.
  std::atomic<int> updates{0};
};

TEST_F(Devices, ThePlatformAnswersAndTakesWhatWasSetBeforeIt) {
  const std::shared_ptr<livekit_ffi::AdmProxy> &proxy = devices_->adm();
  DeviceChanges changes;
  ASSERT_EQ(proxy->SetObserver(&changes), 0);
  // The observer goes before the proxy, however the test ends.
  struct Unset {
    livekit_ffi::AdmProxy *proxy;
    // Declared after `changes`, this object is destroyed before it, also when an assertion leaves
    // the test early. The proxy is therefore not left with a pointer to an observer that is gone.
    ~Unset() { proxy->SetObserver(nullptr); }
  } unset{proxy.get()};
  // Set while no platform module exists, and read back below once it does, so the acquire has to
  // carry the setting over.
  ASSERT_EQ(proxy->SetStereoRecording(true), 0);
  ASSERT_TRUE(devices_->acquire_platform_adm());
  EXPECT_TRUE(proxy->platform_created());
  livekit_ffi::AudioLayer layer = livekit_ffi::AudioLayer::Dummy;
  EXPECT_EQ(proxy->ActiveAudioLayer(&layer), 0);
  EXPECT_EQ(layer, livekit_ffi::AudioLayer::LinuxPulseAudio);
  bool flag = false;
  EXPECT_EQ(proxy->StereoRecording(&flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(proxy->PlayoutIsAvailable(&flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(proxy->RecordingIsAvailable(&flag), 0);
  EXPECT_TRUE(flag);
  // Windows' default devices by role are no choice here.
  EXPECT_EQ(proxy->SetPlayoutDevice(livekit_ffi::WindowsDeviceType::DefaultCommunicationDevice),
            -1);

  // Volumes in the sound server's steps; past full level is refused.
  // Nothing set: the streams keep the level the sound server gives them.
  uint32_t volume = 0;
  EXPECT_EQ(proxy->SpeakerVolume(&volume), 0);
  // 65536 is PulseAudio's full level, 100%.
  EXPECT_EQ(volume, 65536U);
  bool muted = true;
  EXPECT_EQ(proxy->SpeakerMute(&muted), 0);
  EXPECT_FALSE(muted);
  EXPECT_EQ(proxy->MaxSpeakerVolume(&volume), 0);
  EXPECT_EQ(volume, 65536U);
  // One step past full level is refused outright and not clamped.
  EXPECT_EQ(proxy->SetSpeakerVolume(65537), -1);
  // Half of 65536, which the server shows as 50%. PulseAudio's scale is cubic, so the amplitude is
  // 0.5 * 0.5 * 0.5 = 0.125, about -18 dB.
  EXPECT_EQ(proxy->SetSpeakerVolume(32768), 0);
  EXPECT_EQ(proxy->SpeakerVolume(&volume), 0);
  EXPECT_EQ(volume, 32768U);
  // Set without any recording running, and it must still be remembered.
  EXPECT_EQ(proxy->SetMicrophoneMute(true), 0);
  EXPECT_EQ(proxy->MicrophoneMute(&flag), 0);
  EXPECT_TRUE(flag);

  // The played stream carries the speaker volume: half of full level is -18 dB or so.
  devices_->set_adm_playout_enabled(true);
  ASSERT_TRUE(devices_->start_playout());
  // Reads the stream's volume from the server itself, so the check does not rely on the module's
  // own answer. An empty text after a failed query just makes the wait go on.
  const auto stream_volume = [] {
    auto inputs = client_core::child_process::run_captured({"pactl", "list", "sink-inputs"}, {},
                                                           1 << 16, 1 << 12);
    return inputs ? inputs->output : std::string();
  };
  EXPECT_TRUE(eventually([&] { return stream_volume().find("50%") != std::string::npos; }))
      << stream_volume();

  // The sound server's list changes reach the observer set before the platform module existed.
  auto loaded = client_core::child_process::run_captured(
      {"pactl", "load-module", "module-null-sink", "sink_name=gamma"}, {}, 1 << 12, 1 << 12);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(eventually([&] { return changes.updates > 0; }));
  EXPECT_TRUE(eventually([&] { return devices_->playout_devices() == 4; }));
}

TEST_F(Devices, RecordingReachesTheDeviceTrackThroughTheCallProcessing) {
  auto track = factory_->create_device_audio_track("microphone");
  ASSERT_TRUE(track);
  auto recorder = std::make_shared<Recorder>();
  // The sink is attached before recording starts, so the first chunk is recorded too.
  track->core()->audio_source->AddSink(recorder);
  ASSERT_TRUE(devices_->acquire_platform_adm());
  // Allows the platform module to record; the start below needs this as well as the acquire.
  devices_->set_adm_recording_enabled(true);
  ASSERT_TRUE(devices_->set_recording_device_by_guid("vsine"));
  ASSERT_TRUE(devices_->start_recording());
  EXPECT_TRUE(devices_->adm()->Recording());
  // The 440 Hz sine source: loud samples arrive in 10 ms chunks.
  ASSERT_TRUE(eventually([&] { return recorder->loud() >= 48000; }));
  {
    // The inner block lets go of the lock before recording is switched off, since a chunk still on
    // its way needs it in OnData.
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->chunk_sizes.front(), 960U);
  }
  // Recording switched off stops it, and switching it back on waits for a new start.
  devices_->set_adm_recording_enabled(false);
  EXPECT_FALSE(devices_->adm()->Recording());
  devices_->set_adm_recording_enabled(true);
  // Playout comes back by itself when it is switched on again, recording does not: the microphone
  // stays closed until start_recording() is called once more.
  EXPECT_FALSE(devices_->adm()->Recording());
}

} // namespace
