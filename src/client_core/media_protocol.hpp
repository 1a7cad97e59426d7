// The messages between the main program and the call worker `Tembrix`, and the byte stream
// that carries the worker's events.
//
// Main program to worker, on the worker's standard input: one `MediaStart` line, then one
// `MediaCommand` line per command. Worker to main program, on its event socket: one `MediaEvent`
// header line per event; a `StreamPixels` header is followed directly by width × height × 4 bytes
// of pixels (red, green, blue, alpha; rows top to bottom, no padding).
//
// Every record is compact JSON with members in declaration order and externally tagged variants:
// a variant without data is the bare string "Name", any other the one-member object
// {"Name": value}. Readers take members in any order, skip unknown ones, and refuse a repeated
// member, a missing required one, an unknown variant (listing the known names) and anything but
// white space after the value. Byte payloads (JPEG, PCM) stay Base64 texts here; whoever decodes
// them uses the strict codec.
//
// Both programs build this module; it depends only on the common helpers and the call records.
// `MediaFrames` is the only shared state (one mutex); everything else is plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client_core/call_types.hpp"

namespace media_protocol {

using client_core::call_types::StreamSettings;
using client_core::call_types::StreamSourceKind;
using client_core::call_types::VoiceSession;

inline constexpr uint16_t video_ipc_version = 2;
// A command line, its terminator not counted; the worker stops reading commands at a longer one.
inline constexpr std::size_t max_command_line = 262'144;
// An event header line, its newline included.
inline constexpr std::size_t max_header_line = 1'000'000;
inline constexpr uint32_t min_frame_side = 2;
inline constexpr uint32_t max_frame_side = 3840;
inline constexpr uint64_t max_frame_area = 3840ULL * 2160;
inline constexpr std::size_t bytes_per_pixel = 4;
static_assert(max_frame_area == 8'294'400);
static_assert(max_frame_area * bytes_per_pixel == 33'177'600);
// Both ends of the event stream buffer this much.
inline constexpr std::size_t stream_buffer_size = 256 * 1024;

inline constexpr std::string_view version_mismatch_text =
    "Update Velmora and Tembrix together: video IPC v2 is required";

// ---- Records -------------------------------------------------------------------------------

// Audio capture settings. The defaults are what a reader takes for an absent member.
struct MediaConfig {
  bool echo_cancellation = false;
  bool noise_suppression = false;
  uint8_t noise_suppression_level = 2;
  double input_volume = 1.0;
  bool automatic_gain_control = false;
  uint32_t opus_bitrate = 0;

  bool operator==(const MediaConfig &) const = default;
  void append_json(std::string &out) const;
};

// The first line on the worker's input.
struct MediaStart {
  uint16_t video_ipc_version = 0; // an absent member reads as 0
  VoiceSession session;
  MediaConfig config;
  bool muted = false;
  bool deafened = false;

  bool operator==(const MediaStart &) const = default;
  void append_json(std::string &out) const;
  static std::expected<MediaStart, std::string> from_json(std::string_view text);
};

namespace media_command {
struct State {
  bool muted = false;
  bool deafened = false;
  bool operator==(const State &) const = default;
};
struct ParticipantVolume {
  int64_t user_id = 0;
  double volume = 0; // written as null when not finite, and then refused by the reader
  bool operator==(const ParticipantVolume &) const = default;
};
struct Configure {
  MediaConfig config;
  bool operator==(const Configure &) const = default;
};
struct Camera {
  bool enabled = false;
  uint64_t generation = 0;
  bool operator==(const Camera &) const = default;
};
struct CameraFrame {
  std::string jpeg; // Base64
  bool operator==(const CameraFrame &) const = default;
};
struct StreamSources {
  bool operator==(const StreamSources &) const = default;
};
struct StreamStart {
  std::string stream_id;
  StreamSettings settings;
  bool operator==(const StreamStart &) const = default;
};
struct StreamStop {
  std::string stream_id;
  bool operator==(const StreamStop &) const = default;
};
struct WatchStream {
  std::optional<int64_t> user_id; // none watches nobody; an absent member reads as none
  bool operator==(const WatchStream &) const = default;
};
struct StreamVolume {
  int64_t user_id = 0;
  double volume = 0;
  bool operator==(const StreamVolume &) const = default;
};
struct StreamAudio {
  std::string stream_id;
  uint64_t captured_at_ms = 0;      // Unix time in milliseconds
  std::string pcm;                  // Base64 of s16le, 48 kHz, two channels
  bool includes_call_audio = false; // an absent member reads as false
  bool operator==(const StreamAudio &) const = default;
};
struct RecordingDevice {
  std::string device;
  bool operator==(const RecordingDevice &) const = default;
};
struct PlaybackDevice {
  std::string device;
  bool operator==(const PlaybackDevice &) const = default;
};
struct RefreshDevices {
  bool operator==(const RefreshDevices &) const = default;
};
struct Stop {
  bool operator==(const Stop &) const = default;
};
} // namespace media_command

struct MediaCommand {
  using Value = std::variant<
      media_command::State, media_command::ParticipantVolume, media_command::Configure,
      media_command::Camera, media_command::CameraFrame, media_command::StreamSources,
      media_command::StreamStart, media_command::StreamStop, media_command::WatchStream,
      media_command::StreamVolume, media_command::StreamAudio, media_command::RecordingDevice,
      media_command::PlaybackDevice, media_command::RefreshDevices, media_command::Stop>;
  Value value;

  bool operator==(const MediaCommand &) const = default;
  bool is_stop() const { return std::holds_alternative<media_command::Stop>(value); }
  void append_json(std::string &out) const;
  static std::expected<MediaCommand, std::string> from_json(std::string_view text);
};

struct StreamSource {
  StreamSourceKind kind = StreamSourceKind::screen;
  std::optional<uint64_t> id; // written as null when none; an absent member reads as none
  std::string name;
  bool operator==(const StreamSource &) const = default;
};

// Statistics of a video stream. A number that is not finite is written as null and a null read as
// 0, so one bad measurement cannot end the event stream.
struct StreamMetrics {
  int64_t user_id = 0;
  bool sending = false;
  uint64_t bitrate = 0;
  double rtt_ms = 0;
  double loss_percent = 0;
  double jitter_ms = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double fps = 0;
  uint32_t dropped_frames = 0;
  std::string encoder;
  std::string quality_limitation; // an absent member reads as empty
  double encode_ms = 0;           // an absent member reads as 0
  bool operator==(const StreamMetrics &) const = default;
};

// An audio device: platform identifier (or "index:" and its position), display name.
using DeviceEntry = std::pair<std::string, std::string>;

namespace media_event {
struct Connected {
  bool operator==(const Connected &) const = default;
};
struct Reconnecting {
  bool operator==(const Reconnecting &) const = default;
};
struct Speaking {
  std::vector<int64_t> user_ids;
  bool operator==(const Speaking &) const = default;
};
// Written as null when not finite and read as 0 from null, as the stream statistics.
struct MicrophoneLevel {
  float level = 0;
  bool operator==(const MicrophoneLevel &) const = default;
};
struct Camera {
  bool enabled = false;
  uint64_t generation = 0;
  bool operator==(const Camera &) const = default;
};
struct VideoFrame {
  int64_t user_id = 0;
  std::string jpeg; // Base64
  bool operator==(const VideoFrame &) const = default;
};
struct VideoStopped {
  int64_t user_id = 0;
  bool operator==(const VideoStopped &) const = default;
};
struct StreamSources {
  std::vector<StreamSource> sources;
  bool operator==(const StreamSources &) const = default;
};
struct StreamState {
  std::string stream_id;
  bool enabled = false;
  bool operator==(const StreamState &) const = default;
};
struct StreamFrame {
  int64_t user_id = 0;
  std::string track_id;
  std::string jpeg; // Base64
  bool operator==(const StreamFrame &) const = default;
};
// The pixels are not a JSON member: they follow the header line on the stream. Each word holds
// one pixel's four bytes as they stand in the stream, so the list is an RGBA texture as it is.
struct StreamPixels {
  int64_t user_id = 0;
  std::string track_id;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const StreamPixels &) const = default;
};
struct StreamStopped {
  int64_t user_id = 0;
  std::string track_id;
  bool operator==(const StreamStopped &) const = default;
};
struct StreamMetrics {
  media_protocol::StreamMetrics metrics;
  bool operator==(const StreamMetrics &) const = default;
};
struct Devices {
  std::vector<DeviceEntry> recording;
  std::vector<DeviceEntry> playback;
  bool operator==(const Devices &) const = default;
};
struct Error {
  std::string text;
  bool operator==(const Error &) const = default;
};
struct Closed {
  bool operator==(const Closed &) const = default;
};
} // namespace media_event

struct MediaEvent {
  using Value =
      std::variant<media_event::Connected, media_event::Reconnecting, media_event::Speaking,
                   media_event::MicrophoneLevel, media_event::Camera, media_event::VideoFrame,
                   media_event::VideoStopped, media_event::StreamSources, media_event::StreamState,
                   media_event::StreamFrame, media_event::StreamPixels, media_event::StreamStopped,
                   media_event::StreamMetrics, media_event::Devices, media_event::Error,
                   media_event::Closed>;
  Value value;

  bool operator==(const MediaEvent &) const = default;
  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  // The header line's JSON, without the newline and (for `StreamPixels`) the pixels.
  void append_json(std::string &out) const;
  // One header line; a `StreamPixels` comes back with no pixels.
  static std::expected<MediaEvent, std::string> from_json(std::string_view text);
};

// ---- The event stream ----------------------------------------------------------------------

// The pixel count of a frame, or "Invalid screen frame dimensions".
std::expected<uint64_t, std::string> stream_pixel_len(uint32_t width, uint32_t height);

// Reads a descriptor through a buffer; does not own the descriptor. Errors are the system's texts.
class BufferedReader {
public:
  explicit BufferedReader(int fd, std::size_t capacity = stream_buffer_size);

  // Appends to `line` the bytes up to and including the first newline, but at most `limit`;
  // the count appended (0 at the end of the input).
  std::expected<std::size_t, std::string> read_line(std::string &line, std::size_t limit);
  // Fills `out` whole; an early end is "failed to fill whole buffer".
  std::expected<void, std::string> read_exact(std::span<uint8_t> out);

private:
  std::expected<bool, std::string> fill(); // false at the end of the input

  int fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Writes a descriptor through a buffer; does not own the descriptor. Large blocks bypass it.
class BufferedWriter {
public:
  explicit BufferedWriter(int fd, std::size_t capacity = stream_buffer_size);
  BufferedWriter(const BufferedWriter &) = delete;
  BufferedWriter &operator=(const BufferedWriter &) = delete;

  std::expected<void, std::string> write(std::span<const uint8_t> bytes);
  std::expected<void, std::string> write(std::string_view text);
  std::expected<void, std::string> flush();

private:
  std::expected<void, std::string> write_through(const char *data, std::size_t size);

  int fd_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// One record off the stream: an event, none at the end of the stream, or an error text. After an
// error the position in the stream is undefined and the caller stops reading.
std::expected<std::optional<MediaEvent>, std::string> read_media_event(BufferedReader &reader);
// One record onto the stream (the header line and, for `StreamPixels`, the pixels); a frame with
// bad sides or the wrong pixel count is refused before anything is written. Does not flush.
std::expected<void, std::string> write_media_event(BufferedWriter &writer, const MediaEvent &event);

// The next line on the worker's input, its "\n" or "\r\n" taken off; none when the input ends or
// fails, or the line is longer than `limit` or not UTF-8 (the worker then stops reading).
std::optional<std::string> read_command_line(BufferedReader &reader,
                                             std::size_t limit = max_command_line);

// ---- The newest-frame store ----------------------------------------------------------------

// What pending camera frames may hold at once, each counted as its picture and an entry's cost. A
// frame that would go beyond it is dropped, so a peer that invents users cannot grow a store
// without bound; real calls stay far below it (a camera picture is some tens of kilobytes).
inline constexpr std::size_t max_pending_camera_bytes = 32u << 20;
inline constexpr std::size_t pending_entry_bytes = 256;

// Keeps at most one pending camera frame per user and one share frame in all, so a slow consumer
// only ever sees the newest frame of each source. Copies share one store; `push` and `take` hold
// its one mutex for their whole work and call nothing outside while holding it.
class MediaFrames {
public:
  MediaFrames();

  // Keeps a frame event (none returned; a camera frame beyond `max_pending_camera_bytes` is
  // dropped) or hands the event back to be passed on; stop, reconnect and close events also
  // discard the frames they make stale.
  std::optional<MediaEvent> push(MediaEvent event);
  // Every pending frame event, in no defined order; the store is empty afterwards.
  std::vector<MediaEvent> take();

private:
  struct Store {
    std::mutex mutex;
    std::map<std::pair<int64_t, bool>, MediaEvent> pending; // (user, share) -> frame
    std::size_t camera_bytes = 0;                           // of the camera frames in `pending`
  };
  std::shared_ptr<Store> store_;
};

} // namespace media_protocol
