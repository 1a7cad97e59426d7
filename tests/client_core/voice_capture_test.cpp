// Live capture and decoding: the recorder, the microphone test and the decoder against a private
// PulseAudio server (a null sink and a sine source) or test microphones that a device provider of
// this process offers. Every test has a process of its own, so hidden plugins and the server stay
// its own. Files are checked with ffprobe, never with our own decoder.
#include "client_core/voice.hpp"

#include "client_core/child_process.hpp"
#include "client_core/media_player.hpp"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace voice_capture_test {
namespace {

using namespace client_core::voice;
namespace cp = client_core::child_process;
using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes; true when it held.
bool wait_for(const std::function<bool()> &done, std::chrono::seconds limit = 15s) {
  // The steady clock keeps the limit right even if the system time is changed while a test waits.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, because the condition may have come true during the final
  // sleep. It also means the condition is asked at least once, even with a limit of zero.
  return done();
}

// Standard output of a helper program and whether it succeeded.
std::pair<bool, std::string> run(const std::vector<std::string> &argv) {
  // Standard input is null so that a helper such as ffmpeg cannot wait for keys. When the spawn
  // itself fails, the second half of the pair holds the spawn error instead of program output.
  auto child = cp::spawn_from_path(argv, {.input = cp::Stream::null, .output = cp::Stream::pipe});
  if (!child) return {false, child.error()};
  std::string out;
  char buffer[4096];
  // Reads until end of file (0) or an error (-1). The pipe has to be drained before wait() below:
  // a child that fills the pipe blocks in its write and would never exit.
  for (ssize_t got; (got = ::read(child->output_fd(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(got));
  const auto code = child->wait();
  return {code == 0, out};
}

// A sound server in the test's folder.
struct PulseServer : velmora::testing::PulseServer {
  PulseServer() : velmora::testing::PulseServer(velmora::testing::test_folder() / "pulse") {}
};

// ---- test microphones offered by a device provider of this process ------------------------------

struct TestDevice {
  // The name and the class together form the id that the tests ask for, such as "Audio/Source:Test
  // Square". The launch text is the pipeline description that becomes the device's element when it
  // is opened.
  const char *name;
  const char *device_class;
  const char *launch;
};

// One device for each behaviour: a full-scale signal of known height, a stream that ends after
// three buffers, and an appsrc that nobody feeds, so it opens but never delivers a sample. The
// speaker is here to show that outputs are listed after inputs. The inputs are deliberately not in
// alphabetical order, so a sorted scan result cannot come from this table.
constexpr TestDevice test_devices[] = {
    {"Test Square", "Audio/Source",
     "audiotestsrc is-live=true wave=square volume=1.0 ! "
     "capsfilter caps=audio/x-raw,format=S16LE,rate=48000,channels=1"},
    {"Test Ending", "Audio/Source", "audiotestsrc is-live=true num-buffers=3"},
    {"Test Mute", "Audio/Source",
     "appsrc is-live=true format=time "
     "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1"},
    {"Test Speaker", "Audio/Sink", "fakesink"},
};

// Builds the element for a device from the launch text that probe_test_devices attached to it. A
// description that cannot be parsed gives null, and the name is then not set.
GstElement *create_test_element(GstDevice *device, const gchar *name) {
  const auto *launch = static_cast<const char *>(g_object_get_data(G_OBJECT(device), "launch"));
  // TRUE adds ghost pads for the unlinked pads inside, so the bin can be linked like a single
  // source element.
  GstElement *bin = gst_parse_bin_from_description(launch, TRUE, nullptr);
  if (bin != nullptr && name != nullptr) gst_object_set_name(GST_OBJECT(bin), name);
  return bin;
}

// GObject type names are unique in a process, so the static local registers the type once and
// later calls return the same value. The class initializer only replaces create_element; instances
// need no setup of their own.
GType test_device_type() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_DEVICE, "VelmoraTestMicrophone", sizeof(GstDeviceClass),
      [](gpointer klass, gpointer) {
        GST_DEVICE_CLASS(klass)->create_element = create_test_element;
      },
      sizeof(GstDevice), nullptr, GTypeFlags(0));
  return type;
}

// Builds a fresh list of device objects on each call, and the caller takes the list over.
// Appending keeps the order of the table.
GList *probe_test_devices(GstDeviceProvider *) {
  GList *list = nullptr;
  for (const TestDevice &d : test_devices) {
    GstCaps *caps = gst_caps_new_empty_simple("audio/x-raw");
    auto *device = GST_DEVICE(g_object_new(test_device_type(), "display-name", d.name,
                                           "device-class", d.device_class, "caps", caps, nullptr));
    // The device holds its own reference to the caps, so the local one is dropped here.
    gst_caps_unref(caps);
    // Only the pointer is stored, with no destroy function. That works because the launch texts
    // are string literals, which live as long as the process.
    g_object_set_data(G_OBJECT(device), "launch", const_cast<char *>(d.launch));
    list = g_list_append(list, device);
  }
  return list;
}

// Registered once, like the device type. Only probe is filled in, so this provider answers with a
// list when asked and never announces devices coming or going.
GType test_provider_type() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_DEVICE_PROVIDER, "VelmoraTestMicrophones", sizeof(GstDeviceProviderClass),
      [](gpointer klass, gpointer) {
        auto *provider = GST_DEVICE_PROVIDER_CLASS(klass);
        provider->probe = probe_test_devices;
        gst_device_provider_class_set_static_metadata(
            provider, "Velmora test microphones", "Source/Audio", "Test microphones", "Velmora");
      },
      sizeof(GstDeviceProvider), nullptr, GTypeFlags(0));
  return type;
}

// GStreamer must be initialized before a provider can be registered. A failed ASSERT here leaves
// only this function, not the test that called it, but the test is still marked as failed.
void offer_test_devices() {
  ASSERT_TRUE(media_player::initialize_gstreamer()) << media_player::initialize_gstreamer_error();
  ASSERT_TRUE(gst_device_provider_register(nullptr, "velmoratestmicrophones", GST_RANK_PRIMARY,
                                           test_provider_type()));
}

// Removes a plugin feature (an element or a device provider) from this process's registry.
void hide_feature(const char *name) {
  // A feature that is not installed is passed over quietly, so a test that needs an element gone
  // works on machines that never had it. The lookup returns a reference of its own, which has to
  // be released besides the one the registry drops. Nothing puts the feature back.
  GstRegistry *registry = gst_registry_get();
  if (GstPluginFeature *feature = gst_registry_lookup_feature(registry, name)) {
    gst_registry_remove_feature(registry, feature);
    gst_object_unref(feature);
  }
}

void hide_every_device_provider() {
  // The list is a copy with its own references, so removing features while walking it does not
  // disturb the loop. Freeing the list releases those references.
  GList *features =
      gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_DEVICE_PROVIDER_FACTORY);
  for (GList *item = features; item != nullptr; item = item->next)
    gst_registry_remove_feature(gst_registry_get(), GST_PLUGIN_FEATURE(item->data));
  gst_plugin_feature_list_free(features);
}

// "codec_name=opus" lines of the file's audio streams.
std::string probe_audio(const std::filesystem::path &file) {
  // nw=1 leaves out the section headers, so only key=value lines remain. The success flag of run
  // is dropped: when ffprobe fails, its output lacks the expected lines and the comparison in the
  // test fails instead.
  return run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
              "stream=codec_name,sample_rate,channels", "-of", "default=nw=1", file.string()})
      .second;
}

// An id has the form "class:name". No value means the default microphone. All other settings keep
// their defaults.
VoiceAudioConfig config_for(std::optional<std::string> device) {
  VoiceAudioConfig config;
  config.recording_device = std::move(device);
  return config;
}

// Gives each recording test an empty temporary folder and points TMPDIR at it. Tests can therefore
// tell from the folder's contents alone whether a recording file exists.
class Recording : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(media_player::initialize_gstreamer());
  }
  // Must stay declared before tmpdir_, whose initializer reads it: members are built in
  // declaration order.
  std::filesystem::path folder_ = velmora::testing::test_folder() / "tmp";
  velmora::testing::ScopedEnv tmpdir_{"TMPDIR", folder_.string()};
};

// Records until the level shows sound and at least `length` is recorded, then finishes.
std::expected<VoiceRecording, std::string> record(VoiceRecorder &recorder,
                                                  std::chrono::milliseconds length) {
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a timeout
  // finish() still runs, and the caller gets its result as well as this failure.
  EXPECT_TRUE(wait_for([&] { return recorder.level() > 0.0F && recorder.elapsed() >= length; }))
      << "no sound arrived";
  return recorder.finish();
}

TEST_F(Recording, TheDefaultMicrophoneRecordsOpusPausesAndResumes) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  auto recorder = VoiceRecorder::start(config_for(std::nullopt));
  ASSERT_TRUE(recorder) << recorder.error();
  VoiceRecorder &r = **recorder;
  // Sound has to be there before the pause. Otherwise the zero level checked below could just mean
  // that nothing had arrived yet.
  ASSERT_TRUE(wait_for([&] { return r.level() > 0.0F; })) << "the sine source never arrived";

  ASSERT_TRUE(r.pause());
  ASSERT_TRUE(r.pause()) << "pausing twice changes nothing";
  EXPECT_TRUE(r.is_paused());
  EXPECT_EQ(r.level(), 0.0F);
  // The first reading is kept for two checks: a second reading must equal it during the pause, and
  // the time after resuming must not fall below it, so the count goes on instead of starting
  // again.
  const auto held = r.elapsed();
  EXPECT_EQ(r.elapsed(), held) << "paused time stands still";

  ASSERT_TRUE(r.resume());
  ASSERT_TRUE(r.resume()) << "resuming while recording changes nothing";
  EXPECT_FALSE(r.is_paused());
  EXPECT_GE(r.elapsed(), held);

  // elapsed() counts the whole recording, so the 700 ms include what was recorded before the
  // pause.
  auto done = record(r, 700ms);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(done->path));
  // The parent folder shows that the recorder takes its place from TMPDIR.
  EXPECT_EQ(done->path.parent_path(), folder_);
  EXPECT_FALSE(done->pcm.empty());
  EXPECT_FALSE(done->transcript);
  // Comparing the whole text also proves that there is exactly one audio stream, since a second
  // one would add three more lines.
  EXPECT_EQ(probe_audio(done->path), "codec_name=opus\nsample_rate=48000\nchannels=1\n");
}

TEST_F(Recording, FinishingWhilePausedResumesFirst) {
  offer_test_devices();
  auto recorder = VoiceRecorder::start(config_for("Audio/Source:Test Square"));
  ASSERT_TRUE(recorder) << recorder.error();
  // Waiting for a loud level first makes sure that samples were captured before the pause, so an
  // empty result could not be blamed on timing.
  ASSERT_TRUE(wait_for([&] { return (*recorder)->level() > 0.5F; }));
  ASSERT_TRUE((*recorder)->pause());
  // Called while still paused. A paused live source delivers nothing more, so the recorder has to
  // run again for the stream to end and the file to be completed.
  auto done = (*recorder)->finish();
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->pcm.empty());
  EXPECT_NE(probe_audio(done->path).find("codec_name=opus"), std::string::npos);
}

TEST_F(Recording, WithoutTheWebrtcPluginTheChosenDeviceRecords) {
  offer_test_devices();
  // With the element gone, the recorder has to build its chain without it rather than fail.
  hide_feature("webrtcdsp");
  auto recorder = VoiceRecorder::start(config_for("Audio/Source:Test Square"));
  ASSERT_TRUE(recorder) << recorder.error();
  auto done = record(**recorder, 300ms);
  ASSERT_TRUE(done) << done.error();
  // The largest absolute sample. The source swings between full positive and negative scale, so an
  // unprocessed signal peaks near 1; the limit of 0.9 leaves room for format conversion and
  // resampling.
  float peak = 0;
  for (float s : done->pcm)
    peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.9F) << "the square wave reached the samples unprocessed";
}

TEST_F(Recording, AMicrophoneThatGaveNothingIsAnErrorAndTheFileStays) {
  offer_test_devices();
  // Starting succeeds although no buffer will ever come; the lack of sound is only reported by
  // finish().
  auto recorder = VoiceRecorder::start(config_for("Audio/Source:Test Mute"));
  ASSERT_TRUE(recorder) << recorder.error();
  auto done = (*recorder)->finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "microphone produced no voice audio");
  // Counts the directory entries. The folder holds nothing but this recording, so one entry means
  // that the file outlived the error.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1)
      << "after finish the caller owns the file";
}

TEST_F(Recording, AGoneMicrophoneMeansTheDefaultOne) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  // No device has this id. The recorder must fall back to the server's default source, and
  // record() then proves that real sound arrives, not just that the start succeeded.
  auto recorder = VoiceRecorder::start(config_for("Audio/Source:Unplugged headset"));
  ASSERT_TRUE(recorder) << recorder.error();
  auto done = record(**recorder, 300ms);
  ASSERT_TRUE(done) << done.error();
}

TEST_F(Recording, CancelAndDroppingDeleteTheFile) {
  offer_test_devices();
  {
    // The recorder is still alive when the folder is checked, so it is cancel() that removed the
    // file and not the destructor.
    auto recorder = VoiceRecorder::start(config_for("Audio/Source:Test Square"));
    ASSERT_TRUE(recorder) << recorder.error();
    (*recorder)->cancel();
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
  }
  {
    auto recorder = VoiceRecorder::start(config_for("Audio/Source:Test Square"));
    ASSERT_TRUE(recorder) << recorder.error();
    // Shows that the file exists while recording. Without this, the empty folder after the block
    // would prove nothing about the destructor.
    EXPECT_FALSE(std::filesystem::is_empty(folder_));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST(AudioDeviceScan, ThePrivateServerDevicesAreListedInputsFirst) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  auto devices = VoicePipeline::audio_devices();
  ASSERT_TRUE(devices) << devices.error();
  std::vector<std::string> ids;
  for (const auto &d : *devices)
    ids.push_back(d.id);
  // Gives the position of an id, or the size of the list when it is absent. That is why the checks
  // below compare with the size before they compare the two positions.
  const auto at = [&](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  // A PulseAudio sink also offers its output as a monitor source, so the one null sink appears
  // both as an input and as an output. Only their relative order is checked, because the server
  // may list other devices too.
  const auto monitor = at("Audio/Source:Monitor of Velmora_Test_Sink");
  const auto sink = at("Audio/Sink:Velmora_Test_Sink");
  ASSERT_LT(monitor, std::ssize(ids)) << testing::PrintToString(ids);
  ASSERT_LT(sink, std::ssize(ids)) << testing::PrintToString(ids);
  EXPECT_LT(monitor, sink);
}

TEST(AudioDeviceScan, NoSoundServerGivesAnEmptyList) {
  // Points at a socket path where no server listens. The scan still succeeds: finding no devices
  // is a valid answer, unlike a device monitor that cannot start at all.
  velmora::testing::ScopedEnv server("PULSE_SERVER",
                                     "unix:" + (velmora::testing::test_folder() / "none").string());
  auto devices = VoicePipeline::audio_devices();
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_EQ(*devices, std::vector<AudioDeviceInfo>{});
}

TEST(AudioDeviceScan, AMonitorThatCannotStartIsAnError) {
  ASSERT_TRUE(media_player::initialize_gstreamer());
  // With no provider left, the device monitor has nothing to start. Both users of the scan report
  // this, each with its own opening words.
  hide_every_device_provider();
  auto devices = VoicePipeline::audio_devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), "could not scan system audio devices: Failed to start");
  auto source = create_audio_source("Audio/Source:Mic");
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), "could not scan recording devices: Failed to start");
  // Works although every provider is gone, which shows that a name of only spaces is treated like
  // no name.
  auto blank = create_audio_source("   ");
  ASSERT_TRUE(blank) << "a blank name opens the default source without a scan";
  // New elements carry a floating reference. Sinking it makes the test the owner, so the unref
  // releases the element properly.
  gst_object_unref(gst_object_ref_sink(*blank));
}

TEST(AudioDeviceScan, ChosenDevicesMatchByExactClassAndName) {
  offer_test_devices();
  auto devices = VoicePipeline::audio_devices();
  ASSERT_TRUE(devices) << devices.error();
  std::vector<std::string> ids;
  for (const auto &d : *devices)
    ids.push_back(d.id);
  // The provider offers the square first, but it comes last among the inputs here, so the order is
  // made by the scan. The speaker follows the inputs.
  EXPECT_EQ(ids, (std::vector<std::string>{"Audio/Source:Test Ending", "Audio/Source:Test Mute",
                                           "Audio/Source:Test Square", "Audio/Sink:Test Speaker"}));
  auto source = create_audio_source("Audio/Source:Test Square");
  ASSERT_TRUE(source) << source.error();
  gst_object_ref_sink(*source);
  // The bin carries the same element name that the recorder's launch line gives to autoaudiosrc,
  // so code that looks the source up by name finds either kind.
  EXPECT_STREQ(GST_OBJECT_NAME(*source), "voice_recording_source");
  gst_object_unref(*source);
}

TEST(MicrophoneChain, WebrtcSettingsFollowTheConfiguration) {
  ASSERT_TRUE(media_player::initialize_gstreamer());
  // What the element should report for each setting. Off and Low share the value 0, so only the
  // suppression switch tells them apart.
  struct Case {
    NoiseSuppressionLevel level;
    bool suppression;
    int value;
  };
  for (const Case &c :
       {Case{NoiseSuppressionLevel::Off, false, 0}, Case{NoiseSuppressionLevel::Low, true, 0},
        Case{NoiseSuppressionLevel::Moderate, true, 1},
        Case{NoiseSuppressionLevel::High, true, 2}}) {
    VoiceAudioConfig config;
    config.noise_suppression = c.level;
    config.echo_cancellation = true; // without a probe it stays off
    auto dsp = create_webrtc_dsp(config);
    ASSERT_TRUE(dsp) << dsp.error();
    ASSERT_NE(*dsp, nullptr);
    gst_object_ref_sink(*dsp);
    // echo and value start with values that no case expects. A property that was not read would
    // therefore fail the checks instead of passing by chance.
    gboolean suppression = FALSE, echo = TRUE;
    int value = -1;
    g_object_get(*dsp, "noise-suppression", &suppression, "echo-cancel", &echo,
                 "noise-suppression-level", &value, nullptr);
    EXPECT_EQ(suppression != FALSE, c.suppression);
    EXPECT_EQ(value, c.value);
    EXPECT_FALSE(echo);
    gst_object_unref(*dsp);
  }
  hide_feature("webrtcdsp");
  // A missing plugin is a success that holds null, not an error. Callers have to test the pointer
  // as well as the result.
  auto none = create_webrtc_dsp(VoiceAudioConfig{});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

TEST(MicrophoneChain, EnumPropertyErrorsNameTheElement) {
  ASSERT_TRUE(media_player::initialize_gstreamer());
  // The error texts must use the element's own name, "tone", not the name of its factory.
  GstElement *element = gst_element_factory_make("audiotestsrc", "tone");
  gst_object_ref_sink(element);
  // The failures go step by step: a property that does not exist, one that exists but is a number
  // and not an enum, and an enum property given a value outside its list. The last call, with a
  // listed value, succeeds.
  EXPECT_EQ(set_enum_property(element, "shape", 1).error(),
            "GStreamer element tone has no shape property");
  EXPECT_EQ(set_enum_property(element, "freq", 1).error(),
            "GStreamer property tone.freq is not an enum");
  EXPECT_EQ(set_enum_property(element, "wave", 9999).error(),
            "GStreamer property tone.wave does not support enum value 9999");
  EXPECT_TRUE(set_enum_property(element, "wave", 1));
  gst_object_unref(element);
  auto missing = make_element("velmora-no-such-element");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not create GStreamer velmora-no-such-element: "));
}

TEST(LevelMonitor, AFullScaleSquareShowsFullLevel) {
  offer_test_devices();
  // Noise suppression would push a steady tone down, and the level could then not come near 1.
  hide_feature("webrtcdsp");
  VoiceAudioConfig config = config_for("Audio/Source:Test Square");
  // Above the allowed range: 5 is cut to 2, as volume() shows.
  config.input_volume = 5;
  auto monitor = MicrophoneLevelMonitor::start(config);
  ASSERT_TRUE(monitor) << monitor.error();
  EXPECT_EQ(monitor->volume(), 2.0);
  // Resampling to 16 kHz takes the square's highest harmonics away: a little under 1.
  EXPECT_TRUE(wait_for([&] { return monitor->level() >= 0.98F; })) << monitor->level();
  EXPECT_EQ(monitor->poll_error(), std::nullopt) << "a healthy monitor reports nothing";
}

TEST(LevelMonitor, ANegativeVolumeIsSilence) {
  offer_test_devices();
  VoiceAudioConfig config = config_for("Audio/Source:Test Square");
  // The lower end of the same range: -1 becomes 0 and does not invert the signal.
  config.input_volume = -1;
  auto monitor = MicrophoneLevelMonitor::start(config);
  ASSERT_TRUE(monitor) << monitor.error();
  EXPECT_EQ(monitor->volume(), 0.0);
  EXPECT_EQ(monitor->level(), 0.0F);
}

TEST(LevelMonitor, TheEndOfTheStreamIsReported) {
  offer_test_devices();
  auto monitor = MicrophoneLevelMonitor::start(config_for("Audio/Source:Test Ending"));
  ASSERT_TRUE(monitor) << monitor.error();
  std::optional<std::string> error;
  // The assignment inside the condition keeps the text that ended the wait, so the comparison
  // below need not ask the monitor again.
  EXPECT_TRUE(wait_for([&] { return (error = monitor->poll_error()).has_value(); }));
  // For GStreamer an end of stream is a normal event, but a microphone is not expected to end, so
  // the monitor turns it into an error text.
  EXPECT_EQ(error, "GStreamer microphone device stopped unexpectedly");
}

TEST(LevelMonitor, TheDefaultMicrophoneOfTheServer) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  auto monitor = MicrophoneLevelMonitor::start(VoiceAudioConfig{});
  ASSERT_TRUE(monitor) << monitor.error();
  // Noise suppression takes most of a steady tone away; some of it comes through.
  EXPECT_TRUE(wait_for([&] { return monitor->level() > 0.0F; }));
}

// ---- decoding and bars --------------------------------------------------------------------------

class Decoding : public ::testing::Test {
protected:
  std::filesystem::path folder_ = velmora::testing::test_folder();

  // A one-second 440 Hz tone with a small picture, as a WebM file.
  std::filesystem::path make_webm() {
    const auto file = folder_ / "note.webm";
    const auto made =
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f",
             "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=10", "-c:a", "libopus", "-c:v",
             "libvpx", "-y", file.string()});
    EXPECT_TRUE(made.first) << made.second;
    return file;
  }
};

TEST_F(Decoding, AWebmsAudioDecodesTo16kMono) {
  const auto file = make_webm();
  auto samples = VoicePipeline::decode_to_whisper_pcm(file, VoiceAudioConfig{});
  ASSERT_TRUE(samples) << samples.error();
  // One second at 16 kHz is 16000 samples. The margin of a tenth, 14400 to 17600, allows for what
  // the codec adds or cuts at the ends.
  EXPECT_NEAR(static_cast<double>(samples->size()), 16000.0, 1600.0);
  auto bars = VoicePipeline::waveform_file(file, 64);
  ASSERT_TRUE(bars) << bars.error();
  ASSERT_EQ(bars->size(), 64U);
  // Bars stay between the floor of 0.04 and 1, whatever the file holds.
  for (float bar : *bars) {
    EXPECT_GE(bar, 0.04F);
    EXPECT_LE(bar, 1.0F);
  }
  // At least one bar must rise well above the floor. With the scale used in voice_test.cpp, 2.4
  // times the square root of the loudness, 0.3 needs a loudness of only about 0.016.
  EXPECT_GT(*std::max_element(bars->begin(), bars->end()), 0.3F);
}

TEST_F(Decoding, ATruncatedFileIsAPreprocessingError) {
  const auto whole = make_webm();
  std::string bytes;
  {
    std::ifstream in(whole, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto cut = folder_ / "cut.webm";
  // The temporary stream closes at the end of this statement, so the 60 bytes are on disk before
  // the decoder opens the file. They are far too few to hold any of the sound.
  std::ofstream(cut, std::ios::binary).write(bytes.data(), 60);
  auto bars = VoicePipeline::waveform_file(cut, 64);
  ASSERT_FALSE(bars);
  EXPECT_TRUE(bars.error().starts_with("GStreamer audio preprocessing failed: ")) << bars.error();
}

// The element's name comes once, after the program's own words.
TEST_F(Decoding, AMissingPlaybinOrFakesinkIsNamedOnce) {
  const auto file = make_webm();
  ASSERT_TRUE(media_player::initialize_gstreamer()) << media_player::initialize_gstreamer_error();
  // The order of hiding matters. With only fakesink gone the error names fakesink; with both gone
  // it names playbin, so playbin is created first. Hiding playbin first would keep the fakesink
  // error from ever showing.
  hide_feature("fakesink");
  auto no_fakesink = VoicePipeline::decode_to_whisper_pcm(file, VoiceAudioConfig{});
  ASSERT_FALSE(no_fakesink);
  EXPECT_EQ(no_fakesink.error(), "could not create GStreamer fakesink: no element \"fakesink\"");
  hide_feature("playbin");
  auto no_playbin = VoicePipeline::waveform_file(file, 64);
  ASSERT_FALSE(no_playbin);
  EXPECT_EQ(no_playbin.error(), "could not create GStreamer playbin: no element \"playbin\"");
}

TEST_F(Decoding, MissingAndRelativePathsAreRefused) {
  auto missing = VoicePipeline::decode_to_whisper_pcm(folder_ / "absent.ogg", VoiceAudioConfig{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "audio file does not exist: " + (folder_ / "absent.ogg").string());
  // This file exists, so the refusal below is about the relative path and not about a missing
  // file.
  std::ofstream(folder_ / "here.ogg") << "x";
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  auto relative = VoicePipeline::decode_to_whisper_pcm("here.ogg", VoiceAudioConfig{});
  // Restored before the checks, because a failed ASSERT leaves the test at once and would skip it.
  std::filesystem::current_path(previous);
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().starts_with("could not create audio URI: ")) << relative.error();
}

} // namespace
} // namespace voice_capture_test
