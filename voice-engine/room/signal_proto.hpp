// Our subset of the LiveKit signalling protocol: the protobuf messages the room client sends
// (`SignalRequest`) and reads (`SignalResponse`), with field numbers as the public protocol
// definitions give them, and a small protobuf wire reader and writer of our own.
//
// The reader takes at most `max_signal_message` bytes, nests at most `max_depth` messages deep,
// skips unknown fields, keeps unknown enumeration values as numbers, and refuses truncated input,
// groups and over-long varints with an error text. Its time and memory are linear in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace room::proto {

inline constexpr std::size_t max_signal_message = 1 << 20;
inline constexpr int max_depth = 8;

// ---- wire

class Writer {
public:
  void varint(uint32_t field, uint64_t value);
  void boolean(uint32_t field, bool value) { varint(field, value ? 1 : 0); }
  void sint(uint32_t field, int64_t value) { varint(field, static_cast<uint64_t>(value)); }
  void bytes(uint32_t field, std::string_view value);
  void fixed32(uint32_t field, uint32_t value);
  void message(uint32_t field, const Writer &inner) { bytes(field, inner.out_); }
  const std::string &data() const { return out_; }

private:
  void raw_varint(uint64_t value);
  std::string out_;
};

// ---- records (proto field numbers in comments)

enum class TrackType : int32_t { Audio = 0, Video = 1, Data = 2 };
// camera 1, microphone 2, screen share 3, screen-share audio 4; unknown 0.
using TrackSource = int32_t;
enum class SignalTarget : int32_t { Publisher = 0, Subscriber = 1 };
// DISCONNECT 0, RESUME 1, RECONNECT 2; unknown values read as disconnect.
enum class LeaveAction : int32_t { Disconnect = 0, Resume = 1, Reconnect = 2 };

struct SessionDescription {
  std::string type;                                   // 1
  std::string sdp;                                    // 2
  uint32_t id = 0;                                    // 3
  std::map<std::string, std::string> mid_to_track_id; // 4
};

struct TrickleRequest {
  std::string candidate_init;                    // 1, JSON RTCIceCandidateInit
  SignalTarget target = SignalTarget::Publisher; // 2
  bool final = false;                            // 3
};

struct AddTrackRequest {
  std::string cid;                   // 1
  std::string name;                  // 2
  TrackType type = TrackType::Audio; // 3
  uint32_t width = 0;                // 4
  uint32_t height = 0;               // 5
  bool muted = false;                // 6
  bool disable_dtx = false;          // 7
  TrackSource source = 0;            // 8
  bool disable_red = false;          // 13
  std::string stream;                // 15
};

struct MuteTrackRequest {
  std::string sid;    // 1
  bool muted = false; // 2
};

struct UpdateSubscription {
  std::vector<std::string> track_sids; // 1
  bool subscribe = false;              // 2
};

struct LeaveRequest {
  bool can_reconnect = false; // 1
  int32_t reason = 0;         // 2
  int32_t action = 0;         // 3, LeaveAction or an unknown number
};

struct Ping {
  int64_t timestamp = 0; // 1
  int64_t rtt = 0;       // 2
};

using SignalRequest =
    std::variant<SessionDescription /*offer 1*/, TrickleRequest /*3*/, AddTrackRequest /*4*/,
                 MuteTrackRequest /*5*/, UpdateSubscription /*6*/, LeaveRequest /*8*/, Ping /*16*/>;

// An answer (field 2) is a SessionDescription too: the flag picks the field.
std::string encode_request(const SignalRequest &request, bool description_is_answer = false);

struct ParticipantPermission {
  bool can_subscribe = false;                   // 1
  bool can_publish = false;                     // 2
  bool can_publish_data = false;                // 3
  std::vector<TrackSource> can_publish_sources; // 9
};

struct TrackInfo {
  std::string sid;        // 1
  int32_t type = 0;       // 2
  std::string name;       // 3
  bool muted = false;     // 4
  TrackSource source = 0; // 9
  std::string mime_type;  // 11
  std::string mid;        // 12
};

struct ParticipantInfo {
  std::string sid;                                 // 1
  std::string identity;                            // 2
  int32_t state = 0;                               // 3
  std::vector<TrackInfo> tracks;                   // 4
  std::string name;                                // 9
  std::optional<ParticipantPermission> permission; // 11
};

struct IceServer {
  std::vector<std::string> urls; // 1
  std::string username;          // 2
  std::string credential;        // 3
};

struct JoinResponse {
  std::string room_sid;                            // room 1 . sid 1
  std::string room_name;                           // room 1 . name 2
  ParticipantInfo participant;                     // 2
  std::vector<ParticipantInfo> other_participants; // 3
  std::vector<IceServer> ice_servers;              // 5
  bool subscriber_primary = false;                 // 6
  int32_t ping_timeout = 0;                        // 10, seconds
  int32_t ping_interval = 0;                       // 11, seconds
};

struct TrackPublishedResponse {
  std::string cid; // 1
  TrackInfo track; // 2
};

struct TrackUnpublishedResponse {
  std::string track_sid; // 1
};

struct ParticipantUpdate {
  std::vector<ParticipantInfo> participants; // 1
};

struct SpeakerInfo {
  std::string sid;     // 1
  float level = 0;     // 2
  bool active = false; // 3
};

struct SpeakersChanged {
  std::vector<SpeakerInfo> speakers; // 1
};

struct ReconnectResponse {
  std::vector<IceServer> ice_servers; // 1
};

struct Pong {
  int64_t last_ping_timestamp = 0; // 1
  int64_t timestamp = 0;           // 2
};

struct Answer {
  SessionDescription description; // 2
};
struct Offer {
  SessionDescription description; // 3
};
struct Trickle {
  TrickleRequest trickle; // 4
};
struct Mute {
  MuteTrackRequest mute; // 9
};
// A response whose one field this client does not read (room update, quality, ...).
struct Other {
  uint32_t field = 0;
};

using SignalResponse =
    std::variant<JoinResponse /*1*/, Answer /*2*/, Offer /*3*/, Trickle /*4*/,
                 ParticipantUpdate /*5*/, TrackPublishedResponse /*6*/, LeaveRequest /*8*/,
                 Mute /*9*/, SpeakersChanged /*10*/, TrackUnpublishedResponse /*17*/,
                 ReconnectResponse /*19*/, Pong /*20*/, Other>;

// An error text for a message that is too long, truncated or malformed, or that sets no field.
std::expected<SignalResponse, std::string> decode_response(std::string_view bytes);

} // namespace room::proto
