// What the audio device module plays and records passes through the factory's transport: each
// recorded 10 ms chunk runs through the call processing and goes to the device audio tracks'
// sources; each played-out chunk reaches the call processing's render side, which copies it to
// the loopback module as its far-end reference. Private to the native folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "native/audio_device.hpp"

namespace livekit_ffi {

class AudioProcessing;
class AudioTrackSource;

class CallAudioTransport : public AudioTransport {
public:
  explicit CallAudioTransport(std::shared_ptr<AudioProcessing> call_processing);

  void NeedMorePlayData(std::size_t frames, std::size_t bytes_per_frame, std::size_t channels,
                        int sample_rate, int16_t *out) override;
  void RecordedDataIsAvailable(const int16_t *samples, std::size_t frames, std::size_t channels,
                               int sample_rate) override;

  void add_recording_source(const std::shared_ptr<AudioTrackSource> &source);
  // Chunks played out so far (for the tests of the synthetic device).
  uint64_t played_chunks() const;

private:
  std::shared_ptr<AudioProcessing> call_processing_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<AudioTrackSource>> recording_sources_;
  std::vector<int16_t> recorded_;
  uint64_t played_chunks_ = 0;
};

} // namespace livekit_ffi
