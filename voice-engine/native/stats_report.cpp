/*
 * Turns webrtcbin's statistics structure into the text of a JSON array of typed entries with
 * camelCase keys. entry_of builds each entry, while value_of and enumeration_allowed decide which
 * fields survive. write_stats_report then goes over the sorted entries in passes whose order
 * matters: round-trip time and the selected candidate pair are read while all RTP entries are
 * still present, other streams' entries are removed next, and only then are the caller's measures
 * written into what remains. With nothing to report the result is an empty text, not an empty
 * array.
 */
#include "native/stats_report.hpp"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace livekit_ffi {

namespace {

using Json = nlohmann::ordered_json;

// A null result makes write_stats_report skip the whole entry.
const char *type_text(GstWebRTCStatsType type) {
  switch (type) {
  case GST_WEBRTC_STATS_CODEC: return "codec";
  case GST_WEBRTC_STATS_INBOUND_RTP: return "inbound-rtp";
  case GST_WEBRTC_STATS_OUTBOUND_RTP: return "outbound-rtp";
  case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return "remote-inbound-rtp";
  case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return "remote-outbound-rtp";
  case GST_WEBRTC_STATS_PEER_CONNECTION: return "peer-connection";
  case GST_WEBRTC_STATS_DATA_CHANNEL: return "data-channel";
  case GST_WEBRTC_STATS_STREAM: return "stream";
  case GST_WEBRTC_STATS_TRANSPORT: return "transport";
  case GST_WEBRTC_STATS_CANDIDATE_PAIR: return "candidate-pair";
  case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return "local-candidate";
  case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return "remote-candidate";
  case GST_WEBRTC_STATS_CERTIFICATE: return "certificate";
  default: return nullptr; // "csrc" has no entry kind of its own
  }
}

// "packets-sent" -> "packetsSent".
std::string camel(std::string_view key) {
  std::string out;
  bool upper = false;
  for (char c : key) {
    if (c == '-' || c == '_') {
      upper = true;
      continue;
    }
    // Only a lowercase ASCII letter right after a separator is raised; a digit there is kept as it
    // is, so "layer-2-id" becomes "layer2Id".
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// Enumeration members and the texts the model takes; the kind of entry decides which "state".
bool enumeration_allowed(std::string_view type, std::string_view key, std::string_view text) {
  static const std::set<std::string_view> ice_role{"unknown", "controlling", "controlled"};
  static const std::set<std::string_view> dtls_state{"new", "connecting", "connected", "closed",
                                                     "failed"};
  static const std::set<std::string_view> ice_state{"new",          "checking", "connected",
                                                    "completed",    "disconnected", "failed",
                                                    "closed"};
  static const std::set<std::string_view> dtls_role{"client", "server", "unknown"};
  static const std::set<std::string_view> pair_state{"frozen", "waiting", "in-progress", "failed",
                                                     "succeeded"};
  static const std::set<std::string_view> candidate_type{"host", "srflx", "prflx", "relay"};
  static const std::set<std::string_view> protocol{"udp", "tcp", "tls"};
  static const std::set<std::string_view> tcp_type{"active", "passive", "so"};
  static const std::set<std::string_view> channel_state{"connecting", "open", "closing", "closed"};
  // Null means no restriction: keys not listed below, and "state" on other kinds of entry, accept
  // any text. A refused text makes entry_of leave out that one field and keep the entry.
  const std::set<std::string_view> *allowed = nullptr;
  if (key == "iceRole") allowed = &ice_role;
  else if (key == "dtlsState") allowed = &dtls_state;
  else if (key == "iceState") allowed = &ice_state;
  else if (key == "dtlsRole") allowed = &dtls_role;
  else if (key == "candidateType") allowed = &candidate_type;
  else if (key == "relayProtocol") allowed = &protocol;
  else if (key == "tcpType") allowed = &tcp_type;
  else if (key == "qualityLimitationReason") return text == "none";
  else if (key == "state")
    allowed = type == "candidate-pair" ? &pair_state
              : type == "data-channel" ? &channel_state
                                       : nullptr;
  return allowed == nullptr || allowed->contains(text);
}

bool is_rtp(std::string_view type) {
  return type == "inbound-rtp" || type == "outbound-rtp" || type == "remote-inbound-rtp" ||
         type == "remote-outbound-rtp";
}

// Keys the model types as 32-bit signed, which webrtcbin writes unsigned.
bool signed_32(std::string_view key) {
  return key == "priority" || key == "port" || key == "relatedPort" ||
         key == "dataChannelIdentifier";
}

// Nothing returned means the field is left out. That happens for a null string, for NaN and
// infinity, which JSON cannot express, and for value types not handled here. Types are compared
// exactly, so an enumeration value does not pass as an integer.
std::optional<Json> value_of(std::string_view key, const GValue *value) {
  const GType type = G_VALUE_TYPE(value);
  if (type == G_TYPE_BOOLEAN) return Json(g_value_get_boolean(value) != FALSE);
  if (type == G_TYPE_STRING) {
    const char *text = g_value_get_string(value);
    return text == nullptr ? std::nullopt : std::optional<Json>(Json(text));
  }
  if (type == G_TYPE_DOUBLE || type == G_TYPE_FLOAT) {
    const double number =
        type == G_TYPE_DOUBLE ? g_value_get_double(value) : g_value_get_float(value);
    return std::isfinite(number) ? std::optional<Json>(Json(number)) : std::nullopt;
  }
  int64_t signed_value = 0;
  uint64_t unsigned_value = 0;
  bool is_signed = true;
  if (type == G_TYPE_INT) signed_value = g_value_get_int(value);
  else if (type == G_TYPE_INT64) signed_value = g_value_get_int64(value);
  else if (type == G_TYPE_LONG) signed_value = g_value_get_long(value);
  else if (type == G_TYPE_UINT) unsigned_value = g_value_get_uint(value), is_signed = false;
  else if (type == G_TYPE_UINT64) unsigned_value = g_value_get_uint64(value), is_signed = false;
  else if (type == G_TYPE_ULONG) unsigned_value = g_value_get_ulong(value), is_signed = false;
  else return std::nullopt;
  if (signed_32(key)) {
    // The unsigned value is capped at the int64 maximum before the cast, so it cannot turn
    // negative; the clamp then brings it into 32 bits. For example, 4294967295 comes out as
    // 2147483647.
    const int64_t v = is_signed ? signed_value
                                : static_cast<int64_t>(std::min<uint64_t>(
                                      unsigned_value, std::numeric_limits<int64_t>::max()));
    return Json(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max()));
  }
  // Signedness is kept in the JSON number. The SSRC filter in write_stats_report relies on it,
  // because it accepts only numbers stored as unsigned.
  return is_signed ? Json(signed_value) : Json(unsigned_value);
}

Json entry_of(const GstStructure *stats, const char *type, bool video) {
  Json entry = Json::object();
  entry["type"] = type;
  const int fields = gst_structure_n_fields(stats);
  for (int i = 0; i < fields; ++i) {
    const char *name = gst_structure_nth_field_name(stats, i);
    const std::string key = camel(name);
    // Both keys are set by this function, the type from the caller's text and the kind from the
    // video flag, so the structure's own values must not overwrite them.
    if (key == "type" || key == "kind") continue;
    const GValue *value = gst_structure_get_value(stats, name);
    if (key == "timestamp") {
      // webrtcbin writes milliseconds as a double; the report's are whole microseconds.
      if (G_VALUE_TYPE(value) == G_TYPE_DOUBLE && std::isfinite(g_value_get_double(value)))
        entry["timestamp"] = static_cast<int64_t>(std::llround(g_value_get_double(value) * 1000.0));
      continue;
    }
    std::optional<Json> json = value_of(key, value);
    if (!json) continue;
    if (json->is_string() && !enumeration_allowed(type, key, json->get_ref<const std::string &>()))
      continue;
    entry[key] = std::move(*json);
  }
  if (is_rtp(type)) entry["kind"] = video ? "video" : "audio";
  // Set after the loop, so it replaces any value copied from the structure and is present on every
  // outbound entry.
  if (std::string_view(type) == "outbound-rtp") entry["qualityLimitationReason"] = "none";
  return entry;
}

} // namespace

std::string write_stats_report(const GstStructure *report, bool video,
                               const StreamMeasures &measures) {
  if (report == nullptr) return {};
  std::vector<Json> entries;
  const int fields = gst_structure_n_fields(report);
  for (int i = 0; i < fields; ++i) {
    const GValue *value = gst_structure_get_value(report, gst_structure_nth_field_name(report, i));
    // Statistics entries are nested structures; other fields of the report are passed over, and so
    // is a structure without a readable "type" below.
    if (G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE) continue;
    const GstStructure *stats = gst_value_get_structure(value);
    GstWebRTCStatsType type{};
    if (stats == nullptr || !gst_structure_get(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
      continue;
    const char *text = type_text(type);
    if (text == nullptr) continue;
    entries.push_back(entry_of(stats, text, video));
  }
  // Sorting by id makes the output independent of the field order in webrtcbin's structure. An
  // entry without an id counts as having an empty one and sorts first.
  std::ranges::sort(entries, [](const Json &a, const Json &b) {
    return a.value("id", std::string()) < b.value("id", std::string());
  });

  // NaN stands for "no round trip seen yet". The largest value wins: 0.04 and 0.06 give 0.06. This
  // runs before the filter below, so remote reports on the other streams of the bundle count too.
  double remote_rtt = std::numeric_limits<double>::quiet_NaN();
  std::string selected;
  std::size_t pairs = 0;
  for (const Json &entry : entries) {
    const std::string &type = entry["type"].get_ref<const std::string &>();
    if (type == "remote-inbound-rtp" && entry.contains("roundTripTime") &&
        entry["roundTripTime"].is_number())
      remote_rtt = std::isnan(remote_rtt) ? entry["roundTripTime"].get<double>()
                                          : std::max(remote_rtt, entry["roundTripTime"].get<double>());
    if (type == "transport" && entry.contains("selectedCandidatePairId") &&
        entry["selectedCandidatePairId"].is_string())
      selected = entry["selectedCandidatePairId"].get<std::string>();
    if (type == "candidate-pair") ++pairs;
  }
  for (Json &entry : entries) {
    if (entry["type"] != "candidate-pair") continue;
    // Without a selected id, a pair is chosen only when it is the sole one; with two pairs and no
    // selection, neither is nominated.
    const bool chosen = selected.empty() ? pairs == 1 : entry.value("id", std::string()) == selected;
    entry["nominated"] = chosen;
    // The pair takes the round trip measured over RTP, replacing any value it already had. Without
    // a measurement its own value stays.
    if (chosen && !std::isnan(remote_rtt)) entry["currentRoundTripTime"] = remote_rtt;
  }
  // webrtcbin reports every RTP stream of the bundle whatever pad asked: only the stream's own
  // entries of its direction stay, or another stream's bytes would count as this one's. Its
  // codec entry for the pad names the SSRC last sent there, which changes when the payloader
  // renegotiates; the pad's caps name the one it started with.
  std::vector<uint64_t> ssrcs(measures.ssrcs.begin(), measures.ssrcs.end());
  for (const Json &entry : entries) {
    const auto ssrc = entry.find("ssrc");
    if (entry["type"] == "codec" && ssrc != entry.end() && ssrc->is_number_unsigned())
      ssrcs.push_back(ssrc->get<uint64_t>());
  }
  // With no SSRC known from either source there is nothing to match against, so all RTP entries
  // stay, those of the other direction included.
  if (!ssrcs.empty()) {
    const auto own = [&](const Json &entry) {
      const auto ssrc = entry.find("ssrc");
      return ssrc != entry.end() && ssrc->is_number_unsigned() &&
             std::ranges::find(ssrcs, ssrc->get<uint64_t>()) != ssrcs.end();
    };
    std::erase_if(entries, [&](const Json &entry) {
      const std::string &type = entry["type"].get_ref<const std::string &>();
      // The remote entry of a direction is the far side's report on the same stream, which is why
      // sending keeps remote-inbound-rtp. When sending with SSRC 1111, the outbound entry for 1111
      // stays, while the one for 2222 and any inbound entry go.
      const bool ours = measures.sending ? type == "outbound-rtp" || type == "remote-inbound-rtp"
                                         : type == "inbound-rtp" || type == "remote-outbound-rtp";
      // Entries that are not RTP, such as transports, candidates and codecs, are never removed
      // here.
      return is_rtp(type) && !(ours && own(entry));
    });
  }
  std::string source_id;
  for (Json &entry : entries) {
    // A copy: inserting into the entry moves its members.
    const std::string type = entry["type"].get<std::string>();
    // The measures describe video, so audio reports and the remote entries pass through unchanged.
    if (!video || (type != "outbound-rtp" && type != "inbound-rtp")) continue;
    // Width and height are written only as a pair; if either is unknown, the size webrtcbin
    // reported, if any, is left alone.
    if (measures.width > 0 && measures.height > 0) {
      entry["frameWidth"] = measures.width;
      entry["frameHeight"] = measures.height;
    }
    if (std::isfinite(measures.fps) && measures.fps > 0) entry["framesPerSecond"] = measures.fps;
    if (type == "outbound-rtp" && !measures.encoder.empty())
      entry["encoderImplementation"] = measures.encoder;
    // Without counting, the zeros in the measures would be mistaken for real totals, so the frame
    // counters are not written.
    if (!measures.counted) continue;
    if (type == "outbound-rtp") {
      entry["framesEncoded"] = measures.frames_encoded;
      entry["keyFramesEncoded"] = measures.key_frames_encoded;
      entry["framesSent"] = measures.frames_sent;
      if (std::isfinite(measures.encode_seconds))
        entry["totalEncodeTime"] = measures.encode_seconds;
      // A pushed source's frames are counted as it hands them over; a pipeline source's are not.
      if (measures.source_frames == 0) continue;
      // The first outbound entry in id order names the source, and later ones refer to the same
      // id. An id left empty means no media-source entry is added below.
      if (source_id.empty()) source_id = "media-source-stats_" + entry.value("id", std::string());
      entry["mediaSourceId"] = source_id;
    } else {
      entry["framesReceived"] = measures.frames_received;
      entry["framesDecoded"] = measures.frames_decoded;
      entry["keyFramesDecoded"] = measures.key_frames_decoded;
      entry["framesDropped"] = measures.frames_dropped;
    }
  }
  // The source the sender's frames come from, as the library writes one for each sender.
  if (!source_id.empty()) {
    Json source = Json::object();
    source["type"] = "media-source";
    source["id"] = source_id;
    // If several outbound entries have a timestamp, the last in id order is used; if none has, the
    // source goes without one.
    for (const Json &entry : entries)
      if (entry["type"] == "outbound-rtp" && entry.contains("timestamp"))
        source["timestamp"] = entry["timestamp"];
    source["kind"] = "video";
    source["frames"] = measures.source_frames;
    if (std::isfinite(measures.source_fps) && measures.source_fps > 0)
      source["framesPerSecond"] = measures.source_fps;
    entries.push_back(std::move(source));
    // The source was appended at the end, so the order by id has to be restored.
    std::ranges::sort(entries, [](const Json &a, const Json &b) {
      return a.value("id", std::string()) < b.value("id", std::string());
    });
  }
  if (entries.empty()) return {};
  Json array = Json::array();
  for (Json &entry : entries) array.push_back(std::move(entry));
  // An indent of -1 writes everything on one line. The replace handler puts U+FFFD in place of
  // invalid UTF-8, where the default handler would throw.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace livekit_ffi
