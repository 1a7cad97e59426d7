/*
 * Works on stored colour bytes, giving contrast ratios, blends and parsed colours, and paints text
 * one cluster at a time. A contrast goes from byte to linear light to luminance to a ratio, while
 * hexadecimal text is cut into three pairs, any bad one rejecting the whole. The text painter asks
 * its caller for a colour per cluster, which `gradient_step` can supply. The only state kept
 * between calls is its per-thread list of cluster starts.
 */
#include "ui/theme.hpp"

#include "common/utf8.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/utf8_walk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace ui::theme {

namespace {

// Undoes the sRGB curve, which is a straight line near black: byte 10 (0.0392) is divided by
// 12.92, byte 11 (0.0431) already takes the power branch.
float linear_channel(std::uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float luminance(toolkit::Color32 c) {
  return 0.2126f * linear_channel(c.r) + 0.7152f * linear_channel(c.g) +
         0.0722f * linear_channel(c.b);
}

// Expects at most two bytes, so the value stays within 255 and the final cast loses nothing. "+A"
// gives 10; "+" alone and "++" fail.
std::optional<std::uint8_t> hex_pair(std::string_view pair) {
  if (pair.starts_with('+')) pair.remove_prefix(1);
  if (pair.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : pair) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<std::uint8_t>(value);
}

} // namespace

toolkit::Color32 color_from_hex(std::string_view text) {
  // Unicode white space, as every reader of outside text trims it.
  text = common::utf8::trim(text);
  // Trimming came first, so a space after the '#' stays and counts: "# 2A8BE0" has seven bytes
  // left and gives the default.
  while (text.starts_with('#'))
    text.remove_prefix(1);
  // Every byte of a pair is an ASCII digit, letter or '+', so a pair never splits a character.
  if (text.size() != 6) return kDefaultHexColour;
  const auto r = hex_pair(text.substr(0, 2));
  const auto g = hex_pair(text.substr(2, 2));
  const auto b = hex_pair(text.substr(4, 2));
  if (!r || !g || !b) return kDefaultHexColour;
  return toolkit::Color32::from_rgb(*r, *g, *b);
}

float text_contrast(toolkit::Color32 a, toolkit::Color32 b) {
  const float la = luminance(a);
  const float lb = luminance(b);
  // The 0.05 keeps the divisor above zero, and max over min makes the argument order irrelevant.
  // Black on white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

toolkit::Color32 rgba(toolkit::Color32 colour, float alpha) {
  const float rounded = std::round(alpha);
  const auto a = rounded > 0.0f ? static_cast<std::uint8_t>(std::min(rounded, 255.0f))
                                : std::uint8_t{0}; // NaN too
  return toolkit::Color32::from_rgba_unmultiplied(colour.r, colour.g, colour.b, a);
}

toolkit::Color32 gradient_step(toolkit::Color32 first, toolkit::Color32 second, std::size_t index,
                               std::size_t count) {
  // Counts of 0 and 1 are treated as 2, which avoids dividing by zero. With 5 steps, index 1 gives
  // t = 0.25, so a channel going from 0 to 255 becomes 63.
  const float span = static_cast<float>(std::max<std::size_t>(count, 2) - 1);
  const float t = std::min(static_cast<float>(index) / span, 1.0f);
  const auto channel = [t](std::uint8_t from, std::uint8_t to) {
    const float v =
        static_cast<float>(from) + t * (static_cast<float>(to) - static_cast<float>(from));
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return toolkit::Color32::from_rgba_premultiplied(
      channel(first.r, second.r), channel(first.g, second.g), channel(first.b, second.b),
      channel(first.a, second.a));
}

float paint_text_by_cluster(
    const toolkit::Painter &painter, std::string_view text, const toolkit::FontId &font,
    toolkit::FunctionRef<toolkit::Color32(std::size_t index, std::size_t count)> colour_of, float x,
    float y) {
  if (text.empty()) return x;
  // Reused from call to call: names are painted every frame.
  thread_local std::vector<std::uint32_t> starts;
  toolkit::grapheme_starts(text, starts);
  // The list ends with the end of the text, one entry more than there are clusters, so `starts[i +
  // 1]` is valid for the last one. `colour_of` must not call this function on the same thread:
  // that would refill the list in mid-loop.
  const std::size_t count = starts.size() - 1;
  toolkit::Painter out = painter;
  toolkit::Fonts &fonts = out.ctx().fonts();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view cluster = text.substr(starts[i], starts[i + 1] - starts[i]);
    const toolkit::Color32 colour = colour_of(i, count);
    auto galley = fonts.layout_text(cluster, font, colour);
    // Read before the galley is moved away on the next line.
    const float width = galley->size().x;
    out.galley({x, y}, std::move(galley), colour);
    x += width;
  }
  return x;
}

} // namespace ui::theme
