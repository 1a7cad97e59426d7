/*
 * Follows a camera picture from base64 text through JPEG decoding to an I420 buffer, and checks
 * how a native video source hands such buffers to its sinks. GStreamer pipelines run inside the
 * test produce the encoded pictures, while expected pixels come from float sums worked out here,
 * one pixel at a time. One keep-alive test attaches a recording sink that another thread calls, so
 * its frames are shared under a mutex and read after the source's background task has let go.
 * Other tests cover buffer geometry, buffer size checks, error texts and the way a camera's
 * publication id follows a republication.
 */
#include "engine/camera.hpp"
#include "rtc/video_frame.hpp"
#include "rtc/video_source.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/encoding.hpp"

namespace camera_test {
namespace {

using namespace engine::camera;
using Bytes = std::vector<uint8_t>;

// One encoded picture from a GStreamer launch line ending in an encoder.
Bytes encoded(const std::string &chain) {
  // Repeated calls to gst_init do nothing, so this helper can be called from any test in any
  // order.
  gst_init(nullptr, nullptr);
  // The name is what the lookup below finds. With sync=false the sink hands the buffer over at
  // once instead of waiting for its clock time.
  const std::string launch = chain + " ! appsink name=out sync=false";
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
  // A fatal ASSERT needs a function returning void, so the null pipeline is handled separately
  // below and gives empty bytes.
  EXPECT_EQ(error, nullptr) << launch;
  Bytes out;
  if (pipeline == nullptr) {
    return out;
  }
  // The lookup returns a reference of its own, which is why the sink is released separately from
  // the pipeline.
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Blocks until the encoder's buffer arrives. If the stream ends without one the sample is null
  // and the result stays empty.
  if (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
    // The mapped pointer is valid until the unmap, and the sample owns the buffer, so the bytes
    // are copied first and the sample is released last.
    out.assign(map.data, map.data + map.size);
    gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    gst_sample_unref(sample);
  }
  // GStreamer elements must be back in the NULL state before their last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

Bytes jpeg(int width, int height, const std::string &pattern = "smpte") {
  // One buffer followed by end of stream gives exactly one picture. The caps fix the size but name
  // no pixel format, leaving that to the source and the encoder to agree on.
  return encoded("videotestsrc num-buffers=1 pattern=" + pattern + " ! video/x-raw,width=" +
                 std::to_string(width) + ",height=" + std::to_string(height) + " ! jpegenc");
}

std::string text_of(const Bytes &bytes) { return common::encoding::base64(bytes); }

TEST(CameraConversion, WhiteAndBlackAreLimitedRange) {
  // The luma weights sum to 0.859, so 255 gives 0.859 * 255 + 16 = 235.0 and 0 gives 16. The
  // weights of each chroma sum cancel to zero, so any grey lands on 128.
  const struct {
    uint8_t value;
    uint8_t luma;
  } cases[] = {{255, 235}, {0, 16}};
  for (const auto &c : cases) {
    const Bytes rgb(4 * 2 * 3, c.value);
    rtc::I420Buffer buffer = rtc::I420Buffer::create(4, 2);
    rgb_to_i420(rgb, 4, 2, buffer);
    for (uint8_t y : buffer.data().y) {
      EXPECT_EQ(y, c.luma);
    }
    for (uint8_t u : buffer.data().u) {
      EXPECT_EQ(u, 128);
    }
    for (uint8_t v : buffer.data().v) {
      EXPECT_EQ(v, 128);
    }
  }
}

TEST(CameraConversion, OddSizesRepeatTheEdgePixels) {
  // 1 x 1: one chroma sample from four copies of the one pixel (pure red).
  rtc::I420Buffer one = rtc::I420Buffer::create(1, 1);
  rgb_to_i420(Bytes{255, 0, 0}, 1, 1, one);
  EXPECT_EQ(one.data().y[0], 82);  // 0.257 * 255 + 16 = 81.5 rounds away from zero
  EXPECT_EQ(one.data().u[0], 90);  // -0.148 * 255 + 128 = 90.26
  EXPECT_EQ(one.data().v[0], 240); // 0.439 * 255 + 128 = 239.9

  // 3 x 3: the right column and the bottom row are blue, the rest black. The right and bottom
  // chroma samples are made of blue alone.
  Bytes rgb(3 * 3 * 3, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      if (x == 2 || y == 2) {
        rgb[(y * 3 + x) * 3 + 2] = 255;
      }
    }
  }
  rtc::I420Buffer three = rtc::I420Buffer::create(3, 3);
  rgb_to_i420(rgb, 3, 3, three);
  // (3 + 1) / 2 = 2 samples per row and two rows. Sample 0 averages columns and rows 0 to 1, all
  // black; sample 1 averages column 2 with its own repeat. Had the missing column counted as
  // black, sample 1 would be 128 + 0.439 * 127.5 = 184 instead of 240.
  ASSERT_EQ(three.strides().u, 2u);
  ASSERT_EQ(three.data().u.size(), 4u);
  const uint8_t black_u = 128;
  const uint8_t blue_u = 240; // -0.0 + 128 + 0.439 * 255 = 239.9
  EXPECT_EQ(three.data().u[0], black_u);
  EXPECT_EQ(three.data().u[1], blue_u);
  EXPECT_EQ(three.data().u[2], blue_u);
  EXPECT_EQ(three.data().u[3], blue_u);
  EXPECT_EQ(three.data().v[3], 110); // 128 - 0.071 * 255 = 109.9
}

// The formula as written, one pixel at a time, clamped and rounded half away from zero.
uint8_t formula_round(float value) {
  // Clamping comes first so that the cast gets a value a byte can hold; converting an out-of-range
  // float is undefined.
  return static_cast<uint8_t>(std::round(std::clamp(value, 0.0F, 255.0F)));
}

// Demands exact equality, not closeness, so the float sums below must be added in the same order
// as in the conversion. Float addition is not associative, and a regrouped sum can fall on the
// other side of a rounding step.
TEST(CameraConversion, EveryPixelAndSampleIsTheFormulasOwn) {
  uint32_t seed = 7;
  const auto next = [&] {
    seed = seed * 1103515245U + 12345U;
    // A fixed seed repeats the same bytes on each run. The top byte is taken because the low bits
    // of this kind of generator repeat after short periods.
    return static_cast<uint8_t>(seed >> 24);
  };
  // Odd height, odd width, a single column and a wide two-row picture, so the edge repeat is met
  // in each direction.
  for (const auto [width, height] : {std::pair{64u, 33u}, {33u, 64u}, {1u, 7u}, {255u, 2u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (uint8_t &byte : rgb) {
      byte = next();
    }
    // One row sweeps every value of each channel against random others.
    if (width == 255) {
      for (uint32_t x = 0; x < width; ++x) {
        rgb[x * 3] = static_cast<uint8_t>(x);
        rgb[(width + x) * 3 + 1] = static_cast<uint8_t>(x);
      }
    }
    rtc::I420Buffer buffer = rtc::I420Buffer::create(width, height);
    rgb_to_i420(rgb, width, height, buffer);
    const auto at = [&](uint32_t x, uint32_t y, int k) {
      return static_cast<float>(rgb[(static_cast<std::size_t>(y) * width + x) * 3 + k]);
    };
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const float luma =
            ((0.257F * at(x, y, 0) + 16.0F) + 0.504F * at(x, y, 1)) + 0.098F * at(x, y, 2);
        // Width serves as the stride here, which relies on create() adding no padding; the
        // geometry test below pins that.
        ASSERT_EQ(buffer.data().y[y * width + x], formula_round(luma)) << x << "," << y;
      }
    }
    const uint32_t chroma_width = (width + 1) / 2;
    for (uint32_t cy = 0; cy < (height + 1) / 2; ++cy) {
      for (uint32_t cx = 0; cx < chroma_width; ++cx) {
        const uint32_t x0 = 2 * cx;
        const uint32_t y0 = 2 * cy;
        // The last column and row stand in for missing neighbours: with width 33 and cx = 16, x0
        // is 32 and x1 is min(33, 32) = 32, so column 32 counts twice.
        const uint32_t x1 = std::min(x0 + 1, width - 1);
        const uint32_t y1 = std::min(y0 + 1, height - 1);
        float mean[3];
        for (int k = 0; k < 3; ++k) {
          // A quarter of a byte value is exact in float, and so are these sums, so the mean brings
          // in no rounding of its own.
          mean[k] = ((at(x0, y0, k) * 0.25F + at(x1, y0, k) * 0.25F) + at(x0, y1, k) * 0.25F) +
                    at(x1, y1, k) * 0.25F;
        }
        const float u = ((-0.148F * mean[0] + 128.0F) - 0.291F * mean[1]) + 0.439F * mean[2];
        const float v = ((0.439F * mean[0] + 128.0F) - 0.368F * mean[1]) - 0.071F * mean[2];
        ASSERT_EQ(buffer.data().u[cy * chroma_width + cx], formula_round(u)) << cx << "," << cy;
        ASSERT_EQ(buffer.data().v[cy * chroma_width + cx], formula_round(v)) << cx << "," << cy;
      }
    }
  }
}

TEST(VideoBuffers, GeometryOfAnOddSize) {
  rtc::I420Buffer buffer = rtc::I420Buffer::create(641, 481);
  EXPECT_EQ(buffer.strides().y, 641u);
  EXPECT_EQ(buffer.strides().u, 321u);
  EXPECT_EQ(buffer.strides().v, 321u);
  // 641 * 481 = 308321 luma bytes, and chroma rounds both sides up: 321 * 241 = 77361.
  EXPECT_EQ(buffer.data().y.size(), 308321u);
  EXPECT_EQ(buffer.data().u.size(), 77361u);
  EXPECT_EQ(buffer.data().v.size(), 77361u);
  EXPECT_EQ(buffer.buffer_type(), rtc::VideoBufferKind::I420);
}

TEST(VideoBuffers, BlackCopyAndScale) {
  rtc::I420Buffer black = rtc::I420Buffer::new_black(4, 2, 4, 2, 2);
  for (uint8_t y : black.data().y) {
    // Black made this way has luma 0, unlike the 16 that rgb_to_i420 gives a black pixel.
    EXPECT_EQ(y, 0);
  }
  for (uint8_t u : black.data().u) {
    EXPECT_EQ(u, 128);
  }
  rtc::I420Buffer copy = black.to_i420();
  copy.data_mut().y[0] = 77;
  EXPECT_EQ(black.data().y[0], 0) << "the copy shares no pixels";
  rtc::I420Buffer same = black.scale(4, 2);
  EXPECT_TRUE(std::equal(same.data().y.begin(), same.data().y.end(), black.data().y.begin()));
  EXPECT_EQ(black.scale(2, 2).width(), 2u);
}

// GoogleTest runs suites named DeathTest before the others, which matters because forking is risky
// once other tests have started threads.
TEST(VideoBuffersDeathTest, ToArgbNeedsExactlyTheRowsItWrites) {
  rtc::I420Buffer buffer = rtc::I420Buffer::new_black(1280, 720, 1280, 640, 640);
  Bytes out(1280 * 720 * 4);
  // 5120 is 1280 pixels of 4 bytes, so 720 rows need 3686400 bytes, exactly the size of the
  // output.
  buffer.to_argb(rtc::RgbLayout::Abgr, out, 5120, 1280, 720);
  EXPECT_EQ(out[0], 0);   // R of black with luma 0
  EXPECT_EQ(out[3], 255); // alpha
  // A negative height still writes 720 rows, so the size check has to use its absolute value.
  buffer.to_argb(rtc::RgbLayout::Abgr, out, 5120, 1280, -720);
  Bytes short_by_one(1280 * 720 * 4 - 1);
  // The statement runs in a child process, so the abort does not end this test; the text is
  // matched against the child's error output.
  EXPECT_DEATH(buffer.to_argb(rtc::RgbLayout::Abgr, short_by_one, 5120, 1280, 720),
               "src isn't large enough");
  EXPECT_DEATH(buffer.to_argb(rtc::RgbLayout::Abgr, short_by_one, 5120, 1280, -720),
               "src isn't large enough");
}

TEST(CameraFrames, JpegsOfTheTestSourceDecode) {
  // 640 x 640 has both sides at the limit. The next test refuses 641 on either side.
  const struct {
    int width;
    int height;
  } accepted[] = {{640, 480}, {320, 320}, {1, 1}, {640, 640}};
  for (const auto &size : accepted) {
    auto buffer = frame_from_base64(text_of(jpeg(size.width, size.height)));
    ASSERT_TRUE(buffer) << size.width << "x" << size.height << ": " << buffer.error();
    EXPECT_EQ(buffer->width(), static_cast<uint32_t>(size.width));
    EXPECT_EQ(buffer->height(), static_cast<uint32_t>(size.height));
  }
  // A white RGB picture keeps its limited-range luma through JPEG, grey ones are expanded.
  auto white = frame_from_base64(text_of(encoded(
      "videotestsrc num-buffers=1 pattern=white ! video/x-raw,format=RGB,width=16,height=16 ! "
      "jpegenc")));
  ASSERT_TRUE(white);
  // JPEG is lossy, hence the tolerance of one step.
  EXPECT_NEAR(white->data().y[0], 235, 1);
  EXPECT_NEAR(white->data().u[0], 128, 1);
  auto grey = frame_from_base64(text_of(encoded(
      "videotestsrc num-buffers=1 pattern=black ! video/x-raw,format=GRAY8,width=16,height=16 ! "
      "jpegenc")));
  ASSERT_TRUE(grey) << grey.error();
  // The test source's black grey is 16, which as RGB (16, 16, 16) is luma 30.
  EXPECT_NEAR(grey->data().y[0], 30, 1);
  // Equal channels cancel out in the chroma sums, while luma is 0.859 * 16 + 16 = 29.7.
  EXPECT_NEAR(grey->data().u[0], 128, 1);
}

TEST(CameraFrames, BadFramesGiveTheirTexts) {
  const Bytes good = jpeg(64, 64);
  // The picture is cut before it becomes text, so the base64 is still valid and the refusal has to
  // come from the picture decoder.
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  const Bytes png = encoded("videotestsrc num-buffers=1 ! video/x-raw,width=8,height=8 ! pngenc");
  ASSERT_FALSE(png.empty());

  const struct {
    std::string text;
    std::string error; // empty: any decoder message
  } cases[] = {
      {std::string(200'001, 'A'), "Camera frame too large"},
      {text_of(jpeg(641, 480)), "Image size exceeds limit"},
      {text_of(jpeg(480, 641)), "Image size exceeds limit"},
      {"QUJD!A==", "Invalid symbol 33, offset 4."},
      {"QUJ=QUJD", "Invalid symbol 61, offset 3."},
      {"QUJDR", "Invalid input length: 5"},
      {"QUI", "Invalid padding"},
      {"QUI==", "Invalid padding"},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {text_of(png), ""},
      {text_of(truncated), ""},
  };
  for (const auto &c : cases) {
    auto buffer = frame_from_base64(c.text);
    // Prints just the start of the text, as one case is over 200000 characters long.
    ASSERT_FALSE(buffer) << c.text.substr(0, 16);
    if (!c.error.empty()) {
      EXPECT_EQ(buffer.error(), c.error);
    } else {
      EXPECT_FALSE(buffer.error().empty());
      // Rules out that a case meant for the decoder was stopped by the size check.
      EXPECT_NE(buffer.error(), "Camera frame too large");
    }
  }
  // Exactly at the limit the text is decoded (and here fails only as a JPEG).
  auto at_limit = frame_from_base64(std::string(200'000, 'A'));
  ASSERT_FALSE(at_limit);
  EXPECT_NE(at_limit.error(), "Camera frame too large");
}

TEST(CameraFrames, Base64DecodesCanonicalText) {
  // Four symbols give three bytes and each padding sign takes one off.
  EXPECT_EQ(decode_base64("QUJD").value(), (Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(decode_base64("QUI=").value(), (Bytes{'A', 'B'}));
  EXPECT_EQ(decode_base64("QQ==").value(), (Bytes{'A'}));
  EXPECT_TRUE(decode_base64("").value().empty());
}

// Records when the native source hands frames on.
class Arrivals : public livekit_ffi::VideoSourceSink {
public:
  // Black frames arrive while the test thread sleeps, so this runs on another thread and needs the
  // lock. One luma byte is enough to tell black (0) from the test's grey (100).
  void OnFrame(const livekit_ffi::VideoFrame &frame) override {
    std::lock_guard lock(mutex);
    frames.push_back({std::chrono::steady_clock::now(), frame.width, frame.i420.at(0)});
    changed.notify_all();
  }
  struct Seen {
    std::chrono::steady_clock::time_point at;
    int width;
    uint8_t first_luma;
  };
  // Guards frames, for the readers in the test as well as for OnFrame.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> frames;
};

rtc::VideoFrame grey_frame(uint32_t width, uint32_t height) {
  rtc::I420Buffer buffer = rtc::I420Buffer::create(width, height);
  rtc::I420PlanesMut planes = buffer.data_mut();
  // The planes are views into the buffer, so they are filled before it is moved into the frame.
  std::fill(planes.y.begin(), planes.y.end(), 100);
  std::fill(planes.u.begin(), planes.u.end(), 128);
  std::fill(planes.v.begin(), planes.v.end(), 128);
  return {rtc::VideoRotation::R0, 0, std::nullopt, std::move(buffer)};
}

TEST(VideoSourceKeepAlive, BlackFramesUntilTheFirstRealOne) {
  rtc::NativeVideoSource source({320, 320}, false);
  const auto created = std::chrono::steady_clock::now();
  auto arrivals = std::make_shared<Arrivals>();
  source.native()->AddSink(arrivals);
  // 250 ms leaves room for the black frames at 0, 100 and 200 ms and falls well before a fourth.
  std::this_thread::sleep_until(created + std::chrono::milliseconds(250)); // the stimulus
  EXPECT_TRUE(source.capture_frame(grey_frame(320, 320)));
  // The keep-alive has ended once it let go of the native source.
  {
    std::unique_lock lock(arrivals->mutex);
    while (source.native().use_count() > 1) {
      // Waiting gives up the mutex, without which an OnFrame in progress could not finish and the
      // count would not drop. Nothing signals the release of the source itself, so the wait is cut
      // to 10 ms and the count read again.
      arrivals->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  std::lock_guard lock(arrivals->mutex);
  // Starts at the size, meaning not found, which the ASSERT_LT below catches.
  std::size_t real = arrivals->frames.size();
  for (std::size_t index = 0; index < arrivals->frames.size(); ++index) {
    if (arrivals->frames[index].first_luma == 100) {
      real = index;
    }
  }
  ASSERT_LT(real, arrivals->frames.size());
  // At about 0, 100 and 200 ms (fewer only when the machine is slow), all 320 wide and black;
  // a black frame checked just before the real one may still come right after it, none later.
  EXPECT_GE(real, 1u);
  EXPECT_LE(real, 3u);
  for (std::size_t index = 0; index < real; ++index) {
    EXPECT_EQ(arrivals->frames[index].width, 320);
    EXPECT_EQ(arrivals->frames[index].first_luma, 0);
  }
  // The real frame sits at index real, so the bound allows it and one late black frame: with real
  // = 3, at most 5 frames.
  EXPECT_LE(arrivals->frames.size(), real + 2);
  EXPECT_EQ(source.video_resolution(), (rtc::VideoResolution{320, 320}));
}

TEST(VideoSourceKeepAlive, NoBlackFrameAfterAnEarlyCaptureAndTheTaskLetsGo) {
  // The captured frame differs in size from the source on purpose: the resolution must stay the
  // one given at construction.
  rtc::NativeVideoSource source({64, 64}, false);
  source.capture_frame(grey_frame(128, 96));
  // Ends once the test's source is the last owner, and hangs if the background task keeps its
  // reference.
  while (source.native().use_count() > 1) {
    std::this_thread::yield();
  }
  EXPECT_EQ(source.video_resolution(), (rtc::VideoResolution{64, 64}));
}

TEST(CameraRepublish, TheCameraFollowsOnlyItsOwnPreviousId) {
  std::optional<Camera> none;
  republished(none, "TR_a", "TR_b");
  EXPECT_FALSE(none.has_value()) << "no camera is made by a republication";

  std::optional<Camera> camera;
  camera.emplace(Camera{"TR_camera", rtc::NativeVideoSource({16, 16}, false), nullptr});
  republished(camera, "TR_screen", "TR_screen2"); // another track of ours
  EXPECT_EQ(camera->publication_id, "TR_camera");
  republished(camera, "TR_camera", "TR_camera2");
  EXPECT_EQ(camera->publication_id, "TR_camera2");
  // Depends on the call before it, which has already replaced TR_camera.
  republished(camera, "TR_camera", "TR_camera3"); // the old id is gone
  EXPECT_EQ(camera->publication_id, "TR_camera2");
}

TEST(VideoSourceKeepAlive, WallClockIsUnixMicroseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Both clock readings are cut to whole microseconds like the stamp, so the bounds include
  // equality and need no tolerance.
  const int64_t stamped = rtc::wall_clock_us();
  const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

} // namespace
} // namespace camera_test
