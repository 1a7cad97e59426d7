#include "screens/avatar_crop.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/private_folder.hpp"
#include "common/services.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/chat_wallpapers.hpp"
#include "screens/qr_export.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/icons.hpp"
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

OutputSize output_size(AvatarCropTarget target) {
  switch (target) {
  case AvatarCropTarget::profile_background:
    return {1200, 360};
  case AvatarCropTarget::new_chat_background:
  case AvatarCropTarget::chat_background:
    return {1040, 320};
  default:
    return {512, 512};
  }
}

float aspect_of(AvatarCropTarget target) {
  const OutputSize out = output_size(target);
  return static_cast<float>(out.width) / static_cast<float>(out.height);
}

CropRect initial_crop_rect(int width, int height, float aspect) {
  aspect = std::max(aspect, 0.1f);
  const float aw = std::max(0.86f * static_cast<float>(width), 1.0f);
  const float ah = std::max(0.86f * static_cast<float>(height), 1.0f);
  float w = aw;
  float h = std::max(aw / aspect, 1.0f);
  if (ah < aw / aspect) {
    h = ah;
    w = std::max(ah * aspect, 1.0f);
  }
  const float cx = static_cast<float>(width) / 2.0f;
  const float cy = static_cast<float>(height) / 2.0f;
  return {cx - w / 2.0f, cy - h / 2.0f, cx + w / 2.0f, cy + h / 2.0f};
}

void AvatarCropEditor::resize_crop(int corner, ui::toolkit::Vec2 point) {
  const float aspect = std::max(aspect_of(target), 0.1f);
  const float W = static_cast<float>(image.width);
  const float H = static_cast<float>(image.height);
  const float m = std::max(24.0f, std::min({96.0f, aspect * H, W}));
  // The dragged corner lies towards (sx, sy) from the anchor.
  const bool right = corner == 1 || corner == 3;
  const bool bottom = corner == 2 || corner == 3;
  const float sx = right ? 1.0f : -1.0f;
  const float sy = bottom ? 1.0f : -1.0f;
  const float ax = right ? crop.left : crop.right;
  const float ay = bottom ? crop.top : crop.bottom;
  const float room_x = right ? W - ax : ax;
  const float room_y = (bottom ? H - ay : ay) * aspect;
  const float maxw = std::min(room_x, room_y);
  const float upper = std::max(maxw, 1.0f);
  const float lower = std::min(m, maxw);
  const float wanted = std::max(sx * (point.x - ax), sy * (point.y - ay) * aspect);
  const float t = std::clamp(wanted, std::min(lower, upper), upper);
  const float h = std::max(t / aspect, 1.0f);
  const float x2 = ax + sx * t;
  const float y2 = ay + sy * h;
  crop = {std::min(ax, x2), std::min(ay, y2), std::max(ax, x2), std::max(ay, y2)};
}

namespace {

constexpr std::string_view wrong_extension =
    "Avatar file must have a png, jpg, jpeg, or svg extension.";

// The format the extension names must be the file's: PNG or JPEG by their first bytes.
bool has_magic(std::string_view bytes, bool png) {
  return png ? bytes.starts_with("\x89PNG") : bytes.starts_with("\xFF\xD8\xFF");
}

} // namespace

std::expected<AvatarCropEditor, std::string> open_editor(const fs::path &path,
                                                         AvatarCropTarget target, int64_t chat_id) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return std::unexpected(std::string("Avatar file was not found."));
  const std::string dotted = path.extension().string();
  if (dotted.size() < 2 || !common::utf8::valid(dotted))
    return std::unexpected(std::string(wrong_extension));
  const std::string extension = common::text_case::to_lower_ascii(dotted.substr(1));
  RgbaImage image;
  if (extension == "svg") {
    auto rendered = ui::icons::normalized_svg_avatar_image(path);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    image = std::move(*rendered);
  } else if (extension == "png" || extension == "jpg" || extension == "jpeg") {
    // Bounded and never blocking: a FIFO or a device under the name is refused, not waited on.
    auto bytes = ui::icons::read_bounded_file(path, screens::chat_wallpapers::max_image_file_bytes);
    if (!bytes) return std::unexpected("Could not open the avatar: " + bytes.error());
    if (!has_magic(*bytes, extension == "png"))
      return std::unexpected("Could not open the avatar: the file is not a " +
                             std::string(extension == "png" ? "PNG" : "JPEG") + " image");
    auto decoded = screens::chat_wallpapers::decode_image_file_bytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t *>(bytes->data()), bytes->size()));
    if (!decoded) return std::unexpected("Could not open the avatar: " + decoded.error());
    image = std::move(*decoded);
  } else {
    return std::unexpected(std::string("Only png, jpg, jpeg, and svg avatars are supported."));
  }
  if (image.width <= 0 || image.height <= 0 || image.pixels.empty())
    return std::unexpected(std::string("Avatar image is empty."));
  AvatarCropEditor editor;
  editor.target = target;
  editor.chat_id = chat_id;
  editor.image = std::move(image);
  editor.source_path = path.string();
  editor.crop = initial_crop_rect(editor.image.width, editor.image.height, aspect_of(target));
  return editor;
}

void flip_horizontally(AvatarCropEditor &editor) {
  RgbaImage &p = editor.image;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width / 2; ++x)
      std::swap_ranges(p.pixels.begin() + static_cast<std::ptrdiff_t>(offset(p.width, x, y)),
                       p.pixels.begin() + static_cast<std::ptrdiff_t>(offset(p.width, x, y) + 4),
                       p.pixels.begin() +
                           static_cast<std::ptrdiff_t>(offset(p.width, p.width - 1 - x, y)));
  editor.texture.reset();
  ++editor.revision;
}

void rotate_quarter(AvatarCropEditor &editor) {
  const RgbaImage &p = editor.image;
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
  editor.image = std::move(turned);
  editor.texture.reset();
  ++editor.revision;
  editor.crop =
      initial_crop_rect(editor.image.width, editor.image.height, aspect_of(editor.target));
}

void move_crop(AvatarCropEditor &editor, float dx, float dy) {
  CropRect &c = editor.crop;
  const float w = std::min(c.width(), static_cast<float>(editor.image.width));
  const float h = std::min(c.height(), static_cast<float>(editor.image.height));
  const float left =
      std::clamp(c.left + dx, 0.0f, std::max(static_cast<float>(editor.image.width) - w, 0.0f));
  const float top =
      std::clamp(c.top + dy, 0.0f, std::max(static_cast<float>(editor.image.height) - h, 0.0f));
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

RgbaImage texture_image(const RgbaImage &image) {
  const int longer = std::max({image.width, image.height, 1});
  if (longer <= max_texture_side) return image;
  const double shrink = static_cast<double>(max_texture_side) / longer;
  const OutputSize size{std::max(1, static_cast<int>(std::lround(image.width * shrink))),
                        std::max(1, static_cast<int>(std::lround(image.height * shrink)))};
  return cut_and_scale(
      image, {0, 0, static_cast<float>(image.width), static_cast<float>(image.height)}, size);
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

std::size_t remove_stale_picture_temporaries(std::chrono::seconds age) {
  const auto ends_with = [](std::string_view suffix) {
    return [suffix](std::string_view name) { return name.ends_with(suffix); };
  };
  return common::atomic_file::remove_stale_temporaries(avatar_directory(), ends_with(".png"), age) +
         common::atomic_file::remove_stale_temporaries(ui::backgrounds::background_directory(),
                                                       ends_with(".jpg"), age);
}

} // namespace screens::avatar_crop
