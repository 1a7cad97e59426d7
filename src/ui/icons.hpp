// The interface's monochrome icons and the SVG rendering behind them.
//
// Every icon is one of 75 kinds, painted by paint_app_icon: an SVG drawing rasterised once per
// kind and pixel size into a white mask texture, drawn tinted with the caller's colour. A kind
// draws, in this order of preference: its own built-in document (16 kinds), an "{id}.svg" file
// from the icon folders, the built-in document of "webcam", the sprite symbol of its id; when
// all of that fails to rasterise, a small vector drawing in points.
//
// Icon files may come from the working folder, which may be anyone's: they are read with a size
// limit and rendered from bytes with no base file, so a drawing can never pull in another file.
//
// Textures belong to the renderer bound to the context (use_renderer); the per-thread cache keeps
// only their ids, so it never touches GL, and binding another renderer empties it. Without a bound
// renderer nothing is rasterised and the fallback drawings are painted (headless passes).
#pragma once

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/image.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ui::toolkit {
class Renderer;
}

namespace ui::icons {

using toolkit::TextureId;

// In the order of their values; the names are the symbol ids in C++ spelling.
enum class AppIcon : std::uint8_t {
  game,
  check,
  microphone,
  webcam,
  offwebcam,
  call_mute,
  offheadphones,
  voiceroom,
  privateroom,
  blockingroom,
  live,
  screensharing,
  offscreen,
  offcall,
  play,
  pause,
  menu,
  add,
  search,
  panel,
  more,
  attach,
  emoji,
  wallet,
  user,
  users,
  megaphone,
  bookmark,
  gear,
  moon,
  sun,
  phone,
  photo,
  document,
  poll,
  location,
  info,
  pin,
  archive,
  mute,
  sound,
  timer,
  unread,
  block,
  clear,
  exit,
  trash,
  report,
  video,
  files,
  audio_files,
  links,
  voice_messages,
  gif,
  edit,
  copy,
  forwarding,
  receiving,
  quote,
  repeat,
  selections,
  close,
  additional_window,
  to_send,
  language,
  privacy,
  qr_code,
  save,
  update,
  pin_code,
  back,
  email_in,
  pass,
  eye,
  data,
};
inline constexpr std::size_t kAppIconCount = 75;
static_assert(static_cast<std::size_t>(AppIcon::data) + 1 == kAppIconCount);

// The symbol id, also the file name stem of a custom icon ("call-mute", "audioFiles").
std::string_view app_icon_svg_id(AppIcon kind);
// Every kind, in order.
std::span<const AppIcon> all_app_icons();

// Sizes: icons are at most 24 points; textures 8 to 96 pixels.
inline constexpr float kMaxIconSide = 24.0f;
inline constexpr std::uint32_t kMinIconPixels = 8;
inline constexpr std::uint32_t kMaxIconPixels = 96;
// Icon files larger than this are skipped.
inline constexpr std::size_t kMaxIconFileBytes = 1U << 20;
// SVG input larger than this, or a canvas side above the next, renders nothing.
inline constexpr std::size_t kMaxSvgBytes = 16U << 20;
inline constexpr std::uint32_t kMaxSvgCanvasSide = 4096;

// round(max(side, 1) * pixels per point), clamped to 8..96.
std::uint32_t icon_pixel_size(float side_points, float pixels_per_point);

// ---- textures -------------------------------------------------------------------------------

// Makes a width x height texture of straight-alpha RGBA pixels with linear filtering, clamped
// edges and no mipmaps; none when it cannot. The name is for the reader of a texture list.
using TextureUpload = std::function<std::optional<TextureId>(
    std::string_view name, int width, int height, std::span<const std::uint8_t> rgba)>;

// Binds the renderer whose textures this context's icons and SVG images use (once at start-up;
// binding the same renderer again changes nothing). The renderer must outlive the binding.
void use_renderer(toolkit::Context &ctx, toolkit::Renderer &renderer);
// Before the renderer goes (ahead of its GL context): removes the binding and empties the
// interface thread's cache; icons paint their fallback drawings until a renderer is bound again.
void release_renderer(toolkit::Context &ctx);
// Frees a texture the bound renderer made.
using TextureRelease = std::function<void(TextureId)>;
// The same with any texture maker (tests), and optionally its way to free them.
void set_texture_upload(toolkit::Context &ctx, TextureUpload upload, TextureRelease release = {});
// How the bound renderer frees its textures, held weakly: it expires when the binding goes (the
// renderer took its textures with it), so a late owner frees nothing. Empty without a binding
// or without a way to free.
std::weak_ptr<const TextureRelease> texture_release(toolkit::Context &ctx);

// A straight-alpha RGBA texture through the uploader bound to the context (avatars, pictures);
// none without a binding (headless passes) or when the upload fails.
std::optional<TextureId> upload_texture(toolkit::Context &ctx, std::string_view name, int width,
                                        int height, std::span<const std::uint8_t> rgba);
// Replaces the pixels of a texture made by the bound renderer (a video frame); false when no
// renderer is bound or the id is not its texture.
bool update_texture(toolkit::Context &ctx, TextureId id, int width, int height,
                    std::span<const std::uint8_t> rgba);

// ---- icon sources ---------------------------------------------------------------------------

// Appends base/"icons" and then base/"icons"/"custom".
void push_icon_directories(std::vector<std::filesystem::path> &folders,
                           const std::filesystem::path &base);
// The icon folders of this process: the application data folder's, the executable's folder's,
// then the working folder's (with its three developer folders); folders whose base is unknown
// are left out.
std::vector<std::filesystem::path> default_icon_directories();

// The sprite's definitions: its text between the end of the root's opening tag and the closing
// root tag, with every fill written "#eef4f8" or "#EEF4F8" made "#000000".
std::string prepare_sprite_definitions(std::string_view sprite);
// The generated document that draws one sprite symbol with the wrapper's strokes.
std::string sprite_wrapper(std::string_view definitions, std::string_view id,
                           std::uint32_t pixel_size);

// A rasteriser of icon masks: SVG text to pixel_size x pixel_size mask pixels, none on failure.
using IconRasterizer = std::function<std::optional<std::vector<std::uint8_t>>(
    std::string_view svg, std::uint32_t pixel_size)>;
// Parses with default options, stretches the drawing over the square and takes svg_mask_rgba.
std::optional<std::vector<std::uint8_t>> rasterize_icon_mask(std::string_view svg,
                                                             std::uint32_t pixel_size);

struct SvgIconTextureKey {
  AppIcon kind = AppIcon::game;
  std::uint32_t pixel_size = 0;
  friend bool operator==(const SvgIconTextureKey &, const SvgIconTextureKey &) = default;
};

struct SvgIconTextureKeyHash {
  std::size_t operator()(const SvgIconTextureKey &key) const {
    return (static_cast<std::size_t>(key.kind) << 32) ^ key.pixel_size;
  }
};

// Where an icon's drawing came from (for the reader of a cache and for tests).
enum class IconSource : std::uint8_t { own_document, file, webcam_document, sprite, none };

class SvgIconTextureCache {
public:
  explicit SvgIconTextureCache(
      std::vector<std::filesystem::path> folders = default_icon_directories(),
      IconRasterizer rasterize = rasterize_icon_mask);

  // The texture of (kind, pixel size clamped to 8..96), made on the first request; none when
  // the kind has no drawing at this size (remembered) or no renderer is bound to the context
  // (not remembered).
  std::optional<TextureId> texture_id(toolkit::Context &ctx, AppIcon kind,
                                      std::uint32_t pixel_size);

  struct Entry {
    std::optional<TextureId> texture;
    IconSource source = IconSource::none;
    std::string name; // "app-icon-{id}-{size}px"
  };
  // Of the binding last asked for.
  const Entry *find(SvgIconTextureKey key) const;
  std::size_t size() const;
  // Forgets every texture id (the renderer that owns them is going away).
  void clear();
  // Forgets the ids of one binding (its renderer is going away); the other windows' stay.
  void forget_binding(std::uint64_t serial);

private:
  struct Candidate {
    std::string svg;
    IconSource source;
  };
  std::vector<Candidate> candidates(AppIcon kind);
  const std::string &sprite_definitions();

  std::vector<std::filesystem::path> folders_;
  IconRasterizer rasterize_;
  std::optional<std::string> sprite_definitions_;
  using Textures = std::unordered_map<SvgIconTextureKey, Entry, SvgIconTextureKeyHash>;
  // By renderer binding: each window of the thread draws with its own renderer's ids.
  std::unordered_map<std::uint64_t, Textures> textures_;
  std::uint64_t binding_ = 0; // the binding last asked for
};

// The interface thread's cache (APP_ICON_TEXTURE_CACHE), made on first use with the default
// folders.
SvgIconTextureCache &app_icon_texture_cache();

// Binds the renderer and fills the interface thread's cache for every kind at one pixel size
// (start-up: icon_pixel_size(24, pixels per point)). Returns how many kinds got a texture.
std::size_t warm_app_icons(toolkit::Context &ctx, toolkit::Renderer &renderer,
                           std::uint32_t pixel_size);

// ---- painting -------------------------------------------------------------------------------

// The common icon painter: a square of side min(width, height, 24) on the rectangle's centre.
void paint_app_icon(toolkit::Painter &painter, toolkit::Rect rect, AppIcon kind,
                    toolkit::Color32 tint);
// The same from a cache of the caller's.
void paint_app_icon(toolkit::Painter &painter, toolkit::Rect rect, AppIcon kind,
                    toolkit::Color32 tint, SvgIconTextureCache &cache);
// The drawing in points used when a kind has no texture.
void paint_fallback_icon(toolkit::Painter &painter, toolkit::Rect rect, AppIcon kind,
                         toolkit::Color32 tint);

// ---- SVG rendering --------------------------------------------------------------------------

// Each pixel white, with alpha the largest of its four channels.
std::vector<std::uint8_t> svg_mask_rgba(std::span<const std::uint8_t> rgba);
// Straight-alpha pixels of exactly width x height, the drawing stretched over them; none when
// the bytes are not UTF-8, do not parse, or cannot be rendered.
std::optional<std::vector<std::uint8_t>> render_svg_rgba(std::span<const std::uint8_t> svg,
                                                         std::uint32_t width, std::uint32_t height);
// The drawing's size in pixels (its width and height, else its view box, else 100 x 100), or why
// it cannot be read (not UTF-8, too large, the SVG reader's own text).
std::expected<std::pair<double, double>, std::string> svg_size(std::span<const std::uint8_t> svg);
// A size x size square covered by the drawing at one scale, the longer side cropped evenly.
std::optional<std::vector<std::uint8_t>> render_svg_avatar_rgba(std::span<const std::uint8_t> svg,
                                                                std::uint32_t size);
// Avatar files larger than this are refused.
inline constexpr std::size_t kMaxAvatarFileBytes = kMaxSvgBytes;
// A 512 x 512 image of an SVG avatar file, or "Could not read the avatar: …", "Could not render
// the SVG avatar." or "Could not prepare the avatar image.".
std::expected<toolkit::RgbaImage, std::string>
normalized_svg_avatar_image(const std::filesystem::path &path);
// A size x size texture of the drawing through the context's renderer; none on any failure.
std::optional<TextureId> load_svg_texture_from_bytes(toolkit::Context &ctx, std::string_view name,
                                                     std::span<const std::uint8_t> svg,
                                                     std::uint32_t size);

// Reads a regular file of at most `limit` bytes; none for anything else. The error is the
// system's text, or a size message.
std::expected<std::string, std::string> read_bounded_file(const std::filesystem::path &path,
                                                          std::size_t limit);

} // namespace ui::icons
