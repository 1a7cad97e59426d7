/*
 * Turns the callback-style native peer connection into blocking calls and typed event handlers. An
 * awaited request makes a slot and a sender, gives the sender away as the native context and
 * blocks on the slot; the completion recovers the sender by its type and fills the slot, and the
 * sender's destruction closes it. Requests the native side answers at once return directly, with
 * failures converted from error text. Events take a separate path: the Forwarder given to the
 * native connection shares one PeerObserver with the PeerConnection, whose on_ setters fill the
 * handler slots that the Forwarder delivers to.
 */
#include "rtc/peer_connection.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

namespace rtc {

namespace {

// A one-shot slot: one value, or closed without one when its sending end goes unsent.
template <typename Value> struct Slot {
  // Guards value and closed; both ends hold it while they read or change either.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Value> value;
  // Set when the sender is destroyed, whether or not a value came first. From then on no value is
  // accepted.
  bool closed = false;

  // A stored value wins over closed: after a send followed by the sender's destruction both are
  // set, and the value is returned. Call it once, because moving out leaves the optional engaged
  // with a moved-from value.
  std::optional<Value> wait() {
    std::unique_lock lock(mutex);
    // The predicate covers a completion that arrives before the wait begins, as well as spurious
    // wakeups. There is no timeout, so the wait lasts until the sender sends or is destroyed.
    changed.wait(lock, [&] { return value.has_value() || closed; });
    return std::move(value);
  }
};

// The sending end, derived from PeerContext so that it can travel through the native call as its
// opaque context. Its lifetime is the cancellation signal: whoever drops the context closes the
// slot.
template <typename Value> class SlotSender : public livekit_ffi::PeerContext {
public:
  explicit SlotSender(std::shared_ptr<Slot<Value>> slot) : slot_(std::move(slot)) {}
  // Wakes the waiter even when nothing was sent; without this a dropped request would block its
  // caller forever. The guard is released before slot_ is destroyed, so the mutex outlives it even
  // if this was the last reference.
  ~SlotSender() override {
    std::lock_guard lock(slot_->mutex);
    slot_->closed = true;
    slot_->changed.notify_all();
  }
  // A copy would close the slot on its own destruction while the other sender could still have a
  // result to deliver.
  SlotSender(const SlotSender &) = delete;
  SlotSender &operator=(const SlotSender &) = delete;

  void send(Value value) {
    std::lock_guard lock(slot_->mutex);
    // The first value wins; a second send changes nothing and merely notifies again.
    if (!slot_->value && !slot_->closed) {
      slot_->value = std::move(value);
    }
    slot_->changed.notify_all();
  }

private:
  std::shared_ptr<Slot<Value>> slot_;
};

using DescriptionResult = std::expected<SessionDescription, RtcError>;
using DoneResult = std::expected<void, RtcError>;

// Value must be exactly the type given to make_slot. With any other type the cast yields null, the
// result is discarded, and the waiter sees a cancellation once the context dies. Callers name the
// type explicitly so that a plain description or an unexpected error converts to it.
template <typename Value> void send_to(livekit_ffi::PeerContextPtr &context, Value value) {
  if (auto *sender = dynamic_cast<SlotSender<Value> *>(context.get())) {
    sender->send(std::move(value));
  }
}

// The caller keeps the slot and passes the context on. The context holds the one sender, so no
// forgotten copy can keep the slot open.
template <typename Value>
std::pair<std::shared_ptr<Slot<Value>>, livekit_ffi::PeerContextPtr> make_slot() {
  auto slot = std::make_shared<Slot<Value>>();
  return {slot, std::make_unique<SlotSender<Value>>(slot)};
}

// Shared by the requests that yield only success or failure. The lambda captures nothing, since
// the waiter is reached through the context. It owns that context, so the slot closes after the
// result is stored.
livekit_ffi::CompletionCallback done_callback() {
  return [](livekit_ffi::PeerContextPtr context, livekit_ffi::RtcError error) {
    send_to<DoneResult>(context, error.ok() ? DoneResult{}
                                            : DoneResult(std::unexpected(to_rtc_error(error))));
  };
}

// Separates two failures: an error the native side reported is returned as it came, while a slot
// closed without a value becomes an Internal error, such as "add_ice_candidate cancelled".
DoneResult wait_done(const std::shared_ptr<Slot<DoneResult>> &slot, std::string_view operation) {
  std::optional<DoneResult> result = slot->wait();
  if (!result) {
    return std::unexpected(RtcError{RtcErrorType::Internal, std::string(operation) + " cancelled"});
  }
  return std::move(*result);
}

// The limit is exclusive: with 6, values 0 to 5 pass, while 6 or -1 prints the message and aborts
// the process. Callers rely on the native numbers matching the enumerators in order, and a new
// native state needs its limit raised here as well as its enumerator.
template <typename Enum> Enum checked(int32_t value, int32_t limit, const char *what) {
  if (value < 0 || value >= limit) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
  return static_cast<Enum>(value);
}

// Forwards native events into the typed observer's slots.
class Forwarder : public livekit_ffi::PeerConnectionObserverWrapper {
public:
  explicit Forwarder(std::shared_ptr<PeerObserver> observer) : observer_(std::move(observer)) {}

  void on_signaling_change(int32_t state) override {
    // The conversion is a lambda because deliver runs it only when a handler is installed. An
    // out-of-range state therefore aborts only if someone listens.
    observer_->signaling_state_change.deliver(
        [&] { return checked<SignalingState>(state, 6, "unknown SignalingState"); });
  }
  void on_negotiation_needed_event(uint32_t id) override {
    observer_->negotiation_needed.deliver([&] { return id; });
  }
  void on_standardized_ice_connection_change(int32_t state) override {
    observer_->ice_connection_state_change.deliver(
        [&] { return checked<IceConnectionState>(state, 8, "unknown IceConnectionState"); });
  }
  void on_connection_change(int32_t state) override {
    observer_->connection_state_change.deliver(
        [&] { return checked<PeerConnectionState>(state, 6, "unknown PeerConnectionState"); });
  }
  void on_ice_gathering_change(int32_t state) override {
    observer_->ice_gathering_state_change.deliver(
        [&] { return checked<IceGatheringState>(state, 3, "unknown IceGatheringState"); });
  }
  void on_ice_candidate(std::shared_ptr<livekit_ffi::IceCandidate> candidate) override {
    // Moving out of the captured parameter is sound because deliver calls the lambda at most once.
    observer_->ice_candidate.deliver([&] { return IceCandidate(std::move(candidate)); });
  }
  void on_data_channel(std::shared_ptr<livekit_ffi::DataChannel> channel) override {
    // Without a handler the channel is never configured, and this callback's reference to it ends
    // on return.
    observer_->data_channel.deliver([&] { return DataChannel::configure(std::move(channel)); });
  }
  void on_track(std::shared_ptr<livekit_ffi::RtpTransceiver> transceiver) override {
    observer_->track.deliver([&] {
      TrackEvent event;
      event.receiver = transceiver->receiver();
      event.streams = event.receiver->streams();
      event.track = event.receiver->track();
      // Moved last, because the receiver, and through it the streams and track, are read from the
      // transceiver first.
      event.transceiver = std::move(transceiver);
      return event;
    });
  }

private:
  // Shared with the PeerConnection, so the slots outlive whichever of the two goes first, and
  // events raised during creation already have somewhere to go.
  std::shared_ptr<PeerObserver> observer_;
};

} // namespace

// ---- values

SessionDescription::SessionDescription(std::unique_ptr<livekit_ffi::SessionDescription> native)
    : native_(std::move(native)) {}

// The native description has a single owner, so a copy clones it. A source emptied by take_native
// or by a move has a null pointer and copies as empty.
SessionDescription::SessionDescription(const SessionDescription &other)
    : native_(other.native_ ? other.native_->clone() : nullptr) {}

SessionDescription &SessionDescription::operator=(const SessionDescription &other) {
  // Spares a needless clone on self-assignment.
  if (this != &other) {
    native_ = other.native_ ? other.native_->clone() : nullptr;
  }
  return *this;
}

std::expected<SessionDescription, SdpParseError> SessionDescription::parse(const std::string &sdp,
                                                                           SdpType type) {
  // The type crosses by number, so the enumerators of SdpType must keep the same values as the
  // native ones.
  auto native = livekit_ffi::create_session_description(
      static_cast<livekit_ffi::SdpType>(static_cast<int>(type)), sdp);
  if (!native) {
    return std::unexpected(read_sdp_error_text(native.error()));
  }
  return SessionDescription(std::move(*native));
}

// Needs a description that still holds its native object; after take_native or a move there is
// nothing to dereference. The same holds for to_string.
SdpType SessionDescription::sdp_type() const {
  return checked<SdpType>(static_cast<int32_t>(native_->sdp_type()), 4, "unknown SdpType");
}

std::string SessionDescription::to_string() const { return native_->stringify(); }

std::expected<IceCandidate, SdpParseError> IceCandidate::parse(const std::string &sdp_mid,
                                                               int32_t sdp_mline_index,
                                                               const std::string &candidate) {
  auto native = livekit_ffi::create_ice_candidate(sdp_mid, sdp_mline_index, candidate);
  if (!native) {
    return std::unexpected(read_sdp_error_text(native.error()));
  }
  return IceCandidate(std::move(*native));
}

// The receive fields are integers, not flags: true becomes 1 and false an explicit 0, which
// differs from the -1 that the answer uses. Only these two and ice_restart vary between offers.
livekit_ffi::RtcOfferAnswerOptions native_offer_options(const OfferOptions &options) {
  return livekit_ffi::RtcOfferAnswerOptions{
      .offer_to_receive_video = options.offer_to_receive_video ? 1 : 0,
      .offer_to_receive_audio = options.offer_to_receive_audio ? 1 : 0,
      .voice_activity_detection = true,
      .ice_restart = options.ice_restart,
      .use_rtp_mux = true,
      .raw_packetization_for_video = false,
      .num_simulcast_layers = 1,
      .use_obsolete_sctp_sdp = false};
}

// In WebRTC, -1 leaves the receive fields undefined, so the answer neither asks for nor refuses
// media through them. AnswerOptions has no fields, so the result is the same on each call.
livekit_ffi::RtcOfferAnswerOptions native_answer_options(const AnswerOptions &) {
  return livekit_ffi::RtcOfferAnswerOptions{.offer_to_receive_video = -1,
                                            .offer_to_receive_audio = -1,
                                            .voice_activity_detection = true,
                                            .ice_restart = false,
                                            .use_rtp_mux = true,
                                            .raw_packetization_for_video = false,
                                            .num_simulcast_layers = 1,
                                            .use_obsolete_sctp_sdp = false};
}

// ---- connection

std::expected<PeerConnection, RtcError>
PeerConnection::create(const livekit_ffi::PeerConnectionFactory &factory,
                       const livekit_ffi::RtcConfiguration &configuration) {
  // Created before the native connection because the Forwarder needs it from the first event. If
  // creation fails, both are released and just the error is returned.
  auto observer = std::make_shared<PeerObserver>();
  auto native =
      factory.create_peer_connection(configuration, std::make_unique<Forwarder>(observer));
  if (!native) {
    return std::unexpected(error_from_text(native.error()));
  }
  return PeerConnection(std::move(observer), std::move(*native));
}

namespace {

// The counterpart of wait_done for requests that produce a description.
std::expected<SessionDescription, RtcError>
await_description(const std::shared_ptr<Slot<DescriptionResult>> &slot,
                  std::string_view operation) {
  std::optional<DescriptionResult> result = slot->wait();
  if (!result) {
    return std::unexpected(RtcError{RtcErrorType::Internal, std::string(operation) + " cancelled"});
  }
  return std::move(*result);
}

// Paired with description_error: both write the same DescriptionResult type into one slot, so the
// waiter need not know which of them ran. This one takes ownership of the new description.
livekit_ffi::SdpSuccessCallback description_success() {
  return [](livekit_ffi::PeerContextPtr context,
            std::unique_ptr<livekit_ffi::SessionDescription> description) {
    send_to<DescriptionResult>(context, SessionDescription(std::move(description)));
  };
}

livekit_ffi::SdpErrorCallback description_error() {
  return [](livekit_ffi::PeerContextPtr context, livekit_ffi::RtcError error) {
    send_to<DescriptionResult>(context, std::unexpected(to_rtc_error(error)));
  };
}

} // namespace

std::expected<SessionDescription, RtcError>
PeerConnection::create_offer(const OfferOptions &options) const {
  auto [slot, context] = make_slot<DescriptionResult>();
  // Moving the context away leaves this function with the waiting end alone. Keeping the sender
  // here would stop the slot from closing when the native side drops the request.
  native_->create_offer(native_offer_options(options), std::move(context), description_success(),
                        description_error());
  return await_description(slot, "create_offer");
}

std::expected<SessionDescription, RtcError>
PeerConnection::create_answer(const AnswerOptions &options) const {
  auto [slot, context] = make_slot<DescriptionResult>();
  native_->create_answer(native_answer_options(options), std::move(context), description_success(),
                         description_error());
  return await_description(slot, "create_answer");
}

// The description is taken by value and emptied by take_native. A caller that passes an lvalue
// pays for a clone and keeps its own; one that moves it in gives it up. ICE gathering can start
// from this call, so install the candidate handler beforehand or early candidates are dropped.
std::expected<void, RtcError>
PeerConnection::set_local_description(SessionDescription description) const {
  auto [slot, context] = make_slot<DoneResult>();
  native_->set_local_description(description.take_native(), std::move(context), done_callback());
  return wait_done(slot, "set_local_description");
}

std::expected<void, RtcError>
PeerConnection::set_remote_description(SessionDescription description) const {
  auto [slot, context] = make_slot<DoneResult>();
  native_->set_remote_description(description.take_native(), std::move(context), done_callback());
  return wait_done(slot, "set_remote_description");
}

std::expected<void, RtcError> PeerConnection::add_ice_candidate(IceCandidate candidate) const {
  auto [slot, context] = make_slot<DoneResult>();
  native_->add_ice_candidate(candidate.native(), std::move(context), done_callback());
  return wait_done(slot, "add_ice_candidate");
}

std::expected<std::shared_ptr<livekit_ffi::RtpTransceiver>, RtcError>
PeerConnection::add_transceiver(std::shared_ptr<livekit_ffi::MediaStreamTrack> track,
                                const livekit_ffi::RtpTransceiverInit &init) const {
  auto result = native_->add_transceiver(track, init);
  // Drops this call's own reference to the track as soon as the native call returns, on the
  // failure path as well.
  track.reset();
  if (!result) {
    return std::unexpected(error_from_text(result.error()));
  }
  return std::move(*result);
}

std::expected<std::shared_ptr<livekit_ffi::RtpTransceiver>, RtcError>
PeerConnection::add_transceiver_for_media(livekit_ffi::MediaType media,
                                          const livekit_ffi::RtpTransceiverInit &init) const {
  auto result = native_->add_transceiver_for_media(media, init);
  if (!result) {
    return std::unexpected(error_from_text(result.error()));
  }
  return std::move(*result);
}

std::expected<DataChannel, RtcError>
PeerConnection::create_data_channel(const std::string &label,
                                    const livekit_ffi::DataChannelInit &init) const {
  auto result = native_->create_data_channel(label, init);
  if (!result) {
    return std::unexpected(error_from_text(result.error()));
  }
  // Channels opened here pass through the same configure step as those the remote side opens.
  return DataChannel::configure(std::move(*result));
}

std::expected<void, RtcError>
PeerConnection::remove_track(const std::shared_ptr<livekit_ffi::RtpSender> &sender) const {
  auto result = native_->remove_track(sender);
  if (!result) {
    return std::unexpected(error_from_text(result.error()));
  }
  return {};
}

std::vector<std::shared_ptr<livekit_ffi::RtpTransceiver>> PeerConnection::transceivers() const {
  return native_->get_transceivers();
}

std::expected<void, RtcError>
PeerConnection::set_configuration(const livekit_ffi::RtcConfiguration &configuration) const {
  auto result = native_->set_configuration(configuration);
  if (!result) {
    return std::unexpected(error_from_text(result.error()));
  }
  return {};
}

// A null from the native side becomes nullopt, so a returned description starts with a native
// object behind it and can be read.
std::optional<SessionDescription> PeerConnection::current_local_description() const {
  auto native = native_->current_local_description();
  if (!native) {
    return std::nullopt;
  }
  return SessionDescription(std::move(native));
}

std::optional<SessionDescription> PeerConnection::current_remote_description() const {
  auto native = native_->current_remote_description();
  if (!native) {
    return std::nullopt;
  }
  return SessionDescription(std::move(native));
}

// Asks the native connection directly, so it works whether or not a state handler is installed.
// Its limit must stay equal to the one in the Forwarder.
SignalingState PeerConnection::signaling_state() const {
  return checked<SignalingState>(native_->signaling_state(), 6, "unknown SignalingState");
}

PeerConnectionState PeerConnection::connection_state() const {
  return checked<PeerConnectionState>(native_->connection_state(), 6,
                                      "unknown PeerConnectionState");
}

// Leaves the handlers installed, so events raised while closing still reach them.
void PeerConnection::close() const { native_->close(); }

// This and the setters below replace the handler under the slot's lock. Called from another
// thread, they wait for a running handler to finish, so once nullopt has been set the old handler
// is no longer running. Events that came before a handler was set are not replayed.
void PeerConnection::on_connection_state_change(std::optional<StateHandler> handler) const {
  observer_->connection_state_change.set(std::move(handler));
}
void PeerConnection::on_ice_candidate(
    std::optional<std::function<void(IceCandidate)>> handler) const {
  observer_->ice_candidate.set(std::move(handler));
}
void PeerConnection::on_track(std::optional<std::function<void(TrackEvent)>> handler) const {
  observer_->track.set(std::move(handler));
}
// Copies of a PeerConnection share the observer, so a handler set through one copy replaces that
// set through another.
void PeerConnection::on_data_channel(
    std::optional<std::function<void(DataChannel)>> handler) const {
  observer_->data_channel.set(std::move(handler));
}
void PeerConnection::on_signaling_state_change(
    std::optional<std::function<void(SignalingState)>> handler) const {
  observer_->signaling_state_change.set(std::move(handler));
}
void PeerConnection::on_ice_gathering_state_change(
    std::optional<std::function<void(IceGatheringState)>> handler) const {
  observer_->ice_gathering_state_change.set(std::move(handler));
}
void PeerConnection::on_negotiation_needed(
    std::optional<std::function<void(uint32_t)>> handler) const {
  observer_->negotiation_needed.set(std::move(handler));
}

} // namespace rtc
