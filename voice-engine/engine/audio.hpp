// The engine's audio helpers and policies: identities to user ids, the capture settings, the
// microphone permission, the device lists, device requests and switches with their fallbacks.
// They keep no state; the engine's current device ids live in its session. Failures are texts,
// which the engine sends as `Error`; device texts are in Russian as the main program shows them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/media_protocol.hpp"
#include "rtc/peer_connection_factory.hpp"

namespace engine::audio {

using media_protocol::DeviceEntry;
using media_protocol::MediaConfig;

// LiveKit's track sources.
inline constexpr int32_t source_unknown = 0;
inline constexpr int32_t source_camera = 1;
inline constexpr int32_t source_microphone = 2;
inline constexpr int32_t source_screen_share = 3;
inline constexpr int32_t source_screen_share_audio = 4;

inline constexpr std::string_view recording_prefix = "Audio/Source:";
inline constexpr std::string_view playout_prefix = "Audio/Sink:";

// The text before the first "." as a decimal i64, kept only when above 0.
std::optional<int64_t> identity_user_id(std::string_view identity);
// The speaker list's reading: the same number, zero and negative values kept.
std::optional<int64_t> speaker_user_id(std::string_view identity);

struct CaptureSettings {
  bool echo_cancellation = false;
  uint8_t noise_suppression_level = 0;
  bool automatic_gain_control = false;
  double input_volume = 1.0;
  bool operator==(const CaptureSettings &) const = default;
};
CaptureSettings capture_settings(const MediaConfig &config);
void configure_capture(const rtc::PeerConnectionFactory &factory, const MediaConfig &config);

// Brings the microphone, the remote audio tracks and playout back to what the flags ask for
// (after a share took the devices over): the microphone muted, or unmuted with recording
// started; the capture settings; remote audio disabled while deafened; playout restarted when
// anything is there to play. The first failure's text.
std::expected<void, std::string>
restore_voice_audio(const rtc::PeerConnectionFactory &factory,
                    const std::shared_ptr<livekit_ffi::AudioTrack> &microphone,
                    const std::vector<std::shared_ptr<livekit_ffi::AudioTrack>> &remote_audio,
                    const MediaConfig &config, bool muted, bool deafened);

// A playback volume: 1.0 when not finite, else within 0.0..2.0.
double playback_volume(double volume);

// What the room tells of the own participant's publishing rights; none while nothing is known.
struct Permission {
  bool can_publish = false;
  std::vector<int32_t> sources; // empty: every source
};
bool microphone_allowed(const std::optional<Permission> &permission);

enum class DeviceKind { recording, playout };

// The devices of one kind in index order; an id the factory leaves empty is "index:" and i.
std::vector<DeviceEntry> device_entries(const rtc::PeerConnectionFactory &factory, DeviceKind kind);
media_protocol::media_event::Devices device_lists(const rtc::PeerConnectionFactory &factory);

// The device id a request names, empty when none matches.
std::string resolve_audio_device(std::string_view requested, std::string_view class_prefix,
                                 const std::vector<DeviceEntry> &devices);

// Selects `new_id` (empty: the system device at index 0), restarting a device that was running;
// on failure brings back `old_id` or else the system device, and says which happened.
std::expected<void, std::string> switch_audio_device(const rtc::PeerConnectionFactory &factory,
                                                     DeviceKind kind, const std::string &new_id,
                                                     const std::string &old_id);

// The device command: resolve, switch unless already current, apply the capture settings.
// `current` becomes the resolved id on success.
std::expected<void, std::string> choose_device(const rtc::PeerConnectionFactory &factory,
                                               DeviceKind kind, std::string_view requested,
                                               const MediaConfig &config, std::string &current);

} // namespace engine::audio
