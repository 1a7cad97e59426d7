// Full pictures as textures, backgrounds in the shared texture cache, and pictures painted fitted
// into or covering a rounded rectangle.
//
// Full pictures keep (nearly) their own size, under the decode limits of the avatars; a picture
// loaded under a name that holds "wallpaper" or begins with "builtin:" is also handed to the
// glass surfaces as their wallpaper sample. A background value has the forms of an avatar value
// without the product logo and SVG, is capped at 1600 pixels on its longer side, and shares the
// avatar cache (and its retry rule). Interface thread only.
#pragma once

#include "client_core/models.hpp"
#include "ui/avatars.hpp"
#include "ui/toolkit/shapes.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ui::toolkit {
class Context;
class Painter;
} // namespace ui::toolkit

namespace ui::image_textures {

using screens::avatars::SizedTexture;
using screens::avatars::TextureCache;

inline constexpr int kMaxBackgroundSide = 1600;
inline constexpr std::uint32_t kSvgPictureSide = 256;

// True for the names whose pictures become the glass wallpaper sample.
bool is_wallpaper_name(std::string_view name);

// The picture of a file the program chose (an SVG at 256 x 256); a new texture every call.
std::optional<SizedTexture> load_texture_from_path(toolkit::Context &ctx, std::string_view name,
                                                   const std::filesystem::path &path);
// The same for encoded bytes in memory (the format from the bytes; no SVG).
std::optional<SizedTexture> load_texture_from_bytes(toolkit::Context &ctx, std::string_view name,
                                                    std::span<const std::uint8_t> bytes);

// "remote-background-{FNV-1a}" for inline data, the resolved path otherwise; none for a blank
// value.
std::optional<std::string> background_cache_key(const std::optional<std::string> &value);
// The background texture of the value, decoded once per key.
std::optional<SizedTexture> background_texture_from_cache(TextureCache &cache,
                                                          toolkit::Context &ctx,
                                                          const std::optional<std::string> &value);

// A picture attachment's texture: its local file (an existing regular file) decoded once under
// "attachment-{id}-{path}"; none for other kinds and for a file that gives no picture (tried
// again after the cache's rest).
std::optional<SizedTexture>
attachment_texture_from_cache(TextureCache &cache, toolkit::Context &ctx,
                              const client_core::models::Attachment &attachment);

// The size of a picture of width x height as a background: both sides within 1600, aspect kept.
toolkit::Vec2 background_size(int width, int height);
// The rectangle the whole texture takes when fitted inside `rect`, centred.
toolkit::Rect fitted_rect(const SizedTexture &texture, toolkit::Rect rect);
// The part of the texture (in texture coordinates) that covers `rect`, cropped evenly.
toolkit::Rect cover_uv(const SizedTexture &texture, toolkit::Rect rect);

// Paint nothing for a rectangle at most 1 point wide or high. The tint multiplies the colours.
void paint_texture_fit_rounded(toolkit::Painter &painter, const SizedTexture &texture,
                               toolkit::Rect rect, toolkit::CornerRadius radius,
                               toolkit::Color32 tint);
void paint_texture_cover_rounded(toolkit::Painter &painter, const SizedTexture &texture,
                                 toolkit::Rect rect, toolkit::CornerRadius radius,
                                 toolkit::Color32 tint);

} // namespace ui::image_textures
