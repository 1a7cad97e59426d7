// A local audio source fed with interleaved 16-bit PCM by the typed layer. With a queue it hands
// its sinks one 10 ms chunk every 10 ms from its own "AudioSourceCapture" thread (silence when
// less is buffered) and holds a push's completion back until the buffer has drained to the queue
// size; without one every push goes straight to the sinks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "native/media_stream.hpp"

namespace livekit_ffi {

struct AudioSourceOptions {
  bool echo_cancellation = false;
  bool noise_suppression = false;
  bool auto_gain_control = false;
};

// The options a source reports to the peer connection's side: each is either set or left to the
// media engine. A source sets only the three it was given. No processing runs on pushed audio
// here: the call processing serves the device's recording, which `configure_capture` switches.
struct AudioOptions {
  std::optional<bool> echo_cancellation;
  std::optional<bool> auto_gain_control;
  std::optional<bool> noise_suppression;
  std::optional<bool> highpass_filter;
  std::optional<bool> stereo_swapping;
  bool operator==(const AudioOptions &) const = default;
};

AudioOptions to_audio_options(const AudioSourceOptions &options);

// A receiver of a source's audio; called with the source's mutex held, so it must not call back
// into the source.
class AudioSink {
public:
  virtual ~AudioSink() = default;
  virtual void OnData(const int16_t *samples, int bits_per_sample, int sample_rate,
                      std::size_t channels, std::size_t frames) = 0;
};

// Called once when the push has been taken. Destroyed uncalled when the source goes first, which
// the typed layer reads as a failed push.
using CaptureCompletion = std::move_only_function<void()>;

class AudioTrackSource {
public:
  AudioTrackSource(AudioSourceOptions options, int sample_rate, int num_channels,
                   int queue_size_ms);
  ~AudioTrackSource();
  AudioTrackSource(const AudioTrackSource &) = delete;
  AudioTrackSource &operator=(const AudioTrackSource &) = delete;

  bool capture_frame(const int16_t *samples, std::size_t count, int sample_rate, int num_channels,
                     int samples_per_channel, CaptureCompletion on_complete);
  void clear_buffer();

  void AddSink(const std::shared_ptr<AudioSink> &sink);
  void RemoveSink(const std::shared_ptr<AudioSink> &sink);
  AudioOptions options() const;
  // A pushed source: live from creation, local, fed from outside the device module.
  TrackState state() const { return TrackState::Live; }
  bool remote() const { return false; }
  bool is_external_source() const { return true; }
  int sample_rate() const { return sample_rate_; }
  int num_channels() const { return num_channels_; }
  // Samples buffered and waiting (for the tests of pacing).
  std::size_t buffered() const;

private:
  void tick();

  mutable std::mutex mutex_;
  AudioOptions options_;
  int sample_rate_;
  int num_channels_;
  std::vector<std::shared_ptr<AudioSink>> sinks_;
  std::size_t capacity_ = 0;
  std::vector<int16_t> buffer_;
  std::vector<int16_t> silence_;
  CaptureCompletion pending_;
  bool stopping_ = false;
  std::condition_variable stop_;
  std::thread capture_thread_;
};

std::shared_ptr<AudioTrackSource> new_audio_track_source(AudioSourceOptions options,
                                                         int sample_rate, int num_channels,
                                                         int queue_size_ms);

} // namespace livekit_ffi
