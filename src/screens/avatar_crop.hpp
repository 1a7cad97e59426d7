// The crop editor of avatars and background photos: the picked picture, the crop frame in picture
// pixels and the six targets with their output sizes; flipping, turning, cutting and Lanczos
// scaling; and the private files the results are stored in ("avatar" in the application data
// folder: the folder 0700, every file 0600, each written whole under a fresh name and renamed).
// Pure apart from the file functions; interface thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ui/toolkit/basic_types.hpp"
#include "ui/toolkit/image.hpp"

namespace screens::avatar_crop {

enum class AvatarCropTarget : std::uint8_t {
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
OutputSize output_size(AvatarCropTarget target);
// Output width over height.
float aspect_of(AvatarCropTarget target);
// The first three are avatars and get the circle guide.
inline bool is_avatar(AvatarCropTarget target) {
  return target <= AvatarCropTarget::new_chat_avatar;
}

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
  std::optional<std::uint64_t> texture; // made on demand, dropped whenever the image changes
  AvatarCropTarget target = AvatarCropTarget::profile_avatar;
  int64_t chat_id = 0;          // the chat of the two chat targets
  ui::toolkit::RgbaImage image; // straight alpha, after any mirroring and turning
  std::string source_path;
  std::uint64_t revision = 0; // raised whenever the image changes; names the texture
  CropRect crop;

  // Drags corner 0 top-left, 1 top-right, 2 bottom-left or 3 bottom-right to `point` (picture
  // pixels): the opposite corner stays, the aspect is kept, the width stays between the minimum
  // (24 to 96 pixels, less on a small picture) and the room to the picture's edges.
  void resize_crop(int corner, ui::toolkit::Vec2 point);
};

// Pictures larger than this on either side are refused when opened, before decoding.
inline constexpr int max_picture_side = 8192;
// The shown texture is at most this many pixels on its longer side; the cut uses the full image.
inline constexpr int max_texture_side = 4096;

// The largest frame of the aspect (at least 0.1) inside 86 % of the picture on each side (each at
// least 1 pixel), centred on it.
CropRect initial_crop_rect(int width, int height, float aspect);

// The editor over the picked file, its frame centred, or the status line text: "Avatar file was
// not found.", "Avatar file must have a png, jpg, jpeg, or svg extension.", "Only png, jpg, jpeg,
// and svg avatars are supported.", "Could not open the avatar: " + why, the SVG renderer's text,
// or "Avatar image is empty.". A PNG or JPEG must be what its extension says; its size is read
// from the header first, so a huge one is refused undecoded.
std::expected<AvatarCropEditor, std::string> open_editor(const std::filesystem::path &path,
                                                         AvatarCropTarget target, int64_t chat_id);

// Mirrors the picture left to right; the frame stays.
void flip_horizontally(AvatarCropEditor &editor);
// Turns the picture a quarter clockwise; the frame starts over centred.
void rotate_quarter(AvatarCropEditor &editor);
// Moves the frame by (dx, dy) picture pixels, kept inside the picture.
void move_crop(AvatarCropEditor &editor, float dx, float dy);

// What the shown texture holds: the image itself, or scaled down to max_texture_side.
ui::toolkit::RgbaImage texture_image(const ui::toolkit::RgbaImage &image);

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

// Removes the temporaries that a picture write killed before its rename left in the avatar folder
// (PNG avatars) and in its background folder (JPEG photos and wallpapers): those whose writer is
// gone or that are older than `age`. The number removed.
std::size_t remove_stale_picture_temporaries(std::chrono::seconds age);

} // namespace screens::avatar_crop
