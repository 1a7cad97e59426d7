// The statistics model: one report of an RTP sender or receiver, read from the JSON text the
// native side writes, as a list of typed entries. Entries refer to one another only by their
// identifier texts ("transportId", "codecId", ...); nothing resolves them.
//
// Members keep the report's camel-case keys as names, so each dictionary's field list below is
// both the struct and the reader's key table.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtc/errors.hpp"

namespace livekit_ffi {
// Declared without their definitions because this header only takes them by reference; a file that
// calls their members has to include the full definition itself.
class RtpSender;
class RtpReceiver;
} // namespace livekit_ffi

namespace rtc::stats {

// Unknown comes first on purpose: value-initialising an enum gives the enumerator with value 0, so
// an iceRole nobody has set reads as Unknown. Putting another enumerator ahead of it would change
// that default without a compile error.
enum class IceRole { Unknown, Controlling, Controlled };
// New is a real state and also value 0, so a plain member could not tell "not reported" from New.
// The field list therefore holds this type in std::optional, as it does the other enums here that
// have no neutral first value.
enum class DtlsTransportState { New, Connecting, Connected, Closed, Failed };
enum class IceTransportState { New, Checking, Connected, Completed, Disconnected, Failed, Closed };
// Value 0 here is Client, unlike IceRole, so plain value-initialisation would claim a role that
// was not reported. The member_default specialisation below makes up for this.
enum class DtlsRole { Client, Server, Unknown };
enum class IceCandidatePairState { Frozen, Waiting, InProgress, Failed, Succeeded };
enum class IceCandidateType { Host, Srflx, Prflx, Relay };
enum class IceServerTransportProtocol { Udp, Tcp, Tls };
enum class IceTcpCandidateType { Active, Passive, So };
// None is value 0 and thus the default of qualityLimitationReason, which means that an unset
// reason and a reported None look the same to a reader of the struct.
enum class QualityLimitationReason { None, Cpu, Bandwidth, Other };
enum class DataChannelState { Connecting, Open, Closing, Closed };

// "None", "Cpu", "Bandwidth", "Other".
std::string_view display_name(QualityLimitationReason reason);

using StatsMap = std::map<std::string, double, std::less<>>;

namespace dictionaries {

// Start value of a dictionary member: zero for numbers, false for bool, an empty text, map or
// optional, and the first enumerator for enums. A new enum used as a bare member needs a harmless
// first enumerator or its own specialisation.
template <class T> constexpr T member_default() { return T{}; }
// Has to stand before the dictionary structs are expanded: their initialisers use
// member_default<DtlsRole>, and specialising a template after it has been implicitly instantiated
// is ill-formed.
template <> constexpr DtlsRole member_default<DtlsRole>() { return DtlsRole::Unknown; }

// Turns one F(type, name) entry into an initialised member, with the semicolon included so that
// the lists need no separators. The type must not contain a bare comma: the preprocessor would
// split std::map<std::string, double> into two arguments, which is why the map goes by the alias
// StatsMap.
#define VELMORA_STATS_MEMBER(type, name) type name = member_default<type>();

// Each list takes a macro F and applies it to its (type, name) pairs, so one list can produce
// struct members or other per-field code. The id here is what the reference texts in other entries
// are matched against.
#define VELMORA_STATS_RTC(F) F(std::string, id) F(int64_t, timestamp)
// transportId and codecId name the rtc.id of a TransportStats and a CodecStats entry. They start
// out empty, so check for an empty text before searching the report for a match.
#define VELMORA_STATS_RTP_STREAM(F)                                                                \
  F(uint32_t, ssrc) F(std::string, kind) F(std::string, transportId) F(std::string, codecId)
// packetsLost is signed because duplicates count as received: 100 packets expected and 103
// received gives -3. Take care when mixing it with the unsigned packetsReceived, since -3 compared
// with a uint64_t converts to a huge positive number.
#define VELMORA_STATS_RECEIVED_RTP(F)                                                              \
  F(uint64_t, packetsReceived) F(int64_t, packetsLost) F(double, jitter)
// Audio and video members share this one list, so for a given stream many stay at zero, and a zero
// does not show whether the value was reported. The total members are running sums, to be divided
// by their counter once that is not zero: a jitterBufferDelay of 12.0 seconds over 600 emitted
// gives 0.02 seconds each. For a recent figure, subtract two reports first. The squared sum gives
// a spread: delays of 0.02 and 0.04 sum to 0.06 and 0.002 squared, so the variance is (0.002 -
// 0.06 * 0.06 / 2) / 2 = 0.0001.
#define VELMORA_STATS_INBOUND_RTP(F)                                                               \
  F(std::string, trackIdentifier) F(std::string, mid) F(std::string, remoteId)                     \
  F(uint32_t, framesDecoded) F(uint32_t, keyFramesDecoded) F(uint32_t, framesRendered)             \
  F(uint32_t, framesDropped) F(uint32_t, frameWidth) F(uint32_t, frameHeight)                      \
  F(double, framesPerSecond) F(uint64_t, qpSum) F(double, totalDecodeTime)                         \
  F(double, totalInterFrameDelay) F(double, totalSquaredInterFrameDelay) F(uint32_t, pauseCount)   \
  F(double, totalPauseDuration) F(uint32_t, freezeCount) F(double, totalFreezeDuration)            \
  F(double, lastPacketReceivedTimestamp) F(uint64_t, headerBytesReceived)                          \
  F(uint64_t, packetsDiscarded) F(uint64_t, fecBytesReceived) F(uint64_t, fecPacketsReceived)      \
  F(uint64_t, fecPacketsDiscarded) F(uint64_t, bytesReceived) F(uint32_t, nackCount)               \
  F(uint32_t, firCount) F(uint32_t, pliCount) F(double, totalProcessingDelay)                      \
  F(double, estimatedPlayoutTimestamp) F(double, jitterBufferDelay)                                \
  F(double, jitterBufferTargetDelay) F(uint64_t, jitterBufferEmittedCount)                         \
  F(double, jitterBufferMinimumDelay) F(uint64_t, totalSamplesReceived)                            \
  F(uint64_t, concealedSamples) F(uint64_t, silentConcealedSamples)                                \
  F(uint64_t, concealmentEvents) F(uint64_t, insertedSamplesForDeceleration)                       \
  F(uint64_t, removedSamplesForAcceleration) F(double, audioLevel) F(double, totalAudioEnergy)     \
  F(double, totalSamplesDuration) F(uint64_t, framesReceived)                                      \
  F(std::string, decoderImplementation) F(std::string, playoutId)                                  \
  F(bool, powerEfficientDecoder) F(uint64_t, framesAssembledFromMultiplePackets)                   \
  F(double, totalAssemblyTime) F(uint64_t, retransmittedPacketsReceived)                           \
  F(uint64_t, retransmittedBytesReceived) F(uint32_t, rtxSsrc) F(uint32_t, fecSsrc)
// Kept apart from the outbound list because both OutboundRtpStats and RemoteOutboundRtpStats
// contain these two counters.
#define VELMORA_STATS_SENT_RTP(F) F(uint64_t, packetsSent) F(uint64_t, bytesSent)
// qualityLimitationDurations maps a reason text to a number, and its std::less<> comparator lets
// find take a string_view without building a std::string. Use find rather than operator[], which
// would insert a zero entry for a missing reason and so make two otherwise equal records differ.
#define VELMORA_STATS_OUTBOUND_RTP(F)                                                              \
  F(std::string, mid) F(std::string, mediaSourceId) F(std::string, remoteId) F(std::string, rid)   \
  F(uint64_t, headerBytesSent) F(uint64_t, retransmittedPacketsSent)                               \
  F(uint64_t, retransmittedBytesSent) F(uint32_t, rtxSsrc) F(double, targetBitrate)                \
  F(uint64_t, totalEncodedBytesTarget) F(uint32_t, frameWidth) F(uint32_t, frameHeight)            \
  F(double, framesPerSecond) F(uint32_t, framesSent) F(uint32_t, hugeFramesSent)                   \
  F(uint32_t, framesEncoded) F(uint32_t, keyFramesEncoded) F(uint64_t, qpSum)                      \
  F(double, totalEncodeTime) F(double, totalPacketSendDelay)                                       \
  F(QualityLimitationReason, qualityLimitationReason) F(StatsMap, qualityLimitationDurations)      \
  F(uint32_t, qualityLimitationResolutionChanges) F(uint32_t, nackCount) F(uint32_t, firCount)     \
  F(uint32_t, pliCount) F(std::string, encoderImplementation) F(bool, powerEfficientEncoder)       \
  F(bool, active) F(std::string, scalabilityMode)
// localId points back to the rtc.id of the local stream that the remote end is reporting on. The
// mean round trip is the total over the measurements, such as 0.6 seconds over 4 giving 0.15; with
// no measurements yet the division is 0.0 by 0 and yields NaN, so test the counter first.
#define VELMORA_STATS_REMOTE_INBOUND_RTP(F)                                                        \
  F(std::string, localId) F(double, roundTripTime) F(double, totalRoundTripTime)                   \
  F(double, fractionLost) F(uint64_t, roundTripTimeMeasurements)
// remoteTimestamp is a double set by the remote end's clock, while rtc.timestamp is an int64_t, so
// the difference between the two also contains the offset between the clocks.
#define VELMORA_STATS_REMOTE_OUTBOUND_RTP(F)                                                       \
  F(std::string, localId) F(double, remoteTimestamp) F(uint64_t, reportsSent)                      \
  F(double, roundTripTime) F(double, totalRoundTripTime) F(uint64_t, roundTripTimeMeasurements)
// kind tells an audio source from a video source, and with it which of the two groups in
// MediaSourceStats has meaning.
#define VELMORA_STATS_MEDIA_SOURCE(F) F(std::string, trackIdentifier) F(std::string, kind)
#define VELMORA_STATS_AUDIO_SOURCE(F)                                                              \
  F(double, audioLevel) F(double, totalAudioEnergy) F(double, totalSamplesDuration)                \
  F(double, echoReturnLoss) F(double, echoReturnLossEnhancement)                                   \
  F(double, droppedSamplesDuration) F(uint32_t, droppedSamplesEvents)                              \
  F(double, totalCaptureDelay) F(uint64_t, totalSamplesCaptured)
#define VELMORA_STATS_VIDEO_SOURCE(F)                                                              \
  F(uint32_t, width) F(uint32_t, height) F(uint32_t, frames) F(double, framesPerSecond)
// Look a codec up through a stream's codecId and not by payloadType: payload type numbers are only
// meaningful within their transport, so two entries may carry the same number for different
// codecs.
#define VELMORA_STATS_CODEC(F)                                                                     \
  F(uint32_t, payloadType) F(std::string, transportId) F(std::string, mimeType)                    \
  F(uint32_t, clockRate) F(uint32_t, channels) F(std::string, sdpFmtpLine)
#define VELMORA_STATS_AUDIO_PLAYOUT(F)                                                             \
  F(std::string, kind) F(double, synthesizedSamplesDuration) F(uint32_t, synthesizedSamplesEvents) \
  F(double, totalSamplesDuration) F(double, totalPlayoutDelay) F(uint64_t, totalSamplesCount)
#define VELMORA_STATS_PEER_CONNECTION(F)                                                           \
  F(uint32_t, dataChannelsOpened) F(uint32_t, dataChannelsClosed)
// state is optional because its first enumerator, Connecting, is a real state; an empty optional
// means that no state was set.
#define VELMORA_STATS_DATA_CHANNEL(F)                                                              \
  F(std::string, label) F(std::string, protocol) F(int32_t, dataChannelIdentifier)                 \
  F(std::optional<DataChannelState>, state) F(uint32_t, messagesSent) F(uint64_t, bytesSent)       \
  F(uint32_t, messagesReceived) F(uint64_t, bytesReceived)
// The two roles are bare enums whose default is Unknown, whereas dtlsState and iceState are
// optional and must be tested before they are read. selectedCandidatePairId names a
// CandidatePairStats entry and the two certificate identifiers name CertificateStats entries; an
// empty text refers to none.
#define VELMORA_STATS_TRANSPORT(F)                                                                 \
  F(uint64_t, packetsSent) F(uint64_t, packetsReceived) F(uint64_t, bytesSent)                     \
  F(uint64_t, bytesReceived) F(IceRole, iceRole) F(std::string, iceLocalUsernameFragment)          \
  F(std::optional<DtlsTransportState>, dtlsState) F(std::optional<IceTransportState>, iceState)    \
  F(std::string, selectedCandidatePairId) F(std::string, localCertificateId)                       \
  F(std::string, remoteCertificateId) F(std::string, tlsVersion) F(std::string, dtlsCipher)        \
  F(DtlsRole, dtlsRole) F(std::string, srtpCipher) F(uint32_t, selectedCandidatePairChanges)
// localCandidateId is to be looked up among LocalCandidateStats and remoteCandidateId among
// RemoteCandidateStats. The round trip times and bitrates are plain doubles, so a 0.0 may just be
// the default and not a measurement.
#define VELMORA_STATS_CANDIDATE_PAIR(F)                                                            \
  F(std::string, transportId) F(std::string, localCandidateId) F(std::string, remoteCandidateId)   \
  F(std::optional<IceCandidatePairState>, state) F(bool, nominated) F(uint64_t, packetsSent)       \
  F(uint64_t, packetsReceived) F(uint64_t, bytesSent) F(uint64_t, bytesReceived)                   \
  F(double, lastPacketSentTimestamp) F(double, lastPacketReceivedTimestamp)                        \
  F(double, totalRoundTripTime) F(double, currentRoundTripTime)                                    \
  F(double, availableOutgoingBitrate) F(double, availableIncomingBitrate)                          \
  F(uint64_t, requestsReceived) F(uint64_t, requestsSent) F(uint64_t, responsesReceived)           \
  F(uint64_t, responsesSent) F(uint64_t, consentRequestsSent) F(uint32_t, packetsDiscardedOnSend)  \
  F(uint64_t, bytesDiscardedOnSend)
// A signed 32-bit priority is wide enough, as ICE priorities stay below 2^31: a typical host
// candidate has 126 * 2^24 + 65535 * 2^8 + 255 = 2130706431. networkType is the one text held in
// an optional, so here an absent value and an empty text differ, also under operator==.
#define VELMORA_STATS_ICE_CANDIDATE(F)                                                             \
  F(std::string, transportId) F(std::string, address) F(int32_t, port) F(std::string, protocol)    \
  F(std::optional<IceCandidateType>, candidateType) F(int32_t, priority) F(std::string, url)       \
  F(std::optional<IceServerTransportProtocol>, relayProtocol) F(std::string, foundation)           \
  F(std::string, relatedAddress) F(int32_t, relatedPort) F(std::string, usernameFragment)          \
  F(std::optional<IceTcpCandidateType>, tcpType) F(std::optional<std::string>, networkType)
// issuerCertificateId links to the next CertificateStats entry of a chain. Code that follows the
// links should stop at an empty text and also when no entry matches, as nothing here checks that
// the target exists.
#define VELMORA_STATS_CERTIFICATE(F)                                                               \
  F(std::string, fingerprint) F(std::string, fingerprintAlgorithm)                                 \
  F(std::string, base64Certificate) F(std::string, issuerCertificateId)
// This list has an id of its own beside the one in the RtcStats dictionary. The two do not clash
// because a record holds its dictionaries as separate members: rtc.id and stream.id.
#define VELMORA_STATS_STREAM(F) F(std::string, id) F(std::string, streamIdentifier)

// Name, field list.
#define VELMORA_STATS_DICTIONARIES(D)                                                              \
  D(RtcStats, VELMORA_STATS_RTC)                                                                   \
  D(RtpStreamStats, VELMORA_STATS_RTP_STREAM)                                                      \
  D(ReceivedRtpStreamStats, VELMORA_STATS_RECEIVED_RTP)                                            \
  D(InboundRtpStreamStats, VELMORA_STATS_INBOUND_RTP)                                              \
  D(SentRtpStreamStats, VELMORA_STATS_SENT_RTP)                                                    \
  D(OutboundRtpStreamStats, VELMORA_STATS_OUTBOUND_RTP)                                            \
  D(RemoteInboundRtpStreamStats, VELMORA_STATS_REMOTE_INBOUND_RTP)                                 \
  D(RemoteOutboundRtpStreamStats, VELMORA_STATS_REMOTE_OUTBOUND_RTP)                               \
  D(MediaSourceStats, VELMORA_STATS_MEDIA_SOURCE)                                                  \
  D(AudioSourceStats, VELMORA_STATS_AUDIO_SOURCE)                                                  \
  D(VideoSourceStats, VELMORA_STATS_VIDEO_SOURCE)                                                  \
  D(CodecStats, VELMORA_STATS_CODEC)                                                               \
  D(AudioPlayoutStats, VELMORA_STATS_AUDIO_PLAYOUT)                                                \
  D(PeerConnectionStats, VELMORA_STATS_PEER_CONNECTION)                                            \
  D(DataChannelStats, VELMORA_STATS_DATA_CHANNEL)                                                  \
  D(TransportStats, VELMORA_STATS_TRANSPORT)                                                       \
  D(CandidatePairStats, VELMORA_STATS_CANDIDATE_PAIR)                                              \
  D(IceCandidateStats, VELMORA_STATS_ICE_CANDIDATE)                                                \
  D(CertificateStats, VELMORA_STATS_CERTIFICATE)                                                   \
  D(StreamStats, VELMORA_STATS_STREAM)

// LIST arrives as a bare macro name and expands only once it meets the parenthesis in the body.
// For RtcStats the result is a struct with std::string id, int64_t timestamp and the comparison.
// The defaulted operator== compares member by member and exactly, doubles included, so a record
// holding a NaN is not even equal to itself.
#define VELMORA_STATS_DECLARE(Name, LIST)                                                          \
  struct Name {                                                                                    \
    LIST(VELMORA_STATS_MEMBER)                                                                     \
    bool operator==(const Name &) const = default;                                                 \
  };
// Expanded inside the inner namespace because several names, such as CodecStats and
// TransportStats, are used again for the records below, and RtcStats for the variant. Only the
// declaring macro is undefined afterwards; the lists stay available to files that include this
// header.
VELMORA_STATS_DICTIONARIES(VELMORA_STATS_DECLARE)
#undef VELMORA_STATS_DECLARE

} // namespace dictionaries

namespace d = dictionaries;

// One record per kind: its dictionaries in the report's order of filling.
struct CodecStats { d::RtcStats rtc; d::CodecStats codec; bool operator==(const CodecStats &) const = default; };
// The records hold their dictionaries as members instead of inheriting from them, so a field is
// reached through its group, as in stream.ssrc or received.jitter. They remain aggregates, which
// makes the member order part of the interface for brace initialisation.
struct InboundRtpStats {
  d::RtcStats rtc; d::RtpStreamStats stream; d::ReceivedRtpStreamStats received;
  d::InboundRtpStreamStats inbound;
  bool operator==(const InboundRtpStats &) const = default;
};
// mediaSourceId in the outbound group leads to the MediaSourceStats entry that feeds this stream,
// and remoteId to the remote end's view of it.
struct OutboundRtpStats {
  d::RtcStats rtc; d::RtpStreamStats stream; d::SentRtpStreamStats sent;
  d::OutboundRtpStreamStats outbound;
  bool operator==(const OutboundRtpStats &) const = default;
};
// Uses the received group although it concerns a stream sent from here, because it describes what
// the remote end received: received.packetsLost is the loss on the outgoing path.
struct RemoteInboundRtpStats {
  d::RtcStats rtc; d::RtpStreamStats stream; d::ReceivedRtpStreamStats received;
  d::RemoteInboundRtpStreamStats remote_inbound;
  bool operator==(const RemoteInboundRtpStats &) const = default;
};
// The mirror case: the sent group holds the remote sender's own counts for a stream that is
// received here.
struct RemoteOutboundRtpStats {
  d::RtcStats rtc; d::RtpStreamStats stream; d::SentRtpStreamStats sent;
  d::RemoteOutboundRtpStreamStats remote_outbound;
  bool operator==(const RemoteOutboundRtpStats &) const = default;
};
struct MediaSourceStats {
  d::RtcStats rtc; d::MediaSourceStats source; d::AudioSourceStats audio; d::VideoSourceStats video;
  bool operator==(const MediaSourceStats &) const = default;
};
struct MediaPlayoutStats { d::RtcStats rtc; d::AudioPlayoutStats playout; bool operator==(const MediaPlayoutStats &) const = default; };
struct PeerConnectionStats { d::RtcStats rtc; d::PeerConnectionStats pc; bool operator==(const PeerConnectionStats &) const = default; };
struct DataChannelStats { d::RtcStats rtc; d::DataChannelStats dc; bool operator==(const DataChannelStats &) const = default; };
struct TransportStats { d::RtcStats rtc; d::TransportStats transport; bool operator==(const TransportStats &) const = default; };
struct CandidatePairStats { d::RtcStats rtc; d::CandidatePairStats pair; bool operator==(const CandidatePairStats &) const = default; };
// Has the same members as RemoteCandidateStats but is a type of its own, so that the variant can
// tell the two apart. If both were aliases of one struct, std::get and std::holds_alternative by
// type would not compile for it.
struct LocalCandidateStats { d::RtcStats rtc; d::IceCandidateStats candidate; bool operator==(const LocalCandidateStats &) const = default; };
struct RemoteCandidateStats { d::RtcStats rtc; d::IceCandidateStats candidate; bool operator==(const RemoteCandidateStats &) const = default; };
struct CertificateStats { d::RtcStats rtc; d::CertificateStats certificate; bool operator==(const CertificateStats &) const = default; };
struct StreamStats { d::RtcStats rtc; d::StreamStats stream; bool operator==(const StreamStats &) const = default; };
// Carries no data, not even an identifier, so two Track entries always compare equal. It still
// takes a place in the variant, and a visitor has to handle it.
struct Track { bool operator==(const Track &) const = default; };

// In the order of the "type" texts: "codec", "inbound-rtp", ..., "stream", "track".
using RtcStats = std::variant<CodecStats, InboundRtpStats, OutboundRtpStats, RemoteInboundRtpStats,
                              RemoteOutboundRtpStats, MediaSourceStats, MediaPlayoutStats,
                              PeerConnectionStats, DataChannelStats, TransportStats,
                              CandidatePairStats, LocalCandidateStats, RemoteCandidateStats,
                              CertificateStats, StreamStats, Track>;

// A report larger than this is refused unread.
inline constexpr std::size_t max_report_bytes = 16u << 20;

// Reads one non-empty report text (an empty text is an empty report, which the caller turns
// into an empty list without reading). Any error refuses the whole report.
std::expected<std::vector<RtcStats>, std::string> read_stats_report(std::string_view text);
// The same reader under the model's name.
std::expected<std::vector<RtcStats>, std::string> parse_stats_report(std::string_view text);

// The report of one sender or receiver, answered later on the native side's thread: the entries,
// or an error when the reader refuses the report or the request ends unanswered.
using StatsResult = std::expected<std::vector<RtcStats>, RtcError>;
// The future delivers its result once: get() moves it out and leaves the future invalid. Since the
// answer comes on the native side's thread, blocking that same thread on the future would hold up
// the answer it waits for.
std::future<StatsResult> request_stats(const livekit_ffi::RtpSender &sender);
// Chosen by the argument's type alone; from here on a receiver's report has the same result type
// as a sender's, and only its entries show which it was.
std::future<StatsResult> request_stats(const livekit_ffi::RtpReceiver &receiver);

// The same, waiting at most `deadline`; a late report is an error too.
std::expected<std::vector<RtcStats>, std::string> get_stats(const livekit_ffi::RtpSender &sender,
                                                            std::chrono::milliseconds deadline);
// The error is a plain text here and an RtcError in StatsResult, so the two result types are not
// interchangeable. This call blocks the calling thread for up to the deadline, which makes the
// future form the better choice where a thread must not stall.
std::expected<std::vector<RtcStats>, std::string>
get_stats(const livekit_ffi::RtpReceiver &receiver, std::chrono::milliseconds deadline);

} // namespace rtc::stats
