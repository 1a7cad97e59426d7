// The typed handle of one native peer connection. Offer, answer, descriptions and candidates are
// awaited: the native completion puts exactly one result into a one-shot slot that the caller
// waits on, and a request the native side drops unanswered ends with "<operation> cancelled".
// Those waits must never run on the runtime's signalling thread (the completions arrive there).
//
// The observer turns native events into typed values and hands each to the handler in its slot;
// an event whose slot is empty is dropped. A handler runs on the signalling thread with its slot
// locked: it must not set its own slot, and must not block.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/peer_connection.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/errors.hpp"

namespace rtc {

class SessionDescription {
public:
  explicit SessionDescription(std::unique_ptr<livekit_ffi::SessionDescription> native);
  SessionDescription(const SessionDescription &other);
  SessionDescription &operator=(const SessionDescription &other);
  SessionDescription(SessionDescription &&) = default;
  SessionDescription &operator=(SessionDescription &&) = default;

  static std::expected<SessionDescription, SdpParseError> parse(const std::string &sdp,
                                                                SdpType type);
  SdpType sdp_type() const;
  std::string to_string() const;
  std::unique_ptr<livekit_ffi::SessionDescription> take_native() { return std::move(native_); }

private:
  std::unique_ptr<livekit_ffi::SessionDescription> native_;
};

class IceCandidate {
public:
  explicit IceCandidate(std::shared_ptr<livekit_ffi::IceCandidate> native)
      : native_(std::move(native)) {}
  static std::expected<IceCandidate, SdpParseError>
  parse(const std::string &sdp_mid, int32_t sdp_mline_index, const std::string &candidate);
  std::string sdp_mid() const { return native_->sdp_mid(); }
  int32_t sdp_mline_index() const { return native_->sdp_mline_index(); }
  std::string candidate() const { return native_->candidate(); }
  std::string to_string() const { return native_->stringify(); }
  const std::shared_ptr<livekit_ffi::IceCandidate> &native() const { return native_; }

private:
  std::shared_ptr<livekit_ffi::IceCandidate> native_;
};

struct OfferOptions {
  bool ice_restart = false;
  bool offer_to_receive_audio = false;
  bool offer_to_receive_video = false;
};
struct AnswerOptions {};

livekit_ffi::RtcOfferAnswerOptions native_offer_options(const OfferOptions &options);
livekit_ffi::RtcOfferAnswerOptions native_answer_options(const AnswerOptions &options);

struct TrackEvent {
  std::shared_ptr<livekit_ffi::RtpReceiver> receiver;
  std::vector<std::shared_ptr<livekit_ffi::MediaStream>> streams;
  std::shared_ptr<livekit_ffi::MediaStreamTrack> track;
  std::shared_ptr<livekit_ffi::RtpTransceiver> transceiver;
};

template <typename Value> class HandlerSlot {
public:
  using Handler = std::function<void(Value)>;
  void set(std::optional<Handler> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // False when the slot is empty and the event was dropped.
  template <typename Make> bool deliver(Make &&make) {
    std::lock_guard lock(mutex_);
    if (!handler_) {
      return false;
    }
    (*handler_)(make());
    return true;
  }

private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

class PeerObserver {
public:
  HandlerSlot<PeerConnectionState> connection_state_change;
  HandlerSlot<IceCandidate> ice_candidate;
  HandlerSlot<IceConnectionState> ice_connection_state_change;
  HandlerSlot<IceGatheringState> ice_gathering_state_change;
  HandlerSlot<uint32_t> negotiation_needed;
  HandlerSlot<SignalingState> signaling_state_change;
  HandlerSlot<TrackEvent> track;
  HandlerSlot<DataChannel> data_channel;
};

class PeerConnection {
public:
  static std::expected<PeerConnection, RtcError>
  create(const livekit_ffi::PeerConnectionFactory &factory,
         const livekit_ffi::RtcConfiguration &configuration);

  std::expected<SessionDescription, RtcError> create_offer(const OfferOptions &options) const;
  std::expected<SessionDescription, RtcError> create_answer(const AnswerOptions &options) const;
  std::expected<void, RtcError> set_local_description(SessionDescription description) const;
  std::expected<void, RtcError> set_remote_description(SessionDescription description) const;
  std::expected<void, RtcError> add_ice_candidate(IceCandidate candidate) const;

  std::expected<std::shared_ptr<livekit_ffi::RtpTransceiver>, RtcError>
  add_transceiver(std::shared_ptr<livekit_ffi::MediaStreamTrack> track,
                  const livekit_ffi::RtpTransceiverInit &init) const;
  std::expected<std::shared_ptr<livekit_ffi::RtpTransceiver>, RtcError>
  add_transceiver_for_media(livekit_ffi::MediaType media,
                            const livekit_ffi::RtpTransceiverInit &init) const;
  std::expected<void, RtcError>
  remove_track(const std::shared_ptr<livekit_ffi::RtpSender> &sender) const;
  std::vector<std::shared_ptr<livekit_ffi::RtpTransceiver>> transceivers() const;
  std::expected<DataChannel, RtcError>
  create_data_channel(const std::string &label, const livekit_ffi::DataChannelInit &init) const;
  std::expected<void, RtcError>
  set_configuration(const livekit_ffi::RtcConfiguration &configuration) const;
  std::optional<SessionDescription> current_local_description() const;
  std::optional<SessionDescription> current_remote_description() const;
  SignalingState signaling_state() const;
  PeerConnectionState connection_state() const;
  void close() const;

  using StateHandler = std::function<void(PeerConnectionState)>;
  void on_connection_state_change(std::optional<StateHandler> handler) const;
  void on_ice_candidate(std::optional<std::function<void(IceCandidate)>> handler) const;
  void on_track(std::optional<std::function<void(TrackEvent)>> handler) const;
  // A channel the remote side opened.
  void on_data_channel(std::optional<std::function<void(DataChannel)>> handler) const;
  // Not reachable from the room client; the tests watch these.
  void on_signaling_state_change(std::optional<std::function<void(SignalingState)>> handler) const;
  void on_ice_gathering_state_change(
      std::optional<std::function<void(IceGatheringState)>> handler) const;
  void on_negotiation_needed(std::optional<std::function<void(uint32_t)>> handler) const;

  const std::shared_ptr<livekit_ffi::PeerConnection> &native() const { return native_; }

private:
  PeerConnection(std::shared_ptr<PeerObserver> observer,
                 std::shared_ptr<livekit_ffi::PeerConnection> native)
      : observer_(std::move(observer)), native_(std::move(native)) {}
  std::shared_ptr<PeerObserver> observer_;
  std::shared_ptr<livekit_ffi::PeerConnection> native_;
};

} // namespace rtc
