/*
 * Cleans captured sound in 10 ms chunks of 16-bit samples with the WebRTC audio processing module,
 * using far-end sound as the echo reference. Captured chunks pass through ProcessStream and are
 * overwritten in place; far-end chunks pass through ProcessReverseStream, which shows them to an
 * optional render step first. LoopbackRenderReference copies far-end chunks into another module
 * while that one is capturing. Each direction has its own lock and scratch frame, so the two can
 * run on separate threads.
 */
#include "native/audio_processing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <gst/gst.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace livekit_ffi {

struct AudioProcessing::Library {
  std::unique_ptr<webrtc::AudioProcessing> module;
  // Scratch frames of the two sides, which run on different threads.
  std::mutex capture_mutex;
  webrtc::AudioFrame capture;
  std::mutex render_mutex;
  webrtc::AudioFrame render;
  std::atomic<int> stream_delay_ms{40};
};

namespace {

// Accepts exactly 10 ms, mono or stereo, at one of four rates: 48000 Hz needs 480 frames, so
// stereo makes 960 samples. The size test keeps fill's memcpy inside the frame's array.
bool valid_chunk(std::size_t frames, int sample_rate_hz, std::size_t channels) {
  const bool rate_ok = sample_rate_hz == 8000 || sample_rate_hz == 16000 ||
                       sample_rate_hz == 32000 || sample_rate_hz == 48000;
  return rate_ok && (channels == 1 || channels == 2) &&
         frames == static_cast<std::size_t>(sample_rate_hz / 100) &&
         frames * channels <= webrtc::AudioFrame::kMaxDataSizeSamples;
}

// Checks nothing itself: run valid_chunk first and hold the lock of the frame's side.
void fill(webrtc::AudioFrame &frame, const int16_t *samples, std::size_t frames, int sample_rate_hz,
          std::size_t channels) {
  frame.samples_per_channel_ = frames;
  frame.sample_rate_hz_ = sample_rate_hz;
  frame.num_channels_ = channels;
  std::memcpy(frame.data_, samples, frames * channels * sizeof(int16_t));
}

// Leaves the echo suppression level alone, so the one create sets for the loopback role survives
// later apply_config calls.
void apply_to_library(webrtc::AudioProcessing &module, const CaptureConfig &config) {
  module.high_pass_filter()->Enable(false);
  // With drift compensation on, the library would want a drift figure before every chunk, and
  // ProcessStream supplies none.
  module.echo_cancellation()->enable_drift_compensation(false);
  module.echo_cancellation()->Enable(config.echo_canceller);
  static constexpr webrtc::NoiseSuppression::Level levels[] = {
      webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate,
      webrtc::NoiseSuppression::kHigh, webrtc::NoiseSuppression::kVeryHigh};
  // The clamp keeps an out-of-range level inside the table: 7 selects kVeryHigh, -1 selects kLow.
  module.noise_suppression()->set_level(levels[std::clamp(config.noise_suppression_level, 0, 3)]);
  module.noise_suppression()->Enable(config.noise_suppression);
  webrtc::GainControl *gain = module.gain_control();
  // Gain controller 2 wins when both are asked for; without adaptive_digital the choice falls to
  // gain controller 1.
  if (config.gain_controller2 && config.adaptive_digital) {
    // Gain controller 2's adaptive digital part as gain controller 1's digital mode: the
    // headroom as the target below full scale, the largest gain as the compression gain. 0.3
    // has no noise-level cap.
    gain->set_mode(webrtc::GainControl::kAdaptiveDigital);
    gain->set_target_level_dbfs(static_cast<int>(std::lround(config.headroom_db)));
    gain->set_compression_gain_db(static_cast<int>(std::lround(config.max_gain_db)));
    gain->enable_limiter(true);
    gain->Enable(true);
  } else if (config.gain_controller1) {
    gain->set_mode(config.gain_controller1_analog ? webrtc::GainControl::kAdaptiveAnalog
                                                  : webrtc::GainControl::kAdaptiveDigital);
    gain->set_target_level_dbfs(3);
    gain->set_compression_gain_db(9);
    gain->enable_limiter(true);
    gain->Enable(true);
  } else {
    gain->Enable(false);
  }
}

CaptureConfig built_config(AudioProcessing::Role role) {
  CaptureConfig config;
  config.multi_channel_render = true;
  config.echo_canceller = role == AudioProcessing::Role::Loopback;
  config.noise_suppression_level = 1;
  return config;
}

} // namespace

AudioProcessing::AudioProcessing(std::unique_ptr<Library> library,
                                 std::unique_ptr<CustomProcessing> render_step)
    : library_(std::move(library)), render_step_(std::move(render_step)) {}

// Defined here because destroying library_ needs the complete Library type.
AudioProcessing::~AudioProcessing() = default;

// Returns null if the library cannot be made or initialised; the render step passed in is then
// destroyed with the call.
std::shared_ptr<AudioProcessing>
AudioProcessing::create(Role role, std::unique_ptr<CustomProcessing> render_step) {
  webrtc::Config settings;
  settings.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  settings.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  settings.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  auto library = std::make_unique<Library>();
  library->module.reset(webrtc::AudioProcessing::Create(settings));
  if (!library->module) {
    GST_ERROR("the audio processing module could not be created");
    return nullptr;
  }
  // The 16-bit interface wants the far-end rate to match the capture rate from the first chunk
  // on: both start as 48 kHz stereo, the device format.
  if (library->module->Initialize(48000, 48000, 48000, webrtc::AudioProcessing::kStereo,
                                  webrtc::AudioProcessing::kStereo,
                                  webrtc::AudioProcessing::kStereo) != 0) {
    GST_ERROR("the audio processing module refused 48 kHz stereo");
    return nullptr;
  }
  const CaptureConfig config = built_config(role);
  apply_to_library(*library->module, config);
  // The loopback canceller keeps the desktop's own sound: its suppressor is as light as the
  // legacy canceller allows, the linear filter does the work.
  if (role == Role::Loopback) {
    library->module->echo_cancellation()->set_suppression_level(
        webrtc::EchoCancellation::kLowSuppression);
  }
  if (render_step) {
    render_step->Initialize(48000, 2);
  }
  std::shared_ptr<AudioProcessing> module(
      new AudioProcessing(std::move(library), std::move(render_step)));
  module->config_ = config;
  return module;
}

CaptureConfig AudioProcessing::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

// The library and config_ change under one lock, so config() cannot report settings that are still
// being applied.
void AudioProcessing::apply_config(const CaptureConfig &config) {
  std::lock_guard lock(mutex_);
  apply_to_library(*library_->module, config);
  config_ = config;
}

void AudioProcessing::set_capture_post_gain(float gain) { post_gain_ = gain; }

float AudioProcessing::capture_post_gain() const { return post_gain_; }

void AudioProcessing::set_stream_delay_ms(int delay_ms) { library_->stream_delay_ms = delay_ms; }

// Cleans one chunk in place and returns the library's code. On an error the samples stay as they
// came in, without the post gain.
int AudioProcessing::ProcessStream(int16_t *samples, std::size_t frames, int sample_rate_hz,
                                   std::size_t channels) {
  if (samples == nullptr || !valid_chunk(frames, sample_rate_hz, channels)) {
    return webrtc::AudioProcessing::kBadParameterError;
  }
  // Stamped before processing, so a chunk the library then refuses still counts for capturing();
  // one that fails valid_chunk does not.
  last_capture_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  std::lock_guard lock(library_->capture_mutex);
  webrtc::AudioFrame &frame = library_->capture;
  fill(frame, samples, frames, sample_rate_hz, channels);
  // The library asks for the delay before every chunk it cancels echo on.
  library_->module->set_stream_delay_ms(library_->stream_delay_ms);
  const int code = library_->module->ProcessStream(&frame);
  if (code != webrtc::AudioProcessing::kNoError) {
    return code;
  }
  const float gain = post_gain_;
  const std::size_t count = frames * channels;
  if (gain == 1.0F) {
    std::memcpy(samples, frame.data_, count * sizeof(int16_t));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const float scaled = std::round(static_cast<float>(frame.data_[i]) * gain);
      // Without the clamp a loud sample would not fit int16_t: 20000 at gain 2 gives 40000, stored
      // as 32767.
      samples[i] = static_cast<int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
    }
  }
  return code;
}

int AudioProcessing::ProcessReverseStream(const int16_t *samples, std::size_t frames,
                                          int sample_rate_hz, std::size_t channels) {
  if (samples == nullptr || !valid_chunk(frames, sample_rate_hz, channels)) {
    return webrtc::AudioProcessing::kBadParameterError;
  }
  // Runs before the render lock is taken, so a step that feeds another module does not hold this
  // one's lock meanwhile.
  if (render_step_) {
    render_step_->Process(samples, frames, channels);
  }
  std::lock_guard lock(library_->render_mutex);
  webrtc::AudioFrame &frame = library_->render;
  fill(frame, samples, frames, sample_rate_hz, channels);
  return library_->module->AnalyzeReverseStream(&frame);
}

// True up to and including 1000 ms after the last valid chunk reached ProcessStream. The steady
// clock keeps wall-clock changes from upsetting it.
bool AudioProcessing::capturing() const {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  return now - last_capture_ms_ <= 1000;
}

LoopbackRenderReference::LoopbackRenderReference(std::shared_ptr<AudioProcessing> loopback)
    : loopback_(std::move(loopback)) {}

// Skips silently when the chunk is empty or larger than the buffer, or when the loopback module is
// absent or idle, which saves the far-end analysis.
void LoopbackRenderReference::Process(const int16_t *samples, std::size_t frames,
                                      std::size_t channels) {
  const std::size_t count = frames * channels;
  if (count == 0 || count > buffer_.size() || !loopback_ || !loopback_->capturing()) {
    return;
  }
  std::copy_n(samples, count, buffer_.begin());
  // The rate is not passed in but follows from the 10 ms length: 480 frames give 48000 Hz.
  loopback_->ProcessReverseStream(buffer_.data(), frames, static_cast<int>(frames * 100), channels);
  ++forwarded_;
}

// Starts from the module's current settings and overrides the call's part. Returns whether the
// library was reconfigured; a change of volume alone gives false, though the gain is still set.
bool ConfigureCallCapture(AudioProcessing &module, bool echo_cancellation,
                          uint8_t noise_suppression_level, bool automatic_gain_control,
                          double volume) {
  // NaN or infinity leaves the level unchanged at 1.0; 2.5 becomes 2.0 and -1 becomes silence.
  const double usable = std::isfinite(volume) ? std::clamp(volume, 0.0, 2.0) : 1.0;
  const auto gain = static_cast<float>(usable);
  CaptureConfig wanted = module.config();
  wanted.multi_channel_render = true;
  wanted.capture_level_adjustment = true;
  wanted.echo_canceller = echo_cancellation;
  wanted.noise_suppression = noise_suppression_level != 0;
  // The caller's 0 means off and 1 to 4 map to levels 0 to 3, so 2 becomes 1 (kModerate) and 9
  // ends at 3 (kVeryHigh).
  wanted.noise_suppression_level =
      noise_suppression_level == 0 ? 0 : std::min(noise_suppression_level - 1, 3);
  wanted.gain_controller1 = false;
  wanted.gain_controller1_analog = false;
  wanted.gain_controller2 = automatic_gain_control;
  wanted.input_volume_controller = false;
  wanted.adaptive_digital = automatic_gain_control;
  wanted.headroom_db = 6.0F;
  wanted.max_gain_db = 18.0F;
  wanted.max_output_noise_level_dbfs = -50.0F;
  const bool changed = !(wanted == module.config());
  if (changed) {
    module.apply_config(wanted);
  }
  module.set_capture_post_gain(gain);
  return changed;
}

// Takes exactly one 10 ms block of 48 kHz stereo: 960 samples are 480 frames. False means the
// block was not filtered and still holds its input.
bool filter_loopback_block(AudioProcessing *loopback, int16_t *samples, std::size_t count) {
  if (loopback == nullptr || samples == nullptr || count != 960) {
    return false;
  }
  loopback->set_stream_delay_ms(40);
  return loopback->ProcessStream(samples, 480, 48000, 2) == 0;
}

} // namespace livekit_ffi
