// The camera list and the camera recorder against test cameras and a test microphone that a
// device provider of this process offers (live test sources). Files are checked with ffprobe.
#include "client_core/video/video.hpp"

#include "client_core/child_process.hpp"
#include "client_core/media_player.hpp"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace video_capture_test {
namespace {

using namespace client_core::video;
namespace cp = client_core::child_process;
using namespace std::chrono_literals;

// Polls every 10 ms and stops calling the condition once it holds, so a condition may also store
// what it fetched, as the frame tests do. The limit is generous because it is reached only by a
// failing test.
bool wait_for(const std::function<bool()> &done, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline: the condition may have come true during the final sleep.
  return done();
}

// Returns what the program printed. If it cannot be started, the reason is returned in place of
// the output, so a failed comparison shows it.
std::string run(const std::vector<std::string> &argv) {
  auto child = cp::spawn_from_path(argv, {.input = cp::Stream::null, .output = cp::Stream::pipe});
  if (!child) return child.error();
  std::string out;
  char buffer[4096];
  // The pipe is read to its end before the child is waited for; the other way round, a child that
  // filled the pipe would block and never exit.
  for (ssize_t got; (got = ::read(child->output_fd(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(got));
  (void)child->wait();
  return out;
}

// One key=value per line with no section lines around them, so a test can compare the codec and
// both dimensions as one string.
std::string probe_video_size(const std::filesystem::path &file) {
  return run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
              "stream=codec_name,width,height", "-of", "default=nw=1", file.string()});
}

double probe_duration(const std::filesystem::path &file) {
  const std::string out = run({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                               "-of", "default=nw=1:nk=1", file.string()});
  // No output becomes -1, which is below any length a test accepts.
  return std::stod(out.empty() ? "-1" : out);
}

// One row per device the provider offers. Devices keep the launch pointer itself, not a copy, so
// these must be strings that live as long as the process.
struct TestDevice {
  const char *name;
  const char *device_class;
  const char *caps;
  const char *launch;
};

// "Test Camera" names its smaller mode first (307200 pixels against 921600), so recording the
// larger one cannot come from taking the first. Both modes of "Test Equal" have 921600 pixels. The
// twins share class and name, and so their id. The microphone must not appear among the cameras.
constexpr TestDevice test_devices[] = {
    {"Test Camera", "Video/Source",
     "video/x-raw,width=640,height=480,framerate=30/1;"
     "video/x-raw,width=1280,height=720,framerate=30/1",
     "videotestsrc is-live=true pattern=white"},
    {"Test Equal", "Video/Source",
     "video/x-raw,width=1280,height=720,framerate=30/1;"
     "video/x-raw,width=720,height=1280,framerate=30/1",
     "videotestsrc is-live=true"},
    // No fixed size: linked with the whole of what it offers.
    {"Test Ranged", "Video/Source", "video/x-raw,width=[16,4096],height=[16,4096]",
     "videotestsrc is-live=true"},
    {"Test Twin", "Video/Source", "video/x-raw,width=320,height=240", "videotestsrc is-live=true"},
    {"Test Twin", "Video/Source", "video/x-raw,width=320,height=240", "videotestsrc is-live=true"},
    {"Test Microphone", "Audio/Source", "audio/x-raw", "audiotestsrc is-live=true"},
};

// Called by GStreamer when a device is to be opened. The launch text was attached to the device by
// the probe; TRUE gives the bin a pad for the unlinked end of its source, without which nothing
// could be linked to it.
GstElement *create_test_element(GstDevice *device, const gchar *name) {
  const auto *launch = static_cast<const char *>(g_object_get_data(G_OBJECT(device), "launch"));
  GstElement *bin = gst_parse_bin_from_description(launch, TRUE, nullptr);
  if (bin != nullptr && name != nullptr) gst_object_set_name(GST_OBJECT(bin), name);
  return bin;
}

// Type names are unique within a process, so the static local registers the type once and hands
// out the same id afterwards. The instance has no fields of its own; its launch text travels as
// object data.
GType test_device_type() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_DEVICE, "VelmoraTestCamera", sizeof(GstDeviceClass),
      [](gpointer klass, gpointer) {
        GST_DEVICE_CLASS(klass)->create_element = create_test_element;
      },
      sizeof(GstDevice), nullptr, GTypeFlags(0));
  return type;
}

// Set when the machine should have no camera at all (a monitor without providers won't start).
bool unplugged = false;

// Builds fresh devices on each call, in table order, and leaves the list to the caller. The flag
// is read here, so setting it affects the next probe while the provider itself stays registered.
GList *probe_test_devices(GstDeviceProvider *) {
  GList *list = nullptr;
  if (unplugged) return list;
  for (const TestDevice &d : test_devices) {
    GstCaps *caps = gst_caps_from_string(d.caps);
    auto *device = GST_DEVICE(g_object_new(test_device_type(), "display-name", d.name,
                                           "device-class", d.device_class, "caps", caps, nullptr));
    // The device holds its own reference to the caps by now; this drops the one made by parsing.
    gst_caps_unref(caps);
    // The cast only satisfies the untyped pointer parameter: the text is read back as const, and
    // with no destroy function given nobody frees it.
    g_object_set_data(G_OBJECT(device), "launch", const_cast<char *>(d.launch));
    list = g_list_append(list, device);
  }
  return list;
}

GType test_provider_type() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_DEVICE_PROVIDER, "VelmoraTestCameras", sizeof(GstDeviceProviderClass),
      [](gpointer klass, gpointer) {
        auto *provider = GST_DEVICE_PROVIDER_CLASS(klass);
        // Only a probe is supplied, with no start function: the provider answers when asked for
        // its devices but announces no later changes.
        provider->probe = probe_test_devices;
        // Device filters are matched against the words of this class too, so it needs Source,
        // Audio and Video for both the cameras and the microphone to be found.
        gst_device_provider_class_set_static_metadata(provider, "Velmora test cameras",
                                                      "Source/Audio/Video", "Test cameras", "Velmora");
      },
      sizeof(GstDeviceProvider), nullptr, GTypeFlags(0));
  return type;
}

void hide_every_device_provider() {
  GList *features =
      gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_DEVICE_PROVIDER_FACTORY);
  // The list is a copy holding its own references, so features can leave the registry while it is
  // walked; freeing it releases those references.
  for (GList *item = features; item != nullptr; item = item->next)
    gst_registry_remove_feature(gst_registry_get(), GST_PLUGIN_FEATURE(item->data));
  gst_plugin_feature_list_free(features);
}

// Only the test devices: the machine's own would make the lists depend on it.
void offer_test_devices() {
  // Must come first, since the registry used below exists only once GStreamer is initialised.
  ASSERT_TRUE(media_player::initialize_gstreamer()) << media_player::initialize_gstreamer_error();
  hide_every_device_provider();
  // Runs before each camera test. The step above has also removed the provider registered for the
  // test before, so the devices are not offered twice.
  ASSERT_TRUE(gst_device_provider_register(nullptr, "velmoratestcameras", GST_RANK_PRIMARY,
                                           test_provider_type()));
}

// The microphone's id is class and name without the closing colon that the camera ids in these
// tests carry.
client_core::voice::VoiceAudioConfig test_microphone() {
  client_core::voice::VoiceAudioConfig config;
  config.recording_device = "Audio/Source:Test Microphone";
  return config;
}

// Points TMPDIR at a folder of the test's own, so whatever a recorder leaves there can be counted.
// The folder member must stay declared before the variable's guard, which is initialised from it.
class Camera : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_);
    offer_test_devices();
  }
  // Counts direct entries only: a recording's folder is one, whatever it holds.
  size_t files_in_temp() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_), {}));
  }
  std::filesystem::path folder_ = velmora::testing::test_folder() / "tmp";
  velmora::testing::ScopedEnv tmpdir_{"TMPDIR", folder_.string()};
};

// Merging joins the alias lists and keeps repeats, so two devices "1" give {"1", "1"}. By bytes
// "A" (65) comes before "a" (97) and "b" (98); the two named "A" stay in the order 2, 4.
TEST(CameraList, EqualIdsMergeTheirAliasesAndNamesSortByBytes) {
  const auto device = [](std::string id, std::string name) {
    return CameraDevice{id, std::move(name), {id}};
  };
  const auto merged = merge_camera_devices(
      {device("1", "b"), device("2", "A"), device("1", "b"), device("3", "a"), device("4", "A")});
  const std::vector<CameraDevice> expected{
      {"2", "A", {"2"}}, {"4", "A", {"4"}}, {"3", "a", {"3"}}, {"1", "b", {"1", "1"}}};
  EXPECT_EQ(merged, expected);
}

TEST(CameraPreview, RowsAreCopiedByTheStrideAndAShortBufferIsRefused) {
  // Two rows of one pixel, 8 bytes apart: the padding never reaches the frame.
  const std::vector<uint8_t> padded{1, 2, 3, 4, 99, 99, 99, 99, 5, 6, 7, 8};
  EXPECT_EQ(packed_rgba(padded, 1, 2, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The last row needs no padding after it: 8 bytes of stride plus 4 of pixels make 12, so 11 is
  // one too few.
  EXPECT_EQ(packed_rgba(std::span(padded).first(11), 1, 2, 8), std::nullopt) << "short";
  EXPECT_EQ(packed_rgba(padded, 1, 2, 3), std::nullopt) << "a row wider than its stride";
  EXPECT_EQ(packed_rgba(padded, 0, 2, 8), std::nullopt);
  // SIZE_MAX rows times a stride of 8 would wrap around to a small number and pass a careless
  // length check.
  EXPECT_EQ(packed_rgba(padded, 1, SIZE_MAX, 8), std::nullopt) << "no overflow";
}

TEST_F(Camera, TheListHoldsTheTestCamerasWithTwinsMerged) {
  auto cameras = camera_devices();
  ASSERT_TRUE(cameras) << cameras.error();
  std::vector<std::string> names;
  for (const auto &c : *cameras)
    names.push_back(c.display_name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Test Camera", "Test Equal", "Test Ranged", "Test Twin"}));
  EXPECT_EQ((*cameras)[0].id, "Video/Source:Test Camera:");
  // Both twins have the same id, so the merged entry lists it twice.
  EXPECT_EQ((*cameras)[3].aliases, (std::vector<std::string>(2, "Video/Source:Test Twin:")));
}

TEST_F(Camera, ALargerModeIsRecordedAndThePreviewIsSquareWithBars) {
  auto recorder = open_camera("Video/Source:Test Camera:", test_microphone(), true);
  ASSERT_TRUE(recorder) << recorder.error();
  std::optional<client_core::voice::CameraFrame> frame;
  // The frame is stored from within the condition, because a frame that has been taken is not
  // handed out again.
  ASSERT_TRUE(wait_for([&] { return (frame = (*recorder)->take_frame()).has_value(); }));
  EXPECT_EQ(frame->side, 640);
  ASSERT_EQ(frame->rgba.size(), 640U * 640U * 4U);
  // Reads the red byte only, enough to tell white from black. A 1280x720 picture fitted to 640
  // wide is 360 high, leaving bars of 140 rows: rows 10 and 630 fall in the bars, row 320 in the
  // picture.
  const auto pixel = [&](int x, int y) { return frame->rgba[(size_t(y) * 640 + size_t(x)) * 4]; };
  EXPECT_LT(pixel(320, 10), 30) << "a black bar above";
  EXPECT_GT(pixel(320, 320), 220) << "the white picture between";
  EXPECT_LT(pixel(320, 630), 30) << "a black bar below";
  ASSERT_TRUE(wait_for([&] { return (*recorder)->duration() >= 700ms; }));
  EXPECT_FALSE((*recorder)->poll());
  auto draft = (*recorder)->finish_draft();
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(probe_video_size(draft->path()), "codec_name=vp8\nwidth=1280\nheight=720\n");
  EXPECT_TRUE(draft->dir().filename().string().starts_with("qiv-video-"));
  EXPECT_EQ(draft->path().parent_path(), draft->dir());
}

// 1280x720 and 720x1280 tie on area, and the one listed second wins.
TEST_F(Camera, OfEqualAreasTheLaterModeIsRecorded) {
  auto recorder = open_camera("Video/Source:Test Equal:", test_microphone(), true);
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(wait_for([&] { return (*recorder)->duration() >= 500ms; }));
  auto draft = (*recorder)->finish_draft();
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(probe_video_size(draft->path()), "codec_name=vp8\nwidth=720\nheight=1280\n");
}

TEST_F(Camera, ACameraWithoutAFixedSizeIsLinkedWithAllItOffers) {
  auto recorder = open_camera("Video/Source:Test Ranged:", test_microphone(), true);
  ASSERT_TRUE(recorder) << recorder.error();
  std::optional<client_core::voice::CameraFrame> frame;
  ASSERT_TRUE(wait_for([&] { return (frame = (*recorder)->take_frame()).has_value(); }));
  EXPECT_EQ(frame->side, 640);
  ASSERT_TRUE(wait_for([&] { return (*recorder)->duration() >= 500ms; }));
  auto draft = (*recorder)->finish_draft();
  ASSERT_TRUE(draft) << draft.error();
  // Only the codec is checked: the size is settled between the linked elements, not by a listed
  // mode.
  EXPECT_TRUE(probe_video_size(draft->path()).starts_with("codec_name=vp8\n"));
}

TEST_F(Camera, TheLengthLimitEndsTheRecordingByItself) {
  auto opened = open_camera("Video/Source:Test Camera:", test_microphone(), true, 2s);
  ASSERT_TRUE(opened) << opened.error();
  CameraRecorder &recorder = **opened;
  // Polling goes on while waiting and must report nothing even when the limit is reached; the end
  // shows in stopped() alone.
  ASSERT_TRUE(wait_for([&] {
    EXPECT_FALSE(recorder.poll());
    return recorder.stopped();
  }));
  // The call succeeds but changes nothing, so a late press of pause is no error.
  EXPECT_TRUE(recorder.toggle_pause());
  EXPECT_FALSE(recorder.is_paused()) << "no pause after the limit";
  ASSERT_TRUE(wait_for([&] { return recorder.duration() >= 2s; }));
  // The duration is held at exactly the limit, not at the last frame that arrived.
  EXPECT_EQ(recorder.duration(), 2s);
  auto draft = recorder.finish_draft();
  ASSERT_TRUE(draft) << draft.error() << " (finish after the limit sends no second end of stream)";
  const double seconds = probe_duration(draft->path());
  EXPECT_GT(seconds, 1.5);
  EXPECT_LE(seconds, 2.0);
}

TEST_F(Camera, PausedTimeDoesNotCount) {
  auto opened = open_camera(std::nullopt, test_microphone(), true);
  ASSERT_TRUE(opened) << opened.error();
  CameraRecorder &recorder = **opened;
  ASSERT_TRUE(wait_for([&] { return recorder.duration() >= 300ms; }));
  ASSERT_TRUE(recorder.toggle_pause());
  EXPECT_TRUE(recorder.is_paused());
  const auto held = recorder.duration();
  std::this_thread::sleep_for(50ms); // only to let time pass for the check below
  EXPECT_EQ(recorder.duration(), held);
  ASSERT_TRUE(recorder.toggle_pause());
  EXPECT_FALSE(recorder.is_paused());
  // Counting resumes from the held value: if 310 ms were held, this waits for 610 ms, and the
  // pause adds nothing.
  ASSERT_TRUE(wait_for([&] { return recorder.duration() >= held + 300ms; }));
  auto draft = recorder.finish_draft();
  ASSERT_TRUE(draft) << draft.error();
}

// With the last argument false there are frames but no recording: no folder is made, the duration
// stays zero and finishing is an error.
TEST_F(Camera, APreviewGivesNoVideoAndTakesFramesOnce) {
  auto recorder = open_camera(std::nullopt, test_microphone(), false);
  ASSERT_TRUE(recorder) << recorder.error();
  EXPECT_EQ(files_in_temp(), 0U);
  ASSERT_TRUE(wait_for([&] { return (*recorder)->take_frame().has_value(); }));
  EXPECT_EQ((*recorder)->duration(), 0ns);
  auto draft = (*recorder)->finish_draft();
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error(), "Camera produced no video");
}

// The recorder owns the folder until it is finished, then the draft does: in the second half the
// recorder is still alive when the folder goes.
TEST_F(Camera, DroppingTheRecorderOrTheDraftRemovesTheFolder) {
  {
    auto recorder = open_camera(std::nullopt, test_microphone(), true);
    ASSERT_TRUE(recorder) << recorder.error();
    EXPECT_EQ(files_in_temp(), 1U);
  }
  EXPECT_EQ(files_in_temp(), 0U);
  auto recorder = open_camera(std::nullopt, test_microphone(), true);
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_TRUE(wait_for([&] { return (*recorder)->duration() >= 300ms; }));
  {
    auto draft = (*recorder)->finish_draft();
    ASSERT_TRUE(draft) << draft.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(draft->path()));
  }
  EXPECT_EQ(files_in_temp(), 0U);
}

// Other cameras are present for the first call, yet none replaces the chosen one. Only a call
// without a choice takes any camera, and it has its own message when there is none.
TEST_F(Camera, AChosenCameraThatIsGoneIsUnavailable) {
  auto gone = open_camera("Video/Source:Unplugged:", test_microphone(), false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("The selected camera is unavailable; ")) << gone.error();
  unplugged = true;
  auto none = open_camera("Video/Source:Test Camera:", test_microphone(), false);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("The selected camera is unavailable; ")) << none.error();
  auto any = open_camera(std::nullopt, test_microphone(), false);
  ASSERT_FALSE(any);
  EXPECT_EQ(any.error(), "No connected camera was found; check camera access in system settings");
}

} // namespace
} // namespace video_capture_test
