/*
 * Feeds PCM to a native audio source and maps native track states and volumes to checked values.
 * NativeAudioSource::create validates the numbers and fixes the queue length, which decides
 * whether capture_frame hands over one 10 ms frame directly or cuts the push into chunks. For a
 * chunk, the calling thread and the native completion callback share one Taken record: the
 * callback's TakenSender writes the outcome and the caller sleeps until it is there.
 */
#include "rtc/audio_source.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace rtc {

namespace {

constexpr uint32_t int_max = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

// One push's completion: fired by the native side, or closed unfired when the native side drops
// the callback.
struct Taken {
  // Guards both flags, so a wakeup cannot slip in between the caller's test and its sleep.
  std::mutex mutex;
  std::condition_variable changed;
  bool fired = false;
  bool closed = false;
};

// Move-only, so a single callback reports. Destruction sets closed even after fire, which does not
// undo a success because capture_frame tests fired.
class TakenSender {
public:
  explicit TakenSender(std::shared_ptr<Taken> taken) : taken_(std::move(taken)) {}
  // Empties the source, so destroying the moved-from local in capture_frame does not mark the push
  // closed.
  TakenSender(TakenSender &&other) noexcept : taken_(std::move(other.taken_)) {}
  TakenSender(const TakenSender &) = delete;
  TakenSender &operator=(const TakenSender &) = delete;
  TakenSender &operator=(TakenSender &&) = delete;
  ~TakenSender() {
    if (taken_) {
      std::lock_guard lock(taken_->mutex);
      taken_->closed = true;
      taken_->changed.notify_all();
    }
  }
  void fire() {
    std::lock_guard lock(taken_->mutex);
    taken_->fired = true;
    taken_->changed.notify_all();
  }

private:
  std::shared_ptr<Taken> taken_;
};

RtcError capture_error(std::string message) {
  return RtcError{RtcErrorType::Internal, std::move(message)};
}

} // namespace

std::expected<NativeAudioSource, RtcError> NativeAudioSource::create(AudioSourceOptions options,
                                                                     uint32_t sample_rate,
                                                                     uint32_t num_channels,
                                                                     uint32_t queue_size_ms) {
  // Zero passes this test and selects direct capture.
  if (queue_size_ms % 10 != 0) {
    return std::unexpected(capture_error("queue_size_ms must be a multiple of 10"));
  }
  // Must precede the casts to int. Zero channels is refused because capture_frame divides by the
  // channel count.
  if (sample_rate > int_max || num_channels > int_max || queue_size_ms > int_max ||
      num_channels == 0) {
    return std::unexpected(
        capture_error("sample_rate, num_channels or queue_size_ms out of range"));
  }
  // Wraps as unsigned 32-bit arithmetic does, before the division.
  const uint32_t queue_samples = sample_rate * num_channels * queue_size_ms / 1000;
  auto native = livekit_ffi::new_audio_track_source(options, static_cast<int>(sample_rate),
                                                    static_cast<int>(num_channels),
                                                    static_cast<int>(queue_size_ms));
  return NativeAudioSource(std::move(native), sample_rate, num_channels, queue_samples);
}

std::expected<void, RtcError> NativeAudioSource::capture_frame(const AudioFrame &frame) const {
  if (frame.sample_rate != sample_rate_ || frame.num_channels != num_channels_) {
    return std::unexpected(capture_error("sample_rate and num_channels don't match"));
  }
  const auto rate = static_cast<int>(sample_rate_);
  const auto channels = static_cast<int>(num_channels_);
  if (queue_size_samples_ == 0) {
    const uint32_t expected = sample_rate_ / 100;
    // Tested before the division, which rounds down: 961 stereo samples would otherwise count as
    // 480 frames and pass as 10 ms at 48000 Hz.
    if (frame.data.size() % num_channels_ != 0) {
      return std::unexpected(capture_error("frame.data length not divisible by channel count"));
    }
    const std::size_t frames = frame.data.size() / num_channels_;
    if (frames != expected) {
      return std::unexpected(capture_error("direct capture requires 10ms frames: got " +
                                           std::to_string(frames) + " frames, expected " +
                                           std::to_string(expected)));
    }
    if (!native_->capture_frame(frame.data.data(), frame.data.size(), rate, channels,
                                static_cast<int>(expected), [] {})) {
      return std::unexpected(capture_error("failed to capture frame without buffering"));
    }
    return {};
  }
  // Sizes count samples over all channels. At 48000 Hz, stereo, with a 100 ms queue, the limit is
  // 48000 * 2 * 100 / 1000 = 9600, so 24000 samples go out as 9600, 9600 and 4800. Empty data
  // skips the loop and succeeds.
  for (std::size_t at = 0; at < frame.data.size(); at += queue_size_samples_) {
    const std::size_t count = std::min<std::size_t>(queue_size_samples_, frame.data.size() - at);
    auto taken = std::make_shared<Taken>();
    TakenSender sender(taken);
    const bool accepted = native_->capture_frame(
        frame.data.data() + at, count, rate, channels, static_cast<int>(count / num_channels_),
        [sender = std::move(sender)]() mutable { sender.fire(); });
    // Chunks taken in earlier rounds are not withdrawn here, so a failed push may have been partly
    // delivered.
    if (!accepted) {
      return std::unexpected(capture_error("failed to capture frame"));
    }
    std::unique_lock lock(taken->mutex);
    // The flags persist, so a callback that ran before this point is still seen. There is no
    // timeout.
    taken->changed.wait(lock, [&] { return taken->fired || taken->closed; });
    if (!taken->fired) {
      return std::unexpected(capture_error("failed to capture frame"));
    }
  }
  return {};
}

void NativeAudioSource::clear_buffer() const { native_->clear_buffer(); }

RtcTrackState track_state(livekit_ffi::TrackState state) {
  switch (state) {
  case livekit_ffi::TrackState::Live:
    return RtcTrackState::Live;
  case livekit_ffi::TrackState::Ended:
    return RtcTrackState::Ended;
  }
  // A third value would be a broken native track, not an ended one.
  std::fputs("unknown TrackState\n", stderr);
  std::abort();
}

double playout_volume(double volume) {
  // NaN must not reach std::clamp, which needs ordered values. Infinity also gives 1.0, while 3.5
  // is clamped to 2.0.
  if (!std::isfinite(volume)) {
    return 1.0;
  }
  return std::clamp(volume, 0.0, 2.0);
}

} // namespace rtc
