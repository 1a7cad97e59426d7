// Two room clients through the stand-in media server: the metadata of A's published frames
// reaches B in the packet trailer, and both report their timing stages.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "native/packet_trailer_transformer.hpp"
#include "native/peer_connection.hpp"
#include "native/video_source.hpp"
#include "room/room.hpp"
#include "rtc/packet_trailer.hpp"
#include "rtc/peer_connection_factory.hpp"
#include "rtc/rtp_transceiver.hpp"
#include "support/sfu/sfu_peer.hpp"

namespace room_trailer_test {
namespace {

using namespace std::chrono_literals;

// Returns the first stashed or incoming event of one type. Events of other types stay in `seen` in
// arrival order, so a later call for another type still finds them; use the same vector for the
// same room throughout. The stash is searched before the clock is read, so an event already held
// is returned even when the time is up.
template <typename Event>
std::optional<Event> wait_for(room::Room &room, std::vector<room::RoomEvent> &seen) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    for (auto it = seen.begin(); it != seen.end(); ++it) {
      if (const auto *found = std::get_if<Event>(&*it)) {
        // `found` points into the vector, so the event is copied out before erase() destroys it.
        Event out = *found;
        seen.erase(it);
        return out;
      }
    }
    if (std::chrono::steady_clock::now() >= until) {
      return std::nullopt;
    }
    // Waiting in slices of 200 ms lets the loop look at the deadline even when the room stays
    // silent.
    if (std::optional<room::RoomEvent> event = room.next_event(200ms)) {
      seen.push_back(std::move(*event));
    }
  }
}

// videotestsrc's pictures pushed into a source with metadata: frame id n, user timestamp
// 5000 + n, two bytes of user data.
class TestPictures {
public:
  explicit TestPictures(std::shared_ptr<livekit_ffi::VideoTrackSource> source)
      : source_(std::move(source)) {
    gst_init(nullptr, nullptr);
    pipeline_ = gst_parse_launch("videotestsrc is-live=true pattern=ball ! "
                                 "video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! "
                                 "appsink name=out sync=false",
                                 nullptr);
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    // The braces zero the callbacks that are not set here. They are registered before the pipeline
    // plays, so the first picture is not missed.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &TestPictures::on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, this, nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~TestPictures() {
    // The NULL state stops the streaming thread, so on_sample() cannot run on a destroyed object;
    // the pipeline is released after that.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  TestPictures(const TestPictures &) = delete;
  TestPictures &operator=(const TestPictures &) = delete;

private:
  // Runs on the pipeline's streaming thread, the one place that touches `count_`, which therefore
  // needs no lock.
  static GstFlowReturn on_sample(GstAppSink *sink, gpointer data) {
    auto *self = static_cast<TestPictures *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    livekit_ffi::VideoFrame frame{.width = 320, .height = 240};
    // The I420 picture is 320 * 240 * 3 / 2 = 115200 bytes. Both row lengths, 320 and 160, are
    // multiples of 4, so GStreamer adds no padding and the bytes can be copied in one piece.
    frame.i420.resize(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, frame.i420.data(), frame.i420.size());
    // GStreamer counts in nanoseconds, the frame in microseconds.
    frame.timestamp_us = static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 1000);
    // Counting starts at 1, so the first picture carries id 1 and timestamp 5001, and the test can
    // require an id above 0.
    const uint32_t n = ++self->count_;
    self->source_->on_captured_frame(frame, {true, 5000ULL + n, n, {0xCA, 0xFE}});
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  std::shared_ptr<livekit_ffi::VideoTrackSource> source_;
  GstElement *pipeline_ = nullptr;
  uint32_t count_ = 0;
};

// The sink itself is given away to the track, so the test keeps the shared pair and drains the
// timestamps from there.
class RtpTimestamps : public livekit_ffi::VideoSinkWrapper {
public:
  explicit RtpTimestamps(std::shared_ptr<std::pair<std::mutex, std::vector<uint32_t>>> seen)
      : seen_(std::move(seen)) {}
  void on_frame(std::unique_ptr<livekit_ffi::VideoFrame> frame) override {
    std::lock_guard lock(seen_->first);
    seen_->second.push_back(frame->rtp_timestamp);
  }

private:
  std::shared_ptr<std::pair<std::mutex, std::vector<uint32_t>>> seen_;
};

// Collects the stage numbers reported for frames that had an id. Events without one are left out,
// so a stage in the set proves that a frame with metadata reached it.
struct Stages {
  std::mutex mutex;
  std::set<uint32_t> with_id;
  void add(uint32_t stage, std::optional<uint32_t> frame_id) {
    if (frame_id) {
      std::lock_guard lock(mutex);
      with_id.insert(stage);
    }
  }
  std::set<uint32_t> get() {
    std::lock_guard lock(mutex);
    return with_id;
  }
};

TEST(RoomTrailer, APublishersFrameMetadataReachesTheSubscriber) {
  livekit_ffi::pin_ice_local_addresses({"127.0.0.1"});
  auto server = velmora::testing::SfuPeer::start_room(velmora::testing::room_secret);
  ASSERT_TRUE(server.has_value()) << server.error();
  const std::string url = "ws://127.0.0.1:" + std::to_string(server->port());
  const rtc::PeerConnectionFactory typed_a = rtc::PeerConnectionFactory::with_options(false, false);
  const rtc::PeerConnectionFactory typed_b = rtc::PeerConnectionFactory::with_options(false, false);
  const auto &factory_a = typed_a.native();
  const auto &factory_b = typed_b.native();
  auto a = room::Room::connect(
      factory_a, url, velmora::testing::room_token("41.desk", velmora::testing::room_secret));
  auto b = room::Room::connect(
      factory_b, url, velmora::testing::room_token("42.laptop", velmora::testing::room_secret));
  ASSERT_TRUE(a.has_value() && b.has_value());
  std::vector<room::RoomEvent> seen_a;
  std::vector<room::RoomEvent> seen_b;

  // A publishes once B is in the room, so B is there to be told of the track.
  ASSERT_TRUE(wait_for<room::ParticipantJoined>(**a, seen_a).has_value());
  auto source = livekit_ffi::new_video_track_source({0, 0}, false);
  auto camera = factory_a->create_video_track("camera", source);
  // Pictures flow before the publication: the offer names the track's SSRC only once its
  // caps are known, and the server places packets by it.
  TestPictures pictures(source);
  room::TrackPublishOptions options;
  options.name = "camera";
  options.source = 1;
  auto sid = (*a)->publish_track(camera, options);
  ASSERT_TRUE(sid.has_value()) << sid.error();

  const rtc::PacketTrailerHandler sender = rtc::PacketTrailerHandler::create_sender_handler(
      typed_a, rtc::RtpSender((*a)->publication_sender(*sid)));
  sender.set_enabled(true);
  Stages published;
  sender.set_publish_timing_observer([&](const rtc::PublishTimingEvent &event) {
    published.add(static_cast<uint32_t>(event.stage), event.frame_id);
  });
  // Pictures pushed before this line went out without the handler. The first id that B finds may
  // thus be well above 1, and the checks below compare the timestamp with the id instead of
  // expecting a fixed number.
  source->set_packet_trailer_handler(sender.native());

  auto announced = wait_for<room::TrackPublished>(**b, seen_b);
  ASSERT_TRUE(announced.has_value());
  (*b)->set_subscribed(*sid, true);
  auto subscribed = wait_for<room::TrackSubscribed>(**b, seen_b);
  ASSERT_TRUE(subscribed.has_value());
  ASSERT_TRUE(subscribed->receiver);
  const rtc::PacketTrailerHandler receiver = rtc::PacketTrailerHandler::create_receiver_handler(
      typed_b, rtc::RtpReceiver(subscribed->receiver));
  Stages delivered;
  receiver.set_subscribe_timing_observer([&](const rtc::SubscribeTimingEvent &event) {
    delivered.add(static_cast<uint32_t>(event.stage), event.frame_id);
  });
  auto timestamps = std::make_shared<std::pair<std::mutex, std::vector<uint32_t>>>();
  livekit_ffi::media_to_video(subscribed->track)
      ->add_sink(livekit_ffi::new_native_video_sink(std::make_unique<RtpTimestamps>(timestamps)));

  std::optional<rtc::TrailerFrameMetadata> found;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!found && std::chrono::steady_clock::now() < until) {
    std::vector<uint32_t> batch;
    {
      std::lock_guard lock(timestamps->first);
      // Swapping empties the shared list under a short lock. A timestamp with no metadata is
      // dropped; a later frame brings the next chance.
      batch.swap(timestamps->second);
    }
    for (uint32_t timestamp : batch) {
      if (auto metadata = receiver.lookup_frame_metadata(timestamp)) {
        // The test is the one that takes delivery, so it reports stage 2 itself, with the values
        // just looked up.
        receiver.emit_subscribe_timing(2, metadata->user_timestamp, metadata->frame_id);
        found = metadata;
      }
    }
    if (!found) {
      (void)(*b)->next_event(50ms); // waits for frames while keeping B's events moving
    }
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_GT(found->frame_id, 0u);
  // Ties the two values to the same picture: id 7 must come with 5007.
  EXPECT_EQ(found->user_timestamp, 5000ULL + found->frame_id);
  EXPECT_EQ(found->user_data, (std::vector<uint8_t>{0xCA, 0xFE}));
  EXPECT_EQ(published.get(), (std::set<uint32_t>{0, 1, 2}));
  EXPECT_EQ(delivered.get(), (std::set<uint32_t>{0, 1, 2}));
  // `pictures` was declared before `sender` and `published`, so it is destroyed after them and
  // pushes until then. Detaching the handler keeps those late pictures from a handler whose
  // observer writes into `published`.
  source->set_packet_trailer_handler(nullptr);
  (*b)->close();
  (*a)->close();
}

} // namespace
} // namespace room_trailer_test
