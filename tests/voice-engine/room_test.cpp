// The room client: the signalling subset's reader against hostile bytes, the URL rules, and two
// room clients joined through the stand-in media server on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "native/call_audio.hpp"
#include "native/peer_connection.hpp"
#include "room/room.hpp"
#include "room/signal_client.hpp"
#include "room/signal_proto.hpp"
#include "support/sfu/sfu_peer.hpp"

namespace room_test {
namespace {

using namespace std::chrono_literals;
namespace proto = room::proto;

// ---- the reader

std::string wrapped(uint32_t field, const proto::Writer &inner) {
  // Builds a whole signal response: the outer field number selects which response the inner
  // message is, 1 for a join and 20 for a pong.
  proto::Writer outer;
  outer.message(field, inner);
  return outer.data();
}

TEST(SignalProto, JoinResponseWithUnknownFieldsAndEnumValues) {
  proto::Writer permission;
  permission.boolean(2, true);
  // Field 9 is repeated. The two separate entries have to add up to the list {2, 77}, with the
  // unknown value kept.
  permission.varint(9, 2);
  permission.varint(9, 77); // a source this client does not know
  proto::Writer participant;
  participant.bytes(1, "PA_1");
  participant.bytes(2, "42.desk");
  // Kept as a plain number: the reader neither refuses the message nor maps the value to a known
  // state.
  participant.varint(3, 99); // unknown state
  participant.message(11, permission);
  participant.bytes(400, "a field from the future");
  proto::Writer server;
  server.bytes(1, "stun:127.0.0.1:3478");
  server.bytes(2, "u");
  proto::Writer join;
  join.message(2, participant);
  join.message(5, server);
  join.varint(10, 15);
  join.varint(11, 5);
  // The reader has to skip this unknown field by its wire type alone, which says four bytes. Field
  // 400 above is skipped by its length prefix instead.
  join.fixed32(77, 12345);
  auto decoded = proto::decode_response(wrapped(1, join));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  const auto *response = std::get_if<proto::JoinResponse>(&*decoded);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->participant.identity, "42.desk");
  EXPECT_EQ(response->participant.state, 99);
  ASSERT_TRUE(response->participant.permission.has_value());
  EXPECT_TRUE(response->participant.permission->can_publish);
  EXPECT_EQ(response->participant.permission->can_publish_sources, (std::vector<int32_t>{2, 77}));
  ASSERT_EQ(response->ice_servers.size(), 1u);
  EXPECT_EQ(response->ice_servers[0].urls, (std::vector<std::string>{"stun:127.0.0.1:3478"}));
  EXPECT_EQ(response->ping_timeout, 15);
}

TEST(SignalProto, HostileBytesGiveAnErrorText) {
  proto::Writer join;
  join.bytes(2, std::string(100, 'x'));
  const std::string whole = wrapped(1, join);
  // The cut message states 102 inner bytes and has 101. 0x0a opens field 1 with a length whose
  // varint runs to 11 bytes, where 64 bits need at most 10; 0x0b opens field 1 as a group. The
  // last case is one byte over the limit.
  const std::string cases[] = {
      whole.substr(0, whole.size() - 1),                                   // truncated
      std::string("\x0a\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12), // over-long varint
      std::string("\x0b", 1),                                              // a group
      std::string(),                                                       // nothing
      std::string(proto::max_signal_message + 1, '\0'),                    // too long
  };
  for (const std::string &bytes : cases) {
    const auto decoded = proto::decode_response(bytes);
    EXPECT_FALSE(decoded.has_value()) << bytes.size();
  }
}

TEST(SignalProto, RequestsAndTheOtherResponses) {
  const std::string ping = proto::encode_request(proto::Ping{1234, 5});
  // Field 16 with wire type 2 makes the key 130, too large for one varint byte. The first byte
  // holds the low seven bits plus the continuation bit: 130 & 0x7f = 2, and with 0x80 that is
  // 0x82.
  EXPECT_EQ(static_cast<uint8_t>(ping[0]), (16u << 3 | 2) & 0x7f | 0x80);
  proto::Writer pong;
  pong.varint(1, 1234);
  auto decoded = proto::decode_response(wrapped(20, pong));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<proto::Pong>(*decoded).last_ping_timestamp, 1234);
  proto::Writer speaker;
  speaker.bytes(1, "PA_2");
  // Protobuf sends a float as its four raw bytes, so the writer gets the IEEE 754 bit pattern.
  speaker.fixed32(2, 0x3f000000); // 0.5
  speaker.boolean(3, true);
  proto::Writer speakers;
  speakers.message(1, speaker);
  decoded = proto::decode_response(wrapped(10, speakers));
  ASSERT_TRUE(decoded.has_value());
  const auto &changed = std::get<proto::SpeakersChanged>(*decoded);
  ASSERT_EQ(changed.speakers.size(), 1u);
  EXPECT_FLOAT_EQ(changed.speakers[0].level, 0.5f);
  EXPECT_TRUE(changed.speakers[0].active);
  proto::Writer quality;
  quality.bytes(1, "x");
  // A response without a type of its own still decodes, and Other keeps its field number. An error
  // here would turn a merely unhandled message into a broken one.
  decoded = proto::decode_response(wrapped(12, quality));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<proto::Other>(*decoded).field, 12u);
}

TEST(SignalUrl, PlainWebsocketOnlyOnThisMachine) {
  EXPECT_TRUE(room::parse_signal_url("ws://127.0.0.1:7880").has_value());
  EXPECT_TRUE(room::parse_signal_url("ws://localhost:7880/base/").has_value());
  EXPECT_TRUE(room::parse_signal_url("ws://[::1]:7880").has_value());
  EXPECT_TRUE(room::parse_signal_url("wss://media.example.org").has_value());
  EXPECT_FALSE(room::parse_signal_url("ws://media.example.org").has_value());
  // A private network address is not this machine, so it is held to wss like a public host.
  EXPECT_FALSE(room::parse_signal_url("ws://10.0.0.1:7880").has_value());
  EXPECT_FALSE(room::parse_signal_url("http://127.0.0.1").has_value());
  // User information in the URL is refused, and so is a port above 65535 in the next check.
  EXPECT_FALSE(room::parse_signal_url("wss://user@media.example.org").has_value());
  EXPECT_FALSE(room::parse_signal_url("wss://media.example.org:99999").has_value());
  const auto url = room::parse_signal_url("wss://media.example.org/base/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->port, "443");
  // The trailing slash of the base path is not doubled. The token is percent-encoded because a
  // bare & would end its parameter: "a b&c" becomes a%20b%26c.
  EXPECT_EQ(room::join_target(*url, "a b&c", false, ""),
            "/base/rtc?access_token=a%20b%26c&auto_subscribe=0&sdk=cpp&version=0.1.0&protocol=9&"
            "adaptive_stream=0");
}

// ---- joined through the stand-in server

const std::string &secret = velmora::testing::room_secret;

// Signs with the server's own secret unless told otherwise; another key gives a token that the
// server has to refuse.
std::string token_for(const std::string &identity, const std::string &key = secret) {
  return velmora::testing::room_token(identity, key);
}

// Each test gets a fresh server on loopback. The rooms are locals of the tests, so they are gone
// before the fixture destroys the server they talk to.
class RoomJoin : public ::testing::Test {
protected:
  void SetUp() override {
    // Keeps ICE on the loopback address, so connecting does not depend on the machine's other
    // network interfaces. It is set before the tests create their factories.
    livekit_ffi::pin_ice_local_addresses({"127.0.0.1"});
    auto server = velmora::testing::SfuPeer::start_room(secret);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_.emplace(std::move(*server));
    // The port is known once the server runs, so the URL has to be rebuilt whenever the server is
    // replaced.
    url_ = "ws://127.0.0.1:" + std::to_string(server_->port());
  }

  std::unique_ptr<room::Room> join(const std::string &identity,
                                   std::shared_ptr<livekit_ffi::PeerConnectionFactory> factory) {
    auto joined = room::Room::connect(std::move(factory), url_, token_for(identity));
    // The text after << is evaluated on failure alone, so error() is not called on a joined room.
    // After a failure the caller gets null and has to check for it.
    EXPECT_TRUE(joined.has_value()) << joined.error();
    return joined ? std::move(*joined) : nullptr;
  }

  // The first event, seen before or yet to come, that satisfies `wanted`; it is taken, the
  // others stay for later waits.
  template <typename Event>
  std::optional<Event> wait_for(room::Room &room,
                                const std::function<bool(const Event &)> &wanted = nullptr) {
    std::vector<room::RoomEvent> &seen = seen_[&room];
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Each pass searches the kept events, then checks the deadline, then waits up to 200 ms for
    // one more. An event that arrives during the last wait is therefore still examined before the
    // helper gives up.
    for (;;) {
      for (auto it = seen.begin(); it != seen.end(); ++it) {
        if (const auto *found = std::get_if<Event>(&*it); found && (!wanted || wanted(*found))) {
          // Copied before the erase, since the found pointer leads into the element being erased.
          Event out = *found;
          seen.erase(it);
          return out;
        }
      }
      if (std::chrono::steady_clock::now() >= until) {
        return std::nullopt;
      }
      if (std::optional<room::RoomEvent> event = room.next_event(200ms)) {
        seen.push_back(std::move(*event));
      }
    }
  }

  // Keyed by address, so what is kept here belongs to a room just as long as that room lives.
  std::map<room::Room *, std::vector<room::RoomEvent>> seen_;

  // A joins and publishes its microphone, B subscribes: B hears A's tone and A's speaker
  // event reaches B.
  void voice_reaches_the_other_client() {
    // Each client has its own factory because the playout mix hangs on the factory: what B hears
    // is judged from factory_b alone.
    auto factory_a = livekit_ffi::create_peer_connection_factory_with_options(false, false);
    auto factory_b = livekit_ffi::create_peer_connection_factory_with_options(false, false);
    auto a = join("41.desk", factory_a);
    auto b = join("42.laptop", factory_b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->local_identity(), "41.desk");
    EXPECT_TRUE(a->can_publish());
    ASSERT_TRUE(wait_for<room::ParticipantJoined>(
        *a, [](const room::ParticipantJoined &joined) { return joined.identity == "42.laptop"; }));

    auto microphone = factory_a->create_local_track(
        "audio", "microphone", "audiotestsrc is-live=true wave=sine freq=440 volume=0.8");
    // B later has to see the source given here unchanged, while the bitrate ceiling is read back
    // on A's side through the sid.
    room::TrackPublishOptions options;
    options.name = "microphone";
    options.source = 2;
    options.max_bitrate = 24000;
    auto sid = a->publish_track(microphone, options);
    ASSERT_TRUE(sid.has_value()) << sid.error();
    // The publication's ceiling reaches its encoder.
    EXPECT_EQ(a->max_bitrate(*sid), 24000);

    auto published = wait_for<room::TrackPublished>(*b);
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->publication.track_sid, *sid);
    EXPECT_EQ(published->publication.identity, "41.desk");
    EXPECT_EQ(published->publication.source, 2);
    // A published track is not yet a received one: B has to ask for it, and TrackSubscribed
    // follows with the track.
    b->set_subscribed(*sid, true);
    auto subscribed = wait_for<room::TrackSubscribed>(*b);
    ASSERT_TRUE(subscribed.has_value());
    EXPECT_EQ(subscribed->publication.track_sid, *sid);
    ASSERT_TRUE(subscribed->track);
    EXPECT_EQ(subscribed->track->kind(), "audio");

    // B decodes A's tone: its playout mix carries sound.
    const auto until = std::chrono::steady_clock::now() + 60s;
    bool heard = false;
    // Ten milliseconds at 48 kHz: 480 samples for each of 2 channels make 960 values. The 4 passed
    // to NeedMorePlayData is the size in bytes of one stereo pair of 16-bit samples.
    std::vector<int16_t> chunk(960);
    while (!heard && std::chrono::steady_clock::now() < until) {
      factory_b->audio_transport().NeedMorePlayData(480, 4, 2, 48000, chunk.data());
      for (int16_t sample : chunk) {
        // Faint noise does not count as hearing: a volume of 0.8 puts the tone's peaks near 26000,
        // far above 1000.
        heard = heard || sample > 1000 || sample < -1000;
      }
      // Pulls at about the pace of playback; a tight loop would run through silence faster than
      // audio arrives.
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(heard);

    // A list of active speakers may name someone else or nobody, so the wait filters by identity.
    // A matching event that came during an earlier wait was kept and counts.
    auto speakers = wait_for<room::ActiveSpeakers>(*b, [](const room::ActiveSpeakers &event) {
      return std::find(event.identities.begin(), event.identities.end(), "41.desk") !=
             event.identities.end();
    });
    EXPECT_TRUE(speakers.has_value());
  }

  // Optional, so that a test can put a differently started server in its place.
  std::optional<velmora::testing::SfuPeer> server_;
  std::string url_;
};

TEST_F(RoomJoin, ATokenOfAnotherKeyIsRefusedWithoutShowingIt) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  const std::string token = token_for("7.desk", "another key");
  auto joined = room::Room::connect(factory, url_, token);
  ASSERT_FALSE(joined.has_value());
  // The token travels in the query of the join URL, so an error that quoted the request would show
  // it.
  EXPECT_EQ(joined.error().find(token), std::string::npos);
  EXPECT_EQ(joined.error().find("access_token"), std::string::npos);
}

TEST_F(RoomJoin, AServerWithoutValidTlsIsRefusedOverWss) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  const std::string token = token_for("7.desk");
  // The server speaks plain websocket on this port, so the TLS handshake cannot succeed. The join
  // has to fail there and must not fall back to an unencrypted one.
  auto joined =
      room::Room::connect(factory, "wss://127.0.0.1:" + std::to_string(server_->port()), token);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().find(token), std::string::npos);
}

TEST_F(RoomJoin, APublishedVoiceReachesTheOtherClientWithItsSpeaker) {
  voice_reaches_the_other_client();
}

TEST_F(RoomJoin, AServerInIceLiteModeCarriesTheVoiceToo) {
  auto lite = velmora::testing::SfuPeer::start_room(secret, true);
  ASSERT_TRUE(lite.has_value()) << lite.error();
  // Ends the server that SetUp started. The old URL belongs to that one, hence the new URL on the
  // next line.
  server_.emplace(std::move(*lite));
  url_ = "ws://127.0.0.1:" + std::to_string(server_->port());
  voice_reaches_the_other_client();
}

TEST_F(RoomJoin, AJoinResponseThatNeverComesEndsTheJoin) {
  // The server takes the connection but keeps back its join response, so the client's own timeout
  // has to end the wait. One second keeps the test short.
  ASSERT_TRUE(server_->call({{"op", "hold-joins"}, {"muted", true}}).has_value());
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  room::RoomOptions options;
  options.join_timeout = 1s;
  auto joined = room::Room::connect(factory, url_, token_for("41.desk"), options);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "the media server sent no join response in time");
}

// A cancelled join ends at once, whichever stage it is in: the timeouts here are far longer than
// any wait of the test.
TEST_F(RoomJoin, ACancelledJoinEndsAtOnceWhileTheServerHoldsItsAnswer) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  // Joins before the server starts to hold its answers, and serves as the witness that the second
  // join has got through to the server.
  auto other = join("42.laptop", factory);
  ASSERT_TRUE(other);
  ASSERT_TRUE(server_->call({{"op", "hold-joins"}, {"muted", true}}).has_value());
  room::RoomOptions options;
  options.join_timeout = 10min;
  options.cancel = std::make_shared<room::JoinCancel>();
  // connect blocks its caller, so it runs on another thread while the test cancels from this one.
  // The lambda refers to locals; they outlive it because the future, declared after them, waits
  // for the thread when it is destroyed.
  auto joining = std::async(std::launch::async, [&] {
    return room::Room::connect(factory, url_, token_for("41.desk"), options);
  });
  // The server has taken the participant in: the join waits for the answer it holds back.
  ASSERT_TRUE(wait_for<room::ParticipantJoined>(
      *other, [](const room::ParticipantJoined &joined) { return joined.identity == "41.desk"; }));
  options.cancel->cancel();
  // Being ready within 60 s, against a join timeout of ten minutes, shows that the cancel ended
  // the join and not the timeout.
  ASSERT_EQ(joining.wait_for(60s), std::future_status::ready);
  const auto joined = joining.get();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), room::join_cancelled_text);

  // Cancelled before it starts, a join never reaches the server.
  room::RoomOptions early;
  early.join_timeout = 10min;
  early.cancel = std::make_shared<room::JoinCancel>();
  // The cancel has to be remembered: no join is waiting yet, and the one started next must find it
  // already set.
  early.cancel->cancel();
  auto refused = std::async(std::launch::async, [&] {
    return room::Room::connect(factory, url_, token_for("43.phone"), early);
  });
  ASSERT_EQ(refused.wait_for(60s), std::future_status::ready);
  const auto never = refused.get();
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error(), room::join_cancelled_text);
}

TEST_F(RoomJoin, ATrackPublishedForAnotherCidIsIgnored) {
  // Makes the server send a publication for another cid, with the sid TR_stray. publish_track has
  // to pass over it and wait for the answer to its own request.
  ASSERT_TRUE(server_->call({{"op", "stray-published"}, {"muted", true}}).has_value());
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory);
  ASSERT_TRUE(a);
  auto microphone =
      factory->create_local_track("audio", "microphone", "audiotestsrc is-live=true wave=sine");
  auto sid = a->publish_track(microphone, {});
  ASSERT_TRUE(sid.has_value()) << sid.error();
  EXPECT_NE(*sid, "TR_stray");
}

// Pulls the client's playout mix until it carries sound.
bool hears(livekit_ffi::PeerConnectionFactory &factory) {
  // Pulls ten milliseconds of stereo at a time and stops at the first loud sample. It gives false
  // after 60 s of quiet, so a caller expecting sound fails instead of hanging.
  const auto until = std::chrono::steady_clock::now() + 60s;
  std::vector<int16_t> chunk(960);
  while (std::chrono::steady_clock::now() < until) {
    factory.audio_transport().NeedMorePlayData(480, 4, 2, 48000, chunk.data());
    for (int16_t sample : chunk) {
      if (sample > 1000 || sample < -1000) {
        return true;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Drops what waits in the playout mix.
void drain(livekit_ffi::PeerConnectionFactory &factory) {
  std::vector<int16_t> chunk(960);
  // Forty pulls of 10 ms without a pause take out up to 400 ms of sound, so that a following
  // hears() judges new audio and not what was mixed before a change.
  for (int i = 0; i < 40; ++i) {
    factory.audio_transport().NeedMorePlayData(480, 4, 2, 48000, chunk.data());
  }
}

TEST_F(RoomJoin, SubscriptionOffAndOnAndAReusedTransceiverForAThirdParticipant) {
  auto factory_a = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto factory_b = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto factory_c = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory_a);
  auto b = join("42.laptop", factory_b);
  ASSERT_TRUE(a && b);
  auto sid = a->publish_track(
      factory_a->create_local_track("audio", "microphone", "audiotestsrc is-live=true freq=440"),
      {});
  ASSERT_TRUE(sid.has_value()) << sid.error();
  ASSERT_TRUE(wait_for<room::TrackPublished>(*b));
  b->set_subscribed(*sid, true);
  ASSERT_TRUE(wait_for<room::TrackSubscribed>(*b));
  // Sound has to arrive once before the subscription is switched; otherwise a later silence could
  // not be put down to the switch.
  ASSERT_TRUE(hears(*factory_b));

  b->set_subscribed(*sid, false);
  auto off = wait_for<room::TrackUnsubscribed>(*b);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->track_sid, *sid);
  // The sid is the same as before: subscribing again has to bring a new TrackSubscribed for the
  // existing publication, without A publishing anew.
  b->set_subscribed(*sid, true);
  auto again = wait_for<room::TrackSubscribed>(*b);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->publication.track_sid, *sid);
  drain(*factory_b);
  EXPECT_TRUE(hears(*factory_b));

  // B leaves A's track; C's new track takes over the m-line it used.
  b->set_subscribed(*sid, false);
  // B has to be rid of A's track before C publishes, so that an m-line is free to be taken over.
  ASSERT_TRUE(wait_for<room::TrackUnsubscribed>(*b));
  auto c = join("43.phone", factory_c);
  ASSERT_TRUE(c);
  auto c_sid = c->publish_track(
      factory_c->create_local_track("audio", "microphone", "audiotestsrc is-live=true freq=660"),
      {});
  ASSERT_TRUE(c_sid.has_value()) << c_sid.error();
  // Matched by sid, because the events kept for B may include other publications.
  ASSERT_TRUE(wait_for<room::TrackPublished>(*b, [&](const room::TrackPublished &event) {
    return event.publication.track_sid == *c_sid;
  }));
  b->set_subscribed(*c_sid, true);
  auto third = wait_for<room::TrackSubscribed>(*b);
  ASSERT_TRUE(third.has_value());
  // The m-line carried A's track earlier. The event has to name C as the owner, or C's voice would
  // be credited to A.
  EXPECT_EQ(third->publication.identity, "43.phone");
  EXPECT_EQ(third->publication.track_sid, *c_sid);
  drain(*factory_b);
  EXPECT_TRUE(hears(*factory_b));
}

TEST_F(RoomJoin, UnpublishAndPublishAgain) {
  auto factory_a = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto factory_b = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory_a);
  auto b = join("42.laptop", factory_b);
  ASSERT_TRUE(a && b);
  auto first = a->publish_track(
      factory_a->create_local_track("audio", "microphone", "audiotestsrc is-live=true freq=440"),
      {});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(wait_for<room::TrackPublished>(*b));
  b->set_subscribed(*first, true);
  ASSERT_TRUE(wait_for<room::TrackSubscribed>(*b));

  auto unpublished = a->unpublish_track(*first);
  ASSERT_TRUE(unpublished.has_value()) << unpublished.error();
  // B gets two events, one for the publication and one for its own subscription. wait_for keeps
  // what it passes over, so the test does not depend on their order.
  auto gone = wait_for<room::TrackUnpublished>(*b);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->track_sid, *first);
  auto ended = wait_for<room::TrackUnsubscribed>(*b);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->track_sid, *first);
  // The first call used up the sid, so unpublishing it again has to give an error.
  EXPECT_FALSE(a->unpublish_track(*first).has_value());

  auto second = a->publish_track(
      factory_a->create_local_track("audio", "microphone", "audiotestsrc is-live=true freq=440"),
      {});
  ASSERT_TRUE(second.has_value()) << second.error();
  // Publishing again makes a new publication with its own sid, and the old subscription does not
  // carry over: B subscribes afresh below.
  EXPECT_NE(*second, *first);
  ASSERT_TRUE(wait_for<room::TrackPublished>(*b, [&](const room::TrackPublished &event) {
    return event.publication.track_sid == *second;
  }));
  b->set_subscribed(*second, true);
  auto again = wait_for<room::TrackSubscribed>(*b);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->publication.track_sid, *second);
  drain(*factory_b);
  EXPECT_TRUE(hears(*factory_b));
}

TEST_F(RoomJoin, AResumeReportsReconnectingThenReconnectedAndTheMediaCarriesOn) {
  auto factory_a = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto factory_b = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory_a);
  auto b = join("42.laptop", factory_b);
  ASSERT_TRUE(a && b);
  auto sid = a->publish_track(
      factory_a->create_local_track("audio", "microphone", "audiotestsrc is-live=true freq=440"),
      {});
  ASSERT_TRUE(sid.has_value()) << sid.error();
  ASSERT_TRUE(wait_for<room::TrackPublished>(*b));
  b->set_subscribed(*sid, true);
  ASSERT_TRUE(wait_for<room::TrackSubscribed>(*b));

  // Action 1 makes the client resume its session; action 0, used in a later test, ends it.
  ASSERT_TRUE(server_->call({{"op", "leave"}, {"identity", "41.desk"}, {"action", 1}}).has_value());
  ASSERT_TRUE(wait_for<room::Reconnecting>(*a));
  ASSERT_TRUE(wait_for<room::Reconnected>(*a));
  // Clears sound mixed before the resume, so that what is heard next was carried after it.
  drain(*factory_b);
  EXPECT_TRUE(hears(*factory_b));
  // The resumed signalling carries requests: B leaves A's track and hears of it.
  b->set_subscribed(*sid, false);
  EXPECT_TRUE(wait_for<room::TrackUnsubscribed>(*b));
  // This request comes from A, whose own signalling was the one resumed, and needs an answer from
  // the server to succeed.
  auto second = a->publish_track(
      factory_a->create_local_track("audio", "screen", "audiotestsrc is-live=true freq=660"), {});
  EXPECT_TRUE(second.has_value()) << second.error();
}

TEST_F(RoomJoin, ASubscriberOfferOfAHundredMLinesSubscribesNothing) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory);
  ASSERT_TRUE(a);
  ASSERT_TRUE(server_->call({{"op", "big-offer"}, {"identity", "41.desk"}}).has_value());
  // Answered or refused, the room goes on or ends with a reason; no track is made up.
  const auto until = std::chrono::steady_clock::now() + 5s;
  // An end with a reason finishes the test early. Five seconds without one count as going on, and
  // the publish after the loop then has to show that the room still works.
  while (std::chrono::steady_clock::now() < until) {
    if (std::optional<room::RoomEvent> event = a->next_event(100ms)) {
      EXPECT_FALSE(std::holds_alternative<room::TrackSubscribed>(*event));
      if (const auto *ended = std::get_if<room::Disconnected>(&*event)) {
        EXPECT_FALSE(ended->reason.empty());
        return;
      }
    }
  }
  auto microphone =
      factory->create_local_track("audio", "microphone", "audiotestsrc is-live=true wave=sine");
  EXPECT_TRUE(a->publish_track(microphone, {}).has_value());
}

TEST_F(RoomJoin, AMutedTrackIsReportedToTheOthers) {
  auto factory_a = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto factory_b = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory_a);
  auto b = join("42.laptop", factory_b);
  ASSERT_TRUE(a && b);
  auto sid = a->publish_track(
      factory_a->create_local_track("audio", "microphone", "audiotestsrc is-live=true"), {});
  ASSERT_TRUE(sid.has_value()) << sid.error();
  ASSERT_TRUE(wait_for<room::TrackPublished>(*b));
  ASSERT_TRUE(a->set_track_muted(*sid, true).has_value());
  // Muting and unmuting both arrive as TrackMuted, told apart by the flag. The first event is
  // taken here, so the later wait finds the second.
  auto muted = wait_for<room::TrackMuted>(*b);
  ASSERT_TRUE(muted.has_value());
  EXPECT_EQ(muted->track_sid, *sid);
  EXPECT_TRUE(muted->muted);
  ASSERT_TRUE(a->set_track_muted(*sid, false).has_value());
  auto unmuted = wait_for<room::TrackMuted>(*b);
  ASSERT_TRUE(unmuted.has_value());
  EXPECT_FALSE(unmuted->muted);
  // A sid that this room has not published gives an error.
  EXPECT_FALSE(a->set_track_muted("TR_none", true).has_value());
}

TEST_F(RoomJoin, AReliableDataPacketReachesTheServerOnceTheChannelIsOpen) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory);
  ASSERT_TRUE(a);
  const std::vector<uint8_t> packet = {0xff, 0xfe, 0x00, 0x01};
  EXPECT_FALSE(a->send_reliable(packet)); // nothing negotiated yet
  // Publishing is what sets off the negotiation that the data channel needs; the track itself
  // plays no part in the test.
  auto sid = a->publish_track(
      factory->create_local_track("audio", "microphone", "audiotestsrc is-live=true"), {});
  ASSERT_TRUE(sid.has_value()) << sid.error();
  // One deadline covers both loops, the one that sends and the one that counts.
  const auto until = std::chrono::steady_clock::now() + 60s;
  bool sent = false;
  // Retries while the channel is not open yet and stops at the first accepted packet, so the
  // server has to count exactly one.
  while (!sent && std::chrono::steady_clock::now() < until) {
    sent = a->send_reliable(packet);
    if (!sent) {
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_TRUE(sent);
  int received = 0;
  while (received == 0 && std::chrono::steady_clock::now() < until) {
    auto stats = server_->call({{"op", "stats"}});
    ASSERT_TRUE(stats.has_value()) << stats.error();
    // The counter is keyed by identity and channel and may not exist yet; the default of 0 keeps
    // the loop polling until it does.
    received = (*stats)["data"].value("41.desk/_reliable", 0);
    if (received == 0) {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_EQ(received, 1);
}

TEST_F(RoomJoin, ALeaveFromTheServerEndsTheRoom) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory);
  ASSERT_TRUE(a);
  ASSERT_TRUE(server_->call({{"op", "leave"}, {"identity", "41.desk"}, {"action", 0}}).has_value());
  auto ended = wait_for<room::Disconnected>(*a);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->reason, "the media server ended the session");
}

TEST_F(RoomJoin, AServerThatStopsAnsweringPingsEndsTheRoom) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory);
  ASSERT_TRUE(a);
  ASSERT_TRUE(server_->call({{"op", "mute-pongs"}, {"muted", true}}).has_value());
  // The client notices by its ping timeout, which has to run out within the 60 s that wait_for
  // allows.
  auto ended = wait_for<room::Disconnected>(*a);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->reason, "the media server stopped answering pings");
}

TEST_F(RoomJoin, ARevokedPermissionIsReportedAndRefusesPublishing) {
  auto factory = livekit_ffi::create_peer_connection_factory_with_options(false, false);
  auto a = join("41.desk", factory);
  ASSERT_TRUE(a);
  // The right changes while the room is joined, so the client has to follow this update and not
  // what it was told when joining.
  ASSERT_TRUE(server_->call({{"op", "permission"}, {"identity", "41.desk"}, {"can_publish", false}})
                  .has_value());
  auto revoked = wait_for<room::PermissionChanged>(*a);
  ASSERT_TRUE(revoked.has_value());
  EXPECT_FALSE(revoked->can_publish);
  auto microphone =
      factory->create_local_track("audio", "microphone", "audiotestsrc is-live=true wave=sine");
  EXPECT_FALSE(a->publish_track(microphone, {}).has_value());
  ASSERT_TRUE(server_->call({{"op", "permission"}, {"identity", "41.desk"}, {"can_publish", true}})
                  .has_value());
  auto restored = wait_for<room::PermissionChanged>(*a);
  ASSERT_TRUE(restored.has_value());
  // The event and the getter have to agree once the right is back.
  EXPECT_TRUE(restored->can_publish);
  EXPECT_TRUE(a->can_publish());
}

} // namespace
} // namespace room_test
