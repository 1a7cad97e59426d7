// The typed audio half of the media layer: a source the call worker feeds with PCM, and the
// audio track handle with its clamped playout volume.
//
// A queued source sends each push in chunks of at most one queue's worth and waits for each to be
// taken, so a caller faster than real time is held back by up to one queue of audio; a source
// with a queue of 0 ms takes exactly 10 ms per push and hands it on at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "native/audio_source.hpp"
#include "native/media_stream.hpp"
#include "rtc/errors.hpp"

namespace rtc {

using AudioSourceOptions = livekit_ffi::AudioSourceOptions;

struct AudioFrame {
  std::span<const int16_t> data;
  uint32_t sample_rate = 0;
  uint32_t num_channels = 0;
  uint32_t samples_per_channel = 0;
};

class NativeAudioSource {
public:
  // Fails with "queue_size_ms must be a multiple of 10", or when a number does not fit the
  // native side's int.
  static std::expected<NativeAudioSource, RtcError> create(AudioSourceOptions options,
                                                           uint32_t sample_rate,
                                                           uint32_t num_channels,
                                                           uint32_t queue_size_ms);

  // Waits for each chunk to be taken; a source dropped meanwhile fails the push.
  std::expected<void, RtcError> capture_frame(const AudioFrame &frame) const;
  void clear_buffer() const;

  uint32_t sample_rate() const { return sample_rate_; }
  uint32_t num_channels() const { return num_channels_; }
  uint32_t queue_size_samples() const { return queue_size_samples_; }
  const std::shared_ptr<livekit_ffi::AudioTrackSource> &native() const { return native_; }

private:
  NativeAudioSource(std::shared_ptr<livekit_ffi::AudioTrackSource> native, uint32_t sample_rate,
                    uint32_t num_channels, uint32_t queue_size_samples)
      : native_(std::move(native)), sample_rate_(sample_rate), num_channels_(num_channels),
        queue_size_samples_(queue_size_samples) {}

  std::shared_ptr<livekit_ffi::AudioTrackSource> native_;
  uint32_t sample_rate_;
  uint32_t num_channels_;
  uint32_t queue_size_samples_;
};

// A non-finite volume plays at 1.0; the rest is clamped to 0.0..2.0.
double playout_volume(double volume);

enum class RtcTrackState { Live = 0, Ended = 1 };

// Native state 0 is live and 1 ended; any other value stops the process.
RtcTrackState track_state(livekit_ffi::TrackState state);

class RtcAudioTrack {
public:
  explicit RtcAudioTrack(std::shared_ptr<livekit_ffi::AudioTrack> native)
      : native_(std::move(native)) {}
  std::string id() const { return native_->id(); }
  bool enabled() const { return native_->enabled(); }
  bool set_enabled(bool enabled) const { return native_->set_enabled(enabled); }
  RtcTrackState state() const { return track_state(native_->state()); }
  void set_volume(double volume) const { native_->set_volume(playout_volume(volume)); }
  const std::shared_ptr<livekit_ffi::AudioTrack> &native() const { return native_; }

private:
  std::shared_ptr<livekit_ffi::AudioTrack> native_;
};

} // namespace rtc
