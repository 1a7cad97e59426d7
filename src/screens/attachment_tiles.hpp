// The attachment tiles of a general bubble: each tile's size by its kind, the title of a picture
// tile, and the flow of the tiles into rows. Pure arithmetic over measured sizes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "screens/message_payloads.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace screens::attachment_tiles {

using message_payloads::AttachmentKind;

inline constexpr float kMaxMediaWidth = 320.0f;
inline constexpr float kTileGap = 8.0f;

// M: the content width, at most 320.
float media_width(float content_width);

// A picture or video is fitted into M × 360 (never enlarged; 320 × 180 without a texture); an
// audio tile is 92 high and a file tile 76, or up to 260 with a text preview; both max(M, 120)
// wide.
ui::toolkit::Vec2 tile_size(AttachmentKind kind, std::optional<ui::toolkit::Vec2> texture,
                            bool text_preview, float media_width);

// How many characters of "name | size" a picture or video tile of that width shows.
std::size_t media_title_chars(float tile_width);

struct TileFlow {
  std::vector<ui::toolkit::Vec2> offsets; // each tile's top-left in the block
  ui::toolkit::Vec2 size;                 // the block
};
// Left to right, 8 apart; a tile that would pass the content width starts a new row 8 below the
// tallest of the row before (a row's first tile always stays, however wide).
TileFlow flow_tiles(std::span<const ui::toolkit::Vec2> sizes, float content_width);

} // namespace screens::attachment_tiles
