/*
 * Plays a media file through a GStreamer pipeline and reports what came out of each track's
 * decoder. The demuxer announces its tracks while running, and link_track then hangs a decoding
 * branch on each one, with count_frame as a probe behind the decoder. Both callbacks run on
 * GStreamer's streaming threads and write into one Found under its lock. check_webm waits for the
 * end of the stream, an error or 60 seconds, and stops the pipeline before it copies the report.
 */
#include "support/webm_check.hpp"

#include <gst/gst.h>

#include <memory>
#include <mutex>

namespace velmora::testing {
namespace {

struct Found {
  std::mutex lock;
  WebmReport report;
};

// Allocated per track and owned by its pad probe, whose destroy callback deletes it; found is
// borrowed and must outlive the pipeline's run.
struct Branch {
  Found *found = nullptr;
  bool video = false;
};

GstPadProbeReturn count_frame(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  const auto &branch = *static_cast<Branch *>(data);
  const GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  const std::lock_guard guard(branch.found->lock);
  WebmReport &report = branch.found->report;
  // link_track fills this entry before it installs the probe, so it exists by the first buffer.
  WebmTrack &track = *(branch.video ? report.video : report.audio);
  ++track.frames;
  if (GST_BUFFER_PTS_IS_VALID(buffer)) {
    // Times are in nanoseconds: a frame at 2000000000 lasting 20000000 ends at 2020000000. Keeping
    // the largest end makes the result independent of buffer order.
    const std::uint64_t end =
        GST_BUFFER_PTS(buffer) +
        (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    if (end > track.last_end) track.last_end = end;
  }
  // A field the caps lack leaves the report's number as it was.
  if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    if (branch.video) {
      gst_structure_get_int(s, "width", &report.width);
      gst_structure_get_int(s, "height", &report.height);
    } else {
      gst_structure_get_int(s, "rate", &report.rate);
      gst_structure_get_int(s, "channels", &report.channels);
    }
    gst_caps_unref(caps);
  }
  return GST_PAD_PROBE_OK;
}

void link_track(GstElement *demux, GstPad *pad, gpointer data) {
  auto *found = static_cast<Found *>(data);
  GstCaps *caps = gst_pad_get_current_caps(pad);
  const std::string codec =
      caps != nullptr ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
  if (caps != nullptr) gst_caps_unref(caps);
  // A track that is not video, one without caps included, is filed as audio. Codecs other than VP8
  // and Opus pass through identity, so their frames are counted still encoded.
  const bool video = codec.starts_with("video/");
  const char *decoder = codec == "video/x-vp8"    ? "vp8dec"
                        : codec == "audio/x-opus" ? "opusdec"
                                                  : "identity";
  {
    const std::lock_guard guard(found->lock);
    (video ? found->report.video : found->report.audio) = WebmTrack{codec, 0, 0};
  }
  const std::string description =
      // Unbounded: one track may run ahead of the other by more than a queue's default second.
      std::string("queue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! ") + decoder +
      " name=decoder ! fakesink sync=false";
  GstElement *bin = gst_parse_bin_from_description(description.c_str(), TRUE, nullptr);
  if (bin == nullptr) return;
  GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(demux));
  gst_bin_add(GST_BIN(pipeline), bin);
  GstElement *decoded = gst_bin_get_by_name(GST_BIN(bin), "decoder");
  GstPad *out = gst_element_get_static_pad(decoded, "src");
  // The probe goes in before the pads are linked, so no frame passes uncounted.
  gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, count_frame, new Branch{found, video},
                    [](gpointer branch) { delete static_cast<Branch *>(branch); });
  gst_object_unref(out);
  gst_object_unref(decoded);
  // An element added to a running pipeline does not take over its state by itself, and would not
  // accept data until it does.
  gst_element_sync_state_with_parent(bin);
  GstPad *in = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, in);
  gst_object_unref(in);
  gst_object_unref(pipeline);
}

} // namespace

std::expected<WebmReport, std::string> check_webm(const std::filesystem::path &file) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return std::unexpected("no GStreamer");
  GstElement *pipeline = gst_pipeline_new("webm-check");
  GstElement *source = gst_element_factory_make("filesrc", nullptr);
  GstElement *demux = gst_element_factory_make("matroskademux", nullptr);
  g_object_set(source, "location", file.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, demux, nullptr);
  gst_element_link(source, demux);
  Found found;
  g_signal_connect(demux, "pad-added", G_CALLBACK(link_track), &found);

  std::expected<WebmReport, std::string> result = std::unexpected("timed out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  // The pipeline posts end of stream once all its sinks have reached it, so the linked tracks are
  // fully counted by then.
  GstMessage *message = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    result = std::unexpected(std::string(error != nullptr ? error->message : "error"));
    if (error != nullptr) g_error_free(error);
  }
  // Going to NULL ends the streaming threads, so no callback touches found during the copy below
  // or after it leaves scope.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    const std::lock_guard guard(found.lock);
    result = found.report;
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return result;
}

} // namespace velmora::testing
