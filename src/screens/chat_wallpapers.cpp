// The chat wallpaper values, their textures, the stored files and the "Chat wallpapers" window.
#include "screens/chat_wallpapers.hpp"

#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/lanczos.hpp"

extern "C" {
// Each pair marks the first byte of an embedded picture and the position just past its last byte;
// bytes_between turns a pair into a span.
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

// Shared decoder for embedded, stored and newly picked pictures. Every refusal comes back as a
// message, which store_added_wallpaper passes on to the user, while make_thumbnail simply drops
// the card.
std::expected<ui::toolkit::RgbaImage, std::string>
decode_raster(std::span<const std::uint8_t> bytes) {
  // This bound has to come before the length is narrowed to int for stb_image.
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
  // The final 4 asks for RGBA whatever the file holds; channels only receives the file's own
  // count, so the pixel size below must use 4 and not channels.
  stbi_uc *pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (pixels == nullptr)
    return std::unexpected(
        std::string(stbi_failure_reason() ? stbi_failure_reason() : "the picture does not decode"));
  ui::toolkit::RgbaImage image;
  image.width = w;
  image.height = h;
  // The width is widened before multiplying, so the product is computed in size_t. The pixels are
  // copied because stb_image owns its buffer, which is freed right after.
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return image;
}

// Builds the form in which a stored picture is kept as a wallpaper value, such as
// "avatar/background/x.jpg" for x.jpg. resolve_avatar_path is what turns the value back into a
// path.
std::string value_of_stored(std::string_view file_name) {
  std::string value = "avatar/background/";
  value += file_name;
  return value;
}

// A system clock set before 1970 gives 0 rather than wrapping to a huge number.
std::uint64_t unix_nanoseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

} // namespace

// Accepts exactly one digit after the prefix, with blanks around the value ignored. "builtin:2"
// gives 2, while "builtin:0" and "builtin:12" give none. The scheme therefore cannot go past nine
// pictures.
std::optional<int> builtin_index(std::string_view value) {
  const std::string_view t = common::utf8::trim(value);
  if (t.size() != builtin_prefix.size() + 1 || !t.starts_with(builtin_prefix)) return std::nullopt;
  const char digit = t.back();
  if (digit < '1' || digit > '0' + builtin_count) return std::nullopt;
  return digit - '0';
}

// An unknown index gives an empty span, which decode_raster refuses. A new built-in picture needs
// its symbols, a case here and a higher builtin_count.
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

// The key of both the texture cache and the uploaded texture. A built-in value is its own name,
// and any other value is hashed into a name of bounded length. Trimming first lets values that
// differ only in outer blanks share one texture; a blank value has no name.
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
  // A hit is returned without touching the file again, so a file replaced under the same value
  // keeps showing its earlier texture.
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
  // Only successes are cached. A picture that could not be loaded is tried again on the next call.
  if (texture) cache.insert_or_assign(*name, *texture);
  return texture;
}

fs::path stored_folder() { return ui::backgrounds::background_directory(); }

// The size limit is applied while reading as well as in decode_raster, so an oversized file is
// never held in memory whole.
std::expected<ui::toolkit::RgbaImage, std::string> decode_image_file(const fs::path &path) {
  auto file = ui::icons::read_bounded_file(path, max_image_file_bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  return decode_raster(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t *>(file->data()), file->size()));
}

// Gives callers outside this namespace the same checks for bytes already in memory, such as the
// built-in pictures.
std::expected<ui::toolkit::RgbaImage, std::string>
decode_image_file_bytes(std::span<const std::uint8_t> bytes) {
  return decode_raster(bytes);
}

// Decodes first, so a file that is not a readable picture leaves no trace on disk. The picture is
// then written anew as JPEG, whatever its format was, and the returned value can be handed
// straight to choose_chat_wallpaper.
std::expected<std::string, std::string> store_added_wallpaper(const fs::path &picked) {
  auto image = decode_image_file(picked);
  if (!image) return std::unexpected("Could not open the image: " + image.error());
  const fs::path folder = stored_folder();
  // Private like every folder of the data folder: the pictures are the user's own.
  if (auto made = common::private_folder::create(folder); !made)
    return std::unexpected("Could not create the background folder: " + made.error().message());
  // The clock only gives the starting number; the loop below counts up from it until the name is
  // free.
  std::uint64_t n = unix_nanoseconds();
  std::string name;
  std::error_code error;
  // Two adds within one clock tick still get two files.
  do {
    // If the existence check itself fails, exists returns false and the loop ends. The save that
    // follows then reports the trouble.
    name = std::string(stored_prefix) + std::to_string(n++) + ".jpg";
  } while (fs::exists(folder / name, error));
  if (auto saved = ui::backgrounds::save_background_jpeg(*image, folder / name); !saved)
    return std::unexpected(saved.error());
  return value_of_stored(name);
}

// Deletes only a file that lies directly in the background folder. refused means that nothing was
// touched, and error is filled only for failed.
DeleteOutcome delete_stored_wallpaper(std::string_view value, std::string &error) {
  if (builtin_index(value) || common::utf8::trim(value).empty()) return DeleteOutcome::refused;
  std::error_code ec;
  const fs::path folder = fs::canonical(stored_folder(), ec);
  if (ec) return DeleteOutcome::refused;
  // Both paths are resolved through links and ".." before they are compared, so a value that leads
  // out of the folder is refused. A file that no longer exists cannot be resolved and is refused
  // too.
  const fs::path path = fs::canonical(screens::avatars::resolve_avatar_path(value), ec);
  if (ec || path.parent_path() != folder) return DeleteOutcome::refused;
  // remove returns false without an error code when the file vanished after the path was resolved,
  // hence the separate message.
  if (!fs::remove(path, ec) || ec) {
    error = ec ? ec.message() : std::string("the file was already gone");
    return DeleteOutcome::failed;
  }
  return DeleteOutcome::deleted;
}

// The comparison is case-sensitive: "chat_wallpaper_7.jpg" passes and "chat_wallpaper_7.JPG" does
// not.
bool is_gallery_file_name(std::string_view name) {
  std::string decoded;
  common::utf8::append_valid(decoded, name);
  return decoded.size() >= 14 && decoded.starts_with("chat_wallpaper") && decoded.ends_with(".jpg");
}

std::vector<std::string> stored_wallpaper_values() {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that is missing or cannot be opened makes the iterator equal to end at once, so the
  // result is an empty list. An error midway ends the scan and keeps the names found so far.
  for (fs::directory_iterator it(stored_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_gallery_file_name(name)) continue;
    // The entry itself: a link is not one of the gallery's own files.
    std::error_code status_error;
    if (!it->is_regular_file(status_error) || it->is_symlink(status_error) || status_error)
      continue;
    names.push_back(name);
  }
  // Directory order is unspecified, so sorting keeps the cards in the same places each time the
  // gallery opens. The order is that of text, so numbers with the same count of digits sort by
  // value.
  std::ranges::stable_sort(names);
  std::vector<std::string> values;
  for (const std::string &name : names)
    values.push_back(value_of_stored(name));
  return values;
}

// At least one column, even when the width is zero or negative. The cap of 64 is applied before
// the cast, so a huge width cannot overflow the int.
int gallery_columns(float available_width) {
  const float columns = std::floor(std::max(available_width, 0.0f) / gallery_column_width);
  return std::max(1, static_cast<int>(std::min(columns, 64.0f)));
}

// With no wallpaper chosen, or a blank one, the card of "builtin:4" is the one marked.
bool gallery_card_selected(const std::optional<std::string> &current, std::string_view value) {
  const std::string_view now = current ? common::utf8::trim(*current) : std::string_view();
  if (now.empty()) return value == "builtin:4";
  return now == common::utf8::trim(value);
}

// Predicts the height that gallery_contents will take, so the two have to change together. A first
// row of built-ins takes the card height + 3 + 22, each later row adds a gap of 13, and the result
// stays within 64..460. The lower bound matches the block drawn for an empty gallery and the upper
// one the scroll area's limit.
float gallery_grid_height(std::span<const GalleryEntry> entries, float available_width) {
  constexpr float spacing = 3.0f; // the layout's gap between stacked widgets
  const std::size_t columns = static_cast<std::size_t>(gallery_columns(available_width));
  float height = 0.0f;
  for (std::size_t first = 0; first < entries.size(); first += columns) {
    const auto row = entries.subspan(first, std::min(columns, entries.size() - first));
    // One stored picture makes its whole row taller, because its delete button needs 42 points
    // where the built-in caption needs 22.
    const bool stored = std::ranges::any_of(row, [](const GalleryEntry &e) { return !e.builtin; });
    if (first > 0) height += 10.0f + spacing;
    height += gallery_card_height + spacing + (stored ? 42.0f : 22.0f);
  }
  return std::min(std::max(height, 64.0f), 460.0f);
}

std::pair<int, int> thumbnail_size(int width, int height) {
  if (width <= 0 || height <= 0) return {1, 1};
  // The smaller scale makes both sides fit and keeps the proportions. Within 240 x 160, a 1920 x
  // 1080 picture scales by 0.125 to 240 x 135, and a 120 x 80 one is enlarged to 240 x 160. The
  // clamp keeps a very thin picture at least one pixel thick.
  const double scale = std::min(static_cast<double>(thumbnail_max_width) / width,
                                static_cast<double>(thumbnail_max_height) / height);
  return {std::clamp(static_cast<int>(std::lround(width * scale)), 1, thumbnail_max_width),
          std::clamp(static_cast<int>(std::lround(height * scale)), 1, thumbnail_max_height)};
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

// The fade and the layer window must use the same key.
constexpr std::string_view gallery_key = "chat-wallpaper-gallery";
constexpr float gallery_width = 550.0f;
constexpr float grid_row_gap = 10.0f;
constexpr Color32 caption_grey = Color32::from_rgb(0x6C, 0x77, 0x84);
constexpr Color32 outline_blue = Color32::from_rgb(0x2A, 0x8B, 0xE0);

// What the user clicked during one frame. It is only collected while drawing and applied
// afterwards, because applying it can rebuild the very list that the cards are drawn from.
struct GalleryResults {
  bool add = false;
  // None means that nothing was clicked; an empty string asks for the default wallpaper.
  std::optional<std::string> chosen;
  std::optional<std::string> to_delete;
};

void record_probe(Ui &ui, const std::string &id, const ui::toolkit::Response &response) {
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), id, response);
}

// No wallpaper and a blank value count as equal here. The string made by value_or lives only until
// the end of this expression, so the trimmed view must not be kept in a variable.
bool same_value(const std::optional<std::string> &current, std::string_view value) {
  return common::utf8::trim(current.value_or("")) == common::utf8::trim(value);
}

void release_thumbnails(ui::toolkit::Context &ctx, std::span<const cw::GalleryEntry> entries) {
  // The release function is held weakly. If it is gone or empty, the textures are left alone.
  const auto release = ui::icons::texture_release(ctx).lock();
  if (!release || !*release) return;
  for (const cw::GalleryEntry &entry : entries)
    (*release)(entry.texture.id);
}

// The picture of a value fitted within 240 x 160; none when it cannot be read or decoded.
std::optional<cw::Thumbnail> make_thumbnail(ui::toolkit::Context &ctx, const std::string &value) {
  const auto builtin = cw::builtin_index(value);
  auto image = builtin ? cw::decode_image_file_bytes(cw::builtin_jpeg(*builtin))
                       : cw::decode_image_file(screens::avatars::resolve_avatar_path(value));
  // The caller leaves out a value without a thumbnail, so an unreadable file simply has no card.
  if (!image) return std::nullopt;
  const auto [w, h] = cw::thumbnail_size(image->width, image->height);
  // The resizer writes into this buffer, so it must already have the exact size of the target,
  // four bytes a pixel.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  if (!ui::toolkit::lanczos3_resize(image->pixels, image->width, image->height, pixels, w, h))
    return std::nullopt;
  // Uploaded directly: a card is no wallpaper sample for the glass.
  const auto id = ui::icons::upload_texture(ctx, "wallpaper-card-" + value, w, h, pixels);
  if (!id) return std::nullopt;
  return cw::Thumbnail{*id, w, h};
}

// Draws one card with its caption or delete button and notes clicks in out; nothing in the
// application changes here.
void gallery_card(MessengerApp &app, Ui &ui, const cw::GalleryEntry &entry, std::size_t index,
                  GalleryResults &out) {
  const bool dark = ui.visuals().dark_mode;
  const std::string probe_id = "wallpaper-card#" + std::to_string(index);
  const auto response = ui.allocate_response({cw::gallery_card_width, cw::gallery_card_height},
                                             ui::toolkit::Sense::click_only());
  const Rect card = response.rect;
  const auto radius = CornerRadius::same(std::uint8_t{10});
  ui::image_textures::paint_texture_cover_rounded(
      ui.painter(), {entry.texture.id, entry.texture.width, entry.texture.height}, card, radius,
      ui::toolkit::kWhite);
  if (dark) ui.painter().rect_filled(card, radius, Color32::from_rgba_premultiplied(4, 8, 13, 142));
  const bool selected = cw::gallery_card_selected(app.chat_wallpaper, entry.value);
  // The highlight is keyed by the value rather than the index, so it stays with its picture when a
  // deletion shifts the cards.
  const float t = ui.ctx().animate_bool(
      ui::toolkit::Id::from_text("wallpaper-card-highlight")
          .with(static_cast<std::uint64_t>(ui::backgrounds::fnv1a_64(entry.value))),
      selected || response.hovered);
  if (t > 0.001f)
    ui.painter().rect_stroke(card, radius, {2.0f, outline_blue.gamma_multiply(t)},
                             ui::toolkit::StrokeKind::inside);
  record_probe(ui, probe_id, response);
  // A second record for the same area tells which card is selected.
  if (selected) record_probe(ui, "wallpaper-selected#" + std::to_string(index), response);
  if (response.clicked) out.chosen = entry.value;
  // Built-in pictures get a caption and end here, so they never offer a delete button.
  if (entry.builtin) {
    const Rect r = ui.allocate_space({cw::gallery_card_width, 22.0f});
    ui.painter().text({r.min.x + 2.0f, r.center().y}, {0.0f, 0.5f},
                      app.tr("Встроенный", "Built-in"), FontId{12.0f, FontFamily::proportional()},
                      caption_grey);
    return;
  }
  // The value goes into the id scope to keep the delete buttons of different cards apart.
  ui.push_id(entry.value, [&](Ui &scope) {
    const auto remove = menu_rows::menu_action_ex(scope, ui::icons::AppIcon::trash,
                                                  app.tr("Удалить", "Delete"), false, true, false);
    record_probe(scope, "wallpaper-delete#" + std::to_string(index), remove);
    if (remove.clicked) out.to_delete = entry.value;
  });
}

// progress is the window's fade, from open_progress; everything drawn below takes it as its
// opacity.
void gallery_contents(MessengerApp &app, Ui &ui, float progress, GalleryResults &out) {
  ui.painter().set_opacity(progress);
  ui.horizontal([&](Ui &row) {
    if (buttons::text_button(row, app.tr("Загрузить изображение", "Upload image"), true,
                             "gallery-upload")
            .clicked)
      out.add = true;
    if (buttons::text_button(row, app.tr("По умолчанию", "Default"), true, "gallery-default")
            .clicked)
      out.chosen = std::string();
  });
  ui.add_space(12.0f);
  ui::toolkit::ScrollArea::vertical()
      .id_salt("chat-wallpaper-gallery-grid")
      .max_height(460.0f)
      .show(ui, [&](Ui &body) {
        // Counted anew each frame from the width the scroll area really offers.
        const std::size_t columns =
            static_cast<std::size_t>(cw::gallery_columns(body.available_size().x));
        const auto &items = app.wallpapers.wallpaper_gallery;
        body.allocate_space({std::min(64.0f, body.available_size().x), 0.0f});
        for (std::size_t first = 0; first < items.size(); first += columns) {
          if (first > 0) body.add_space(grid_row_gap);
          body.horizontal([&](Ui &row) {
            for (std::size_t i = first; i < std::min(items.size(), first + columns); ++i) {
              // Together with the card's width this makes exactly one column width, the figure
              // gallery_columns divides by.
              if (i > first) row.add_space(cw::gallery_column_width - cw::gallery_card_width);
              // The cell is laid out at the row's cursor, and its height of 160 is only a starting
              // size.
              Ui cell = row.child_ui(
                  Rect::from_min_size(row.cursor().min, {cw::gallery_card_width, 160.0f}),
                  ui::toolkit::Layout::top_down(), row.id().with("wallpaper-cell").with(i));
              gallery_card(app, cell, items[i], i, out);
              // Claims the cell's real height in the row once its content is known, so the next
              // cell starts beside it and the next row below the tallest one.
              row.allocate_space({cw::gallery_card_width, cell.min_rect().height()});
            }
          });
        }
        // Keeps an empty grid from collapsing; gallery_grid_height counts on the same 64 points.
        if (items.empty()) body.allocate_space({64.0f, 64.0f});
      });
}

} // namespace

// Rebuilds every card from the built-ins and the stored files, and opens the window. It also runs
// after an upload, so that the new picture appears.
void MessengerApp::open_wallpaper_gallery(ui::toolkit::Context &ctx) {
  auto &gallery = wallpapers.wallpaper_gallery;
  // Must happen before the list is replaced, since the entries hold the only ids by which these
  // textures can be released.
  release_thumbnails(ctx, gallery);
  std::vector<std::string> values;
  for (int i = 1; i <= cw::builtin_count; ++i)
    values.push_back("builtin:" + std::to_string(i));
  // Built-ins come first in values, so an index below this count marks one.
  const std::size_t builtins = values.size();
  for (std::string &value : cw::stored_wallpaper_values())
    values.push_back(std::move(value));
  std::vector<cw::GalleryEntry> items;
  // Values without a thumbnail are skipped, so a card's index in the gallery can be lower than its
  // index in values. The built-in flag is therefore taken from i.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto thumbnail = make_thumbnail(ctx, values[i]))
      items.push_back({std::move(values[i]), *thumbnail, i < builtins});
  gallery = std::move(items);
  wallpapers.wallpaper_gallery_open = true;
}

// Sets the wallpaper, saves it and loads its texture. A blank value clears the choice. The value
// is kept and saved even when its picture cannot be loaded; only the texture is then none.
void MessengerApp::choose_chat_wallpaper(ui::toolkit::Context &ctx, std::string value) {
  const std::string trimmed(common::utf8::trim(value));
  chat_wallpaper = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  app::install_options::save_chat_wallpaper_preference(trimmed);
  chat_wallpaper_texture =
      cw::load_chat_wallpaper_texture(ctx, wallpapers.textures, chat_wallpaper);
}

// Applies one frame's clicks in a fixed order: deletion, choice, upload. With no clicks it does
// nothing, so it can run every frame.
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
      // Deleting the picture in use falls back to the default. The second test is needed because
      // same_value treats no wallpaper as a blank value.
      if (same_value(chat_wallpaper, *to_delete) && chat_wallpaper) chosen = std::string();
      std::vector<cw::GalleryEntry> dropped;
      // The erased entries are copied out first, because their texture ids are needed for the
      // release after the list has shrunk.
      std::erase_if(wallpapers.wallpaper_gallery, [&](const cw::GalleryEntry &e) {
        if (e.value != *to_delete) return false;
        dropped.push_back(e);
        return true;
      });
      release_thumbnails(ctx, dropped);
      break;
    }
  }
  // Runs after the deletion, which may have just set chosen to the default.
  if (chosen) choose_chat_wallpaper(ctx, std::move(*chosen));
  if (!add) return;
  auto &dialog = chat_overlays.file_dialog;
  // The dialog is kept in chat_overlays, so one made here is reused later and one already
  // installed there is respected.
  if (!dialog) dialog = screens::file_dialog::portal_file_dialog();
  screens::file_dialog::OpenFilesRequest request;
  request.title = tr("Фон чата", "Chat background");
  request.multiple = false;
  request.filter = screens::file_dialog::FileFilter{"Images", {"png", "jpg", "jpeg", "svg"}};
  auto picked = dialog->open_files(request);
  if (!picked) {
    status = std::move(picked.error());
  } else if (!picked->empty()) {
    // multiple is false, so only the first path is of interest. A cancelled dialog gives an empty
    // list and skips this branch.
    auto stored = cw::store_added_wallpaper(picked->front());
    if (!stored) {
      status = std::move(stored.error());
    } else {
      choose_chat_wallpaper(ctx, *stored);
      status = "Chat background saved.";
    }
  }
  // Reached after every upload click, even a cancelled or failed one. It sets the open flag again.
  open_wallpaper_gallery(ctx);
}

void MessengerApp::wallpaper_gallery_window(Ui &ui, double) {
  ui::toolkit::Context &ctx = ui.ctx();
  bool &open_flag = wallpapers.wallpaper_gallery_open;
  const float t = wl::open_progress(ctx, gallery_key, open_flag);
  // The test uses the flag and the progress together, so the window can go on being drawn while it
  // fades out.
  if (!wl::shown(open_flag, t)) return;
  GalleryResults results;
  const std::string title = tr("Фоны чата", "Chat wallpapers");
  // The fixed parts of the height add up to 100 points, so with a grid of 64 to 460 the window is
  // 164 to 560 tall.
  const bool open = wl::show_layer_window(
      ctx,
      {.key = gallery_key,
       .title = title,
       .width = gallery_width,
       // Tall enough for the buttons and the grid, so the window opens centred.
       .height = 40.0f + 34.0f + 3.0f + 12.0f + 3.0f +
                 cw::gallery_grid_height(wallpapers.wallpaper_gallery, gallery_width) + 8.0f},
      [&](Ui &inner) {
        // Disabled while it fades out.
        inner.set_enabled(open_flag);
        gallery_contents(*this, inner, t, results);
      });
  // The window reports that it was closed. The repaint makes sure another frame comes to run the
  // fade-out.
  if (!open) {
    open_flag = false;
    ctx.request_repaint();
  }
  // Called once the window is drawn, when no cell refers to the gallery list any more.
  apply_wallpaper_gallery_results(ctx, results.add, std::move(results.chosen),
                                  std::move(results.to_delete));
}

} // namespace app

namespace app {

// Loads the texture for the value already in chat_wallpaper. Unlike choose_chat_wallpaper it
// neither changes nor saves the choice.
void MessengerApp::load_chat_wallpapers(ui::toolkit::Context &ctx) {
  chat_wallpaper_texture = screens::chat_wallpapers::load_chat_wallpaper_texture(
      ctx, wallpapers.textures, chat_wallpaper);
}

} // namespace app
