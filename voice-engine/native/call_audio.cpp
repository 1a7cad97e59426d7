/*
 * Connects the audio device's callbacks with the call's tracks and builds the objects behind a
 * peer connection factory. For playout, `RemoteAudio` queues filled by `push` are mixed into the
 * device's buffer, and the mix then goes to the call module as far-end reference. For recording,
 * the device's chunk is copied, processed, metered and pushed into the registered sources. The
 * transport holds queues and sources weakly, so each disappears from the call when its owner lets
 * go. The factory owns the transport and must unregister it from the device before destroying it.
 */
#include "native/call_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gst/gst.h>

#include "native/audio_processing.hpp"
#include "native/audio_source.hpp"
#include "native/peer_connection.hpp"
#include "native/runtime.hpp"
#include "native/track_core.hpp"
#include "native/video_source.hpp"

namespace livekit_ffi {

// ---- transport

CallAudioTransport::CallAudioTransport(std::shared_ptr<AudioProcessing> call_processing)
    : call_processing_(std::move(call_processing)) {}

// When more than `limit` samples wait, the oldest are dropped, so a stalled playout costs audio
// but does not add lasting delay.
void RemoteAudio::push(const int16_t *samples, std::size_t count) {
  std::lock_guard lock(mutex_);
  waiting_.insert(waiting_.end(), samples, samples + count);
  if (waiting_.size() > limit) {
    waiting_.erase(waiting_.begin(),
                   waiting_.begin() + static_cast<std::ptrdiff_t>(waiting_.size() - limit));
  }
}

// Adds to what `mix` already holds, so the caller must clear it first. If fewer than `count`
// samples wait, the rest of the mix stays as it is.
void RemoteAudio::mix_into(int16_t *mix, std::size_t count) {
  std::lock_guard lock(mutex_);
  const std::size_t taken = std::min(count, waiting_.size());
  for (std::size_t i = 0; i < taken; ++i) {
    // The sum is formed as an `int` and then limited: 30000 + 10000 gives 32767 instead of
    // wrapping to a negative sample.
    const int sum = mix[i] + waiting_[i];
    mix[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
}

// The caller gets the only lasting reference and must keep it for as long as the audio should
// play. Expired entries are swept out here, while playout merely skips them.
std::shared_ptr<RemoteAudio> CallAudioTransport::add_remote_audio() {
  auto remote = std::make_shared<RemoteAudio>();
  std::lock_guard lock(mutex_);
  std::erase_if(remote_audio_,
                [](const std::weak_ptr<RemoteAudio> &entry) { return entry.expired(); });
  remote_audio_.push_back(remote);
  return remote;
}

void CallAudioTransport::NeedMorePlayData(std::size_t frames, std::size_t, std::size_t channels,
                                          int sample_rate, int16_t *out) {
  const std::size_t count = frames * channels;
  // Mixing adds to the buffer, and with no remote audio or another format this silence is what
  // gets played.
  std::memset(out, 0, count * sizeof(int16_t));
  {
    std::lock_guard lock(mutex_);
    // Received audio is decoded as 48 kHz stereo, the devices' format.
    if (sample_rate == 48000 && channels == 2) {
      for (const std::weak_ptr<RemoteAudio> &entry : remote_audio_) {
        if (std::shared_ptr<RemoteAudio> remote = entry.lock()) {
          remote->mix_into(out, count);
        }
      }
    }
    ++played_chunks_;
  }
  // Runs on the finished mix, because the echo canceller needs what the speaker will really play.
  // It stays outside the transport's lock, so the recording callback is not held up by it.
  if (call_processing_) {
    call_processing_->ProcessReverseStream(out, frames, sample_rate, channels);
  }
}

void CallAudioTransport::RecordedDataIsAvailable(const int16_t *samples, std::size_t frames,
                                                 std::size_t channels, int sample_rate) {
  std::lock_guard lock(mutex_);
  // Processing works in place and the device's samples are const, hence the copy.
  recorded_.assign(samples, samples + frames * channels);
  if (call_processing_) {
    call_processing_->ProcessStream(recorded_.data(), frames, sample_rate, channels);
  }
  int peak = 0;
  for (int16_t sample : recorded_) {
    // Widening first matters for -32768, whose magnitude does not fit 16 bits; 32768 / 32767 is
    // then capped at 1. The level is measured after processing, so it includes the capture volume.
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  recording_level_.store(std::min(1.0F, static_cast<float>(peak) / 32767.0F),
                         std::memory_order_relaxed);
  std::erase_if(recording_sources_,
                [](const std::weak_ptr<AudioTrackSource> &entry) { return entry.expired(); });
  // Sources without a queue call their sinks right here, with the transport's lock held, so a sink
  // must not call back into the transport.
  for (const std::weak_ptr<AudioTrackSource> &entry : recording_sources_) {
    if (std::shared_ptr<AudioTrackSource> source = entry.lock()) {
      source->capture_frame(recorded_.data(), recorded_.size(), sample_rate,
                            static_cast<int>(channels), static_cast<int>(frames), nullptr);
    }
  }
}

void CallAudioTransport::add_recording_source(const std::shared_ptr<AudioTrackSource> &source) {
  std::lock_guard lock(mutex_);
  recording_sources_.push_back(source);
}

uint64_t CallAudioTransport::played_chunks() const {
  std::lock_guard lock(mutex_);
  return played_chunks_;
}

// ---- field trials

namespace {

constexpr std::string_view playout_delay_key = "WebRTC-ForcePlayoutDelay";
constexpr std::string_view warp_key = "WebRTC-IceHandshakeDtls";

} // namespace

// An empty string means the key is not set; `CompositeFieldTrials::Lookup` relies on that to move
// on to the next member.
std::string ZeroPlayoutDelayFieldTrials::Lookup(std::string_view key) const {
  return key == playout_delay_key ? "min_ms:0,max_ms:0" : "";
}

std::unique_ptr<FieldTrialsView> ZeroPlayoutDelayFieldTrials::CreateCopy() const {
  return std::make_unique<ZeroPlayoutDelayFieldTrials>();
}

std::string EnableWarpFieldTrials::Lookup(std::string_view key) const {
  return key == warp_key ? "Enabled" : "";
}

std::unique_ptr<FieldTrialsView> EnableWarpFieldTrials::CreateCopy() const {
  return std::make_unique<EnableWarpFieldTrials>();
}

CompositeFieldTrials::CompositeFieldTrials(std::vector<std::unique_ptr<FieldTrialsView>> members)
    : members_(std::move(members)) {}

// The first member with a non-empty answer wins, so the order of `members_` decides when two of
// them know the same key.
std::string CompositeFieldTrials::Lookup(std::string_view key) const {
  for (const std::unique_ptr<FieldTrialsView> &member : members_) {
    if (std::string value = member->Lookup(key); !value.empty()) {
      return value;
    }
  }
  return "";
}

// Members are uniquely owned, so each one is copied in turn, keeping their order and with it the
// precedence.
std::unique_ptr<FieldTrialsView> CompositeFieldTrials::CreateCopy() const {
  std::vector<std::unique_ptr<FieldTrialsView>> copies;
  for (const std::unique_ptr<FieldTrialsView> &member : members_) {
    copies.push_back(member->CreateCopy());
  }
  return std::make_unique<CompositeFieldTrials>(std::move(copies));
}

// ---- factory

PeerConnectionFactory::PeerConnectionFactory(std::shared_ptr<RtcRuntime> runtime,
                                             bool zero_playout_delay, bool enable_warp)
    : runtime_(std::move(runtime)), zero_playout_delay_(zero_playout_delay) {
  std::vector<std::unique_ptr<FieldTrialsView>> trials;
  if (zero_playout_delay) {
    trials.push_back(std::make_unique<ZeroPlayoutDelayFieldTrials>());
  }
  if (enable_warp) {
    trials.push_back(std::make_unique<EnableWarpFieldTrials>());
  }
  // With neither option requested `field_trials_` is left unset, instead of holding an empty
  // composite.
  if (!trials.empty()) {
    field_trials_ = std::make_unique<CompositeFieldTrials>(std::move(trials));
  }
  if (zero_playout_delay) {
    GST_INFO("WebRTC zero playout delay enabled with field trial: "
             "WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/");
  }
  if (enable_warp) {
    GST_INFO("WebRTC WARP: SPED enabled via field trial WebRTC-IceHandshakeDtls/Enabled/ (SNAP via "
             "RtcConfiguration.enable_sctp_snap)");
  }
  adm_ = std::make_shared<AdmProxy>(runtime_);
  audio_device_ = std::make_shared<AudioDeviceController>(runtime_, adm_);
  // The loopback module has to exist first, as the call module's render step takes it at
  // construction. That step is how the played mix from `NeedMorePlayData` reaches the loopback
  // module.
  loopback_processing_ = AudioProcessing::create(AudioProcessing::Role::Loopback, nullptr);
  call_processing_ = AudioProcessing::create(
      AudioProcessing::Role::Call, std::make_unique<LoopbackRenderReference>(loopback_processing_));
  transport_ = std::make_shared<CallAudioTransport>(call_processing_);
  // The device layer gets a bare pointer that keeps nothing alive; the destructor has to withdraw
  // it.
  adm_->RegisterAudioCallback(transport_.get());
}

PeerConnectionFactory::~PeerConnectionFactory() {
  GST_DEBUG("PeerConnectionFactory::~PeerConnectionFactory()");
  // Has to come first: after this the device layer no longer has the transport's pointer, and the
  // transport can be released below.
  adm_->RegisterAudioCallback(nullptr);
  audio_device_.reset();
  adm_.reset();
  transport_.reset();
  // The call module's render step still shares the loopback module, so this alone does not end it;
  // the next line drops that share.
  loopback_processing_.reset();
  call_processing_.reset();
}

void PeerConnectionFactory::configure_capture(bool echo_cancellation,
                                              uint8_t noise_suppression_level,
                                              bool automatic_gain_control,
                                              double input_volume) const {
  if (!call_processing_) {
    return;
  }
  // The lambda refers to this call's arguments, so `run_on_worker` must have finished it before
  // returning.
  runtime_->run_on_worker([&] {
    ConfigureCallCapture(*call_processing_, echo_cancellation, noise_suppression_level,
                         automatic_gain_control, input_volume);
  });
}

// Expects exactly one block of 960 samples and changes it in place. The module pointer is null
// when the library refused its settings.
bool PeerConnectionFactory::filter_loopback(std::span<int16_t> samples) const {
  return filter_loopback_block(loopback_processing_.get(), samples.data(), samples.size());
}

namespace {

class LocalTrackForwarder final : public VideoSourceSink {
public:
  explicit LocalTrackForwarder(const std::shared_ptr<TrackCore> &core) : core_(core) {}
  void OnFrame(const VideoFrame &frame) override {
    // Locking keeps the core alive for the whole delivery; once the track is gone, frames are
    // ignored.
    if (const auto core = core_.lock()) {
      core->deliver(frame);
    }
  }

private:
  std::weak_ptr<TrackCore> core_;
};

} // namespace

std::shared_ptr<AudioTrack>
PeerConnectionFactory::create_audio_track(const std::string &label,
                                          const std::shared_ptr<AudioTrackSource> &source) const {
  auto core = std::make_shared<TrackCore>();
  core->kind = "audio";
  core->id = label;
  core->audio_source = source;
  // A track may be made without a source; its core then has no pipeline description.
  if (source) {
    // Raw PCM carries no format of its own, so the caps must state the source's rate and channels,
    // for example rate=48000,channels=2. Buffers are timestamped as they arrive.
    core->source_description = "appsrc name=pushed is-live=true format=time do-timestamp=true "
                               "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=" +
                               std::to_string(source->sample_rate()) +
                               ",channels=" + std::to_string(source->num_channels()) +
                               " ! audioconvert ! audioresample";
  }
  return runtime_->get_or_create_audio_track(core);
}

std::shared_ptr<VideoTrack>
PeerConnectionFactory::create_video_track(const std::string &label,
                                          const std::shared_ptr<VideoTrackSource> &source) const {
  auto core = std::make_shared<TrackCore>();
  core->kind = "video";
  core->id = label;
  core->video_source = source;
  if (source) {
    // The caps follow the frames' size, set by the sender as frames arrive.
    core->source_description = "appsrc name=pushed is-live=true format=time do-timestamp=true";
    // The track's own sinks see what is pushed too (the own share's preview); held weakly, as
    // the track holds the source.
    source->AddSink(std::make_shared<LocalTrackForwarder>(core));
  }
  return runtime_->get_or_create_video_track(core);
}

std::shared_ptr<AudioTrack>
PeerConnectionFactory::create_device_audio_track(const std::string &label) const {
  // A queue size of 0 selects the direct mode: no pacing thread, each recorded chunk goes on to
  // the sinks within the device's callback. The options are only reported by the source; the
  // processing itself has already happened in `RecordedDataIsAvailable`.
  auto source = new_audio_track_source(AudioSourceOptions{.echo_cancellation = true,
                                                          .noise_suppression = true,
                                                          .auto_gain_control = false},
                                       48000, 2, 0);
  if (!source) {
    GST_ERROR("Failed to create device audio source");
    return nullptr;
  }
  // The transport keeps only a weak reference, so the track's core is what holds the source; when
  // that is released, recording stops feeding it.
  transport_->add_recording_source(source);
  return create_audio_track(label, source);
}

} // namespace livekit_ffi
