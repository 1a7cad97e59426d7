/*
 * Converts between the typed error and state values and their texts. A native failure text goes
 * through read_error_text into a native record, which to_rtc_error narrows to the few types
 * callers see; error_from_text chains the two. SDP parse failures have a separate length-prefixed
 * form. Text that does not fit either form is kept whole as message or description, so no failure
 * text is lost. The enumeration names come from tables indexed by enumerator value.
 */
#include "rtc/errors.hpp"

#include "common/json_writer.hpp"

#include <array>
#include <cstdlib>
#include <optional>

namespace rtc {

namespace {

// Accepts one leading plus sign and digits of either case; an empty field, a lone plus or any
// other character gives nullopt. The value grows by value * 16 + digit, so "1f" goes 1, then 1 *
// 16 + 15 = 31. Nothing checks for overflow: callers pass at most eight characters, which fit in
// 32 bits.
std::optional<uint32_t> read_hex(std::string_view field) {
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
  }
  if (field.empty()) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (char c : field) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The usual escapes of a quoted text, as the stored JSON forms write them.
std::string quoted(std::string_view text) {
  std::string out;
  common::json_writer::append_string(out, text);
  return out;
}

} // namespace

std::expected<SdpType, std::string> sdp_type_from_text(std::string_view text) {
  if (text == "offer") {
    return SdpType::Offer;
  }
  if (text == "pranswer") {
    return SdpType::PrAnswer;
  }
  if (text == "answer") {
    return SdpType::Answer;
  }
  if (text == "rollback") {
    return SdpType::Rollback;
  }
  return std::unexpected(std::string("invalid SdpType"));
}

// The table follows the enumerator values, so a new or moved enumerator needs the same change here
// and in debug_text.
std::string_view to_text(SdpType type) {
  static constexpr std::array<std::string_view, 4> names = {"offer", "pranswer", "answer",
                                                            "rollback"};
  return names[static_cast<std::size_t>(type)];
}

std::string_view debug_text(SdpType type) {
  static constexpr std::array<std::string_view, 4> names = {"Offer", "PrAnswer", "Answer",
                                                            "Rollback"};
  return names[static_cast<std::size_t>(type)];
}

std::string_view to_text(RtcErrorType type) {
  static constexpr std::array<std::string_view, 3> names = {"Internal", "InvalidSdp",
                                                            "InvalidState"};
  return names[static_cast<std::size_t>(type)];
}

std::string display_text(const RtcError &error) {
  return "an RtcError occurred: " + std::string(to_text(error.error_type)) + " - " + error.message;
}

// Unlike display_text, the message is quoted and escaped, so quotes or line breaks in it cannot
// blur where the field ends.
std::string debug_text(const RtcError &error) {
  return "RtcError { error_type: " + std::string(to_text(error.error_type)) +
         ", message: " + quoted(error.message) + " }";
}

std::string display_text(const SdpParseError &error) {
  return "Failed to parse sdp: " + error.line + " - " + error.description;
}

std::string debug_text(const SdpParseError &error) {
  return "SdpParseError { line: " + quoted(error.line) +
         ", description: " + quoted(error.description) + " }";
}

// The header fields have fixed widths of 8, 8, 2 and 4 hexadecimal digits. A header of "00000006",
// "00000000", "01", "000c" gives type 6, detail 0, a cause code present and the code 12. One
// unreadable field rejects the whole header, and the record then keeps its defaults apart from the
// message.
livekit_ffi::RtcError read_error_text(std::string_view text) {
  livekit_ffi::RtcError record;
  if (text.size() >= livekit_ffi::error_header_length) {
    const std::optional<uint32_t> type = read_hex(text.substr(0, 8));
    const std::optional<uint32_t> detail = read_hex(text.substr(8, 8));
    const std::optional<uint32_t> flag = read_hex(text.substr(16, 2));
    const std::optional<uint32_t> code = read_hex(text.substr(18, 4));
    if (type && detail && flag && code) {
      // Readable numbers outside the known ranges become 0 and do not reject the header: type 12
      // is stored as 0, and so is detail 8.
      record.error_type = *type >= 1 && *type <= 11 ? static_cast<int32_t>(*type) : 0;
      record.error_detail = *detail >= 1 && *detail <= 7 ? static_cast<int32_t>(*detail) : 0;
      record.has_sctp_cause_code = *flag == 1;
      // Four hexadecimal digits reach at most 65535, so the cast loses nothing.
      record.sctp_cause_code = static_cast<uint16_t>(*code);
      record.message = std::string(text.substr(livekit_ffi::error_header_length));
      return record;
    }
  }
  record.message = std::string(text);
  return record;
}

// InvalidSdp does not come out of this mapping; detail and cause code are dropped.
RtcError to_rtc_error(const livekit_ffi::RtcError &error) {
  return RtcError{error.error_type == static_cast<int32_t>(livekit_ffi::RtcErrorType::InvalidState)
                      ? RtcErrorType::InvalidState
                      : RtcErrorType::Internal,
                  error.message};
}

RtcError error_from_text(std::string_view text) { return to_rtc_error(read_error_text(text)); }

SdpParseError read_sdp_error_text(std::string_view text) {
  if (text.size() >= 8) {
    // "00000003v=0bad version" splits into the line "v=0" and the description "bad version". The
    // length must fit in what follows the prefix, or the second substr would start past the end
    // and throw. A length equal to the remainder leaves an empty description.
    if (const std::optional<uint32_t> length = read_hex(text.substr(0, 8));
        length && *length <= text.size() - 8) {
      return SdpParseError{std::string(text.substr(8, *length)),
                           std::string(text.substr(8 + *length))};
    }
  }
  return SdpParseError{"", std::string(text)};
}

std::string_view to_text(PeerConnectionState state) {
  static constexpr std::array<std::string_view, 6> names = {
      "New", "Connecting", "Connected", "Disconnected", "Failed", "Closed"};
  return names[static_cast<std::size_t>(state)];
}

std::string_view to_text(SignalingState state) {
  static constexpr std::array<std::string_view, 6> names = {
      "Stable",          "HaveLocalOffer",     "HaveLocalPrAnswer",
      "HaveRemoteOffer", "HaveRemotePrAnswer", "Closed"};
  return names[static_cast<std::size_t>(state)];
}

std::string_view to_text(IceConnectionState state) {
  // Failed comes before Disconnected here, the reverse of PeerConnectionState, so the two tables
  // cannot be shared.
  static constexpr std::array<std::string_view, 8> names = {
      "New", "Checking", "Connected", "Completed", "Failed", "Disconnected", "Closed", "Max"};
  return names[static_cast<std::size_t>(state)];
}

std::string_view to_text(IceGatheringState state) {
  static constexpr std::array<std::string_view, 3> names = {"New", "Gathering", "Complete"};
  return names[static_cast<std::size_t>(state)];
}

} // namespace rtc
