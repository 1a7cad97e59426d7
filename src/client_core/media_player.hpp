// The GStreamer side of media playback that the rest of the program shares: the process-wide start
// of GStreamer, the preferred audio output, the players of attachments with their pools, and the
// frame slot that hands decoded video from GStreamer's threads to the interface.
//
// Invariants the code keeps:
// - GStreamer starts once per process (`main` asks before any thread runs, since the start sets
//   environment variables); later callers only copy the kept outcome.
// - GStreamer's streaming threads touch nothing of a player but its `VideoFrames`, under its mutex
//   and for as long as a pointer swap.
// - An authorization value reaches only the HTTP source of a pipeline opened on a URL; every such
//   source follows no redirect and checks TLS strictly; a local file's source never gets headers.
// - A player's pipeline is shut down when the player goes, on whatever thread drops it.
//
// Life of a player: opened (paused and prerolled, or playing) → polled every frame → released into
// a pool (neutral, kept up to the pool's limit) or dropped. A pooled player is loaded with another
// location by `MediaPlayerPool::reuse_location`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

namespace media_player {

inline constexpr std::string_view media_file_not_found = "Media file was not found on this device.";

// Starts GStreamer once per process; every later call gets a copy of the kept outcome, an error
// being "GStreamer init failed: {}". Any thread; a caller arriving during the start waits for it.
std::expected<void, std::string> initialize_gstreamer();
// The kept error text of a failed start; empty when it succeeded or has not run.
std::string initialize_gstreamer_error();

// Once per process: points GStreamer at a runtime installed beside the executable (libraries,
// plugins, GIO modules, data), ahead of the system's.
void configure_local_gstreamer_runtime();
// The folders holding a GStreamer runtime found from the executable's folder upwards, in the
// order found, each once. Only folders the user (or root) owns and nobody else can write count,
// up to the executable's folder: a folder planted by someone else would load foreign code.
std::vector<std::filesystem::path> local_gstreamer_runtime_dirs();
std::vector<std::filesystem::path>
local_gstreamer_runtime_dirs_from(const std::filesystem::path &executable_folder);
// The folders holding GStreamer plugins among those beside the executable and in the runtimes.
std::vector<std::filesystem::path> local_gstreamer_plugin_dirs();
std::vector<std::filesystem::path>
local_gstreamer_plugin_dirs_from(const std::filesystem::path &executable_folder);
// True when the folder holds a GStreamer core plugin or any libgst*/gst* library.
bool is_gstreamer_plugin_dir(const std::filesystem::path &folder);
// Puts `paths` in front of the variable's current entries; nothing when `paths` is empty or a
// path holds ":".
void prepend_env_paths(const char *variable, const std::vector<std::filesystem::path> &paths);
// The environment set-up itself, for the runtimes found from `executable_folder`.
void configure_gstreamer_runtime_from(const std::filesystem::path &executable_folder);
// Once per process: rescans those plugins (an element the registry lacked at first may be there).
void scan_local_gstreamer_plugins_once();
// How many times the rescan actually ran (0 or 1).
int local_plugin_rescans();

// The audio output the pipelines play on; none for the system's default.
void set_preferred_playback_device(std::optional<std::string> device);
std::optional<std::string> preferred_playback_device();

// One decoded picture, tightly packed RGBA.
struct VideoFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The newest-frame slot of one player, shared with GStreamer's streaming threads.
class VideoFrames {
public:
  VideoFrames() = default;
  VideoFrames(const VideoFrames &) = delete;
  VideoFrames &operator=(const VideoFrames &) = delete;
  ~VideoFrames();

  // Keeps the sample (taking its reference) as the newest frame, releasing an older one nobody
  // took; asks for a repaint only when the slot was empty. True when a repaint was asked.
  bool store(GstSample *sample);
  // The newest frame since the last call, converted to packed RGBA; none when nothing new came.
  std::optional<VideoFrame> take();
  // Called (from GStreamer's threads) when a frame lands in an empty slot; empty to stop.
  void set_repaint(std::function<void()> repaint);
  bool has_repaint();
  // Drops any waiting frame.
  void drain();
  // Drops any waiting frame and the repaint.
  void clear();

private:
  std::mutex lock_;
  GstSample *newest_ = nullptr;
  std::function<void()> repaint_;
};

// The same as `VideoFrames::store`: the frame callbacks' one way into the slot.
bool store_video_frame(VideoFrames &frames, GstSample *sample);

// Sets "extra-headers" to a "headers" structure with "Authorization" when the element has that
// property, and turns its redirects off; other elements are left alone. True when it was set.
bool set_http_source_headers(GstElement *source, std::string_view authorization);

// A PEM file of trust roots every HTTPS source of a player uses (a test's own CA, the loopback
// development server's); none for the system's. Any thread.
void set_extra_https_trust_file(std::optional<std::string> pem_file);
std::optional<std::string> extra_https_trust_file();

// One selectable quality of a media: its label ("Original", "1080p", …), a local path or media
// URL, and the authorization value an HTTP source sends.
struct MediaQualitySource {
  std::string label;
  std::string location;
  std::optional<std::string> authorization;

  bool operator==(const MediaQualitySource &) const = default;
};

// Drops sources with a blank label or location, keeps the first of neighbours with the same
// label, and is never empty (one "Original" source with no location).
std::vector<MediaQualitySource> normalized_quality_sources(std::vector<MediaQualitySource> sources);

// What the player screen shows of a player.
struct MediaSnapshot {
  std::string location; // the location the player opened
  std::string quality_label;
  std::vector<std::string> quality_labels;
  bool playing = false;
  bool muted = false;
  bool finished = false;
  double volume = 1.0;
  double rate = 1.0;
  double position = 0.0; // seconds
  std::optional<double> duration;
  std::optional<std::string> error;
};

class MediaPlayer {
public:
  // Starts GStreamer when needed, resolves the location (a local path or a media URL; a missing
  // local file is `media_file_not_found`) and builds its pipeline with the RGBA frame sink. With
  // `play` the player plays, else it waits paused on its first frame. Blocks until the pipeline
  // prerolled or failed: a worker thread's call.
  static std::expected<MediaPlayer, std::string>
  open_location_with_quality_sources(std::string_view location,
                                     std::vector<MediaQualitySource> sources, bool play);

  MediaPlayer(MediaPlayer &&) noexcept;
  MediaPlayer &operator=(MediaPlayer &&) noexcept;
  ~MediaPlayer();

  // Drains the pipeline's messages; the player's state after them.
  MediaSnapshot poll();
  // Clears the finished flag and plays; a refusal is kept as "Could not start playback: {}".
  void play();
  // Playing → paused; paused → playing, from the start once it finished. A refused change is kept
  // as the error text.
  void toggle_playback();
  // Performs the pending seek; unless forced, tries at most every 150 ms. It stays pending until
  // the pipeline takes it.
  void try_pending_seek(bool force);
  // Speed 0.25..2.0 in steps of 0.05; a refused change is kept as the error text.
  void set_playback_rate(double rate);
  double playback_rate() const;
  // Switches to the quality labelled `label` on a new pipeline, keeping the position and the
  // playing state; an unknown, blank or current label changes nothing, a failure leaves the old
  // pipeline playing with the error text.
  void set_quality(std::string_view label);
  // Applies `muted` and `volume` to the pipeline.
  void apply_volume();
  // Playing (or paused) now; a refused change is kept as the error text ("Could not start
  // playback: …").
  void set_playing(bool play) { change_state(play); }
  // Once per player: every new frame landing in an empty slot calls `repaint`.
  void repaint_on_video_frames(std::function<void()> repaint);
  std::optional<VideoFrame> take_latest_frame();
  // Stops the pipeline (kept, in NULL), silences the player and forgets the media's state.
  void prepare_for_reuse();

  // The text it was opened on.
  const std::string &location() const;
  const std::vector<MediaQualitySource> &quality_sources() const;
  const std::string &quality_label() const;
  GstElement *pipeline() const;

  // What the player screen reads and writes directly.
  bool muted = false;
  double volume = 1.0;
  std::optional<double> pending_seek;
  double position = 0.0;
  bool playing = false;
  bool finished = false;
  std::optional<std::string> error;

  struct Pipeline;

private:
  void reset_playback_state();
  friend class MediaPlayerPool;
  MediaPlayer();
  // Replaces the pipeline by a new one on `location`, left in its initial state; on error the
  // player is unchanged.
  std::expected<void, std::string> load_uri(std::string_view location,
                                            std::vector<MediaQualitySource> sources,
                                            std::string label,
                                            std::optional<std::string> authorization);
  void change_state(bool play);

  std::unique_ptr<Pipeline> pipeline_;
  std::shared_ptr<VideoFrames> frames_;
  std::string location_;
  std::vector<MediaQualitySource> sources_;
  std::string quality_label_ = "Original";
  double rate_ = 1.0;
  std::optional<double> duration_;
  std::optional<std::chrono::steady_clock::time_point> last_seek_try_;
  std::optional<std::chrono::steady_clock::time_point> last_position_query_;
  std::optional<std::chrono::steady_clock::time_point> last_duration_query_;
  bool repaint_registered_ = false;
};

// Idle players kept for reuse, the most recently released first.
class MediaPlayerPool {
public:
  explicit MediaPlayerPool(std::size_t limit = 2) : limit_(limit) {}

  // Prepares the player for reuse and keeps it while the pool holds fewer than its limit; else
  // the player is dropped.
  void release(MediaPlayer player);
  // The most recently released player loaded with `location` (one "Original" quality, rate and
  // volume 1.0) and set playing or paused; none when the pool is empty; an error text (the player
  // is then dropped) when the location cannot be loaded. Never waits for the pipeline.
  std::optional<std::expected<MediaPlayer, std::string>> reuse_location(std::string_view location,
                                                                        bool play);
  std::size_t idle() const { return idle_.size(); }
  // Drops every idle player.
  void clear() { idle_.clear(); }

private:
  std::size_t limit_;
  std::vector<MediaPlayer> idle_;
};

// The quality a player starts on: the first labelled "1080p" (trimmed), else "720p", else the
// first; none for an empty list.
std::optional<std::size_t> starting_quality(const std::vector<MediaQualitySource> &sources);

} // namespace media_player
