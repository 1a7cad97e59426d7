#include "ui/avatars.hpp"

#include <algorithm>

namespace screens::avatars {

std::vector<std::uint8_t> premultiplied_rgba_to_rgba(std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  const std::size_t whole = pixels.size() / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 0) {
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), 4, std::uint8_t{0});
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>(std::min(255U, (pixels[i + c] * 255U + a / 2) / a));
  }
  return out;
}

} // namespace screens::avatars
