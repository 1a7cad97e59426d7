/*
 * Carries per-frame metadata across a video stream by editing encoded frames on their way through.
 * Transform routes by direction: sending looks up what store_frame_metadata recorded for the
 * capture time and appends it, receiving strips it and files it under the RTP timestamp for
 * take_received. The send table, receive table, callbacks and each observer have their own mutex,
 * and callbacks and observers are called with none of these held. TransformerTrailerHandler
 * forwards to the transformer, and two factory functions build and install the pair.
 */
#include "native/packet_trailer_transformer.hpp"

#include <gst/gst.h>

#include "native/peer_connection.hpp"

#include <algorithm>
#include <chrono>

namespace livekit_ffi {
namespace {

// System clock, microseconds since the Unix epoch; it can step when the clock is set, so event
// times are not strictly increasing.
int64_t wall_clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

void PacketTrailerTransformer::Transform(std::unique_ptr<TransformableFrame> frame) {
  if (frame == nullptr) {
    return;
  }
  // Disabling does not bypass the send path, which still emits its timing events; on receive it
  // skips both the stripping and the events.
  if (direction_ == Direction::Send) {
    TransformSend(std::move(frame));
  } else if (enabled_) {
    TransformReceive(std::move(frame));
  } else if (TransformedFrameCallback callback = callback_for(frame->ssrc)) {
    callback(std::move(frame));
  } else {
    GST_WARNING("PacketTrailerTransformer::Transform (disabled) has no callback direction=recv "
                "ssrc=%u rtp_ts=%u",
                frame->ssrc, frame->rtp_timestamp);
  }
}

// Returns a copy, so the lock is gone before the callback runs and the callback may register or
// unregister. It also means a call already under way can outlast an unregister. An entry for the
// SSRC wins even if it holds an empty function.
TransformedFrameCallback PacketTrailerTransformer::callback_for(uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  if (auto found = sink_callbacks_.find(ssrc); found != sink_callbacks_.end()) {
    return found->second;
  }
  return default_callback_;
}

void PacketTrailerTransformer::TransformSend(std::unique_ptr<TransformableFrame> frame) {
  const bool av1 = av1::IsAv1Frame(frame->mime_type);
  // Stays all zero when nothing was recorded; AppendTrailer then adds nothing and the events carry
  // zeros.
  PacketTrailerMetadata metadata;
  if (frame->capture_time_us) {
    std::lock_guard lock(send_mutex_);
    // The entry stays: every simulcast layer of the same capture finds it.
    if (auto found = send_table_.find(*frame->capture_time_us); found != send_table_.end()) {
      metadata = found->second;
    }
  } else {
    GST_WARNING("PacketTrailerTransformer::TransformSend CaptureTime() not available ssrc=%u "
                "rtp_ts=%u",
                frame->ssrc, frame->rtp_timestamp);
  }
  emit_publish(VideoPublishTimingStage::TransformIn, metadata.user_timestamp, metadata.frame_id);
  if (enabled_) {
    frame->payload = AppendTrailer(frame->payload, metadata.user_timestamp, metadata.frame_id,
                                   metadata.user_data, av1);
  }
  if (TransformedFrameCallback callback = callback_for(frame->ssrc)) {
    emit_publish(VideoPublishTimingStage::TransformOut, metadata.user_timestamp, metadata.frame_id);
    callback(std::move(frame));
  } else {
    GST_WARNING("PacketTrailerTransformer::TransformSend has no callback ssrc=%u rtp_ts=%u",
                frame->ssrc, frame->rtp_timestamp);
  }
}

void PacketTrailerTransformer::TransformReceive(std::unique_ptr<TransformableFrame> frame) {
  const bool av1 = av1::IsAv1Frame(frame->mime_type);
  std::vector<uint8_t> stripped;
  std::optional<PacketTrailerMetadata> metadata = ExtractTrailer(frame->payload, stripped, av1);
  if (metadata) {
    {
      std::lock_guard lock(receive_mutex_);
      // A new SSRC makes the old entries useless: RTP timestamps of different streams are
      // unrelated and could match by chance. The order queue is filtered by what is left in the
      // table, so the table must be purged first. Zero means no SSRC seen yet.
      if (last_receive_ssrc_ != 0 && last_receive_ssrc_ != frame->ssrc) {
        std::erase_if(receive_table_,
                      [&](const auto &entry) { return entry.second.ssrc != frame->ssrc; });
        std::erase_if(receive_order_, [&](uint32_t key) { return !receive_table_.contains(key); });
      }
      last_receive_ssrc_ = frame->ssrc;
      // Oldest out first until there is room, so at most 300 entries wait for frames that may
      // never be decoded.
      while (receive_table_.size() >= kMaxEntries && !receive_order_.empty()) {
        receive_table_.erase(receive_order_.front());
        receive_order_.pop_front();
      }
      // A repeated timestamp replaces the entry but keeps its place in the queue, which holds each
      // key once.
      if (!receive_table_.contains(frame->rtp_timestamp)) {
        receive_order_.push_back(frame->rtp_timestamp);
      }
      // Filed before the callback below runs, so that the entry is there when the decoded frame
      // asks for it.
      PacketTrailerMetadata entry = *metadata;
      entry.ssrc = frame->ssrc;
      receive_table_[frame->rtp_timestamp] = std::move(entry);
    }
    frame->payload = std::move(stripped);
  }
  emit_subscribe(VideoSubscribeTimingStage::TransformIn, metadata ? metadata->user_timestamp : 0,
                 metadata ? metadata->frame_id : 0);
  if (TransformedFrameCallback callback = callback_for(frame->ssrc)) {
    emit_subscribe(VideoSubscribeTimingStage::TransformOut, metadata ? metadata->user_timestamp : 0,
                   metadata ? metadata->frame_id : 0);
    callback(std::move(frame));
  } else {
    GST_WARNING("PacketTrailerTransformer::TransformReceive has no callback ssrc=%u rtp_ts=%u",
                frame->ssrc, frame->rtp_timestamp);
  }
}

void PacketTrailerTransformer::RegisterTransformedFrameCallback(TransformedFrameCallback callback) {
  std::lock_guard lock(callback_mutex_);
  default_callback_ = std::move(callback);
}

void PacketTrailerTransformer::RegisterTransformedFrameSinkCallback(
    TransformedFrameCallback callback, uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  sink_callbacks_[ssrc] = std::move(callback);
}

void PacketTrailerTransformer::UnregisterTransformedFrameCallback() {
  std::lock_guard lock(callback_mutex_);
  default_callback_ = nullptr;
}

void PacketTrailerTransformer::UnregisterTransformedFrameSinkCallback(uint32_t ssrc) {
  std::lock_guard lock(callback_mutex_);
  sink_callbacks_.erase(ssrc);
}

void PacketTrailerTransformer::store_frame_metadata(int64_t capture_timestamp_us,
                                                    uint64_t user_timestamp, uint32_t frame_id,
                                                    std::span<const uint8_t> user_data) {
  // Cut to whole milliseconds: 1234567 becomes 1234000, and a second capture in that millisecond
  // replaces the first. TransformSend looks up capture_time_us as it is, so a match needs a frame
  // that carries the whole-millisecond time.
  const int64_t key = capture_timestamp_us / 1000 * 1000;
  std::lock_guard lock(send_mutex_);
  // Nothing removes an entry after use, so this eviction is what bounds the send table.
  while (send_table_.size() >= kMaxEntries && !send_order_.empty()) {
    send_table_.erase(send_order_.front());
    send_order_.pop_front();
  }
  if (!send_table_.contains(key)) {
    send_order_.push_back(key);
  }
  send_table_[key] = {user_timestamp, frame_id, 0, {user_data.begin(), user_data.end()}};
}

std::optional<PacketTrailerMetadata>
PacketTrailerTransformer::take_received(uint32_t rtp_timestamp) {
  std::lock_guard lock(receive_mutex_);
  auto found = receive_table_.find(rtp_timestamp);
  if (found == receive_table_.end()) {
    return std::nullopt;
  }
  PacketTrailerMetadata metadata = std::move(found->second);
  receive_table_.erase(found);
  // The queue must lose the key too. A leftover one would be joined by a second when the timestamp
  // is stored again, and evicting the stale one would drop the newer entry.
  if (auto key = std::ranges::find(receive_order_, rtp_timestamp); key != receive_order_.end()) {
    receive_order_.erase(key);
  }
  return metadata;
}

void PacketTrailerTransformer::set_publish_observer(
    std::shared_ptr<VideoPublishTimingObserverWrapper> observer) {
  std::lock_guard lock(publish_mutex_);
  // The flag lets emit_publish return without locking when nobody listens. Setting it and the
  // pointer under one lock means an emitter that sees true waits for the matching pointer.
  publish_timing_ = observer != nullptr;
  publish_observer_ = std::move(observer);
}

void PacketTrailerTransformer::set_subscribe_observer(
    std::shared_ptr<VideoSubscribeTimingObserverWrapper> observer) {
  std::lock_guard lock(subscribe_mutex_);
  subscribe_timing_ = observer != nullptr;
  subscribe_observer_ = std::move(observer);
}

void PacketTrailerTransformer::emit_publish(VideoPublishTimingStage stage, uint64_t user_timestamp,
                                            uint32_t frame_id) {
  // A quick way out only; the observer can be cleared between this test and the lock, hence the
  // null check below.
  if (!publish_timing_) {
    return;
  }
  std::shared_ptr<VideoPublishTimingObserverWrapper> observer;
  {
    std::lock_guard lock(publish_mutex_);
    observer = publish_observer_;
  }
  // The reference taken above keeps the observer alive through a clear during the call.
  if (observer) {
    observer->on_publish_timing({stage, wall_clock_us(), user_timestamp, frame_id});
  }
}

// Works as emit_publish does, with the subscribe side's own flag, mutex and observer.
void PacketTrailerTransformer::emit_subscribe(VideoSubscribeTimingStage stage,
                                              uint64_t user_timestamp, uint32_t frame_id) {
  if (!subscribe_timing_) {
    return;
  }
  std::shared_ptr<VideoSubscribeTimingObserverWrapper> observer;
  {
    std::lock_guard lock(subscribe_mutex_);
    observer = subscribe_observer_;
  }
  if (observer) {
    observer->on_subscribe_timing({stage, wall_clock_us(), user_timestamp, frame_id});
  }
}

void TransformerTrailerHandler::store_frame_metadata(int64_t capture_timestamp_us,
                                                     uint64_t user_timestamp, uint32_t frame_id,
                                                     std::span<const uint8_t> user_data) const {
  transformer_->store_frame_metadata(capture_timestamp_us, user_timestamp, frame_id, user_data);
}

// Takes the entry out, so a second call for the same timestamp gives -1 unless another frame has
// filed one since. The two values beside the timestamp are kept for the last_lookup getters.
int64_t TransformerTrailerHandler::lookup_timestamp(uint32_t rtp_timestamp) const {
  std::optional<PacketTrailerMetadata> found = transformer_->take_received(rtp_timestamp);
  if (!found) {
    return -1;
  }
  std::lock_guard lock(lookup_mutex_);
  last_frame_id_ = found->frame_id;
  last_user_data_ = std::move(found->user_data);
  return static_cast<int64_t>(found->user_timestamp);
}

uint32_t TransformerTrailerHandler::last_lookup_frame_id() const {
  std::lock_guard lock(lookup_mutex_);
  return last_frame_id_;
}

std::vector<uint8_t> TransformerTrailerHandler::last_lookup_user_data() const {
  std::lock_guard lock(lookup_mutex_);
  return last_user_data_;
}

// Also consumes the entry and overwrites what the last_lookup getters return, since it is built on
// lookup_timestamp and must call that first.
std::optional<ReceivedFrameMetadata>
TransformerTrailerHandler::lookup_frame_metadata(uint32_t rtp_timestamp) const {
  const int64_t user_timestamp = lookup_timestamp(rtp_timestamp);
  if (user_timestamp == -1) {
    return std::nullopt;
  }
  return ReceivedFrameMetadata{static_cast<uint64_t>(user_timestamp), last_lookup_frame_id(),
                               last_lookup_user_data()};
}

void TransformerTrailerHandler::set_publish_timing_observer(
    std::unique_ptr<VideoPublishTimingObserverWrapper> observer) const {
  // Unique ownership becomes shared because an emit in progress holds its own reference while the
  // observer is replaced or cleared.
  transformer_->set_publish_observer(
      std::shared_ptr<VideoPublishTimingObserverWrapper>(std::move(observer)));
}

void TransformerTrailerHandler::clear_publish_timing_observer() const {
  transformer_->set_publish_observer(nullptr);
}

void TransformerTrailerHandler::set_subscribe_timing_observer(
    std::unique_ptr<VideoSubscribeTimingObserverWrapper> observer) const {
  transformer_->set_subscribe_observer(
      std::shared_ptr<VideoSubscribeTimingObserverWrapper>(std::move(observer)));
}

void TransformerTrailerHandler::clear_subscribe_timing_observer() const {
  transformer_->set_subscribe_observer(nullptr);
}

void TransformerTrailerHandler::emit_publish_timing(VideoPublishTimingStage stage,
                                                    uint64_t user_timestamp,
                                                    uint32_t frame_id) const {
  transformer_->emit_publish(stage, user_timestamp, frame_id);
}

void TransformerTrailerHandler::emit_subscribe_timing(VideoSubscribeTimingStage stage,
                                                      uint64_t user_timestamp,
                                                      uint32_t frame_id) const {
  transformer_->emit_subscribe(stage, user_timestamp, frame_id);
}

std::shared_ptr<TransformerTrailerHandler>
new_packet_trailer_sender(const std::shared_ptr<PeerConnectionFactory> &,
                          std::shared_ptr<RtpSender> sender) {
  auto transformer =
      std::make_shared<PacketTrailerTransformer>(PacketTrailerTransformer::Direction::Send);
  // A null sender is accepted: the handler then works on a transformer that is not installed
  // anywhere. The handler's reference to the sender is weak, so it does not extend the sender's
  // life.
  if (sender) {
    sender->set_frame_transformer(transformer);
  }
  return std::make_shared<TransformerTrailerHandler>(transformer, std::move(sender));
}

std::shared_ptr<TransformerTrailerHandler>
new_packet_trailer_receiver(const std::shared_ptr<PeerConnectionFactory> &,
                            std::shared_ptr<RtpReceiver> receiver) {
  auto transformer =
      std::make_shared<PacketTrailerTransformer>(PacketTrailerTransformer::Direction::Receive);
  if (receiver) {
    receiver->set_frame_transformer(transformer);
  }
  return std::make_shared<TransformerTrailerHandler>(transformer, nullptr, std::move(receiver));
}

} // namespace livekit_ffi
