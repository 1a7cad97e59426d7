// Avatar textures: an avatar value (a file path, inline image data or nothing) turned once into a
// 192 x 192 texture kept in the application state's cache, and the one round-avatar painter of
// every screen, with the initials when there is no picture.
//
// Values come from peers and servers: inline data and files are read with size and dimension
// limits, and anything that does not decode is remembered as having no picture, so a broken
// avatar costs one attempt, not one per frame. Interface thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui::toolkit {
class Context;
class Painter;
struct Vec2;
struct Rect;
} // namespace ui::toolkit

namespace screens::avatars {

// RGBA bytes with premultiplied alpha to straight alpha, same length: alpha 0 gives four zero
// bytes; otherwise each colour byte c becomes min(255, (c * 255 + a / 2) / a) and alpha is kept.
// A trailing partial pixel is copied as it is.
std::vector<std::uint8_t> premultiplied_rgba_to_rgba(std::span<const std::uint8_t> pixels);

inline constexpr int kAvatarTextureSide = 192;
// Decoded pictures larger than this on either side are refused.
inline constexpr int kMaxAvatarImageSide = 4096;
inline constexpr std::size_t kMaxInlineAvatarBytes = 2'000'000;

// Key text to texture (0 for a value that gave no picture).
using AvatarCache = std::unordered_map<std::string, std::uint64_t>;

// The key a value is cached under: "remote-avatar-{FNV-1a}" for inline data, the resolved path
// otherwise; none for an absent or blank value.
std::optional<std::string> avatar_cache_key(const std::optional<std::string> &value);
// A stored path: absolute kept, relative joined to the application data folder.
std::filesystem::path resolve_avatar_path(std::string_view value);

// The texture of the value, decoded on first use (needs a texture uploader bound to the context).
std::optional<std::uint64_t> avatar_texture_from_cache(AvatarCache &cache,
                                                       ui::toolkit::Context &ctx,
                                                       const std::optional<std::string> &value);

// The whole texture stretched over `rect`, faded with the painter.
void paint_texture(ui::toolkit::Painter &painter, std::uint64_t texture,
                   const ui::toolkit::Rect &rect);

// The first character of each of the first two words, upper-cased; "?" without words.
std::string avatar_initials(std::string_view name);

// A round avatar of `radius` at `centre` with the glass ring: the texture, or the initials of
// `name` on a blue disc; a green mark when online.
void paint_avatar_with_texture(ui::toolkit::Painter &painter, std::string_view name,
                               std::optional<std::uint64_t> texture, bool online,
                               ui::toolkit::Vec2 centre, float radius);

} // namespace screens::avatars
