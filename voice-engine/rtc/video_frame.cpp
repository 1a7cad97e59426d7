/*
 * Wraps native video buffers in typed handles and converts pixels between I420 and packed 32-bit
 * RGB. A received buffer enters through new_video_frame_buffer, which picks the handle from the
 * kind the native side reports; the accessors then reach the native object through sys_handle or
 * native, which stop the process on an empty handle. RGB output meets in I420Buffer::to_argb,
 * because the base version converts to I420 first, and goes on through the i420_to_* functions
 * into from_i420. A failed check is neither returned nor thrown: it ends in stop.
 */
#include "rtc/video_frame.hpp"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace rtc {

namespace {

// Aborts instead of throwing, so no destructors run and no caller can recover. Being noreturn, it
// may also end a function that has to return a value, as in new_video_frame_buffer.
[[noreturn]] void stop(const std::string &text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

// A negative height asks for a flipped picture but covers as many rows: -720 gives 720. The value
// is widened before the negation because -2147483648 has no positive counterpart in 32 bits.
uint32_t rows_of(int32_t height) {
  return height < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(height))
                    : static_cast<uint32_t>(height);
}

// Takes sizes rather than spans, so the read-only sources of from_i420 and the writable planes of
// argb_to_i420 share it. The last row counts with its full stride, so a plane that ends right
// after its last pixel is refused when the stride is wider than the picture. For 1280x720 with
// strides 1280, 640 and 640 the planes need 921600, 230400 and 230400 bytes.
void check_planes(std::size_t y, uint32_t stride_y, std::size_t u, uint32_t stride_u, std::size_t v,
                  uint32_t stride_v, int32_t height) {
  const uint32_t rows = rows_of(height);
  // Rounded up, because the last row of an odd height still has chroma: 5 rows need 3 chroma rows.
  const uint32_t chroma_rows = (rows + 1) / 2;
  if (y < static_cast<uint32_t>(stride_y * rows)) {
    stop("src_y isn't large enough");
  }
  if (u < static_cast<uint32_t>(stride_u * chroma_rows)) {
    stop("src_u isn't large enough");
  }
  if (v < static_cast<uint32_t>(stride_v * chroma_rows)) {
    stop("src_v isn't large enough");
  }
}

// The stride is in bytes, not pixels: a row of 1280 pixels takes 5120, so 720 rows need 3686400.
void check_packed(std::size_t size, uint32_t stride, int32_t height) {
  if (size < static_cast<uint32_t>(stride * rows_of(height))) {
    stop("src isn't large enough");
  }
}

// libyuv returns 0 on success. An empty picture gets past the size checks, but libyuv rejects a
// zero width or height, so it stops the process here.
void check_result(int result) {
  if (result != 0) {
    stop("libyuv error: " + std::to_string(result));
  }
}

using FromI420 = int (*)(const uint8_t *, int, const uint8_t *, int, const uint8_t *, int,
                         uint8_t *, int, int, int);

// The shared body of the four i420_to_* functions, which differ only in the libyuv function they
// pass. The checks must come first: libyuv receives bare pointers without lengths and cannot
// notice a short plane itself.
void from_i420(FromI420 convert, std::span<const uint8_t> src_y, uint32_t stride_y,
               std::span<const uint8_t> src_u, uint32_t stride_u, std::span<const uint8_t> src_v,
               uint32_t stride_v, std::span<uint8_t> dst, uint32_t dst_stride, int32_t width,
               int32_t height) {
  check_planes(src_y.size(), stride_y, src_u.size(), stride_u, src_v.size(), stride_v, height);
  check_packed(dst.size(), dst_stride, height);
  check_result(convert(src_y.data(), static_cast<int>(stride_y), src_u.data(),
                       static_cast<int>(stride_u), src_v.data(), static_cast<int>(stride_v),
                       dst.data(), static_cast<int>(dst_stride), width, height));
}

// Hands back the pointer itself, not the object, so the caller can still use -> or *. The result
// refers to the argument: when that is a temporary, use it within the same expression and do not
// store it.
template <typename Pointer> const Pointer &deref(const Pointer &pointer, const char *name) {
  if (pointer == nullptr) {
    stop(std::string("called deref on a null UniquePtr<") + name + ">");
  }
  return pointer;
}

// The native interface takes sizes and strides as int; a larger unsigned value, such as
// 2147483648, would turn negative in the cast.
constexpr auto i32_limit = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

} // namespace

// ---- the generic interface

void VideoBuffer::to_argb(RgbLayout layout, std::span<uint8_t> dst, uint32_t dst_stride,
                          int32_t width, int32_t height) const {
  // The temporary lives until the inner call returns. The call does not recurse, because
  // I420Buffer overrides to_argb; without that override it would never end.
  to_i420().to_argb(layout, dst, dst_stride, width, height);
}

uint32_t VideoBuffer::width() const { return static_cast<uint32_t>(sys_handle().width()); }
uint32_t VideoBuffer::height() const { return static_cast<uint32_t>(sys_handle().height()); }

// The name comes from the concrete class, for example "I420Buffer { width: 1280, height: 720 }".
// An empty handle stops the process here too, since the size is read from the native buffer.
std::string VideoBuffer::debug_description() const {
  return std::string(type_name()) + " { width: " + std::to_string(width()) +
         ", height: " + std::to_string(height()) + " }";
}

// ---- I420

I420Buffer::I420Buffer(std::unique_ptr<livekit_ffi::I420Buffer> native)
    : native_(std::move(native)) {}

I420Buffer I420Buffer::create(uint32_t width, uint32_t height) {
  if (width > i32_limit || height > i32_limit) {
    stop("I420Buffer size does not fit i32");
  }
  const auto w = static_cast<int>(width);
  // The chroma strides round up so that an odd width keeps its last column: width 5 gives strides
  // 5, 3 and 3.
  return I420Buffer(
      livekit_ffi::new_i420_buffer(w, static_cast<int>(height), w, (w + 1) / 2, (w + 1) / 2));
}

I420Buffer I420Buffer::new_black(uint32_t width, uint32_t height, uint32_t stride_y,
                                 uint32_t stride_u, uint32_t stride_v) {
  if (width > i32_limit || height > i32_limit || stride_y > i32_limit || stride_u > i32_limit ||
      stride_v > i32_limit) {
    stop("I420Buffer size does not fit i32");
  }
  // Runs after the range check, so width + 1 cannot wrap. A width of 5 needs strides of at least
  // 5, 3 and 3.
  if (stride_y < width || stride_u < (width + 1) / 2 || stride_v < (width + 1) / 2) {
    stop("I420Buffer strides are narrower than the planes");
  }
  I420Buffer buffer(livekit_ffi::new_i420_buffer(
      static_cast<int>(width), static_cast<int>(height), static_cast<int>(stride_y),
      static_cast<int>(stride_u), static_cast<int>(stride_v)));
  I420PlanesMut planes = buffer.data_mut();
  // Each fill covers the whole plane, including any padding beyond the width. Chroma is centred on
  // 128, the value without colour; zeros there would show as green.
  std::memset(planes.y.data(), 0, planes.y.size());
  std::memset(planes.u.data(), 128, planes.u.size());
  std::memset(planes.v.data(), 128, planes.v.size());
  return buffer;
}

// The pointer is null after the handle has been moved from, so using such a handle stops the
// process rather than reading through null.
const livekit_ffi::I420Buffer &I420Buffer::native() const { return *deref(native_, "I420Buffer"); }

const livekit_ffi::VideoFrameBuffer &I420Buffer::sys_handle() const { return native(); }

// Planes are numbered 0 for Y, 1 for U and 2 for V, here and in data. A stride can be larger than
// the row it holds, so step through rows by stride, not by width.
I420Buffer::Strides I420Buffer::strides() const {
  const livekit_ffi::I420Buffer &n = native();
  return {static_cast<uint32_t>(n.stride(0)), static_cast<uint32_t>(n.stride(1)),
          static_cast<uint32_t>(n.stride(2))};
}

// The spans borrow the native pixels and must not outlive the native buffer. Moving the handle
// leaves them valid, since only the pointer changes hands.
I420Planes I420Buffer::data() const {
  const livekit_ffi::I420Buffer &n = native();
  return {{n.data(0), n.plane_size(0)}, {n.data(1), n.plane_size(1)}, {n.data(2), n.plane_size(2)}};
}

// Not const, although the native accessors would allow it, so that a const handle gives out no
// writable pixels. Writes also show through any other handle that shares these pixels; take a
// to_i420 copy first where that matters.
I420PlanesMut I420Buffer::data_mut() {
  const livekit_ffi::I420Buffer &n = native();
  return {{n.mutable_data(0), n.plane_size(0)},
          {n.mutable_data(1), n.plane_size(1)},
          {n.mutable_data(2), n.plane_size(2)}};
}

I420Buffer I420Buffer::to_i420() const { return I420Buffer(native().to_i420()); }

I420Buffer I420Buffer::scale(uint32_t width, uint32_t height) const {
  if (width > i32_limit || height > i32_limit) {
    stop("I420Buffer size does not fit i32");
  }
  return I420Buffer(native().scale(static_cast<int>(width), static_cast<int>(height)));
}

// Converts straight from the planes without a temporary. Width and height come from the caller,
// not from the buffer, so smaller values convert only the top left part.
void I420Buffer::to_argb(RgbLayout layout, std::span<uint8_t> dst, uint32_t dst_stride,
                         int32_t width, int32_t height) const {
  const I420Planes planes = data();
  const Strides s = strides();
  // Without a default case the compiler can warn when a new layout is not handled. A value outside
  // the enum leaves dst untouched.
  switch (layout) {
  case RgbLayout::Argb:
    i420_to_argb(planes.y, s.y, planes.u, s.u, planes.v, s.v, dst, dst_stride, width, height);
    break;
  case RgbLayout::Bgra:
    i420_to_bgra(planes.y, s.y, planes.u, s.u, planes.v, s.v, dst, dst_stride, width, height);
    break;
  case RgbLayout::Abgr:
    i420_to_abgr(planes.y, s.y, planes.u, s.u, planes.v, s.v, dst, dst_stride, width, height);
    break;
  case RgbLayout::Rgba:
    i420_to_rgba(planes.y, s.y, planes.u, s.u, planes.v, s.v, dst, dst_stride, width, height);
    break;
  }
}

// ---- native and the planar kinds

NativeBuffer::NativeBuffer(std::unique_ptr<livekit_ffi::VideoFrameBuffer> native)
    : native_(std::move(native)) {}

const livekit_ffi::VideoFrameBuffer &NativeBuffer::sys_handle() const {
  return *deref(native_, "VideoFrameBuffer");
}

I420Buffer NativeBuffer::to_i420() const {
  // The generic conversion yields a generic buffer, or null when there is none; get_i420 then
  // takes the typed view before the temporary generic buffer is released at the end of the
  // statement.
  return I420Buffer(deref(sys_handle().to_i420(), "I420Buffer")->get_i420());
}

template <typename Native, VideoBufferKind Kind>
PlanarVideoBuffer<Native, Kind>::PlanarVideoBuffer(std::unique_ptr<Native> native)
    : native_(std::move(native)) {}

template <typename Native, VideoBufferKind Kind>
const Native &PlanarVideoBuffer<Native, Kind>::native() const {
  // type_name is virtual, so the message names the concrete class, such as NV12Buffer. It is pure
  // at this level, so this must not be called from the constructor.
  return *deref(native_, this->type_name());
}

template <typename Native, VideoBufferKind Kind>
const livekit_ffi::VideoFrameBuffer &PlanarVideoBuffer<Native, Kind>::sys_handle() const {
  return native();
}

template <typename Native, VideoBufferKind Kind>
I420Buffer PlanarVideoBuffer<Native, Kind>::to_i420() const {
  return I420Buffer(native().to_i420());
}

// The member definitions live in this source file, so every kind used elsewhere needs its
// instantiation here; a new kind without one fails to link.
template class PlanarVideoBuffer<livekit_ffi::I420ABuffer, VideoBufferKind::I420A>;
template class PlanarVideoBuffer<livekit_ffi::I422Buffer, VideoBufferKind::I422>;
template class PlanarVideoBuffer<livekit_ffi::I444Buffer, VideoBufferKind::I444>;
template class PlanarVideoBuffer<livekit_ffi::I010Buffer, VideoBufferKind::I010>;
template class PlanarVideoBuffer<livekit_ffi::NV12Buffer, VideoBufferKind::NV12>;

std::unique_ptr<VideoBuffer>
new_video_frame_buffer(std::unique_ptr<livekit_ffi::VideoFrameBuffer> native) {
  using Kind = livekit_ffi::VideoFrameBufferKind;
  // The reference stays valid when the pointer is moved into NativeBuffer below, since only
  // ownership passes on. In the other cases the incoming buffer is released on return, and the new
  // handle keeps just what its get_ call returned.
  const livekit_ffi::VideoFrameBuffer &generic = *deref(native, "VideoFrameBuffer");
  switch (generic.buffer_type()) {
  // The resulting handle reports VideoBufferKind::Native for all three, so the 10-bit kinds cannot
  // be told apart through buffer_type.
  case Kind::Native:
  case Kind::I210:
  case Kind::I410:
    return std::make_unique<NativeBuffer>(std::move(native));
  case Kind::I420:
    return std::make_unique<I420Buffer>(generic.get_i420());
  case Kind::I420A:
    return std::make_unique<I420ABuffer>(generic.get_i420a());
  case Kind::I422:
    return std::make_unique<I422Buffer>(generic.get_i422());
  case Kind::I444:
    return std::make_unique<I444Buffer>(generic.get_i444());
  case Kind::I010:
    return std::make_unique<I010Buffer>(generic.get_i010());
  case Kind::NV12:
    return std::make_unique<NV12Buffer>(generic.get_nv12());
  }
  // Reached only when the native side reports a value that has no case above.
  stop("internal error: entered unreachable code");
}

// In memory the bytes of a pixel run B, G, R, A, the reverse of the name, because the name
// describes a little-endian word. Alpha is written as 255.
void i420_to_argb(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height) {
  from_i420(libyuv::I420ToARGB, src_y, stride_y, src_u, stride_u, src_v, stride_v, dst, dst_stride,
            width, height);
}

// Bytes in memory: A, R, G, B.
void i420_to_bgra(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height) {
  from_i420(libyuv::I420ToBGRA, src_y, stride_y, src_u, stride_u, src_v, stride_v, dst, dst_stride,
            width, height);
}

// Bytes in memory: R, G, B, A.
void i420_to_abgr(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height) {
  from_i420(libyuv::I420ToABGR, src_y, stride_y, src_u, stride_u, src_v, stride_v, dst, dst_stride,
            width, height);
}

// Bytes in memory: A, B, G, R.
void i420_to_rgba(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height) {
  from_i420(libyuv::I420ToRGBA, src_y, stride_y, src_u, stride_u, src_v, stride_v, dst, dst_stride,
            width, height);
}

// The way back exists for the ARGB layout only, with bytes B, G, R, A in memory. Both sides are
// checked before libyuv writes anything, and a negative height flips the picture here as well.
void argb_to_i420(std::span<const uint8_t> src, uint32_t src_stride, std::span<uint8_t> dst_y,
                  uint32_t stride_y, std::span<uint8_t> dst_u, uint32_t stride_u,
                  std::span<uint8_t> dst_v, uint32_t stride_v, int32_t width, int32_t height) {
  check_planes(dst_y.size(), stride_y, dst_u.size(), stride_u, dst_v.size(), stride_v, height);
  check_packed(src.size(), src_stride, height);
  check_result(libyuv::ARGBToI420(src.data(), static_cast<int>(src_stride), dst_y.data(),
                                  static_cast<int>(stride_y), dst_u.data(),
                                  static_cast<int>(stride_u), dst_v.data(),
                                  static_cast<int>(stride_v), width, height));
}

} // namespace rtc
