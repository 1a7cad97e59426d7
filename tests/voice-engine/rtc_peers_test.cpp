// Two real webrtcbin peers in one process, over loopback only, with GStreamer's test sources:
// negotiation, trickle, connection, decoded frames, renegotiation, unpublishing through the SDP
// rewriting layer, bad input, and the runtime's services.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native/audio_device.hpp"
#include "native/frame_cryptor.hpp"
#include "native/packet_trailer_transformer.hpp"
#include "native/passthrough_video_encoder.hpp"
#include "native/peer_connection.hpp"
#include "native/runtime.hpp"
#include "native/sdp_rewrite.hpp"
#include "native/track_core.hpp"
#include "native/video_encoder_factory.hpp"
#include "native/video_source.hpp"
#include "rtc/audio_source.hpp"
#include "rtc/peer_connection.hpp"
#include "rtc/rtp_transceiver.hpp"
#include "rtc/stats.hpp"
#include "support/pulse_server.hpp"
#include "support/sfu/sfu_peer.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

// The upper limit of a wait, not a delay: the waits return as soon as their condition holds.
constexpr auto deadline = 60s;
// The two video sources differ in width, 320 against 160, so a test can tell from a decoded frame
// which of them it came from.
const char *const video_source =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1";
const char *const second_video_source =
    "videotestsrc is-live=true pattern=smpte ! video/x-raw,width=160,height=120,framerate=30/1";
const char *const audio_source = "audiotestsrc is-live=true wave=sine freq=440";

// Counts decoded frames for a test that polls from its own thread. The sink is handed over to the
// track, so the counters are shared with the test.
class FrameCounter : public livekit_ffi::VideoSinkWrapper {
public:
  explicit FrameCounter(std::shared_ptr<std::atomic<int>> frames,
                        std::shared_ptr<std::atomic<int>> width)
      : frames_(std::move(frames)), width_(std::move(width)) {}
  void on_frame(std::unique_ptr<livekit_ffi::VideoFrame> frame) override {
    // The width is stored before the count goes up, so a thread that sees the new count also sees
    // a width.
    width_->store(frame->width);
    ++*frames_;
  }

private:
  std::shared_ptr<std::atomic<int>> frames_;
  std::shared_ptr<std::atomic<int>> width_;
};

// Holds the pictures of the encoders a factory made while closed, as an encoder far behind its
// source would, and records the first luma byte of each picture they were given.
struct EncoderGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  // Calls now inside pass(). An encoder held by the gate keeps this above 0, which is how a test
  // learns that the hold has taken effect.
  int waiting = 0;
  // One entry per Encode() call, in order, and never cleared. A test that wants a later stretch
  // remembers the size first and reads on from that index.
  std::vector<int> marks;

  // Holds the pictures that reach pass() from now on; one that is already past the gate goes on to
  // its encoder.
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
  }
  void open() {
    std::lock_guard lock(mutex);
    closed = false;
    changed.notify_all();
  }
  // The mark and the count are written before the wait, so a held picture is already visible to
  // the test. The wait gives up the mutex, which lets the test read `marks` and call open()
  // meanwhile.
  void pass(int mark) {
    std::unique_lock lock(mutex);
    marks.push_back(mark);
    ++waiting;
    changed.notify_all();
    // With the gate open the predicate is true at once and nothing waits. It also sends a thread
    // that woke for another reason back to waiting.
    changed.wait(lock, [&] { return !closed; });
    --waiting;
  }
};

// Passes the calls on to a real encoder and puts the gate in front of Encode(). The hold blocks
// the thread that called Encode(), so the stages before the encoder see one that does not come
// back.
class GatedEncoder : public webrtc::VideoEncoder {
public:
  GatedEncoder(std::unique_ptr<webrtc::VideoEncoder> real, std::shared_ptr<EncoderGate> gate)
      : real_(std::move(real)), gate_(std::move(gate)) {}
  int InitEncode(const webrtc::VideoCodec *codec,
                 const webrtc::VideoEncoderSettings &settings) override {
    return real_->InitEncode(codec, settings);
  }
  int RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback *callback) override {
    return real_->RegisterEncodeCompleteCallback(callback);
  }
  int Release() override { return real_->Release(); }
  int Encode(const webrtc::VideoFrame &frame,
             const std::vector<webrtc::VideoFrameType> *types) override {
    // Encoded units passed through have no pictures.
    const auto picture = frame.buffer ? frame.buffer->ToI420() : nullptr;
    // Takes the top left luma byte as the picture's mark. -1 lies outside 0 to 255, so a unit
    // without a picture cannot be mistaken for a marked one.
    gate_->pass(picture ? picture->DataY()[0] : -1);
    return real_->Encode(frame, types);
  }
  void SetRates(const webrtc::RateControlParameters &parameters) override {
    real_->SetRates(parameters);
  }
  // Forwarded, so reports name the real encoder, for example "vp8enc", and not the wrapper.
  webrtc::EncoderInfo GetEncoderInfo() const override { return real_->GetEncoderInfo(); }

private:
  std::unique_ptr<webrtc::VideoEncoder> real_;
  std::shared_ptr<EncoderGate> gate_;
};

// The real encoder factory, with a record of the formats it was asked for and the encoders it
// made, so a test can tell which encoder a sender's pictures went through.
class RecordingEncoderFactory : public webrtc::VideoEncoderFactory {
public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return real_.GetSupportedFormats();
  }
  std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::SdpVideoFormat &format) override {
    // The encoder is made before the lock is taken, so made_for() is not held up while one is
    // being built.
    auto encoder = real_.Create(format);
    std::lock_guard lock(mutex_);
    // A failed creation is recorded too, with an empty name, so it shows in made_for().
    made_.emplace_back(format, encoder ? encoder->GetEncoderInfo().implementation_name : "");
    if (encoder) {
      return std::make_unique<GatedEncoder>(std::move(encoder), gate);
    }
    // Null goes back unwrapped, so the caller still sees that no encoder was made.
    return encoder;
  }
  // The implementation names made for formats carrying this backend word.
  std::vector<std::string> made_for(std::string_view word) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Gives one name per encoder made, repeats included, in the order of creation. Two senders
    // that each started a software encoder give "vp8enc" twice. Formats that carry no backend word
    // are passed over.
    for (const auto &[format, name] : made_) {
      const auto found = format.parameters.find(std::string(livekit_ffi::kBackendParameter));
      if (found != format.parameters.end() && found->second == word) {
        out.push_back(name);
      }
    }
    return out;
  }

private:
  livekit_ffi::VideoEncoderFactory real_;
  mutable std::mutex mutex_;
  std::vector<std::pair<webrtc::SdpVideoFormat, std::string>> made_;

public:
  // Shared by the encoders of this factory, so one close() holds all of them. Each encoder keeps
  // its own reference, and the gate lasts as long as any of them.
  const std::shared_ptr<EncoderGate> gate = std::make_shared<EncoderGate>();
};

// One side: its connection and what its handlers saw. Handlers only record (they run on the
// signalling thread); the test's thread does the signalling.
struct Peer {
  // Empty until SetUp() fills it; a test may also reset it to destroy the connection early. The
  // mutex below guards the recorded fields, not this one.
  std::optional<rtc::PeerConnection> pc;
  std::mutex mutex;
  std::condition_variable changed;
  // Candidates not yet handed over; pump() empties this queue.
  std::deque<rtc::IceCandidate> candidates;
  // Keeps the text of every candidate gathered for the whole test, since pump() takes the queue
  // itself away.
  std::vector<std::string> candidate_texts;
  std::vector<rtc::TrackEvent> tracks;
  rtc::PeerConnectionState state = rtc::PeerConnectionState::New;
  int negotiation_needed = 0;
  // Set by negotiate() once this side has a remote description. Until then pump() leaves the other
  // side's candidates in their queue, because adding one earlier fails with InvalidState.
  bool remote_set = false;

  // Call it after `pc` is filled and before any signalling, or early candidates are lost. The
  // handlers keep `this`, so the Peer must stay where it is.
  void watch() {
    pc->on_ice_candidate([this](rtc::IceCandidate candidate) {
      std::lock_guard lock(mutex);
      // The text is read before the candidate is moved into the queue.
      candidate_texts.push_back(candidate.candidate());
      candidates.push_back(std::move(candidate));
      changed.notify_all();
    });
    pc->on_track([this](rtc::TrackEvent event) {
      std::lock_guard lock(mutex);
      tracks.push_back(std::move(event));
      changed.notify_all();
    });
    pc->on_connection_state_change([this](rtc::PeerConnectionState now) {
      std::lock_guard lock(mutex);
      state = now;
      changed.notify_all();
    });
    pc->on_negotiation_needed([this](uint32_t) {
      std::lock_guard lock(mutex);
      // A counter and not a flag, so a test can tell a new request from the ones made before it.
      ++negotiation_needed;
      changed.notify_all();
    });
  }
};

// Two peers from one factory: `a_` offers and `b_` answers. Tests publish on `a_`, call
// negotiate() and then wait_for(), which also carries the candidates across.
class RtcPeers : public ::testing::Test {
protected:
  void SetUp() override {
    // Comes before the connections are made, so that both gather on loopback; the first test
    // checks this on every candidate text.
    livekit_ffi::pin_ice_local_addresses({"127.0.0.1"});
    factory_ = livekit_ffi::create_peer_connection_factory_with_options(false, false);
    // Installed before a connection exists, so the encoders made for either peer go through the
    // recorder and its gate.
    factory_->set_video_encoder_factory(encoders_);
    for (Peer *peer : {&a_, &b_}) {
      auto pc = rtc::PeerConnection::create(*factory_, livekit_ffi::RtcConfiguration{});
      ASSERT_TRUE(pc.has_value()) << pc.error().message;
      peer->pc.emplace(std::move(*pc));
      peer->watch();
    }
  }

  // A test may have reset a connection, and a failed SetUp() may not have made one, hence the
  // check. A connection that a test closed already is closed a second time here.
  void TearDown() override {
    for (Peer *peer : {&a_, &b_}) {
      if (peer->pc) {
        peer->pc->close();
      }
    }
  }

  // Hands each side's queued candidates to the other once its remote description is set.
  void pump() {
    // Serves both directions with the same code: first from `a_` to `b_`, then back.
    for (auto [from, to] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
      std::deque<rtc::IceCandidate> queued;
      {
        std::lock_guard lock_to(to->mutex);
        // The candidates stay queued on the sending side, and a later call picks them up.
        if (!to->remote_set) {
          continue;
        }
      }
      {
        // The two peers' mutexes are taken one after the other, not together, and the candidates
        // are added with neither held. A handler on the signalling thread that needs one of them
        // is not blocked for the length of the call.
        std::lock_guard lock(from->mutex);
        queued.swap(from->candidates);
      }
      for (rtc::IceCandidate &candidate : queued) {
        auto added = to->pc->add_ice_candidate(std::move(candidate));
        EXPECT_TRUE(added.has_value()) << added.error().message;
      }
    }
  }

  // Waits for a state of the peers, passing candidates on meanwhile.
  bool wait_for(const std::function<bool()> &done) {
    // Call this without holding either peer's mutex: pump() and conditions such as both() lock
    // them, and std::mutex must not be locked twice by one thread.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      // Candidates travel nowhere else, so a test that waited without this would not see its peers
      // connect.
      pump();
      if (done()) {
        return true;
      }
      std::unique_lock lock(a_.mutex);
      // Only news from `a_` wakes this early. Changes at `b_` and in frame counters do not signal
      // it, so the 20 ms limit bounds how late they are noticed. A spurious wake merely runs the
      // loop again.
      a_.changed.wait_for(lock, 20ms);
    }
    // One last look, in case the condition became true during the final pause.
    return done();
  }

  // The SDP texts that crossed between the peers, kept for tests that look into single sections.
  struct Round {
    std::string offer;
    std::string answer;
  };

  // One offer from `a_` answered by `b_`, as a signalling server would carry them.
  Round negotiate() {
    Round round;
    auto offer = a_.pc->create_offer({});
    EXPECT_TRUE(offer.has_value()) << offer.error().message;
    // The text is taken first, since set_local_description() consumes the offer.
    round.offer = offer->to_string();
    auto local = a_.pc->set_local_description(std::move(*offer));
    EXPECT_TRUE(local.has_value()) << local.error().message;
    // The far side gets a description parsed from text, so it knows what the SDP says and nothing
    // more, as over a real signalling channel.
    auto remote_offer = rtc::SessionDescription::parse(round.offer, rtc::SdpType::Offer);
    EXPECT_TRUE(remote_offer.has_value());
    auto remote = b_.pc->set_remote_description(std::move(*remote_offer));
    EXPECT_TRUE(remote.has_value()) << remote.error().message;
    {
      // The flag follows the applied description, which opens the way for the candidates of `a_`.
      // Later rounds find it set already.
      std::lock_guard lock(b_.mutex);
      b_.remote_set = true;
    }
    auto answer = b_.pc->create_answer({});
    EXPECT_TRUE(answer.has_value()) << answer.error().message;
    round.answer = answer->to_string();
    auto local_answer = b_.pc->set_local_description(std::move(*answer));
    EXPECT_TRUE(local_answer.has_value()) << local_answer.error().message;
    auto remote_answer = rtc::SessionDescription::parse(round.answer, rtc::SdpType::Answer);
    EXPECT_TRUE(remote_answer.has_value());
    // Completes the exchange: with the answer applied `a_` is back in the stable state, and the
    // flag below lets the candidates of `b_` through.
    auto applied = a_.pc->set_remote_description(std::move(*remote_answer));
    EXPECT_TRUE(applied.has_value()) << applied.error().message;
    {
      std::lock_guard lock(a_.mutex);
      a_.remote_set = true;
    }
    return round;
  }

  // Adds a send-only transceiver to `a_` and returns it, or null after recording a failure.
  // Nothing reaches `b_` until the next negotiate().
  std::shared_ptr<livekit_ffi::RtpTransceiver> publish(const char *kind, const char *id,
                                                       const char *source) {
    auto track = factory_->create_local_track(kind, id, source);
    auto transceiver = a_.pc->add_transceiver(
        track, livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly,
                                               {"stream-a"}});
    EXPECT_TRUE(transceiver.has_value()) << transceiver.error().message;
    return transceiver.value_or(nullptr);
  }

  // Starts with zero counters of its own and holds the track for as long as the test watches it.
  struct Watched {
    std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> width = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<livekit_ffi::VideoTrack> track;
  };

  // `index` follows the order in which tracks arrived at `b_`. at() throws for one that has not
  // come yet, so wait on track_count() first. The count starts when the sink is added; earlier
  // frames are not in it.
  Watched watch_video(std::size_t index) {
    Watched watched;
    std::lock_guard lock(b_.mutex);
    const rtc::TrackEvent &event = b_.tracks.at(index);
    EXPECT_EQ(event.track->kind(), "video");
    watched.track = livekit_ffi::media_to_video(event.track);
    watched.track->add_sink(livekit_ffi::new_native_video_sink(
        std::make_unique<FrameCounter>(watched.frames, watched.width)));
    return watched;
  }

  // Counts arrivals. An unpublished track stays in the list, so the number does not go down.
  std::size_t track_count() {
    std::lock_guard lock(b_.mutex);
    return b_.tracks.size();
  }

  // Takes both mutexes in one step, which cannot deadlock, and compares the two states at the same
  // moment.
  bool both(rtc::PeerConnectionState state) {
    std::scoped_lock lock(a_.mutex, b_.mutex);
    return a_.state == state && b_.state == state;
  }

  std::shared_ptr<livekit_ffi::PeerConnectionFactory> factory_;
  std::shared_ptr<RecordingEncoderFactory> encoders_ = std::make_shared<RecordingEncoderFactory>();
  // Declared after the factory, so the peers are destroyed before it.
  Peer a_;
  Peer b_;
};

// Cuts one media section out of an SDP text by its mid. The line end in the search string keeps
// "video1" from matching "video10". From the mid line it looks back for the section's "m=" and
// ahead for the next one; the last section runs to the end of the text.
std::string section_of(const std::string &sdp, const std::string &mid) {
  const std::size_t at = sdp.find("a=mid:" + mid + "\r\n");
  // An unknown mid gives an empty string, in which a search for "a=inactive" fails, so the tests
  // that look for that line notice it.
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t start = sdp.rfind("m=", at);
  const std::size_t end = sdp.find("\r\nm=", at);
  return sdp.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F(RtcPeers, OfferAnswerTrickleConnectAndDecodeOnTheFarSide) {
  auto video = publish("video", "camera", video_source);
  auto audio = publish("audio", "microphone", audio_source);
  ASSERT_TRUE(video && audio);
  // The mid is assigned by negotiation: empty here, filled in after the round below.
  EXPECT_EQ(video->mid(), "");
  negotiate();
  ASSERT_TRUE(wait_for([&] { return both(rtc::PeerConnectionState::Connected); }));
  ASSERT_TRUE(wait_for([&] { return track_count() == 2; })) << track_count();
  EXPECT_EQ(a_.pc->signaling_state(), rtc::SignalingState::Stable);
  EXPECT_EQ(b_.pc->signaling_state(), rtc::SignalingState::Stable);
  EXPECT_FALSE(video->mid().empty());

  // The order in which the two tracks arrive is not fixed, so the video track is looked up by
  // kind. With two entries, 1 - index is the other one.
  std::size_t video_index = 0;
  {
    std::lock_guard lock(b_.mutex);
    if (b_.tracks[0].track->kind() != "video") {
      video_index = 1;
    }
    EXPECT_EQ(b_.tracks[1 - video_index].track->kind(), "audio");
  }
  Watched watched = watch_video(video_index);
  // Ten decoded frames show a running stream and not just a first picture.
  ASSERT_TRUE(wait_for([&] { return *watched.frames >= 10; }));
  EXPECT_EQ(*watched.width, 320);

  // Loopback only: every candidate either side gathered is on 127.0.0.1.
  for (Peer *peer : {&a_, &b_}) {
    std::lock_guard lock(peer->mutex);
    EXPECT_FALSE(peer->candidate_texts.empty());
    for (const std::string &text : peer->candidate_texts) {
      EXPECT_NE(text.find(" 127.0.0.1 "), std::string::npos) << text;
    }
  }
}

TEST_F(RtcPeers, RenegotiationAddsAVideoLineAndUnpublishingKeepsTheRestFlowing) {
  auto camera = publish("video", "camera", video_source);
  auto audio = publish("audio", "microphone", audio_source);
  negotiate();
  ASSERT_TRUE(wait_for([&] { return both(rtc::PeerConnectionState::Connected); }));
  ASSERT_TRUE(wait_for([&] { return track_count() == 2; }));

  // The count is read in a lambda so that the lock is gone before publish() runs, which may lead
  // to the handler that takes the same mutex.
  const int needed_before = [&] {
    std::lock_guard lock(a_.mutex);
    return a_.negotiation_needed;
  }();
  auto screen = publish("video", "screen", second_video_source);
  ASSERT_TRUE(screen);
  // A higher count than before means that the new transceiver itself asked for negotiation; the
  // first two tracks had raised it already.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(a_.mutex);
    return a_.negotiation_needed > needed_before;
  }));
  const Round second = negotiate();
  // Camera, microphone and screen: the second round adds a line and keeps the other two.
  EXPECT_EQ(livekit_ffi::media_count(second.offer), 3u);
  ASSERT_TRUE(wait_for([&] { return track_count() == 3; }));
  // Two tracks had arrived before, so the screen is the third, at index 2.
  Watched watched = watch_video(2);
  ASSERT_TRUE(wait_for([&] { return *watched.frames >= 5; }));
  // 160 is the screen's width; the camera's frames would show 320.
  EXPECT_EQ(*watched.width, 160);

  // Unpublish the camera: its m-line goes out inactive on both sides, webrtcbin never sees
  // a direction change, and the screen keeps flowing.
  const std::string camera_mid = camera->mid();
  ASSERT_TRUE(a_.pc->remove_track(camera->sender()).has_value());
  const Round third = negotiate();
  const std::string offered = section_of(third.offer, camera_mid);
  const std::string answered = section_of(third.answer, camera_mid);
  EXPECT_NE(offered.find("a=inactive"), std::string::npos) << offered;
  // The SSRC lines must go as well, so that the offer no longer announces a stream for the camera.
  EXPECT_EQ(offered.find("a=ssrc:"), std::string::npos) << offered;
  EXPECT_NE(answered.find("a=inactive"), std::string::npos) << answered;
  EXPECT_EQ(a_.pc->signaling_state(), rtc::SignalingState::Stable);
  EXPECT_EQ(b_.pc->signaling_state(), rtc::SignalingState::Stable);
  // The counter runs on from earlier, so the proof of a flowing screen is five more frames than at
  // this moment.
  const int frames_then = *watched.frames;
  ASSERT_TRUE(wait_for([&] { return *watched.frames >= frames_then + 5; }));
  EXPECT_TRUE(both(rtc::PeerConnectionState::Connected));
  // The far side still sees the m-line as inactive after another round.
  const Round fourth = negotiate();
  EXPECT_NE(section_of(fourth.answer, camera_mid).find("a=inactive"), std::string::npos);
  EXPECT_EQ(b_.pc->signaling_state(), rtc::SignalingState::Stable);
}

TEST_F(RtcPeers, BadInputFailsItsOperation) {
  publish("audio", "microphone", audio_source);
  // A candidate before any remote description, and an answer while stable.
  auto early = rtc::IceCandidate::parse("audio0", 0,
                                        "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  ASSERT_TRUE(early.has_value());
  auto refused = b_.pc->add_ice_candidate(*early);
  ASSERT_FALSE(refused.has_value());
  // Before a remote description the fault lies in the state. The unknown mid further down, after
  // one is set, gives Internal instead, so callers can tell the two apart.
  EXPECT_EQ(refused.error().error_type, rtc::RtcErrorType::InvalidState);

  auto offer = a_.pc->create_offer({});
  ASSERT_TRUE(offer.has_value());
  const std::string offer_text = offer->to_string();
  // Parsing does not look at the connection's state, so an offer's text labelled as an answer gets
  // through here. The refusal comes when it is applied.
  auto as_answer = rtc::SessionDescription::parse(offer_text, rtc::SdpType::Answer);
  ASSERT_TRUE(as_answer.has_value());
  auto wrong_state = b_.pc->set_remote_description(std::move(*as_answer));
  ASSERT_FALSE(wrong_state.has_value());
  EXPECT_EQ(wrong_state.error().error_type, rtc::RtcErrorType::InvalidState)
      << wrong_state.error().message;
  // The refused call must leave the state alone: the same text is applied as an offer next, and
  // that has to succeed.
  EXPECT_EQ(b_.pc->signaling_state(), rtc::SignalingState::Stable);

  ASSERT_TRUE(
      b_.pc
          ->set_remote_description(*rtc::SessionDescription::parse(offer_text, rtc::SdpType::Offer))
          .has_value());
  auto unknown = rtc::IceCandidate::parse("no-such-mid", 0,
                                          "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  auto failed = b_.pc->add_ice_candidate(*unknown);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().error_type, rtc::RtcErrorType::Internal);
  // The message names the mid, so that a log tells which candidate was refused.
  EXPECT_NE(failed.error().message.find("no-such-mid"), std::string::npos);

  // `b_` has taken the offer but made no answer, so it has no current local description.
  EXPECT_FALSE(b_.pc->current_local_description().has_value());
  // Changing the servers of an existing connection is refused, while the default configuration,
  // the one it was created with, is accepted.
  auto changed = a_.pc->set_configuration(livekit_ffi::RtcConfiguration{
      .ice_servers = {livekit_ffi::IceServer{{"stun:127.0.0.1:3478"}, "", ""}}});
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().error_type, rtc::RtcErrorType::Internal);
  EXPECT_TRUE(a_.pc->set_configuration(livekit_ffi::RtcConfiguration{}).has_value());
}

// Each asynchronous request hands its context back once: answered, or destroyed unanswered
// when the connection goes away with the request outstanding.
class CountingContext : public livekit_ffi::PeerContext {
public:
  explicit CountingContext(std::shared_ptr<std::atomic<int>> destroyed)
      : destroyed_(std::move(destroyed)) {}
  // Runs whether the context ended in a callback or was dropped with its request, so the total
  // covers both endings.
  ~CountingContext() override { ++*destroyed_; }

private:
  std::shared_ptr<std::atomic<int>> destroyed_;
};

TEST_F(RtcPeers, RequestsOutstandingAtCloseEndExactlyOnce) {
  publish("audio", "microphone", audio_source);
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  auto answered = std::make_shared<std::atomic<int>>(0);
  constexpr int requests = 8;
  for (int i = 0; i < requests; ++i) {
    // The native call takes a context of the caller's, whose destruction can be counted. Both
    // callbacks raise the same counter, because success and failure are both answers.
    a_.pc->native()->create_offer(
        rtc::native_offer_options({}), std::make_unique<CountingContext>(destroyed),
        [answered](livekit_ffi::PeerContextPtr, auto) { ++*answered; },
        [answered](livekit_ffi::PeerContextPtr, livekit_ffi::RtcError) { ++*answered; });
  }
  // The connection is closed and destroyed right behind the requests, so some may still be
  // outstanding.
  a_.pc->close();
  a_.pc.reset();
  // No round was negotiated, so `remote_set` is false on both sides and pump() does not touch the
  // empty `a_.pc`. If three requests were answered and five dropped, `answered` is 3 and
  // `destroyed` 8.
  ASSERT_TRUE(wait_for([&] { return *destroyed == requests; }));
  // How many are answered before the close depends on timing; more answers than requests would
  // mean a double call.
  EXPECT_LE(*answered, requests);
  EXPECT_EQ(*destroyed, requests);
}

TEST_F(RtcPeers, ASecondCandidateHandlerGetsEachCandidateOnce) {
  publish("video", "camera", video_source);
  std::mutex mutex;
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::atomic<bool> gathered{false};
  a_.pc->on_ice_gathering_state_change([&](rtc::IceGatheringState state) {
    if (state == rtc::IceGatheringState::Complete) {
      gathered = true;
    }
  });
  // Takes the place of the fixture's handler, so the candidates of `a_` land in these lists and
  // not in its queue.
  a_.pc->on_ice_candidate([&](rtc::IceCandidate candidate) {
    std::lock_guard lock(mutex);
    first.push_back(candidate.candidate());
    // The switch lands between two candidates, never inside one delivery.
    if (first.size() == 1) {
      // The handler to be replaced is the one now running, so a thread of its own makes the
      // change. The size is 1 only once, so only one such thread starts.
      std::thread([&] {
        a_.pc->on_ice_candidate([&](rtc::IceCandidate later) {
          std::lock_guard inner(mutex);
          second.push_back(later.candidate());
        });
      }).detach();
    }
  });
  auto offer = a_.pc->create_offer({});
  ASSERT_TRUE(offer.has_value());
  ASSERT_TRUE(a_.pc->set_local_description(std::move(*offer)).has_value());
  ASSERT_TRUE(wait_for([&] { return gathered.load(); }));
  std::lock_guard lock(mutex);
  // The set drops repeats within `first`. The size comparison at the end reveals them: one text in
  // `first` twice makes the set smaller than the two lists together.
  std::set<std::string> seen(first.begin(), first.end());
  for (const std::string &text : second) {
    EXPECT_TRUE(seen.insert(text).second) << "delivered twice: " << text;
  }
  EXPECT_EQ(seen.size(), first.size() + second.size());
  EXPECT_FALSE(seen.empty());
}

TEST_F(RtcPeers, ACandidateForAClosedConnectionEndsCancelled) {
  publish("audio", "microphone", audio_source);
  // With the remote description in place the missing-description error is ruled out, and what
  // remains is the effect of the close.
  negotiate();
  auto candidate =
      rtc::IceCandidate::parse("", 0, "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  ASSERT_TRUE(candidate.has_value());
  b_.pc->close();
  // webrtcbin drops a candidate for a closed connection without an answer.
  auto dropped = b_.pc->add_ice_candidate(*candidate);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().error_type, rtc::RtcErrorType::Internal);
  // The call must come back with an error even though nobody answers the request; a caller waiting
  // on it would otherwise hang.
  EXPECT_EQ(dropped.error().message, "add_ice_candidate cancelled");
}

// What a sound server's monitor of one sink carries, 48 kHz mono, kept by a pipeline of the test.
class SinkRecording {
public:
  explicit SinkRecording(const std::string &monitor) {
    // The samples are brought to one fixed form, 16 bits, mono, 48 kHz, on which the arithmetic
    // below relies. appsink emits its new-sample signal only when emit-signals is on.
    const std::string description = "pulsesrc device=" + monitor +
                                    " ! audioconvert ! audioresample ! "
                                    "audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                                    "appsink name=out emit-signals=true sync=false";
    pipeline_ = gst_parse_launch(description.c_str(), nullptr);
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    // Connected before the pipeline plays, with this object as the callback's data.
    g_signal_connect(out, "new-sample", G_CALLBACK(on_sample), this);
    gst_object_unref(out);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~SinkRecording() {
    // Stops the streaming thread before the members go, since on_sample() writes to them.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  SinkRecording(const SinkRecording &) = delete;
  SinkRecording &operator=(const SinkRecording &) = delete;

  // The share of the latest 100 ms's energy at `frequency`: about 1 for a pure tone there, near 0
  // where nothing plays.
  double prominence(double frequency) {
    std::lock_guard lock(mutex_);
    // 4800 samples are 100 ms at 48 kHz. With fewer there is nothing to judge yet, and 0 reads as
    // "not heard" to a caller that polls.
    if (samples_.size() < 4800) {
      return 0;
    }
    std::vector<double> window(samples_.end() - 4800, samples_.end());
    double energy = 0;
    for (std::size_t i = 0; i < window.size(); ++i) {
      // A Hann window keeps the other tone's leakage out of the bin.
      window[i] *= 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(window.size() - 1));
      // The energy is summed after the window is applied, so it is measured on the same values as
      // the bin.
      energy += window[i] * window[i];
    }
    const double bin = goertzel(window, frequency);
    // The division makes the result independent of loudness. A plain sine of amplitude A over N
    // samples has a bin of (A * N / 2)^2, and its energy times N / 2 is the same, which gives 1;
    // the Hann window brings that to about 2/3. Two equal tones share it, so each shows about half
    // as much. Silence returns 0 instead of dividing by zero.
    return energy > 0 ? bin / (energy * double(window.size()) / 2) : 0;
  }

private:
  // Goertzel's recurrence: the squared magnitude of one DFT bin, computed with two remembered
  // values and no full transform. 48000 must match the rate in the pipeline's caps. The tones of
  // 440, 660 and 1000 Hz fit 44, 66 and 100 whole periods into 4800 samples, so they fall on exact
  // bins.
  static double goertzel(const std::vector<double> &samples, double frequency) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 48000);
    double previous = 0;
    double before = 0;
    for (double sample : samples) {
      const double now = sample + coefficient * previous - before;
      before = previous;
      previous = now;
    }
    return previous * previous + before * before - coefficient * previous * before;
  }

  // Runs on the streaming thread; the lock keeps it apart from prominence(), which the test's
  // thread calls.
  static GstFlowReturn on_sample(GstElement *sink, gpointer data) {
    auto *self = static_cast<SinkRecording *>(data);
    GstSample *sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    // No sample can be had at the end of the stream or on shutdown, which is no error for the
    // pipeline.
    if (sample == nullptr) {
      return GST_FLOW_OK;
    }
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const auto *samples = reinterpret_cast<const int16_t *>(map.data);
      std::lock_guard lock(self->mutex_);
      // The size is in bytes and a mono sample takes two of them.
      self->samples_.insert(self->samples_.end(), samples, samples + map.size / 2);
      // Past one second of samples the list is cut to its last 9600, or 200 ms, twice what
      // prominence() reads. Cutting seldom and deep avoids moving the vector's contents at every
      // buffer.
      if (self->samples_.size() > 48000) {
        self->samples_.erase(self->samples_.begin(), self->samples_.end() - 9600);
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  GstElement *pipeline_ = nullptr;
  std::mutex mutex_;
  std::vector<int16_t> samples_;
};

// The far end's test tone and audio the worker pushes itself, both received, mixed and played on
// the chosen device of a sound server of the test's own.
TEST_F(RtcPeers, ReceivedAudioIsMixedAndPlayedOnTheChosenDevice) {
  // A private sound server with one null sink: nothing sounds, and the sink's monitor hands the
  // test what was played.
  velmora::testing::PulseServer server(
      velmora::testing::test_folder() / "pulse",
      {"module-null-sink sink_name=speaker sink_properties=device.description=Speaker"});
  ASSERT_TRUE(server.ready());
  const auto &devices = factory_->audio_device();
  // The order matters here: the platform device is acquired, then the output chosen, then playout
  // enabled and started.
  ASSERT_TRUE(devices->acquire_platform_adm());
  ASSERT_TRUE(devices->set_playout_device_by_guid("speaker"));
  devices->set_adm_playout_enabled(true);
  ASSERT_TRUE(devices->start_playout());
  SinkRecording speaker("speaker.monitor");

  // At volume 0.3 the tone peaks near 9800, close to the 9000 of the pushed one, so neither hides
  // the other in the mix.
  publish("audio", "tone", "audiotestsrc is-live=true wave=sine freq=440 volume=0.3");
  auto pushed = rtc::NativeAudioSource::create({}, 48000, 2, 100);
  ASSERT_TRUE(pushed.has_value());
  auto pushed_track = factory_->create_audio_track("pushed", pushed->native());
  ASSERT_TRUE(
      a_.pc
          ->add_transceiver(pushed_track,
                            livekit_ffi::RtpTransceiverInit{
                                livekit_ffi::RtpTransceiverDirection::SendOnly, {"stream-a"}})
          .has_value());
  std::atomic<bool> pushing{true};
  std::thread feeder([&] {
    // 480 frames of two channels, 960 values, make 10 ms at 48 kHz.
    std::vector<int16_t> chunk(960);
    for (std::size_t frame = 0; pushing; frame += 480) {
      for (std::size_t i = 0; i < 480; ++i) {
        // The phase follows from the running frame number, so the sine goes on without a jump from
        // chunk to chunk. 660 Hz sets it apart from the far end's 440 Hz.
        const auto value =
            static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * double(frame + i) / 48000));
        chunk[2 * i] = value;
        chunk[2 * i + 1] = value;
      }
      // The queue holds the feeder to real time.
      if (!pushed->capture_frame({chunk, 48000, 2, 480}).has_value()) {
        return;
      }
    }
  });
  negotiate();
  // Kept in a variable and not asserted: an ASSERT that returned here would destroy a running
  // std::thread, which ends the program. The feeder has to be joined first.
  const bool heard = wait_for([&] {
    return both(rtc::PeerConnectionState::Connected) && track_count() == 2 &&
           speaker.prominence(440) > 0.1 && speaker.prominence(660) > 0.1;
  });
  EXPECT_TRUE(heard) << speaker.prominence(440) << " " << speaker.prominence(660);
  // A tone nobody sent stands out of nothing.
  EXPECT_LT(speaker.prominence(1000), 0.02) << speaker.prominence(1000);
  // One received track turned down to nothing leaves the other alone in the mix.
  if (heard) {
    std::shared_ptr<livekit_ffi::MediaStreamTrack> first;
    {
      std::lock_guard lock(b_.mutex);
      // Either of the two tracks may have arrived first, so which tone will vanish is not known
      // here.
      first = b_.tracks.front().track;
    }
    rtc::RtcAudioTrack(livekit_ffi::media_to_audio(first)).set_volume(-1.0);
    EXPECT_TRUE(wait_for([&] {
      const bool tone_gone = speaker.prominence(440) < 0.02 && speaker.prominence(660) > 0.1;
      const bool pushed_gone = speaker.prominence(660) < 0.02 && speaker.prominence(440) > 0.1;
      // True when exactly one tone is gone while the other still plays. Both gone would mean the
      // whole mix was silenced.
      return tone_gone != pushed_gone;
    })) << speaker.prominence(440)
        << " " << speaker.prominence(660);
  }
  pushing = false;
  feeder.join();
  // The sound server goes with the test; the device lets go of it first.
  EXPECT_TRUE(devices->stop_playout());
  // Released after playout has stopped and while the server, a local of this test, is still
  // running.
  devices->release_platform_adm();
}

// Frames the worker pushes itself reach the far side, cropped to a multiple of 4.
TEST_F(RtcPeers, PushedVideoArrivesOnTheFarSide) {
  // Created without a size; the frames bring it, as the resolution check at the end shows.
  auto source = livekit_ffi::new_video_track_source({0, 0}, false);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    livekit_ffi::VideoFrame frame{.width = 322, .height = 242};
    // Luma 322 * 242 plus two chroma planes of 161 * 121, with the halves exact because both sides
    // are even.
    frame.i420.assign(322 * 242 + 2 * 161 * 121, 128);
    for (int64_t at = 0; feeding; at += 33333) {
      frame.timestamp_us = at;
      // Moving content, so the encoder has something to send.
      frame.i420[static_cast<std::size_t>(at / 33333) % (322 * 242)] = 255;
      source->on_captured_frame(frame, {});
      // The capture rate of a camera, not a wait for a state.
      std::this_thread::sleep_for(33ms);
    }
  });
  auto track = factory_->create_video_track("camera", source);
  auto sent = a_.pc->add_transceiver(
      track, livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly,
                                             {"stream-a"}});
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  // The feeder is already running, so pictures are on their way while the offer is made.
  negotiate();
  // The result is held in `arrived` until the feeder is joined, as a failed ASSERT would leave it
  // running.
  bool arrived = wait_for([&] { return track_count() == 1; });
  Watched watched;
  if (arrived) {
    watched = watch_video(0);
    arrived = wait_for([&] { return *watched.frames >= 5; });
  }
  feeding = false;
  feeder.join();
  ASSERT_TRUE(arrived);
  // 322 is cut to 320 on the way out, while the source goes on reporting the size it was given,
  // 322 by 242.
  EXPECT_EQ(*watched.width, 320);
  EXPECT_EQ(source->video_resolution(), (livekit_ffi::VideoResolution{322, 242}));
}

namespace stats_report {

// get_stats() wants a context to carry. This one holds nothing, as the callback has all it needs.
class Box : public livekit_ffi::PeerContext {};

// One statistics request answered through the native callback, read with the typed reader.
template <class Handle>
std::expected<std::vector<rtc::stats::RtcStats>, std::string> request(const Handle &handle,
                                                                      std::string *raw = nullptr) {
  // Shared between this function and the callback, so an answer that comes after the time limit
  // still finds its promise alive.
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> text = done->get_future();
  handle.get_stats(std::make_unique<Box>(),
                   [done](livekit_ffi::PeerContextPtr, std::string report) {
                     done->set_value(std::move(report));
                   });
  // A request that is dropped unanswered ends here too: `done` keeps the promise, so the future
  // simply runs into the limit.
  if (text.wait_for(10s) != std::future_status::ready) return std::unexpected("no report");
  std::string report = text.get();
  // Handed out before parsing, so a test can print the text even when it cannot be read.
  if (raw != nullptr) *raw = report;
  return rtc::stats::read_stats_report(report);
}

// Copies the entries of one type out of a report, in the report's order. An empty result means
// that the report has none.
template <class K> std::vector<K> of_kind(const std::vector<rtc::stats::RtcStats> &report) {
  std::vector<K> found;
  for (const auto &entry : report)
    if (const K *k = std::get_if<K>(&entry)) found.push_back(*k);
  return found;
}

} // namespace stats_report

// A pushed source's frames are counted where they enter the branch and where the encoder takes
// them and gives them back. With the encoder behind, the branch keeps a few pictures and drops
// the newest rather than queueing them all.
TEST_F(RtcPeers, APushedSourceDropsItsNewestPicturesWhileTheEncoderIsBehind) {
  namespace st = rtc::stats;
  auto source = livekit_ffi::new_video_track_source({0, 0}, false);
  // Atomic because the test's own thread and the feeders both push, and each picture needs a
  // number of its own.
  std::atomic<uint32_t> pushed{0};
  // Differs from the first byte of the other pictures, 128 and 200, so the gate's record tells
  // them apart.
  constexpr uint8_t marker = 16;
  const auto push = [&](uint8_t first) {
    const uint32_t n = pushed++;
    livekit_ffi::VideoFrame frame{.width = 320, .height = 240};
    frame.i420.assign(320 * 240 * 3 / 2, 128);
    // The index starts at 1, so the moving pixel cannot overwrite byte 0, which carries the mark.
    // With 76800 luma bytes it runs from 1 to 76799.
    frame.i420[1 + n % (320 * 240 - 1)] = 255; // moving content
    frame.i420[0] = first;
    frame.timestamp_us = int64_t{n} * 33333;
    source->on_captured_frame(std::move(frame), {});
  };
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      push(128);
      std::this_thread::sleep_for(33ms); // a camera's pace, not a wait for a state
    }
  });
  auto track = factory_->create_video_track("screen", source);
  auto added = a_.pc->add_transceiver(
      track, livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly,
                                             {"stream-a"}});
  // Null when the transceiver was refused. That is checked only after the feeder has been joined.
  auto sender = added ? (*added)->sender() : nullptr;
  struct Figures {
    std::optional<st::OutboundRtpStats> outbound;
    std::optional<st::MediaSourceStats> source;
  };
  std::string text;
  // Asks for one report and takes the first entry of each kind; a kind the report lacks stays
  // empty. `text` keeps the raw report for the failure message.
  const auto figures = [&] {
    Figures out;
    auto report = stats_report::request(*sender, &text);
    EXPECT_TRUE(report.has_value()) << (report ? "" : report.error());
    if (report) {
      auto outbound = stats_report::of_kind<st::OutboundRtpStats>(*report);
      auto sources = stats_report::of_kind<st::MediaSourceStats>(*report);
      if (!outbound.empty()) out.outbound = outbound.front();
      if (!sources.empty()) out.source = sources.front();
    }
    return out;
  };
  Figures before;
  bool flowing = false;
  Watched watched;
  if (sender) {
    negotiate();
    flowing = wait_for([&] { return track_count() == 1; });
    if (flowing) {
      watched = watch_video(0);
      // The rate needs some time to become positive, so the report is fetched again until it shows
      // bytes, a rate and a source entry together.
      flowing = wait_for([&] {
        before = figures();
        return before.outbound && before.outbound->sent.bytesSent > 0 &&
               before.outbound->outbound.framesPerSecond > 0 && before.source;
      });
    }
  }
  // With the feeder stopped, the pictures from here on are the ones this thread pushes, which
  // makes the burst countable.
  feeding = false;
  feeder.join();
  ASSERT_TRUE(flowing);
  // Counted on the way: the source's frames and rate, the encoder's frames and its time.
  EXPECT_GT(before.source->video.frames, 0u);
  EXPECT_GT(before.source->video.framesPerSecond, 0.0);
  EXPECT_EQ(before.source->source.kind, "video");
  // The outbound entry points to its source by id, so a reader can put the two counters side by
  // side.
  EXPECT_EQ(before.outbound->outbound.mediaSourceId, before.source->rtc.id);
  EXPECT_GT(before.outbound->outbound.framesEncoded, 0u);
  // Both numbers come from one report, and the encoder cannot have had more pictures than entered
  // the branch.
  EXPECT_LE(before.outbound->outbound.framesEncoded, before.source->video.frames);
  EXPECT_GT(before.outbound->outbound.totalEncodeTime, 0.0);

  // The encoder stops taking pictures; a burst of thirty arrives meanwhile.
  EncoderGate &gate = *encoders_->gate;
  std::size_t taken_before = 0;
  {
    std::lock_guard lock(gate.mutex);
    // Marks from this index on belong to the part after the gate closes.
    taken_before = gate.marks.size();
  }
  gate.close();
  // Opens the gate on any way out of the test. If an ASSERT below fails, the encoder's thread
  // would otherwise stay blocked in pass() while TearDown() closes the connection. Opening it
  // twice does no harm.
  struct Reopen {
    EncoderGate &gate;
    ~Reopen() { gate.open(); }
  } reopen{gate};
  // One picture to bring the encoder to the closed gate. It makes the burst 31 pictures in all.
  push(128);
  {
    std::unique_lock lock(gate.mutex);
    // Without this wait the burst could start before the encoder is held, and some of it would
    // pass unhindered.
    ASSERT_TRUE(gate.changed.wait_for(lock, deadline, [&] { return gate.waiting > 0; }));
  }
  // The gate is opened after this loop by the same thread, so a push that waited for the encoder
  // would hang here. The source has to drop instead.
  for (int n = 0; n < 30; ++n) {
    push(128);
  }
  gate.open();
  // A marked picture ends the test's pictures: once the encoder has one, every earlier one that
  // the branch kept has passed.
  const auto marker_taken = [&] {
    std::lock_guard lock(gate.mutex);
    return std::ranges::find(gate.marks, marker) != gate.marks.end();
  };
  // A marked picture can be dropped as well while the branch is full, so another is pushed at
  // every turn until the encoder has recorded one.
  ASSERT_TRUE(wait_for([&] {
    if (marker_taken()) return true;
    push(marker);
    return false;
  }));
  std::size_t burst_taken = 0;
  {
    std::lock_guard lock(gate.mutex);
    // Counts the pictures of the burst that the encoder was given, leaving out the marked ones
    // that followed.
    for (std::size_t i = taken_before; i < gate.marks.size(); ++i)
      burst_taken += gate.marks[i] != marker ? 1 : 0;
  }
  // At most the few pictures on their way when the encoder stopped, and those that fitted
  // behind them: the rest of the 31 were dropped.
  EXPECT_LE(burst_taken, 8u);
  // At least the picture that was held at the gate must show up, or the range counted was the
  // wrong one.
  EXPECT_GE(burst_taken, 1u);
  // The source goes on at its pace; its stream stays a sender in the report.
  feeding = true;
  std::thread again([&] {
    while (feeding) {
      push(200);
      std::this_thread::sleep_for(33ms); // a camera's pace, not a wait for a state
    }
  });
  // The source's count must reach this number before a report is used, so that the whole burst is
  // in it.
  const uint32_t all = pushed.load();
  Figures after;
  const bool sampled = wait_for([&] {
    after = figures();
    return after.source && after.source->video.frames >= all && after.outbound &&
           after.outbound->outbound.framesEncoded > before.outbound->outbound.framesEncoded;
  });
  feeding = false;
  again.join();
  ASSERT_TRUE(sampled) << text;
  // Source frames the encoder never had: those of the burst the branch had no room for.
  const auto missed = [](const Figures &f) {
    // The subtraction is unsigned; it relies on the encoder's count not exceeding the source's, as
    // checked above.
    return f.source->video.frames - f.outbound->outbound.framesEncoded;
  };
  // Of the 31 pictures at most 8 were taken, so about 23 were missed. Asking for 15 leaves room
  // for pictures that were under way when either report was made: 3 missed before means at least
  // 18 after.
  EXPECT_GE(missed(after), missed(before) + 15);
  EXPECT_GT(after.outbound->outbound.totalEncodeTime, before.outbound->outbound.totalEncodeTime);
}

// Keeps the newest decoded frame.
class LastFrame : public livekit_ffi::VideoSinkWrapper {
public:
  // The slot is shared with the test, which reads the picture under the same lock while newer ones
  // keep coming.
  explicit LastFrame(std::shared_ptr<std::pair<std::mutex, livekit_ffi::VideoFrame>> slot)
      : slot_(std::move(slot)) {}
  void on_frame(std::unique_ptr<livekit_ffi::VideoFrame> frame) override {
    std::lock_guard lock(slot_->first);
    slot_->second = std::move(*frame);
  }

private:
  std::shared_ptr<std::pair<std::mutex, livekit_ffi::VideoFrame>> slot_;
};

// A width that is not a multiple of 4 arrives unsheared: GStreamer pads the decoder's rows, and
// the frame is copied by its strides. The test pattern's bars run top to bottom, so two rows of
// the upper part match column for column.
TEST_F(RtcPeers, AnOddSizedPictureArrivesRowForRow) {
  // 322 is even but no multiple of 4, so GStreamer's rows are padded to 324 bytes.
  auto video = publish("video", "camera",
                       "videotestsrc is-live=true pattern=smpte ! "
                       "video/x-raw,width=322,height=182,framerate=30/1");
  ASSERT_TRUE(video);
  negotiate();
  ASSERT_TRUE(wait_for([&] { return track_count() == 1; }));
  auto slot = std::make_shared<std::pair<std::mutex, livekit_ffi::VideoFrame>>();
  std::shared_ptr<livekit_ffi::VideoTrack> track;
  {
    std::lock_guard lock(b_.mutex);
    track = livekit_ffi::media_to_video(b_.tracks.at(0).track);
  }
  track->add_sink(livekit_ffi::new_native_video_sink(std::make_unique<LastFrame>(slot)));
  // The slot starts out without a picture; the width tells when a decoded one is in it.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(slot->first);
    return slot->second.width == 322;
  }));
  // Held to the end of the test, so the sink cannot replace the picture while its rows are
  // compared.
  std::lock_guard lock(slot->first);
  const livekit_ffi::VideoFrame &frame = slot->second;
  ASSERT_EQ(frame.height, 182);
  // 58604 luma bytes and two chroma planes of 14651: tightly packed, with no padding left in.
  ASSERT_EQ(frame.i420.size(), 322u * 182u + 2u * 161u * 91u);
  int difference = 0;
  for (int x = 0; x < 322; ++x) {
    // Pixel x of row y lies at y * 322 + x. If the padding had been copied along, each row would
    // shift by 2 pixels, and rows 10 and 100 would be 180 pixels apart, with the bars no longer in
    // line.
    difference += std::abs(frame.i420[10 * 322 + x] - frame.i420[100 * 322 + x]);
  }
  // The mean difference per pixel may reach a few steps, which leaves room for the noise of lossy
  // coding.
  EXPECT_LT(difference / 322, 8) << "rows 10 and 100 differ: the picture is sheared";
}

// VP8 access units from GStreamer's encoder, made live at the camera's pace: a producer of
// pre-encoded video that honours the sender's key-frame requests.
class EncodedProducer {
public:
  explicit EncodedProducer(std::shared_ptr<livekit_ffi::VideoTrackSource> source)
      : source_(std::move(source)) {
    // With 100000 frames between regular key frames, almost an hour at 30 per second, none of
    // those falls into a test. After the first one, a key frame is there because somebody asked
    // for it.
    pipeline_ =
        gst_parse_launch("videotestsrc is-live=true pattern=ball ! "
                         "video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! "
                         "vp8enc name=encoder deadline=1 cpu-used=8 keyframe-max-dist=100000 ! "
                         "appsink name=out sync=false",
                         nullptr);
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "encoder");
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    // Started last, because run() uses the sink, the encoder and the flags from its first step.
    thread_ = std::thread([this] { run(); });
  }
  ~EncodedProducer() {
    // run() sees this within a tenth of a second, its longest wait for a sample. The thread is
    // joined before the elements it uses are released.
    running_ = false;
    thread_.join();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(encoder_);
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }
  EncodedProducer(const EncodedProducer &) = delete;
  EncodedProducer &operator=(const EncodedProducer &) = delete;

  std::atomic<int> key_requests{0};
  // While set, key units are left out: a far decoder sees only delta units, as one that joined
  // mid-stream does.
  std::atomic<bool> hold_keys{false};
  std::atomic<int> keys_pushed{0};
  // Sets the flag that the units also point to, so the test's wish is served like a sender's and
  // is counted in `key_requests` as well.
  void ask_for_key() { keyframe_wanted_ = true; }

private:
  void run() {
    uint64_t sequence = 0;
    while (running_) {
      // Null means that the time ran out or the stream ended. The loop then looks at `running_`
      // again, so the destructor is not kept waiting.
      GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), GST_SECOND / 10);
      if (sample == nullptr) {
        continue;
      }
      GstBuffer *buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_READ);
      // Copied, because the mapped bytes are gone after the unmap and the unit travels on to the
      // sender.
      auto payload = std::make_shared<std::vector<uint8_t>>(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
      // Read while the sample is still held: its buffer may be freed by the unref below. A unit
      // without this flag is a key frame.
      const bool delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
      gst_sample_unref(sample);
      // Left out before a number is given, so the units that do go out are numbered without a gap.
      if (!delta && hold_keys) {
        continue;
      }
      // The unit points at the producer's flag and rate request; through that flag a key-frame
      // wish comes back from the sending side.
      auto unit = std::make_shared<livekit::EncodedVideoFrameBuffer>(
          livekit::EncodedVideoFrameBuffer::kVP8, delta ? 1 : 0, std::move(payload), 320, 240,
          &keyframe_wanted_, &rates_);
      unit->stamp(this, ++sequence);
      livekit_ffi::VideoFrame frame{.width = 320, .height = 240};
      frame.timestamp_us = static_cast<int64_t>(sequence) * 33333;
      // The frame carries the encoded unit in `buffer` and leaves the I420 bytes empty, which
      // marks it as no picture.
      frame.buffer = std::move(unit);
      source_->on_captured_frame(frame, {});
      keys_pushed += delta ? 0 : 1;
      // Reads and clears in one step, so a wish raised in the meantime is neither lost nor served
      // twice.
      if (keyframe_wanted_.exchange(false)) {
        ++key_requests;
        GstPad *pad = gst_element_get_static_pad(encoder_, "src");
        // The event travels upstream, so it is sent to the encoder's source pad. With no time
        // given, the next possible picture becomes the key frame.
        gst_pad_send_event(
            pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
      }
    }
  }

  std::shared_ptr<livekit_ffi::VideoTrackSource> source_;
  GstElement *pipeline_ = nullptr;
  GstElement *sink_ = nullptr;
  GstElement *encoder_ = nullptr;
  std::atomic<bool> keyframe_wanted_{false};
  livekit::RateControlRequest rates_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// A test source's pictures go through the factory's software VP8 encoder; once the sender asks
// for the pass-through, units encoded elsewhere reach the far decoder as they are, and the
// pass-through's key-frame wishes reach their producer.
TEST_F(RtcPeers, SendersEncodeWithTheFactorysChoiceAndPassPreEncodedUnitsThrough) {
  auto camera = publish("video", "camera", video_source);
  ASSERT_TRUE(camera);
  auto source = livekit_ffi::new_video_track_source({320, 240}, false);
  // Until the sender exists and can be switched, black pictures (as a source's keep-alive sends
  // them) give the branch its caps, so the offer carries the stream's ssrc.
  std::atomic<bool> black{true};
  std::thread keep_alive([&] {
    livekit_ffi::VideoFrame frame{.width = 320, .height = 240};
    // Luma 0 and chroma 128 make black: 76800 zero bytes first, then the resize fills the 38400
    // chroma bytes with 128.
    frame.i420.assign(320 * 240, 0);
    frame.i420.resize(320 * 240 * 3 / 2, 128);
    while (black) {
      source->on_captured_frame(frame, {});
      std::this_thread::sleep_for(33ms); // a camera's pace, not a wait for a state
    }
  });
  auto track = factory_->create_video_track("preencoded", source);
  auto sent = a_.pc->add_transceiver(
      track, livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly,
                                             {"stream-a"}});
  black = false;
  // Joined before the result is asserted, since a failed ASSERT would destroy a running thread.
  keep_alive.join();
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  const rtc::RtpSender sender = rtc::RtpTransceiver(*sent).sender();
  // This only names the wanted encoder. The switch happens at the set_parameters() below, so both
  // calls are needed, in this order.
  sender.set_video_encoder_backend(rtc::VideoEncoderBackend::Preencoded);
  rtc::RtpParameters parameters = sender.parameters();
  parameters.encodings.at(0).max_bitrate = 800'000;
  ASSERT_TRUE(sender.set_parameters(parameters).has_value()); // the selector's moment to ask
  // Comes after the switch, so that no encoded unit meets the software encoder, which needs
  // pictures.
  EncodedProducer producer(source);
  negotiate();
  ASSERT_TRUE(wait_for([&] { return track_count() == 2; }))
      << track_count() << " tracks; pass-through made " << encoders_->made_for("preencoded").size()
      << ", key requests " << producer.key_requests.load();
  std::size_t camera_index = 0;
  {
    std::lock_guard lock(b_.mutex);
    // Arrival order is open, so the tracks are told apart by the id they were published with.
    camera_index = b_.tracks[0].track->id() == "camera" ? 0 : 1;
  }
  Watched pictures = watch_video(camera_index);
  Watched units = watch_video(1 - camera_index);
  ASSERT_TRUE(wait_for([&] { return *pictures.frames >= 5 && *units.frames >= 5; }))
      << *pictures.frames << " " << *units.frames;
  EXPECT_EQ(*units.width, 320);
  EXPECT_EQ(*pictures.width, 320);
  // One software encoder for the camera and one for the black pictures of the other sender, made
  // before it was switched.
  EXPECT_EQ(encoders_->made_for("software"), (std::vector<std::string>{"vp8enc", "vp8enc"}));
  EXPECT_EQ(encoders_->made_for("preencoded"),
            (std::vector<std::string>{"LiveKit pre-encoded passthrough"}));
  // Reopened, the sender wants a key frame: the wish reaches the producer of the units.
  parameters = sender.parameters();
  // Switching the encoding off and on again makes the sender need a fresh key frame, and with
  // pre-encoded units only the producer can supply it.
  parameters.encodings.at(0).active = false;
  ASSERT_TRUE(sender.set_parameters(parameters).has_value());
  parameters.encodings.at(0).active = true;
  ASSERT_TRUE(sender.set_parameters(parameters).has_value());
  EXPECT_TRUE(wait_for([&] { return producer.key_requests.load() >= 1; }));
}

// A far side that gets delta frames before any key frame drops them before decoding; its report
// counts them, and the frames it decodes once a key frame comes.
TEST_F(RtcPeers, FramesDroppedBeforeDecodingAreCounted) {
  namespace st = rtc::stats;
  auto source = livekit_ffi::new_video_track_source({320, 240}, false);
  // Black pictures give the branch its caps until the sender is switched, as in the test above.
  std::atomic<bool> black{true};
  std::thread keep_alive([&] {
    livekit_ffi::VideoFrame frame{.width = 320, .height = 240};
    frame.i420.assign(320 * 240, 0);
    frame.i420.resize(320 * 240 * 3 / 2, 128);
    while (black) {
      source->on_captured_frame(frame, {});
      std::this_thread::sleep_for(33ms); // a camera's pace, not a wait for a state
    }
  });
  auto track = factory_->create_video_track("preencoded", source);
  auto sent = a_.pc->add_transceiver(
      track, livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly,
                                             {"stream-a"}});
  black = false;
  keep_alive.join();
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  const rtc::RtpSender sender = rtc::RtpTransceiver(*sent).sender();
  sender.set_video_encoder_backend(rtc::VideoEncoderBackend::Preencoded);
  rtc::RtpParameters parameters = sender.parameters();
  // The parameters are unchanged; the call is there to make the sender switch to the pass-through.
  ASSERT_TRUE(sender.set_parameters(parameters).has_value()); // the selector's moment to ask
  // The first key unit goes before the connection exists and is lost; the far side's decoder
  // starts with delta units.
  EncodedProducer producer(source);
  // Holding keys starts once the first has gone, and before the negotiation, so the far side
  // cannot have had one.
  ASSERT_TRUE(wait_for([&] { return producer.keys_pushed.load() >= 1; }));
  producer.hold_keys = true;
  negotiate();
  ASSERT_TRUE(wait_for([&] { return track_count() == 1; }));
  std::shared_ptr<livekit_ffi::RtpReceiver> receiver;
  {
    std::lock_guard lock(b_.mutex);
    receiver = b_.tracks[0].receiver;
  }
  Watched watched = watch_video(0);
  std::string text;
  std::optional<st::InboundRtpStats> inbound;
  const auto sample = [&] {
    // Cleared first, so a failed request leaves nothing behind and the conditions below do not
    // judge an old report.
    inbound.reset();
    auto report = stats_report::request(*receiver, &text);
    if (!report) return;
    auto found = stats_report::of_kind<st::InboundRtpStats>(*report);
    if (!found.empty()) inbound = found.front();
  };
  ASSERT_TRUE(wait_for([&] {
    sample();
    return inbound && inbound->inbound.framesDropped >= 3;
  })) << text;
  // Dropped before decoding, the frames show neither in the decoder's count nor at the sink.
  EXPECT_EQ(inbound->inbound.framesDecoded, 0u);
  EXPECT_EQ(*watched.frames, 0);

  // The next key frame starts the pictures; the dropped ones stay counted.
  const uint32_t dropped = inbound->inbound.framesDropped;
  // Keys are let through before one is asked for; in the other order run() could leave out the
  // very frame that was requested.
  producer.hold_keys = false;
  producer.ask_for_key();
  ASSERT_TRUE(wait_for([&] {
    sample();
    return inbound && inbound->inbound.framesDecoded >= 3 && *watched.frames >= 3;
  })) << text;
  // The drop counter is cumulative, so decoding must not set it back.
  EXPECT_GE(inbound->inbound.framesDropped, dropped);
  EXPECT_GE(inbound->inbound.keyFramesDecoded, 1u);
  // Not an equality: a frame may have been received and still be on its way through the decoder.
  EXPECT_GE(inbound->inbound.framesReceived,
            inbound->inbound.framesDecoded + inbound->inbound.framesDropped);
}

// ---- against the stand-in SFU: a pion peer that offers, unpublishes and reuses a transceiver

TEST_F(RtcPeers, SenderParametersReachTheBranchAndReadBack) {
  auto video = publish("video", "camera", video_source);
  auto audio = publish("audio", "microphone", audio_source);
  ASSERT_TRUE(video && audio);
  negotiate();
  ASSERT_TRUE(wait_for([&] { return both(rtc::PeerConnectionState::Connected); }));
  ASSERT_TRUE(wait_for([&] { return track_count() == 2; }));

  const rtc::RtpSender sender = rtc::RtpTransceiver(video).sender();
  rtc::RtpParameters parameters = sender.parameters();
  EXPECT_EQ(parameters.mid, video->mid());
  EXPECT_FALSE(parameters.transaction_id.empty());
  ASSERT_FALSE(parameters.codecs.empty());
  EXPECT_EQ(parameters.codecs.front().mime_type, "video/VP8");
  EXPECT_EQ(parameters.codecs.front().clock_rate, 90000u);
  // The sender has a single encoding, which is why every change below goes to index 0.
  ASSERT_EQ(parameters.encodings.size(), 1u);
  EXPECT_TRUE(parameters.encodings[0].ssrc.has_value());
  EXPECT_EQ(parameters.rtcp.ssrc, parameters.encodings[0].ssrc);
  EXPECT_FALSE(parameters.rtcp.cname.empty());
  // Limits that nobody has set read as empty, not as 0.
  EXPECT_FALSE(parameters.encodings[0].max_bitrate.has_value());
  EXPECT_FALSE(parameters.degradation_preference.has_value());

  // The parameters are read, changed and handed back as a whole, so the fields that are not
  // touched keep the values just read.
  parameters.encodings[0].max_bitrate = 3'000'000;
  parameters.encodings[0].max_framerate = 15.0;
  parameters.encodings[0].scale_resolution_down_by = 2.0;
  parameters.degradation_preference = rtc::DegradationPreference::Balanced;
  ASSERT_TRUE(sender.set_parameters(parameters).has_value());
  // Read afresh from the sender, so the comparison shows what it stored and not the local copy.
  const rtc::RtpParameters back = sender.parameters();
  ASSERT_EQ(back.encodings.size(), 1u);
  EXPECT_EQ(back.encodings[0].max_bitrate, 3'000'000u);
  EXPECT_EQ(back.encodings[0].max_framerate, 15.0);
  EXPECT_EQ(back.encodings[0].scale_resolution_down_by, 2.0);
  EXPECT_EQ(back.degradation_preference, rtc::DegradationPreference::Balanced);
  EXPECT_EQ(back.rtcp.cname, parameters.rtcp.cname);

  // The scale-down reaches the far side's decoded frames.
  std::size_t video_index = 0;
  {
    std::lock_guard lock(b_.mutex);
    video_index = b_.tracks[0].track->kind() == "video" ? 0 : 1;
  }
  Watched watched = watch_video(video_index);
  // 320 divided by 2.0. The stream may still show 320 at first, so the test waits for the new
  // width.
  ASSERT_TRUE(wait_for([&] { return *watched.width == 160; })) << *watched.width;

  // Two encodings on a sender of one are refused.
  rtc::RtpParameters twice = back;
  // A copy of the valid encoding is added, so the number of encodings is the one thing wrong.
  twice.encodings.push_back(twice.encodings[0]);
  const auto refused = sender.set_parameters(twice);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "Attempted to set RtpParameters with different encoding count");

  // The receiver describes the same stream from the far side.
  rtc::RtpParameters received;
  {
    std::lock_guard lock(b_.mutex);
    received = rtc::RtpReceiver(b_.tracks[video_index].receiver).parameters();
  }
  // The same SSRC at both ends shows that the two descriptions mean one stream.
  EXPECT_EQ(received.rtcp.ssrc, back.rtcp.ssrc);
}

TEST_F(RtcPeers, AnInactiveEncodingStopsTheFramesAndAnActiveOneResumesThem) {
  auto video = publish("video", "camera", video_source);
  ASSERT_TRUE(video);
  negotiate();
  ASSERT_TRUE(wait_for([&] { return track_count() == 1; }));
  Watched watched = watch_video(0);
  ASSERT_TRUE(wait_for([&] { return *watched.frames >= 5; }));
  const rtc::RtpSender sender = rtc::RtpTransceiver(video).sender();
  rtc::RtpParameters parameters = sender.parameters();
  parameters.encodings.at(0).active = false;
  ASSERT_TRUE(sender.set_parameters(parameters).has_value());
  EXPECT_FALSE(sender.parameters().encodings.at(0).active);
  parameters.encodings.at(0).active = true;
  ASSERT_TRUE(sender.set_parameters(parameters).has_value());
  // The counter is not reset by the pause, so the test takes its value after switching on and asks
  // for five more.
  const int before = *watched.frames;
  ASSERT_TRUE(wait_for([&] { return *watched.frames >= before + 5; }));
}

TEST_F(RtcPeers, EncoderBackendMarkOnVideoSendersOnly) {
  auto video = publish("video", "camera", video_source);
  auto audio = publish("audio", "microphone", audio_source);
  ASSERT_TRUE(video && audio);
  // The backend word in the sender's current encoder format, or an empty string when there is
  // none.
  const auto word = [&] {
    const webrtc::SdpVideoFormat format = video->sender()->current_encoder_format();
    const auto found = format.parameters.find(std::string(livekit_ffi::kBackendParameter));
    return found == format.parameters.end() ? std::string() : found->second;
  };
  EXPECT_EQ(word(), "software");
  rtc::RtpTransceiver(audio).sender().set_video_encoder_backend(rtc::VideoEncoderBackend::Nvenc);
  // An audio sender has no video format, so setting a video backend on it leaves the name empty.
  EXPECT_EQ(audio->sender()->current_encoder_format().name, "");

  const rtc::RtpSender sender = rtc::RtpTransceiver(video).sender();
  sender.set_video_encoder_backend(rtc::VideoEncoderBackend::Nvenc);
  EXPECT_EQ(word(), "software"); // nothing switches before a rate report
  rtc::RtpParameters parameters = sender.parameters();
  parameters.encodings.at(0).max_bitrate = 500'000;
  ASSERT_TRUE(sender.set_parameters(parameters).has_value());
  // The set_parameters() call above carried out the switch asked for earlier.
  EXPECT_EQ(word(), "nvenc");

  // The later request replaces the earlier one. Auto names no encoder, so the Software wish before
  // it is not carried out and the word stays as it was.
  sender.set_video_encoder_backend(rtc::VideoEncoderBackend::Software);
  sender.set_video_encoder_backend(rtc::VideoEncoderBackend::Auto);
  ASSERT_TRUE(sender.set_parameters(parameters).has_value());
  EXPECT_EQ(word(), "nvenc"); // no selector, no switch
}

TEST_F(RtcPeers, DataChannelsCarryTextAndBinaryAfterOpening) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<rtc::DataChannel> remote;
  std::vector<std::pair<std::vector<uint8_t>, bool>> messages;
  b_.pc->on_data_channel([&](rtc::DataChannel channel) {
    // The message handler is set inside the channel callback, before the channel is put away, so a
    // message that comes right after opening finds it.
    channel.on_message([&](rtc::DataBuffer buffer) {
      std::lock_guard lock(mutex);
      messages.emplace_back(std::vector<uint8_t>(buffer.data.begin(), buffer.data.end()),
                            buffer.binary);
      changed.notify_all();
    });
    std::lock_guard lock(mutex);
    // The list keeps the channel, and with it its handler, for the rest of the test.
    remote.push_back(std::move(channel));
    changed.notify_all();
  });
  // Both channels are created before the first offer, so the one round below negotiates the
  // transport they share.
  auto reliable = a_.pc->create_data_channel("_reliable", livekit_ffi::DataChannelInit{});
  livekit_ffi::DataChannelInit lossy_init;
  lossy_init.ordered = false;
  // The flag makes the 0 below count: no retransmission at all, as opposed to no limit given.
  lossy_init.has_max_retransmits = true;
  lossy_init.max_retransmits = 0;
  auto lossy = a_.pc->create_data_channel("_lossy", lossy_init);
  ASSERT_TRUE(reliable.has_value()) << reliable.error().message;
  ASSERT_TRUE(lossy.has_value()) << lossy.error().message;
  EXPECT_EQ(reliable->label(), "_reliable");
  EXPECT_EQ(reliable->state(), rtc::DataChannelState::Connecting);
  const uint8_t hello[] = {'h', 'i'};
  // Nothing is open yet, so the send fails at once instead of being queued; this "hi" must not
  // appear among the messages later.
  const auto early = reliable->send(hello, false);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().kind, rtc::DataChannelErrorKind::Send);

  std::atomic<bool> opened{false};
  reliable->on_state_change([&](rtc::DataChannelState state) {
    if (state == rtc::DataChannelState::Open) {
      opened = true;
    }
  });
  negotiate();
  // One channel reports its opening through the handler, the other is asked for its state, so both
  // ways are covered.
  ASSERT_TRUE(
      wait_for([&] { return opened.load() && lossy->state() == rtc::DataChannelState::Open; }));
  {
    std::unique_lock lock(mutex);
    // Waiting without wait_for() is enough here: the channels are open, so the connection no
    // longer depends on candidates being passed on.
    ASSERT_TRUE(changed.wait_for(lock, deadline, [&] { return remote.size() == 2; }));
    std::set<std::string> labels;
    for (const rtc::DataChannel &channel : remote) {
      labels.insert(channel.label());
    }
    // Compared as a set, since the order in which the channels are announced is not fixed.
    EXPECT_EQ(labels, (std::set<std::string>{"_reliable", "_lossy"}));
  }

  const uint8_t not_text[] = {0xff, 0xfe};
  // 0xff cannot occur in UTF-8, so the bytes are refused as text and nothing is sent. The next
  // line sends the same bytes as binary, which has no such rule.
  const auto refused = reliable->send(not_text, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, rtc::DataChannelErrorKind::Utf8);
  ASSERT_TRUE(reliable->send(not_text, true).has_value());
  ASSERT_TRUE(reliable->send(hello, false).has_value());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, deadline, [&] { return messages.size() == 2; }));
  // The channel is ordered, so the messages arrive as they were sent. Two in all: the early one
  // and the refused text left no trace.
  EXPECT_EQ(messages[0], (std::pair<std::vector<uint8_t>, bool>{{0xff, 0xfe}, true}));
  EXPECT_EQ(messages[1], (std::pair<std::vector<uint8_t>, bool>{{'h', 'i'}, false}));
}

class RtcSfu : public ::testing::Test {
protected:
  void SetUp() override {
    livekit_ffi::pin_ice_local_addresses({"127.0.0.1"});
    factory_ = livekit_ffi::create_peer_connection_factory_with_options(false, false);
    factory_->set_video_encoder_factory(encoders_);
    auto pc = rtc::PeerConnection::create(*factory_, livekit_ffi::RtcConfiguration{});
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
    us_.pc.emplace(std::move(*pc));
    us_.watch();
    auto sfu = velmora::testing::SfuPeer::start();
    ASSERT_TRUE(sfu.has_value()) << sfu.error();
    sfu_.emplace(std::move(*sfu));
  }

  void TearDown() override {
    // The test stream is stopped first, so it no longer feeds the server's port while the
    // connection closes.
    stop_sending();
    if (us_.pc) {
      us_.pc->close();
    }
  }

  // RTP of one test picture size into the SFU's port, standing in for the publisher it forwards.
  void start_sending(int width, int height, const char *pattern) {
    // At most one pipeline feeds the port, so the size of a received picture tells which call
    // started it.
    stop_sending();
    // A key frame comes at least every 10 frames, a third of a second, so a subscriber that joins
    // in the middle can soon start to decode.
    const std::string description =
        std::string("videotestsrc is-live=true pattern=") + pattern +
        " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=30/1 ! vp8enc deadline=1 keyframe-max-dist=10 ! rtpvp8pay pt=96 ! "
        "udpsink host=127.0.0.1 sync=false port=" +
        std::to_string(sfu_->rtp_port());
    GError *error = nullptr;
    sender_ = gst_parse_launch(description.c_str(), &error);
    ASSERT_NE(sender_, nullptr) << (error != nullptr ? error->message : "");
    gst_element_set_state(sender_, GST_STATE_PLAYING);
  }

  // Does nothing when no pipeline runs, so start_sending() and TearDown() can call it without
  // asking.
  void stop_sending() {
    if (sender_ != nullptr) {
      gst_element_set_state(sender_, GST_STATE_NULL);
      gst_object_unref(sender_);
      sender_ = nullptr;
    }
  }

  // Answers the SFU's offer as a subscriber does; our candidates trickle to it meanwhile.
  void answer(const std::string &offer) {
    auto remote = rtc::SessionDescription::parse(offer, rtc::SdpType::Offer);
    ASSERT_TRUE(remote.has_value());
    auto applied = us_.pc->set_remote_description(std::move(*remote));
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    auto created = us_.pc->create_answer({});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    // Taken before set_local_description() consumes the answer. The server gets it only after it
    // has been applied on our side.
    const std::string text = created->to_string();
    auto local = us_.pc->set_local_description(std::move(*created));
    ASSERT_TRUE(local.has_value()) << local.error().message;
    auto sent = sfu_->call({{"op", "answer"}, {"sdp", text}});
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(us_.pc->signaling_state(), rtc::SignalingState::Stable);
  }

  // The one-way counterpart of the other fixture's pump(). It has no check for a remote
  // description: the tests reach it through wait_for(), after the descriptions have been
  // exchanged. The calls to the server run without the lock.
  void trickle() {
    std::deque<rtc::IceCandidate> queued;
    {
      std::lock_guard lock(us_.mutex);
      queued.swap(us_.candidates);
    }
    for (const rtc::IceCandidate &candidate : queued) {
      auto added = sfu_->call({{"op", "candidate"},
                               {"mid", candidate.sdp_mid()},
                               {"index", candidate.sdp_mline_index()},
                               {"candidate", candidate.candidate()}});
      EXPECT_TRUE(added.has_value()) << added.error();
    }
  }

  bool wait_for(const std::function<bool()> &done) {
    // The condition is called before the lock is taken, because conditions here lock `us_.mutex`
    // themselves.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      trickle();
      if (done()) {
        return true;
      }
      std::unique_lock lock(us_.mutex);
      us_.changed.wait_for(lock, 20ms);
    }
    return done();
  }

  // Has the server publish a track and returns the offer it makes for it; pass that to answer(). A
  // failed call is recorded and gives an empty text.
  std::string published(const std::string &track, const std::string &stream) {
    auto offer = sfu_->call({{"op", "publish"}, {"track", track}, {"stream", stream}});
    EXPECT_TRUE(offer.has_value()) << offer.error();
    return offer ? (*offer)["offer"].get<std::string>() : std::string();
  }

  std::size_t track_count() {
    std::lock_guard lock(us_.mutex);
    return us_.tracks.size();
  }

  struct Watched {
    std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> width = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<livekit_ffi::VideoTrack> track;
  };

  // As in the other fixture, the index follows arrival, and at() throws for a track that has not
  // come yet.
  Watched watch(std::size_t index) {
    Watched watched;
    std::lock_guard lock(us_.mutex);
    watched.track = livekit_ffi::media_to_video(us_.tracks.at(index).track);
    watched.track->add_sink(livekit_ffi::new_native_video_sink(
        std::make_unique<FrameCounter>(watched.frames, watched.width)));
    return watched;
  }

  std::shared_ptr<livekit_ffi::PeerConnectionFactory> factory_;
  std::shared_ptr<RecordingEncoderFactory> encoders_ = std::make_shared<RecordingEncoderFactory>();
  Peer us_;
  std::optional<velmora::testing::SfuPeer> sfu_;
  GstElement *sender_ = nullptr;
};

TEST_F(RtcSfu, AReusedMidGetsItsNewStreamOnANewPad) {
  start_sending(320, 240, "ball");
  const std::string first_offer = published("camera-1", "user-1");
  answer(first_offer);
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(us_.mutex);
    return us_.state == rtc::PeerConnectionState::Connected;
  }));
  ASSERT_TRUE(sfu_->call({{"op", "wait-connected"}}).has_value());
  ASSERT_TRUE(wait_for([&] { return track_count() == 1; }));
  Watched first = watch(0);
  // The id is the track name given to published(), carried over in the offer.
  EXPECT_EQ(first.track->id(), "camera-1");
  ASSERT_TRUE(wait_for([&] { return *first.frames >= 10; }));
  EXPECT_EQ(*first.width, 320);

  // Unpublished: the m-line goes inactive and the answer keeps it so, with no signalling error.
  auto unpublished = sfu_->call({{"op", "unpublish"}});
  ASSERT_TRUE(unpublished.has_value()) << unpublished.error();
  const std::string inactive_offer = (*unpublished)["offer"].get<std::string>();
  // The mid is kept, because the later checks find the reused line by it.
  const std::string mid = (*unpublished)["mid"].get<std::string>();
  EXPECT_NE(section_of(inactive_offer, mid).find("a=inactive"), std::string::npos)
      << inactive_offer;
  answer(inactive_offer);
  auto answered = us_.pc->current_local_description();
  ASSERT_TRUE(answered.has_value());
  EXPECT_NE(section_of(answered->to_string(), mid).find("a=inactive"), std::string::npos);

  // A new stream on the same transceiver, so the same mid: it arrives on a new pad as a new
  // track, and its frames are the new stream's.
  start_sending(160, 120, "smpte");
  const std::string reused_offer = published("camera-2", "user-2");
  EXPECT_NE(section_of(reused_offer, mid).find("a=sendonly"), std::string::npos) << reused_offer;
  // Still one media line: the server reused the old transceiver and did not add a second.
  EXPECT_EQ(livekit_ffi::media_count(reused_offer), 1u);
  answer(reused_offer);
  // The first track stays in the list, so the new one makes it two, at index 1.
  ASSERT_TRUE(wait_for([&] { return track_count() == 2; }));
  Watched second = watch(1);
  EXPECT_EQ(second.track->id(), "camera-2");
  ASSERT_TRUE(wait_for([&] { return *second.frames >= 5; }));
  EXPECT_EQ(*second.width, 160);
  // The stale pad's branch is gone: the first track gets nothing more.
  const int first_then = *first.frames;
  const int second_then = *second.frames;
  // Ten more frames on the second track give a stray frame time to reach the first, whose count
  // must not have moved.
  ASSERT_TRUE(wait_for([&] { return *second.frames >= second_then + 10; }));
  EXPECT_EQ(*first.frames, first_then);
  std::lock_guard lock(us_.mutex);
  EXPECT_EQ(us_.state, rtc::PeerConnectionState::Connected);
  EXPECT_EQ(us_.pc->signaling_state(), rtc::SignalingState::Stable);
}

// As a publisher: the SFU answers our offers; unpublishing the camera ends its track there while
// the microphone keeps flowing.
TEST_F(RtcSfu, PublishedTracksReachTheServerAndAnUnpublishedOneEnds) {
  const auto publish_to_sfu = [&](const char *kind, const char *id, const char *source) {
    auto transceiver = us_.pc->add_transceiver(
        factory_->create_local_track(kind, id, source),
        livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly, {"me"}});
    EXPECT_TRUE(transceiver.has_value()) << transceiver.error().message;
    return transceiver.value_or(nullptr);
  };
  // One full round with the server as the answering side. An ASSERT that fails in here leaves the
  // lambda, not the test.
  const auto offer_to_sfu = [&] {
    auto offer = us_.pc->create_offer({});
    ASSERT_TRUE(offer.has_value()) << offer.error().message;
    const std::string text = offer->to_string();
    ASSERT_TRUE(us_.pc->set_local_description(std::move(*offer)).has_value());
    auto answer = sfu_->call({{"op", "answer-offer"}, {"sdp", text}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto remote = rtc::SessionDescription::parse((*answer)["answer"].get<std::string>(),
                                                 rtc::SdpType::Answer);
    ASSERT_TRUE(remote.has_value());
    auto applied = us_.pc->set_remote_description(std::move(*remote));
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(us_.pc->signaling_state(), rtc::SignalingState::Stable);
  };
  // The server's packet count for a kind and whether its track has ended. Until the server lists
  // the kind, or if the call fails, it is 0 and false, which a polling test reads as "not yet".
  const auto received = [&](const char *kind) {
    auto counts = sfu_->call({{"op", "received"}});
    if (!counts || !(*counts)["received"].contains(kind)) {
      return std::pair{0, false};
    }
    const auto &entry = (*counts)["received"][kind];
    return std::pair{entry["packets"].get<int>(), entry["ended"].get<bool>()};
  };

  auto camera = publish_to_sfu("video", "camera", video_source);
  auto microphone = publish_to_sfu("audio", "microphone", audio_source);
  ASSERT_TRUE(camera && microphone);
  offer_to_sfu();
  ASSERT_TRUE(sfu_->call({{"op", "wait-connected"}}).has_value());
  ASSERT_TRUE(
      wait_for([&] { return received("video").first >= 30 && received("audio").first >= 30; }));

  ASSERT_TRUE(us_.pc->remove_track(camera->sender()).has_value());
  offer_to_sfu();
  // The second value: the server saw the camera's track end.
  ASSERT_TRUE(wait_for([&] { return received("video").second; }));
  // Packets are counted from the start, so a live microphone is shown by 30 more than at this
  // point.
  const int audio_then = received("audio").first;
  ASSERT_TRUE(wait_for([&] { return received("audio").first >= audio_then + 30; }));
  EXPECT_FALSE(received("audio").second);
  std::lock_guard lock(us_.mutex);
  EXPECT_EQ(us_.state, rtc::PeerConnectionState::Connected);
}

// ---- runtime

TEST(RtcRuntime, OneWrapperPerTrackWhileHeld) {
  auto runtime = livekit_ffi::RtcRuntime::create();
  auto core = std::make_shared<livekit_ffi::TrackCore>();
  core->kind = "video";
  auto first = runtime->get_or_create_media_stream_track(core);
  // Asked for twice, through both functions, the same core gives the same wrapper, and the
  // registry still counts one.
  auto again = runtime->get_or_create_video_track(core);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(runtime->registry_size(), 1u);
  // A new object may be placed at the freed address, so comparing pointers would prove nothing.
  // The registry's count shows that a second wrapper was made.
  const void *old_address = first.get();
  first.reset();
  again.reset();
  auto fresh = runtime->get_or_create_media_stream_track(core);
  EXPECT_EQ(runtime->registry_size(), 2u);
  EXPECT_EQ(fresh->kind(), "video");
  (void)old_address;

  auto other = std::make_shared<livekit_ffi::TrackCore>();
  // A kind that is neither "video" nor "audio" gets an audio wrapper, as the cast below confirms.
  other->kind = "data";
  auto audio = runtime->get_or_create_media_stream_track(other);
  EXPECT_NE(dynamic_cast<livekit_ffi::AudioTrack *>(audio.get()), nullptr);
}

TEST(RtcRuntime, SinksAddedTwiceAreRemovedTogether) {
  auto runtime = livekit_ffi::RtcRuntime::create();
  auto core = std::make_shared<livekit_ffi::TrackCore>();
  core->kind = "video";
  auto track = runtime->get_or_create_video_track(core);
  auto frames = std::make_shared<std::atomic<int>>(0);
  auto width = std::make_shared<std::atomic<int>>(0);
  auto sink = livekit_ffi::new_native_video_sink(std::make_unique<FrameCounter>(frames, width));
  track->add_sink(sink);
  // The second entry is counted, yet a frame still reaches the sink once. One removal takes both
  // entries out.
  track->add_sink(sink);
  EXPECT_EQ(track->sink_count(), 2u);
  core->deliver(livekit_ffi::VideoFrame{.width = 4, .height = 2});
  EXPECT_EQ(*frames, 1);
  track->remove_sink(sink);
  EXPECT_EQ(track->sink_count(), 0u);
  core->deliver(livekit_ffi::VideoFrame{.width = 4, .height = 2});
  EXPECT_EQ(*frames, 1);
}

TEST(RtcRuntime, TasksRunInOrderOnTheSignalingThread) {
  auto runtime = livekit_ffi::RtcRuntime::create();
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> order;
  bool on_thread = true;
  for (int i = 0; i < 50; ++i) {
    // `i` is copied, as the loop has moved on by the time the task runs; the rest is shared by
    // reference and guarded by the mutex.
    runtime->post([&, i] {
      std::lock_guard lock(mutex);
      // Stays false once a single task has run on another thread.
      on_thread = on_thread && runtime->on_signaling_thread();
      order.push_back(i);
      done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  // Waiting for all 50 also keeps the local variables alive until the last task has used them.
  ASSERT_TRUE(done.wait_for(lock, deadline, [&] { return order.size() == 50; }));
  EXPECT_TRUE(on_thread);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  }
  EXPECT_FALSE(runtime->on_signaling_thread());
}

TEST(RtcRuntime, LogLinesArriveWithInvalidBytesReplaced) {
  std::mutex mutex;
  std::vector<std::pair<std::string, livekit_ffi::LoggingSeverity>> lines;
  auto sink =
      livekit_ffi::new_log_sink([&](std::string message, livekit_ffi::LoggingSeverity severity) {
        std::lock_guard lock(mutex);
        lines.emplace_back(std::move(message), severity);
      });
  GstDebugCategory *category = _gst_debug_category_new("velmora-test", 0, "tests");
  // A lone 0xff is not valid UTF-8. It arrives as U+FFFD, the three bytes ef bf bd expected below.
  gst_debug_log(category, GST_LEVEL_WARNING, __FILE__, "test", __LINE__, nullptr, "bad %s byte",
                "\xff");
  // Destroying the sink unhooks it, so the line logged next must not be recorded.
  sink.reset();
  gst_debug_log(category, GST_LEVEL_ERROR, __FILE__, "test", __LINE__, nullptr, "after");
  std::lock_guard lock(mutex);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "bad \xef\xbf\xbd byte");
  EXPECT_EQ(lines[0].second, livekit_ffi::LoggingSeverity::Warning);
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(livekit_ffi::create_random_uuid().size(), 36u);
}

// Each decoded frame remembers the RTP timestamp it was sent with.
class RtpTimestamps : public livekit_ffi::VideoSinkWrapper {
public:
  explicit RtpTimestamps(std::shared_ptr<std::pair<std::mutex, std::vector<uint32_t>>> seen)
      : seen_(std::move(seen)) {}
  void on_frame(std::unique_ptr<livekit_ffi::VideoFrame> frame) override {
    // The sink appends under the lock; the tests swap the whole list out and look the timestamps
    // up without holding it.
    std::lock_guard lock(seen_->first);
    seen_->second.push_back(frame->rtp_timestamp);
  }

private:
  std::shared_ptr<std::pair<std::mutex, std::vector<uint32_t>>> seen_;
};

// One log type for both directions. The callbacks are const, so the set and its mutex are mutable.
class StageLog : public livekit_ffi::VideoPublishTimingObserverWrapper,
                 public livekit_ffi::VideoSubscribeTimingObserverWrapper {
public:
  void on_publish_timing(livekit_ffi::VideoPublishTimingEvent event) const override {
    add(static_cast<uint32_t>(event.stage), event.frame_id);
  }
  void on_subscribe_timing(livekit_ffi::VideoSubscribeTimingEvent event) const override {
    add(static_cast<uint32_t>(event.stage), event.frame_id);
  }
  // The stages seen for frames that carried an id.
  std::set<uint32_t> stages() const {
    std::lock_guard lock(mutex_);
    return stages_;
  }

private:
  void add(uint32_t stage, uint32_t frame_id) const {
    // An id of 0 stands for a frame without metadata, which is why the feeders number their frames
    // from 1.
    if (frame_id != 0) {
      std::lock_guard lock(mutex_);
      stages_.insert(stage);
    }
  }
  mutable std::mutex mutex_;
  mutable std::set<uint32_t> stages_;
};

// A handler takes its observer by unique_ptr and so owns it. This forwarder is what gets given
// away, while the test keeps the shared log behind it to read the stages afterwards.
template <class Log>
class SharedLog : public livekit_ffi::VideoPublishTimingObserverWrapper,
                  public livekit_ffi::VideoSubscribeTimingObserverWrapper {
public:
  explicit SharedLog(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void on_publish_timing(livekit_ffi::VideoPublishTimingEvent event) const override {
    log_->on_publish_timing(event);
  }
  void on_subscribe_timing(livekit_ffi::VideoSubscribeTimingEvent event) const override {
    log_->on_subscribe_timing(event);
  }

private:
  std::shared_ptr<Log> log_;
};

// Metadata pushed with the frames rides the packet trailer through VP8 and comes off on the far
// side, found again by each decoded frame's RTP timestamp; both sides report their stages.
TEST_F(RtcPeers, FrameMetadataReachesTheFarSideInThePacketTrailer) {
  auto source = livekit_ffi::new_video_track_source({0, 0}, false);
  auto track = factory_->create_video_track("camera", source);
  auto sent = a_.pc->add_transceiver(
      track, livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly,
                                             {"stream-a"}});
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  auto sender = livekit_ffi::new_packet_trailer_sender(factory_, (*sent)->sender());
  auto published = std::make_shared<StageLog>();
  sender->set_publish_timing_observer(std::make_unique<SharedLog<StageLog>>(published));
  // Attached before the feeder starts, so the first pushed frame already goes through the handler.
  source->set_packet_trailer_handler(sender);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    livekit_ffi::VideoFrame frame{.width = 320, .height = 240};
    frame.i420.assign(320 * 240 + 2 * 160 * 120, 128);
    for (uint32_t n = 1; feeding; ++n) {
      frame.timestamp_us = int64_t{n} * 33333;
      frame.i420[n % (320 * 240)] = 255;
      // The timestamp follows from the id, so one received pair is enough to check: id 12 belongs
      // to 1000012.
      livekit_ffi::FrameMetadata metadata{true, 1'000'000ULL + n, n, {'f', 'r'}};
      source->on_captured_frame(frame, metadata);
      // The capture rate of a camera, not a wait for a state.
      std::this_thread::sleep_for(33ms);
    }
  });
  negotiate();
  // From here to the join, failures are kept in `arrived`, because the feeder must be joined
  // before an ASSERT may leave the test.
  bool arrived = wait_for([&] { return track_count() == 1; });
  std::shared_ptr<livekit_ffi::TransformerTrailerHandler> receiver;
  auto seen = std::make_shared<std::pair<std::mutex, std::vector<uint32_t>>>();
  auto subscribed = std::make_shared<StageLog>();
  std::optional<livekit_ffi::ReceivedFrameMetadata> found;
  if (arrived) {
    std::shared_ptr<livekit_ffi::VideoTrack> video;
    {
      std::lock_guard lock(b_.mutex);
      // Both objects are taken from the track event under the lock; the sink is added after it is
      // released.
      receiver = livekit_ffi::new_packet_trailer_receiver(factory_, b_.tracks[0].receiver);
      video = livekit_ffi::media_to_video(b_.tracks[0].track);
    }
    receiver->set_subscribe_timing_observer(std::make_unique<SharedLog<StageLog>>(subscribed));
    video->add_sink(livekit_ffi::new_native_video_sink(std::make_unique<RtpTimestamps>(seen)));
    arrived = wait_for([&] {
      std::vector<uint32_t> timestamps;
      {
        std::lock_guard lock(seen->first);
        // Each timestamp is tried once. One without metadata is dropped, and the next decoded
        // frames bring new ones.
        timestamps.swap(seen->second);
      }
      for (uint32_t timestamp : timestamps) {
        if (auto metadata = receiver->lookup_frame_metadata(timestamp)) {
          // Delivery to the application is for the application to report, so the test does it here
          // for the frame it found.
          receiver->emit_subscribe_timing(livekit_ffi::VideoSubscribeTimingStage::Delivered,
                                          metadata->user_timestamp, metadata->frame_id);
          found = metadata;
        }
      }
      return found.has_value();
    });
  }
  feeding = false;
  feeder.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(found->user_timestamp, 1'000'000ULL + found->frame_id);
  EXPECT_EQ(found->user_data, (std::vector<uint8_t>{'f', 'r'}));
  // Compared with the exact set: a missing stage fails, and so does one that is not expected.
  EXPECT_EQ(published->stages(), (std::set<uint32_t>{0, 1, 2}));
  EXPECT_EQ(subscribed->stages(), (std::set<uint32_t>{0, 1, 2}));
}

// Remembers the latest state only. The observer is given away to the cryptor, so the number is
// shared with the test.
class CryptionStates : public livekit_ffi::RtcFrameCryptorObserverWrapper {
public:
  explicit CryptionStates(std::shared_ptr<std::atomic<int>> last) : last_(std::move(last)) {}
  void on_frame_cryption_state_change(std::string participant_id,
                                      livekit_ffi::FrameCryptionState state) const override {
    EXPECT_EQ(participant_id, "ann");
    last_->store(static_cast<int>(state));
  }

private:
  std::shared_ptr<std::atomic<int>> last_;
};

// Encrypted frames between two of our peers, the trailer in clear after the ciphertext: the far
// side takes the trailer off, decrypts and decodes, and the metadata is found as before.
TEST_F(RtcPeers, EncryptedFramesWithATrailerAreDecodedOnTheFarSide) {
  auto keys = std::make_shared<livekit_ffi::KeyProvider>();
  // Both peers use this one provider, so the sender and the receiver have the same 16 byte key for
  // "ann" at index 0.
  ASSERT_TRUE(keys->set_key("ann", 0, std::vector<uint8_t>(16, 0x5A)));
  auto source = livekit_ffi::new_video_track_source({0, 0}, false);
  auto track = factory_->create_video_track("camera", source);
  auto sent = a_.pc->add_transceiver(
      track, livekit_ffi::RtpTransceiverInit{livekit_ffi::RtpTransceiverDirection::SendOnly,
                                             {"stream-a"}});
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  auto trailer_out = livekit_ffi::new_packet_trailer_sender(factory_, (*sent)->sender());
  auto encryptor = livekit_ffi::new_frame_cryptor_for_rtp_sender(
      factory_, "ann", livekit_ffi::Algorithm::AesGcm, keys, (*sent)->sender());
  // The encryptor gets the same handler as the source: the source hands it the metadata, and the
  // encryptor lets the trailer follow the encrypted bytes.
  encryptor->set_packet_trailer_handler(trailer_out);
  // Switched on before the negotiation, so no frame has reached the far side unencrypted.
  encryptor->set_enabled(true);
  source->set_packet_trailer_handler(trailer_out);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    livekit_ffi::VideoFrame frame{.width = 320, .height = 240};
    frame.i420.assign(320 * 240 + 2 * 160 * 120, 128);
    for (uint32_t n = 1; feeding; ++n) {
      frame.timestamp_us = int64_t{n} * 33333;
      frame.i420[n % (320 * 240)] = 255;
      source->on_captured_frame(frame, {true, 700ULL + n, n, {}});
      // The capture rate of a camera, not a wait for a state.
      std::this_thread::sleep_for(33ms);
    }
  });
  negotiate();
  bool arrived = wait_for([&] { return track_count() == 1; });
  // -1 is the test's own value for "nothing reported yet", so it cannot pass for the Ok state.
  auto state = std::make_shared<std::atomic<int>>(-1);
  std::shared_ptr<livekit_ffi::TransformerTrailerHandler> trailer_in;
  std::shared_ptr<livekit_ffi::FrameCryptor> decryptor;
  auto seen = std::make_shared<std::pair<std::mutex, std::vector<uint32_t>>>();
  std::optional<livekit_ffi::ReceivedFrameMetadata> found;
  if (arrived) {
    std::shared_ptr<livekit_ffi::VideoTrack> video;
    {
      std::lock_guard lock(b_.mutex);
      trailer_in = livekit_ffi::new_packet_trailer_receiver(factory_, b_.tracks[0].receiver);
      // Name, algorithm and keys must equal the sender's, or the frames cannot be decrypted.
      decryptor = livekit_ffi::new_frame_cryptor_for_rtp_receiver(
          factory_, "ann", livekit_ffi::Algorithm::AesGcm, keys, b_.tracks[0].receiver);
      video = livekit_ffi::media_to_video(b_.tracks[0].track);
    }
    decryptor->register_observer(std::make_unique<CryptionStates>(state));
    // The decryptor needs the handler to take the trailer off first, since that part is not
    // ciphertext.
    decryptor->set_packet_trailer_handler(trailer_in);
    decryptor->set_enabled(true);
    video->add_sink(livekit_ffi::new_native_video_sink(std::make_unique<RtpTimestamps>(seen)));
    arrived = wait_for([&] {
      std::vector<uint32_t> timestamps;
      {
        std::lock_guard lock(seen->first);
        timestamps.swap(seen->second);
      }
      for (uint32_t timestamp : timestamps) {
        if (auto metadata = trailer_in->lookup_frame_metadata(timestamp)) {
          found = metadata;
        }
      }
      // Both are required: the metadata alone would not show that decryption reported success.
      return found.has_value() && *state == static_cast<int>(livekit_ffi::FrameCryptionState::Ok);
    });
  }
  feeding = false;
  feeder.join();
  // Done once the feeder has stopped, so no push is under way while the handler is taken off.
  source->set_packet_trailer_handler(nullptr);
  ASSERT_TRUE(arrived) << *state;
  EXPECT_EQ(found->user_timestamp, 700ULL + found->frame_id);
}

} // namespace

TEST_F(RtcPeers, WebrtcbinReportsReadForTheSenderAndTheReceiver) {
  namespace st = rtc::stats;
  auto video = publish("video", "camera", video_source);
  auto audio = publish("audio", "microphone", audio_source);
  ASSERT_TRUE(video && audio);
  negotiate();
  ASSERT_TRUE(wait_for([&] { return both(rtc::PeerConnectionState::Connected); }));
  ASSERT_TRUE(wait_for([&] { return track_count() == 2; }));
  std::shared_ptr<livekit_ffi::RtpReceiver> receiver;
  std::size_t video_index = 0;
  {
    std::lock_guard lock(b_.mutex);
    // The order of arrival is open, so the video track is searched by kind; both its receiver and
    // its index are needed below.
    for (std::size_t i = 0; i < b_.tracks.size(); ++i)
      if (b_.tracks[i].track->kind() == "video") {
        receiver = b_.tracks[i].receiver;
        video_index = i;
      }
  }
  ASSERT_TRUE(receiver);
  Watched watched = watch_video(video_index);

  // The sender's report: its video stream, never called audio, and the pair it uses.
  std::string sent_text;
  std::vector<st::OutboundRtpStats> outbound;
  std::vector<st::MediaSourceStats> sources;
  ASSERT_TRUE(wait_for([&] {
    auto report = stats_report::request(*video->sender(), &sent_text);
    EXPECT_TRUE(report.has_value()) << (report ? "" : report.error()) << "\n" << sent_text;
    // The failure is already recorded, so returning true ends the wait at once instead of
    // repeating it for a minute. The size check that follows would then fail on the empty list.
    if (!report) return true;
    outbound = stats_report::of_kind<st::OutboundRtpStats>(*report);
    sources = stats_report::of_kind<st::MediaSourceStats>(*report);
    return !outbound.empty() && outbound.front().sent.bytesSent > 0 &&
           outbound.front().outbound.framesPerSecond > 0;
  })) << sent_text;
  // Only the video stream: the audio stream of the same bundle is not this sender's.
  ASSERT_EQ(outbound.size(), 1u) << sent_text;
  EXPECT_EQ(outbound.front().stream.kind, "video");
  EXPECT_NE(outbound.front().stream.ssrc, 0u);
  EXPECT_EQ(outbound.front().outbound.qualityLimitationReason, st::QualityLimitationReason::None);
  // What webrtcbin does not report comes from the branch.
  const st::dictionaries::OutboundRtpStreamStats &sent = outbound.front().outbound;
  EXPECT_EQ(sent.frameWidth, 320u);
  EXPECT_EQ(sent.frameHeight, 240u);
  EXPECT_EQ(sent.encoderImplementation, "vp8enc");
  EXPECT_GT(sent.framesEncoded, 0u);
  EXPECT_GE(sent.keyFramesEncoded, 1u);
  // A frame is sent after it is encoded, so the sent count may lag behind but not lead.
  EXPECT_LE(sent.framesSent, sent.framesEncoded);
  EXPECT_GT(sent.totalEncodeTime, 0.0);
  // A test source's pictures are not pushed: no source entry counts them.
  EXPECT_TRUE(sources.empty()) << sent_text;
  // Without a source entry there is nothing to point to, and the id stays empty.
  EXPECT_EQ(sent.mediaSourceId, "");

  std::string received_text;
  std::vector<st::InboundRtpStats> inbound;
  ASSERT_TRUE(wait_for([&] {
    auto report = stats_report::request(*receiver, &received_text);
    EXPECT_TRUE(report.has_value()) << (report ? "" : report.error()) << "\n" << received_text;
    if (!report) return true;
    inbound = stats_report::of_kind<st::InboundRtpStats>(*report);
    // As on the sending side, the rate needs a while to become positive, so reports are fetched
    // until it is.
    return !inbound.empty() && inbound.front().inbound.bytesReceived > 0 &&
           inbound.front().inbound.framesPerSecond > 0;
  })) << received_text;
  ASSERT_EQ(inbound.size(), 1u) << received_text;
  EXPECT_EQ(inbound.front().stream.kind, "video");
  EXPECT_GT(inbound.front().received.packetsReceived, 0u);
  const st::dictionaries::InboundRtpStreamStats &got = inbound.front().inbound;
  EXPECT_EQ(got.frameWidth, 320u);
  EXPECT_EQ(got.frameHeight, 240u);
  EXPECT_GT(got.framesDecoded, 0u);
  // Frames still waiting for the decoder are received but not yet decoded.
  EXPECT_GE(got.framesReceived, got.framesDecoded);
  EXPECT_GE(got.keyFramesDecoded, 1u);
  // Fewer key frames than frames: the stream holds delta frames too, and the two are counted
  // apart.
  EXPECT_LT(got.keyFramesDecoded, got.framesDecoded);

  // The typed handles answer the same requests asynchronously.
  std::future<st::StatsResult> typed_sent = rtc::RtpSender(video->sender()).get_stats();
  std::future<st::StatsResult> typed_received = rtc::RtpReceiver(receiver).get_stats();
  ASSERT_EQ(typed_sent.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(typed_received.wait_for(10s), std::future_status::ready);
  const st::StatsResult sent_again = typed_sent.get();
  const st::StatsResult received_again = typed_received.get();
  ASSERT_TRUE(sent_again.has_value()) << sent_again.error().message;
  ASSERT_TRUE(received_again.has_value()) << received_again.error().message;
  EXPECT_EQ(stats_report::of_kind<st::OutboundRtpStats>(*sent_again).size(), 1u);
  EXPECT_EQ(stats_report::of_kind<st::InboundRtpStats>(*received_again).size(), 1u);

  // Writes the two raw reports to the folder named by this variable, for reading by hand. The
  // folder must exist, as std::ofstream does not create one. When the variable is unset nothing is
  // written.
  if (const char *keep = std::getenv("VELMORA_KEEP_STATS_REPORTS")) {
    std::ofstream(std::string(keep) + "/sender.json") << sent_text;
    std::ofstream(std::string(keep) + "/receiver.json") << received_text;
  }
}
