// Video frames and pixel buffers of the typed layer, one handle per buffer kind over the native
// buffers, with the conversions between I420 and the packed 32-bit RGB layouts (libyuv's). A new
// I420 buffer's planes are tightly packed: strides w, (w + 1) / 2, (w + 1) / 2 and (h + 1) / 2
// chroma rows. The conversions check every plane's length first and stop the process on a short
// one: a caller sizes its planes by the I420 geometry, so a short plane is a programming error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native/video_frame_buffer.hpp"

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

class I420Buffer;
class NativeBuffer;
class I420ABuffer;
class I422Buffer;
class I444Buffer;
class I010Buffer;
class NV12Buffer;

// What every buffer handle offers: its native generic view, a new I420 copy and the conversion
// to packed RGB (a negative height flips the picture), its size and kind, and one cast per kind
// (the handle itself when the kind matches, otherwise null).
class VideoBuffer {
public:
  virtual ~VideoBuffer() = default;
  // Borrowed; valid while the handle lives.
  virtual const livekit_ffi::VideoFrameBuffer &sys_handle() const = 0;
  virtual I420Buffer to_i420() const = 0;
  // Another kind than I420 goes through exactly one temporary I420 buffer.
  virtual void to_argb(RgbLayout layout, std::span<uint8_t> dst, uint32_t dst_stride, int32_t width,
                       int32_t height) const;
  uint32_t width() const;
  uint32_t height() const;
  virtual VideoBufferKind buffer_type() const = 0;
  // For log lines: the type's name with its width and height.
  std::string debug_description() const;

  virtual const NativeBuffer *as_native() const { return nullptr; }
  virtual const I420Buffer *as_i420() const { return nullptr; }
  virtual const I420ABuffer *as_i420a() const { return nullptr; }
  virtual const I422Buffer *as_i422() const { return nullptr; }
  virtual const I444Buffer *as_i444() const { return nullptr; }
  virtual const I010Buffer *as_i010() const { return nullptr; }
  virtual const NV12Buffer *as_nv12() const { return nullptr; }

protected:
  virtual const char *type_name() const = 0;
};

// The handle owns its native wrapper; copying is not offered (a deep copy is `to_i420`).
class I420Buffer final : public VideoBuffer {
public:
  // Pixels not initialised. Width and height must fit a signed 32-bit number.
  static I420Buffer create(uint32_t width, uint32_t height);
  // Luma 0, chroma 128, with the strides given (each at least its plane's width, at most
  // 2^31 - 1).
  static I420Buffer new_black(uint32_t width, uint32_t height, uint32_t stride_y, uint32_t stride_u,
                              uint32_t stride_v);
  explicit I420Buffer(std::unique_ptr<livekit_ffi::I420Buffer> native);

  const livekit_ffi::VideoFrameBuffer &sys_handle() const override;
  VideoBufferKind buffer_type() const override { return VideoBufferKind::I420; }
  const I420Buffer *as_i420() const override { return this; }
  struct Strides {
    uint32_t y, u, v;
  };
  Strides strides() const;
  I420Planes data() const;
  I420PlanesMut data_mut();
  // A deep copy.
  I420Buffer to_i420() const override;
  I420Buffer scale(uint32_t width, uint32_t height) const;
  void to_argb(RgbLayout layout, std::span<uint8_t> dst, uint32_t dst_stride, int32_t width,
               int32_t height) const override;

  const livekit_ffi::I420Buffer &native() const;

private:
  const char *type_name() const override { return "I420Buffer"; }
  std::unique_ptr<livekit_ffi::I420Buffer> native_;
};

// A buffer without planes of ours (a platform picture or an encoded unit); `to_i420` uses the
// platform's own conversion and stops the process when it has none.
class NativeBuffer final : public VideoBuffer {
public:
  explicit NativeBuffer(std::unique_ptr<livekit_ffi::VideoFrameBuffer> native);
  const livekit_ffi::VideoFrameBuffer &sys_handle() const override;
  I420Buffer to_i420() const override;
  VideoBufferKind buffer_type() const override { return VideoBufferKind::Native; }
  const NativeBuffer *as_native() const override { return this; }

private:
  const char *type_name() const override { return "NativeBuffer"; }
  std::unique_ptr<livekit_ffi::VideoFrameBuffer> native_;
};

// The planar kinds received from the native side: each converts with the native conversion.
template <typename Native, VideoBufferKind Kind> class PlanarVideoBuffer : public VideoBuffer {
public:
  explicit PlanarVideoBuffer(std::unique_ptr<Native> native);
  const livekit_ffi::VideoFrameBuffer &sys_handle() const override;
  I420Buffer to_i420() const override;
  VideoBufferKind buffer_type() const override { return Kind; }
  const Native &native() const;

private:
  std::unique_ptr<Native> native_;
};

class I420ABuffer final
    : public PlanarVideoBuffer<livekit_ffi::I420ABuffer, VideoBufferKind::I420A> {
public:
  using PlanarVideoBuffer::PlanarVideoBuffer;
  const I420ABuffer *as_i420a() const override { return this; }

private:
  const char *type_name() const override { return "I420ABuffer"; }
};

class I422Buffer final : public PlanarVideoBuffer<livekit_ffi::I422Buffer, VideoBufferKind::I422> {
public:
  using PlanarVideoBuffer::PlanarVideoBuffer;
  const I422Buffer *as_i422() const override { return this; }

private:
  const char *type_name() const override { return "I422Buffer"; }
};

class I444Buffer final : public PlanarVideoBuffer<livekit_ffi::I444Buffer, VideoBufferKind::I444> {
public:
  using PlanarVideoBuffer::PlanarVideoBuffer;
  const I444Buffer *as_i444() const override { return this; }

private:
  const char *type_name() const override { return "I444Buffer"; }
};

class I010Buffer final : public PlanarVideoBuffer<livekit_ffi::I010Buffer, VideoBufferKind::I010> {
public:
  using PlanarVideoBuffer::PlanarVideoBuffer;
  const I010Buffer *as_i010() const override { return this; }

private:
  const char *type_name() const override { return "I010Buffer"; }
};

class NV12Buffer final : public PlanarVideoBuffer<livekit_ffi::NV12Buffer, VideoBufferKind::NV12> {
public:
  using PlanarVideoBuffer::PlanarVideoBuffer;
  const NV12Buffer *as_nv12() const override { return this; }

private:
  const char *type_name() const override { return "NV12Buffer"; }
};

// The handle of the native buffer's kind; the generic buffer that came in is released (a kind
// view shares its pixels). 10-bit 4:2:2 and 4:4:4 have no kind of their own: they stay opaque
// native buffers, which convert with the native `to_i420`.
std::unique_ptr<VideoBuffer>
new_video_frame_buffer(std::unique_ptr<livekit_ffi::VideoFrameBuffer> native);

template <typename Buffer> struct VideoFrameOf {
  VideoRotation rotation = VideoRotation::R0;
  // 0 on capture: the source stamps the frame with the current time.
  int64_t timestamp_us = 0;
  std::optional<UserFrameMetadata> frame_metadata;
  Buffer buffer;
};

// Capture frames own an I420 buffer; received frames a buffer of any kind.
using VideoFrame = VideoFrameOf<I420Buffer>;
using BoxVideoFrame = VideoFrameOf<std::unique_ptr<VideoBuffer>>;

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
