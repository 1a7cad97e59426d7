/*
 * Packs glyph bitmaps into rows of one pixel buffer, left to right and top to bottom, and records
 * which part changed for the next upload. A bitmap goes in by `allocate`, then `put_coverage` or
 * `put_rgba`, which widens the pending delta. When a row passes the bottom edge the buffer grows,
 * up to the largest height; after that requests are refused until `clear` starts again. Colour
 * glyphs add two caches: cluster text to glyph number, which outlives `clear`, and glyph with
 * pixel size to texels, which does not.
 */
#include "ui/toolkit/texture_atlas.hpp"

#include "ui/toolkit/color_emoji.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui::toolkit {
namespace {
constexpr int kGap = 1;
constexpr int kWhiteSize = 2;
constexpr int kMaxSide = 65535; // texel coordinates are 16-bit
constexpr std::size_t kMaxShapedClusters = 8192;
} // namespace

TextureAtlas::TextureAtlas(AtlasOptions options) : options_(options) {
  // At least 8 texels a side leaves room for the white patch and its gap (3 × 3), so
  // `reset_pixels` may use that allocation without testing it.
  options_.width = std::clamp(options_.width, 8, kMaxSide);
  options_.max_height = std::clamp(options_.max_height, 8, kMaxSide);
  // Must follow the clamp of `max_height`, which is the upper bound here and has to be at least 8.
  options_.initial_height = std::clamp(options_.initial_height, 8, options_.max_height);
  width_ = options_.width;
  height_ = options_.initial_height;
  reset_pixels();
}

void TextureAtlas::reset_pixels() {
  height_ = options_.initial_height;
  pixels_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
  cursor_x_ = 0;
  cursor_y_ = 0;
  row_height_ = 0;
  overflowed_ = false;
  // These entries hold texel positions, which are void once the pixels are wiped; `shaped_` holds
  // only glyph numbers and stays.
  color_glyphs_.clear();
  // The white patch comes first so it is always there.
  const auto white = allocate(kWhiteSize, kWhiteSize);
  for (int y = 0; y < kWhiteSize; ++y)
    std::memset(&pixels_[(static_cast<std::size_t>(white->y + y) * width_ + white->x) * 4], 255,
                kWhiteSize * 4);
  // The middle of the 2 × 2 patch: at (0, 0) this is (1, 1), the corner shared by four white
  // texels, so linear filtering also reads pure white.
  white_uv_ = {static_cast<float>(white->x) + kWhiteSize / 2.0f,
               static_cast<float>(white->y) + kWhiteSize / 2.0f};
  dirty_ = AtlasDelta{0, 0, width_, height_, true};
}

void TextureAtlas::clear() {
  ++generation_;
  reset_pixels();
}

std::optional<TextureAtlas::Allocation> TextureAtlas::allocate(int w, int h) {
  // What could never fit is refused without calling the atlas full: a rebuild would not help.
  if (w <= 0 || h <= 0 || w + kGap > width_ || h + kGap > options_.max_height) return std::nullopt;
  // The gap counts towards the fit: at width 2048 and x 2040, a glyph 10 wide needs 2051 and opens
  // a new row below the tallest glyph of this one.
  if (cursor_x_ + w + kGap > width_) {
    cursor_y_ += row_height_;
    cursor_x_ = 0;
    row_height_ = 0;
  }
  const int needed = cursor_y_ + h + kGap;
  if (needed > height_) {
    if (needed > options_.max_height) {
      overflowed_ = true;
      ++refused_;
      return std::nullopt;
    }
    // Doubles until the row fits: from 256, a need of 600 gives 1024. The loop ends because
    // `needed` is at most `max_height`. The width stays fixed, so existing pixels keep their
    // offsets and earlier allocations remain valid.
    int grown = height_;
    while (grown < needed)
      grown = std::min(grown * 2, options_.max_height);
    pixels_.resize(static_cast<std::size_t>(width_) * grown * 4, 0);
    height_ = grown;
    dirty_ = AtlasDelta{0, 0, width_, height_, true};
  }
  const Allocation at{cursor_x_, cursor_y_};
  cursor_x_ += w + kGap;
  row_height_ = std::max(row_height_, h + kGap);
  return at;
}

// Counts whole rows, so the open row weighs its full height even with one glyph in it.
float TextureAtlas::fill_ratio() const {
  return static_cast<float>(cursor_y_ + row_height_) / static_cast<float>(options_.max_height);
}

void TextureAtlas::mark_dirty(int x, int y, int w, int h) {
  if (!dirty_) {
    dirty_ = AtlasDelta{x, y, w, h, false};
    return;
  }
  if (dirty_->whole) return;
  // The far edges are taken before x and y move, as they depend on the old origin. A 10 × 10 area
  // at (0, 0) joined with 4 × 4 at (20, 5) becomes 24 × 10 at (0, 0).
  const int x1 = std::max(dirty_->x + dirty_->width, x + w);
  const int y1 = std::max(dirty_->y + dirty_->height, y + h);
  dirty_->x = std::min(dirty_->x, x);
  dirty_->y = std::min(dirty_->y, y);
  dirty_->width = x1 - dirty_->x;
  dirty_->height = y1 - dirty_->y;
}

void TextureAtlas::put_coverage(Allocation at, int w, int h,
                                std::span<const std::uint8_t> coverage) {
  // `at` must come from `allocate` for at least this size and from the current generation. Too
  // short an input writes nothing and marks nothing dirty.
  if (coverage.size() < static_cast<std::size_t>(w) * h) return;
  for (int y = 0; y < h; ++y) {
    std::uint8_t *out = &pixels_[(static_cast<std::size_t>(at.y + y) * width_ + at.x) * 4];
    const std::uint8_t *in = coverage.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x)
      std::memset(out + x * 4, in[x], 4);
  }
  mark_dirty(at.x, at.y, w, h);
}

void TextureAtlas::put_rgba(Allocation at, int w, int h, std::span<const std::uint8_t> rgba) {
  if (rgba.size() < static_cast<std::size_t>(w) * h * 4) return;
  for (int y = 0; y < h; ++y)
    std::memcpy(&pixels_[(static_cast<std::size_t>(at.y + y) * width_ + at.x) * 4],
                rgba.data() + static_cast<std::size_t>(y) * w * 4, static_cast<std::size_t>(w) * 4);
  mark_dirty(at.x, at.y, w, h);
}

// Hands each change out once; a caller that drops the result loses that upload.
std::optional<AtlasDelta> TextureAtlas::take_delta() {
  auto out = dirty_;
  dirty_.reset();
  return out;
}

std::optional<std::uint16_t> TextureAtlas::shaped_glyph(std::string_view cluster) {
  if (auto found = shaped_.find(cluster); found != shaped_.end()) return found->second;
  const auto glyph = color_emoji::shaped_glyph(cluster);
  // Until the font is installed every answer is none, and a later install changes them.
  if (!color_emoji::installed()) return glyph;
  // A full cache is emptied at once rather than entry by entry; the clusters still in use are
  // simply shaped again.
  if (shaped_.size() >= kMaxShapedClusters) shaped_.clear();
  shaped_.emplace(std::string(cluster), glyph);
  return glyph;
}

std::optional<UvRect> TextureAtlas::color_emoji(std::string_view cluster, float font_size,
                                                float pixels_per_point) {
  const auto glyph = shaped_glyph(cluster);
  if (!glyph) return std::nullopt;
  // Rounded up to whole pixels: 14 points at 1.5 pixels per point gives 21. An infinite or NaN
  // size takes the largest bitmap, since converting it to int would be undefined.
  const float wanted = std::ceil(font_size * pixels_per_point);
  const int pixel_size = std::isfinite(wanted)
                             ? static_cast<int>(std::clamp(
                                   wanted, 1.0f, static_cast<float>(color_emoji::kMaxPixelSize)))
                             : color_emoji::kMaxPixelSize;
  // Glyph number in the high 16 bits, pixel size in the low 16: glyph 3 at 21 pixels is 3 × 65536
  // + 21 = 196629.
  const std::uint32_t key =
      (static_cast<std::uint32_t>(*glyph) << 16) | static_cast<std::uint32_t>(pixel_size);
  auto found = color_glyphs_.find(key);
  if (found == color_glyphs_.end()) {
    auto bitmap = color_emoji::rasterize(*glyph, pixel_size);
    if (!bitmap) return std::nullopt;
    const auto at = allocate(bitmap->width, bitmap->height);
    // A failure is not cached, so the next call rasterises and tries again, which can succeed
    // after `clear`.
    if (!at) return std::nullopt;
    put_rgba(*at, bitmap->width, bitmap->height, bitmap->rgba);
    const ColorGlyph entry{{static_cast<std::uint16_t>(at->x), static_cast<std::uint16_t>(at->y)},
                           {static_cast<std::uint16_t>(at->x + bitmap->width),
                            static_cast<std::uint16_t>(at->y + bitmap->height)},
                           bitmap->aspect};
    found = color_glyphs_.emplace(key, entry).first;
  }
  const ColorGlyph &entry = found->second;
  UvRect out;
  // Box in points, y downwards: at font size 20 it starts 17 above the baseline and ends 3 below.
  // It uses the requested size, not the rounded pixel size, so the layout does not jump with
  // rounding.
  out.offset = {0.0f, -0.85f * font_size};
  out.size = {entry.aspect * font_size, font_size};
  out.min[0] = entry.min[0];
  out.min[1] = entry.min[1];
  out.max[0] = entry.max[0];
  out.max[1] = entry.max[1];
  return out;
}

} // namespace ui::toolkit
