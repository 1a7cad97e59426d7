// A tiny CPU compositor for tests: paints galley meshes with the glyph atlas into an RGBA image
// (premultiplied, blended like the renderer: one, one minus source alpha), and loose image
// comparison against a PNG reference.
#pragma once

#include "ui/toolkit/galley.hpp"
#include "ui/toolkit/texture_atlas.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels; // premultiplied RGBA8

  RgbaImage(int w, int h, ui::toolkit::Color32 fill);
  RgbaImage() = default;
  const std::uint8_t *at(int x, int y) const {
    return &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
  }
};

// Paints the galley with its top-left corner at `origin` (points).
void paint_galley(RgbaImage &image, const ui::toolkit::Galley &galley,
                  const ui::toolkit::TextureAtlas &atlas, ui::toolkit::Vec2 origin);

bool write_png(const RgbaImage &image, const std::filesystem::path &path);
std::optional<RgbaImage> read_png(const std::filesystem::path &path);

struct ImageDifference {
  bool same_size = false;
  std::size_t differing_pixels = 0; // pixels with a channel off by more than the tolerance
  int largest_channel_difference = 0;
};
ImageDifference compare_images(const RgbaImage &a, const RgbaImage &b, int tolerance);

} // namespace test_support
