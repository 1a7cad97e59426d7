/*
 * Drives the packet trailer transformer in both directions and watches what comes out. A rig joins
 * a transformer, its handler and a collecting callback: tests store metadata or set observers
 * through the handler, push frames and read the collected ones. When sending, metadata is filed by
 * capture time and attached as a trailer; when receiving, the trailer is stripped and its metadata
 * filed by RTP timestamp for a single lookup. The checks follow each push directly, so they count
 * on the callback having run before Transform returns.
 */
#include "native/packet_trailer_transformer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace packet_trailer_transformer_test {
namespace {

using namespace livekit_ffi;
using Bytes = std::vector<uint8_t>;
using Direction = PacketTrailerTransformer::Direction;

// Common form of publish and subscribe events, so that one expected list serves both sides.
struct Stage {
  uint32_t stage;
  uint64_t user_timestamp;
  uint32_t frame_id;
  bool operator==(const Stage &) const = default;
};

// Shared between a test and the observer it gives away, and locked so that events may come from
// another thread.
class Events {
public:
  void add(Stage stage) {
    std::lock_guard lock(mutex_);
    stages_.push_back(stage);
  }
  std::vector<Stage> stages() {
    std::lock_guard lock(mutex_);
    return stages_;
  }

private:
  std::mutex mutex_;
  std::vector<Stage> stages_;
};

// The handler takes over the recorder as a unique_ptr; the shared Events stays readable for the
// test.
class PublishRecorder : public VideoPublishTimingObserverWrapper {
public:
  explicit PublishRecorder(std::shared_ptr<Events> events) : events_(std::move(events)) {}
  void on_publish_timing(VideoPublishTimingEvent event) const override {
    // Microseconds since the Unix epoch pass this floor; milliseconds or time since boot would
    // not.
    EXPECT_GT(event.timestamp_us, 1'600'000'000'000'000);
    events_->add({static_cast<uint32_t>(event.stage), event.user_timestamp, event.frame_id});
  }

private:
  std::shared_ptr<Events> events_;
};

class SubscribeRecorder : public VideoSubscribeTimingObserverWrapper {
public:
  explicit SubscribeRecorder(std::shared_ptr<Events> events) : events_(std::move(events)) {}
  void on_subscribe_timing(VideoSubscribeTimingEvent event) const override {
    events_->add({static_cast<uint32_t>(event.stage), event.user_timestamp, event.frame_id});
  }

private:
  std::shared_ptr<Events> events_;
};

// A transformer with its handler and a callback collecting what it passes on.
struct Rig {
  // The handler is built from the transformer, which therefore has to be the earlier member. The
  // callback keeps a pointer to this rig, so a rig must stay where it was built.
  explicit Rig(Direction direction)
      : transformer(std::make_shared<PacketTrailerTransformer>(direction)), handler(transformer) {
    transformer->RegisterTransformedFrameCallback(
        [this](std::unique_ptr<TransformableFrame> frame) { out.push_back(std::move(*frame)); });
  }
  void push(TransformableFrame frame) {
    transformer->Transform(std::make_unique<TransformableFrame>(std::move(frame)));
  }
  std::shared_ptr<PacketTrailerTransformer> transformer;
  TransformerTrailerHandler handler;
  std::vector<TransformableFrame> out;
};

// The VP8 type selects the plain layout with the trailer at the end. Left without a capture time,
// a sent frame gets no trailer.
TransformableFrame frame(uint32_t ssrc, uint32_t rtp_timestamp, Bytes payload,
                         std::optional<int64_t> capture = std::nullopt) {
  return {ssrc, rtp_timestamp, capture, "video/VP8", std::move(payload)};
}

TEST(PacketTrailerTransformer, TwoLayersOfOneCaptureCarryTheSameTrailer) {
  Rig send(Direction::Send);
  // The source's capture time is truncated to the millisecond, as the frame's capture time is.
  send.handler.store_frame_metadata(5'000'123'456, 77, 9, Bytes{1, 2});
  // Both frames name capture 5'000'123'456 cut to 5'000'123'000. The second SSRC still finds the
  // entry, so a lookup on the sending side must not consume it.
  send.push(frame(100, 1, {0xAA}, 5'000'123'000));
  send.push(frame(200, 1, {0xBB, 0xCC}, 5'000'123'000));
  ASSERT_EQ(send.out.size(), 2u);
  const Bytes trailer = BuildTrailerPayload(77, 9, Bytes{1, 2});
  for (std::size_t i = 0; i < 2; ++i) {
    const Bytes &payload = send.out[i].payload;
    ASSERT_GT(payload.size(), trailer.size());
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(),
                           payload.end() - static_cast<std::ptrdiff_t>(trailer.size())));
  }
  // No capture time, or one nothing was recorded for: the frame goes on without a trailer.
  send.push(frame(100, 2, {0xAA}));
  send.push(frame(100, 3, {0xAA}, 6'000'000'000));
  ASSERT_EQ(send.out.size(), 4u);
  EXPECT_EQ(send.out[2].payload, Bytes{0xAA});
  EXPECT_EQ(send.out[3].payload, Bytes{0xAA});
}

TEST(PacketTrailerTransformer, The301stSendKeyEvictsTheOldest) {
  Rig send(Direction::Send);
  // These are 301 keys, one millisecond apart because times within the same millisecond would
  // share a key. The timestamp i + 1 avoids 0, which counts as absent and would write no trailer.
  for (int64_t i = 0; i <= 300; ++i) {
    send.handler.store_frame_metadata(i * 1000, static_cast<uint64_t>(i + 1), 0, {});
  }
  send.push(frame(1, 1, {0}, 0));
  send.push(frame(1, 2, {0}, 1000));
  send.push(frame(1, 3, {0}, 300'000));
  ASSERT_EQ(send.out.size(), 3u);
  Bytes rest;
  // Key 0 was pushed out by key 300'000, so its frame left without a trailer. Key 1000 was stored
  // second and still carries 2.
  EXPECT_FALSE(ExtractTrailer(send.out[0].payload, rest, false).has_value());
  EXPECT_EQ(ExtractTrailer(send.out[1].payload, rest, false)->user_timestamp, 2u);
  EXPECT_EQ(ExtractTrailer(send.out[2].payload, rest, false)->user_timestamp, 301u);
}

TEST(PacketTrailerTransformer, ReceiveStripsAndALookupTakesTheEntryOnce) {
  Rig receive(Direction::Receive);
  const Bytes body = {0x10, 0x20, 0x30};
  receive.push(frame(5, 9000, AppendTrailer(body, 1234, 56, Bytes{'x'}, false)));
  ASSERT_EQ(receive.out.size(), 1u);
  EXPECT_EQ(receive.out[0].payload, body);
  // Lookups go by RTP timestamp and remove the entry; -1 means there is none, as the second call
  // shows.
  EXPECT_EQ(receive.handler.lookup_timestamp(9000), 1234);
  EXPECT_EQ(receive.handler.last_lookup_frame_id(), 56u);
  EXPECT_EQ(receive.handler.last_lookup_user_data(), Bytes{'x'});
  EXPECT_EQ(receive.handler.lookup_timestamp(9000), -1);
  // The getters keep the values of the last successful lookup.
  EXPECT_EQ(receive.handler.last_lookup_frame_id(), 56u);
  EXPECT_FALSE(receive.handler.lookup_frame_metadata(9000).has_value());
}

TEST(PacketTrailerTransformer, The301stReceiveKeyEvictsTheOldest) {
  Rig receive(Direction::Receive);
  for (uint32_t i = 0; i <= 300; ++i) {
    // RTP timestamps 0 to 300 carry user timestamps 1 to 301, so key 1 returning 2 shows that
    // eviction stopped after one entry.
    receive.push(frame(5, i, AppendTrailer(Bytes{1}, i + 1, 0, {}, false)));
  }
  EXPECT_EQ(receive.handler.lookup_timestamp(0), -1);
  EXPECT_EQ(receive.handler.lookup_timestamp(1), 2);
  EXPECT_EQ(receive.handler.lookup_timestamp(300), 301);
}

TEST(PacketTrailerTransformer, ANewSsrcClearsTheOldEntries) {
  Rig receive(Direction::Receive);
  receive.push(frame(5, 1, AppendTrailer(Bytes{1}, 11, 0, {}, false)));
  receive.push(frame(5, 2, AppendTrailer(Bytes{1}, 12, 0, {}, false)));
  // RTP timestamps count separately per source, so an entry kept from SSRC 5 could match an
  // unrelated frame of SSRC 6.
  receive.push(frame(6, 3, AppendTrailer(Bytes{1}, 13, 0, {}, false)));
  EXPECT_EQ(receive.handler.lookup_timestamp(1), -1);
  EXPECT_EQ(receive.handler.lookup_timestamp(2), -1);
  EXPECT_EQ(receive.handler.lookup_timestamp(3), 13);
}

TEST(PacketTrailerTransformer, ADisabledReceiverPassesFramesAndEmitsNothing) {
  Rig receive(Direction::Receive);
  auto events = std::make_shared<Events>();
  receive.handler.set_subscribe_timing_observer(std::make_unique<SubscribeRecorder>(events));
  receive.handler.set_enabled(false);
  const Bytes sent = AppendTrailer(Bytes{1, 2}, 11, 3, {}, false);
  receive.push(frame(5, 1, sent));
  ASSERT_EQ(receive.out.size(), 1u);
  // Disabled means untouched: the trailer stays in the payload and nothing is filed for lookup.
  EXPECT_EQ(receive.out[0].payload, sent);
  EXPECT_TRUE(events->stages().empty());
  EXPECT_EQ(receive.handler.lookup_timestamp(1), -1);
}

TEST(PacketTrailerTransformer, TimingStagesOnBothSides) {
  Rig send(Direction::Send);
  Rig receive(Direction::Receive);
  auto published = std::make_shared<Events>();
  auto subscribed = std::make_shared<Events>();
  send.handler.set_publish_timing_observer(std::make_unique<PublishRecorder>(published));
  receive.handler.set_subscribe_timing_observer(std::make_unique<SubscribeRecorder>(subscribed));
  send.handler.store_frame_metadata(42'000, 500, 8, {});
  // Stage 0 comes from the caller; the transformer adds stages 1 and 2 while the frame passes.
  send.handler.emit_publish_timing(VideoPublishTimingStage::Captured, 500, 8);
  send.push(frame(1, 90, {0xAB}, 42'000));
  // The sent frame goes in with its trailer, from which stages 0 and 1 take 500 and 8. Delivered,
  // stage 2, is again reported from outside.
  receive.push(std::move(send.out.at(0)));
  receive.handler.emit_subscribe_timing(VideoSubscribeTimingStage::Delivered, 500, 8);
  const std::vector<Stage> expected = {{0, 500, 8}, {1, 500, 8}, {2, 500, 8}};
  EXPECT_EQ(published->stages(), expected);
  EXPECT_EQ(subscribed->stages(), expected);
  // A frame without a trailer: the receive stages carry zeros.
  receive.push(frame(1, 91, {0xAB}));
  EXPECT_EQ(subscribed->stages().back(), (Stage{1, 0, 0}));
  // Cleared: nothing more.
  send.handler.clear_publish_timing_observer();
  // This capture time had metadata and produced events before, so the silence comes from the
  // cleared observer.
  send.push(frame(1, 92, {0xAB}, 42'000));
  EXPECT_EQ(published->stages().size(), 3u);
}

TEST(PacketTrailerTransformer, FramesGoToTheirSsrcsCallbackAndAreDroppedWithoutOne) {
  Rig receive(Direction::Receive);
  std::vector<uint32_t> sink_frames;
  // The sink for SSRC 7 takes precedence over the general callback, which still gets SSRC 8.
  receive.transformer->RegisterTransformedFrameSinkCallback(
      [&](std::unique_ptr<TransformableFrame> f) { sink_frames.push_back(f->rtp_timestamp); }, 7);
  receive.push(frame(7, 1, {1}));
  receive.push(frame(8, 2, {1}));
  EXPECT_EQ(sink_frames, std::vector<uint32_t>{1});
  ASSERT_EQ(receive.out.size(), 1u);
  receive.transformer->UnregisterTransformedFrameSinkCallback(7);
  receive.transformer->UnregisterTransformedFrameCallback();
  receive.push(frame(7, 3, {1}));
  EXPECT_EQ(sink_frames.size(), 1u);
  EXPECT_EQ(receive.out.size(), 1u);
}

} // namespace
} // namespace packet_trailer_transformer_test
