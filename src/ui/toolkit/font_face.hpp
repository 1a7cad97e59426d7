// One FreeType face over registered font bytes: glyph lookup, metrics and coverage bitmaps of
// outline glyphs at any pixel size. A face is used from one thread at a time.
#pragma once

#include "ui/toolkit/font_data.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui::toolkit {

// Vertical metrics in pixels at one pixel size; y grows downwards from the baseline.
struct FaceMetrics {
  float ascent = 0.0f;  // baseline to the top of the line (positive)
  float descent = 0.0f; // baseline to the bottom of the line (positive)
  float line_gap = 0.0f;
  float underline_position = 0.0f; // below the baseline (positive)
  float underline_thickness = 1.0f;
  float strikeout_position = 0.0f; // above the baseline (positive)
  float strikeout_thickness = 1.0f;
};

// A glyph's coverage: one byte per pixel, `left`/`top` from the pen position on the baseline.
struct CoverageBitmap {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  std::vector<std::uint8_t> coverage;
};

class FontFace {
public:
  // Fails with a readable text when FreeType cannot open the bytes as a face.
  static std::expected<FontFace, std::string> open(const FontData &data);

  FontFace(FontFace &&) noexcept;
  FontFace &operator=(FontFace &&) noexcept;
  ~FontFace();

  // 0 when the face lacks the character or cannot be scaled (bitmap-only faces).
  std::uint32_t glyph_index(char32_t c) const;
  bool scalable() const;
  const FontTweak &tweak() const;

  FaceMetrics metrics(float pixel_size);
  // Unhinted advance in pixels.
  float advance(std::uint32_t glyph, float pixel_size);
  // Empty when the glyph has no outline (a space) or fails to render.
  std::optional<CoverageBitmap> rasterize(std::uint32_t glyph, float pixel_size);

private:
  struct Impl;
  explicit FontFace(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace ui::toolkit
