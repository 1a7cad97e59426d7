/*
 * Checks SDP and ICE candidate text and turns it into owned values. A description is cut at its
 * first zero byte, checked line by line in check_sdp, and only then parsed by GStreamer into a
 * message that the SessionDescription owns and frees. A candidate passes prefix, field-count and
 * digit checks and is kept as plain text. Both creators report a failure as the text
 * serialize_sdp_error builds. After release either object is empty, and what it held belongs to
 * the caller.
 */
#include "native/session_description.hpp"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "native/rtc_error.hpp"

namespace livekit_ffi {

namespace {

// Texts from outside end at an embedded zero byte, as they would across a C interface.
std::string_view up_to_zero(std::string_view text) {
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Splits at line feeds and drops one carriage return before each. The views point into the given
// text, so that text must outlive them. The loop stops once start reaches the end, so "v=0\r\n"
// yields one line, while "v=0\n\n" yields "v=0" and an empty one.
std::vector<std::string_view> sdp_lines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    std::string_view line = sdp.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return lines;
}

// Empty text has to be refused explicitly, because all_of is true for an empty range. Signs and
// blanks fail too.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Runs of spaces count as one separator, since empty fields are skipped: "a  b" gives two fields.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > start) {
      fields.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return fields;
}

// GStreamer numbers these types from 1 and SdpType from 0, in the same order, so Answer (2)
// becomes 3. sdp_type subtracts the 1 again; the two must change together.
GstWebRTCSDPType gst_type(SdpType type) {
  return static_cast<GstWebRTCSDPType>(static_cast<int>(type) + 1);
}

} // namespace

std::expected<void, SdpProblem> check_sdp(std::string_view sdp) {
  std::vector<std::string_view> lines = sdp_lines(sdp);
  // A final line break leaves one empty line behind; anywhere else it is a fault.
  if (!lines.empty() && lines.back().empty()) {
    // Only one trailing empty line is forgiven; a second one stays in the list and fails below as
    // an invalid line.
    lines.pop_back();
  }
  if (lines.empty() || lines.front() != "v=0") {
    return std::unexpected(
        SdpProblem{lines.empty() ? "" : std::string(lines.front()), "Expect line: v=0"});
  }
  bool origin = false;
  bool session_name = false;
  bool media = false;
  for (std::string_view line : lines) {
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      return std::unexpected(SdpProblem{std::string(line), "Invalid SDP line."});
    }
    const std::string_view value = line.substr(2);
    switch (line[0]) {
    case 'o':
      // The six are user name, session id, session version, network type, address type and
      // address.
      if (fields_of(value).size() != 6) {
        return std::unexpected(
            SdpProblem{std::string(line), "Expects 6 fields in the origin line."});
      }
      origin = true;
      break;
    case 's':
      session_name = true;
      break;
    case 'm': {
      if (!origin || !session_name) {
        return std::unexpected(
            SdpProblem{std::string(line), "Expect lines o= and s= before the first m="});
      }
      const std::vector<std::string_view> fields = fields_of(value);
      if (fields.size() < 4) {
        return std::unexpected(SdpProblem{std::string(line), "Expects at least 4 fields."});
      }
      // A port may carry a count, as in "9/2"; only the "9" before the slash is checked. Without a
      // slash, find gives npos and substr keeps the whole field.
      const std::string_view port = fields[1].substr(0, fields[1].find('/'));
      if (!all_digits(port) || port.size() > 5) {
        return std::unexpected(SdpProblem{std::string(line), "Invalid port."});
      }
      media = true;
      break;
    }
    default:
      break;
    }
  }
  // Repeats the test made at m= lines, for a text that has none. No single line is to blame, so
  // the reported line is empty.
  if (!origin || !session_name) {
    return std::unexpected(SdpProblem{"", "Expect lines o= and s="});
  }
  (void)media;
  return {};
}

SessionDescription::SessionDescription(GstWebRTCSessionDescription *description)
    : description_(description) {}

SessionDescription::~SessionDescription() {
  if (description_ != nullptr) {
    gst_webrtc_session_description_free(description_);
  }
}

// An empty object answers Offer, so callers that may hold a released one should ask empty() first.
SdpType SessionDescription::sdp_type() const {
  if (description_ == nullptr) {
    return SdpType::Offer;
  }
  return static_cast<SdpType>(static_cast<int>(description_->type) - 1);
}

std::string SessionDescription::stringify() const {
  if (description_ == nullptr || description_->sdp == nullptr) {
    return {};
  }
  gchar *text = gst_sdp_message_as_text(description_->sdp);
  // Invalid UTF-8 is replaced with U+FFFD in a newly allocated copy, so both buffers need freeing,
  // after the string has copied the text.
  gchar *valid = g_utf8_make_valid(text, -1);
  std::string out = valid;
  g_free(valid);
  g_free(text);
  return out;
}

std::unique_ptr<SessionDescription> SessionDescription::clone() const {
  return std::make_unique<SessionDescription>(
      description_ == nullptr ? nullptr : gst_webrtc_session_description_copy(description_));
}

GstWebRTCSessionDescription *SessionDescription::release() {
  // Nulling the member keeps the destructor from freeing what the caller now owns.
  return std::exchange(description_, nullptr);
}

std::expected<std::unique_ptr<SessionDescription>, std::string>
create_session_description(SdpType type, std::string_view sdp) {
  // Cut before checking, so that the check and the parser see the same text.
  sdp = up_to_zero(sdp);
  if (std::expected<void, SdpProblem> checked = check_sdp(sdp); !checked) {
    return std::unexpected(serialize_sdp_error(checked.error().line, checked.error().description));
  }
  GstSDPMessage *message = nullptr;
  gst_sdp_message_new(&message);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message) != GST_SDP_OK) {
    // On failure the message still belongs to this function; on success the new description takes
    // it over.
    gst_sdp_message_free(message);
    return std::unexpected(serialize_sdp_error("", "The SDP text could not be read."));
  }
  return std::make_unique<SessionDescription>(
      gst_webrtc_session_description_new(gst_type(type), message));
}

IceCandidate::IceCandidate(std::string sdp_mid, int32_t sdp_mline_index, std::string candidate)
    : sdp_mid_(std::move(sdp_mid)), sdp_mline_index_(sdp_mline_index),
      candidate_(std::move(candidate)) {}

std::string IceCandidate::release() {
  // Emptiness is tracked by this flag, not by the text. The mid and m-line index stay readable
  // after release.
  released_ = true;
  return std::exchange(candidate_, std::string());
}

std::expected<std::shared_ptr<IceCandidate>, std::string>
create_ice_candidate(std::string_view sdp_mid, int32_t sdp_mline_index,
                     std::string_view candidate) {
  candidate = up_to_zero(candidate);
  sdp_mid = up_to_zero(sdp_mid);
  std::string_view line = candidate;
  if (line.starts_with("a=")) {
    line.remove_prefix(2);
  }
  // An empty candidate fails here as well. The error quotes the candidate with any "a=" prefix,
  // whereas the stored text has none.
  if (!line.starts_with("candidate:")) {
    return std::unexpected(
        serialize_sdp_error(candidate, "Expect line: candidate:<candidate-str>"));
  }
  // 10 is the length of "candidate:", so fields[0] is the foundation, fields[5] the port and
  // fields[6] the word "typ".
  const std::vector<std::string_view> fields = fields_of(line.substr(10));
  // foundation component transport priority address port "typ" type
  if (fields.size() < 8 || fields[6] != "typ") {
    return std::unexpected(serialize_sdp_error(candidate, "Expects at least 8 fields."));
  }
  // Component, priority and port must be plain digits. The foundation is not tested, as it may
  // contain letters.
  if (!all_digits(fields[1]) || !all_digits(fields[3]) || !all_digits(fields[5]) ||
      fields[5].size() > 5) {
    return std::unexpected(serialize_sdp_error(candidate, "Invalid candidate number."));
  }
  return std::make_shared<IceCandidate>(std::string(sdp_mid), sdp_mline_index, std::string(line));
}

} // namespace livekit_ffi
