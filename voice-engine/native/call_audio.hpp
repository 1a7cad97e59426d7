// What the audio device module plays and records passes through the factory's transport: each
// recorded 10 ms chunk runs through the call processing and goes to the device audio tracks'
// sources; each played-out chunk is the mix of the received audio tracks, and reaches the call
// processing's render side, which copies it to the loopback module as its far-end reference.
// Private to the native folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "native/audio_device.hpp"

namespace livekit_ffi {

class AudioProcessing;
class AudioTrackSource;

// One received track's decoded audio (48 kHz stereo) waiting to be mixed. At most 200 ms waits:
// past that the oldest goes, so a device that stops pulling never lets it grow.
class RemoteAudio {
public:
  void push(const int16_t *samples, std::size_t count);
  // Adds up to `count` waiting samples into `mix`, saturating.
  void mix_into(int16_t *mix, std::size_t count);

private:
  static constexpr std::size_t limit = 48000 * 2 / 5;
  std::mutex mutex_;
  std::vector<int16_t> waiting_;
};

class CallAudioTransport : public AudioTransport {
public:
  explicit CallAudioTransport(std::shared_ptr<AudioProcessing> call_processing);

  void NeedMorePlayData(std::size_t frames, std::size_t bytes_per_frame, std::size_t channels,
                        int sample_rate, int16_t *out) override;
  void RecordedDataIsAvailable(const int16_t *samples, std::size_t frames, std::size_t channels,
                               int sample_rate) override;

  void add_recording_source(const std::shared_ptr<AudioTrackSource> &source);
  // A received track joins the mix while its handle lives.
  std::shared_ptr<RemoteAudio> add_remote_audio();
  // Chunks played out so far (for the tests of the synthetic device).
  uint64_t played_chunks() const;
  // The peak of the last processed recording chunk, 0.0 to 1.0.
  float recording_level() const { return recording_level_.load(std::memory_order_relaxed); }

private:
  std::shared_ptr<AudioProcessing> call_processing_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<AudioTrackSource>> recording_sources_;
  std::vector<std::weak_ptr<RemoteAudio>> remote_audio_;
  std::vector<int16_t> recorded_;
  uint64_t played_chunks_ = 0;
  std::atomic<float> recording_level_{0.0F};
};

} // namespace livekit_ffi
