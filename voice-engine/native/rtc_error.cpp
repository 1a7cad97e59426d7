/*
 * Builds error records and writes them as fixed-layout texts, with numbers as zero-padded
 * hexadecimal so that a reader can cut fields by position.
 */
#include "native/rtc_error.hpp"

#include <array>

namespace livekit_ffi {

namespace {

// Emits the highest digit first: 26 with 4 digits gives "001a". Bits above the requested digits
// are dropped.
void append_hex(std::string &out, uint32_t value, int digits) {
  static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(hex[(value >> shift) & 0xF]);
  }
}

} // namespace

RtcError make_error(RtcErrorType type, std::string message, RtcErrorDetail detail) {
  return RtcError{.error_type = static_cast<int32_t>(type),
                  .message = std::move(message),
                  .error_detail = static_cast<int32_t>(detail)};
}

// Type 6 with detail 4, no cause and the message "x" gives "00000006", "00000004", "00", "0000",
// "x".
std::string serialize_error(const RtcError &error) {
  std::string out;
  out.reserve(error_header_length + error.message.size());
  append_hex(out, static_cast<uint32_t>(error.error_type), 8);
  append_hex(out, static_cast<uint32_t>(error.error_detail), 8);
  out += error.has_sctp_cause_code ? "01" : "00";
  append_hex(out, error.sctp_cause_code, 4);
  out += error.message;
  return out;
}

std::string serialize_sdp_error(std::string_view line, std::string_view description) {
  std::string out;
  out.reserve(8 + line.size() + description.size());
  // The length marks where the line ends, since nothing separates it from the description.
  append_hex(out, static_cast<uint32_t>(line.size()), 8);
  out += line;
  out += description;
  return out;
}

} // namespace livekit_ffi
