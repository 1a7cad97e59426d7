/*
 * Edits session descriptions on their way between webrtcbin and the remote side, and reads facts
 * such as directions, msids, mids and RTP parameters out of them. The text is split into session
 * lines and one section per m-line; the rewriting methods change sections in place and join the
 * lines again, while the readers just search them. Two sets of mids steer the rewriting:
 * hidden_inactive_, which remote_offer_for_webrtcbin maintains, and unpublished_, which is only
 * read here. A remote offer must therefore pass through remote_offer_for_webrtcbin before the
 * answer to it goes through local_answer_for_remote.
 */
#include "native/sdp_rewrite.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace livekit_ffi {

namespace {

// One m-line with its attributes. `parse` puts the m-line itself first in `lines`, without line
// ends; `mid` stays empty when there is no a=mid line.
struct Section {
  std::string mid;
  std::vector<std::string> lines;
};

struct Parsed {
  std::vector<std::string> session;
  std::vector<Section> media;
};

bool is_direction(std::string_view line) {
  return line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" ||
         line == "a=inactive";
}

// Accepts CRLF or bare LF and a last line without an end, and drops blank lines. An m= line opens
// its section before it is stored, so it becomes the section's front line; what precedes the first
// one is session text. Lines are copied, so the result does not depend on `sdp`.
Parsed parse(std::string_view sdp) {
  Parsed parsed;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    std::string_view line =
        sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.starts_with("m=")) {
      parsed.media.push_back(Section{});
    }
    if (!line.empty()) {
      if (parsed.media.empty()) {
        parsed.session.emplace_back(line);
      } else {
        if (line.starts_with("a=mid:")) {
          parsed.media.back().mid = std::string(line.substr(6));
        }
        parsed.media.back().lines.emplace_back(line);
      }
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return parsed;
}

// Ends each line with CRLF, so input with bare LF comes out normalised.
std::string write(const Parsed &parsed) {
  std::string out;
  for (const std::string &line : parsed.session) {
    out += line;
    out += "\r\n";
  }
  for (const Section &section : parsed.media) {
    for (const std::string &line : section.lines) {
      out += line;
      out += "\r\n";
    }
  }
  return out;
}

// The first direction attribute counts; a section without one reads as sendrecv, SDP's default.
std::string direction_of(const Section &section) {
  for (const std::string &line : section.lines) {
    if (is_direction(line)) {
      return line.substr(2);
    }
  }
  return "sendrecv";
}

// Takes the bare word, such as "inactive". It replaces the line direction_of would find, or
// appends one, so direction_of returns the new value afterwards.
void set_direction(Section &section, std::string_view direction) {
  const std::string written = "a=" + std::string(direction);
  for (std::string &line : section.lines) {
    if (is_direction(line)) {
      line = written;
      return;
    }
  }
  section.lines.push_back(written);
}

std::string rewrite(std::string_view sdp, const std::function<void(Section &)> &change) {
  Parsed parsed = parse(sdp);
  for (Section &section : parsed.media) {
    change(section);
  }
  return write(parsed);
}

} // namespace

// Shows webrtcbin an m-line the remote has made inactive as sendonly, if it was negotiated as
// recvonly or is already hidden. For example, with mid "1" in negotiated_recvonly, a=inactive
// becomes a=sendonly and "1" is remembered; a later offer still inactive is then rewritten even if
// the caller no longer lists "1". An offer with another direction for "1" forgets it and passes
// unchanged. Other inactive sections stay inactive.
std::string
SdpRewriter::remote_offer_for_webrtcbin(std::string_view sdp,
                                        const std::set<std::string> &negotiated_recvonly) {
  return rewrite(sdp, [&](Section &section) {
    if (section.mid.empty()) {
      return;
    }
    if (direction_of(section) != "inactive") {
      hidden_inactive_.erase(section.mid);
      return;
    }
    if (negotiated_recvonly.contains(section.mid) || hidden_inactive_.contains(section.mid)) {
      set_direction(section, "sendonly");
      hidden_inactive_.insert(section.mid);
    }
  });
}

// Gives the remote the inactive answer it expects for the m-lines that webrtcbin was shown as
// sendonly.
std::string SdpRewriter::local_answer_for_remote(std::string_view sdp) const {
  return rewrite(sdp, [&](Section &section) {
    if (hidden_inactive_.contains(section.mid)) {
      set_direction(section, "inactive");
    }
  });
}

std::string SdpRewriter::local_offer_for_remote(std::string_view sdp) const {
  return rewrite(sdp, [&](Section &section) {
    // webrtcbin offers the bundled m-lines after the first with port 0 and "bundle-only";
    // media servers that do not read "bundle-only" take port 0 as a rejected m-line.
    const auto bundle_only = std::find(section.lines.begin(), section.lines.end(), "a=bundle-only");
    if (bundle_only != section.lines.end() && !section.lines.empty()) {
      std::string &m_line = section.lines.front();
      const std::size_t space = m_line.find(' ');
      // Matching the spaces too restricts this to a port of exactly 0: "m=video 0
      // UDP/TLS/RTP/SAVPF 96" becomes "m=video 9 UDP/TLS/RTP/SAVPF 96", 9 being the usual
      // placeholder port with ICE. This comes before the unpublished_ test because it applies to
      // published m-lines as well.
      if (space != std::string::npos && m_line.compare(space, 3, " 0 ") == 0) {
        m_line.replace(space, 3, " 9 ");
        section.lines.erase(bundle_only);
      }
    }
    if (!unpublished_.contains(section.mid)) {
      return;
    }
    set_direction(section, "inactive");
    // The inactive m-line announces no stream, so its source lines go too.
    std::erase_if(section.lines, [](const std::string &line) {
      return line.starts_with("a=ssrc:") || line.starts_with("a=ssrc-group:");
    });
  });
}

// Counterpart of local_offer_for_remote: the remote answers inactive to an m-line it was offered
// as inactive, and webrtcbin is shown recvonly, the answer that fits a sending m-line.
std::string SdpRewriter::remote_answer_for_webrtcbin(std::string_view sdp) const {
  return rewrite(sdp, [&](Section &section) {
    if (unpublished_.contains(section.mid) && direction_of(section) == "inactive") {
      set_direction(section, "recvonly");
    }
  });
}

// Turns a local description in the remote's form back towards webrtcbin's view. A hidden mid
// becomes recvonly, the answer to the sendonly shown earlier; an unpublished one becomes sendonly.
// Hidden is tested first and wins if a mid is in both sets.
std::string SdpRewriter::local_for_webrtcbin(std::string_view sdp) const {
  return rewrite(sdp, [&](Section &section) {
    if (direction_of(section) != "inactive") {
      return;
    }
    if (hidden_inactive_.contains(section.mid)) {
      set_direction(section, "recvonly");
    } else if (unpublished_.contains(section.mid)) {
      set_direction(section, "sendonly");
    }
  });
}

// Sections without a mid are left out; if a mid is repeated, the last section wins.
std::map<std::string, std::string> directions_by_mid(std::string_view sdp) {
  std::map<std::string, std::string> out;
  for (const Section &section : parse(sdp).media) {
    if (!section.mid.empty()) {
      out[section.mid] = direction_of(section);
    }
  }
  return out;
}

// Looks in the first section with this mid only, and prefers a=msid over the per-ssrc form. The
// value splits at its first space: "a=msid:s1 t1" gives "s1" and "t1", and without a space the
// second part is empty.
std::optional<Msid> msid_of_mid(std::string_view sdp, std::string_view mid) {
  for (const Section &section : parse(sdp).media) {
    if (section.mid != mid) {
      continue;
    }
    for (const std::string &line : section.lines) {
      if (!line.starts_with("a=msid:")) {
        continue;
      }
      const std::string value = line.substr(7);
      const std::size_t space = value.find(' ');
      if (space == std::string::npos) {
        return Msid{value, ""};
      }
      return Msid{value.substr(0, space), value.substr(space + 1)};
    }
    // webrtcbin writes the msid per ssrc only.
    for (const std::string &line : section.lines) {
      const std::size_t at = line.find(" msid:");
      if (!line.starts_with("a=ssrc:") || at == std::string::npos) {
        continue;
      }
      const std::string value = line.substr(at + 6);
      const std::size_t space = value.find(' ');
      if (space == std::string::npos) {
        return Msid{value, ""};
      }
      return Msid{value.substr(0, space), value.substr(space + 1)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// `index` counts m-lines from zero; an index past the end or a section without a mid gives
// nothing.
std::optional<std::string> mid_at(std::string_view sdp, std::size_t index) {
  Parsed parsed = parse(sdp);
  if (index >= parsed.media.size() || parsed.media[index].mid.empty()) {
    return std::nullopt;
  }
  return parsed.media[index].mid;
}

std::size_t media_count(std::string_view sdp) { return parse(sdp).media.size(); }

// Tries the ssrc first, as it names one stream, and falls back to the payload type when the ssrc
// is absent or not listed. The payload type decides only if exactly one section with a mid offers
// it.
std::optional<std::string> mid_for_stream(std::string_view sdp, std::optional<uint32_t> ssrc,
                                          std::optional<int> payload_type) {
  const Parsed parsed = parse(sdp);
  if (ssrc) {
    // The closing space keeps ssrc 12 from matching "a=ssrc:123 ".
    const std::string prefix = "a=ssrc:" + std::to_string(*ssrc) + " ";
    for (const Section &section : parsed.media) {
      for (const std::string &line : section.lines) {
        if (line.starts_with(prefix) && !section.mid.empty()) {
          return section.mid;
        }
      }
    }
  }
  if (!payload_type) {
    return std::nullopt;
  }
  std::optional<std::string> found;
  const std::string wanted = std::to_string(*payload_type);
  for (const Section &section : parsed.media) {
    if (section.lines.empty() || section.mid.empty()) {
      continue;
    }
    // m=<media> <port> <proto> <fmt> ...
    std::string_view line = section.lines.front();
    std::size_t fields = 0;
    std::size_t start = 0;
    bool offers = false;
    while (start <= line.size()) {
      std::size_t end = line.find(' ', start);
      if (end == std::string_view::npos) {
        end = line.size();
      }
      // The first three fields are media, port and protocol. Without the count, payload type 9
      // would match the port in "m=audio 9 UDP/TLS/RTP/SAVPF 111".
      if (++fields > 3 && line.substr(start, end - start) == wanted) {
        offers = true;
      }
      start = end + 1;
    }
    if (offers) {
      if (found) {
        return std::nullopt; // shared by two m-lines: the type decides nothing
      }
      found = section.mid;
    }
  }
  return found;
}

} // namespace livekit_ffi

namespace livekit_ffi {

namespace {

// Runs of spaces yield no empty words. The words are views into `text`, which must outlive them.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) {
      out.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

// Nine digits at most, so the largest value, 999999999, fits int32_t and the loop cannot overflow.
// Signs, blanks and empty text give nothing.
std::optional<int32_t> small_number(std::string_view text) {
  if (text.empty() || text.size() > 9) {
    return std::nullopt;
  }
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

// Ten digits need the 64-bit sum: 4294967295 is accepted, 4294967296 is refused.
std::optional<uint32_t> ssrc_number(std::string_view text) {
  if (text.empty() || text.size() > 10) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= 0xffffffffULL ? std::optional<uint32_t>(static_cast<uint32_t>(value))
                                : std::nullopt;
}

// WebRTC's feedback numbering: type ccm 0, lntf 1, nack 2, remb 3, transport-cc 4; message
// generic nack 0, pli 1, fir 2.
std::optional<webrtc::RtcpFeedback> feedback_of(std::string_view type, std::string_view parameter) {
  if (type == "ccm" && parameter == "fir") {
    return webrtc::RtcpFeedback{0, 2};
  }
  if (type == "goog-lntf" && parameter.empty()) {
    return webrtc::RtcpFeedback{1, std::nullopt};
  }
  if (type == "nack") {
    if (parameter.empty()) {
      return webrtc::RtcpFeedback{2, 0};
    }
    if (parameter == "pli") {
      return webrtc::RtcpFeedback{2, 1};
    }
    // Another parameter must not pass for the generic nack, so the caller drops the line.
    return std::nullopt;
  }
  if (type == "goog-remb" && parameter.empty()) {
    return webrtc::RtcpFeedback{3, std::nullopt};
  }
  if (type == "transport-cc" && parameter.empty()) {
    return webrtc::RtcpFeedback{4, std::nullopt};
  }
  return std::nullopt;
}

} // namespace

// Builds the codec list from the m-line, then fills it from the attribute lines in one pass.
// Attributes for a payload type the m-line does not list are ignored. Fields SDP does not supply
// here, such as transaction_id, keep their defaults.
std::optional<webrtc::RtpParameters> rtp_parameters_of_mid(std::string_view sdp,
                                                           std::string_view mid) {
  const Parsed parsed = parse(sdp);
  for (const Section &section : parsed.media) {
    if (section.mid != mid || section.lines.empty()) {
      continue;
    }
    webrtc::RtpParameters out;
    out.mid = section.mid;
    // The record defaults to true, but here a=rtcp-mux has to be present to set it.
    out.rtcp.mux = false;
    const webrtc::MediaType kind = section.lines.front().starts_with("m=video")
                                       ? webrtc::MediaType::VIDEO
                                       : webrtc::MediaType::AUDIO;
    // The payload types in the m-line's order, which is the order of preference.
    const std::vector<std::string_view> m_words = words_of(section.lines.front());
    std::map<int32_t, std::size_t> by_payload;
    // Words 0 to 2 are media, port and protocol. For "m=audio 9 UDP/TLS/RTP/SAVPF 111 0", type 111
    // gets index 0 and type 0 gets index 1. Formats that are not numbers are skipped.
    for (std::size_t i = 3; i < m_words.size(); ++i) {
      if (const std::optional<int32_t> payload = small_number(m_words[i])) {
        webrtc::RtpCodecParameters codec;
        codec.kind = kind;
        codec.payload_type = *payload;
        by_payload[*payload] = out.codecs.size();
        out.codecs.push_back(std::move(codec));
      }
    }
    std::optional<uint32_t> first_ssrc;
    for (const std::string &line : section.lines) {
      const std::string_view text = line;
      const std::size_t space = text.find(' ');
      const std::string_view head = text.substr(0, space);
      const std::string_view rest =
          space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
      // The caller has already matched `prefix`, so the substr stays in range. The pointer remains
      // valid because no codec is added after the m-line has been read.
      auto codec_of = [&](std::string_view prefix) -> webrtc::RtpCodecParameters * {
        const std::optional<int32_t> payload = small_number(head.substr(prefix.size()));
        const auto found = payload ? by_payload.find(*payload) : by_payload.end();
        return found == by_payload.end() ? nullptr : &out.codecs[found->second];
      };
      if (head.starts_with("a=rtpmap:")) {
        if (webrtc::RtpCodecParameters *codec = codec_of("a=rtpmap:")) {
          const std::vector<std::string_view> pieces = [&] {
            std::vector<std::string_view> list;
            std::string_view left = rest;
            for (;;) {
              const std::size_t slash = left.find('/');
              list.push_back(left.substr(0, slash));
              if (slash == std::string_view::npos) {
                return list;
              }
              left.remove_prefix(slash + 1);
            }
          }();
          // There is at least one piece, even for an empty `rest`. "opus/48000/2" sets all three
          // fields; "VP8/90000" leaves num_channels unset.
          codec->name = std::string(pieces[0]);
          if (pieces.size() > 1) {
            codec->clock_rate = small_number(pieces[1]);
          }
          if (pieces.size() > 2) {
            codec->num_channels = small_number(pieces[2]);
          }
        }
      } else if (head.starts_with("a=fmtp:")) {
        if (webrtc::RtpCodecParameters *codec = codec_of("a=fmtp:")) {
          std::string_view left = rest;
          for (;;) {
            const std::size_t semicolon = left.find(';');
            std::string_view item = left.substr(0, semicolon);
            while (!item.empty() && item.front() == ' ') {
              item.remove_prefix(1);
            }
            const std::size_t equals = item.find('=');
            if (!item.empty()) {
              // The first of a repeated key wins. An item without '=' becomes a key with an empty
              // value, as with "0-15" for telephone-event.
              codec->parameters.try_emplace(std::string(item.substr(0, equals)),
                                            equals == std::string_view::npos
                                                ? std::string()
                                                : std::string(item.substr(equals + 1)));
            }
            if (semicolon == std::string_view::npos) {
              break;
            }
            left.remove_prefix(semicolon + 1);
          }
        }
      } else if (head.starts_with("a=rtcp-fb:")) {
        if (webrtc::RtpCodecParameters *codec = codec_of("a=rtcp-fb:")) {
          const std::vector<std::string_view> fb = words_of(rest);
          if (!fb.empty()) {
            if (const auto feedback = feedback_of(fb[0], fb.size() > 1 ? fb[1] : "")) {
              codec->rtcp_feedback.push_back(*feedback);
            }
          }
        }
      } else if (head.starts_with("a=extmap:")) {
        std::string_view id_text = head.substr(9);
        // Cuts an optional direction off the id: "3/sendonly" becomes 3.
        id_text = id_text.substr(0, id_text.find('/'));
        const std::vector<std::string_view> uri = words_of(rest);
        if (const std::optional<int32_t> id = small_number(id_text); id && !uri.empty()) {
          out.header_extensions.push_back({std::string(uri[0]), *id, false});
        }
      } else if (head.starts_with("a=ssrc:")) {
        const std::optional<uint32_t> ssrc = ssrc_number(head.substr(7));
        if (ssrc && !first_ssrc) {
          first_ssrc = ssrc;
        }
        // Only the first ssrc's cname is taken; later ssrcs in the section do not replace it.
        if (ssrc && ssrc == first_ssrc && rest.starts_with("cname:")) {
          out.rtcp.cname = std::string(rest.substr(6));
        }
      } else if (text == "a=rtcp-mux") {
        out.rtcp.mux = true;
      } else if (text == "a=rtcp-rsize") {
        out.rtcp.reduced_size = true;
      }
    }
    out.rtcp.ssrc = first_ssrc;
    // There is one encoding even without an ssrc line; its ssrc is then unset.
    webrtc::RtpEncodingParameters encoding;
    encoding.ssrc = first_ssrc;
    out.encodings.push_back(encoding);
    return out;
  }
  return std::nullopt;
}

} // namespace livekit_ffi
