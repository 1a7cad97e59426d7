// GIF previews from any provider: a preview decodes within 1024 × 1024 or not at all, and its
// thumbnail always fits the 250 × 250 box.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "screens/gifs/media.hpp"

using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  // The picture readers take raw bytes, so the input is not turned into text first.
  const std::span<const uint8_t> bytes(data, size);
  // Both sides are widened before they are multiplied, so the product is not computed in a
  // narrower type. At four bytes per pixel, a 2 × 3 picture must hold exactly 24 bytes.
  if (const auto image = gifs::decode_preview(bytes))
    check(image->width > 0 && image->height > 0 && image->width <= gifs::decode_side_limit &&
              image->height <= gifs::decode_side_limit &&
              image->pixels.size() == static_cast<std::size_t>(image->width) *
                                          static_cast<std::size_t>(image->height) * 4,
          "a decoded preview keeps the limits");
  // With a box of 250, 250 × 125 passes and 200 × 100 does not; a very flat picture must still
  // keep a side of 1.
  if (const auto thumb = gifs::thumbnail_from_bytes(bytes))
    check(thumb->width >= 1 && thumb->height >= 1 && thumb->width <= gifs::thumbnail_box &&
              thumb->height <= gifs::thumbnail_box &&
              (thumb->width == gifs::thumbnail_box || thumb->height == gifs::thumbnail_box),
          "a thumbnail fills the box on one side");
  return 0;
}
