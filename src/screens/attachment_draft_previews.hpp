// The pictures the draft panel shows of its image files. Each is read and shrunk off the
// interface thread (a dropped file may be large or slow to read) to at most `preview_side` pixels
// on its longer side, and shown from a small pool of textures that later drafts reuse, so a
// session of many drafts holds no more than `pool_size` preview textures. A file that cannot be
// read as a picture keeps its placeholder.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "screens/message_payloads.hpp"
#include "ui/avatars.hpp"
#include "ui/toolkit/basic_types.hpp"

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
// Whether `path`'s picture was read and gave none (not a picture the decoders take): it shows as a
// plain file, not as a photo still loading.
bool draft_picture_failed(ui::toolkit::Context &ctx, const std::string &path);

// One file of the preview strip.
struct DraftAttachmentPreviewItem {
  std::optional<avatars::SizedTexture> texture; // its thumbnail, once read
  std::string path;
  float cell_width = 0; // the strip's, the same for every item
  float aspect = 1;     // width over height that sizes the item
  message_payloads::AttachmentKind kind = message_payloads::AttachmentKind::file;
};

// Without a thumbnail: image 1.2, video 4.2, audio 1.95, other file 1.72.
float default_aspect(message_payloads::AttachmentKind kind);
// A thumbnail's max(w, 1) / max(h, 1) within 0.48..2.65, else the kind's default.
float preview_aspect(message_payloads::AttachmentKind kind,
                     const std::optional<avatars::SizedTexture> &texture);
// The items of the first min(`limit`, paths) files, in order; asking starts their pictures'
// reading.
std::vector<DraftAttachmentPreviewItem> draft_preview_items(app::MessengerApp &app,
                                                            ui::toolkit::Context &ctx,
                                                            std::span<const std::string> paths,
                                                            std::size_t limit, float cell_width);
// One height per row of `columns` items (the last may be shorter). One item alone: the strip's
// width over its aspect within min(H, 96)..H, H the strip's height (at least 1). Several: the cell
// width over the row's mean aspect, within 118..230 for 2 items, 104..190 for 3 or 4, 82..148 for
// more.
std::vector<float> draft_preview_row_heights(std::span<const DraftAttachmentPreviewItem> items,
                                             std::size_t columns, std::size_t count,
                                             ui::toolkit::Rect strip, float cell_width);

// The pool's textures go back to it for the paths the draft no longer shows (all when empty).
void keep_only(ui::toolkit::Context &ctx, std::span<const std::string> paths);

} // namespace screens::attachment_draft_previews
