// A game's picture for the cards and the proposal: found on this machine only (the signed
// registry's own artwork, else the pictures a Steam client keeps in its library cache), decoded
// off the interface thread, and a placeholder with the name's initials meanwhile.
//
// Pictures are checked on their header before any pixel is decoded: registry artwork is a PNG of
// at most 512 px a side and 4 MiB decoded, a Steam cache file at most 1600 px and 16 MiB.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/avatars.hpp"
#include "ui/toolkit/image.hpp"

namespace game_activity::artwork {

inline constexpr screens::avatars::ImageLimits registry_limits{512, 4U << 20};
inline constexpr screens::avatars::ImageLimits steam_limits{1600, 16U << 20};
inline constexpr std::size_t max_app_folder_entries = 64;
inline constexpr int ancestor_paths_checked = 10;

// The first characters of the first two words, upper-cased in full ("ß" gives "SS").
std::string initials(std::string_view name);

struct Size {
  float width = 0;
  float height = 0;
};
// A picture of `width` × `height` pixels inside the box: its aspect kept, never more than one
// texture pixel per physical pixel.
Size fitted(int width, int height, Size box, float pixels_per_point);

// The Steam app id for a game: the registry's, the built-in catalog's, else the launcher
// installation's of the executable; only 1 to 10 ASCII digits count.
std::optional<std::string> steam_app_id(std::string_view game_id,
                                        const std::optional<std::filesystem::path> &executable);
// Steam folders to look in: a "steamapps" folder's parent above the executable, then the home
// folder's usual Steam places.
std::vector<std::filesystem::path>
steam_roots(const std::optional<std::filesystem::path> &executable,
            const std::optional<std::filesystem::path> &home);
// The library cache files of one root, in the order they are tried.
std::vector<std::filesystem::path> steam_candidates(const std::filesystem::path &root,
                                                    std::string_view app_id);

// Blocking: the first source that decodes. Worker thread only.
std::optional<ui::toolkit::RgbaImage>
decode(std::string_view game_id, const std::optional<std::filesystem::path> &executable);
// The same with the home folder given (tests); `decode` uses $HOME.
std::optional<ui::toolkit::RgbaImage> decode(std::string_view game_id,
                                             const std::optional<std::filesystem::path> &executable,
                                             const std::optional<std::filesystem::path> &home);

} // namespace game_activity::artwork
