/*
 * Turns the images of a draft into small textures for its tiles and works out how high each row of
 * tiles should be. Each path gets one entry in a pool kept in the UI context. A worker reads,
 * decodes and scales the file and leaves the result in a shared, locked `Reading`; a later frame
 * collects it and uploads it into a slot. Slots keep their textures when a file leaves, so the
 * next picture can reuse them. In each frame `keep_only` should run before the items are
 * requested, because it frees the slots they may need.
 */
#include "screens/attachment_draft_previews.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/messenger_app.hpp"
#include "app/worker_start.hpp"
#include "screens/attachment_files.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/lanczos.hpp"

namespace screens::attachment_draft_previews {
namespace {

namespace av = screens::avatars;
using ui::toolkit::RgbaImage;

// What a reading thread hands back: nothing yet, a picture, or that there is none.
struct Reading {
  // Guards the two fields below, which the worker writes and the interface reads.
  std::mutex mutex;
  bool done = false;
  std::optional<RgbaImage> picture; // premultiplied
};

struct Entry {
  // Shared with the worker, so a reading that outlasts its entry still has somewhere to write; the
  // result then goes with the last owner.
  std::shared_ptr<Reading> reading;
  std::optional<std::size_t> slot; // in the pool, once shown
};

struct Pool {
  std::vector<av::SizedTexture> textures; // made on demand, up to `pool_size`
  // Runs parallel to `textures`. False means that the texture may be overwritten, not that it is
  // gone.
  std::vector<bool> taken;
  std::map<std::string, Entry> entries;
};

const ui::toolkit::Id pool_id = ui::toolkit::Id::from_text("attachment-draft-previews");

// Makes the pool on first use. `draft_picture_failed` and `keep_only` look it up without this
// function, so they do not create one just to find it empty.
Pool &pool(ui::toolkit::Context &ctx) {
  auto &held = ctx.get_temp_or_default<std::shared_ptr<Pool>>(pool_id);
  if (!held) held = std::make_shared<Pool>();
  return *held;
}

// The file's picture at most `preview_side` on its longer side, premultiplied; none when it is no
// picture the decoders take.
std::optional<RgbaImage> read_picture(const std::string &path) {
  // Opened without blocking and checked to be a regular file: a FIFO under the name never holds
  // the thread.
  const auto bytes = ui::icons::read_bounded_file(path, av::kMaxImageFileBytes);
  if (!bytes) return std::nullopt;
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  auto image = av::decode_image_file_bytes(
      {reinterpret_cast<const std::uint8_t *>(bytes->data()), bytes->size()}, extension);
  // A side of zero would leave nothing to scale, and the longer side is a divisor below.
  if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
  // Scaling works on premultiplied colours, so the hidden colour of transparent pixels does not
  // bleed into the edges.
  const std::vector<std::uint8_t> source = av::rgba_to_premultiplied(image->pixels);
  // Capped at 1, so small pictures are not enlarged. Each side keeps at least one pixel: at a
  // scale of 0.1, 3000 x 4 becomes 300 x 1, where rounding alone would give a height of 0.
  const float scale = std::min(1.0f, static_cast<float>(preview_side) /
                                         static_cast<float>(std::max(image->width, image->height)));
  const int width = std::max(1, static_cast<int>(std::lround(image->width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(image->height * scale)));
  if (width == image->width && height == image->height) return RgbaImage{width, height, source};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  if (!ui::toolkit::lanczos3_resize(source, image->width, image->height, out, width, height))
    return std::nullopt;
  return RgbaImage{width, height, std::move(out)};
}

// Prefers a slot that was given back and grows the pool only when there is none. The slot is not
// marked here: the caller does so after a successful upload, so a failed one leaves it free.
std::optional<std::size_t> free_slot(Pool &p) {
  for (std::size_t i = 0; i < p.taken.size(); ++i)
    if (!p.taken[i]) return i;
  if (p.taken.size() < pool_size) {
    p.taken.push_back(false);
    p.textures.push_back({});
    return p.taken.size() - 1;
  }
  return std::nullopt;
}

} // namespace

// Called every frame until it has a texture: the first call starts the reading, later ones return
// none while it runs, and the one that finds the picture uploads it. The pool has no lock, so this
// belongs on the interface's thread.
std::optional<av::SizedTexture> draft_attachment_texture_from_cache(app::MessengerApp &app,
                                                                    ui::toolkit::Context &ctx,
                                                                    const std::string &path) {
  namespace af = screens::attachment_files;
  if (af::attachment_kind_from_path(path) != af::AttachmentKind::image) return std::nullopt;
  Pool &p = pool(ctx);
  // A path that is in the draft twice shares one entry and one slot. A failed reading is not tried
  // again while its entry lives.
  auto [found, inserted] = p.entries.try_emplace(path);
  Entry &entry = found->second;
  if (inserted) {
    entry.reading = std::make_shared<Reading>();
    const bool started =
        app::start_worker(app, [reading = entry.reading, path, done = app.worker_done()] {
          std::optional<RgbaImage> picture = read_picture(path);
          {
            const std::lock_guard lock(reading->mutex);
            reading->picture = std::move(picture);
            reading->done = true;
          }
          // Called after the lock is released and the result is in place, so a frame that follows
          // it can collect the picture.
          done();
        });
    // With no worker nobody would ever finish this reading. Marking it done without a picture
    // makes it count as failed, not as still under way.
    if (!started) {
      const std::lock_guard lock(entry.reading->mutex);
      entry.reading->done = true;
    }
    return std::nullopt;
  }
  if (entry.slot) return p.textures[*entry.slot];
  std::optional<RgbaImage> picture;
  {
    const std::lock_guard lock(entry.reading->mutex);
    if (!entry.reading->done || !entry.reading->picture) return std::nullopt;
    picture = std::move(entry.reading->picture);
    // Moving from an optional leaves it engaged, so it is emptied by hand. The upload then runs
    // outside the lock.
    entry.reading->picture.reset();
  }
  const auto slot = free_slot(p);
  if (!slot) return std::nullopt;
  av::SizedTexture &held = p.textures[*slot];
  bool shown = false;
  // A slot used before has its texture overwritten with the premultiplied pixels; an id of 0 means
  // that it has none yet.
  if (held.id != 0) {
    shown =
        ui::icons::update_texture(ctx, held.id, picture->width, picture->height, picture->pixels);
  } else {
    // A new texture takes straight alpha and premultiplies it itself.
    const auto id =
        ui::icons::upload_texture(ctx, "draft-" + std::to_string(*slot), picture->width,
                                  picture->height, av::premultiplied_rgba_to_rgba(picture->pixels));
    if (id) held.id = *id;
    shown = id.has_value();
  }
  if (!shown) return std::nullopt;
  held.width = picture->width;
  held.height = picture->height;
  p.taken[*slot] = true;
  entry.slot = slot;
  return held;
}

// True only for a finished reading that left no picture. An entry with a slot has handed its
// picture over and does not count, nor does a path never read, such as a video.
bool draft_picture_failed(ui::toolkit::Context &ctx, const std::string &path) {
  auto *held = ctx.get_temp<std::shared_ptr<Pool>>(pool_id);
  if (held == nullptr || !*held) return false;
  const auto found = (*held)->entries.find(path);
  if (found == (*held)->entries.end() || found->second.slot || !found->second.reading) return false;
  const std::lock_guard lock(found->second.reading->mutex);
  return found->second.reading->done && !found->second.reading->picture;
}

float default_aspect(message_payloads::AttachmentKind kind) {
  using message_payloads::AttachmentKind;
  switch (kind) {
  case AttachmentKind::image:
    return 1.2f;
  case AttachmentKind::video:
    return 4.2f;
  case AttachmentKind::audio:
    return 1.95f;
  case AttachmentKind::file:
    break;
  }
  return 1.72f;
}

// The limits apply to real pictures only: 4000 x 500 counts as 2.65 and not 8, while the default
// of 4.2 for a video stays as it is.
float preview_aspect(message_payloads::AttachmentKind kind,
                     const std::optional<av::SizedTexture> &texture) {
  if (!texture) return default_aspect(kind);
  const float aspect = static_cast<float>(std::max(texture->width, 1)) /
                       static_cast<float>(std::max(texture->height, 1));
  return std::clamp(aspect, 0.48f, 2.65f);
}

std::vector<DraftAttachmentPreviewItem> draft_preview_items(app::MessengerApp &app,
                                                            ui::toolkit::Context &ctx,
                                                            std::span<const std::string> paths,
                                                            std::size_t limit, float cell_width) {
  std::vector<DraftAttachmentPreviewItem> items;
  const std::size_t shown = std::min(limit, paths.size());
  items.reserve(shown);
  for (const std::string &path : paths.first(shown)) {
    DraftAttachmentPreviewItem item;
    item.kind = screens::attachment_files::attachment_kind_from_path(path);
    // Fetched before the aspect, which depends on it: a row may change its height once the picture
    // arrives.
    item.texture = draft_attachment_texture_from_cache(app, ctx, path);
    item.aspect = preview_aspect(item.kind, item.texture);
    item.path = path;
    item.cell_width = cell_width;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<float> draft_preview_row_heights(std::span<const DraftAttachmentPreviewItem> items,
                                             std::size_t columns, std::size_t count,
                                             ui::toolkit::Rect strip, float cell_width) {
  std::vector<float> heights;
  if (items.empty()) return heights;
  if (count == 1) {
    const float room = std::max(strip.height(), 1.0f);
    // A strip of 416 x 104 gives 104 for an aspect of 1.2, as 346 is too high, and 99 for 4.2. The
    // lower limit is itself held to `room`, since `std::clamp` needs its limits in order.
    heights.push_back(std::clamp(strip.width() / std::max(items.front().aspect, 0.01f),
                                 std::min(room, 96.0f), room));
    return heights;
  }
  const auto [low, high] = count == 2   ? std::pair{118.0f, 230.0f}
                           : count <= 4 ? std::pair{104.0f, 190.0f}
                                        : std::pair{82.0f, 148.0f};
  const std::size_t step = std::max<std::size_t>(columns, 1);
  for (std::size_t first = 0; first < items.size(); first += step) {
    const auto row = items.subspan(first, std::min(step, items.size() - first));
    float sum = 0;
    for (const DraftAttachmentPreviewItem &item : row)
      sum += item.aspect;
    // The row follows the mean aspect: cells 205 wide with 1.2 and 1.72 give 205 / 1.46, about
    // 140. More files lower both limits.
    const float mean = std::max(sum / static_cast<float>(row.size()), 0.01f);
    heights.push_back(std::clamp(cell_width / mean, low, high));
  }
  return heights;
}

void keep_only(ui::toolkit::Context &ctx, std::span<const std::string> paths) {
  auto *held = ctx.get_temp<std::shared_ptr<Pool>>(pool_id);
  if (held == nullptr || !*held) return;
  Pool &p = **held;
  for (auto it = p.entries.begin(); it != p.entries.end();) {
    if (std::ranges::find(paths, it->first) != paths.end()) {
      ++it;
      continue;
    }
    // Only the mark is cleared; the texture stays for the next picture. This must happen before
    // the erase, which takes the slot's number with it.
    if (it->second.slot) p.taken[*it->second.slot] = false;
    it = p.entries.erase(it);
  }
}

} // namespace screens::attachment_draft_previews
