// The process's audio device module and its controller.
//
// `AdmProxy` keeps the sound server closed until somebody acquires the platform device (counted
// per user) and sends playout to `SyntheticAudioDevice` meanwhile, a device without hardware that
// pulls 10 ms of call audio every 10 ms and drops it, so decoding, mixing and the echo reference
// keep running. The platform device is the sound server as GStreamer's PulseAudio elements reach
// it: devices from a `GstDeviceMonitor`, playout through `pulsesink`, recording through
// `pulsesrc`; a device's GUID is the sound server's device name; volumes are the sound server's
// steps (65536 is full level) on the playout and recording streams. Before the platform module
// exists the proxy answers every operation with fixed values, remembers device choices, stereo
// settings and the observer, and replays them on the module when it is made. Every proxy
// operation runs on the runtime's worker thread while its caller waits.
//
// `AudioDeviceController` is the typed layer's handle: lists, names, GUIDs, selection by GUID,
// name or "index:N", start and stop, and the proxy's gates and user count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace livekit_ffi {

class RtcRuntime;

// The call's side of the devices: mixed play data out, recorded data in, 10 ms at a time.
class AudioTransport {
public:
  virtual ~AudioTransport() = default;
  virtual void NeedMorePlayData(std::size_t frames, std::size_t bytes_per_frame,
                                std::size_t channels, int sample_rate, int16_t *out) = 0;
  virtual void RecordedDataIsAvailable(const int16_t *samples, std::size_t frames,
                                       std::size_t channels, int sample_rate) = 0;
};

constexpr std::size_t device_name_size = 128;

// The library's numbering of audio layers.
enum class AudioLayer : int32_t { PlatformDefault = 0, LinuxPulseAudio = 4, Dummy = 10 };
// A default device by role rather than index; only Windows' devices answer it.
enum class WindowsDeviceType : int32_t { DefaultCommunicationDevice = -1, DefaultDevice = -2 };

// Told when the platform's device list changes, on the sound server's own thread: it must not
// call back into the device module, only note the change.
class AudioDeviceObserver {
public:
  virtual ~AudioDeviceObserver() = default;
  virtual void OnDevicesUpdated() = 0;
};

// The operations a device module answers, in the library's slot order; return codes are 0 on
// success. The defaults are a module without devices: everything succeeds and changes nothing.
class AudioDeviceModule {
public:
  virtual ~AudioDeviceModule() = default;
  virtual int32_t ActiveAudioLayer(AudioLayer *layer) const {
    *layer = AudioLayer::Dummy;
    return 0;
  }
  virtual int32_t RegisterAudioCallback(AudioTransport *transport) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;
  virtual int16_t PlayoutDevices() { return 0; }
  virtual int16_t RecordingDevices() { return 0; }
  virtual int32_t PlayoutDeviceName(uint16_t, char[device_name_size], char[device_name_size]) {
    return 0;
  }
  virtual int32_t RecordingDeviceName(uint16_t, char[device_name_size], char[device_name_size]) {
    return 0;
  }
  virtual int32_t SetPlayoutDevice(uint16_t) { return 0; }
  virtual int32_t SetPlayoutDevice(WindowsDeviceType) { return 0; }
  virtual int32_t SetRecordingDevice(uint16_t) { return 0; }
  virtual int32_t SetRecordingDevice(WindowsDeviceType) { return 0; }
  virtual int32_t PlayoutIsAvailable(bool *available) {
    *available = false;
    return 0;
  }
  virtual int32_t InitPlayout() { return 0; }
  virtual bool PlayoutIsInitialized() const { return false; }
  virtual int32_t RecordingIsAvailable(bool *available) {
    *available = false;
    return 0;
  }
  virtual int32_t InitRecording() { return 0; }
  virtual bool RecordingIsInitialized() const { return false; }
  virtual int32_t StartPlayout() { return 0; }
  virtual int32_t StopPlayout() { return 0; }
  virtual bool Playing() const { return false; }
  virtual int32_t StartRecording() { return 0; }
  virtual int32_t StopRecording() { return 0; }
  virtual bool Recording() const { return false; }
  virtual int32_t InitSpeaker() { return 0; }
  virtual bool SpeakerIsInitialized() const { return false; }
  virtual int32_t InitMicrophone() { return 0; }
  virtual bool MicrophoneIsInitialized() const { return false; }
  virtual int32_t SpeakerVolumeIsAvailable(bool *available) {
    *available = false;
    return 0;
  }
  virtual int32_t SetSpeakerVolume(uint32_t) { return 0; }
  virtual int32_t SpeakerVolume(uint32_t *volume) const {
    *volume = 0;
    return 0;
  }
  virtual int32_t MaxSpeakerVolume(uint32_t *volume) const {
    *volume = 0;
    return 0;
  }
  virtual int32_t MinSpeakerVolume(uint32_t *volume) const {
    *volume = 0;
    return 0;
  }
  virtual int32_t MicrophoneVolumeIsAvailable(bool *available) {
    *available = false;
    return 0;
  }
  virtual int32_t SetMicrophoneVolume(uint32_t) { return 0; }
  virtual int32_t MicrophoneVolume(uint32_t *volume) const {
    *volume = 0;
    return 0;
  }
  virtual int32_t MaxMicrophoneVolume(uint32_t *volume) const {
    *volume = 0;
    return 0;
  }
  virtual int32_t MinMicrophoneVolume(uint32_t *volume) const {
    *volume = 0;
    return 0;
  }
  virtual int32_t SpeakerMuteIsAvailable(bool *available) {
    *available = false;
    return 0;
  }
  virtual int32_t SetSpeakerMute(bool) { return 0; }
  virtual int32_t SpeakerMute(bool *enabled) const {
    *enabled = false;
    return 0;
  }
  virtual int32_t MicrophoneMuteIsAvailable(bool *available) {
    *available = false;
    return 0;
  }
  virtual int32_t SetMicrophoneMute(bool) { return 0; }
  virtual int32_t MicrophoneMute(bool *enabled) const {
    *enabled = false;
    return 0;
  }
  virtual int32_t StereoPlayoutIsAvailable(bool *available) const {
    *available = true;
    return 0;
  }
  virtual int32_t SetStereoPlayout(bool) { return 0; }
  virtual int32_t StereoPlayout(bool *enabled) const {
    *enabled = true;
    return 0;
  }
  virtual int32_t StereoRecordingIsAvailable(bool *available) const {
    *available = false;
    return 0;
  }
  virtual int32_t SetStereoRecording(bool) { return 0; }
  virtual int32_t StereoRecording(bool *enabled) const {
    *enabled = false;
    return 0;
  }
  virtual int32_t PlayoutDelay(uint16_t *delay_ms) const {
    *delay_ms = 0;
    return 0;
  }
  virtual bool BuiltInAECIsAvailable() const { return false; }
  virtual bool BuiltInAGCIsAvailable() const { return false; }
  virtual bool BuiltInNSIsAvailable() const { return false; }
  virtual int32_t EnableBuiltInAEC(bool) { return -1; }
  virtual int32_t EnableBuiltInAGC(bool) { return -1; }
  virtual int32_t EnableBuiltInNS(bool) { return -1; }
  // Not counted here: the library's own "unknown".
  virtual int32_t GetPlayoutUnderrunCount() const { return -1; }
  virtual int32_t SetObserver(AudioDeviceObserver *) { return 0; }
};

// Playout without hardware: a clocked pull of 10 ms every 10 ms on "SyntheticAudioDevice".
class SyntheticAudioDevice : public AudioDeviceModule {
public:
  SyntheticAudioDevice();
  ~SyntheticAudioDevice() override;
  int32_t RegisterAudioCallback(AudioTransport *transport) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  bool PlayoutIsInitialized() const override { return true; }
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;

  // Pulls made so far (for the tests of pacing).
  uint64_t pulls() const;

  struct Clock;

private:
  std::shared_ptr<Clock> clock_;
};

// Creates the platform module; none when the PulseAudio elements are missing.
std::unique_ptr<AudioDeviceModule> create_platform_audio_device();

// A device choice remembered before the platform module exists.
using DeviceChoice = std::variant<uint16_t, WindowsDeviceType>;

// Makes the platform module when the first user acquires it; the sound server's by default.
using PlatformModuleMaker = std::function<std::unique_ptr<AudioDeviceModule>()>;

class AdmProxy : public AudioDeviceModule {
public:
  explicit AdmProxy(std::shared_ptr<RtcRuntime> runtime,
                    PlatformModuleMaker make_platform = create_platform_audio_device);
  ~AdmProxy() override;
  AdmProxy(const AdmProxy &) = delete;
  AdmProxy &operator=(const AdmProxy &) = delete;

  int32_t ActiveAudioLayer(AudioLayer *layer) const override;
  int32_t RegisterAudioCallback(AudioTransport *transport) override;
  int32_t Init() override { return 0; }
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[device_name_size],
                            char guid[device_name_size]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[device_name_size],
                              char guid[device_name_size]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t PlayoutIsAvailable(bool *available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool *available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool *available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t *volume) const override;
  int32_t MaxSpeakerVolume(uint32_t *volume) const override;
  int32_t MinSpeakerVolume(uint32_t *volume) const override;
  int32_t MicrophoneVolumeIsAvailable(bool *available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t *volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t *volume) const override;
  int32_t MinMicrophoneVolume(uint32_t *volume) const override;
  int32_t SpeakerMuteIsAvailable(bool *available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool *enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool *available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool *enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool *available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool *enabled) const override;
  int32_t StereoRecordingIsAvailable(bool *available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool *enabled) const override;
  int32_t PlayoutDelay(uint16_t *delay_ms) const override;
  bool BuiltInAECIsAvailable() const override;
  bool BuiltInAGCIsAvailable() const override;
  bool BuiltInNSIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInAGC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;
  int32_t SetObserver(AudioDeviceObserver *observer) override;

  bool AcquirePlatformAdm();
  void ReleasePlatformAdm();
  int32_t platform_adm_ref_count();
  void set_recording_enabled(bool enabled);
  void set_playout_enabled(bool enabled);

  // What the tests look at: where playout goes now, and the synthetic device itself.
  bool platform_playing();
  bool platform_created();
  const SyntheticAudioDevice &synthetic() const { return *synthetic_; }

private:
  template <typename Task> auto on_worker(Task task) const;
  bool create_platform();
  void rearm_recording();
  void move_playout_to_platform();
  void move_playout_to_synthetic();
  // Where playout goes: the platform module while it is held and playout is on, else the
  // synthetic one. Recording has no such stand-in: null.
  AudioDeviceModule *playout_target() const;
  AudioDeviceModule *recording_target() const;

  std::shared_ptr<RtcRuntime> runtime_;
  PlatformModuleMaker make_platform_;
  // Confined to the worker thread.
  std::unique_ptr<SyntheticAudioDevice> synthetic_;
  std::unique_ptr<AudioDeviceModule> platform_;
  int32_t users_ = 0;
  AudioTransport *transport_ = nullptr;
  bool playout_requested_ = false;
  bool recording_requested_ = false;
  bool recording_enabled_ = false;
  bool playout_enabled_ = false;
  std::optional<DeviceChoice> playout_device_;
  std::optional<DeviceChoice> recording_device_;
  AudioDeviceObserver *observer_ = nullptr;
  std::optional<bool> stereo_playout_;
  std::optional<bool> stereo_recording_;
};

class AudioDeviceController {
public:
  AudioDeviceController(std::shared_ptr<RtcRuntime> runtime, std::shared_ptr<AdmProxy> adm);

  int16_t playout_devices() const;
  int16_t recording_devices() const;
  std::string playout_device_name(uint16_t index) const;
  std::string recording_device_name(uint16_t index) const;
  std::string playout_device_guid(uint16_t index) const;
  std::string recording_device_guid(uint16_t index) const;
  bool set_playout_device(uint16_t index) const;
  bool set_recording_device(uint16_t index) const;
  // True when a device was selected.
  bool set_playout_device_by_guid(const std::string &id) const;
  bool set_recording_device_by_guid(const std::string &id) const;
  bool stop_recording() const;
  bool init_recording() const;
  bool start_recording() const;
  bool recording_is_initialized() const;
  bool stop_playout() const;
  bool init_playout() const;
  bool start_playout() const;
  bool playout_is_initialized() const;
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

  const std::shared_ptr<AdmProxy> &adm() const { return adm_; }

private:
  std::shared_ptr<RtcRuntime> runtime_;
  std::shared_ptr<AdmProxy> adm_;
};

} // namespace livekit_ffi
