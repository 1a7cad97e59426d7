/*
 * Resizes in two passes, horizontal then vertical, each a weighted sum over precomputed taps. The
 * weights depend only on the source and target size of an axis, so one table serves every row and
 * another every column. The intermediate image stays in unclamped floats, and rounding to bytes
 * happens once at the end. The source is read completely before the first output byte is written.
 */
#include "ui/toolkit/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ui::toolkit {
namespace {

constexpr double kRadius = 3.0;

double lanczos3(double x) {
  x = std::abs(x);
  // The formula below would divide zero by zero here; its limit is 1.
  if (x < 1e-8) return 1.0;
  if (x >= kRadius) return 0.0;
  const double px = std::numbers::pi * x;
  return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// Normalised taps of one output sample along one axis.
struct Taps {
  // Source index of weights[0]; weights[k] belongs to sample first + k.
  int first = 0;
  std::vector<float> weights;
};

std::vector<Taps> make_taps(int src_size, int dst_size) {
  const double scale = static_cast<double>(src_size) / dst_size;
  // Downscaling stretches the kernel so every source pixel contributes.
  const double stretch = std::max(1.0, scale);
  const double support = kRadius * stretch;
  std::vector<Taps> out(static_cast<std::size_t>(dst_size));
  for (int i = 0; i < dst_size; ++i) {
    // Pixel centres lie at half positions. Going from 4 to 2 samples, scale is 2 and support 6, so
    // output 0 has its centre at 1.0 and its range, -5 to 7, is cut to 0 to 3.
    const double centre = (i + 0.5) * scale;
    const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int last = std::min(src_size - 1, static_cast<int>(std::ceil(centre + support)));
    Taps &taps = out[static_cast<std::size_t>(i)];
    taps.first = first;
    double sum = 0.0;
    for (int s = first; s <= last; ++s) {
      const double w = lanczos3((s + 0.5 - centre) / stretch);
      taps.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Dividing by the sum keeps a flat colour flat, also at the borders, where part of the kernel
    // is cut off.
    if (sum != 0.0)
      for (float &w : taps.weights)
        w = static_cast<float>(w / sum);
  }
  return out;
}

} // namespace

bool lanczos3_resize(std::span<const std::uint8_t> src, int sw, int sh, std::span<std::uint8_t> dst,
                     int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  // The cast comes first so that the product is computed in size_t and not in int.
  if (src.size() < static_cast<std::size_t>(sw) * sh * 4 ||
      dst.size() < static_cast<std::size_t>(dw) * dh * 4)
    return false;
  const auto htaps = make_taps(sw, dw);
  const auto vtaps = make_taps(sh, dh);

  // Horizontal pass into floats (dw × sh), then vertical into bytes.
  std::vector<float> mid(static_cast<std::size_t>(dw) * sh * 4);
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t *row = src.data() + static_cast<std::size_t>(y) * sw * 4;
    float *out = mid.data() + static_cast<std::size_t>(y) * dw * 4;
    for (int x = 0; x < dw; ++x) {
      const Taps &t = htaps[static_cast<std::size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t *p = row + (static_cast<std::size_t>(t.first) + k) * 4;
        for (int c = 0; c < 4; ++c)
          acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c)
        out[x * 4 + c] = acc[c];
    }
  }
  for (int y = 0; y < dh; ++y) {
    const Taps &t = vtaps[static_cast<std::size_t>(y)];
    std::uint8_t *out = dst.data() + static_cast<std::size_t>(y) * dw * 4;
    for (int x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float *p = mid.data() + ((static_cast<std::size_t>(t.first) + k) * dw + x) * 4;
        for (int c = 0; c < 4; ++c)
          acc[c] += t.weights[k] * p[c];
      }
      // The negative lobes ring; clamp so the result stays a valid premultiplied colour.
      const float alpha = std::clamp(acc[3], 0.0f, 255.0f);
      // Colour is clamped to the unrounded alpha and both round the same way, so colour cannot end
      // above alpha: 130.4 with alpha 120.6 gives 121 for both.
      for (int c = 0; c < 3; ++c)
        out[x * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[c], 0.0f, alpha)));
      out[x * 4 + 3] = static_cast<std::uint8_t>(std::lround(alpha));
    }
  }
  return true;
}

} // namespace ui::toolkit
