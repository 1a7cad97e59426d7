/*
 * Records, measures and decodes speech through GStreamer pipelines. The voice-note recorder, the
 * microphone test and the file decoder each end in an appsink whose callback runs on a streaming
 * thread and fills a shared Collector; the recorder and the decoder later take its samples, while
 * the test reads just its level. GStreamer is initialised before a pipeline is built, the callback
 * is installed before PLAYING, and a pipeline that has been started goes back to NULL before its
 * last reference is dropped. Failures come back as std::expected text, often read from the
 * pipeline's bus. The same device id, class and name joined by a colon, serves both the device
 * list and the later search for the chosen microphone.
 */
#include "client_core/voice.hpp"

#include "client_core/media_player.hpp"
#include "common/text_case.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace client_core::voice {
namespace {

// Both names view string literals, so data() ends in a null byte and can be passed to the device
// monitor's C filter argument.
constexpr std::string_view source_class = "Audio/Source";
constexpr std::string_view sink_class = "Audio/Sink";

// GStreamer's owned values, released on every path.
struct GstUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
// Holds one full reference. A newly made element carries a floating one, so it goes through
// gst_object_ref_sink before it is stored here; otherwise a later gst_bin_add would take over the
// very reference this pointer drops.
template <class T> using GstRef = std::unique_ptr<T, GstUnref>;

struct GFreeText {
  void operator()(gchar *text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeText>;

// A null C string becomes an empty one, since building std::string from null is undefined.
std::string text_of(const gchar *text) {
  return text != nullptr ? std::string(text) : std::string();
}

// Takes ownership of the text. The temporary GText lives until the end of the full expression, so
// the copy is made before g_free runs.
std::string taken_text(gchar *text) { return text_of(GText(text).get()); }

// Takes ownership of the error and frees it after copying the message; a null error gives empty
// text.
std::string error_message(GError *error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return message;
}

// "message (debug)" of an error posted on a bus.
std::string bus_error_text(GstMessage *message) {
  // Parsing hands out an allocated error and an allocated debug string, freed by error_message and
  // taken_text. The message itself still belongs to the caller.
  GError *error = nullptr;
  gchar *debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = error_message(error);
  const std::string details = taken_text(debug);
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

// An empty result means GStreamer is ready. The public entry points that build a pipeline or scan
// devices check this first.
std::optional<std::string> gstreamer_start_error() {
  if (media_player::initialize_gstreamer()) return std::nullopt;
  return media_player::initialize_gstreamer_error();
}

// The state-change refusal's message, read from the bus where GStreamer posted it.
std::string state_change_error(GstElement *pipeline) {
  GstRef<GstBus> bus(gst_element_get_bus(pipeline));
  if (bus) {
    // Popping with a filter does not wait, and it drops the other kinds of message queued ahead of
    // an error. An error with empty text is passed over in favour of the next one.
    while (GstMessage *message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
      std::string text = bus_error_text(message);
      gst_message_unref(message);
      if (!text.empty()) return text;
    }
  }
  return "Failed to change state";
}

// Anything but an outright refusal counts as success, including an asynchronous change still under
// way. A device that fails later reports it on the bus, not here.
bool set_state(GstElement *element, GstState state) {
  return gst_element_set_state(element, state) != GST_STATE_CHANGE_FAILURE;
}

// The RMS of whole little-endian floats, capped at 1; nothing for a buffer without one.
template <class Each>
std::optional<float> float_samples(const uint8_t *data, size_t size, Each &&each) {
  // A trailing partial float is ignored: 10 bytes hold 2 whole samples, and 3 bytes hold none and
  // give no level.
  const size_t count = size / 4;
  if (count == 0) return std::nullopt;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits = 0;
    // Copied byte by byte because the mapped memory need not be aligned for a float.
    std::memcpy(&bits, data + i * 4, 4);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    const float value = std::bit_cast<float>(bits);
    each(value);
    sum += static_cast<double>(value) * value;
  }
  // Samples 0.6 and 0.8 give a sum of 1.0, a mean of 0.5 and a level of about 0.71. The cap
  // matters because float audio may exceed 1 after amplification.
  return static_cast<float>(std::min(std::sqrt(sum / static_cast<double>(count)), 1.0));
}

// The caller owns the returned caps. Setting them as a property takes another reference, so
// callers unref theirs right afterwards.
GstCaps *float_caps() {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
                             G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, 16000, "channels",
                             G_TYPE_INT, 1, nullptr);
}

// Mapped bytes of a pulled sample, handed to `use`; the flow result of the callback.
template <class Use> GstFlowReturn with_sample(GstAppSink *sink, Use &&use) {
  // A null sample means that the stream has ended or the sink is being stopped.
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  // The buffer is borrowed from the sample, so the sample is released last, after the unmapping,
  // on the success path too.
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_ERROR;
  }
  use(static_cast<const uint8_t *>(map.data), static_cast<size_t>(map.size));
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// A buffer without a whole sample leaves the previous level standing instead of dropping the meter
// to zero. Relaxed order is enough, as no other data is published through the level.
void store_level(std::atomic<float> &cell, std::optional<float> level) {
  if (level) cell.store(*level, std::memory_order_relaxed);
}

// Samples and level shared with a streaming thread.
struct Collector {
  // Guards pcm, which the streaming thread appends to while another thread may take it. The level
  // is atomic so that a meter can read it without waiting for this lock.
  std::mutex mutex;
  std::vector<float> pcm;
  std::atomic<float> level{0.0F};
  // False measures the level without storing samples, so a microphone test left running does not
  // grow pcm. It is set before the callback is installed, as the writer does not take the lock.
  bool keep = true;
};

// Called from GStreamer's C code, through which a C++ exception must not unwind. With noexcept, a
// failed allocation in push_back ends the program instead.
GstFlowReturn collect_sample(GstAppSink *sink, gpointer data) noexcept {
  auto *collector = static_cast<Collector *>(data);
  return with_sample(sink, [&](const uint8_t *bytes, size_t size) {
    std::lock_guard lock(collector->mutex);
    // The level is computed over the whole buffer even when the samples are not kept.
    const auto level = float_samples(bytes, size, [&](float value) {
      if (collector->keep) collector->pcm.push_back(value);
    });
    store_level(collector->level, level);
  });
}

// The callbacks get the raw Collector; the shared pointer lives in the notify data.
GstFlowReturn collect_shared(GstAppSink *sink, gpointer data) noexcept {
  return collect_sample(sink, static_cast<std::shared_ptr<Collector> *>(data)->get());
}

void install_shared_collector(GstElement *sink, const std::shared_ptr<Collector> &collector) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = collect_shared;
  // The sink gets its own heap-held share of the Collector, deleted by the notify function when
  // the callbacks are dropped. A late callback therefore still finds a living Collector after the
  // owner has let go of its share. The callbacks structure is copied, so a local one will do.
  gst_app_sink_set_callbacks(
      GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Collector>(collector),
      [](gpointer data) { delete static_cast<std::shared_ptr<Collector> *>(data); });
}

// Escapes text for a double-quoted value in a launch line: a"b becomes a\"b and a\b becomes a\\b.
// Without it a quote in a path would end the value early and the rest would be parsed as pipeline
// syntax.
std::string escaped_for_launch(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

// NaN is handled first because std::clamp would pass it through; it becomes 1.0, the unchanged
// volume. With a limit of 2, an input of 3 gives 2 and -1 gives 0.
double clamped(double value, double high) {
  if (std::isnan(value)) return 1.0;
  return std::clamp(value, 0.0, high);
}

const char *bool_text(bool value) { return value ? "true" : "false"; }

// The decoder's WebRTC processing behind a conversion to the output's 16 kHz mono, so it handles
// a third (or, for stereo, a sixth) of the samples it would at the file's own rate, and behind a
// queue, so that it runs on a thread of its own beside the decoding.
GstElement *processing_at_16k(GstElement *dsp) {
  GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement *resample = gst_element_factory_make("audioresample", nullptr);
  GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement *queue = gst_element_factory_make("queue", nullptr);
  GstElement *bin = gst_bin_new(nullptr);
  // If one of the helpers is missing, those that were made are released and the bare dsp is
  // returned, so processing still happens, at the file's own rate. Sinking the floating reference
  // before the unref makes it an ordinary owned one that can be dropped.
  if (convert == nullptr || resample == nullptr || filter == nullptr || queue == nullptr) {
    for (GstElement *made : {convert, resample, filter, queue})
      if (made != nullptr) gst_object_unref(gst_object_ref_sink(made));
    gst_object_unref(gst_object_ref_sink(bin));
    return dsp;
  }
  // The capsfilter fixes the format ahead of the queue, so audioconvert and audioresample do the
  // conversion on the decoding side and the queue holds the smaller converted buffers.
  GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                      G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, 16000,
                                      "channels", G_TYPE_INT, 1, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Bounded by buffers only: decoding runs ahead by at most 64 of them.
  g_object_set(queue, "max-size-buffers", 64U, "max-size-bytes", 0U, "max-size-time", guint64{0},
               nullptr);
  // The bin takes over the floating references, the dsp's included, so the caller has one object
  // left to manage.
  gst_bin_add_many(GST_BIN(bin), convert, resample, filter, queue, dsp, nullptr);
  gst_element_link_many(convert, resample, filter, queue, dsp, nullptr);
  // A bin has no pads of its own. Ghost pads named sink and src expose its two ends, which lets it
  // be used like a single filter element; they keep their targets referenced, so the local
  // references may go.
  GstRef<GstPad> in(gst_element_get_static_pad(convert, "sink"));
  GstRef<GstPad> out(gst_element_get_static_pad(dsp, "src"));
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", in.get()));
  gst_element_add_pad(bin, gst_ghost_pad_new("src", out.get()));
  return bin;
}

} // namespace

// ---- records ------------------------------------------------------------------------------------

std::string_view noise_suppression_text(NoiseSuppressionLevel level) {
  // Moderate leaves the switch and shares the final return with a value outside the enum, so some
  // text is returned in every case.
  switch (level) {
  case NoiseSuppressionLevel::Off:
    return "off";
  case NoiseSuppressionLevel::Low:
    return "low";
  case NoiseSuppressionLevel::High:
    return "high";
  case NoiseSuppressionLevel::Moderate:
    break;
  }
  return "moderate";
}

// Reads back what noise_suppression_text writes. No stored value, an unknown word or another
// letter case such as "Low" gives Moderate; comparing an empty optional with text is simply false.
NoiseSuppressionLevel noise_suppression_from_text(std::optional<std::string_view> stored) {
  if (stored == "off") return NoiseSuppressionLevel::Off;
  if (stored == "low") return NoiseSuppressionLevel::Low;
  if (stored == "high") return NoiseSuppressionLevel::High;
  return NoiseSuppressionLevel::Moderate;
}

std::optional<AudioDeviceInfo> audio_device_info(std::string_view device_class,
                                                 std::string_view display_name) {
  bool output = false;
  // The class is searched, not compared, so a longer one such as "Audio/Source/Virtual" counts as
  // an input too. A class with neither name, such as "Video/Source", gives no device.
  if (device_class.find(source_class) != std::string_view::npos)
    output = false;
  else if (device_class.find(sink_class) != std::string_view::npos)
    output = true;
  else
    return std::nullopt;
  // An input called "USB Mic" gets the id "Audio/Source:USB Mic". The direction is part of the id,
  // so a headset listed as both input and output keeps two entries.
  std::string id(device_class);
  id += ':';
  id += display_name;
  return AudioDeviceInfo{
      .id = std::move(id), .display_name = std::string(display_name), .is_output = output};
}

namespace {
// Must join class and name exactly as audio_device_info does. If the two differed, a device picked
// from the list would no longer be found when recording starts.
std::string device_id(GstDevice *device) {
  std::string id = taken_text(gst_device_get_device_class(device));
  id += ':';
  id += taken_text(gst_device_get_display_name(device));
  return id;
}
} // namespace

std::optional<AudioDeviceInfo> audio_device_info(GstDevice *device) {
  if (device == nullptr) return std::nullopt;
  return audio_device_info(taken_text(gst_device_get_device_class(device)),
                           taken_text(gst_device_get_display_name(device)));
}

// The comparison is byte for byte and case-sensitive, and a null device matches nothing.
bool audio_device_matches(GstDevice *device, std::string_view chosen) {
  return device != nullptr && device_id(device) == chosen;
}

std::vector<AudioDeviceInfo> sorted_audio_devices(std::vector<AudioDeviceInfo> devices) {
  std::vector<std::pair<std::string, AudioDeviceInfo>> keyed;
  keyed.reserve(devices.size());
  // Lowercase keys are made once per device, not in each comparison. std::move is just a cast
  // here, so the name is still intact when to_lower reads it; the move happens inside
  // emplace_back.
  for (auto &device : devices)
    keyed.emplace_back(common::text_case::to_lower(device.display_name), std::move(device));
  // Inputs come before outputs whatever their names: an input "Zoom" precedes an output "Alpha".
  // Stability keeps devices with equal keys in the order they were reported.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
    if (a.second.is_output != b.second.is_output) return !a.second.is_output;
    return a.first < b.first; // bytewise, a prefix first
  });
  std::vector<AudioDeviceInfo> out;
  // Devices with an equal id collapse into the first in sorted order, since the id could not tell
  // them apart later. The set copies the id, so moving the device afterwards does no harm.
  std::unordered_set<std::string> seen;
  for (auto &[key, device] : keyed)
    if (seen.insert(device.id).second) out.push_back(std::move(device));
  return out;
}

// ---- the microphone chain -----------------------------------------------------------------------

std::expected<GstElement *, std::string> make_element(const char *factory) {
  // The element comes back with a floating reference. The caller hands it to a bin or a property
  // that takes it over, or sinks and unrefs it on a failure path.
  GstElement *element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) {
    // GStreamer gives no message for a missing factory; say what it lacks.
    const bool known = GstRef<GstElementFactory>(gst_element_factory_find(factory)) != nullptr;
    return std::unexpected("could not create GStreamer " + std::string(factory) + ": " +
                           (known ? "the element refused to be created"
                                  : "no element \"" + std::string(factory) + "\""));
  }
  return element;
}

std::expected<GstElement *, std::string>
create_audio_source(const std::optional<std::string> &device) {
  const auto blank = [](const std::string &name) {
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
  };
  // An empty name counts as blank as well, because all_of is true for an empty range. The cast to
  // unsigned char in the test matters: isspace is undefined for negative values, which bytes of
  // UTF-8 text may be.
  if (!device || blank(*device)) return make_element("autoaudiosrc");
  GstRef<GstDeviceMonitor> monitor(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), source_class.data(), nullptr);
  if (!gst_device_monitor_start(monitor.get()))
    return std::unexpected(std::string("could not scan recording devices: Failed to start"));
  GList *list = gst_device_monitor_get_devices(monitor.get());
  // Three outcomes share this variable: an error, the element that was made, or null when no
  // device matched.
  std::expected<GstElement *, std::string> result = nullptr;
  for (GList *item = list; item != nullptr; item = item->next) {
    auto *candidate = static_cast<GstDevice *>(item->data);
    if (!audio_device_matches(candidate, *device)) continue;
    GstElement *element = gst_device_create_element(candidate, "voice_recording_source");
    if (element == nullptr)
      result = std::unexpected(
          std::string("could not open recording device: Failed to create element for device"));
    else
      result = element;
    // The first match settles it, even if its element could not be made. That failure is reported
    // instead of quietly recording from another microphone.
    break;
  }
  // Frees the list along with the reference it holds on each device; the created element has its
  // own reference and outlives them.
  g_list_free_full(list, gst_object_unref);
  gst_device_monitor_stop(monitor.get());
  if (!result || *result != nullptr) return result;
  return make_element("autoaudiosrc"); // a device that went away: the default one
}

// The numbers are webrtcdsp's own enum values. Off also needs a valid one, because the level is
// set regardless; the separate noise-suppression switch is what turns the processing off.
int webrtc_noise_suppression_level(NoiseSuppressionLevel level) {
  switch (level) {
  case NoiseSuppressionLevel::Off:
  case NoiseSuppressionLevel::Low:
    return 0;
  case NoiseSuppressionLevel::Moderate:
    return 1;
  case NoiseSuppressionLevel::High:
    return 2;
  }
  return 1;
}

std::expected<GstElement *, std::string> create_webrtc_dsp(const VoiceAudioConfig &config) {
  GstRef<GstElementFactory> factory(gst_element_factory_find("webrtcdsp"));
  // Null inside a successful result means that the plugin is not installed, and the caller goes on
  // without processing. A plugin that is there but refuses to create its element is an error.
  if (!factory) return nullptr;
  GstElement *dsp = gst_element_factory_create(factory.get(), nullptr);
  if (dsp == nullptr)
    return std::unexpected(
        std::string("could not create webrtcdsp: the element refused to be created"));
  g_object_set(dsp, "gain-control", gboolean(config.automatic_gain_control), "noise-suppression",
               gboolean(config.noise_suppression != NoiseSuppressionLevel::Off), "high-pass-filter",
               TRUE, "echo-cancel",
               gboolean(config.echo_probe.has_value() && config.echo_cancellation), nullptr);
  if (auto set = set_enum_property(dsp, "noise-suppression-level",
                                   webrtc_noise_suppression_level(config.noise_suppression));
      !set) {
    // Nothing owns the element yet, so its floating reference is sunk and dropped by hand.
    gst_object_unref(gst_object_ref_sink(dsp));
    return std::unexpected(set.error());
  }
  return dsp;
}

std::expected<void, std::string> set_enum_property(GstElement *element, const char *property,
                                                   int value) {
  const std::string name = taken_text(gst_object_get_name(GST_OBJECT(element)));
  // g_object_set reports an unknown property or a bad value as a logged warning, not to its
  // caller. Looking up the property, its type and the value first turns these cases into errors
  // the user can be shown.
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  if (spec == nullptr)
    return std::unexpected("GStreamer element " + name + " has no " + property + " property");
  if (!G_IS_PARAM_SPEC_ENUM(spec))
    return std::unexpected("GStreamer property " + name + "." + property + " is not an enum");
  GEnumClass *values = G_PARAM_SPEC_ENUM(spec)->enum_class;
  if (g_enum_get_value(values, value) == nullptr)
    return std::unexpected("GStreamer property " + name + "." + property +
                           " does not support enum value " + std::to_string(value));
  g_object_set(element, property, value, nullptr);
  return {};
}

// Success means that the change was accepted, not that sound is flowing yet. On failure the
// pipeline may be part of the way up, so its owner still has to set it to NULL before letting go
// of it.
std::expected<void, std::string> start_capture(GstElement *pipeline) {
  if (!set_state(pipeline, GST_STATE_PLAYING)) return std::unexpected(state_change_error(pipeline));
  return {};
}

std::expected<std::filesystem::path, std::string>
create_private_temp_file(std::string_view prefix, std::string_view suffix) {
  const char *tmpdir = std::getenv("TMPDIR");
  // An unset TMPDIR and an empty one both fall back to /tmp.
  const std::filesystem::path folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[16];
    // A short read counts as failure too, so a name is built from 16 random bytes or not at all.
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      return std::unexpected("could not create private temporary file: " +
                             std::string(std::strerror(errno)));
    std::string name(prefix);
    name += '-';
    constexpr char digits[] = "0123456789abcdef";
    for (unsigned char byte : random) {
      // High half first: the byte 0xA7 becomes "a7". Sixteen bytes give 32 digits between the
      // prefix and the suffix.
      name += digits[byte >> 4];
      name += digits[byte & 15];
    }
    name += '.';
    name += suffix;
    const std::filesystem::path path = folder / name;
    // O_EXCL makes creation fail if the name exists, even as a symbolic link, so an existing file
    // is not opened or truncated. Mode 0600 keeps other users from reading the recording. The
    // descriptor is closed at once, as filesink opens the file again by its path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // A name already in use is worth another draw, up to 16 in all. Other failures, such as a
    // missing folder or a full disk, would just repeat, so they return at once.
    if (errno != EEXIST)
      return std::unexpected("could not create private temporary file: " +
                             std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string("could not allocate a unique private temporary file"));
}

// ---- devices, decoding and bars -----------------------------------------------------------------

std::expected<std::vector<AudioDeviceInfo>, std::string> VoicePipeline::audio_devices() {
  if (auto error = gstreamer_start_error()) return std::unexpected(*error);
  GstRef<GstDeviceMonitor> monitor(gst_device_monitor_new());
  // The filters add up: a device is listed if it matches either of them.
  gst_device_monitor_add_filter(monitor.get(), source_class.data(), nullptr);
  gst_device_monitor_add_filter(monitor.get(), sink_class.data(), nullptr);
  if (!gst_device_monitor_start(monitor.get()))
    return std::unexpected(std::string("could not scan system audio devices: Failed to start"));
  std::vector<AudioDeviceInfo> devices;
  GList *list = gst_device_monitor_get_devices(monitor.get());
  for (GList *item = list; item != nullptr; item = item->next)
    if (auto info = audio_device_info(static_cast<GstDevice *>(item->data)))
      devices.push_back(std::move(*info));
  g_list_free_full(list, gst_object_unref);
  gst_device_monitor_stop(monitor.get());
  return sorted_audio_devices(std::move(devices));
}

// Blocks the calling thread until the whole file is decoded or an error arrives, with no time
// limit.
std::expected<std::vector<float>, std::string>
VoicePipeline::decode_to_whisper_pcm(std::filesystem::path path, const VoiceAudioConfig &config) {
  if (auto error = gstreamer_start_error()) return std::unexpected(*error);
  std::error_code ignored;
  // The error_code overload does not throw; a missing or unreadable path gives false and lands in
  // the same message.
  if (!std::filesystem::is_regular_file(path, ignored))
    return std::unexpected("audio file does not exist: " + path.string());
  GError *uri_error = nullptr;
  GText uri(g_filename_to_uri(path.c_str(), nullptr, &uri_error));
  if (!uri) return std::unexpected("could not create audio URI: " + error_message(uri_error));

  // make_element's text already names the element: "could not create GStreamer playbin: …".
  auto made = make_element("playbin");
  if (!made) return std::unexpected(made.error());
  GstRef<GstElement> playbin(GST_ELEMENT(gst_object_ref_sink(*made)));
  auto sink = make_element("appsink");
  if (!sink) return std::unexpected(sink.error());
  {
    GstCaps *caps = float_caps();
    // With sync off the sink takes buffers as fast as they are decoded instead of at playback
    // speed. The caps make playbin convert to the 16 kHz mono floats that float_samples reads.
    g_object_set(*sink, "caps", caps, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
  }
  auto collector = std::make_shared<Collector>();
  install_shared_collector(*sink, collector);
  // A file may also hold a picture or video stream. The fakesink swallows it, where playbin's
  // default would open a window.
  auto fake = make_element("fakesink");
  if (!fake) {
    // The appsink has not been given to playbin yet, so it must be released here. Once set as a
    // property below, both sinks belong to playbin.
    gst_object_unref(gst_object_ref_sink(*sink));
    return std::unexpected(fake.error());
  }
  g_object_set(playbin.get(), "uri", uri.get(), "audio-sink", *sink, "video-sink", *fake, "volume",
               clamped(config.input_volume, 4.0), nullptr);
  // Processing is optional: with suppression off, or without the webrtcdsp plugin, the file is
  // decoded without this filter. Gain control and the high-pass filter are part of the same
  // element, so they are left out as well.
  if (config.noise_suppression != NoiseSuppressionLevel::Off) {
    if (GstElement *dsp = gst_element_factory_make("webrtcdsp", nullptr)) {
      g_object_set(dsp, "noise-suppression", TRUE, "gain-control",
                   gboolean(config.automatic_gain_control), "high-pass-filter", TRUE, "echo-cancel",
                   FALSE, nullptr);
      if (auto set = set_enum_property(dsp, "noise-suppression-level",
                                       webrtc_noise_suppression_level(config.noise_suppression));
          !set) {
        gst_object_unref(gst_object_ref_sink(dsp));
        return std::unexpected(set.error());
      }
      g_object_set(playbin.get(), "audio-filter", processing_at_16k(dsp), nullptr);
    }
  }
  if (!set_state(playbin.get(), GST_STATE_PLAYING)) {
    std::string error = "could not start audio preprocessing: " + state_change_error(playbin.get());
    // An element must be back in NULL before its last reference goes, and a refused start can
    // leave some children in a higher state.
    set_state(playbin.get(), GST_STATE_NULL);
    return std::unexpected(error);
  }
  std::optional<std::string> failure;
  if (GstRef<GstBus> bus(gst_element_get_bus(playbin.get())); !bus) {
    failure = "GStreamer pipeline has no message bus";
  } else {
    for (;;) {
      // The wait has no timeout and drops messages of other kinds, so a single pass settles the
      // outcome: EOS, an error, or null if the bus is shut down.
      GstMessage *message = gst_bus_timed_pop_filtered(
          bus.get(), GST_CLOCK_TIME_NONE,
          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      if (message == nullptr) {
        failure = "GStreamer pipeline stopped without EOS";
        break;
      }
      const bool eos = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
      if (!eos) failure = "GStreamer audio preprocessing failed: " + bus_error_text(message);
      gst_message_unref(message);
      break;
    }
  }
  // Going to NULL stops the streaming threads, so no further samples are appended before the
  // vector is taken below.
  set_state(playbin.get(), GST_STATE_NULL);
  if (failure) return std::unexpected(*failure);
  std::vector<float> samples;
  {
    std::lock_guard lock(collector->mutex);
    samples = std::move(collector->pcm);
  }
  if (samples.empty()) return std::unexpected(std::string("GStreamer produced no PCM samples"));
  return samples;
}

std::vector<float> waveform_bars(std::span<const float> samples, size_t wanted) {
  // A request for 3 bars gives 8 and one for 1000 gives 256, so the result may differ in length
  // from what was asked.
  const size_t bars = std::clamp<size_t>(wanted, 8, 256);
  if (samples.empty()) return std::vector<float>(bars, 0.08F);
  const size_t n = samples.size();
  // Rounded up so that the chunks cover every sample: 1000 samples in 48 bars give chunks of 21,
  // since 1047 / 48 is 21. The last bar starts at 987 and takes the remaining 13.
  const size_t chunk = std::max<size_t>(1, (n + bars - 1) / bars);
  std::vector<float> out(bars, 0.04F);
  for (size_t i = 0; i < bars; ++i) {
    const size_t begin = i * chunk;
    // Short input can run out before the bars do: 100 samples in 64 bars give chunks of 2, which
    // fill 50 bars and leave 14 at the 0.04 floor.
    if (begin >= n) break;
    const size_t end = std::min(begin + chunk, n);
    double sum = 0;
    for (size_t k = begin; k < end; ++k)
      sum += static_cast<double>(samples[k]) * samples[k];
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(end - begin)));
    // The square root lifts quiet speech: an RMS of 0.01 draws a bar of 0.24 and not a sliver.
    // Full height is reached at an RMS of about 0.17, and silence keeps the 0.04 floor.
    out[i] = std::min(1.0F, std::max(0.04F, 2.4F * std::sqrt(rms)));
  }
  return out;
}

std::expected<std::vector<float>, std::string>
VoicePipeline::waveform_file(const std::filesystem::path &path, size_t bars) {
  // Fixed settings in place of the user's, so the bars of a file do not change when someone
  // adjusts the microphone volume or noise suppression.
  VoiceAudioConfig fixed;
  fixed.input_volume = 1.0;
  fixed.automatic_gain_control = true;
  fixed.echo_cancellation = true;
  fixed.noise_suppression = NoiseSuppressionLevel::Moderate;
  auto samples = decode_to_whisper_pcm(path, fixed);
  if (!samples) return std::unexpected(samples.error());
  return waveform_bars(*samples, bars);
}

// ---- the voice-note recorder --------------------------------------------------------------------

std::string fixed_decimal(double value) {
  // The fixed form of a double can run to over 300 characters, which fits here. to_chars ignores
  // the locale, so the launch line gets a decimal point even where the locale writes a comma: 1.5
  // gives "1.5".
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

std::expected<std::string, std::string>
voice_recording_description(const std::filesystem::path &path, const VoiceAudioConfig &config,
                            bool with_webrtc_dsp) {
  const std::string &native = path.native();
  // filesink would write to another name than the one the recorder hands back.
  if (g_utf8_validate(native.data(), static_cast<gssize>(native.size()), nullptr) == FALSE)
    return std::unexpected(std::string(
        "could not build voice recording pipeline: the temporary file path is not valid UTF-8"));
  std::string probe;
  bool echo = false;
  if (config.echo_probe) {
    // Echo cancellation is requested just when a probe is named, because webrtcdsp needs that
    // probe's signal to compare the microphone with.
    probe = " probe=\"" + escaped_for_launch(*config.echo_probe) + "\"";
    echo = config.echo_cancellation;
  }
  std::string dsp;
  if (with_webrtc_dsp) {
    // The fragment ends in its own link sign, so it can be put in front of the volume element or
    // left out with no change to the rest of the line.
    dsp =
        std::string("webrtcdsp gain-control=") + bool_text(config.automatic_gain_control) +
        " noise-suppression=" + bool_text(config.noise_suppression != NoiseSuppressionLevel::Off) +
        " noise-suppression-level=" +
        std::to_string(webrtc_noise_suppression_level(config.noise_suppression)) +
        " echo-cancel=" + bool_text(echo) + probe + " ! ";
  }
  // Keeps the encoder within a range it accepts: 500000 becomes 128000 and 0 becomes 6000.
  const uint32_t bitrate = std::clamp<uint32_t>(config.opus_bitrate, 6000, 128000);
  // The tee feeds two branches: one encodes the 48 kHz sound to Opus in an Ogg file, the other
  // converts it to 16 kHz floats for the Collector. Each has a queue and so a thread of its own;
  // without them one branch could block the other. The element names are looked up by
  // replace_source and VoiceRecorder::start, so they must change together.
  return "autoaudiosrc name=voice_recording_source ! audioconvert name=voice_input_convert ! "
         "audioresample ! audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1 ! " +
         dsp + "volume volume=" + fixed_decimal(clamped(config.input_volume, 2.0)) +
         " ! level interval=100000000 post-messages=true ! tee name=voice voice. ! queue ! "
         "opusenc audio-type=voice bitrate=" +
         std::to_string(bitrate) + " ! oggmux ! filesink location=\"" + escaped_for_launch(native) +
         "\" voice. ! queue ! audioconvert ! audioresample ! "
         "audio/x-raw,format=F32LE,layout=interleaved,rate=16000,channels=1 ! appsink "
         "name=voice_pcm_sink sync=false";
}

namespace {

using Clock = std::chrono::steady_clock;

// A running recorder has neither paused_at_ nor closed_ set. While closed_ is false the destructor
// and cancel() delete the file; after a finish() that succeeds it is the caller's. The members
// outside the Collector have no lock, so calls from several threads must not overlap.
class GstVoiceRecorder final : public VoiceRecorder {
public:
  GstVoiceRecorder(std::filesystem::path path, GstRef<GstElement> pipeline,
                   std::shared_ptr<Collector> collector)
      : path_(std::move(path)), pipeline_(std::move(pipeline)), collector_(std::move(collector)),
        started_(Clock::now()) {}

  // Dropping a recorder that was neither finished nor cancelled discards the recording.
  ~GstVoiceRecorder() override {
    if (closed_) return;
    set_state(pipeline_.get(), GST_STATE_NULL);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  std::expected<void, std::string> pause() override {
    if (closed_) return std::unexpected(std::string("voice recorder was closed"));
    // Pausing twice succeeds and keeps the first pause's start, so the elapsed time stays right.
    if (paused_at_) return {};
    if (!set_state(pipeline_.get(), GST_STATE_PAUSED))
      return std::unexpected("could not pause voice recording: " +
                             state_change_error(pipeline_.get()));
    // Stamped after the state change, so a refused pause leaves the clock running along with the
    // recording.
    paused_at_ = Clock::now();
    // No samples arrive during a pause, so nothing else would bring the meter down from its last
    // value.
    collector_->level.store(0.0F, std::memory_order_relaxed);
    return {};
  }

  std::expected<void, std::string> resume() override {
    if (closed_) return std::unexpected(std::string("voice recorder was closed"));
    if (!paused_at_) return {};
    // The pause that just ended is added to the total before its start is cleared; resume() on a
    // running recorder has returned above and adds nothing.
    paused_total_ += Clock::now() - *paused_at_;
    paused_at_.reset();
    if (!set_state(pipeline_.get(), GST_STATE_PLAYING))
      return std::unexpected("could not resume voice recording: " +
                             state_change_error(pipeline_.get()));
    return {};
  }

  std::expected<VoiceRecording, std::string> finish() override {
    if (closed_) return std::unexpected(std::string("voice recorder was closed"));
    // Sinks do not complete an EOS while paused, so a paused recording is set playing again first;
    // otherwise the wait below would run into its timeout.
    if (paused_at_) {
      paused_total_ += Clock::now() - *paused_at_;
      paused_at_.reset();
      set_state(pipeline_.get(), GST_STATE_PLAYING);
    }
    // EOS travels through the encoder and muxer so that they write out what they still hold and
    // end the Ogg stream properly. Going straight to NULL would cut the file off.
    gst_element_send_event(pipeline_.get(), gst_event_new_eos());
    // Starts out as the timeout message, which stands if no EOS or error arrives within 10 seconds
    // (10'000'000'000 ns) or there is no bus.
    std::optional<std::string> failure = "voice recorder did not finish in time";
    if (GstRef<GstBus> bus(gst_element_get_bus(pipeline_.get())); bus) {
      GstMessage *message = gst_bus_timed_pop_filtered(
          bus.get(), 10'000'000'000ULL,
          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      if (message != nullptr) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
          failure.reset();
        else
          failure = "voice recording failed: " + bus_error_text(message);
        gst_message_unref(message);
      }
    }
    set_state(pipeline_.get(), GST_STATE_NULL);
    // Set whatever the outcome, so a second finish(), a pause or a resume is refused, and a later
    // cancel() or the destructor leaves the file alone.
    closed_ = true;
    if (failure) return std::unexpected(*failure);
    std::vector<float> pcm;
    {
      std::lock_guard lock(collector_->mutex);
      pcm = std::move(collector_->pcm);
    }
    std::error_code ignored;
    // Both products are required: samples for the transcript and bars, and the file to send. A
    // recording stopped before the first buffer arrives ends up here.
    if (pcm.empty() || !std::filesystem::is_regular_file(path_, ignored))
      return std::unexpected(std::string("microphone produced no voice audio"));
    return VoiceRecording{.path = path_, .pcm = std::move(pcm), .transcript = std::nullopt};
  }

  void cancel() override {
    // After finish() or an earlier cancel() this does nothing, so a late cancel cannot delete a
    // file that was already handed out.
    if (closed_) return;
    // Stopped before the removal, so that filesink has closed the file and no longer writes to it.
    set_state(pipeline_.get(), GST_STATE_NULL);
    closed_ = true;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  float level() const override { return collector_->level.load(std::memory_order_relaxed); }

  std::chrono::nanoseconds elapsed() const override {
    // During a pause the clock stands still at its start. Started at 0 s, paused at 10 s and
    // resumed at 15 s, the recorder reports 10 s throughout the pause and 15 s when the clock
    // shows 20 s.
    const auto until = paused_at_.value_or(Clock::now());
    const auto value = until - started_ - paused_total_;
    return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(value),
                    std::chrono::nanoseconds(0));
  }

  bool is_paused() const override { return paused_at_.has_value(); }

private:
  std::filesystem::path path_;
  GstRef<GstElement> pipeline_;
  std::shared_ptr<Collector> collector_;
  Clock::time_point started_;
  // The sum of the pauses that have ended; one in progress is known by paused_at_ alone.
  Clock::duration paused_total_{};
  std::optional<Clock::time_point> paused_at_;
  bool closed_ = false;
};

// Swaps the launch line's default source for the chosen device.
std::expected<void, std::string> replace_source(GstElement *pipeline,
                                                const std::optional<std::string> &device) {
  auto made = create_audio_source(device);
  if (!made) return std::unexpected(made.error());
  // An own reference, so each early return below releases the new source. The bin adds its own
  // when the element joins it.
  GstRef<GstElement> source(GST_ELEMENT(gst_object_ref_sink(*made)));
  // Looking up a child returns a new reference, which keeps the old source alive through its
  // removal from the bin.
  GstRef<GstElement> old(gst_bin_get_by_name(GST_BIN(pipeline), "voice_recording_source"));
  if (!old) return std::unexpected(std::string("default voice recording source was not created"));
  GstRef<GstElement> convert(gst_bin_get_by_name(GST_BIN(pipeline), "voice_input_convert"));
  if (!convert) return std::unexpected(std::string("voice input converter was not created"));
  gst_element_unlink(old.get(), convert.get());
  if (!gst_bin_remove(GST_BIN(pipeline), old.get()))
    return std::unexpected(std::string("could not replace recording device: removal refused"));
  // A bin refuses two children of the same name, and an element that has a parent cannot be
  // renamed. The name is therefore set after the old source has left and before the new one joins.
  gst_object_set_name(GST_OBJECT(source.get()), "voice_recording_source");
  if (!gst_bin_add(GST_BIN(pipeline), source.get()))
    return std::unexpected(
        std::string("could not add selected recording device: addition refused"));
  if (!gst_element_link(source.get(), convert.get()))
    return std::unexpected(std::string("could not link selected recording device: link refused"));
  return {};
}

} // namespace

std::expected<std::unique_ptr<VoiceRecorder>, std::string>
VoiceRecorder::start(const VoiceAudioConfig &config) {
  if (auto error = gstreamer_start_error()) return std::unexpected(*error);
  auto path = create_private_temp_file("velmora-voice", "ogg");
  if (!path) return std::unexpected(path.error());
  // A start that fails leaves no empty file behind.
  struct Leftover {
    // Declared ahead of the pipeline and so destroyed after it: on a failed start the file is
    // deleted once the pipeline that could write to it is gone.
    std::filesystem::path path;
    bool keep = false;
    ~Leftover() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove(path, ignored);
    }
  } leftover{*path};
  const bool dsp = GstRef<GstElementFactory>(gst_element_factory_find("webrtcdsp")) != nullptr;
  auto description = voice_recording_description(*path, config, dsp);
  if (!description) return std::unexpected(description.error());
  GError *parse_error = nullptr;
  GstElement *parsed = gst_parse_launch(description->c_str(), &parse_error);
  // The parser can return an error together with a partly built pipeline. That counts as failure,
  // and both are released.
  if (parse_error != nullptr) {
    if (parsed != nullptr) gst_object_unref(gst_object_ref_sink(parsed));
    return std::unexpected("could not build voice recording pipeline: " +
                           error_message(parse_error));
  }
  if (parsed == nullptr)
    return std::unexpected(std::string("could not build voice recording pipeline: "));
  GstRef<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)));
  if (!GST_IS_PIPELINE(pipeline.get()))
    return std::unexpected(std::string("voice recording pipeline has an invalid type"));
  // The launch line names autoaudiosrc, so the swap is needed just for a chosen device. It happens
  // while the pipeline is still stopped, when elements can be relinked freely.
  if (config.recording_device) {
    if (auto replaced = replace_source(pipeline.get(), config.recording_device); !replaced)
      return std::unexpected(replaced.error());
  }
  GstRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "voice_pcm_sink"));
  if (!sink) return std::unexpected(std::string("voice PCM sink was not created"));
  if (!GST_IS_APP_SINK(sink.get()))
    return std::unexpected(std::string("voice PCM sink has an invalid type"));
  auto collector = std::make_shared<Collector>();
  // Installed before the start, so the first buffers are collected too.
  install_shared_collector(sink.get(), collector);
  if (auto started = start_capture(pipeline.get()); !started) {
    set_state(pipeline.get(), GST_STATE_NULL);
    return std::unexpected("could not start voice recording: " + started.error());
  }
  // From here the recorder is responsible for the file, so the guard must not delete it on the way
  // out.
  leftover.keep = true;
  return std::make_unique<GstVoiceRecorder>(*path, std::move(pipeline), std::move(collector));
}

// ---- the microphone test ------------------------------------------------------------------------

struct MicrophoneLevelMonitor::State {
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  GstRef<GstElement> pipeline;
  // The volume actually applied, after clamping, which volume() reports.
  double volume = 1.0;

  // The body runs before the members are destroyed, so the pipeline is stopped while its reference
  // is still held. This also tidies up after a build_monitor that failed halfway.
  ~State() {
    if (pipeline) set_state(pipeline.get(), GST_STATE_NULL);
  }
};

MicrophoneLevelMonitor::MicrophoneLevelMonitor(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
// Defaulted at a point where State is complete, as unique_ptr<State> needs the full type to delete
// it. A moved-from monitor holds a null state.
MicrophoneLevelMonitor::MicrophoneLevelMonitor(MicrophoneLevelMonitor &&) noexcept = default;
MicrophoneLevelMonitor &
MicrophoneLevelMonitor::operator=(MicrophoneLevelMonitor &&) noexcept = default;
MicrophoneLevelMonitor::~MicrophoneLevelMonitor() = default;

namespace {

// Like make_element, but with the caller's own wording in front. The reference is floating here
// too.
std::expected<GstElement *, std::string> made_with(const char *factory, const std::string &prefix) {
  GstElement *element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) return std::unexpected(prefix + "no element \"" + factory + "\"");
  return element;
}

std::expected<void, std::string> build_monitor(MicrophoneLevelMonitor::State &state,
                                               const VoiceAudioConfig &config);

} // namespace

std::expected<MicrophoneLevelMonitor, std::string>
MicrophoneLevelMonitor::start(const VoiceAudioConfig &config) {
  if (auto error = gstreamer_start_error()) return std::unexpected(*error);
  auto state = std::make_unique<State>();
  try {
    // On failure the state goes out of scope, which stops and releases whatever had been built.
    if (auto built = build_monitor(*state, config); !built) return std::unexpected(built.error());
  } catch (...) {
    return std::unexpected("GStreamer microphone setup failed: " +
                           panic_payload_message(std::current_exception()));
  }
  return MicrophoneLevelMonitor(std::move(state));
}

namespace {

std::expected<void, std::string> build_monitor(MicrophoneLevelMonitor::State &state,
                                               const VoiceAudioConfig &config) {
  state.pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement *pipeline = state.pipeline.get();
  // Elements not yet in the pipeline are released if a later step fails.
  std::vector<GstRef<GstElement>> made;
  // Takes a full reference to each element as it is made, so an early return frees those not yet
  // in the pipeline. The bin adds references of its own, so dropping these at the end leaves the
  // running pipeline intact.
  const auto keep = [&](GstElement *element) {
    made.emplace_back(GST_ELEMENT(gst_object_ref_sink(element)));
    return element;
  };
  auto source = create_audio_source(config.recording_device);
  if (!source) return std::unexpected(source.error());
  GstElement *microphone = keep(*source);
  auto convert_in = make_element("audioconvert");
  if (!convert_in) return std::unexpected(convert_in.error());
  keep(*convert_in);
  auto resample_in = make_element("audioresample");
  if (!resample_in) return std::unexpected(resample_in.error());
  keep(*resample_in);
  auto caps_filter = made_with("capsfilter", "could not create microphone caps filter: ");
  if (!caps_filter) return std::unexpected(caps_filter.error());
  keep(*caps_filter);
  {
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                        G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, 48000,
                                        "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(*caps_filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  auto dsp = create_webrtc_dsp(config);
  if (!dsp) return std::unexpected(dsp.error());
  // A null dsp means that the plugin is absent; the test then runs with the caps filter linked
  // directly to the volume.
  if (*dsp != nullptr) keep(*dsp);
  auto volume = made_with("volume", "could not create microphone volume: ");
  if (!volume) return std::unexpected(volume.error());
  keep(*volume);
  state.volume = clamped(config.input_volume, 2.0);
  g_object_set(*volume, "volume", state.volume, nullptr);
  auto level = made_with("level", "could not create microphone level element: ");
  if (!level) return std::unexpected(level.error());
  keep(*level);
  // The interval is written as guint64 because g_object_set reads 64 bits from its variable
  // arguments; a plain int would be misread. The value is 100 ms. No messages are posted, since
  // the meter reads the Collector instead.
  g_object_set(*level, "interval", guint64{100'000'000}, "post-messages", FALSE, nullptr);
  auto convert_out = make_element("audioconvert");
  if (!convert_out) return std::unexpected(convert_out.error());
  keep(*convert_out);
  auto resample_out = make_element("audioresample");
  if (!resample_out) return std::unexpected(resample_out.error());
  keep(*resample_out);
  auto sink = make_element("appsink");
  if (!sink) return std::unexpected(sink.error());
  keep(*sink);
  {
    GstCaps *caps = float_caps();
    // Keeps at most 2 buffers and drops the oldest, so a slow reader sees the current level and
    // not a growing backlog.
    g_object_set(*sink, "caps", caps, "sync", FALSE, "drop", TRUE, "max-buffers", 2U, nullptr);
    gst_caps_unref(caps);
  }

  for (auto &element : made) {
    // The dsp is added separately below to give its failure its own message. If there is none,
    // nothing is skipped, as the vector holds no null.
    if (element.get() == *dsp) continue;
    if (!gst_bin_add(GST_BIN(pipeline), element.get()))
      return std::unexpected(std::string("could not assemble microphone test: addition refused"));
  }
  if (*dsp != nullptr && !gst_bin_add(GST_BIN(pipeline), *dsp))
    return std::unexpected(std::string("could not add WebRTC audio processing: addition refused"));
  // Linking comes after adding, because elements can be linked directly only when they share a
  // parent.
  if (!gst_element_link_many(microphone, *convert_in, *resample_in, *caps_filter, nullptr))
    return std::unexpected(std::string("could not link microphone input: link refused"));
  if (*dsp != nullptr) {
    if (!gst_element_link(*caps_filter, *dsp))
      return std::unexpected(std::string("could not link WebRTC audio processing: link refused"));
    if (!gst_element_link(*dsp, *volume))
      return std::unexpected(std::string("could not link microphone volume: link refused"));
  } else if (!gst_element_link(*caps_filter, *volume)) {
    return std::unexpected(std::string("could not link microphone volume: link refused"));
  }
  if (!gst_element_link_many(*volume, *level, *convert_out, *resample_out, *sink, nullptr))
    return std::unexpected(std::string("could not link microphone test: link refused"));
  // Set before the callback can run. The test needs the level, not the samples.
  state.collector->keep = false;
  install_shared_collector(*sink, state.collector);
  // A refused start needs no clean-up here, because State's destructor sets the pipeline to NULL.
  if (auto started = start_capture(pipeline); !started)
    return std::unexpected("could not start microphone test: " + started.error());
  return {};
}

} // namespace

// Reads state_ without a check, as volume() does, so neither may be called on a monitor that has
// been moved from.
float MicrophoneLevelMonitor::level() const {
  return state_->collector->level.load(std::memory_order_relaxed);
}

double MicrophoneLevelMonitor::volume() const { return state_->volume; }

// Meant to be called repeatedly: it does not wait, and returns at the first error or end of
// stream, leaving later messages for the next call. Other messages are dropped on the way, which
// also keeps the bus from filling up.
std::optional<std::string> MicrophoneLevelMonitor::poll_error() {
  if (!state_ || !state_->pipeline) return std::nullopt;
  GstRef<GstBus> bus(gst_element_get_bus(state_->pipeline.get()));
  if (!bus) return std::nullopt;
  while (GstMessage *message = gst_bus_pop(bus.get())) {
    std::optional<std::string> found;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
      found = "GStreamer microphone test failed: " + bus_error_text(message);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
      found = "GStreamer microphone device stopped unexpectedly";
    gst_message_unref(message);
    if (found) return found;
  }
  return std::nullopt;
}

} // namespace client_core::voice
