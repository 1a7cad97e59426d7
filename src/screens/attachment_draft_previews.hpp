// The pictures the draft panel shows of its image files. Each is read and shrunk off the
// interface thread (a dropped file may be large or slow to read) to at most `preview_side` pixels
// on its longer side, and shown from a small pool of textures that later drafts reuse, so a
// session of many drafts holds no more than `pool_size` preview textures. A file that cannot be
// read as a picture keeps its placeholder.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "ui/avatars.hpp"

namespace app {
class MessengerApp;
}
namespace ui::toolkit {
class Context;
}

namespace screens::attachment_draft_previews {

inline constexpr int preview_side = 320;
// One card, or the six tiles of several files.
inline constexpr std::size_t pool_size = 6;

// The texture of `path`'s picture once it is ready; the first ask starts its reading. Only files
// whose kind is image are read.
std::optional<avatars::SizedTexture> draft_attachment_texture_from_cache(app::MessengerApp &app,
                                                                         ui::toolkit::Context &ctx,
                                                                         const std::string &path);
// The pool's textures go back to it for the paths the draft no longer shows (all when empty).
void keep_only(ui::toolkit::Context &ctx, std::span<const std::string> paths);

} // namespace screens::attachment_draft_previews
