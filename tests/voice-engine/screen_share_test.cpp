// The own screen share's rules and its capture thread: the quality table and publication
// options, the sizes a grabbed picture becomes, the source list, and the thread capturing a
// window of the test's X server until the window closes.
#include "engine/screen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <cstdlib>
#include <thread>

#include "room/room.hpp"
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
    EXPECT_EQ(screen::quality_of(row.height, row.fps), row.quality) << row.height << "p" << row.fps;
  }
}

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
  const auto fallback = screen::fallback_options(options);
  EXPECT_EQ(fallback.video_codec, "vp8");
  EXPECT_EQ(fallback.backend, rtc::VideoEncoderBackend::Software);
  EXPECT_EQ(fallback.max_bitrate, 40'000'000);

  settings = {.height = 1080, .fps = 30, .profile = StreamProfile::clarity};
  options = screen::publish_options(settings, false);
  EXPECT_EQ(options.video_codec, "vp8");
  EXPECT_EQ(options.backend, rtc::VideoEncoderBackend::Software);
  EXPECT_EQ(options.degradation, rtc::DegradationPreference::MaintainResolution);
  settings.profile = StreamProfile::motion;
  EXPECT_EQ(screen::publish_options(settings, false).degradation,
            rtc::DegradationPreference::MaintainFramerate);

  // Any value, the empty one too, keeps the share off the GPU.
  setenv("VELMORA_DISABLE_GPU_CAPTURE", "", 1);
  EXPECT_FALSE(screen::hardware_encoding_usable());
  unsetenv("VELMORA_DISABLE_GPU_CAPTURE");
}

TEST(ScreenShare, PicturesAreScaledDownToEvenSizesAndNeverUp) {
  struct Row {
    int32_t width, height;
    uint32_t limit;
    std::optional<screen::Size> size;
  };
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
  EXPECT_EQ(list[129], (mp::StreamSource{mp::StreamSourceKind::window, 8, "Display 2"}));

  setenv("WAYLAND_DISPLAY", "", 1);
  EXPECT_EQ(screen::sources(), (std::vector<mp::StreamSource>{
                                   {mp::StreamSourceKind::system_picker, std::nullopt,
                                    "System picker / Системный выбор источника"}}));
  unsetenv("WAYLAND_DISPLAY");
}

TEST(ScreenShare, TheXServersScreenAndWindowsAreListed) {
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  const auto list = screen::sources();
  ASSERT_GE(list.size(), 2U);
  EXPECT_EQ(list.front().kind, mp::StreamSourceKind::screen);
  EXPECT_EQ(list.front().name, "Display 1");
  EXPECT_EQ(list.back(), (mp::StreamSource{mp::StreamSourceKind::window, bars.id(), "Colour bars"}));
}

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
  screen::Capture capture({mp::StreamSourceKind::window, bars.id(), 1080, 30}, source, slot);
  EXPECT_EQ(first_report(*slot), screen::Report(screen::Size{320, 240}));
  slot->close_receiver();
  EXPECT_FALSE(capture.failed());
  bars.close();
  EXPECT_TRUE(eventually([&] { return capture.failed(); }));
  EXPECT_TRUE(capture.source_gone());
}

TEST(ScreenShare, TheWholeScreenIsScaledToTheShareHeight) {
  auto slot = std::make_shared<screen::ReportSlot>();
  rtc::NativeVideoSource source({1280, 720}, false);
  const auto list = screen::sources();
  ASSERT_FALSE(list.empty());
  screen::Capture capture({mp::StreamSourceKind::screen, list.front().id, 720, 15}, source, slot);
  EXPECT_EQ(first_report(*slot), screen::Report(screen::Size{1152, 720}));
}

TEST(ScreenShare, ASourceNotListedOrMissingIsReportedAndTheThreadEnds) {
  for (const std::optional<uint64_t> id : {std::optional<uint64_t>(424242), std::optional<uint64_t>()}) {
    auto slot = std::make_shared<screen::ReportSlot>();
    rtc::NativeVideoSource source({1920, 1080}, true);
    screen::Capture capture({mp::StreamSourceKind::window, id, 1080, 30}, source, slot);
    EXPECT_EQ(first_report(*slot), screen::Report(std::string("Selected screen/window is no longer available")));
    screen::Report report;
    EXPECT_EQ(slot->wait(20s, report), screen::ReportSlot::Outcome::Closed);
  }
}

TEST(ScreenShare, NoCapturerOfTheKindIsUnavailable) {
  // The portal's picker outside a Wayland session.
  unsetenv("WAYLAND_DISPLAY");
  auto slot = std::make_shared<screen::ReportSlot>();
  rtc::NativeVideoSource source({1920, 1080}, true);
  screen::Capture capture({mp::StreamSourceKind::system_picker, std::nullopt, 1080, 30}, source, slot);
  EXPECT_EQ(first_report(*slot), screen::Report(std::string("Screen capture unavailable")));
}

// The room as the share sees it: publications answered by script, every call recorded.
struct FakeRoom {
  std::mutex lock;
  std::vector<room::TrackPublishOptions> published;
  std::vector<std::string> unpublished;
  std::vector<std::expected<std::string, std::string>> answers;

  screen::Publisher publisher() {
    return {[this](const std::shared_ptr<livekit_ffi::MediaStreamTrack> &,
                   const room::TrackPublishOptions &options) -> std::expected<std::string, std::string> {
              const std::lock_guard guard(lock);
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
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  std::expected<std::unique_ptr<screen::Share>, std::string> share(mp::StreamSettings settings,
                                                                    screen::ShareLimits limits = {}) {
    return screen::publish(room.publisher(), factory.native(), "s1", settings, cancelled, true, limits);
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
  EXPECT_EQ(share({.source = mp::StreamSourceKind::window, .height = 1080, .fps = 30}).error(),
            "select a screen or window");
  // The portal's picker needs no id; outside Wayland it has no capturer.
  EXPECT_EQ(share({.source = mp::StreamSourceKind::system_picker, .height = 1080, .fps = 30}).error(),
            "Screen capture unavailable");
  EXPECT_TRUE(room.published.empty());
}

TEST_F(Publishing, AFailedFirstPublicationIsRetriedAsVp8InSoftware) {
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  room.answers = {std::unexpected(std::string("no H.264 here")), std::string("TR_share")};
  auto live = share({.source = mp::StreamSourceKind::window, .source_id = bars.id(), .height = 1080,
                     .fps = 30});
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ((*live)->video_sid, "TR_share");
  ASSERT_EQ(room.published.size(), 2U);
  EXPECT_EQ(room.published[0].name, "screen-s1");
  EXPECT_EQ(room.published[0].source, 3);
  EXPECT_EQ(room.published[0].max_bitrate, 6'000'000);
  EXPECT_EQ(room.published[0].max_framerate, 30.0);
  EXPECT_EQ(room.published[0].encoder_backend, static_cast<int32_t>(rtc::VideoEncoderBackend::Hardware));
  EXPECT_EQ(room.published[1].encoder_backend, static_cast<int32_t>(rtc::VideoEncoderBackend::Software));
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
  room.answers = {std::unexpected(std::string("first")), std::unexpected(std::string("second"))};
  EXPECT_EQ(share({.source = mp::StreamSourceKind::window, .source_id = bars.id(), .height = 720,
                   .fps = 15})
                .error(),
            "second");
}

TEST_F(Publishing, NoFirstFrameInTimeIsAPermissionTimeoutAndACancelEndsTheWait) {
  // An unmapped window gives only temporary errors: no first frame.
  bars_window::BarsWindow bars(10, 10, 320, 240, "Colour bars");
  ASSERT_TRUE(bars.ok());
  XUnmapWindow(bars.display(), bars.id());
  XSync(bars.display(), False);
  const mp::StreamSettings settings{.source = mp::StreamSourceKind::window, .source_id = bars.id(),
                                    .height = 1080, .fps = 30};
  EXPECT_EQ(share(settings, {.first_frame = std::chrono::milliseconds(300)}).error(),
            "Screen capture permission timed out");
  std::thread canceller([this] { cancelled->store(true); });
  EXPECT_EQ(share(settings).error(), "cancelled");
  canceller.join();
  EXPECT_TRUE(room.published.empty());
}

} // namespace
} // namespace screen_share_test
