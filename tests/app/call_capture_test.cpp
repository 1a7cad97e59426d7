// The call camera and the desktop sound of a share: their loops' decisions over a scripted
// recorder and an injected clock, the camera thread over the test plugin's camera, and the sound
// thread over a sound server of the test's own whose default output plays a tone.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "calls_ui/calls_ui.hpp"
#include "calls_ui/camera.hpp"
#include "client_core/media_player.hpp"
#include "common/encoding.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace cam = calls_ui::camera;
using client_core::voice::CameraFrame;
using client_core::voice::VideoRecorder;

// Polls about every 10 ms for up to 3000 rounds, roughly 30 seconds, then tries once more. The
// condition may have side effects, such as draining a queue: it runs again until it first returns
// true and not after that.
bool eventually(const std::function<bool()> &done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Builds an opaque square of one colour, four bytes a pixel. The cast comes first so that side *
// side * 4 is computed as std::size_t and not as int.
CameraFrame solid(int side, uint8_t r, uint8_t g, uint8_t b) {
  CameraFrame frame{side, std::vector<uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
    frame.rgba[i] = r;
    frame.rgba[i + 1] = g;
    frame.rgba[i + 2] = b;
    frame.rgba[i + 3] = 255;
  }
  return frame;
}

// The pixels are packed three bytes each with no padding between rows, so pixel (x, y) starts at
// (y * width + x) * 3.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Gives no value for bad base64, an unreadable JPEG header or a failed decompression, so callers
// assert on one thing. Once the handle is made, each way out destroys it.
std::optional<Decoded> decode(const std::string &base64) {
  auto bytes = common::encoding::decode_base64(base64);
  if (!bytes) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  Decoded out;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, bytes->data(), bytes->size(), &out.width, &out.height,
                          &subsampling, &colorspace) != 0) {
    tjDestroy(handle);
    return std::nullopt;
  }
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  // The row length passed here, width * 3, has to agree with the size reserved above, or rows
  // would be written past the end of the buffer.
  const int failed = tjDecompress2(handle, bytes->data(), bytes->size(), out.rgb.data(), out.width,
                                   out.width * 3, out.height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (failed != 0) return std::nullopt;
  return out;
}

// A recorder that hands out what the test queued.
struct ScriptedRecorder : VideoRecorder {
  // An empty queue and a queued empty value look the same to the loop: no frame this time.
  std::deque<std::optional<CameraFrame>> frames;
  std::optional<std::string> error;
  // Shared so that a test can keep a copy and still read it once the loop has destroyed the
  // recorder.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  // Destruction counts as closing the camera, and the flag is how a test sees it happen.
  ~ScriptedRecorder() override { closed->store(true); }
  // The exchange clears the error as it is returned, so it is reported by one poll only.
  std::optional<std::string> poll() override { return std::exchange(error, std::nullopt); }
  std::optional<CameraFrame> take_frame() override {
    if (frames.empty()) return std::nullopt;
    auto frame = std::move(frames.front());
    frames.pop_front();
    return frame;
  }
};

// ---- the camera ---------------------------------------------------------------------------------

TEST(CallCamera, AFrameFitsOnlyWhenItsBufferHoldsEveryPixelCountedInSixtyFourBits) {
  struct Case {
    int64_t width, height;
    std::size_t bytes;
    bool fits;
  };
  // A 640 by 640 frame needs 1,638,400 bytes; more is fine, one less is not. Two negative sides
  // multiply to a positive size, (-2) * (-2) * 4 = 16, so the sign has to be checked on its own.
  // The last two rows both need 2^64 bytes, which wraps to 0 in 64 bits and would then seem to
  // fit.
  const Case cases[] = {
      {640, 640, 640 * 640 * 4, true},
      {640, 640, 640 * 640 * 4 + 8, true},
      {640, 640, 640 * 640 * 4 - 1, false},
      {0, 640, 1 << 20, false},
      {-2, -2, 1 << 20, false},
      {int64_t{1} << 31, int64_t{1} << 31, SIZE_MAX, false}, // 2^64 bytes: overflows
      {int64_t{1} << 62, 1, SIZE_MAX, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cam::camera_frame_fits(c.width, c.height, c.bytes), c.fits)
        << c.width << "×" << c.height << " in " << c.bytes;
}

TEST(CallCamera, AHalvingAveragesNeighboursAndTheJpegIs320ASide) {
  // Two black and two white columns, halved: grey, not one of them.
  const std::vector<uint8_t> stripes = {0, 0, 0, 255, 255, 255, 255, 255,
                                        0, 0, 0, 255, 255, 255, 255, 255};
  // In each colour channel the four source pixels add up to 510, and a quarter of that is 127.5.
  // Either rounding passes, whereas picking a single neighbour would give 0 or 255.
  const auto grey = cam::scale_rgba_to_rgb(stripes, 2, 2, 1, 1);
  ASSERT_EQ(grey.size(), 3U);
  EXPECT_NEAR(grey[0], 128, 1);

  // The input is 640 a side, so the encoder has to halve it. JPEG is lossy, hence the margin of 6
  // on the colours below.
  const auto jpeg = cam::encode_camera_frame(solid(640, 200, 40, 90));
  ASSERT_TRUE(jpeg) << jpeg.error();
  const auto picture = decode(*jpeg);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(picture->height, 320);
  // Row 160, column 160 at three bytes a pixel is byte 154,080, far from the edges.
  const std::size_t middle = (160 * 320 + 160) * 3;
  EXPECT_NEAR(picture->rgb[middle], 200, 6);
  EXPECT_NEAR(picture->rgb[middle + 1], 40, 6);
  EXPECT_NEAR(picture->rgb[middle + 2], 90, 6);

  CameraFrame short_frame = solid(640, 1, 2, 3);
  // Takes away exactly one pixel, the smallest shortage that still leaves whole pixels.
  short_frame.rgba.resize(short_frame.rgba.size() - 4);
  EXPECT_EQ(cam::encode_camera_frame(short_frame).error(), cam::invalid_camera_frame_text);
}

TEST(CallCamera, TwentySecondsWithoutAFrameIsNoTimeoutTheNextPassIs) {
  auto recorder = std::make_unique<ScriptedRecorder>();
  // Copied before the recorder is moved into the loop, because afterwards the test has no access
  // to the recorder.
  const auto closed = recorder->closed;
  recorder->frames.push_back(solid(640, 10, 20, 30));
  // Time is passed in to each call, so twenty seconds go by without any sleeping; only the
  // differences from this point matter.
  const cam::Clock::time_point t0{std::chrono::hours(50)};
  cam::CameraLoop loop(std::move(recorder), t0);
  // The delivered frame restarts the wait at t0 + 1s. Were it still counted from t0, the next pass
  // would be 21 seconds in and fail too early.
  EXPECT_TRUE(std::holds_alternative<cam::CameraJpeg>(loop.pass(t0 + 1s)));
  EXPECT_TRUE(std::holds_alternative<cam::CameraIdle>(loop.pass(t0 + 1s + 20s)))
      << "exactly twenty seconds since the frame";
  EXPECT_FALSE(closed->load());
  // The limit has to be exceeded and not merely reached: 20 seconds is idle, 20.083 seconds is a
  // failure.
  const cam::CameraPass late = loop.pass(t0 + 1s + 20s + 83ms);
  ASSERT_TRUE(std::holds_alternative<cam::CameraFailed>(late));
  EXPECT_EQ(std::get<cam::CameraFailed>(late).text, cam::camera_stalled_text);
  EXPECT_TRUE(closed->load()) << "the recorder is closed before the error goes out";
}

TEST(CallCamera, TheRecordersErrorAndAShortFrameEndTheCamera) {
  const cam::Clock::time_point t0{std::chrono::hours(50)};
  {
    auto recorder = std::make_unique<ScriptedRecorder>();
    // No frame is queued, so the text can only come from poll(), and it must be passed on word for
    // word.
    recorder->error = "Camera is busy";
    cam::CameraLoop loop(std::move(recorder), t0);
    const cam::CameraPass pass = loop.pass(t0);
    ASSERT_TRUE(std::holds_alternative<cam::CameraFailed>(pass));
    EXPECT_EQ(std::get<cam::CameraFailed>(pass).text, "Camera is busy");
  }
  auto recorder = std::make_unique<ScriptedRecorder>();
  // Claims 640 a side but holds a single row, 2,560 bytes of the 1,638,400 needed.
  recorder->frames.push_back(CameraFrame{640, std::vector<uint8_t>(640 * 4)});
  cam::CameraLoop loop(std::move(recorder), t0);
  const cam::CameraPass pass = loop.pass(t0);
  ASSERT_TRUE(std::holds_alternative<cam::CameraFailed>(pass));
  EXPECT_EQ(std::get<cam::CameraFailed>(pass).text, cam::invalid_camera_frame_text);
}

TEST(CallCamera, TheThreadHandsOverAFailedOpenAndEndsWhenDropped) {
  // The opener is passed in, so no real device is touched. start() hands back a capture even
  // though opening fails; the refusal arrives later through try_recv().
  calls_ui::CameraCapture refused = calls_ui::CameraCapture::start(
      std::nullopt, {}, app::Waker{},
      [](const std::optional<std::string> &, const client_core::voice::VoiceAudioConfig &,
         bool) -> std::expected<std::unique_ptr<VideoRecorder>, std::string> {
        return std::unexpected(std::string("No camera found"));
      });
  std::optional<calls_ui::CameraResult> result;
  ASSERT_TRUE(eventually([&] {
    // Two layers: the outer value says whether something has arrived, the inner one whether it is
    // a picture or an error.
    if (auto r = refused.try_recv()) result = std::move(*r);
    return result.has_value();
  }));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "No camera found");

  // A camera that never delivers: dropping the capture closes its recorder within a pass.
  auto closed = std::make_shared<std::shared_ptr<std::atomic<bool>>>();
  // Tells the test that the opener has run. Without waiting for it, the capture might be dropped
  // before a recorder exists to be closed.
  std::atomic<bool> opened{false};
  std::optional<calls_ui::CameraCapture> quiet = calls_ui::CameraCapture::start(
      std::nullopt, {}, app::Waker{},
      [&, closed](const std::optional<std::string> &, const client_core::voice::VoiceAudioConfig &,
                  bool record) -> std::expected<std::unique_ptr<VideoRecorder>, std::string> {
        EXPECT_FALSE(record) << "the call camera records nothing";
        auto recorder = std::make_unique<ScriptedRecorder>();
        *closed = recorder->closed;
        // Set only after *closed has been filled in. The opener runs on another thread, and a
        // reader that sees true here is then sure to see the pointer too.
        opened.store(true);
        return recorder;
      });
  ASSERT_TRUE(eventually([&] { return opened.load(); }));
  // This copy keeps the flag itself alive after the recorder is gone.
  const auto flag = *closed;
  quiet.reset();
  EXPECT_TRUE(eventually([&] { return flag->load(); }));
}

TEST(CallCamera, TheTestCameraArrivesAsSmallJpegsAndWakesTheWindow) {
  // GStreamer has to be initialised before its registry is used on the next lines.
  ASSERT_TRUE(media_player::initialize_gstreamer()) << media_player::initialize_gstreamer_error();
  // The scan returns true only if it changed the registry. When the plugin is already registered
  // it returns false, so finding the device provider is accepted as well.
  ASSERT_TRUE(gst_registry_scan_path(gst_registry_get(), TEST_CAMERA_PLUGIN_DIR) ||
              gst_registry_find_feature(gst_registry_get(), "velmoratestdevices",
                                        GST_TYPE_DEVICE_PROVIDER_FACTORY) != nullptr);
  velmora::testing::ScopedEnv tmp("TMPDIR", velmora::testing::test_folder().string());
  auto woken = std::make_shared<std::atomic<int>>(0);
  app::Waker waker;
  // The callback holds its own reference to the counter, so a late wake still has something valid
  // to count on.
  waker.set_target([woken] { woken->fetch_add(1); });
  calls_ui::CameraCapture capture =
      calls_ui::CameraCapture::start(std::string("Video/Source:Test Camera:"), {}, waker);
  std::vector<std::string> frames;
  ASSERT_TRUE(eventually([&] {
    // Drains what has piled up on each poll; the pictures collect in frames across polls until
    // there are three.
    while (auto r = capture.try_recv()) {
      EXPECT_TRUE(*r) << r->error();
      if (*r) frames.push_back(std::move(**r));
    }
    return frames.size() >= 3;
  }));
  // At least one wake for each picture received; extra wakes do no harm.
  EXPECT_GE(woken->load(), 3);
  const auto picture = decode(frames.back());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(picture->height, 320);
}

// ---- the desktop sound --------------------------------------------------------------------------

TEST(ShareSound, SamplesAreCutIntoWholeTenMillisecondBlocks) {
  cam::AudioChunker chunker;
  // 1,916 bytes are 479 four-byte frames, one short of a 1,920-byte block, so they are held back.
  // The next four bytes complete the block.
  EXPECT_TRUE(chunker.push(std::vector<uint8_t>(1916, 7)).empty());
  auto blocks = chunker.push(std::vector<uint8_t>{1, 2, 3, 4});
  ASSERT_EQ(blocks.size(), 1U);
  EXPECT_EQ(blocks[0].size(), 1920U);
  // Index 1915 is the last byte of the first push and 1919 the last of the second, which shows
  // that the order is kept across pushes.
  EXPECT_EQ(blocks[0][1915], 7);
  EXPECT_EQ(blocks[0][1919], 4);
  EXPECT_EQ(chunker.pending(), 0U);

  // Six bytes are one and a half frames. Keeping them would shift each later sample against its
  // frame, so the whole buffer is dropped.
  EXPECT_TRUE(chunker.push(std::vector<uint8_t>(6, 1)).empty()) << "not whole frames";
  EXPECT_EQ(chunker.pending(), 0U) << "a six-byte buffer is ignored entirely";
  EXPECT_TRUE(chunker.push({}).empty());

  // 3,848 bytes give two full blocks, and the 8 left over wait for the next push.
  blocks = chunker.push(std::vector<uint8_t>(1920 * 2 + 8, 3));
  EXPECT_EQ(blocks.size(), 2U);
  EXPECT_EQ(chunker.pending(), 8U);
}

TEST(ShareSound, OnlyTheOtherPlatformsCodesAreRecoverable) {
  // The code may sit anywhere in the message, in either letter case, or appear as a hexadecimal
  // number.
  EXPECT_TRUE(cam::recoverable_audio_error("Device lost: AUDCLNT_E_DEVICE_INVALIDATED"));
  EXPECT_TRUE(cam::recoverable_audio_error("hr 0x88890026"));
  EXPECT_TRUE(cam::recoverable_audio_error("Audclnt_E_Service_Not_Running"));
  // What this platform's sound source says when its server goes: not among them.
  EXPECT_FALSE(cam::recoverable_audio_error("System audio: Connection failed: Connection refused"));
  EXPECT_FALSE(cam::recoverable_audio_error("System audio capture stopped"));
}

TEST(ShareSound, FiveQuickRestartsThenTheSixthErrorIsReportedAndTheCountRestartsAfterFiveSeconds) {
  const std::string lost = "AUDCLNT_E_DEVICE_INVALIDATED";
  const cam::Clock::time_point t0{std::chrono::hours(9)};
  cam::AudioRestartPolicy policy;
  cam::Clock::time_point now = t0;
  // Each run lasts 3 seconds, too short to clear the count, so the pauses grow by 100 ms a time up
  // to 500 ms.
  for (int i = 1; i <= 5; ++i) {
    const auto started = now;
    now += 3s;
    EXPECT_EQ(policy.after_error(lost, started, now), std::chrono::milliseconds(i * 100))
        << "restart " << i;
  }
  EXPECT_EQ(policy.after_error(lost, now, now + 1s), std::nullopt) << "the sixth is reported";

  cam::AudioRestartPolicy later;
  // What counts is the length of the run, the error time less the start time. Further down, t0 +
  // 2s to t0 + 7s is exactly five seconds, and that is already enough to start over.
  EXPECT_EQ(later.after_error(lost, t0, t0 + 1s), 100ms);
  EXPECT_EQ(later.after_error(lost, t0, t0 + 2s), 200ms);
  // A pass that ran five seconds counts from one again.
  EXPECT_EQ(later.after_error(lost, t0 + 2s, t0 + 7s), 100ms);
  // After a first restart even an error the check rejects is restarted.
  EXPECT_EQ(later.after_error("System audio capture stopped", t0, t0 + 1s), 200ms);

  // A fresh policy is needed, since the same text was accepted above only because a restart had
  // already happened.
  cam::AudioRestartPolicy first;
  EXPECT_EQ(first.after_error("System audio capture stopped", t0, t0 + 1s), std::nullopt)
      << "a first error that is not recoverable is reported at once";
}

TEST(ShareSound, AStopDuringThePauseEndsItWithinOneStep) {
  std::atomic<bool> stop{false};
  std::vector<std::chrono::milliseconds> steps;
  // The step function replaces the sleep, so the test is instant. The stop arrives during the
  // second of twenty steps; the pause ends there and returns false.
  EXPECT_FALSE(cam::pause_unless_stopped(500ms, stop, [&](std::chrono::milliseconds step) {
    steps.push_back(step);
    if (steps.size() == 2) stop.store(true);
  }));
  EXPECT_EQ(steps, (std::vector<std::chrono::milliseconds>{25ms, 25ms}));
  steps.clear();
  stop.store(false);
  // 60 ms does not divide by 25, so the last step is cut to 10 ms and the pause doesn't overrun.
  EXPECT_TRUE(cam::pause_unless_stopped(60ms, stop, [&](auto step) { steps.push_back(step); }));
  EXPECT_EQ(steps, (std::vector<std::chrono::milliseconds>{25ms, 25ms, 10ms}));
}

TEST(ShareSound, TheDefaultOutputsToneGoesToTheEngineUntilTheServerIsKilled) {
  // Held in an optional so that the server can be ended in the middle of the test.
  std::optional<velmora::testing::PulseServer> server;
  server.emplace(velmora::testing::test_folder() / "pulse",
                 std::vector<std::string>{"module-sine sink=vsink frequency=440"});
  ASSERT_TRUE(server->ready());
  // The queue holds at most 64 commands; the polling below keeps emptying it while the capture
  // runs.
  auto [engine, commands] = common::channel::Channel<media_protocol::MediaCommand>::bounded(64);
  auto woken = std::make_shared<std::atomic<int>>(0);
  app::Waker waker;
  waker.set_target([woken] { woken->fetch_add(1); });
  auto capture = calls_ui::SystemAudioCapture::start(waker, "share-1", engine);
  ASSERT_TRUE(capture) << capture.error();

  int blocks = 0;
  bool loud = false;
  ASSERT_TRUE(eventually([&] {
    while (auto command = commands.try_recv()) {
      const auto &audio = std::get<media_protocol::media_command::StreamAudio>(command->value);
      EXPECT_EQ(audio.stream_id, "share-1");
      EXPECT_TRUE(audio.includes_call_audio);
      // A floor this high is only met by milliseconds of wall-clock time, not by a clock that
      // starts at zero with the process or the machine.
      EXPECT_GT(audio.captured_at_ms, 1'700'000'000'000U);
      const auto pcm = common::encoding::decode_base64(audio.pcm);
      EXPECT_TRUE(pcm && pcm->size() == 1920U);
      // Joins two bytes, low one first, into a signed 16-bit sample: E8 03 is 1000, just not loud.
      // The flag stays set once any sample passes, because a sine crosses zero and single samples
      // prove nothing.
      if (pcm)
        for (std::size_t i = 0; i + 1 < pcm->size(); i += 2)
          loud = loud || std::abs(static_cast<int16_t>((*pcm)[i] | ((*pcm)[i + 1] << 8))) > 1000;
      ++blocks;
    }
    return blocks >= 20 && loud;
  })) << blocks
      << " blocks";

  // The server goes mid-stream: the first error ends the sound, told once.
  server.reset();
  std::optional<std::string> error;
  ASSERT_TRUE(eventually([&] {
    // The result is kept in error on each poll, as the message is needed after the wait.
    error = capture->try_error();
    return error.has_value();
  }));
  EXPECT_TRUE(error->starts_with("System audio")) << *error;
  EXPECT_GE(woken->load(), 1);
}

TEST(ShareSound, WithoutASoundServerTheCaptureNamesWhatItNeeds) {
  // Names a socket that does not exist, so a sound server running on the machine can't make the
  // capture succeed.
  velmora::testing::ScopedEnv nowhere(
      "PULSE_SERVER", "unix:" + (velmora::testing::test_folder() / "no-server").string());
  auto [engine, commands] = common::channel::Channel<media_protocol::MediaCommand>::bounded(4);
  auto capture = calls_ui::SystemAudioCapture::start(app::Waker{}, "share-1", engine);
  // Starting succeeds even with no server; the failure is found afterwards and comes through
  // try_error().
  ASSERT_TRUE(capture) << capture.error();
  std::optional<std::string> error;
  ASSERT_TRUE(eventually([&] {
    error = capture->try_error();
    return error.has_value();
  }));
  EXPECT_TRUE(error->starts_with("System audio requires the GStreamer PulseAudio plugin and a "
                                 "running PulseAudio or pipewire-pulse server: "))
      << *error;
  EXPECT_FALSE(commands.try_recv()) << "nothing reached the engine";
}

} // namespace
