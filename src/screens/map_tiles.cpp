/*
 * Loads map tiles by zoom, column and row, caches them as files and hands them to a Map as
 * textures. request_tile starts a detached thread that runs tile, or a given loader, and sends the
 * result into a channel kept in pending_tiles. collect_tiles polls those channels without waiting
 * and moves each finished key to tiles or failed_tiles, and prune_tiles trims both. The list of
 * running loads is shared by the process under one mutex. A Map has no lock here, so calls on the
 * same Map must not overlap.
 */
#include "screens/map_tiles.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <stb_image.h>

#include "client_core/protocol/http_client.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "common/atomic_file.hpp"
#include "common/services.hpp"
#include "screens/location_search.hpp"
#include "ui/avatars.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"

namespace location_ui {
namespace {

namespace fs = std::filesystem;
namespace http = client_core::protocol::http_client;
using Clock = std::chrono::steady_clock;

// "Velmora/{major}.{minor} (+site)".
std::string user_agent() {
  // Cuts at the second dot: "1.2.3" becomes "1.2". A version with fewer than two dots is used
  // whole.
  std::string_view version = VELMORA_VERSION;
  const auto first = version.find('.');
  if (first != std::string_view::npos) {
    const auto second = version.find('.', first + 1);
    if (second != std::string_view::npos) version = version.substr(0, second);
  }
  return "Velmora/" + std::string(version) + " (+https://velmora.app)";
}

// The process-wide running loads; a lock whose holder failed is used all the same (std::mutex
// keeps no such mark). Never destroyed: a detached load still running while the program exits
// frees its slot here.
std::mutex &jobs_lock() {
  static auto *lock = new std::mutex;
  return *lock;
}
// Hold jobs_lock() for as long as the returned reference is used, since workers erase from the
// list on their own threads.
std::vector<TileKey> &jobs() {
  static auto *list = new std::vector<TileKey>;
  return *list;
}

// The header of an image stb reads, within the side limit.
bool acceptable_image(const std::vector<std::uint8_t> &bytes) {
  // stb takes the length as an int, so a larger buffer has to be refused before the cast. Only the
  // header is read here; damage further on shows up when collect_tiles decodes the image.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  int w = 0, h = 0, channels = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) == 0)
    return false;
  return w > 0 && h > 0 && w <= kMaxTileSide && h <= kMaxTileSide;
}

// No file, a time in the future or a stale file: download.
bool fresh(const fs::path &path) {
  const auto age = common::atomic_file::own_file_age(path);
  return age && *age >= std::chrono::system_clock::duration::zero() && *age < kTileFreshFor;
}

} // namespace

bool valid_tile_key(const TileKey &key) {
  // The zoom is checked first, which keeps the shift below within range. A zoom has 2^z tiles a
  // side, so at zoom 3 both x and y run from 0 to 7.
  if (key.z < kMinTileZoom || key.z > kMaxTileZoom) return false;
  const std::int64_t side = std::int64_t{1} << key.z;
  return key.x >= 0 && key.x < side && key.y >= 0 && key.y < side;
}

fs::path tile_cache_folder() { return services::app_data_directory() / "map-tiles"; }

std::optional<fs::path> tile_cache_path(const fs::path &folder, const TileKey &key) {
  // With the key checked first, no negative number can add a second dash to the name. Zoom 3, x 5,
  // y 2 gives "3-5-2.png".
  if (!valid_tile_key(key)) return std::nullopt;
  return folder / (std::to_string(key.z) + "-" + std::to_string(key.x) + "-" +
                   std::to_string(key.y) + ".png");
}

std::size_t remove_stale_tile_temporaries(const fs::path &folder, std::chrono::seconds age) {
  // Only the names `tile_cache_path` gives.
  const auto tile_name = [](std::string_view name) {
    TileKey key;
    const char *const end = name.data() + name.size();
    const auto z = std::from_chars(name.data(), end, key.z);
    // The character after each number is skipped unread, so there must be one: at the end, ptr + 1
    // would point past the buffer.
    if (z.ec != std::errc() || z.ptr == end) return false;
    const auto x = std::from_chars(z.ptr + 1, end, key.x);
    if (x.ec != std::errc() || x.ptr == end) return false;
    if (std::from_chars(x.ptr + 1, end, key.y).ec != std::errc()) return false;
    // Rebuilding the name from the parsed key catches what the parsing let through. "03-5-2.png"
    // and "3x5-2.png" both parse as 3, 5, 2, but neither equals "3-5-2.png".
    const auto path = tile_cache_path({}, key);
    return path && path->filename() == name;
  };
  return common::atomic_file::remove_stale_temporaries(folder, tile_name, age);
}

std::string tile_texture_name(const TileKey &key) {
  return "map-(" + std::to_string(key.z) + ", " + std::to_string(key.x) + ", " +
         std::to_string(key.y) + ")";
}

std::expected<std::string, std::string> tile_endpoint() {
  return location_search::endpoint("QIV_TILE_URL", kDefaultTileServer);
}

// Blocks on disk and network, so request_tile runs it on a worker. A fresh file is returned
// without a request; otherwise the tile is downloaded, checked, stored and returned. A stale file
// is not used as a fallback when the download fails.
TileResult tile(const TileKey &key, const TileSettings &settings) {
  const fs::path folder = settings.folder ? *settings.folder : tile_cache_folder();
  const auto path = tile_cache_path(folder, key);
  if (!path) return std::unexpected(std::string("Invalid map tile"));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());

  if (fresh(*path)) {
    auto bytes = common::atomic_file::read(*path, kMaxTileBytes);
    if (!bytes) {
      if (bytes.error() == EFBIG) return std::unexpected(std::string("Map tile is too large"));
      return std::unexpected(std::error_code(bytes.error(), std::generic_category()).message());
    }
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }

  auto base = tile_endpoint();
  if (!base) return std::unexpected(std::move(base.error()));
  http::ClientConfig config;
  config.timeouts = {settings.timeout, settings.timeout};
  auto client = http::Client::build(std::move(config));
  if (!client) return std::unexpected(std::move(client.error()));
  http::Request request;
  request.url = *base + "/" + std::to_string(key.z) + "/" + std::to_string(key.x) + "/" +
                std::to_string(key.y) + ".png";
  request.headers.emplace_back("User-Agent", user_agent());
  // With redirects off, a 301 comes back as a plain status and is refused by the test for 300 and
  // above.
  request.follow_redirects = false;
  auto response = client->send(request, kMaxTileBytes);
  if (!response)
    return std::unexpected(client_core::protocol::server_endpoint::describe_request_error(
        std::move(response.error())));
  if (response->status >= 300) return std::unexpected(http::status_text(response->status));
  if (response->body_over_limit || response->body.size() > kMaxTileBytes)
    return std::unexpected(std::string("Map tile is too large"));
  if (response->body_error)
    return std::unexpected(
        client_core::protocol::server_endpoint::describe_request_error(*response->body_error));
  std::vector<std::uint8_t> bytes(response->body.begin(), response->body.end());
  // Checked before the write, because cached files are returned without this test. An HTML page
  // sent with status 200 would otherwise be served from the cache while it is fresh.
  if (!acceptable_image(bytes)) return std::unexpected(std::string("Map tile is not an image"));
  // Through a temporary name: a tile cut off half-written would count as fresh for a week.
  if (auto written = common::atomic_file::write(*path, response->body); !written)
    return std::unexpected(std::move(written.error()));
  return bytes;
}

std::vector<TileKey> running_tile_jobs() {
  const std::lock_guard guard(jobs_lock());
  return jobs();
}

TileJob::~TileJob() {
  // Frees the slot whichever way the load ended. request_tile never lists a key twice, so this
  // removes one entry at most.
  const std::lock_guard guard(jobs_lock());
  std::erase(jobs(), key_);
}

bool request_tile(Map &map, const TileKey &key, std::function<void()> wake, Clock::time_point now,
                  const TileLoader &loader) {
  // False means that no load was started by this call: the key is invalid, a limit is reached, the
  // tile is already loading or its last failure is too recent. The caller has to ask again later.
  if (!valid_tile_key(key)) return false;
  if (map.pending_tiles.size() >= kMaxPendingTilesPerMap) return false;
  if (map.pending_tiles.contains(key)) return false;
  if (const auto failed = map.failed_tiles.find(key);
      failed != map.failed_tiles.end() && now - failed->second <= kTileRetryAfter)
    return false;
  {
    const std::lock_guard guard(jobs_lock());
    // The test and the insertion share one lock, so two callers cannot both take the last slot or
    // the same key. The list spans all maps: a second map asking for a tile the first is loading
    // gets false.
    if (jobs().size() >= kMaxTileJobs || std::ranges::find(jobs(), key) != jobs().end())
      return false;
    jobs().push_back(key);
  }
  auto [sender, receiver] = common::channel::Channel<TileResult>::unbounded();
  auto job = std::make_unique<TileJob>(key);
  try {
    // The worker owns copies or moved values and nothing of map, so it may outlive the map. The
    // wake function is called on this thread, not on the caller's.
    std::thread([sender = std::move(sender), job = std::move(job), key, loader,
                 wake = std::move(wake)]() mutable {
      TileResult result;
      // An exception leaving a thread function would end the process, so a loader that throws
      // becomes an ordinary failed result.
      try {
        result = loader ? loader(key) : tile(key);
      } catch (...) {
        result = std::unexpected(std::string("Tile worker stopped"));
      }
      (void)sender.send(std::move(result));
      // The result is already in the channel at this point, so the frame that wake asks for can
      // collect it.
      job.reset(); // the slot is free before the frame it asks for
      if (wake) wake();
    }).detach();
  } catch (const std::system_error &) {
    // No thread: the guard went with the lambda, and the tile waits out a failure.
    map.failed_tiles.insert_or_assign(key, now);
    return false;
  }
  // The worker may have finished by now; its result waits in the channel until collect_tiles
  // looks.
  map.pending_tiles.insert_or_assign(key, std::move(receiver));
  return true;
}

void collect_tiles(Map &map, ui::toolkit::Context &ctx, Clock::time_point now) {
  for (auto it = map.pending_tiles.begin(); it != map.pending_tiles.end();) {
    auto got = it->second.try_recv();
    // Empty means the worker is still busy. Any other error means no result will come, and it is
    // handled as a failure so the key does not stay pending.
    if (!got && got.error() == common::channel::TryRecvError::empty) {
      ++it;
      continue;
    }
    // Copied before the erase, which destroys the entry the key lives in.
    const TileKey key = it->first;
    it = map.pending_tiles.erase(it);
    TileResult result =
        got ? std::move(*got) : TileResult(std::unexpected(std::string("Tile worker stopped")));
    if (!result) {
      map.failed_tiles.insert_or_assign(key, now);
      continue;
    }
    // Refused on the header, before any pixel is decoded, when over 1024 pixels a side.
    const auto image =
        screens::avatars::decode_image_bytes(*result, {kMaxTileSide, std::size_t{16} << 20});
    if (!image) {
      map.failed_tiles.insert_or_assign(key, now);
      continue;
    }
    const auto id = ui::icons::upload_texture(ctx, tile_texture_name(key), image->width,
                                              image->height, image->pixels);
    if (!id || *id == 0) {
      map.failed_tiles.insert_or_assign(key, now);
      continue;
    }
    map.tiles.insert_or_assign(key, TileTexture(*id, ui::icons::texture_release(ctx)));
  }
}

void prune_tiles(Map &map, const TileView &view, Clock::time_point now) {
  // Only failures whose waiting time is over are dropped, even if the map stays above its limit.
  // Removing a younger one would let request_tile retry that tile too early.
  if (map.failed_tiles.size() > kMaxTileFailures)
    std::erase_if(map.failed_tiles,
                  [&](const auto &entry) { return now - entry.second >= kTileRetryAfter; });
  if (map.tiles.size() <= kMaxTileTextures) return;
  const double s = view.tile_size, w = view.world;
  const double top = view.cy - view.height / 2.0;
  std::erase_if(map.tiles, [&](const auto &entry) {
    const TileKey &k = entry.first;
    if (k.z != view.zoom) return true;
    // Keeps tiles whose top edge lies within the view height plus one tile of the view's top. With
    // tiles of 256, height 600 and top 700, row 6 is 836 away and stays, row 7 is 1092 away and
    // goes. The negated form also drops a tile if the distance is not a number.
    if (!(std::fabs(k.y * s - top) < view.height + s)) return true;
    // Horizontal distance from the centre, the short way round the world. With s 256, w 1024 and
    // cx 100, column 3 gives 1180, wrapped to 156, which is 356 from the middle; measured directly
    // it would be 668.
    double d = std::fmod(k.x * s - view.cx + w / 2.0, w);
    // fmod keeps the sign of its first argument. With cx 1000, column 0 gives -488, raised to 536,
    // so the tile is 24 away.
    if (d < 0) d += w;
    return !(std::fabs(d - w / 2.0) < view.width + s);
  });
}

} // namespace location_ui
