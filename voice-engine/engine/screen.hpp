// The own screen share: the sources to offer, the quality rules, the publication options, and
// the share's capture thread, which grabs the chosen screen or window at the share's pace,
// converts each picture to I420 (scaled down to the requested height, at most 3840 wide, sides
// even) and pushes it into the share's video source. The thread never waits on the engine: its
// reports go through a one-place slot that drops what finds it full.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "client_core/media_protocol.hpp"
#include "engine/screen_audio.hpp"
#include "rtc/desktop_capturer.hpp"
#include "rtc/rtp_parameters.hpp"
#include "rtc/video_source.hpp"

namespace livekit_ffi {
class AudioTrackSource;
class MediaStreamTrack;
class VideoTrack;
class PeerConnectionFactory;
} // namespace livekit_ffi
namespace room {
struct TrackPublishOptions;
}

namespace engine::screen {

inline constexpr std::string_view unsupported_quality_text = "unsupported stream quality";
inline constexpr std::string_view no_source_text = "select a screen or window";
inline constexpr std::string_view unavailable_text = "Screen capture unavailable";
inline constexpr std::string_view source_gone_text =
    "Selected screen/window is no longer available";
inline constexpr std::string_view timed_out_text = "Screen capture permission timed out";
inline constexpr std::string_view stopped_early_text =
    "Screen capture stopped before the first frame";
inline constexpr std::string_view stopped_text = "Screen capture stopped; voice is still connected";
inline constexpr std::string_view system_picker_name = "System picker / Системный выбор источника";
inline constexpr std::size_t max_listed = 128;
inline constexpr uint32_t max_width = 3840;
inline constexpr int32_t max_frame_side = 16384;

struct Quality {
  uint32_t width = 0; // nominal, 16:9
  uint32_t height = 0;
  int32_t max_bitrate = 0;
  bool operator==(const Quality &) const = default;
};

// None for a height or frame rate the share does not offer.
std::optional<Quality> quality_of(uint32_t height, uint32_t fps);

struct PublishOptions {
  int32_t max_bitrate = 0;
  uint32_t max_framerate = 0;
  bool simulcast = false;
  int32_t source = 3;      // screen share
  std::string video_codec; // "h264" or "vp8"
  rtc::VideoEncoderBackend backend = rtc::VideoEncoderBackend::Software;
  rtc::DegradationPreference degradation = rtc::DegradationPreference::MaintainResolution;
  bool operator==(const PublishOptions &) const = default;
};

// Hardware where `VELMORA_DISABLE_GPU_CAPTURE` is unset and a hardware backend is available.
bool hardware_encoding_usable();
PublishOptions publish_options(const media_protocol::StreamSettings &settings, bool hardware);
// The retry after a first failed publication: the same but VP8 in software.
PublishOptions fallback_options(PublishOptions options);

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size &) const = default;
};

// What a grabbed picture becomes: never enlarged, at most `height_limit` high and 3840 wide,
// both sides even and at least 2. None for a picture the share drops (a side below 2 or above
// 16384).
std::optional<Size> output_size(int32_t width, int32_t height, uint32_t height_limit);

// The screens then the windows, at most 128 of each; an untitled one is "Display N".
std::vector<media_protocol::StreamSource>
sources_from(const std::vector<rtc::CaptureSource> &screens,
             const std::vector<rtc::CaptureSource> &windows);
// On Wayland only the portal's own picker; otherwise what the X11 capturers list.
std::vector<media_protocol::StreamSource> sources();

// The capture thread's reports to the share's start: an error text or a delivered frame size.
using Report = std::variant<std::string, Size>;

// A channel of one place: the sender only tries, the receiver waits with a limit.
class ReportSlot {
public:
  void try_send(Report report);
  void close_sender();
  void close_receiver();
  enum class Outcome { Report, Closed, TimedOut };
  Outcome wait(std::chrono::milliseconds limit, Report &out);

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Report> report_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

struct CaptureSettings {
  media_protocol::StreamSourceKind kind = media_protocol::StreamSourceKind::screen;
  std::optional<uint64_t> source_id;
  uint32_t height = 1080;
  uint32_t fps = 30;
};

// The share capture thread's handle: dropping it stops and joins the thread.
class Capture {
public:
  Capture(CaptureSettings settings, rtc::NativeVideoSource source,
          std::shared_ptr<ReportSlot> slot);
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  // Set on a permanent capture error; the thread has then ended.
  bool failed() const { return failed_->load(); }

private:
  struct Stop {
    std::mutex lock;
    std::condition_variable changed;
    bool requested = false;
  };
  std::shared_ptr<Stop> stop_ = std::make_shared<Stop>();
  std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint32_t>> frame_rate_;
  std::thread thread_;
};

// One grabbed picture converted, scaled and pushed; the pushed size, or none when dropped.
std::optional<Size> deliver(const rtc::DesktopFrame &frame, uint32_t height_limit,
                            const rtc::NativeVideoSource &source);

// The room client's options for the share's video track named `name`.
room::TrackPublishOptions room_options(const PublishOptions &options, const std::string &name);

// The share's system-audio track, its queue of blocks and its feed's source. The feed runs on a
// thread of its own until the queue is closed and drained.
struct SystemAudio {
  std::shared_ptr<livekit_ffi::MediaStreamTrack> track;
  std::string sid;
  std::shared_ptr<PcmQueue> queue;
  std::shared_ptr<livekit_ffi::AudioTrackSource> source;
};

// One live share. Dropping it without `stop` mutes the tracks, clears the audio source and ends
// the capture; the publications are left to the room.
struct Share {
  std::optional<SystemAudio> audio;
  std::unique_ptr<Capture> capture;
  std::string stream_id;
  std::string video_sid;
  std::shared_ptr<livekit_ffi::VideoTrack> video_track;

  // A block of `MediaCommand::StreamAudio`: ignored for another stream or a share without
  // system audio, refused with its error text, or queued (dropped silently when 8 wait).
  std::expected<void, std::string> audio_filtered(std::string_view stream_id, std::string_view pcm,
                                                  bool includes_call_audio) const;

  Share() = default;
  Share(const Share &) = delete;
  Share &operator=(const Share &) = delete;
  ~Share();
};

// What a share's publication needs of the room: publish a track (its sid or the room's error
// text) and unpublish one by sid.
struct Publisher {
  std::function<std::expected<std::string, std::string>(
      const std::shared_ptr<livekit_ffi::MediaStreamTrack> &, const room::TrackPublishOptions &)>
      publish;
  std::function<void(const std::string &sid)> unpublish;
};

struct ShareLimits {
  std::chrono::milliseconds first_frame{30000};
  std::chrono::milliseconds unpublish{5000};
};

// Checks the settings, starts the capture, waits for its first frame and publishes the track
// (once more as VP8 in software when the first attempt fails). A raised `cancelled` ends the wait
// and takes back whatever was published; the result is then an error nobody reports.
std::expected<std::unique_ptr<Share>, std::string>
publish(const Publisher &room, const std::shared_ptr<livekit_ffi::PeerConnectionFactory> &factory,
        const std::string &stream_id, const media_protocol::StreamSettings &settings,
        const std::shared_ptr<std::atomic<bool>> &cancelled, bool hardware,
        ShareLimits limits = {});

// Mutes, stops the capture, then unpublishes, waiting at most the limit; never fails.
void stop(std::unique_ptr<Share> share, const Publisher &room, ShareLimits limits = {});

void republished(Share &share, std::string_view previous_sid, std::string_view new_sid);

} // namespace engine::screen
