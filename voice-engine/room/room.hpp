// The room client: joins a LiveKit media room over our signalling subset and carries it on two
// peer connections, the publisher (we offer) and the subscriber (the server offers).
//
// Life cycle: `connect` opens the signalling websocket, waits for the join response (at most the
// join timeout), makes both connections with the response's ICE servers, opens the publisher's
// "_reliable" (ordered) and "_lossy" (unordered, no retransmits) data channels and starts pings.
// Events then arrive in order through `next_event` until `Disconnected`, which is the last one.
// `close` sends a leave and ends everything; the object stays valid.
//
// A publication's `cid` is its transceiver's name; a received track maps to its publication by
// the track id its m-line's msid names. A `track_published` or answer that matches no pending
// publication is ignored, never applied to another track. Signalling runs on the websocket's
// thread and one worker thread of the room's own; nothing here runs on the runtime's signalling
// thread but recording handlers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "native/peer_connection.hpp"
#include "rtc/stats.hpp"

namespace room {

inline constexpr std::string_view join_cancelled_text = "the join was cancelled";

// Ends a `connect` that is still joining: it returns `join_cancelled_text` at once instead of
// waiting out its timeout. A room already joined is not touched. Any thread.
class JoinCancel {
public:
  void cancel();
  bool cancelled() const;

  // Runs `on_cancel` once on `cancel`, at once when cancelled already; until the returned
  // registration is dropped.
  class Registration {
  public:
    Registration() = default;
    Registration(std::shared_ptr<JoinCancel> owner, std::uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    Registration(Registration &&other) noexcept : owner_(std::move(other.owner_)), id_(other.id_) {}
    Registration &operator=(Registration &&) = delete;
    ~Registration();

  private:
    std::shared_ptr<JoinCancel> owner_;
    std::uint64_t id_ = 0;
  };
  static Registration watch(const std::shared_ptr<JoinCancel> &cancel,
                            std::function<void()> on_cancel);

private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> watchers_;
};

struct RoomOptions {
  bool auto_subscribe = false;
  bool dynacast = true;
  std::chrono::milliseconds join_timeout{20000};
  std::chrono::milliseconds publish_timeout{15000};
  // None: only the timeout ends a join that gets no answer.
  std::shared_ptr<JoinCancel> cancel;
};

struct RemotePublication {
  std::string participant_sid;
  std::string identity;
  std::string track_sid;
  std::string name;
  int32_t type = 0;   // 0 audio, 1 video
  int32_t source = 0; // camera 1, microphone 2, screen share 3, screen-share audio 4
  bool muted = false;
};

struct TrackPublishOptions {
  std::string name;
  int32_t source = 2;
  bool dtx = true;
  bool red = false;
  std::string stream;
  // The encoder's ceiling in bits per second; none leaves the encoder's own.
  std::optional<int32_t> max_bitrate;
  // Video only: the frame-rate ceiling, the encoder backend the sender is pinned to (its numbering
  // is the native one) and the degradation preference.
  std::optional<double> max_framerate;
  std::optional<int32_t> encoder_backend;
  std::optional<int32_t> degradation_preference;
};

struct ParticipantJoined {
  std::string sid;
  std::string identity;
};
struct ParticipantLeft {
  std::string sid;
  std::string identity;
};
struct TrackPublished {
  RemotePublication publication;
};
struct TrackMuted {
  std::string participant_sid;
  std::string track_sid;
  bool muted = false;
};
struct TrackUnpublished {
  std::string participant_sid;
  std::string track_sid;
};
struct TrackSubscribed {
  RemotePublication publication;
  std::shared_ptr<livekit_ffi::MediaStreamTrack> track;
  // For a packet trailer handler or a frame cryptor on the received media.
  std::shared_ptr<livekit_ffi::RtpReceiver> receiver;
};
struct TrackUnsubscribed {
  std::string track_sid;
};
struct ActiveSpeakers {
  std::vector<std::string> identities; // the local participant included when it speaks
};
struct PermissionChanged {
  bool can_publish = false;
  std::vector<int32_t> sources;
};
// One of our own tracks published again under a new publication (after the session started
// anew), with the track id it had before.
struct LocalTrackRepublished {
  std::string previous_track_sid;
  RemotePublication publication;
};
struct Reconnecting {};
struct Reconnected {};
struct Disconnected {
  std::string reason;
};

using RoomEvent =
    std::variant<ParticipantJoined, ParticipantLeft, TrackPublished, TrackMuted, TrackUnpublished,
                 TrackSubscribed, TrackUnsubscribed, ActiveSpeakers, PermissionChanged,
                 LocalTrackRepublished, Reconnecting, Reconnected, Disconnected>;

class Room {
public:
  // The URL and the token come from the call's start; the token appears in no error text.
  static std::expected<std::unique_ptr<Room>, std::string>
  connect(std::shared_ptr<livekit_ffi::PeerConnectionFactory> factory, const std::string &url,
          const std::string &token, RoomOptions options = {});
  ~Room();
  Room(const Room &) = delete;
  Room &operator=(const Room &) = delete;

  std::string local_identity() const;
  std::string local_sid() const;
  bool can_publish() const;
  std::vector<RemotePublication> remote_publications() const;

  // None when nothing came within the timeout.
  std::optional<RoomEvent> next_event(std::chrono::milliseconds timeout);

  // Announces the track, waits for the server's track id (at most the publish timeout) and
  // negotiates the publisher. The result is the track's sid.
  std::expected<std::string, std::string>
  publish_track(const std::shared_ptr<livekit_ffi::MediaStreamTrack> &track,
                const TrackPublishOptions &options);
  // Stops the track's media and turns its m-line inactive in a new publisher negotiation.
  std::expected<void, std::string> unpublish_track(const std::string &track_sid);
  void set_subscribed(const std::string &track_sid, bool subscribed);
  // The bit rate the encoder of an own published track is held to; none when it has no ceiling
  // or no such track is published.
  std::optional<int32_t> max_bitrate(const std::string &track_sid) const;
  // The sender of an own published track, for a packet trailer handler or a frame cryptor.
  std::shared_ptr<livekit_ffi::RtpSender> publication_sender(const std::string &track_sid) const;
  // The statistics of an own published track's sender, or of a subscribed track's receiver,
  // waiting at most `deadline`; an unknown track is an error.
  std::expected<std::vector<rtc::stats::RtcStats>, std::string>
  local_track_stats(const std::string &track_sid, std::chrono::milliseconds deadline) const;
  std::expected<std::vector<rtc::stats::RtcStats>, std::string>
  remote_track_stats(const std::string &track_sid, std::chrono::milliseconds deadline) const;
  // A muted track sends nothing; the server tells the others.
  std::expected<void, std::string> set_track_muted(const std::string &track_sid, bool muted);

  // The publisher's two data channels, for sending data packets.
  bool send_reliable(const std::vector<uint8_t> &bytes) const;

  void close();

  struct State;

private:
  explicit Room(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

} // namespace room
