#include "screens/gifs/gif_picker.hpp"

#include "ui/toolkit/context.hpp"

namespace gifs {

void GifPicker::animate_hover(const std::optional<gif_types::Gif> &item,
                              ui::toolkit::Context &ctx) {
  if (!item) {
    hover.reset();
    return;
  }
  const std::string key = item->key();
  if (hover && hover->key == key) return;
  hover = HoverPlayback{key, ctx.input().time};
  ctx.request_repaint();
}

} // namespace gifs
