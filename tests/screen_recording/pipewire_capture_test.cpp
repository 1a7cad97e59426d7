// The capture's descriptor and node id feed a real PipeWire source: the portal (played on the
// test's bus) hands out a connection to the test's PipeWire daemon and the node of a stand-in
// screen stream (tests/support/run-with-pipewire.sh), and `pipewiresrc` delivers its frames.
#include "screen_recording/capture_wayland.hpp"

#include "client_core/media_player.hpp"
#include "screen_recording/recorder_support.hpp"
#include "support/fake_portal.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "support/webm_check.hpp"

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using screen_recording::Command;
using screen_recording::capture_wayland::Capture;
using velmora::testing::FakePortal;

// A fresh connection to the test's PipeWire daemon, as the desktop's portal would open one.
int pipewire_socket() {
  // The test's own home moves XDG_RUNTIME_DIR; the session's folder is kept here.
  const char *runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (runtime == nullptr) return -1;
  const std::string path = std::string(runtime) + "/pipewire-0";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The process's descriptors with what each refers to.
std::set<std::string> open_descriptors() {
  std::set<std::string> open;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       it != std::filesystem::directory_iterator(); ++it) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(it->path(), ignored).string();
    // The listing's own descriptor is not one of the process's.
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    open.insert(it->path().filename().string() + " " + target);
  }
  return open;
}

// Those of `now` that were not open in `before`.
std::vector<std::string> added(const std::set<std::string> &before,
                               const std::set<std::string> &now) {
  std::vector<std::string> extra;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                      std::back_inserter(extra));
  return extra;
}

struct PipelineUnref {
  void operator()(GstElement *pipeline) const {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
};

TEST(PipeWireCapture, TheFramesOfTheChosenScreenComeThroughTheCapture) {
  const char *node = std::getenv("VELMORA_TEST_SCREEN_NODE");
  ASSERT_NE(node, nullptr) << "runs inside tests/support/run-with-pipewire.sh";
  ASSERT_TRUE(media_player::initialize_gstreamer()) << media_player::initialize_gstreamer_error();

  FakePortal portal(
      {.streams = {static_cast<std::uint32_t>(std::stoul(node))}, .remote = pipewire_socket});
  ASSERT_TRUE(portal.start());
  // The process's portal connection and GStreamer's registry stay for the process; everything
  // the capture opens is gone after it.
  ASSERT_TRUE(screen_recording::portal::connection().has_value());
  const auto before = open_descriptors();

  auto [sender, commands] = common::channel::Channel<Command>::unbounded();
  auto started = Capture::start(commands);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(started->has_value());
  Capture &capture = **started;
  EXPECT_EQ(capture.node_id(), std::stoul(node));

  const std::string description =
      "pipewiresrc name=wayland_screen fd=" + std::to_string(capture.fd()) +
      " path=" + std::to_string(capture.node_id()) +
      " always-copy=true keepalive-time=200 ! video/x-raw ! "
      "capssetter caps=video/x-raw,pixel-aspect-ratio=(fraction)1/1 ! appsink name=frames "
      "sync=false";
  GError *error = nullptr;
  std::unique_ptr<GstElement, PipelineUnref> pipeline(
      gst_parse_launch(description.c_str(), &error));
  ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "frames");
  ASSERT_NE(sink, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
  ASSERT_NE(sample, nullptr) << "no frame of the stand-in screen";
  const GstStructure *caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  int width = 0;
  int height = 0;
  gst_structure_get_int(caps, "width", &width);
  gst_structure_get_int(caps, "height", &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  gst_sample_unref(sample);
  gst_object_unref(sink);

  // The recorder drops the capture only after its pipeline is finished with the stream.
  pipeline.reset();
  started->reset();
  EXPECT_EQ(portal.methods().back(), "Close");
  // PipeWire's own threads let go of their descriptors a moment after the pipeline ends.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!added(before, open_descriptors()).empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(added(before, open_descriptors()), std::vector<std::string>{});
}

// The whole Wayland path as the program takes it: the portal's dialogue, the stand-in screen
// through pipewiresrc with the pause timeline, the desktop sound from a PulseAudio monitor, and
// the portal session closed once the file has its name.
TEST(PipeWireCapture, ARecordingOfTheChosenScreenIsSavedAndTheSessionClosed) {
  const char *node = std::getenv("VELMORA_TEST_SCREEN_NODE");
  ASSERT_NE(node, nullptr) << "runs inside tests/support/run-with-pipewire.sh";
  velmora::testing::PulseServer pulse(velmora::testing::test_folder() / "pulse");
  ASSERT_TRUE(pulse.ready());
  velmora::testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  FakePortal portal(
      {.streams = {static_cast<std::uint32_t>(std::stoul(node))}, .remote = pipewire_socket});
  ASSERT_TRUE(portal.start());

  const auto folder = velmora::testing::test_folder() / "Recordings";
  auto started = screen_recording::Recorder::start(folder, {});
  ASSERT_TRUE(started.has_value()) << started.error();
  velmora::testing::Watched run(std::move(*started));
  ASSERT_TRUE(run.wait_for(screen_recording::State::Recording));
  // The monitor's sound may start a while after the picture.
  while (run.recorder().elapsed_seconds() < 3)
    std::this_thread::sleep_for(10ms);
  run.send(Command::Pause);
  ASSERT_TRUE(run.wait_for(screen_recording::State::Paused));
  run.send(Command::Resume);
  ASSERT_TRUE(run.wait_for(screen_recording::State::Recording));
  run.send(Command::Stop);
  const auto &outcome = run.finished();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(portal.methods().back(), "Close");

  const auto report = velmora::testing::check_webm(**outcome);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->video && report->audio);
  EXPECT_EQ(report->video->codec, "video/x-vp8");
  EXPECT_EQ(report->audio->codec, "audio/x-opus");
  EXPECT_EQ(report->width, 320);
  EXPECT_EQ(report->height, 240);
}

} // namespace
