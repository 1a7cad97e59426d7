// The attachment tiles of a general bubble: a media tile's size from its natural size, a file
// card's by its kind, the title of a picture tile, and the flow of the tiles into rows. Pure
// arithmetic over measured sizes.
#pragma once

#include <cstddef>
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

// A picture or video of natural size `natural` fitted into M × 360, never enlarged.
ui::toolkit::Vec2 media_tile_size(ui::toolkit::Vec2 natural, float media_width);

// A file card `card_width` wide (at least 120): 92 high for audio, 76 for other files, up to 260
// with a text preview.
ui::toolkit::Vec2 card_tile_size(AttachmentKind kind, bool text_preview, float card_width);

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
