/*
 * Computes tile sizes and lays the tiles out in rows, keeping no state between calls. The sizes
 * from the first functions are what flow_tiles places.
 */
#include "screens/attachment_tiles.hpp"

#include <algorithm>
#include <cmath>

namespace screens::attachment_tiles {

using ui::toolkit::Vec2;

float media_width(float content_width) { return std::min(content_width, kMaxMediaWidth); }

Vec2 media_tile_size(Vec2 natural, float media_width) {
  const Vec2 n{std::max(natural.x, 1.0f), std::max(natural.y, 1.0f)};
  // For 1600 × 1200 in a width of 320 the factors are 0.2, 0.3 and 1, so the tile is 320 × 240.
  const float s = std::min({media_width / n.x, 360.0f / n.y, 1.0f});
  return {std::max(n.x * s, 1.0f), std::max(n.y * s, 1.0f)};
}

Vec2 card_tile_size(AttachmentKind kind, bool text_preview, float card_width) {
  const float width = std::max(card_width, 120.0f);
  if (kind == AttachmentKind::audio) return {width, 92.0f};
  return {width, text_preview ? std::clamp(width / 1.18f, 146.0f, 260.0f) : 76.0f};
}

std::size_t media_title_chars(float tile_width) {
  // A tile 320 wide leaves 300 for text, and 300 / 6.8 gives 44 characters.
  const float chars = std::floor(std::max(tile_width - 20.0f, 1.0f) / 6.8f);
  return static_cast<std::size_t>(std::max(chars, 8.0f));
}

TileFlow flow_tiles(std::span<const Vec2> sizes, float content_width) {
  TileFlow flow;
  float x = 0;
  float y = 0;
  float row_height = 0;
  for (const Vec2 size : sizes) {
    // With a content width of 320, two tiles 150 wide share a row: 158 + 150 = 308.
    if (x > 0 && x + size.x > content_width) {
      y += row_height + kTileGap;
      x = 0;
      row_height = 0;
    }
    flow.offsets.push_back({x, y});
    flow.size.x = std::max(flow.size.x, x + size.x);
    flow.size.y = std::max(flow.size.y, y + size.y);
    x += size.x + kTileGap;
    row_height = std::max(row_height, size.y);
  }
  return flow;
}

} // namespace screens::attachment_tiles
