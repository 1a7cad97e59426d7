#include "native/sdp_rewrite.hpp"

#include <functional>
#include <vector>

namespace livekit_ffi {

namespace {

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

std::string direction_of(const Section &section) {
  for (const std::string &line : section.lines) {
    if (is_direction(line)) {
      return line.substr(2);
    }
  }
  return "sendrecv";
}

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

std::string SdpRewriter::local_answer_for_remote(std::string_view sdp) const {
  return rewrite(sdp, [&](Section &section) {
    if (hidden_inactive_.contains(section.mid)) {
      set_direction(section, "inactive");
    }
  });
}

std::string SdpRewriter::local_offer_for_remote(std::string_view sdp) const {
  return rewrite(sdp, [&](Section &section) {
    if (!unpublished_.contains(section.mid)) {
      return;
    }
    set_direction(section, "inactive");
    std::erase_if(section.lines, [](const std::string &line) {
      return line.starts_with("a=ssrc:") || line.starts_with("a=ssrc-group:");
    });
  });
}

std::string SdpRewriter::remote_answer_for_webrtcbin(std::string_view sdp) const {
  return rewrite(sdp, [&](Section &section) {
    if (unpublished_.contains(section.mid) && direction_of(section) == "inactive") {
      set_direction(section, "recvonly");
    }
  });
}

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

std::map<std::string, std::string> directions_by_mid(std::string_view sdp) {
  std::map<std::string, std::string> out;
  for (const Section &section : parse(sdp).media) {
    if (!section.mid.empty()) {
      out[section.mid] = direction_of(section);
    }
  }
  return out;
}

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

std::optional<std::string> mid_at(std::string_view sdp, std::size_t index) {
  Parsed parsed = parse(sdp);
  if (index >= parsed.media.size() || parsed.media[index].mid.empty()) {
    return std::nullopt;
  }
  return parsed.media[index].mid;
}

std::size_t media_count(std::string_view sdp) { return parse(sdp).media.size(); }

std::optional<std::string> mid_for_stream(std::string_view sdp, std::optional<uint32_t> ssrc,
                                          std::optional<int> payload_type) {
  const Parsed parsed = parse(sdp);
  if (ssrc) {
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
