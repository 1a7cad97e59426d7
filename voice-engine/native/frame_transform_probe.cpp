/*
 * Copies encoded GStreamer buffers into frames, runs them through the slot's current transformer
 * and swaps the result back into the pipeline, all inside a pad probe. This relies on the
 * transformer answering on the calling thread: run_transform points a thread-local at its own
 * stack, and the callback registered by set fills it. On receive, a probe on the depayloader's
 * sink notes what the packets carried, and one on its source finds that again by PTS. The slot's
 * mutex covers the transformer pointer and the packet list, but is not held while a frame is
 * transformed.
 */
#include "native/frame_transform_probe.hpp"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace livekit_ffi {
namespace {

// Counts entries, not packets: a run of packets sharing one PTS takes a single entry.
constexpr std::size_t kRememberedPackets = 64;

// What the transformer passed on during one synchronous Transform on this thread.
thread_local std::unique_ptr<TransformableFrame> *caught = nullptr;

// The caps serve as a key that tells this meta from other reference timestamps on the same buffer.
// They are created once and kept for the life of the process.
GstCaps *capture_caps() {
  static GstCaps *caps = gst_caps_new_empty_simple("timestamp/x-velmora-capture-us");
  return caps;
}
GstCaps *rtp_caps() {
  static GstCaps *caps = gst_caps_new_empty_simple("timestamp/x-velmora-rtp");
  return caps;
}

std::optional<uint64_t> reference_of(GstBuffer *buffer, GstCaps *caps) {
  GstReferenceTimestampMeta *meta = gst_buffer_get_reference_timestamp_meta(buffer, caps);
  if (meta == nullptr) {
    return std::nullopt;
  }
  return meta->timestamp;
}

// Gives an empty string while the pad has no caps. The name belongs to the caps, so it is copied
// before they are released.
std::string mime_of(GstPad *pad) {
  std::string mime;
  if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
    if (gst_caps_get_size(caps) > 0) {
      mime = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    }
    gst_caps_unref(caps);
  }
  return mime;
}

// Runs the frame through the transformer; the probe's buffer becomes what came out, or the
// frame is dropped when nothing did.
GstPadProbeReturn run_transform(GstPadProbeInfo *info, FrameTransformerInterface &transformer,
                                std::unique_ptr<TransformableFrame> frame) {
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::unique_ptr<TransformableFrame> out;
  caught = &out;
  transformer.Transform(std::move(frame));
  // Cleared before `out` leaves scope, so that a later callback on this thread cannot write into a
  // dead stack slot.
  caught = nullptr;
  if (!out) {
    return GST_PAD_PROBE_DROP;
  }
  // Replacing memory needs a writable buffer. This call may give up the old buffer and return a
  // copy, which is why the probe info is pointed at the result below. Timestamps and metas stay,
  // as only the memory changes.
  buffer = gst_buffer_make_writable(buffer);
  // On the heap the bytes outlive this call without being copied again; the memory's release
  // callback deletes the vector when the last reference goes.
  auto *bytes = new std::vector<uint8_t>(std::move(out->payload));
  gst_buffer_replace_all_memory(
      buffer, gst_memory_new_wrapped(
                  GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0, bytes->size(), bytes,
                  [](gpointer data) { delete static_cast<std::vector<uint8_t> *>(data); }));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

std::unique_ptr<TransformableFrame> frame_of(GstBuffer *buffer, GstPad *pad) {
  auto frame = std::make_unique<TransformableFrame>();
  frame->mime_type = mime_of(pad);
  frame->payload.resize(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, frame->payload.data(), frame->payload.size());
  return frame;
}

GstPadProbeReturn on_sent_frame(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  auto *slot = static_cast<std::shared_ptr<FrameTransformSlot> *>(data);
  // Holding a shared pointer keeps this transformer alive until the call ends, even if set
  // replaces it meanwhile.
  std::shared_ptr<FrameTransformerInterface> transformer = (*slot)->get();
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!transformer || buffer == nullptr) {
    return GST_PAD_PROBE_OK;
  }
  std::unique_ptr<TransformableFrame> frame = frame_of(buffer, pad);
  if (GST_BUFFER_PTS_IS_VALID(buffer)) {
    // Nanoseconds to 90 kHz ticks: a PTS of 2,000,000,000 ns (2 s) gives 180,000. The cast wraps
    // at 2^32, after about 13 hours, as RTP timestamps do.
    frame->rtp_timestamp =
        static_cast<uint32_t>(gst_util_uint64_scale(GST_BUFFER_PTS(buffer), 90000, GST_SECOND));
  }
  // The library's capture time has whole milliseconds.
  if (std::optional<int64_t> capture = capture_time_of(buffer)) {
    // The integer division cuts the remainder: 1,234,567 becomes 1,234,000.
    frame->capture_time_us = *capture / 1000 * 1000;
  }
  return run_transform(info, *transformer, std::move(frame));
}

GstPadProbeReturn on_received_packet(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *slot = static_cast<std::shared_ptr<FrameTransformSlot> *>(data);
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (buffer != nullptr && gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
    (*slot)->note_packet(GST_BUFFER_PTS(buffer), gst_rtp_buffer_get_timestamp(&rtp),
                         gst_rtp_buffer_get_ssrc(&rtp));
    gst_rtp_buffer_unmap(&rtp);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_received_frame(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  auto *slot = static_cast<std::shared_ptr<FrameTransformSlot> *>(data);
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) {
    return GST_PAD_PROBE_OK;
  }
  const std::optional<std::pair<uint32_t, uint32_t>> packet =
      (*slot)->packet_of(GST_BUFFER_PTS(buffer));
  // Attached before the transformer is looked up, so that rtp_timestamp_of works further down the
  // branch even when none is installed.
  if (packet) {
    buffer = gst_buffer_make_writable(buffer);
    gst_buffer_add_reference_timestamp_meta(buffer, rtp_caps(), packet->first, GST_CLOCK_TIME_NONE);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
  }
  std::shared_ptr<FrameTransformerInterface> transformer = (*slot)->get();
  if (!transformer) {
    return GST_PAD_PROBE_OK;
  }
  std::unique_ptr<TransformableFrame> frame = frame_of(buffer, pad);
  if (packet) {
    frame->rtp_timestamp = packet->first;
    frame->ssrc = packet->second;
  }
  return run_transform(info, *transformer, std::move(frame));
}

// Runs when a probe is removed or its pad goes. Each probe owns its own heap-allocated shared
// pointer, so the slot outlives the probes that call into it.
void free_slot(gpointer data) { delete static_cast<std::shared_ptr<FrameTransformSlot> *>(data); }

} // namespace

FrameTransformSlot::~FrameTransformSlot() {
  if (transformer_) {
    transformer_->UnregisterTransformedFrameCallback();
  }
}

void FrameTransformSlot::set(std::shared_ptr<FrameTransformerInterface> transformer) {
  std::shared_ptr<FrameTransformerInterface> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(transformer_, transformer);
  }
  // Setting the same transformer again skips the unregistering and just registers the callback
  // anew. Both calls come after the lock is released, so the transformer's code never runs under
  // the slot's mutex here.
  if (old && old != transformer) {
    old->UnregisterTransformedFrameCallback();
  }
  if (transformer) {
    transformer->RegisterTransformedFrameCallback([](std::unique_ptr<TransformableFrame> frame) {
      // Null means that no run_transform is active on this thread, and the frame is discarded. If
      // one Transform emits several frames, the last one stays.
      if (caught != nullptr) {
        *caught = std::move(frame);
      }
    });
  }
}

std::shared_ptr<FrameTransformerInterface> FrameTransformSlot::get() const {
  std::lock_guard lock(mutex_);
  return transformer_;
}

// The slot must already be owned by a shared pointer, or shared_from_this throws.
void FrameTransformSlot::attach_send(GstElement *coded) {
  GstPad *pad = gst_element_get_static_pad(coded, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_sent_frame,
                    new std::shared_ptr<FrameTransformSlot>(shared_from_this()), free_slot);
  gst_object_unref(pad);
}

void FrameTransformSlot::attach_receive(GstElement *depayloader) {
  GstPad *sink = gst_element_get_static_pad(depayloader, "sink");
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, on_received_packet,
                    new std::shared_ptr<FrameTransformSlot>(shared_from_this()), free_slot);
  gst_object_unref(sink);
  GstPad *src = gst_element_get_static_pad(depayloader, "src");
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, on_received_frame,
                    new std::shared_ptr<FrameTransformSlot>(shared_from_this()), free_slot);
  gst_object_unref(src);
}

void FrameTransformSlot::note_packet(uint64_t pts, uint32_t rtp_timestamp, uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  // Consecutive packets with the same PTS collapse into one entry holding the latest values, so a
  // frame split over many packets does not push older entries out.
  if (!packets_.empty() && packets_.back().pts == pts) {
    packets_.back() = {pts, rtp_timestamp, ssrc};
    return;
  }
  if (packets_.size() >= kRememberedPackets) {
    packets_.pop_front();
  }
  packets_.push_back({pts, rtp_timestamp, ssrc});
}

std::optional<std::pair<uint32_t, uint32_t>> FrameTransformSlot::packet_of(uint64_t pts) const {
  std::lock_guard lock(mutex_);
  // Searches from the newest entry, so a PTS that occurs twice yields the later packet. A PTS that
  // has already been pushed out yields nothing, and the frame then goes on without the meta.
  for (auto it = packets_.rbegin(); it != packets_.rend(); ++it) {
    if (it->pts == pts) {
      return std::pair{it->rtp_timestamp, it->ssrc};
    }
  }
  return std::nullopt;
}

// The buffer must be writable, since a meta is added to it.
void set_capture_time(GstBuffer *buffer, int64_t capture_time_us) {
  gst_buffer_add_reference_timestamp_meta(
      buffer, capture_caps(), static_cast<GstClockTime>(capture_time_us), GST_CLOCK_TIME_NONE);
}

std::optional<int64_t> capture_time_of(GstBuffer *buffer) {
  if (std::optional<uint64_t> value = reference_of(buffer, capture_caps())) {
    return static_cast<int64_t>(*value);
  }
  return std::nullopt;
}

std::optional<uint32_t> rtp_timestamp_of(GstBuffer *buffer) {
  if (std::optional<uint64_t> value = reference_of(buffer, rtp_caps())) {
    // Nothing is lost in narrowing, because on_received_frame stored a 32-bit value.
    return static_cast<uint32_t>(*value);
  }
  return std::nullopt;
}

} // namespace livekit_ffi
