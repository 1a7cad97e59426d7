// webrtcbin's statistics of one sender or receiver written as the report text the typed layer
// reads: one JSON object per statistics object, ascending by "id", camel-case keys.
//
// webrtcbin 1.22 writes "kind" "audio" on every RTP entry, so the kind comes from the
// transceiver's media. It reports no quality limitation, and its candidate pairs carry neither
// "nominated" nor a round trip: outbound entries get "qualityLimitationReason" "none", and the
// transport's selected pair (the only pair when none is named) is marked nominated with the
// remote-inbound round trip as its current one. Entries of kinds the model does not know
// ("csrc"), values that are not plain numbers, texts or booleans, non-finite numbers and
// enumeration texts outside the model are left out, so the reader never refuses what webrtcbin
// writes.
//
// webrtcbin reports every RTP stream of the bundle whatever pad is asked, and no frame figures:
// only the asking stream's entries stay, and the branch's own counts complete them (frames
// encoded and sent with the time in the encoder and a "media-source" of a pushed source's
// frames; frames received, decoded and dropped before decoding; measured frame rates).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _GstStructure;

namespace livekit_ffi {

// What the branch of the stream knows that webrtcbin does not report: the picture size and rate
// from its negotiated caps, the encoder, and the frames counted where the branch pushes, encodes
// and decodes them; written on the stream's RTP entry of its direction.
struct StreamMeasures {
  int width = 0;
  int height = 0;
  double fps = 0;
  std::string encoder;
  bool sending = false;
  // The SSRC of the stream's pad caps: RTP entries of other streams of the bundle are left out.
  std::vector<uint32_t> ssrcs;
  // Sending: frames the source handed to the branch, those the encoder took and gave back, and
  // the time spent in it. Receiving: frames the depayloader assembled, those the decoder gave out
  // and those it dropped.
  bool counted = false;
  uint32_t source_frames = 0;
  double source_fps = 0;
  uint32_t frames_encoded = 0;
  uint32_t key_frames_encoded = 0;
  uint32_t frames_sent = 0;
  double encode_seconds = 0;
  uint32_t frames_received = 0;
  uint32_t frames_decoded = 0;
  uint32_t key_frames_decoded = 0;
  uint32_t frames_dropped = 0;
};

// Empty text when the report holds no object.
std::string write_stats_report(const _GstStructure *report, bool video,
                               const StreamMeasures &measures = {});

} // namespace livekit_ffi
