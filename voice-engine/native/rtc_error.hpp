// Error records of the call worker's peer connections and their two fixed text forms. A failed
// native operation returns its error as one of these texts; the typed layer (rtc/errors.hpp)
// reads them back, so the layouts here are the one contract between the two sides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace livekit_ffi {

// Error types in the numbering the typed layer reads: 0 means success.
enum class RtcErrorType : int32_t {
  None = 0,
  UnsupportedOperation = 1,
  UnsupportedParameter = 2,
  InvalidParameter = 3,
  InvalidRange = 4,
  SyntaxError = 5,
  InvalidState = 6,
  InvalidModification = 7,
  NetworkError = 8,
  ResourceExhausted = 9,
  InternalError = 10,
  OperationErrorWithData = 11,
};

// Error details, 0 none to 7.
enum class RtcErrorDetail : int32_t {
  None = 0,
  DataChannelFailure = 1,
  DtlsFailure = 2,
  FingerprintFailure = 3,
  SctpFailure = 4,
  SdpSyntaxError = 5,
  HardwareEncoderNotAvailable = 6,
  HardwareEncoderError = 7,
};

struct RtcError {
  int32_t error_type = 0;
  std::string message;
  int32_t error_detail = 0;
  bool has_sctp_cause_code = false;
  uint16_t sctp_cause_code = 0;

  bool ok() const { return error_type == 0; }
};

RtcError make_error(RtcErrorType type, std::string message,
                    RtcErrorDetail detail = RtcErrorDetail::None);

// The fixed header before the message: type, detail, cause flag, cause code.
inline constexpr std::size_t error_header_length = 8 + 8 + 2 + 4;
static_assert(error_header_length == 22);

// Lower-case hexadecimal header of 22 characters, then the message unchanged.
std::string serialize_error(const RtcError &error);

// Eight hexadecimal digits of the line's byte length, the line, then the description.
std::string serialize_sdp_error(std::string_view line, std::string_view description);

} // namespace livekit_ffi
