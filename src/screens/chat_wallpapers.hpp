// Chat wallpapers: the value the user chose, its texture, and the files added from the gallery.
//
// A value is empty (no wallpaper), exactly "builtin:1" to "builtin:4" after trimming (one of the
// four pictures carried in the program), or else the path of an image file, absolute or relative
// to the application data folder. Added images are stored as
// "avatar/background/chat_wallpaper_{nanoseconds}.jpg" (forward slashes) in a private folder
// (0700), each file private too (0600); only files directly in that folder are ever deleted.
// Textures are cached by their name, so one value always gives one texture. Interface thread
// only: the decoding, encoding and deleting run where the Part of the gallery puts them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/glass.hpp"
#include "ui/toolkit/image.hpp"

namespace ui::toolkit {
class Context;
}

namespace screens::chat_wallpapers {

inline constexpr int builtin_count = 4;
// Files above this, or pictures wider or higher than the next, are not opened.
inline constexpr std::size_t max_image_file_bytes = 64u << 20;
inline constexpr int max_image_side = 8192;
inline constexpr std::string_view stored_prefix = "chat_wallpaper_";

// 1 to 4 for an exact built-in value (after trimming), else none.
std::optional<int> builtin_index(std::string_view value);
// The JPEG bytes of built-in picture 1 to 4.
std::span<const std::uint8_t> builtin_jpeg(int index);

// The texture name of a value: the trimmed built-in value, or "global-chat-wallpaper-" and the
// 64-bit FNV-1a hash of the trimmed value's bytes; none for a blank value.
std::optional<std::string> texture_name(std::string_view value);

// Texture name to texture, for the program's run.
using TextureCache = std::unordered_map<std::string, ui::glass::Wallpaper>;

// The texture of a value (decoded once per name); none for no value, a blank one, a missing file
// or one that does not decode, or without a texture uploader.
std::optional<ui::glass::Wallpaper>
load_chat_wallpaper_texture(ui::toolkit::Context &ctx, TextureCache &cache,
                            const std::optional<std::string> &value);

// "{app data}/avatar/background".
std::filesystem::path stored_folder();
// Decodes an image file as a raster picture (its format from its bytes); the error text is the
// system's or the decoder's.
std::expected<ui::toolkit::RgbaImage, std::string>
decode_image_file(const std::filesystem::path &path);
// The same over bytes in memory.
std::expected<ui::toolkit::RgbaImage, std::string>
decode_image_file_bytes(std::span<const std::uint8_t> bytes);
// Stores the picked image as a new JPEG in the stored folder; the value (relative path) or the
// status text: "Could not open the image: {}", "Could not create the background folder: {}" or
// the JPEG writer's error.
std::expected<std::string, std::string> store_added_wallpaper(const std::filesystem::path &picked);

enum class DeleteOutcome : std::uint8_t { refused, deleted, failed };
// Removes the value's file only when it lies directly in the stored folder (after resolving
// links); `error` receives the system's text when the removal fails.
DeleteOutcome delete_stored_wallpaper(std::string_view value, std::string &error);

// Whether a file of the stored folder is a gallery picture: "chat_wallpaper…jpg", 14 bytes at
// least (the name as bytes, an ill-formed sequence counting as U+FFFD).
bool is_gallery_file_name(std::string_view name);
// The values of the stored wallpapers (regular files, never links), in byte order of their
// names: the upload order while the time stamps have as many digits.
std::vector<std::string> stored_wallpaper_values();

// The gallery's grid: max(1, floor(width / 170)) columns of 154-point cards.
inline constexpr float gallery_card_width = 154.0f;
inline constexpr float gallery_card_height = 104.0f;
inline constexpr float gallery_column_width = 170.0f;
int gallery_columns(float available_width);
// The card outlined as chosen: the current value, or builtin:4 while none is set.
bool gallery_card_selected(const std::optional<std::string> &current, std::string_view value);
// The grid's height for these cards in this width: each row a card and its caption (22) or
// Delete row (42), 10 between rows, at most 460 (the rest scrolls).
struct GalleryEntry;
float gallery_grid_height(std::span<const GalleryEntry> entries, float available_width);
// A thumbnail's size: the largest within 240 x 160 with the picture's aspect (at least 1 x 1).
inline constexpr int thumbnail_max_width = 240;
inline constexpr int thumbnail_max_height = 160;
std::pair<int, int> thumbnail_size(int width, int height);

// A thumbnail texture of the gallery, freed with the entry.
struct Thumbnail {
  std::uint64_t id = 0;
  int width = 0;
  int height = 0;
};

// One picture the gallery shows.
struct GalleryEntry {
  std::string value;
  Thumbnail texture;
  bool builtin = false;
};

struct State {
  bool wallpaper_gallery_open = false;
  std::vector<GalleryEntry> wallpaper_gallery;
  TextureCache textures;
};

} // namespace screens::chat_wallpapers
