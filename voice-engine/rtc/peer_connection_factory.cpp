/*
 * Wraps the native factory from which connections, audio tracks and audio device control come.
 * Building one first makes sure the process-wide log sink exists, then creates the native factory
 * and equips it with a video encoder factory before handing it out. Connection settings pass
 * through to_native, which turns typed values into the numbers the native side expects. The device
 * methods in the second half forward to devices() and return its result unchanged.
 */
#include "rtc/peer_connection_factory.hpp"

#include <mutex>

#include "native/audio_device.hpp"
#include "native/runtime.hpp"
#include "native/video_encoder_factory.hpp"

namespace rtc {

namespace {

// Guards log_sink, which all factories in the process share.
std::mutex log_sink_mutex;
// Owns the sink for the rest of the process; it is set once and not reset here.
std::unique_ptr<livekit_ffi::LogSink> log_sink;

// The lock is held across both the check and the creation, so two factories built at the same time
// still install one sink.
void ensure_log_sink() {
  std::lock_guard lock(log_sink_mutex);
  if (log_sink) {
    return;
  }
  // The worker's process log has no output, so the lines end here; GStreamer's own writing to
  // standard error stays off all the same.
  log_sink = livekit_ffi::new_log_sink([](std::string line, livekit_ffi::LoggingSeverity) {
    (void)strip_line_ending(std::move(line));
  });
}

} // namespace

// Removes one line ending at most. The two-character case must be tested first, or "a\r\n" would
// keep its "\r". "a\n\n" becomes "a\n", while a lone trailing "\r" and an empty string come back
// unchanged.
std::string strip_line_ending(std::string line) {
  if (line.ends_with("\r\n")) {
    line.resize(line.size() - 2);
  } else if (line.ends_with('\n')) {
    line.pop_back();
  }
  return line;
}

// Becomes true with the first with_options call and takes the lock because another thread may be
// installing the sink.
bool log_sink_installed() {
  std::lock_guard lock(log_sink_mutex);
  return log_sink != nullptr;
}

livekit_ffi::RtcConfiguration to_native(const RtcConfiguration &configuration) {
  livekit_ffi::RtcConfiguration native;
  for (const IceServer &server : configuration.ice_servers) {
    // Filled by position, so the order must follow the native struct's fields: urls, username,
    // password.
    native.ice_servers.push_back({server.urls, server.username, server.password});
  }
  native.continual_gathering_policy =
      static_cast<int32_t>(configuration.continual_gathering_policy);
  // The native numbering runs one ahead of the typed one: typed 0 becomes 1 and typed 2 becomes 3.
  // WebRTC uses 0 for no transports at all, which no typed value from 0 upwards can produce. The
  // gathering policy above needs no such shift.
  native.ice_transport_type = static_cast<int32_t>(configuration.ice_transport_type) + 1;
  native.enable_sctp_snap = configuration.enable_sctp_snap;
  return native;
}

PeerConnectionFactory PeerConnectionFactory::with_options(bool zero_playout_delay,
                                                          bool enable_warp) {
  // Comes before the native factory so that lines logged during its creation already have a sink.
  ensure_log_sink();
  auto native =
      livekit_ffi::create_peer_connection_factory_with_options(zero_playout_delay, enable_warp);
  // Set before the factory is wrapped, so no connection can be made from it without the encoder
  // factory.
  native->set_video_encoder_factory(std::make_shared<livekit_ffi::VideoEncoderFactory>());
  return PeerConnectionFactory(std::move(native));
}

void PeerConnectionFactory::configure_capture(bool echo_cancellation,
                                              uint8_t noise_suppression_level,
                                              bool automatic_gain_control,
                                              double input_volume) const {
  native_->configure_capture(echo_cancellation, noise_suppression_level, automatic_gain_control,
                             input_volume);
}

// The span is mutable, so the native filter can change the caller's samples in place.
bool PeerConnectionFactory::filter_loopback(std::span<int16_t> samples) const {
  return native_->filter_loopback(samples);
}

std::expected<PeerConnection, RtcError>
PeerConnectionFactory::create_peer_connection(const RtcConfiguration &configuration) const {
  // The converted configuration is a temporary that lives just for this call. The resulting
  // PeerConnection stores no reference to this factory object.
  return PeerConnection::create(*native_, to_native(configuration));
}

RtcAudioTrack PeerConnectionFactory::create_audio_track(const std::string &label,
                                                        const NativeAudioSource &source) const {
  return RtcAudioTrack(native_->create_audio_track(label, source.native()));
}

// Unlike create_audio_track, this takes no source; the native side supplies the audio.
RtcAudioTrack PeerConnectionFactory::create_device_audio_track(const std::string &label) const {
  return RtcAudioTrack(native_->create_device_audio_track(label));
}

// Uses no state of the factory.
std::string PeerConnectionFactory::create_random_uuid() const {
  return livekit_ffi::create_random_uuid();
}

// Counts are signed while the indexes below are unsigned, so check the sign before using a count
// as a bound: -1 converted to uint16_t is 65535.
int16_t PeerConnectionFactory::playout_devices() const { return devices().playout_devices(); }
int16_t PeerConnectionFactory::recording_devices() const { return devices().recording_devices(); }
std::string PeerConnectionFactory::playout_device_name(uint16_t index) const {
  return devices().playout_device_name(index);
}
std::string PeerConnectionFactory::recording_device_name(uint16_t index) const {
  return devices().recording_device_name(index);
}
std::string PeerConnectionFactory::playout_device_guid(uint16_t index) const {
  return devices().playout_device_guid(index);
}
std::string PeerConnectionFactory::recording_device_guid(uint16_t index) const {
  return devices().recording_device_guid(index);
}
// The index is a position in the current device list and can point elsewhere once devices come or
// go; selecting by guid avoids that.
bool PeerConnectionFactory::set_playout_device(uint16_t index) const {
  return devices().set_playout_device(index);
}
bool PeerConnectionFactory::set_recording_device(uint16_t index) const {
  return devices().set_recording_device(index);
}
bool PeerConnectionFactory::set_playout_device_by_guid(const std::string &id) const {
  return devices().set_playout_device_by_guid(id);
}
bool PeerConnectionFactory::set_recording_device_by_guid(const std::string &id) const {
  return devices().set_recording_device_by_guid(id);
}
// WebRTC's audio device module expects a device to be chosen before init, and init before start.
// These wrappers do not enforce that order, so callers must keep it and check each result.
bool PeerConnectionFactory::init_playout() const { return devices().init_playout(); }
bool PeerConnectionFactory::start_playout() const { return devices().start_playout(); }
bool PeerConnectionFactory::stop_playout() const { return devices().stop_playout(); }
bool PeerConnectionFactory::init_recording() const { return devices().init_recording(); }
bool PeerConnectionFactory::start_recording() const { return devices().start_recording(); }
bool PeerConnectionFactory::stop_recording() const { return devices().stop_recording(); }
bool PeerConnectionFactory::playout_is_initialized() const {
  return devices().playout_is_initialized();
}
bool PeerConnectionFactory::recording_is_initialized() const {
  return devices().recording_is_initialized();
}
bool PeerConnectionFactory::builtin_aec_is_available() const {
  return devices().builtin_aec_is_available();
}
bool PeerConnectionFactory::builtin_agc_is_available() const {
  return devices().builtin_agc_is_available();
}
bool PeerConnectionFactory::builtin_ns_is_available() const {
  return devices().builtin_ns_is_available();
}
// The request is forwarded without consulting builtin_aec_is_available, so that check is the
// caller's. The gain control and noise suppression switches work the same way.
bool PeerConnectionFactory::enable_builtin_aec(bool enable) const {
  return devices().enable_builtin_aec(enable);
}
bool PeerConnectionFactory::enable_builtin_agc(bool enable) const {
  return devices().enable_builtin_agc(enable);
}
bool PeerConnectionFactory::enable_builtin_ns(bool enable) const {
  return devices().enable_builtin_ns(enable);
}
void PeerConnectionFactory::set_adm_recording_enabled(bool enabled) const {
  devices().set_adm_recording_enabled(enabled);
}
void PeerConnectionFactory::set_adm_playout_enabled(bool enabled) const {
  devices().set_adm_playout_enabled(enabled);
}
// Holds on the platform module are counted, so each successful acquire needs its own release.
bool PeerConnectionFactory::acquire_platform_adm() const {
  return devices().acquire_platform_adm();
}
void PeerConnectionFactory::release_platform_adm() const { devices().release_platform_adm(); }
int32_t PeerConnectionFactory::platform_adm_ref_count() const {
  return devices().platform_adm_ref_count();
}

} // namespace rtc
