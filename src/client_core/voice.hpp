// The audio settings handed by value to the call worker and to local capture, and the
// interfaces of the local camera and voice-note recorders.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace client_core::voice {

struct VoiceAudioConfig {
  std::optional<std::string> recording_device;
  std::optional<std::string> playback_device;
  std::optional<std::string> echo_probe; // carried along; calls leave it empty
  double input_volume = 1.0;
  float voice_activation_threshold_db = 0; // carried along; calls do not read it
  uint32_t opus_bitrate = 64000;
  bool automatic_gain_control = false;
  bool echo_cancellation = false;
  uint8_t noise_suppression_level = 0; // 0 is off

  bool operator==(const VoiceAudioConfig &) const = default;
};

} // namespace client_core::voice

// ---- local capture ----------------------------------------------------------------------------
// The recorders are driven from the interface thread; their pipelines deliver on threads of their
// own, and nothing here waits for them.

namespace client_core::voice {

// A square camera picture, straight RGBA, row by row.
struct CameraFrame {
  int side = 0;
  std::vector<uint8_t> rgba;
};

// A camera pipeline: a preview, or a preview that also records the note.
class VideoRecorder {
public:
  virtual ~VideoRecorder() = default;
  // Drains the pipeline's messages; the first error text, if any.
  virtual std::optional<std::string> poll() = 0;
  // The newest picture when one arrived since the last call.
  virtual std::optional<CameraFrame> take_frame() = 0;
};

// Opens a camera (none: the default one) with the audio settings; records when `record`.
using VideoRecorderOpen = std::function<std::expected<std::unique_ptr<VideoRecorder>, std::string>(
    const std::optional<std::string> &camera, const VoiceAudioConfig &audio, bool record)>;

// A voice note being recorded.
class VoiceRecorder {
public:
  virtual ~VoiceRecorder() = default;
  // Stops the recording and drops what it captured.
  virtual void cancel() = 0;
};

} // namespace client_core::voice
