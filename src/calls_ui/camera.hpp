// What the main program captures itself during a call: the call camera (square recorder frames
// made into small JPEGs for the engine and the own preview) and the desktop sound of the own
// share (10 ms blocks straight into the engine's command channel).
//
// The loops' decisions are pure and take the time as an argument, so the threads only add the
// clock, the pauses and the channels. The threads themselves start through `CameraCapture::start`
// and `SystemAudioCapture::start` (calls_ui.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_core/voice.hpp"

namespace calls_ui::camera {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds camera_period{83};
inline constexpr std::chrono::seconds camera_frame_timeout{20};
inline constexpr std::chrono::milliseconds camera_error_retry{30};
inline constexpr int camera_side = 320;
inline constexpr int camera_jpeg_quality = 70;
inline constexpr std::string_view camera_stalled_text = "Camera stopped delivering frames";
inline constexpr std::string_view invalid_camera_frame_text = "Invalid camera frame";

// Whether `bytes` hold width × height four-byte pixels, counted in 64 bits (a product that
// overflows even those never fits).
bool camera_frame_fits(int64_t width, int64_t height, std::size_t bytes);

// Packed RGBA scaled to `out_width` × `out_height` RGB with a triangle (bilinear) filter whose
// reach widens with the reduction, so a halving averages its neighbours rather than skipping them.
std::vector<uint8_t> scale_rgba_to_rgb(std::span<const uint8_t> rgba, int width, int height,
                                       int out_width, int out_height);

// A recorder frame as the engine takes it: 320 × 320, JPEG at quality 70, standard Base64.
std::expected<std::string, std::string>
encode_camera_frame(const client_core::voice::CameraFrame &frame);

// One pass of the camera thread over its recorder.
struct CameraIdle {};
struct CameraJpeg {
  std::string base64;
};
struct CameraFailed {
  std::string text;
};
using CameraPass = std::variant<CameraIdle, CameraJpeg, CameraFailed>;

class CameraLoop {
public:
  CameraLoop(std::unique_ptr<client_core::voice::VideoRecorder> recorder, Clock::time_point now)
      : recorder_(std::move(recorder)), last_frame_(now) {}
  // Polls the recorder and takes its newest frame; a failure closes the recorder.
  CameraPass pass(Clock::time_point now);
  void close() { recorder_.reset(); }

private:
  std::unique_ptr<client_core::voice::VideoRecorder> recorder_;
  Clock::time_point last_frame_;
};

// ---- desktop sound ------------------------------------------------------------------------------

inline constexpr std::size_t audio_block_bytes = 1920; // 480 stereo s16 frames: 10 ms at 48 kHz
inline constexpr std::chrono::milliseconds audio_pull_timeout{30};
inline constexpr std::chrono::milliseconds audio_pause_step{25};
inline constexpr std::chrono::seconds audio_restart_window{5};
inline constexpr int audio_max_restarts = 5;

// The capture's samples cut into whole blocks; the rest waits for the next sample.
class AudioChunker {
public:
  // The blocks the sample completes. A sample that is empty or not whole four-byte frames is
  // ignored entirely.
  std::vector<std::vector<uint8_t>> push(std::span<const uint8_t> sample);
  void clear() { pending_.clear(); }
  std::size_t pending() const { return pending_.size(); }

private:
  std::vector<uint8_t> pending_;
};

// Whether a capture error is one the sound system recovers from by itself.
bool recoverable_audio_error(std::string_view text);

// Decides after each failed pass whether the capture starts again, and after what pause.
class AudioRestartPolicy {
public:
  // The pause before the next pass, or none when `error` is to be reported.
  std::optional<std::chrono::milliseconds>
  after_error(std::string_view error, Clock::time_point pass_started, Clock::time_point now);
  int restarts() const { return restarts_; }

private:
  int restarts_ = 0;
};

// Waits `total` in steps of `audio_pause_step` through `step`, ending early once `stop` is set;
// true when it ran to its end.
bool pause_unless_stopped(std::chrono::milliseconds total, const std::atomic<bool> &stop,
                          const std::function<void(std::chrono::milliseconds)> &step);

// Unix time in milliseconds, 0 before 1970.
uint64_t unix_millis(std::chrono::system_clock::time_point now);

} // namespace calls_ui::camera
