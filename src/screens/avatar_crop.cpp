#include "screens/avatar_crop.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/private_folder.hpp"
#include "common/services.hpp"
#include "screens/chat_wallpapers.hpp"
#include "screens/qr_export.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/toolkit/color.hpp"
#include "ui/toolkit/lanczos.hpp"

namespace screens::avatar_crop {
namespace {

namespace fs = std::filesystem;
using ui::toolkit::RgbaImage;

std::size_t offset(int width, int x, int y) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(x)) *
         4;
}

} // namespace

OutputSize output_size(CropPurpose purpose) {
  switch (purpose) {
  case CropPurpose::profile_background:
    return {1200, 360};
  case CropPurpose::new_chat_background:
  case CropPurpose::chat_background:
    return {1040, 320};
  default:
    return {512, 512};
  }
}

CropRect centred_crop(int width, int height, CropPurpose purpose) {
  const OutputSize out = output_size(purpose);
  const float aspect =
      std::max(static_cast<float>(out.width) / static_cast<float>(out.height), 0.1f);
  const float area_w = std::max(0.86f * static_cast<float>(width), 1.0f);
  const float area_h = std::max(0.86f * static_cast<float>(height), 1.0f);
  float w = area_w;
  float h = w / aspect;
  if (h > area_h) {
    h = area_h;
    w = h * aspect;
  }
  const float cx = static_cast<float>(width) / 2.0f;
  const float cy = static_cast<float>(height) / 2.0f;
  return {cx - w / 2.0f, cy - h / 2.0f, cx + w / 2.0f, cy + h / 2.0f};
}

std::expected<AvatarCropEditor, std::string> open_editor(const fs::path &path, CropPurpose purpose,
                                                         int64_t target_id) {
  auto decoded = screens::chat_wallpapers::decode_image_file(path);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (decoded->width > max_picture_side || decoded->height > max_picture_side)
    return std::unexpected(std::string("The picture is too large"));
  AvatarCropEditor editor;
  editor.purpose = purpose;
  editor.target_id = target_id;
  editor.picture = std::move(*decoded);
  editor.crop = centred_crop(editor.picture.width, editor.picture.height, purpose);
  editor.source_path = path.string();
  return editor;
}

void flip_horizontally(AvatarCropEditor &editor) {
  RgbaImage &p = editor.picture;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width / 2; ++x)
      std::swap_ranges(p.pixels.begin() + static_cast<std::ptrdiff_t>(offset(p.width, x, y)),
                       p.pixels.begin() + static_cast<std::ptrdiff_t>(offset(p.width, x, y) + 4),
                       p.pixels.begin() +
                           static_cast<std::ptrdiff_t>(offset(p.width, p.width - 1 - x, y)));
  editor.preview_texture.reset();
  ++editor.revision;
}

void rotate_quarter(AvatarCropEditor &editor) {
  const RgbaImage &p = editor.picture;
  RgbaImage turned;
  turned.width = p.height;
  turned.height = p.width;
  turned.pixels.resize(p.pixels.size());
  // Clockwise: the source's bottom-left corner becomes the top-left one.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int nx = p.height - 1 - y;
      const int ny = x;
      std::copy_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(offset(p.width, x, y)), 4,
                  turned.pixels.begin() +
                      static_cast<std::ptrdiff_t>(offset(turned.width, nx, ny)));
    }
  editor.picture = std::move(turned);
  editor.preview_texture.reset();
  ++editor.revision;
  editor.crop = centred_crop(editor.picture.width, editor.picture.height, editor.purpose);
}

void move_crop(AvatarCropEditor &editor, float dx, float dy) {
  CropRect &c = editor.crop;
  const float w = std::min(c.width(), static_cast<float>(editor.picture.width));
  const float h = std::min(c.height(), static_cast<float>(editor.picture.height));
  const float left =
      std::clamp(c.left + dx, 0.0f, std::max(static_cast<float>(editor.picture.width) - w, 0.0f));
  const float top =
      std::clamp(c.top + dy, 0.0f, std::max(static_cast<float>(editor.picture.height) - h, 0.0f));
  c = {left, top, left + w, top + h};
}

RgbaImage cut_and_scale(const RgbaImage &picture, CropRect crop, OutputSize size) {
  const int pw = std::max(picture.width, 1);
  const int ph = std::max(picture.height, 1);
  // Clamped to the picture, with the last column and row still inside it.
  const float left = std::clamp(crop.left, 0.0f, static_cast<float>(pw - 1));
  const float top = std::clamp(crop.top, 0.0f, static_cast<float>(ph - 1));
  const float right = std::clamp(crop.right, left, static_cast<float>(pw));
  const float bottom = std::clamp(crop.bottom, top, static_cast<float>(ph));
  const int x0 = static_cast<int>(std::floor(left));
  const int y0 = static_cast<int>(std::floor(top));
  const int w = std::clamp(static_cast<int>(std::lround(right - left)), 1, pw - x0);
  const int h = std::clamp(static_cast<int>(std::lround(bottom - top)), 1, ph - y0);

  std::vector<std::uint8_t> part(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  const bool has_pixels = picture.pixels.size() >= offset(pw, 0, ph);
  for (int y = 0; y < h && has_pixels; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t from = offset(picture.width, x0 + x, y0 + y);
      const std::size_t to = offset(w, x, y);
      const std::uint8_t a = picture.pixels[from + 3];
      for (int c = 0; c < 3; ++c)
        part[to + c] = ui::toolkit::Color32::premultiply(picture.pixels[from + c], a);
      part[to + 3] = a;
    }
  RgbaImage out;
  out.width = size.width;
  out.height = size.height;
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(size.width) * size.height * 4);
  if (!ui::toolkit::lanczos3_resize(part, w, h, scaled, size.width, size.height)) return out;
  out.pixels = screens::avatars::premultiplied_rgba_to_rgba(scaled);
  return out;
}

fs::path avatar_directory() { return services::app_data_directory() / "avatar"; }

std::string draft_avatar_file_name(std::string_view source_path) {
  return "draft_" + std::to_string(ui::backgrounds::fnv1a_64(source_path)) + ".png";
}

std::expected<void, std::string> write_private_png(const RgbaImage &picture, const fs::path &path) {
  auto png = screens::qr_export::png_bytes(picture.width, picture.height, picture.pixels);
  if (!png) return std::unexpected("Could not save the avatar: " + png.error());
  if (auto written = common::atomic_file::write(path, *png, 0600); !written)
    return std::unexpected("Could not save the avatar: " + written.error());
  return {};
}

std::expected<std::string, std::string> save_avatar_image(const RgbaImage &picture,
                                                          std::string_view kind, int64_t id) {
  const fs::path folder = avatar_directory();
  if (auto made = common::private_folder::create(folder); !made)
    return std::unexpected("Could not create the avatar folder: " + made.error().message());
  const std::string name = std::string(kind) + "_" + std::to_string(id) + ".png";
  if (auto written = write_private_png(picture, folder / name); !written)
    return std::unexpected(std::move(written.error()));
  return "avatar/" + name;
}

} // namespace screens::avatar_crop
