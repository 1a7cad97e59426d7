#include "native/audio_device.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "native/runtime.hpp"

namespace livekit_ffi {

namespace {

// Both devices work in 10 ms chunks: 48000 / 100 = 480 frames, times 2 channels = 960 samples, or
// 1920 bytes of 16-bit audio. device_caps spells out the same rate and channel count as text, so a
// change here has to be made there too.
constexpr int device_rate = 48000;
constexpr std::size_t device_channels = 2;
constexpr std::size_t chunk_frames = device_rate / 100;
constexpr std::size_t chunk_samples = chunk_frames * device_channels;

// Cuts text that does not fit: at most device_name_size - 1 bytes are copied, which leaves room
// for the terminator, so the result can be read as a C string even when the name was longer.
void copy_text(char out[device_name_size], const std::string &text) {
  const std::size_t length = std::min(text.size(), device_name_size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

} // namespace

// ---- synthetic device

struct SyntheticAudioDevice::Clock {
  // Guards the other fields, which are shared between the pulling thread and the methods of
  // SyntheticAudioDevice. It is mutable so that const getters can lock it.
  mutable std::mutex mutex;
  std::condition_variable changed;
  AudioTransport *transport = nullptr;
  bool playing = false;
  bool initialized = false;
  bool stopping = false;
  // Counts the chunks requested from the transport; ticks without a transport or with playout
  // stopped are not counted.
  uint64_t pulls = 0;
  // Scratch space for one chunk. The transport fills it and the next pull overwrites it, since
  // nothing here plays the samples.
  std::vector<int16_t> buffer = std::vector<int16_t>(chunk_samples, 0);
  std::thread thread;

  // Body of the pulling thread. It holds the mutex except while waiting, so a pull cannot overlap
  // a change of transport: once RegisterAudioCallback has returned, the previous transport is no
  // longer called. For the same reason the transport must not call back into this device from
  // NeedMorePlayData, as the mutex is not recursive.
  void run() {
    pthread_setname_np(pthread_self(), "SyntheticAudioDevice");
    using clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(10);
    auto next = clock::now();
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (playing && transport != nullptr) {
        // Asks for 480 frames of 4 bytes each (two 16-bit channels) at 48 kHz, which exactly fills
        // the 960-sample buffer.
        transport->NeedMorePlayData(chunk_frames, 2 * device_channels, device_channels, device_rate,
                                    buffer.data());
        ++pulls;
      }
      // The deadline advances from the previous deadline, not from the current time, so the time
      // spent in a pull does not add up to drift.
      next += period;
      // Small delays are caught up by back-to-back pulls; beyond five periods the schedule starts
      // afresh instead of sending a burst. With a deadline of 110 ms, waking at 130 ms is 20 ms
      // late and the wait ends at once, while at 165 ms the lag is 55 ms and the next deadline
      // becomes 175 ms.
      if (clock::now() - next > 5 * period) {
        next = clock::now() + period;
      }
      // Releases the mutex while waiting, which is when the other methods get in. The predicate
      // makes a spurious wake-up go back to waiting and lets Terminate end the wait early.
      changed.wait_until(lock, next, [this] { return stopping; });
    }
  }
};

SyntheticAudioDevice::SyntheticAudioDevice() : clock_(std::make_shared<Clock>()) {}

SyntheticAudioDevice::~SyntheticAudioDevice() { Terminate(); }

int32_t SyntheticAudioDevice::RegisterAudioCallback(AudioTransport *transport) {
  std::lock_guard lock(clock_->mutex);
  clock_->transport = transport;
  return 0;
}

// Starts the pulling thread once; repeated calls do nothing until Terminate has run. Pulling also
// needs StartPlayout and a registered transport, so an initialized device merely ticks.
int32_t SyntheticAudioDevice::Init() {
  std::lock_guard lock(clock_->mutex);
  if (!clock_->initialized) {
    clock_->initialized = true;
    clock_->stopping = false;
    // The thread gets a bare pointer to the Clock, which is valid because the destructor calls
    // Terminate, and that joins the thread before clock_ is released. The new thread blocks on the
    // mutex until this method returns.
    clock_->thread = std::thread([clock = clock_.get()] { clock->run(); });
  }
  return 0;
}

// Stops and joins the thread; without a running thread it returns 0 at once. The transport and the
// playing flag are kept, so a later Init resumes pulling if playout was on.
int32_t SyntheticAudioDevice::Terminate() {
  std::thread thread;
  {
    std::lock_guard lock(clock_->mutex);
    if (!clock_->initialized) {
      return 0;
    }
    clock_->initialized = false;
    clock_->stopping = true;
    // The handle is taken out under the lock but joined after it is released: run needs the mutex
    // to see stopping and leave, so joining while holding it would deadlock.
    thread = std::move(clock_->thread);
  }
  clock_->changed.notify_all();
  thread.join();
  return 0;
}

bool SyntheticAudioDevice::Initialized() const {
  std::lock_guard lock(clock_->mutex);
  return clock_->initialized;
}

int32_t SyntheticAudioDevice::StartPlayout() {
  std::lock_guard lock(clock_->mutex);
  clock_->playing = true;
  return 0;
}

int32_t SyntheticAudioDevice::StopPlayout() {
  std::lock_guard lock(clock_->mutex);
  clock_->playing = false;
  return 0;
}

bool SyntheticAudioDevice::Playing() const {
  std::lock_guard lock(clock_->mutex);
  return clock_->playing;
}

uint64_t SyntheticAudioDevice::pulls() const {
  std::lock_guard lock(clock_->mutex);
  return clock_->pulls;
}

// ---- the platform device over PulseAudio

namespace {

// One entry of the device list: name is the text to display, guid is the sound server's internal
// name, which the pipelines take as their "device" property.
struct Device {
  std::string name;
  std::string guid;
};

// Reached from GStreamer's streaming threads, so it outlives the pipelines it feeds.
struct Shared {
  // Held during the transport and observer callbacks as well, so that clearing either pointer
  // waits for a running callback. Those callbacks must therefore not re-register themselves from
  // inside the call.
  std::mutex mutex;
  AudioTransport *transport = nullptr;
  AudioDeviceObserver *observer = nullptr;
  uint64_t played_frames = 0;
  // Samples captured but not yet delivered; between callbacks it holds less than one full chunk.
  std::vector<int16_t> recorded;
};

// Called by appsrc when it wants more data. It allocates one 10 ms buffer, has the transport fill
// it, stamps it with its place in the stream and queues it.
void need_play_data(GstAppSrc *source, guint, gpointer data) {
  auto *shared = static_cast<Shared *>(data);
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, chunk_samples * sizeof(int16_t), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  auto *samples = reinterpret_cast<int16_t *>(map.data);
  {
    std::lock_guard lock(shared->mutex);
    if (shared->transport != nullptr) {
      shared->transport->NeedMorePlayData(chunk_frames, 2 * device_channels, device_channels,
                                          device_rate, samples);
    } else {
      // A new buffer holds arbitrary memory, so it is zeroed to play silence while no transport is
      // registered.
      std::memset(samples, 0, map.size);
    }
    // Timestamps come from the running frame count rather than from adding up durations, so
    // rounding cannot accumulate. After 480 frames the next buffer starts at 480 * 1,000,000,000 /
    // 48000 = 10,000,000 ns, or 10 ms.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(shared->played_frames, GST_SECOND, device_rate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(chunk_frames, GST_SECOND, device_rate);
    shared->played_frames += chunk_frames;
  }
  // The mapping has to end before the push, because the push hands ownership of the buffer to
  // appsrc; that is also why there is no unref here.
  gst_buffer_unmap(buffer, &map);
  gst_app_src_push_buffer(source, buffer);
}

// Called by appsink for each captured buffer. PulseAudio's buffers can be of any length while the
// transport gets fixed 10 ms chunks, so samples are collected in recorded and passed on in steps
// of 960.
GstFlowReturn recorded_sample(GstAppSink *sink, gpointer data) {
  auto *shared = static_cast<Shared *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    // No sample is to be had once the sink has stopped or reached the end of the stream, so the
    // end is reported upstream.
    return GST_FLOW_EOS;
  }
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const auto *samples = reinterpret_cast<const int16_t *>(map.data);
    const std::size_t count = map.size / sizeof(int16_t);
    std::lock_guard lock(shared->mutex);
    shared->recorded.insert(shared->recorded.end(), samples, samples + count);
    // Example: 1500 samples arriving at an empty store give one chunk and leave 540; the next 1500
    // make 2040, which gives two chunks and leaves 120.
    std::size_t at = 0;
    for (; at + chunk_samples <= shared->recorded.size(); at += chunk_samples) {
      // Without a transport the full chunks are still consumed and dropped, so the store does not
      // grow and old audio is not delivered to a transport registered later.
      if (shared->transport != nullptr) {
        shared->transport->RecordedDataIsAvailable(shared->recorded.data() + at, chunk_frames,
                                                   device_channels, device_rate);
      }
    }
    // Erased once after the loop, so that the chunk pointers given out above stay valid and the
    // remainder is moved only one time.
    shared->recorded.erase(shared->recorded.begin(),
                           shared->recorded.begin() + static_cast<std::ptrdiff_t>(at));
    gst_buffer_unmap(buffer, &map);
  }
  // Releases the sample together with its buffer, which was only borrowed from it, so this has to
  // come after the unmap.
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Runs synchronously on the thread that posts the message, so no main loop is needed to hear of
// device changes. Returning GST_BUS_DROP keeps messages from being queued on the bus.
GstBusSyncReply devices_changed(GstBus *, GstMessage *message, gpointer data) {
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED ||
      type == GST_MESSAGE_DEVICE_CHANGED) {
    auto *shared = static_cast<Shared *>(data);
    std::lock_guard lock(shared->mutex);
    if (shared->observer != nullptr) {
      shared->observer->OnDevicesUpdated();
    }
  }
  return GST_BUS_DROP;
}

constexpr uint32_t full_volume = 65536;

// The sample format that need_play_data writes and recorded_sample reads. Both treat the bytes as
// interleaved 16-bit stereo at device_rate without checking, so this text and the constants must
// agree.
const char *const device_caps = "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";

// Drives playout and recording as two separate pipelines, each built by its Init method and torn
// down by its Stop method. Just the state in Shared is locked; the pipeline pointers, flags and
// levels are plain members, so calls must come from one thread at a time, which AdmProxy ensures
// by using its worker.
class PulseAudioDevice : public AudioDeviceModule {
public:
  PulseAudioDevice() : shared_(std::make_shared<Shared>()) {}
  ~PulseAudioDevice() override { Terminate(); }

  int32_t RegisterAudioCallback(AudioTransport *transport) override {
    std::lock_guard lock(shared_->mutex);
    shared_->transport = transport;
    return 0;
  }

  int32_t Init() override {
    // A running monitor is the mark of an initialized device, so a second call has nothing to do.
    if (monitor_ != nullptr) {
      return 0;
    }
    GstElementFactory *sink = gst_element_factory_find("pulsesink");
    GstElementFactory *source = gst_element_factory_find("pulsesrc");
    // Both plugins are looked up before anything is started, so a missing one gives -1 and leaves
    // no state behind. The lookups return references, which are dropped again whichever of the two
    // was found.
    const bool elements = sink != nullptr && source != nullptr;
    if (sink != nullptr) {
      gst_object_unref(sink);
    }
    if (source != nullptr) {
      gst_object_unref(source);
    }
    if (!elements) {
      return -1;
    }
    monitor_ = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor_, "Audio/Sink", nullptr);
    gst_device_monitor_add_filter(monitor_, "Audio/Source", nullptr);
    if (!gst_device_monitor_start(monitor_)) {
      gst_object_unref(monitor_);
      // Reset so that Initialized reports false, devices returns an empty list and a later Init
      // can try again.
      monitor_ = nullptr;
      return -2;
    }
    // Device changes come from the providers' own threads; the observer hears of them there.
    GstBus *bus = gst_device_monitor_get_bus(monitor_);
    // The handler gets the bare Shared pointer, so Terminate has to remove it before shared_ goes
    // away.
    gst_bus_set_sync_handler(bus, devices_changed, shared_.get(), nullptr);
    gst_object_unref(bus);
    return 0;
  }

  // Stops both pipelines and then the monitor, which ends the callbacks that use Shared. Each step
  // tolerates having nothing to stop, so the destructor can call this after an explicit Terminate.
  int32_t Terminate() override {
    StopPlayout();
    StopRecording();
    if (monitor_ != nullptr) {
      gst_device_monitor_stop(monitor_);
      GstBus *bus = gst_device_monitor_get_bus(monitor_);
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
      gst_object_unref(monitor_);
      monitor_ = nullptr;
    }
    return 0;
  }

  bool Initialized() const override { return monitor_ != nullptr; }

  int32_t ActiveAudioLayer(AudioLayer *layer) const override {
    *layer = AudioLayer::LinuxPulseAudio;
    return 0;
  }

  int16_t PlayoutDevices() override { return count(devices("Audio/Sink")); }
  int16_t RecordingDevices() override { return count(devices("Audio/Source")); }

  int32_t PlayoutDeviceName(uint16_t index, char name[device_name_size],
                            char guid[device_name_size]) override {
    return describe(devices("Audio/Sink"), index, name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[device_name_size],
                              char guid[device_name_size]) override {
    return describe(devices("Audio/Source"), index, name, guid);
  }

  // Stores the device's guid, not its index, so a later change in the list does not alter the
  // choice. InitPlayout reads it while building the pipeline; one that already exists keeps its
  // device until it is stopped and built again.
  int32_t SetPlayoutDevice(uint16_t index) override {
    return choose(devices("Audio/Sink"), index, playout_guid_);
  }
  int32_t SetRecordingDevice(uint16_t index) override {
    return choose(devices("Audio/Source"), index, recording_guid_);
  }
  // Default devices by role are Windows' own.
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return -1; }
  int32_t SetRecordingDevice(WindowsDeviceType) override { return -1; }

  int32_t PlayoutIsAvailable(bool *available) override {
    *available = PlayoutDevices() > 0;
    return 0;
  }
  int32_t RecordingIsAvailable(bool *available) override {
    *available = RecordingDevices() > 0;
    return 0;
  }

  // Opens nothing: the sink is created in InitPlayout, and this flag serves just to answer
  // SpeakerIsInitialized. InitMicrophone works the same way.
  int32_t InitSpeaker() override {
    speaker_initialized_ = true;
    return 0;
  }
  bool SpeakerIsInitialized() const override { return speaker_initialized_; }
  int32_t InitMicrophone() override {
    microphone_initialized_ = true;
    return 0;
  }
  bool MicrophoneIsInitialized() const override { return microphone_initialized_; }

  // Volumes in the sound server's steps: 65536 is the stream at full level.
  int32_t SpeakerVolumeIsAvailable(bool *available) override {
    *available = true;
    return 0;
  }
  int32_t SetSpeakerVolume(uint32_t volume) override {
    // Values above full level are refused and leave the previous volume in place.
    if (volume > full_volume) {
      return -1;
    }
    // Stored before it is applied: with no pipeline yet, apply_level does nothing and InitPlayout
    // applies the stored value later. The microphone and mute setters follow the same pattern.
    speaker_.volume = volume;
    apply_level(playout_, "out", speaker_);
    return 0;
  }
  int32_t SpeakerVolume(uint32_t *volume) const override {
    *volume = read_volume(playout_, "out", speaker_);
    return 0;
  }
  int32_t MaxSpeakerVolume(uint32_t *volume) const override {
    *volume = full_volume;
    return 0;
  }
  int32_t MinSpeakerVolume(uint32_t *volume) const override {
    *volume = 0;
    return 0;
  }
  int32_t MicrophoneVolumeIsAvailable(bool *available) override {
    *available = true;
    return 0;
  }
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    if (volume > full_volume) {
      return -1;
    }
    microphone_.volume = volume;
    apply_level(recording_, "in", microphone_);
    return 0;
  }
  int32_t MicrophoneVolume(uint32_t *volume) const override {
    *volume = read_volume(recording_, "in", microphone_);
    return 0;
  }
  int32_t MaxMicrophoneVolume(uint32_t *volume) const override {
    *volume = full_volume;
    return 0;
  }
  int32_t MinMicrophoneVolume(uint32_t *volume) const override {
    *volume = 0;
    return 0;
  }
  int32_t SpeakerMuteIsAvailable(bool *available) override {
    *available = true;
    return 0;
  }
  int32_t SetSpeakerMute(bool enable) override {
    speaker_.mute = enable;
    apply_level(playout_, "out", speaker_);
    return 0;
  }
  int32_t SpeakerMute(bool *enabled) const override {
    *enabled = read_mute(playout_, "out", speaker_);
    return 0;
  }
  int32_t MicrophoneMuteIsAvailable(bool *available) override {
    *available = true;
    return 0;
  }
  int32_t SetMicrophoneMute(bool enable) override {
    microphone_.mute = enable;
    apply_level(recording_, "in", microphone_);
    return 0;
  }
  int32_t MicrophoneMute(bool *enabled) const override {
    *enabled = read_mute(recording_, "in", microphone_);
    return 0;
  }

  // Asks the running pipeline for its minimum latency and converts it to milliseconds. The answer
  // is 0 while nothing plays or when the query fails.
  int32_t PlayoutDelay(uint16_t *delay_ms) const override {
    *delay_ms = 0;
    if (playout_ == nullptr || !playing_) {
      return 0;
    }
    GstQuery *query = gst_query_new_latency();
    if (gst_element_query(playout_, query)) {
      gboolean live = FALSE;
      GstClockTime least = 0;
      gst_query_parse_latency(query, &live, &least, nullptr);
      // Nanoseconds to milliseconds: 20,000,000 / 1,000,000 = 20. The cap at 65535 keeps a larger
      // latency from wrapping in the 16-bit result.
      if (GST_CLOCK_TIME_IS_VALID(least)) {
        *delay_ms = static_cast<uint16_t>(
            std::min<GstClockTime>(least / GST_MSECOND, std::numeric_limits<uint16_t>::max()));
      }
    }
    gst_query_unref(query);
    return 0;
  }

  int32_t StereoPlayoutIsAvailable(bool *available) const override {
    *available = true;
    return 0;
  }
  int32_t StereoRecordingIsAvailable(bool *available) const override {
    *available = true;
    return 0;
  }

  int32_t SetObserver(AudioDeviceObserver *observer) override {
    std::lock_guard lock(shared_->mutex);
    shared_->observer = observer;
    return 0;
  }

  // Builds the playout pipeline without starting it, and keeps one that already exists. The
  // element names in the description are how the code below and apply_level find the elements
  // again, so they have to match.
  int32_t InitPlayout() override {
    if (playout_ != nullptr) {
      return 0;
    }
    std::string description = std::string("appsrc name=play is-live=true format=time caps=") +
                              device_caps + " ! audioconvert ! audioresample ! pulsesink name=out";
    playout_ = launch(description);
    if (playout_ == nullptr) {
      return -1;
    }
    if (GstElement *out = gst_bin_get_by_name(GST_BIN(playout_), "out")) {
      // With no device chosen the property is left alone and the sound server uses its default.
      if (!playout_guid_.empty()) {
        g_object_set(out, "device", playout_guid_.c_str(), nullptr);
      }
      gst_object_unref(out);
      apply_level(playout_, "out", speaker_);
    }
    if (GstElement *play = gst_bin_get_by_name(GST_BIN(playout_), "play")) {
      GstAppSrcCallbacks callbacks{};
      callbacks.need_data = need_play_data;
      // A few chunks ahead of the sink: the sink's clock paces the pulls.
      g_object_set(play, "max-bytes", static_cast<guint64>(4 * chunk_samples * sizeof(int16_t)),
                   nullptr);
      // The callback gets the bare Shared pointer with no destroy notification; shared_ has to
      // live until stop has shut the pipeline down.
      gst_app_src_set_callbacks(GST_APP_SRC(play), &callbacks, shared_.get(), nullptr);
      gst_object_unref(play);
    }
    return 0;
  }

  bool PlayoutIsInitialized() const override { return playout_ != nullptr; }

  // Builds the pipeline if InitPlayout was not called before.
  int32_t StartPlayout() override {
    if (InitPlayout() != 0) {
      return -1;
    }
    if (gst_element_set_state(playout_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      // A pipeline that refused to start is discarded, so PlayoutIsInitialized turns false and the
      // next attempt builds a new one.
      stop(playout_);
      return -1;
    }
    playing_ = true;
    return 0;
  }

  int32_t StopPlayout() override {
    playing_ = false;
    stop(playout_);
    return 0;
  }

  bool Playing() const override { return playing_; }

  int32_t InitRecording() override {
    if (recording_ != nullptr) {
      return 0;
    }
    // The caps stand after the converters, so whatever the source delivers reaches appsink in the
    // format recorded_sample expects. sync=false hands buffers over as they arrive instead of
    // holding them until their timestamps are due.
    recording_ = launch(std::string("pulsesrc name=in ! audioconvert ! audioresample ! ") +
                        device_caps + " ! appsink name=rec sync=false");
    if (recording_ == nullptr) {
      return -1;
    }
    // Device and level are set before the pipeline starts, so the stream opens on the chosen
    // source. With no choice stored, the server's default is used.
    if (GstElement *in = gst_bin_get_by_name(GST_BIN(recording_), "in")) {
      if (!recording_guid_.empty()) {
        g_object_set(in, "device", recording_guid_.c_str(), nullptr);
      }
      gst_object_unref(in);
      apply_level(recording_, "in", microphone_);
    }
    if (GstElement *rec = gst_bin_get_by_name(GST_BIN(recording_), "rec")) {
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = recorded_sample;
      gst_app_sink_set_callbacks(GST_APP_SINK(rec), &callbacks, shared_.get(), nullptr);
      gst_object_unref(rec);
    }
    return 0;
  }

  bool RecordingIsInitialized() const override { return recording_ != nullptr; }

  int32_t StartRecording() override {
    if (InitRecording() != 0) {
      return -1;
    }
    if (gst_element_set_state(recording_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      stop(recording_);
      return -1;
    }
    record_running_ = true;
    return 0;
  }

  int32_t StopRecording() override {
    record_running_ = false;
    stop(recording_);
    return 0;
  }

  bool Recording() const override { return record_running_; }

  // Stored for StereoPlayout to report; the pipeline's channel count is fixed by device_caps.
  // SetStereoRecording does the same for its own flag.
  int32_t SetStereoPlayout(bool enable) override {
    stereo_playout_ = enable;
    return 0;
  }
  int32_t StereoPlayout(bool *enabled) const override {
    *enabled = stereo_playout_;
    return 0;
  }
  int32_t SetStereoRecording(bool enable) override {
    stereo_recording_ = enable;
    return 0;
  }
  int32_t StereoRecording(bool *enabled) const override {
    *enabled = stereo_recording_;
    return 0;
  }

private:
  // The sound server's own devices, in its order. Other providers (ALSA's, say) are left out:
  // the calls go through the sound server.
  std::vector<Device> devices(const char *device_class) const {
    std::vector<Device> found;
    // Before Init, or after Terminate, there are no devices to list, so index lookups fail with
    // -1.
    if (monitor_ == nullptr) {
      return found;
    }
    GList *all = gst_device_monitor_get_devices(monitor_);
    for (GList *item = all; item != nullptr; item = item->next) {
      GstDevice *device = GST_DEVICE(item->data);
      // Tells the sound server's devices from others by the "internal-name" property. The check
      // also has to precede the g_object_get below, which can only read a property that exists.
      if (!gst_device_has_classes(device, device_class) ||
          g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name") == nullptr) {
        continue;
      }
      Device entry;
      // Both strings are allocated copies, freed here once std::string holds its own. Either may
      // be null, which becomes an empty string, and g_free accepts null.
      gchar *name = gst_device_get_display_name(device);
      entry.name = name != nullptr ? name : "";
      g_free(name);
      gchar *guid = nullptr;
      g_object_get(device, "internal-name", &guid, nullptr);
      entry.guid = guid != nullptr ? guid : "";
      g_free(guid);
      found.push_back(std::move(entry));
    }
    // Releases the list and the reference it holds on each device, including those skipped above.
    g_list_free_full(all, gst_object_unref);
    return found;
  }

  static int16_t count(const std::vector<Device> &list) {
    // The interface counts in 16 bits, so a longer list is reported as 32767 rather than wrapping
    // to a negative number.
    return static_cast<int16_t>(std::min<std::size_t>(list.size(), INT16_MAX));
  }

  static int32_t describe(const std::vector<Device> &list, uint16_t index,
                          char name[device_name_size], char guid[device_name_size]) {
    // Leaves both output buffers untouched when the index is out of range.
    if (index >= list.size()) {
      return -1;
    }
    copy_text(name, list[index].name);
    copy_text(guid, list[index].guid);
    return 0;
  }

  static int32_t choose(const std::vector<Device> &list, uint16_t index, std::string &guid) {
    if (index >= list.size()) {
      return -1;
    }
    guid = list[index].guid;
    return 0;
  }

  // A level as requested by the caller. An empty field means it was never set, so apply_level
  // leaves that property alone and the getters ask the element.
  struct Level {
    std::optional<uint32_t> volume;
    std::optional<bool> mute;
  };

  // The server's steps are cubic in the linear factor the elements take.
  static void apply_level(GstElement *pipeline, const char *element, const Level &level) {
    // No pipeline yet: the stored level is applied when one is built.
    if (pipeline == nullptr) {
      return;
    }
    if (GstElement *found = gst_bin_get_by_name(GST_BIN(pipeline), element)) {
      if (level.volume) {
        // Half the steps gives an eighth of the amplitude: 32768 / 65536 = 0.5, and 0.5 cubed is
        // 0.125. Full level gives 1.0.
        g_object_set(found, "volume", std::pow(static_cast<double>(*level.volume) / full_volume, 3.0),
                     nullptr);
      }
      if (level.mute) {
        g_object_set(found, "mute", static_cast<gboolean>(*level.mute), nullptr);
      }
      gst_object_unref(found);
    }
  }

  // A volume set by the caller is returned as stored, free of rounding. Otherwise the element's
  // linear factor is converted back, and without a pipeline the factor 1.0 reports full level.
  static uint32_t read_volume(GstElement *pipeline, const char *element, const Level &level) {
    if (level.volume) {
      return *level.volume;
    }
    double linear = 1.0;
    if (pipeline != nullptr) {
      if (GstElement *found = gst_bin_get_by_name(GST_BIN(pipeline), element)) {
        g_object_get(found, "volume", &linear, nullptr);
        gst_object_unref(found);
      }
    }
    // Inverse of apply_level: a factor of 0.125 has the cube root 0.5, which gives 32768. A factor
    // above 1.0 would exceed the scale and is cut to 65536 in the next statement.
    const double steps = std::cbrt(std::max(linear, 0.0)) * full_volume;
    return static_cast<uint32_t>(std::lround(std::min(steps, static_cast<double>(full_volume))));
  }

  // Same order of sources as read_volume: the stored request, then the element, then unmuted.
  static bool read_mute(GstElement *pipeline, const char *element, const Level &level) {
    if (level.mute) {
      return *level.mute;
    }
    gboolean mute = FALSE;
    if (pipeline != nullptr) {
      if (GstElement *found = gst_bin_get_by_name(GST_BIN(pipeline), element)) {
        g_object_get(found, "mute", &mute, nullptr);
        gst_object_unref(found);
      }
    }
    return mute != FALSE;
  }

  static GstElement *launch(const std::string &description) {
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
      GST_ERROR("audio device pipeline: %s", error != nullptr ? error->message : "");
      // Frees the error and accepts one that is null.
      g_clear_error(&error);
    }
    return pipeline;
  }

  // Takes the pointer by reference so that it is null afterwards, which is what the Init methods
  // and the IsInitialized queries test. Going to the NULL state waits for the streaming threads,
  // and their callbacks lock Shared's mutex, so the caller must not hold that mutex.
  static void stop(GstElement *&pipeline) {
    if (pipeline != nullptr) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
      pipeline = nullptr;
    }
  }

  // Passed to the GStreamer callbacks as a bare pointer. The destructor runs Terminate before the
  // members are destroyed, so the pipelines and the monitor are gone by the time this is released.
  std::shared_ptr<Shared> shared_;
  GstDeviceMonitor *monitor_ = nullptr;
  GstElement *playout_ = nullptr;
  GstElement *recording_ = nullptr;
  bool playing_ = false;
  bool record_running_ = false;
  std::string playout_guid_;
  std::string recording_guid_;
  bool stereo_playout_ = true;
  bool stereo_recording_ = false;
  bool speaker_initialized_ = false;
  bool microphone_initialized_ = false;
  // What was set; the rest is left to the sound server, which restores a stream's own level.
  Level speaker_;
  Level microphone_;
};

} // namespace

// Returns null when GStreamer cannot be set up, which create_platform treats as a failed creation.
// The device still needs Init before it can list or open anything.
std::unique_ptr<AudioDeviceModule> create_platform_audio_device() {
  if (!ensure_gstreamer()) {
    return nullptr;
  }
  return std::make_unique<PulseAudioDevice>();
}

// ---- proxy

template <typename Task> auto AdmProxy::on_worker(Task task) const {
  using Result = std::invoke_result_t<Task &>;
  if constexpr (std::is_void_v<Result>) {
    runtime_->run_on_worker([&] { task(); });
  } else {
    // A runtime going away drops the task unrun; the caller then gets the type's default.
    Result result{};
    runtime_->run_on_worker([&] { result = task(); });
    return result;
  }
}

AdmProxy::AdmProxy(std::shared_ptr<RtcRuntime> runtime, PlatformModuleMaker make_platform)
    : runtime_(std::move(runtime)), make_platform_(std::move(make_platform)) {
  // The synthetic device is created and initialized here, on the worker, so playout has a target
  // before any platform device is requested. The platform device is left to AcquirePlatformAdm.
  on_worker([this] {
    synthetic_ = std::make_unique<SyntheticAudioDevice>();
    if (synthetic_->Init() != 0) {
      GST_ERROR("AdmProxy: Failed to initialize synthetic ADM");
    }
  });
}

AdmProxy::~AdmProxy() {
  GST_DEBUG("AdmProxy::~AdmProxy()");
  // Both devices are terminated and destroyed on the worker, the thread that otherwise uses them.
  on_worker([this] {
    if (synthetic_) {
      synthetic_->Terminate();
      synthetic_.reset();
    }
    if (platform_) {
      platform_->Terminate();
      platform_.reset();
    }
  });
}

// Playout goes to the platform device when it exists, has at least one user and is enabled;
// otherwise it goes to the synthetic one, so the transport keeps being pulled. Reads unguarded
// members, so it has to be called from within a worker task.
AudioDeviceModule *AdmProxy::playout_target() const {
  if (platform_ && users_ > 0 && playout_enabled_) {
    return platform_.get();
  }
  return synthetic_.get();
}

// Recording has no synthetic substitute: null means there is nothing to record from, and callers
// have to handle it.
AudioDeviceModule *AdmProxy::recording_target() const {
  return platform_ && users_ > 0 && recording_enabled_ ? platform_.get() : nullptr;
}

int32_t AdmProxy::ActiveAudioLayer(AudioLayer *layer) const {
  return on_worker([&] {
    if (platform_) {
      return platform_->ActiveAudioLayer(layer);
    }
    *layer = AudioLayer::Dummy;
    return 0;
  });
}

int32_t AdmProxy::RegisterAudioCallback(AudioTransport *transport) {
  return on_worker([&] {
    // Kept as well as forwarded, because create_platform hands it to a platform device made later.
    transport_ = transport;
    if (synthetic_) {
      synthetic_->RegisterAudioCallback(transport);
    }
    if (platform_) {
      platform_->RegisterAudioCallback(transport);
    }
    return 0;
  });
}

int32_t AdmProxy::Terminate() {
  return on_worker([&] {
    // Both devices are terminated before the codes are compared, so a failure of one does not keep
    // the other running. If both fail, the synthetic device's code is returned.
    const int32_t synthetic_code = synthetic_ ? synthetic_->Terminate() : 0;
    const int32_t platform_code = platform_ ? platform_->Terminate() : 0;
    return synthetic_code != 0 ? synthetic_code : platform_code;
  });
}

bool AdmProxy::Initialized() const {
  return on_worker([&] {
    return (synthetic_ && synthetic_->Initialized()) || (platform_ && platform_->Initialized());
  });
}

int16_t AdmProxy::PlayoutDevices() {
  return on_worker([&]() -> int16_t { return platform_ ? platform_->PlayoutDevices() : 0; });
}

int16_t AdmProxy::RecordingDevices() {
  return on_worker([&]() -> int16_t { return platform_ ? platform_->RecordingDevices() : 0; });
}

int32_t AdmProxy::PlayoutDeviceName(uint16_t index, char name[device_name_size],
                                    char guid[device_name_size]) {
  // Without a platform device the result is -1 and the caller's buffers stay as they were.
  return on_worker(
      [&] { return platform_ ? platform_->PlayoutDeviceName(index, name, guid) : -1; });
}

int32_t AdmProxy::RecordingDeviceName(uint16_t index, char name[device_name_size],
                                      char guid[device_name_size]) {
  return on_worker(
      [&] { return platform_ ? platform_->RecordingDeviceName(index, name, guid) : -1; });
}

int32_t AdmProxy::SetPlayoutDevice(uint16_t index) {
  return on_worker([&] {
    // Remembered whether or not the platform device exists or accepts it. Without one the call
    // returns 0 with the index unchecked, and create_platform applies it later. The other device
    // setters work the same way.
    playout_device_ = index;
    return platform_ ? platform_->SetPlayoutDevice(index) : 0;
  });
}

int32_t AdmProxy::SetPlayoutDevice(WindowsDeviceType device) {
  return on_worker([&] {
    playout_device_ = device;
    return platform_ ? platform_->SetPlayoutDevice(device) : 0;
  });
}

int32_t AdmProxy::SetRecordingDevice(uint16_t index) {
  return on_worker([&] {
    recording_device_ = index;
    return platform_ ? platform_->SetRecordingDevice(index) : 0;
  });
}

int32_t AdmProxy::SetRecordingDevice(WindowsDeviceType device) {
  return on_worker([&] {
    recording_device_ = device;
    return platform_ ? platform_->SetRecordingDevice(device) : 0;
  });
}

int32_t AdmProxy::PlayoutIsAvailable(bool *available) {
  return on_worker([&] {
    if (platform_) {
      return platform_->PlayoutIsAvailable(available);
    }
    *available = true;
    return 0;
  });
}

int32_t AdmProxy::InitPlayout() {
  return on_worker([&] {
    AudioDeviceModule *target = playout_target();
    return target != nullptr ? target->InitPlayout() : -1;
  });
}

bool AdmProxy::PlayoutIsInitialized() const {
  return on_worker([&] {
    AudioDeviceModule *target = playout_target();
    return target != nullptr && target->PlayoutIsInitialized();
  });
}

int32_t AdmProxy::RecordingIsAvailable(bool *available) {
  return on_worker([&] {
    if (platform_) {
      return platform_->RecordingIsAvailable(available);
    }
    *available = false;
    return 0;
  });
}

// Having nothing to record from counts as success here, whereas InitPlayout returns -1 without a
// target.
int32_t AdmProxy::InitRecording() {
  return on_worker([&] {
    AudioDeviceModule *target = recording_target();
    return target != nullptr ? target->InitRecording() : 0;
  });
}

bool AdmProxy::RecordingIsInitialized() const {
  return on_worker([&] {
    AudioDeviceModule *target = recording_target();
    return target != nullptr && target->RecordingIsInitialized();
  });
}

int32_t AdmProxy::StartPlayout() {
  return on_worker([&] {
    // Noted before the target is started, so AcquirePlatformAdm, ReleasePlatformAdm and
    // set_playout_enabled know to move the playout along when the target changes.
    playout_requested_ = true;
    AudioDeviceModule *target = playout_target();
    return target != nullptr ? target->StartPlayout() : -1;
  });
}

int32_t AdmProxy::StopPlayout() {
  return on_worker([&] {
    // Stops both devices rather than the current target, so none is left playing whichever way the
    // flags stand.
    playout_requested_ = false;
    if (synthetic_) {
      synthetic_->StopPlayout();
    }
    if (platform_) {
      platform_->StopPlayout();
    }
    return 0;
  });
}

bool AdmProxy::Playing() const {
  return on_worker([&] {
    AudioDeviceModule *target = playout_target();
    return target != nullptr && target->Playing();
  });
}

int32_t AdmProxy::StartRecording() {
  return on_worker([&] {
    AudioDeviceModule *target = recording_target();
    if (target == nullptr) {
      // Succeeds without noting the request, unlike StartPlayout: a recording started while there
      // is no target does not begin by itself when a platform device is acquired later.
      return 0;
    }
    recording_requested_ = true;
    return target->StartRecording();
  });
}

int32_t AdmProxy::StopRecording() {
  return on_worker([&] {
    recording_requested_ = false;
    AudioDeviceModule *target = recording_target();
    return target != nullptr ? target->StopRecording() : 0;
  });
}

bool AdmProxy::Recording() const {
  return on_worker([&] {
    AudioDeviceModule *target = recording_target();
    return target != nullptr && target->Recording();
  });
}

int32_t AdmProxy::InitSpeaker() {
  return on_worker([&] { return platform_ ? platform_->InitSpeaker() : 0; });
}

bool AdmProxy::SpeakerIsInitialized() const {
  // With no platform device the speaker counts as ready, since the synthetic device has nothing to
  // open; the microphone counts as not ready.
  return on_worker([&] { return platform_ ? platform_->SpeakerIsInitialized() : true; });
}

int32_t AdmProxy::InitMicrophone() {
  return on_worker([&] { return platform_ ? platform_->InitMicrophone() : 0; });
}

bool AdmProxy::MicrophoneIsInitialized() const {
  return on_worker([&] { return platform_ && platform_->MicrophoneIsInitialized(); });
}

namespace {

// An availability query: the platform's answer, or not available.
template <typename Query>
int32_t availability(const std::unique_ptr<AudioDeviceModule> &platform, bool *available,
                     Query query) {
  if (platform) {
    return query(*platform);
  }
  *available = false;
  return 0;
}

} // namespace

int32_t AdmProxy::SpeakerVolumeIsAvailable(bool *available) {
  return on_worker([&] {
    return availability(platform_, available, [&](AudioDeviceModule &platform) {
      return platform.SpeakerVolumeIsAvailable(available);
    });
  });
}
// Levels and mutes are not remembered by the proxy: without a platform device the call returns -1,
// and create_platform has nothing to replay for them.
int32_t AdmProxy::SetSpeakerVolume(uint32_t volume) {
  return on_worker([&] { return platform_ ? platform_->SetSpeakerVolume(volume) : -1; });
}
int32_t AdmProxy::SpeakerVolume(uint32_t *volume) const {
  return on_worker([&] { return platform_ ? platform_->SpeakerVolume(volume) : -1; });
}
int32_t AdmProxy::MaxSpeakerVolume(uint32_t *volume) const {
  return on_worker([&] { return platform_ ? platform_->MaxSpeakerVolume(volume) : -1; });
}
int32_t AdmProxy::MinSpeakerVolume(uint32_t *volume) const {
  return on_worker([&] { return platform_ ? platform_->MinSpeakerVolume(volume) : -1; });
}
int32_t AdmProxy::MicrophoneVolumeIsAvailable(bool *available) {
  return on_worker([&] {
    return availability(platform_, available, [&](AudioDeviceModule &platform) {
      return platform.MicrophoneVolumeIsAvailable(available);
    });
  });
}
int32_t AdmProxy::SetMicrophoneVolume(uint32_t volume) {
  return on_worker([&] { return platform_ ? platform_->SetMicrophoneVolume(volume) : -1; });
}
int32_t AdmProxy::MicrophoneVolume(uint32_t *volume) const {
  return on_worker([&] { return platform_ ? platform_->MicrophoneVolume(volume) : -1; });
}
int32_t AdmProxy::MaxMicrophoneVolume(uint32_t *volume) const {
  return on_worker([&] { return platform_ ? platform_->MaxMicrophoneVolume(volume) : -1; });
}
int32_t AdmProxy::MinMicrophoneVolume(uint32_t *volume) const {
  return on_worker([&] { return platform_ ? platform_->MinMicrophoneVolume(volume) : -1; });
}
int32_t AdmProxy::SpeakerMuteIsAvailable(bool *available) {
  return on_worker([&] {
    return availability(platform_, available, [&](AudioDeviceModule &platform) {
      return platform.SpeakerMuteIsAvailable(available);
    });
  });
}
int32_t AdmProxy::SetSpeakerMute(bool enable) {
  return on_worker([&] { return platform_ ? platform_->SetSpeakerMute(enable) : -1; });
}
int32_t AdmProxy::SpeakerMute(bool *enabled) const {
  return on_worker([&] { return platform_ ? platform_->SpeakerMute(enabled) : -1; });
}
int32_t AdmProxy::MicrophoneMuteIsAvailable(bool *available) {
  return on_worker([&] {
    return availability(platform_, available, [&](AudioDeviceModule &platform) {
      return platform.MicrophoneMuteIsAvailable(available);
    });
  });
}
int32_t AdmProxy::SetMicrophoneMute(bool enable) {
  return on_worker([&] { return platform_ ? platform_->SetMicrophoneMute(enable) : -1; });
}
int32_t AdmProxy::MicrophoneMute(bool *enabled) const {
  return on_worker([&] { return platform_ ? platform_->MicrophoneMute(enabled) : -1; });
}

int32_t AdmProxy::StereoPlayoutIsAvailable(bool *available) const {
  return on_worker([&] {
    if (platform_) {
      return platform_->StereoPlayoutIsAvailable(available);
    }
    *available = true;
    return 0;
  });
}

int32_t AdmProxy::SetStereoPlayout(bool enable) {
  return on_worker([&] {
    // Kept for create_platform to replay. An empty optional means never set, in which case the
    // platform device keeps its own default.
    stereo_playout_ = enable;
    return platform_ ? platform_->SetStereoPlayout(enable) : 0;
  });
}

int32_t AdmProxy::StereoPlayout(bool *enabled) const {
  return on_worker([&] {
    if (platform_) {
      return platform_->StereoPlayout(enabled);
    }
    *enabled = stereo_playout_.value_or(true);
    return 0;
  });
}

int32_t AdmProxy::StereoRecordingIsAvailable(bool *available) const {
  return on_worker([&] {
    if (platform_) {
      return platform_->StereoRecordingIsAvailable(available);
    }
    *available = false;
    return 0;
  });
}

int32_t AdmProxy::SetStereoRecording(bool enable) {
  return on_worker([&] {
    stereo_recording_ = enable;
    return platform_ ? platform_->SetStereoRecording(enable) : 0;
  });
}

int32_t AdmProxy::StereoRecording(bool *enabled) const {
  return on_worker([&] {
    if (platform_) {
      return platform_->StereoRecording(enabled);
    }
    *enabled = stereo_recording_.value_or(false);
    return 0;
  });
}

int32_t AdmProxy::PlayoutDelay(uint16_t *delay_ms) const {
  return on_worker([&] {
    AudioDeviceModule *target = playout_target();
    if (target == nullptr) {
      *delay_ms = 0;
      // The delay is still written before the error is returned, so the caller does not read an
      // unset value.
      return -1;
    }
    return target->PlayoutDelay(delay_ms);
  });
}

bool AdmProxy::BuiltInAECIsAvailable() const {
  return on_worker([&] { return platform_ && platform_->BuiltInAECIsAvailable(); });
}
bool AdmProxy::BuiltInAGCIsAvailable() const {
  return on_worker([&] { return platform_ && platform_->BuiltInAGCIsAvailable(); });
}
bool AdmProxy::BuiltInNSIsAvailable() const {
  return on_worker([&] { return platform_ && platform_->BuiltInNSIsAvailable(); });
}
int32_t AdmProxy::EnableBuiltInAEC(bool enable) {
  return on_worker([&] { return platform_ ? platform_->EnableBuiltInAEC(enable) : -1; });
}
int32_t AdmProxy::EnableBuiltInAGC(bool enable) {
  return on_worker([&] { return platform_ ? platform_->EnableBuiltInAGC(enable) : -1; });
}
int32_t AdmProxy::EnableBuiltInNS(bool enable) {
  return on_worker([&] { return platform_ ? platform_->EnableBuiltInNS(enable) : -1; });
}

int32_t AdmProxy::SetObserver(AudioDeviceObserver *observer) {
  return on_worker([&] {
    observer_ = observer;
    return platform_ ? platform_->SetObserver(observer) : 0;
  });
}

// Makes the platform device once and brings it up to date with what was set before it existed. It
// does not start any audio; AcquirePlatformAdm does that afterwards. Has to be called from within
// a worker task.
bool AdmProxy::create_platform() {
  if (platform_) {
    return true;
  }
  // A missing maker is treated like one that returned null.
  std::unique_ptr<AudioDeviceModule> created = make_platform_ ? make_platform_() : nullptr;
  if (!created) {
    GST_ERROR("AdmProxy: CreateAudioDeviceModule returned nullptr");
    return false;
  }
  // The device is stored only after Init has succeeded. On failure it is destroyed here and
  // platform_ stays empty, so the next acquire tries again.
  if (const int32_t code = created->Init(); code != 0) {
    GST_ERROR("AdmProxy: Platform ADM Init() failed with error=%d", code);
    return false;
  }
  platform_ = std::move(created);
  platform_->RegisterAudioCallback(transport_);
  // Applies a remembered device choice by whichever form it was given in, an index or a Windows
  // role. This has to follow Init, because PulseAudioDevice lists no devices before then and would
  // refuse any index. A refused choice does not make the creation fail.
  const auto replay = [](const std::optional<DeviceChoice> &choice, auto set_index,
                         auto set_type) {
    if (!choice) {
      return;
    }
    if (const uint16_t *index = std::get_if<uint16_t>(&*choice)) {
      set_index(*index);
    } else {
      set_type(std::get<WindowsDeviceType>(*choice));
    }
  };
  replay(
      playout_device_, [&](uint16_t index) { platform_->SetPlayoutDevice(index); },
      [&](WindowsDeviceType type) { platform_->SetPlayoutDevice(type); });
  replay(
      recording_device_, [&](uint16_t index) { platform_->SetRecordingDevice(index); },
      [&](WindowsDeviceType type) { platform_->SetRecordingDevice(type); });
  platform_->SetObserver(observer_);
  if (stereo_playout_) {
    platform_->SetStereoPlayout(*stereo_playout_);
  }
  if (stereo_recording_) {
    platform_->SetStereoRecording(*stereo_recording_);
  }
  return true;
}

// Brings recording in line after the user count or the enable flag has changed; the caller must
// change them first, because recording_target reads them.
void AdmProxy::rearm_recording() {
  if (!recording_requested_) {
    return;
  }
  if (platform_) {
    // Stops the platform device directly, not through recording_target, which is already null when
    // recording has just been disabled or the last user has left.
    platform_->StopRecording();
  }
  if (AudioDeviceModule *target = recording_target()) {
    target->InitRecording();
    target->StartRecording();
  } else {
    // With no target the request is forgotten. Disabling recording during capture therefore ends
    // it, and enabling it again does not resume it until StartRecording is called.
    recording_requested_ = false;
  }
}

// Requires platform_ to be set. The synthetic device is stopped first, so that the two do not pull
// from the transport at the same time.
void AdmProxy::move_playout_to_platform() {
  if (synthetic_) {
    synthetic_->StopPlayout();
  }
  platform_->InitPlayout();
  platform_->StartPlayout();
}

// Works without a platform device too. The platform's pipeline is torn down before the synthetic
// pulls begin, for the same reason as in the opposite move.
void AdmProxy::move_playout_to_synthetic() {
  if (platform_) {
    platform_->StopPlayout();
  }
  if (synthetic_) {
    synthetic_->StartPlayout();
  }
}

// Adds a user of the platform device, creating it if needed. Each successful call is to be matched
// by one ReleasePlatformAdm; a failed one leaves the count unchanged.
bool AdmProxy::AcquirePlatformAdm() {
  return on_worker([&] {
    if (!create_platform()) {
      GST_ERROR("AdmProxy::AcquirePlatformAdm() - Failed to create Platform ADM");
      return false;
    }
    // Only the step from 0 to 1 moves audio. The count is raised here, ahead of the moves, because
    // recording_target needs it above zero.
    if (users_++ > 0) {
      return true;
    }
    if (playout_requested_) {
      if (playout_enabled_) {
        move_playout_to_platform();
      } else {
        move_playout_to_synthetic();
      }
    }
    rearm_recording();
    return true;
  });
}

void AdmProxy::ReleasePlatformAdm() {
  on_worker([&] {
    // A release without a matching acquire is logged and ignored, so the count does not go below
    // zero.
    if (users_ <= 0) {
      GST_WARNING("AdmProxy::ReleasePlatformAdm() called with ref_count=%d", users_);
      return;
    }
    // With two users the first release leaves 1 and changes nothing; the second reaches 0, returns
    // playout to the synthetic device and ends recording. The platform device itself is kept, with
    // its settings, until the proxy is destroyed.
    if (--users_ == 0) {
      if (playout_requested_) {
        move_playout_to_synthetic();
      }
      rearm_recording();
    }
  });
}

int32_t AdmProxy::platform_adm_ref_count() {
  return on_worker([&] { return users_; });
}

void AdmProxy::set_recording_enabled(bool enabled) {
  on_worker([&] {
    if (recording_enabled_ == enabled) {
      return;
    }
    // Set before rearm_recording, which decides by the new value.
    recording_enabled_ = enabled;
    rearm_recording();
  });
}

void AdmProxy::set_playout_enabled(bool enabled) {
  on_worker([&] {
    if (playout_enabled_ == enabled) {
      return;
    }
    playout_enabled_ = enabled;
    // With no playout requested the flag alone is enough: the next StartPlayout picks its target
    // by it.
    if (!playout_requested_) {
      return;
    }
    if (platform_ && users_ > 0 && enabled) {
      move_playout_to_platform();
    } else {
      move_playout_to_synthetic();
    }
  });
}

// Looks at the platform device alone, while Playing reports on whichever device is the current
// target.
bool AdmProxy::platform_playing() {
  return on_worker([&] { return platform_ && platform_->Playing(); });
}

// Stays true after the last release, because releasing does not destroy the device.
bool AdmProxy::platform_created() {
  return on_worker([&] { return platform_ != nullptr; });
}

// ---- controller

AudioDeviceController::AudioDeviceController(std::shared_ptr<RtcRuntime> runtime,
                                             std::shared_ptr<AdmProxy> adm)
    : runtime_(std::move(runtime)), adm_(std::move(adm)) {}

namespace {

// Zeroed buffers for one lookup, so a call that fails or never runs leaves empty strings.
struct Names {
  char name[device_name_size] = {};
  char guid[device_name_size] = {};
};

// Gives a device without a guid an id that still works: index 3 becomes "index:3", which
// select_by_id understands.
std::string guid_or_index(const Names &names, uint16_t index) {
  return names.guid[0] != '\0' ? std::string(names.guid) : "index:" + std::to_string(index);
}

// The decimal index after "index:", as the C library reads it: leading blanks and a sign, the
// whole rest consumed, within a signed 32-bit range.
std::optional<long> index_of(const std::string &rest) {
  if (rest.empty()) {
    return std::nullopt;
  }
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(rest.c_str(), &end, 10);
  // Rejects text without digits, trailing characters such as "2x", and values out of range. "-1"
  // passes here and is turned down by select_by_id's own check.
  if (end == rest.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN ||
      value > INT32_MAX) {
    return std::nullopt;
  }
  return value;
}

template <typename Count, typename Describe, typename Select>
bool select_by_id(const std::string &id, Count count_of, Describe describe, Select select) {
  // Finds a device by "index:N", then by guid, then by name, and selects it. It returns true only
  // if the selection succeeds; an empty id or one that matches nothing gives false.
  const int16_t count = count_of();
  if (id.empty()) {
    return false;
  }
  constexpr std::string_view prefix = "index:";
  if (id.starts_with(prefix)) {
    const std::optional<long> index = index_of(id.substr(prefix.size()));
    // With three devices "index:2" selects the last one and "index:3" fails. An id with this
    // prefix is never tried as a guid or a name.
    if (index && *index >= 0 && *index < count) {
      return select(static_cast<uint16_t>(*index)) == 0;
    }
    return false;
  }
  // All guids are tried before any name, so a device whose name equals another's guid cannot take
  // its place. Devices without a guid are skipped here and can still match by name.
  for (int16_t i = 0; i < count; ++i) {
    Names names;
    if (describe(static_cast<uint16_t>(i), names) == 0 && names.guid[0] != '\0' &&
        id == names.guid) {
      return select(static_cast<uint16_t>(i)) == 0;
    }
  }
  // Names need not be unique; the first match in device order is used.
  for (int16_t i = 0; i < count; ++i) {
    Names names;
    if (describe(static_cast<uint16_t>(i), names) == 0 && id == names.name) {
      return select(static_cast<uint16_t>(i)) == 0;
    }
  }
  return false;
}

} // namespace

int16_t AudioDeviceController::playout_devices() const { return adm_->PlayoutDevices(); }
int16_t AudioDeviceController::recording_devices() const { return adm_->RecordingDevices(); }

// The lookup's status is not passed on: an index that does not exist gives an empty name.
std::string AudioDeviceController::playout_device_name(uint16_t index) const {
  Names names;
  adm_->PlayoutDeviceName(index, names.name, names.guid);
  return names.name;
}

std::string AudioDeviceController::recording_device_name(uint16_t index) const {
  Names names;
  adm_->RecordingDeviceName(index, names.name, names.guid);
  return names.name;
}

std::string AudioDeviceController::playout_device_guid(uint16_t index) const {
  Names names;
  adm_->PlayoutDeviceName(index, names.name, names.guid);
  return guid_or_index(names, index);
}

std::string AudioDeviceController::recording_device_guid(uint16_t index) const {
  Names names;
  adm_->RecordingDeviceName(index, names.name, names.guid);
  return guid_or_index(names, index);
}

bool AudioDeviceController::set_playout_device(uint16_t index) const {
  return adm_->SetPlayoutDevice(index) == 0;
}

bool AudioDeviceController::set_recording_device(uint16_t index) const {
  return adm_->SetRecordingDevice(index) == 0;
}

// Accepts what playout_device_guid returns, including its "index:" form, as well as a plain device
// name.
bool AudioDeviceController::set_playout_device_by_guid(const std::string &id) const {
  return select_by_id(
      id, [&] { return adm_->PlayoutDevices(); },
      [&](uint16_t i, Names &names) { return adm_->PlayoutDeviceName(i, names.name, names.guid); },
      [&](uint16_t i) { return adm_->SetPlayoutDevice(i); });
}

bool AudioDeviceController::set_recording_device_by_guid(const std::string &id) const {
  return select_by_id(
      id, [&] { return adm_->RecordingDevices(); },
      [&](uint16_t i, Names &names) {
        return adm_->RecordingDeviceName(i, names.name, names.guid);
      },
      [&](uint16_t i) { return adm_->SetRecordingDevice(i); });
}

bool AudioDeviceController::stop_recording() const { return adm_->StopRecording() == 0; }
// Also true when there is no device to record from, since AdmProxy returns 0 then; the same holds
// for start_recording. recording_is_initialized tells whether a recording pipeline really exists.
bool AudioDeviceController::init_recording() const { return adm_->InitRecording() == 0; }
bool AudioDeviceController::start_recording() const { return adm_->StartRecording() == 0; }
bool AudioDeviceController::recording_is_initialized() const {
  return adm_->RecordingIsInitialized();
}
bool AudioDeviceController::stop_playout() const { return adm_->StopPlayout() == 0; }
bool AudioDeviceController::init_playout() const { return adm_->InitPlayout() == 0; }
bool AudioDeviceController::start_playout() const { return adm_->StartPlayout() == 0; }
bool AudioDeviceController::playout_is_initialized() const { return adm_->PlayoutIsInitialized(); }
bool AudioDeviceController::builtin_aec_is_available() const {
  return adm_->BuiltInAECIsAvailable();
}
bool AudioDeviceController::builtin_agc_is_available() const {
  return adm_->BuiltInAGCIsAvailable();
}
bool AudioDeviceController::builtin_ns_is_available() const { return adm_->BuiltInNSIsAvailable(); }
bool AudioDeviceController::enable_builtin_aec(bool enable) const {
  return adm_->EnableBuiltInAEC(enable) == 0;
}
bool AudioDeviceController::enable_builtin_agc(bool enable) const {
  return adm_->EnableBuiltInAGC(enable) == 0;
}
bool AudioDeviceController::enable_builtin_ns(bool enable) const {
  return adm_->EnableBuiltInNS(enable) == 0;
}
// Takes effect at once on a running recording, through rearm_recording.
void AudioDeviceController::set_adm_recording_enabled(bool enabled) const {
  adm_->set_recording_enabled(enabled);
}
void AudioDeviceController::set_adm_playout_enabled(bool enabled) const {
  adm_->set_playout_enabled(enabled);
}
// Must be paired with release_platform_adm on success. The count is kept in the AdmProxy, so
// controllers sharing one proxy share the count too.
bool AudioDeviceController::acquire_platform_adm() const { return adm_->AcquirePlatformAdm(); }
void AudioDeviceController::release_platform_adm() const { adm_->ReleasePlatformAdm(); }
int32_t AudioDeviceController::platform_adm_ref_count() const {
  return adm_->platform_adm_ref_count();
}

} // namespace livekit_ffi
