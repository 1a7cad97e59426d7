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
#pragma once

#include <string>

struct _GstStructure;

namespace livekit_ffi {

// What the branch of the stream knows that webrtcbin does not report: the picture size and rate
// from its negotiated caps, the encoder; written on the stream's RTP entry of its direction.
struct StreamMeasures {
  int width = 0;
  int height = 0;
  double fps = 0;
  std::string encoder;
};

// Empty text when the report holds no object.
std::string write_stats_report(const _GstStructure *report, bool video,
                               const StreamMeasures &measures = {});

} // namespace livekit_ffi
