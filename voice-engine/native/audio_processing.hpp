// The call's two audio processing modules over webrtc-audio-processing 0.3: the call module on the
// microphone path, switched at run time by `ConfigureCallCapture`, and the loopback module, an
// echo canceller for the desktop sound a screen share publishes. Every 10 ms chunk the call plays
// out reaches the loopback module as its far-end reference through `LoopbackRenderReference`.
//
// 0.3 predates echo canceller 3 and gain controller 2. The echo canceller is the legacy one with
// its extended filter and delay-agnostic mode (on the loopback module with its lowest
// suppression, in place of the transparent suppressor the newer canceller would be given); the adaptive digital gain is gain controller 1's
// adaptive digital mode with the nearest settings; the capture volume is our own post-gain after
// processing; the render and capture sides keep their channel counts as given (0.3's pipeline
// has no switches for them). No GStreamer or library type crosses this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace livekit_ffi {

// What `ConfigureCallCapture` sets, besides the volume.
struct CaptureConfig {
  bool multi_channel_render = false;
  bool capture_level_adjustment = false;
  bool echo_canceller = false;
  bool noise_suppression = false;
  // 0 low, 1 moderate, 2 high, 3 very high.
  int noise_suppression_level = 0;
  bool gain_controller1 = false;
  bool gain_controller1_analog = false;
  bool gain_controller2 = false;
  bool input_volume_controller = false;
  bool adaptive_digital = false;
  float headroom_db = 5.0F;
  float max_gain_db = 50.0F;
  float max_output_noise_level_dbfs = -50.0F;

  bool operator==(const CaptureConfig &) const = default;
};

// A step the call module runs over each render chunk before its own analysis.
class CustomProcessing {
public:
  virtual ~CustomProcessing() = default;
  virtual void Initialize(int sample_rate_hz, int num_channels) = 0;
  // Interleaved 16-bit samples, 10 ms of `frames` per channel.
  virtual void Process(const int16_t *samples, std::size_t frames, std::size_t channels) = 0;
  virtual std::string ToString() const = 0;
};

class AudioProcessing {
public:
  enum class Role { Call, Loopback };

  // None when the library refuses the settings.
  static std::shared_ptr<AudioProcessing> create(Role role,
                                                 std::unique_ptr<CustomProcessing> render_step);
  ~AudioProcessing();
  AudioProcessing(const AudioProcessing &) = delete;
  AudioProcessing &operator=(const AudioProcessing &) = delete;

  CaptureConfig config() const;
  void apply_config(const CaptureConfig &config);
  // The capture post-gain, applied after processing.
  void set_capture_post_gain(float gain);
  float capture_post_gain() const;

  void set_stream_delay_ms(int delay_ms);
  // One 10 ms capture chunk in place (8, 16, 32 or 48 kHz; one or two channels). The library's
  // code: 0 on success.
  int ProcessStream(int16_t *samples, std::size_t frames, int sample_rate_hz, std::size_t channels);
  // One 10 ms render chunk: the render step sees it first, then the module's own far-end
  // analysis. The chunk itself is left as it was.
  int ProcessReverseStream(const int16_t *samples, std::size_t frames, int sample_rate_hz,
                           std::size_t channels);
  // Whether a capture chunk went through within the last second.
  bool capturing() const;
  const CustomProcessing *render_step() const { return render_step_.get(); }

  struct Library;

private:
  explicit AudioProcessing(std::unique_ptr<Library> library,
                           std::unique_ptr<CustomProcessing> render_step);

  std::unique_ptr<Library> library_;
  std::unique_ptr<CustomProcessing> render_step_;
  mutable std::mutex mutex_;
  CaptureConfig config_;
  std::atomic<float> post_gain_{1.0F};
  // Steady-clock milliseconds of the last capture chunk; the lowest value before any.
  std::atomic<int64_t> last_capture_ms_{std::numeric_limits<int64_t>::min() / 2};
};

// Copies each rendered chunk of up to 960 samples into the loopback module's far-end stream,
// while the loopback module is in use: a far end that no capture meets would only be dropped
// from the canceller's buffer, so a call without shared desktop sound skips that work.
class LoopbackRenderReference : public CustomProcessing {
public:
  explicit LoopbackRenderReference(std::shared_ptr<AudioProcessing> loopback);
  void Initialize(int, int) override {}
  void Process(const int16_t *samples, std::size_t frames, std::size_t channels) override;
  std::string ToString() const override { return "QIV loopback render reference"; }
  // Chunks handed to the loopback module so far.
  uint64_t forwarded() const { return forwarded_; }

private:
  std::shared_ptr<AudioProcessing> loopback_;
  std::atomic<uint64_t> forwarded_{0};
  std::vector<int16_t> buffer_ = std::vector<int16_t>(960, 0);
};

// True when a new configuration was applied, false when only the volume was resent.
bool ConfigureCallCapture(AudioProcessing &module, bool echo_cancellation,
                          uint8_t noise_suppression_level, bool automatic_gain_control,
                          double volume);

// The loopback module's pass over one 10 ms block of 48 kHz stereo (exactly 960 samples) in place.
bool filter_loopback_block(AudioProcessing *loopback, int16_t *samples, std::size_t count);

} // namespace livekit_ffi
