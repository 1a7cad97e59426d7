// A game's picture for the cards and the proposal: found on this machine only (the signed
// registry's own artwork, else the pictures a Steam client keeps in its library cache), decoded
// off the interface thread, and a placeholder with the name's initials meanwhile.
//
// Pictures are checked on their header before any pixel is decoded: registry artwork is a PNG of
// at most 512 px a side and 4 MiB decoded, a Steam cache file at most 1600 px and 16 MiB.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "ui/toolkit/id.hpp"
#include "ui/toolkit/ui.hpp"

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

// ---- the worker and the painting ----------------------------------------------------------------

inline constexpr std::size_t queue_capacity = 32;
// A game that gave no picture is looked up again on a paint this long after.
inline constexpr std::chrono::seconds missing_retry{60};

struct Request {
  ui::toolkit::Id id;
  std::string game_id;
  std::optional<std::filesystem::path> executable;
};

// One picture's state in the context's memory: a texture, a request in flight, or none found.
struct Ready {
  ui::toolkit::TextureId texture = 0;
  int width = 0;
  int height = 0;
};
struct Loading {};
struct Missing {
  std::chrono::steady_clock::time_point at;
};
using Artwork = std::variant<Ready, Loading, Missing>;

// The decoding queue: one thread takes requests in arrival order and keeps what it decoded for
// the next paint, which makes the texture on the interface thread. Full at 32 requests.
class Loader {
public:
  using Decode = std::function<std::optional<ui::toolkit::RgbaImage>(
      std::string_view, const std::optional<std::filesystem::path> &)>;
  // The process's loader, its thread started on first use.
  static Loader &shared();
  explicit Loader(Decode decode);
  ~Loader();
  Loader(const Loader &) = delete;
  Loader &operator=(const Loader &) = delete;

  // False when the queue is full or its thread is gone: the caller tries again on a later frame.
  bool try_queue(Request request);
  // The result for the entry once decoded (none inside: no picture); taken only once.
  std::optional<std::optional<ui::toolkit::RgbaImage>> take(ui::toolkit::Id id);
  // Any thread may call it: the decoder asks for a frame after each result.
  void set_wake(std::function<void()> wake);

private:
  std::optional<common::channel::Sender<Request>> requests_;
  std::mutex lock_;
  std::map<std::uint64_t, std::optional<ui::toolkit::RgbaImage>> done_; // by entry id
  std::function<void()> wake_;
  std::thread thread_;
};

// The entry of (game id, executable path) in the context's memory.
ui::toolkit::Id artwork_id(std::string_view game_id,
                           const std::optional<std::filesystem::path> &executable);

// Paints the picture, or the placeholder while none is known, into `size`; returns the width it
// took. Queues a lookup when none ran or the last found nothing a minute ago.
float paint(ui::toolkit::Ui &ui, std::string_view game_id, std::string_view name,
            const std::optional<std::filesystem::path> &executable, Size size,
            Loader &loader = Loader::shared());

} // namespace game_activity::artwork
