// The process's audio device module and its controller.
//
// `AdmProxy` keeps the sound server closed until somebody acquires the platform device (counted
// per user) and sends playout to `SyntheticAudioDevice` meanwhile, a device without hardware that
// pulls 10 ms of call audio every 10 ms and drops it, so decoding, mixing and the echo reference
// keep running. The platform device is the sound server as GStreamer's PulseAudio elements reach
// it: devices from a `GstDeviceMonitor`, playout through `pulsesink`, recording through
// `pulsesrc`; a device's GUID is the sound server's device name. Every proxy operation runs on
// the runtime's worker thread while its caller waits.
//
// `AudioDeviceController` is the typed layer's handle: lists, names, GUIDs, selection by GUID,
// name or "index:N", start and stop, and the proxy's gates and user count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// The operations both device modules answer; return codes are 0 on success.
class AudioDeviceModule {
public:
  virtual ~AudioDeviceModule() = default;
  virtual int32_t RegisterAudioCallback(AudioTransport *transport) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;
  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[device_name_size],
                                    char guid[device_name_size]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[device_name_size],
                                      char guid[device_name_size]) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool *enabled) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool *enabled) const = 0;
  virtual bool BuiltInAECIsAvailable() const { return false; }
  virtual bool BuiltInAGCIsAvailable() const { return false; }
  virtual bool BuiltInNSIsAvailable() const { return false; }
  virtual int32_t EnableBuiltInAEC(bool) { return -1; }
  virtual int32_t EnableBuiltInAGC(bool) { return -1; }
  virtual int32_t EnableBuiltInNS(bool) { return -1; }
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
  int16_t PlayoutDevices() override { return 0; }
  int16_t RecordingDevices() override { return 0; }
  int32_t PlayoutDeviceName(uint16_t, char[device_name_size], char[device_name_size]) override {
    return 0;
  }
  int32_t RecordingDeviceName(uint16_t, char[device_name_size], char[device_name_size]) override {
    return 0;
  }
  int32_t SetPlayoutDevice(uint16_t) override { return 0; }
  int32_t SetRecordingDevice(uint16_t) override { return 0; }
  int32_t InitPlayout() override { return 0; }
  bool PlayoutIsInitialized() const override { return true; }
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t InitRecording() override { return 0; }
  bool RecordingIsInitialized() const override { return false; }
  int32_t StartRecording() override { return 0; }
  int32_t StopRecording() override { return 0; }
  bool Recording() const override { return false; }
  int32_t SetStereoPlayout(bool) override { return 0; }
  int32_t StereoPlayout(bool *enabled) const override;
  int32_t SetStereoRecording(bool) override { return 0; }
  int32_t StereoRecording(bool *enabled) const override;

  // Pulls made so far (for the tests of pacing).
  uint64_t pulls() const;

  struct Clock;

private:
  std::shared_ptr<Clock> clock_;
};

// Creates the platform module; none when the PulseAudio elements are missing.
std::unique_ptr<AudioDeviceModule> create_platform_audio_device();

class AdmProxy {
public:
  explicit AdmProxy(std::shared_ptr<RtcRuntime> runtime);
  ~AdmProxy();
  AdmProxy(const AdmProxy &) = delete;
  AdmProxy &operator=(const AdmProxy &) = delete;

  int32_t RegisterAudioCallback(AudioTransport *transport);
  int16_t PlayoutDevices();
  int16_t RecordingDevices();
  int32_t PlayoutDeviceName(uint16_t index, char name[device_name_size],
                            char guid[device_name_size]);
  int32_t RecordingDeviceName(uint16_t index, char name[device_name_size],
                              char guid[device_name_size]);
  int32_t SetPlayoutDevice(uint16_t index);
  int32_t SetRecordingDevice(uint16_t index);
  int32_t InitPlayout();
  bool PlayoutIsInitialized();
  int32_t StartPlayout();
  int32_t StopPlayout();
  bool Playing();
  int32_t InitRecording();
  bool RecordingIsInitialized();
  int32_t StartRecording();
  int32_t StopRecording();
  bool Recording();
  int32_t SetStereoPlayout(bool enable);
  int32_t StereoPlayout(bool *enabled);
  int32_t SetStereoRecording(bool enable);
  int32_t StereoRecording(bool *enabled);
  bool BuiltInAECIsAvailable();
  bool BuiltInAGCIsAvailable();
  bool BuiltInNSIsAvailable();
  int32_t EnableBuiltInAEC(bool enable);
  int32_t EnableBuiltInAGC(bool enable);
  int32_t EnableBuiltInNS(bool enable);

  bool AcquirePlatformAdm();
  void ReleasePlatformAdm();
  int32_t platform_adm_ref_count();
  void set_recording_enabled(bool enabled);
  void set_playout_enabled(bool enabled);

  // What the tests look at: where playout goes now, and the synthetic device itself.
  bool platform_playing();
  const SyntheticAudioDevice &synthetic() const { return *synthetic_; }

private:
  template <typename Task> auto on_worker(Task task);
  bool create_platform();
  void rearm_recording();
  void move_playout_to_platform();
  void move_playout_to_synthetic();

  std::shared_ptr<RtcRuntime> runtime_;
  // Confined to the worker thread.
  std::unique_ptr<SyntheticAudioDevice> synthetic_;
  std::unique_ptr<AudioDeviceModule> platform_;
  int32_t users_ = 0;
  AudioTransport *transport_ = nullptr;
  bool playout_requested_ = false;
  bool recording_requested_ = false;
  bool recording_enabled_ = false;
  bool playout_enabled_ = false;
  std::optional<uint16_t> playout_device_;
  std::optional<uint16_t> recording_device_;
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
