// The attachment players over real GStreamer: media made per test with its test sources and
// ffmpeg, no sound server (the audio sink falls back).
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client_core/child_process.hpp"
#include "client_core/media_player.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/temp_home.hpp"
#include "support/test_clip.hpp"

namespace media_player_test {
namespace {

namespace fs = std::filesystem;
namespace mp = media_player;
namespace fake_api = velmora::testing::fake_api;
using mp::MediaPlayer;
using mp::MediaQualitySource;

// Runs a gst-launch description to its end; the error text when it failed.
std::string run_pipeline(const std::string &description) {
  EXPECT_TRUE(mp::initialize_gstreamer());
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
  // The parser can set an error and still hand back a partly built pipeline. The error is
  // therefore tested first, and the pipeline is released only if there is one.
  if (error != nullptr) {
    std::string text = error->message;
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return text;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  // Other messages are discarded while waiting. A null result means that neither the end nor an
  // error came within 60 seconds, which is reported as text so that a stuck pipeline fails the
  // test.
  GstMessage *message = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string text = message == nullptr ? "timed out" : "";
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError *failure = nullptr;
    gst_message_parse_error(message, &failure, nullptr);
    text = failure->message;
    g_error_free(failure);
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  // A pipeline has to be in NULL before its last reference goes. The change also makes filesink
  // close its file, so callers can open the finished media as soon as this returns.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return text;
}

fs::path media_folder() {
  const fs::path folder = velmora::testing::test_folder() / "media";
  fs::create_directories(folder);
  return folder;
}

// A second of 64 × 48 VP8 video.
fs::path make_webm(const std::string &name = "clip.webm", int frames = 30) {
  // 30 frames at 30 per second make the one second that the duration checks expect. The location
  // is quoted in the description so that a folder with blanks stays one value. The same name
  // overwrites the earlier file.
  const fs::path file = media_folder() / name;
  const std::string failed =
      run_pipeline("videotestsrc num-buffers=" + std::to_string(frames) +
                   " ! video/x-raw,width=64,height=48,framerate=30/1 ! vp8enc deadline=1 ! "
                   "webmmux ! filesink location=\"" +
                   file.string() + "\"");
  EXPECT_EQ(failed, "");
  return file;
}

// Half a second of Opus in Ogg.
fs::path make_ogg(const std::string &name = "tone.ogg") {
  // 24 buffers of 1000 samples at 48,000 per second are 24,000 / 48,000 = 0.5 s.
  const fs::path file = media_folder() / name;
  const std::string failed =
      run_pipeline("audiotestsrc num-buffers=24 samplesperbuffer=1000 ! audio/x-raw,rate=48000 ! "
                   "audioconvert ! opusenc ! oggmux ! filesink location=\"" +
                   file.string() + "\"");
  EXPECT_EQ(failed, "");
  return file;
}

// Polls the player (as the frame does) until `done` holds or `limit` passed.
bool poll_until(MediaPlayer &player, const std::function<bool(const mp::MediaSnapshot &)> &done,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
  // The steady clock keeps the limit right when the wall clock is changed. Each round takes a new
  // snapshot, and running out of time returns false, which some tests expect.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(player.poll())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// An error counts as finished too, so a broken playback ends the wait at once instead of using up
// the limit. Tests that wait with this must look at the error afterwards.
const auto finished = [](const mp::MediaSnapshot &s) { return s.finished || s.error; };

// Builds a picture of 2 × 1 pixels whose 8 bytes, alpha included, all hold the given value, so a
// frame can be told by one number. The sample keeps its own references to buffer and caps, hence
// both local ones are dropped. The caller owns the sample; the tests pass it to store_video_frame
// and do not release it themselves.
GstSample *rgba_sample(uint8_t red) {
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 2 * 1 * 4, nullptr);
  gst_buffer_memset(buffer, 0, red, 8);
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width",
                                      G_TYPE_INT, 2, "height", G_TYPE_INT, 1, nullptr);
  GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
  return sample;
}

// ---- glue ----------------------------------------------------------------------------------

TEST(GStreamerGlue, TwoThreadsStartGStreamerOnceWithOneOutcome) {
  // Both threads spin on this flag so that their calls overlap as closely as possible. Each writes
  // only its own result, and the results are read after the joins, so they need no lock.
  std::atomic<bool> go{false};
  std::expected<void, std::string> first, second;
  std::thread a([&] {
    while (!go) {
    }
    first = mp::initialize_gstreamer();
  });
  std::thread b([&] {
    while (!go) {
    }
    second = mp::initialize_gstreamer();
  });
  go = true;
  a.join();
  b.join();
  EXPECT_TRUE(first.has_value());
  EXPECT_TRUE(second.has_value());
  EXPECT_TRUE(gst_is_initialized());
  EXPECT_EQ(mp::initialize_gstreamer_error(), "");
}

// Its own process: the registry it starts with has no plugins at all.
TEST(GStreamerGlue, ARegistryWithoutThePlayerElementsIsRescannedOnceAndStillStarts) {
  // The variables must be set before GStreamer first starts in the process, because it reads them
  // then. Both plugin paths lead to an empty folder and the registry is a new file in it, so
  // plugins installed on the machine stay out.
  const fs::path empty = velmora::testing::test_folder() / "no-plugins";
  fs::create_directories(empty);
  ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", empty.c_str(), 1);
  ::setenv("GST_PLUGIN_PATH_1_0", empty.c_str(), 1);
  ::setenv("GST_REGISTRY_1_0", (empty / "registry.bin").c_str(), 1);
  EXPECT_TRUE(mp::initialize_gstreamer());
  EXPECT_EQ(mp::local_plugin_rescans(), 1);
  EXPECT_TRUE(mp::initialize_gstreamer());
  // Asking for the scan directly does nothing more either, since the first start has used it up:
  // the count stays at 1.
  mp::scan_local_gstreamer_plugins_once();
  EXPECT_EQ(mp::local_plugin_rescans(), 1);
  // The player then fails with its own text.
  const fs::path file = media_folder() / "any.webm";
  // The file has to exist, or the error could be the one for missing media. Its content does not
  // matter, as no pipeline gets made to read it.
  std::ofstream(file) << "x";
  const auto player = MediaPlayer::open_location_with_quality_sources(file.string(), {}, false);
  ASSERT_FALSE(player);
  EXPECT_EQ(player.error(), "Could not create GStreamer playbin3: no element \"playbin3\"");
}

TEST(GStreamerGlue, FramesFasterThanTakenKeepTheNewestAndAskOneRepaint) {
  ASSERT_TRUE(mp::initialize_gstreamer());
  mp::VideoFrames frames;
  int repaints = 0;
  EXPECT_FALSE(mp::store_video_frame(frames, rgba_sample(1))); // nobody registered yet
  // Takes the frame stored before anyone was registered, so that the next store finds no waiting
  // frame.
  EXPECT_TRUE(frames.take());
  frames.set_repaint([&] { ++repaints; });
  // The result says whether a repaint was asked for. Frame 10 asks; 20 and 30 each replace the
  // waiting frame without asking, as the repaint already due will fetch the newest. One repaint
  // thus shows 30, and only after the take does frame 40 ask again.
  EXPECT_TRUE(mp::store_video_frame(frames, rgba_sample(10)));
  EXPECT_FALSE(mp::store_video_frame(frames, rgba_sample(20)));
  EXPECT_FALSE(mp::store_video_frame(frames, rgba_sample(30)));
  EXPECT_EQ(repaints, 1);
  const auto frame = frames.take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 2u);
  EXPECT_EQ(frame->height, 1u);
  EXPECT_EQ(frame->rgba, std::vector<uint8_t>(8, 30));
  EXPECT_FALSE(frames.take());
  EXPECT_TRUE(mp::store_video_frame(frames, rgba_sample(40)));
  EXPECT_EQ(repaints, 2);
}

TEST(GStreamerGlue, OnlyHttpSourcesGetTheHeaderAndNoRedirects) {
  ASSERT_TRUE(mp::initialize_gstreamer());
  GstElement *http = gst_element_factory_make("souphttpsrc", nullptr);
  ASSERT_NE(http, nullptr);
  EXPECT_TRUE(mp::set_http_source_headers(http, "Bearer abc"));
  GstStructure *headers = nullptr;
  // Starts as the opposite of what is expected, so the check below passes only if the property was
  // really read and is off.
  gboolean redirects = TRUE;
  g_object_get(http, "extra-headers", &headers, "automatic-redirect", &redirects, nullptr);
  ASSERT_NE(headers, nullptr);
  EXPECT_STREQ(gst_structure_get_name(headers), "headers");
  EXPECT_STREQ(gst_structure_get_string(headers, "Authorization"), "Bearer abc");
  EXPECT_EQ(gst_structure_n_fields(headers), 1);
  EXPECT_FALSE(redirects);
  // Reading the property gave a copy of the structure, which belongs to the test.
  gst_structure_free(headers);
  // A new element carries a floating reference. Sinking it first turns that into an ordinary one,
  // which the unref then gives back.
  gst_object_unref(gst_object_ref_sink(http));

  GstElement *file = gst_element_factory_make("filesrc", nullptr);
  // A file source is refused with false instead of being given properties it does not have.
  EXPECT_FALSE(mp::set_http_source_headers(file, "Bearer abc"));
  gst_object_unref(gst_object_ref_sink(file));
}

// Matches on the signal alone, so a handler connected by any function counts. Handler ids are
// never 0, so 0 means that none was found. The answer holds for this pipeline only; a quality
// switch builds another.
bool has_source_setup_handler(GstElement *pipeline) {
  const guint signal = g_signal_lookup("source-setup", G_OBJECT_TYPE(pipeline));
  return g_signal_handler_find(pipeline, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr) !=
         0;
}

// A local file's source never gets a header, and a blank authorization installs none.
TEST(GStreamerGlue, ALocalPipelineOrABlankAuthorizationGetsNoHeaderHandler) {
  const fs::path a = make_webm("a.webm");
  const fs::path b = make_webm("b.webm");
  auto player = MediaPlayer::open_location_with_quality_sources(
      a.string(), {{"480p", a.string(), "Bearer abc"}, {"720p", b.string(), "Bearer abc"}}, false);
  ASSERT_TRUE(player) << player.error();
  EXPECT_FALSE(has_source_setup_handler(player->pipeline()));
  player->set_quality("720p");
  EXPECT_EQ(player->quality_label(), "720p");
  EXPECT_FALSE(has_source_setup_handler(player->pipeline()));
  EXPECT_EQ(player->poll().error, std::nullopt);
}

// The header goes with the request of an HTTP source opened on a URL; that source follows no
// redirect, so the header never reaches another host.
TEST(GStreamerGlue, AnHttpSourceSendsItsHeaderAndFollowsNoRedirect) {
  const fs::path clip = make_webm();
  std::string bytes;
  {
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Two servers with different base URLs stand for two hosts. The second has a working clip, so a
  // redirect that was followed would succeed and show in its request count.
  fake_api::FakeApi api;
  fake_api::FakeApi other;
  api.route("GET", "/media/clip.webm", fake_api::Reply::text(200, bytes, "video/webm"));
  api.route("GET", "/media/moved.webm",
            fake_api::Reply::redirect(302, other.base_url() + "/media/clip.webm"));
  other.route("GET", "/media/clip.webm", fake_api::Reply::text(200, bytes, "video/webm"));

  const std::string url = api.base_url() + "/media/clip.webm";
  auto player = MediaPlayer::open_location_with_quality_sources(
      url, {{"Original", url, "Bearer abc"}}, false);
  ASSERT_TRUE(player) << player.error();
  // The player was opened paused, yet its first frame is already there when the open returns, so
  // the request has been made and can be inspected.
  EXPECT_TRUE(player->take_latest_frame());
  auto requests = api.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto &request : requests)
    EXPECT_EQ(request.header("Authorization"), "Bearer abc") << request.target;

  // The first source with an authorization decides; a blank one sends nothing.
  auto first = MediaPlayer::open_location_with_quality_sources(
      url, {{"720p", url, std::nullopt}, {"480p", url, "Bearer first"}, {"360p", url, "Bearer x"}},
      false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(api.requests().back().header("Authorization"), "Bearer first");
  // Absent and blank are different. Above, the 720p source has no value, so the search went on to
  // "Bearer first". Here 720p has blanks: they end the search and no header is sent, although 480p
  // offers "Bearer x".
  auto blank = MediaPlayer::open_location_with_quality_sources(
      url, {{"720p", url, "  "}, {"480p", url, "Bearer x"}}, false);
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(api.requests().back().header("Authorization"), std::nullopt);

  const std::string moved = api.base_url() + "/media/moved.webm";
  auto redirected = MediaPlayer::open_location_with_quality_sources(
      moved, {{"Original", moved, "Bearer abc"}}, false);
  EXPECT_FALSE(redirected);
  // The failed open alone would not prove much; zero requests here shows that the second host was
  // never contacted, with or without the header.
  EXPECT_EQ(other.request_count(), 0u);
}

// Every HTTP source follows no redirect, with or without a header, and checks TLS strictly.
TEST(GStreamerGlue, AnHttpSourceWithoutHeaderIsHardenedToo) {
  ASSERT_TRUE(mp::initialize_gstreamer());
  const fs::path clip = make_webm("plain.webm");
  std::string bytes;
  {
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  fake_api::FakeApi api;
  api.route("GET", "/media/clip.webm", fake_api::Reply::text(200, bytes, "video/webm"));
  auto player = MediaPlayer::open_location_with_quality_sources(api.base_url() + "/media/clip.webm",
                                                                {}, false);
  ASSERT_TRUE(player) << player.error();
  // The handler is installed although no quality source and no header were given, because the
  // location is HTTP. For a local file the same check is false.
  ASSERT_TRUE(has_source_setup_handler(player->pipeline()));
  // The HTTP source playbin3 made, found among its elements.
  GstElement *source = nullptr;
  // The search goes through nested bins, as playbin3 does not hold its source directly.
  GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(player->pipeline()));
  GValue item = G_VALUE_INIT;
  // Ends at the first match or at any result other than OK, so a list that runs out leaves the
  // source null and the assertion below reports it.
  while (source == nullptr && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    auto *element = GST_ELEMENT(g_value_get_object(&item));
    // The source is recognised by its property, not by a type name. It gets a reference of its
    // own, because resetting the item drops the one that the iterator lent.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "automatic-redirect") != nullptr)
      source = GST_ELEMENT(gst_object_ref(element));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  ASSERT_NE(source, nullptr);
  // Both start as the opposite of the expected values, so neither check can pass on a value that
  // was never read.
  gboolean redirects = TRUE, strict = FALSE;
  g_object_get(source, "automatic-redirect", &redirects, "ssl-strict", &strict, nullptr);
  EXPECT_FALSE(redirects);
  EXPECT_TRUE(strict);
  gst_object_unref(source);
}

// A variant on a host that refuses it: the server's refusal is the error text.
TEST(GStreamerGlue, ARefusedHttpSourceGivesItsErrorText) {
  ASSERT_TRUE(mp::initialize_gstreamer());
  fake_api::FakeApi other;
  other.route("GET", "/media/private.webm", fake_api::Reply::status_only(401));
  const std::string elsewhere = other.base_url() + "/media/private.webm";
  auto refused = MediaPlayer::open_location_with_quality_sources(elsewhere, {}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not pause playback: Unauthorized");
  // One request means that the refusal was final: it was not tried again. With an empty source
  // list there was no authorization to send either.
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

TEST(GStreamerGlue, ThePreferredOutputIsKeptUntilReplaced) {
  EXPECT_EQ(mp::preferred_playback_device(), std::nullopt);
  mp::set_preferred_playback_device("alsa_output.test");
  EXPECT_EQ(mp::preferred_playback_device(), "alsa_output.test");
  // The preference is shared by the whole process, so it is cleared again for whatever runs after
  // this test.
  mp::set_preferred_playback_device(std::nullopt);
  EXPECT_EQ(mp::preferred_playback_device(), std::nullopt);
}

// ---- players -------------------------------------------------------------------------------

TEST(MediaPlayer, AWebmOpensOnItsFirstFrameAndPlaysToItsEndWithItsDuration) {
  const fs::path clip = make_webm();
  auto player = MediaPlayer::open_location_with_quality_sources(clip.string(), {}, false);
  ASSERT_TRUE(player) << player.error();
  EXPECT_EQ(player->location(), clip.string());
  // A paused open still delivers a picture. Its rows are packed without padding, so 64 × 48 pixels
  // of 4 bytes give exactly 12,288 bytes.
  const auto first = player->take_latest_frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->height, 48u);
  EXPECT_EQ(first->rgba.size(), 64u * 48u * 4u);
  auto snapshot = player->poll();
  EXPECT_FALSE(snapshot.playing);
  // No sources were passed; the empty list is shown as the single quality "Original".
  EXPECT_EQ(snapshot.quality_label, "Original");
  EXPECT_EQ(snapshot.quality_labels, std::vector<std::string>{"Original"});

  // Atomic because the callback may run on a thread other than the one that reads the count.
  std::atomic<int> repaints{0};
  player->repaint_on_video_frames([&] { ++repaints; });
  player->toggle_playback();
  // The finished state is accepted as well: the clip lasts one second, so on a busy machine it
  // could be over before a poll sees it playing.
  EXPECT_TRUE(poll_until(*player, [](const auto &s) { return s.playing || s.finished; }));
  ASSERT_TRUE(poll_until(*player, finished));
  snapshot = player->poll();
  EXPECT_EQ(snapshot.error, std::nullopt);
  EXPECT_TRUE(snapshot.finished);
  EXPECT_FALSE(snapshot.playing);
  ASSERT_TRUE(snapshot.duration);
  EXPECT_NEAR(*snapshot.duration, 1.0, 0.1);
  EXPECT_GE(repaints.load(), 1);

  // After the end it starts again from the beginning.
  player->toggle_playback();
  snapshot = player->poll();
  EXPECT_FALSE(snapshot.finished);
  // Near the start, not at the end: the pipeline may have played on a little by the poll.
  EXPECT_NEAR(snapshot.position, 0.0, 0.25);
  ASSERT_TRUE(poll_until(*player, finished));
  EXPECT_EQ(player->poll().error, std::nullopt);

  // Sought into the middle after its end it stays there (at the key frame before it), stopped,
  // as its button says: it neither plays on to the end again nor moves.
  player->pending_seek = 0.5;
  player->try_pending_seek(true);
  // Here the wait is meant to run out. Only half a second of the clip is left after the seek, so
  // two seconds would be enough to reach the end if it were still playing.
  EXPECT_FALSE(poll_until(*player, finished, std::chrono::seconds(2)));
  snapshot = player->poll();
  EXPECT_FALSE(snapshot.playing);
  // Only an upper bound is checked, as the key frame before 0.5 s may lie anywhere back to the
  // start.
  EXPECT_LE(snapshot.position, 0.5);
}

TEST(MediaPlayer, AnFfmpegMp4AndAnOggPlayToTheirEnd) {
  const fs::path mp4 = media_folder() / "clip.mp4";
  const auto made = velmora::testing::make_test_clip(mp4, "160x90", 15, 1);
  ASSERT_TRUE(made) << made.error();
  // The Ogg has no picture, so this also covers an open that cannot wait for a first video frame.
  // Both are opened playing, which is why nothing toggles them.
  for (const fs::path &file : {mp4, make_ogg()}) {
    auto player = MediaPlayer::open_location_with_quality_sources(file.string(), {}, true);
    ASSERT_TRUE(player) << file << ": " << player.error();
    ASSERT_TRUE(poll_until(*player, finished)) << file;
    const auto snapshot = player->poll();
    EXPECT_EQ(snapshot.error, std::nullopt) << file;
    EXPECT_TRUE(snapshot.duration) << file;
  }
}

TEST(MediaPlayer, ALocalHlsPlaylistPlaysToItsEnd) {
  const fs::path mp4 = media_folder() / "source.mp4";
  ASSERT_TRUE(velmora::testing::make_test_clip(mp4, "160x90", 15, 2));
  const fs::path hls = media_folder() / "hls";
  fs::create_directories(hls);
  // The streams are copied, not encoded again, so segments can be cut only at key frames the clip
  // already has. With fmp4 segments the header goes into init.mp4, which the player must fetch
  // through the playlist as well.
  auto made = client_core::child_process::run_captured({"ffmpeg",
                                                        "-hide_banner",
                                                        "-loglevel",
                                                        "error",
                                                        "-y",
                                                        "-i",
                                                        mp4.string(),
                                                        "-c",
                                                        "copy",
                                                        "-f",
                                                        "hls",
                                                        "-hls_time",
                                                        "1",
                                                        "-hls_playlist_type",
                                                        "vod",
                                                        "-hls_segment_type",
                                                        "fmp4",
                                                        "-hls_fmp4_init_filename",
                                                        "init.mp4",
                                                        "-hls_segment_filename",
                                                        (hls / "segment_%05d.m4s").string(),
                                                        (hls / "index.m3u8").string()},
                                                       {}, 0, 4096);
  ASSERT_TRUE(made && made->exit.success());
  auto player =
      MediaPlayer::open_location_with_quality_sources((hls / "index.m3u8").string(), {}, true);
  ASSERT_TRUE(player) << player.error();
  ASSERT_TRUE(poll_until(*player, finished, std::chrono::seconds(10)));
  EXPECT_EQ(player->poll().error, std::nullopt);
}

TEST(MediaPlayer, FilesThatCannotPlayGiveAnErrorText) {
  const fs::path text = media_folder() / "notes.mp4";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // file is opened.
  std::ofstream(text) << "these are not the frames you are looking for\n";
  const fs::path whole = make_webm("whole.webm");
  // Cut in its header, and cut where the demuxer waits for ever for the rest.
  const auto cut_at = [&](std::size_t size) {
    // The size is part of the name, so the cuts at 64 and 600 bytes are separate files and both
    // exist when the cases run.
    const fs::path cut = media_folder() / ("cut-" + std::to_string(size) + ".webm");
    std::ifstream in(whole, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(cut, std::ios::binary) << bytes;
    return cut.string();
  };
  struct Case {
    std::string location;
    std::string error; // empty: any text
  } cases[] = {
      {(media_folder() / "missing.webm").string(), "Media file was not found on this device."},
      {text.string(), ""},
      {cut_at(64), ""},
      {cut_at(600), ""},
      {"", ""},
      {"ftp://example.com/a.webm", ""},
  };
  for (const Case &c : cases) {
    auto player = MediaPlayer::open_location_with_quality_sources(c.location, {}, false);
    // A bad file may be refused by the open or fail only later, while the pipeline runs, and both
    // count. If neither happens within 5 seconds this stays empty and the assertion fails.
    std::optional<std::string> error;
    if (!player)
      error = player.error();
    else if (poll_until(
                 *player, [](const auto &s) { return s.error.has_value(); },
                 std::chrono::seconds(5)))
      error = player->poll().error;
    ASSERT_TRUE(error) << c.location;
    EXPECT_FALSE(error->empty()) << c.location;
    if (!c.error.empty()) {
      EXPECT_EQ(*error, c.error) << c.location;
    }
  }
}

TEST(MediaPlayer, QualitiesStartAt1080pThen720pThenTheFirst) {
  using Sources = std::vector<MediaQualitySource>;
  // The result is an index into the list, not a label. Blanks around a label are ignored, so "
  // 1080p " at index 1 wins over 720p at index 0; order matters only when neither of the two is
  // offered.
  EXPECT_EQ(mp::starting_quality(Sources{{"720p", "a", {}}, {" 1080p ", "b", {}}}), 1u);
  EXPECT_EQ(mp::starting_quality(Sources{{"480p", "a", {}}, {"720p", "b", {}}}), 1u);
  EXPECT_EQ(mp::starting_quality(Sources{{"Original", "a", {}}, {"480p", "b", {}}}), 0u);
  // Beyond the outer blanks the label must match in full: "1080" and "720 p" are unknown, so the
  // first entry is taken. An empty list has no index to give.
  EXPECT_EQ(mp::starting_quality(Sources{{"1080", "a", {}}, {"720 p", "b", {}}}), 0u);
  EXPECT_EQ(mp::starting_quality(Sources{}), std::nullopt);
}

TEST(MediaPlayer, TheQualityItOpenedOnIsTheOneShown) {
  const fs::path a = make_webm("a.webm");
  const fs::path b = make_webm("b.webm");
  auto player = MediaPlayer::open_location_with_quality_sources(
      b.string(), {{"480p", a.string(), {}}, {"720p", b.string(), {}}}, false);
  ASSERT_TRUE(player) << player.error();
  auto snapshot = player->poll();
  EXPECT_EQ(snapshot.quality_label, "720p");
  EXPECT_EQ(snapshot.quality_labels, (std::vector<std::string>{"480p", "720p"}));
  // The location follows the label: after the switch the snapshot names the file listed for 480p,
  // no longer the one passed to the open.
  player->set_quality("480p");
  snapshot = player->poll();
  EXPECT_EQ(snapshot.quality_label, "480p");
  EXPECT_EQ(snapshot.location, a.string());
  EXPECT_EQ(snapshot.error, std::nullopt);
}

// ---- pools ---------------------------------------------------------------------------------

TEST(MediaPlayerPool, APooledPlayerLoadsAnotherFileAndAThirdReleaseIsDropped) {
  const fs::path clip = make_webm();
  const fs::path tone = make_ogg();
  mp::MediaPlayerPool pool(2);
  // The result has two layers. An empty outer value, as here, means that the pool had no player
  // and one must be opened; an inner error means that a player was taken but could not load the
  // location.
  EXPECT_FALSE(pool.reuse_location(clip.string(), false).has_value());

  auto first = MediaPlayer::open_location_with_quality_sources(
      clip.string(), {{"720p", clip.string(), {}}, {"1080p", clip.string(), {}}}, true);
  ASSERT_TRUE(first) << first.error();
  // Values other than the defaults, so that the checks after the reuse can tell a reset from
  // settings that were never changed.
  first->volume = 0.5;
  first->set_playback_rate(2.0);
  // The player is moved into the pool, so the variable must not be used as a player after this.
  pool.release(std::move(*first));
  EXPECT_EQ(pool.idle(), 1u);

  auto reused = pool.reuse_location(tone.string(), true);
  ASSERT_TRUE(reused);
  ASSERT_TRUE(*reused) << reused->error();
  MediaPlayer &player = **reused;
  EXPECT_EQ(pool.idle(), 0u);
  EXPECT_EQ(player.location(), tone.string());
  // The two qualities of the previous file are gone; what remains is the single "Original" with an
  // empty location, though the player itself has the new one.
  EXPECT_EQ(player.quality_sources(),
            (std::vector<MediaQualitySource>{{"Original", "", std::nullopt}}));
  EXPECT_FALSE(player.muted);
  EXPECT_EQ(player.volume, 1.0);
  EXPECT_EQ(player.playback_rate(), 1.0);
  ASSERT_TRUE(poll_until(player, finished));
  EXPECT_EQ(player.poll().error, std::nullopt);

  // A location it cannot load drops the player.
  pool.release(std::move(player));
  auto missing = pool.reuse_location((media_folder() / "gone.webm").string(), true);
  ASSERT_TRUE(missing);
  ASSERT_FALSE(*missing);
  EXPECT_EQ(missing->error(), "Media file was not found on this device.");
  // The pool stays empty after the failure: the player is neither handed out nor put back.
  EXPECT_EQ(pool.idle(), 0u);

  // Three releases into a pool of two leave two idle; the surplus player is dropped instead of
  // enlarging the pool.
  for (int i = 0; i < 3; ++i) {
    auto opened = MediaPlayer::open_location_with_quality_sources(clip.string(), {}, false);
    ASSERT_TRUE(opened) << opened.error();
    pool.release(std::move(*opened));
  }
  EXPECT_EQ(pool.idle(), 2u);
}

// ---- start-up ------------------------------------------------------------------------------

void touch(const fs::path &file) {
  // The content is a stub on purpose: the lookups under test go by names, folders and permissions,
  // so no real library is needed.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "stub";
}

// A fresh folder standing for the executable's, with nothing writable by others on its way.
fs::path exe_folder(const std::string &name) {
  const fs::path folder = velmora::testing::test_folder() / "runtime" / name / "app";
  fs::create_directories(folder);
  // Folders are made under the user's umask, which may allow group writing, and a runtime folder
  // like that is rejected. Each level below the test folder is therefore set to 0755. The walk
  // ends because the path is built from test_folder() itself.
  for (fs::path at = folder; at != velmora::testing::test_folder(); at = at.parent_path())
    fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return folder;
}

TEST(GStreamerStartUp, PluginFoldersAreKnownByTheirLibraries) {
  const fs::path root = exe_folder("plugins");
  // A name counts when it begins with "gst" or "libgst", in any letter case, and ends like a
  // library. "gstreadme.txt" fails by its ending and "libfoo.so" by its beginning.
  struct Case {
    std::string file; // empty: an empty folder
    bool plugin;
  } cases[] = {
      {"libgstcoreelements.so", true},
      {"libgstvpx.so", true},
      {"LIBGSTVPX.SO", true},
      {"gstfoo.dylib", true},
      {"gstreadme.txt", false},
      {"libfoo.so", false},
      {"", false},
      {"libgsttypefindfunctions.dll", true},
  };
  int n = 0;
  for (const Case &c : cases) {
    // Each case has a numbered folder of its own, so a library from one case cannot make the next
    // one pass.
    const fs::path folder = root / std::to_string(n++);
    fs::create_directories(folder);
    if (!c.file.empty()) touch(folder / c.file);
    EXPECT_EQ(mp::is_gstreamer_plugin_dir(folder), c.plugin) << c.file;
  }
  EXPECT_FALSE(mp::is_gstreamer_plugin_dir(root / "missing"));
  touch(root / "file");
  EXPECT_FALSE(mp::is_gstreamer_plugin_dir(root / "file"));
}

TEST(GStreamerStartUp, RuntimeFoldersAreFoundOnceAndOnlyWhenNobodyElseCanWriteThem) {
  struct Case {
    std::string name;
    std::vector<std::string> files; // relative to the executable's folder
    fs::perms runtime_mode;         // of "gstreamer" when made
    std::vector<std::string> runtimes;
    std::vector<std::string> plugins;
  } cases[] = {
      {"none", {}, fs::perms::owner_all, {}, {}},
      {"bundled",
       {"gstreamer/lib/gstreamer-1.0/libgstcoreelements.so"},
       fs::perms::owner_all,
       {"gstreamer"},
       {"gstreamer", "gstreamer/lib/gstreamer-1.0"}},
      {"beside",
       {"gstreamer-1.0/libgstplayback.so", "lib/libgstreamer-1.0.so"},
       fs::perms::owner_all,
       {""},
       {"gstreamer-1.0"}},
      {"group-writable",
       {"gstreamer/lib/gstreamer-1.0/libgstcoreelements.so"},
       fs::perms::owner_all | fs::perms::group_write,
       {},
       {}},
      {"text-only", {"gstreamer/gstnotes.txt"}, fs::perms::owner_all, {}, {}},
  };
  for (const Case &c : cases) {
    const fs::path exe = exe_folder(c.name);
    for (const auto &file : c.files)
      touch(exe / file);
    // Done after the files are made, since that is what creates the folder, and set outright so
    // that the umask has no say. Cases without a "gstreamer" folder have nothing to change.
    if (fs::exists(exe / "gstreamer")) fs::permissions(exe / "gstreamer", c.runtime_mode);
    std::vector<fs::path> runtimes, plugins;
    // An empty name stands for the executable's folder itself. Appending "" to a path would add a
    // trailing separator, and the result would no longer compare equal.
    for (const auto &r : c.runtimes)
      runtimes.push_back((r.empty() ? exe : exe / r).lexically_normal());
    for (const auto &p : c.plugins)
      plugins.push_back((exe / p).lexically_normal());
    EXPECT_EQ(mp::local_gstreamer_runtime_dirs_from(exe), runtimes) << c.name;
    // The runtime's own folder "gstreamer" is a plugin folder only by its libraries.
    auto found = mp::local_gstreamer_plugin_dirs_from(exe);
    // Plugin folders are compared without regard to order, while the runtimes above must match in
    // order. Sorting also puts "gstreamer" ahead of "gstreamer/lib/gstreamer-1.0", which the erase
    // below relies on.
    std::sort(found.begin(), found.end());
    std::sort(plugins.begin(), plugins.end());
    if (c.name == "bundled") plugins.erase(plugins.begin()); // "gstreamer" holds no library
    EXPECT_EQ(found, plugins) << c.name;
  }
}

TEST(GStreamerStartUp, TheRuntimesVariablesComeFirstWithTheOldValuesKept) {
  const fs::path exe = exe_folder("variables");
  const fs::path runtime = exe / "gstreamer";
  touch(runtime / "lib" / "gstreamer-1.0" / "libgstcoreelements.so");
  // Only folders that exist are added to the variables, so each one expected below is made here.
  // None is made for GIO modules, which is why that variable has to stay unset.
  fs::create_directories(runtime / "bin");
  fs::create_directories(runtime / "share");
  touch(runtime / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner");
  const char *names[] = {
      "PATH",          "LD_LIBRARY_PATH",    "GST_PLUGIN_PATH",  "GST_PLUGIN_SYSTEM_PATH",
      "XDG_DATA_DIRS", "GST_PLUGIN_SCANNER", "GIO_EXTRA_MODULES"};
  // The values are copied into strings because a pointer from getenv may not survive a later
  // setenv. An empty optional remembers that the variable was unset, which is not the same as set
  // to nothing.
  std::vector<std::optional<std::string>> saved;
  for (const char *name : names)
    saved.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name))
                                      : std::nullopt);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("LD_LIBRARY_PATH", "/old/lib", 1);
  ::setenv("GST_PLUGIN_PATH", "/old/plugins", 1);
  ::unsetenv("GST_PLUGIN_SYSTEM_PATH");
  ::unsetenv("GIO_EXTRA_MODULES");
  mp::configure_gstreamer_runtime_from(exe);
  const std::string r = runtime.lexically_normal().string();
  const std::string plugins = r + "/lib/gstreamer-1.0";
  EXPECT_STREQ(std::getenv("PATH"), (r + "/bin:/usr/bin:/bin").c_str());
  EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"),
               (r + ":" + r + "/lib:" + r + "/bin:/old/lib").c_str());
  EXPECT_STREQ(std::getenv("GST_PLUGIN_PATH"), (plugins + ":/old/plugins").c_str());
  // This variable was unset before, so it holds the folder alone, with no separator left at its
  // end.
  EXPECT_STREQ(std::getenv("GST_PLUGIN_SYSTEM_PATH"), plugins.c_str());
  EXPECT_STREQ(std::getenv("GST_PLUGIN_SCANNER"),
               (r + "/libexec/gstreamer-1.0/gst-plugin-scanner").c_str());
  EXPECT_EQ(std::getenv("GIO_EXTRA_MODULES"), nullptr); // no such folder
  // Only the beginning is checked, as the test does not set this variable beforehand and what
  // follows depends on the machine.
  EXPECT_TRUE(std::string(std::getenv("XDG_DATA_DIRS")).starts_with(r + "/share"));

  // No runtime: nothing is touched; a path holding ":" leaves the variable alone.
  mp::configure_gstreamer_runtime_from(exe_folder("nothing"));
  EXPECT_STREQ(std::getenv("GST_PLUGIN_PATH"), (plugins + ":/old/plugins").c_str());
  // It is all or nothing: "/b:c" would be read as two entries, and because of it "/a" is not added
  // either.
  mp::prepend_env_paths("GST_PLUGIN_PATH", {"/a", "/b:c"});
  EXPECT_STREQ(std::getenv("GST_PLUGIN_PATH"), (plugins + ":/old/plugins").c_str());
  mp::prepend_env_paths("GST_PLUGIN_PATH", {});
  EXPECT_STREQ(std::getenv("GST_PLUGIN_PATH"), (plugins + ":/old/plugins").c_str());

  // The environment belongs to the whole process. The checks above do not return on failure, so
  // the old values come back even after a mismatch.
  for (std::size_t i = 0; i < std::size(names); ++i)
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
}

// ---- more of the player --------------------------------------------------------------------

// Caps always give a packed stride, so a short one shows as a buffer shorter than its rows.
TEST(GStreamerGlue, ASampleShorterThanItsPictureGivesNoFrame) {
  ASSERT_TRUE(mp::initialize_gstreamer());
  mp::VideoFrames frames;
  // A picture of 4 × 2 pixels with 4 bytes each needs 32 bytes and this buffer has 31. Reading it
  // by its caps would run one byte past the end.
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 4 * 2 * 4 - 1, nullptr);
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width",
                                      G_TYPE_INT, 4, "height", G_TYPE_INT, 2, nullptr);
  mp::store_video_frame(frames, gst_sample_new(buffer, caps, nullptr, nullptr));
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
  EXPECT_FALSE(frames.take());
  // A sample with neither caps nor buffer has no size to read, and gives no frame either.
  GstSample *no_caps = gst_sample_new(nullptr, nullptr, nullptr, nullptr);
  mp::store_video_frame(frames, no_caps);
  EXPECT_FALSE(frames.take());
  // The refused samples leave nothing behind: the next good one is stored and taken as usual.
  mp::store_video_frame(frames, rgba_sample(7));
  EXPECT_TRUE(frames.take());
}

TEST(MediaPlayer, QualitySourcesAreNormalised) {
  using Sources = std::vector<MediaQualitySource>;
  const MediaQualitySource original{"Original", "", std::nullopt};
  // Entries with a blank label or location are dropped, and a list left empty becomes "Original".
  // Of neighbours with the same label the first stays, so 720p a, 720p b gives only a; the two
  // 720p entries with 480p between them both stay. Blanks are ignored for the test only, and the
  // kept text is not trimmed.
  struct Case {
    Sources in, out;
  } cases[] = {
      {{}, {original}},
      {{{"720p", " ", {}}, {"1080p", "", "x"}}, {original}},
      {{{"  ", "a", {}}, {"720p", "b", {}}}, {{"720p", "b", {}}}},
      {{{"720p", "a", {}}, {"720p", "b", {}}}, {{"720p", "a", {}}}},
      {{{"720p", "a", {}}, {"480p", "b", {}}, {"720p", "c", {}}},
       {{"720p", "a", {}}, {"480p", "b", {}}, {"720p", "c", {}}}},
      {{{" 720p ", " a ", {}}}, {{" 720p ", " a ", {}}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mp::normalized_quality_sources(c.in), c.out);
}

// A 4 s clip; 30 fps, a key frame every 5 frames so seeks land near the asked time.
fs::path make_long_webm(const std::string &name) {
  // 120 frames at 30 per second give 4 s. Key frames at most 5 frames apart are about 0.17 s
  // apart, within the 0.25 s that the seek checks allow.
  const fs::path file = media_folder() / name;
  EXPECT_EQ(run_pipeline("videotestsrc num-buffers=120 ! "
                         "video/x-raw,width=64,height=48,framerate=30/1 ! "
                         "vp8enc deadline=1 keyframe-max-dist=5 ! webmmux ! filesink location=\"" +
                         file.string() + "\""),
            "");
  return file;
}

TEST(MediaPlayer, SpeedIsClampedToItsStepsAndPlaysAtHalfAndDouble) {
  const fs::path clip = make_webm("speed.webm");
  auto player = MediaPlayer::open_location_with_quality_sources(clip.string(), {}, false);
  ASSERT_TRUE(player) << player.error();
  // The first two values are outside the range and go to its ends, 2.0 and 0.25; 1.26 goes to the
  // step at 1.25. The snapshot must report the stored rate, not the one asked for.
  for (const auto &[asked, stored] :
       std::vector<std::pair<double, double>>{{3.0, 2.0}, {0.1, 0.25}, {1.26, 1.25}, {1.0, 1.0}}) {
    player->set_playback_rate(asked);
    EXPECT_NEAR(player->playback_rate(), stored, 1e-9) << asked;
    EXPECT_NEAR(player->poll().rate, stored, 1e-9) << asked;
  }
  for (double rate : {0.5, 2.0}) {
    auto played = MediaPlayer::open_location_with_quality_sources(clip.string(), {}, false);
    ASSERT_TRUE(played) << played.error();
    // The rate is set while paused, before the first start, and has to hold once playback begins.
    // The one-second clip then takes about 2 s at half speed and 0.5 s at double.
    played->set_playback_rate(rate);
    played->toggle_playback();
    ASSERT_TRUE(poll_until(*played, finished)) << rate;
    EXPECT_EQ(played->poll().error, std::nullopt) << rate;
    EXPECT_FALSE(played->poll().playing);
  }
}

TEST(MediaPlayer, ASeekWhilePausedLandsAndAQualitySwitchKeepsPositionVolumeAndPause) {
  const fs::path a = make_long_webm("long-a.webm");
  const fs::path b = make_long_webm("long-b.webm");
  auto player = MediaPlayer::open_location_with_quality_sources(
      a.string(), {{"480p", a.string(), {}}, {"720p", b.string(), {}}}, false);
  ASSERT_TRUE(player) << player.error();
  // The duration may not be known yet when the open returns, so it is polled for before it is
  // read.
  ASSERT_TRUE(poll_until(*player, [](const auto &s) { return s.duration.has_value(); }));
  EXPECT_NEAR(*player->poll().duration, 4.0, 0.1);
  // The starting label comes from the list and not from the location passed in: that one is listed
  // as 480p, yet 720p is current, as starting_quality prefers it when there is no 1080p.
  EXPECT_EQ(player->quality_label(), "720p");

  player->pending_seek = 2.0;
  // The field holds the wish and this call carries it out; the field is empty again once the seek
  // has been sent.
  player->try_pending_seek(true);
  EXPECT_EQ(player->pending_seek, std::nullopt);
  ASSERT_TRUE(poll_until(*player, [](const auto &s) { return std::abs(s.position - 2.0) < 0.25; }));
  EXPECT_FALSE(player->poll().playing);

  player->muted = true;
  player->volume = 0.4;
  // The two assignments change only the player's fields. This call hands them to the running
  // pipeline.
  player->apply_volume();
  // Blank, current and unknown labels change nothing.
  GstElement *before = player->pipeline();
  for (const char *label : {"", "  ", "720p", "4K"}) {
    player->set_quality(label);
    EXPECT_EQ(player->pipeline(), before) << label;
  }
  player->set_quality(" 480p ");
  EXPECT_NE(player->pipeline(), before);
  auto snapshot = player->poll();
  EXPECT_EQ(snapshot.quality_label, "480p");
  EXPECT_EQ(snapshot.error, std::nullopt);
  EXPECT_TRUE(snapshot.muted);
  EXPECT_EQ(snapshot.volume, 0.4);
  gboolean mute = FALSE;
  gdouble volume = 0;
  // Read from the new pipeline itself, since the snapshot could show the player's fields even if
  // the new pipeline had never been given them.
  g_object_get(player->pipeline(), "mute", &mute, "volume", &volume, nullptr);
  EXPECT_TRUE(mute);
  EXPECT_NEAR(volume, 0.4, 1e-9);
  // The position need not be back at once after a switch. The polling goes on until the new
  // pipeline has a duration and stands near 2 s again, without playing.
  ASSERT_TRUE(poll_until(*player, [](const auto &s) {
    return !s.playing && s.duration && std::abs(s.position - 2.0) < 0.25;
  }));
  GstState state = GST_STATE_NULL;
  // Waits up to 5 seconds for a state change still under way, so that the state compared is the
  // settled one.
  gst_element_get_state(player->pipeline(), &state, nullptr, 5 * GST_SECOND);
  EXPECT_EQ(state, GST_STATE_PAUSED);

  // At 0 s nothing is sought.
  auto fresh = MediaPlayer::open_location_with_quality_sources(
      a.string(), {{"480p", a.string(), {}}, {"720p", b.string(), {}}}, false);
  ASSERT_TRUE(fresh);
  // The player starts on 720p, so this is a real switch. With the position at 0 there is nothing
  // to restore and no seek is left waiting.
  fresh->set_quality("480p");
  EXPECT_EQ(fresh->pending_seek, std::nullopt);
  EXPECT_EQ(fresh->poll().position, 0.0);
}

TEST(MediaPlayer, ASwitchToAMissingQualityKeepsTheOldPipelineWithTheError) {
  const fs::path a = make_webm("kept.webm");
  auto player = MediaPlayer::open_location_with_quality_sources(
      a.string(), {{"720p", a.string(), {}}, {"480p", (media_folder() / "gone.webm").string(), {}}},
      false);
  ASSERT_TRUE(player) << player.error();
  GstElement *before = player->pipeline();
  // The failure shows in the next snapshot's error. Pipeline and label stay as they were, so the
  // label never names a quality that is not loaded.
  player->set_quality("480p");
  EXPECT_EQ(player->pipeline(), before);
  EXPECT_EQ(player->quality_label(), "720p");
  EXPECT_EQ(player->poll().error, "Media file was not found on this device.");
}

TEST(MediaPlayerPool, TheLastReleasedIsReusedAndAnIdlePlayerIsSilentInNull) {
  const fs::path a = make_webm("pool-a.webm");
  mp::MediaPlayerPool pool(2);
  std::vector<GstElement *> pipelines;
  for (int i = 0; i < 2; ++i) {
    auto opened = MediaPlayer::open_location_with_quality_sources(a.string(), {}, true);
    ASSERT_TRUE(opened) << opened.error();
    pool.release(std::move(*opened));
  }
  // The pool's players are checked through a reuse: a new pipeline, live again.
  auto reused = pool.reuse_location(a.string(), false);
  ASSERT_TRUE(reused && *reused);
  // Both players were released, so one is still idle after the reuse.
  EXPECT_EQ(pool.idle(), 1u);
  EXPECT_FALSE((*reused)->muted);
  EXPECT_EQ((*reused)->volume, 1.0);
  EXPECT_FALSE((*reused)->take_latest_frame().has_value() &&
               (*reused)->poll().location != a.string());
  MediaPlayer player = std::move(**reused);
  // Called directly, because a player inside the pool cannot be looked at. It is moved out of the
  // result first and stays with the test.
  player.prepare_for_reuse();
  EXPECT_TRUE(player.muted);
  EXPECT_EQ(player.volume, 0.0);
  // The stored picture is dropped too, so the next user of the player cannot be shown a frame of
  // the previous file.
  EXPECT_FALSE(player.take_latest_frame());
  // Starts at a value that the check would not accept. The zero timeout below does not wait, so
  // NULL must have been reached by the time prepare_for_reuse returned.
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(player.pipeline(), &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
}

// Players opened, switched, released and reused on several threads at once, some while still
// finding the stream's type: none may hang in its teardown.
TEST(MediaPlayerPool, ManyThreadsSwitchingAndReleasingNeverHang) {
  const fs::path a = make_webm("load-a.webm");
  const fs::path b = make_ogg("load-b.ogg");
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own pool, so pools are not shared here; what runs at the same time is
      // the opening, switching and teardown of separate players. Players still idle go with the
      // pool when the thread's function ends.
      mp::MediaPlayerPool pool(2);
      for (int i = 0; i < 4; ++i) {
        // Whether it opens playing alternates with round and thread, so playing and paused players
        // are being torn down side by side.
        auto player = MediaPlayer::open_location_with_quality_sources(
            a.string(), {{"720p", a.string(), {}}, {"480p", b.string(), {}}}, (i + t) % 2 == 0);
        // A failed open is passed over, as this test is about teardown; other tests check that
        // opening works.
        if (!player) continue;
        player->set_quality("480p");
        player->set_quality("720p"); // switched again before the first switch settled
        pool.release(std::move(*player));
        if (auto again = pool.reuse_location(i % 2 ? a.string() : b.string(), true);
            again && *again)
          pool.release(std::move(**again)); // released while typefinding
      }
      ++done;
    });
  // A teardown that hangs would keep its thread from ending and stop the test at this join. The
  // count below is reached only when all six threads have returned.
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(done.load(), 6);
}

} // namespace
} // namespace media_player_test
