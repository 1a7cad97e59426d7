// The glyph atlas: one RGBA8 premultiplied pixel buffer that grows in height and is rebuilt
// when full.
//
// Outline glyphs are stored as coverage in all four channels (white at that opacity), colour
// glyphs as their own premultiplied colours, so one texture and one blend mode draw both. The
// renderer uploads what `take_delta` reports. `generation` moves whenever the atlas is cleared;
// texel rectangles taken from an older generation are void.
#pragma once

#include "ui/toolkit/basic_types.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui::toolkit {

// Where a glyph is drawn relative to its pen position on the baseline (points) and where its
// pixels lie in the atlas (texels, max exclusive).
struct UvRect {
  Vec2 offset;
  Vec2 size;
  std::uint16_t min[2] = {0, 0};
  std::uint16_t max[2] = {0, 0};
  bool is_nothing() const { return size.x <= 0.0f || size.y <= 0.0f; }
  friend bool operator==(const UvRect &, const UvRect &) = default;
};

// The part of the pixel buffer changed since the last `take_delta`. `whole` means the size
// changed (or the atlas was cleared) and the texture must be uploaded anew.
struct AtlasDelta {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool whole = false;
};

struct AtlasOptions {
  int width = 2048;
  int initial_height = 256;
  int max_height = 4096;
};

class TextureAtlas {
public:
  explicit TextureAtlas(AtlasOptions options = {});

  int width() const { return width_; }
  int height() const { return height_; }
  std::span<const std::uint8_t> pixels() const { return pixels_; }
  std::uint64_t generation() const { return generation_; }

  // Texel centre of an opaque white patch, for solid quads drawn with the glyphs.
  Vec2 white_uv() const { return white_uv_; }

  struct Allocation {
    int x = 0;
    int y = 0;
  };
  // A w × h rectangle (with a one-texel gap to its neighbours). None once the atlas has no room
  // even at its largest height (`overflowed` then stays set until `clear`), and none for a
  // rectangle larger than the atlas could ever hold.
  std::optional<Allocation> allocate(int w, int h);
  bool overflowed() const { return overflowed_; }
  // Allocations refused since the atlas was made (not reset by `clear`).
  std::uint64_t refused_allocations() const { return refused_; }
  // Share of the largest height already used, 0..1.
  float fill_ratio() const;

  void put_coverage(Allocation at, int w, int h, std::span<const std::uint8_t> coverage);
  void put_rgba(Allocation at, int w, int h, std::span<const std::uint8_t> rgba);

  std::optional<AtlasDelta> take_delta();

  // Drops every glyph and the colour glyph cache; moves the generation.
  void clear();

  // One colour glyph for a grapheme cluster at `font_size` points, rasterised at
  // ceil(font_size × pixels_per_point) pixels (1..256) and cached per (glyph, pixel size).
  // The box rises 0.85 font sizes above the baseline and is as wide as the bitmap's aspect.
  std::optional<UvRect> color_emoji(std::string_view cluster, float font_size,
                                    float pixels_per_point);
  std::size_t color_glyph_count() const { return color_glyphs_.size(); }

private:
  struct ColorGlyph {
    std::uint16_t min[2];
    std::uint16_t max[2];
    float aspect;
  };

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::optional<std::uint16_t> shaped_glyph(std::string_view cluster);
  void reset_pixels();
  void mark_dirty(int x, int y, int w, int h);

  AtlasOptions options_;
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
  std::uint64_t generation_ = 0;
  Vec2 white_uv_;
  int cursor_x_ = 0;
  int cursor_y_ = 0;
  int row_height_ = 0;
  bool overflowed_ = false;
  std::uint64_t refused_ = 0;
  std::optional<AtlasDelta> dirty_;
  std::unordered_map<std::uint32_t, ColorGlyph> color_glyphs_;
  // Shaping results per cluster text, so text the colour path refuses (Cyrillic letters, say)
  // is shaped once, not in every layout.
  std::unordered_map<std::string, std::optional<std::uint16_t>, TextHash, std::equal_to<>> shaped_;
};

} // namespace ui::toolkit
