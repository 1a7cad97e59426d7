// The GIF picker's state as the frame sees it: the account it was filled for, the popup it shows
// in, and the hover playback of the GIF under the pointer, which holds a player while it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/gif_types.hpp"
#include "ui/toolkit/id.hpp"

namespace ui::toolkit {
class Context;
}

namespace gifs {

inline constexpr ui::toolkit::Id popup_id = ui::toolkit::Id::from_text("composer-gif-popup");

// The GIF playing under the pointer.
struct HoverPlayback {
  std::string key; // provider:id
  double started_at = 0;
};

struct GifPicker {
  std::optional<int64_t> owner;
  ui::toolkit::Id popup = popup_id;
  std::optional<HoverPlayback> hover;

  // Plays `item` under the pointer; none ends the hover and releases its player.
  void animate_hover(const std::optional<gif_types::Gif> &item, ui::toolkit::Context &ctx);
};

} // namespace gifs
