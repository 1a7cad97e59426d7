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

[[noreturn]] void stop(const std::string &text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

uint32_t rows_of(int32_t height) {
  return height < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(height))
                    : static_cast<uint32_t>(height);
}

void check_planes(std::size_t y, uint32_t stride_y, std::size_t u, uint32_t stride_u, std::size_t v,
                  uint32_t stride_v, int32_t height) {
  const uint32_t rows = rows_of(height);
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

void check_packed(std::size_t size, uint32_t stride, int32_t height) {
  if (size < static_cast<uint32_t>(stride * rows_of(height))) {
    stop("src isn't large enough");
  }
}

void check_result(int result) {
  if (result != 0) {
    stop("libyuv error: " + std::to_string(result));
  }
}

using FromI420 = int (*)(const uint8_t *, int, const uint8_t *, int, const uint8_t *, int,
                         uint8_t *, int, int, int);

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

std::size_t packed_size(uint32_t width, uint32_t height) {
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  return static_cast<std::size_t>(width) * height + 2 * chroma;
}

} // namespace

I420Buffer::I420Buffer(uint32_t width, uint32_t height)
    : width_(width), height_(height),
      pixels_(std::make_shared<std::vector<uint8_t>>(packed_size(width, height))) {}

I420Buffer I420Buffer::create(uint32_t width, uint32_t height) {
  constexpr auto limit = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (width > limit || height > limit) {
    stop("I420Buffer size does not fit i32");
  }
  return I420Buffer(width, height);
}

I420Buffer I420Buffer::new_black(uint32_t width, uint32_t height, uint32_t stride_y,
                                 uint32_t stride_u, uint32_t stride_v) {
  I420Buffer buffer = create(width, height);
  if (stride_y != width || stride_u != (width + 1) / 2 || stride_v != (width + 1) / 2) {
    stop("I420Buffer strides must be the packed ones");
  }
  I420PlanesMut planes = buffer.data_mut();
  std::memset(planes.y.data(), 0, planes.y.size());
  std::memset(planes.u.data(), 128, planes.u.size());
  std::memset(planes.v.data(), 128, planes.v.size());
  return buffer;
}

I420Buffer::Strides I420Buffer::strides() const {
  return {width_, (width_ + 1) / 2, (width_ + 1) / 2};
}

I420Planes I420Buffer::data() const {
  const std::size_t luma = static_cast<std::size_t>(width_) * height_;
  const std::size_t chroma = static_cast<std::size_t>((width_ + 1) / 2) * ((height_ + 1) / 2);
  const uint8_t *base = pixels_->data();
  return {{base, luma}, {base + luma, chroma}, {base + luma + chroma, chroma}};
}

I420PlanesMut I420Buffer::data_mut() {
  const std::size_t luma = static_cast<std::size_t>(width_) * height_;
  const std::size_t chroma = static_cast<std::size_t>((width_ + 1) / 2) * ((height_ + 1) / 2);
  uint8_t *base = pixels_->data();
  return {{base, luma}, {base + luma, chroma}, {base + luma + chroma, chroma}};
}

I420Buffer I420Buffer::to_i420() const {
  I420Buffer copy(width_, height_);
  *copy.pixels_ = *pixels_;
  return copy;
}

I420Buffer I420Buffer::scale(uint32_t width, uint32_t height) const {
  I420Buffer out = create(width, height);
  const I420Planes from = data();
  const I420PlanesMut to = out.data_mut();
  const Strides in = strides();
  const Strides outs = out.strides();
  check_result(libyuv::I420Scale(from.y.data(), static_cast<int>(in.y), from.u.data(),
                                 static_cast<int>(in.u), from.v.data(), static_cast<int>(in.v),
                                 static_cast<int>(width_), static_cast<int>(height_), to.y.data(),
                                 static_cast<int>(outs.y), to.u.data(), static_cast<int>(outs.u),
                                 to.v.data(), static_cast<int>(outs.v), static_cast<int>(width),
                                 static_cast<int>(height), libyuv::kFilterBox));
  return out;
}

void I420Buffer::to_argb(RgbLayout layout, std::span<uint8_t> dst, uint32_t dst_stride,
                         int32_t width, int32_t height) const {
  const I420Planes planes = data();
  const Strides s = strides();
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

void i420_to_argb(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height) {
  from_i420(libyuv::I420ToARGB, src_y, stride_y, src_u, stride_u, src_v, stride_v, dst, dst_stride,
            width, height);
}

void i420_to_bgra(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height) {
  from_i420(libyuv::I420ToBGRA, src_y, stride_y, src_u, stride_u, src_v, stride_v, dst, dst_stride,
            width, height);
}

void i420_to_abgr(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height) {
  from_i420(libyuv::I420ToABGR, src_y, stride_y, src_u, stride_u, src_v, stride_v, dst, dst_stride,
            width, height);
}

void i420_to_rgba(std::span<const uint8_t> src_y, uint32_t stride_y, std::span<const uint8_t> src_u,
                  uint32_t stride_u, std::span<const uint8_t> src_v, uint32_t stride_v,
                  std::span<uint8_t> dst, uint32_t dst_stride, int32_t width, int32_t height) {
  from_i420(libyuv::I420ToRGBA, src_y, stride_y, src_u, stride_u, src_v, stride_v, dst, dst_stride,
            width, height);
}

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
