// Avatar and background values from servers: inline data decodes within the limits or not at
// all, and the lenient base64 never yields more than three bytes for four characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "ui/avatars.hpp"

using velmora::fuzz::check;
namespace av = screens::avatars;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  if (const auto bytes = av::base64_decode(text))
    check(bytes->size() <= text.size() / 4 * 3 + 2, "base64 never grows its input");
  // The raw bytes as a picture, and as the data of both inline forms.
  const auto within = [](const std::optional<ui::toolkit::RgbaImage> &image) {
    return !image ||
           (image->width > 0 && image->height > 0 && image->width <= av::kMaxAvatarImageSide &&
            image->height <= av::kMaxAvatarImageSide &&
            image->pixels.size() == static_cast<std::size_t>(image->width) *
                                        static_cast<std::size_t>(image->height) * 4);
  };
  check(within(av::decode_image_bytes({data, size})), "a decoded picture keeps the limits");
  check(within(av::decode_image_file_bytes({data, size}, ".webp")), "so does a WebP file");
  check(within(av::decode_shared_raster("data:image/png;base64," + std::string(text))),
        "so does inline data");
  check(within(av::decode_shared_raster(text)), "so does any value");
  return 0;
}
