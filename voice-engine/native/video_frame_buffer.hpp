// Pixel buffers of the native side, one class per layout, in the native library's numbering of
// the kinds. Every buffer keeps its planes in one shared block: a view of another kind (`get_i420`
// and its kin) or of the generic class is a new wrapper on the same block, never a copy, and the
// pixels live as long as any wrapper does. `to_i420` makes a new I420 picture (libyuv's
// conversions). Planes are tightly packed: for width w and height h a 4:2:0 chroma plane has
// (w + 1) / 2 columns and (h + 1) / 2 rows. I010's strides count 16-bit samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "native/media_stream.hpp"
#include "native/vaapi/video_encoder_api.hpp"

namespace livekit_ffi {

enum class VideoFrameBufferKind : int32_t {
  Native = 0,
  I420 = 1,
  I420A = 2,
  I422 = 3,
  I444 = 4,
  I010 = 5,
  I210 = 6,
  I410 = 7,
  NV12 = 8
};

class I420Buffer;
class I420ABuffer;
class I422Buffer;
class I444Buffer;
class I010Buffer;
class NV12Buffer;

class VideoFrameBuffer {
public:
  virtual ~VideoFrameBuffer() = default;
  virtual VideoFrameBufferKind buffer_type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // A new picture; null when the buffer has no pixels to convert (an encoded unit).
  virtual std::unique_ptr<I420Buffer> to_i420() const = 0;
  // The buffer seen as that kind, on the same pixels; null for another kind.
  virtual std::unique_ptr<I420Buffer> get_i420() const { return nullptr; }
  virtual std::unique_ptr<I420ABuffer> get_i420a() const { return nullptr; }
  virtual std::unique_ptr<I422Buffer> get_i422() const { return nullptr; }
  virtual std::unique_ptr<I444Buffer> get_i444() const { return nullptr; }
  virtual std::unique_ptr<I010Buffer> get_i010() const { return nullptr; }
  virtual std::unique_ptr<NV12Buffer> get_nv12() const { return nullptr; }
  // A new wrapper of the generic class on the same pixels.
  virtual std::unique_ptr<VideoFrameBuffer> clone_view() const = 0;
};

// Planes in one shared block of bytes.
class PlanarBuffer : public VideoFrameBuffer {
public:
  int width() const override { return width_; }
  int height() const override { return height_; }
  // In samples (bytes, or 16-bit samples for I010).
  int stride(int plane) const { return planes_.at(static_cast<std::size_t>(plane)).stride; }
  int rows(int plane) const { return planes_.at(static_cast<std::size_t>(plane)).rows; }
  // In bytes.
  std::size_t plane_size(int plane) const;
  const uint8_t *data(int plane) const;
  uint8_t *mutable_data(int plane) const;
  std::size_t plane_count() const { return planes_.size(); }
  const std::shared_ptr<std::vector<uint8_t>> &block() const { return block_; }

protected:
  struct Plane {
    std::size_t offset = 0;
    int stride = 0;
    int rows = 0;
  };
  // The planes' strides and rows; `sample` bytes per sample.
  PlanarBuffer(int width, int height, std::vector<Plane> planes, int sample);
  PlanarBuffer(const PlanarBuffer &) = default;

  int width_;
  int height_;
  int sample_;
  std::vector<Plane> planes_;
  std::shared_ptr<std::vector<uint8_t>> block_;
};

class I420Buffer : public PlanarBuffer {
public:
  VideoFrameBufferKind buffer_type() const override { return VideoFrameBufferKind::I420; }
  std::unique_ptr<I420Buffer> to_i420() const override; // a deep copy
  std::unique_ptr<I420Buffer> get_i420() const override;
  std::unique_ptr<VideoFrameBuffer> clone_view() const override;
  // The whole picture scaled to the size (box filter).
  std::unique_ptr<I420Buffer> scale(int width, int height) const;

private:
  friend std::unique_ptr<I420Buffer> new_i420_buffer(int, int, int, int, int);
  using PlanarBuffer::PlanarBuffer;
};

class I420ABuffer : public PlanarBuffer {
public:
  static std::unique_ptr<I420ABuffer> create(int width, int height);
  VideoFrameBufferKind buffer_type() const override { return VideoFrameBufferKind::I420A; }
  std::unique_ptr<I420Buffer> to_i420() const override;
  std::unique_ptr<I420ABuffer> get_i420a() const override;
  std::unique_ptr<VideoFrameBuffer> clone_view() const override;

private:
  using PlanarBuffer::PlanarBuffer;
};

class I422Buffer : public PlanarBuffer {
public:
  static std::unique_ptr<I422Buffer> create(int width, int height);
  VideoFrameBufferKind buffer_type() const override { return VideoFrameBufferKind::I422; }
  std::unique_ptr<I420Buffer> to_i420() const override;
  std::unique_ptr<I422Buffer> get_i422() const override;
  std::unique_ptr<VideoFrameBuffer> clone_view() const override;

private:
  using PlanarBuffer::PlanarBuffer;
};

class I444Buffer : public PlanarBuffer {
public:
  static std::unique_ptr<I444Buffer> create(int width, int height);
  VideoFrameBufferKind buffer_type() const override { return VideoFrameBufferKind::I444; }
  std::unique_ptr<I420Buffer> to_i420() const override;
  std::unique_ptr<I444Buffer> get_i444() const override;
  std::unique_ptr<VideoFrameBuffer> clone_view() const override;

private:
  using PlanarBuffer::PlanarBuffer;
};

class I010Buffer : public PlanarBuffer {
public:
  static std::unique_ptr<I010Buffer> create(int width, int height);
  VideoFrameBufferKind buffer_type() const override { return VideoFrameBufferKind::I010; }
  std::unique_ptr<I420Buffer> to_i420() const override;
  std::unique_ptr<I010Buffer> get_i010() const override;
  std::unique_ptr<VideoFrameBuffer> clone_view() const override;

private:
  using PlanarBuffer::PlanarBuffer;
};

// Luma, then one plane of interleaved U and V samples.
class NV12Buffer : public PlanarBuffer {
public:
  static std::unique_ptr<NV12Buffer> create(int width, int height);
  VideoFrameBufferKind buffer_type() const override { return VideoFrameBufferKind::NV12; }
  std::unique_ptr<I420Buffer> to_i420() const override;
  std::unique_ptr<NV12Buffer> get_nv12() const override;
  std::unique_ptr<VideoFrameBuffer> clone_view() const override;

private:
  using PlanarBuffer::PlanarBuffer;
};

// A buffer without planes of ours: an encoded unit or a platform picture, which converts through
// its own `ToI420` when it has one.
class OpaqueVideoFrameBuffer : public VideoFrameBuffer {
public:
  explicit OpaqueVideoFrameBuffer(std::shared_ptr<const webrtc::VideoFrameBuffer> platform)
      : platform_(std::move(platform)) {}
  VideoFrameBufferKind buffer_type() const override { return VideoFrameBufferKind::Native; }
  int width() const override { return platform_->width(); }
  int height() const override { return platform_->height(); }
  std::unique_ptr<I420Buffer> to_i420() const override;
  std::unique_ptr<VideoFrameBuffer> clone_view() const override;
  const std::shared_ptr<const webrtc::VideoFrameBuffer> &platform() const { return platform_; }

private:
  std::shared_ptr<const webrtc::VideoFrameBuffer> platform_;
};

// Strides as given (each at least the plane's width); pixels not initialised.
std::unique_ptr<I420Buffer> new_i420_buffer(int width, int height, int stride_y, int stride_u,
                                            int stride_v);

// The pixels of a decoded frame (packed I420) as a buffer; a frame carrying an encoded unit gives
// an opaque buffer.
std::unique_ptr<VideoFrameBuffer> frame_buffer_of(const VideoFrame &frame);

// A native frame from its parts, the way a capturer builds one.
class VideoFrameBuilder {
public:
  VideoFrameBuilder &set_video_frame_buffer(const VideoFrameBuffer &buffer);
  VideoFrameBuilder &set_timestamp_us(int64_t timestamp_us);
  VideoFrameBuilder &set_rotation(int rotation);
  // An I420 buffer's packed planes are copied into the frame; another kind is converted to
  // I420 first, and an opaque buffer is carried as it is.
  VideoFrame build() const;

private:
  VideoFrame frame_;
};

} // namespace livekit_ffi
