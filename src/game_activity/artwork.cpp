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

namespace game_activity::artwork {

namespace {

// The code point at `pos` of valid UTF-8; a stray byte stands for itself.
char32_t code_point_at(std::string_view text, std::size_t pos, std::size_t length) {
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

bool digits_only(std::string_view id) {
  return !id.empty() && id.size() <= 10 &&
         std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<ui::toolkit::RgbaImage> decode_file(const std::filesystem::path &file) {
  const std::string extension = file.extension().string();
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
  if (width <= 0 || height <= 0 || pixels_per_point <= 0) return {};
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
  if (!id || !digits_only(*id)) return std::nullopt;
  return id;
}

std::vector<std::filesystem::path>
steam_roots(const std::optional<std::filesystem::path> &executable,
            const std::optional<std::filesystem::path> &home) {
  std::vector<std::filesystem::path> roots;
  if (executable) {
    std::filesystem::path at = *executable;
    for (int i = 0; i < ancestor_paths_checked && !at.empty(); ++i) {
      if (client_core::game_activity::catalog::folder_key(at.filename().string()) == "steamapps")
        roots.push_back(at.parent_path());
      const std::filesystem::path up = at.parent_path();
      if (up == at) break;
      at = up;
    }
  }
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
  std::vector<std::filesystem::path> out{cache / (std::string(app_id) + "_icon.jpg"),
                                         app / "icon.jpg", app / "library_capsule.jpg"};
  std::vector<std::filesystem::path> listed;
  std::error_code error;
  std::filesystem::directory_iterator entries(app, error);
  for (std::size_t seen = 0;
       !error && entries != std::filesystem::directory_iterator() && seen < max_app_folder_entries;
       entries.increment(error), ++seen) {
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
  if (const auto text = registry::artwork(game_id))
    if (const auto bytes = screens::avatars::base64_decode(*text))
      if (auto image = screens::avatars::decode_image_file_bytes(*bytes, "png", registry_limits))
        return image;
  const auto app_id = steam_app_id(game_id, executable);
  if (!app_id) return std::nullopt;
  for (const auto &root : steam_roots(executable, home))
    for (const auto &file : steam_candidates(root, *app_id))
      if (auto image = decode_file(file)) return image;
  return std::nullopt;
}

std::optional<ui::toolkit::RgbaImage>
decode(std::string_view game_id, const std::optional<std::filesystem::path> &executable) {
  std::optional<std::filesystem::path> home;
  if (const char *value = std::getenv("HOME"); value != nullptr && *value != '\0') home = value;
  return decode(game_id, executable, home);
}

} // namespace game_activity::artwork
