// Map tiles from the tile server or the disk cache into a map's textures.
//
// A tile's bytes come over https (plain http only to a loopback host, for the development server)
// from the public OpenStreetMap tile server or from QIV_TILE_URL, or from the folder "map-tiles"
// of the application data folder, where a file counts as fresh for 7 days. Loads run on short
// threads that only fetch: they read the cache or download, check the header (an image of at
// most 1024 pixels a side, at most 1,000,000 bytes) and write the cache file through a temporary
// name, so a killed writer never leaves a torn tile; the pixels are decoded on the interface
// thread. At most 2 loads run in the whole program (`TILE_JOBS`), at most 2 per map; a failed
// tile is tried again after 60 s while it is visible. Paths are built only from keys with z in
// 1..18 and x, y in range.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "screens/location_map.hpp"

namespace ui::toolkit {
class Context;
}

namespace location_ui {

inline constexpr std::uint32_t kMinTileZoom = 1;
inline constexpr std::uint32_t kMaxTileZoom = 18;
inline constexpr std::size_t kMaxTileBytes = 1'000'000;
inline constexpr int kMaxTileSide = 1024;
inline constexpr std::chrono::seconds kTileFreshFor{604'800};
inline constexpr std::chrono::seconds kTileRetryAfter{60};
inline constexpr std::size_t kMaxTileJobs = 2;
inline constexpr std::size_t kMaxPendingTilesPerMap = 2;
inline constexpr std::size_t kMaxTileTextures = 64;
inline constexpr std::size_t kMaxTileFailures = 256;
inline constexpr std::string_view kDefaultTileServer = "https://tile.openstreetmap.org";

// z in 1..18, x and y in 0..2^z − 1.
bool valid_tile_key(const TileKey &key);
// "map-tiles" under the application data folder.
std::filesystem::path tile_cache_folder();
// "{z}-{x}-{y}.png" in the folder; none for a key out of range.
std::optional<std::filesystem::path> tile_cache_path(const std::filesystem::path &folder,
                                                     const TileKey &key);
// Removes the temporaries of cache writes that a killed load left in the folder, once they are
// older than `age` or their writer is gone; the number removed.
std::size_t remove_stale_tile_temporaries(const std::filesystem::path &folder,
                                          std::chrono::seconds age);
// "map-(z, x, y)".
std::string tile_texture_name(const TileKey &key);
// The tile server's base URL: QIV_TILE_URL or the public server, under the map services' rule.
std::expected<std::string, std::string> tile_endpoint();

struct TileSettings {
  std::chrono::milliseconds timeout{10'000};
  std::optional<std::filesystem::path> folder; // none: `tile_cache_folder()`
};

// The blocking load of one tile (a load thread only): a fresh cache file's bytes, else the
// downloaded bytes once they are cached. "Map tile is too large" past 1,000,000 bytes; an answer
// that is not an image of at most 1024 pixels a side fails and is not cached.
TileResult tile(const TileKey &key, const TileSettings &settings = {});

// The keys whose load runs now, in the order they started (tests).
std::vector<TileKey> running_tile_jobs();

// Holds a key in `TILE_JOBS` for the life of one load; gone with the load however it ends.
class TileJob {
public:
  explicit TileJob(TileKey key) : key_(key) {}
  TileJob(const TileJob &) = delete;
  TileJob &operator=(const TileJob &) = delete;
  ~TileJob();

private:
  TileKey key_;
};

// What a load thread runs for a key (tests put in their own).
using TileLoader = std::function<TileResult(const TileKey &)>;

// Starts the load of a tile for the map when the rules allow (fewer than 2 pending for the map,
// none for the key, no failure in the last 60 s, fewer than 2 in the program and not this key);
// whether it started. `wake` asks for a frame once the result is sent.
bool request_tile(Map &map, const TileKey &key, std::function<void()> wake,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
                  const TileLoader &loader = {});

// Takes every finished load of the map: bytes that decode become its texture, anything else a
// failure at `now`.
void collect_tiles(Map &map, ui::toolkit::Context &ctx,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The map's view for pruning: the tile zoom, the shown tile size and world width in points, the
// view centre in world points and the map's size in points.
struct TileView {
  std::uint32_t zoom = 2;
  double tile_size = 256;
  double world = 1024;
  double cx = 0, cy = 0;
  double width = 0, height = 0;
};
// Past 256 failures, forgets those 60 s old or older; past 64 textures, keeps only those of the
// view (its zoom, its rows and its nearest columns).
void prune_tiles(Map &map, const TileView &view,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

} // namespace location_ui
