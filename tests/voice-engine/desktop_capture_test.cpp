// Screen and window capture against the test's own X server: two XRandR monitors, a client
// window painting colour bars and listed in `_NET_CLIENT_LIST` as a window manager would, XShm
// grabs of both, and a window or monitor that goes away ending the capture.
#include "rtc/desktop_capturer.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

// Xlib's status macro would shadow the result enum's member.
#undef Success

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_portal.hpp"
#include "voice-engine/bars_window.hpp"

namespace desktop_capture_test {
namespace {

using namespace std::chrono_literals;
using bars_window::BarsWindow;
using bars_window::colours;

// Polls every 10 ms and returns false after 20 seconds. The predicate runs at least once and may
// act as well as look: ends_permanently grabs a frame on each round.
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

// Two monitors side by side on the 1280 × 800 screen, removed again at the end.
class TwoMonitors {
public:
  // Without a display names_ stays empty, so left() and right() throw from at() instead of giving
  // a wrong id.
  TwoMonitors() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
      return;
    }
    add("VELMORA-LEFT", 0, 0, 640, 800);
    add("VELMORA-RIGHT", 640, 0, 640, 800);
    // Waits until the server has handled the requests, because the capturer looks at the monitors
    // over its own connection.
    XSync(display_, False);
  }
  // The monitors live in the server and would outlast this connection. Left behind, they would
  // show up in the source lists of later tests.
  ~TwoMonitors() {
    if (display_ != nullptr) {
      for (Atom name : names_) {
        XRRDeleteMonitor(display_, DefaultRootWindow(display_), name);
      }
      XCloseDisplay(display_);
    }
  }
  // A copy would delete the same monitors and close the same connection twice.
  TwoMonitors(const TwoMonitors &) = delete;
  TwoMonitors &operator=(const TwoMonitors &) = delete;

  // A monitor's name atom doubles as its source id, which the screen test looks for in the
  // capturer's list.
  uint64_t left() const { return names_.at(0); }
  uint64_t right() const { return names_.at(1); }
  void remove_right() {
    XRRDeleteMonitor(display_, DefaultRootWindow(display_), names_.at(1));
    XSync(display_, False);
    // Keeps the destructor from deleting the monitor a second time, which would raise an X error,
    // and by default Xlib ends the process on one. After this right() throws.
    names_.pop_back();
  }

private:
  void add(const char *name, int x, int y, int width, int height) {
    // Zero outputs: the monitor is a plain rectangle of the screen, tied to no connector.
    XRRMonitorInfo *monitor = XRRAllocateMonitor(display_, 0);
    monitor->name = XInternAtom(display_, name, False);
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    // The physical size in millimetres, 640 / 4 = 160 wide; any plausible value will do, as no
    // test reads it.
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    XRRSetMonitor(display_, DefaultRootWindow(display_), monitor);
    // The atom is copied out before the structure holding it is freed.
    names_.push_back(monitor->name);
    XRRFreeMonitors(monitor);
  }

  Display *display_;
  std::vector<Atom> names_;
};

struct Results {
  std::vector<rtc::DesktopCaptureResult> all;
  rtc::DesktopCallback callback() {
    // Captures a plain pointer to this object, so Results has to stay in place for as long as
    // frames are being grabbed.
    return [this](rtc::DesktopCaptureResult result) { all.push_back(std::move(result)); };
  }
  const rtc::DesktopFrame *last_frame() const {
    // Null when nothing has arrived or the last result is an error. The pointer leads into the
    // vector, so the next result may invalidate it.
    return all.empty() ? nullptr : std::get_if<rtc::DesktopFrame>(&all.back());
  }
  bool last_is(rtc::DesktopCaptureError error) const {
    // Null for an empty list or a frame, so either of them counts as no match.
    const auto *got = all.empty() ? nullptr : std::get_if<rtc::DesktopCaptureError>(&all.back());
    return got != nullptr && *got == error;
  }
};

std::array<uint8_t, 3> pixel(const rtc::DesktopFrame &frame, int x, int y) {
  const auto data = frame.data();
  // Rows are stepped by the stride because they may carry padding past 4 * width. With a stride of
  // 2560, pixel (110, 200) starts at 200 * 2560 + 440 = 512440. The fourth byte of the pixel is
  // left out.
  const size_t at =
      static_cast<size_t>(y) * static_cast<size_t>(frame.stride()) + static_cast<size_t>(x) * 4;
  return {data[at], data[at + 1], data[at + 2]};
}

std::optional<rtc::DesktopCapturer> make(rtc::DesktopCaptureSourceType type) {
  return rtc::DesktopCapturer::create({type, true});
}

TEST(DesktopCapture, ScreensAreTheMonitorsAndAMonitorGrabShowsWhatIsOnIt) {
  TwoMonitors monitors;
  // Spans x from 700 to 1100, wholly inside the right monitor, which begins at 640.
  BarsWindow bars(700, 100, 400, 200, "Colour bars");
  ASSERT_TRUE(bars.ok());
  auto capturer = make(rtc::DesktopCaptureSourceType::Screen);
  ASSERT_TRUE(capturer);
  std::vector<uint64_t> ids;
  for (const auto &source : capturer->get_source_list()) {
    EXPECT_EQ(source.title, "");
    ids.push_back(source.id);
  }
  // Looks for the two ids instead of comparing whole lists, so further monitors on the server do
  // no harm.
  EXPECT_NE(std::ranges::find(ids, monitors.left()), ids.end());
  EXPECT_NE(std::ranges::find(ids, monitors.right()), ids.end());

  ASSERT_TRUE(capturer->select_source(monitors.right()));
  // A refused id must leave the earlier choice in force; the grab below still shows the right
  // monitor.
  EXPECT_FALSE(capturer->select_source(424242));
  Results results;
  capturer->start_capture(results.callback());
  capturer->capture_frame();
  const rtc::DesktopFrame *frame = results.last_frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width(), 640);
  EXPECT_EQ(frame->height(), 800);
  EXPECT_GE(frame->stride(), 4 * 640);
  EXPECT_EQ(frame->data().size(), static_cast<size_t>(frame->stride()) * 800);
  // The window's bars start 60 pixels into the right monitor, 100 each.
  for (int i = 0; i < 4; ++i) {
    // Samples the middle of each bar, x = 110, 210, 310 and 410 in monitor coordinates. Row 200 is
    // halfway down the window, which covers rows 100 to 300.
    EXPECT_EQ(pixel(*frame, 60 + i * 100 + 50, 200), colours[static_cast<size_t>(i)])
        << "bar " << i;
  }

  // The monitor goes away: the capture ends instead of grabbing another monitor.
  monitors.remove_right();
  // This grab adds to results.all, so frame must not be used from here on.
  capturer->capture_frame();
  EXPECT_TRUE(results.last_is(rtc::DesktopCaptureError::Permanent));
}

TEST(DesktopCapture, WindowsAreTheClientListWithTitlesAndAClosedWindowEndsTheCapture) {
  // The title goes beyond Latin-1, so it comes back intact only if it is read as UTF-8.
  BarsWindow bars(100, 50, 320, 240, "Colour bars — тест");
  ASSERT_TRUE(bars.ok());
  auto capturer = make(rtc::DesktopCaptureSourceType::Window);
  ASSERT_TRUE(capturer);
  const auto sources = capturer->get_source_list();
  ASSERT_EQ(sources.size(), 1U);
  EXPECT_EQ(sources[0].id, bars.id());
  EXPECT_EQ(sources[0].title, "Colour bars — тест");

  ASSERT_TRUE(capturer->select_source(bars.id()));
  Results results;
  capturer->start_capture(results.callback());
  capturer->capture_frame();
  const rtc::DesktopFrame *frame = results.last_frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width(), 320);
  EXPECT_EQ(frame->height(), 240);
  for (int i = 0; i < 4; ++i) {
    // Coordinates count from the window's own corner, not the screen's: four bars of 320 / 4 = 80
    // pixels have their middles at 40, 120, 200 and 280.
    EXPECT_EQ(pixel(*frame, i * 80 + 40, 120), colours[static_cast<size_t>(i)]) << "bar " << i;
  }

  bars.close();
  capturer->capture_frame();
  // The closed window has to give the permanent error, not a temporary one that would keep a
  // caller trying.
  EXPECT_TRUE(results.last_is(rtc::DesktopCaptureError::Permanent));
}

TEST(DesktopCapture, ASecondStartReplacesTheCallback) {
  auto capturer = make(rtc::DesktopCaptureSourceType::Screen);
  ASSERT_TRUE(capturer);
  Results first;
  Results second;
  capturer->start_capture(first.callback());
  capturer->start_capture(second.callback());
  capturer->capture_frame();
  EXPECT_TRUE(first.all.empty());
  ASSERT_NE(second.last_frame(), nullptr);
  // No source was selected, and the grab is then the full width of the screen, not one monitor.
  // This also relies on TwoMonitors having cleaned up.
  EXPECT_EQ(second.last_frame()->width(), 1280);
}

TEST(DesktopCapture, UnknownTypeGivesNoCapturer) {
  // The cast makes a value outside the named types, which has to give an empty optional instead of
  // a capturer of some default kind.
  EXPECT_FALSE(
      rtc::DesktopCapturer::create({static_cast<rtc::DesktopCaptureSourceType>(3), false}));
}

TEST(DesktopCapture, ResultCodesMapToFramesOrErrors) {
  Results results;
  rtc::DesktopCapturerCallbackWrapper wrapper(results.callback());
  const auto frame = [] {
    // Two rows with a stride of 12 make 24 bytes: 8 of pixels and 4 of padding in each row.
    return std::make_unique<livekit_ffi::DesktopFrame>(2, 2, 12, std::vector<uint8_t>(24, 7));
  };
  wrapper.on_capture_result(livekit_ffi::CaptureResult::Success, frame());
  ASSERT_NE(results.last_frame(), nullptr);
  // The padding past 4 × width belongs to the view.
  EXPECT_EQ(results.last_frame()->data().size(), 24U);
  // A frame comes along here, yet the error code decides and the frame is dropped.
  wrapper.on_capture_result(livekit_ffi::CaptureResult::ErrorTemporary, frame());
  EXPECT_TRUE(results.last_is(rtc::DesktopCaptureError::Temporary));
  wrapper.on_capture_result(livekit_ffi::CaptureResult::ErrorPermanent, nullptr);
  EXPECT_TRUE(results.last_is(rtc::DesktopCaptureError::Permanent));
  // A code outside the enum is taken as permanent, so an unknown result ends the capture.
  wrapper.on_capture_result(static_cast<livekit_ffi::CaptureResult>(7), frame());
  EXPECT_TRUE(results.last_is(rtc::DesktopCaptureError::Permanent));

  rtc::DesktopCapturerCallbackWrapper throwing([](rtc::DesktopCaptureResult) { throw 1; });
  // The wrapper has to swallow what the callback throws; an exception escaping here would fail the
  // test.
  throwing.on_capture_result(livekit_ffi::CaptureResult::Success, frame());
}

TEST(DesktopCapture, FrameRateCapIsOneToSixty) {
  EXPECT_EQ(rtc::clamp_frame_rate(0), 1U);
  // A rate inside the range passes unchanged, and 61 is the first value to be cut.
  EXPECT_EQ(rtc::clamp_frame_rate(30), 30U);
  EXPECT_EQ(rtc::clamp_frame_rate(61), 60U);
  EXPECT_EQ(rtc::clamp_frame_rate(1000), 60U);
}

TEST(DesktopCapture, AWaylandCapturerRunsAMainLoopThreadUntilDropped) {
  // The count covers the whole process, so the figures below hold only if no loop of an earlier
  // test is still running.
  ASSERT_EQ(rtc::running_capture_loops(), 0U);
  unsetenv("WAYLAND_DISPLAY");
  {
    auto capturer = make(rtc::DesktopCaptureSourceType::Screen);
    ASSERT_TRUE(capturer);
    Results results;
    capturer->start_capture(results.callback());
    EXPECT_EQ(rtc::running_capture_loops(), 0U);
  }
  // This variable switches the capturer to the main-loop path, so it is set before the next one is
  // made.
  setenv("WAYLAND_DISPLAY", "", 1);
  {
    auto capturer = make(rtc::DesktopCaptureSourceType::Screen);
    ASSERT_TRUE(capturer);
    Results results;
    capturer->start_capture(results.callback());
    EXPECT_EQ(rtc::running_capture_loops(), 1U);
    // A restart quits the first loop: one thread stays.
    capturer->start_capture(results.callback());
    // The first loop's thread winds down on its own time, so the count may briefly read 2 and has
    // to be polled.
    EXPECT_TRUE(eventually([] { return rtc::running_capture_loops() == 1; }));
  }
  unsetenv("WAYLAND_DISPLAY");
  // The capturer went out of scope above, and its thread may end a little later.
  EXPECT_TRUE(eventually([] { return rtc::running_capture_loops() == 0; }));
}

// The portal path: the desktop portal is played by the fake on the test's private bus.
class PortalCapture : public ::testing::Test {
protected:
  void SetUp() override { setenv("WAYLAND_DISPLAY", "", 1); }
  // GoogleTest calls this even after a failed ASSERT, so the variable does not leak into tests
  // that expect plain X11.
  void TearDown() override { unsetenv("WAYLAND_DISPLAY"); }

  // Grabs until the capture gives something else than a temporary error.
  static bool ends_permanently(rtc::DesktopCapturer &capturer, Results &results) {
    return eventually([&] {
      // Each round adds a result, so the temporary errors given while the dialog is pending pile
      // up in results.all before the permanent one.
      capturer.capture_frame();
      return results.last_is(rtc::DesktopCaptureError::Permanent);
    });
  }
};

TEST_F(PortalCapture, ARefusedDialogEndsTheCaptureAndTheLoopThreadGoesWithTheCapturer) {
  // In the portal protocol a response code of 1 means that the user cancelled the dialog.
  velmora::testing::FakePortal portal({.start = {.code = 1}});
  ASSERT_TRUE(portal.start());
  {
    auto capturer = make(rtc::DesktopCaptureSourceType::Generic);
    ASSERT_TRUE(capturer);
    // Generic sources are picked in the portal's own dialog, so there is nothing to list.
    EXPECT_TRUE(capturer->get_source_list().empty());
    Results results;
    capturer->start_capture(results.callback());
    EXPECT_EQ(rtc::running_capture_loops(), 1U);
    ASSERT_TRUE(ends_permanently(*capturer, results));
    // Compared after the permanent error, when the exchange is over. The list stops at Start,
    // which shows that no PipeWire stream was opened after the refusal.
    EXPECT_EQ(portal.methods(),
              (std::vector<std::string>{"CreateSession", "SelectSources", "Start"}));
    const auto select = portal.service().wait_for("SelectSources", 1s);
    ASSERT_TRUE(select);
    // Monitors and windows, one of them, the cursor drawn in.
    EXPECT_NE(select->printed.find("'types': <uint32 3>"), std::string::npos) << select->printed;
    EXPECT_NE(select->printed.find("'multiple': <false>"), std::string::npos);
    // Cursor modes are bits: 1 is hidden and 2 is embedded. The types above are bits too, 1 for
    // monitors plus 2 for windows.
    EXPECT_NE(select->printed.find("'cursor_mode': <uint32 2>"), std::string::npos);
  }
  EXPECT_TRUE(eventually([] { return rtc::running_capture_loops() == 0; }));
}

TEST_F(PortalCapture, AnAcceptedDialogOpensThePipeWireStreamAndDroppingClosesTheSession) {
  // Offers just the hidden cursor mode. The portal is declared before the capturer, so it is still
  // there to answer when the capturer closes its session.
  velmora::testing::FakePortal portal({.cursor_modes = 1});
  ASSERT_TRUE(portal.start());
  auto capturer = rtc::DesktopCapturer::create({rtc::DesktopCaptureSourceType::Generic, false});
  ASSERT_TRUE(capturer);
  Results results;
  capturer->start_capture(results.callback());
  // The dialog steps run on the capturer's loop thread, so the test waits for the last of them
  // before it grabs.
  const auto open = portal.service().wait_for("OpenPipeWireRemote", 20s);
  ASSERT_TRUE(open);
  // The stream must be asked for in the session created earlier, not in another one.
  EXPECT_NE(open->printed.find(portal.last_session()), std::string::npos);
  // The fake's PipeWire socket leads nowhere: no picture yet, which is a temporary error (the
  // share's wait for its first frame bounds it).
  capturer->capture_frame();
  EXPECT_TRUE(results.last_is(rtc::DesktopCaptureError::Temporary));
  // Destroys the capturer right here, so that the Close it sends can be awaited while the fake
  // portal still runs.
  capturer.reset();
  EXPECT_TRUE(portal.service().wait_for("Close", 20s));
  const auto select = portal.service().wait_for("SelectSources", 1s);
  ASSERT_TRUE(select);
  // Neither cursor mode asked for is offered: none is named.
  EXPECT_EQ(select->printed.find("cursor_mode"), std::string::npos);
}

TEST(DesktopCapture, NoPortalCapturerOutsideWayland) {
  // Cleared explicitly, since the environment running the tests may have set it. Without it a
  // generic source has no portal to go through and create gives nothing.
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(make(rtc::DesktopCaptureSourceType::Generic));
}

} // namespace
} // namespace desktop_capture_test
