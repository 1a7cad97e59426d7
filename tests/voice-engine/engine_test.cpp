// The engine in one process against the stand-in media server on 127.0.0.1, its microphone and
// speaker on a PulseAudio server of the test's own; the other participant is a plain room client.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.hpp"
#include "engine/engine.hpp"
#include "engine_run.hpp"
#include "native/call_audio.hpp"
#include "native/peer_connection.hpp"
#include "native/video_encoder_factory.hpp"
#include "room/room.hpp"
#include "support/pulse_server.hpp"
#include "support/sfu/sfu_peer.hpp"
#include "support/temp_home.hpp"
#include "tone.hpp"

namespace engine_test {
namespace {

using namespace engine_run;
namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
using namespace std::chrono_literals;

// With the flag already up, the run has to end as a success. The empty event list shows that the
// stop is seen before even Devices goes out, the event that otherwise opens a call ahead of
// Connected.
TEST_F(Engine, AStopFlagRaisedBeforeTheStartEndsItWithoutAnEvent) {
  EngineRun run(url_, token_for("41.desk"), {}, true);
  EXPECT_TRUE(run.result().has_value());
  EXPECT_TRUE(run.events().empty());
}

TEST_F(Engine, AServerThatNeverAnswersTheJoinTimesOutWithoutShowingTheToken) {
  // The held join gets no answer, so the one second of the connection timeout below is what ends
  // the attempt.
  ASSERT_TRUE(server_->call({{"op", "hold-joins"}, {"muted", true}}).has_value());
  engine::Timeouts timeouts;
  timeouts.connection = 1s;
  // Far past the result's wait: only the cancelled join lets the engine end in time.
  timeouts.join_grace = 10min;
  const std::string token = token_for("41.desk");
  EngineRun run(url_, token, timeouts);
  // A command while connecting waits and is dropped with the call.
  run.command(mc::State{true, true});
  run.command({mc::RefreshDevices{}});
  const auto result = run.result();
  ASSERT_FALSE(result.has_value());
  // Comparing the whole text also proves that the token is not part of it.
  EXPECT_EQ(result.error(), "voice connection timed out");
  const auto events = run.events();
  // Exactly one event in all: neither the State nor the RefreshDevices sent while connecting left
  // a trace of its own before the timeout.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].is<me::Devices>());
}

TEST_F(Engine, ARefusedJoinEndsTheCallWithTheServersTextAndNeverTheToken) {
  // The second argument signs the token with a key other than the default one, so the server
  // refuses a token that is otherwise well formed.
  const std::string token = token_for("41.desk", "another key");
  EngineRun run(url_, token);
  const auto result = run.result();
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  // The error text comes from outside the engine here, so it cannot be compared with a fixed
  // string. The test asks for some text and searches it for the token.
  EXPECT_EQ(result.error().find(token), std::string::npos);
  EXPECT_EQ(run.count<me::Connected>(), 0u);
}

TEST_F(Engine, StopWhileConnectingEndsTheCallWithoutConnected) {
  ASSERT_TRUE(server_->call({{"op", "hold-joins"}, {"muted", true}}).has_value());
  engine::Timeouts timeouts;
  // Both limits lie far beyond the test's patience, so a result that arrives in time can have come
  // from nothing but the Stop command.
  timeouts.connection = 10min;
  timeouts.join_grace = 10min;
  EngineRun run(url_, token_for("41.desk"), timeouts);
  // Devices is sent before the connection stands. Waiting for it puts the Stop inside the
  // connecting phase, not ahead of the engine's start.
  ASSERT_TRUE(run.until_event<me::Devices>());
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
  EXPECT_EQ(run.count<me::Connected>(), 0u);
}

// The other participant: a room client with a 660 Hz tone of its own.
TEST_F(Engine, AVoiceCallWithLevelsSpeakersMuteAndStop) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  {
    // A snapshot in a scope of its own, since the name events is used again further down for a
    // later and longer list.
    const auto events = run.events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events[0].is<me::Devices>());
    EXPECT_FALSE(std::get<me::Devices>(events[0].value).recording.empty());
  }
  // The sine source is the microphone: its level shows.
  ASSERT_TRUE(run.until_event<me::MicrophoneLevel>(
      [](const me::MicrophoneLevel &level) { return level.level > 0.1F; }));

  Other bob;
  auto joined = room::Room::connect(bob.factory, url_, token_for("42.laptop"));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  bob.room = std::move(*joined);
  // Ann's microphone reaches Bob, published without RED.
  auto published = bob.wait([](const room::RoomEvent &event) {
    const auto *track = std::get_if<room::TrackPublished>(&event);
    return track != nullptr && track->publication.identity == "41.desk";
  });
  // Bob's room does not subscribe by itself: the publication is announced first, and
  // TrackSubscribed follows only after set_subscribed with that track's sid. The waits have to
  // keep this order.
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(std::get<room::TrackPublished>(*published).publication.source, 2);
  bob.room->set_subscribed(std::get<room::TrackPublished>(*published).publication.track_sid, true);
  ASSERT_TRUE(bob.wait([](const room::RoomEvent &event) {
    return std::holds_alternative<room::TrackSubscribed>(event);
  }));
  // Bob speaks: Ann's engine subscribes by itself and names him speaking.
  auto bob_sid = bob.room->publish_track(
      bob.factory->create_local_track("audio", "microphone",
                                      "audiotestsrc is-live=true wave=sine freq=660 volume=0.8"),
      {});
  ASSERT_TRUE(bob_sid.has_value()) << bob_sid.error();
  // The user id is the part of the identity before the dot, so "42.laptop" has to be reported as
  // 42.
  EXPECT_TRUE(run.until_event<me::Speaking>([](const me::Speaking &speaking) {
    return std::ranges::find(speaking.user_ids, 42) != speaking.user_ids.end();
  }));

  // Muted: every level from the next tick on is 0.0, about ten a second.
  run.command(mc::State{true, false});
  // Counted after the command was sent, but the engine may not have handled it yet, so a level
  // measured before the mute can still arrive after this count.
  const std::size_t before = run.count<me::MicrophoneLevel>();
  ASSERT_TRUE(run.until([&](const std::vector<mp::MediaEvent> &events) {
    return static_cast<std::size_t>(std::ranges::count_if(events, [](const mp::MediaEvent &e) {
             return e.is<me::MicrophoneLevel>();
           })) >= before + 12;
  }));
  const auto events = run.events();
  std::size_t seen = 0;
  for (const auto &event : events) {
    if (const auto *level = std::get_if<me::MicrophoneLevel>(&event.value)) {
      // One level beyond the count is let through for that reason. With before at 20, levels 1 to
      // 21 are not checked and the 22nd onwards must be 0.0; the wait above guarantees a 32nd, so
      // at least eleven are checked.
      if (++seen > before + 1) {
        EXPECT_EQ(level->level, 0.0F);
      }
    }
  }
  // The same state again sends nothing new and changes nothing.
  run.command(mc::State{true, false});
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
}

TEST_F(Engine, AServerLeaveEndsTheCallWithSuccess) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  // The leave carries no action here, and the engine takes it as a regular end of the call:
  // success and no Error event. The resume test sends the same operation with action 1 and the
  // call survives.
  ASSERT_TRUE(server_->call({{"op", "leave"}, {"identity", "41.desk"}}).has_value());
  EXPECT_TRUE(run.result().has_value());
  EXPECT_EQ(run.count<me::Error>(), 0u);
}

TEST_F(Engine, AParticipantWhoLeavesHasItsVideoStoppedOnlyWithAUserId) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  // Three identities that give no usable user id come first: zero, a negative number, and 300
  // digits that overflow any integer type. "42.laptop" is the one that counts, and it has to stay
  // last, because its VideoStopped marks the point at which the others have been dealt with.
  for (const std::string &identity :
       std::vector<std::string>{"0.guest", "-5", std::string(300, '9'), "42.laptop"}) {
    Other other;
    auto joined = room::Room::connect(other.factory, url_, token_for(identity));
    ASSERT_TRUE(joined.has_value()) << joined.error();
    other.room = std::move(*joined);
    // Closed before the next participant joins, so that the departures reach the engine in the
    // order of the list.
    other.room->close();
  }
  // The last one's stop comes after the others' silence.
  ASSERT_TRUE(run.until_event<me::VideoStopped>());
  const auto events = run.events();
  std::vector<int64_t> stopped;
  for (const auto &event : events) {
    if (const auto *video = std::get_if<me::VideoStopped>(&event.value)) {
      stopped.push_back(video->user_id);
    }
  }
  // Comparing the whole list checks both halves at once: 42 was reported exactly once, and none of
  // the other three was reported under some id.
  EXPECT_EQ(stopped, std::vector<int64_t>{42});
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
}

TEST_F(Engine, AResumeGivesReconnectingThenConnectedAndTheCallGoesOn) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  // Action 1 turns the leave into a request to resume the connection, so the engine must not end
  // the call as it does for a plain leave.
  ASSERT_TRUE(server_->call({{"op", "leave"}, {"identity", "41.desk"}, {"action", 1}}).has_value());
  ASSERT_TRUE(run.until([](const std::vector<mp::MediaEvent> &events) {
    const auto reconnecting = std::ranges::find_if(
        events, [](const mp::MediaEvent &event) { return event.is<me::Reconnecting>(); });
    // The search for Connected starts at the Reconnecting event. The Connected from the first join
    // is still in the list and would otherwise satisfy the wait before the resume had finished.
    return reconnecting != events.end() &&
           std::any_of(reconnecting, events.end(),
                       [](const mp::MediaEvent &event) { return event.is<me::Connected>(); });
  }));
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
  EXPECT_EQ(run.count<me::Error>(), 0u);
}

TEST_F(Engine, DeafenAndVolumesReachTheSpeaker) {
  using velmora::testing::carries;
  using velmora::testing::record_speaker;
  using velmora::testing::silent_at;
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  Other bob;
  auto joined = room::Room::connect(bob.factory, url_, token_for("42.laptop"));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  bob.room = std::move(*joined);
  auto bob_sid = bob.room->publish_track(
      bob.factory->create_local_track("audio", "microphone",
                                      "audiotestsrc is-live=true wave=sine freq=660 volume=0.8"),
      {});
  ASSERT_TRUE(bob_sid.has_value()) << bob_sid.error();
  // Both lambdas make a fresh recording of the speaker on each call, so they can be handed to
  // eventually, which repeats them until a changed setting has worked its way through to the
  // sound.
  const auto hears_bob = [&] { return carries(record_speaker(), 660, 440); };
  const auto bob_silent = [&] { return silent_at(record_speaker(), 660); };
  // The tone has to be heard once before the checks for silence mean anything; without this a Bob
  // who was never audible would pass them.
  ASSERT_TRUE(eventually(hears_bob));

  // Volumes: below the range is silence, one that is not a number plays at 1.0.
  run.command({mc::ParticipantVolume{42, -1.0}});
  EXPECT_TRUE(eventually(bob_silent));
  // This starts from the silence of the step before, so hearing Bob again shows that the new value
  // was applied and not merely ignored.
  run.command({mc::ParticipantVolume{42, std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_TRUE(eventually(hears_bob));
  // A volume for somebody else changes nothing here.
  run.command({mc::ParticipantVolume{77, 0.0}});

  // Deafened: nothing plays and the microphone is muted (its level 0.0).
  run.command(mc::State{false, true});
  EXPECT_TRUE(eventually(bob_silent));
  // By now the speaker is silent, so the deafening is known to be in force. Every level after this
  // count must be 0.0, and the one level of tolerance that the mute test needs is not needed here.
  const std::size_t before = run.count<me::MicrophoneLevel>();
  ASSERT_TRUE(run.until([&](const std::vector<mp::MediaEvent> &events) {
    return static_cast<std::size_t>(std::ranges::count_if(events, [](const mp::MediaEvent &e) {
             return e.is<me::MicrophoneLevel>();
           })) >= before + 5;
  }));
  std::size_t seen = 0;
  for (const auto &event : run.events()) {
    // The counter moves only for level events, because the right side of the && runs only when the
    // pointer is set. Events of other types do not shift the position.
    if (const auto *level = std::get_if<me::MicrophoneLevel>(&event.value);
        level && ++seen > before) {
      EXPECT_EQ(level->level, 0.0F);
    }
  }
  run.command(mc::State{false, false});
  EXPECT_TRUE(eventually(hears_bob));
  // Unchanged capture settings: the call goes on untouched.
  run.command({mc::Configure{}});
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
  for (const auto &event : run.events()) {
    EXPECT_FALSE(event.is<me::Error>());
  }
}

TEST_F(Engine, ShareAudioIsSubscribedOnlyWhileItsUserIsWatched) {
  using velmora::testing::carries;
  using velmora::testing::record_speaker;
  using velmora::testing::silent_at;
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  Other bob;
  auto joined = room::Room::connect(bob.factory, url_, token_for("42.laptop"));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  bob.room = std::move(*joined);
  // Name and source mark the track as the audio of a share, not a voice. The engine plays a voice
  // track without being asked, as the tests with a published microphone show, but this one has to
  // wait for WatchStream.
  room::TrackPublishOptions share_audio;
  share_audio.name = "screen_audio";
  share_audio.source = 4;
  auto sid = bob.room->publish_track(
      bob.factory->create_local_track("audio", "screen_audio",
                                      "audiotestsrc is-live=true wave=sine freq=660 volume=0.8"),
      share_audio);
  ASSERT_TRUE(sid.has_value()) << sid.error();
  const auto hears_share = [&] { return carries(record_speaker(), 660, 440); };
  // Nobody watched: the share's audio is not even subscribed.
  const auto packets_to_ann = [&] {
    // Gives -1 both when the stats call fails and when the track is not listed yet, so the test
    // for more than zero below holds only for a real count.
    auto stats = server_->call({{"op", "stats"}});
    return stats ? (*stats)["tracks"].value("42.laptop/screen_audio", int64_t{-1}) : -1;
  };
  // The share is sending before the speaker is recorded. Without this wait the silence could
  // simply mean that the tone had not started.
  ASSERT_TRUE(eventually([&] { return packets_to_ann() > 0; }));
  // Checked once and without eventually: the state must already hold, and a retry would let sound
  // at the beginning go unnoticed.
  EXPECT_TRUE(silent_at(record_speaker(), 660));

  run.command({mc::WatchStream{42}});
  EXPECT_TRUE(eventually(hears_share));
  // Its volume is the share volume, not the voice volume.
  run.command({mc::ParticipantVolume{42, 0.0}});
  EXPECT_TRUE(eventually(hears_share));
  run.command({mc::StreamVolume{42, 0.0}});
  EXPECT_TRUE(eventually([&] { return silent_at(record_speaker(), 660); }));
  // The volume has to be back at 1.0 and the tone audible before the next step. Otherwise the
  // silence expected after watching somebody else could still be the one from StreamVolume.
  run.command({mc::StreamVolume{42, 1.0}});
  EXPECT_TRUE(eventually(hears_share));
  // Watching nobody, or somebody not in the room, unsubscribes it again.
  run.command({mc::WatchStream{77}});
  EXPECT_TRUE(eventually([&] { return silent_at(record_speaker(), 660); }));
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
}

// Packets the stand-in has received of Ann's microphone.
int64_t microphone_packets(velmora::testing::SfuPeer &server) {
  auto stats = server.call({{"op", "stats"}});
  if (!stats || !stats->contains("tracks")) {
    return -1;
  }
  return (*stats)["tracks"].value("41.desk/microphone", int64_t{-1});
}

TEST_F(Engine, ARevokedPermissionStopsTheMicrophoneAndAGrantedOneStartsItAgain) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  // Two readings 300 ms apart must differ by more than three packets: 100 then 104 is flowing, 100
  // then 103 is not. The check for a negative first reading matters, since -1 followed by 3 would
  // otherwise pass as growth.
  const auto flowing = [&] {
    const int64_t first = microphone_packets(*server_);
    std::this_thread::sleep_for(300ms);
    return first >= 0 && microphone_packets(*server_) > first + 3;
  };
  // The flow has to be seen before the permission is taken away, so that the standstill afterwards
  // is a change and not a slow start.
  ASSERT_TRUE(eventually(flowing));
  ASSERT_TRUE(server_->call({{"op", "permission"}, {"identity", "41.desk"}, {"can_publish", false}})
                  .has_value());
  EXPECT_TRUE(eventually([&] { return !flowing(); }));
  ASSERT_TRUE(server_->call({{"op", "permission"}, {"identity", "41.desk"}, {"can_publish", true}})
                  .has_value());
  // No command is sent to the engine between the two permissions: it has to bring the microphone
  // back on its own.
  EXPECT_TRUE(eventually(flowing));
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
  EXPECT_EQ(run.count<me::Error>(), 0u);
}

// A white 320 x 320 JPEG from GStreamer's encoder, as Base64.
std::string white_jpeg() {
  // Calling this again is harmless, which matters because one test builds the picture twice in the
  // same process.
  gst_init(nullptr, nullptr);
  GstElement *pipeline = gst_parse_launch(
      "videotestsrc num-buffers=1 pattern=white ! video/x-raw,format=RGB,width=320,height=320 ! "
      "jpegenc ! appsink name=out sync=false",
      nullptr);
  // The lookup returns a reference of its own, which is why the sink is released separately from
  // the pipeline below.
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<uint8_t> bytes;
  // Blocks until the buffer is there or the stream has ended, in which case the pointer is null. A
  // sample that is returned belongs to the caller.
  if (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
    // The copy has to be made while the buffer is mapped, as the pointer is not valid after the
    // unmap.
    bytes.assign(map.data, map.data + map.size);
    gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    gst_sample_unref(sample);
  }
  // The pipeline must be brought to the NULL state before its last reference goes; GStreamer does
  // not allow a running element to be disposed of.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return common::encoding::base64(bytes);
}

// The far client's decoded camera frames.
std::vector<me::Camera> camera_events(EngineRun &run) {
  std::vector<me::Camera> out;
  for (const auto &event : run.events()) {
    if (const auto *camera = std::get_if<me::Camera>(&event.value)) {
      out.push_back(*camera);
    }
  }
  return out;
}

// Adds nothing to the fixture; it puts the camera and video tests into a suite of their own, which
// can be selected by name.
class EngineCamera : public Engine {};

TEST_F(EngineCamera, PublishedFramesReachAFarClientAndTheCommandsAnswerWithTheirGeneration) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  // Before any camera: frames are dropped silently, and off answers off.
  run.command({mc::CameraFrame{white_jpeg()}});
  // The generation 3 is the caller's number and comes back unchanged in the answer, which is how
  // an answer is matched to its command.
  run.command({mc::Camera{false, 3}});
  ASSERT_TRUE(run.until_event<me::Camera>());
  EXPECT_EQ(camera_events(run).back(), (me::Camera{false, 3}));
  // Read after the answer to the later command, so that the frame sent before it has had its turn
  // and would have left its error by now.
  EXPECT_EQ(run.count<me::Error>(), 0u);

  Other bob;
  auto joined = room::Room::connect(bob.factory, url_, token_for("42.laptop"));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  bob.room = std::move(*joined);

  run.command({mc::Camera{true, 4}});
  // The wait asks for generation 4 explicitly, because the answer with generation 3 is still in
  // the list and a wait for just any Camera event would return at once.
  ASSERT_TRUE(run.until([](const std::vector<mp::MediaEvent> &events) {
    return std::ranges::any_of(events, [](const mp::MediaEvent &event) {
      const auto *camera = std::get_if<me::Camera>(&event.value);
      return camera != nullptr && camera->generation == 4;
    });
  }));
  EXPECT_EQ(camera_events(run).back(), (me::Camera{true, 4}));

  // Ann's microphone is published as well, so the wait picks the track by its source and skips the
  // others.
  auto published = bob.wait([](const room::RoomEvent &event) {
    const auto *track = std::get_if<room::TrackPublished>(&event);
    return track != nullptr && track->publication.source == 1;
  });
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(std::get<room::TrackPublished>(*published).publication.name, "camera");
  bob.room->set_subscribed(std::get<room::TrackPublished>(*published).publication.track_sid, true);
  auto subscribed = bob.wait([](const room::RoomEvent &event) {
    const auto *track = std::get_if<room::TrackSubscribed>(&event);
    return track != nullptr && track->publication.source == 1;
  });
  ASSERT_TRUE(subscribed.has_value());
  auto video = livekit_ffi::media_to_video(std::get<room::TrackSubscribed>(*subscribed).track);
  ASSERT_TRUE(video);
  // Held by shared pointers because both the test and the sink use them. Frames are written while
  // the test runs, so the list may be read only with the mutex held.
  auto seen = std::make_shared<std::vector<FarFrames::Seen>>();
  auto seen_mutex = std::make_shared<std::mutex>();
  video->add_sink(
      livekit_ffi::new_native_video_sink(std::make_unique<FarFrames>(seen, seen_mutex)));

  // Keep-alive black frames first, then the white camera frames, all 320 x 320.
  const std::string white = white_jpeg();
  bool white_arrived = false;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!white_arrived && std::chrono::steady_clock::now() < until) {
    // The frame is sent again in every round: the first pictures Bob decodes can be the black
    // ones, and a single white frame might pass before his decoder is ready.
    run.command({mc::CameraFrame{white}});
    std::this_thread::sleep_for(50ms); // the camera's frame pace
    // Taken after the pause and released at the end of the round, so the sink is not kept waiting
    // while the test sleeps.
    std::lock_guard lock(*seen_mutex);
    // The threshold of 200 leaves room for the loss of two lossy codecs, JPEG and then the video
    // encoder, and is still far from black.
    white_arrived =
        std::ranges::any_of(*seen, [](const FarFrames::Seen &frame) { return frame.luma > 200; });
  }
  ASSERT_TRUE(white_arrived);
  {
    std::lock_guard lock(*seen_mutex);
    for (const FarFrames::Seen &frame : *seen) {
      EXPECT_EQ(frame.width, 320);
      EXPECT_EQ(frame.height, 320);
    }
  }

  // A bad frame is an error and the camera stays.
  run.command({mc::CameraFrame{"not base64!"}});
  ASSERT_TRUE(run.until_event<me::Error>(
      [](const me::Error &error) { return error.text.starts_with("Invalid symbol"); }));
  // On again: the new generation, nothing republished.
  run.command({mc::Camera{true, 5}});
  ASSERT_TRUE(run.until([](const std::vector<mp::MediaEvent> &events) {
    return std::ranges::any_of(events, [](const mp::MediaEvent &event) {
      const auto *camera = std::get_if<me::Camera>(&event.value);
      return camera != nullptr && camera->generation == 5;
    });
  }));
  EXPECT_EQ(camera_events(run).back(), (me::Camera{true, 5}));
  // Off: Bob hears of the unpublication.
  run.command({mc::Camera{false, 6}});
  ASSERT_TRUE(run.until([](const std::vector<mp::MediaEvent> &events) {
    return std::ranges::any_of(events, [](const mp::MediaEvent &event) {
      const auto *camera = std::get_if<me::Camera>(&event.value);
      return camera != nullptr && camera->generation == 6;
    });
  }));
  EXPECT_EQ(camera_events(run).back(), (me::Camera{false, 6}));
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
}

TEST_F(EngineCamera, ARefusedPublicationLeavesTheCameraOffWithTheRoomsText) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  ASSERT_TRUE(server_->call({{"op", "permission"}, {"identity", "41.desk"}, {"can_publish", false}})
                  .has_value());
  // The engine has heard of it once the microphone stops.
  const auto silent = [&] {
    const int64_t first = microphone_packets(*server_);
    std::this_thread::sleep_for(300ms);
    return first >= 0 && microphone_packets(*server_) <= first + 1;
  };
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The body is empty on purpose: the lambda sleeps between its readings, which paces the loop.
  while (!silent() && std::chrono::steady_clock::now() < until) {
  }
  run.command({mc::Camera{true, 7}});
  ASSERT_TRUE(run.until_event<me::Error>());
  const auto events = run.events();
  const auto camera = std::ranges::find_if(
      events, [](const mp::MediaEvent &event) { return event.is<me::Camera>(); });
  ASSERT_NE(camera, events.end());
  // The refusal still answers the command: same generation, but with the camera off, so the caller
  // is not left waiting for 7.
  EXPECT_EQ(std::get<me::Camera>(camera->value), (me::Camera{false, 7}));
  const auto error = std::ranges::find_if(
      events, [](const mp::MediaEvent &event) { return event.is<me::Error>(); });
  // Both iterators come from the same snapshot, so comparing them compares the order in which the
  // engine sent the two events.
  EXPECT_LT(camera, error) << "the answer comes before the error";
  EXPECT_EQ(std::get<me::Error>(error->value).text, "publishing is not allowed in this room");
  // No camera: its frames are dropped without a word.
  run.command({mc::CameraFrame{"not base64!"}});
  run.command({mc::Camera{false, 8}});
  ASSERT_TRUE(run.until([](const std::vector<mp::MediaEvent> &all) {
    return std::ranges::any_of(all, [](const mp::MediaEvent &event) {
      const auto *answer = std::get_if<me::Camera>(&event.value);
      return answer != nullptr && answer->generation == 8;
    });
  }));
  // Still the one error from the refusal. The undecodable frame was sent before generation 8 was
  // answered, so a complaint about it would show up here.
  EXPECT_EQ(run.count<me::Error>(), 1u);
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
}

TEST_F(EngineCamera, APublicationPastItsTimeGivesTheTimeoutText) {
  engine::Timeouts timeouts;
  timeouts.camera_publication = 0ms; // no answer can come within it
  EngineRun run(url_, token_for("41.desk"), timeouts);
  ASSERT_TRUE(run.until_event<me::Connected>());
  run.command({mc::Camera{true, 9}});
  ASSERT_TRUE(run.until_event<me::Error>(
      [](const me::Error &error) { return error.text == "Camera publication timed out"; }));
  // Read straight after the error without another wait, which relies on the off answer being sent
  // ahead of the error. The full comparison also rules out an earlier answer that claimed the
  // camera was on.
  EXPECT_EQ(camera_events(run), (std::vector<me::Camera>{{false, 9}}));
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
}

// The size of a Base64 JPEG, read from its header; none when it does not decode.
std::optional<std::pair<int, int>> jpeg_size(const std::string &text) {
  const auto bytes = common::encoding::decode_base64(text);
  if (!bytes) {
    return std::nullopt;
  }
  tjhandle decoder = tjInitDecompress();
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  const int failed =
      tjDecompressHeader3(decoder, bytes->data(), static_cast<unsigned long>(bytes->size()), &width,
                          &height, &subsampling, &colorspace);
  // Released before the result is looked at, so the decoder is freed on the failing path too.
  tjDestroy(decoder);
  if (failed != 0) {
    return std::nullopt;
  }
  return std::pair{width, height};
}

TEST_F(EngineCamera, AFarCameraArrivesAsSmallJpegsAtMostTenASecondAndStopsWithItsTrack) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  Other bob;
  // Bob has to encode video in this test, so his factory is given an encoder factory before he
  // connects and before the track is created.
  bob.factory->set_video_encoder_factory(std::make_shared<livekit_ffi::VideoEncoderFactory>());
  auto joined = room::Room::connect(bob.factory, url_, token_for("42.laptop"));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  bob.room = std::move(*joined);
  room::TrackPublishOptions options;
  options.name = "camera";
  options.source = 1;
  auto camera = bob.room->publish_track(
      bob.factory->create_local_track("video", "camera",
                                      "videotestsrc is-live=true pattern=ball ! "
                                      "video/x-raw,width=640,height=360,framerate=30/1"),
      options);
  ASSERT_TRUE(camera.has_value()) << camera.error();

  // 640 x 360 becomes 320 x 180, Bob's by his user id.
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.until([](const std::vector<mp::MediaEvent> &events) {
    return std::ranges::count_if(
               events, [](const mp::MediaEvent &event) { return event.is<me::VideoFrame>(); }) >= 5;
  }));
  // Taken directly after the wait, so the time spent decoding the pictures below does not count
  // towards the interval being checked.
  const auto elapsed = std::chrono::steady_clock::now() - first;
  std::vector<me::VideoFrame> frames;
  for (const auto &event : run.events()) {
    if (const auto *frame = std::get_if<me::VideoFrame>(&event.value)) {
      frames.push_back(*frame);
    }
  }
  ASSERT_GE(frames.size(), 5u);
  for (const me::VideoFrame &frame : frames) {
    EXPECT_EQ(frame.user_id, 42);
    EXPECT_EQ(jpeg_size(frame.jpeg), (std::pair{320, 180}));
  }
  // Conversions at least 100 ms apart: five of them took 400 ms at the very least.
  EXPECT_GE(elapsed, 400ms);

  // Unpublished: the camera stops for Ann.
  ASSERT_TRUE(bob.room->unpublish_track(*camera).has_value());
  ASSERT_TRUE(run.until_event<me::VideoStopped>(
      [](const me::VideoStopped &stopped) { return stopped.user_id == 42; }));
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
}

TEST_F(EngineCamera, AWatchedShareArrivesAsPixelsAndStopsWhenNoLongerWatched) {
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  Other bob;
  bob.factory->set_video_encoder_factory(std::make_shared<livekit_ffi::VideoEncoderFactory>());
  auto joined = room::Room::connect(bob.factory, url_, token_for("42.laptop"));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  bob.room = std::move(*joined);
  room::TrackPublishOptions options;
  options.name = "screen";
  options.source = 3;
  // The sid returned here is kept, as the share's events name their track as well as their user.
  auto share = bob.room->publish_track(
      bob.factory->create_local_track("video", "screen",
                                      "videotestsrc is-live=true pattern=smpte ! "
                                      "video/x-raw,width=322,height=182,framerate=15/1"),
      options);
  ASSERT_TRUE(share.has_value()) << share.error();

  // Watched: the share comes whole as RGBA pixels, cropped by the sender to a multiple of 4.
  run.command({mc::WatchStream{42}});
  ASSERT_TRUE(run.until_event<me::StreamPixels>());
  for (const auto &event : run.events()) {
    if (const auto *pixels = std::get_if<me::StreamPixels>(&event.value)) {
      EXPECT_EQ(pixels->user_id, 42);
      EXPECT_EQ(pixels->track_id, *share);
      // One element per pixel, not per byte. The width is widened before the multiplication so
      // that the product is computed in the larger type.
      EXPECT_EQ(pixels->pixels.size(), static_cast<std::size_t>(pixels->width) * pixels->height);
      EXPECT_GE(pixels->width, 2u);
    }
  }
  // No longer watched: it stops, and no pixels of it come after the stop.
  run.command({mc::WatchStream{std::nullopt}});
  ASSERT_TRUE(run.until_event<me::StreamStopped>(
      [&](const me::StreamStopped &stopped) { return stopped.track_id == *share; }));
  // Counted once the stop has been seen, then compared after the engine has ended. Equal numbers
  // mean that no late picture slipped out in between.
  const std::size_t pixels_at_stop = run.count<me::StreamPixels>();
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
  EXPECT_EQ(run.count<me::StreamPixels>(), pixels_at_stop);
}

} // namespace
} // namespace engine_test
