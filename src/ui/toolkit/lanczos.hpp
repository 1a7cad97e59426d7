// Separable Lanczos-3 resampling of premultiplied RGBA8 images.
#pragma once

#include <cstdint>
#include <span>

namespace ui::toolkit {

// Resizes `src` (sw × sh, tightly packed premultiplied RGBA8) exactly to dw × dh into `dst`.
// Colour stays premultiplied: no channel ends above its alpha. Sizes must be positive and the
// spans at least w × h × 4 bytes long; otherwise nothing is written and false is returned.
bool lanczos3_resize(std::span<const std::uint8_t> src, int sw, int sh, std::span<std::uint8_t> dst,
                     int dw, int dh);

} // namespace ui::toolkit
