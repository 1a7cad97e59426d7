// Avatar textures and the small pixel helpers the image features share.
//
// Today it holds only the conversion from premultiplied to straight alpha that the SVG rasteriser
// of the interface layer needs; the avatar cache and painter join it with the message view.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace screens::avatars {

// RGBA bytes with premultiplied alpha to straight alpha, same length: alpha 0 gives four zero
// bytes; otherwise each colour byte c becomes min(255, (c * 255 + a / 2) / a) and alpha is kept.
// A trailing partial pixel is copied as it is.
std::vector<std::uint8_t> premultiplied_rgba_to_rgba(std::span<const std::uint8_t> pixels);

} // namespace screens::avatars
