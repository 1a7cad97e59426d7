// The typed handle of the native peer connection factory: peer connections, audio tracks, the
// call's capture settings and loopback filter, and the audio device operations, each answered by
// the native side unchanged. Copies share the native factory. The first factory of the process
// installs the sink that takes over GStreamer's log output.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "native/peer_connection.hpp"
#include "rtc/audio_source.hpp"
#include "rtc/errors.hpp"
#include "rtc/peer_connection.hpp"

namespace rtc {

enum class ContinualGatheringPolicy { GatherOnce = 0, GatherContinually = 1 };
// The native record counts one higher: its 0 means no transport at all.
enum class IceTransportsType { Relay = 0, NoHost = 1, All = 2 };

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string password;
};

struct RtcConfiguration {
  std::vector<IceServer> ice_servers;
  ContinualGatheringPolicy continual_gathering_policy = ContinualGatheringPolicy::GatherOnce;
  IceTransportsType ice_transport_type = IceTransportsType::All;
  bool enable_sctp_snap = false;
};

livekit_ffi::RtcConfiguration to_native(const RtcConfiguration &configuration);

// One native log line as the process log would take it: one line ending dropped.
std::string strip_line_ending(std::string line);
bool log_sink_installed();

class PeerConnectionFactory {
public:
  static PeerConnectionFactory with_options(bool zero_playout_delay, bool enable_warp);

  void configure_capture(bool echo_cancellation, uint8_t noise_suppression_level,
                         bool automatic_gain_control, double input_volume) const;
  bool filter_loopback(std::span<int16_t> samples) const;
  std::expected<PeerConnection, RtcError>
  create_peer_connection(const RtcConfiguration &configuration) const;
  RtcAudioTrack create_audio_track(const std::string &label, const NativeAudioSource &source) const;
  // The handle holds no track when the native side could not make the device source.
  RtcAudioTrack create_device_audio_track(const std::string &label) const;
  std::string create_random_uuid() const;

  int16_t playout_devices() const;
  int16_t recording_devices() const;
  std::string playout_device_name(uint16_t index) const;
  std::string recording_device_name(uint16_t index) const;
  std::string playout_device_guid(uint16_t index) const;
  std::string recording_device_guid(uint16_t index) const;
  bool set_playout_device(uint16_t index) const;
  bool set_recording_device(uint16_t index) const;
  bool set_playout_device_by_guid(const std::string &id) const;
  bool set_recording_device_by_guid(const std::string &id) const;
  bool init_playout() const;
  bool start_playout() const;
  bool stop_playout() const;
  bool init_recording() const;
  bool start_recording() const;
  bool stop_recording() const;
  bool playout_is_initialized() const;
  bool recording_is_initialized() const;
  bool builtin_aec_is_available() const;
  bool builtin_agc_is_available() const;
  bool builtin_ns_is_available() const;
  bool enable_builtin_aec(bool enable) const;
  bool enable_builtin_agc(bool enable) const;
  bool enable_builtin_ns(bool enable) const;
  void set_adm_recording_enabled(bool enabled) const;
  void set_adm_playout_enabled(bool enabled) const;
  bool acquire_platform_adm() const;
  void release_platform_adm() const;
  int32_t platform_adm_ref_count() const;

  const std::shared_ptr<livekit_ffi::PeerConnectionFactory> &native() const { return native_; }

private:
  explicit PeerConnectionFactory(std::shared_ptr<livekit_ffi::PeerConnectionFactory> native)
      : native_(std::move(native)) {}
  const livekit_ffi::AudioDeviceController &devices() const { return *native_->audio_device(); }

  std::shared_ptr<livekit_ffi::PeerConnectionFactory> native_;
};

} // namespace rtc
