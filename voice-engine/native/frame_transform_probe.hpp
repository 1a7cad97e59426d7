// Frame transformers on a GStreamer branch: pad probes hand each encoded frame between the
// encoder and the payloader (send) or between the depayloader and the decoder (receive) to the
// transformer installed for the branch's transceiver, and put back what comes out. Received
// frames keep the RTP timestamp they were sent with as a reference-timestamp meta, so the
// decoded picture can be matched with the trailer's table.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "native/packet_trailer_transformer.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;

namespace livekit_ffi {

class FrameTransformSlot : public std::enable_shared_from_this<FrameTransformSlot> {
public:
  ~FrameTransformSlot();
  // Replaces the transformer (null removes it); frames already inside finish with the old one.
  void set(std::shared_ptr<FrameTransformerInterface> transformer);
  std::shared_ptr<FrameTransformerInterface> get() const;

  // `coded` is the appsrc feeding the payloader; `depayloader` the receive branch's.
  void attach_send(GstElement *coded);
  void attach_receive(GstElement *depayloader);

  // Under the probes' thread: what the packets of a given PTS carried.
  void note_packet(uint64_t pts, uint32_t rtp_timestamp, uint32_t ssrc);
  std::optional<std::pair<uint32_t, uint32_t>> packet_of(uint64_t pts) const;

private:
  mutable std::mutex mutex_;
  std::shared_ptr<FrameTransformerInterface> transformer_;
  struct Packet {
    uint64_t pts;
    uint32_t rtp_timestamp;
    uint32_t ssrc;
  };
  std::deque<Packet> packets_;
};

// The capture time a sent picture carries through the branch, and the RTP timestamp a received
// frame carries through its decoder; microseconds and 90 kHz ticks.
void set_capture_time(GstBuffer *buffer, int64_t capture_time_us);
std::optional<int64_t> capture_time_of(GstBuffer *buffer);
std::optional<uint32_t> rtp_timestamp_of(GstBuffer *buffer);

} // namespace livekit_ffi
