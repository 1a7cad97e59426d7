// Full pictures and backgrounds; they share the decoders, limits and cache of the avatars.
#include "ui/image_textures.hpp"

#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/attachment_files.hpp"
#include "ui/backgrounds.hpp"
#include "ui/chat_panel_styles.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/lanczos.hpp"

#include <algorithm>
#include <cmath>

namespace ui::image_textures {
namespace {

namespace fs = std::filesystem;
namespace av = screens::avatars;

// A view, not a copy: the string must outlive its use, which is why callers keep the file's bytes
// in a local across the decode.
std::span<const std::uint8_t> bytes_of(const std::string &text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// Judged by the extension alone, in any ASCII case, so "a.SVG" counts; the content is not looked
// at.
bool has_svg_extension(const fs::path &path) {
  return common::text_case::to_lower_ascii(path.extension().string()) == ".svg";
}

// The sample is registered only after the upload succeeds, because it is filed under the new
// texture id.
std::optional<SizedTexture> upload(toolkit::Context &ctx, std::string_view name,
                                   const toolkit::RgbaImage &image) {
  const auto id = icons::upload_texture(ctx, name, image.width, image.height, image.pixels);
  if (!id) return std::nullopt;
  if (is_wallpaper_name(name)) chat_panel_styles::register_wallpaper_sample(ctx, *id, image);
  return SizedTexture{*id, image.width, image.height};
}

// Scaled premultiplied, so that transparent pixels lend no colour to their neighbours.
std::optional<toolkit::RgbaImage> scaled(const toolkit::RgbaImage &image, int width, int height) {
  const std::vector<std::uint8_t> source = av::rgba_to_premultiplied(image.pixels);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  if (!toolkit::lanczos3_resize(source, image.width, image.height, out, width, height))
    return std::nullopt;
  return toolkit::RgbaImage{width, height, av::premultiplied_rgba_to_rgba(out)};
}

// Takes either an inline data URL, recognised after leading whitespace, or a path. SVG files are
// turned down here, though load_texture_from_path accepts them, so an SVG background ends as a
// failure in the cache.
std::optional<toolkit::RgbaImage> decode_background(const std::string &value) {
  if (common::utf8::trim_start(value).starts_with("data:image/"))
    return av::decode_shared_raster(value);
  const fs::path path = av::resolve_avatar_path(value);
  if (has_svg_extension(path)) return std::nullopt;
  const auto bytes = av::read_stored_image_file(path, av::kMaxImageFileBytes);
  if (!bytes) return std::nullopt;
  return av::decode_image_file_bytes(bytes_of(*bytes), path.extension().string());
}

// A side of 1 or less draws nothing, and a NaN side fails the comparison as well.
bool paintable(toolkit::Rect rect) { return rect.width() > 1.0f && rect.height() > 1.0f; }

// Stretches the part of the texture inside uv over rect. The fit painter adjusts rect and the
// cover painter adjusts uv; the rest is shared.
void paint_region(toolkit::Painter &painter, const SizedTexture &texture, toolkit::Rect rect,
                  toolkit::Rect uv, toolkit::CornerRadius radius, toolkit::Color32 tint) {
  toolkit::RectShape shape = toolkit::RectShape::filled(rect, radius, tint);
  shape.fill_texture = texture.id;
  shape.uv = uv;
  painter.rect(std::move(shape));
}

// Raising both sides to at least 1 avoids a division by zero and keeps the result above zero, so
// callers can divide by it in turn.
float aspect(float width, float height) { return std::max(width, 1.0f) / std::max(height, 1.0f); }

} // namespace

// "wallpaper" may stand anywhere in the name, "builtin:" only at its start. Both are
// case-sensitive.
bool is_wallpaper_name(std::string_view name) {
  return name.find("wallpaper") != std::string_view::npos || name.starts_with("builtin:");
}

// The extension picks the route. An SVG has its own byte cap and is reported as a square of
// kSvgPictureSide, whatever shape the drawing has; other files keep their decoded size and go
// through upload.
std::optional<SizedTexture> load_texture_from_path(toolkit::Context &ctx, std::string_view name,
                                                   const fs::path &path) {
  if (has_svg_extension(path)) {
    const auto svg = icons::read_bounded_file(path, av::kMaxSvgImageBytes);
    if (!svg) return std::nullopt;
    const auto id = icons::load_svg_texture_from_bytes(ctx, name, bytes_of(*svg), kSvgPictureSide);
    if (!id) return std::nullopt;
    return SizedTexture{*id, static_cast<int>(kSvgPictureSide), static_cast<int>(kSvgPictureSide)};
  }
  const auto bytes = icons::read_bounded_file(path, av::kMaxImageFileBytes);
  if (!bytes) return std::nullopt;
  const auto image = av::decode_image_file_bytes(bytes_of(*bytes), path.extension().string());
  if (!image) return std::nullopt;
  return upload(ctx, name, *image);
}

std::optional<SizedTexture> load_texture_from_bytes(toolkit::Context &ctx, std::string_view name,
                                                    std::span<const std::uint8_t> bytes) {
  const auto image = av::decode_image_bytes(bytes);
  if (!image) return std::nullopt;
  return upload(ctx, name, *image);
}

// Inline images are keyed by a hash, so the long data text isn't the key itself. Other values are
// keyed by resolved path, so two spellings that resolve alike share one texture. The
// "remote-background-" prefix is tested again in background_texture_from_cache; change both
// together.
std::optional<std::string> background_cache_key(const std::optional<std::string> &value) {
  if (!value || common::utf8::is_blank(*value)) return std::nullopt;
  if (common::utf8::trim_start(*value).starts_with("data:image/"))
    return "remote-background-" + std::to_string(backgrounds::fnv1a_64(*value));
  std::string key;
  common::utf8::append_valid(key, av::resolve_avatar_path(*value).string());
  return key;
}

// Shrinks but never enlarges. If the limit were 2000, 4000 × 3000 would become 2000 × 1500, and
// 8000 × 1 would become 2000 × 1, since the height of 0.25 rounds to 0 and is raised to 1. The
// results are whole numbers, so the caller's cast to int drops no fraction.
toolkit::Vec2 background_size(int width, int height) {
  const int longer = std::max(width, height);
  if (longer <= kMaxBackgroundSide) return {static_cast<float>(width), static_cast<float>(height)};
  const double scale = static_cast<double>(kMaxBackgroundSide) / longer;
  return {static_cast<float>(std::max(1.0, std::round(width * scale))),
          static_cast<float>(std::max(1.0, std::round(height * scale)))};
}

// Looks for a ready texture first, then for a recent failure, and only then decodes, scales and
// uploads. Whatever the outcome, it is recorded under the key, so later calls can answer from the
// cache.
std::optional<SizedTexture> background_texture_from_cache(TextureCache &cache,
                                                          toolkit::Context &ctx,
                                                          const std::optional<std::string> &value) {
  if (!value || common::utf8::is_blank(*value)) return std::nullopt;
  const std::string *key = cache.key_for(cache.background_keys, *value, background_cache_key);
  if (key == nullptr) return std::nullopt;
  if (const auto found = cache.textures.find(*key); found != cache.textures.end())
    return found->second;
  // Comes after the texture lookup, so a picture that is already loaded is returned without asking
  // about failures.
  if (cache.resting(*key)) return std::nullopt;
  std::optional<SizedTexture> texture;
  if (auto image = decode_background(*value); image && image->width > 0 && image->height > 0) {
    const toolkit::Vec2 size = background_size(image->width, image->height);
    const int w = static_cast<int>(size.x);
    const int h = static_cast<int>(size.y);
    // Resized only when the size changes. A failed resize leaves image empty, which skips the
    // upload and lands in the failure branch below.
    if (w != image->width || h != image->height) image = scaled(*image, w, h);
    if (image) {
      const auto id = icons::upload_texture(ctx, *key, image->width, image->height, image->pixels);
      if (id) texture = SizedTexture{*id, image->width, image->height};
    }
  }
  if (texture) {
    cache.textures.emplace(*key, *texture);
  } else {
    // A data URL has no file behind it, so the failure is recorded without a path; for other
    // values the resolved path goes along.
    std::optional<fs::path> file;
    if (!key->starts_with("remote-background-")) file = av::resolve_avatar_path(*value);
    cache.failed(*key, std::move(file));
  }
  return texture;
}

std::optional<SizedTexture>
attachment_texture_from_cache(TextureCache &cache, toolkit::Context &ctx,
                              const client_core::models::Attachment &attachment) {
  if (screens::attachment_files::attachment_kind(attachment) !=
      screens::message_payloads::AttachmentKind::image)
    return std::nullopt;
  const std::string path = common::utf8::trimmed(attachment.local_path);
  if (path.empty()) return std::nullopt;
  // Both id and path are in the key, as in "attachment-7-/tmp/a.png", so an attachment whose local
  // path changes is loaded anew rather than served the old picture.
  std::string key = "attachment-" + std::to_string(attachment.id) + "-" + path;
  if (const auto found = cache.textures.find(key); found != cache.textures.end())
    return found->second;
  if (cache.resting(key)) return std::nullopt;
  // The error_code overload returns false where the other would throw. A missing file or a
  // directory therefore leaves texture empty and is recorded as a failure.
  std::error_code error;
  std::optional<SizedTexture> texture;
  if (fs::is_regular_file(path, error)) texture = load_texture_from_path(ctx, key, path);
  // The key is moved away only on success; the other branch still needs it.
  if (texture)
    cache.textures.emplace(std::move(key), *texture);
  else
    cache.failed(key, fs::path(path));
  return texture;
}

// Shows the whole picture, centred, with empty bands where the shapes differ. A 200 × 100 texture
// in a 100 × 100 rect has aspect 2 against 1, so it takes the full width and a height of 50.
toolkit::Rect fitted_rect(const SizedTexture &texture, toolkit::Rect rect) {
  const float ta = aspect(static_cast<float>(texture.width), static_cast<float>(texture.height));
  const float ra = aspect(rect.width(), rect.height());
  const toolkit::Vec2 size = ta > ra ? toolkit::Vec2{rect.width(), rect.width() / ta}
                                     : toolkit::Vec2{rect.height() * ta, rect.height()};
  return toolkit::Rect::from_center_size(rect.center(), size);
}

// Crops the longer direction evenly on both sides. For a 200 × 100 texture in a square rect, ra /
// ta is 0.5 and f is 0.25, so u runs from 0.25 to 0.75 with full height. A 100 × 200 texture gives
// the same range in v. Equal aspects give g = 0, the full texture.
toolkit::Rect cover_uv(const SizedTexture &texture, toolkit::Rect rect) {
  const float ta = aspect(static_cast<float>(texture.width), static_cast<float>(texture.height));
  const float ra = aspect(rect.width(), rect.height());
  if (ta > ra) {
    const float f = (1.0f - ra / ta) / 2.0f;
    return {{f, 0.0f}, {f + ra / ta, 1.0f}};
  }
  const float g = (1.0f - ta / ra) / 2.0f;
  return {{0.0f, g}, {1.0f, g + ta / ra}};
}

// The radius is applied to the fitted rect, so the rounded corners sit on the picture itself and
// not on the area given.
void paint_texture_fit_rounded(toolkit::Painter &painter, const SizedTexture &texture,
                               toolkit::Rect rect, toolkit::CornerRadius radius,
                               toolkit::Color32 tint) {
  if (!paintable(rect)) return;
  paint_region(painter, texture, fitted_rect(texture, rect), {{0, 0}, {1, 1}}, radius, tint);
}

// Here the whole rect is filled, so the rounded corners are those of the area and the overflow is
// cut from the texture.
void paint_texture_cover_rounded(toolkit::Painter &painter, const SizedTexture &texture,
                                 toolkit::Rect rect, toolkit::CornerRadius radius,
                                 toolkit::Color32 tint) {
  if (!paintable(rect)) return;
  paint_region(painter, texture, rect, cover_uv(texture, rect), radius, tint);
}

} // namespace ui::image_textures
