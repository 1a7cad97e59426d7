// What a video source needs of the packet trailer handler of its sender: recording each captured
// frame's metadata against its capture time, and the publish-timing event of the captured stage.
// The trailer's transformer, its tables and wire format build on this class.
#pragma once

#include <cstdint>
#include <span>

namespace livekit_ffi {

enum class VideoPublishTimingStage : uint32_t { Captured = 0, TransformIn = 1, TransformOut = 2 };

class PacketTrailerHandler {
public:
  virtual ~PacketTrailerHandler() = default;
  virtual void store_frame_metadata(int64_t capture_timestamp_us, uint64_t user_timestamp,
                                    uint32_t frame_id, std::span<const uint8_t> user_data) const = 0;
  virtual void emit_publish_timing(VideoPublishTimingStage stage, uint64_t user_timestamp,
                                   uint32_t frame_id) const = 0;
};

} // namespace livekit_ffi
