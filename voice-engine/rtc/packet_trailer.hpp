// The typed handle of a native packet trailer handler. Copies share the native handler. The
// room client makes one for a published video sender or a subscribed video receiver, enables
// it, hands it to the video source or track, and installs its timing observers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "native/packet_trailer.hpp"

namespace rtc {

class PeerConnectionFactory;
class RtpReceiver;
class RtpSender;

enum class PublishTimingStage : uint32_t { Captured = 0, Encoded = 1, Sent = 2 };
enum class SubscribeTimingStage : uint32_t { Received = 0, Forwarded = 1, Delivered = 2 };

struct PublishTimingEvent {
  PublishTimingStage stage{};
  int64_t event_time_us = 0;
  uint64_t user_timestamp = 0;
  std::optional<uint32_t> frame_id;
};
struct SubscribeTimingEvent {
  SubscribeTimingStage stage{};
  int64_t event_time_us = 0;
  uint64_t user_timestamp = 0;
  std::optional<uint32_t> frame_id;
};

struct TrailerFrameMetadata {
  uint64_t user_timestamp = 0;
  uint32_t frame_id = 0;
  std::vector<uint8_t> user_data;
};

using PublishTimingObserver = std::function<void(const PublishTimingEvent &)>;
using SubscribeTimingObserver = std::function<void(const SubscribeTimingEvent &)>;

class PacketTrailerHandler {
public:
  explicit PacketTrailerHandler(std::shared_ptr<livekit_ffi::PacketTrailerHandler> native)
      : native_(std::move(native)) {}
  const std::shared_ptr<livekit_ffi::PacketTrailerHandler> &native() const { return native_; }

  static PacketTrailerHandler create_sender_handler(const PeerConnectionFactory &factory,
                                                    const RtpSender &sender);
  static PacketTrailerHandler create_receiver_handler(const PeerConnectionFactory &factory,
                                                      const RtpReceiver &receiver);

  void set_enabled(bool enabled) const;
  // Each recorded frame is found once.
  std::optional<TrailerFrameMetadata> lookup_frame_metadata(uint32_t rtp_timestamp) const;
  // A callback installs or replaces the observer; none removes it.
  void set_publish_timing_observer(std::optional<PublishTimingObserver> observer) const;
  void set_subscribe_timing_observer(std::optional<SubscribeTimingObserver> observer) const;
  void emit_subscribe_timing(uint32_t stage, uint64_t user_timestamp, uint32_t frame_id) const;

  // A native stage of 0 and 1 is itself, anything else the last stage.
  static PublishTimingStage publish_stage_of(uint32_t native_stage);
  static SubscribeTimingStage subscribe_stage_of(uint32_t native_stage);

private:
  std::shared_ptr<livekit_ffi::PacketTrailerHandler> native_;
};

} // namespace rtc
