// The typed layer's error values and the texts of its small enumerations. Native failures arrive
// as the two fixed text forms of native/rtc_error.hpp and are read back here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "native/rtc_error.hpp"

namespace rtc {

enum class SdpType { Offer = 0, PrAnswer = 1, Answer = 2, Rollback = 3 };

// Exact, case-sensitive: "offer", "pranswer", "answer", "rollback"; else "invalid SdpType".
std::expected<SdpType, std::string> sdp_type_from_text(std::string_view text);
std::string_view to_text(SdpType type);    // "offer"
std::string_view debug_text(SdpType type); // "Offer"

enum class RtcErrorType { Internal = 0, InvalidSdp = 1, InvalidState = 2 };
std::string_view to_text(RtcErrorType type);

struct RtcError {
  RtcErrorType error_type = RtcErrorType::Internal;
  std::string message;
  bool operator==(const RtcError &) const = default;
};
std::string display_text(const RtcError &error); // "an RtcError occurred: InvalidState - ..."
std::string debug_text(const RtcError &error);   // RtcError { error_type: ..., message: "..." }

struct SdpParseError {
  std::string line;
  std::string description;
  bool operator==(const SdpParseError &) const = default;
};
std::string display_text(const SdpParseError &error); // "Failed to parse sdp: line - description"
std::string debug_text(const SdpParseError &error);

// The native record from an error failure text; a text without a valid header is type 0 with
// the whole text as its message.
livekit_ffi::RtcError read_error_text(std::string_view text);
// Native type 6 is InvalidState, every other type Internal; the message is kept.
RtcError to_rtc_error(const livekit_ffi::RtcError &error);
RtcError error_from_text(std::string_view text);
// A parse failure text: eight hexadecimal digits of the line's length, the line, the rest.
// A text not in that form (the native side never writes one) keeps all of it as the description.
SdpParseError read_sdp_error_text(std::string_view text);

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class SignalingState {
  Stable,
  HaveLocalOffer,
  HaveLocalPrAnswer,
  HaveRemoteOffer,
  HaveRemotePrAnswer,
  Closed
};
enum class IceConnectionState {
  New,
  Checking,
  Connected,
  Completed,
  Failed,
  Disconnected,
  Closed,
  Max
};
enum class IceGatheringState { New, Gathering, Complete };

std::string_view to_text(PeerConnectionState state);
std::string_view to_text(SignalingState state);
std::string_view to_text(IceConnectionState state);
std::string_view to_text(IceGatheringState state);

} // namespace rtc
