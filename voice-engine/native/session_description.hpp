// SDP session descriptions and ICE candidates as owned native values. Parsing checks the text
// line by line first (GStreamer's own SDP parser accepts nearly anything), so a malformed text
// fails with the offending line in the SDP error text of rtc_error.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct _GstWebRTCSessionDescription;

namespace livekit_ffi {

// 0 offer, 1 pranswer, 2 answer, 3 rollback.
enum class SdpType : int32_t { Offer = 0, PrAnswer = 1, Answer = 2, Rollback = 3 };

class SessionDescription {
public:
  // Takes ownership of the description.
  explicit SessionDescription(_GstWebRTCSessionDescription *description);
  ~SessionDescription();
  SessionDescription(const SessionDescription &) = delete;
  SessionDescription &operator=(const SessionDescription &) = delete;

  SdpType sdp_type() const;
  // Empty after `release`.
  std::string stringify() const;
  std::unique_ptr<SessionDescription> clone() const;
  // Moves the description out; the object then holds nothing.
  _GstWebRTCSessionDescription *release();
  bool empty() const { return description_ == nullptr; }

private:
  _GstWebRTCSessionDescription *description_;
};

// A failure is the SDP error text (line and description).
std::expected<std::unique_ptr<SessionDescription>, std::string>
create_session_description(SdpType type, std::string_view sdp);

// A text with its line and what is wrong with it, or nothing when the text reads as SDP.
struct SdpProblem {
  std::string line;
  std::string description;
};
std::expected<void, SdpProblem> check_sdp(std::string_view sdp);

class IceCandidate {
public:
  IceCandidate(std::string sdp_mid, int32_t sdp_mline_index, std::string candidate);

  std::string sdp_mid() const { return sdp_mid_; }
  int32_t sdp_mline_index() const { return sdp_mline_index_; }
  std::string candidate() const { return candidate_; }
  std::string stringify() const { return candidate_; }
  // Moves the candidate text out (the peer connection hands it to webrtcbin); afterwards the
  // object holds nothing.
  std::string release();
  bool empty() const { return released_; }

private:
  std::string sdp_mid_;
  int32_t sdp_mline_index_;
  std::string candidate_;
  bool released_ = false;
};

// A failure is the SDP error text; the candidate line may carry its "a=" prefix.
std::expected<std::shared_ptr<IceCandidate>, std::string>
create_ice_candidate(std::string_view sdp_mid, int32_t sdp_mline_index, std::string_view candidate);

} // namespace livekit_ffi
