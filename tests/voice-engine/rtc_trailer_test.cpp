/*
 * Pushes hand-built frames with an appended trailer through a receive-side transformer and reads
 * the results back through the rtc handler, as looked-up metadata or as timing events. The handler
 * is built on the same transformer, so a lookup finds something only after a frame with that RTP
 * timestamp went through. The cryptor tests need no frames: they call the state observer and the
 * data packet cryptor directly and compare states, payloads and error texts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "native/frame_cryptor.hpp"
#include "native/packet_trailer_transformer.hpp"
#include "rtc/frame_cryptor.hpp"
#include "rtc/packet_trailer.hpp"

namespace rtc_trailer_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The member order matters: handler is initialised from transformer, and members are initialised
// in the order of declaration, so transformer has to stay first.
struct Receiving {
  std::shared_ptr<livekit_ffi::PacketTrailerTransformer> transformer =
      std::make_shared<livekit_ffi::PacketTrailerTransformer>(
          livekit_ffi::PacketTrailerTransformer::Direction::Receive);
  rtc::PacketTrailerHandler handler{
      std::make_shared<livekit_ffi::TransformerTrailerHandler>(transformer)};
  Receiving() {
    // The transformed frame is dropped here, since the tests look only at the metadata and the
    // events it leaves behind.
    transformer->RegisterTransformedFrameCallback(
        [](std::unique_ptr<livekit_ffi::TransformableFrame>) {});
  }
  void receive(uint32_t rtp_timestamp, uint64_t user_timestamp, uint32_t frame_id, Bytes data) {
    auto frame = std::make_unique<livekit_ffi::TransformableFrame>();
    // The ssrc is the same for each frame, so only the RTP timestamp tells the frames of a test
    // apart.
    frame->ssrc = 1;
    frame->rtp_timestamp = rtp_timestamp;
    frame->payload =
        livekit_ffi::AppendTrailer(Bytes{1, 2, 3}, user_timestamp, frame_id, data, false);
    transformer->Transform(std::move(frame));
  }
};

TEST(RtcPacketTrailer, ALookupFindsOnlyWhatWasRecorded) {
  Receiving side;
  EXPECT_FALSE(side.handler.lookup_frame_metadata(10).has_value());
  side.receive(10, 123, 4, Bytes{9});
  auto found = side.handler.lookup_frame_metadata(10);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->user_timestamp, 123u);
  EXPECT_EQ(found->frame_id, 4u);
  EXPECT_EQ(found->user_data, Bytes{9});
  // A lookup takes the record out: the second one for timestamp 10 comes back empty although the
  // first succeeded.
  EXPECT_FALSE(side.handler.lookup_frame_metadata(10).has_value());
}

TEST(RtcPacketTrailer, EventsMapFrameIdZeroAndUnknownStages) {
  Receiving side;
  std::vector<rtc::SubscribeTimingEvent> first;
  std::vector<rtc::SubscribeTimingEvent> second;
  side.handler.set_subscribe_timing_observer(
      [&](const rtc::SubscribeTimingEvent &event) { first.push_back(event); });
  // Frame id 0 stands for no id and arrives as an empty optional; stage 7 is reported as
  // Delivered.
  side.handler.emit_subscribe_timing(7, 55, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].stage, rtc::SubscribeTimingStage::Delivered);
  EXPECT_FALSE(first[0].frame_id.has_value());
  EXPECT_EQ(first[0].user_timestamp, 55u);
  EXPECT_GT(first[0].event_time_us, 0);
  // A second observer replaces the first; none stops the events.
  side.handler.set_subscribe_timing_observer(
      [&](const rtc::SubscribeTimingEvent &event) { second.push_back(event); });
  // One received frame yields two events, Received and then Forwarded, both to the current
  // observer only.
  side.receive(11, 5, 6, {});
  EXPECT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].stage, rtc::SubscribeTimingStage::Received);
  EXPECT_EQ(second[1].stage, rtc::SubscribeTimingStage::Forwarded);
  EXPECT_EQ(second[1].frame_id, 6u);
  side.handler.set_subscribe_timing_observer(std::nullopt);
  side.receive(12, 5, 6, {});
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(rtc::PacketTrailerHandler::publish_stage_of(1), rtc::PublishTimingStage::Encoded);
  EXPECT_EQ(rtc::PacketTrailerHandler::publish_stage_of(9), rtc::PublishTimingStage::Sent);
}

TEST(RtcFrameCryptor, StateChangesWithoutACallbackAreDropped) {
  rtc::RtcFrameCryptorObserver observer;
  observer.on_frame_cryption_state_change("ann", 42); // no callback: not even looked at
  std::vector<rtc::EncryptionState> states;
  observer.set([&](std::string who, rtc::EncryptionState state) {
    EXPECT_EQ(who, "ann");
    states.push_back(state);
  });
  observer.on_frame_cryption_state_change("ann", 4);
  EXPECT_EQ(states, std::vector{rtc::EncryptionState::MissingKey});
  observer.set(std::nullopt);
  observer.on_frame_cryption_state_change("ann", 3);
  EXPECT_EQ(states.size(), 1u);
}

TEST(RtcFrameCryptor, DataPacketErrorsCarryTheNativeMessage) {
  auto native_keys = std::make_shared<livekit_ffi::KeyProvider>();
  // Only "ann" gets a key, which is what makes the encryption for "bob" fail below.
  ASSERT_TRUE(native_keys->set_key("ann", 0, Bytes(32, 7)));
  const rtc::KeyProvider keys(native_keys);
  const auto cryptor = rtc::DataPacketCryptor::create(rtc::EncryptionAlgorithm::AesGcm, keys);
  const Bytes message = {'h', 'i'};
  auto packet = cryptor.encrypt("ann", 0, message);
  ASSERT_TRUE(packet.has_value());
  // A failed decryption turns into an empty vector, which cannot equal the message, so it shows up
  // as a plain mismatch.
  EXPECT_EQ(cryptor.decrypt("ann", *packet).value_or(Bytes{}), message);
  EXPECT_EQ(cryptor.encrypt("bob", 0, message).error(),
            "Encryption failed: Failed to encrypt data packet: no key for key index 0");
  rtc::EncryptedPacket cut = *packet;
  // AES-GCM authenticates what it decrypts, so one missing byte is enough to fail. Only the
  // prefixes are compared, not the native reason after them.
  cut.data.pop_back();
  EXPECT_TRUE(cryptor.decrypt("ann", cut)
                  .error()
                  .starts_with("Decryption failed: Failed to decrypt data packet: "));
}

} // namespace
} // namespace rtc_trailer_test
