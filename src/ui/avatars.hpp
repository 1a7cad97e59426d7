// Avatar textures: an avatar value (a file path, inline image data or nothing) turned once into a
// 192 x 192 texture kept in the application state's cache, and the one round-avatar painter of
// every screen, with the initials when there is no picture.
//
// Values come from peers and servers, so they are honoured only as inline data or as a regular
// file whose real path lies in the program's own avatar, background or media folders; every
// decode has the same limits (checked from the header before any pixel is allocated), SVG is
// rendered from memory with no base file. A value that gave no picture is tried again after a
// few seconds, or sooner when its file changes: never on every frame, never never. Interface
// thread only; the decoding helpers at the top are pure and run anywhere.
#pragma once

#include "ui/toolkit/image.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// Straight-alpha RGBA bytes to premultiplied, same length (resampling needs premultiplied pixels,
// or transparent ones lend their colour to their neighbours).
std::vector<std::uint8_t> rgba_to_premultiplied(std::span<const std::uint8_t> pixels);
// The image's centred square (left and top halves rounded down), premultiplied; empty for an
// image with a zero side.
ui::toolkit::RgbaImage premultiplied_centred_square(const ui::toolkit::RgbaImage &image);

inline constexpr int kAvatarTextureSide = 192;
// Decoded pictures larger than this on either side, or of more pixel memory, are refused.
inline constexpr int kMaxAvatarImageSide = 4096;
inline constexpr std::size_t kMaxDecodedImageBytes = 64U << 20;
inline constexpr std::size_t kMinInlineImageBytes = 22;
inline constexpr std::size_t kMaxInlineAvatarBytes = 2'000'000;
// Files read for a picture: rasters, and SVG drawings (smaller: librsvg's work grows with them).
inline constexpr std::size_t kMaxImageFileBytes = 32U << 20;
inline constexpr std::size_t kMaxSvgImageBytes = 2U << 20;
inline constexpr std::string_view kProductLogoValue = "logo_Velmoro.png";
inline constexpr std::string_view kProductLogoKey = "builtin-velmora-bot-avatar";
// How long a value that gave no picture rests before it is tried again.
inline constexpr std::chrono::milliseconds kRetryAfterFailure{4000};
// How often the file of such a value is looked at for a change meanwhile.
inline constexpr std::chrono::milliseconds kFailedFileCheck{500};

// Standard base64, leniently: space, tab, line feed, carriage return and form feed are skipped,
// the first "=" ends the data, bits left over are dropped; any other character gives none.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The largest picture a decode accepts, checked on the header before any pixel is decoded.
struct ImageLimits {
  int max_side = kMaxAvatarImageSide;
  std::size_t max_decoded_bytes = kMaxDecodedImageBytes;
};

// Encoded PNG, JPEG or WebP bytes (the format from the bytes) to straight-alpha RGBA, within the
// limits; none for anything else.
std::optional<ui::toolkit::RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                         ImageLimits limits = {});
// The same for a file's bytes whose extension must name the format the bytes are in (png, jpg,
// jpeg, webp, gif or bmp).
std::optional<ui::toolkit::RgbaImage> decode_image_file_bytes(std::span<const std::uint8_t> bytes,
                                                              std::string_view extension,
                                                              ImageLimits limits = {});
// The same with the reason when there is none: an unknown format, contents of another format,
// a picture above the limits (told from its header, nothing decoded), or the decoder's own text.
std::expected<ui::toolkit::RgbaImage, std::string>
decode_image_file_bytes_or_error(std::span<const std::uint8_t> bytes, std::string_view extension,
                                 ImageLimits limits = {});
// An inline "data:image/png;base64," or "data:image/jpeg;base64," value of 22 to 2,000,000
// bytes (untrimmed), decoded with the limits whatever the header said.
std::optional<ui::toolkit::RgbaImage> decode_shared_raster(std::string_view value);

// Where stored pictures live: the application data folder's "avatar" folder (backgrounds are in
// its "background" folder).
std::filesystem::path avatar_directory();
// The real location of a stored picture (absolute, or relative to the application data folder)
// when it is a regular file inside the "avatar" folder or an account's media cache (a "files"
// folder under "data"); none for anything else, links that lead out included.
std::optional<std::filesystem::path> stored_picture_file(const std::filesystem::path &path);
// Reads such a file, opened without blocking, when it holds at most `limit` bytes.
std::optional<std::string> read_stored_image_file(const std::filesystem::path &path,
                                                  std::size_t limit);

// A texture with its size in pixels.
struct SizedTexture {
  std::uint64_t id = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const SizedTexture &, const SizedTexture &) = default;
};

// The shared texture cache of avatars and backgrounds: key text to texture, plus the values that
// gave none and when they may be tried again.
struct TextureCache {
  struct Failure {
    std::chrono::steady_clock::time_point retry_at;
    std::chrono::steady_clock::time_point next_file_check;
    std::optional<std::filesystem::path> file; // the resolved file of a path value
    std::optional<std::filesystem::file_time_type> modified;
    std::uintmax_t size = 0;
  };
  // Found by a hash of the length and three short samples; equal only to the whole value.
  struct SampledHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view value) const;
  };
  // Value to cache key, so that a frame neither hashes a long inline value again nor builds a
  // path; emptied when it holds too much.
  using KeyMemo = std::unordered_map<std::string, std::string, SampledHash, std::equal_to<>>;
  std::unordered_map<std::string, SizedTexture> textures;
  std::unordered_map<std::string, Failure> failures;
  KeyMemo avatar_keys;
  KeyMemo background_keys;
  std::size_t memo_bytes = 0;
  // The monotonic clock of the retry rule (tests move it).
  std::function<std::chrono::steady_clock::time_point()> clock;

  std::chrono::steady_clock::time_point now() const {
    return clock ? clock() : std::chrono::steady_clock::now();
  }
  std::size_t size() const { return textures.size(); }
  bool contains(const std::string &key) const { return textures.contains(key); }
  // Drops the key's texture and failure, so that its next request decodes again.
  void erase(const std::string &key) {
    textures.erase(key);
    failures.erase(key);
  }
  // True when the key gave no picture and may not be tried yet.
  bool resting(const std::string &key);
  // Remembers a failure of the key (with the file of a path value).
  void failed(const std::string &key, std::optional<std::filesystem::path> file);
  // The key `make` gives for a non-blank value, worked out once per value; null for none.
  const std::string *
  key_for(KeyMemo &memo, const std::string &value,
          std::optional<std::string> (*make)(const std::optional<std::string> &));
};
using AvatarCache = TextureCache;

// The key a value is cached under: "remote-avatar-{FNV-1a}" for inline data, the resolved path
// otherwise; none for an absent or blank value.
std::optional<std::string> avatar_cache_key(const std::optional<std::string> &value);
// A stored path: absolute kept, relative joined to the application data folder.
std::filesystem::path resolve_avatar_path(std::string_view value);

// The label the profile form shows for a value: "Synced profile image" (or its Russian) for
// inline data, else the file name (the whole trimmed value when it has none or it is not UTF-8).
std::string avatar_display_label(std::string_view value, bool russian);

// A decoded picture as a 192 x 192 avatar texture: its centred square, Lanczos-3 resized; none
// for a zero side or without an uploader.
std::optional<std::uint64_t> load_prefiltered_avatar_texture(ui::toolkit::Context &ctx,
                                                             const std::string &name,
                                                             const ui::toolkit::RgbaImage &image);

// The texture of the value, decoded on first use (needs a texture uploader bound to the context).
std::optional<std::uint64_t> avatar_texture_from_cache(AvatarCache &cache,
                                                       ui::toolkit::Context &ctx,
                                                       const std::optional<std::string> &value);

// The whole texture stretched over `rect`, faded with the painter.
void paint_texture(ui::toolkit::Painter &painter, std::uint64_t texture,
                   const ui::toolkit::Rect &rect);

// The first scalar value of each of the first two white-space-separated words, as written.
std::string initials(std::string_view name);
// What the painter shows: the initials upper-cased (full Unicode case mapping); "?" without words.
std::string avatar_initials(std::string_view name);

// A round avatar of `radius` at `centre` with the glass ring: the texture, or the initials of
// `name` on a blue disc; a green mark when online.
void paint_avatar_with_texture(ui::toolkit::Painter &painter, std::string_view name,
                               std::optional<std::uint64_t> texture, bool online,
                               ui::toolkit::Vec2 centre, float radius);

} // namespace screens::avatars
