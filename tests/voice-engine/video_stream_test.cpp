// A video track's frames as a newest-frame stream: replaced frames counted and warned about at
// the first and every hundredth drop, waking a waiting consumer, the sink leaving the track with
// the stream, and the packet trailer's metadata on the frames.
#include "rtc/video_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "native/runtime.hpp"
#include "native/track_core.hpp"
#include "rtc/log.hpp"

namespace video_stream_test {
namespace {

using namespace std::chrono_literals;

// A track without a network: frames are handed straight to its core. The member order counts,
// since the typed track is built from the runtime and the core, which must both exist by then.
struct Track {
  std::shared_ptr<livekit_ffi::RtcRuntime> runtime = livekit_ffi::RtcRuntime::create();
  std::shared_ptr<livekit_ffi::TrackCore> core = [] {
    auto core = std::make_shared<livekit_ffi::TrackCore>();
    core->kind = "video";
    core->id = "TR_camera";
    return core;
  }();
  rtc::RtcVideoTrack typed{runtime->get_or_create_video_track(core)};

  // The width doubles as the mark of a frame: it also sets the timestamp, so width 12 gives 1012.
  // With a fixed height of 2, the I420 data takes width * 2 * 3 / 2 bytes, which is 36 for width
  // 12.
  void deliver(int width, int rotation = 0, uint32_t rtp_timestamp = 0) const {
    livekit_ffi::VideoFrame frame{.width = width, .height = 2};
    frame.rotation = rotation;
    frame.rtp_timestamp = rtp_timestamp;
    frame.timestamp_us = 1000 + width;
    frame.i420.assign(static_cast<std::size_t>(width) * 2 * 3 / 2, 16);
    core->deliver(frame);
  }
  std::size_t sinks() const {
    // The core's mutex guards its list of sinks, so the size is read under it.
    std::lock_guard lock(core->mutex);
    return core->sinks.size();
  }
};

// The typed layer's warnings, for the span of a test.
struct Warnings {
  // The handler captures this and is taken out again by the destructor, which sets none at all
  // instead of an earlier one. Two of these objects therefore cannot be nested.
  Warnings() {
    rtc::set_log_handler([this](rtc::LogLevel level, const std::string &text) {
      if (level == rtc::LogLevel::Warn) {
        std::lock_guard lock(mutex);
        lines.push_back(text);
      }
    });
  }
  ~Warnings() { rtc::set_log_handler(nullptr); }
  // Gives a copy and clears nothing, so a second call returns the earlier lines again along with
  // the new ones.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(VideoStream, AConsumerGetsOnlyTheNewestFrameAndDropsAreWarnedSparingly) {
  Warnings warnings;
  Track track;
  rtc::NativeVideoStream stream(track.typed);
  track.deliver(4);
  track.deliver(8);
  track.deliver(12, 90);
  // A wait of zero returns at once with what is there. Widths 4 and 8 were each replaced before
  // anyone read them, which makes two drops, and only the first was warned about.
  auto frame = stream.next_for(0ms);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->buffer->width(), 12u);
  EXPECT_EQ(frame->buffer->buffer_type(), rtc::VideoBufferKind::I420);
  EXPECT_EQ(frame->rotation, rtc::VideoRotation::R90);
  EXPECT_EQ(frame->timestamp_us, 1012);
  EXPECT_FALSE(frame->frame_metadata.has_value());
  EXPECT_EQ(stream.dropped(), 2u);
  EXPECT_EQ(warnings.taken(), (std::vector<std::string>{
                                  "native video stream queue overflow; dropped 1 queued frames"}));

  // Drops 3 to 101: only the hundredth speaks.
  for (int i = 0; i < 100; ++i) {
    // The read above emptied the stream, so the first of these 100 frames replaces nothing and the
    // other 99 each cause a drop: 2 + 99 = 101.
    track.deliver(4);
  }
  EXPECT_EQ(stream.dropped(), 101u);
  const auto lines = warnings.taken();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "native video stream queue overflow; dropped 100 queued frames");
}

TEST(VideoStream, AnEmptyStreamIsPendingUntilTheNextFrameWakesIt) {
  Track track;
  rtc::NativeVideoStream stream(track.typed);
  std::atomic<int> wakes{0};
  // A poll that finds nothing keeps the waker, and the next delivery calls it before deliver
  // returns, so the count can be checked without waiting.
  auto poll = stream.poll_next([&] { ++wakes; });
  EXPECT_EQ(poll.state, rtc::NativeVideoStream::State::Pending);
  EXPECT_EQ(wakes, 0);
  track.deliver(4);
  EXPECT_EQ(wakes, 1);
  // This poll finds a frame, so its waker is not kept. That is why the later delivery of width 8
  // leaves the count at 1.
  poll = stream.poll_next([&] { ++wakes; });
  ASSERT_EQ(poll.state, rtc::NativeVideoStream::State::Ready);
  EXPECT_EQ(poll.frame->buffer->width(), 4u);
  EXPECT_FALSE(stream.next_for(10ms).has_value()) << "nothing more came";
  track.deliver(8);
  EXPECT_EQ(wakes, 1) << "a waker is called once";
}

TEST(VideoStream, TheSinkLeavesTheTrackWithTheStream) {
  Track track;
  {
    rtc::NativeVideoStream stream(track.typed);
    EXPECT_EQ(track.sinks(), 1u);
    track.deliver(4);
  }
  EXPECT_EQ(track.sinks(), 0u);
  track.deliver(4); // nobody to receive it
}

// Answers by RTP timestamp with fixed metadata and records the timing events. The overridden
// methods are const, so the record and its mutex are mutable.
class Trailer : public livekit_ffi::PacketTrailerHandler {
public:
  void store_frame_metadata(int64_t, uint64_t, uint32_t, std::span<const uint8_t>) const override {}
  void emit_publish_timing(livekit_ffi::VideoPublishTimingStage, uint64_t,
                           uint32_t) const override {}
  std::optional<livekit_ffi::ReceivedFrameMetadata>
  lookup_frame_metadata(uint32_t rtp_timestamp) const override {
    if (rtp_timestamp == 9000) {
      // The timestamp is 0 and the user data is empty here, and the test expects both to be absent
      // on the frame. The entry below does the same with a frame id of 0.
      return livekit_ffi::ReceivedFrameMetadata{0, 5, {}};
    }
    if (rtp_timestamp == 18000) {
      return livekit_ffi::ReceivedFrameMetadata{77, 0, {1, 2}};
    }
    return std::nullopt;
  }
  void emit_subscribe_timing(livekit_ffi::VideoSubscribeTimingStage stage, uint64_t user_timestamp,
                             uint32_t frame_id) const override {
    std::lock_guard lock(mutex);
    timings.emplace_back(static_cast<uint32_t>(stage), user_timestamp, frame_id);
  }
  mutable std::mutex mutex;
  mutable std::vector<std::tuple<uint32_t, uint64_t, uint32_t>> timings;
};

TEST(VideoStream, TheTrailerHandlerOfTheTrackAtCreationGivesTheMetadata) {
  Track track;
  auto trailer = std::make_shared<Trailer>();
  rtc::NativeVideoStream without(track.typed); // made before the handler
  track.typed.set_packet_trailer_handler(rtc::PacketTrailerHandler(trailer));
  rtc::NativeVideoStream with(track.typed);

  // One delivery reaches both streams, so the two frames differ only in whether their stream knew
  // the handler.
  track.deliver(4, 0, 9000);
  auto plain = without.next_for(0ms);
  auto described = with.next_for(0ms);
  ASSERT_TRUE(plain && described);
  EXPECT_FALSE(plain->frame_metadata.has_value());
  ASSERT_TRUE(described->frame_metadata.has_value());
  EXPECT_FALSE(described->frame_metadata->user_timestamp.has_value());
  EXPECT_EQ(described->frame_metadata->frame_id, 5u);
  EXPECT_FALSE(described->frame_metadata->user_data.has_value());

  track.deliver(4, 0, 18000);
  described = with.next_for(0ms);
  ASSERT_TRUE(described && described->frame_metadata);
  EXPECT_EQ(described->frame_metadata->user_timestamp, 77u);
  EXPECT_FALSE(described->frame_metadata->frame_id.has_value());
  EXPECT_EQ(described->frame_metadata->user_data, (std::vector<uint8_t>{1, 2}));

  // Nothing recorded: no metadata and no timing event.
  track.deliver(4, 0, 27000);
  described = with.next_for(0ms);
  ASSERT_TRUE(described);
  EXPECT_FALSE(described->frame_metadata.has_value());
  std::lock_guard lock(trailer->mutex);
  // Each frame with metadata gives one event, from the stream that has the handler. The event
  // keeps the plain zeros that the frame shows as absent, as in {2, 0, 5}.
  EXPECT_EQ(trailer->timings,
            (std::vector<std::tuple<uint32_t, uint64_t, uint32_t>>{{2, 0, 5}, {2, 77, 0}}));
}

} // namespace
} // namespace video_stream_test
