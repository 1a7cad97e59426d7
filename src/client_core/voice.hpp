// The audio settings handed by value to the call worker and to local capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
