/*
 * Takes pushed PCM and passes it to the registered sinks, either at once or through a buffer that
 * a thread empties at a steady pace. In the paced mode `capture_frame` appends under `mutex_` and
 * the thread runs `tick` under the same mutex, so pushes, sink changes and deliveries do not
 * overlap. The buffer may hold up to twice `capacity_`; a push that ends above `capacity_` parks
 * its completion in `pending_`, and further pushes are refused until `tick` has called it.
 */
#include "native/audio_source.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace livekit_ffi {

AudioTrackSource::AudioTrackSource(AudioSourceOptions options, int sample_rate, int num_channels,
                                   int queue_size_ms)
    : options_(to_audio_options(options)), sample_rate_(sample_rate), num_channels_(num_channels) {
  // With any of these at zero or below no thread starts and `capacity_` stays 0, which
  // `capture_frame` tests to pass pushes straight on.
  if (queue_size_ms <= 0 || sample_rate <= 0 || num_channels <= 0) {
    return;
  }
  const auto chunk =
      static_cast<std::size_t>(num_channels) * static_cast<std::size_t>(sample_rate / 100);
  // 48 kHz stereo with a 100 ms queue gives chunks of 960 samples and a capacity of 9600, counted
  // over both channels.
  capacity_ = chunk * static_cast<std::size_t>(queue_size_ms / 10);
  buffer_.reserve(2 * capacity_);
  silence_.assign(chunk, 0);
  capture_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "AudioSourceCapture");
    using clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(10);
    auto next = clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      tick();
      next += period;
      // After a long stall start afresh instead of delivering a burst.
      if (clock::now() - next > 5 * period) {
        next = clock::now() + period;
      }
      // The wait releases the mutex, which is when pushes get in.
      stop_.wait_until(lock, next, [this] { return stopping_; });
    }
  });
}

AudioTrackSource::~AudioTrackSource() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The thread must be joined before the buffer, sinks and mutex it uses are destroyed.
  stop_.notify_all();
  if (capture_thread_.joinable()) {
    capture_thread_.join();
  }
  // A completion still pending goes uncalled; its owner learns so from its destruction.
  CaptureCompletion dropped = std::move(pending_);
}

void AudioTrackSource::tick() {
  const std::size_t chunk = silence_.size();
  const auto frames = chunk / static_cast<std::size_t>(num_channels_);
  // A partial chunk is not padded; it stays buffered while silence goes out.
  const int16_t *data = buffer_.size() < chunk ? silence_.data() : buffer_.data();
  for (const std::shared_ptr<AudioSink> &sink : sinks_) {
    sink->OnData(data, 16, sample_rate_, static_cast<std::size_t>(num_channels_), frames);
  }
  if (data != silence_.data()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
  }
  if (pending_ && buffer_.size() <= capacity_) {
    CaptureCompletion done = std::move(pending_);
    // A moved-from function is in an unspecified state, so it is emptied by hand before
    // `capture_frame` tests it again.
    pending_ = nullptr;
    done();
  }
}

bool AudioTrackSource::capture_frame(const int16_t *samples, std::size_t count, int sample_rate,
                                     int num_channels, int samples_per_channel,
                                     CaptureCompletion on_complete) {
  std::lock_guard lock(mutex_);
  if (capacity_ == 0) {
    for (const std::shared_ptr<AudioSink> &sink : sinks_) {
      sink->OnData(samples, 16, sample_rate, static_cast<std::size_t>(num_channels),
                   static_cast<std::size_t>(samples_per_channel));
    }
    return true;
  }
  // With a capacity of 9600 and 9000 samples waiting, a push of 960 fits but leaves 9960, so its
  // completion waits; the next tick takes 960 and calls it.
  if (pending_ || count > 2 * capacity_ - buffer_.size()) {
    return false;
  }
  buffer_.insert(buffer_.end(), samples, samples + count);
  if (buffer_.size() > capacity_) {
    pending_ = std::move(on_complete);
  } else if (on_complete) {
    on_complete();
  }
  return true;
}

// A pending completion is kept; the next tick finds the buffer short enough and calls it.
void AudioTrackSource::clear_buffer() {
  std::lock_guard lock(mutex_);
  buffer_.clear();
}

void AudioTrackSource::AddSink(const std::shared_ptr<AudioSink> &sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sink);
}

void AudioTrackSource::RemoveSink(const std::shared_ptr<AudioSink> &sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
}

AudioOptions to_audio_options(const AudioSourceOptions &options) {
  AudioOptions audio;
  audio.echo_cancellation = options.echo_cancellation;
  audio.noise_suppression = options.noise_suppression;
  audio.auto_gain_control = options.auto_gain_control;
  return audio;
}

AudioOptions AudioTrackSource::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

std::size_t AudioTrackSource::buffered() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

std::shared_ptr<AudioTrackSource> new_audio_track_source(AudioSourceOptions options,
                                                         int sample_rate, int num_channels,
                                                         int queue_size_ms) {
  return std::make_shared<AudioTrackSource>(options, sample_rate, num_channels, queue_size_ms);
}

} // namespace livekit_ffi
