// The SDP rewriting layer between a peer connection's webrtcbin and the far side.
//
// webrtcbin 1.22 refuses to change the direction of an m-line it has negotiated, yet an SFU turns
// m-lines inactive when a track goes away (and reuses their mids later), and we must do the same
// when we unpublish. So each side sees the directions it expects:
// - subscriber side: an offered "inactive" on a mid webrtcbin negotiated as recvonly is shown to
//   webrtcbin as "sendonly"; webrtcbin's recvonly answer for that mid goes out as "inactive";
// - publisher side: an unpublished mid goes out as "inactive" without its ssrc lines while
//   webrtcbin keeps it sendonly; the answer's "inactive" comes back to webrtcbin as "recvonly".
// Every new publication takes a new m-line; dead ones stay inactive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "native/rtp_parameters.hpp"

namespace livekit_ffi {

class SdpRewriter {
public:
  // Subscriber side.
  std::string remote_offer_for_webrtcbin(std::string_view sdp,
                                         const std::set<std::string> &negotiated_recvonly);
  std::string local_answer_for_remote(std::string_view sdp) const;

  // Publisher side.
  void unpublish(const std::string &mid) { unpublished_.insert(mid); }
  bool unpublished(const std::string &mid) const { return unpublished_.contains(mid); }
  std::string local_offer_for_remote(std::string_view sdp) const;
  std::string remote_answer_for_webrtcbin(std::string_view sdp) const;

  // A local description that left through the two outbound rewrites, shown back to webrtcbin
  // with its own directions (ssrc lines dropped from an unpublished m-line stay dropped).
  std::string local_for_webrtcbin(std::string_view sdp) const;

  const std::set<std::string> &hidden_inactive() const { return hidden_inactive_; }

private:
  std::set<std::string> hidden_inactive_;
  std::set<std::string> unpublished_;
};

// The direction attribute of each m-line by mid ("sendrecv" when none is written).
std::map<std::string, std::string> directions_by_mid(std::string_view sdp);

// The media-level msid of a mid: stream id and track id.
struct Msid {
  std::string stream_id;
  std::string track_id;
};
std::optional<Msid> msid_of_mid(std::string_view sdp, std::string_view mid);

// The mid that carries a received stream: the m-line announcing its SSRC, else the one m-line
// offering its payload type. webrtcbin 1.22 can tie a bundled stream's pad to the wrong
// transceiver, so the description decides.
std::optional<std::string> mid_for_stream(std::string_view sdp, std::optional<uint32_t> ssrc,
                                          std::optional<int> payload_type);

// The mid of the m-line at an index, when it has one.
std::optional<std::string> mid_at(std::string_view sdp, std::size_t index);
std::size_t media_count(std::string_view sdp);

// What a description says of one mid's RTP: its codecs in the m-line's order with their format
// parameters and feedback, header extensions, the first SSRC with its cname, and one encoding.
// None when no m-line has that mid.
std::optional<webrtc::RtpParameters> rtp_parameters_of_mid(std::string_view sdp,
                                                           std::string_view mid);

} // namespace livekit_ffi
