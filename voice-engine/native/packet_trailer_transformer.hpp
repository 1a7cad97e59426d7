// The packet trailer transformer of one sender or receiver, and the handler the typed layer
// holds. On send it finds the metadata recorded for a frame's capture time and appends the
// trailer; on receive it strips the trailer and keeps the metadata by RTP timestamp until the
// decoded frame asks for it. Both emit timing events. Frames reach it from pad probes between
// the encoder and the payloader and between the depayloader and the decoder.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "native/packet_trailer.hpp"
#include "native/packet_trailer_format.hpp"

namespace livekit_ffi {

class PeerConnectionFactory;
class RtpReceiver;
class RtpSender;

// One encoded frame as a transformer sees it.
struct TransformableFrame {
  uint32_t ssrc = 0;
  uint32_t rtp_timestamp = 0;
  std::optional<int64_t> capture_time_us; // send side only
  std::string mime_type;
  std::vector<uint8_t> payload;
};
using TransformedFrameCallback = std::function<void(std::unique_ptr<TransformableFrame>)>;

// Frames go in through `Transform` and come out through the callback registered for their
// SSRC, else the default one; without either a frame is dropped.
class FrameTransformerInterface {
public:
  virtual ~FrameTransformerInterface() = default;
  virtual void Transform(std::unique_ptr<TransformableFrame> frame) = 0;
  virtual void RegisterTransformedFrameCallback(TransformedFrameCallback callback) = 0;
  virtual void RegisterTransformedFrameSinkCallback(TransformedFrameCallback callback,
                                                    uint32_t ssrc) = 0;
  virtual void UnregisterTransformedFrameCallback() = 0;
  virtual void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) = 0;
};

struct VideoPublishTimingEvent {
  VideoPublishTimingStage stage{};
  int64_t timestamp_us = 0;
  uint64_t user_timestamp = 0;
  uint32_t frame_id = 0;
};
struct VideoSubscribeTimingEvent {
  VideoSubscribeTimingStage stage{};
  int64_t timestamp_us = 0;
  uint64_t user_timestamp = 0;
  uint32_t frame_id = 0;
};

class VideoPublishTimingObserverWrapper {
public:
  virtual ~VideoPublishTimingObserverWrapper() = default;
  virtual void on_publish_timing(VideoPublishTimingEvent event) const = 0;
};
class VideoSubscribeTimingObserverWrapper {
public:
  virtual ~VideoSubscribeTimingObserverWrapper() = default;
  virtual void on_subscribe_timing(VideoSubscribeTimingEvent event) const = 0;
};

class PacketTrailerTransformer : public FrameTransformerInterface {
public:
  enum class Direction { Send = 0, Receive = 1 };
  static constexpr std::size_t kMaxEntries = 300;

  explicit PacketTrailerTransformer(Direction direction) : direction_(direction) {}

  void Transform(std::unique_ptr<TransformableFrame> frame) override;
  void RegisterTransformedFrameCallback(TransformedFrameCallback callback) override;
  void RegisterTransformedFrameSinkCallback(TransformedFrameCallback callback,
                                            uint32_t ssrc) override;
  void UnregisterTransformedFrameCallback() override;
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

  Direction direction() const { return direction_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  void store_frame_metadata(int64_t capture_timestamp_us, uint64_t user_timestamp,
                            uint32_t frame_id, std::span<const uint8_t> user_data);
  // Takes the entry: each is delivered at most once.
  std::optional<PacketTrailerMetadata> take_received(uint32_t rtp_timestamp);

  void set_publish_observer(std::shared_ptr<VideoPublishTimingObserverWrapper> observer);
  void set_subscribe_observer(std::shared_ptr<VideoSubscribeTimingObserverWrapper> observer);
  void emit_publish(VideoPublishTimingStage stage, uint64_t user_timestamp, uint32_t frame_id);
  void emit_subscribe(VideoSubscribeTimingStage stage, uint64_t user_timestamp, uint32_t frame_id);

private:
  void TransformSend(std::unique_ptr<TransformableFrame> frame);
  void TransformReceive(std::unique_ptr<TransformableFrame> frame);
  TransformedFrameCallback callback_for(uint32_t ssrc);

  const Direction direction_;
  std::atomic<bool> enabled_{true};

  std::mutex callback_mutex_;
  TransformedFrameCallback default_callback_;
  std::unordered_map<uint32_t, TransformedFrameCallback> sink_callbacks_;

  std::mutex send_mutex_;
  std::unordered_map<int64_t, PacketTrailerMetadata> send_table_;
  std::deque<int64_t> send_order_;

  std::mutex receive_mutex_;
  std::unordered_map<uint32_t, PacketTrailerMetadata> receive_table_;
  std::deque<uint32_t> receive_order_;
  uint32_t last_receive_ssrc_ = 0;

  std::mutex publish_mutex_;
  std::atomic<bool> publish_timing_{false};
  std::shared_ptr<VideoPublishTimingObserverWrapper> publish_observer_;

  std::mutex subscribe_mutex_;
  std::atomic<bool> subscribe_timing_{false};
  std::shared_ptr<VideoSubscribeTimingObserverWrapper> subscribe_observer_;
};

// The handler of one sender or receiver, shared with the typed layer.
class TransformerTrailerHandler final : public PacketTrailerHandler {
public:
  explicit TransformerTrailerHandler(std::shared_ptr<PacketTrailerTransformer> transformer,
                                     std::shared_ptr<RtpSender> sender = nullptr,
                                     std::shared_ptr<RtpReceiver> receiver = nullptr)
      : transformer_(std::move(transformer)), sender_(std::move(sender)),
        receiver_(std::move(receiver)) {}

  void set_enabled(bool enabled) const { transformer_->set_enabled(enabled); }
  void store_frame_metadata(int64_t capture_timestamp_us, uint64_t user_timestamp,
                            uint32_t frame_id, std::span<const uint8_t> user_data) const override;
  // The user timestamp, or -1 when nothing was recorded (the getters then keep their values).
  int64_t lookup_timestamp(uint32_t rtp_timestamp) const;
  uint32_t last_lookup_frame_id() const;
  std::vector<uint8_t> last_lookup_user_data() const;
  std::optional<ReceivedFrameMetadata> lookup_frame_metadata(uint32_t rtp_timestamp) const override;

  void
  set_publish_timing_observer(std::unique_ptr<VideoPublishTimingObserverWrapper> observer) const;
  void clear_publish_timing_observer() const;
  void set_subscribe_timing_observer(
      std::unique_ptr<VideoSubscribeTimingObserverWrapper> observer) const;
  void clear_subscribe_timing_observer() const;
  void emit_publish_timing(VideoPublishTimingStage stage, uint64_t user_timestamp,
                           uint32_t frame_id) const override;
  void emit_subscribe_timing(VideoSubscribeTimingStage stage, uint64_t user_timestamp,
                             uint32_t frame_id) const override;

  std::shared_ptr<PacketTrailerTransformer> transformer() const { return transformer_; }

private:
  std::shared_ptr<PacketTrailerTransformer> transformer_;
  // Weak: a video source holds its handler, and the sender holds the source's track.
  std::weak_ptr<RtpSender> sender_;
  std::weak_ptr<RtpReceiver> receiver_;
  mutable std::mutex lookup_mutex_;
  mutable uint32_t last_frame_id_ = 0;
  mutable std::vector<uint8_t> last_user_data_;
};

// Install a new transformer on the sender (after its encoder) or the receiver (before its
// decoder) and hand back its handler.
std::shared_ptr<TransformerTrailerHandler>
new_packet_trailer_sender(const std::shared_ptr<PeerConnectionFactory> &factory,
                          std::shared_ptr<RtpSender> sender);
std::shared_ptr<TransformerTrailerHandler>
new_packet_trailer_receiver(const std::shared_ptr<PeerConnectionFactory> &factory,
                            std::shared_ptr<RtpReceiver> receiver);

} // namespace livekit_ffi
