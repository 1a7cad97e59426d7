/*
 * Builds a GStreamer pipeline from a text description and wraps it in a recorder that owns it.
 * GStreamer is initialised before the description is parsed, and playback starts once the recorder
 * exists. From then on the caller polls: errors come off the pipeline's bus and pictures out of
 * its appsink, neither call waiting.
 */
#include "test_camera.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "client_core/media_player.hpp"

namespace velmora::testing {

namespace {

// Must match the width and height in the pipeline texts: a picture is 32 * 32 * 4 = 4096 bytes.
constexpr int side = 32;

const char *description(CameraKind kind) {
  switch (kind) {
  case CameraKind::live:
    return "videotestsrc is-live=true pattern=ball ! "
           "video/x-raw,format=RGBA,width=32,height=32,framerate=30/1 ! "
           "appsink name=sink max-buffers=1 drop=true sync=false";
  // The valve discards each buffer, so the pipeline plays without an error while the sink stays
  // empty.
  case CameraKind::dark:
    return "videotestsrc is-live=true ! valve drop=true ! "
           "video/x-raw,format=RGBA,width=32,height=32,framerate=30/1 ! "
           "appsink name=sink max-buffers=1 drop=true sync=false";
  // No converter stands between the RGBA and I420 filters, so they can't agree on a format.
  case CameraKind::broken:
    return "videotestsrc ! video/x-raw,format=RGBA,width=32,height=32 ! "
           "capsfilter caps=video/x-raw,format=I420 ! appsink name=sink";
  }
  return "";
}

class TestCamera final : public client_core::voice::VideoRecorder {
public:
  TestCamera(GstElement *pipeline, GstElement *sink) : pipeline_(pipeline), sink_(sink) {}
  ~TestCamera() override {
    // An element must reach the NULL state before its last reference goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }

  std::optional<std::string> poll() override {
    GstBus *bus = gst_element_get_bus(pipeline_);
    std::optional<std::string> error;
    // Empties the bus but keeps the first error, so a later call reports only newer ones.
    while (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      if (!error) {
        GError *e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        error = e != nullptr ? e->message : "camera error";
        if (e != nullptr) g_error_free(e);
      }
      gst_message_unref(message);
    }
    gst_object_unref(bus);
    return error;
  }

  std::optional<client_core::voice::CameraFrame> take_frame() override {
    std::optional<client_core::voice::CameraFrame> newest;
    // A zero timeout ends the loop once the sink is empty; the last full-sized picture wins.
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0)) {
      GstBuffer *buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size >= static_cast<gsize>(side) * side * 4)
          newest = client_core::voice::CameraFrame{
              side, std::vector<uint8_t>(map.data, map.data + side * side * 4)};
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
    return newest;
  }

private:
  GstElement *pipeline_;
  GstElement *sink_;
};

} // namespace

std::expected<std::unique_ptr<client_core::voice::VideoRecorder>, std::string>
open_test_camera(CameraKind kind) {
  if (!media_player::initialize_gstreamer())
    return std::unexpected(media_player::initialize_gstreamer_error());
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(description(kind), &error);
  if (error != nullptr) {
    std::string text = error->message;
    g_error_free(error);
    // Parsing can set an error and still return a partial pipeline.
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return std::unexpected(text);
  }
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  auto camera = std::make_unique<TestCamera>(pipeline, sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  return camera;
}

} // namespace velmora::testing
