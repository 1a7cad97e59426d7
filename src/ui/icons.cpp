/*
 * Turns icon kinds and SVG bytes into textures and paints them tinted. A renderer, or any upload
 * callback, is first bound into the context under one key with a fresh serial, and texture
 * requests go through that binding. The cache picks drawings for a kind, rasterises them until one
 * gives a mask, uploads it and remembers the outcome under the binding's serial, kind and pixel
 * size. Painting asks the cache for a texture and falls back to a vector drawing when there is
 * none. A binding must therefore exist before textures are requested, and it is released before
 * its renderer goes.
 */
#include "ui/icons.hpp"

#include "common/services.hpp"
#include "ui/icon_art.hpp"
#include "ui/toolkit/renderer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <system_error>

namespace ui::icons {
namespace fs = std::filesystem;
using toolkit::Color32;
using toolkit::Context;
using toolkit::Id;
using toolkit::Rect;

namespace {

// Indexed by the numeric value of AppIcon, so the order must match the enum exactly. A missing
// entry would still compile and leave an empty id at the end, while a surplus one is a compile
// error.
constexpr std::array<std::string_view, kAppIconCount> kSvgIds = {
    "game",          "check",         "microphone",
    "webcam",        "offwebcam",     "call-mute",
    "offheadphones", "voiceroom",     "privateroom",
    "blockingroom",  "live",          "screensharing",
    "offscreen",     "offcall",       "play",
    "pause",         "menu",          "add",
    "search",        "panel",         "more",
    "attach",        "emoji",         "wallet",
    "user",          "users",         "megaphone",
    "bookmark",      "gear",          "moon",
    "sun",           "phone",         "photo",
    "document",      "poll",          "location",
    "info",          "pin",           "archive",
    "mute",          "sound",         "timer",
    "unread",        "block",         "clear",
    "exit",          "trash",         "report",
    "video",         "files",         "audioFiles",
    "links",         "voiceMessages", "gif",
    "edit",          "copy",          "forwarding",
    "receiving",     "quote",         "repeat",
    "selections",    "close",         "additionalWindow",
    "toSend",        "language",      "privacy",
    "qrCode",        "save",          "update",
    "pinCode",       "back",          "emailIn",
    "pass",          "eye",           "data",
};

// Relies on the enum values running from 0 without gaps. The result has static storage in kAll, so
// the span handed out by all_app_icons stays valid for the whole run.
constexpr std::array<AppIcon, kAppIconCount> make_all() {
  std::array<AppIcon, kAppIconCount> all{};
  for (std::size_t i = 0; i < kAppIconCount; ++i)
    all[i] = static_cast<AppIcon>(i);
  return all;
}
constexpr std::array<AppIcon, kAppIconCount> kAll = make_all();

std::optional<std::string_view> own_document(std::string_view id) {
  for (const art::Document &document : art::own_documents)
    if (document.id == id) return document.svg;
  return std::nullopt;
}

// ---- the renderer binding -------------------------------------------------------------------

struct UploadBinding {
  // An empty function here makes binding() report that nothing is bound.
  TextureUpload upload;
  std::function<bool(TextureId, int, int, std::span<const std::uint8_t>)> update;
  // Held only here: the textures' owners keep weak references, which expire with the binding.
  std::shared_ptr<const TextureRelease> release;
  const void *owner = nullptr; // the renderer, to tell a repeated binding from a new one
  // Bindings made by bind_upload count from 1, which leaves 0 free to mean "no binding" in the
  // cache.
  std::uint64_t serial = 0;
};

const Id kBindingId = Id::from_text("app-icon-texture-upload");

// Atomic because contexts on different threads may bind at the same time. Serials are not reused,
// so cached ids of an old binding cannot be mistaken for those of a new one.
std::uint64_t next_binding_serial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

void bind_upload(Context &ctx, TextureUpload upload,
                 std::function<bool(TextureId, int, int, std::span<const std::uint8_t>)> update,
                 TextureRelease release, const void *owner) {
  // Rebinding the same owner returns early and keeps its serial, so textures already cached for it
  // are still found. A null owner skips this test and always replaces the binding.
  if (owner != nullptr)
    if (const auto *bound = ctx.get_temp<UploadBinding>(kBindingId); bound && bound->owner == owner)
      return;
  std::shared_ptr<const TextureRelease> shared;
  if (release) shared = std::make_shared<const TextureRelease>(std::move(release));
  // Overwriting the stored binding drops its shared release function, which makes the weak
  // references given out for the old one expire.
  ctx.insert_temp(kBindingId, UploadBinding{std::move(upload), std::move(update), std::move(shared),
                                            owner, next_binding_serial()});
}

const UploadBinding *binding(Context &ctx) {
  const auto *bound = ctx.get_temp<UploadBinding>(kBindingId);
  return bound != nullptr && bound->upload ? bound : nullptr;
}

// Follows the Linux link to the running program. The error-code overload keeps a failed read from
// throwing; the caller then just gets no folder.
std::optional<fs::path> executable_folder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

} // namespace

std::string_view app_icon_svg_id(AppIcon kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kSvgIds.size() ? kSvgIds[index] : std::string_view();
}

std::span<const AppIcon> all_app_icons() { return kAll; }

// For example, 24 points at 1.5 pixels per point give 36 pixels, while 0.5 points at 2 count as 1
// point, give 2 pixels and are raised to 8.
std::uint32_t icon_pixel_size(float side_points, float pixels_per_point) {
  const float pixels = std::round(std::max(side_points, 1.0f) * pixels_per_point);
  if (!(pixels >= static_cast<float>(kMinIconPixels))) return kMinIconPixels; // NaN too
  // The float is capped before the cast because converting a value too large for the integer type,
  // such as infinity, is undefined.
  return std::min(static_cast<std::uint32_t>(std::min(pixels, 1.0e6f)), kMaxIconPixels);
}

// The callbacks hold the renderer by reference, and its address serves as the owner that
// identifies a repeated binding.
void use_renderer(Context &ctx, toolkit::Renderer &renderer) {
  bind_upload(
      ctx,
      [&renderer](std::string_view, int width, int height,
                  std::span<const std::uint8_t> rgba) -> std::optional<TextureId> {
        // The pixels arrive with straight alpha, so the renderer is asked to premultiply them.
        auto id =
            renderer.upload_texture(width, height, rgba, {.linear = true, .premultiply = true});
        if (!id) return std::nullopt;
        return *id;
      },
      [&renderer](TextureId id, int width, int height, std::span<const std::uint8_t> rgba) {
        return renderer.update_texture(id, width, height, rgba);
      },
      [&renderer](TextureId id) { renderer.free_texture(id); }, &renderer);
}

void release_renderer(Context &ctx) {
  // The serial is read from the binding, so the cache must be told before the binding is removed.
  // Only the calling thread's cache is reached, so this belongs on the thread that drew with the
  // renderer.
  if (const auto *bound = ctx.get_temp<UploadBinding>(kBindingId))
    app_icon_texture_cache().forget_binding(bound->serial);
  ctx.remove_temp<UploadBinding>(kBindingId);
}

// With no owner, each call installs a new binding under a new serial. With no update function,
// update_texture returns false for it.
void set_texture_upload(Context &ctx, TextureUpload upload, TextureRelease release) {
  bind_upload(ctx, std::move(upload), nullptr, std::move(release), nullptr);
}

std::weak_ptr<const TextureRelease> texture_release(Context &ctx) {
  const UploadBinding *bound = binding(ctx);
  return bound != nullptr ? std::weak_ptr<const TextureRelease>(bound->release)
                          : std::weak_ptr<const TextureRelease>();
}

std::optional<TextureId> upload_texture(Context &ctx, std::string_view name, int width, int height,
                                        std::span<const std::uint8_t> rgba) {
  const UploadBinding *bound = binding(ctx);
  // A buffer longer than needed is accepted here; a 2 x 2 image needs at least 16 bytes. The sides
  // are checked as positive before the casts, since a negative int would become a huge size.
  if (bound == nullptr || width <= 0 || height <= 0 ||
      rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::nullopt;
  return bound->upload(name, width, height, rgba);
}

bool update_texture(Context &ctx, TextureId id, int width, int height,
                    std::span<const std::uint8_t> rgba) {
  const UploadBinding *bound = binding(ctx);
  // Unlike an upload, an update needs exactly width * height * 4 bytes.
  if (bound == nullptr || !bound->update || width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return false;
  return bound->update(id, width, height, rgba);
}

// ---- sources --------------------------------------------------------------------------------

void push_icon_directories(std::vector<fs::path> &folders, const fs::path &base) {
  folders.push_back(base / "icons");
  folders.push_back(base / "icons" / "custom");
}

// The order is a priority: the lookup takes the first folder that yields a readable file, so
// application data wins over the executable's folder, and that over the working folder.
std::vector<fs::path> default_icon_directories() {
  std::vector<fs::path> folders;
  if (auto data = services::try_app_data_directory()) push_icon_directories(folders, *data);
  if (auto exe = executable_folder()) push_icon_directories(folders, *exe);
  std::error_code error;
  const fs::path work = fs::current_path(error);
  if (!error && !work.empty()) {
    push_icon_directories(folders, work);
    folders.push_back(work / "src" / "icons" / "custom");
    folders.push_back(work / "Quorlin" / "icons" / "custom");
    folders.push_back(work / "Quorlin" / "src" / "icons" / "custom");
  }
  return folders;
}

std::string prepare_sprite_definitions(std::string_view sprite) {
  // The first '>' is taken as the end of the root tag, so the text has to start with that tag. For
  // "<svg a><symbol/></svg>" the '>' is at 6 and the closing tag at 16, which leaves the 9
  // characters of "<symbol/>".
  const std::size_t open_end = sprite.find('>');
  const std::size_t close = sprite.rfind("</svg>");
  if (open_end == std::string_view::npos || close == std::string_view::npos || close <= open_end)
    return {};
  std::string defs(sprite.substr(open_end + 1, close - open_end - 1));
  for (const std::string_view from : {"fill=\"#eef4f8\"", "fill=\"#EEF4F8\""}) {
    constexpr std::string_view to = "fill=\"#000000\"";
    // The search resumes after the replacement, so each match is rewritten once. Only these two
    // spellings match; a mixed-case colour is left alone.
    for (std::size_t at = defs.find(from); at != std::string::npos;
         at = defs.find(from, at + to.size()))
      defs.replace(at, from.size(), to);
  }
  return defs;
}

// The view box stays 24 x 24 and only width and height follow the pixel size, so strokes scale
// with the icon: at 48 pixels a width of 1.8 becomes 3.6. The id goes in unescaped and must be a
// plain symbol name.
std::string sprite_wrapper(std::string_view definitions, std::string_view id,
                           std::uint32_t pixel_size) {
  const std::string side = std::to_string(pixel_size);
  std::string svg;
  svg.reserve(definitions.size() + 400);
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "width=\"";
  svg += side;
  svg += "\" height=\"";
  svg += side;
  svg += "\" viewBox=\"0 0 24 24\"><defs>";
  svg += definitions;
  svg += "</defs><g fill=\"none\" stroke=\"#ffffff\" stroke-width=\"1.8\" stroke-linecap=\"round\" "
         "stroke-linejoin=\"round\" color=\"#ffffff\"><use xlink:href=\"#";
  svg += id;
  svg += "\"/></g></svg>";
  return svg;
}

// ---- the cache ------------------------------------------------------------------------------

SvgIconTextureCache::SvgIconTextureCache(std::vector<fs::path> folders, IconRasterizer rasterize)
    : folders_(std::move(folders)), rasterize_(std::move(rasterize)) {}

const std::string &SvgIconTextureCache::sprite_definitions() {
  // Prepared once per cache. The optional remembers even an empty result, so the sprite is not
  // scanned again.
  if (!sprite_definitions_) sprite_definitions_ = prepare_sprite_definitions(art::sprite);
  return *sprite_definitions_;
}

// Lists the drawings to try before the sprite, which texture_id appends itself. A built-in
// document ends the search at once, so no file can replace it, except for webcam, where a file
// from the folders is preferred and the built-in document is used only if no file was read.
std::vector<SvgIconTextureCache::Candidate> SvgIconTextureCache::candidates(AppIcon kind) {
  const std::string_view id = app_icon_svg_id(kind);
  std::vector<Candidate> found;
  const auto own = own_document(id);
  if (own && kind != AppIcon::webcam) {
    found.push_back({std::string(*own), IconSource::own_document});
    return found;
  }
  const std::string file_name = std::string(id) + ".svg";
  for (const fs::path &folder : folders_) {
    // Any read failure, including a missing or oversized file, simply moves on to the next folder.
    if (auto bytes = read_bounded_file(folder / file_name, kMaxIconFileBytes)) {
      found.push_back({std::move(*bytes), IconSource::file});
      return found;
    }
  }
  if (own) found.push_back({std::string(*own), IconSource::webcam_document});
  return found;
}

std::optional<TextureId> SvgIconTextureCache::texture_id(Context &ctx, AppIcon kind,
                                                         std::uint32_t pixel_size) {
  const UploadBinding *bound = binding(ctx);
  if (bound == nullptr) return std::nullopt;
  // Recorded even when the texture is already cached, because find and size answer for the binding
  // last asked for.
  binding_ = bound->serial;
  Textures &textures = textures_[binding_];
  // The range bounds every mask's memory, whatever a caller asks for.
  pixel_size = std::clamp(pixel_size, kMinIconPixels, kMaxIconPixels);
  // The key is built after clamping, so requests for 200 and 96 pixels share one entry.
  const SvgIconTextureKey key{kind, pixel_size};
  // An entry without a texture also counts as found, so a kind that failed once is not rasterised
  // again on every frame.
  if (const auto found = textures.find(key); found != textures.end()) return found->second.texture;

  const std::string_view id = app_icon_svg_id(kind);
  std::vector<Candidate> sources = candidates(kind);
  sources.push_back({sprite_wrapper(sprite_definitions(), id, pixel_size), IconSource::sprite});

  Entry entry;
  entry.name = "app-icon-" + std::string(id) + "-" + std::to_string(pixel_size) + "px";
  for (const Candidate &candidate : sources) {
    auto mask = rasterize_ ? rasterize_(candidate.svg, pixel_size) : std::nullopt;
    // Only a failed rasterisation leads to the next drawing. Once a mask exists the loop ends, and
    // a failed upload is stored as no texture with source none.
    if (!mask) continue;
    const int side = static_cast<int>(pixel_size);
    entry.texture = bound->upload(entry.name, side, side, *mask);
    entry.source = entry.texture ? candidate.source : IconSource::none;
    break;
  }
  return textures.insert_or_assign(key, std::move(entry)).first->second.texture;
}

// The size is not clamped here, so the key must hold a size within 8 to 96. The pointer stays
// valid while entries are added, but not after clear or after forget_binding for its binding.
const SvgIconTextureCache::Entry *SvgIconTextureCache::find(SvgIconTextureKey key) const {
  const auto textures = textures_.find(binding_);
  if (textures == textures_.end()) return nullptr;
  const auto found = textures->second.find(key);
  return found == textures->second.end() ? nullptr : &found->second;
}

// Drops the ids only; no texture is freed here.
void SvgIconTextureCache::clear() {
  textures_.clear();
  binding_ = 0;
}

std::size_t SvgIconTextureCache::size() const {
  const auto textures = textures_.find(binding_);
  return textures == textures_.end() ? 0 : textures->second.size();
}

void SvgIconTextureCache::forget_binding(std::uint64_t serial) {
  textures_.erase(serial);
  if (binding_ == serial) binding_ = 0;
}

SvgIconTextureCache &app_icon_texture_cache() {
  // Built on a thread's first call, which is when the default icon folders are worked out; a later
  // change of working folder does not alter them.
  thread_local SvgIconTextureCache cache;
  return cache;
}

std::size_t warm_app_icons(Context &ctx, toolkit::Renderer &renderer, std::uint32_t pixel_size) {
  // Must come first, since without a binding texture_id returns nothing for every kind.
  use_renderer(ctx, renderer);
  std::size_t made = 0;
  for (const AppIcon kind : all_app_icons())
    if (app_icon_texture_cache().texture_id(ctx, kind, pixel_size)) ++made;
  return made;
}

// ---- painting -------------------------------------------------------------------------------

void paint_app_icon(toolkit::Painter &painter, Rect rect, AppIcon kind, Color32 tint) {
  paint_app_icon(painter, rect, kind, tint, app_icon_texture_cache());
}

void paint_app_icon(toolkit::Painter &painter, Rect rect, AppIcon kind, Color32 tint,
                    SvgIconTextureCache &cache) {
  // A 40 x 30 rectangle gives a side of 24 points, which asks for a 48-pixel texture at 2 pixels
  // per point.
  const float side = std::min({rect.width(), rect.height(), kMaxIconSide});
  Context &ctx = painter.ctx();
  const std::uint32_t pixels = icon_pixel_size(side, ctx.pixels_per_point());
  if (const auto texture = cache.texture_id(ctx, kind, pixels)) {
    toolkit::RectShape shape;
    shape.rect = Rect::from_center_size(rect.center(), {side, side});
    // The mask is white, so multiplying by the tint gives the caller's colour with the mask's
    // alpha.
    shape.fill = tint;
    shape.fill_texture = *texture;
    shape.uv = Rect{{0, 0}, {1, 1}};
    painter.add(std::move(shape));
    return;
  }
  // The fallback receives the whole rectangle, not the reduced square.
  paint_fallback_icon(painter, rect, kind, tint);
}

std::optional<TextureId> load_svg_texture_from_bytes(Context &ctx, std::string_view name,
                                                     std::span<const std::uint8_t> svg,
                                                     std::uint32_t size) {
  const UploadBinding *bound = binding(ctx);
  // Checked before rendering, so no SVG work is done when nothing could take the result.
  if (bound == nullptr) return std::nullopt;
  const auto pixels = render_svg_rgba(svg, size, size);
  if (!pixels) return std::nullopt;
  const int side = static_cast<int>(size);
  // Nothing is cached on this path: each successful call makes another texture, and keeping track
  // of its id is up to the caller.
  return bound->upload(name, side, side, *pixels);
}

} // namespace ui::icons
