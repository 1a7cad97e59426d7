// The GIF picker's state: the search text and provider, the pages of results, the owner's GIF
// library, thumbnail textures, the hovered GIF's player and the receiving ends of the background
// jobs that fetch all of these. One value lives in the application state; the composer's popup
// and the emoji and GIF settings page draw it (`contents_mode`).
//
// Every job is a short thread with its own client core (through `GifServices::open_core`) that
// sends one message over its own channel, wakes the interface and ends; the interface thread
// never waits for one. A job that ends without sending becomes the error "GIF worker stopped"
// (a preview: a failed preview), so no receiver stays pending for ever.
//
// Life of a search: invalidated (results emptied, `search_due` set) → after the 350 ms debounce,
// or at once for the popular list, `search` → its page accepted only while query, locale and
// provider still match → "Load more" appends the next page with its cursor.
//
// Life of a hover: idle → waiting (one GIF under the pointer, `hover_since`) → after 400 ms
// opening (`hover_job`) → playing (`hover_player`, frames into the one "gif-hover" texture) or
// failed; a hover change or no hover goes back to idle or waiting. A player whose loop failed (its
// seek refused by a media host without byte ranges) is opened again from the start. A dropped
// player is shut down on a thread of its own, since stopping a pipeline may take half a second.
//
// Times are seconds on the toolkit's input clock. Interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_core/media_player.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "common/channel.hpp"
#include "records/gif_types.hpp"
#include "ui/toolkit/id.hpp"
#include "ui/toolkit/image.hpp"

namespace ui::toolkit {
class Context;
class Ui;
} // namespace ui::toolkit

namespace client_core::service {
class ClientCore;
}

namespace gifs {

inline constexpr ui::toolkit::Id popup_id = ui::toolkit::Id::from_text("composer-gif-popup");

inline constexpr std::size_t max_paged_results = 240;
inline constexpr double search_debounce = 0.350;
inline constexpr std::size_t max_thumbnail_jobs = 4;
inline constexpr std::size_t max_thumbnails = 120;
inline constexpr std::size_t max_failed_previews = 240;
inline constexpr double hover_delay = 0.400;
inline constexpr double hover_frame_interval = 0.033;
inline constexpr double busy_repaint = 0.080;
inline constexpr std::string_view hover_texture_name = "gif-hover";
inline constexpr std::string_view preview_texture_prefix = "gif-preview:";
inline constexpr std::string_view worker_stopped_text = "GIF worker stopped";
inline constexpr std::string_view preview_unavailable_text = "Preview unavailable";

using Library = std::vector<std::pair<gif_types::Gif, bool>>;

struct SearchMessage {
  std::string query;
  std::string locale;
  std::string provider;
  std::expected<gif_types::GifPage, std::string> outcome;
};
using LibraryMessage = std::expected<Library, std::string>;
using SaveMessage = std::expected<void, std::string>;
using ThumbnailMessage = std::expected<ui::toolkit::RgbaImage, std::string>;

// A texture of the renderer bound to the context, freed when dropped (nothing once that renderer
// is gone).
class GifTexture {
public:
  GifTexture() = default;
  GifTexture(std::uint64_t id, int width, int height,
             std::weak_ptr<const std::function<void(std::uint64_t)>> release)
      : id_(id), width_(width), height_(height), release_(std::move(release)) {}
  GifTexture(GifTexture &&other) noexcept;
  GifTexture &operator=(GifTexture &&other) noexcept;
  GifTexture(const GifTexture &) = delete;
  GifTexture &operator=(const GifTexture &) = delete;
  ~GifTexture() { reset(); }

  std::uint64_t id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }
  void resize(int width, int height) {
    width_ = width;
    height_ = height;
  }

private:
  void reset();
  std::uint64_t id_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::weak_ptr<const std::function<void(std::uint64_t)>> release_;
};

// What a hover player's pipeline said since the last look.
enum class HoverPoll {
  playing,
  finished, // reached its end
  failed,   // stopped on an error (a media host that refuses the loop's seek, say)
};

// The hovered GIF's player as the picker drives it.
class HoverPlayer {
public:
  virtual ~HoverPlayer() = default;
  // Drains the pipeline.
  virtual HoverPoll poll() = 0;
  // Back to the first frame, playing.
  virtual void restart() = 0;
  virtual std::optional<media_player::VideoFrame> take_latest_frame() = 0;
  // Whether the pipeline itself is muted (its "mute" property).
  virtual bool muted() = 0;
};

// Runs `body` on a new thread; false (with `body` dropped) when none could start.
using StartThread = std::function<bool(std::function<void()>)>;
bool start_detached(std::function<void()> body);

// Shuts a dropped player down on a thread of its own (inline when none starts).
struct OffThreadRelease {
  StartThread start;
  void operator()(HoverPlayer *player) const;
};
using HoverPlayerPtr = std::unique_ptr<HoverPlayer, OffThreadRelease>;

using HoverOpenResult = std::expected<std::unique_ptr<HoverPlayer>, std::string>;
// A muted player already playing `media_url`, opened on the opening job's thread.
using PlayerOpener = std::function<HoverOpenResult(const std::string &media_url)>;
// What the opening job sends: the player, already released off the interface thread when dropped.
using HoverOpened = std::expected<HoverPlayerPtr, std::string>;
// The GStreamer player: opened paused, muted (flag and pipeline), then played.
HoverOpenResult open_media_hover_player(const std::string &media_url);

// Where the picker's jobs run and what they open: the real ones unless a test says else.
struct GifAccount {
  std::filesystem::path database; // the account database the jobs open; empty: none
  client_core::protocol::server_endpoint::ServerEndpoint endpoint;
};
using CoreOpener =
    std::function<std::expected<client_core::service::ClientCore, std::string>(const GifAccount &)>;
// The account's database with its endpoint (the core's GIF calls check the owner themselves).
std::expected<client_core::service::ClientCore, std::string> open_account_core(const GifAccount &);

struct GifServices {
  GifServices(); // the real ones
  CoreOpener open_core;
  StartThread start;
  PlayerOpener open_player;
  std::function<void()> wake; // any thread: asks the interface for a frame
};

struct GifPicker {
  std::optional<int64_t> owner;
  std::string query;
  std::string provider; // "", "internal", "giphy" or "gifsru"
  std::string locale;   // "en_US" or "ru_RU"; empty until first drawn
  std::vector<gif_types::Gif> results;
  Library library;
  std::string error;
  std::optional<std::string> searched_query;
  std::optional<std::string> next_cursor;
  std::optional<double> search_due;
  std::optional<common::channel::Receiver<SearchMessage>> search_job;
  std::optional<common::channel::Receiver<LibraryMessage>> library_job;
  std::optional<common::channel::Receiver<SaveMessage>> save_job;
  std::map<std::string, GifTexture, std::less<>> thumbnails;
  std::map<std::string, common::channel::Receiver<ThumbnailMessage>, std::less<>> thumbnail_jobs;
  std::set<std::string, std::less<>> failed_previews;
  std::optional<std::string> hover_key;
  double hover_since = 0;
  std::optional<std::pair<std::string, common::channel::Receiver<HoverOpened>>> hover_job;
  std::optional<std::pair<std::string, HoverPlayerPtr>> hover_player;
  bool hover_restarted = false; // the current player reached its end and was started again
  std::optional<GifTexture> hover_texture;
  std::optional<GifTexture> gifs_ru_badge;
  std::optional<std::pair<bool, GifTexture>> giphy_logo;
  std::optional<ui::toolkit::Id> popup;
  bool saved_only = false;
  bool manage_seen = false;

  // The body's list of the GIFs it shows this frame, kept to reuse its buffer.
  std::vector<const gif_types::Gif *> shown_scratch;

  // Kept across every reset: the account the jobs open and how they run.
  GifAccount account;
  GifServices services;

  // The default state (no owner), keeping `account` and `services`.
  void reset();
  // The default state for `user`, keeping `account` and `services`; then the library loads.
  void reset_for(int64_t user);

  // The results are stale: a new search is due from `now`.
  void invalidate(double now);
  // A search for the trimmed query (and the cursor's page); a running one's answer is lost.
  void search(int64_t user, std::optional<std::string> cursor);
  void load_library(int64_t user);
  // Saves `gif` (media fetched first) or, when `saved`, removes it from the library.
  void start_save(int64_t user, const gif_types::Gif &gif, bool saved);
  // The thumbnail of `gif`'s preview, keyed by its `preview_url`.
  void start_thumbnail(int64_t user, const gif_types::Gif &gif);

  // The jobs' results into the state: library, save, search, then thumbnails (textures through
  // the renderer bound to `ctx`).
  void poll(ui::toolkit::Context &ctx);
  // The debounce rule: the search that starts by itself at `now`, if due. True when it started.
  bool start_due_search(int64_t user, double now);
  // A non-empty query waits for its debounce.
  bool search_waiting() const;
  // Drops all thumbnails at 121, forgets the failures at 241.
  void trim_caches();

  // Plays the hovered GIF in its cell; none ends the hover and releases its player.
  void animate_hover(const std::optional<gif_types::Gif> &item, ui::toolkit::Context &ctx);

  // Whether the library holds `key` as saved.
  bool is_saved(std::string_view key) const;
  bool library_busy() const { return library_job.has_value() || save_job.has_value(); }
  // "Load more": a next page exists, no search runs and fewer than 240 GIFs are shown.
  bool can_load_more() const {
    return next_cursor.has_value() && !search_job && results.size() < max_paged_results;
  }

  // What the grid shows: the saved entries matching the query in the saved view, else the
  // results.
  std::vector<gif_types::Gif> shown_gifs() const;

  // Draws the picker and returns the GIF picked this frame (the enclosing popup then closes).
  // Its steps: owner, poll, manage edge, locale, refresh, search field, quick row and providers
  // with the debounced search (not in the saved view), heading, error and retry, spinner, empty
  // text, the grid (only rows in view laid out), "Load more", attributions, hover, trimming.
  std::optional<gif_types::Gif> contents_mode(ui::toolkit::Ui &ui, ui::toolkit::Id popup_id,
                                              int64_t user, bool english, bool refresh,
                                              bool saved_only, bool manage);
};

// The grid's most height: 0.4 of the screen, within 100 and 320.
float max_grid_height(float screen_height);
// The GIPHY logo for the light theme: every pixel whose red, green and blue are equal becomes
// 0x18 0x1F 0x2A, its alpha kept.
void recolour_for_light(ui::toolkit::RgbaImage &image);

// The trimmed query as searched.
std::string trimmed_query(std::string_view query);
// Columns of the grid: 2 below 260 points, else 3; in manage mode max(1, ⌊(width + 8) / 180⌋).
int grid_columns(float available_width, bool manage);
// The saved view's text match: every white-space separated word of the lower-cased query occurs
// in the lower-cased "title tag tag …".
bool saved_match(const gif_types::Gif &gif, std::string_view query);

} // namespace gifs
