// The crop editor of avatars and background photos: the picked picture, the crop frame in picture
// pixels and the six purposes with their output sizes; flipping, turning, cutting and Lanczos
// scaling; and the private files the results are stored in ("avatar" in the application data
// folder: the folder 0700, every file 0600, each written whole under a fresh name and renamed).
// Pure apart from the file functions; interface thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ui/toolkit/image.hpp"

namespace screens::avatar_crop {

enum class CropPurpose : std::uint8_t {
  profile_avatar = 0,
  chat_avatar = 1,
  new_chat_avatar = 2,
  profile_background = 3,
  new_chat_background = 4,
  chat_background = 5,
};

struct OutputSize {
  int width = 0;
  int height = 0;
};
// 512 × 512 for the avatars, 1200 × 360 for the profile background, 1040 × 320 for the chats'.
OutputSize output_size(CropPurpose purpose);

// In picture pixels.
struct CropRect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  bool operator==(const CropRect &) const = default;
};

struct AvatarCropEditor {
  std::optional<std::uint64_t> preview_texture;
  CropPurpose purpose = CropPurpose::profile_avatar;
  int64_t target_id = 0;          // the chat of the chat purposes
  ui::toolkit::RgbaImage picture; // straight alpha
  CropRect crop;
  std::string source_path;
  std::uint64_t revision = 0; // raised whenever the picture changes
};

// Pictures larger than this on either side are refused when opened.
inline constexpr int max_picture_side = 8192;

// The frame of the purpose's aspect (at least 0.1) that fits inside 86 % of the picture on each
// side (each at least 1 pixel), centred on it.
CropRect centred_crop(int width, int height, CropPurpose purpose);

// The editor over the decoded file, its frame centred; the decoder's error otherwise.
std::expected<AvatarCropEditor, std::string> open_editor(const std::filesystem::path &path,
                                                         CropPurpose purpose, int64_t target_id);

// Mirrors the picture left to right; the frame stays.
void flip_horizontally(AvatarCropEditor &editor);
// Turns the picture a quarter clockwise; the frame starts over centred.
void rotate_quarter(AvatarCropEditor &editor);
// Moves the frame by (dx, dy) picture pixels, kept inside the picture.
void move_crop(AvatarCropEditor &editor, float dx, float dy);

// The frame clamped to the picture, cut out and scaled to `size` with Lanczos-3 (straight alpha
// in and out, scaled premultiplied); at least one pixel is always cut.
ui::toolkit::RgbaImage cut_and_scale(const ui::toolkit::RgbaImage &picture, CropRect crop,
                                     OutputSize size);

// "{app data}/avatar".
std::filesystem::path avatar_directory();
// "draft_" + the decimal 64-bit FNV-1a hash of the source path's text + ".png".
std::string draft_avatar_file_name(std::string_view source_path);

// Writes the picture as PNG in place of `path` (0600, whole or not at all). Errors: "Could not
// save the avatar: " + why.
std::expected<void, std::string> write_private_png(const ui::toolkit::RgbaImage &picture,
                                                   const std::filesystem::path &path);
// Creates the avatar folder (0700) and writes `{kind}_{id}.png` in it; the stored value
// "avatar/{kind}_{id}.png". Errors: "Could not create the avatar folder: " + why, or those of
// write_private_png.
std::expected<std::string, std::string> save_avatar_image(const ui::toolkit::RgbaImage &picture,
                                                          std::string_view kind, int64_t id);

} // namespace screens::avatar_crop
