/*
 * Lays out the planes of each pixel format in one shared byte block and converts between those
 * formats and a packed I420 picture. The plane table is computed once in the base constructor, and
 * the data accessors and libyuv calls then work from its offsets and strides. Views copy the table
 * and share the block, while conversions allocate a new one. At the end, frames cross between
 * `VideoFrame` and these classes: `frame_buffer_of` wraps or copies a frame's content into a
 * buffer, and `VideoFrameBuilder` flattens a buffer back into a frame.
 */
#include "native/video_frame_buffer.hpp"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>

namespace livekit_ffi {

namespace {

// Rounds up so that an odd last column or row still has a chroma sample: 5 gives 3, 4 gives 2.
int half(int size) { return (size + 1) / 2; }

// Copy-constructs the wrapper, which duplicates the plane table and the shared pointer but not the
// bytes. A write through one view therefore shows in the others on the same block.
template <typename Buffer> std::unique_ptr<Buffer> view_of(const Buffer &buffer) {
  return std::unique_ptr<Buffer>(new Buffer(buffer));
}

} // namespace

// Planes lie back to back in the order given, and any offset passed in is overwritten. A packed
// 5x3 I420 picture has planes of 15, 6 and 6 bytes at offsets 0, 15 and 21, so the block holds 27
// bytes. With two bytes per sample, as in I010, the offsets become 0, 30 and 42 and the block 54.
PlanarBuffer::PlanarBuffer(int width, int height, std::vector<Plane> planes, int sample)
    : width_(width), height_(height), sample_(sample), planes_(std::move(planes)) {
  std::size_t offset = 0;
  for (Plane &plane : planes_) {
    plane.offset = offset;
    offset += static_cast<std::size_t>(plane.stride) * static_cast<std::size_t>(plane.rows) *
              static_cast<std::size_t>(sample_);
  }
  // The vector zero-fills its bytes, so a plane that is not written afterwards reads as zeros.
  block_ = std::make_shared<std::vector<uint8_t>>(offset);
}

// Counts whole strides, so padding at the end of rows is included. As in the other plane
// accessors, `at` throws std::out_of_range for an index the layout lacks.
std::size_t PlanarBuffer::plane_size(int plane) const {
  const Plane &p = planes_.at(static_cast<std::size_t>(plane));
  return static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(p.rows) *
         static_cast<std::size_t>(sample_);
}

const uint8_t *PlanarBuffer::data(int plane) const {
  return block_->data() + planes_.at(static_cast<std::size_t>(plane)).offset;
}

// Const applies to the wrapper and not to the pixels: the block is reached through a shared
// pointer, so even a const buffer gives a writable address.
uint8_t *PlanarBuffer::mutable_data(int plane) const {
  return block_->data() + planes_.at(static_cast<std::size_t>(plane)).offset;
}

// ---- I420

std::unique_ptr<I420Buffer> new_i420_buffer(int width, int height, int stride_y, int stride_u,
                                            int stride_v) {
  // Only the row counts are derived here. Strides are taken unchecked, so a caller must pass at
  // least the width for luma and half the width, rounded up, for chroma.
  const int chroma_rows = half(height);
  return std::unique_ptr<I420Buffer>(new I420Buffer(
      width, height,
      {{0, stride_y, height}, {0, stride_u, chroma_rows}, {0, stride_v, chroma_rows}}, 1));
}

// Starts as a view and then swaps in a duplicate of the block. The offsets and strides stay valid
// because the copied bytes have the same layout, padding included.
std::unique_ptr<I420Buffer> I420Buffer::to_i420() const {
  auto copy = view_of(*this);
  copy->block_ = std::make_shared<std::vector<uint8_t>>(*block_);
  return copy;
}

std::unique_ptr<I420Buffer> I420Buffer::get_i420() const { return view_of(*this); }
std::unique_ptr<VideoFrameBuffer> I420Buffer::clone_view() const { return view_of(*this); }

// The result is packed at the target size whatever strides the source has, and the source block is
// left untouched.
std::unique_ptr<I420Buffer> I420Buffer::scale(int width, int height) const {
  auto out = new_i420_buffer(width, height, width, half(width), half(width));
  libyuv::I420Scale(data(0), stride(0), data(1), stride(1), data(2), stride(2), width_, height_,
                    out->mutable_data(0), out->stride(0), out->mutable_data(1), out->stride(1),
                    out->mutable_data(2), out->stride(2), width, height, libyuv::kFilterBox);
  return out;
}

namespace {

// The target of the conversions below: strides equal the row widths, so the three planes follow
// each other without gaps.
std::unique_ptr<I420Buffer> packed_i420(int width, int height) {
  return new_i420_buffer(width, height, width, half(width), half(width));
}

} // namespace

// ---- I420A

std::unique_ptr<I420ABuffer> I420ABuffer::create(int width, int height) {
  return std::unique_ptr<I420ABuffer>(new I420ABuffer(width, height,
                                                      {{0, width, height},
                                                       {0, half(width), half(height)},
                                                       {0, half(width), half(height)},
                                                       {0, width, height}},
                                                      1));
}

// Copies the three colour planes and leaves out plane 3, the alpha. Nothing is blended, so
// transparent pixels keep their stored colour.
std::unique_ptr<I420Buffer> I420ABuffer::to_i420() const {
  auto out = packed_i420(width_, height_);
  libyuv::I420Copy(data(0), stride(0), data(1), stride(1), data(2), stride(2), out->mutable_data(0),
                   out->stride(0), out->mutable_data(1), out->stride(1), out->mutable_data(2),
                   out->stride(2), width_, height_);
  return out;
}

std::unique_ptr<I420ABuffer> I420ABuffer::get_i420a() const { return view_of(*this); }
std::unique_ptr<VideoFrameBuffer> I420ABuffer::clone_view() const { return view_of(*this); }

// ---- I422

std::unique_ptr<I422Buffer> I422Buffer::create(int width, int height) {
  // Chroma is halved across but keeps the full height, so a 5x3 picture has 3x3 chroma planes.
  return std::unique_ptr<I422Buffer>(new I422Buffer(
      width, height, {{0, width, height}, {0, half(width), height}, {0, half(width), height}}, 1));
}

std::unique_ptr<I420Buffer> I422Buffer::to_i420() const {
  auto out = packed_i420(width_, height_);
  libyuv::I422ToI420(data(0), stride(0), data(1), stride(1), data(2), stride(2),
                     out->mutable_data(0), out->stride(0), out->mutable_data(1), out->stride(1),
                     out->mutable_data(2), out->stride(2), width_, height_);
  return out;
}

std::unique_ptr<I422Buffer> I422Buffer::get_i422() const { return view_of(*this); }
std::unique_ptr<VideoFrameBuffer> I422Buffer::clone_view() const { return view_of(*this); }

// ---- I444

std::unique_ptr<I444Buffer> I444Buffer::create(int width, int height) {
  // Chroma has full resolution in both directions, so all three planes have the same size.
  return std::unique_ptr<I444Buffer>(new I444Buffer(
      width, height, {{0, width, height}, {0, width, height}, {0, width, height}}, 1));
}

std::unique_ptr<I420Buffer> I444Buffer::to_i420() const {
  auto out = packed_i420(width_, height_);
  libyuv::I444ToI420(data(0), stride(0), data(1), stride(1), data(2), stride(2),
                     out->mutable_data(0), out->stride(0), out->mutable_data(1), out->stride(1),
                     out->mutable_data(2), out->stride(2), width_, height_);
  return out;
}

std::unique_ptr<I444Buffer> I444Buffer::get_i444() const { return view_of(*this); }
std::unique_ptr<VideoFrameBuffer> I444Buffer::clone_view() const { return view_of(*this); }

// ---- I010

std::unique_ptr<I010Buffer> I010Buffer::create(int width, int height) {
  // The last argument makes the block two bytes per sample, while the strides remain sample
  // counts.
  return std::unique_ptr<I010Buffer>(new I010Buffer(
      width, height,
      {{0, width, height}, {0, half(width), half(height)}, {0, half(width), half(height)}}, 2));
}

std::unique_ptr<I420Buffer> I010Buffer::to_i420() const {
  auto out = packed_i420(width_, height_);
  // `data` gives a byte address, but libyuv wants 16-bit pointers with strides in 16-bit samples.
  // The stored strides are already in that unit and must not be doubled.
  const auto plane = [&](int index) { return reinterpret_cast<const uint16_t *>(data(index)); };
  libyuv::I010ToI420(plane(0), stride(0), plane(1), stride(1), plane(2), stride(2),
                     out->mutable_data(0), out->stride(0), out->mutable_data(1), out->stride(1),
                     out->mutable_data(2), out->stride(2), width_, height_);
  return out;
}

std::unique_ptr<I010Buffer> I010Buffer::get_i010() const { return view_of(*this); }
std::unique_ptr<VideoFrameBuffer> I010Buffer::clone_view() const { return view_of(*this); }

// ---- NV12

std::unique_ptr<NV12Buffer> NV12Buffer::create(int width, int height) {
  // The second plane holds a U and a V byte for each chroma column, hence twice the rounded-up
  // half: width 5 gives 3 pairs, a stride of 6. Using the plain width would cut the last pair of
  // an odd-width picture.
  return std::unique_ptr<NV12Buffer>(
      new NV12Buffer(width, height, {{0, width, height}, {0, 2 * half(width), half(height)}}, 1));
}

std::unique_ptr<I420Buffer> NV12Buffer::to_i420() const {
  auto out = packed_i420(width_, height_);
  libyuv::NV12ToI420(data(0), stride(0), data(1), stride(1), out->mutable_data(0), out->stride(0),
                     out->mutable_data(1), out->stride(1), out->mutable_data(2), out->stride(2),
                     width_, height_);
  return out;
}

std::unique_ptr<NV12Buffer> NV12Buffer::get_nv12() const { return view_of(*this); }
std::unique_ptr<VideoFrameBuffer> NV12Buffer::clone_view() const { return view_of(*this); }

// ---- opaque

std::unique_ptr<I420Buffer> OpaqueVideoFrameBuffer::to_i420() const {
  // Held in a shared pointer so that the converted picture outlives the copy below. Null means
  // there is nothing to convert, and it is passed on for the caller to check.
  const std::shared_ptr<const webrtc::I420Buffer> platform = platform_->ToI420();
  if (platform == nullptr) {
    return nullptr;
  }
  const int width = platform->width();
  const int height = platform->height();
  auto out = packed_i420(width, height);
  // The platform's I420 has width / 2 chroma columns and rows.
  libyuv::I420Copy(platform->DataY(), width, platform->DataU(), width / 2, platform->DataV(),
                   width / 2, out->mutable_data(0), out->stride(0), out->mutable_data(1),
                   out->stride(1), out->mutable_data(2), out->stride(2), width, height & ~1);
  return out;
}

// Shares the platform buffer itself, so no pixels or encoded bytes are duplicated.
std::unique_ptr<VideoFrameBuffer> OpaqueVideoFrameBuffer::clone_view() const {
  return std::make_unique<OpaqueVideoFrameBuffer>(platform_);
}

// ---- frames

std::unique_ptr<VideoFrameBuffer> frame_buffer_of(const VideoFrame &frame) {
  // A set `buffer` takes precedence over the frame's I420 bytes, which are then not looked at.
  if (frame.buffer != nullptr) {
    return std::make_unique<OpaqueVideoFrameBuffer>(frame.buffer);
  }
  auto out = packed_i420(frame.width, frame.height);
  // Bounded by both sides: surplus input bytes are ignored, and a short input leaves the rest of
  // the new block at zero.
  const std::size_t size = std::min(out->block()->size(), frame.i420.size());
  std::memcpy(out->block()->data(), frame.i420.data(), size);
  return out;
}

// Replaces the picture and keeps the timestamp and rotation. Old pixels and the old platform
// buffer are cleared first, so a frame does not carry both kinds of content.
VideoFrameBuilder &VideoFrameBuilder::set_video_frame_buffer(const VideoFrameBuffer &buffer) {
  frame_.width = buffer.width();
  frame_.height = buffer.height();
  frame_.i420.clear();
  frame_.buffer.reset();
  if (const auto *opaque = dynamic_cast<const OpaqueVideoFrameBuffer *>(&buffer)) {
    frame_.buffer = opaque->platform();
    return *this;
  }
  // Owns a converted picture until the function ends. `i420` merely points at it, or at the
  // caller's buffer when that is I420 already.
  std::unique_ptr<I420Buffer> converted;
  const auto *i420 = dynamic_cast<const I420Buffer *>(&buffer);
  if (i420 == nullptr) {
    converted = buffer.to_i420();
    i420 = converted.get();
  }
  // Without a conversion the frame keeps the new dimensions but has no pixels.
  if (i420 == nullptr) {
    return *this;
  }
  const int width = i420->width();
  const int height = i420->height();
  // Sized for packed planes, without the source's padding: 5x3 needs 15 + 2 * 3 * 2 = 27 bytes.
  frame_.i420.resize(static_cast<std::size_t>(width) * height +
                     2 * static_cast<std::size_t>(half(width)) * half(height));
  uint8_t *out = frame_.i420.data();
  for (int plane = 0; plane < 3; ++plane) {
    const auto row = static_cast<std::size_t>(plane == 0 ? width : half(width));
    const int rows = plane == 0 ? height : half(height);
    // With no padding the plane is one contiguous run and is copied at once. Otherwise each row is
    // picked out: width 5 with stride 8 reads 5 bytes at 0, 8 and 16 and writes them at 0, 5 and
    // 10.
    if (static_cast<std::size_t>(i420->stride(plane)) == row) {
      std::memcpy(out, i420->data(plane), row * static_cast<std::size_t>(rows));
      out += row * static_cast<std::size_t>(rows);
      continue;
    }
    for (int r = 0; r < rows; ++r, out += row) {
      std::memcpy(out, i420->data(plane) + static_cast<std::size_t>(r) * i420->stride(plane), row);
    }
  }
  return *this;
}

VideoFrameBuilder &VideoFrameBuilder::set_timestamp_us(int64_t timestamp_us) {
  frame_.timestamp_us = timestamp_us;
  return *this;
}

VideoFrameBuilder &VideoFrameBuilder::set_rotation(int rotation) {
  frame_.rotation = rotation;
  return *this;
}

// Returns a copy, so the builder can be changed and used again without altering frames already
// built.
VideoFrame VideoFrameBuilder::build() const { return frame_; }

} // namespace livekit_ffi
