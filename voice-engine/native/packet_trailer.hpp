// What a video source needs of the packet trailer handler of its sender: recording each captured
// frame's metadata against its capture time, and the publish-timing event of the captured stage.
// The trailer's transformer, its tables and wire format build on this class.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace livekit_ffi {

enum class VideoPublishTimingStage : uint32_t { Captured = 0, TransformIn = 1, TransformOut = 2 };
enum class VideoSubscribeTimingStage : uint32_t {
  TransformIn = 0,
  TransformOut = 1,
  Delivered = 2
};

// What the trailer recorded for one received frame.
struct ReceivedFrameMetadata {
  uint64_t user_timestamp = 0;
  uint32_t frame_id = 0;
  std::vector<uint8_t> user_data;
};

class PacketTrailerHandler {
public:
  virtual ~PacketTrailerHandler() = default;
  virtual void store_frame_metadata(int64_t capture_timestamp_us, uint64_t user_timestamp,
                                    uint32_t frame_id,
                                    std::span<const uint8_t> user_data) const = 0;
  virtual void emit_publish_timing(VideoPublishTimingStage stage, uint64_t user_timestamp,
                                   uint32_t frame_id) const = 0;
  // The receive side: the metadata that came with the frame of this RTP timestamp, and the
  // subscribe-timing event. A handler of the sending side only has nothing to tell.
  virtual std::optional<ReceivedFrameMetadata> lookup_frame_metadata(uint32_t) const {
    return std::nullopt;
  }
  virtual void emit_subscribe_timing(VideoSubscribeTimingStage, uint64_t, uint32_t) const {}
};

} // namespace livekit_ffi
