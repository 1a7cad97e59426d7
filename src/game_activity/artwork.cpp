/*
 * Finds, decodes and paints a game's picture. `paint` runs every frame and keeps one state per
 * game and executable in the context: it queues a request, shows the placeholder, and later
 * collects the result and uploads it as a texture. The loader's thread runs the blocking `decode`,
 * which tries the registry's picture and then the candidate files under each Steam root. Both
 * threads meet only in the bounded request queue and in the results and wake callback under the
 * loader's lock.
 */
#include "game_activity/artwork.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "game_activity/catalog.hpp"
#include "game_activity/launchers.hpp"
#include "game_activity/registry.hpp"
#include "records/game_activity.hpp"
#include "ui/icons.hpp"

namespace game_activity::artwork {

namespace {

// The code point at `pos` of valid UTF-8; a stray byte stands for itself.
char32_t code_point_at(std::string_view text, std::size_t pos, std::size_t length) {
  // `length` must come from `char_length` at the same `pos`, which guarantees that the bytes read
  // here exist. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  switch (length) {
  case 2:
    return static_cast<char32_t>(((byte(0) & 0x1FU) << 6) | (byte(1) & 0x3FU));
  case 3:
    return static_cast<char32_t>(((byte(0) & 0x0FU) << 12) | ((byte(1) & 0x3FU) << 6) |
                                 (byte(2) & 0x3FU));
  case 4:
    return static_cast<char32_t>(((byte(0) & 0x07U) << 18) | ((byte(1) & 0x3FU) << 12) |
                                 ((byte(2) & 0x3FU) << 6) | (byte(3) & 0x3FU));
  default:
    return byte(0);
  }
}

// The id becomes part of file names in `steam_candidates`, so a slash or ".." must not pass. Ten
// digits are enough for any 32-bit number.
bool digits_only(std::string_view id) {
  return !id.empty() && id.size() <= 10 &&
         std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<ui::toolkit::RgbaImage> decode_file(const std::filesystem::path &file) {
  const std::string extension = file.extension().string();
  // The comparison is case-sensitive and includes the dot, which is cut off again for the decoder.
  if (extension != ".jpg" && extension != ".png" && extension != ".webp") return std::nullopt;
  const auto bytes = common::atomic_file::read(file, screens::avatars::kMaxImageFileBytes);
  if (!bytes) return std::nullopt;
  const auto *data = reinterpret_cast<const std::uint8_t *>(bytes->data());
  return screens::avatars::decode_image_file_bytes(
      std::span(data, bytes->size()), std::string_view(extension).substr(1), steam_limits);
}

} // namespace

std::string initials(std::string_view name) {
  std::string out;
  int words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < name.size() && words < 2;) {
    const std::size_t length = common::utf8::char_length(name, pos);
    const bool space = common::utf8::is_white_space(code_point_at(name, pos, length));
    // Only the step from white space into a word adds a letter, so runs of blanks don't matter.
    // "Half-Life 2" gives "H2", as a hyphen doesn't split words; a blank name gives an empty text.
    if (!space && !in_word) {
      out += common::text_case::to_upper(name.substr(pos, length));
      ++words;
    }
    in_word = !space;
    pos += length;
  }
  return out;
}

Size fitted(int width, int height, Size box, float pixels_per_point) {
  // Keeps the divisions below away from zero; the caller gets an empty size.
  if (width <= 0 || height <= 0 || pixels_per_point <= 0) return {};
  // The smallest ratio wins. A 600 × 900 picture in a 48 × 48 box at 1 pixel per point becomes 32
  // × 48. A 32 × 32 one at 2 pixels per point is held at 0.5, so it takes 16 × 16 points instead
  // of growing to the box.
  const float scale = std::min({box.width / static_cast<float>(width),
                                box.height / static_cast<float>(height), 1.0F / pixels_per_point});
  return {static_cast<float>(width) * scale, static_cast<float>(height) * scale};
}

std::optional<std::string> steam_app_id(std::string_view game_id,
                                        const std::optional<std::filesystem::path> &executable) {
  std::optional<std::string> id = registry::steam_id(game_id);
  if (!id) id = catalog::steam_id(game_id);
  if (!id && executable)
    if (const auto installation = launchers::installation(*executable))
      id = installation->steam_app_id;
  // The first source with an answer decides: an id that fails this test ends the search, and later
  // sources aren't asked.
  if (!id || !digits_only(*id)) return std::nullopt;
  return id;
}

std::vector<std::filesystem::path>
steam_roots(const std::optional<std::filesystem::path> &executable,
            const std::optional<std::filesystem::path> &home) {
  std::vector<std::filesystem::path> roots;
  if (executable) {
    std::filesystem::path at = *executable;
    // The walk starts at the executable itself, so /games/steamapps/common/x/run gives /games on
    // the fourth path. It goes on after a match, and nested folders add a root each, the innermost
    // first.
    for (int i = 0; i < ancestor_paths_checked && !at.empty(); ++i) {
      if (client_core::game_activity::catalog::folder_key(at.filename().string()) == "steamapps")
        roots.push_back(at.parent_path());
      const std::filesystem::path up = at.parent_path();
      // The parent of "/" is "/" itself, so the walk would otherwise repeat it until the count ran
      // out.
      if (up == at) break;
      at = up;
    }
  }
  // Existence isn't tested, as a missing root merely yields files that can't be read. A root may
  // also appear twice, which only repeats failed attempts.
  if (home) {
    roots.push_back(*home / ".steam/steam");
    roots.push_back(*home / ".local/share/Steam");
    roots.push_back(*home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
  }
  return roots;
}

std::vector<std::filesystem::path> steam_candidates(const std::filesystem::path &root,
                                                    std::string_view app_id) {
  const std::filesystem::path cache = root / "appcache" / "librarycache";
  const std::filesystem::path app = cache / std::string(app_id);
  // Covers two layouts, files with the id in their name and a folder per app. For id 123 these are
  // 123_icon.jpg and 123/icon.jpg, icons coming before the larger capsules.
  std::vector<std::filesystem::path> out{cache / (std::string(app_id) + "_icon.jpg"),
                                         app / "icon.jpg", app / "library_capsule.jpg"};
  std::vector<std::filesystem::path> listed;
  std::error_code error;
  // With an error code, a missing folder throws nothing and leaves only the fixed names.
  std::filesystem::directory_iterator entries(app, error);
  // The cap counts folder entries, not paths: a subfolder counts once but adds two. A failed
  // increment ends the loop and keeps what was listed.
  for (std::size_t seen = 0;
       !error && entries != std::filesystem::directory_iterator() && seen < max_app_folder_entries;
       entries.increment(error), ++seen) {
    // Kept apart from `error` so that an entry whose type can't be read doesn't stop the listing;
    // it is then treated as a file.
    std::error_code kind;
    if (entries->is_directory(kind)) {
      listed.push_back(entries->path() / "logo.png");
      listed.push_back(entries->path() / "library_capsule.jpg");
    } else {
      listed.push_back(entries->path());
    }
  }
  for (auto &path : listed) {
    const auto extension = path.extension();
    if (extension == ".jpg" || extension == ".png" || extension == ".webp")
      out.push_back(std::move(path));
  }
  out.push_back(cache / (std::string(app_id) + "_library_600x900.jpg"));
  return out;
}

std::optional<ui::toolkit::RgbaImage> decode(std::string_view game_id,
                                             const std::optional<std::filesystem::path> &executable,
                                             const std::optional<std::filesystem::path> &home) {
  // Any failed step here, from no artwork to a picture over the limits, falls through to the Steam
  // files.
  if (const auto text = registry::artwork(game_id))
    if (const auto bytes = screens::avatars::base64_decode(*text))
      if (auto image = screens::avatars::decode_image_file_bytes(*bytes, "png", registry_limits))
        return image;
  const auto app_id = steam_app_id(game_id, executable);
  if (!app_id) return std::nullopt;
  // All files of one root are tried before the next root, and an unreadable file just passes the
  // turn on.
  for (const auto &root : steam_roots(executable, home))
    for (const auto &file : steam_candidates(root, *app_id))
      if (auto image = decode_file(file)) return image;
  return std::nullopt;
}

std::optional<ui::toolkit::RgbaImage>
decode(std::string_view game_id, const std::optional<std::filesystem::path> &executable) {
  std::optional<std::filesystem::path> home;
  // An empty HOME counts as none; joined with the Steam places it would give paths relative to the
  // working folder.
  if (const char *value = std::getenv("HOME"); value != nullptr && *value != '\0') home = value;
  return decode(game_id, executable, home);
}

// ---- the worker ---------------------------------------------------------------------------------

Loader &Loader::shared() {
  // Lives for the process: its thread may still decode while the program ends.
  static Loader *loader = new Loader(
      [](std::string_view game_id, const std::optional<std::filesystem::path> &executable) {
        return decode(game_id, executable);
      });
  return *loader;
}

Loader::Loader(Decode decode_picture) {
  auto [sender, receiver] = common::channel::Channel<Request>::bounded(queue_capacity);
  requests_.emplace(std::move(sender));
  // Started last, and `thread_` is also the last member declared, so the lock, the map and the
  // callback exist before the thread can touch them.
  thread_ = std::thread(
      [this, receiver = std::move(receiver), decode_picture = std::move(decode_picture)]() mutable {
        while (auto request = receiver.recv()) {
          // Decoded without the lock, so `take` on the interface thread never waits for a picture.
          auto image = decode_picture(request->game_id, request->executable);
          std::function<void()> wake;
          {
            const std::lock_guard guard(lock_);
            // A failure is stored too, as an empty inner value; without it the entry would stay at
            // loading.
            done_.insert_or_assign(request->id.value(), std::move(image));
            wake = wake_;
          }
          // Called on a copy after the lock is released: the mutex isn't recursive, so a callback
          // that used `take` or `set_wake` would otherwise deadlock.
          if (wake) wake();
        }
      });
}

Loader::~Loader() {
  // Must come before the join, because the worker's `recv` ends only once the sender is gone.
  requests_.reset(); // the thread ends after what is queued
  if (thread_.joinable()) thread_.join();
}

bool Loader::try_queue(Request request) {
  return requests_ && requests_->try_send(std::move(request)).has_value();
}

std::optional<std::optional<ui::toolkit::RgbaImage>> Loader::take(ui::toolkit::Id id) {
  const std::lock_guard guard(lock_);
  auto found = done_.find(id.value());
  if (found == done_.end()) return std::nullopt;
  auto image = std::move(found->second);
  // Removed so the pixels aren't held after the upload and a later lookup starts without an old
  // result.
  done_.erase(found);
  return image;
}

void Loader::set_wake(std::function<void()> wake) {
  const std::lock_guard guard(lock_);
  // The worker may have copied the old callback just before, so that one can still run once after
  // this returns; whatever it captures must outlive that call.
  wake_ = std::move(wake);
}

// ---- painting -----------------------------------------------------------------------------------

ui::toolkit::Id artwork_id(std::string_view game_id,
                           const std::optional<std::filesystem::path> &executable) {
  // The id's length first keeps ("a", "b/c") apart from ("a/b", "c").
  const auto id = ui::toolkit::Id::from_text("game-artwork")
                      .with(static_cast<std::uint64_t>(game_id.size()))
                      .with(game_id);
  // The 1 or 0 keeps an absent executable apart from one with an empty path.
  return executable ? id.with(std::uint64_t{1}).with(executable->native())
                    : id.with(std::uint64_t{0});
}

namespace {

float paint_placeholder(ui::toolkit::Ui &ui, std::string_view name, Size size) {
  // A square of the box's shorter side, whose width goes back to the caller. At 48 the icon spans
  // 4.8 to 28.8 from the top and the initials are centred at 36.
  const float side = std::min(size.width, size.height);
  const auto response = ui.allocate_response({side, side}, ui::toolkit::Sense::hover());
  const ui::toolkit::Rect square = response.rect;
  const auto &visuals = ui.visuals();
  ui.painter().rect_filled(square, ui::toolkit::CornerRadius::same(std::uint8_t{9}),
                           visuals.widgets.inactive.bg_fill);
  const ui::toolkit::Color32 colour = visuals.text_color();
  const ui::toolkit::Vec2 centre = square.center();
  const float icon = side * 0.5F;
  const ui::toolkit::Vec2 icon_centre{centre.x, centre.y - side * 0.15F};
  ui::icons::paint_app_icon(ui.painter(),
                            ui::toolkit::Rect{{icon_centre.x - icon / 2, icon_centre.y - icon / 2},
                                              {icon_centre.x + icon / 2, icon_centre.y + icon / 2}},
                            ui::icons::AppIcon::game, colour);
  if (const std::string letters = initials(name); !letters.empty())
    ui.painter().text({centre.x, centre.y + side * 0.25F}, {0.5F, 0.5F}, letters,
                      ui::toolkit::FontId{side * 0.28F, ui::toolkit::FontFamily::proportional()},
                      colour);
  return side;
}

} // namespace

float paint(ui::toolkit::Ui &ui, std::string_view game_id, std::string_view name,
            const std::optional<std::filesystem::path> &executable, Size size, Loader &loader) {
  ui::toolkit::Context &ctx = ui.ctx();
  const ui::toolkit::Id id = artwork_id(game_id, executable);
  const auto now = std::chrono::steady_clock::now();
  // Null until the first request for this entry has been queued.
  Artwork *entry = ctx.get_temp<Artwork>(id);

  // A decoded picture becomes its texture here, on the interface thread.
  if (entry != nullptr && std::holds_alternative<Loading>(*entry))
    if (auto result = loader.take(id)) {
      // Stays empty when decoding or the upload failed; both end as missing and wait for the
      // retry.
      std::optional<ui::toolkit::TextureId> texture;
      if (*result)
        texture = ui::icons::upload_texture(ctx, "game-artwork-" + std::string(game_id),
                                            (*result)->width, (*result)->height, (*result)->pixels);
      if (texture)
        *entry = Ready{*texture, (*result)->width, (*result)->height};
      else
        *entry = Missing{now};
    }

  // A loading entry is never due, so each has at most one request in flight. An entry just marked
  // missing isn't due either, its age being zero.
  const bool due = entry == nullptr || (std::holds_alternative<Missing>(*entry) &&
                                        now - std::get<Missing>(*entry).at >= missing_retry);
  // The state changes only if the queue took the request; when it is full the entry stays as it
  // was and the next paint tries again.
  if (due && loader.try_queue(Request{id, std::string(game_id), executable})) {
    ctx.insert_temp(id, Artwork{Loading{}});
    // Fetched again because the earlier pointer was null or referred to the value just replaced.
    entry = ctx.get_temp<Artwork>(id);
  }

  if (entry != nullptr)
    if (const auto *ready = std::get_if<Ready>(entry)) {
      const Size shown = fitted(ready->width, ready->height, size, ctx.pixels_per_point());
      const auto response =
          ui.allocate_response({shown.width, shown.height}, ui::toolkit::Sense::hover());
      ui::toolkit::RectShape picture = ui::toolkit::RectShape::filled(
          response.rect, ui::toolkit::CornerRadius::same(std::uint8_t{9}), ui::toolkit::kWhite);
      picture.fill_texture = ready->texture;
      ui.painter().rect(std::move(picture));
      // The fitted width, which can be less than the box's.
      return shown.width;
    }
  return paint_placeholder(ui, name, size);
}

} // namespace game_activity::artwork
