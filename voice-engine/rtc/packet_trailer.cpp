/*
 * Maps the typed trailer handle onto the native handler it shares. Switching, metadata lookup and
 * observer installation need the transformer kind of handler, so those calls first downcast the
 * shared pointer and do nothing, or return nullopt, when the cast fails. Timing events travel the
 * other way: a bridge object handed to the native side converts the event, narrows its stage and
 * calls the stored std::function.
 */
#include "rtc/packet_trailer.hpp"

#include "native/packet_trailer_transformer.hpp"
#include "rtc/peer_connection_factory.hpp"
#include "rtc/rtp_transceiver.hpp"

namespace rtc {
namespace {

// Gives null both for a null handle and for a handler of another kind, so callers need a single
// check. The result shares ownership, which keeps the handler alive for the length of the call.
std::shared_ptr<livekit_ffi::TransformerTrailerHandler>
transformer_handler(const std::shared_ptr<livekit_ffi::PacketTrailerHandler> &native) {
  return std::dynamic_pointer_cast<livekit_ffi::TransformerTrailerHandler>(native);
}

// Zero stands for no id: 0 becomes nullopt, 7 stays 7.
std::optional<uint32_t> frame_id_of(uint32_t native) {
  return native == 0 ? std::nullopt : std::optional<uint32_t>(native);
}

class PublishBridge : public livekit_ffi::VideoPublishTimingObserverWrapper {
public:
  explicit PublishBridge(std::shared_ptr<PublishTimingObserver> observer)
      : observer_(std::move(observer)) {}
  // Runs the observer directly on the thread that raised the event, with no lock taken here. The
  // stored function must be callable, since an empty std::function throws when invoked.
  void on_publish_timing(livekit_ffi::VideoPublishTimingEvent event) const override {
    (*observer_)({PacketTrailerHandler::publish_stage_of(static_cast<uint32_t>(event.stage)),
                  event.timestamp_us, event.user_timestamp, frame_id_of(event.frame_id)});
  }

private:
  std::shared_ptr<PublishTimingObserver> observer_;
};

class SubscribeBridge : public livekit_ffi::VideoSubscribeTimingObserverWrapper {
public:
  explicit SubscribeBridge(std::shared_ptr<SubscribeTimingObserver> observer)
      : observer_(std::move(observer)) {}
  void on_subscribe_timing(livekit_ffi::VideoSubscribeTimingEvent event) const override {
    (*observer_)({PacketTrailerHandler::subscribe_stage_of(static_cast<uint32_t>(event.stage)),
                  event.timestamp_us, event.user_timestamp, frame_id_of(event.frame_id)});
  }

private:
  std::shared_ptr<SubscribeTimingObserver> observer_;
};

} // namespace

PacketTrailerHandler
PacketTrailerHandler::create_sender_handler(const PeerConnectionFactory &factory,
                                            const RtpSender &sender) {
  return PacketTrailerHandler(
      livekit_ffi::new_packet_trailer_sender(factory.native(), sender.native()));
}

PacketTrailerHandler
PacketTrailerHandler::create_receiver_handler(const PeerConnectionFactory &factory,
                                              const RtpReceiver &receiver) {
  return PacketTrailerHandler(
      livekit_ffi::new_packet_trailer_receiver(factory.native(), receiver.native()));
}

void PacketTrailerHandler::set_enabled(bool enabled) const {
  if (auto handler = transformer_handler(native_)) {
    handler->set_enabled(enabled);
  }
}

std::optional<TrailerFrameMetadata>
PacketTrailerHandler::lookup_frame_metadata(uint32_t rtp_timestamp) const {
  auto handler = transformer_handler(native_);
  if (!handler) {
    return std::nullopt;
  }
  // The cast makes the comparison below unsigned, so a signed -1 would also match the all-ones
  // value that means no frame was found.
  const auto user_timestamp = static_cast<uint64_t>(handler->lookup_timestamp(rtp_timestamp));
  if (user_timestamp == UINT64_MAX) {
    return std::nullopt;
  }
  // The id and user data describe the most recent lookup, so they must be read after
  // lookup_timestamp on the same handler, with no other lookup in between. Here an id of 0 is
  // passed on as 0, unlike in the timing events.
  return TrailerFrameMetadata{user_timestamp, handler->last_lookup_frame_id(),
                              handler->last_lookup_user_data()};
}

void PacketTrailerHandler::set_publish_timing_observer(
    std::optional<PublishTimingObserver> observer) const {
  auto handler = transformer_handler(native_);
  if (!handler) {
    return;
  }
  if (observer) {
    handler->set_publish_timing_observer(std::make_unique<PublishBridge>(
        std::make_shared<PublishTimingObserver>(std::move(*observer))));
  } else {
    handler->clear_publish_timing_observer();
  }
}

void PacketTrailerHandler::set_subscribe_timing_observer(
    std::optional<SubscribeTimingObserver> observer) const {
  auto handler = transformer_handler(native_);
  if (!handler) {
    return;
  }
  if (observer) {
    handler->set_subscribe_timing_observer(std::make_unique<SubscribeBridge>(
        std::make_shared<SubscribeTimingObserver>(std::move(*observer))));
  } else {
    handler->clear_subscribe_timing_observer();
  }
}

// Needs no downcast, as the base handler offers this call. The stage number is cast unchecked, and
// a null handle drops the event.
void PacketTrailerHandler::emit_subscribe_timing(uint32_t stage, uint64_t user_timestamp,
                                                 uint32_t frame_id) const {
  if (native_) {
    native_->emit_subscribe_timing(static_cast<livekit_ffi::VideoSubscribeTimingStage>(stage),
                                   user_timestamp, frame_id);
  }
}

// Stage 2 reaches Sent through the fallback, not the cast, so a stage added after Sent would need
// the bound raised.
PublishTimingStage PacketTrailerHandler::publish_stage_of(uint32_t native_stage) {
  return native_stage <= 1 ? static_cast<PublishTimingStage>(native_stage)
                           : PublishTimingStage::Sent;
}

SubscribeTimingStage PacketTrailerHandler::subscribe_stage_of(uint32_t native_stage) {
  return native_stage <= 1 ? static_cast<SubscribeTimingStage>(native_stage)
                           : SubscribeTimingStage::Delivered;
}

} // namespace rtc
