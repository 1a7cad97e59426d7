// Video frames and I420 pixel buffers of the typed layer, with the conversions between I420 and
// the packed 32-bit RGB layouts (libyuv's). A buffer's planes are tightly packed: strides w,
// (w + 1) / 2, (w + 1) / 2 and (h + 1) / 2 chroma rows, which is the layout the native source
// takes. The conversions check every plane's length first and stop the process on a short one:
// a caller sizes its planes by the I420 geometry, so a short plane is a programming error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace rtc {

enum class VideoRotation : int32_t { R0 = 0, R90 = 90, R180 = 180, R270 = 270 };

enum class VideoBufferKind : int32_t {
  Native = 0,
  I420 = 1,
  I420A = 2,
  I422 = 3,
  I444 = 4,
  I010 = 5,
  NV12 = 6
};

// libyuv's names: components from the most significant byte of a little-endian 32-bit word.
enum class RgbLayout : int32_t { Argb = 0, Bgra = 1, Abgr = 2, Rgba = 3 };

struct UserFrameMetadata {
  std::optional<uint64_t> user_timestamp;
  std::optional<uint32_t> frame_id;
  std::optional<std::vector<uint8_t>> user_data;
};

struct I420Planes {
  std::span<const uint8_t> y;
  std::span<const uint8_t> u;
  std::span<const uint8_t> v;
};

struct I420PlanesMut {
  std::span<uint8_t> y;
  std::span<uint8_t> u;
  std::span<uint8_t> v;
};

class I420Buffer {
public:
  // Pixels not initialised. Width and height must fit a signed 32-bit number.
  static I420Buffer create(uint32_t width, uint32_t height);
  // Luma 0, chroma 128; the strides must be the packed ones.
  static I420Buffer new_black(uint32_t width, uint32_t height, uint32_t stride_y, uint32_t stride_u,
                              uint32_t stride_v);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  VideoBufferKind buffer_type() const { return VideoBufferKind::I420; }
  struct Strides {
    uint32_t y, u, v;
  };
  Strides strides() const;
  I420Planes data() const;
  I420PlanesMut data_mut();
  // A deep copy.
  I420Buffer to_i420() const;
  I420Buffer scale(uint32_t width, uint32_t height) const;
  // A negative height flips the picture.
  void to_argb(RgbLayout layout, std::span<uint8_t> dst, uint32_t dst_stride, int32_t width,
               int32_t height) const;

  // The packed planes, shared with the native frames made from this buffer.
  const std::shared_ptr<std::vector<uint8_t>> &pixels() const { return pixels_; }

private:
  I420Buffer(uint32_t width, uint32_t height);
  uint32_t width_;
  uint32_t height_;
  std::shared_ptr<std::vector<uint8_t>> pixels_;
};

struct VideoFrame {
  VideoRotation rotation = VideoRotation::R0;
  // 0 on capture: the source stamps the frame with the current time.
  int64_t timestamp_us = 0;
  std::optional<UserFrameMetadata> frame_metadata;
  I420Buffer buffer;
};

// The four conversions out of I420 and the one into it, on separate planes.
void i420_to_argb(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height);
void i420_to_bgra(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height);
void i420_to_abgr(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height);
void i420_to_rgba(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height);
void argb_to_i420(std::span<const uint8_t> src, uint32_t src_stride, std::span<uint8_t> dst_y,
                  uint32_t stride_y, std::span<uint8_t> dst_u, uint32_t stride_u,
                  std::span<uint8_t> dst_v, uint32_t stride_v, int32_t width, int32_t height);

} // namespace rtc
