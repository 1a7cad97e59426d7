// The buffer kinds of the typed layer over the native buffers: the kind mapping, the casts, the
// shared pixels of the views, the native conversions to I420 and RGB, and a frame's rotation on
// its way to the native source.
#include "rtc/video_frame.hpp"
#include "rtc/video_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "native/passthrough_video_encoder.hpp"

namespace video_buffers_test {
namespace {

using Kind = rtc::VideoBufferKind;
using NativeKind = livekit_ffi::VideoFrameBufferKind;

// Writes the whole plane including any stride padding, one byte at a time. It suits 8-bit planes
// only, so the I010 case below fills its samples itself.
void fill(const livekit_ffi::PlanarBuffer &buffer, int plane, uint8_t value) {
  std::fill_n(buffer.mutable_data(plane), buffer.plane_size(plane), value);
}

// One native buffer of each kind, 4 x 2, with luma 50 and chroma 60 (U) and 70 (V); I010 holds
// the same values in 10 bits, I420A has alpha 255.
std::unique_ptr<livekit_ffi::VideoFrameBuffer> native_of(NativeKind kind) {
  // Flat planes are used on purpose: averaging or dropping chroma samples on the way to I420 then
  // gives back the same 60 and 70, and the conversion test can compare exactly.
  switch (kind) {
  case NativeKind::I420: {
    // The arguments are width, height and the strides of Y, U and V. At 4 x 2 each chroma plane is
    // a single row of two samples.
    auto buffer = livekit_ffi::new_i420_buffer(4, 2, 4, 2, 2);
    fill(*buffer, 0, 50);
    fill(*buffer, 1, 60);
    fill(*buffer, 2, 70);
    return buffer;
  }
  case NativeKind::I420A: {
    auto buffer = livekit_ffi::I420ABuffer::create(4, 2);
    fill(*buffer, 0, 50);
    fill(*buffer, 1, 60);
    fill(*buffer, 2, 70);
    fill(*buffer, 3, 255);
    return buffer;
  }
  case NativeKind::I422: {
    auto buffer = livekit_ffi::I422Buffer::create(4, 2);
    fill(*buffer, 0, 50);
    fill(*buffer, 1, 60);
    fill(*buffer, 2, 70);
    return buffer;
  }
  case NativeKind::I444: {
    auto buffer = livekit_ffi::I444Buffer::create(4, 2);
    fill(*buffer, 0, 50);
    fill(*buffer, 1, 60);
    fill(*buffer, 2, 70);
    return buffer;
  }
  case NativeKind::I010: {
    auto buffer = livekit_ffi::I010Buffer::create(4, 2);
    // Ten-bit samples are the 8-bit values times four: 200, 240 and 280 for 50, 60 and 70. The
    // plane size is in bytes and a sample takes two, hence the division.
    for (int plane = 0; plane < 3; ++plane) {
      auto *samples = reinterpret_cast<uint16_t *>(buffer->mutable_data(plane));
      std::fill_n(samples, buffer->plane_size(plane) / 2, static_cast<uint16_t>(200 + 40 * plane));
    }
    return buffer;
  }
  case NativeKind::NV12: {
    auto buffer = livekit_ffi::NV12Buffer::create(4, 2);
    fill(*buffer, 0, 50);
    uint8_t *uv = buffer->mutable_data(1);
    // NV12 keeps its chroma in one plane of alternating U and V bytes with U first, so the loop
    // moves on by two.
    for (std::size_t at = 0; at < buffer->plane_size(1); at += 2) {
      uv[at] = 60;
      uv[at + 1] = 70;
    }
    return buffer;
  }
  default:
    // The caller would get a null buffer for any other kind; the tests ask only for the six above.
    return nullptr;
  }
}

// A platform buffer of a kind the typed layer has no handle for.
class TenBit422 : public livekit_ffi::VideoFrameBuffer {
public:
  // The typed layer has no counterpart for this kind, which is what makes it arrive there as
  // Kind::Native.
  NativeKind buffer_type() const override { return NativeKind::I210; }
  int width() const override { return 4; }
  int height() const override { return 2; }
  std::unique_ptr<livekit_ffi::I420Buffer> to_i420() const override {
    auto buffer = livekit_ffi::new_i420_buffer(4, 2, 4, 2, 2);
    // Luma 33 occurs in no other buffer here, so finding it later shows that this very conversion
    // was called. Chroma 128 is neutral.
    fill(*buffer, 0, 33);
    fill(*buffer, 1, 128);
    fill(*buffer, 2, 128);
    return buffer;
  }
  std::unique_ptr<livekit_ffi::VideoFrameBuffer> clone_view() const override {
    // The class has no state, so a new object is as good as a view of this one.
    return std::make_unique<TenBit422>();
  }
};

// Which casts answer, in the order Native, I420, I420A, I422, I444, I010, NV12.
std::vector<bool> casts(const rtc::VideoBuffer &buffer) {
  // Each cast has to give back the very object it was called on, not merely something that is not
  // null. A cast that answered with a copy would count as false here.
  return {buffer.as_native() == &buffer, buffer.as_i420() == &buffer, buffer.as_i420a() == &buffer,
          buffer.as_i422() == &buffer,   buffer.as_i444() == &buffer, buffer.as_i010() == &buffer,
          buffer.as_nv12() == &buffer};
}

// Checks the mapping from native kinds to typed handles, and that a handle answers to one cast and
// no other.
TEST(VideoBufferKinds, EachNativeKindGetsItsHandleWithOnlyItsOwnCast) {
  struct Row {
    NativeKind native;
    Kind kind;
    // The number is checked against the enum value and is also the position in the list that
    // casts() returns. The two fit because that list follows the enum's order, with Native at 0.
    int typed_number;
    const char *description;
  };
  const Row rows[] = {
      {NativeKind::I420, Kind::I420, 1, "I420Buffer { width: 4, height: 2 }"},
      {NativeKind::I420A, Kind::I420A, 2, "I420ABuffer { width: 4, height: 2 }"},
      {NativeKind::I422, Kind::I422, 3, "I422Buffer { width: 4, height: 2 }"},
      {NativeKind::I444, Kind::I444, 4, "I444Buffer { width: 4, height: 2 }"},
      {NativeKind::I010, Kind::I010, 5, "I010Buffer { width: 4, height: 2 }"},
      {NativeKind::NV12, Kind::NV12, 6, "NV12Buffer { width: 4, height: 2 }"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.description);
    const std::unique_ptr<rtc::VideoBuffer> buffer =
        rtc::new_video_frame_buffer(native_of(row.native));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->buffer_type(), row.kind);
    EXPECT_EQ(static_cast<int>(buffer->buffer_type()), row.typed_number);
    EXPECT_EQ(buffer->width(), 4u);
    EXPECT_EQ(buffer->height(), 2u);
    EXPECT_EQ(buffer->debug_description(), row.description);
    EXPECT_EQ(buffer->sys_handle().buffer_type(), row.native);
    std::vector<bool> expected(7, false);
    // For I010, number 5, the expected list is true at position 5 and false in the other six.
    expected[static_cast<std::size_t>(row.typed_number)] = true;
    EXPECT_EQ(casts(*buffer), expected);
  }
  // Ten-bit 4:2:2 has no handle of its own: an opaque native buffer, converted natively.
  const std::unique_ptr<rtc::VideoBuffer> opaque =
      rtc::new_video_frame_buffer(std::make_unique<TenBit422>());
  EXPECT_EQ(opaque->buffer_type(), Kind::Native);
  EXPECT_EQ(casts(*opaque), (std::vector<bool>{true, false, false, false, false, false, false}));
  EXPECT_EQ(opaque->debug_description(), "NativeBuffer { width: 4, height: 2 }");
  EXPECT_EQ(opaque->to_i420().data().y[0], 33);
}

TEST(VideoBufferKinds, AnI420ViewSharesTheNativePixels) {
  auto native = livekit_ffi::new_i420_buffer(4, 2, 4, 2, 2);
  fill(*native, 0, 9);
  // The test keeps its own share of the pixel block, since the buffer itself is moved into the
  // handle on the next line. Through this share it can change a pixel behind the handle's back.
  const std::shared_ptr<std::vector<uint8_t>> block = native->block();
  std::unique_ptr<rtc::VideoBuffer> handle = rtc::new_video_frame_buffer(std::move(native));
  const rtc::I420Buffer *i420 = handle->as_i420();
  ASSERT_NE(i420, nullptr);
  EXPECT_EQ(i420->data().y[0], 9);
  (*block)[0] = 10;
  EXPECT_EQ(i420->data().y[0], 10) << "no copy was made";
  // A deep copy shares nothing.
  rtc::I420Buffer copy = i420->to_i420();
  // Writing to the copy and then reading the view shows the independence; the view must still hold
  // the 10 written through the block.
  copy.data_mut().y[0] = 11;
  EXPECT_EQ(i420->data().y[0], 10);
}

// The six kinds hold the same picture in different layouts, so all of them have to arrive at the
// same I420 values. For I010 this includes the step from ten bits down to eight, 240 to 60 for U.
TEST(VideoBufferKinds, EveryKindConvertsToI420AndToRgb) {
  for (NativeKind kind : {NativeKind::I420, NativeKind::I420A, NativeKind::I422, NativeKind::I444,
                          NativeKind::I010, NativeKind::NV12}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::unique_ptr<rtc::VideoBuffer> buffer = rtc::new_video_frame_buffer(native_of(kind));
    const rtc::I420Buffer i420 = buffer->to_i420();
    EXPECT_EQ(i420.width(), 4u);
    // The converted picture has chroma rows of half the width, 4 / 2 = 2, without padding.
    EXPECT_EQ(i420.strides().u, 2u);
    const rtc::I420Planes planes = i420.data();
    EXPECT_TRUE(std::ranges::all_of(planes.y, [](uint8_t y) { return y == 50; }));
    EXPECT_TRUE(std::ranges::all_of(planes.u, [](uint8_t u) { return u == 60; }));
    EXPECT_TRUE(std::ranges::all_of(planes.v, [](uint8_t v) { return v == 70; }));
    // The packed conversion of another kind is the one of its I420 picture.
    std::vector<uint8_t> direct(4 * 2 * 4);
    std::vector<uint8_t> through(4 * 2 * 4);
    // A row is 4 pixels of 4 bytes, so the stride is 16 and two rows fill the 32 bytes exactly.
    buffer->to_argb(rtc::RgbLayout::Rgba, direct, 16, 4, 2);
    i420.to_argb(rtc::RgbLayout::Rgba, through, 16, 4, 2);
    EXPECT_EQ(direct, through);
  }
}

// The sizes follow the strides and not the visible width: luma has 2 rows of 8 bytes, which makes
// 16, and U has 1 row of 4. The checks run over the padding too, so it has to be black as well.
// Black here means luma 0 with neutral chroma 128.
TEST(VideoBufferKinds, BlackWithWiderStrides) {
  const rtc::I420Buffer black = rtc::I420Buffer::new_black(4, 2, 8, 4, 4);
  EXPECT_EQ(black.strides().y, 8u);
  EXPECT_EQ(black.data().y.size(), 16u);
  EXPECT_EQ(black.data().u.size(), 4u);
  EXPECT_TRUE(std::ranges::all_of(black.data().y, [](uint8_t y) { return y == 0; }));
  EXPECT_TRUE(std::ranges::all_of(black.data().v, [](uint8_t v) { return v == 128; }));
}

// The suite name ends in DeathTest because googletest runs such suites before the others, while
// few threads exist; EXPECT_DEATH needs a child process for the call.
TEST(VideoBufferKindsDeathTest, AnEncodedUnitHasNoPicture) {
  // Three bytes of payload stand for an encoded picture of 4 x 2. They need not decode, as the
  // test only wants a buffer with no pixels behind it.
  auto unit = std::make_shared<livekit::EncodedVideoFrameBuffer>(
      livekit::EncodedVideoFrameBuffer::kVP8, 0, std::make_shared<std::vector<uint8_t>>(3, 1), 4,
      2);
  const std::unique_ptr<rtc::VideoBuffer> buffer =
      rtc::new_video_frame_buffer(std::make_unique<livekit_ffi::OpaqueVideoFrameBuffer>(unit));
  EXPECT_EQ(buffer->buffer_type(), Kind::Native);
  // The conversion must end the process with this message and not hand out an empty picture. The
  // cast to void drops a result that is never produced.
  EXPECT_DEATH((void)buffer->to_i420(), "called deref on a null UniquePtr<I420Buffer>");
}

// Records the rotation of each frame it is given. The list is guarded because the source's own
// keep-alive frames may arrive while the test is delivering one.
class Rotations : public livekit_ffi::VideoSourceSink {
public:
  void OnFrame(const livekit_ffi::VideoFrame &frame) override {
    std::lock_guard lock(mutex);
    seen.push_back(frame.rotation);
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> seen;
};

TEST(VideoFrames, RotationReachesTheNativeFrame) {
  rtc::NativeVideoSource source({8, 8}, false);
  auto rotations = std::make_shared<Rotations>();
  // Uses two different rotations, neither of them 0, so that they differ from each other and from
  // the keep-alive's frames.
  for (rtc::VideoRotation rotation : {rtc::VideoRotation::R270, rtc::VideoRotation::R90}) {
    rtc::VideoFrame frame{rotation, 5000, std::nullopt, rtc::I420Buffer::new_black(8, 8, 8, 4, 4)};
    // The keep-alive's black frames (rotation 0) may come before the sink sees ours.
    source.native()->AddSink(rotations);
    EXPECT_TRUE(source.capture_frame(frame));
    // Taking the sink out right after the capture keeps later black frames from being recorded
    // behind ours. This relies on capture_frame having delivered the frame by the time it returns.
    source.native()->RemoveSink(rotations);
  }
  std::lock_guard lock(rotations->mutex);
  // Guards the end() - 2 below, which needs at least two entries.
  ASSERT_GE(rotations->seen.size(), 2u);
  EXPECT_EQ(std::vector<int>(rotations->seen.end() - 2, rotations->seen.end()),
            (std::vector<int>{270, 90}));
}

} // namespace
} // namespace video_buffers_test
