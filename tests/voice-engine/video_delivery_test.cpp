// Remote video for the main program: the scaling rules, the camera's pacing, the conversion to a
// camera JPEG or a share's pixels, and receivers that convert nothing while the engine's queue is
// full and let go of their track at once.
#include "engine/video.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/encoding.hpp"
#include "native/runtime.hpp"
#include "native/track_core.hpp"
#include "native/video_decoder_choice.hpp"

namespace video_delivery_test {
namespace {

using namespace std::chrono_literals;
using engine::video::Size;
namespace mp = media_protocol;
namespace me = media_protocol::media_event;

// The limit bounds the longer side and the other side follows in proportion: 1280 x 720 at 320 is
// divided by four and gives 320 x 180. Smaller pictures are not enlarged, except that a side never
// falls below 2, as with 1 x 1 and 640 x 1. The 3840 x 2400 row keeps its size because its longer
// side is within the limit, and yet it does not fit as a share.
TEST(VideoDelivery, ScalingTable) {
  struct Row {
    uint32_t width, height, limit;
    Size scaled;
    bool share_fits;
  };
  const Row rows[] = {
      {1280, 720, 320, {320, 180}, true},
      {200, 100, 320, {200, 100}, true},
      {1, 1, 320, {2, 2}, true},
      {640, 1, 320, {320, 2}, true},
      {3840, 2160, 3840, {3840, 2160}, true},
      {5120, 2880, 3840, {3840, 2160}, true},
      {3840, 2400, 3840, {3840, 2400}, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    const Size scaled = engine::video::scaled_size(row.width, row.height, row.limit);
    EXPECT_EQ(scaled, row.scaled);
    // The fit is a rule for shares, so share_fits counts only in rows whose limit is the share
    // limit; in the others it is not read.
    if (row.limit == engine::video::share_side) {
      EXPECT_EQ(engine::video::share_size_fits(scaled), row.share_fits);
    }
  }
}

// The times are computed and not waited for, so the test cannot depend on the machine's speed. The
// border belongs to the allowed side: 99 ms is too early, 100 ms is due.
TEST(VideoDelivery, ACameraConvertsAtMostEveryHundredMilliseconds) {
  const auto last = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine::video::camera_frame_due(last, last + 50ms));
  EXPECT_FALSE(engine::video::camera_frame_due(last, last + 99ms));
  EXPECT_TRUE(engine::video::camera_frame_due(last, last + 100ms));
  EXPECT_TRUE(engine::video::camera_frame_due(last, last + 1s));
}

// Starts from a black picture, whose neutral chroma stays in place, so changing the luma alone
// gives a grey. Chroma strides are rounded up for odd widths: 641 needs 321.
rtc::BoxVideoFrame grey(uint32_t width, uint32_t height, uint8_t luma = 128) {
  rtc::I420Buffer buffer =
      rtc::I420Buffer::new_black(width, height, width, (width + 1) / 2, (width + 1) / 2);
  rtc::I420PlanesMut planes = buffer.data_mut();
  // The planes point into the buffer, so they are filled before the buffer is moved into the frame
  // and not used after that.
  std::fill(planes.y.begin(), planes.y.end(), luma);
  rtc::BoxVideoFrame frame;
  frame.buffer = std::make_unique<rtc::I420Buffer>(std::move(buffer));
  return frame;
}

TEST(VideoDelivery, ACameraFrameBecomesASmallJpegAndAShareFrameItsPixels) {
  // The last argument decides what comes out: without a track id the frame is treated as a
  // camera's and becomes a JPEG, with one it is treated as a share's and becomes pixels.
  const auto camera = engine::video::display_frame(grey(1280, 720), 42, std::nullopt);
  ASSERT_TRUE(camera && camera->is<me::VideoFrame>());
  const auto &jpeg = std::get<me::VideoFrame>(camera->value);
  EXPECT_EQ(jpeg.user_id, 42);
  // The JPEG travels as base64 text and has to be decoded before TurboJPEG can read it.
  const auto bytes = common::encoding::decode_base64(jpeg.jpeg);
  ASSERT_TRUE(bytes.has_value());
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Reading the header is enough to learn the size; the picture itself is not decompressed. 1280 x
  // 720 has been brought down to 320 x 180.
  ASSERT_EQ(tjDecompressHeader3(decoder, bytes->data(), static_cast<unsigned long>(bytes->size()),
                                &width, &height, &subsampling, &colorspace),
            0);
  tjDestroy(decoder);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 180);

  // An odd width goes out whole, red, green, blue and alpha in memory order.
  const auto share = engine::video::display_frame(grey(641, 3, 235), 7, "TR_share");
  ASSERT_TRUE(share && share->is<me::StreamPixels>());
  const auto &pixels = std::get<me::StreamPixels>(share->value);
  EXPECT_EQ(pixels.user_id, 7);
  EXPECT_EQ(pixels.track_id, "TR_share");
  EXPECT_EQ(pixels.width, 641u);
  EXPECT_EQ(pixels.height, 3u);
  // One element holds one pixel, so the count is 641 * 3 = 1923 and does not include a factor of
  // four.
  ASSERT_EQ(pixels.pixels.size(), 641u * 3u);
  // Looks at the elements as bytes, because the order in memory is what is being checked, whatever
  // the byte order of the machine.
  const auto *rgba = reinterpret_cast<const uint8_t *>(pixels.pixels.data());
  EXPECT_GE(rgba[0], 250); // white luma 235 is full red
  EXPECT_EQ(rgba[0], rgba[1]);
  EXPECT_EQ(rgba[1], rgba[2]);
  EXPECT_EQ(rgba[3], 255);
  // The last pixel has index 1922, so its alpha is byte 1922 * 4 + 3 = 7691.
  EXPECT_EQ(rgba[(641 * 3 - 1) * 4 + 3], 255) << "the last pixel is written";

  // Too large after scaling: nothing at all.
  EXPECT_FALSE(engine::video::display_frame(grey(3840, 2400), 7, "TR_share").has_value());
  // The size is judged after scaling: this source is larger than the refused one, but it comes
  // down to 3840 x 2160 and fits.
  const auto big = engine::video::display_frame(grey(5120, 2880), 7, "TR_share");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(std::get<me::StreamPixels>(big->value).width, 3840u);
}

// A native video track without a connection behind it, to which a test can hand frames directly.
// The members depend on their order: the typed track is built from the runtime and the core, so
// both have to be declared before it.
struct Track {
  std::shared_ptr<livekit_ffi::RtcRuntime> runtime = livekit_ffi::RtcRuntime::create();
  std::shared_ptr<livekit_ffi::TrackCore> core = [] {
    auto core = std::make_shared<livekit_ffi::TrackCore>();
    core->kind = "video";
    core->id = "TR_camera";
    return core;
  }();
  rtc::RtcVideoTrack typed{runtime->get_or_create_video_track(core)};

  void deliver() const {
    livekit_ffi::VideoFrame frame{.width = 64, .height = 48};
    // An I420 picture of 64 x 48 needs 3072 luma and 1536 chroma bytes. With all of them at 128 it
    // is a plain grey.
    frame.i420.assign(64 * 48 * 3 / 2, 128);
    core->deliver(frame);
  }
  std::size_t sinks() const {
    // The list of sinks is read under the core's own mutex, since receivers add and remove
    // themselves there.
    std::lock_guard lock(core->mutex);
    return core->sinks.size();
  }
};

// Delivers frames at a camera's pace until the condition holds (or a minute passes).
template <class Condition> bool feed_until(const Track &track, Condition condition) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  // The condition is checked before each delivery, so no frame is sent if it holds from the start,
  // and a condition with side effects runs once per frame.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    track.deliver();
    std::this_thread::sleep_for(10ms); // the frame pace, not a wait for a state
  }
  return true;
}

TEST(VideoDelivery, AReceiverConvertsNothingWhileTheQueueIsFullAndLetsGoAtOnce) {
  Track track;
  // The queue has room for two events, and the two sends below fill it before the receiver exists.
  auto [sender, receiver] = common::channel::Channel<mp::MediaEvent>::bounded(2);
  ASSERT_TRUE(sender.try_send({me::Reconnecting{}}).has_value());
  ASSERT_TRUE(sender.try_send({me::Reconnecting{}}).has_value());
  auto camera = std::make_unique<engine::video::Receiver>(track.typed, 42, std::nullopt, sender);
  // The receiver attaches itself to the track on construction; nothing else has to start it.
  EXPECT_EQ(track.sinks(), 1u);
  // Waits until five frames have arrived, which makes the zero below meaningful: frames did come
  // and were dropped before the costly step.
  ASSERT_TRUE(feed_until(track, [&] { return camera->frames_taken() >= 5; }));
  EXPECT_EQ(camera->conversions(), 0u) << "a full queue stops conversions before they start";

  // Room again: the camera's frames come as events.
  (void)receiver.try_recv();
  (void)receiver.try_recv();
  std::optional<mp::MediaEvent> event;
  ASSERT_TRUE(feed_until(track, [&] {
    // The condition also empties the queue by one event per turn, so the receiver finds room for
    // its next picture.
    if (auto got = receiver.try_recv()) {
      event = std::move(*got);
    }
    return event.has_value();
  }));
  ASSERT_TRUE(event->is<me::VideoFrame>());
  EXPECT_EQ(std::get<me::VideoFrame>(event->value).user_id, 42);

  // Destroying the receiver has to detach it before the call returns, because the count is read at
  // once, without waiting.
  camera.reset();
  EXPECT_EQ(track.sinks(), 0u) << "the sink leaves the track with the receiver";
  // A frame delivered now finds no sink to call, so it must not touch the receiver that is gone.
  track.deliver();
}

// Feeds sizes that grow and shrink from one row to the next into a single receiver, so anything it
// keeps between frames has to follow the change. The rows cover the smallest picture, one that is
// scaled down and a small one right after the large one.
TEST(VideoDelivery, AShareThatChangesSizeEveryFrameComesOutAtEachSize) {
  Track track;
  auto [sender, receiver] = common::channel::Channel<mp::MediaEvent>::bounded(2);
  engine::video::Receiver share(track.typed, 7, std::string("TR_share"), sender);
  struct Row {
    int width, height;
    Size expected;
  };
  const Row rows[] = {
      {64, 48, {64, 48}}, {1, 1, {2, 2}}, {5120, 2880, {3840, 2160}}, {6, 2, {6, 2}}};
  std::optional<Size> previous;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.width);
    livekit_ffi::VideoFrame frame{.width = row.width, .height = row.height};
    // Luma plus two chroma planes whose sides are rounded up: 1 x 1 needs 1 + 2 * 1 * 1 = 3 bytes.
    // The casts come first so that the products are computed in size_t.
    frame.i420.assign(static_cast<std::size_t>(row.width) * row.height +
                          2 * static_cast<std::size_t>((row.width + 1) / 2) *
                              ((row.height + 1) / 2),
                      128);
    // Until this size comes out; a frame of the size before may still be on its way.
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!seen && std::chrono::steady_clock::now() < until) {
      track.core->deliver(frame);
      // Without an event in 100 ms the same frame is delivered again, so a dropped frame costs one
      // turn and not the test.
      auto event = receiver.recv_for(100ms);
      if (!event) {
        continue;
      }
      ASSERT_TRUE(event->is<me::StreamPixels>());
      const auto &pixels = std::get<me::StreamPixels>(event->value);
      const Size size{pixels.width, pixels.height};
      EXPECT_EQ(pixels.pixels.size(), static_cast<std::size_t>(size.width) * size.height);
      seen = size == row.expected;
      if (!seen) {
        // A late picture may only have the size of the row before. In the first row there is no
        // such size, so any unexpected one is an error.
        EXPECT_EQ(size, previous);
      }
    }
    EXPECT_TRUE(seen);
    previous = row.expected;
  }
}

// A registry holding exactly these elements.
livekit_ffi::DecoderRegistry registry_of(std::vector<std::string> elements, bool nvdec_disabled) {
  // The lambda owns the list, as the registry is used after this function has returned. The
  // comparison is by text, not by pointer.
  return {[elements = std::move(elements)](const char *element) {
            return std::ranges::find(elements, element) != elements.end();
          },
          nvdec_disabled};
}

// Gives the choice a made-up list of elements, so the order of preference can be checked without
// the plugins being installed.
TEST(VideoDecoderChoice, NvidiaFirstUnlessSwitchedOffThenTheSoftwareDecoders) {
  using livekit_ffi::choose_video_decoder;
  const std::vector<std::string> everything = {"nvh264dec",   "nvvp9dec", "avdec_h264",
                                               "openh264dec", "vp8dec",   "vp9dec"};
  const auto nvidia = registry_of(everything, false);
  EXPECT_EQ(choose_video_decoder("H264", nvidia), "nvh264dec");
  EXPECT_EQ(choose_video_decoder("VP9", nvidia), "nvvp9dec");
  // VP8 goes to the software decoder even with NVIDIA decoding allowed, because the list has no
  // NVIDIA element for it.
  EXPECT_EQ(choose_video_decoder("VP8", nvidia), "vp8dec");
  // LK_DISABLE_NVDEC set, even to the empty text: no NVIDIA decoder.
  const auto disabled = registry_of(everything, true);
  // With both software decoders for H.264 present, avdec_h264 wins over openh264dec.
  EXPECT_EQ(choose_video_decoder("H264", disabled), "avdec_h264");
  EXPECT_EQ(choose_video_decoder("VP9", disabled), "vp9dec");
  // Without any NVIDIA element, and with FFmpeg lacking H.264: OpenH264, then nothing.
  EXPECT_EQ(choose_video_decoder("H264", registry_of({"openh264dec", "vp8dec"}, false)),
            "openh264dec");
  EXPECT_EQ(choose_video_decoder("H264", registry_of({"vp8dec"}, false)), std::nullopt);
  // The full list is registered here, so the empty answer is due to the encoding and not to a
  // missing element.
  EXPECT_EQ(choose_video_decoder("AV1", nvidia), std::nullopt);
  EXPECT_EQ(choose_video_decoder("MP4V", nvidia), std::nullopt);
}

// GStreamer's warning and error lines of the decoder choice while it lives.
class DecoderLog {
public:
  // Calling gst_init again is harmless, so each test can make its own log. The threshold has to be
  // raised because GStreamer drops messages above it before any log function sees them.
  DecoderLog() {
    gst_init(nullptr, nullptr);
    gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    (gst_debug_add_log_function)(&DecoderLog::log, this, nullptr);
  }
  ~DecoderLog() {
    // The log function was registered with this object as its data, and removal goes by that same
    // pointer, so other log functions stay in place. It goes first, so that no message can reach
    // an object about to disappear.
    gst_debug_remove_log_function_by_data(this);
    gst_debug_set_default_threshold(threshold_);
  }
  // GStreamer holds the address of this object, and a copy would not be registered while its
  // destructor would still change the global threshold.
  DecoderLog(const DecoderLog &) = delete;
  DecoderLog &operator=(const DecoderLog &) = delete;
  std::vector<std::string> lines() {
    // Returns a copy made under the lock, since messages may come from any thread that logs.
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  // Static, because GStreamer takes a plain C function; the object comes back through the data
  // pointer.
  static void log(GstDebugCategory *, GstDebugLevel level, const gchar *file, const gchar *, gint,
                  GObject *, GstDebugMessage *message, gpointer data) {
    // Warnings of the rest of GStreamer pass through here as well, so lines are kept only if their
    // source file is the decoder choice. Renaming that file would leave the log empty.
    if ((level == GST_LEVEL_WARNING || level == GST_LEVEL_ERROR) && file != nullptr &&
        std::string_view(file).find("video_decoder_choice") != std::string_view::npos) {
      auto *self = static_cast<DecoderLog *>(data);
      std::lock_guard lock(self->mutex_);
      // The text belongs to the message and is valid only during this call, so it is copied into a
      // string.
      self->lines_.emplace_back(gst_debug_message_get(message));
    }
  }
  // Initialised before the constructor's body runs, so it holds the threshold as it was before the
  // body sets it.
  GstDebugLevel threshold_ = gst_debug_get_default_threshold();
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A stream that finds a decoder logs nothing, and an unknown encoding logs one line. H264 without
// any decoder logs two, in this order, because its formats are also left out of what is
// advertised.
TEST(VideoDecoderChoice, AStreamWithoutDecoderIsLoggedByItsEncoding) {
  struct Row {
    const char *encoding;
    std::vector<std::string> registered;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"VP8", {"vp8dec"}, {}},
      {"AV1", {"vp8dec", "nvh264dec"}, {"No VideoDecoder found for AV1"}},
      {"MP4V", {}, {"No VideoDecoder found for MP4V"}},
      {"H264",
       {"vp8dec"},
       {"Internal H264 decoder is unavailable, not advertising its formats",
        "No VideoDecoder found for H264"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.encoding);
    // Made anew for each row, so the lines of one encoding are not compared with those of the
    // next.
    DecoderLog log;
    livekit_ffi::choose_video_decoder(row.encoding, registry_of(row.registered, false));
    EXPECT_EQ(log.lines(), row.lines);
  }
}

TEST(VideoDecoderChoice, TheEnvironmentSwitchCountsWhenSetToTheEmptyText) {
  ::setenv("LK_DISABLE_NVDEC", "", 1);
  // What counts is that the variable exists, not its value. The registry is built anew for each
  // check, so the change of the environment in between is seen.
  EXPECT_TRUE(livekit_ffi::real_decoder_registry().nvdec_disabled);
  ::unsetenv("LK_DISABLE_NVDEC");
  EXPECT_FALSE(livekit_ffi::real_decoder_registry().nvdec_disabled);
  // This machine decodes VP8 in software at the least.
  EXPECT_TRUE(livekit_ffi::choose_video_decoder("VP8", livekit_ffi::real_decoder_registry()));
}

} // namespace
} // namespace video_delivery_test
