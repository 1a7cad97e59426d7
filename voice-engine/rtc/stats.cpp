/*
 * Asks a native sender or receiver for its statistics and turns the JSON text that comes back into
 * typed records. A request hands the native side a context holding a promise; the callback parses
 * the text and fulfils the promise, and a context destroyed unanswered fulfils it with an error.
 * Parsing picks the record by the entry's "type", then lets each dictionary of that record take
 * the fields it declares through a table generated from the dictionary lists. The first bad entry
 * refuses the whole report. Callers either take the future or block on it up to a deadline.
 */
#include "rtc/stats.hpp"

#include <array>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "common/strict_json.hpp"
#include "native/peer_connection.hpp"

namespace rtc::stats {

namespace {

using Json = nlohmann::ordered_json;
using Error = std::string;
using Status = std::expected<void, Error>;

// Only declared here, so reading an enumeration that has no text list fails to compile.
template <class E> struct EnumTexts;
// Each list must follow the order of its enumerators, because read_value casts the position of a
// matching text to the enumeration.
#define VELMORA_ENUM_TEXTS(E, ...)                                                                 \
  template <> struct EnumTexts<E> {                                                                \
    static constexpr auto texts = std::to_array<std::string_view>({__VA_ARGS__});                                                \
  };
// "controlled" stands at position 2, so it is read as the IceRole with value 2. Inserting a text
// in the middle of any list shifts the meaning of those after it.
VELMORA_ENUM_TEXTS(IceRole, "unknown", "controlling", "controlled")
VELMORA_ENUM_TEXTS(DtlsTransportState, "new", "connecting", "connected", "closed",
                   "failed")
VELMORA_ENUM_TEXTS(IceTransportState, "new", "checking", "connected", "completed",
                   "disconnected", "failed", "closed")
VELMORA_ENUM_TEXTS(DtlsRole, "client", "server", "unknown")
VELMORA_ENUM_TEXTS(IceCandidatePairState, "frozen", "waiting", "in-progress",
                   "failed", "succeeded")
VELMORA_ENUM_TEXTS(IceCandidateType, "host", "srflx", "prflx", "relay")
VELMORA_ENUM_TEXTS(IceServerTransportProtocol, "udp", "tcp", "tls")
VELMORA_ENUM_TEXTS(IceTcpCandidateType, "active", "passive", "so")
VELMORA_ENUM_TEXTS(QualityLimitationReason, "none", "cpu", "bandwidth", "other")
VELMORA_ENUM_TEXTS(DataChannelState, "connecting", "open", "closing", "closed")
#undef VELMORA_ENUM_TEXTS

template <class> struct IsOptional : std::false_type {};
// Lets read_value recognise an optional field and read the type inside it.
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

// Words for error messages: 5 gives integer `5`, true gives boolean `true`, and a string is shown
// with its JSON quotes and escapes.
std::string kind_of(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null: return "null";
  case Json::value_t::object: return "map";
  case Json::value_t::array: return "sequence";
  case Json::value_t::string: return "string " + value.dump();
  case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
  case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
  default: return "value";
  }
}

// For the value 5 under the key "id" where text is needed, this gives: invalid type: integer `5`,
// expected a string at `id`.
Error wrong(const Json &value, std::string_view expected, std::string_view key) {
  return "invalid type: " + kind_of(value) + ", expected " + std::string(expected) + " at `" +
         std::string(key) + "`";
}

// Picks the branch from the field's type at compile time. The output is written only once the
// value has been accepted, so a failed read leaves it as it was.
template <class T> Status read_value(const Json &value, std::string_view key, T &out) {
  if constexpr (IsOptional<T>::value) {
    // JSON null is accepted for optional fields alone; a plain field reports it as a wrong type.
    if (value.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (Status s = read_value(value, key, inner); !s) return s;
    out = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(wrong(value, "a boolean", key));
    out = value.get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(wrong(value, "a string", key));
    out = value.get<std::string>();
    return {};
  } else if constexpr (std::is_same_v<T, double>) {
    // Any JSON number will do, so a whole number such as 3 is read as 3.0.
    if (!value.is_number()) return std::unexpected(wrong(value, "f64", key));
    out = value.get<double>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    // Only these four widths have a name. Another integer type would be reported as i64.
    constexpr std::string_view name = std::is_same_v<T, uint32_t>   ? "u32"
                                      : std::is_same_v<T, uint64_t> ? "u64"
                                      : std::is_same_v<T, int32_t>  ? "i32"
                                                                    : "i64";
    // Has to come first: is_number_integer is also true for unsigned values, and a u64 above the
    // int64_t maximum cannot be read through int64_t. For a u32 field 4294967295 passes and
    // 4294967296 is refused.
    if (value.is_number_unsigned()) {
      const uint64_t v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected("invalid value: " + kind_of(value) + ", expected " +
                               std::string(name) + " at `" + std::string(key) + "`");
      out = static_cast<T>(v);
      return {};
    }
    // Negative numbers arrive here. -1 is refused for u32 and u64; for i32, -2147483648 still fits
    // and -2147483649 does not.
    if (value.is_number_integer()) {
      const int64_t v = value.get<int64_t>();
      if (std::is_unsigned_v<T> ? v < 0
                                : v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                                      v > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected("invalid value: " + kind_of(value) + ", expected " +
                               std::string(name) + " at `" + std::string(key) + "`");
      out = static_cast<T>(v);
      return {};
    }
    // A number written with a fraction or exponent ends here too, even when it is whole: 1.0 is
    // refused for an integer field.
    return std::unexpected(wrong(value, name, key));
  } else if constexpr (std::is_enum_v<T>) {
    constexpr auto &texts = EnumTexts<T>::texts;
    // The match is exact and case-sensitive, and an unknown text is an error that lists the
    // accepted ones, not a fallback value.
    if (!value.is_string()) return std::unexpected(wrong(value, "variant identifier", key));
    const std::string &text = value.get_ref<const std::string &>();
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == text) {
        out = static_cast<T>(i);
        return {};
      }
    std::string list;
    for (std::string_view t : texts) list += (list.empty() ? "`" : ", `") + std::string(t) + "`";
    return std::unexpected("unknown variant `" + text + "`, expected one of " + list + " at `" +
                           std::string(key) + "`");
  } else {
    // Stops the build when a dictionary gets a field of a type that no branch above can read.
    static_assert(std::is_same_v<T, StatsMap>);
    if (!value.is_object()) return std::unexpected(wrong(value, "a map", key));
    // Built on the side and moved out at the end, so a bad number halfway through leaves the field
    // untouched. The error names the field, not the inner key.
    StatsMap map;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const Json &number = it.value();
      if (!number.is_number()) return std::unexpected(wrong(number, "f64", key));
      map.insert_or_assign(it.key(), number.template get<double>());
    }
    out = std::move(map);
    return {};
  }
}

// One object's entries in document order; `taken` marks those an earlier dictionary read.
struct Pool {
  // The pointers refer to keys and values inside the parsed document, which must outlive the pool.
  // `taken` has one flag for each entry, at the same index.
  std::vector<std::pair<const std::string *, const Json *>> entries;
  std::vector<bool> taken;
};

// Maps a JSON key to the function that reads it into its member. The keys are views of string
// literals, so they stay valid for the whole run.
template <class D> using FieldTable = std::unordered_map<std::string_view, Status (*)(const Json &, D &)>;
template <class D> const FieldTable<D> &fields();

// One name serves as both JSON key and member name, so renaming a member changes the key that is
// read. The plus sign turns the lambda into the plain function pointer the table stores.
#define VELMORA_STATS_FIELD(type, name)                                                            \
  {#name, +[](const Json &value, D &dict) { return read_value(value, #name, dict.name); }},
// The table is built on the first call for its dictionary and shared from then on; C++ makes that
// first construction thread-safe.
#define VELMORA_STATS_TABLE(Name, LIST)                                                            \
  template <> const FieldTable<dictionaries::Name> &fields<dictionaries::Name>() {                \
    using D = dictionaries::Name;                                                                  \
    static const FieldTable<D> table{LIST(VELMORA_STATS_FIELD)};                                   \
    return table;                                                                                  \
  }
// Writes one specialisation of fields for each listed dictionary. They have to stand before
// read_entry, whose calls make the compiler instantiate fill for these dictionaries.
VELMORA_STATS_DICTIONARIES(VELMORA_STATS_TABLE)
#undef VELMORA_STATS_TABLE
#undef VELMORA_STATS_FIELD

// Takes every entry this dictionary declares; the parser has already refused a repeated key.
template <class D> Status fill(Pool &pool, D &dict) {
  // Goes through the entries, not the declared fields, so a field missing from the report is no
  // error and keeps its default.
  const FieldTable<D> &table = fields<D>();
  for (std::size_t i = 0; i < pool.entries.size(); ++i) {
    if (pool.taken[i]) continue;
    auto found = table.find(*pool.entries[i].first);
    // An entry this dictionary does not know stays untaken, for a later dictionary of the same
    // record to claim.
    if (found == table.end()) continue;
    pool.taken[i] = true;
    if (Status s = found->second(*pool.entries[i].second, dict); !s) return s;
  }
  return {};
}

// The members are filled in the order they are given. A key declared by two dictionaries of one
// record goes to the earlier one, since fill marks it as taken. Entries that none of them claims
// are ignored, so unknown fields do not refuse a report.
template <class Record, class... Dicts>
std::expected<RtcStats, Error> read_record(Pool &pool, Dicts Record::*...members) {
  Record record;
  // Starts as success. The fold below stops at the first dictionary that fails, so this then holds
  // that dictionary's error.
  Status status;
  (void)((status = fill(pool, record.*members)) && ...);
  if (!status) return std::unexpected(std::move(status.error()));
  return RtcStats{std::move(record)};
}

// The position of a text is the case number in read_entry and the index into record_names, so the
// three have to change together. "track" stays last because it has no entry in record_names.
constexpr std::array<std::string_view, 16> type_texts{
    "codec",         "inbound-rtp",   "outbound-rtp",    "remote-inbound-rtp", "remote-outbound-rtp",
    "media-source",  "media-playout", "peer-connection", "data-channel",       "transport",
    "candidate-pair", "local-candidate", "remote-candidate", "certificate",    "stream",
    "track"};

// One shorter than type_texts, which makes its size, 15, the position of "track";
// read_sequence_entry relies on that.
constexpr std::array<std::string_view, 15> record_names{"CodecStats",
                                                        "InboundRtpStats",
                                                        "OutboundRtpStats",
                                                        "RemoteInboundRtpStats",
                                                        "RemoteOutboundRtpStats",
                                                        "MediaSourceStats",
                                                        "MediaPlayoutStats",
                                                        "PeerConnectionStats",
                                                        "DataChannelStats",
                                                        "TransportStats",
                                                        "CandidatePairStats",
                                                        "LocalCandidateStats",
                                                        "RemoteCandidateStats",
                                                        "CertificateStats",
                                                        "StreamStats"};

Error unknown_type(const std::string &text) {
  std::string list;
  for (std::string_view t : type_texts)
    list += (list.empty() ? "`" : ", `") + std::string(t) + "`";
  return "unknown variant `" + text + "`, expected one of " + list;
}

// The sequence form of an entry: its first element names the kind, and only the kind without
// data can be read from a sequence.
std::expected<RtcStats, Error> read_sequence_entry(const Json &element) {
  if (element.empty())
    return std::unexpected(Error("invalid length 0, expected internally tagged enum RtcStats"));
  const Json &type = element.front();
  if (!type.is_string())
    return std::unexpected("invalid type: " + kind_of(type) + ", expected variant identifier");
  const std::string &text = type.get_ref<const std::string &>();
  std::size_t kind = 0;
  while (kind < type_texts.size() && type_texts[kind] != text)
    ++kind;
  if (kind == type_texts.size()) return std::unexpected(unknown_type(text));
  // ["track"] gives a Track, and elements after the first are not looked at. ["codec"] is refused
  // with: invalid type: sequence, expected struct CodecStats.
  if (kind == record_names.size()) return RtcStats{Track{}};
  return std::unexpected("invalid type: sequence, expected struct " +
                         std::string(record_names[kind]));
}

std::expected<RtcStats, Error> read_entry(const Json &element) {
  if (element.is_array()) return read_sequence_entry(element);
  if (!element.is_object())
    return std::unexpected("invalid type: " + kind_of(element) +
                           ", expected internally tagged enum RtcStats");
  // The type may stand anywhere in the object, so all entries are gathered before any field is
  // read. It is kept out of the pool and no dictionary sees it.
  Pool pool;
  const Json *type = nullptr;
  for (auto it = element.begin(); it != element.end(); ++it) {
    if (it.key() == "type") type = &it.value();
    else pool.entries.emplace_back(&it.key(), &it.value());
  }
  if (type == nullptr) return std::unexpected(Error("missing field `type`"));
  if (!type->is_string())
    return std::unexpected("invalid type: " + kind_of(*type) + ", expected variant identifier");
  // Sized only now, when the number of entries is final; fill indexes both lists with the same
  // position.
  pool.taken.assign(pool.entries.size(), false);
  const std::string &text = type->get_ref<const std::string &>();
  std::size_t kind = 0;
  while (kind < type_texts.size() && type_texts[kind] != text) ++kind;
  switch (kind) {
  case 0: return read_record(pool, &CodecStats::rtc, &CodecStats::codec);
  // Fields shared by several kinds live in common dictionaries, and the kind's own dictionary
  // comes last. An inbound-rtp entry is offered to rtc, stream, received and inbound in turn.
  case 1:
    return read_record(pool, &InboundRtpStats::rtc, &InboundRtpStats::stream,
                       &InboundRtpStats::received, &InboundRtpStats::inbound);
  case 2:
    return read_record(pool, &OutboundRtpStats::rtc, &OutboundRtpStats::stream,
                       &OutboundRtpStats::sent, &OutboundRtpStats::outbound);
  case 3:
    return read_record(pool, &RemoteInboundRtpStats::rtc, &RemoteInboundRtpStats::stream,
                       &RemoteInboundRtpStats::received, &RemoteInboundRtpStats::remote_inbound);
  case 4:
    return read_record(pool, &RemoteOutboundRtpStats::rtc, &RemoteOutboundRtpStats::stream,
                       &RemoteOutboundRtpStats::sent, &RemoteOutboundRtpStats::remote_outbound);
  // Audio and video fields are both tried, whichever kind of source the entry describes; the ones
  // that do not occur keep their defaults.
  case 5:
    return read_record(pool, &MediaSourceStats::rtc, &MediaSourceStats::source,
                       &MediaSourceStats::audio, &MediaSourceStats::video);
  case 6: return read_record(pool, &MediaPlayoutStats::rtc, &MediaPlayoutStats::playout);
  case 7: return read_record(pool, &PeerConnectionStats::rtc, &PeerConnectionStats::pc);
  case 8: return read_record(pool, &DataChannelStats::rtc, &DataChannelStats::dc);
  case 9: return read_record(pool, &TransportStats::rtc, &TransportStats::transport);
  case 10: return read_record(pool, &CandidatePairStats::rtc, &CandidatePairStats::pair);
  case 11: return read_record(pool, &LocalCandidateStats::rtc, &LocalCandidateStats::candidate);
  case 12: return read_record(pool, &RemoteCandidateStats::rtc, &RemoteCandidateStats::candidate);
  case 13: return read_record(pool, &CertificateStats::rtc, &CertificateStats::certificate);
  case 14: return read_record(pool, &StreamStats::rtc, &StreamStats::stream);
  // A track entry carries no data here: its other fields are dropped without being checked.
  case 15: return RtcStats{Track{}};
  default: break;
  }
  return std::unexpected(unknown_type(text));
}

} // namespace

// These names are for display and differ from the report's own texts: "cpu" is read from JSON,
// "Cpu" is shown.
std::string_view display_name(QualityLimitationReason reason) {
  switch (reason) {
  case QualityLimitationReason::None: return "None";
  case QualityLimitationReason::Cpu: return "Cpu";
  case QualityLimitationReason::Bandwidth: return "Bandwidth";
  case QualityLimitationReason::Other: return "Other";
  }
  return "None";
}

std::expected<std::vector<RtcStats>, std::string> read_stats_report(std::string_view text) {
  // An empty text counts as a report without entries. Passed on to the parser it would be an
  // error, since it is not valid JSON.
  if (text.empty()) return std::vector<RtcStats>{};
  // Checked before parsing, so an oversized text costs no parsing work or memory. A text of
  // exactly max_report_bytes is still read.
  if (text.size() > max_report_bytes) return std::unexpected(Error("statistics report too large"));
  auto parsed = common::strict_json::parse_ordered(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_array())
    return std::unexpected("invalid type: " + kind_of(*parsed) + ", expected a sequence");
  std::vector<RtcStats> report;
  report.reserve(parsed->size());
  for (const Json &element : *parsed) {
    auto entry = read_entry(element);
    // One bad entry discards the records read so far; callers get a complete report or an error,
    // never a part of one.
    if (!entry) return std::unexpected(std::move(entry.error()));
    report.push_back(std::move(*entry));
  }
  return report;
}

std::expected<std::vector<RtcStats>, std::string> parse_stats_report(std::string_view text) {
  return read_stats_report(text);
}

namespace {

// The request's reply: the callback fulfils it once; released unanswered, the context ends the
// request with an error instead. A reply nobody waits for any more is dropped with the future.
class ReplyContext : public livekit_ffi::PeerContext {
public:
  // Runs when the native side lets go of the context. It keeps a waiting caller from seeing a
  // broken promise when no answer was ever given.
  ~ReplyContext() override {
    if (!answered_)
      reply_.set_value(std::unexpected(RtcError{RtcErrorType::Internal, "get_stats cancelled"}));
  }
  // Call it once: a second get_future on the same promise throws.
  std::future<StatsResult> future() { return reply_.get_future(); }
  void answer(StatsResult result) {
    // Tells the destructor to leave the promise alone. Setting it a second time would throw, and
    // an exception leaving a destructor ends the process.
    answered_ = true;
    reply_.set_value(std::move(result));
  }

private:
  std::promise<StatsResult> reply_;
  bool answered_ = false;
};

// Takes over the context, which is destroyed when this function returns, after the answer has been
// set.
void deliver(livekit_ffi::PeerContextPtr context, std::string text) {
  auto *box = dynamic_cast<ReplyContext *>(context.get());
  // Without a ReplyContext there is no promise to fulfil, so the text is dropped unread.
  if (box == nullptr) return;
  auto read = parse_stats_report(text); // an empty text is an empty list
  if (read) {
    box->answer(std::move(*read));
  } else {
    // A report that cannot be read still answers the request, so the caller learns the reason and
    // does not wait for nothing.
    box->answer(std::unexpected(
        RtcError{RtcErrorType::Internal, "statistics report refused: " + read.error()}));
  }
}

template <class Handle> std::future<StatsResult> ask(const Handle &handle) {
  auto context = std::make_unique<ReplyContext>();
  // The future has to be taken before the context is moved into the call; afterwards the context
  // belongs to the native side and may already be gone.
  std::future<StatsResult> reply = context->future();
  handle.get_stats(std::move(context), deliver);
  return reply;
}

// Blocks the calling thread for up to the deadline. Do not call it on a thread the reply itself
// depends on, or the wait runs out before the answer can arrive.
template <class Handle>
std::expected<std::vector<RtcStats>, std::string> request(const Handle &handle,
                                                          std::chrono::milliseconds deadline) {
  std::future<StatsResult> reply = ask(handle);
  // Giving up does not cancel the native request. The future is dropped here, and a late answer
  // goes into shared state that nobody reads and that is freed with the context.
  if (reply.wait_for(deadline) != std::future_status::ready)
    return std::unexpected(std::string("no statistics report in time"));
  StatsResult result = reply.get();
  // Only the message survives; the error type is dropped, because this form reports errors as
  // plain text.
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

} // namespace

std::future<StatsResult> request_stats(const livekit_ffi::RtpSender &sender) { return ask(sender); }

std::future<StatsResult> request_stats(const livekit_ffi::RtpReceiver &receiver) {
  return ask(receiver);
}

// The blocking form of request_stats: a refused report, a cancelled request and a missed deadline
// all come back as text.
std::expected<std::vector<RtcStats>, std::string> get_stats(const livekit_ffi::RtpSender &sender,
                                                            std::chrono::milliseconds deadline) {
  return request(sender, deadline);
}

std::expected<std::vector<RtcStats>, std::string>
get_stats(const livekit_ffi::RtpReceiver &receiver, std::chrono::milliseconds deadline) {
  return request(receiver, deadline);
}

} // namespace rtc::stats
