// The own screen share through the engine against the stand-in media server: the sources of the
// test's X server, a window of colour bars shared and received by a far client, the own preview
// while Ann watches herself, a window that closes mid-share, refused settings and a cancelled
// start.
#include "engine_run.hpp"

#include "voice-engine/bars_window.hpp"

namespace engine_share_test {
namespace {

using namespace engine_run;

template <class T> std::vector<T> all_of(EngineRun &run) {
  std::vector<T> out;
  for (const auto &event : run.events()) {
    if (const auto *found = std::get_if<T>(&event.value)) {
      out.push_back(*found);
    }
  }
  return out;
}

class EngineShare : public Engine {};

TEST_F(EngineShare, AWindowIsSharedSeenFarAwayAndInTheOwnPreviewUntilItCloses) {
  bars_window::BarsWindow bars(40, 40, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());

  run.command({mc::StreamSources{}});
  ASSERT_TRUE(run.until_event<me::StreamSources>());
  const auto lists = all_of<me::StreamSources>(run);
  EXPECT_TRUE(std::ranges::any_of(lists.back().sources, [&](const mp::StreamSource &source) {
    return source == mp::StreamSource{mp::StreamSourceKind::window, bars.id(), "Colour bars"};
  }));

  Other bob;
  auto joined = room::Room::connect(bob.factory, url_, token_for("42.laptop"));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  bob.room = std::move(*joined);

  run.command({mc::StreamStart{"s1",
                               {.source = mp::StreamSourceKind::window,
                                .source_id = bars.id(),
                                .height = 720,
                                .fps = 15,
                                .include_audio = true}}});
  ASSERT_TRUE(run.until_event<me::StreamState>(
      [](const me::StreamState &state) { return state.stream_id == "s1" && state.enabled; }));

  // The system-audio track may be announced before or after the video.
  bool audio_announced = false;
  const auto note_audio = [&](const room::RoomEvent &event) {
    const auto *track = std::get_if<room::TrackPublished>(&event);
    if (track != nullptr && track->publication.source == 4 &&
        track->publication.name == "system-audio") {
      audio_announced = true;
    }
  };
  auto published = bob.wait([&](const room::RoomEvent &event) {
    note_audio(event);
    const auto *track = std::get_if<room::TrackPublished>(&event);
    return track != nullptr && track->publication.source == 3;
  });
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(std::get<room::TrackPublished>(*published).publication.name, "screen-s1");
  bob.room->set_subscribed(std::get<room::TrackPublished>(*published).publication.track_sid, true);
  auto subscribed = bob.wait([&](const room::RoomEvent &event) {
    note_audio(event);
    const auto *track = std::get_if<room::TrackSubscribed>(&event);
    return track != nullptr && track->publication.source == 3;
  });
  ASSERT_TRUE(subscribed.has_value());
  auto video = livekit_ffi::media_to_video(std::get<room::TrackSubscribed>(*subscribed).track);
  ASSERT_TRUE(video);
  auto seen = std::make_shared<std::vector<FarFrames::Seen>>();
  auto seen_mutex = std::make_shared<std::mutex>();
  video->add_sink(
      livekit_ffi::new_native_video_sink(std::make_unique<FarFrames>(seen, seen_mutex)));
  // Keep-alive frames come at the nominal size; the window's own at its size.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(*seen_mutex);
    return std::ranges::any_of(*seen, [](const FarFrames::Seen &frame) {
      return frame.width == 320 && frame.height == 240;
    });
  }));

  // Ann watches herself: the own share's pixels, from the captured frames.
  run.command({mc::WatchStream{41}});
  ASSERT_TRUE(run.until_event<me::StreamPixels>([](const me::StreamPixels &pixels) {
    return pixels.user_id == 41 && pixels.width == 320 && pixels.height == 240;
  }));

  // System audio: a block 201 ms old is dropped unread; a fresh bad one is refused.
  const auto now_ms = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  run.command({mc::StreamAudio{"s1", now_ms() - 201, "not base64!", false}});
  run.command({mc::StreamAudio{"s1", now_ms(), "AAAAAAAA", false}});
  ASSERT_TRUE(run.until_event<me::Error>(
      [](const me::Error &error) { return error.text == "Invalid stereo audio block"; }));
  EXPECT_EQ(run.count<me::Error>(), 1U);
  EXPECT_TRUE(audio_announced || bob.wait([&](const room::RoomEvent &event) {
    note_audio(event);
    return audio_announced;
  }));

  bars.close();
  ASSERT_TRUE(run.until_event<me::Error>([](const me::Error &error) {
    return error.text == "Screen capture stopped; voice is still connected";
  }));
  EXPECT_TRUE(run.until_event<me::StreamState>(
      [](const me::StreamState &state) { return state.stream_id == "s1" && !state.enabled; }));
  EXPECT_TRUE(run.until_event<me::StreamStopped>(
      [](const me::StreamStopped &stopped) { return stopped.user_id == 41; }));
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
}

TEST_F(EngineShare, RefusedSettingsAndCancelledStartsEndWithTheStreamOff) {
  bars_window::BarsWindow bars(40, 40, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  EngineRun run(url_, token_for("41.desk"));
  ASSERT_TRUE(run.until_event<me::Connected>());
  run.command({mc::StreamStart{
      "bad", {.source = mp::StreamSourceKind::screen, .source_id = 1, .height = 900, .fps = 30}}});
  ASSERT_TRUE(run.until_event<me::Error>(
      [](const me::Error &error) { return error.text == "unsupported stream quality"; }));
  EXPECT_EQ(all_of<me::StreamState>(run).front(), (me::StreamState{"bad", false}));

  // An unmapped window never gives a first frame: the start waits until it is stopped.
  XUnmapWindow(bars.display(), bars.id());
  XSync(bars.display(), False);
  run.command({mc::StreamStart{"s2",
                               {.source = mp::StreamSourceKind::window,
                                .source_id = bars.id(),
                                .height = 1080,
                                .fps = 30}}});
  run.command({mc::StreamStop{"s2"}});
  ASSERT_TRUE(run.until_event<me::StreamState>(
      [](const me::StreamState &state) { return state.stream_id == "s2"; }));
  // A new start while one waits for its first frame cancels the waiting one without a word.
  run.command({mc::StreamStart{"s3",
                               {.source = mp::StreamSourceKind::window,
                                .source_id = bars.id(),
                                .height = 1080,
                                .fps = 30}}});
  run.command({mc::StreamStart{"s4",
                               {.source = mp::StreamSourceKind::window,
                                .source_id = bars.id(),
                                .height = 1080,
                                .fps = 30}}});
  // Commands are handled in order: once the sources are answered, s3 is cancelled and only then
  // does the window give frames.
  run.command({mc::StreamSources{}});
  ASSERT_TRUE(run.until_event<me::StreamSources>());
  XMapWindow(bars.display(), bars.id());
  bars.paint();
  ASSERT_TRUE(run.until_event<me::StreamState>(
      [](const me::StreamState &state) { return state.stream_id == "s4" && state.enabled; }));
  run.command({mc::Stop{}});
  EXPECT_TRUE(run.result().has_value());
  for (const auto &state : all_of<me::StreamState>(run)) {
    EXPECT_NE(state.stream_id, "s3");
    EXPECT_EQ(state.enabled, state.stream_id == "s4") << state.stream_id;
  }
  EXPECT_EQ(run.count<me::Error>(), 1U);
}

} // namespace
} // namespace engine_share_test
