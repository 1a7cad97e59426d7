/*
 * Wraps each font's pair of begin and end symbols in a read-only byte span, copying nothing, so
 * the views stay valid while the program runs.
 */
#include "ui/toolkit/embedded_fonts.hpp"

extern "C" {
// The bounds are unknown here, so sizeof cannot give a length; C linkage keeps the names unmangled
// to match the symbols at link time.
extern const char velmora_embed_noto_sans_regular_begin[], velmora_embed_noto_sans_regular_end[];
extern const char velmora_embed_dejavu_sans_begin[], velmora_embed_dejavu_sans_end[];
extern const char velmora_embed_dejavu_sans_mono_begin[], velmora_embed_dejavu_sans_mono_end[];
extern const char velmora_embed_noto_color_emoji_begin[], velmora_embed_noto_color_emoji_end[];
}

namespace ui::toolkit::embedded_fonts {
namespace {
std::span<const std::uint8_t> bytes(const char *begin, const char *end) {
  // The end symbol lies one past the last byte: addresses 1000 and 1500 give 500 bytes. Both must
  // come from the same font.
  return {reinterpret_cast<const std::uint8_t *>(begin), static_cast<std::size_t>(end - begin)};
}
} // namespace

std::span<const std::uint8_t> noto_sans_regular() {
  return bytes(velmora_embed_noto_sans_regular_begin, velmora_embed_noto_sans_regular_end);
}
std::span<const std::uint8_t> dejavu_sans() {
  return bytes(velmora_embed_dejavu_sans_begin, velmora_embed_dejavu_sans_end);
}
std::span<const std::uint8_t> dejavu_sans_mono() {
  return bytes(velmora_embed_dejavu_sans_mono_begin, velmora_embed_dejavu_sans_mono_end);
}
std::span<const std::uint8_t> noto_color_emoji() {
  return bytes(velmora_embed_noto_color_emoji_begin, velmora_embed_noto_color_emoji_end);
}

} // namespace ui::toolkit::embedded_fonts
