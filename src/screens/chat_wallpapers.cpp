// The chat wallpaper values, their textures, the stored files and the "Chat wallpapers" window.
#include "screens/chat_wallpapers.hpp"

#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/messenger_app.hpp"
#include "common/private_folder.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/layer_window.hpp"
#include "ui/avatars.hpp"
#include "ui/backgrounds.hpp"
#include "ui/buttons.hpp"
#include "ui/icons.hpp"
#include "ui/image_textures.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"

extern "C" {
extern const char velmora_embed_chat_wallpaper_1_begin[], velmora_embed_chat_wallpaper_1_end[];
extern const char velmora_embed_chat_wallpaper_2_begin[], velmora_embed_chat_wallpaper_2_end[];
extern const char velmora_embed_chat_wallpaper_3_begin[], velmora_embed_chat_wallpaper_3_end[];
extern const char velmora_embed_chat_wallpaper_4_begin[], velmora_embed_chat_wallpaper_4_end[];
}

namespace screens::chat_wallpapers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view builtin_prefix = "builtin:";
constexpr std::string_view hashed_prefix = "global-chat-wallpaper-";

std::span<const std::uint8_t> bytes_between(const char *begin, const char *end) {
  return {reinterpret_cast<const std::uint8_t *>(begin), static_cast<std::size_t>(end - begin)};
}

std::expected<ui::toolkit::RgbaImage, std::string>
decode_raster(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > max_image_file_bytes)
    return std::unexpected(std::string("the file is empty or too large"));
  const auto *data = reinterpret_cast<const stbi_uc *>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // The header's size first, so a crafted one never allocates what it claims.
  if (stbi_info_from_memory(data, length, &w, &h, &channels) == 0)
    return std::unexpected(
        std::string(stbi_failure_reason() ? stbi_failure_reason() : "unknown image format"));
  if (w <= 0 || h <= 0 || w > max_image_side || h > max_image_side)
    return std::unexpected(std::string("the picture is too large"));
  stbi_uc *pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (pixels == nullptr)
    return std::unexpected(
        std::string(stbi_failure_reason() ? stbi_failure_reason() : "the picture does not decode"));
  ui::toolkit::RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return image;
}

std::string value_of_stored(std::string_view file_name) {
  std::string value = "avatar/background/";
  value += file_name;
  return value;
}

std::uint64_t unix_nanoseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

} // namespace

std::optional<int> builtin_index(std::string_view value) {
  const std::string_view t = common::utf8::trim(value);
  if (t.size() != builtin_prefix.size() + 1 || !t.starts_with(builtin_prefix)) return std::nullopt;
  const char digit = t.back();
  if (digit < '1' || digit > '0' + builtin_count) return std::nullopt;
  return digit - '0';
}

std::span<const std::uint8_t> builtin_jpeg(int index) {
  switch (index) {
  case 1:
    return bytes_between(velmora_embed_chat_wallpaper_1_begin, velmora_embed_chat_wallpaper_1_end);
  case 2:
    return bytes_between(velmora_embed_chat_wallpaper_2_begin, velmora_embed_chat_wallpaper_2_end);
  case 3:
    return bytes_between(velmora_embed_chat_wallpaper_3_begin, velmora_embed_chat_wallpaper_3_end);
  case 4:
    return bytes_between(velmora_embed_chat_wallpaper_4_begin, velmora_embed_chat_wallpaper_4_end);
  default:
    return {};
  }
}

std::optional<std::string> texture_name(std::string_view value) {
  const std::string_view t = common::utf8::trim(value);
  if (t.empty()) return std::nullopt;
  if (builtin_index(t)) return std::string(t);
  return std::string(hashed_prefix) + std::to_string(ui::backgrounds::fnv1a_64(t));
}

std::optional<ui::glass::Wallpaper>
load_chat_wallpaper_texture(ui::toolkit::Context &ctx, TextureCache &cache,
                            const std::optional<std::string> &value) {
  if (!value) return std::nullopt;
  const auto name = texture_name(*value);
  if (!name) return std::nullopt;
  if (const auto found = cache.find(*name); found != cache.end()) return found->second;
  // Loaded under a wallpaper name, so the glass surfaces get their sample of it.
  const auto loaded = builtin_index(*value)
                          ? ui::image_textures::load_texture_from_bytes(
                                ctx, *name, builtin_jpeg(*builtin_index(*value)))
                          : ui::image_textures::load_texture_from_path(
                                ctx, *name, screens::avatars::resolve_avatar_path(*value));
  std::optional<ui::glass::Wallpaper> texture;
  if (loaded)
    texture = ui::glass::Wallpaper{
        loaded->id, {static_cast<float>(loaded->width), static_cast<float>(loaded->height)}};
  if (texture) cache.insert_or_assign(*name, *texture);
  return texture;
}

fs::path stored_folder() { return ui::backgrounds::background_directory(); }

std::expected<ui::toolkit::RgbaImage, std::string> decode_image_file(const fs::path &path) {
  auto file = ui::icons::read_bounded_file(path, max_image_file_bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  return decode_raster(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t *>(file->data()), file->size()));
}

std::expected<ui::toolkit::RgbaImage, std::string>
decode_image_file_bytes(std::span<const std::uint8_t> bytes) {
  return decode_raster(bytes);
}

std::expected<std::string, std::string> store_added_wallpaper(const fs::path &picked) {
  auto image = decode_image_file(picked);
  if (!image) return std::unexpected("Could not open the image: " + image.error());
  const fs::path folder = stored_folder();
  // Private like every folder of the data folder: the pictures are the user's own.
  if (auto made = common::private_folder::create(folder); !made)
    return std::unexpected("Could not create the background folder: " + made.error().message());
  std::uint64_t n = unix_nanoseconds();
  std::string name;
  std::error_code error;
  // Two adds within one clock tick still get two files.
  do {
    name = std::string(stored_prefix) + std::to_string(n++) + ".jpg";
  } while (fs::exists(folder / name, error));
  if (auto saved = ui::backgrounds::save_background_jpeg(*image, folder / name); !saved)
    return std::unexpected(saved.error());
  return value_of_stored(name);
}

DeleteOutcome delete_stored_wallpaper(std::string_view value, std::string &error) {
  if (builtin_index(value) || common::utf8::trim(value).empty()) return DeleteOutcome::refused;
  std::error_code ec;
  const fs::path folder = fs::canonical(stored_folder(), ec);
  if (ec) return DeleteOutcome::refused;
  const fs::path path = fs::canonical(screens::avatars::resolve_avatar_path(value), ec);
  if (ec || path.parent_path() != folder) return DeleteOutcome::refused;
  if (!fs::remove(path, ec) || ec) {
    error = ec ? ec.message() : std::string("the file was already gone");
    return DeleteOutcome::failed;
  }
  return DeleteOutcome::deleted;
}

std::vector<std::string> stored_wallpaper_values() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(stored_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(stored_prefix) || !name.ends_with(".jpg")) continue;
    if (!it->is_regular_file(ec)) continue;
    names.push_back(name);
  }
  // The numbers are time stamps: a shorter one is older.
  std::ranges::sort(names, [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<std::string> values;
  for (const std::string &name : names)
    values.push_back(value_of_stored(name));
  return values;
}

} // namespace screens::chat_wallpapers

namespace app {

namespace cw = screens::chat_wallpapers;
namespace wl = screens::window_layer;
using ui::toolkit::Color32;
using ui::toolkit::CornerRadius;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

constexpr std::string_view gallery_key = "chat-wallpaper-gallery";
constexpr float gallery_width = 550.0f;
constexpr float tile_gap = 10.0f;
constexpr Vec2 tile_size{164.0f, 102.0f};

struct GalleryResults {
  bool add = false;
  std::optional<std::string> chosen;
  std::optional<std::string> to_delete;
};

void record_probe(Ui &ui, const std::string &id, const ui::toolkit::Response &response) {
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), id, response);
}

bool same_value(const std::optional<std::string> &current, std::string_view value) {
  return common::utf8::trim(current.value_or("")) == common::utf8::trim(value);
}

void gallery_contents(MessengerApp &app, Ui &ui, float progress, GalleryResults &out) {
  ui.painter().set_opacity(progress);
  const bool dark = ui.visuals().dark_mode;
  const Color32 ink = ui.visuals().text_color();
  const Color32 accent = Color32::from_rgb(42, 139, 224);
  const float width = ui.available_size().x;
  const int columns = std::max(1, static_cast<int>((width + tile_gap) / (tile_size.x + tile_gap)));
  // The first tile switches the wallpaper off; the pictures follow.
  const std::size_t tiles = app.wallpapers.wallpaper_gallery.size() + 1;
  const std::size_t rows = (tiles + columns - 1) / columns;
  const Rect grid = ui.allocate_space({width, static_cast<float>(rows) * (tile_size.y + tile_gap)});
  for (std::size_t i = 0; i < tiles; ++i) {
    const float x = grid.min.x + static_cast<float>(i % columns) * (tile_size.x + tile_gap);
    const float y = grid.min.y + static_cast<float>(i / columns) * (tile_size.y + tile_gap);
    const Rect tile = Rect::from_min_size({x, y}, tile_size);
    const cw::GalleryEntry *entry = i == 0 ? nullptr : &app.wallpapers.wallpaper_gallery[i - 1];
    const std::string value = entry ? entry->value : std::string();
    const std::string probe_id =
        entry ? "wallpaper#" + std::to_string(i - 1) : std::string("wallpaper-none");
    const auto response =
        ui.interact(tile, ui.id().with(probe_id), ui::toolkit::Sense::click_only());
    const auto radius = CornerRadius::same(std::uint8_t{12});
    if (entry && entry->texture) {
      auto shape = ui::toolkit::RectShape::filled(tile, radius, ui::toolkit::kWhite);
      shape.fill_texture = entry->texture->texture;
      shape.uv = ui::glass::wallpaper_uv(entry->texture->size, tile);
      ui.painter().rect(std::move(shape));
    } else {
      ui.painter().rect_filled(
          tile, radius, dark ? Color32::from_white_alpha(20) : Color32::from_black_alpha(12));
      ui.painter().text(tile.center(), {0.5f, 0.5f},
                        entry ? app.tr("Нет превью", "No preview")
                              : app.tr("Без фона", "No wallpaper"),
                        FontId{13.0f, FontFamily::proportional()}, ink);
    }
    const bool chosen = same_value(app.chat_wallpaper, value);
    if (chosen || response.hovered)
      ui.painter().rect_stroke(tile, radius, {chosen ? 2.5f : 1.5f, chosen ? accent : ink},
                               ui::toolkit::StrokeKind::inside);
    record_probe(ui, probe_id, response);
    if (response.clicked) out.chosen = value;
    if (entry && !entry->builtin) {
      const Rect x_rect =
          Rect::from_center_size({tile.max.x - 14.0f, tile.min.y + 14.0f}, Vec2::splat(22.0f));
      const auto remove = ui.interact(x_rect, ui.id().with(probe_id).with("delete"),
                                      ui::toolkit::Sense::click_only());
      ui.painter().circle_filled(x_rect.center(), 11.0f,
                                 Color32::from_black_alpha(remove.hovered ? 170 : 110));
      ui.painter().text(x_rect.center(), {0.5f, 0.5f}, "\xC3\x97", // ×
                        FontId{15.0f, FontFamily::proportional()}, ui::toolkit::kWhite);
      record_probe(ui, "wallpaper-delete#" + std::to_string(i - 1), remove);
      if (remove.clicked) {
        out.to_delete = value;
        out.chosen.reset();
      }
    }
  }
  ui.add_space(4.0f);
  if (buttons::wide_text_button(ui, app.tr("Добавить из файла", "Add from file"), true,
                                "wallpaper-add")
          .clicked)
    out.add = true;
}

} // namespace

void MessengerApp::open_wallpaper_gallery(ui::toolkit::Context &ctx) {
  auto &gallery = wallpapers.wallpaper_gallery;
  gallery.clear();
  for (int i = 1; i <= cw::builtin_count; ++i) {
    std::string value = "builtin:" + std::to_string(i);
    auto texture = cw::load_chat_wallpaper_texture(ctx, wallpapers.textures, value);
    gallery.push_back({std::move(value), texture, true});
  }
  for (std::string &value : cw::stored_wallpaper_values()) {
    auto texture = cw::load_chat_wallpaper_texture(ctx, wallpapers.textures, value);
    gallery.push_back({std::move(value), texture, false});
  }
}

void MessengerApp::choose_chat_wallpaper(ui::toolkit::Context &ctx, std::string value) {
  const std::string trimmed(common::utf8::trim(value));
  chat_wallpaper = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  app::install_options::save_chat_wallpaper_preference(trimmed);
  chat_wallpaper_texture =
      cw::load_chat_wallpaper_texture(ctx, wallpapers.textures, chat_wallpaper);
}

void MessengerApp::apply_wallpaper_gallery_results(ui::toolkit::Context &ctx, bool add,
                                                   std::optional<std::string> chosen,
                                                   std::optional<std::string> to_delete) {
  if (to_delete) {
    std::string error;
    switch (cw::delete_stored_wallpaper(*to_delete, error)) {
    case cw::DeleteOutcome::refused:
      break;
    case cw::DeleteOutcome::failed:
      status = std::move(error);
      break;
    case cw::DeleteOutcome::deleted:
      if (same_value(chat_wallpaper, *to_delete) && chat_wallpaper) chosen = std::string();
      std::erase_if(wallpapers.wallpaper_gallery,
                    [&](const cw::GalleryEntry &e) { return e.value == *to_delete; });
      break;
    }
  }
  if (chosen) choose_chat_wallpaper(ctx, std::move(*chosen));
  if (!add) return;
  auto &dialog = chat_overlays.file_dialog;
  if (!dialog) dialog = screens::file_dialog::portal_file_dialog();
  screens::file_dialog::OpenFilesRequest request;
  request.title = tr("Фон чата", "Chat background");
  request.multiple = false;
  request.filter = screens::file_dialog::FileFilter{"Images", {"png", "jpg", "jpeg", "svg"}};
  auto picked = dialog->open_files(request);
  if (!picked) {
    status = std::move(picked.error());
  } else if (!picked->empty()) {
    auto stored = cw::store_added_wallpaper(picked->front());
    if (!stored) {
      status = std::move(stored.error());
    } else {
      choose_chat_wallpaper(ctx, *stored);
      status = "Chat background saved.";
    }
  }
  open_wallpaper_gallery(ctx);
}

void MessengerApp::wallpaper_gallery_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  bool &open_flag = wallpapers.wallpaper_gallery_open;
  const float t = wl::open_progress(ctx, gallery_key, open_flag);
  if (!wl::shown(open_flag, t)) return;
  GalleryResults results;
  const std::string title = tr("Фоны чата", "Chat wallpapers");
  const bool open = wl::show_layer_window(
      ctx,
      {.key = gallery_key,
       .title = title,
       .width = gallery_width,
       .height = std::nullopt,
       .max_width = 1e9f,
       .resizable_width = true,
       .min_size = {tile_size.x + 20.0f, 1.0f},
       .max_size = {std::max(tile_size.x + 20.0f, ctx.screen_rect().width() - 32.0f), 1e9f}},
      [&](Ui &inner) { gallery_contents(*this, inner, t, results); });
  if (!open) {
    open_flag = false;
    ctx.request_repaint();
  }
  apply_wallpaper_gallery_results(ctx, results.add, std::move(results.chosen),
                                  std::move(results.to_delete));
}

} // namespace app

namespace app {

void MessengerApp::load_chat_wallpapers(ui::toolkit::Context &ctx) {
  chat_wallpaper_texture = screens::chat_wallpapers::load_chat_wallpaper_texture(
      ctx, wallpapers.textures, chat_wallpaper);
}

} // namespace app
