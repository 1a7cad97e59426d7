#pragma once
// An 8-bit RGBA image, top row first: screenshots of the frame and pixel data for textures.

#include <array>
#include <cstdint>
#include <vector>

namespace ui::toolkit {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels; // width * height * 4 bytes, rows top to bottom

  std::array<std::uint8_t, 4> at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)) *
                   4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
};

} // namespace ui::toolkit
