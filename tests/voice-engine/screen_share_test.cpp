// The own screen share's rules and its capture thread: the quality table and publication
// options, the sizes a grabbed picture becomes, the source list, and the thread capturing a
// window of the test's X server until the window closes.
#include "engine/screen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "native/peer_connection.hpp"
#include "room/room.hpp"
#include "rtc/audio_source.hpp"
#include "rtc/peer_connection_factory.hpp"
#include "voice-engine/bars_window.hpp"

// Xlib's status macro would shadow the result enum's member.
#undef Success

namespace screen_share_test {
namespace {

using namespace std::chrono_literals;
namespace screen = engine::screen;
namespace mp = media_protocol;
using client_core::call_types::StreamProfile;

// Polls `predicate` on the calling thread, so whatever it reads must be safe to read while another
// thread changes it. A predicate that is true at once returns without sleeping, and one that stays
// false costs about 20 s and then fails the caller's check instead of hanging the run.
template <typename Predicate> bool eventually(Predicate predicate) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The table is matched on the exact pair of height and rate, with no rounding to the nearest row.
// 900p30 fails on its height, while 1080p25 fails on its rate alone, since 1080 is a listed
// height.
TEST(ScreenShare, QualityTable) {
  struct Row {
    uint32_t height, fps;
    std::optional<screen::Quality> quality;
  };
  const Row rows[] = {
      {720, 15, screen::Quality{1280, 720, 3'000'000}},
      {1080, 30, screen::Quality{1920, 1080, 6'000'000}},
      {1440, 60, screen::Quality{2560, 1440, 20'000'000}},
      {2160, 60, screen::Quality{3840, 2160, 40'000'000}},
      {900, 30, std::nullopt},
      {1080, 25, std::nullopt},
      {0, 0, std::nullopt},
  };
  for (const Row &row : rows) {
    // The streamed text names the failing row, for example "1080p25", because every row shares
    // this one line.
    EXPECT_EQ(screen::quality_of(row.height, row.fps), row.quality) << row.height << "p" << row.fps;
  }
}

// The second argument of `publish_options` says whether the hardware encoder may be used: true
// gives H.264 in hardware here, false gives VP8 in software. The height and rate still set the
// bitrate through the quality table, so 2160p60 asks for 40,000,000.
TEST(ScreenShare, PublicationOptionsFollowTheQualityAndTheEncoder) {
  mp::StreamSettings settings{.height = 2160, .fps = 60, .profile = StreamProfile::motion};
  auto options = screen::publish_options(settings, true);
  EXPECT_EQ(options.max_bitrate, 40'000'000);
  EXPECT_EQ(options.max_framerate, 60U);
  EXPECT_FALSE(options.simulcast);
  EXPECT_EQ(options.source, 3);
  EXPECT_EQ(options.video_codec, "h264");
  EXPECT_EQ(options.backend, rtc::VideoEncoderBackend::Hardware);
  EXPECT_EQ(options.degradation, rtc::DegradationPreference::MaintainFramerateAndResolution);
  // The fallback is derived from the options already built, not from the settings. It swaps the
  // codec and the encoder backend and keeps the bitrate, so a retry asks for the same quality.
  const auto fallback = screen::fallback_options(options);
  EXPECT_EQ(fallback.video_codec, "vp8");
  EXPECT_EQ(fallback.backend, rtc::VideoEncoderBackend::Software);
  EXPECT_EQ(fallback.max_bitrate, 40'000'000);

  settings = {.height = 1080, .fps = 30, .profile = StreamProfile::clarity};
  options = screen::publish_options(settings, false);
  EXPECT_EQ(options.video_codec, "vp8");
  EXPECT_EQ(options.backend, rtc::VideoEncoderBackend::Software);
  EXPECT_EQ(options.degradation, rtc::DegradationPreference::MaintainResolution);
  // Only the profile changes from the case above, so the different result comes from it alone:
  // clarity gives up frame rate to keep the resolution, motion gives up resolution to keep the
  // frame rate.
  settings.profile = StreamProfile::motion;
  EXPECT_EQ(screen::publish_options(settings, false).degradation,
            rtc::DegradationPreference::MaintainFramerate);

  // Any value, the empty one too, keeps the share off the GPU.
  setenv("VELMORA_DISABLE_GPU_CAPTURE", "", 1);
  EXPECT_FALSE(screen::hardware_encoding_usable());
  // The environment belongs to the whole process, so a variable left set would change what later
  // tests in the same run see.
  unsetenv("VELMORA_DISABLE_GPU_CAPTURE");
}

TEST(ScreenShare, PicturesAreScaledDownToEvenSizesAndNeverUp) {
  struct Row {
    int32_t width, height;
    uint32_t limit;
    std::optional<screen::Size> size;
  };
  // The limit applies to the height, and the width follows in proportion: 5120x1440 at 1080 gives
  // 5120 * 1080 / 1440 = 3840. Odd results go down to the next even number: 2048 * 720 / 1537 is
  // 959.4, so the width becomes 958. A 1x1 picture would round down to nothing and has no size. A
  // side of 16384 is still accepted, 16385 is not, even though that picture is only 100 high.
  const Row rows[] = {
      {5120, 1440, 1080, screen::Size{3840, 1080}},
      {1366, 768, 1080, screen::Size{1366, 768}},
      {1365, 768, 1080, screen::Size{1364, 768}},
      {2560, 1440, 1080, screen::Size{1920, 1080}},
      {2048, 1537, 720, screen::Size{958, 720}},
      {3, 3, 1080, screen::Size{2, 2}},
      {1, 1, 1080, std::nullopt},
      {16385, 100, 2160, std::nullopt},
      {16384, 16384, 2160, screen::Size{2160, 2160}},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(screen::output_size(row.width, row.height, row.limit), row.size)
        << row.width << "x" << row.height;
  }
}

TEST(ScreenShare, SourcesAreAtMost128ScreensThenTheWindows) {
  // Two screens more than the list accepts. With the two windows below the result again has 130
  // entries, so the size alone would not show the cut; the checks at index 127 and 128 do, where
  // the last kept screen meets the first window.
  std::vector<rtc::CaptureSource> screens(130);
  for (uint64_t i = 0; i < screens.size(); ++i) {
    screens[i].id = 1000 + i;
  }
  const std::vector<rtc::CaptureSource> windows{{7, "Colour bars", 0}, {8, "", 0}};
  const auto list = screen::sources_from(screens, windows);
  ASSERT_EQ(list.size(), 130U);
  EXPECT_EQ(list[0], (mp::StreamSource{mp::StreamSourceKind::screen, 1000, "Display 1"}));
  EXPECT_EQ(list[127], (mp::StreamSource{mp::StreamSourceKind::screen, 1127, "Display 128"}));
  EXPECT_EQ(list[128], (mp::StreamSource{mp::StreamSourceKind::window, 7, "Colour bars"}));
  // A window without a title is named by its one-based place among the windows, here 2, not by its
  // place in the whole list, which would be 130.
  EXPECT_EQ(list[129], (mp::StreamSource{mp::StreamSourceKind::window, 8, "Display 2"}));

  // With this variable set, `sources` offers a single picker entry without an id, and the X
  // server's screens and windows are not listed.
  setenv("WAYLAND_DISPLAY", "", 1);
  EXPECT_EQ(screen::sources(),
            (std::vector<mp::StreamSource>{{mp::StreamSourceKind::system_picker, std::nullopt,
                                            "System picker / Системный выбор источника"}}));
  // Must be undone before the tests below, which expect `sources` to list the X server's own
  // screen and windows.
  unsetenv("WAYLAND_DISPLAY");
}

TEST(ScreenShare, TheXServersScreenAndWindowsAreListed) {
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  const auto list = screen::sources();
  // A lower bound, because the server may hold other windows too. The checks below therefore look
  // only at the two ends of the list: the first entry is the screen and the last is the window
  // just opened.
  ASSERT_GE(list.size(), 2U);
  EXPECT_EQ(list.front().kind, mp::StreamSourceKind::screen);
  EXPECT_EQ(list.front().name, "Display 1");
  EXPECT_EQ(list.back(),
            (mp::StreamSource{mp::StreamSourceKind::window, bars.id(), "Colour bars"}));
}

// Turns any outcome other than a report, such as a closed slot or a wait that ran out, into an
// empty optional. That compares unequal to every `Report`, so callers can test the result directly
// and a missing report fails the check.
std::optional<screen::Report> first_report(screen::ReportSlot &slot) {
  screen::Report report;
  if (slot.wait(20s, report) != screen::ReportSlot::Outcome::Report) {
    return std::nullopt;
  }
  return report;
}

TEST(ScreenShare, AWindowIsCapturedUntilItClosesAndThenTheShareHasFailed) {
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  auto slot = std::make_shared<screen::ReportSlot>();
  rtc::NativeVideoSource source({1920, 1080}, true);
  // Declared after the source and the slot so that it is destroyed before them, as locals go in
  // reverse order. The report has the window's own 320x240, since a picture below the 1080 limit
  // is not enlarged.
  screen::Capture capture({mp::StreamSourceKind::window, bars.id(), 1080, 30}, source, slot);
  EXPECT_EQ(first_report(*slot), screen::Report(screen::Size{320, 240}));
  // Nobody reads reports from here on. That alone must not count as a failure of the capture;
  // closing the window must.
  slot->close_receiver();
  EXPECT_FALSE(capture.failed());
  bars.close();
  // The capture thread notices the closed window in its own time, so the flag is polled rather
  // than read once.
  EXPECT_TRUE(eventually([&] { return capture.failed(); }));
}

TEST(ScreenShare, TheWholeScreenIsScaledToTheShareHeight) {
  auto slot = std::make_shared<screen::ReportSlot>();
  rtc::NativeVideoSource source({1280, 720}, false);
  const auto list = screen::sources();
  ASSERT_FALSE(list.empty());
  screen::Capture capture({mp::StreamSourceKind::screen, list.front().id, 720, 15}, source, slot);
  // This ties the test to the shape of the X server's screen: it must be at least 720 high with a
  // width 1.6 times its height. A screen of 1280x800, for example, gives 1280 * 720 / 800 = 1152.
  EXPECT_EQ(first_report(*slot), screen::Report(screen::Size{1152, 720}));
}

TEST(ScreenShare, ASourceNotListedOrMissingIsReportedAndTheThreadEnds) {
  // An id that no window is expected to have and no id at all must end alike, with the same text.
  for (const std::optional<uint64_t> id :
       {std::optional<uint64_t>(424242), std::optional<uint64_t>()}) {
    auto slot = std::make_shared<screen::ReportSlot>();
    rtc::NativeVideoSource source({1920, 1080}, true);
    screen::Capture capture({mp::StreamSourceKind::window, id, 1080, 30}, source, slot);
    EXPECT_EQ(first_report(*slot),
              screen::Report(std::string("Selected screen/window is no longer available")));
    screen::Report report;
    // The error is the last thing sent: a second wait finds the slot closed, which shows that the
    // sending side is gone and not merely silent.
    EXPECT_EQ(slot->wait(20s, report), screen::ReportSlot::Outcome::Closed);
  }
}

TEST(ScreenShare, NoCapturerOfTheKindIsUnavailable) {
  // The portal's picker outside a Wayland session.
  unsetenv("WAYLAND_DISPLAY");
  auto slot = std::make_shared<screen::ReportSlot>();
  rtc::NativeVideoSource source({1920, 1080}, true);
  screen::Capture capture({mp::StreamSourceKind::system_picker, std::nullopt, 1080, 30}, source,
                          slot);
  EXPECT_EQ(first_report(*slot), screen::Report(std::string("Screen capture unavailable")));
}

// The room as the share sees it: publications answered by script, every call recorded.
struct FakeRoom {
  // Held by both callbacks while they change the vectors. The tests read the vectors without it,
  // after `share` or `stop` has returned.
  std::mutex lock;
  std::vector<room::TrackPublishOptions> published;
  std::vector<std::string> unpublished;
  // Used up from the front, one for each publication. Once it is empty every publication succeeds
  // with "TR_share", so two tracks published without a script carry the same sid.
  std::vector<std::expected<std::string, std::string>> answers;

  // The callbacks keep a pointer to this object, so it must outlive each publisher made from it.
  // Separate calls, such as one for `share` and one for `stop`, write to the same records.
  screen::Publisher publisher() {
    return {[this](const std::shared_ptr<livekit_ffi::MediaStreamTrack> &,
                   const room::TrackPublishOptions &options)
                -> std::expected<std::string, std::string> {
              const std::lock_guard guard(lock);
              // Recorded before the answer is chosen, so refused attempts show up in `published`
              // too.
              published.push_back(options);
              auto answer = answers.empty() ? std::expected<std::string, std::string>("TR_share")
                                            : answers.front();
              if (!answers.empty()) {
                answers.erase(answers.begin());
              }
              return answer;
            },
            [this](const std::string &sid) {
              const std::lock_guard guard(lock);
              unpublished.push_back(sid);
            }};
  }
};

struct Publishing : ::testing::Test {
  rtc::PeerConnectionFactory factory = rtc::PeerConnectionFactory::with_options(false, false);
  FakeRoom room;
  // Once raised it stays raised for the rest of the test. Each test gets a new fixture and so
  // starts with a fresh flag.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  std::expected<std::unique_ptr<screen::Share>, std::string>
  share(mp::StreamSettings settings, screen::ShareLimits limits = {}) {
    // The id "s1" comes back in the video track's name, "screen-s1", and is the id that audio
    // blocks must carry to be accepted.
    return screen::publish(room.publisher(), factory.native(), "s1", settings, cancelled, true,
                           limits);
  }
};

TEST_F(Publishing, BadSettingsFailBeforeAnyCapture) {
  const mp::StreamSettings rows[] = {
      {.source = mp::StreamSourceKind::screen, .source_id = 1, .height = 900, .fps = 30},
      {.source = mp::StreamSourceKind::screen, .source_id = 1, .height = 1080, .fps = 25},
  };
  for (const auto &settings : rows) {
    EXPECT_EQ(share(settings).error(), "unsupported stream quality");
  }
  // The quality is valid here, so the missing id is what gets refused.
  EXPECT_EQ(share({.source = mp::StreamSourceKind::window, .height = 1080, .fps = 30}).error(),
            "select a screen or window");
  // The portal's picker needs no id; outside Wayland it has no capturer.
  EXPECT_EQ(
      share({.source = mp::StreamSourceKind::system_picker, .height = 1080, .fps = 30}).error(),
      "Screen capture unavailable");
  EXPECT_TRUE(room.published.empty());
}

TEST_F(Publishing, AFailedFirstPublicationIsRetriedAsVp8InSoftware) {
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  // The first attempt is refused and the second accepted, so the refusal does not reach the caller
  // and `share` succeeds.
  room.answers = {std::unexpected(std::string("no H.264 here")), std::string("TR_share")};
  auto live = share(
      {.source = mp::StreamSourceKind::window, .source_id = bars.id(), .height = 1080, .fps = 30});
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ((*live)->video_sid, "TR_share");
  ASSERT_EQ(room.published.size(), 2U);
  EXPECT_EQ(room.published[0].name, "screen-s1");
  EXPECT_EQ(room.published[0].source, 3);
  EXPECT_EQ(room.published[0].max_bitrate, 6'000'000);
  EXPECT_EQ(room.published[0].max_framerate, 30.0);
  EXPECT_EQ(room.published[0].encoder_backend,
            static_cast<int32_t>(rtc::VideoEncoderBackend::Hardware));
  EXPECT_EQ(room.published[1].encoder_backend,
            static_cast<int32_t>(rtc::VideoEncoderBackend::Software));
  // A sid that is not the share's own leaves it unchanged; the matching one below replaces it.
  // `stop` then has to unpublish the new sid, as the old one no longer names the track.
  screen::republished(**live, "TR_other", "TR_new");
  EXPECT_EQ((*live)->video_sid, "TR_share");
  screen::republished(**live, "TR_share", "TR_new");
  EXPECT_EQ((*live)->video_sid, "TR_new");
  screen::stop(std::move(*live), room.publisher());
  EXPECT_EQ(room.unpublished, std::vector<std::string>{"TR_new"});
}

TEST_F(Publishing, TwoFailuresGiveTheRoomsText) {
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  // Both attempts are used up, and the caller gets the text of the later one; "first" is dropped.
  room.answers = {std::unexpected(std::string("first")), std::unexpected(std::string("second"))};
  EXPECT_EQ(share({.source = mp::StreamSourceKind::window,
                   .source_id = bars.id(),
                   .height = 720,
                   .fps = 15})
                .error(),
            "second");
}

TEST_F(Publishing, NoFirstFrameInTimeIsAPermissionTimeoutAndACancelEndsTheWait) {
  // An unmapped window gives only temporary errors: no first frame.
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  XUnmapWindow(bars.display(), bars.id());
  // Xlib buffers requests. Without the sync the unmap might still be waiting when the capture
  // starts, and a first frame could get through.
  XSync(bars.display(), False);
  const mp::StreamSettings settings{
      .source = mp::StreamSourceKind::window, .source_id = bars.id(), .height = 1080, .fps = 30};
  EXPECT_EQ(share(settings, {.first_frame = std::chrono::milliseconds(300)}).error(),
            "Screen capture permission timed out");
  // It does not matter whether the flag rises before or during the wait, because it is never
  // lowered again. The timeout case has to come first for the same reason. This call keeps the
  // default limits, so the cancel ends it and not the short timeout.
  std::thread canceller([this] { cancelled->store(true); });
  EXPECT_EQ(share(settings).error(), "cancelled");
  canceller.join();
  EXPECT_TRUE(room.published.empty());
}

// Encodes samples as the feed expects them: 16 bits each, low byte first, then base64 with
// padding. {-2, 300} becomes the bytes FE FF 2C 01 and the text "/v8sAQ==".
std::string base64_of(const std::vector<int16_t> &samples) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes;
  for (const int16_t sample : samples) {
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) & 0xff));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
  }
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero in the word, and the matching characters are written as '='
    // below.
    const uint32_t word = (uint32_t{bytes[i]} << 16) |
                          (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                          (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0);
    out += alphabet[(word >> 18) & 63];
    out += alphabet[(word >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(word >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[word & 63] : '=';
  }
  return out;
}

TEST(SystemAudio, BlocksAreCheckedBeforeTheyAreQueued) {
  const std::vector<int16_t> two{-2, 300};
  EXPECT_EQ(screen::decode_block(base64_of(two)), two);
  // 32,768 characters carry 24,576 bytes, 6,144 sample pairs.
  EXPECT_EQ(screen::decode_block(std::string(32'768, 'A'))->size(), 12'288U);
  // One character over the limit. This length is not valid base64 either, yet the size is what
  // gets reported, so it is checked before anything is decoded.
  EXPECT_EQ(screen::decode_block(std::string(32'769, 'A')).error(), "Stream audio block too large");
  // A sample pair takes 4 bytes, two channels of 2 bytes each, and 6 is not a multiple of that.
  EXPECT_EQ(screen::decode_block("AAAAAAAA").error(), "Invalid stereo audio block"); // 6 bytes
  EXPECT_EQ(screen::decode_block("").error(), "Invalid stereo audio block");
  // 42 is the character code of '*', and the offset counts from zero.
  EXPECT_EQ(screen::decode_block("AA*A").error(), "Invalid symbol 42, offset 2.");
}

TEST(SystemAudio, BlocksBecomeWholeFramesTenMillisecondsApart) {
  std::vector<std::chrono::steady_clock::time_point> pushed;
  std::vector<std::vector<int16_t>> frames;
  // The first callback is the filter, which always fails here; the second receives the finished
  // frames. Frames are copied because the span is only a view of the feed's data.
  screen::SystemAudioFeed feed([](std::span<int16_t>) { return false; },
                               [&](std::span<const int16_t> frame) {
                                 pushed.push_back(std::chrono::steady_clock::now());
                                 frames.emplace_back(frame.begin(), frame.end());
                                 return true;
                               });
  std::vector<int16_t> block(700);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<int16_t>(i);
  }
  // A frame is 960 values, 480 stereo pairs or 10 ms at 48 kHz. The first 700 are not enough. The
  // second block makes 1400, which gives one frame and leaves 440 over. The 1480 values sent
  // further down bring that to 1920, exactly two more frames.
  EXPECT_TRUE(feed.take({block, false}));
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(feed.take({block, false}));
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(feed.pending(), 440U);
  EXPECT_EQ(frames[0][699], 699);
  // Value 700 of the frame is the first one of the second block, so the blocks are joined without
  // a gap.
  EXPECT_EQ(frames[0][700], 0);
  EXPECT_TRUE(feed.take({std::vector<int16_t>(2 * 960 - 440), false}));
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_EQ(feed.pending(), 0U);
  EXPECT_GE(pushed[2] - pushed[1], std::chrono::milliseconds(10));
  // A block marked as holding the call's sound goes through the filter, which fails here.
  EXPECT_FALSE(feed.take({std::vector<int16_t>(960), true}));
  // A block whose filtering fails is not passed on unfiltered: the frame count stays where it was.
  EXPECT_EQ(frames.size(), 3U);
}

TEST(SystemAudio, TheQueueHoldsEightBlocksAndAnEndedFeedClosesIt) {
  screen::PcmQueue queue;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(queue.try_put({{1, 2}, false}), screen::PcmQueue::Put::Queued);
  }
  EXPECT_EQ(queue.try_put({{1, 2}, false}), screen::PcmQueue::Put::Full);
  queue.close_receiver();
  // The queue was full a moment ago, but a closed receiver is reported as closed, so a sender can
  // tell a feed that is behind from one that has ended.
  EXPECT_EQ(queue.try_put({{1, 2}, false}), screen::PcmQueue::Put::Closed);
}

TEST_F(Publishing, SystemAudioIsPublishedBesideTheVideoAndItsBlocksAreChecked) {
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  auto live = share({.source = mp::StreamSourceKind::window,
                     .source_id = bars.id(),
                     .height = 1080,
                     .fps = 30,
                     .include_audio = true});
  ASSERT_TRUE(live) << live.error();
  ASSERT_EQ(room.published.size(), 2U);
  EXPECT_EQ(room.published[1].name, "system-audio");
  EXPECT_EQ(room.published[1].source, 4);
  EXPECT_FALSE(room.published[1].dtx);
  EXPECT_EQ(room.published[1].max_bitrate, 128'000);
  const std::string frame = base64_of(std::vector<int16_t>(960, 5));
  // Another stream's blocks are ignored; a bad one is refused and the share goes on.
  EXPECT_TRUE((*live)->audio_filtered("other", "bad", false));
  EXPECT_EQ((*live)->audio_filtered("s1", std::string(32'769, 'A'), false).error(),
            "Stream audio block too large");
  EXPECT_EQ((*live)->audio_filtered("s1", "AAAAAAAA", false).error(), "Invalid stereo audio block");
  EXPECT_TRUE((*live)->audio_filtered("s1", frame, false));
  EXPECT_TRUE((*live)->audio_filtered("s1", frame, true));
  screen::stop(std::move(*live), room.publisher());
  // Both tracks got the fake room's default sid, so this shows that two were unpublished but not
  // in which order.
  EXPECT_EQ(room.unpublished, (std::vector<std::string>{"TR_share", "TR_share"}));
}

TEST_F(Publishing, BlocksForAnEndedFeedReportThatTheInputStopped) {
  auto source = rtc::NativeAudioSource::create({}, 48'000, 2, 0);
  ASSERT_TRUE(source);
  auto queue = std::make_shared<screen::PcmQueue>();
  // Built by hand with a queue that no feed reads, so that the test decides when the receiving end
  // closes. One block fits easily in the queue's eight places.
  screen::Share live;
  live.stream_id = "s1";
  live.audio =
      screen::SystemAudio{factory.native()->create_audio_track("system-audio", source->native()),
                          "TR_audio", queue, source->native()};
  const std::string frame = base64_of(std::vector<int16_t>(960, 5));
  EXPECT_TRUE(live.audio_filtered("s1", frame, true));
  queue->close_receiver();
  EXPECT_EQ(live.audio_filtered("s1", frame, true).error(), "System audio input stopped");
  // Without system audio a block is ignored, after the size check.
  screen::Share silent;
  silent.stream_id = "s1";
  EXPECT_TRUE(silent.audio_filtered("s1", frame, false));
  EXPECT_EQ(silent.audio_filtered("s1", std::string(32'769, 'A'), false).error(),
            "Stream audio block too large");
}

} // namespace
} // namespace screen_share_test
